// A PostgreSQL query read in batches: a cursor fetched forward, every row
// once in the statement's order, each value, NULL and field type as the
// query read whole gives it, with the shared connection free for writing
// between batches and nothing left open once the query closes.

#include "ServerTable.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

/// What a field holds, down to the bits of its double.
QString fieldFacts(TField& f)
{
    if (f.IsNull())
        return QStringLiteral("%1:null").arg(static_cast<int>(f.DataType()));
    QString bits;
    if (f.DataType() != ftString) {
        const double v = f.AsFloat();
        quint64 raw = 0;
        std::memcpy(&raw, &v, sizeof raw);
        bits = QString::number(raw, 16);
    }
    return QStringLiteral("%1:%2:%3:%4").arg(static_cast<int>(f.DataType())).arg(f.AsString(), f.ExactText(), bits);
}

/// Every record of every batch, until a batch comes short; `sizes` gets
/// each batch's record count.
QStringList readAll(TQuery& q, std::vector<int>& sizes, const std::function<void()>& between = {})
{
    QStringList records;
    for (;;) {
        sizes.push_back(q.RecordCount());
        for (q.First(); !q.Eof(); q.Next()) {
            QStringList fields;
            for (int i = 0; i < q.FieldCount(); ++i)
                fields << fieldFacts(*q.Fields(i));
            records << fields.join(QLatin1Char('|'));
        }
        if (q.BatchSize() == 0 || q.RecordCount() < q.BatchSize())
            return records;
        if (between)
            between();
        q.NextBatch();
    }
}

QStringList readerConnections()
{
    QStringList names;
    for (const QString& name : QSqlDatabase::connectionNames())
        if (name.startsWith(QLatin1String("sarnovel-batch-read")))
            names << name;
    return names;
}

class TQueryBatchServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alias = PostgresTestAlias();
        SKIP_WITHOUT_POSTGRES(alias);
        table = std::make_unique<ServerTestTable>(
            alias, "sarnovel_batch",
            QStringList{"k integer PRIMARY KEY", "n numeric", "r real", "d double precision", "t text"},
            std::vector<std::vector<QVariant>>{});
        QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO %1 SELECT k, CASE WHEN k % 9 = 4 THEN NULL WHEN k = 7 THEN "
                                          "12345678901234567890.123456789 ELSE k * 1.1 END, (k * 0.1)::real, "
                                          "CASE WHEN k % 5 = 0 THEN NULL ELSE 1.0 / k END, 'n' || k "
                                          "FROM generate_series(1, 30) k")
                               .arg(table->Name())))
            << q.lastError().text().toStdString();
    }

    QString select() const { return QStringLiteral("SELECT * FROM %1 ORDER BY k DESC").arg(table->Name()); }

    QString alias;
    std::unique_ptr<ServerTestTable> table;
};

TEST_F(TQueryBatchServerTest, BatchesGiveTheWholeReadsValuesInOrder)
{
    TQuery whole;
    whole.setDatabaseName(alias);
    whole.SQL().Add(select());
    whole.Open();
    std::vector<int> wholeSizes;
    const QStringList expected = readAll(whole, wholeSizes);
    ASSERT_EQ(expected.size(), 30);
    ASSERT_TRUE(expected.join(QLatin1Char('\n')).contains(QStringLiteral("12345678901234567890.123456789")));

    struct Case {
        int batch;
        std::vector<int> sizes;
    };
    std::vector<int> ones(30, 1);
    ones.push_back(0);
    const Case cases[] = {{1, ones}, {7, {7, 7, 7, 7, 2}}, {10, {10, 10, 10, 0}}, {31, {30}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        TQuery q;
        q.setDatabaseName(alias);
        q.SQL().Add(select());
        q.setBatchSize(c.batch);
        q.Open();
        std::vector<int> sizes;
        EXPECT_EQ(readAll(q, sizes), expected);
        EXPECT_EQ(sizes, c.sizes);
        // The cursor's end closed its connection.
        EXPECT_EQ(readerConnections(), QStringList());
    }
}

// The shared connection takes a write between two batches (a cursor on it
// would hold it in a read-only transaction), and closing the query mid-way
// leaves no connection of its own behind.
TEST_F(TQueryBatchServerTest, TheSharedConnectionWritesBetweenBatches)
{
    ServerTestTable written(alias, "sarnovel_batch_written", {"k integer"}, {});
    TQuery q;
    q.setDatabaseName(alias);
    q.SQL().Add(select());
    q.setBatchSize(4);
    q.Open();
    EXPECT_EQ(readerConnections().size(), 1);
    int batches = 0;
    std::vector<int> sizes;
    const QStringList records = readAll(q, sizes, [&] {
        QSqlQuery w(TDatabaseAliases::Instance().Database(alias));
        EXPECT_TRUE(w.exec(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(written.Name()).arg(++batches)))
            << w.lastError().text().toStdString();
    });
    EXPECT_EQ(records.size(), 30);
    QSqlQuery count(TDatabaseAliases::Instance().Database(alias));
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM %1").arg(written.Name())));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.value(0).toInt(), 7);

    TQuery open;
    open.setDatabaseName(alias);
    open.SQL().Add(select());
    open.setBatchSize(4);
    open.Open();
    open.NextBatch();
    EXPECT_EQ(open.FieldByName("k")->AsInteger(), 26);
    open.Close();
    EXPECT_EQ(readerConnections(), QStringList());
}

// A FETCH that fails names the alias and closes the query; a statement the
// server refuses is refused before a cursor is left open.
TEST_F(TQueryBatchServerTest, FailuresCloseTheCursor)
{
    TQuery q;
    q.setDatabaseName(alias);
    q.SQL().Add(QStringLiteral("SELECT k, 1 / (k - 20) AS v FROM %1 ORDER BY k").arg(table->Name()));
    q.setBatchSize(8);
    q.Open();
    q.NextBatch();
    EXPECT_EQ(q.RecordCount(), 8);
    try {
        q.NextBatch();
        FAIL() << "the third batch divides by zero";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("SQL error on database alias '%1': ").arg(alias)))
            << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QLatin1String("division by zero"))) << e.Message().toStdString();
    }
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(readerConnections(), QStringList());

    TQuery refused;
    refused.setDatabaseName(alias);
    refused.SQL().Add(QStringLiteral("SELECT nosuch FROM %1").arg(table->Name()));
    refused.setBatchSize(8);
    EXPECT_THROW(refused.Open(), EDatabaseError);
    EXPECT_EQ(readerConnections(), QStringList());
}

} // namespace
