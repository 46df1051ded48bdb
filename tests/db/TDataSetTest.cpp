/*
 * Checks cursor movement, the Bof and Eof flags, record counts, field lookup and field values of
 * an open, filtered, empty and closed dataset. The fixture opens five records whose key is ten
 * times the record number, so a key also tells the position. Tests move or filter the query and
 * then read position and current field together, as both have to follow the same cursor. An empty
 * view and a closed dataset differ: fields read as null in the first and raise in the second.
 */
#include "TestDatabase.h"

#include "db/DB.h"
#include "db/Query.h"

#include <gtest/gtest.h>

namespace {

// Five records with keys 10, 20, 30, 40, 50 in key order.
class TDataSetTest : public ::testing::Test {
protected:
    TDataSetTest()
        : db("t", {"k INTEGER", "name TEXT"}, {{10, "a"}, {20, "b"}, {30, "c"}, {40, "d"}, {50, "e"}})
    {
        q = db.Open("SELECT k, name FROM t ORDER BY k");
    }
    int key() const { return static_cast<int>(q->FieldByName("k")->AsInteger()); }

    TestDatabase db;
    TQuery* q = nullptr;
};

TEST_F(TDataSetTest, OpenPutsCursorOnFirstRecord)
{
    EXPECT_TRUE(q->Active());
    EXPECT_EQ(q->RecordCount(), 5);
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_TRUE(q->Bof());
    EXPECT_FALSE(q->Eof());
    EXPECT_EQ(key(), 10);
}

TEST_F(TDataSetTest, PrefetchChangesNothingAndIgnoresRecordsOutsideTheView)
{
    // This move is lost when the filter is switched on, which goes to the first match, 20. The
    // Next below then makes 30, record 2 of 4, the position to be kept.
    q->MoveBy(2);
    q->setFilter("k >= 20");
    q->setFiltered(true);
    q->Next();
    const int recNo = q->RecNo();
    const QString name = q->FieldByName("name")->AsString();
    // Prefetch returns nothing that is checked here, so the test tries distances from -1 up to far
    // beyond the view and compares position, text and Eof with the values from before.
    for (int distance : {-1, 0, 1, q->RecordCount() - 1, q->RecordCount(), 1 << 30})
        q->Prefetch(distance);
    EXPECT_EQ(q->RecNo(), recNo);
    EXPECT_EQ(q->FieldByName("name")->AsString(), name);
    EXPECT_FALSE(q->Eof());
    q->Close();
    q->Prefetch(0); // a closed dataset ignores it
    EXPECT_FALSE(q->Active());
}

TEST_F(TDataSetTest, NextWalksEveryRecordAndSetsEofAfterTheLast)
{
    std::vector<int> keys;
    for (q->First(); !q->Eof(); q->Next())
        keys.push_back(key());
    EXPECT_EQ(keys, (std::vector<int>{10, 20, 30, 40, 50}));
    // The Next that sets Eof does not leave the last record, so its number and fields can still be
    // read after the loop.
    EXPECT_EQ(q->RecNo(), 5);
    EXPECT_EQ(key(), 50);
}

TEST_F(TDataSetTest, MoveByStopsAtBothEnds)
{
    struct Case {
        int start; // 0-based record to start from
        int distance;
        int moved;
        int keyAfter;
        bool eof;
        bool bof;
    };
    // The flags come from trying to go past an end, not from landing on it: from the first record,
    // 4 reaches 50 with Eof false, while 5 also moves 4 but sets Eof. The result is the signed
    // distance really covered, so -7 from the fourth record gives -3 and sets Bof. A step from the
    // last record moves 0 and still sets Eof.
    const Case cases[] = {
        {0, 2, 2, 30, false, false},  {0, 4, 4, 50, false, false},  {0, 5, 4, 50, true, false},
        {2, 100, 2, 50, true, false}, {4, -1, -1, 40, false, false}, {4, -4, -4, 10, false, false},
        {3, -7, -3, 10, false, true}, {2, 0, 0, 30, false, false},   {4, 1, 0, 50, true, false},
    };
    for (const Case& c : cases) {
        q->First();
        q->MoveBy(c.start);
        const int moved = q->MoveBy(c.distance);
        SCOPED_TRACE(testing::Message() << "start " << c.start << " distance " << c.distance);
        EXPECT_EQ(moved, c.moved);
        EXPECT_EQ(key(), c.keyAfter);
        EXPECT_EQ(q->RecNo(), c.keyAfter / 10);
        EXPECT_EQ(q->Eof(), c.eof);
        EXPECT_EQ(q->Bof(), c.bof);
    }
}

TEST_F(TDataSetTest, PriorAndLast)
{
    q->Last();
    // Last sets Eof at once, unlike a MoveBy that just lands on the last record.
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(key(), 50);
    q->Prior();
    EXPECT_EQ(key(), 40);
    q->First();
    q->Prior();
    EXPECT_TRUE(q->Bof());
    EXPECT_EQ(key(), 10);
}

TEST_F(TDataSetTest, RecordCountFollowsTheFilterState)
{
    q->setFilter("k >= 30");
    // The text alone does not filter; the count changes when filtering is switched on.
    EXPECT_EQ(q->RecordCount(), 5);
    q->setFiltered(true);
    EXPECT_EQ(q->RecordCount(), 3);
    EXPECT_EQ(key(), 30);
    // Three records match and the cursor is on the first, so two steps are left.
    EXPECT_EQ(q->MoveBy(10), 2);
    EXPECT_EQ(key(), 50);
    q->setFiltered(false);
    EXPECT_EQ(q->RecordCount(), 5);
    // Switching the filter off also goes to the first record and does not stay on 50.
    EXPECT_EQ(q->RecNo(), 1);
}

TEST_F(TDataSetTest, FilterWithoutMatchesLeavesNoCurrentRecord)
{
    q->setFilter("k = 11");
    q->setFiltered(true);
    EXPECT_EQ(q->RecordCount(), 0);
    // Record numbers start at 1, so 0 means there is no current record, and both end flags are set
    // together.
    EXPECT_EQ(q->RecNo(), 0);
    EXPECT_TRUE(q->Eof());
    EXPECT_TRUE(q->Bof());
    EXPECT_EQ(q->MoveBy(3), 0);
    EXPECT_TRUE(q->FieldByName("k")->IsNull());
    EXPECT_EQ(q->FieldByName("k")->AsFloat(), 0.0);
}

TEST_F(TDataSetTest, FieldLookupIgnoresLetterCase)
{
    EXPECT_EQ(q->FieldCount(), 2);
    EXPECT_EQ(q->FindField("NAME"), q->Fields(1));
    EXPECT_EQ(q->FieldByName("K"), q->Fields(0));
    // FieldNo counts from 1 while the index given to Fields counts from 0.
    EXPECT_EQ(q->Fields(1)->FieldNo(), 2);
    EXPECT_EQ(q->FindField("missing"), nullptr);
    TStringList names;
    // An entry already in the list shows that GetFieldNames replaces the contents and does not
    // append.
    names.Add("stale");
    q->GetFieldNames(names);
    EXPECT_EQ(names.toStringList(), (QStringList{"k", "name"}));
}

TEST_F(TDataSetTest, FieldByNameOfAbsentNameRaises)
{
    try {
        q->FieldByName("nosuch");
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'nosuch' not found");
    }
}

TEST_F(TDataSetTest, FieldsOutOfRangeRaises)
{
    // The nearest indexes outside the valid range 0 to 1 on either side.
    for (int index : {-1, 2}) {
        try {
            q->Fields(index);
            FAIL() << "no exception for " << index;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString("List index out of bounds (%1)").arg(index));
        }
    }
}

TEST_F(TDataSetTest, CloseAndReopenKeepsFieldObjects)
{
    // Kept across the close to show that a field pointer held by a caller stays usable: reading
    // through it raises while closed and works again after reopening.
    TField* k = q->FieldByName("k");
    q->MoveBy(3);
    q->Close();
    EXPECT_FALSE(q->Active());
    EXPECT_EQ(q->RecordCount(), 0);
    EXPECT_TRUE(q->Eof());
    EXPECT_EQ(q->FieldCount(), 2);
    try {
        k->AsFloat();
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Cannot perform this operation on a closed dataset");
    }
    EXPECT_THROW(q->First(), EDatabaseError);
    q->setActive(true);
    EXPECT_EQ(q->FieldByName("k"), k);
    // The cursor was on record 4 before the close; reopening starts again at the first.
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_EQ(k->AsFloat(), 10.0);
}

TEST_F(TDataSetTest, OrderIsTheSameInEveryTraversal)
{
    TestDatabase unordered("u", {"v INTEGER"}, {{3}, {1}, {2}, {5}, {4}});
    // Without ORDER BY SQL promises no particular order, so two walks are compared with each other
    // and not with a fixed list. The size check keeps two empty walks from passing as equal.
    TQuery* u = unordered.Open("SELECT v FROM u");
    auto walk = [u] {
        std::vector<std::int64_t> vs;
        for (u->First(); !u->Eof(); u->Next())
            vs.push_back(u->Fields(0)->AsInteger());
        return vs;
    };
    const auto first = walk();
    EXPECT_EQ(first.size(), 5u);
    EXPECT_EQ(walk(), first);
}

} // namespace

namespace {

// AsFloat reads the current record after every kind of cursor change.
TEST_F(TDataSetTest, AsFloatFollowsEveryCursorChange)
{
    TField* k = q->FieldByName("k");
    EXPECT_EQ(k->AsFloat(), 10.0);
    q->Last();
    EXPECT_EQ(k->AsFloat(), 50.0);
    q->MoveBy(-3);
    EXPECT_EQ(k->AsFloat(), 20.0);
    q->Next();
    EXPECT_EQ(k->AsFloat(), 30.0);
    q->First();
    EXPECT_EQ(k->AsFloat(), 10.0);

    q->setFilter("k >= 30");
    q->setFiltered(true);
    EXPECT_EQ(k->AsFloat(), 30.0);
    q->MoveBy(1);
    EXPECT_EQ(k->AsFloat(), 40.0);
    // Filtering is already on, so the new text takes effect here and the field must follow to the
    // new first match.
    q->setFilter("k = 50");
    EXPECT_EQ(k->AsFloat(), 50.0);
    q->setFilter("k = 0");
    EXPECT_EQ(q->RecordCount(), 0);
    EXPECT_EQ(k->AsFloat(), 0.0); // no current record reads like an empty field
    q->setFiltered(false);
    EXPECT_EQ(k->AsFloat(), 10.0);

    q->Close();
    EXPECT_THROW(k->AsFloat(), EDatabaseError);
    // Changed while the query is closed, so the reopened query has to read the table again and not
    // show the old 10.
    db.Exec({"UPDATE t SET k = NULL WHERE k = 10"});
    q->Open();
    EXPECT_EQ(q->FieldByName("k")->AsFloat(), 0.0); // the null record now comes first
    q->Next();
    EXPECT_EQ(q->FieldByName("k")->AsFloat(), 20.0);
}

} // namespace
