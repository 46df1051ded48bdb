// The figures' ticks, tick labels and edge numbers, computed without
// drawing.

#include "FigureLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// One call of NiceTicks with its four arguments, and what must come back: ticks within a
// tolerance, labels letter for letter.
struct TickCase {
    double lo, hi;
    int maxTicks;
    bool integral;
    std::vector<double> ticks;
    // The labels of one axis are written alike: beside "0.5" the tick 1 becomes "1.0", and 5e7
    // beside 1.5e8 becomes "0.5e8"; zero stays a bare "0".
    QStringList labels;
};

TEST(TFigureLayoutTest, TicksAreRoundValuesWithinTheRange)
{
    // The two rows for -1.3 .. 1.3 pin where the step changes: 6 for maxTicks gives a step of 1, 7
    // gives 0.5.
    const TickCase cases[] = {
        {0, 1, 6, false, {0, 0.2, 0.4, 0.6, 0.8, 1}, {"0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
        {0.37, 3.1, 7, false, {0.5, 1, 1.5, 2, 2.5, 3}, {"0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}},
        {0, 63, 7, true, {0, 20, 40, 60}, {"0", "20", "40", "60"}},
        // Hits: never a fraction, however few.
        {0, 3, 10, true, {0, 1, 2, 3}, {"0", "1", "2", "3"}},
        {-1.3, 1.3, 6, false, {-1, 0, 1}, {"-1", "0", "1"}},
        {-1.3, 1.3, 7, false, {-1, -0.5, 0, 0.5, 1}, {"-1.0", "-0.5", "0", "0.5", "1.0"}},
        {1020, 2980, 8, false, {1500, 2000, 2500}, {"1500", "2000", "2500"}},
        {3e7, 1.6e8, 6, false, {5e7, 1e8, 1.5e8}, {"0.5e8", "1.0e8", "1.5e8"}},
        {1.1e-5, 4.2e-5, 5, false, {2e-5, 3e-5, 4e-5}, {"2e-5", "3e-5", "4e-5"}},
        {5, 5, 6, false, {5}, {"5"}},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " .. " << c.hi);
        const std::vector<double> ticks = NiceTicks(c.lo, c.hi, c.maxTicks, c.integral);
        ASSERT_EQ(ticks.size(), c.ticks.size());
        // The tolerance is relative above 1 and absolute below it: 1.5e8 may be off by 1.5e-4, 0.2
        // by 1e-12.
        for (std::size_t i = 0; i < ticks.size(); ++i)
            EXPECT_NEAR(ticks[i], c.ticks[i], 1e-12 * std::max(1.0, std::abs(c.ticks[i])));
        EXPECT_EQ(TickLabels(ticks), c.labels);
    }
}

// Far ends of a double and ranges tiny beside their values still give
// short labels, distinct where the ticks are.
TEST(TFigureLayoutTest, LabelsStayShortAndDistinct)
{
    // The width of -big .. big overflows a double to infinity, so ticks derived from a plain hi -
    // lo would not be finite.
    const double big = std::numeric_limits<double>::max();
    const std::pair<double, double> ranges[] = {{-big, big},       {1e6, 1e6 + 1e-3}, {-1e-300, 1e-300},
                                                {1e300, 3e300},    {0.1, 0.1 + 1e-9}, {-7e-12, -3e-12},
                                                {123456, 123457}};
    for (const auto& [lo, hi] : ranges) {
        SCOPED_TRACE(testing::Message() << lo << " .. " << hi);
        const std::vector<double> ticks = NiceTicks(lo, hi, 10, false);
        // Without a tick the loop below would check nothing and the range would pass.
        ASSERT_FALSE(ticks.empty());
        const QStringList labels = TickLabels(ticks);
        ASSERT_EQ(labels.size(), qsizetype(ticks.size()));
        for (qsizetype i = 0; i < labels.size(); ++i) {
            EXPECT_LE(labels[i].size(), TFigureMeasures::MaxTickChars) << labels[i].toStdString();
            EXPECT_FALSE(labels[i].contains(QLatin1Char('+'))) << labels[i].toStdString();
            EXPECT_TRUE(std::isfinite(ticks[std::size_t(i)]));
            if (i > 0) {
                EXPECT_NE(labels[i], labels[i - 1]);
            }
        }
    }
}

TEST(TFigureLayoutTest, EdgeNumbersSkipEvenlyAndKeepTheEnds)
{
    struct Case {
        int count, pitch, labelWidth;
        std::vector<int> labels;
    };
    // Of 104 edges at pitch 20, labels 25 wide fit on every second one. 102 is left out because it
    // stands only 20 from the last, 103, which must be kept.
    std::vector<int> every2;
    for (int n = 0; n <= 100; n += 2)
        every2.push_back(n);
    every2.push_back(103);
    // With pitch 5 and width 18 the step is 5, and 10 gives way to the last edge, 11.
    const Case cases[] = {
        {1, 20, 18, {0}},
        {5, 20, 18, {0, 1, 2, 3, 4}},
        {104, 20, 25, every2},
        {12, 5, 18, {0, 5, 11}},
        // 20 would crowd the last.
        {31, 2, 25, {0, 30}},
        {0, 20, 18, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(EdgeLabels(c.count, c.pitch, c.labelWidth), c.labels);
    }
}

} // namespace
