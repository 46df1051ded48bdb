#include "Assignments.h"

#include "Options.h"
#include "Output.h"

#include "db/Aliases.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>

QStringList AssignmentValueColumns()
{
    return {QStringLiteral("record"), QStringLiteral("column"), QStringLiteral("row"), QStringLiteral("neuron"),
            QStringLiteral("cluster"), QStringLiteral("distance")};
}

QStringList TAssignments::ColumnNames() const
{
    QStringList names;
    if (!KeyField.isEmpty())
        names << KeyField;
    return names + AssignmentValueColumns();
}

namespace {

QVariant typedNull(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return QVariant(QMetaType::fromType<qlonglong>());
    case ftFloat:
    case ftCurrency:
    case ftBCD: return QVariant(QMetaType::fromType<double>());
    case ftBoolean: return QVariant(QMetaType::fromType<bool>());
    case ftDate: return QVariant(QMetaType::fromType<QDate>());
    case ftDateTime: return QVariant(QMetaType::fromType<QDateTime>());
    default: return QVariant(QMetaType::fromType<QString>());
    }
}

QVariant keyValue(const TField& f)
{
    if (f.IsNull())
        return typedNull(f.DataType());
    switch (f.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return QVariant(static_cast<qlonglong>(f.AsInteger()));
    case ftFloat:
    case ftCurrency:
    case ftBCD: return QVariant(f.AsFloat());
    case ftBoolean: return QVariant(f.AsFloat() != 0);
    case ftDate: return QVariant(QDate::fromString(f.AsString(), Qt::ISODate));
    case ftDateTime: return QVariant(QDateTime::fromString(f.AsString(), QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    default: return QVariant(f.AsString());
    }
}

QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

TAssignments CollectAssignments(TDBSOM& dbsom)
{
    TSOMap& map = *dbsom.SOMap();
    TDataSet& data = *dbsom.DataSet();
    TAssignments a;
    a.KeyField = dbsom.KeyField();
    const TField* key = a.KeyField.isEmpty() ? nullptr : data.FieldByName(a.KeyField);
    if (key)
        a.KeyType = key->DataType();

    // The neuron of each record is the one Compute put it on.
    const int records = data.RecordCount();
    std::vector<int> neuronOf(static_cast<std::size_t>(records), -1);
    const auto& lists = dbsom.NodeRecords();
    for (std::size_t n = 0; n < lists.size(); ++n)
        for (std::int32_t r : lists[n])
            if (r >= 0 && r < records)
                neuronOf[static_cast<std::size_t>(r)] = static_cast<int>(n);

    // The winner distances Compute kept, when it kept one per record.
    const auto& kept = dbsom.WinnerDistances();
    const bool distanceKept = static_cast<int>(kept.size()) == records;

    a.Rows.reserve(static_cast<std::size_t>(records));
    data.First();
    for (int r = 0; r < records; ++r, data.Next()) {
        const int n = neuronOf[static_cast<std::size_t>(r)];
        if (n < 0)
            continue;
        double sum = 0.0;
        if (distanceKept) {
            sum = kept[static_cast<std::size_t>(r)];
        } else {
            dbsom.FillInputs();
            // The map's winner search normalises the input as training did.
            map.Compute();
            for (int c = 0; c < map.InputDim(); ++c) {
                const double t = map.Inputs(c) - map.Weights(c, n);
                sum += t * t;
            }
        }
        TAssignment row;
        if (key) {
            row.Key = keyValue(*key);
            row.KeyText = key->AsString();
        }
        row.Record = r + 1;
        row.Neuron = n;
        row.Column = map.NodeX(n);
        row.Row = map.NodeY(n);
        row.Cluster = dbsom.NodeCluster(n);
        row.Distance = std::sqrt(sum);
        a.Rows.push_back(row);
    }
    data.First();
    return a;
}

QByteArray AssignmentsCsv(const TAssignments& a)
{
    QByteArray csv = CsvRecord(a.ColumnNames());
    for (const TAssignment& r : a.Rows) {
        QStringList line;
        if (!a.KeyField.isEmpty())
            line << r.KeyText;
        line << QString::number(r.Record) << QString::number(r.Column) << QString::number(r.Row)
             << QString::number(r.Neuron) << QString::number(r.Cluster) << shortest(r.Distance);
        csv += CsvRecord(line);
    }
    return csv;
}

namespace {

bool isPostgres(const QSqlDatabase& db)
{
    return db.driverName() == QLatin1String("QPSQL");
}

bool isSqlite(const QSqlDatabase& db)
{
    return db.driverName() == QLatin1String("QSQLITE");
}

void checkDriver(const QSqlDatabase& db)
{
    if (!isSqlite(db) && !isPostgres(db))
        throw Exception(Format("'--write-table' writes to SQLite and PostgreSQL databases, not to driver '%s'",
                               {db.driverName()}));
}

/// The kind of object `name` is, through an open connection.
QString objectKind(QSqlDatabase& db, const QString& name, QString& error)
{
    QSqlQuery q(db);
    if (isSqlite(db)) {
        q.prepare(QStringLiteral("SELECT type FROM sqlite_master WHERE name = ? COLLATE NOCASE"));
        q.addBindValue(name);
    } else {
        // to_regclass resolves the quoted name as CREATE TABLE would.
        q.prepare(QStringLiteral("SELECT CASE c.relkind WHEN 'r' THEN 'table' WHEN 'p' THEN 'table' "
                                 "WHEN 'v' THEN 'view' WHEN 'm' THEN 'materialized view' WHEN 'i' THEN 'index' "
                                 "WHEN 'S' THEN 'sequence' WHEN 'f' THEN 'foreign table' ELSE 'relation' END "
                                 "FROM pg_catalog.pg_class c WHERE c.oid = to_regclass(?)"));
        q.addBindValue(QuoteSqlIdentifier(name));
    }
    if (!q.exec()) {
        error = q.lastError().text();
        return {};
    }
    return q.next() ? q.value(0).toString() : QString();
}

QString sqlType(const QSqlDatabase& db, TFieldType type)
{
    const bool pg = isPostgres(db);
    switch (type) {
    case ftSmallint: return pg ? QStringLiteral("smallint") : QStringLiteral("INTEGER");
    case ftInteger:
    case ftWord:
    case ftAutoInc: return pg ? QStringLiteral("integer") : QStringLiteral("INTEGER");
    case ftLargeint: return pg ? QStringLiteral("bigint") : QStringLiteral("INTEGER");
    case ftFloat:
    case ftCurrency:
    case ftBCD: return pg ? QStringLiteral("double precision") : QStringLiteral("REAL");
    case ftBoolean: return pg ? QStringLiteral("boolean") : QStringLiteral("INTEGER");
    case ftDate: return pg ? QStringLiteral("date") : QStringLiteral("TEXT");
    case ftDateTime: return pg ? QStringLiteral("timestamp") : QStringLiteral("TEXT");
    default: return pg ? QStringLiteral("text") : QStringLiteral("TEXT");
    }
}

[[noreturn]] void refuseExisting(const QString& table, const QString& where, const QString& kind)
{
    if (kind == QLatin1String("table"))
        throw Exception(
            Format("Table '%s' already exists in %s; give '--replace' to replace it", {table, where}));
    throw Exception(Format("'%s' already exists in %s as a %s", {table, where, kind}));
}

} // namespace

QString DatabaseObjectKind(const QString& alias, const QString& name)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(alias);
    checkDriver(db);
    QString error;
    const QString kind = objectKind(db, name, error);
    if (!error.isEmpty())
        throw EDatabaseError(Format("Cannot look up table '%s': %s", {name, error}));
    return kind;
}

void CheckNewTable(const QString& alias, const QString& where, const QString& table, bool replace)
{
    const QString kind = DatabaseObjectKind(alias, table);
    if (!kind.isEmpty() && !replace)
        refuseExisting(table, where, kind);
}

void WriteAssignmentsTable(const QString& alias, const QString& where, const QString& table, bool replace,
                           const TAssignments& a)
{
    checkDriver(TDatabaseAliases::Instance().Database(alias));
    // An SQLite file gets a writable connection for the length of the write.
    TWritableConnection connection(alias, QStringLiteral("sarnovel-write-table"), where);
    QSqlDatabase& db = connection.db();
    auto fail = [&](const QString& reason) {
        db.rollback();
        return Exception(Format("Cannot write table '%s' into %s: %s", {table, where, reason}));
    };
    if (!db.transaction())
        throw Exception(Format("Cannot write table '%s' into %s: %s", {table, where, db.lastError().text()}));

    QString error;
    const QString kind = objectKind(db, table, error);
    if (!error.isEmpty())
        throw fail(error);
    QSqlQuery q(db);
    if (!kind.isEmpty()) {
        if (!replace) {
            db.rollback();
            refuseExisting(table, where, kind);
        }
        if (!q.exec(QStringLiteral("DROP TABLE ") + QuoteSqlIdentifier(table)))
            throw fail(q.lastError().text());
    }

    const QStringList names = a.ColumnNames();
    QStringList columns, marks;
    const QString integer = isPostgres(db) ? QStringLiteral("integer") : QStringLiteral("INTEGER");
    for (const QString& name : names) {
        QString type = integer;
        if (!a.KeyField.isEmpty() && &name == &names.front())
            type = sqlType(db, a.KeyType);
        else if (name == QLatin1String("distance"))
            type = sqlType(db, ftFloat);
        columns << QuoteSqlIdentifier(name) + QLatin1Char(' ') + type;
        marks << QStringLiteral("?");
    }
    if (!q.exec(QStringLiteral("CREATE TABLE ") + QuoteSqlIdentifier(table) + QStringLiteral(" (") +
                columns.join(QStringLiteral(", ")) + QLatin1Char(')')))
        throw fail(q.lastError().text());

    QStringList quoted;
    for (const QString& name : names)
        quoted << QuoteSqlIdentifier(name);
    if (!q.prepare(QStringLiteral("INSERT INTO ") + QuoteSqlIdentifier(table) + QStringLiteral(" (") +
                   quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                   marks.join(QStringLiteral(", ")) + QLatin1Char(')')))
        throw fail(q.lastError().text());
    for (const TAssignment& r : a.Rows) {
        int i = 0;
        if (!a.KeyField.isEmpty())
            q.bindValue(i++, r.Key);
        for (int v : {r.Record, r.Column, r.Row, r.Neuron, r.Cluster})
            q.bindValue(i++, v);
        q.bindValue(i, r.Distance);
        if (!q.exec())
            throw fail(q.lastError().text());
    }
    q.finish();
    if (!db.commit())
        throw fail(db.lastError().text());
}
