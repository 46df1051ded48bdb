/*
 * Makes a real table on a database server for one test and reads results back from that server as
 * text. The constructor takes its connection from the alias registry, creates the table and fills
 * it through one prepared statement; the destructor looks the alias up again and drops the table.
 * The alias must therefore stay registered for as long as the object lives.
 */
#include "ServerTable.h"

#include "SysUtils.h"
#include "db/Aliases.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {

void run(QSqlQuery& q, const QString& sql)
{
    if (!q.exec(sql))
        throw EDatabaseError(QStringLiteral("Test table: ") + q.lastError().text() + QStringLiteral(": ") + sql);
}

} // namespace

ServerTestTable::ServerTestTable(const QString& alias, const QString& stem, const QStringList& columns,
                                 const std::vector<std::vector<QVariant>>& rows)
    : FAlias(alias), FName(stem + QStringLiteral("_%1").arg(QCoreApplication::applicationPid()))
{
    QSqlDatabase db = TDatabaseAliases::Instance().Database(alias);
    QSqlQuery q(db);
    // PostgreSQL sends a notice when DROP TABLE IF EXISTS finds no table; this level holds it back
    // for the session.
    run(q, QStringLiteral("SET client_min_messages = warning"));
    // Process ids come round again, so a table left by a run that did not reach its destructor may
    // hold this name.
    run(q, QStringLiteral("DROP TABLE IF EXISTS ") + FName);
    run(q, QStringLiteral("CREATE TABLE %1 (%2)").arg(FName, columns.join(QStringLiteral(", "))));
    if (rows.empty())
        return;
    QStringList marks;
    // The first row sets the number of marks, so the other rows need as many values: three values
    // give "?, ?, ?".
    for (std::size_t i = 0; i < rows.front().size(); ++i)
        marks << QStringLiteral("?");
    if (!q.prepare(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(FName, marks.join(QStringLiteral(", ")))))
        throw EDatabaseError(QStringLiteral("Test table: ") + q.lastError().text());
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            q.bindValue(static_cast<int>(i), row[i]);
        if (!q.exec())
            throw EDatabaseError(QStringLiteral("Test table: ") + q.lastError().text());
    }
}

ServerTestTable::~ServerTestTable()
{
    QSqlQuery q(TDatabaseAliases::Instance().Database(FAlias));
    // The result is ignored: the table may be gone already, and a destructor must not throw.
    q.exec(QStringLiteral("DROP TABLE IF EXISTS ") + FName);
}

QByteArray ServerTestTable::AliasFileSection(const QString& alias, const QString& name)
{
    const TDatabaseAlias a = TDatabaseAliases::Instance().Alias(alias);
    QString text = QStringLiteral("[%1]\nDriver=%2\nDatabase=%3\n").arg(name, a.Driver, a.DatabaseName);
    if (!a.HostName.isEmpty())
        text += QStringLiteral("Host=%1\n").arg(a.HostName);
    if (a.Port > 0)
        text += QStringLiteral("Port=%1\n").arg(a.Port);
    if (!a.UserName.isEmpty())
        text += QStringLiteral("User=%1\n").arg(a.UserName);
    if (!a.PasswordEnv.isEmpty())
        text += QStringLiteral("PasswordEnv=%1\n").arg(a.PasswordEnv);
    return text.toUtf8();
}

QString ServerValue(const QString& alias, const QString& sql)
{
    QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
    if (!q.exec(sql))
        return QStringLiteral("error: ") + q.lastError().text();
    // A NULL in the first column gives an empty text as well, just like no row.
    return q.next() ? q.value(0).toString() : QString();
}

QString ServerColumns(const QString& alias, const QString& table)
{
    // System columns have an attnum below 1, and dropped columns keep their pg_attribute entry,
    // hence both filters. The regclass cast turns an unknown table into an "error: " text instead
    // of an empty list.
    return ServerValue(alias, QStringLiteral("SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), "
                                             "', ' ORDER BY attnum) FROM pg_attribute WHERE attrelid = '%1'::regclass "
                                             "AND attnum > 0 AND NOT attisdropped")
                                  .arg(table));
}
