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
#include <QSqlRecord>

#include <sqlite3.h>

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
// statement; preparing runs nothing.
bool sqliteOrigins(const QSqlDatabase& db, const QString& sql, const QString& table, int fieldCount,
                   std::vector<QString>& columnOf)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return false;
    sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
    sqlite3_stmt* stmt = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(handle, text.constData(), static_cast<int>(text.size()), &stmt, nullptr) != SQLITE_OK
        || stmt == nullptr) {
        sqlite3_finalize(stmt);
        return false;
    }
    const int n = sqlite3_column_count(stmt);
    const bool ok = n == fieldCount;
    if (ok) {
        columnOf.assign(n, QString());
        for (int i = 0; i < n; ++i) {
            const char* t = sqlite3_column_table_name(stmt, i);
            const char* o = sqlite3_column_origin_name(stmt, i);
            if (t && o && QString::fromUtf8(t).compare(table, Qt::CaseInsensitive) == 0)
                columnOf[i] = QString::fromUtf8(o);
        }
    }
    sqlite3_finalize(stmt);
    return ok;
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
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    if (!sqlite || !sqliteOrigins(db, sql, tableOnly, n, target.columnOf)) {
        // Elsewhere a result column is taken to be the table column of the
        // same name.
        const QSqlRecord columns = db.record(table);
        target.columnOf.assign(n, QString());
        for (int i = 0; i < n; ++i) {
            const QString name = ds.Fields(i)->FieldName();
            for (int j = 0; j < columns.count(); ++j)
                if (columns.fieldName(j).compare(name, Qt::CaseInsensitive) == 0)
                    target.columnOf[i] = columns.fieldName(j);
        }
    }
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
    QStringList where;
    for (int i : target.keyFields)
        where << driver->escapeIdentifier(target.columnOf[i], QSqlDriver::FieldName) + QStringLiteral(" = ?");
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
        throw EDatabaseError(QStringLiteral("Record not found or changed by another user"));
    throw sqlError(error);
}
