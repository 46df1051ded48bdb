/*
 * Runs TDBStatistics over small SQLite tables and compares its thirteen statistics with values
 * worked by hand, with an independent two-pass calculation or with 128-bit integer arithmetic. The
 * usual path is that tableOf builds a table, statsOn ties a component to a query and sets the
 * bounds, and expectStatistics calls the getters through a table of member pointers. Several tests
 * repeat their checks in two modes, with getters that count from the stored values and after
 * GetAllStats has cached the results, and both modes must agree. Positions count from 0 and the
 * lowest normalised bound is 1, so the first record enters no statistic. Other tests pin the state
 * around the numbers: when stored values are forgotten, where the cursor is left and what a
 * message handler may do during the walk.
 */
#include "TDBStats.h"

#include "SysUtils.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "db/DB.h"

#include <QMetaObject>
#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Getter = long double (TDBStatistics::*)();

// Pairs a getter with the label used in failure messages, so that one loop can call them all
// through a member pointer.
struct Statistic {
    const char* name;
    Getter get;
};

// The order is a contract: reference(), kZeros and the hand-written lists are matched to these
// entries by index. A new entry needs a value at the same place in each of them.
const Statistic kStatistics[] = {
    {"Mean", &TDBStatistics::GetMean},
    {"Sum", &TDBStatistics::GetSum},
    {"SumOfSquares", &TDBStatistics::GetSumOfSquares},
    {"MinValue", &TDBStatistics::GetMinValue},
    {"MaxValue", &TDBStatistics::GetMaxValue},
    {"StdDev", &TDBStatistics::GetStdDev},
    {"PopnStdDev", &TDBStatistics::GetPopnStdDev},
    {"Variance", &TDBStatistics::GetVariance},
    {"PopnVariance", &TDBStatistics::GetPopnVariance},
    {"TotalVariance", &TDBStatistics::GetTotalVariance},
    {"Norm", &TDBStatistics::GetNorm},
    {"Skew", &TDBStatistics::GetSkew},
    {"Kurtosis", &TDBStatistics::GetKurtosis},
};

/// The thirteen statistics in the order of kStatistics.
using Expected = std::vector<long double>;

/// Reference values by the textbook definitions (two passes, central
/// moments), written independently of the component.
Expected reference(const std::vector<double>& x)
{
    // Precondition: x is not empty, since x[0] seeds the minimum and maximum. One value would
    // divide by n - 1 = 0, and equal values would make the skew 0 / 0, so the tests for those
    // cases write out their expected lists instead.
    const long double n = static_cast<long double>(x.size());
    long double s1 = 0, s2 = 0, lo = x[0], hi = x[0];
    for (double v : x) {
        s1 += v;
        s2 += static_cast<long double>(v) * v;
        lo = std::min<long double>(lo, v);
        hi = std::max<long double>(hi, v);
    }
    // The mean has to be complete before the central moments are summed, hence the second loop.
    // Taking deviations from the mean avoids the subtraction of two large sums that S2 - S1^2 / n
    // needs.
    const long double m = s1 / n;
    long double c2 = 0, c3 = 0, c4 = 0;
    for (double v : x) {
        const long double d = v - m;
        c2 += d * d;
        c3 += d * d * d;
        c4 += d * d * d * d;
    }
    const long double mu2 = c2 / n, mu3 = c3 / n, mu4 = c4 / n;
    // The sample figures divide c2 by n - 1 and the population figures by n. Kurtosis is the plain
    // ratio mu4 / mu2^2, without 3 taken off, so a normal distribution would give about 3.
    return {m,
            s1,
            s2,
            lo,
            hi,
            std::sqrt(c2 / (n - 1)),
            std::sqrt(mu2),
            c2 / (n - 1),
            mu2,
            c2,
            std::sqrt(s2),
            mu3 / std::pow(mu2, 1.5L),
            mu4 / (mu2 * mu2)};
}

// Calls the getters in table order on one component, so the first call may trigger the fill and
// the later ones work on the stored values. The expected list must hold thirteen entries, as it is
// indexed without a check.
void expectStatistics(TDBStatistics& stats, const Expected& expected, long double tolerance,
                      const std::string& label)
{
    for (std::size_t i = 0; i < std::size(kStatistics); ++i) {
        const Getter get = kStatistics[i].get;
        const long double got = (stats.*get)();
        const long double want = expected[i];
        // Tested on its own so that a NaN or an infinity is reported as such, apart from a plain
        // difference in value.
        EXPECT_TRUE(std::isfinite(got)) << label << " " << kStatistics[i].name;
        // The tolerance is relative for wanted values above 1 and absolute below. With 1e-15, a
        // wanted 232 may be off by 2.32e-13 and a wanted 0.5 by 1e-15. A tolerance of 0 demands
        // equality.
        EXPECT_LE(std::fabs(got - want), tolerance * std::max(1.0L, std::fabs(want)))
            << label << " " << kStatistics[i].name << ": got " << static_cast<double>(got) << ", want "
            << static_cast<double>(want);
    }
}

const Expected kZeros(13, 0.0L);

/// A table t(x) with the given values in rowid order (a NaN is stored NULL).
std::unique_ptr<TestDatabase> tableOf(const std::vector<double>& values, const QString& decl = "x REAL")
{
    // One single-column row per value. An invalid QVariant stands for NULL, which lets a plain
    // list of doubles describe a column with gaps.
    std::vector<std::vector<QVariant>> rows;
    for (double v : values)
        rows.push_back({std::isnan(v) ? QVariant() : QVariant(v)});
    return std::make_unique<TestDatabase>("t", QStringList{decl}, rows);
}

// The bounds are handed over raw; GetRange normalises them later against the record count taken in
// setDataSet. The component does not own the dataset, so the caller keeps the database alive as
// long as the component is used.
std::unique_ptr<TDBStatistics> statsOn(TDataSet* ds, const QString& field, int lower, int upper)
{
    auto stats = std::make_unique<TDBStatistics>();
    stats->setDataSet(ds);
    stats->setDataField(field);
    stats->setUpperBound(upper);
    stats->setLowerBound(lower);
    return stats;
}

// Marks a NULL for tableOf. It has to be recognised with std::isnan, because a NaN compares
// unequal even to itself.
constexpr double kNull = std::numeric_limits<double>::quiet_NaN();
const QString kSelect = QStringLiteral("SELECT * FROM t ORDER BY rowid");

} // namespace

// GetRange returns UpperBound - LowerBound after normalising both, and the values counted sit at
// positions LowerBound to UpperBound - 1. Bounds 0 and 5 over five records become 1 and 5, which
// gives 4 values at positions 1 to 4.
TEST(TDBStatisticsTest, GetRangeNormalisesTheBounds)
{
    const int intMax = std::numeric_limits<int>::max();
    struct Case {
        int records, lower, upper;
        int wantLower, wantUpper, wantRange;
    };
    // An UpperBound below 1 becomes LowerBound + 1: bounds 3 and -2 give 3 and 4. A LowerBound
    // past the end falls back to 1 and an UpperBound past the end to the record count, so 7 and 9
    // over five records give 1 and 5.
    const Case cases[] = {
        {5, 0, 0, 1, 2, 1},          // defaults: the second record alone
        {5, 0, 5, 1, 5, 4},          // UpperBound = N: records 2 .. N
        {1, 0, 1, 1, 1, 0},          // one record: nothing
        {5, 4, 2, 2, 4, 2},          // exchanged
        {5, 3, -2, 3, 4, 1},         // UpperBound below 1
        {5, 7, 9, 1, 5, 4},          // LowerBound past the end
        {5, 2, 50, 2, 5, 3},         // UpperBound past the end
        {5, -4, 3, 1, 3, 2},         // LowerBound below 1
        {0, 0, 0, 1, 0, -1},         // no records
        {5, intMax, 0, 1, 5, 4},     // LowerBound + 1 would overflow
        {5, intMax, intMax, 1, 5, 4},
    };
    for (const Case& k : cases) {
        // The numbers stored do not matter here; the table only has to have the right number of
        // records.
        std::vector<double> values;
        for (int i = 0; i < k.records; ++i)
            values.push_back(i);
        auto db = tableOf(values);
        auto stats = statsOn(db->NewQuery(kSelect), "x", k.lower, k.upper);
        const std::string label = std::to_string(k.records) + ": " + std::to_string(k.lower) + ".."
                                  + std::to_string(k.upper);
        // GetRange has to come first, because it is the call that writes the normalised bounds
        // back to the two properties read next.
        EXPECT_EQ(stats->GetRange(), k.wantRange) << label;
        EXPECT_EQ(stats->LowerBound(), k.wantLower) << label;
        EXPECT_EQ(stats->UpperBound(), k.wantUpper) << label;
        // Normalised bounds stay where they are.
        EXPECT_EQ(stats->GetRange(), k.wantRange) << label;
    }
}

TEST(TDBStatisticsTest, RangeIsCappedAtTheStore)
{
    // Rows 1 .. 100 005; with UpperBound = N the range would be 100 004.
    TestDatabase db({"CREATE TABLE t (x INTEGER)",
                     "INSERT INTO t WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM c WHERE v < 100005) "
                     "SELECT v FROM c"});
    // A bound of 100005 equals the record count, so it is the capacity of the store, not the end
    // of the table, that cuts the range. UpperBound is pulled back to 1 + 100000 to match.
    TQuery* q = db.NewQuery(kSelect);
    auto stats = statsOn(q, "x", 0, 100005);
    EXPECT_EQ(stats->GetRange(), 100000);
    EXPECT_EQ(stats->LowerBound(), 1);
    EXPECT_EQ(stats->UpperBound(), 100001);
    stats->GetAllStats();
    // Records at positions 1 .. 100 000 hold 2 .. 100 001; the extra walked
    // record (100 002) finds the store full.
    EXPECT_EQ(stats->Values(0), 2.0);
    // Index i holds i + 2, so the last index, 99999, holds 100001. A different number here would
    // mean that the surplus record had overwritten a stored one.
    EXPECT_EQ(stats->Values(TDBStatistics::MaxValues - 1), 100001.0);
    EXPECT_EQ(static_cast<double>(stats->GetMinValue()), 2.0);
    EXPECT_EQ(static_cast<double>(stats->GetMaxValue()), 100001.0);
    // The sum of 2 to 100001 is the sum of 1 to 100001 less the 1 that sits in the first record.
    EXPECT_EQ(static_cast<double>(stats->GetSum()), 100001.0 * 100002.0 / 2.0 - 1.0);
    // The query was closed before the walk, so the component opened it itself and has to close it
    // again.
    EXPECT_FALSE(q->Active());
}

TEST(TDBStatisticsTest, ThirteenStatisticsOfASmallTable)
{
    // The first record (1000) belongs to no statistic.
    const std::vector<double> values = {1000, 2, 4, 4, 4, 5, 5, 7, 9};
    // Worked by hand: n 8, mean 5, deviations -3 -1 -1 -1 0 0 2 4.
    const Expected byHand = {5, 40, 232, 2, 9, std::sqrt(32.0L / 7), 2, 32.0L / 7, 4, 32, std::sqrt(232.0L),
                             5.25L / 8, 44.5L / 16};
    auto db = tableOf(values);
    TQuery* q = db->NewQuery(kSelect);

    // Single getters fill the store on first need but do not cache results, so Filled turns true
    // while Calculated stays false.
    auto single = statsOn(q, "x", 0, 9);
    expectStatistics(*single, byHand, 1e-15L, "single getters");
    EXPECT_TRUE(single->Filled());
    EXPECT_FALSE(single->Calculated());

    // A second component is used so that its fill and its cached results owe nothing to the first
    // one.
    auto all = statsOn(q, "x", 0, 9);
    all->GetAllStats();
    EXPECT_TRUE(all->Calculated());
    expectStatistics(*all, byHand, 1e-15L, "GetAllStats");
}

TEST(TDBStatisticsTest, StatisticsOfIrregularValuesMatchTheDefinitions)
{
    // The fixed seed gives the same sixty values in each run, so a failure can be reproduced.
    RandSeed = 77;
    std::vector<double> values;
    for (int i = 0; i < 60; ++i)
        values.push_back(1000.0 * Random() * Random() - 120.0);
    auto db = tableOf(values);
    // Dropping the first element mirrors the component, whose range starts at position 1. The
    // bounds 0 and 60 below normalise to 1 and 60, which leaves 59 values.
    const Expected want = reference(std::vector<double>(values.begin() + 1, values.end()));
    for (bool cached : {false, true}) {
        auto stats = statsOn(db->NewQuery(kSelect), "x", 0, 60);
        if (cached)
            stats->GetAllStats();
        // The tolerance is wider than for the hand-worked table, because the reference takes a
        // different route to the same figures and rounds at other places.
        expectStatistics(*stats, want, 1e-12L, cached ? "GetAllStats" : "single getters");
    }
}

TEST(TDBStatisticsTest, NullReadsAsZero)
{
    auto db = tableOf({50, 7, kNull, 3});
    auto stats = statsOn(db->NewQuery(kSelect), "x", 0, 4);
    stats->GetAllStats();
    // A NULL is stored as 0 and still counts as an observation: 7, NULL and 3 have the mean 10 /
    // 3, not 5.
    EXPECT_EQ(stats->Values(1), 0.0);
    expectStatistics(*stats, reference({7, 0, 3}), 1e-15L, "with null");
}

TEST(TDBStatisticsTest, OnlyNumericFieldClassesAreRead)
{
    // The first row holds 100 in the numeric columns, so a sum that wrongly included it would
    // stand out. The text values '7' and '70' could be converted to numbers, so a sum of 0 for txt
    // shows that the field class decides, not the content.
    TestDatabase db({"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, f REAL, c DECIMAL(10,2), "
                     "i INTEGER, s SMALLINT, w WORD, big BIGINT, txt TEXT, b BOOLEAN, d DATE)",
                     "INSERT INTO t (f, c, i, s, w, big, txt, b, d) VALUES "
                     "(100, 100, 100, 100, 100, 100, '100', 1, '2024-01-01'), "
                     "(1.5, 2.25, 3, 4, 5, 6, '7', 1, '2024-01-02'), "
                     "(2.5, 0.75, 30, 40, 50, 60, '70', 0, '2024-01-03')"});
    TQuery* q = db.Open(kSelect);
    struct Case {
        const char* field;
        std::function<bool(TField*)> isClass;
        double sum; // of records 2 and 3; 0 when nothing is read
    };
    const Case cases[] = {
        {"id", [](TField* f) { return dynamic_cast<TAutoIncField*>(f) != nullptr; }, 5},
        {"f", [](TField* f) { return dynamic_cast<TFloatField*>(f) != nullptr; }, 4},
        {"c", [](TField* f) { return dynamic_cast<TCurrencyField*>(f) != nullptr; }, 3},
        {"i", [](TField* f) { return dynamic_cast<TIntegerField*>(f) != nullptr; }, 33},
        {"s", [](TField* f) { return dynamic_cast<TSmallintField*>(f) != nullptr; }, 44},
        {"w", [](TField* f) { return dynamic_cast<TWordField*>(f) != nullptr; }, 55},
        {"big", [](TField* f) { return dynamic_cast<TLargeintField*>(f) != nullptr; }, 66},
        {"txt", [](TField* f) { return dynamic_cast<TStringField*>(f) != nullptr; }, 0},
        {"b", [](TField* f) { return dynamic_cast<TBooleanField*>(f) != nullptr; }, 0},
        {"d", [](TField* f) { return dynamic_cast<TDateField*>(f) != nullptr; }, 0},
    };
    for (const Case& k : cases) {
        // Guards the case itself: without the expected field class, the sum would prove nothing
        // about how that class is treated.
        ASSERT_TRUE(k.isClass(q->FieldByName(k.field))) << k.field;
        // The components share one open query, and a walk leaves the cursor where it ended. Each
        // fill must therefore go to its own starting record and not rely on the current one.
        auto stats = statsOn(q, k.field, 0, 3);
        EXPECT_EQ(static_cast<double>(stats->GetSum()), k.sum) << k.field;
        // Text, boolean and date fields still complete the fill; their records are stored as
        // zeros.
        EXPECT_TRUE(stats->Filled()) << k.field;
    }
}

TEST(TDBStatisticsTest, TextFieldReadsZerosAfterANumericOne)
{
    TestDatabase db("t", {"x REAL", "name TEXT"}, {{1.0, "a"}, {2.0, "b"}, {3.0, "c"}});
    TQuery* q = db.Open(kSelect);
    auto stats = statsOn(q, "x", 0, 3);
    // Precondition for the rest: the store now holds 2 and 3, which must not survive the change of
    // field.
    ASSERT_EQ(static_cast<double>(stats->GetSum()), 5.0);
    stats->setDataField("name");
    stats->GetAllStats();
    EXPECT_TRUE(stats->Filled());
    expectStatistics(*stats, kZeros, 0, "text field");
}

TEST(TDBStatisticsTest, AllEqualValuesSpreadNothing)
{
    // 0.1 has no exact binary form: the spread must still come out as 0.
    auto db = tableOf({5, 0.1, 0.1, 0.1});
    // The cast widens the first factor, so the product keeps long double precision. The value is
    // the double nearest to 0.1, as the table stores it, not the decimal 0.1.
    const long double s2 = 3 * static_cast<long double>(0.1) * 0.1;
    // Skew and kurtosis are 0 by convention here. Dividing by the zero variance would give NaN,
    // which is also why reference() does not supply this list.
    const Expected want = {static_cast<long double>(0.1) * 3 / 3, static_cast<long double>(0.1) * 3, s2, 0.1, 0.1,
                           0, 0, 0, 0, 0, std::sqrt(s2), 0, 0};
    for (bool cached : {false, true}) {
        auto stats = statsOn(db->NewQuery(kSelect), "x", 0, 4);
        if (cached)
            stats->GetAllStats();
        const std::string label = cached ? "GetAllStats" : "single getters";
        expectStatistics(*stats, want, 1e-18L, label);
        // Compared exactly, because the tolerance of 1e-18 above would let a tiny rounding residue
        // through as if the spread were 0.
        EXPECT_EQ(stats->GetVariance(), 0.0L) << label;
        EXPECT_EQ(stats->GetSkew(), 0.0L) << label;
        EXPECT_EQ(stats->GetKurtosis(), 0.0L) << label;
        EXPECT_EQ(stats->GetMinValue(), stats->GetMaxValue()) << label;
    }
}

TEST(TDBStatisticsTest, BarelySpreadValuesGiveNoNegativeSpread)
{
    // S2 - S1^2 / n cancels to a small negative number for these three.
    const double a = 1048577.48;
    // The next double above a. Near 2^20 neighbouring doubles are 2^-32 apart, about 2.3e-10, so
    // the true sample deviation of a, b, a is about 1.3e-10 and must stay below the 1e-9 checked
    // at the end.
    const double b = std::nextafter(a, 2 * a);
    auto db = tableOf({0, a, b, a});
    for (bool cached : {false, true}) {
        auto stats = statsOn(db->NewQuery(kSelect), "x", 0, 4);
        if (cached)
            stats->GetAllStats();
        const std::string label = cached ? "GetAllStats" : "single getters";
        // A total variance below 0 would turn into NaN under the square root of the deviations,
        // and the finite check catches that for each getter.
        for (const Statistic& s : kStatistics)
            EXPECT_TRUE(std::isfinite((stats.get()->*s.get)())) << label << " " << s.name;
        EXPECT_GE(stats->GetTotalVariance(), 0.0L) << label;
        EXPECT_GE(stats->GetVariance(), 0.0L) << label;
        EXPECT_GE(stats->GetPopnVariance(), 0.0L) << label;
        EXPECT_LT(stats->GetStdDev(), 1e-9L) << label;
    }
}

TEST(TDBStatisticsTest, SpreadFarFromZeroMatchesExactArithmetic)
{
    // Integer values whose squares exceed the precision of S2: the spread
    // must still come out as exact arithmetic gives it.
    const std::vector<std::vector<long long>> cases = {
        {1000000000001, 1000000000002, 1000000000003, 1000000000006},
        {4503599627370496, 4503599627370497},
        {-999999999999, -1000000000000, -1000000000002, -999999999998, -1000000000003},
        {123456789012, 123456789012, 123456789013},
    };
    for (const auto& values : cases) {
        // Exact total variance (n S2 - S1^2) / n in 128-bit integers.
        __extension__ typedef __int128 Int128;
        // Near 2^52 the squares reach 2^104 and n * s2 about 2^106, which still fits a signed
        // 128-bit integer. The 64-bit mantissa of an x87 long double could not hold such sums
        // exactly.
        Int128 s1 = 0, s2 = 0;
        for (long long v : values) {
            s1 += v;
            s2 += static_cast<Int128>(v) * v;
        }
        const auto n = static_cast<long long>(values.size());
        // The subtraction is done in integers and only the small difference is converted. The
        // first case has the same spread as 1, 2, 3, 6: (4 * 50 - 12^2) / 4 = 14.
        const long double total = static_cast<long double>(n * s2 - s1 * s1) / n;
        const long double want[] = {total, total / (n - 1), total / n, std::sqrt(total / (n - 1)),
                                    std::sqrt(total / n)};
        // The first record never counts.
        std::vector<double> column{0.0};
        for (long long v : values)
            column.push_back(static_cast<double>(v));
        auto db = tableOf(column);
        for (bool cached : {false, true}) {
            auto stats = statsOn(db->NewQuery(kSelect), "x", 0, static_cast<int>(column.size()));
            if (cached)
                stats->GetAllStats();
            const long double got[] = {stats->GetTotalVariance(), stats->GetVariance(), stats->GetPopnVariance(),
                                       stats->GetStdDev(), stats->GetPopnStdDev()};
            const char* names[] = {"TotalVariance", "Variance", "PopnVariance", "StdDev", "PopnStdDev"};
            // Purely relative, unlike expectStatistics, whose floor of 1 would be too lenient for
            // small spreads: the second case has a total variance of 0.5.
            for (int i = 0; i < 5; ++i)
                EXPECT_LE(std::fabs(got[i] - want[i]), 1e-12L * std::fabs(want[i]))
                    << values.front() << (cached ? " cached " : " single ") << names[i] << ": got "
                    << static_cast<double>(got[i]) << ", want " << static_cast<double>(want[i]);
        }
    }
}

TEST(TDBStatisticsTest, RangesWithoutValuesOrWithOneValue)
{
    struct Case {
        const char* what;
        std::vector<double> values;
        int upper;
        Expected want;
        bool calculates;
    };
    // With the upper bound 0, the last case normalises to 1 and 2, which picks the second record
    // alone. Its n - 1 is 0, yet the sample variance must read 0; the norm is sqrt(36) = 6.
    const Case cases[] = {
        {"no records", {}, 0, kZeros, false},
        {"one record", {4}, 1, kZeros, false},
        {"one value", {4, -6, 8}, 0, {-6, -6, 36, -6, -6, 0, 0, 0, 0, 0, 6, 0, 0}, true},
    };
    for (const Case& k : cases) {
        auto db = tableOf(k.values);
        for (bool cached : {false, true}) {
            auto stats = statsOn(db->NewQuery(kSelect), "x", 0, k.upper);
            if (cached)
                stats->GetAllStats();
            // GetAllStats marks the component as calculated only when the range holds a value. An
            // empty range leaves the flag false and the getters answer 0.
            EXPECT_EQ(stats->Calculated(), cached && k.calculates) << k.what;
            expectStatistics(*stats, k.want, 0, std::string(k.what) + (cached ? " cached" : ""));
        }
    }
}

TEST(TDBStatisticsTest, WithoutDataSetEverythingReadsZero)
{
    // FillArray and GetAllStats must return quietly without a dataset and leave both flags false.
    // UpperBound keeps the raw 10, since there is no record count to normalise it against.
    auto owned = std::make_unique<TDBStatistics>();
    TDBStatistics& stats = *owned;
    stats.setDataField("x");
    stats.setUpperBound(10);
    stats.FillArray();
    stats.GetAllStats();
    EXPECT_FALSE(stats.Filled());
    EXPECT_FALSE(stats.Calculated());
    EXPECT_EQ(stats.UpperBound(), 10);
    expectStatistics(stats, kZeros, 0, "no dataset");

    // A dataset freed first reads as nil.
    auto db = tableOf({1, 2, 3});
    // Created directly so that the test can delete it while the component still refers to it.
    auto* q = new TQuery;
    q->setDatabaseName(db->Alias());
    q->SQL().Add(kSelect);
    stats.setDataSet(q);
    delete q;
    EXPECT_EQ(stats.DataSet(), nullptr);
    expectStatistics(stats, kZeros, 0, "freed dataset");
}

TEST(TDBStatisticsTest, BoundsChangedAfterTheFillDoNotReread)
{
    auto db = tableOf({0, 10, 20, 30, 40, 50});
    TQuery* q = db->NewQuery(kSelect);
    auto stats = statsOn(q, "x", 0, 6);
    // Three records are in range, but the walk reads one more, so the store ends up with 10, 20,
    // 30 and 40. The extra 40 becomes visible further down.
    stats->setUpperBound(4); // records at positions 1 .. 3
    ASSERT_EQ(static_cast<double>(stats->GetSum()), 60.0);
    // Raises the table values by 1000, so that a second read would show up at once in the sums.
    db->Exec({"UPDATE t SET x = x + 1000"});

    // Single getters count the new range over the stored values: 10, 20, 30, then
    // the extra walked record 40; nothing is read again.
    stats->setLowerBound(2);
    // Bounds 2 and 6 give a range of 4, and the count starts at the first stored value whatever
    // LowerBound says. Hence 10 is included although position 1 now lies outside the bounds.
    stats->setUpperBound(6);
    EXPECT_EQ(static_cast<double>(stats->GetSum()), 10.0 + 20 + 30 + 40);
    // Bounds 2 and 3 leave a range of 1, so GetAllStats caches figures for the first stored value,
    // 10, alone.
    stats->setUpperBound(3);
    stats->GetAllStats();
    EXPECT_EQ(static_cast<double>(stats->GetSum()), 10.0);
    // A calculated component keeps its cache whatever the bounds.
    stats->setLowerBound(1);
    stats->setUpperBound(6);
    EXPECT_EQ(static_cast<double>(stats->GetSum()), 10.0);
    EXPECT_EQ(static_cast<double>(stats->GetMaxValue()), 10.0);
    EXPECT_FALSE(q->Active());
}

TEST(TDBStatisticsTest, AssigningDataSetOrDataFieldForgetsTheValues)
{
    struct Case {
        const char* what;
        std::function<void(TDBStatistics&, TQuery*)> assign;
    };
    // Both assignments name what is already set: the same query, and the same column in another
    // letter case. The reset must therefore follow from the assignment itself, not from a changed
    // value.
    const Case cases[] = {
        {"DataSet", [](TDBStatistics& s, TQuery* q) { s.setDataSet(q); }},
        {"DataField", [](TDBStatistics& s, TQuery*) { s.setDataField("X"); }},
    };
    for (const Case& k : cases) {
        auto db = tableOf({0, 1, 2, 3});
        TQuery* q = db->NewQuery(kSelect);
        auto stats = statsOn(q, "x", 0, 4);
        stats->GetAllStats();
        ASSERT_EQ(static_cast<double>(stats->GetSum()), 6.0);
        db->Exec({"UPDATE t SET x = x * 10"});
        k.assign(*stats, q);
        EXPECT_FALSE(stats->Filled()) << k.what;
        EXPECT_FALSE(stats->Calculated()) << k.what;
        // The getter has to walk the updated table again: 10 + 20 + 30, where stale values would
        // still give 6.
        EXPECT_EQ(static_cast<double>(stats->GetSum()), 60.0) << k.what;
        EXPECT_EQ(static_cast<double>(stats->GetMaxValue()), 30.0) << k.what;
    }
}

TEST(TDBStatisticsTest, RecordCountIsTakenWhenTheDataSetIsAssigned)
{
    auto db = tableOf({0, 1, 2, 3, 4, 5});
    TQuery* q = db->NewQuery(kSelect);
    auto stats = statsOn(q, "x", 0, 100);
    // Taking the count opened the query for a moment; it has to be closed again afterwards.
    EXPECT_FALSE(q->Active());
    db->Exec({"DELETE FROM t WHERE x > 2"});
    // Still six records as far as the component knows: the walk reads past
    // the end, where the last record repeats.
    EXPECT_EQ(stats->GetRange(), 5);
    // Records 0, 1 and 2 remain in the table while the range is still 5, so positions 3 to 5
    // repeat the last value: 1 + 2 + 2 + 2 + 2 = 9.
    EXPECT_EQ(static_cast<double>(stats->GetSum()), 1.0 + 2 + 2 + 2 + 2);
    stats->setDataSet(q);
    // Reassigning the query takes a new count of 3. The UpperBound of 6 left by the earlier
    // normalisation is then past the end and is cut to 3, which gives 3 - 1 = 2.
    EXPECT_EQ(stats->GetRange(), 2);
    EXPECT_EQ(static_cast<double>(stats->GetSum()), 3.0);
}

TEST(TDBStatisticsTest, DataSetThatCannotOpenIsStillAssigned)
{
    auto db = tableOf({0, 1, 2, 3, 4});
    auto stats = statsOn(db->NewQuery(kSelect), "x", 0, 100);
    TQuery* broken = db->NewQuery("SELECT * FROM missing");
    // The assignment tries to open the query for its count, but a failure there must not reach the
    // caller. The error appears when a getter needs the records.
    EXPECT_NO_THROW(stats->setDataSet(broken));
    EXPECT_EQ(stats->DataSet(), broken);
    // The count of the earlier dataset (5) stays.
    EXPECT_EQ(stats->GetRange(), 4);
    const std::string message = MessageText([&] { stats->GetSum(); });
    EXPECT_NE(message.find("no such table: missing"), std::string::npos) << message;
    EXPECT_FALSE(stats->Filled());
    EXPECT_FALSE(broken->Active());
}

TEST(TDBStatisticsTest, UnknownFieldPassesTheDataSetsError)
{
    auto db = tableOf({0, 1, 2});
    for (bool open : {false, true}) {
        TQuery* q = open ? db->Open(kSelect) : db->NewQuery(kSelect);
        // The field name is not looked up when it is assigned; it fails on the walk. Filled stays
        // false after the failure, so the next call walks again and reports the same error.
        auto stats = statsOn(q, "nope", 0, 3);
        EXPECT_EQ(MessageText([&] { stats->GetMean(); }), "Field 'nope' not found") << open;
        EXPECT_EQ(MessageText([&] { stats->GetAllStats(); }), "Field 'nope' not found") << open;
        EXPECT_FALSE(stats->Filled()) << open;
        EXPECT_FALSE(stats->Calculated()) << open;
        // A dataset opened for the walk is closed again; an open one stays open.
        EXPECT_EQ(q->Active(), open);
    }
}

TEST(TDBStatisticsTest, WalkLeavesAnOpenDataSetWhereItEnded)
{
    auto db = tableOf({0, 1, 2, 3, 4, 5, 6});
    TQuery* open = db->Open(kSelect);
    auto stats = statsOn(open, "x", 0, 4); // positions 1 .. 3, then one more
    stats->FillArray();
    EXPECT_TRUE(open->Active());
    // Four records are read, the 2nd to the 5th, and the cursor moves on after each, so it stops
    // on record 6. The table has seven records, so this is not merely the end of the table.
    EXPECT_EQ(open->RecNo(), 6);
    EXPECT_EQ(stats->Values(3), 4.0);

    TQuery* closed = db->NewQuery(kSelect);
    auto other = statsOn(closed, "x", 0, 4);
    other->FillArray();
    EXPECT_FALSE(closed->Active());
    EXPECT_EQ(other->Values(3), 4.0);
}

TEST(TDBStatisticsTest, MessagesAreProcessedBeforeEveryRecordAndDuringGetAllStats)
{
    struct Case {
        std::vector<double> values;
        std::vector<int> recNos; // cursor position (1-based) at every call
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5}, {2, 3, 4, 5, 6, 6, 6}},  // fill of four records, then three calls
        {{0, 7, 7, 7, 7, 7}, {2, 3, 4, 5, 6, 6}},     // all equal: two calls
    };
    for (const Case& k : cases) {
        auto db = tableOf(k.values);
        TQuery* q = db->Open(kSelect);
        // Bounds 1 and 4 give a range of 3 and therefore four records walked, at cursor positions
        // 2 to 5. The calls at position 6 come after the fill, while GetAllStats calculates.
        auto stats = statsOn(q, "x", 1, 4);
        std::vector<int> seen;
        // Receiver of the queued calls. Qt drops events still pending for a destroyed QObject, so
        // the last self-posted call cannot reach the locals of a finished case.
        QObject context;
        // Re-posts itself, so each processing of messages delivers it once.
        std::function<void()> listen = [&] {
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    seen.push_back(q->RecNo());
                    listen();
                },
                Qt::QueuedConnection);
        };
        listen();
        stats->GetAllStats();
        EXPECT_EQ(seen, k.recNos);
    }
}

TEST(TDBStatisticsTest, DataSetFreedByAHandlerEndsTheFill)
{
    auto db = tableOf({0, 1, 2, 3, 4, 5});
    auto* q = new TQuery;
    q->setDatabaseName(db->Alias());
    q->SQL().Add(kSelect);
    q->Open();
    auto stats = statsOn(q, "x", 0, 6);
    QObject context;
    // Queued after statsOn has finished, so it runs when the fill first processes messages, before
    // a record has been read. The component has to notice the vanished dataset and give up with a
    // sum of 0.
    QMetaObject::invokeMethod(&context, [&] { delete q; }, Qt::QueuedConnection);
    EXPECT_EQ(static_cast<double>(stats->GetSum()), 0.0);
    EXPECT_EQ(stats->DataSet(), nullptr);
    EXPECT_FALSE(stats->Filled());
}

TEST(TDBStatisticsTest, PropertiesArePublished)
{
    auto db = tableOf({1, 2});
    TQuery* q = db->NewQuery(kSelect);
    auto owned = std::make_unique<TDBStatistics>();
    TDBStatistics& stats = *owned;
    // The variant must carry exactly the property type TDataSet*, hence the cast from TQuery*.
    EXPECT_TRUE(stats.setProperty("DataSet", QVariant::fromValue(static_cast<TDataSet*>(q))));
    EXPECT_TRUE(stats.setProperty("DataField", QStringLiteral("x")));
    EXPECT_TRUE(stats.setProperty("LowerBound", 0));
    EXPECT_TRUE(stats.setProperty("UpperBound", 2));
    EXPECT_EQ(stats.DataSet(), q);
    EXPECT_EQ(stats.property("DataField").toString(), QStringLiteral("x"));
    EXPECT_EQ(static_cast<double>(stats.GetSum()), 2.0);
    // LowerBound was written as 0; GetSum normalised it on the way, and the property shows the
    // result.
    EXPECT_EQ(stats.property("LowerBound").toInt(), 1);
}
