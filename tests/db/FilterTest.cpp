#include "TestDatabase.h"

#include "db/DB.h"
#include "db/Query.h"

#include <gtest/gtest.h>

namespace {

// Banks with a numeric key, a text name with a quote, a real and a nullable
// text column.
class FilterTest : public ::testing::Test {
protected:
    FilterTest()
        : db("banks", {"regno INTEGER", "banc TEXT", "ratio REAL", "city TEXT"},
             {{12, "Alfa", 0.5, "Moscow"},
              {15, "O'Brien", 1.5, "Omsk"},
              {20, "Beta", 2.5, QVariant()},
              {7, "O'Brien", -1.0, "Tomsk"},
              {30, "gamma", QVariant(), "Moscow"}})
    {
        q = db.Open("SELECT regno, banc, ratio, city FROM banks ORDER BY rowid");
    }

    // The keys visible under the expression.
    std::vector<int> keysUnder(const QString& filter)
    {
        q->setFilter(filter);
        q->setFiltered(true);
        std::vector<int> keys;
        for (q->First(); !q->Eof(); q->Next())
            keys.push_back(static_cast<int>(q->FieldByName("regno")->AsInteger()));
        return keys;
    }

    TestDatabase db;
    TQuery* q = nullptr;
};

TEST_F(FilterTest, FormsBuiltByTheDatabaseMap)
{
    EXPECT_EQ(keysUnder("regno='12' OR regno='15'"), (std::vector<int>{12, 15}));
    EXPECT_EQ(keysUnder("banc='O''Brien'"), (std::vector<int>{15, 7}));
    EXPECT_EQ(keysUnder("regno= 0 AND regno <> 0"), (std::vector<int>{}));
    EXPECT_EQ(keysUnder("regno='30'"), (std::vector<int>{30}));
}

} // namespace
