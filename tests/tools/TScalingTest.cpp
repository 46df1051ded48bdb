// The scaling of input fields: statistics over sets larger than the field
// statistics component holds, and the scaling file.

#include "SOMMemoryDataSet.h"
#include "Scaling.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Builds an open data set with the single column "v", one record per value and no NULLs. It is
// constructed with `owner` and the test never deletes it, so `owner` must outlive its use.
TMemoryDataSet* dataSetOf(const std::vector<double>& values, TComponent* owner)
{
    TMemoryColumn c;
    c.Name = QStringLiteral("v");
    c.Num = values;
    c.Nulls.assign(values.size(), 0);
    auto* set = new TMemoryDataSet(owner);
    std::vector<TMemoryColumn> columns;
    columns.push_back(std::move(c));
    // The count comes from `values`, since `c` has been moved from by now.
    set->SetColumns(std::move(columns), static_cast<int>(values.size()));
    set->Open();
    return set;
}

// Every value counts, the first record too and past the component's
// 100 000 values: the sets' statistics are combined.
TEST(TScalingTest, StatisticsCoverEveryRecordOfLargeTables)
{
    // A handful, exactly the component's 100 000, and more than twice that.
    for (const int count : {5, 100000, 250001}) {
        SCOPED_TRACE(count);
        std::vector<double> values;
        // The largest product, 250000 * 7919 = 1979750000, still fits a 32-bit int. The values are
        // multiples of 0.5 from 1e6 to 1e6 + 504, which doubles hold exactly.
        for (int i = 0; i < count; ++i)
            values.push_back(1e6 + (i * 7919 % 1009) * 0.5);
        values[0] = -500; // the smallest, at the position the component skips
        TComponent owner;
        TMemoryDataSet* set = dataSetOf(values, &owner);
        long double sum = 0;
        for (double v : values)
            sum += v;
        const long double mean = sum / count;
        long double ss = 0;
        for (double v : values)
            ss += (v - mean) * (v - mean);
        double hi = values[0];
        for (double v : values)
            hi = std::max(hi, v);

        const TScaling z = ComputeScaling(*set, {QStringLiteral("v")}, TScaleMethod::ZScore);
        ASSERT_EQ(z.Fields.size(), 1u);
        EXPECT_NEAR(z.Fields[0].Offset, static_cast<double>(mean), 1e-9);
        // The divisor is the sample standard deviation, hence count - 1.
        EXPECT_NEAR(z.Fields[0].Divisor, static_cast<double>(std::sqrt(ss / (count - 1))), 1e-9);
        const TScaling range = ComputeScaling(*set, {QStringLiteral("v")}, TScaleMethod::Range);
        EXPECT_EQ(range.Fields[0].Offset, -500.0);
        // Exact comparison works because the values are halves: with 5 records the largest is
        // 1000428, so the divisor is 1000928.
        EXPECT_EQ(range.Fields[0].Divisor, hi + 500.0);
    }
}

TEST(TScalingTest, ScalingFileReadsBackExactly)
{
    TScaling s;
    s.Method = TScaleMethod::ZScore;
    // The name needs its quotes escaped, 0.1 + 0.2 needs 17 significant digits, and -1e-310 is
    // subnormal.
    s.Fields = {{QStringLiteral("a \"b\""), 0.1 + 0.2, 1.0 / 3.0}, {QStringLiteral("c"), -1e-310, 6.02214076e23}};
    const TScaling back = ParseScalingFile(ScalingFileBytes(s), QStringLiteral("f"));
    EXPECT_EQ(back.Method, s.Method);
    ASSERT_EQ(back.Fields.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.Fields[i].Field, s.Fields[i].Field);
        EXPECT_EQ(back.Fields[i].Offset, s.Fields[i].Offset);
        EXPECT_EQ(back.Fields[i].Divisor, s.Fields[i].Divisor);
    }
    // Empty text, a root that is no object, an unknown method, no fields and a number given as a
    // string all end in the same message.
    for (const char* bad : {"", "[]", "{\"scaling\": \"log\", \"fields\": [{\"field\": \"a\", \"offset\": 0, \"divisor\": 1}]}",
                            "{\"scaling\": \"z\", \"fields\": []}",
                            "{\"scaling\": \"z\", \"fields\": [{\"field\": \"a\", \"offset\": \"0\", \"divisor\": 1}]}"})
        EXPECT_EQ(MessageOf([&] { ParseScalingFile(bad, QStringLiteral("f")); }),
                  QStringLiteral("File 'f' is not a scaling file"))
            << bad;
}

} // namespace
