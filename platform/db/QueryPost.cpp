// Editing a live query: finding the table and key behind its columns, and
// writing a posted record back with one UPDATE in a transaction.
#include "Query.h"

#include "Aliases.h"
#include "DBInternal.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

/// Where the columns of a query come from: its one table, the table column
/// behind each result column (empty for expressions) and the result columns
/// that hold the table's primary key.
struct TUpdateTarget {
    QStringList tableParts; ///< the table's name, split at a schema dot
    std::vector<QString> columnOf;
    std::vector<int> keyFields;
};

[[noreturn]] void cannotEdit(const QString& alias, const QString& why)
{
    throw EDatabaseError(Format("Query on database alias '%s' cannot be edited: %s", {alias, why}));
}

QString unquoted(const QString& identifier)
{
    if (identifier.size() >= 2 && identifier.startsWith(QLatin1Char('"')) && identifier.endsWith(QLatin1Char('"')))
        return identifier.mid(1, identifier.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    return identifier;
}

// The one table a plain single-table SELECT reads, split at a schema dot;
// empty for anything else (joins, several tables, grouping, unions,
// subqueries, DISTINCT), which cannot be written back row by row.
QStringList singleTable(const QString& sql)
{
    const QString t = sql.simplified();
    static const QRegularExpression refused(
        QStringLiteral("\\b(JOIN|UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING|DISTINCT)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression selects(QStringLiteral("\\bSELECT\\b"), QRegularExpression::CaseInsensitiveOption);
    if (t.contains(refused) || t.count(selects) != 1)
        return {};
    static const QRegularExpression shape(
        QStringLiteral("^SELECT\\s.*?\\sFROM\\s+(\"(?:[^\"]|\"\")+\"|[A-Za-z_][\\w$]*)(?:\\.(\"(?:[^\"]|\"\")+\"|[A-Za-z_]"
                       "[\\w$]*))?\\s*(?:(?:WHERE|ORDER\\s+BY|LIMIT)\\b.*)?;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = shape.match(t);
    if (!m.hasMatch())
        return {};
    QStringList parts{unquoted(m.captured(1))};
    if (m.lastCapturedIndex() >= 2 && !m.captured(2).isEmpty())
        parts << unquoted(m.captured(2));
    return parts;
}

// SQLite names the table column behind each result column of a prepared
// statement; preparing runs nothing. Empty text on success, else why it
// failed.
QString sqliteOrigins(const QSqlDatabase& db, const QString& sql, const QString& table, int fieldCount,
                      std::vector<QString>& columnOf)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return QStringLiteral("the driver gives no access to its connection");
    sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
    // Preparing uses the schema the connection last read, which another
    // connection may have changed since; a statement that reads the schema
    // table makes the connection read it again if so.
    sqlite3_exec(handle, "SELECT 1 FROM sqlite_master LIMIT 0", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(handle, text.constData(), static_cast<int>(text.size()), &stmt, nullptr) != SQLITE_OK
        || stmt == nullptr) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_finalize(stmt);
        return error;
    }
    const int n = sqlite3_column_count(stmt);
    if (n == fieldCount) {
        columnOf.assign(n, QString());
        for (int i = 0; i < n; ++i) {
            const char* t = sqlite3_column_table_name(stmt, i);
            const char* o = sqlite3_column_origin_name(stmt, i);
            if (t && o && QString::fromUtf8(t).compare(table, Qt::CaseInsensitive) == 0)
                columnOf[i] = QString::fromUtf8(o);
        }
    }
    sqlite3_finalize(stmt);
    return n == fieldCount ? QString() : QStringLiteral("its columns have changed since it was opened");
}

// PostgreSQL names the table (by its oid) and the column number behind each
// result column of a prepared statement: the statement is prepared as the
// connection's unnamed one, which runs nothing. Empty text on success, else
// why it failed.
using TPgOrigin = dbinternal::TPostgresStatement::TOrigin;

QString postgresOrigins(const QSqlDatabase& db, const QString& sql, std::vector<TPgOrigin>& origins)
{
    const dbinternal::TPostgresStatement statement = dbinternal::DescribePostgresStatement(db, sql);
    if (!statement.asked)
        return QStringLiteral("the driver gives no access to its connection");
    if (!statement.error.isEmpty())
        return statement.message.isEmpty() ? QStringLiteral("the server did not describe the statement")
                                            : statement.message;
    origins = statement.origins;
    return QString();
}

// The table column behind each result column of a PostgreSQL statement:
// the server's origins, named through the catalog where they lie in the
// query's table. Empty text on success, else why it failed.
QString postgresColumns(const QSqlDatabase& db, const QString& sql, const QStringList& tableParts, int fieldCount,
                        std::vector<QString>& columnOf)
{
    std::vector<TPgOrigin> origins;
    const QString error = postgresOrigins(db, sql, origins);
    if (!error.isEmpty())
        return error;
    if (static_cast<int>(origins.size()) != fieldCount)
        return QStringLiteral("its columns have changed since it was opened");
    columnOf.assign(origins.size(), QString());
    std::map<unsigned, std::map<int, QString>> names; // table oid -> column number -> name
    for (const TPgOrigin& o : origins) {
        if (o.table == 0 || names.count(o.table))
            continue;
        std::map<int, QString>& columns = names[o.table];
        QSqlQuery q(db);
        // The oid is a number from the server; the names are bound.
        QString catalog = QStringLiteral("SELECT a.attnum, a.attname FROM pg_catalog.pg_attribute a"
                                         " JOIN pg_catalog.pg_class c ON c.oid = a.attrelid"
                                         " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
                                         " WHERE a.attrelid = %1 AND a.attnum > 0 AND NOT a.attisdropped"
                                         " AND lower(c.relname) = lower(CAST(? AS text))")
                              .arg(o.table);
        if (tableParts.size() > 1)
            catalog += QStringLiteral(" AND lower(n.nspname) = lower(CAST(? AS text))");
        if (!q.prepare(catalog))
            return q.lastError().text();
        q.addBindValue(tableParts.last());
        if (tableParts.size() > 1)
            q.addBindValue(tableParts.first());
        if (!q.exec())
            return q.lastError().text();
        while (q.next())
            columns[q.value(0).toInt()] = q.value(1).toString();
    }
    for (std::size_t i = 0; i < origins.size(); ++i) {
        if (origins[i].table == 0)
            continue;
        const std::map<int, QString>& columns = names[origins[i].table];
        const auto found = columns.find(origins[i].column);
        if (found != columns.end())
            columnOf[i] = found->second;
    }
    return QString();
}

// The value to bind for a field: null as a null of the field's kind, dates
// as their ISO text.
QVariant bindValue(const TField& field, const TVariant& v)
{
    if (v.IsNull()) {
        switch (dbinternal::StorageOf(field.DataType())) {
        case dbinternal::Storage::Int: return QVariant(QMetaType(QMetaType::LongLong));
        case dbinternal::Storage::Real:
            return QVariant(QMetaType(dbinternal::IsDateType(field.DataType()) ? QMetaType::QString : QMetaType::Double));
        case dbinternal::Storage::Text: break;
        }
        return QVariant(QMetaType(QMetaType::QString));
    }
    switch (v.kind()) {
    case TVariant::vtBoolean: return QVariant(v.AsDouble() != 0.0);
    case TVariant::vtInt64: {
        // Exact through the text: a double cannot hold every 64-bit value.
        std::int64_t i = 0;
        dbinternal::TextToInt64(v.AsString(), i);
        return QVariant(static_cast<qlonglong>(i));
    }
    case TVariant::vtDouble:
        if (dbinternal::IsDateType(field.DataType()))
            return QVariant(dbinternal::SerialToText(v.AsDouble(), field.DataType()));
        return QVariant(v.AsDouble());
    default: break;
    }
    return QVariant(v.AsString());
}

TUpdateTarget resolveTarget(const QSqlDatabase& db, const QString& alias, const QString& sql, const TDataSet& ds)
{
    TUpdateTarget target;
    target.tableParts = singleTable(sql);
    if (target.tableParts.isEmpty())
        cannotEdit(alias, QStringLiteral("its SQL does not read exactly one table"));
    const QString table = target.tableParts.join(QLatin1Char('.'));
    const QString tableOnly = target.tableParts.last();
    const int n = ds.FieldCount();
    // Each field is written to the table column the driver says it reads,
    // never to a column of the field's name: an alias may name another
    // column ("city AS banc"), an expression a column it only reads
    // ("upper(city) AS city"). A field that reads no column cannot change.
    QString error;
    if (db.driverName() == QLatin1String("QSQLITE"))
        error = sqliteOrigins(db, sql, tableOnly, n, target.columnOf);
    else if (db.driverName() == QLatin1String("QPSQL"))
        error = postgresColumns(db, sql, target.tableParts, n, target.columnOf);
    else
        error = Format("the driver %s does not tell which table column each of its columns reads", {db.driverName()});
    if (!error.isEmpty())
        cannotEdit(alias, error);
    const QSqlIndex key = db.primaryIndex(table);
    if (key.isEmpty())
        cannotEdit(alias, Format("table %s has no primary key", {table}));
    for (int k = 0; k < key.count(); ++k) {
        int found = -1;
        for (int i = 0; i < n && found < 0; ++i)
            if (target.columnOf[i].compare(key.fieldName(k), Qt::CaseInsensitive) == 0)
                found = i;
        if (found < 0)
            cannotEdit(alias, Format("the key column %s of table %s is not among the query's columns",
                                     {key.fieldName(k), table}));
        target.keyFields.push_back(found);
    }
    return target;
}

} // namespace

bool TQuery::CanModify() const { return FRequestLive; }

void TQuery::InternalEdit()
{
    resolveTarget(TDatabaseAliases::Instance().Database(FDatabaseName), FDatabaseName, FSQL.Text(), *this);
}

void TQuery::InternalPost()
{
    const QString alias = FDatabaseName;
    const TUpdateTarget target =
        resolveTarget(TDatabaseAliases::Instance().Database(alias), alias, FSQL.Text(), *this);
    std::vector<int> changed;
    for (int i = 0; i < FieldCount(); ++i) {
        if (!FieldModified(*Fields(i)))
            continue;
        if (target.columnOf[i].isEmpty())
            throw EDatabaseError(Format("Field '%s' cannot be modified", {Fields(i)->FieldName()}));
        changed.push_back(i);
    }
    if (changed.empty())
        return;

    // An SQLite file gets a writable connection for the length of the post.
    TWritableConnection connection(alias, QStringLiteral("sarnovel-post:") + alias.toLower(),
                                   Format("database alias '%s'", {alias}));
    QSqlDatabase& db = connection.db();
    QSqlDriver* driver = db.driver();
    QStringList tableParts;
    for (const QString& part : target.tableParts)
        tableParts << driver->escapeIdentifier(part, QSqlDriver::TableName);
    QStringList sets;
    for (int i : changed)
        sets << driver->escapeIdentifier(target.columnOf[i], QSqlDriver::FieldName) + QStringLiteral(" = ?");
    // The row is found by its key as read, and only while each changed
    // column still holds the value read (nulls matching nulls): a row that
    // another user changed, renumbered or deleted meanwhile matches nothing.
    const QString sameAs = db.driverName() == QLatin1String("QSQLITE") ? QStringLiteral(" IS ?")
                                                                        : QStringLiteral(" IS NOT DISTINCT FROM ?");
    QStringList where;
    for (int i : target.keyFields)
        where << driver->escapeIdentifier(target.columnOf[i], QSqlDriver::FieldName) + QStringLiteral(" = ?");
    std::vector<int> compared;
    for (int i : changed) {
        if (std::find(target.keyFields.begin(), target.keyFields.end(), i) != target.keyFields.end())
            continue;
        where << driver->escapeIdentifier(target.columnOf[i], QSqlDriver::FieldName) + sameAs;
        compared.push_back(i);
    }
    const QString sql = QStringLiteral("UPDATE ") + tableParts.join(QLatin1Char('.')) + QStringLiteral(" SET ")
                        + sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ")
                        + where.join(QStringLiteral(" AND "));

    auto sqlError = [&alias](const QString& text) {
        return EDatabaseError(Format("SQL error on database alias '%s': %s", {alias, text}));
    };
    if (!db.transaction())
        throw sqlError(db.lastError().text());
    QString error;
    bool found = true;
    {
        QSqlQuery q(db);
        if (!q.prepare(sql)) {
            error = q.lastError().text();
        } else {
            int p = 0;
            for (int i : changed)
                q.bindValue(p++, bindValue(*Fields(i), Fields(i)->AsVariant()));
            for (int i : target.keyFields)
                q.bindValue(p++, bindValue(*Fields(i), Fields(i)->OldValue()));
            for (int i : compared)
                q.bindValue(p++, bindValue(*Fields(i), Fields(i)->OldValue()));
            if (!q.exec())
                error = q.lastError().text();
            else
                found = q.numRowsAffected() == 1;
        }
    }
    if (error.isEmpty() && found && db.commit())
        return;
    if (error.isEmpty() && found)
        error = db.lastError().text();
    db.rollback();
    if (!found)
        throw EDatabaseError(QStringLiteral("Record changed by another user"));
    throw sqlError(error);
}
