/*
 * Finds the nearest neuron of every record of a query inside a PostgreSQL server: the map's
 * weights are sent there as a codebook table and one SQL statement does the arithmetic.
 * MapInDatabase builds that statement from text fragments; the input expressions of rawInputs feed
 * both the checks and the distance, and the same FROM and WHERE text goes into the checks and the
 * final statement, so that they select by the same rules. The order matters: types, NULLs, keys
 * and magnitudes are checked first, then the target names, and only then does a transaction drop
 * and create tables. A failure raises an exception, and inside the transaction it rolls everything
 * back first.
 */
#include "InDatabase.h"

#include "Assignments.h"
#include "Options.h"

#include "db/Aliases.h"

#include <QLocale>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <cmath>

// The second table of a run: results in "hits" come with their weights in "hits_codebook".
// MapInDatabase checks, drops and creates both names together.
QString InDatabaseCodebookName(const QString& table)
{
    return table + QStringLiteral("_codebook");
}

namespace {

QString number(double v)
{
    // The shortest text that reads back as the same double: 0.1 gives "0.1", not a longer run of
    // digits. Messages, SQL constants and the bound weights all depend on it.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

/// A double as an SQL constant that float8in reads back to the same bits.
QString literal(double v)
{
    // A bare 0.1 in PostgreSQL is a numeric constant; the quoted text with its cast makes it a
    // double from the start.
    return QStringLiteral("CAST('") + number(v) + QStringLiteral("' AS double precision)");
}

QString q(const QString& name)
{
    return QuoteSqlIdentifier(name);
}

/// The failure of a statement, with the server's words.
[[noreturn]] void fail(const TInDatabaseJob& job, const QSqlQuery& query)
{
    // The words come from the query's last error, so call this before the same query runs anything
    // else.
    throw EDatabaseError(Format("Cannot map the records inside %s: %s", {job.Where, query.lastError().text()}));
}

/// Each input field as the tool reads it, as a double-precision SQL
/// expression on the source row `s` (NULL stays NULL). Qt reads real and
/// numeric values from their text, so they go through their text here too.
QStringList rawInputs(QSqlDatabase& db, const TInDatabaseJob& job)
{
    // The key goes first, so a missing key column already fails in the probe, and field i of the
    // job is column i + 1 of the record.
    QStringList columns{q(job.Key)};
    for (const QString& f : job.Fields)
        columns << q(f.trimmed());
    QSqlQuery probe(db);
    // LIMIT 0 fetches the column types without any rows. The line breaks around the records'
    // statement keep a "--" comment at its end from swallowing the closing bracket.
    if (!probe.exec(QStringLiteral("SELECT ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" FROM (\n") +
                    job.Select + QStringLiteral("\n) AS s LIMIT 0")))
        fail(job, probe);
    const QSqlRecord record = probe.record();
    QStringList inputs;
    for (int i = 0; i < job.Fields.size(); ++i) {
        const QString column = QStringLiteral("s.") + q(job.Fields[i].trimmed());
        switch (record.field(i + 1).typeID()) {
        case 20: // bigint
        case 21: // smallint
        case 23: // integer
        case 701: // double precision
            inputs << QStringLiteral("CAST(") + column + QStringLiteral(" AS double precision)");
            break;
        // A real 0.1 cast straight to double would become 0.10000000149011612; by way of its text
        // it becomes 0.1.
        case 700: // real
        case 1700: // numeric
            inputs << QStringLiteral("CAST(CAST(") + column + QStringLiteral(" AS text) AS double precision)");
            break;
        // The look-up only supplies a readable type name for the message; when it fails the field
        // is refused all the same, with the type given as "unknown".
        default: {
            QSqlQuery t(db);
            t.prepare(QStringLiteral("SELECT format_type(?::oid, NULL)"));
            t.addBindValue(record.field(i + 1).typeID());
            const QString type = t.exec() && t.next() ? t.value(0).toString() : QStringLiteral("unknown");
            throw Exception(Format("Field %s is of type %s; '--in-database' maps integer, real, double precision "
                                   "and numeric fields only",
                                   {job.Fields[i].trimmed(), type}));
        }
        }
    }
    return inputs;
}

double valueOf(const QSqlQuery& query, int i)
{
    // min and max over no rows are NULL even though the inputs have their NULLs replaced; 0 lets
    // an empty set of records pass the test for finite values.
    return query.value(i).isNull() ? 0.0 : query.value(i).toDouble();
}

/// The refusals the tool gives before mapping: a value that is not finite,
/// and values so far apart that the squared distances would not be finite
/// (the same bound as the tool's: the squared spans of every field over the
/// inputs and the weights, from 0 .. 1 on, summed).
void checkMagnitudes(QSqlDatabase& db, const TInDatabaseJob& job, const QStringList& inputs, const QString& from)
{
    // One pass over the records returns a single row with two columns for each input: the minimum
    // of input c at 2c and its maximum at 2c + 1.
    QStringList parts;
    for (const QString& in : inputs)
        parts << QStringLiteral("min(") + in + QStringLiteral("), max(") + in + QLatin1Char(')');
    QSqlQuery m(db);
    if (!m.exec(QStringLiteral("SELECT ") + parts.join(QStringLiteral(", ")) + from) || !m.next())
        fail(job, m);
    const TSOMap& map = *job.Map;
    double sum = 0.0;
    for (int c = 0; c < inputs.size(); ++c) {
        const QString field = job.Fields[c].trimmed();
        double low = 0.0, high = 1.0;
        for (const double raw : {valueOf(m, 2 * c), valueOf(m, 2 * c + 1)}) {
            // PostgreSQL orders NaN above every number: max finds it.
            if (!std::isfinite(raw))
                throw Exception(Format("Field %s holds %s in %s, which is not a finite number", {field, number(raw),
                                                                                                   job.Where}));
            // Scaling the two extremes is enough, because a linear scaling turns extremes into
            // extremes. Each goes through both min and max below, since a negative divisor swaps
            // them.
            const double v = job.Scaling.Active() ? job.Scaling.Scale(c, raw) : raw;
            if (!std::isfinite(v))
                throw Exception(Format("Field %s holds %s in %s, which its scaling turns into %s, which is not a "
                                       "finite number; check the scaling's offset and divisor",
                                       {field, number(raw), job.Where, number(v)}));
            low = std::min(low, v);
            high = std::max(high, v);
        }
        for (int n = 0; n < map.NodeCount(); ++n) {
            low = std::min(low, map.Weights(c, n));
            high = std::max(high, map.Weights(c, n));
        }
        // With offset 10 and divisor 5, raw values 0 .. 30 become -2 .. 4; weights within that
        // range leave a span of 6, which adds 36. A span of 1e200 would square to infinity and be
        // refused.
        const double span = high - low;
        sum += span * span;
        if (!std::isfinite(sum))
            throw Exception(Format("Field %s spans %s .. %s over the records and the map's weights: too large a "
                                   "number for the map, whose squared distances would not be finite numbers",
                                   {field, number(low), number(high)}));
    }
}

// The final statement groups by key, so records sharing a key would collapse into one row, and all
// NULL keys into another. Both are refused here, over the records left after the NULL policy.
void checkKey(QSqlDatabase& db, const TInDatabaseJob& job, const QString& from)
{
    const QString key = QStringLiteral("s.") + q(job.Key);
    QSqlQuery k(db);
    // count(*) counts rows and count(key) only those with a key: 10 rows with 8 keys give 2 NULLs.
    if (!k.exec(QStringLiteral("SELECT count(*) - count(") + key + QStringLiteral(") ") + from) || !k.next())
        fail(job, k);
    if (const qlonglong nulls = k.value(0).toLongLong(); nulls > 0)
        throw Exception(Format("Key field %s is NULL in %d records; '--in-database' needs a key that names every "
                               "record once",
                               {job.Key, nulls}));
    QSqlQuery d(db);
    // Returns only the worst duplicate: if key 7 occurs three times and key 9 twice, it reports 7
    // with 3. Grouping is on the key itself, as in the final statement; the text is for the
    // message.
    if (!d.exec(QStringLiteral("SELECT CAST(") + key + QStringLiteral(" AS text), count(*) ") + from +
                QStringLiteral(" GROUP BY ") + key + QStringLiteral(" HAVING count(*) > 1 ORDER BY 2 DESC, 1 LIMIT 1")))
        fail(job, d);
    if (d.next())
        throw Exception(Format("Key field %s is not unique: %s names %d records; '--in-database' needs a key that "
                               "names every record once",
                               {job.Key, d.value(0).toString(), d.value(1).toLongLong()}));
}

/// An object that is in the way of a new table: refused unless Replace,
/// and never a table the records' statement reads. With `drop`, inside the
/// transaction, the table found is dropped; the look-up of what the
/// statement reads runs before it, since it ends a transaction of its own.
void clearName(QSqlDatabase& db, const TInDatabaseJob& job, const QString& name, bool drop)
{
    const QString kind = DatabaseObjectKind(job.Alias, name);
    if (kind.isEmpty())
        return;
    if (!job.Replace) {
        if (kind == QLatin1String("table"))
            throw Exception(
                Format("Table '%s' already exists in %s; give '--replace' to replace it", {name, job.Where}));
        throw Exception(Format("'%s' already exists in %s as %s", {name, job.Where, kind}));
    }
    if (kind != QLatin1String("table"))
        throw Exception(Format("'%s' already exists in %s as %s; '--replace' replaces tables only",
                               {name, job.Where, kind}));
    if (drop) {
        QSqlQuery d(db);
        if (!d.exec(QStringLiteral("DROP TABLE ") + q(name)))
            fail(job, d);
        return;
    }
    QString error;
    const bool reads = SourceReadsTable(job.Alias, job.Select, name, error);
    // A failed look-up stops the run instead of counting as "not read", because the table dropped
    // later might hold the very records to be mapped.
    if (!error.isEmpty())
        throw EDatabaseError(Format("Cannot look up table '%s': %s", {name, error}));
    if (reads)
        throw Exception(Format("Cannot replace table '%s' in %s: the records' query reads it", {name, job.Where}));
}

} // namespace

// Returns the number of rows in the new table. Map must be set; Fields, and the scaling's fields
// when it is active, follow the order of the map's inputs, and Clusters needs an entry for each
// neuron.
qint64 MapInDatabase(const TInDatabaseJob& job)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(job.Alias);
    if (db.driverName() != QLatin1String("QPSQL"))
        throw EUsageError(Format("option '--in-database' maps inside a PostgreSQL server; %s is %s: map it without "
                                 "'--in-database'",
                                 {job.Where, db.driverName() == QLatin1String("QSQLITE") ? QStringLiteral("SQLite")
                                                                                          : db.driverName()}));
    if (job.Key.isEmpty())
        throw EUsageError(QStringLiteral("option '--in-database' needs a key field that names every record once: give "
                                         "'--key', or a model or settings with one"));
    const TSOMap& map = *job.Map;
    // The SQL distance has no normalising step, so such a map would give other neurons here.
    if (map.Normalized())
        throw Exception(QStringLiteral("'--in-database' does not map on a map that normalises its inputs"));
    // checkMagnitudes would miss a NaN weight: std::min and std::max keep their first argument
    // when the second is NaN.
    for (int c = 0; c < map.InputDim(); ++c)
        for (int n = 0; n < map.NodeCount(); ++n)
            if (!std::isfinite(map.Weights(c, n)))
                throw Exception(Format("The weight of field %s of neuron %d is %s, which is not a finite number",
                                       {job.Fields[c].trimmed(), n, number(map.Weights(c, n))}));

    // These expressions keep NULL as NULL, which the NULL tests need; the inputs made from them
    // below do not.
    const QStringList raw = rawInputs(db, job);
    // The records as the map reads them: NULL as 0, or left out (skip).
    const QString from = QStringLiteral(" FROM (\n") + job.Select + QStringLiteral("\n) AS s");
    QString where;
    QStringList inputs;
    QStringList nullTests;
    for (const QString& r : raw)
        nullTests << r + QStringLiteral(" IS NULL");
    // Under the zero policy nothing is counted and where stays empty. Otherwise one NULL in any
    // input field is enough to count a record, and under skip to leave it out.
    if (job.Nulls != TNullPolicy::Zero) {
        QSqlQuery n(db);
        if (!n.exec(QStringLiteral("SELECT count(*) ") + from + QStringLiteral(" WHERE ") +
                    nullTests.join(QStringLiteral(" OR "))) ||
            !n.next())
            fail(job, n);
        const qlonglong nulls = n.value(0).toLongLong();
        if (nulls > 0 && job.Nulls == TNullPolicy::Fail)
            throw Exception(Format("%d records hold a NULL in an input field (%s); the NULL policy is fail",
                                   {nulls, job.Fields.join(QLatin1Char(','))}));
        if (nulls > 0)
            where = QStringLiteral(" WHERE NOT (") + nullTests.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    // Applied under every policy; after fail or skip no NULL is left for it to replace.
    for (const QString& r : raw)
        inputs << QStringLiteral("COALESCE(") + r + QStringLiteral(", 0)");
    checkKey(db, job, from + where);
    checkMagnitudes(db, job, inputs, from + where);

    // The map's distance: (in - w)^2 summed over the fields in input order,
    // each input scaled as (value - offset) / divisor first.
    QString distance;
    // Three fields give ((t0 + t1) + t2), where t0 is (in - cb.w0) * (in - cb.w0). The brackets
    // fix the order of the additions, and with it their rounding.
    for (int c = 0; c < inputs.size(); ++c) {
        QString in = inputs[c];
        if (job.Scaling.Active()) {
            const TFieldScaling& f = job.Scaling.Fields[static_cast<std::size_t>(c)];
            in = QStringLiteral("((") + in + QStringLiteral(" - ") + literal(f.Offset) + QStringLiteral(") / ") +
                 literal(f.Divisor) + QLatin1Char(')');
        }
        // The alias cb and the names w0, w1 and so on must match the codebook's columns and its
        // alias in the final statement.
        const QString d = QStringLiteral("(") + in + QStringLiteral(" - cb.") + q(QStringLiteral("w%1").arg(c)) +
                          QLatin1Char(')');
        const QString term = d + QStringLiteral(" * ") + d;
        distance = c == 0 ? term : QLatin1Char('(') + distance + QStringLiteral(" + ") + term + QLatin1Char(')');
    }

    const QString codebook = InDatabaseCodebookName(job.Table);
    // Both names are checked before BEGIN, so a refusal here leaves nothing to roll back.
    clearName(db, job, job.Table, false);
    clearName(db, job, codebook, false);
    QSqlQuery run(db);
    const auto exec = [&](const QString& sql) {
        if (!run.exec(sql))
            fail(job, run);
    };
    exec(QStringLiteral("BEGIN"));
    try {
        // Runs that write the same table name take turns; the lock ends with the transaction. Two
        // names with the same hash merely wait for each other.
        run.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext(?))"));
        run.addBindValue(job.Table);
        if (!run.exec())
            fail(job, run);
        run.finish();
        // The names are looked up anew under the lock, since the tables may have appeared or gone
        // since the first pass.
        clearName(db, job, job.Table, true);
        clearName(db, job, codebook, true);

        QStringList columns{QStringLiteral("neuron integer PRIMARY KEY"), QStringLiteral("\"column\" integer"),
                            QStringLiteral("\"row\" integer"), QStringLiteral("cluster integer")};
        // The marks, the columns and the bindings below must keep one order: neuron, column, row,
        // cluster, then the weights.
        QStringList marks{QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?"), QStringLiteral("?")};
        for (int c = 0; c < map.InputDim(); ++c) {
            columns << q(QStringLiteral("w%1").arg(c)) + QStringLiteral(" double precision");
            marks << QStringLiteral("CAST(? AS double precision)");
        }
        exec(QStringLiteral("CREATE TABLE ") + q(codebook) + QStringLiteral(" (") + columns.join(QStringLiteral(", ")) +
             QLatin1Char(')'));
        if (!run.prepare(QStringLiteral("INSERT INTO ") + q(codebook) + QStringLiteral(" VALUES (") +
                         marks.join(QStringLiteral(", ")) + QLatin1Char(')')))
            fail(job, run);
        for (int n = 0; n < map.NodeCount(); ++n) {
            int i = 0;
            for (int v : {n, map.NodeX(n), map.NodeY(n), job.Clusters[static_cast<std::size_t>(n)]})
                run.bindValue(i++, v);
            // As text, so that the server reads the very same double.
            for (int c = 0; c < map.InputDim(); ++c)
                run.bindValue(i++, number(map.Weights(c, n)));
            if (!run.exec())
                fail(job, run);
        }
        run.finish();
        // The new table has no statistics yet, and autovacuum cannot see it before the commit;
        // this gives the planner its real size.
        exec(QStringLiteral("ANALYZE ") + q(codebook));

        // One statement: every record against every neuron, the lowest
        // (distance, neuron) pair per key, so ties go to the lower neuron.
        const QString key = q(job.Key);
        // A record with squared distance 4 to neurons 3 and 7 yields the arrays {4, 3} and {4, 7}.
        // Arrays compare element by element, so min picks {4, 3}: neuron 3 at distance 2. The
        // neuron is cast to double because an array has one element type, and the join then
        // fetches its column, row and cluster.
        exec(QStringLiteral("CREATE TABLE ") + q(job.Table) + QStringLiteral(" AS SELECT b.k AS ") + key +
             QStringLiteral(", c.\"column\", c.\"row\", c.neuron, c.cluster, sqrt(b.best[1]) AS distance FROM (") +
             QStringLiteral("SELECT s.") + key + QStringLiteral(" AS k, min(ARRAY[") + distance +
             QStringLiteral(", CAST(cb.neuron AS double precision)]) AS best") + from +
             QStringLiteral(" CROSS JOIN ") + q(codebook) + QStringLiteral(" AS cb") + where + QStringLiteral(" GROUP BY s.") + key +
             QStringLiteral(") AS b JOIN ") + q(codebook) +
             QStringLiteral(" AS c ON c.neuron = CAST(b.best[2] AS integer)"));
        // Counted by the server: the driver's count of affected rows is a
        // 32-bit number.
        exec(QStringLiteral("SELECT count(*) FROM ") + q(job.Table));
        const qint64 records = run.next() ? run.value(0).toLongLong() : 0;
        run.finish();
        // Other sessions see both new tables from here on, and never one without the other.
        exec(QStringLiteral("COMMIT"));
        return records;
    } catch (...) {
        run.finish();
        // Brings back any tables dropped above, as PostgreSQL undoes DROP and CREATE too. Its own
        // result is ignored, so the caller gets the first failure.
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}
