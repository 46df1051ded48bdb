#include "Commands.h"

#include "Assignments.h"
#include "Nulls.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

QString ToolDataAlias(const TToolOptions& o)
{
    return o.Database.isEmpty() ? o.Alias : o.Database;
}

QString ToolDataPlace(const TToolOptions& o)
{
    return o.Database.isEmpty() ? Format("database alias '%s'", {o.Alias}) : Format("database '%s'", {o.Database});
}

TDataSet* OpenToolDataSet(const TToolOptions& o, TComponent* owner, const QString& select, int batch, bool readAhead)
{
    QString alias = o.Alias;
    if (!o.Database.isEmpty()) {
        // Checked here so that the message names the file the user gave,
        // not the private alias.
        if (!QFileInfo(o.Database).isFile())
            throw EDatabaseError(Format("Database file '%s' does not exist", {o.Database}));
        TDatabaseAlias file;
        file.DatabaseName = QFileInfo(o.Database).absoluteFilePath();
        // Registered under the name the user gave, so that the dataset
        // layer's messages name the file.
        TDatabaseAliases::Instance().Register(o.Database, file);
        alias = o.Database;
    }
    auto* query = new TQuery(owner);
    query->setDatabaseName(alias);
    query->SQL().Add(select.isEmpty() ? o.SelectText() : select);
    query->setBatchSize(batch);
    query->setReadAhead(readAhead);
    try {
        query->Open();
    } catch (const EDatabaseError& e) {
        if (o.Database.isEmpty())
            throw;
        // The file is a database to the user; the alias is the tool's own.
        QString message = e.Message();
        message.replace(Format("database alias '%s'", {alias}), Format("database '%s'", {alias}));
        throw EDatabaseError(message);
    }
    return query;
}

namespace {

/// A column of a server's table and its place in the primary key (0: not in
/// it, else 1 for the key's first column and so on).
struct TTableColumn {
    QString Name;
    int KeyPosition = 0;
};

std::vector<TTableColumn> serverTableColumns(const QString& alias, const TDatabaseAlias& parameters, const QString& table)
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(alias);
    std::vector<TTableColumn> columns;
    if (parameters.Driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0) {
        // The name resolved as the query resolves it: one quoted identifier,
        // found along the search path.
        QSqlQuery q(db);
        q.prepare(QStringLiteral(
            "SELECT a.attname, i.indrelid IS NOT NULL, COALESCE(array_position(i.indkey::int2[], a.attnum), 0) "
            "FROM pg_catalog.pg_attribute a LEFT JOIN pg_catalog.pg_index i "
            "ON i.indrelid = a.attrelid AND i.indisprimary AND a.attnum = ANY(i.indkey) "
            "WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"));
        q.addBindValue(QuoteSqlIdentifier(table));
        if (!q.exec())
            throw EDatabaseError(Format("SQL error on database alias '%s' while looking up the primary key of "
                                        "table %s: %s",
                                        {alias, table, q.lastError().text()}));
        // The key's columns in their order (indkey may count from 0).
        while (q.next())
            columns.push_back({q.value(0).toString(), q.value(1).toBool() ? q.value(2).toInt() + 1 : 0});
        return columns;
    }
    const QSqlRecord record = db.record(table);
    const QSqlIndex key = db.primaryIndex(table);
    for (int i = 0; i < record.count(); ++i) {
        const int at = key.indexOf(record.fieldName(i));
        columns.push_back({record.fieldName(i), at < 0 ? 0 : at + 1});
    }
    return columns;
}

/// The " ORDER BY ..." that reads a server's table in the same order on
/// every run: by the key field (when it is one of the table's columns), then
/// by the primary key's columns. Empty, with `warning` set, when there is
/// neither.
QString serverTableOrder(const TToolOptions& o, const TDatabaseAlias& parameters, const QString& key, QString* warning)
{
    const std::vector<TTableColumn> columns = serverTableColumns(o.Alias, parameters, o.Table);
    QStringList order;
    const QString wanted = key.trimmed();
    if (!wanted.isEmpty()) {
        // The dataset finds the key field ignoring case; the server does not.
        const TTableColumn* found = nullptr;
        for (const TTableColumn& c : columns)
            if (c.Name == wanted || (!found && QString::compare(c.Name, wanted, Qt::CaseInsensitive) == 0))
                found = &c;
        if (found)
            order << found->Name;
    }
    std::vector<const TTableColumn*> primary;
    for (const TTableColumn& c : columns)
        if (c.KeyPosition > 0)
            primary.push_back(&c);
    std::sort(primary.begin(), primary.end(),
              [](const TTableColumn* a, const TTableColumn* b) { return a->KeyPosition < b->KeyPosition; });
    for (const TTableColumn* c : primary)
        if (!order.contains(c->Name))
            order << c->Name;
    if (order.isEmpty()) {
        if (warning)
            *warning = Format("warning: table %s has no primary key and no --key is given: its records are read in "
                              "the order the server returns them, which can change from run to run",
                              {o.Table});
        return {};
    }
    for (QString& name : order)
        name = QuoteSqlIdentifier(name);
    return QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
}

} // namespace

QString ToolServerTableOrder(const TToolOptions& o, const QString& key)
{
    return serverTableOrder(o, TDatabaseAliases::Instance().Alias(o.Alias), key, nullptr);
}

QString ToolSelectText(const TToolOptions& o, const QString& key, const QStringList& skipNulls, QString* warning)
{
    QString order;
    bool postgres = false;
    if (o.Database.isEmpty()) {
        const TDatabaseAlias parameters = TDatabaseAliases::Instance().Alias(o.Alias);
        postgres = parameters.Driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0;
        // SQLite reads a table in rowid order, the same on every run.
        if (!o.Table.isEmpty() && parameters.Driver.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) != 0)
            order = serverTableOrder(o, parameters, key, warning);
    }
    if (!skipNulls.isEmpty())
        return SkipNullsSelect(o.Table, o.Sql, skipNulls, order, postgres);
    return o.SelectText() + order;
}

namespace {

char gActivity[512] = "starting";

void printFailure(std::FILE* err, const char* message)
{
    std::fprintf(err, "sarnovel: %s\n", message);
    std::fflush(err);
}

} // namespace

void SetToolActivity(const QString& what)
{
    const QByteArray bytes = what.toUtf8();
    const std::size_t length = std::min(static_cast<std::size_t>(bytes.size()), sizeof gActivity - 1);
    std::memcpy(gActivity, bytes.constData(), length);
    gActivity[length] = '\0';
}

int ReportToolFailure(std::FILE* err)
{
    try {
        throw;
    } catch (const EWriteInterrupted& e) {
        // SIGINT or SIGTERM during --write-table, after the rollback.
        printFailure(err, e.Message().toUtf8().constData());
        return e.Status();
    } catch (const EUsageError& e) {
        printFailure(err, e.Message().toUtf8().constData());
        return 2;
    } catch (const Exception& e) {
        printFailure(err, e.Message().toUtf8().constData());
        return 1;
    } catch (const std::bad_alloc&) {
        // Said without allocating: what was in use is freed by now, but
        // nothing says that it was enough.
        std::fprintf(err,
                     "sarnovel: Out of memory while %s; a smaller map, fewer input fields or fewer records need "
                     "less\n",
                     gActivity);
        std::fflush(err);
        return 1;
    } catch (const std::exception& e) {
        printFailure(err, QString::fromLocal8Bit(e.what()).toUtf8().constData());
        return 1;
    }
}
