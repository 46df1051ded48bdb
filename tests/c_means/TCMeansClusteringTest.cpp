/*
 * Tests TCMeansClustering, which reads records through a callback and groups them around moving
 * centres. Source serves rows and logs the record numbers asked for, configure sizes a component
 * to those rows, and snapshot turns its state into bytes for comparison before and after a
 * failure. Learn starts with a seeding pass that takes the first records as centres and moves them
 * as running means; later passes reassign the records, raise the pass event and then run a stop
 * test that recalculates exact means. The expected centres, weights and call counts follow from
 * that order. Further tests cover the stream format, the refusal of malformed streams and a
 * replaced distance function.
 */
#include "c_means.h"

#include "Streams.h"
#include "SysUtils.h"
#include "TestSupport.h"

#include <QVariant>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<double>>;

/// Records served by the callback, with a log of the record numbers asked for.
struct Source {
    // Record numbers are zero-based indexes into rows; log grows by one entry per call and is
    // never cleared by Source itself.
    Rows rows;
    std::vector<int> log;

    TGetRecordProc proc()
    {
        // Captures this, so the Source must stay in place and outlive the last Learn that uses it.
        // Values is the component's buffer, already sized to the degree; at() throws if either a
        // record number or a row length does not fit.
        return [this](std::int32_t RecNo, std::vector<double>& Values) {
            log.push_back(RecNo);
            const std::vector<double>& row = rows.at(static_cast<std::size_t>(RecNo));
            for (std::size_t j = 0; j < row.size(); ++j)
                Values.at(j) = row[j];
        };
    }
};

/// A component sized for the rows of src, reading them through src.
void configure(TCMeansClustering& cm, Source& src, int clusters, int maxIteration)
{
    // Setting a dimension reinitialises the weights to 1, so configure also gives a used component
    // a fresh start. The rows must not be empty, as the degree is taken from the first one.
    cm.setNumberOfClusters(clusters);
    cm.setNumberOfRecords(static_cast<int>(src.rows.size()));
    cm.setDegreeOfRecord(static_cast<int>(src.rows.front().size()));
    cm.setMaxIteration(maxIteration);
    cm.setGetRecordProc(src.proc());
}

/// Everything the component would write to a stream, plus what is not streamed
/// but sized by the dimensions: a snapshot to compare before and after a failure.
QByteArray snapshot(TCMeansClustering& cm)
{
    TMemoryStream s;
    cm.SaveToStream(s);
    QByteArray bytes = s.Bytes();
    // Only the lengths of the two assignment rows are added, not their contents.
    bytes.append(QByteArray::number(static_cast<qsizetype>(cm.Assignments(0).size())));
    bytes.append(QByteArray::number(static_cast<qsizetype>(cm.Assignments(1).size())));
    return bytes;
}

/// Header integers followed by raw doubles.
QByteArray streamBytes(std::initializer_list<std::int32_t> header, std::initializer_list<double> tail = {})
{
    // Four bytes per integer and eight per double. With all integers ahead of the doubles, this
    // can describe a complete stream of one cluster, whose size and weight follow the header
    // directly.
    TMemoryStream s;
    for (std::int32_t v : header)
        s.WriteValue(v);
    for (double v : tail)
        s.WriteValue(v);
    return s.Bytes();
}

/// A stream that cannot tell its size, like a pipe.
class TUnsizedStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    // Without a size, a loader cannot compare the lengths promised in the header with the bytes
    // left, so a cut stream has to be detected while reading.
    std::int64_t Size() const override { return -1; }
};

} // namespace

TEST(TCMeansClusteringTest, NewComponentHasOneZeroCentreOfWeightOne)
{
    TCMeansClustering cm;
    EXPECT_EQ(cm.NumberOfClusters(), 1);
    EXPECT_EQ(cm.NumberOfRecords(), 1);
    EXPECT_EQ(cm.DegreeOfRecord(), 1);
    EXPECT_EQ(cm.MaxIteration(), 1);
    EXPECT_EQ(cm.Centers(), Rows({{0.0}}));
    // Counts holds the weights used for the running means and starts at 1, which keeps the first
    // division defined. ClusterSizes holds the members found by the last stop test and starts at
    // 0.
    EXPECT_EQ(cm.Counts(), std::vector<std::int32_t>({1}));
    EXPECT_EQ(cm.ClusterSizes(), std::vector<std::int32_t>({0}));
    // Two assignment rows are kept, one for the current pass and one for the pass before. Pass
    // number modulo 2 selects the row.
    EXPECT_EQ(cm.Assignments(0).size(), 1u);
    EXPECT_EQ(cm.Assignments(1).size(), 1u);
    EXPECT_FALSE(cm.GetRecordProc());
    EXPECT_FALSE(cm.OnAfterIteration());
}

TEST(TCMeansClusteringTest, IntegerPropertiesArePublished)
{
    TCMeansClustering cm;
    for (const char* name : {"NumberOfClusters", "NumberOfRecords", "DegreeOfRecord", "MaxIteration"}) {
        EXPECT_TRUE(cm.setProperty(name, 4)) << name;
        EXPECT_EQ(cm.property(name).toInt(), 4) << name;
    }
    // Four clusters of four values each: both the number of centres and their length follow the
    // properties set by name.
    EXPECT_EQ(cm.Centers(), Rows(4, std::vector<double>(4, 0.0)));
}

TEST(TCMeansClusteringTest, SetterBelowOneRaisesAndChangesNothing)
{
    struct Case {
        const char* message;
        std::function<void(TCMeansClustering&, int)> set;
    };
    const Case cases[] = {
        {"Number of clusters must be over 0", [](TCMeansClustering& c, int v) { c.setNumberOfClusters(v); }},
        {"Number of records must be over 0", [](TCMeansClustering& c, int v) { c.setNumberOfRecords(v); }},
        {"Degree of records must be over 0", [](TCMeansClustering& c, int v) { c.setDegreeOfRecord(v); }},
        {"Max Iteration must be over 0", [](TCMeansClustering& c, int v) { c.setMaxIteration(v); }},
    };
    Source src{{{0, 1}, {1, 0}, {5, 5}}, {}};
    for (const Case& k : cases) {
        for (int bad : {0, -7}) {
            // Each bad value gets a component that has already learned, so the snapshot differs
            // from the defaults and a setter that reset something before raising would be noticed.
            TCMeansClustering cm;
            configure(cm, src, 2, 3);
            cm.Learn();
            const QByteArray before = snapshot(cm);
            EXPECT_EQ(MessageText([&] { k.set(cm, bad); }), k.message) << bad;
            EXPECT_EQ(snapshot(cm), before) << k.message;
        }
    }
}

TEST(TCMeansClusteringTest, DimensionSetterResizesKeepsValuesAndResetsWeights)
{
    Source src{{{1, 2}, {3, 4}, {1, 3}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 1);
    cm.Learn();
    // The third record {1, 3} is nearer to the first seed {1, 2} and pulls it to {1, 2.5}, raising
    // that weight to 2.
    ASSERT_EQ(cm.Centers(), Rows({{1, 2.5}, {3, 4}}));
    ASSERT_EQ(cm.Counts(), std::vector<std::int32_t>({2, 1}));

    // The same value still reinitialises: the weights go back to 1.
    cm.setNumberOfClusters(2);
    EXPECT_EQ(cm.Centers(), Rows({{1, 2.5}, {3, 4}}));
    EXPECT_EQ(cm.Counts(), std::vector<std::int32_t>({1, 1}));

    // Growing the degree keeps the learned values and appends zeros. Adding a cluster likewise
    // keeps the existing centres and appends a zero vector.
    cm.setDegreeOfRecord(3);
    EXPECT_EQ(cm.Centers(), Rows({{1, 2.5, 0}, {3, 4, 0}}));
    cm.setNumberOfClusters(3);
    EXPECT_EQ(cm.Centers(), Rows({{1, 2.5, 0}, {3, 4, 0}, {0, 0, 0}}));
    EXPECT_EQ(cm.Counts(), std::vector<std::int32_t>({1, 1, 1}));
    EXPECT_EQ(cm.ClusterSizes().size(), 3u);
    cm.setNumberOfRecords(7);
    EXPECT_EQ(cm.Assignments(0).size(), 7u);
    EXPECT_EQ(cm.Assignments(1).size(), 7u);
}

TEST(TCMeansClusteringTest, LearnRefusesMoreClustersThanRecords)
{
    Source src{{{0}, {1}, {3}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 3, 5);
    // Three clusters for three records are accepted, although the message says "over": equality is
    // allowed.
    cm.Learn();
    src.log.clear();
    cm.setNumberOfClusters(4);
    const QByteArray before = snapshot(cm);
    EXPECT_EQ(MessageText([&] { cm.Learn(); }), "Number of records must be over number of clusters");
    // The check has to run before the first record is requested; the log was cleared above to show
    // this.
    EXPECT_TRUE(src.log.empty());
    EXPECT_EQ(snapshot(cm), before);
}

TEST(TCMeansClusteringTest, LearnWithoutCallbackRaises)
{
    TCMeansClustering cm;
    // Two clusters and three records satisfy the size check, which leaves the callback as the sole
    // reason for the refusal.
    cm.setNumberOfClusters(2);
    cm.setNumberOfRecords(3);
    const QByteArray before = snapshot(cm);
    EXPECT_EQ(MessageText([&] { cm.Learn(); }), "GetRecordProc is not assigned");
    EXPECT_EQ(snapshot(cm), before);
}

TEST(TCMeansClusteringTest, AsManyClustersAsRecordsEndsAfterFirstPass)
{
    Source src{{{0, 0}, {4, 1}, {-2, 3}, {7, 7}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 4, 10);
    int passes = 0;
    cm.setOnAfterIteration([&](TObject* sender) {
        EXPECT_EQ(sender, &cm);
        ++passes;
    });
    cm.Learn();
    // The event ran after the seeding pass and after pass 1. Pass 1 changed no assignment, so the
    // stop test ended Learn well before the limit of 10.
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(cm.Iteration(), 1);
    EXPECT_EQ(cm.Centers(), src.rows);
    EXPECT_EQ(cm.ClusterSizes(), std::vector<std::int32_t>({1, 1, 1, 1}));
    EXPECT_EQ(cm.Assignments(0), std::vector<std::int32_t>({0, 1, 2, 3}));
    EXPECT_EQ(cm.Assignments(1), std::vector<std::int32_t>({0, 1, 2, 3}));
    // Four reads for seeding, then four to assign and four for the stop test in pass 1.
    EXPECT_EQ(src.log.size(), 4u + 2u * 4u);
}

TEST(TCMeansClusteringTest, OneClusterIsTheMeanOfAllRecords)
{
    Source src{{{1, -2}, {3, 6}, {8, 0}, {-4, 1}, {2, 5}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 1, 10);
    cm.Learn();
    EXPECT_EQ(cm.Iteration(), 1);
    EXPECT_EQ(cm.Centers(), Rows({{2, 2}}));
    EXPECT_EQ(cm.ClusterSizes(), std::vector<std::int32_t>({5}));
    EXPECT_EQ(cm.Assignments(1), std::vector<std::int32_t>(5, 0));
    // With a single centre there is nothing to compare, so even a distant point belongs to cluster
    // 0.
    EXPECT_EQ(cm.Analize({100, -100}), 0);

    // The seeding pass alone: the running mean, moved with weights 1..4.
    TCMeansClustering online;
    configure(online, src, 1, 1);
    online.Learn();
    // Compared with a tolerance because the running mean divides once per record and may round,
    // while the full Learn above ends with a mean taken in one go.
    EXPECT_DOUBLE_EQ(online.Centers()[0][0], 2.0);
    EXPECT_DOUBLE_EQ(online.Centers()[0][1], 2.0);
    // The seed does not raise the weight; the four records after it do, from 1 to 5.
    EXPECT_EQ(online.Counts(), std::vector<std::int32_t>({5}));
}

TEST(TCMeansClusteringTest, EqualDistancesGoToTheLowerCluster)
{
    struct Case {
        Rows seeds;
        std::vector<double> query;
        int expected;
    };
    const Case cases[] = {
        {{{0}, {2}}, {1}, 0},         // tie, lower index is the left centre
        {{{2}, {0}}, {1}, 0},         // tie, lower index is the right centre
        {{{2}, {0}}, {0.9}, 1},       // no tie: the nearer one
        {{{1, 1}, {1, 1}}, {1, 1}, 0}, // equal centres, zero distance
        {{{0, 0}, {2, 0}, {1, 1}}, {1, 0}, 0},
    };
    for (const Case& k : cases) {
        Source src{k.seeds, {}};
        TCMeansClustering cm;
        // With as many records as clusters and one iteration, no record is left to move a centre,
        // so the centres stay exactly at the chosen seeds.
        configure(cm, src, static_cast<int>(k.seeds.size()), 1);
        cm.Learn();
        ASSERT_EQ(cm.Centers(), k.seeds);
        EXPECT_EQ(cm.Analize(k.query), k.expected) << k.query[0];
    }

    // Inside Learn: record 1 lies as far from centre 0 as from centre 1 once
    // centre 1 has moved to 2, and joins cluster 0.
    Source src{{{0}, {1}, {3}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 2);
    cm.Learn();
    // Seeding puts the value 3 into cluster 1 and moves that centre from 1 to (1 + 3) / 2 = 2. In
    // pass 1 the value 1 then has distance 1 to both centres and the lower index wins.
    EXPECT_EQ(cm.Assignments(0), std::vector<std::int32_t>({0, 1, 1}));
    EXPECT_EQ(cm.Assignments(1), std::vector<std::int32_t>({0, 0, 1}));
}

TEST(TCMeansClusteringTest, ClusterThatLosesAllMembersBecomesZeroVector)
{
    // Records 1 and 2 are equal; the tie in pass 1 hands both to cluster 1,
    // so cluster 2 ends the pass without members.
    Source src{{{3}, {5}, {5}, {1}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 3, 2);
    cm.Learn();
    EXPECT_EQ(cm.Assignments(1), std::vector<std::int32_t>({0, 1, 1, 0}));
    // Cluster 0 keeps the values 3 and 1, mean 2. The empty cluster has no mean to calculate, and
    // the test fixes its centre at the origin.
    EXPECT_EQ(cm.ClusterSizes(), std::vector<std::int32_t>({2, 2, 0}));
    EXPECT_EQ(cm.Centers(), Rows({{2}, {5}, {0}}));

    // From the origin it competes again: record 3 (value 1) is nearer to 0
    // than to cluster 0 and moves there in pass 2.
    TCMeansClustering again;
    configure(again, src, 3, 10);
    again.Learn();
    // In pass 2 the value 3 comes first and pulls centre 0 from 2 to (4 * 2 + 3) / 5 = 2.2. The
    // value 1 is then 1.2 away from it but only 1 from the origin, so there is no tie and it moves
    // to cluster 2. Pass 3 changes nothing and ends Learn.
    EXPECT_EQ(again.Iteration(), 3);
    EXPECT_EQ(again.Assignments(again.Iteration() % 2), std::vector<std::int32_t>({0, 1, 1, 2}));
    EXPECT_EQ(again.ClusterSizes(), std::vector<std::int32_t>({1, 2, 1}));
    EXPECT_EQ(again.Centers(), Rows({{3}, {5}, {1}}));
}

TEST(TCMeansClusteringTest, SingleIterationIsTheSeedingPassAlone)
{
    Source src{{{0}, {1}, {3}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 2);
    cm.Learn();
    ASSERT_EQ(cm.ClusterSizes(), std::vector<std::int32_t>({2, 1}));

    // Reinitialising resets the weights but leaves ClusterSizes as they were. That matters below,
    // because a seeding pass does not renew the sizes.
    cm.setNumberOfClusters(2); // weights back to 1
    cm.setMaxIteration(1);
    src.log.clear();
    int passes = 0;
    cm.setOnAfterIteration([&](TObject*) { ++passes; });
    cm.Learn();
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(src.log, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(cm.Iteration(), 0);
    // Running means of the seeding pass; the sizes are those of the last stop test.
    EXPECT_EQ(cm.Centers(), Rows({{0}, {2}}));
    // One move took place: the value 3 pulled centre 1 from 1 to 2 and raised its weight to 2.
    EXPECT_EQ(cm.Counts(), std::vector<std::int32_t>({1, 2}));
    EXPECT_EQ(cm.ClusterSizes(), std::vector<std::int32_t>({2, 1}));
}

TEST(TCMeansClusteringTest, SecondLearnStartsFromAccumulatedWeights)
{
    Source src{{{0}, {1}, {3}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 20);
    cm.Learn();
    EXPECT_EQ(cm.Centers(), Rows({{0.5}, {3}}));
    // Each record assigned in a later pass adds 1 to the weight of its cluster. After seeding the
    // weights are 1 and 2, after pass 1 they are 3 and 3, after pass 2 they are 5 and 4.
    EXPECT_EQ(cm.Counts(), std::vector<std::int32_t>({5, 4}));

    // The seeds return to 0 and 1 but keep the weights 5 and 4. The value 3 now moves centre 1
    // only to (4 * 1 + 3) / 5 = 1.4, so the value 1 stays in cluster 1 in pass 1. The assignments
    // match those of seeding and Learn stops with the means 0 and 2.
    cm.Learn();
    EXPECT_EQ(cm.Centers(), Rows({{0}, {2}}));

    // Reinitialising forgets the weights and the first answer returns.
    cm.setNumberOfRecords(3);
    cm.Learn();
    EXPECT_EQ(cm.Centers(), Rows({{0.5}, {3}}));
}

TEST(TCMeansClusteringTest, CallbackIsCalledOncePerRecordInSeedingAndTwiceInLaterPasses)
{
    Source src{{{0}, {1}, {3}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 20);
    std::vector<std::size_t> atPassEnd;
    cm.setOnAfterIteration([&](TObject*) { atPassEnd.push_back(src.log.size()); });
    cm.Learn();
    // Passes 0, 1, 2; the handler runs before each later pass's stop test.
    EXPECT_EQ(atPassEnd, std::vector<std::size_t>({3, 6, 12}));
    // Seeding reads 3 records, and passes 1 and 2 read 6 each. The modulo check below also fixes
    // the order: each sweep goes through records 0, 1, 2.
    EXPECT_EQ(src.log.size(), 15u);
    for (std::size_t i = 0; i < src.log.size(); ++i)
        EXPECT_EQ(src.log[i], static_cast<int>(i % 3)) << i;
}

TEST(TCMeansClusteringTest, MaxIterationEndsLearnWithoutConvergence)
{
    Source src{{{0}, {1}, {3}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 2);
    cm.Learn();
    // Pass 1 changed record 1's cluster, yet no pass 2 runs.
    EXPECT_EQ(cm.Iteration(), 1);
    // The limit counts the seeding pass, so 2 means pass 0 and pass 1: 3 + 6 reads. The stop test
    // of the last pass still runs, which is why the centres are exact means.
    EXPECT_EQ(src.log.size(), 9u);
    EXPECT_EQ(cm.Centers(), Rows({{0.5}, {3}}));
}

TEST(TCMeansClusteringTest, ExceptionFromCallbackLeavesLearnAtOnce)
{
    Source src{{{0, 1}, {2, 3}, {9, 9}, {8, 8}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 5);
    TGetRecordProc inner = src.proc();
    cm.setGetRecordProc([&](std::int32_t RecNo, std::vector<double>& Values) {
        if (RecNo == 2)
            throw Exception(QStringLiteral("record 2 unreadable"));
        // Not reached for record 2, so the log stops at 0 and 1.
        inner(RecNo, Values);
    });
    EXPECT_EQ(MessageText([&] { cm.Learn(); }), "record 2 unreadable");
    EXPECT_EQ(src.log, std::vector<int>({0, 1}));
    // Learn does not roll back: the two seeds read before the exception stay as centres.
    EXPECT_EQ(cm.Centers(), Rows({{0, 1}, {2, 3}}));

    // From the pass event: the stop test of that pass does not run.
    TCMeansClustering ev;
    // A second source with its own log, so that the reads of this run are counted from zero.
    Source src2{src.rows, {}};
    configure(ev, src2, 2, 5);
    int passes = 0;
    ev.setOnAfterIteration([&](TObject*) {
        if (++passes == 2)
            throw Exception(QStringLiteral("stop"));
    });
    EXPECT_EQ(MessageText([&] { ev.Learn(); }), "stop");
    // Four reads for seeding and four for the assignments of pass 1. The stop test would have
    // brought the log to 12.
    EXPECT_EQ(src2.log.size(), 8u);
    EXPECT_EQ(ev.Iteration(), 1);
}

TEST(TCMeansClusteringTest, CallbackThatResizesTheBufferCannotBreakLearn)
{
    TCMeansClustering cm;
    cm.setNumberOfClusters(1);
    cm.setNumberOfRecords(2);
    cm.setDegreeOfRecord(3);
    cm.setMaxIteration(3);
    std::vector<std::size_t> sizesSeen;
    cm.setGetRecordProc([&](std::int32_t, std::vector<double>& Values) {
        sizesSeen.push_back(Values.size());
        // Shrinks the component's buffer to one value, which a careless callback might do. The
        // buffer has to be back at three values before the next call.
        Values.assign(1, 6.0);
    });
    cm.Learn();
    // Two records are read in seeding, in pass 1 and in its stop test, which makes six calls. One
    // cluster cannot change its assignments, so the limit of 3 is not used up.
    EXPECT_EQ(sizesSeen, std::vector<std::size_t>(6, 3u));
    // The missing components read as 0.
    EXPECT_EQ(cm.Centers(), Rows({{6, 0, 0}}));
}

TEST(TCMeansClusteringTest, AnalizeNeedsDegreeOfRecordValues)
{
    Source src{{{0, 0, 0}, {10, 10, 10}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 3);
    cm.Learn();
    const QByteArray before = snapshot(cm);
    const double two[] = {9, 9};
    EXPECT_EQ(MessageText([&] { cm.Analize(two, 2); }), "Analize needs 3 values");
    EXPECT_EQ(MessageText([&] { cm.Analize(std::vector<double>{9, 9}); }), "Analize needs 3 values");
    // A null pointer is refused even though the count given with it is right.
    EXPECT_EQ(MessageText([&] { cm.Analize(nullptr, 3); }), "Analize needs 3 values");
    EXPECT_EQ(snapshot(cm), before);
    // Values past DegreeOfRecord are ignored.
    EXPECT_EQ(cm.Analize(std::vector<double>{9, 9, 9, -1000}), 1);
    const double four[] = {1, 1, 1, 1000};
    EXPECT_EQ(cm.Analize(four, 4), 0);
}

namespace {

/// Ranks centres by the negated distance: the farthest centre wins.
class TFarthestClustering : public TCMeansClustering {
public:
    // The nearest centre is the one with the smallest result, so negating the inherited distance
    // turns the choice round without touching Learn or Analize.
    double CalcDist(const double* A, const double* B) const override
    {
        return -TCMeansClustering::CalcDist(A, B);
    }
};

} // namespace

TEST(TCMeansClusteringTest, DescendantMetricDrivesLearnAndAnalize)
{
    Source src{{{0}, {10}, {1}}, {}};
    TCMeansClustering plain;
    TFarthestClustering farthest;
    configure(plain, src, 2, 1);
    configure(farthest, src, 2, 1);
    plain.Learn();
    farthest.Learn();
    EXPECT_EQ(plain.Assignments(0), std::vector<std::int32_t>({0, 1, 0}));
    // Records 0 and 1 keep their own clusters even under this metric, because seeds are not
    // assigned by distance. The value 1 goes to the centre at 10, which moves to (10 + 1) / 2 =
    // 5.5.
    EXPECT_EQ(farthest.Assignments(0), std::vector<std::int32_t>({0, 1, 1}));
    EXPECT_EQ(plain.Analize({2}), 0);
    // The value 2 lies 2 from centre 0 and 3.5 from centre 1, so the farther centre 1 is chosen.
    EXPECT_EQ(farthest.Analize({2}), 1);
}

TEST(TCMeansClusteringTest, StreamOfTwoClustersOfThreeValues)
{
    Source src{{{1, 2, 3}, {7, 8, 9}, {1, 2, 5}, {7, 6, 9}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 2, 4);
    cm.Learn();
    TMemoryStream s;
    cm.SaveToStream(s);
    const QByteArray bytes = s.Bytes();
    // Five header integers take 20 bytes; a cluster block takes 4 + 4 + 3 * 8 = 32. Two blocks
    // make 20 + 64 = 84.
    ASSERT_EQ(bytes.size(), 84);

    auto intAt = [&](int offset) {
        std::int32_t v = 0;
        // Copied with memcpy because the reals do not start at multiples of 8 within the array and
        // a cast pointer would be misaligned.
        std::memcpy(&v, bytes.constData() + offset, 4);
        return v;
    };
    auto realAt = [&](int offset) {
        double v = 0;
        std::memcpy(&v, bytes.constData() + offset, 8);
        return v;
    };
    // The header order is degree, iteration limit, clusters, records, last cluster. It differs
    // from the order in which configure sets the properties.
    EXPECT_EQ(intAt(0), 3);
    EXPECT_EQ(intAt(4), 4);
    EXPECT_EQ(intAt(8), 2);
    EXPECT_EQ(intAt(12), 4);
    EXPECT_EQ(intAt(16), cm.LastCluster());
    for (int c = 0; c < 2; ++c) {
        const int block = 20 + c * 32;
        EXPECT_EQ(intAt(block), cm.ClusterSizes()[c]);
        EXPECT_EQ(intAt(block + 4), cm.Counts()[c]);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(realAt(block + 8 + 8 * j), cm.Centers()[c][j]);
    }
    EXPECT_EQ(cm.Centers(), Rows({{1, 2, 4}, {7, 7, 9}}));
}

TEST(TCMeansClusteringTest, StreamRoundTripAnswersTheSameWithoutCallback)
{
    Source src{{{0, 0}, {9, 1}, {1, 8}, {8, 9}, {2, 1}, {7, 2}, {1, 6}, {9, 8}, {5, 5}}, {}};
    TCMeansClustering cm;
    configure(cm, src, 4, 30);
    cm.Learn();
    TMemoryStream s;
    s.WriteValue(std::int32_t{-1}); // the clustering need not start at position 0
    cm.SaveToStream(s);
    s.setPosition(4);

    TCMeansClustering copy;
    copy.LoadFromStream(s);
    // The loader must consume exactly its own bytes, so that other data can follow in the same
    // stream.
    EXPECT_EQ(s.Position(), s.Size());
    // A callback cannot be streamed. The copy can classify with its centres but needs a new
    // callback before it can learn.
    EXPECT_FALSE(copy.GetRecordProc());
    EXPECT_EQ(copy.NumberOfClusters(), 4);
    EXPECT_EQ(copy.NumberOfRecords(), 9);
    EXPECT_EQ(copy.DegreeOfRecord(), 2);
    EXPECT_EQ(copy.MaxIteration(), 30);
    EXPECT_EQ(copy.LastCluster(), cm.LastCluster());
    EXPECT_EQ(copy.ClusterSizes(), cm.ClusterSizes());
    EXPECT_EQ(copy.Counts(), cm.Counts());
    EXPECT_EQ(copy.Centers(), cm.Centers());
    EXPECT_EQ(copy.Assignments(0).size(), 9u);
    EXPECT_EQ(copy.Assignments(1).size(), 9u);
    // A grid of 23 by 23 points that reaches beyond the training records, to compare the answers
    // on both sides of the cluster borders.
    for (double x = -1; x <= 10; x += 0.5)
        for (double y = -1; y <= 10; y += 0.5)
            EXPECT_EQ(copy.Analize({x, y}), cm.Analize({x, y})) << x << "," << y;
    EXPECT_EQ(snapshot(copy), snapshot(cm));
}

TEST(TCMeansClusteringTest, BadStreamIsRefusedAndChangesNothing)
{
    // A well-formed stream of 2 clusters of 3 values, to cut and patch.
    TCMeansClustering model;
    // Saved without learning, so the weights are 1 and the sizes 0, which are valid contents. Each
    // patched case therefore has one wrong number.
    model.setNumberOfClusters(2);
    model.setDegreeOfRecord(3);
    model.setNumberOfRecords(5);
    TMemoryStream good;
    model.SaveToStream(good);
    const QByteArray full = good.Bytes();
    ASSERT_EQ(full.size(), 84);
    // Overwrites one header integer in a copy: offset 0 is the degree, 4 the iteration limit, 8
    // the clusters and 12 the records.
    auto patched = [&](int offset, std::int32_t value) {
        QByteArray b = full;
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    // Used as both degree and cluster count, it asks for about 2^62 doubles. Their length in bytes
    // exceeds a signed 64-bit integer, so the length check must not multiply carelessly.
    const std::int32_t huge = 0x7fffffff;

    struct Case {
        const char* what;
        QByteArray bytes;
        bool unsized;
        const char* message;
    };
    // The cuts fall at different places: 14 is inside the fourth header integer, 52 is exactly the
    // end of the first block and 83 lacks a single byte. The unsized cases must give the same
    // message without knowing the length in advance.
    const Case cases[] = {
        {"degree 0", patched(0, 0), false, "Degree of records must be over 0"},
        {"max iteration -1", patched(4, -1), false, "Max Iteration must be over 0"},
        {"clusters 0", patched(8, 0), false, "Number of clusters must be over 0"},
        {"records -3", patched(12, -3), false, "Number of records must be over 0"},
        {"empty", QByteArray(), false, "C-means stream is truncated"},
        {"header cut", full.left(14), false, "C-means stream is truncated"},
        {"last block cut", full.left(83), false, "C-means stream is truncated"},
        {"last block missing", full.left(52), false, "C-means stream is truncated"},
        {"huge sizes", streamBytes({huge, 1, huge, 1, 0}), false, "C-means stream is truncated"},
        {"unsized, last block cut", full.left(80), true, "C-means stream is truncated"},
        {"unsized, huge sizes", streamBytes({1000000, 1, 1000000, 1, 0}, {1.0, 2.0}), true,
         "C-means stream is truncated"},
        // Counts that no run leaves: the arrays of 2^31 - 1 records would
        // take 16 GiB, a weight below 1 divides by zero in the next Learn.
        {"huge record count", ReadTestData(SARNOVEL_TEST_DATA_DIR, "huge-record-count.cms"), false,
         "C-means stream holds 2147483647 records, more than 10000000"},
        {"unsized, huge record count", ReadTestData(SARNOVEL_TEST_DATA_DIR, "huge-record-count.cms"), true,
         "C-means stream holds 2147483647 records, more than 10000000"},
        {"negative cluster size", ReadTestData(SARNOVEL_TEST_DATA_DIR, "negative-cluster-size.cms"), false,
         "C-means stream holds cluster size -1"},
        {"zero weight", ReadTestData(SARNOVEL_TEST_DATA_DIR, "zero-cluster-weight.cms"), false,
         "C-means stream holds cluster weight 0"},
        {"negative weight", ReadTestData(SARNOVEL_TEST_DATA_DIR, "negative-cluster-weight.cms"), true,
         "C-means stream holds cluster weight -1"},
    };
    for (const Case& k : cases) {
        Source src{{{0, 1}, {4, 4}, {1, 0}}, {}};
        TCMeansClustering cm;
        configure(cm, src, 2, 3);
        // Gives the target a learned state, so that a load which assigned part of the stream
        // before failing would change the snapshot.
        cm.Learn();
        const QByteArray before = snapshot(cm);
        std::string message;
        if (k.unsized) {
            TUnsizedStream s(k.bytes);
            message = MessageText([&] { cm.LoadFromStream(s); });
        } else {
            TMemoryStream s(k.bytes);
            message = MessageText([&] { cm.LoadFromStream(s); });
        }
        EXPECT_EQ(message, k.message) << k.what;
        EXPECT_EQ(snapshot(cm), before) << k.what;
        // The old clustering must remain usable: {4, 4} was the seed of cluster 1 and no other
        // record joined it.
        EXPECT_EQ(cm.Analize({4, 4}), 1) << k.what;
    }
}

TEST(TCMeansClusteringTest, LargestStoredWeightSaturatesInLearn)
{
    // A weight of 2^31 - 1 is the most a long run can leave; learning on
    // from it must neither overflow nor move the centre by more than its
    // running mean allows.
    TMemoryStream s(streamBytes({1, 1, 1, 3, 0, 3, 0x7fffffff}, {2.0}));
    TCMeansClustering cm;
    cm.LoadFromStream(s);
    ASSERT_EQ(cm.Counts()[0], 0x7fffffff);
    Source src{{{4}, {5}, {6}}, {}};
    cm.setGetRecordProc(src.proc());
    cm.Learn();
    EXPECT_EQ(cm.Counts()[0], 0x7fffffff);
    // One pass: record 0 seeds the centre, records 1 and 2 move it with the
    // saturated weight both times.
    const double w = 2147483647.0;
    // Repeats the running mean in doubles, where w + 1 is 2147483648 and cannot overflow as a
    // 32-bit integer would. The value 5 moves the centre by about 1 / 2^31, and the comparison is
    // exact, so the order of operations must match.
    double centre = 4.0;
    centre = (w * centre + 5.0) / (w + 1.0);
    centre = (w * centre + 6.0) / (w + 1.0);
    EXPECT_EQ(cm.Centers()[0][0], centre);
}
