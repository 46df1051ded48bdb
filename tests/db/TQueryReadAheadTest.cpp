// A batched SQLite query that reads the next batch on a thread of its own
// while the current one is worked on: the same batches, field types and
// failures as the query that reads each batch when asked.

#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Query.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

/// What a batch gave: its record count, each record's values as text and the
/// type of every field.
struct TBatch {
    int Records = 0;
    std::vector<QString> Values;
    std::vector<TFieldType> Types;
    bool operator==(const TBatch&) const = default;
};

/// Every batch up to the first short one, and the message that stopped the
/// reading (empty when none did).
struct TRead {
    std::vector<TBatch> Batches;
    std::string Failure;
};

class TQueryReadAheadTest : public ::testing::Test {
protected:
    TQueryReadAheadTest() : db("t", {"k INTEGER", "name TEXT", "v"}, MixedValueRows()) {}

    TRead readAll(const QString& sql, int batch, bool ahead)
    {
        TQuery* q = db.NewQuery(sql);
        q->setBatchSize(batch);
        q->setReadAhead(ahead);
        TRead read;
        read.Failure = MessageText([&] {
            q->Open();
            for (;;) {
                TBatch b;
                b.Records = q->RecordCount();
                for (int f = 0; f < q->FieldCount(); ++f)
                    b.Types.push_back(q->Fields(f)->DataType());
                for (q->First(); !q->Eof(); q->Next())
                    for (int f = 0; f < q->FieldCount(); ++f)
                        b.Values.push_back(q->Fields(f)->AsString());
                read.Batches.push_back(b);
                if (b.Records < batch)
                    return;
                q->NextBatch();
            }
        });
        if (read.Failure != "(no exception)") {
            EXPECT_FALSE(q->Active()) << "a failed batch closes the query";
        }
        q->Close();
        return read;
    }

    TestDatabase db;
};

// Every batch size, including batches of one and two records and a last
// batch that comes empty: the batches read ahead are those read when asked.
TEST_F(TQueryReadAheadTest, BatchesAreThoseReadWhenAsked)
{
    struct Case {
        int batch;
        std::size_t batches;
    };
    const Case cases[] = {{1, 31}, {2, 16}, {7, 5}, {10, 4}, {29, 2}, {30, 2}, {31, 1}};
    const QString sql = QStringLiteral("SELECT k, name, v FROM t ORDER BY k DESC");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        const TRead asked = readAll(sql, c.batch, false);
        const TRead ahead = readAll(sql, c.batch, true);
        EXPECT_EQ(asked.Failure, "(no exception)");
        EXPECT_EQ(ahead.Failure, "(no exception)");
        EXPECT_EQ(ahead.Batches.size(), c.batches);
        EXPECT_TRUE(ahead.Batches == asked.Batches);
        ASSERT_FALSE(ahead.Batches.empty());
        EXPECT_EQ(ahead.Batches.front().Values.front(), QStringLiteral("30"));
        int records = 0;
        for (const TBatch& b : ahead.Batches)
            records += b.Records;
        EXPECT_EQ(records, 30);
    }
}

// A step that fails in a batch read ahead raises when that batch is asked
// for, with the message of the query that reads it then; the batches before
// it come whole. Row 9 overflows an integer.
TEST_F(TQueryReadAheadTest, AFailedStepRaisesWithItsBatch)
{
    const QString sql = QStringLiteral(
        "SELECT k, CASE WHEN k = 9 THEN abs(-9223372036854775807 - 1) ELSE k END AS boom FROM t ORDER BY rowid");
    const std::string failure = "SQL error on database alias '" + db.Alias().toStdString() + "': integer overflow";
    struct Case {
        int batch;
        /// The batches that come before the one holding row 9.
        std::size_t before;
        /// A failure in the first batch is reported by Qt, which runs the
        /// statement again for its own words.
        const char* words;
    };
    const Case cases[] = {{1, 8, ""}, {2, 4, ""}, {4, 2, ""}, {8, 1, ""}, {9, 0, " Unable to fetch row"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        const TRead asked = readAll(sql, c.batch, false);
        const TRead ahead = readAll(sql, c.batch, true);
        EXPECT_EQ(ahead.Failure, failure + c.words);
        EXPECT_EQ(ahead.Batches.size(), c.before);
        EXPECT_EQ(asked.Failure, ahead.Failure);
        EXPECT_TRUE(ahead.Batches == asked.Batches);
    }
}

// Closed while the next batch is being read, the query starts over when
// opened again; the setting is refused while open.
TEST_F(TQueryReadAheadTest, ClosingWhileReadingAheadStartsOver)
{
    auto q = std::make_unique<TQuery>();
    q->setDatabaseName(db.Alias());
    q->SQL().Add(QStringLiteral("SELECT k FROM t ORDER BY k"));
    q->setBatchSize(2);
    q->setReadAhead(true);
    q->Open();
    q->NextBatch();
    EXPECT_EQ(q->FieldByName("k")->AsInteger(), 3);
    q->Close();
    q->Open();
    EXPECT_EQ(q->FieldByName("k")->AsInteger(), 1);
    q->NextBatch();
    q->NextBatch();
    EXPECT_EQ(q->FieldByName("k")->AsInteger(), 5);
    EXPECT_EQ(MessageOf([&] { q->setReadAhead(false); }), "Cannot perform this operation on an open dataset");
    EXPECT_TRUE(q->ReadAhead());
    // Destroyed with a batch being read.
    q.reset();

    // The connection is free again: a query without read-ahead reads it.
    TQuery* again = db.NewQuery(QStringLiteral("SELECT count(*) AS n FROM t"));
    again->Open();
    EXPECT_EQ(again->FieldByName("n")->AsInteger(), 30);
}

} // namespace
