// The sarnovel tool reads its data and changes nothing: statements that would
// write, hang or leave the session changed are refused with a message.

#include "ServerTable.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each test gets a temporary directory of its own, which holds the aliases file, the SQLite files
// and the map that a run may write. A test sets up its data, builds the arguments with train() and
// starts the real tool as a separate process through run(). It then compares the exit code and the
// whole of stderr, so any change to the wording of a message shows up here. The data is counted or
// read again afterwards from the test process, not through the tool.
class SarnovelSourceSafetyTest : public ::testing::Test {
protected:
    // A fatal failure here keeps googletest from running the test body, so no test works with an
    // invalid directory.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }

    ToolRun run(const QStringList& args, int timeoutMs = 300000) const
    {
        // The aliases path is handed over even by tests that never write the file, such as those
        // that use --database.
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env, {}, timeoutMs);
    }

    /// A small training of fields a and b of the data, with a map file that
    /// must not be written when the run fails.
    QStringList train(const QStringList& data) const
    {
        // The data arguments stand right after the subcommand, so a caller can choose --alias or
        // --database, and --sql or --table. The 2 by 2 map has 4 neurons for 2 rows, and the
        // expected warning in the notices test quotes those numbers.
        return QStringList{"train"} + data
               + QStringList{"--fields", "a,b", "--xdim", "2", "--ydim", "2", "--clusters", "2", "--epochs", "10",
                             "--quiet", "--save-map", path("m.map")};
    }

    /// An SQLite file with a table t of two rows, made through a connection of
    /// its own.
    QString makeSqlite(const QString& name) const
    {
        const QString file = path(name);
        const QString conn = QStringLiteral("source-safety-setup");
        {
            // The inner block destroys the query and the database handle before removeDatabase(),
            // which otherwise warns that the connection is still in use. Since the name is freed
            // on return, the next call can use it again.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            db.setDatabaseName(file);
            EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
            QSqlQuery q(db);
            // Qt's SQLite driver runs one statement per exec(), so the table and its rows are made
            // in two calls.
            for (const char* sql : {"CREATE TABLE t (a REAL, b REAL)", "INSERT INTO t VALUES (1, 2), (3, 4)"})
                EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase(conn);
        return file;
    }

    // Gives -1 when the file cannot be opened or the count fails, so that an error is never
    // mistaken for an emptied table.
    static int sqliteRows(const QString& file)
    {
        const QString conn = QStringLiteral("source-safety-count");
        int rows = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
            db.setDatabaseName(file);
            // Connect options take effect only when set before open(). Read-only also means that a
            // missing file is not created by the act of counting it.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            QSqlQuery q(db);
            if (db.open() && q.exec(QStringLiteral("SELECT count(*) FROM t")) && q.next())
                rows = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(conn);
        return rows;
    }

    // Removes the directory with everything in it when the fixture is destroyed.
    QTemporaryDir dir;
};

// --- PostgreSQL -------------------------------------------------------------

class SarnovelSourceSafetyServerTest : public SarnovelSourceSafetyTest {
protected:
    // The base set-up comes first because the aliases file is written into its directory.
    void SetUp() override
    {
        SarnovelSourceSafetyTest::SetUp();
        server = PostgresTestAlias();
        SKIP_WITHOUT_POSTGRES(server);
        // The two rows made here are the count that rows() is checked against after each refused
        // statement.
        table = std::make_unique<ServerTestTable>(server, "sarnovel_source_safety",
                                                  QStringList{"a DOUBLE PRECISION", "b DOUBLE PRECISION"},
                                                  std::vector<std::vector<QVariant>>{{1.0, 2.0}, {3.0, 4.0}});
        t = table->Name();
        // The tool knows the server as PG, the name its messages quote, while the test process
        // reaches it under the alias in server.
        WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(server, "PG"));
    }

    // Counts over the test process's own connection, so it sees what another session has
    // committed. A failed query gives -1.
    int rows()
    {
        QSqlQuery q(TDatabaseAliases::Instance().Database(server));
        return q.exec("SELECT count(*) FROM " + t) && q.next() ? q.value(0).toInt() : -1;
    }

    // Returns void because the ASSERT macros need it. A failure ends only this function, and the
    // calling test goes on.
    void exec(const QString& sql)
    {
        QSqlQuery q(TDatabaseAliases::Instance().Database(server));
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << ": " << q.lastError().text().toStdString();
    }

    QString server;
    std::unique_ptr<ServerTestTable> table;
    QString t;
};

TEST_F(SarnovelSourceSafetyServerTest, StatementsThatWouldLeaveTheReadOnlyTransactionAreRefused)
{
    struct Case {
        QString sql;
        QString message; // after "sarnovel: "
    };
    // Builds the expected refusal with a position that counts from 1. In "SELECT 1.0 AS a, 2.0 AS
    // b; COMMIT; ..." COMMIT is at index 27, so the message says character 28. The first match
    // counts, so the second statement's keyword must not occur earlier in the text.
    const auto several = [](const QString& sql, const QString& second) {
        return "SQL text on database alias 'PG' holds more than one statement (the second starts at character "
               + QString::number(sql.indexOf(second) + 1) + "); give a single statement";
    };
    const QString noRecords = "SQL statement on database alias 'PG' returns no records";
    // The first three texts end the open transaction and then delete, the next two switch to
    // read-write before deleting, and the last hides its DELETE in a DO block after a COMMIT.
    QStringList texts = {
        "SELECT 1.0 AS a, 2.0 AS b; COMMIT; DELETE FROM " + t + "; SELECT 1.0 AS a, 2.0 AS b",
        "SELECT 1.0 AS a, 2.0 AS b; ROLLBACK; DELETE FROM " + t + "; SELECT 1.0 AS a, 2.0 AS b",
        "SELECT 1.0 AS a, 2.0 AS b; END; DELETE FROM " + t + "; SELECT 1.0 AS a, 2.0 AS b",
        "SET TRANSACTION READ WRITE; DELETE FROM " + t + " RETURNING a, b",
        "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE; DELETE FROM " + t + " RETURNING a, b",
        "SELECT 1.0 AS a, 2.0 AS b; COMMIT; DO $$BEGIN DELETE FROM " + t + "; END$$; SELECT 1.0 AS a, 2.0 AS b",
    };
    std::vector<Case> cases;
    // Runs parallel to texts and names the keyword that opens each one's second statement, which
    // for the last is COMMIT and not DO. A new text needs an entry here too, or the loop reads
    // past the end.
    const char* seconds[] = {"COMMIT", "ROLLBACK", "END", "DELETE", "DELETE", "COMMIT"};
    for (int i = 0; i < texts.size(); ++i)
        cases.push_back({texts[i], several(texts[i], seconds[i])});
    // These two hold a single statement each, as the semicolons between the $$ marks belong to the
    // DO body. They are therefore refused for returning no records instead.
    cases.push_back({"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", noRecords});
    cases.push_back({"DO $$BEGIN DELETE FROM " + t + "; END$$", noRecords});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        const ToolRun r = run(train({"--alias", "PG", "--sql", c.sql}));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(), ("sarnovel: " + c.message + "\n").toStdString());
        // The table is not refilled between cases, so a DELETE that got through would fail the
        // later cases as well.
        EXPECT_EQ(rows(), 2);
        EXPECT_FALSE(QFile::exists(path("m.map")));
    }
}

// The second text starts with a comment and writes copy in lower case, so a check for a leading
// "COPY" alone would miss it.
TEST_F(SarnovelSourceSafetyServerTest, CopyIsRefusedInsteadOfWaitingForEver)
{
    // A run that hung would be ended by the harness after a minute and
    // report no exit code.
    for (const QString& sql : {"COPY (SELECT a, b FROM " + t + ") TO STDOUT", "/* rows */ copy " + t + " TO STDOUT"}) {
        SCOPED_TRACE(sql.toStdString());
        const ToolRun r = run(train({"--alias", "PG", "--sql", sql}), 60000);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(),
                  "sarnovel: COPY cannot run on database alias 'PG': a query reads the rows of a statement, not a "
                  "copy stream; give the SELECT that COPY would copy instead\n");
        EXPECT_FALSE(QFile::exists(path("m.map")));
    }
}

// Each function raises messages of one kind and is called from the SELECT list, once per row.
// PostgreSQL sends INFO to the client whatever client_min_messages says, so raising that setting
// alone would not keep stderr quiet.
TEST_F(SarnovelSourceSafetyServerTest, ServerNoticesStayOffStderrWarningsAndErrorsReachTheUser)
{
    // The process id keeps test programs that run at the same time on one server from replacing
    // each other's functions.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QString noisy = "sarnovel_noisy_" + pid;
    const QString warning = "sarnovel_warning_" + pid;
    const QString failing = "sarnovel_failing_" + pid;
    const auto function = [&](const QString& name, const QString& body) {
        exec("CREATE OR REPLACE FUNCTION " + name + "() RETURNS double precision LANGUAGE plpgsql AS $$BEGIN " + body
             + " RETURN 1.0; END$$");
    };
    function(noisy, "RAISE NOTICE 'just saying'; RAISE INFO 'for your information';");
    function(warning, "RAISE WARNING 'look out';");
    function(failing, "RAISE EXCEPTION 'no way';");
    struct Case {
        QString function;
        int exitCode;
        QString err;
    };
    // The two rows are fewer than the neurons of the map, which the tool
    // says of its own.
    const QString oversized = "sarnovel: warning: the map has 4 neurons for 2 records, so many neurons stay empty; a "
                              "smaller --xdim and --ydim fit the records better\n";
    // The failing case has no line about the map size, as the SQL error ends the run.
    const Case cases[] = {
        {noisy, 0, oversized},
        // libpq's own lines, once for each of the two rows, as before.
        {warning, 0, "WARNING:  look out\nWARNING:  look out\n" + oversized},
        {failing, 1,
         "sarnovel: SQL error on database alias 'PG': ERROR:  no way\nCONTEXT:  PL/pgSQL function " + failing
             + "() line 1 at RAISE\n(P0001) QPSQL: Unable to create query\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function.toStdString());
        // The column f is not among the trained fields a and b, yet the server still evaluates the
        // function for each row it returns.
        const ToolRun r = run(train({"--alias", "PG", "--sql", "SELECT a, b, " + c.function + "() AS f FROM " + t}));
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err.toStdString(), c.err.toStdString());
        EXPECT_EQ(QFile::exists(path("m.map")), c.exitCode == 0);
        // Without this, the map of a successful case would still be there when the failing case
        // checks that none was written.
        QFile::remove(path("m.map"));
    }
    for (const QString& name : {noisy, warning, failing})
        exec("DROP FUNCTION " + name + "()");
}

// --- SQLite -------------------------------------------------------------------

TEST_F(SarnovelSourceSafetyTest, SeveralStatementsOnAnSqliteFileAreRefused)
{
    const QString file = makeSqlite("two.sqlite");
    // RETURNING makes the DELETE yield rows like a query. It starts at index 20 of the text, hence
    // character 21 in the message.
    const QString sql = "SELECT a, b FROM t; DELETE FROM t RETURNING a, b";
    const ToolRun r = run(train({"--database", file, "--sql", sql}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(), ("sarnovel: SQL text on database '" + file
                                    + "' holds more than one statement (the second starts at character 21); give a "
                                      "single statement\n")
                                       .toStdString());
    EXPECT_EQ(sqliteRows(file), 2);
    EXPECT_FALSE(QFile::exists(path("m.map")));
}

// The made-up option begins with the name of the real read-only option, so a plain substring
// search would take it for that one. The single DELETE yields rows through RETURNING, so it is
// SQLite's own error on writing that stops it.
TEST_F(SarnovelSourceSafetyTest, SqliteAliasWithALookalikeOptionStaysReadOnly)
{
    const QString file = makeSqlite("lookalike.sqlite");
    WriteFileBytes(path("aliases.ini"), ("[Lite]\nDatabase=" + file
                                         + "\nOptions=QSQLITE_BUSY_TIMEOUT=50; QSQLITE_OPEN_READONLY_NOT\n")
                                            .toUtf8());
    const ToolRun r = run(train({"--alias", "Lite", "--sql", "DELETE FROM t RETURNING a, b"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(),
              "sarnovel: SQL error on database alias 'Lite': attempt to write a readonly database Unable to fetch "
              "row\n");
    EXPECT_EQ(sqliteRows(file), 2);
    EXPECT_FALSE(QFile::exists(path("m.map")));
}

TEST_F(SarnovelSourceSafetyTest, HotJournalOfAnInterruptedWriteIsNamedWithTheWayToRecover)
{
    // A database file and the hot journal of a writer killed in the middle of
    // an UPDATE (the files of the dataset layer's tests).
    const QString dataDir = QStringLiteral(SARNOVEL_TEST_DATA_DIR "/../../db/data");
    const QByteArray database = ReadTestData(dataDir.toUtf8().constData(), "hot-journal.sqlite");
    const QByteArray journal = ReadTestData(dataDir.toUtf8().constData(), "hot-journal.sqlite-journal");
    // The test works on copies, which leaves the stored files as they are. SQLite finds a journal
    // by the database's name with "-journal" added, so the two copies must keep matching names.
    const QString file = path("hot.sqlite");
    WriteFileBytes(file, database);
    WriteFileBytes(file + "-journal", journal);
    const ToolRun r = run(train({"--database", file, "--table", "t"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(),
              ("sarnovel: Cannot read database '" + file + "': its file '" + file + "' has a hot journal '" + file
               + "-journal' left by a write that was interrupted, which a read-only open cannot roll back; open the "
                 "file once for writing so that SQLite rolls that write back, for example with sqlite3 '"
               + file + "' 'PRAGMA quick_check'\n")
                  .toStdString());
    // Both files must be the same byte for byte: the run may neither roll the write back nor
    // remove the journal, which is needed for the recovery.
    EXPECT_EQ(ReadFileBytes(file), database);
    EXPECT_EQ(ReadFileBytes(file + "-journal"), journal);
    EXPECT_FALSE(QFile::exists(path("m.map")));
}

TEST_F(SarnovelSourceSafetyTest, PasswordFileOthersMayChangeIsRefused)
{
    const QString file = makeSqlite("secret.sqlite");
    // The password stands on the third line, after the section header and Database, and the
    // message quotes that line number.
    WriteFileBytes(path("aliases.ini"), ("[Lite]\nDatabase=" + file + "\nPassword=hunter2\n").toUtf8());
    // Write permission for the group, for others, and for both. The trace prints the mode in
    // decimal, so 0620 shows as 400.
    for (const mode_t mode : {0620, 0602, 0622}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(path("aliases.ini")).constData(), mode), 0);
        const ToolRun r = run(train({"--alias", "Lite", "--table", "t"}));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(), ("sarnovel: Database aliases file '" + path("aliases.ini")
                                        + "' holds a password (line 3) but other users may change it; make it "
                                          "writable by its owner only (chmod 600) or use PasswordEnv\n")
                                           .toStdString());
        EXPECT_FALSE(QFile::exists(path("m.map")));
    }
    // The same file and arguments must work once only the owner may write, which shows that the
    // mode alone caused the refusals above.
    ASSERT_EQ(::chmod(QFile::encodeName(path("aliases.ini")).constData(), 0600), 0);
    const ToolRun r = run(train({"--alias", "Lite", "--table", "t"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

} // namespace
