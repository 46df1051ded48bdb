/*
 * Checks which notices a data link gets when the dataset behind it opens, closes, moves, is
 * filtered or is replaced. Notices go from the query through a TDataSource to a link that just
 * counts them, so a test acts on the query and then reads the counters. The counters are not
 * reset, so expected values are running totals. DisableControls and EnableControls nest; what
 * happens between them is summed up at the outermost enable.
 */
#include "TestDatabase.h"

#include "db/DB.h"
#include "db/Query.h"

#include <gtest/gtest.h>

namespace {

// Records what a data-aware control would be told.
class CountingLink : public TDataLink {
public:
    // Counts changes in both directions: opening and then closing gives 2.
    int active = 0;
    int changed = 0;
    std::vector<int> scrolls;
    int total() const { return active + changed + static_cast<int>(scrolls.size()); }

protected:
    void ActiveChanged() override { ++active; }
    void DataSetChanged() override { ++changed; }
    void DataSetScrolled(int distance) override { scrolls.push_back(distance); }
};

class TDataLinkTest : public ::testing::Test {
protected:
    TDataLinkTest() : db("t", {"k INTEGER"}, {{1}, {2}, {3}, {4}})
    {
        // NewQuery leaves the query closed, so the link is attached before the first open and is
        // told of it.
        q = db.NewQuery("SELECT k FROM t ORDER BY k");
        source.setDataSet(q);
        link.setDataSource(&source);
    }

    TestDatabase db;
    TQuery* q = nullptr;
    TDataSource source;
    CountingLink link;
};

TEST_F(TDataLinkTest, ToldOfOpenCloseFilterAndMoves)
{
    EXPECT_EQ(link.DataSet(), q);
    EXPECT_FALSE(link.Active());
    q->Open();
    EXPECT_EQ(link.active, 1);
    EXPECT_TRUE(link.Active());
    q->MoveBy(2);
    q->Next();
    q->Next(); // at the end already: no move, nothing to tell
    q->First();
    // From record 1 of 4: two forward to 3, one to 4, nothing for the Next at the end, then three
    // back to 1.
    EXPECT_EQ(link.scrolls, (std::vector<int>{2, 1, -3}));
    q->setFilter("k > 1");
    EXPECT_EQ(link.changed, 0); // not in force
    q->setFiltered(true);
    EXPECT_EQ(link.changed, 1);
    q->Close();
    EXPECT_EQ(link.active, 2);
    EXPECT_FALSE(link.Active());
}

TEST_F(TDataLinkTest, NothingWhileDisabledAndOneNoticeAtTheOutermostEnable)
{
    q->Open();
    const int before = link.total();
    q->DisableControls();
    q->DisableControls();
    EXPECT_TRUE(q->ControlsDisabled());
    q->MoveBy(2);
    q->setFilter("k > 2");
    q->setFiltered(true);
    // Lowers the nesting from 2 to 1, so the move and the filter change are still held back.
    q->EnableControls();
    EXPECT_TRUE(q->ControlsDisabled());
    EXPECT_EQ(link.total(), before);
    q->EnableControls();
    EXPECT_FALSE(q->ControlsDisabled());
    EXPECT_EQ(link.changed, 1);
    EXPECT_EQ(link.total(), before + 1);
    // An unmatched EnableControls is ignored; the next bracket counts again.
    q->EnableControls();
    q->DisableControls();
    q->Next();
    // Had the stray enable pushed the nesting below zero, this disable would merely bring it back
    // to zero and the Next would have been reported.
    EXPECT_EQ(link.total(), before + 1);
    q->EnableControls();
    EXPECT_EQ(link.changed, 2);
}

TEST_F(TDataLinkTest, QuietBracketSendsNothing)
{
    q->Open();
    const int before = link.total();
    q->DisableControls();
    q->First(); // already there
    q->EnableControls();
    EXPECT_EQ(link.total(), before);
}

TEST_F(TDataLinkTest, OpeningWhileDisabledIsReportedAtEnable)
{
    q->DisableControls();
    q->Open();
    EXPECT_EQ(link.total(), 0);
    q->EnableControls();
    // The open state differs from the one at the disable, so both the state change and the data
    // change are told.
    EXPECT_EQ(link.active, 1);
    EXPECT_EQ(link.changed, 1);
    // Closed and reopened within one bracket: the state is as before, so
    // only the change is told.
    q->DisableControls();
    q->Close();
    q->Open();
    q->EnableControls();
    EXPECT_EQ(link.active, 1);
    EXPECT_EQ(link.changed, 2);
}

TEST_F(TDataLinkTest, AttachingAndDetaching)
{
    q->Open();
    CountingLink late;
    late.setDataSource(&source); // the dataset is already open
    EXPECT_EQ(late.active, 1);
    TDataSource other;
    source.setDataSet(nullptr); // both links lose an open dataset
    EXPECT_EQ(link.active, 2);
    EXPECT_EQ(late.active, 2);
    // The query is still open and does move, but the source no longer leads to it.
    q->Next();
    EXPECT_TRUE(link.scrolls.empty());
    late.setDataSource(&other);
    other.setDataSet(q);
    // One for attaching, one for losing the dataset and one for getting it back through the other
    // source. Switching to that source while it was empty added nothing.
    EXPECT_EQ(late.active, 3);
    q->Next();
    EXPECT_EQ(late.scrolls, (std::vector<int>{1}));
    {
        CountingLink shortLived;
        shortLived.setDataSource(&other);
    }
    q->Next(); // the destroyed link detached itself
    EXPECT_EQ(late.scrolls, (std::vector<int>{1, 1}));
}

// Deletes the source under a link and the dataset under a source; the survivor must then return
// null and not a dangling pointer.
TEST_F(TDataLinkTest, DestroyedPeersReadAsNil)
{
    auto* ownSource = new TDataSource;
    CountingLink l;
    l.setDataSource(ownSource);
    delete ownSource;
    EXPECT_EQ(l.DataSource(), nullptr);
    EXPECT_EQ(l.DataSet(), nullptr);

    auto* ds = new TQuery;
    TDataSource s;
    s.setDataSet(ds);
    delete ds;
    EXPECT_EQ(s.DataSet(), nullptr);
}

} // namespace
