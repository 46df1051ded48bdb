/*
 * Pins down how TVariant values compare, add and convert when their kinds differ. Comparison
 * accepts every pairing tried here, falling back to text where a string is no number, whereas
 * addition and AsDouble() throw EVariantError for such a string. Null sorts before everything
 * else, makes a sum null and has no double value.
 */
#include "db/Variants.h"

#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(TVariantTest, CompareOrdersNullFirstAndNumbersAsNumbers)
{
    struct Case {
        TVariant a;
        TVariant b;
        int expected;
    };
    // 2^53 + 1 is the first positive integer a double cannot hold. Compared as doubles, big and
    // big - 1 would both be 2^53 and come out equal.
    const std::int64_t big = (std::int64_t(1) << 53) + 1;
    const Case cases[] = {
        {TVariant(), TVariant(), 0},
        {TVariant(), TVariant(-1e300), -1},
        {TVariant(""), TVariant(), 1},
        {TVariant(2), TVariant(10), -1},
        {TVariant(2.5), TVariant(2), 1},
        {TVariant(3), TVariant(3.0), 0},
        {TVariant(true), TVariant(1), 0},
        {TVariant(false), TVariant(0.5), -1},
        {TVariant("10"), TVariant(9), 1}, // a numeric string compares as its number
        {TVariant("10"), TVariant("9"), 1},
        {TVariant("abc"), TVariant("abd"), -1},
        {TVariant("abc"), TVariant(5), 1}, // as text: "abc" > "5"
        {TVariant(big), TVariant(big - 1), 1}, // integers compare exactly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.AsString().toStdString() << " vs " << c.b.AsString().toStdString());
        EXPECT_EQ(c.a.Compare(c.b), c.expected);
        // The swapped pair must give the opposite sign, so each row of the table tests both
        // orders.
        EXPECT_EQ(c.b.Compare(c.a), -c.expected);
    }
    EXPECT_TRUE(TVariant() < TVariant(0));
    EXPECT_TRUE(TVariant(1.5) > TVariant(1));
    EXPECT_TRUE(TVariant(4) == TVariant(4.0));
}

TEST(TVariantTest, AdditionKeepsIntegersAndSpreadsNull)
{
    const TVariant i = TVariant(2) + TVariant(3);
    EXPECT_EQ(i.kind(), TVariant::vtInt64);
    EXPECT_EQ(i.AsDouble(), 5.0);
    const TVariant d = TVariant(2) + TVariant(0.5);
    EXPECT_EQ(d.kind(), TVariant::vtDouble);
    EXPECT_EQ(d.AsDouble(), 2.5);
    EXPECT_EQ((TVariant(true) + TVariant(1)).AsDouble(), 2.0);
    EXPECT_EQ((TVariant("1.5") + TVariant(1)).AsDouble(), 2.5);
    EXPECT_TRUE((TVariant() + TVariant(1)).IsNull());
    EXPECT_TRUE((TVariant(1.0) + TVariant()).IsNull());
    // Overflow carries on as a double instead of wrapping.
    const TVariant big = TVariant(INT64_MAX) + TVariant(1);
    // The sum is 2^63, about 9.22e18; a wrapped integer would be negative.
    EXPECT_EQ(big.kind(), TVariant::vtDouble);
    EXPECT_GT(big.AsDouble(), 9.2e18);
}

TEST(TVariantTest, ConversionErrors)
{
    struct Case {
        TVariant v;
        const char* message;
    };
    const Case cases[] = {
        {TVariant(), "Could not convert variant of type (Null) into type (Double)"},
        {TVariant("abc"), "Could not convert variant of type (String) into type (Double)"},
        {TVariant(""), "Could not convert variant of type (String) into type (Double)"},
    };
    // Null, text and the empty string all fail; none of them quietly becomes 0.
    for (const Case& c : cases) {
        try {
            c.v.AsDouble();
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const EVariantError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    try {
        (void)(TVariant(1) + TVariant("x"));
        FAIL() << "no exception";
    } catch (const EVariantError& e) {
        // The message names the kind of the operand that failed, here the right one, and not that
        // of the number beside it.
        EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Double)");
    }
}

TEST(TVariantTest, AsString)
{
    EXPECT_EQ(TVariant().AsString(), "");
    EXPECT_EQ(TVariant(true).AsString(), "True");
    EXPECT_EQ(TVariant(false).AsString(), "False");
    EXPECT_EQ(TVariant(-42).AsString(), "-42");
    EXPECT_EQ(TVariant(0.1).AsString(), "0.1");
    // Reading the text back must give the identical double, which a fixed small number of digits
    // would not.
    EXPECT_EQ(TVariant(1.0 / 3.0).AsString().toDouble(), 1.0 / 3.0); // shortest exact text
    EXPECT_EQ(TVariant("x y").AsString(), "x y");
}

} // namespace
