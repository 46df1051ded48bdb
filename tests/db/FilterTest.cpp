/*
 * Checks which rows a dataset filter lets through, which expressions are refused and with what
 * message, and how field names are quoted for use in a filter. The fixture tests mostly set the
 * filter text, switch filtering on and walk the view, so a case is an expression plus the keys
 * expected in row order. Text and switch are separate: text is checked when it is set, and its
 * fields are resolved then if the dataset is open, otherwise once the filter is applied. Filter
 * state stays in the query between cases, so a case starts from what the previous one left. The
 * name tests at the end pair QuoteFilterName with the parser that has to read its output.
 */
#include "TestDatabase.h"

#include "db/DB.h"
#include "db/FilterExpr.h"
#include "db/Query.h"

#include <gtest/gtest.h>

namespace {

using Keys = std::vector<int>;

// Banks with a numeric key, a name (two with a quote), a real with a NULL, a
// city with a NULL and a text code that is mostly numeric.
class FilterTest : public ::testing::Test {
protected:
    FilterTest()
        : db("banks", {"regno INTEGER", "banc TEXT", "ratio REAL", "city TEXT", "code TEXT"},
             {{12, "Alfa", 0.5, "Moscow", "012"},
              {15, "O'Brien", 1.5, "Omsk", "15"},
              {20, "Beta", 2.5, QVariant(), "x"},
              {7, "O'Brien", -1.0, "Tomsk", "7.0"},
              {30, "gamma", QVariant(), "Moscow", QVariant()}})
    {
        // Ordering by rowid fixes the rows as 12, 15, 20, 7, 30. The key lists below follow that
        // order and are not sorted, so a filter for small keys expects {12, 7}.
        q = db.Open("SELECT regno, banc, ratio, city, code FROM banks ORDER BY rowid");
    }

    // Rewinds first, so the result does not depend on where the cursor was. It leaves the dataset
    // at Eof, so a test that checks the position must do so before calling this.
    Keys visibleKeys()
    {
        Keys keys;
        for (q->First(); !q->Eof(); q->Next())
            keys.push_back(static_cast<int>(q->FieldByName("regno")->AsInteger()));
        return keys;
    }

    // On the first call the text takes effect with setFiltered; on later calls filtering is
    // already on, so setFilter applies it at once. The filter stays in force afterwards, which
    // lets callers check RecordCount.
    Keys keysUnder(const QString& filter)
    {
        q->setFilter(filter);
        q->setFiltered(true);
        return visibleKeys();
    }

    TestDatabase db;
    // Handed out by db.Open in the constructor body, which is why db has to be a constructed
    // member by then.
    TQuery* q = nullptr;
};

TEST_F(FilterTest, FormsBuiltByTheDatabaseMap)
{
    EXPECT_EQ(keysUnder("regno='12' OR regno='15'"), (Keys{12, 15}));
    // A doubled quote inside a literal stands for one quote, so this looks for O'Brien and finds
    // both rows with that name.
    EXPECT_EQ(keysUnder("banc='O''Brien'"), (Keys{15, 7}));
    // A condition no row can meet: the view is empty and the count has to agree with the walk.
    EXPECT_EQ(keysUnder("regno= 0 AND regno <> 0"), (Keys{}));
    EXPECT_EQ(q->RecordCount(), 0);
}

TEST_F(FilterTest, ComparisonsAndLogic)
{
    struct Case {
        const char* filter;
        Keys keys;
    };
    // The types of field and literal decide the comparison. For code < 10 the texts are read as
    // numbers: "012" is 12, "15" is 15, "x" is no number and "7.0" is 7, so just key 7 remains. A
    // literal that is no number makes the comparison false, so NOT turns it true for every row,
    // whereas a NULL field makes it unknown and NOT leaves it unknown.
    const Case cases[] = {
        {"regno = 12", {12}},
        {"regno <> 12", {15, 20, 7, 30}},
        {"regno != 12", {15, 20, 7, 30}},
        {"regno < 15", {12, 7}},
        {"regno > 15", {20, 30}},
        {"regno <= 15", {12, 15, 7}},
        {"regno >= 20", {20, 30}},
        {"15 < regno", {20, 30}},
        {"regno = 1.2e1", {12}},
        {"REGNO = 12", {12}},
        {"[regno] = 20", {20}},
        {"\"Banc\" = 'Beta'", {20}},
        {"ratio > 0.5", {15, 20}},
        {"ratio >= -1", {12, 15, 20, 7}},
        {"ratio <> 100", {12, 15, 20, 7}}, // the NULL ratio is unknown, not different
        {"ratio < '1'", {12, 7}},          // numeric field, string literal: numbers
        {"regno = ' 20 '", {20}},
        {"regno = 'abc'", {}},             // no number: matches nothing
        {"NOT regno = 'abc'", {12, 15, 20, 7, 30}},
        {"banc = 'Alfa'", {12}},
        {"banc = 'alfa'", {}},             // text compares with letter case
        {"banc > 'Beta'", {15, 7, 30}},
        {"code = 12", {12}},               // text field, number: where the text is one
        {"code = '12'", {}},
        {"code < 10", {7}},
        {"city = 'Moscow' AND ratio > 0", {12}},
        {"city = 'Moscow' OR regno = 7", {12, 7, 30}},
        {"NOT (city = 'Moscow')", {15, 7}}, // the NULL city is neither
        {"(regno = 12 OR regno = 15) AND NOT banc = 'Alfa'", {15}},
        {"regno = 12 OR regno = 15 AND banc = 'Alfa'", {12}}, // AND binds first
        {"not not regno=7", {7}},
        {"NOT (regno = 12 OR regno = 15)", {20, 7, 30}},
        {"regno = 12 OR regno = 15 OR regno = 99 OR regno = 7", {12, 15, 7}},
        {"city = 'Omsk' OR city = 'Tomsk'", {15, 7}},
        {"NOT (city = 'Omsk' OR city = 'Tomsk')", {12, 30}}, // the NULL city is neither
        {"code = '15' OR code = '012' OR code = 'x'", {12, 15, 20}},
        {"regno = 12 or regno = 7 and not (ratio < 0 or city = 'Omsk')", {12}},
        {"", {12, 15, 20, 7, 30}},
        {"   ", {12, 15, 20, 7, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(keysUnder(c.filter), c.keys);
        // Checks the count apart from the walk, which has by now left the cursor at the end.
        EXPECT_EQ(q->RecordCount(), static_cast<int>(c.keys.size()));
    }
}

TEST_F(FilterTest, BadExpressionsAreRejectedAndChangeNothing)
{
    struct Case {
        const char* filter;
        const char* what;
    };
    // Positions count from 1 and point at the offending token, or one past the text when something
    // is missing at its end: "regno = " has 8 characters, hence position 9. An unterminated
    // literal or name is reported where it opens. In "1 = 2" the literal on the left is accepted,
    // so the complaint is about the right side, where a field is then required.
    const Case cases[] = {
        {"regno = ", "string or number expected at position 9"},
        {"regno = 'abc", "unterminated string literal at position 9"},
        {"foo = 1", "field 'foo' not found at position 1"},
        {"regno = 1 OR Foo = 'x'", "field 'Foo' not found at position 14"},
        {"(regno = 1", "')' expected at position 11"},
        {"regno 12", "comparison operator expected at position 7"},
        {"regno = 1 AND", "comparison expected at position 14"},
        {"regno = 1 regno = 2", "unexpected 'regno' at position 11"},
        {"regno = 1;", "unexpected character ';' at position 10"},
        {"1 = 2", "field name expected at position 5"},
        {"regno = banc", "string or number expected at position 9"},
        {"()", "expression expected at position 2"},
        {"regno = 12abc", "malformed number at position 9"},
        {"[regno = 1", "unterminated field name at position 1"},
        {"regno = 1 OR OR", "comparison expected instead of 'OR' at position 14"},
    };
    // The view is 15, 20, 30 and Next moves to its second record. Standing off the first record
    // matters: applying a filter moves to the first match, so a refused text that still caused a
    // re-evaluation would show in RecNo.
    q->setFilter("regno > 12");
    q->setFiltered(true);
    q->Next();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        try {
            q->setFilter(c.filter);
            ADD_FAILURE() << "no exception";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), QString("Invalid filter expression \"%1\": %2").arg(c.filter, c.what));
        }
        EXPECT_EQ(q->Filter(), "regno > 12");
        EXPECT_TRUE(q->Filtered());
        EXPECT_EQ(q->RecNo(), 2);
        EXPECT_EQ(q->FieldByName("regno")->AsInteger(), 20);
    }
    // Walked after the loop because it moves the cursor that the loop checks.
    EXPECT_EQ(visibleKeys(), (Keys{15, 20, 30}));
}

// The dataset is open, so its fields are known and the name is resolved although filtering is off.
// The previous text, here empty, stays.
TEST_F(FilterTest, UnknownFieldIsReportedWhenWrittenEvenIfNotFiltered)
{
    EXPECT_THROW(q->setFilter("nosuch = 1"), EDatabaseError);
    EXPECT_EQ(q->Filter(), "");
    EXPECT_FALSE(q->Filtered());
}

TEST_F(FilterTest, FilterSetWhileClosedIsCheckedWhenApplied)
{
    q->Close();
    q->setFilter("nosuch = 1"); // only the syntax can be checked now
    EXPECT_EQ(q->Filter(), "nosuch = 1");
    q->Open();
    try {
        q->setFiltered(true);
        FAIL() << "no exception";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Invalid filter expression \"nosuch = 1\": field 'nosuch' not found at position 1");
    }
    // The failed switch is undone: filtering is still off and all five rows are visible.
    EXPECT_FALSE(q->Filtered());
    EXPECT_EQ(q->RecordCount(), 5);

    // Opening with the filter in force fails and leaves the dataset closed.
    q->Close();
    // Accepted without an exception because a closed dataset has no fields to check against; the
    // error comes from Open instead.
    q->setFiltered(true);
    EXPECT_THROW(q->Open(), EDatabaseError);
    EXPECT_FALSE(q->Active());

    // Filtered is still true after the failed Open, so replacing the text is enough for the next
    // Open to succeed with the filter in force.
    q->setFilter("regno < 13");
    q->Open();
    EXPECT_EQ(visibleKeys(), (Keys{12, 7}));
}

TEST_F(FilterTest, SwitchingOnReEvaluatesAndMovesToTheFirstRecord)
{
    q->setFilter("regno > 12");
    // Goes to the fifth row, key 30, which also matches the filter. The cursor still ends up on
    // 15, so switching on moves to the first match and does not keep a matching current record.
    q->MoveBy(4);
    q->setFiltered(true);
    EXPECT_EQ(q->RecNo(), 1);
    EXPECT_EQ(q->FieldByName("regno")->AsInteger(), 15);
    q->setFilter("regno > 15"); // applied at once while filtered
    EXPECT_EQ(q->RecordCount(), 2);
    EXPECT_EQ(q->FieldByName("regno")->AsInteger(), 20);
    // Same text, off and on again: the filter must be evaluated anew and give the same rows.
    q->setFiltered(false);
    q->setFiltered(true);
    EXPECT_EQ(visibleKeys(), (Keys{20, 30}));
}

TEST_F(FilterTest, DatesAndBooleansCompareAsValues)
{
    TestDatabase dates({"CREATE TABLE e (id INTEGER, d DATE, ok BOOLEAN)",
                     "INSERT INTO e VALUES (1, '2024-01-31', 1), (2, '2024-02-01', 0), (3, '2023-12-31', 1)"});
    TQuery* e = dates.Open("SELECT id, d, ok FROM e ORDER BY id");
    // Does for this dataset what keysUnder does for the fixture's; the key is read as field 0, the
    // id column.
    auto ids = [e](const QString& filter) {
        e->setFilter(filter);
        e->setFiltered(true);
        std::vector<int> v;
        for (e->First(); !e->Eof(); e->Next())
            v.push_back(static_cast<int>(e->Fields(0)->AsInteger()));
        return v;
    };
    EXPECT_EQ(ids("d >= '2024-01-31'"), (std::vector<int>{1, 2}));
    // A literal with a time part still compares with a date field by value: 2023-12-31 lies before
    // midnight of 2024-01-01.
    EXPECT_EQ(ids("d < '2024-01-01T00:00:00'"), (std::vector<int>{3}));
    EXPECT_EQ(ids("d = 'tomorrow'"), (std::vector<int>{}));
    // A boolean field takes the word as well as the number: 'true' finds the rows stored as 1, and
    // 0 finds the one stored as 0.
    EXPECT_EQ(ids("ok = 'true'"), (std::vector<int>{1, 3}));
    EXPECT_EQ(ids("ok = 0"), (std::vector<int>{2}));
}

} // namespace

TEST_F(FilterTest, EqualityWithTheEmptyLiteralMatchesNulls)
{
    // A null reads as the empty string, so `field=''` finds it; every other
    // comparison with a null stays unknown.
    struct Case {
        const char* filter;
        Keys keys;
    };
    // Against '' a NULL gives a definite answer, so NOT city = '' drops just the NULL row and
    // keeps the others, whereas NOT (city = 'Moscow') loses the NULL row because it is unknown. No
    // regno is NULL, so regno = '' finds nothing.
    const Case cases[] = {
        {"city = ''", {20}},
        {"ratio = ''", {30}},                    // numeric field: only the null
        {"code = '' OR code = 'x'", {20, 30}},   // the sorted lookup of a cell filter
        {"ratio = '' OR ratio = '0.5'", {12, 30}},
        {"city <> ''", {12, 15, 7, 30}},
        {"NOT city = ''", {12, 15, 7, 30}},
        {"'' = city", {20}},
        {"city > ''", {12, 15, 7, 30}},
        {"regno = ''", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(keysUnder(c.filter), c.keys);
    }
}

TEST_F(FilterTest, NestingDeeperThanTheLimitIsRefusedAndChangesNothing)
{
    const auto parens = [](int depth) {
        return QString(depth, QLatin1Char('(')) + "regno = 7" + QString(depth, QLatin1Char(')'));
    };
    // Each level adds the four characters of "NOT ", which is where the factor 4 in the expected
    // positions comes from.
    const auto nots = [](int depth) { return QString("NOT ").repeated(depth) + "regno = 7"; };
    // At the limit both forms still parse and evaluate.
    EXPECT_EQ(keysUnder(parens(kMaxFilterNesting)), (Keys{7}));
    EXPECT_EQ(keysUnder(nots(kMaxFilterNesting)), (Keys{7}));

    // Filtering is still on from keysUnder, so this applies at once and gives the view that every
    // refused text below must leave alone.
    q->setFilter("regno > 12");
    struct Case {
        QString filter;
        int position;
    };
    // The position is that of the first level too deep, however much deeper the text goes. With a
    // limit of 256 the parentheses fail at 257 and the NOTs at 4 * 256 + 1 = 1025. "NOT (" takes
    // five characters and two levels, so 128 pairs use up the limit and the next NOT, at 5 * 128 +
    // 1 = 641, is refused.
    const Case cases[] = {
        {parens(kMaxFilterNesting + 1), kMaxFilterNesting + 1},
        {parens(5000), kMaxFilterNesting + 1},
        {nots(kMaxFilterNesting + 1), 4 * kMaxFilterNesting + 1},
        {nots(10000), 4 * kMaxFilterNesting + 1},
        {QString("NOT (").repeated(200) + "regno = 7" + QString(200, QLatin1Char(')')), 5 * 128 + 1},
    };
    for (const Case& c : cases) {
        try {
            q->setFilter(c.filter);
            ADD_FAILURE() << "no exception for " << c.filter.size() << " characters";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(), QString("Invalid filter expression \"%1\": nesting deeper than 256 at position %2")
                                       .arg(c.filter)
                                       .arg(c.position));
        }
        EXPECT_EQ(q->Filter(), "regno > 12");
        EXPECT_EQ(visibleKeys(), (Keys{15, 20, 30}));
    }
}

TEST(FilterNameTest, NamesThatAreNoPlainWordAreQuoted)
{
    struct Case {
        const char* name;
        const char* written;
    };
    // A plain word is made of letters, Cyrillic included, digits and underscores, and does not
    // begin with a digit. Operator words are quoted in any letter case, since the parser would
    // otherwise read them as operators. A double quote inside a name is doubled.
    const Case cases[] = {
        {"regno", "regno"},
        {"_x1", "_x1"},
        {"регномер", "регномер"},
        {"reg no", "\"reg no\""},
        {"reg-no", "\"reg-no\""},
        {"1st", "\"1st\""},
        {"x'y", "\"x'y\""},
        {"a\"b", "\"a\"\"b\""},
        {"or", "\"or\""},
        {"Not", "\"Not\""},
        {"", "\"\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteFilterName(QString::fromUtf8(c.name)), QString::fromUtf8(c.written)) << c.name;
}

TEST(FilterNameTest, QuotedNamesFindTheirColumn)
{
    const QStringList names = {"reg no", "x'y", "a]b", "1st", "or", "рег номер", "plain_1"};
    QStringList decls;
    std::vector<QVariant> first, second;
    // Column i holds i in the first row and 100 + i in the second, so a value occurs in one column
    // only. A filter that resolved to the wrong column would find no row.
    for (int i = 0; i < names.size(); ++i) {
        decls << "\"" + names[i] + "\" INTEGER";
        first.push_back(i);
        second.push_back(100 + i);
    }
    TestDatabase db("t", decls, {first, second});
    TQuery* q = db.Open("SELECT * FROM t ORDER BY rowid");
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        q->setFilter(QuoteFilterName(names[i]) + "=" + QString::number(100 + i));
        q->setFiltered(true);
        EXPECT_EQ(q->RecordCount(), 1);
        EXPECT_EQ(q->Fields(i)->AsInteger(), 100 + i);
        // Switched off so that the next name starts from the full, unfiltered view.
        q->setFiltered(false);
    }
    // Brackets take a doubled closing bracket too.
    q->setFilter("[a]]b] = 2");
    // The name reads as a]b, the column at index 2, whose value in the first row is 2.
    q->setFiltered(true);
    EXPECT_EQ(q->RecordCount(), 1);
}
