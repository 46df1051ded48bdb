/*
 * Builds a temporary SQLite database that is reached in two ways: Exec and CreateTable run on a
 * private connection, while the TQuery objects go through a registered alias. Both open the same
 * file in FDir. A counter shared by the process gives each fixture its own alias and connection
 * name. The destructor lets go in a fixed order: queries, alias, private connection, and last the
 * folder as a member.
 */
#include "TestDatabase.h"

#include "db/Aliases.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace {
// A plain int, so fixtures must be made by one thread at a time.
int gNextId = 0;
}

TestDatabase::TestDatabase(const QStringList& statements)
{
    const int id = ++gNextId;
    FAlias = QStringLiteral("testdb%1").arg(id);
    FConnection = QStringLiteral("testdb-fixture-%1").arg(id);
    if (!FDir.isValid())
        throw EDatabaseError(QStringLiteral("Cannot create a temporary folder: ") + FDir.errorString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FConnection);
        db.setDatabaseName(FileName());
        if (!db.open())
            throw EDatabaseError(QStringLiteral("Cannot create test database: ") + db.lastError().text());
    }
    TDatabaseAlias alias;
    alias.Driver = QStringLiteral("QSQLITE");
    alias.DatabaseName = FileName();
    TDatabaseAliases::Instance().Register(FAlias, alias);
    Exec(statements);
}

TestDatabase::TestDatabase(const QString& table, const QStringList& columns,
                           const std::vector<std::vector<QVariant>>& rows)
    : TestDatabase()
{
    // The delegated constructor has finished by now, so if CreateTable throws the destructor still
    // runs and removes the alias and the connection.
    CreateTable(table, columns, rows);
}

TestDatabase::~TestDatabase()
{
    // The queries are open on the alias that the next step removes, so they go first.
    FQueries.clear();
    TDatabaseAliases::Instance().Unregister(FAlias);
    {
        // The handle must go out of scope before removeDatabase, which warns while one still
        // refers to the connection.
        QSqlDatabase db = QSqlDatabase::database(FConnection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(FConnection);
}

QString TestDatabase::FileName() const { return FDir.filePath(QStringLiteral("test.db")); }

QString TestDatabase::Dir() const { return FDir.path(); }

void TestDatabase::Exec(const QStringList& statements)
{
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    for (const QString& sql : statements) {
        QSqlQuery q(db);
        if (!q.exec(sql))
            throw EDatabaseError(QStringLiteral("Test database statement failed: %1 [%2]").arg(q.lastError().text(), sql));
    }
}

void TestDatabase::CreateTable(const QString& table, const QStringList& columns,
                               const std::vector<std::vector<QVariant>>& rows)
{
    Exec({QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QStringLiteral(", ")))});
    QSqlDatabase db = QSqlDatabase::database(FConnection, false);
    // Without a transaction SQLite would commit each INSERT on its own, which is slow for many
    // rows.
    db.transaction();
    QStringList marks;
    // One mark for each entry of columns, so an entry must declare a column and not a table
    // constraint.
    for (qsizetype i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery q(db);
    const QString sql = QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, marks.join(QStringLiteral(", ")));
    if (!q.prepare(sql))
        throw EDatabaseError(QStringLiteral("Test database statement failed: %1 [%2]").arg(q.lastError().text(), sql));
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            q.bindValue(static_cast<int>(i), row[i]);
        if (!q.exec())
            throw EDatabaseError(QStringLiteral("Test database statement failed: %1 [%2]").arg(q.lastError().text(), sql));
    }
    db.commit();
}

TQuery* TestDatabase::NewQuery(const QString& sql)
{
    auto q = std::make_unique<TQuery>();
    q->setDatabaseName(FAlias);
    q->SQL().setText(sql);
    FQueries.push_back(std::move(q));
    // The vector holds pointers, so queries handed out earlier stay where they are when it grows.
    return FQueries.back().get();
}

TQuery* TestDatabase::Open(const QString& sql)
{
    TQuery* q = NewQuery(sql);
    q->Open();
    return q;
}

std::vector<std::vector<QVariant>> MixedValueRows()
{
    std::vector<std::vector<QVariant>> r;
    // k 20 gives the integer 20, k 21 the real 21.5.
    for (int k = 1; k <= 30; ++k)
        r.push_back({k, QStringLiteral("n%1").arg(k), k <= 20 ? QVariant(k) : QVariant(k + 0.5)});
    return r;
}
