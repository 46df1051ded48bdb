// Editing a live query: Edit, field setters, Post and Cancel against a real
// SQLite file, read back through a connection of the test's own.
#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

// Each test edits through a TQuery and then compares the database file itself with what the query
// reports, so an edit held only in memory cannot pass for a written one.
class TQueryPostTest : public ::testing::Test {
protected:
    // The rows go in out of key order, so a test relies on the ORDER BY of its query: regno 3
    // comes first, then 7, then 9. NOT NULL on banc gives the failure cases a constraint to break.
    TQueryPostTest()
        : db("banks", {"regno INTEGER PRIMARY KEY", "banc TEXT NOT NULL", "amount REAL", "total REAL"},
             {{7, "Банк «Альфа»", 10.0, 40.0}, {3, "О'Кей", 5.0, 20.0}, {9, "Третий", 1.0, 2.0}})
    {
    }

    // Opens on regno 3 with the default SQL. Its share column is computed, so it has no table
    // column that a post could write to.
    TQuery* Live(const QString& sql = "SELECT regno, banc, amount, amount/total AS share FROM banks ORDER BY regno")
    {
        TQuery* q = db.NewQuery(sql);
        q->setRequestLive(true);
        q->Open();
        return q;
    }

    /// The rows as stored, read through a fresh connection.
    QStringList Stored()
    {
        QStringList rows;
        {
            // A separate connection sees only what has been committed to the file, not a change
            // pending in the query's own transaction.
            QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "post-test-reader");
            c.setDatabaseName(db.FileName());
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            EXPECT_TRUE(q.exec("SELECT regno, banc, amount FROM banks ORDER BY regno"));
            // NULL is spelled out because its toString would be empty, the same as for an empty
            // text.
            while (q.next())
                rows << q.value(0).toString() + "|" + q.value(1).toString() + "|"
                            + (q.value(2).isNull() ? QString("null") : q.value(2).toString());
        }
        // Qt wants no QSqlDatabase or QSqlQuery still using a connection when it is removed, which
        // is why both live in the inner block. Removing it frees the name for the next call.
        QSqlDatabase::removeDatabase("post-test-reader");
        return rows;
    }

    TestDatabase db;
};

// The form Stored returns, in regno order; a whole real such as 5.0 prints as 5.
const QStringList kOriginal = {"3|О'Кей|5", "7|Банк «Альфа»|10", "9|Третий|1"};

TEST_F(TQueryPostTest, PostWritesTheChangedColumnsOfTheRecordByItsKey)
{
    TQuery* q = Live();
    q->Next(); // regno 7
    q->Edit();
    EXPECT_EQ(q->State(), dsEdit);
    // The apostrophe would end a quoted SQL literal early if the value were pasted into the
    // statement unescaped.
    q->FieldByName("banc")->setAsString("Банк «Д'Арт»");
    q->FieldByName("amount")->setAsString("12.5");
    EXPECT_EQ(q->FieldByName("banc")->AsString(), "Банк «Д'Арт»"); // read back at once
    EXPECT_EQ(q->FieldByName("banc")->OldValue().AsString(), "Банк «Альфа»");
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Stored(), (QStringList{"3|О'Кей|5", "7|Банк «Д'Арт»|12.5", "9|Третий|1"}));
    EXPECT_EQ(q->FieldByName("amount")->AsFloat(), 12.5);
}

TEST_F(TQueryPostTest, MovingPostsAndCloseCancels)
{
    TQuery* q = Live();
    q->Edit();
    q->FieldByName("amount")->Clear();
    q->Next(); // posts regno 3 first
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Stored()[0], "3|О'Кей|null");

    // The cursor now stands on regno 7, which is element 1 of Stored.
    q->Edit();
    q->FieldByName("banc")->setAsString("никогда");
    // Unlike a move, closing drops the pending edit, so neither the file nor the reopened query
    // has the new text.
    q->Close();
    EXPECT_EQ(Stored()[1], kOriginal[1]);
    q->Open();
    q->Next();
    EXPECT_EQ(q->FieldByName("banc")->AsString(), "Банк «Альфа»");
}

TEST_F(TQueryPostTest, NullInAColumnThatHadNoneReadsBackFiltersAndCancels)
{
    // amount holds no null when the query opens, so its null flags are made
    // only by the first null written.
    TQuery* q = Live();
    q->Next();
    q->Edit();
    q->FieldByName("amount")->Clear();
    EXPECT_TRUE(q->FieldByName("amount")->IsNull());
    // A null reads as 0.0 here and as an empty string below, so IsNull is what tells it from a
    // real zero.
    EXPECT_EQ(q->FieldByName("amount")->AsFloat(), 0.0);
    // Cancel has to restore the null flag along with the number.
    q->Cancel();
    EXPECT_FALSE(q->FieldByName("amount")->IsNull());
    EXPECT_EQ(q->FieldByName("amount")->AsFloat(), 10.0);

    q->Edit();
    q->FieldByName("amount")->Clear();
    q->Post();
    EXPECT_EQ(Stored()[1], "7|Банк «Альфа»|null");
    EXPECT_TRUE(q->FieldByName("amount")->IsNull());
    EXPECT_EQ(q->FieldByName("amount")->AsString(), "");
    q->First();
    // The flags made for regno 7 must leave the other records not null.
    EXPECT_FALSE(q->FieldByName("amount")->IsNull());
    EXPECT_EQ(q->FieldByName("amount")->AsFloat(), 5.0);
    q->setFilter("amount >= 0");
    q->setFiltered(true);
    // The null record is left out although its AsFloat is 0, leaving the amounts 5 and 1.
    EXPECT_EQ(q->RecordCount(), 2);
    // Comparing with an empty string finds the null. The new filter applies at once, since
    // Filtered is already on.
    q->setFilter("amount = ''");
    EXPECT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName("regno")->AsInteger(), 7);
}

TEST_F(TQueryPostTest, CancelPutsTheOldValuesBack)
{
    TQuery* q = Live();
    q->Edit();
    q->FieldByName("banc")->setAsString("другое");
    // Even the key can be edited in memory, and Cancel restores it with the other field.
    q->FieldByName("regno")->setAsString("100");
    q->Cancel();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(q->FieldByName("banc")->AsString(), "О'Кей");
    EXPECT_EQ(q->FieldByName("regno")->AsInteger(), 3);
    EXPECT_EQ(Stored(), kOriginal);
}

// Each case edits the first record; the post must fail with the message,
// keep the record in edit state as edited, and write nothing.
struct FailedPost {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* field;
    // The text <null> stands for clearing the field instead of setting it.
    const char* value;
    // Runs between the edit and the post, and may be empty.
    std::function<void(TestDatabase&)> before;
    // A function, because the alias in the message is known only once the test's database exists.
    std::function<QString(const TestDatabase&)> message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FailedPost. It prints the case name in place of raw bytes.
void PrintTo(const FailedPost& c, std::ostream* os) { *os << c.name; }

class TQueryPostFailureTest : public TQueryPostTest, public ::testing::WithParamInterface<FailedPost> {};

// The edit itself happens outside MessageOf, so the field must accept the value, even for the
// computed share, and the refusal must come from Post.
TEST_P(TQueryPostFailureTest, FailedPostKeepsTheEditAndChangesNothing)
{
    const FailedPost& c = GetParam();
    TQuery* q = Live();
    q->Edit();
    if (QString(c.value) == "<null>")
        q->FieldByName(c.field)->Clear();
    else
        q->FieldByName(c.field)->setAsString(c.value);
    if (c.before)
        c.before(db);
    // Taken after the hook, so a row the hook deleted is already missing here and does not count
    // as a change made by Post.
    const QStringList stored = Stored();
    EXPECT_EQ(MessageOf([&] { q->Post(); }), c.message(db));
    EXPECT_EQ(q->State(), dsEdit);
    EXPECT_EQ(q->FieldByName(c.field)->AsString(), QString(c.value) == "<null>" ? QString() : QString(c.value));
    EXPECT_EQ(Stored(), stored);
    // The old values come from the query, not the file, so they return even when the row has been
    // deleted.
    q->Cancel();
    EXPECT_EQ(q->FieldByName("banc")->AsString(), "О'Кей");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TQueryPostFailureTest,
    ::testing::Values(
        FailedPost{"NotNullRefused", "banc", "<null>", nullptr,
                   [](const TestDatabase& d) {
                       // QSqlError joins the database's text and the driver's text with a space,
                       // hence the trailing words after the constraint message.
                       return "SQL error on database alias '" + d.Alias()
                              + "': NOT NULL constraint failed: banks.banc Unable to fetch row";
                   }},
        FailedPost{"ExpressionColumn", "share", "0.5", nullptr,
                   [](const TestDatabase&) { return QString("Field 'share' cannot be modified"); }},
        FailedPost{"RecordDeletedMeanwhile", "banc", "новое",
                   [](TestDatabase& d) { d.Exec({"DELETE FROM banks WHERE regno = 3"}); },
                   [](const TestDatabase&) { return QString("Record changed by another user"); }}),
    [](const ::testing::TestParamInfo<FailedPost>& info) { return std::string(info.param.name); });

TEST_F(TQueryPostTest, QueriesThatCannotBeEditedRefuseEdit)
{
    TQuery* readOnly = db.Open("SELECT regno, banc FROM banks");
    EXPECT_EQ(MessageOf([&] { readOnly->Edit(); }), "Cannot modify a read-only dataset");
    EXPECT_EQ(readOnly->State(), dsBrowse);

    const QString prefix = "Query on database alias '" + db.Alias() + "' cannot be edited: ";
    // Such a query still opens, and the refusal comes at Edit. Joining a table to itself does not
    // count as reading one table.
    TQuery* joined = Live("SELECT a.regno, b.banc FROM banks a JOIN banks b ON a.regno = b.regno");
    EXPECT_EQ(MessageOf([&] { joined->Edit(); }), prefix + "its SQL does not read exactly one table");
    TQuery* noKey = Live("SELECT banc, amount FROM banks");
    EXPECT_EQ(MessageOf([&] { noKey->Edit(); }),
              prefix + "the key column regno of table banks is not among the query's columns");
    // The refused Edit leaves the state at browse, so the setter and Post are refused as well.
    EXPECT_EQ(noKey->State(), dsBrowse);
    EXPECT_EQ(MessageOf([&] { noKey->FieldByName("banc")->setAsString("x"); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(MessageOf([&] { noKey->Post(); }), "Dataset not in edit or insert mode");
}

TEST_F(TQueryPostTest, ValueThatDoesNotConvertChangesNothing)
{
    TQuery* q = Live();
    q->Edit();
    EXPECT_EQ(MessageOf([&] { q->FieldByName("amount")->setAsString("abc"); }),
              "'abc' is not a valid floating point value");
    // A fraction is refused for an integer field, not cut down to 1.
    EXPECT_EQ(MessageOf([&] { q->FieldByName("regno")->setAsString("1.5"); }), "'1.5' is not a valid integer value");
    // A refused value must not mark the field as modified, or the Post below would have a column
    // to write.
    EXPECT_FALSE(q->FieldModified(*q->FieldByName("amount")));
    EXPECT_EQ(q->FieldByName("amount")->AsFloat(), 5.0);
    q->Post(); // nothing changed: nothing to write
    EXPECT_EQ(Stored(), kOriginal);
}

} // namespace
