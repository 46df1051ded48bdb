// A query that is not live reads: one statement, in a read-only transaction
// on a server, from a file opened read-only; what it cannot read is named.

#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/DBInternal.h"
#include "db/Query.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

/// The message of opening a query on the alias (empty when it opens), and
/// that a refused query stays closed.
std::string openMessage(const QString& alias, const QString& sql)
{
    TQuery q;
    q.setDatabaseName(alias);
    q.SQL().setText(sql);
    const QString message = MessageOf([&] { q.Open(); });
    if (message == QLatin1String("(no exception)"))
        return std::string();
    EXPECT_FALSE(q.Active()) << sql.toStdString();
    return message.toStdString();
}

std::string severalMessage(const QString& alias, const QString& sql, const QString& second)
{
    return ("SQL text on database alias '" + alias + "' holds more than one statement (the second starts at character "
            + QString::number(sql.indexOf(second) + 1) + "); give a single statement")
        .toStdString();
}

std::string noRecordsMessage(const QString& alias)
{
    return ("SQL statement on database alias '" + alias + "' returns no records").toStdString();
}

/// Runs SQL on the alias's shared connection, outside any query, and returns
/// the first value of the first row.
QVariant scalar(const QString& alias, const QString& sql)
{
    QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
    if (!q.exec(sql) || !q.next()) {
        ADD_FAILURE() << sql.toStdString() << ": " << q.lastError().text().toStdString();
        return QVariant();
    }
    return q.value(0);
}

class TQuerySafetyTest : public ::testing::Test {
protected:
    TestDatabase db{"t", {"k INTEGER", "name TEXT"}, {{1, "one"}, {2, "two"}}};
};

TEST_F(TQuerySafetyTest, LexicalCheckFindsASecondStatementUnderAnyDialectsQuoting)
{
    struct Case {
        QString sql;
        QString second; // where the second statement starts; empty: one statement
    };
    const Case cases[] = {
        {"SELECT 1", ""},
        {"SELECT 1;", ""},
        {"SELECT 1; ;  -- done\n /* end */ ;", ""},
        {"SELECT 'a;b', \"c;d\", 'it''s; fine' FROM t", ""},
        {"SELECT 1 -- ; DELETE FROM t", ""},
        {"SELECT 1; DELETE FROM t", "DELETE"},
        {"SELECT 1;DELETE FROM t", "DELETE"},
        {"SELECT 1; /* why */ DELETE FROM t", "DELETE"},
        // Quoted or commented out in one dialect, a statement in another.
        {"SELECT 'x\\'' ; DELETE FROM t -- '", "DELETE"}, // MySQL's backslash escape
        {"SELECT 1 --x; DELETE FROM t", "DELETE"}, // no comment in MySQL without a blank
        {"SELECT 1 /*!; DELETE FROM t */", "DELETE"}, // MySQL runs what /*! holds
        {"SELECT 1 /* /* */ ; DELETE FROM t */", "DELETE"}, // comments that do not nest
        {"SELECT $$ ; DELETE FROM t; $$", "DELETE"}, // no dollar quotes
        {"SELECT E'\\' ; DELETE FROM t; -- '", "DELETE"}, // no escape strings
        {"SELECT 1 # ; DELETE FROM t", "DELETE"}, // '#' is no comment
        {"SELECT [a ; DELETE FROM t ]", "DELETE"}, // [ ] quote nothing
        {"SELECT \"a\\\" ; DELETE FROM t; -- \"", "DELETE"}, // a backslash in a name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        EXPECT_EQ(dbinternal::SecondStatementStart(c.sql), c.second.isEmpty() ? -1 : c.sql.indexOf(c.second));
    }

    const std::pair<QString, QString> words[] = {
        {"COPY t TO STDOUT", "COPY"},
        {"  /* first */ -- then\n copy (SELECT 1) TO STDOUT", "COPY"},
        {"select 1", "SELECT"},
        {"COPY(SELECT 1) TO STDOUT", "COPY"},
        {"copy_of_t", "COPY_OF_T"},
        {"(SELECT 1)", ""},
        {"", ""},
    };
    for (const auto& [sql, word] : words)
        EXPECT_EQ(dbinternal::FirstSqlWord(sql), word) << sql.toStdString();
}

TEST_F(TQuerySafetyTest, SeveralStatementsOnSqliteAreRefusedBeforeAnyRuns)
{
    const QString a = db.Alias();
    const std::pair<QString, QString> cases[] = {
        {"SELECT k FROM t; DELETE FROM t", "DELETE"},
        {"SELECT k FROM t;DELETE FROM t RETURNING k", "DELETE"},
        {"SELECT k FROM t; /* note */ DROP TABLE t", "DROP"},
        {"SELECT k FROM t; garbage", "garbage"},
        {"SELECT k FROM t; SELECT name FROM t", "SELECT name"},
    };
    for (const auto& [sql, second] : cases) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_EQ(openMessage(a, sql), severalMessage(a, sql, second));
        TQuery* check = db.Open("SELECT count(*) FROM t");
        EXPECT_EQ(check->Fields(0)->AsInteger(), 2);
    }
    // Nothing but comments after the statement is no second one.
    TQuery* commented = db.Open("SELECT k FROM t ORDER BY k; -- the keys\n/* done */");
    EXPECT_EQ(commented->RecordCount(), 2);
    EXPECT_EQ(commented->Fields(0)->AsInteger(), 1);
}

TEST_F(TQuerySafetyTest, CopyIsRefusedOnEveryDriver)
{
    const QString a = db.Alias();
    EXPECT_EQ(openMessage(a, "  copy t TO STDOUT"),
              ("COPY cannot run on database alias '" + a
               + "': a query reads the rows of a statement, not a copy stream; give the SELECT that COPY would "
                 "copy instead")
                  .toStdString());
}

// A database file and the hot journal that a writer killed in the middle of
// an UPDATE of every row left beside it (kept in tests/db/data; made with
// sqlite3: PRAGMA cache_size=1; BEGIN; UPDATE t SET label = printf('%-200s',
// label), a = -a; then SIGKILL). Rolled back, t holds 60 rows, a = 1..60.
class HotJournal {
public:
    HotJournal(bool withJournal = true)
    {
        file = QDir(dir.path()).filePath("hot.sqlite");
        WriteFileBytes(file, ReadTestData(SARNOVEL_TEST_DATA_DIR, "hot-journal.sqlite"));
        if (withJournal)
            addJournal();
        TDatabaseAlias a;
        a.DatabaseName = file;
        TDatabaseAliases::Instance().Register(alias, a);
    }
    void addJournal()
    {
        WriteFileBytes(file + "-journal", ReadTestData(SARNOVEL_TEST_DATA_DIR, "hot-journal.sqlite-journal"));
    }
    ~HotJournal() { TDatabaseAliases::Instance().Unregister(alias); }
    HotJournal(const HotJournal&) = delete;
    HotJournal& operator=(const HotJournal&) = delete;

    std::string message() const
    {
        return ("Cannot read database alias '" + alias + "': its file '" + file + "' has a hot journal '" + file
                + "-journal' left by a write that was interrupted, which a read-only open cannot roll back; open the "
                  "file once for writing so that SQLite rolls that write back, for example with sqlite3 '"
                + file + "' 'PRAGMA quick_check'")
            .toStdString();
    }

    QTemporaryDir dir;
    QString file;
    const QString alias = "HotJournal";
};

TEST_F(TQuerySafetyTest, HotJournalLeftWhileTheConnectionWasOpenIsNamedToo)
{
    // The connection has read the schema (so statements prepare without
    // reading the file) before the interrupted write leaves its journal.
    HotJournal hot(false);
    EXPECT_EQ(openMessage(hot.alias, "SELECT count(*) FROM t"), "");
    hot.addJournal();
    EXPECT_EQ(openMessage(hot.alias, "SELECT a, b, label FROM t"), hot.message());
    EXPECT_EQ(ReadFileBytes(hot.file + "-journal"), ReadTestData(SARNOVEL_TEST_DATA_DIR, "hot-journal.sqlite-journal"));
}

// A journal that vanishes a moment after the read meets it (a writer
// rolling back beside a read-only reader looks just like this) is no hot
// journal: the read waits it out and gets the rows.
TEST_F(TQuerySafetyTest, JournalThatVanishesAtOnceIsNoHotJournal)
{
    for (const bool schemaRead : {false, true}) {
        SCOPED_TRACE(schemaRead ? "schema read before" : "first read");
        HotJournal hot(false);
        if (schemaRead) {
            EXPECT_EQ(openMessage(hot.alias, "SELECT count(*) FROM t"), "");
        }
        hot.addJournal();
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            QFile::remove(hot.file + "-journal");
        });
        EXPECT_EQ(openMessage(hot.alias, "SELECT a, b, label FROM t"), "");
        writer.join();
    }
}

TEST_F(TQuerySafetyTest, HotJournalIsNamedWithTheWayToRecover)
{
    HotJournal hot;
    const QByteArray before = ReadFileBytes(hot.file);
    const QByteArray journal = ReadFileBytes(hot.file + "-journal");
    ASSERT_FALSE(journal.isEmpty());
    for (const QString& sql : {QString("SELECT a, b, label FROM t"), QString("SELECT count(*) FROM t; -- all")}) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_EQ(openMessage(hot.alias, sql), hot.message());
    }
    // The read-only attempts changed nothing.
    EXPECT_EQ(ReadFileBytes(hot.file), before);
    EXPECT_EQ(ReadFileBytes(hot.file + "-journal"), journal);

    // A read of the file on a writable connection rolls the write back, as
    // the message says; then the file reads read-only again.
    {
        TWritableConnection writable(hot.alias, "hot-journal-recovery", "database alias 'HotJournal'");
        QSqlQuery check(writable.db());
        ASSERT_TRUE(check.exec("PRAGMA quick_check") && check.next()) << check.lastError().text().toStdString();
        EXPECT_EQ(check.value(0).toString(), "ok");
    }
    EXPECT_FALSE(QFile::exists(hot.file + "-journal"));
    TQuery q;
    q.setDatabaseName(hot.alias);
    q.SQL().setText("SELECT count(*), sum(a), max(length(label)) FROM t");
    q.Open();
    EXPECT_EQ(q.Fields(0)->AsInteger(), 60);
    EXPECT_EQ(q.Fields(1)->AsFloat(), 1830.0);
    EXPECT_EQ(q.Fields(2)->AsInteger(), 6);
}

// --- PostgreSQL -------------------------------------------------------------

class TQuerySafetyServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alias = PostgresTestAlias();
        SKIP_WITHOUT_POSTGRES(alias);
        table = std::make_unique<ServerTestTable>(alias, "sarnovel_safety",
                                                  QStringList{"a DOUBLE PRECISION", "b DOUBLE PRECISION"},
                                                  std::vector<std::vector<QVariant>>{{1.0, 2.0}, {3.0, 4.0}});
        t = table->Name();
    }

    int rows() { return scalar(alias, "SELECT count(*) FROM " + t).toInt(); }
    int transactionStatus()
    {
        return dbinternal::PostgresTransactionStatus(TDatabaseAliases::Instance().Database(alias));
    }

    /// The connection is still read-only for queries: a write is refused.
    void expectStillReadOnly()
    {
        EXPECT_EQ(openMessage(alias, "DELETE FROM " + t + " RETURNING a"),
                  ("SQL error on database alias '" + alias
                   + "': ERROR:  cannot execute DELETE in a read-only transaction\n(25006) QPSQL: Unable to create "
                     "query")
                      .toStdString());
        EXPECT_EQ(rows(), 2);
    }

    QString alias;
    std::unique_ptr<ServerTestTable> table;
    QString t;
};

TEST_F(TQuerySafetyServerTest, SeveralStatementsAreRefusedAndNothingRuns)
{
    const std::pair<QString, QString> cases[] = {
        {"SELECT 1.0 AS a, 2.0 AS b; COMMIT; DELETE FROM " + t + "; SELECT 1.0 AS a, 2.0 AS b", "COMMIT"},
        {"SELECT 1.0 AS a; ROLLBACK; DELETE FROM " + t + "; SELECT 1.0 AS a", "ROLLBACK"},
        {"SELECT 1.0 AS a; END; DELETE FROM " + t + " RETURNING a", "END"},
        {"SET TRANSACTION READ WRITE; DELETE FROM " + t + " RETURNING a", "DELETE"},
        {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE; SELECT 1.0 AS a", "SELECT"},
        {"COMMIT; DO $$BEGIN DELETE FROM " + t + "; END$$; SELECT 1.0 AS a", "DO"},
        {"SELECT 'x;' AS a /* ; */; DELETE FROM " + t + " RETURNING a", "DELETE"},
    };
    for (const auto& [sql, second] : cases) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_EQ(openMessage(alias, sql), severalMessage(alias, sql, second));
        EXPECT_EQ(rows(), 2);
        EXPECT_EQ(transactionStatus(), 0); // the read-only transaction is over
        expectStillReadOnly();
    }
    // Inside the caller's transaction, which goes on as it was.
    QSqlDatabase conn = TDatabaseAliases::Instance().Database(alias);
    ASSERT_TRUE(conn.transaction());
    QSqlQuery insert(conn);
    ASSERT_TRUE(insert.exec("INSERT INTO " + t + " VALUES (5, 6)")) << insert.lastError().text().toStdString();
    for (const auto& [sql, second] : cases) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_EQ(openMessage(alias, sql), severalMessage(alias, sql, second));
        EXPECT_EQ(transactionStatus(), 2);
        EXPECT_EQ(rows(), 3);
    }
    ASSERT_TRUE(conn.rollback()) << conn.lastError().text().toStdString();
    expectStillReadOnly();
}

TEST_F(TQuerySafetyServerTest, StatementsWithoutRowsAreRefusedBeforeTheyRun)
{
    const QString original = scalar(alias, "SHOW application_name").toString();
    const QString cases[] = {
        "COMMIT",
        "ROLLBACK",
        "END",
        "SET TRANSACTION READ WRITE",
        "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
        "SET application_name = 'changed by a query'",
        "DO $$BEGIN DELETE FROM " + t + "; END$$",
        "DELETE FROM " + t,
    };
    // Inside the caller's transaction too: a COMMIT or ROLLBACK that ran
    // would end it.
    for (const bool inCallersTransaction : {false, true}) {
        QSqlDatabase conn = TDatabaseAliases::Instance().Database(alias);
        if (inCallersTransaction) {
            ASSERT_TRUE(conn.transaction());
            QSqlQuery insert(conn);
            ASSERT_TRUE(insert.exec("INSERT INTO " + t + " VALUES (5, 6)")) << insert.lastError().text().toStdString();
        }
        for (const QString& sql : cases) {
            SCOPED_TRACE(sql.toStdString());
            EXPECT_EQ(openMessage(alias, sql), noRecordsMessage(alias));
            EXPECT_EQ(transactionStatus(), inCallersTransaction ? 2 : 0);
            EXPECT_EQ(scalar(alias, "SHOW application_name").toString(), original);
            EXPECT_EQ(rows(), inCallersTransaction ? 3 : 2);
        }
        if (inCallersTransaction) {
            ASSERT_TRUE(conn.rollback()) << conn.lastError().text().toStdString();
            EXPECT_EQ(rows(), 2);
        }
        expectStillReadOnly();
    }
}

TEST_F(TQuerySafetyServerTest, SettingsAStatementChangesAreRolledBack)
{
    const QString original = scalar(alias, "SHOW application_name").toString();
    const QString sql = "SELECT set_config('application_name', 'changed by a query', false) AS a, "
                        "set_config('default_transaction_read_only', 'off', false) AS b";
    for (const bool inCallersTransaction : {false, true}) {
        QSqlDatabase conn = TDatabaseAliases::Instance().Database(alias);
        if (inCallersTransaction) {
            ASSERT_TRUE(conn.transaction());
        }
        TQuery q;
        q.setDatabaseName(alias);
        q.SQL().setText(sql);
        q.Open();
        EXPECT_EQ(q.Fields(0)->AsString(), "changed by a query");
        q.Close();
        EXPECT_EQ(scalar(alias, "SHOW application_name").toString(), original);
        if (inCallersTransaction) {
            ASSERT_TRUE(conn.commit()) << conn.lastError().text().toStdString();
        }
        EXPECT_EQ(scalar(alias, "SHOW application_name").toString(), original);
        expectStillReadOnly();
    }
}

TEST_F(TQuerySafetyServerTest, ErrorsOfTheServerKeepItsWords)
{
    const std::pair<QString, QString> cases[] = {
        {"SELECT a, b FROM sarnovel_no_such_table",
         "ERROR:  relation \"sarnovel_no_such_table\" does not exist\nLINE 1: SELECT a, b FROM sarnovel_no_such_table\n"
         "                         ^\n(42P01) QPSQL: Unable to create query"},
        {"SELEC a FROM t", "ERROR:  syntax error at or near \"SELEC\"\nLINE 1: SELEC a FROM t\n        ^\n(42601) "
                           "QPSQL: Unable to create query"},
        {"SELECT 1/0 AS a", "ERROR:  division by zero\n(22012) QPSQL: Unable to create query"},
    };
    for (const auto& [sql, text] : cases) {
        SCOPED_TRACE(sql.toStdString());
        EXPECT_EQ(openMessage(alias, sql), ("SQL error on database alias '" + alias + "': " + text).toStdString());
        EXPECT_EQ(transactionStatus(), 0);
    }
}

} // namespace
