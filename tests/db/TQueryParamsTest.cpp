// A query with parameters: the values are bound to the `?` of the text,
// never written into it, on SQLite (read whole and in batches) and on
// PostgreSQL, where the statement still runs read-only and alone.

#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A temporary table exists only for the connection that creates it. The SQLite fixture therefore
// strips TEMP to get an ordinary table, while the PostgreSQL test creates this one on the alias's
// shared connection.
const char* kTable = "CREATE TEMP TABLE pt (k BIGINT, name TEXT, v REAL)";
// Keys 2 and 4 share a v, key 3 has a NULL v and a quote in its name, and every real is an exact
// binary fraction, so v = ? compares without rounding.
const char* kRows = "INSERT INTO pt VALUES (1, 'a', 0.5), (2, 'b', 1.5), (3, 'it''s', NULL), (4, 'd', 1.5), "
                    "(5, 'e', 2.5)";

// The params stand in the order of the placeholders in kSelect, and keys are the expected k values
// in ascending order.
struct TParamsCase {
    const char* name;
    QVariantList params;
    std::vector<int> keys;
};

/// Each case binds k >= ?, name <> ?, and v = ? unless the fourth value is
/// NULL.
const std::vector<TParamsCase>& paramsCases()
{
    // In the first case k >= 2 leaves 2 to 5 and name <> 'd' drops 4, giving 2, 3, 5. The 64-bit
    // value exceeds every k, so it selects nothing, but cut to 32 bits it could match rows.
    static const std::vector<TParamsCase> cases = {
        {"integers and text", {2, QStringLiteral("d"), QVariant(), QVariant()}, {2, 3, 5}},
        {"a real", {1, QStringLiteral("x"), 1.5, 1}, {2, 4}},
        {"a quote in the text", {1, QStringLiteral("it's"), QVariant(), QVariant()}, {1, 2, 4, 5}},
        {"SQL as a value", {1, QStringLiteral("a' OR 1=1; DROP TABLE pt; --"), 0.5, 1}, {1}},
        {"a 64-bit integer", {QVariant(qlonglong(5000000000LL)), QStringLiteral("a"), QVariant(), QVariant()}, {}},
        {"a NULL compares as nothing", {QVariant(), QStringLiteral("a"), QVariant(), QVariant()}, {}},
    };
    return cases;
}

// A NULL fourth value makes the OR true and so switches the test on v off; any other integer
// leaves v = ? to decide. The cast gives that placeholder a type, which IS NULL alone does not
// tell PostgreSQL.
const char* kSelect =
    "SELECT k, name FROM pt WHERE k >= ? AND name <> ? AND (v = ? OR CAST(? AS integer) IS NULL) ORDER BY k";

std::vector<int> keysOf(TQuery& q)
{
    std::vector<int> keys;
    for (;;) {
        for (q.First(); !q.Eof(); q.Next())
            keys.push_back(q.FieldByName(QStringLiteral("k"))->AsInteger());
        // A batch size of 0 means the query was read whole, so one pass is enough. Otherwise a
        // full batch may have more behind it: two rows in batches of 2 take a second, empty batch
        // to end the loop.
        if (q.BatchSize() == 0 || q.RecordCount() < q.BatchSize())
            return keys;
        q.NextBatch();
    }
}

// Needs a table pt holding the rows of kRows that the alias's connection can see, and leaves it
// unchanged, so it can run repeatedly on one database.
void runCases(const QString& alias, int batch)
{
    for (const TParamsCase& c : paramsCases()) {
        SCOPED_TRACE(c.name);
        TQuery q;
        q.setDatabaseName(alias);
        q.SQL().setText(QString::fromLatin1(kSelect));
        // Parameters and batch size are both refused on an open dataset, so they are set before
        // Open.
        q.setParams(c.params);
        q.setBatchSize(batch);
        q.Open();
        EXPECT_EQ(keysOf(q), c.keys);
        q.Close();
    }
    // The value that reads as SQL was compared, not run.
    TQuery all;
    all.setDatabaseName(alias);
    all.SQL().setText(QStringLiteral("SELECT count(*) AS n FROM pt"));
    all.Open();
    EXPECT_EQ(all.FieldByName(QStringLiteral("n"))->AsInteger(), 5);
}

class TQueryParamsTest : public ::testing::Test {
protected:
    TestDatabase db{{QString::fromLatin1(kTable).replace(QStringLiteral("TEMP "), QString()),
                     QString::fromLatin1(kRows)}};
};

TEST_F(TQueryParamsTest, BoundValuesSelectTheRowsOnSqlite)
{
    // Size 1 always ends on an empty batch; size 2 ends on a short one for keys 2, 3, 5 and on an
    // empty one for 2, 4.
    for (const int batch : {0, 1, 2}) {
        SCOPED_TRACE(batch);
        runCases(db.Alias(), batch);
    }
}

TEST_F(TQueryParamsTest, ParamsAreSetWhileClosed)
{
    TQuery* q = db.NewQuery(QString::fromLatin1(kSelect));
    q->setParams({3, QStringLiteral("z"), QVariant(), QVariant()});
    q->Open();
    // k >= 3 leaves 3, 4 and 5, and no name is 'z'.
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(MessageOf([&] { q->setParams({1}); }), "Cannot perform this operation on an open dataset");
    // The refused call left the four earlier values in place.
    EXPECT_EQ(q->Params().size(), 4);
    // Opened again, the same values select the same rows.
    q->Close();
    q->Open();
    EXPECT_EQ(q->RecordCount(), 3);
}

TEST_F(TQueryParamsTest, BoundValuesSelectTheRowsOnPostgres)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    QSqlDatabase conn = TDatabaseAliases::Instance().Database(alias);
    QSqlQuery setup(conn);
    ASSERT_TRUE(setup.exec("SET client_min_messages = warning"));
    // The shared connection may still hold the table from an earlier run in this process. The
    // pg_temp prefix keeps the drop away from a permanent table named pt.
    ASSERT_TRUE(setup.exec("DROP TABLE IF EXISTS pg_temp.pt")) << setup.lastError().text().toStdString();
    ASSERT_TRUE(setup.exec(kTable)) << setup.lastError().text().toStdString();
    ASSERT_TRUE(setup.exec(kRows)) << setup.lastError().text().toStdString();
    // Whole reads only: a batched read uses a connection of its own, which would not see this
    // temporary table.
    runCases(alias, 0);

    // Still one statement, and still read-only.
    TQuery q;
    q.setDatabaseName(alias);
    q.SQL().setText(QStringLiteral("SELECT k FROM pt WHERE k = ?; DELETE FROM pt"));
    q.setParams({1});
    // Positions count from 1 in the text as given, with the placeholder as one character: the
    // semicolon is character 29 and DELETE starts at 31.
    EXPECT_EQ(MessageOf([&] { q.Open(); }),
              "SQL text on database alias '" + alias +
                  "' holds more than one statement (the second starts at character 31); give a single statement");
    // A real table: a read-only transaction may still write temporary ones.
    ServerTestTable real(alias, "sarnovel_params", {"k integer"}, {{1}, {2}});
    // The statement is single and ends in a SELECT, so only the read-only transaction can stop its
    // DELETE. The parameter set above still fills the placeholder.
    q.SQL().setText(QStringLiteral("WITH gone AS (DELETE FROM ") + real.Name() +
                    QStringLiteral(" WHERE k = ? RETURNING k) SELECT k FROM gone"));
    const QString written = MessageOf([&] { q.Open(); });
    EXPECT_NE(written.indexOf("cannot execute SELECT in a read-only transaction"), -1) << written.toStdString();
    QSqlQuery count(conn);
    ASSERT_TRUE(count.exec("SELECT count(*) FROM " + real.Name()) && count.next());
    EXPECT_EQ(count.value(0).toInt(), 2);
    setup.exec("DROP TABLE pg_temp.pt");
}

} // namespace
