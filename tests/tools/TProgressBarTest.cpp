// The progress line's time estimate.

#include "Progress.h"

#include <gtest/gtest.h>

namespace {

// The progress line's estimate waits for 100 steps and 2 % of the run.
TEST(TProgressBarTest, EstimateWaitsForEnoughSteps)
{
    struct Case {
        int done, count;
        bool shown;
    };
    for (const Case& c : {Case{1, 10000, false}, Case{99, 1000, false}, Case{100, 1000, true},
                          Case{150, 10000, false}, Case{200, 10000, true}, Case{10000, 10000, true}}) {
        const auto left = EstimateSecondsLeft(c.done, c.count, 2.0);
        EXPECT_EQ(left.has_value(), c.shown) << c.done << " of " << c.count;
        if (left) {
            EXPECT_DOUBLE_EQ(*left, 2.0 * (c.count - c.done) / c.done);
        }
    }
}

} // namespace
