/*
 * Reads chosen records of a table or statement into memory without loading the rest. StreamSource
 * turns the options into a source, and CountStreamRecords and FetchStreamRecords each look up the
 * database again by its alias. The source's Server flag picks the path: a server numbers the rows
 * itself and returns the wanted ones, while SQLite is read forward and counted here. Both paths
 * number records from 0 and fill columns that stay parallel to the field list. Failures leave as
 * exceptions, so a caller gets the whole set or none.
 */
#include "StreamTrain.h"

#include "Commands.h"

#include "db/Aliases.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace {

/// Ranks asked of the server at a time.
constexpr std::size_t kBatch = 10000;

QString openAlias(const TToolOptions& o)
{
    // With no database file given, the alias is passed on as it is; whether it exists shows only
    // when it is looked up.
    if (o.Database.isEmpty())
        return o.Alias;
    // As OpenToolDataSet does: the file is registered under the name given.
    if (!QFileInfo(o.Database).isFile())
        throw EDatabaseError(Format("Database file '%s' does not exist", {o.Database}));
    TDatabaseAlias file;
    // The absolute path keeps the registration independent of later changes of the working
    // directory, while the alias itself stays as typed.
    file.DatabaseName = QFileInfo(o.Database).absoluteFilePath();
    TDatabaseAliases::Instance().Register(o.Database, file);
    return o.Database;
}

// Takes its text from the query's last error, so callers pass the very query that failed before
// using it for anything else.
[[noreturn]] void sqlFailure(const TStreamSource& source, const char* what, const QSqlQuery& q)
{
    throw EDatabaseError(Format("SQL error on database '%s' while %s: %s",
                                {source.Alias, QString::fromLatin1(what), q.lastError().text()}));
}

/// The result columns of the input fields, found as the dataset finds a
/// field: the exact name first, else ignoring case.
std::vector<int> fieldColumns(const QSqlRecord& record, const QStringList& fields)
{
    std::vector<int> columns;
    for (const QString& given : fields) {
        const QString name = given.trimmed();
        int at = -1;
        // Both loops stop at the first match, and the second does nothing once the first has found
        // one. With columns "ID" and "id", the field "id" gives 1 and "Id" gives 0.
        for (int i = 0; i < record.count() && at < 0; ++i)
            if (record.fieldName(i) == name)
                at = i;
        for (int i = 0; i < record.count() && at < 0; ++i)
            if (QString::compare(record.fieldName(i), name, Qt::CaseInsensitive) == 0)
                at = i;
        if (at < 0)
            throw Exception(Format("Field %s not found", {name}));
        columns.push_back(at);
    }
    return columns;
}

/// Appends one row's input values to the columns.
void keepRow(const QSqlQuery& q, const std::vector<int>& at, std::vector<TMemoryColumn>& columns,
             std::int32_t record)
{
    // Every field adds one entry to both Nulls and Num, so an index into either is the record's
    // index in the dataset.
    for (std::size_t c = 0; c < at.size(); ++c) {
        const QVariant v = q.value(at[c]);
        TMemoryColumn& column = columns[c];
        if (v.isNull()) {
            column.Nulls.push_back(1);
            // A placeholder that keeps Num as long as Nulls; the flag marks the value as missing.
            column.Num.push_back(0.0);
            continue;
        }
        double value = 0;
        bool ok = true;
        switch (v.typeId()) {
        case QMetaType::QString:
        case QMetaType::QByteArray:
            // Text is trimmed first, so " 3.5 " reads as 3.5, while blank text fails the
            // conversion and raises below instead of passing as 0.
            value = v.toString().trimmed().toDouble(&ok);
            break;
        default:
            value = v.toDouble(&ok);
            break;
        }
        if (!ok)
            throw Exception(Format("Field %s of record %d holds '%s', which is not a number",
                                   {column.Name, record, v.toString()}));
        column.Nulls.push_back(0);
        column.Num.push_back(value);
    }
}

} // namespace

TStreamSource StreamSource(const TToolOptions& o)
{
    TStreamSource s;
    s.Alias = openAlias(o);
    const TDatabaseAlias parameters = TDatabaseAliases::Instance().Alias(s.Alias);
    // Any driver other than QSQLITE, in whatever letter case, counts as a server.
    s.Server = parameters.Driver.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) != 0;
    if (!s.Server) {
        s.Select = o.SelectText();
        // Table stays empty for an --sql text, which makes CountStreamRecords read the statement
        // through.
        if (!o.Table.isEmpty())
            s.Table = QuoteSqlIdentifier(o.Table);
        return s;
    }
    if (o.Table.isEmpty())
        throw EUsageError(QStringLiteral("option '--stream' reads a database server's records by a --table's key; "
                                         "an --sql text has no order that stays the same: give --table"));
    s.Order = ToolServerTableOrder(o, o.Key.value_or(QString()));
    if (s.Order.isEmpty())
        throw EUsageError(Format("option '--stream' needs the records of table %s in an order that stays the same: "
                                 "the table has no primary key, so give --key with a column that tells its records "
                                 "apart",
                                 {o.Table}));
    s.Table = QuoteSqlIdentifier(o.Table);
    return s;
}

std::int64_t CountStreamRecords(const TStreamSource& source)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(source.Alias);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!source.Table.isEmpty()) {
        // The query stands before its first row after exec, so next() must succeed before the
        // count can be read.
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + source.Table) || !q.next())
            sqlFailure(source, "counting the records", q);
        return q.value(0).toLongLong();
    }
    // The statement itself, read forward: a count of a wrapped --sql text
    // could differ from what the text reads.
    if (!q.exec(source.Select))
        sqlFailure(source, "counting the records", q);
    std::int64_t count = 0;
    while (q.next())
        ++count;
    // next() returns false both at the end and on an error; without this test a broken read would
    // pass as a smaller count.
    if (q.lastError().isValid())
        sqlFailure(source, "counting the records", q);
    return count;
}

TMemoryDataSet* FetchStreamRecords(const TStreamSource& source, const QStringList& fields,
                                   const std::vector<std::int32_t>& records, TComponent* owner,
                                   std::int64_t* fetched, const QString& key)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(source.Alias);
    std::vector<TMemoryColumn> columns(static_cast<std::size_t>(fields.size()));
    for (TMemoryColumn& c : columns) {
        c.Type = ftFloat;
        c.Nulls.reserve(records.size());
        c.Num.reserve(records.size());
    }
    std::int64_t rows = 0;
    std::size_t kept = 0;
    // Runs before the first keepRow, whose error message needs the column names. It takes the
    // database's own spelling of them, and looks up the key only to prove that it exists.
    const auto name = [&](const QSqlRecord& record, const std::vector<int>& at) {
        if (!key.trimmed().isEmpty()) {
            try {
                fieldColumns(record, {key});
            } catch (const Exception&) {
                throw Exception(Format("Key field %s not found", {key}));
            }
        }
        for (std::size_t c = 0; c < at.size(); ++c)
            columns[c].Name = record.fieldName(at[c]);
    };
    if (!source.Server) {
        // One forward read of the statement, keeping the wanted ranks.
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(source.Select))
            sqlFailure(source, "fetching the drawn records", q);
        const std::vector<int> at = fieldColumns(q.record(), fields);
        name(q.record(), at);
        std::int64_t rank = 0;
        // The kept test comes first, so reading ends at the last wanted record: for records 0 and
        // 3, four rows are read. Only records[kept] is compared, which is why the list must be
        // ascending and unique.
        while (kept < records.size() && q.next()) {
            if (rank == records[kept]) {
                keepRow(q, at, columns, records[kept]);
                ++kept;
                ++rows;
            }
            ++rank;
        }
        if (q.lastError().isValid())
            sqlFailure(source, "fetching the drawn records", q);
    } else {
        // The ranks in the table's key order, numbered on the server; only
        // the wanted rows come back.
        const QString sql = QStringLiteral("SELECT * FROM (SELECT sarnovel_source.*, row_number() OVER (")
                            + source.Order.trimmed()
                            + QStringLiteral(") - 1 AS sarnovel_rank FROM ") + source.Table
                            + QStringLiteral(" AS sarnovel_source) AS sarnovel_ranked "
                                             "WHERE sarnovel_rank = ANY(CAST(? AS bigint[])) ORDER BY sarnovel_rank");
        // 25000 records make three queries, of 10000, 10000 and 5000 ranks; kept runs on across
        // them.
        for (std::size_t from = 0; from < records.size(); from += kBatch) {
            const std::size_t to = std::min(records.size(), from + kBatch);
            QStringList ranks;
            for (std::size_t i = from; i < to; ++i)
                ranks << QString::number(records[i]);
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.prepare(sql))
                sqlFailure(source, "fetching the drawn records", q);
            // The batch travels as one array text such as {0,4,9}, so a single placeholder serves
            // any batch size.
            q.addBindValue(QStringLiteral("{") + ranks.join(QLatin1Char(',')) + QStringLiteral("}"));
            if (!q.exec())
                sqlFailure(source, "fetching the drawn records", q);
            const std::vector<int> at = fieldColumns(q.record(), fields);
            if (from == 0)
                name(q.record(), at);
            // The rank is the last column, whatever the table's columns are called.
            const int rankColumn = q.record().count() - 1;
            while (q.next()) {
                ++rows;
                // The bound is tested before records[kept] is read. Rows arrive in rank order, so
                // each must be exactly the next one asked for.
                if (kept >= records.size() || q.value(rankColumn).toLongLong() != records[kept])
                    throw EDatabaseError(Format("The database '%s' returned record %s, which was not asked for",
                                                {source.Alias, q.value(rankColumn).toString()}));
                keepRow(q, at, columns, records[kept]);
                ++kept;
            }
            if (q.lastError().isValid())
                sqlFailure(source, "fetching the drawn records", q);
        }
    }
    // Catches a source that shrank after the count: if 100 records were counted and 90 remain,
    // rank 95 yields no row and kept stops there.
    if (kept != records.size())
        throw EDatabaseError(Format("The records changed while they were read: record %d of the count is gone",
                                    {records[kept]}));
    if (fetched)
        *fetched = rows;
    // Created only after every read and check has passed, so an exception above leaves no
    // half-filled dataset with the owner.
    auto* data = new TMemoryDataSet(owner);
    data->SetColumns(std::move(columns), static_cast<int>(records.size()));
    data->Open();
    return data;
}
