// A query read in batches: one statement stepped forward, every row once, in
// the statement's order, the field types as when read whole.

#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class TQueryBatchTest : public ::testing::Test {
protected:
    TQueryBatchTest() : db("t", {"k INTEGER", "name TEXT", "v"}, MixedValueRows()) {}

    /// The k of every record of every batch, reading until a batch comes
    /// short; `sizes` gets each batch's record count.
    std::vector<int> readAll(TQuery& q, std::vector<int>& sizes)
    {
        std::vector<int> keys;
        for (;;) {
            sizes.push_back(q.RecordCount());
            EXPECT_EQ(q.FieldByName("k")->DataType(), ftInteger);
            EXPECT_EQ(q.FieldByName("name")->DataType(), ftString);
            for (q.First(); !q.Eof(); q.Next())
                keys.push_back(q.FieldByName("k")->AsInteger());
            if (q.BatchSize() == 0 || q.RecordCount() < q.BatchSize())
                return keys;
            q.NextBatch();
        }
    }

    TestDatabase db;
};

TEST_F(TQueryBatchTest, BatchesGiveEveryRowOnceInOrder)
{
    struct Case {
        int batch;
        std::vector<int> sizes;
    };
    std::vector<int> ones(30, 1);
    ones.push_back(0);
    const Case cases[] = {
        {0, {30}}, {1, ones}, {7, {7, 7, 7, 7, 2}},
        {10, {10, 10, 10, 0}}, {30, {30, 0}}, {31, {30}},
    };
    std::vector<int> expected(30);
    for (int k = 0; k < 30; ++k)
        expected[static_cast<std::size_t>(k)] = 30 - k;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        TQuery* q = db.NewQuery(QStringLiteral("SELECT k, name, v FROM t ORDER BY k DESC"));
        q->setBatchSize(c.batch);
        q->Open();
        std::vector<int> sizes;
        EXPECT_EQ(readAll(*q, sizes), expected);
        EXPECT_EQ(sizes, c.sizes);
    }
}

// A statement run again for each batch would give each batch a slice of a
// different order: keys repeated and others missing.
TEST_F(TQueryBatchTest, TheStatementRunsOnce)
{
    TQuery* q = db.NewQuery(QStringLiteral("SELECT k, name FROM t ORDER BY random()"));
    q->setBatchSize(3);
    q->Open();
    std::vector<int> sizes;
    std::vector<int> keys = readAll(*q, sizes);
    EXPECT_EQ(sizes.size(), 11u);
    std::sort(keys.begin(), keys.end());
    std::vector<int> all(30);
    for (int k = 0; k < 30; ++k)
        all[static_cast<std::size_t>(k)] = k + 1;
    EXPECT_EQ(keys, all);
}

// Without a declared type a column is typed by the values of its batch.
TEST_F(TQueryBatchTest, UndeclaredColumnTypedByTheBatchValues)
{
    TQuery* q = db.NewQuery(QStringLiteral("SELECT k, v FROM t ORDER BY k"));
    q->setBatchSize(20);
    q->Open();
    EXPECT_EQ(q->FieldByName("v")->DataType(), ftInteger);
    q->NextBatch();
    EXPECT_EQ(q->RecordCount(), 10);
    EXPECT_EQ(q->FieldByName("v")->DataType(), ftFloat);
    EXPECT_DOUBLE_EQ(q->FieldByName("v")->AsFloat(), 21.5);
}

// Closing gives the statement back: opening again starts from the first row.
TEST_F(TQueryBatchTest, ClosingStartsOver)
{
    TQuery* q = db.NewQuery(QStringLiteral("SELECT k FROM t ORDER BY k"));
    q->setBatchSize(4);
    q->Open();
    q->NextBatch();
    EXPECT_EQ(q->FieldByName("k")->AsInteger(), 5);
    q->Close();
    EXPECT_EQ(MessageOf([&] { q->NextBatch(); }), "Cannot perform this operation on a closed dataset");
    q->Open();
    EXPECT_EQ(q->FieldByName("k")->AsInteger(), 1);
    EXPECT_EQ(q->RecordCount(), 4);
    EXPECT_EQ(MessageOf([&] { q->setBatchSize(2); }), "Cannot perform this operation on an open dataset");
    EXPECT_EQ(q->BatchSize(), 4);
}

} // namespace
