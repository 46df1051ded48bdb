/*
 * Exercises a query from alias to field values: the alias names a database, opening runs the SQL
 * text on the alias's shared connection, and the result is read as cached rows and typed fields.
 * The tests start from a small SQLite table and mostly compare whole messages, so a change of
 * wording in the query layer shows up here. Failed opens are followed by checks that the query
 * stayed closed. One set of statements runs on SQLite and on PostgreSQL to hold both to the same
 * types and values; the server tests are skipped when no PostgreSQL alias is configured. Aliases
 * registered by a test are removed at its end, because the registry is shared by the whole
 * process.
 */
#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so tests may insert rows or create tables in db
// without preparing for one another.
class TQueryTest : public ::testing::Test {
protected:
    TQueryTest() : db("t", {"k INTEGER", "name TEXT"}, {{1, "one"}, {2, "two"}}) {}
    TestDatabase db;
};

TEST_F(TQueryTest, OpensOnAnAliasRegisteredInCode)
{
    TDatabaseAlias alias;
    alias.DatabaseName = db.FileName(); // QSQLITE is the default driver
    TDatabaseAliases::Instance().Register("CodeAlias", alias);
    TQuery q;
    q.setDatabaseName("codealias"); // letter case does not matter
    q.SQL().Add("SELECT k, name");
    q.SQL().Add("  FROM t ORDER BY k");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("name")->AsString(), "one");
    q.Close();
    TDatabaseAliases::Instance().Unregister("CodeAlias");
    // The closed query looks its alias up again when opened, so the removal is noticed. The
    // message spells the name as the query was given it, not as it was registered.
    EXPECT_EQ(MessageOf([&] { q.Open(); }), "Database alias 'codealias' is not defined");
}

TEST_F(TQueryTest, BadInputIsReportedAndLeavesTheQueryAsItWas)
{
    // This good open leaves two fields behind. The cases below check that number to see that a
    // failed open does not replace them.
    TQuery* q = db.Open("SELECT k, name FROM t");
    q->Close();
    struct Case {
        QString alias;
        QString sql;
        QString message;
    };
    const QString a = db.Alias();
    // The cases fail at different points: finding the alias, finding any text, preparing the
    // statement, and finding that it yields no rows. One query object takes them all in turn, so
    // each case after the first also starts from a failed open.
    const Case cases[] = {
        {"nosuch", "SELECT 1", "Database alias 'nosuch' is not defined"},
        {a, "", "No SQL statement available"},
        {a, "  \r\n  ", "No SQL statement available"},
        {a, "SELECT * FROM nosuch", "SQL error on database alias '" + a + "': no such table: nosuch Unable to execute statement"},
        {a, "SELEC 1", "SQL error on database alias '" + a + "': near \"SELEC\": syntax error Unable to execute statement"},
        {a, "DELETE FROM t", "SQL statement on database alias '" + a + "' returns no records"},
        {a, "CREATE TABLE z (a)", "SQL statement on database alias '" + a + "' returns no records"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql.toStdString());
        q->setDatabaseName(c.alias);
        q->SQL().setText(c.sql);
        EXPECT_EQ(MessageOf([q] { q->Open(); }), c.message);
        EXPECT_FALSE(q->Active());
        EXPECT_EQ(q->FieldCount(), 2); // the fields of the last good open
    }
    // The refused statements did not run.
    TQuery* check = db.Open("SELECT count(*) FROM t");
    EXPECT_EQ(check->Fields(0)->AsInteger(), 2);
    // Opening z has to fail: had the refused CREATE TABLE run, the table would exist and this
    // message would not come.
    EXPECT_EQ(MessageOf([&] { db.Open("SELECT * FROM z"); }),
              "SQL error on database alias '" + a + "': no such table: z Unable to execute statement");
}

TEST_F(TQueryTest, MissingSqliteFileIsNamedAndNotCreated)
{
    const QString missing = QDir(db.Dir()).filePath("missing.db");
    TDatabaseAlias alias;
    alias.DatabaseName = missing;
    TDatabaseAliases::Instance().Register("MissingFile", alias);
    TQuery q;
    q.setDatabaseName("MissingFile");
    // The statement needs no table, so nothing but the missing file can make the open fail.
    q.SQL().setText("SELECT 1");
    EXPECT_EQ(MessageOf([&] { q.Open(); }), "Database file '" + missing + "' of alias 'MissingFile' does not exist");
    EXPECT_FALSE(q.Active());
    EXPECT_FALSE(QFileInfo::exists(missing));
    // SQLite creates a missing file when it opens one for writing. Listing the directory also
    // catches a file left under some other name.
    EXPECT_EQ(QDir(db.Dir()).entryList(QDir::Files), QStringList{"test.db"});
    TDatabaseAliases::Instance().Unregister("MissingFile");
}

TEST_F(TQueryTest, QueriesOnOneAliasShareItsConnection)
{
    // A temporary table lives in one connection only: both queries see it.
    QSqlDatabase conn = TDatabaseAliases::Instance().Database(db.Alias());
    QSqlQuery temp(conn);
    // Created on the connection directly, not through a query, so the two queries can find the
    // table only if they are given this same connection.
    ASSERT_TRUE(temp.exec("CREATE TEMP TABLE scratch (v INTEGER)")) << temp.lastError().text().toStdString();
    ASSERT_TRUE(temp.exec("INSERT INTO scratch VALUES (42)"));
    TQuery* first = db.Open("SELECT v FROM scratch");
    TQuery* second = db.Open("SELECT v FROM scratch");
    EXPECT_EQ(first->Fields(0)->AsInteger(), 42);
    EXPECT_EQ(second->Fields(0)->AsInteger(), 42);
    EXPECT_EQ(TDatabaseAliases::Instance().Database(db.Alias()).connectionName(), conn.connectionName());
}

TEST_F(TQueryTest, DatabaseNameIsFixedWhileOpen)
{
    TQuery* q = db.Open("SELECT k FROM t");
    // The refusal must come before anything changes: the old name is still there afterwards and
    // the query is still open.
    EXPECT_EQ(MessageOf([q] { q->setDatabaseName("other"); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(q->DatabaseName(), db.Alias());
    EXPECT_TRUE(q->Active());
}

TEST_F(TQueryTest, SetSqlClosesAndTheNextOpenRunsTheNewText)
{
    TQuery* q = db.Open("SELECT k FROM t");
    // Accepted while the query is open, unlike a change of the database name.
    q->setRequestLive(true);
    EXPECT_TRUE(q->RequestLive());
    TStringList sql;
    // The columns come in a new order and number, so the checks on field 0 and the field count
    // cannot pass on what the first statement left.
    sql.Add("SELECT name, k FROM t WHERE k = 2");
    q->setSQL(sql);
    EXPECT_FALSE(q->Active());
    q->setActive(true);
    EXPECT_EQ(q->FieldCount(), 2);
    EXPECT_EQ(q->Fields(0)->FieldName(), "name");
    EXPECT_EQ(q->Fields(0)->AsString(), "two");
    EXPECT_EQ(q->RecordCount(), 1);
}

TEST_F(TQueryTest, ReopenSeesNewRowsAndEmptyResultsHaveFields)
{
    TQuery* q = db.Open("SELECT k, name FROM t WHERE k > 5");
    EXPECT_EQ(q->RecordCount(), 0);
    EXPECT_EQ(q->FieldCount(), 2);
    // With no rows there are no values to judge by, so the types have to come from the column
    // declarations.
    EXPECT_EQ(q->FieldByName("k")->DataType(), ftInteger);
    EXPECT_EQ(q->FieldByName("name")->DataType(), ftString);
    // The row is added while the query is still open on its empty result; closing and opening
    // again is what brings it in.
    db.Exec({"INSERT INTO t VALUES (7, 'seven')"});
    q->Close();
    q->Open();
    EXPECT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("name")->AsString(), "seven");
}

TEST_F(TQueryTest, ReplacingAnAliasTakesEffectAtTheNextOpen)
{
    // Both files have a table t with a column k, so the same statement runs on either and the row
    // count tells which was read: 2 from db, 3 from other.
    TestDatabase other("t", {"k INTEGER"}, {{1}, {2}, {3}});
    TDatabaseAlias alias;
    alias.DatabaseName = db.FileName();
    TDatabaseAliases::Instance().Register("Moving", alias);
    TQuery q;
    q.setDatabaseName("Moving");
    q.SQL().setText("SELECT k FROM t");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 2);
    alias.DatabaseName = other.FileName();
    // Registering a name again replaces its entry. The open query is not touched and goes on with
    // the rows it has.
    TDatabaseAliases::Instance().Register("Moving", alias);
    EXPECT_EQ(q.RecordCount(), 2); // the cached rows stay
    q.Close();
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3);
    TDatabaseAliases::Instance().Unregister("Moving");
}

TEST_F(TQueryTest, FieldsKeepTheColumnNamesTheDatabaseReports)
{
    // Names that a lookup could damage by trimming, unquoting, splitting at a dot or joining
    // blanks. Two are not ASCII, so the encoding is tested as well.
    const QStringList names = {"a\"b", "\"quoted\"", " lead and trail ", "two  blanks", "имя поля", "x'y",
                               "a.b", "[br]", "1st", "Grüße"};
    QStringList declarations, values, aliased;
    for (int i = 0; i < names.size(); ++i) {
        // In SQL a quote inside a quoted name is doubled: a"b is written "a""b", and the name that
        // has its own quotes begins and ends with three.
        const QString quoted = '"' + QString(names[i]).replace('"', "\"\"") + '"';
        declarations << quoted + " INTEGER";
        values << QString::number(i + 1);
        // The same names as aliases of plain numbers, so the second statement checks names that
        // come from no table column. Value i + 1 identifies its column, from 1 to 10.
        aliased << QString::number(i + 1) + " AS " + quoted;
    }
    db.Exec({"CREATE TABLE awkward (" + declarations.join(", ") + ")",
             "INSERT INTO awkward VALUES (" + values.join(", ") + ")"});
    for (const QString& sql : {QString("SELECT * FROM awkward"), "SELECT " + aliased.join(", ")}) {
        SCOPED_TRACE(sql.toStdString());
        TQuery* q = db.Open(sql);
        ASSERT_EQ(q->FieldCount(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            EXPECT_EQ(q->Fields(i)->FieldName().toStdString(), names[i].toStdString());
            // The lookup must return the very field at that position, not just one with an equal
            // value.
            EXPECT_EQ(q->FindField(names[i]), q->Fields(i));
            EXPECT_EQ(q->FieldByName(names[i])->AsInteger(), i + 1);
        }
    }
}

TEST_F(TQueryTest, ValueThatDoesNotFitTheDeclarationLateInALongResultChangesTheWholeColumn)
{
    // 70 000 rows fill more than one block of values before the last rows
    // show what the columns really hold.
    db.Exec({"CREATE TABLE long (i INTEGER, r REAL, s SMALLINT, keep REAL)",
             "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < 69999) "
             "INSERT INTO long SELECT x, x + 0.5, x % 100, x * 0.25 FROM c",
             "UPDATE long SET i = NULL, r = NULL, keep = NULL WHERE i = 1234",
             "INSERT INTO long VALUES ('x', 'y', 40000, 1.5)"});
    // Rows were inserted with x from 0 to 69999, so in rowid order the record offset equals x, and
    // the odd row comes last at 70000.
    TQuery* q = db.Open("SELECT * FROM long ORDER BY rowid");
    ASSERT_EQ(q->RecordCount(), 70001);
    // SQLite keeps 'x' as text even in an INTEGER column. One such value at the end turns the
    // whole column into strings, including the numbers read before it.
    EXPECT_EQ(q->FieldByName("i")->DataType(), ftString);
    EXPECT_EQ(q->FieldByName("r")->DataType(), ftString);
    // 40000 is above 32767, the largest 16-bit integer, so the SMALLINT column widens to
    // ftInteger. The column keep gets only fitting values and nulls, and stays ftFloat.
    EXPECT_EQ(q->FieldByName("s")->DataType(), ftInteger);
    EXPECT_EQ(q->FieldByName("keep")->DataType(), ftFloat);
    struct Row {
        int recNo;
        const char* i;
        const char* r;
        std::int64_t s;
        double keep;
        bool null;
    };
    // Expected values follow from x: for 65537, s is 65537 % 100 = 37 and keep is 65537 * 0.25 =
    // 16384.25. In row 1234 only s survived the UPDATE, and its nulls read as empty text and 0.0.
    const Row rows[] = {
        {0, "0", "0.5", 0, 0.0, false},          {65537, "65537", "65537.5", 37, 16384.25, false},
        {1234, "", "", 34, 0.0, true},           {69999, "69999", "69999.5", 99, 17499.75, false},
        {70000, "x", "y", 40000, 1.5, false},
    };
    for (const Row& row : rows) {
        q->First();
        // MoveBy counts from the current record, so First has to come before it; the rows are not
        // visited in ascending order.
        q->MoveBy(row.recNo);
        EXPECT_EQ(q->FieldByName("i")->AsString(), row.i) << row.recNo;
        EXPECT_EQ(q->FieldByName("r")->AsString(), row.r) << row.recNo;
        EXPECT_EQ(q->FieldByName("s")->AsInteger(), row.s) << row.recNo;
        EXPECT_EQ(q->FieldByName("keep")->AsFloat(), row.keep) << row.recNo;
        EXPECT_EQ(q->FieldByName("keep")->IsNull(), row.null) << row.recNo;
        EXPECT_EQ(q->FieldByName("i")->IsNull(), row.null) << row.recNo;
    }
}

TEST_F(TQueryTest, StatementFailingAfterItsFirstRowsIsReportedAndLeavesTheQueryClosed)
{
    // The second row overflows abs(); the first one was already read.
    TQuery* q = db.NewQuery("SELECT k, abs(k - 9223372036854775807 - 3) FROM t ORDER BY k");
    const QString message = MessageOf([&] { q->Open(); });
    EXPECT_EQ(message.toStdString(),
              "SQL error on database alias '" + db.Alias().toStdString() + "': integer overflow Unable to fetch row");
    EXPECT_FALSE(q->Active());
    // The row that was read before the failure is dropped, not offered as a partial result.
    EXPECT_EQ(q->RecordCount(), 0);
}

// The same statements on SQLite and, when configured, on PostgreSQL: the
// types and values the dataset layer makes of them must agree.
void runSharedQueries(const QString& alias)
{
    TQuery q;
    q.setDatabaseName(alias);
    q.SQL().setText("SELECT k, s, big, r, t, d, b FROM shared ORDER BY k");
    q.Open();
    // A failed ASSERT leaves only this function, not the test that called it, so the caller's
    // clean-up still runs.
    ASSERT_EQ(q.RecordCount(), 2);
    // In the order of the select list. The loop runs over the fields of the query, so a column
    // added there needs an entry here.
    const TFieldType types[] = {ftInteger, ftSmallint, ftLargeint, ftFloat, ftString, ftDate, ftBoolean};
    for (int i = 0; i < q.FieldCount(); ++i)
        EXPECT_EQ(q.Fields(i)->DataType(), types[i]) << q.Fields(i)->FieldName().toStdString();
    EXPECT_EQ(q.FieldByName("big")->AsInteger(), 5000000000LL);
    EXPECT_EQ(q.FieldByName("r")->AsFloat(), 2.5);
    EXPECT_EQ(q.FieldByName("t")->AsString(), "x'y");
    EXPECT_EQ(q.FieldByName("d")->AsString(), "2024-05-31");
    EXPECT_EQ(q.FieldByName("b")->AsString(), "True");
    q.Next();
    // Starts at 1 because k is the one column with a value in the second row.
    for (int i = 1; i < q.FieldCount(); ++i)
        EXPECT_TRUE(q.Fields(i)->IsNull()) << q.Fields(i)->FieldName().toStdString();

    // The doubled quote stands for one, so the first part matches x'y in row 1 and the second part
    // matches row 2.
    q.setFilter("t = 'x''y' OR k = 2");
    q.setFiltered(true);
    EXPECT_EQ(q.RecordCount(), 2);
    // Filtering is already on, so the new text applies at once. Row 1 passes both conditions; row
    // 2 has nulls in d and b and drops out.
    q.setFilter("d >= '2024-01-01' AND NOT b = 'false'");
    EXPECT_EQ(q.RecordCount(), 1);

    q.Close();
    q.SQL().setText("SELECT r / 2 AS half, k * 3000000000 AS huge FROM shared ORDER BY k");
    // The filter names d and b, which the new statement does not return, so it is switched off
    // before the open.
    q.setFiltered(false);
    q.Open();
    EXPECT_EQ(q.FieldByName("half")->DataType(), ftFloat);
    // A computed column has no declared type in SQLite, so the values decide: 3000000000 is above
    // 2147483647, the largest 32-bit integer, hence ftLargeint.
    EXPECT_EQ(q.FieldByName("huge")->DataType(), ftLargeint);
    EXPECT_EQ(q.FieldByName("half")->AsFloat(), 1.25);
    EXPECT_EQ(q.FieldByName("huge")->AsInteger(), 3000000000LL);

    q.Close();
    q.SQL().setText("SELECT * FROM no_such_table");
    // Only the start is compared, since the rest is in the words of whichever database is in use.
    EXPECT_TRUE(MessageOf([&] { q.Open(); }).startsWith("SQL error on database alias '" + alias + "': "));
}

// Starts at the table name so that one caller can put CREATE TABLE before it and the other CREATE
// TEMP TABLE.
const char* kSharedTable = "shared (k INTEGER, s SMALLINT, big BIGINT, r DOUBLE PRECISION, t VARCHAR(20),"
                           " d DATE, b BOOLEAN)";
const char* kSharedRows = "INSERT INTO shared VALUES (1, 2, 5000000000, 2.5, 'x''y', '2024-05-31', TRUE),"
                          " (2, NULL, NULL, NULL, NULL, NULL, NULL)";

TEST_F(TQueryTest, SharedQueriesOnSqlite)
{
    db.Exec({QString("CREATE TABLE ") + kSharedTable, kSharedRows});
    runSharedQueries(db.Alias());
}

TEST_F(TQueryTest, SharedQueriesOnPostgres)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    // A temporary table: visible to every query on the alias (they share
    // its one connection) and gone when the connection closes.
    QSqlDatabase conn = TDatabaseAliases::Instance().Database(alias);
    ASSERT_EQ(conn.driverName(), "QPSQL");
    QSqlQuery setup(conn);
    ASSERT_TRUE(setup.exec("SET client_min_messages = warning")) << setup.lastError().text().toStdString();
    // The pg_temp prefix limits the drop to this session's temporary table; without it a real
    // table named shared could be removed.
    ASSERT_TRUE(setup.exec("DROP TABLE IF EXISTS pg_temp.shared")) << setup.lastError().text().toStdString();
    ASSERT_TRUE(setup.exec(QString("CREATE TEMP TABLE ") + kSharedTable)) << setup.lastError().text().toStdString();
    ASSERT_TRUE(setup.exec(kSharedRows)) << setup.lastError().text().toStdString();
    runSharedQueries(alias);
    setup.exec("DROP TABLE pg_temp.shared");
}

int rowCount(QSqlDatabase& conn, const QString& table)
{
    QSqlQuery q(conn);
    // On failure the result is -1, which no real count equals, so a comparison with an expected
    // count fails instead of passing by chance.
    if (!q.exec("SELECT count(*) FROM " + table) || !q.next())
        return -1;
    return q.value(0).toInt();
}

TEST_F(TQueryTest, QueriesThatAreNotLiveNeverChangeAServerDatabase)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    // A real table: a read-only transaction may still write temporary ones.
    const QString table = "sarnovel_read_only_test";
    QSqlDatabase conn = TDatabaseAliases::Instance().Database(alias);
    QSqlQuery setup(conn);
    ASSERT_TRUE(setup.exec("SET client_min_messages = warning"));
    // Unlike a temporary table, this one outlives the connection, so one left by a run that
    // stopped early is cleared first.
    ASSERT_TRUE(setup.exec("DROP TABLE IF EXISTS " + table)) << setup.lastError().text().toStdString();
    ASSERT_TRUE(setup.exec("CREATE TABLE " + table + " (id INTEGER, a INTEGER, b TEXT)"));
    ASSERT_TRUE(setup.exec("INSERT INTO " + table + " VALUES (1, 10, 'x'), (2, 20, 'y')"));

    TQuery q;
    q.setDatabaseName(alias);
    struct Case {
        QString sql;
        QString verb;
    };
    // The verb is the command the server names in its refusal. For the DELETE inside WITH that is
    // the outer SELECT.
    const Case cases[] = {
        {"DELETE FROM " + table + " WHERE id=1 RETURNING id,a,b", "DELETE"},
        {"UPDATE " + table + " SET a = 0 RETURNING id", "UPDATE"},
        {"INSERT INTO " + table + " VALUES (3, 30, 'z') RETURNING id", "INSERT"},
        {"WITH gone AS (DELETE FROM " + table + " RETURNING id) SELECT count(*) FROM gone", "SELECT"},
    };
    auto checkRefused = [&](const Case& c) {
        SCOPED_TRACE(c.sql.toStdString());
        q.SQL().setText(c.sql);
        EXPECT_EQ(MessageOf([&] { q.Open(); }).toStdString(),
                  ("SQL error on database alias '" + alias + "': ERROR:  cannot execute " + c.verb
                   + " in a read-only transaction\n(25006) QPSQL: Unable to create query")
                      .toStdString());
        EXPECT_FALSE(q.Active());
    };
    for (const Case& c : cases) {
        checkRefused(c);
        EXPECT_EQ(rowCount(conn, table), 2);
        // The read-only transaction is over: the connection writes again.
        QSqlQuery plain(conn);
        // Setting a to itself is a real write that leaves the data as the later checks expect it.
        EXPECT_TRUE(plain.exec("UPDATE " + table + " SET a = a WHERE id = 1")) << plain.lastError().text().toStdString();
    }

    // Inside the caller's transaction: the statement sees its rows, cannot
    // write, and the transaction goes on writable, then commits.
    ASSERT_TRUE(conn.transaction());
    // Not yet committed, so the query can count this third row only by reading inside the same
    // transaction.
    ASSERT_TRUE(setup.exec("INSERT INTO " + table + " VALUES (3, 30, 'z')"));
    q.SQL().setText("SELECT id FROM " + table + " ORDER BY id");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3);
    q.Close();
    checkRefused(cases[0]);
    // PostgreSQL normally refuses further commands in a transaction after an error until it is
    // rolled back, at least to a savepoint. This insert shows that the refused statement did not
    // leave the caller's transaction in that state.
    EXPECT_TRUE(setup.exec("INSERT INTO " + table + " VALUES (4, 40, 'w')")) << setup.lastError().text().toStdString();
    EXPECT_TRUE(conn.commit()) << conn.lastError().text().toStdString();
    // Two rows from the setup and one inserted on either side of the refused DELETE, which removed
    // nothing.
    EXPECT_EQ(rowCount(conn, table), 4);

    // A live query runs the statement as it is.
    q.setRequestLive(true);
    // The same DELETE that was refused above. Its RETURNING clause supplies the one record, and
    // the count falls from 4 to 3 because the deletion stays after the query is closed.
    q.SQL().setText(cases[0].sql);
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.FieldByName("b")->AsString(), "x");
    q.Close();
    EXPECT_EQ(rowCount(conn, table), 3);
    setup.exec("DROP TABLE " + table);
}

} // namespace
