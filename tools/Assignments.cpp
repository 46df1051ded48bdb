#include "Assignments.h"

#include "Options.h"
#include "Output.h"
#include "Progress.h"

#include "db/Aliases.h"
#include "db/DBInternal.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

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
    case ftBCD: {
        // A value the double does not give back (a PostgreSQL numeric of 25
        // digits, a real read from text) goes as the database's own text.
        const QString exact = f.ExactText();
        return exact != f.AsString() ? QVariant(exact) : QVariant(f.AsFloat());
    }
    case ftBoolean: return QVariant(f.AsFloat() != 0);
    case ftDate:
    case ftDateTime:
        // As the database gave it: an SQLite date is text, and a time stamp
        // with fractions of a second must keep every digit to join back.
        return QVariant(f.ExactText());
    default: return QVariant(f.ExactText()); // a PostgreSQL uuid as the server writes it
    }
}

} // namespace

TAssignments CollectAssignments(TDBSOM& dbsom, TDataSet* keys)
{
    TSOMap& map = *dbsom.SOMap();
    TDataSet& data = *dbsom.DataSet();
    // The records as read keep the database's exact text of their keys; a
    // scaled copy has only what the fields show.
    TDataSet* keyData = keys && keys != &data && keys->RecordCount() == data.RecordCount() ? keys : nullptr;
    TAssignments a;
    a.KeyField = dbsom.KeyField();
    const TField* key = a.KeyField.isEmpty() ? nullptr : (keyData ? *keyData : data).FieldByName(a.KeyField);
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
    if (keyData)
        keyData->First();
    for (int r = 0; r < records; ++r, data.Next(), keyData ? keyData->Next() : void()) {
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
    if (keyData)
        keyData->First();
    return a;
}

namespace {

/// One field of a CSV line as CsvRecord writes it.
void appendCsvField(QByteArray& csv, const QString& field)
{
    const QByteArray f = field.toUtf8();
    if (f.contains(',') || f.contains('"') || f.contains('\r') || f.contains('\n')) {
        QByteArray quoted = f;
        quoted.replace("\"", "\"\"");
        csv += '"' + quoted + '"';
    } else {
        csv += f;
    }
}

QString shortest(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QByteArray AssignmentsCsv(const TAssignments& a, bool header)
{
    QByteArray csv = header ? CsvRecord(a.ColumnNames()) : QByteArray();
    csv.reserve(csv.size() + static_cast<qsizetype>(a.Rows.size()) * 48);
    // The lines CsvRecord would write: numbers hold nothing that it quotes,
    // and the distance is the shortest text that reads back the same.
    // The numbers of a line are laid out in a buffer of its own and
    // appended at once.
    char numbers[5 * 21];
    for (const TAssignment& r : a.Rows) {
        if (!a.KeyField.isEmpty()) {
            appendCsvField(csv, r.KeyText);
            csv += ',';
        }
        char* at = numbers;
        for (const std::int64_t value : {static_cast<std::int64_t>(r.Record), static_cast<std::int64_t>(r.Column),
                                         static_cast<std::int64_t>(r.Row), static_cast<std::int64_t>(r.Neuron),
                                         static_cast<std::int64_t>(r.Cluster)}) {
            at = std::to_chars(at, numbers + sizeof numbers, value).ptr;
            *at++ = ',';
        }
        csv.append(numbers, at - numbers);
        AppendShortestReal(csv, r.Distance);
        csv.append("\r\n", 2);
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

QString article(const QString& word)
{
    return !word.isEmpty() && QStringLiteral("aeiou").contains(word.front().toLower()) ? QStringLiteral("an")
                                                                                       : QStringLiteral("a");
}

[[noreturn]] void refuseExisting(const QString& table, const QString& where, const QString& kind)
{
    if (kind == QLatin1String("table"))
        throw Exception(
            Format("Table '%s' already exists in %s; give '--replace' to replace it", {table, where}));
    throw Exception(Format("'%s' already exists in %s as %s %s", {table, where, article(kind), kind}));
}

[[noreturn]] void refuseSource(const TTableTarget& t)
{
    throw Exception(Format("Cannot replace table '%s' in %s: the records' query reads it", {t.Table, t.Where}));
}

/// The statement of the records inside a subquery: one statement however
/// the text ends (a trailing comment or semicolon included).
QString wrappedSource(const QString& select)
{
    return QStringLiteral("SELECT 1 FROM (\n") + select + QStringLiteral("\n) AS sarnovel_source");
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(h.constData());
}

extern "C" int collectReads(void* user, int action, const char* table, const char*, const char* database,
                            const char*)
{
    if (action == SQLITE_READ && table && (!database || qstrcmp(database, "main") == 0))
        static_cast<std::vector<QByteArray>*>(user)->emplace_back(table);
    return SQLITE_OK;
}

/// Whether the statement reads the table: the tables SQLite's authorizer is
/// asked about while the statement is prepared, views expanded.
bool sqliteReads(QSqlDatabase& db, const QString& select, const QString& table, QString& error)
{
    sqlite3* handle = sqliteHandle(db);
    if (!handle) {
        error = QStringLiteral("the SQLite connection cannot be inspected");
        return false;
    }
    std::vector<QByteArray> reads;
    sqlite3_set_authorizer(handle, collectReads, &reads);
    sqlite3_stmt* stmt = nullptr;
    const QByteArray sql = select.toUtf8();
    const int rc = sqlite3_prepare_v2(handle, sql.constData(), static_cast<int>(sql.size()), &stmt, nullptr);
    sqlite3_set_authorizer(handle, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(handle));
        return false;
    }
    sqlite3_finalize(stmt);
    const QByteArray name = table.toUtf8();
    for (const QByteArray& read : reads)
        if (sqlite3_stricmp(read.constData(), name.constData()) == 0)
            return true;
    return false;
}

bool exec(QSqlDatabase& db, const QString& sql, QString& error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    error = q.lastError().text();
    return false;
}

void planRelations(const QJsonValue& v, std::vector<std::pair<QString, QString>>& out)
{
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            planRelations(e, out);
        return;
    }
    if (!v.isObject())
        return;
    const QJsonObject o = v.toObject();
    if (o.contains(QStringLiteral("Relation Name")))
        out.emplace_back(o.value(QStringLiteral("Schema")).toString(),
                         o.value(QStringLiteral("Relation Name")).toString());
    for (auto it = o.begin(); it != o.end(); ++it)
        planRelations(it.value(), out);
}

/// Whether the statement reads the table on PostgreSQL, by relation: the
/// relations its plan scans, the relations it and its views name (the
/// dependencies of a temporary view of it, never committed), and the tables
/// those inherit from or are partitions of.
bool postgresReads(QSqlDatabase& db, const QString& select, const QString& table, QString& error)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT to_regclass(?)::oid"));
    q.addBindValue(QuoteSqlIdentifier(table));
    if (!q.exec()) {
        error = q.lastError().text();
        return false;
    }
    if (!q.next() || q.value(0).isNull())
        return false;
    const QString target = q.value(0).toString();
    q.finish();

    QStringList oids;
    // The plan, in a read-only transaction: the statement is the user's.
    if (!exec(db, QStringLiteral("START TRANSACTION READ ONLY"), error))
        return false;
    bool single = false;
    {
        QSqlQuery plan(db);
        if (!plan.exec(QStringLiteral("EXPLAIN (VERBOSE, FORMAT JSON) ") + wrappedSource(select))) {
            error = plan.lastError().text();
            plan.finish();
            exec(db, QStringLiteral("ROLLBACK"), error);
            return false;
        }
        std::vector<std::pair<QString, QString>> relations;
        if (plan.next() && plan.record().count() == 1) {
            const QJsonDocument doc = QJsonDocument::fromJson(plan.value(0).toString().toUtf8());
            single = doc.isArray() && doc.array().size() == 1 &&
                     doc.array().at(0).toObject().contains(QStringLiteral("Plan"));
            planRelations(doc.array(), relations);
        }
        plan.finish();
        for (const auto& [schema, name] : relations) {
            QSqlQuery r(db);
            r.prepare(QStringLiteral("SELECT to_regclass(quote_ident(?) || '.' || quote_ident(?))::oid"));
            r.addBindValue(schema);
            r.addBindValue(name);
            if (r.exec() && r.next() && !r.value(0).isNull())
                oids << r.value(0).toString();
        }
    }
    QString ignored;
    exec(db, QStringLiteral("ROLLBACK"), ignored);

    // What the statement names, through views too, even where the planner
    // leaves a relation out. Only for a text the read-only run above showed
    // to be a single statement.
    if (single && exec(db, QStringLiteral("BEGIN"), ignored)) {
        if (exec(db, QStringLiteral("CREATE TEMPORARY VIEW sarnovel_source_probe AS ") + wrappedSource(select),
                 ignored)) {
            QSqlQuery d(db);
            if (d.exec(QStringLiteral(
                    "WITH RECURSIVE rel(oid) AS (SELECT 'pg_temp.sarnovel_source_probe'::regclass::oid UNION "
                    "SELECT dep.refobjid FROM rel JOIN pg_rewrite rw ON rw.ev_class = rel.oid "
                    "JOIN pg_depend dep ON dep.classid = 'pg_rewrite'::regclass AND dep.objid = rw.oid "
                    "AND dep.refclassid = 'pg_class'::regclass AND dep.refobjid <> rel.oid) "
                    "SELECT oid FROM rel")))
                while (d.next())
                    oids << d.value(0).toString();
        }
        exec(db, QStringLiteral("ROLLBACK"), ignored);
    }
    if (oids.isEmpty())
        return false;
    q.prepare(QStringLiteral("WITH RECURSIVE up(oid) AS (SELECT unnest(?::oid[]) UNION "
                             "SELECT i.inhparent FROM pg_inherits i JOIN up ON i.inhrelid = up.oid) "
                             "SELECT count(*) FROM up WHERE oid = ?::oid"));
    q.addBindValue(QLatin1Char('{') + oids.join(QLatin1Char(',')) + QLatin1Char('}'));
    q.addBindValue(target);
    if (!q.exec() || !q.next()) {
        error = q.lastError().text();
        return false;
    }
    return q.value(0).toInt() > 0;
}

/// PostgreSQL cuts every name to max_identifier_length bytes: a longer
/// name would create, or replace, the table of its first bytes.
void checkNameLengths(QSqlDatabase& db, const TTableTarget& t, const QStringList& columns)
{
    if (!isPostgres(db))
        return;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SHOW max_identifier_length")) || !q.next())
        throw EDatabaseError(Format("Cannot look up table '%s': %s", {t.Table, q.lastError().text()}));
    const int limit = q.value(0).toInt();
    for (const QString& name : QStringList{t.Table} + columns) {
        const int bytes = static_cast<int>(name.toUtf8().size());
        if (limit > 0 && bytes > limit)
            throw Exception(Format("Name '%s' is %d bytes long; PostgreSQL keeps only the first %d bytes of a name "
                                   "(max_identifier_length) in %s; give a shorter name",
                                   {name, bytes, limit, t.Where}));
    }
}

/// PostgreSQL types whose values Qt hands over only approximately: the key
/// column takes the source's own type, its values their exact text.
QString postgresKeyType(QSqlDatabase& db, const TTableTarget& t)
{
    QString error;
    if (!exec(db, QStringLiteral("START TRANSACTION READ ONLY"), error))
        return {};
    QString type;
    {
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT ") + QuoteSqlIdentifier(t.KeySourceName) + QStringLiteral(" FROM (\n") +
                   t.Select + QStringLiteral("\n) AS sarnovel_source LIMIT 0"))) {
            const int oid = q.record().field(0).typeID();
            q.finish();
            if (dbinternal::PostgresApproximateType(oid)) {
                QSqlQuery f(db);
                f.prepare(QStringLiteral("SELECT format_type(?::oid, NULL)"));
                f.addBindValue(oid);
                if (f.exec() && f.next())
                    type = f.value(0).toString();
            }
        }
    }
    exec(db, QStringLiteral("ROLLBACK"), error);
    return type;
}

extern "C" void interruptSqlite(void* handle)
{
    sqlite3_interrupt(static_cast<sqlite3*>(handle));
}

/// The cause of a failure in the user's words where the driver's text is
/// not enough.
QString failureReason(const QSqlDatabase& db, const QSqlError& e)
{
    if (isSqlite(db)) {
        const int code = e.nativeErrorCode().toInt() & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
            return Format("another connection kept the database locked for longer than this run waits (%s)",
                          {e.text()});
    }
    return e.text();
}

/// One value in PostgreSQL's COPY text format: \N for NULL, doubles as the
/// shortest text that reads back as the same double, text with its
/// backslashes, tabs and line breaks escaped.
void appendCopyValue(QByteArray& out, const QVariant& v)
{
    if (v.isNull()) {
        out += "\\N";
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool: out += v.toBool() ? 't' : 'f'; return;
    case QMetaType::Int:
    case QMetaType::LongLong: out += QByteArray::number(v.toLongLong()); return;
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (std::isnan(d))
            out += "NaN";
        else if (std::isinf(d))
            out += d > 0 ? "Infinity" : "-Infinity";
        else
            out += shortest(d).toLatin1();
        return;
    }
    default: break;
    }
    for (const char c : v.toString().toUtf8()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
}

/// The rows of a batch in COPY text format.
QByteArray copyRows(const TAssignments& batch, std::size_t from, std::size_t to)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>((to - from) * 48));
    for (std::size_t k = from; k < to; ++k) {
        const TAssignment& r = batch.Rows[k];
        if (!batch.KeyField.isEmpty()) {
            appendCopyValue(out, r.Key);
            out += '\t';
        }
        out += QByteArray::number(r.Record);
        out += '\t';
        for (const int v : {r.Column, r.Row, r.Neuron, r.Cluster}) {
            out += QByteArray::number(v);
            out += '\t';
        }
        appendCopyValue(out, QVariant(r.Distance));
        out += '\n';
    }
    return out;
}

/// The write, or with `trial` its first steps only, rolled back. With
/// `produce` the rows come from it, batch by batch, and it commits.
void writeTableOnce(const TTableTarget& t, const TAssignments* a, bool trial,
                    const TAssignmentsProducer* produce = nullptr)
{
    checkDriver(TDatabaseAliases::Instance().Database(t.Alias));
    if (isSqlite(TDatabaseAliases::Instance().Database(t.Alias))) {
        // SQLite's own word for both is "attempt to write a readonly database".
        const QString file = TDatabaseAliases::Instance().Alias(t.Alias).DatabaseName;
        const QFileInfo info(file);
        const auto refuse = [&t](const QString& reason) {
            throw Exception(Format("Cannot write table '%s' into %s: %s", {t.Table, t.Where, reason}));
        };
        if (file != QLatin1String(":memory:") && !info.isWritable())
            refuse(Format("the file '%s' is read-only", {info.absoluteFilePath()}));
        if (file != QLatin1String(":memory:") && !QFileInfo(info.absolutePath()).isWritable())
            refuse(Format("the folder '%s' is read-only, and SQLite writes its journal there", {info.absolutePath()}));
    }
    // An SQLite file gets a writable connection for the length of the write.
    TWritableConnection connection(t.Alias, QStringLiteral("sarnovel-write-table"), t.Where);
    QSqlDatabase& db = connection.db();
    const bool sqlite = isSqlite(db);
    sqlite3* handle = sqlite ? sqliteHandle(db) : nullptr;
    dbinternal::TPostgresCancel cancel(db);
    // Ctrl-C or a SIGTERM from here on stops the statement running and rolls
    // back before the tool ends, so that no hot journal is left behind.
    TWriteSignalGuard signalGuard(handle ? interruptSqlite : cancel.Ok() ? dbinternal::TPostgresCancel::Interrupt : nullptr,
                                  handle ? static_cast<void*>(handle) : static_cast<void*>(&cancel));
    QSqlQuery q(db);
    bool open = false;
    // A PostgreSQL table is filled by one COPY; declared before the
    // rollback, which ends it first.
    std::unique_ptr<dbinternal::TPostgresCopyIn> copy;
    const auto rollback = [&] {
        q.finish();
        if (copy)
            copy->Abort();
        if (!open)
            return;
        open = false;
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    };
    const auto interrupted = [&] {
        return EWriteInterrupted(Format("Interrupted while writing table '%s' into %s; nothing was written",
                                        {t.Table, t.Where}),
                                 128 + TWriteSignalGuard::Signal());
    };
    const auto fail = [&](const QString& reason) {
        rollback();
        if (TWriteSignalGuard::Signal())
            throw interrupted();
        throw Exception(Format("Cannot write table '%s' into %s: %s", {t.Table, t.Where, reason}));
    };
    const auto run = [&](const QString& sql) {
        if (!q.exec(sql))
            fail(failureReason(db, q.lastError()));
    };

    // An SQLite writer takes the write lock first (waiting for another's),
    // so that nothing it read can change before it writes; on PostgreSQL
    // runs that write the same name take turns.
    run(sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
    open = true;
    if (!sqlite) {
        q.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"));
        q.addBindValue(t.Table);
        if (!q.exec())
            fail(q.lastError().text());
        q.finish();
    }

    QString error;
    const QString kind = objectKind(db, t.Table, error);
    if (!error.isEmpty())
        fail(error);
    if (!kind.isEmpty()) {
        if (!t.Replace) {
            rollback();
            refuseExisting(t.Table, t.Where, kind);
        }
        if (sqlite) {
            const bool reads = sqliteReads(db, t.Select, t.Table, error);
            if (!error.isEmpty())
                fail(error);
            if (reads) {
                rollback();
                refuseSource(t);
            }
        }
        run(QStringLiteral("DROP TABLE ") + QuoteSqlIdentifier(t.Table));
    }

    const QStringList names = a ? a->ColumnNames()
                                : (t.KeyField.isEmpty() ? QStringList() : QStringList{t.KeyField}) +
                                      AssignmentValueColumns();
    QStringList columns, marks, quoted;
    const QString integer = isPostgres(db) ? QStringLiteral("integer") : QStringLiteral("INTEGER");
    for (const QString& name : names) {
        QString type = integer;
        if (!t.KeyField.isEmpty() && &name == &names.front())
            type = t.KeyColumnType;
        else if (name == QLatin1String("distance"))
            type = sqlType(db, ftFloat);
        columns << QuoteSqlIdentifier(name) + QLatin1Char(' ') + type;
        marks << QStringLiteral("?");
        quoted << QuoteSqlIdentifier(name);
    }
    if (!q.exec(QStringLiteral("CREATE TABLE ") + QuoteSqlIdentifier(t.Table) + QStringLiteral(" (") +
                columns.join(QStringLiteral(", ")) + QLatin1Char(')'))) {
        const QSqlError e = q.lastError();
        // Another session that does not take turns committed the name first.
        const QString code = e.nativeErrorCode();
        if (!sqlite && (code == QLatin1String("23505") || code == QLatin1String("42P07"))) {
            rollback();
            throw Exception(Format("Table '%s' was created by another session meanwhile in %s; give '--replace' to "
                                   "replace it, or another name",
                                   {t.Table, t.Where}));
        }
        fail(failureReason(db, e));
    }
    if (trial) {
        rollback();
        if (TWriteSignalGuard::Signal())
            throw interrupted();
        return;
    }

    // The producer's batches go in through `insert` until it calls `commit`.
    // A failure on the way rolls back (after `release` lets go of what the
    // statements hold), said as an interruption when a signal caused it; a
    // producer that never committed fails the write.
    const auto produceRows = [&](const TAssignmentsSink& insert, const std::function<void()>& commit,
                                 const std::function<void()>& release) {
        try {
            (*produce)(insert, commit);
        } catch (...) {
            release();
            rollback();
            if (TWriteSignalGuard::Signal())
                throw interrupted();
            throw;
        }
        if (open)
            fail(QStringLiteral("the rows were not committed"));
    };
    if (!sqlite) {
        copy = std::make_unique<dbinternal::TPostgresCopyIn>(db);
        if (!copy->Ok())
            copy.reset();
    }
    if (copy) {
        q.finish();
        if (const QString error = copy->Start(QStringLiteral("COPY ") + QuoteSqlIdentifier(t.Table) +
                                              QStringLiteral(" (") + quoted.join(QStringLiteral(", ")) +
                                              QStringLiteral(") FROM STDIN"));
            !error.isEmpty())
            fail(error);
        // Sent in pieces of a few thousand rows, checking for a signal
        // between them.
        constexpr std::size_t rowsPerPiece = 4096;
        const auto send = [&](const TAssignments& batch) {
            const std::size_t count = batch.Rows.size();
            for (std::size_t from = 0; from < count; from += rowsPerPiece) {
                if (TWriteSignalGuard::Signal())
                    fail(QString());
                if (const QString error = copy->Put(copyRows(batch, from, std::min(count, from + rowsPerPiece)));
                    !error.isEmpty())
                    fail(error);
            }
        };
        const auto commit = [&] {
            if (TWriteSignalGuard::Signal())
                fail(QString());
            if (const QString error = copy->End(); !error.isEmpty())
                fail(error);
            run(QStringLiteral("COMMIT"));
            open = false;
        };
        if (!produce) {
            send(*a);
            commit();
            return;
        }
        produceRows(send, commit, [] {});
        return;
    }

    if (produce) {
        // Many rows a statement: the values bound as the single-row insert
        // binds them.
        const QString head = QStringLiteral("INSERT INTO ") + QuoteSqlIdentifier(t.Table) + QStringLiteral(" (") +
                             quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES ");
        const QString one = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
        constexpr int rowsPerStatement = 64;
        const auto statement = [&](int rows) {
            QStringList tuples;
            for (int i = 0; i < rows; ++i)
                tuples << one;
            return head + tuples.join(QStringLiteral(", "));
        };
        QSqlQuery full(db), part(db);
        if (!full.prepare(statement(rowsPerStatement)))
            fail(failureReason(db, full.lastError()));
        const auto insert = [&](const TAssignments& batch) {
            const std::size_t count = batch.Rows.size();
            for (std::size_t from = 0; from < count; from += rowsPerStatement) {
                if (TWriteSignalGuard::Signal())
                    fail(QString());
                const int rows = static_cast<int>(std::min<std::size_t>(rowsPerStatement, count - from));
                QSqlQuery& ins = rows == rowsPerStatement ? full : part;
                if (&ins == &part && !part.prepare(statement(rows)))
                    fail(failureReason(db, part.lastError()));
                int i = 0;
                for (std::size_t k = from; k < from + static_cast<std::size_t>(rows); ++k) {
                    const TAssignment& r = batch.Rows[k];
                    if (!batch.KeyField.isEmpty())
                        ins.bindValue(i++, r.Key);
                    ins.bindValue(i++, r.Record);
                    for (int v : {r.Column, r.Row, r.Neuron, r.Cluster})
                        ins.bindValue(i++, v);
                    ins.bindValue(i++, r.Distance);
                }
                if (!ins.exec())
                    fail(failureReason(db, ins.lastError()));
            }
        };
        const auto commit = [&] {
            full.finish();
            part.finish();
            q.finish();
            if (TWriteSignalGuard::Signal())
                fail(QString());
            run(QStringLiteral("COMMIT"));
            open = false;
        };
        produceRows(insert, commit, [&] {
            full.finish();
            part.finish();
        });
        return;
    }

    if (!q.prepare(QStringLiteral("INSERT INTO ") + QuoteSqlIdentifier(t.Table) + QStringLiteral(" (") +
                   quoted.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                   marks.join(QStringLiteral(", ")) + QLatin1Char(')')))
        fail(failureReason(db, q.lastError()));
    for (const TAssignment& r : a->Rows) {
        if (TWriteSignalGuard::Signal())
            fail(QString());
        int i = 0;
        if (!a->KeyField.isEmpty())
            q.bindValue(i++, r.Key);
        q.bindValue(i++, r.Record);
        for (int v : {r.Column, r.Row, r.Neuron, r.Cluster})
            q.bindValue(i++, v);
        q.bindValue(i, r.Distance);
        if (!q.exec())
            fail(failureReason(db, q.lastError()));
    }
    q.finish();
    if (TWriteSignalGuard::Signal())
        fail(QString());
    run(QStringLiteral("COMMIT"));
    open = false;
}

/// After an SQLite write that failed on the file (a full disk), the
/// journal may still be hot: the next connection that may write rolls it
/// back. Without that every later read-only open would fail.
void rollBackHotJournal(const TTableTarget& t)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(t.Alias);
    if (!isSqlite(db))
        return;
    const QString file = TDatabaseAliases::Instance().Alias(t.Alias).DatabaseName;
    if (file == QLatin1String(":memory:") || !QFileInfo::exists(file + QStringLiteral("-journal")))
        return;
    try {
        TWritableConnection connection(t.Alias, QStringLiteral("sarnovel-write-recover"), t.Where);
        QSqlQuery(connection.db()).exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    } catch (const Exception&) {
        // The failure of the write is the one to report.
    }
}

void writeTable(const TTableTarget& t, const TAssignments* a, bool trial,
                const TAssignmentsProducer* produce = nullptr)
{
    try {
        writeTableOnce(t, a, trial, produce);
    } catch (...) {
        rollBackHotJournal(t);
        throw;
    }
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

bool SourceReadsTable(const QString& alias, const QString& select, const QString& name, QString& error)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(alias);
    checkDriver(db);
    return isPostgres(db) ? postgresReads(db, select, name, error) : sqliteReads(db, select, name, error);
}

void CheckNewTable(TTableTarget& t)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(t.Alias);
    checkDriver(db);
    checkNameLengths(db, t, t.KeyField.isEmpty() ? QStringList() : QStringList{t.KeyField});
    const QString kind = DatabaseObjectKind(t.Alias, t.Table);
    if (!kind.isEmpty() && !t.Replace)
        refuseExisting(t.Table, t.Where, kind);
    if (!t.KeyField.isEmpty()) {
        t.KeyColumnType = isPostgres(db) ? postgresKeyType(db, t) : QString();
        if (t.KeyColumnType.isEmpty())
            t.KeyColumnType = sqlType(db, t.KeyType);
    }
    if (!kind.isEmpty() && isPostgres(db)) {
        QString error;
        const bool reads = postgresReads(db, t.Select, t.Table, error);
        if (!error.isEmpty())
            throw EDatabaseError(Format("Cannot look up table '%s': %s", {t.Table, error}));
        if (reads)
            refuseSource(t);
    }
    // SQLite's check runs inside the trial, on the writer's own connection.
    writeTable(t, nullptr, true);
}

void WriteAssignmentsTable(const TTableTarget& t, const TAssignments& a)
{
    writeTable(t, &a, false);
}

void WriteAssignmentsTableStreamed(const TTableTarget& t, const TAssignmentsProducer& produce)
{
    writeTable(t, nullptr, false, &produce);
}
