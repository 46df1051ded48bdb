/*
 * Formatting, rounding and the random generator are compared with worked values. The format and
 * rounding checks run tables of input and expected result, and bad arguments must raise
 * EConvertError. The generator keeps its state in the global RandSeed, which every Random call
 * steps, so the random tests set it before drawing.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SysUtilsTest, FormatFillsDirectives)
{
    struct Case {
        const char* format;
        std::initializer_list<FormatArg> args;
        const char* expected;
    };
    // Width is a minimum and cuts nothing: %2.5f still prints all seven characters of 0.12346. For
    // integers the precision pads with zeros, so 5 under %.3d becomes 005.
    const Case cases[] = {
        {"XDim value %d out of bounds", {0}, "XDim value 0 out of bounds"},
        {"Input index %d out of bounds", {-1}, "Input index -1 out of bounds"},
        {"Field %s not found", {"regno"}, "Field regno not found"},
        {"%2.5f", {0.123456789}, "0.12346"},
        {"%4.5f", {12.5}, "12.50000"},
        {"[%4d|%-4d]", {7, 7}, "[   7|7   ]"},
        {"%.3d", {5}, "005"},
        {"100%%", {}, "100%"},
        {"%8.2f", {-3.14159}, "   -3.14"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Format(QString::fromUtf8(c.format), c.args).toStdString(), c.expected) << c.format;
}

TEST(SysUtilsTest, FormatRejectsMissingOrMismatchedArguments)
{
    EXPECT_THROW(Format(QStringLiteral("%d %d"), {1}), EConvertError);
    EXPECT_THROW(Format(QStringLiteral("%d"), {"text"}), EConvertError);
    EXPECT_THROW(Format(QStringLiteral("%s"), {3}), EConvertError);
}

TEST(SysUtilsTest, RoundGoesToEvenOnHalves)
{
    // 0.49999999999999994 is the largest double below 0.5; adding 0.5 and truncating would round
    // it up to 1.
    const std::pair<double, qint64> cases[] = {
        {0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
        {0.49999999999999994, 0}, {1.4999, 1}, {2.5000001, 3}, {-7.6, -8},
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ(Round(value), expected) << value;
}

TEST(SysUtilsTest, GeneratorFollowsTheLinearCongruence)
{
    RandSeed = 0;
    // The raw sequence: seed <- seed * 134775813 + 1 mod 2^32.
    std::uint32_t expected = 0;
    for (int i = 0; i < 5; ++i) {
        // The product is formed in 64 bits and then masked, which gives the remainder modulo 2^32.
        expected = static_cast<std::uint32_t>((static_cast<std::uint64_t>(expected) * 134775813u + 1u) & 0xffffffffu);
        const double r = Random();
        EXPECT_EQ(RandSeed, expected);
        EXPECT_EQ(r, static_cast<double>(expected) / 4294967296.0);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
    }
    RandSeed = 0;
    Random();
    EXPECT_EQ(RandSeed, 1u);
    Random();
    EXPECT_EQ(RandSeed, 134775814u);

    // Random(n) = (n * seed) >> 32 of the stepped seed.
    RandSeed = 0;
    EXPECT_EQ(Random(100), 0); // seed 1: (100 * 1) >> 32
    // 13477581400 divided by 2^32 is about 3.14, so the draw is 3.
    EXPECT_EQ(Random(100), static_cast<std::int32_t>((100ull * 134775814ull) >> 32));
    EXPECT_EQ(RandSeed, 134775814u);
}

TEST(SysUtilsTest, RandomIntegerStaysInRange)
{
    RandSeed = 12345;
    for (int i = 0; i < 10000; ++i) {
        const int r = Random(7);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 7);
    }
    // With a range of 1 the product stays below 2^32 for every seed, so the shift leaves 0.
    RandSeed = 0xffffffffu;
    EXPECT_EQ(Random(1), 0);
}
