// Restarts of the neurons' clustering and the Davies-Bouldin index of the
// clusters, on maps whose weights form tight groups far apart.
#include "DBSOMFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

std::vector<CellRecord> SomeRecords()
{
    return {{1, QStringLiteral("r1"), 0, 0}, {2, QStringLiteral("r2"), 1, 1}, {3, QStringLiteral("r3"), 0, 1}};
}

/// A computed xdim x ydim map whose neurons form four tight groups of
/// consecutive neurons (a quarter of the map each) at the corners of a
/// square of side 100. In neuron order the first neurons all lie in one
/// group, so a run seeded with them splits that group and merges others.
struct Groups {
    Groups(int xdim, int ydim, int restarts, std::uint32_t seed = 0, int clusters = 4)
        : M(xdim, ydim, gtRectangle, SomeRecords())
    {
        const int nodes = M.Map->NodeCount();
        const int per = nodes / 4;
        for (int n = 0; n < nodes; ++n) {
            const int g = std::min(3, n / per);
            const int i = n - g * per;
            M.Map->setWeights(0, n, 100.0 * (g % 2) + 0.1 * (i % 3));
            M.Map->setWeights(1, n, 100.0 * (g / 2) + 0.1 * (i / 3));
        }
        M.Som.setClusterRestarts(restarts);
        M.Som.setClusterSeed(seed);
        M.Som.setNumberOfClusters(clusters);
        M.ComputeAll();
    }
    std::vector<std::int32_t> Labels() const { return TDBSOMTestAccess::Clusters(M.Som); }
    /// True when every group is one cluster and no two groups share one.
    bool SeparatesTheGroups() const
    {
        const auto labels = Labels();
        const int per = static_cast<int>(labels.size()) / 4;
        std::set<std::int32_t> seen;
        for (int g = 0; g < 4; ++g) {
            const std::int32_t c = labels[static_cast<std::size_t>(g * per)];
            for (int i = g * per; i < (g + 1) * per; ++i)
                if (labels[static_cast<std::size_t>(i)] != c)
                    return false;
            seen.insert(c);
        }
        return seen.size() == 4;
    }
    GridMapping M;
};

TEST(TDBSOMClusterRestartsTest, OneRunIsTheDefaultAndZeroIsRefused)
{
    TDBSOM som;
    EXPECT_EQ(som.ClusterRestarts(), 1);
    EXPECT_EQ(som.ClusterSeed(), 0u);
    som.setClusterRestarts(3);
    for (int value : {0, -2}) {
        EXPECT_EQ(MessageOf([&] { som.setClusterRestarts(value); }),
                  QStringLiteral("Number of clustering restarts must be over 0"));
        EXPECT_EQ(som.ClusterRestarts(), 3);
    }
}

TEST(TDBSOMClusterRestartsTest, TheFirstRunInNeuronOrderIsPoor)
{
    // The fixture's point: without restarts c-means misses the groups.
    Groups one(4, 4, 1);
    EXPECT_FALSE(one.SeparatesTheGroups());
    EXPECT_GT(one.M.Som.ClusterObjective(), 100.0);
}

TEST(TDBSOMClusterRestartsTest, MoreRestartsNeverRaiseTheObjectiveAndFindTheGroups)
{
    // Run r does not depend on how many runs follow, so the kept objective
    // can only fall as runs are added.
    double previous = std::numeric_limits<double>::infinity();
    for (int restarts : {1, 2, 3, 5, 10, 20}) {
        Groups g(4, 4, restarts);
        const double objective = g.M.Som.ClusterObjective();
        EXPECT_LE(objective, previous) << restarts;
        previous = objective;
    }
    Groups best(4, 4, 20);
    EXPECT_TRUE(best.SeparatesTheGroups());
    // Each group's squared distances to its mean: the best there is.
    double ideal = 0.0;
    for (int g = 0; g < 4; ++g) {
        double mx = 0.0, my = 0.0;
        for (int n = 4 * g; n < 4 * g + 4; ++n) {
            mx += best.M.Map->WeightRow(0)[n] / 4;
            my += best.M.Map->WeightRow(1)[n] / 4;
        }
        for (int n = 4 * g; n < 4 * g + 4; ++n)
            ideal += std::pow(best.M.Map->WeightRow(0)[n] - mx, 2) + std::pow(best.M.Map->WeightRow(1)[n] - my, 2);
    }
    EXPECT_NEAR(best.M.Som.ClusterObjective(), ideal, 1e-9);
}

TEST(TDBSOMClusterRestartsTest, OneRestartIsTheClusteringOfBefore)
{
    Groups one(4, 4, 1);
    GridMapping plain(4, 4, gtRectangle, SomeRecords());
    for (int n = 0; n < 16; ++n)
        for (int c = 0; c < 2; ++c)
            plain.Map->setWeights(c, n, one.M.Map->WeightRow(c)[n]);
    plain.Som.setNumberOfClusters(4);
    plain.ComputeAll();
    EXPECT_EQ(TDBSOMTestAccess::Clusters(plain.Som), one.Labels());
}

TEST(TDBSOMClusterRestartsTest, TheSameSeedGivesTheSameClustersAndRandSeedIsUntouched)
{
    // The restarts draw from a generator of their own: the process-wide
    // state after a run with restarts is the one after a run without.
    RandSeed = 77;
    Groups plain(4, 4, 1);
    const auto after = RandSeed;
    RandSeed = 77;
    Groups a(4, 4, 6, 12345);
    EXPECT_EQ(RandSeed, after);
    Groups b(4, 4, 6, 12345);
    EXPECT_EQ(a.Labels(), b.Labels());
    EXPECT_EQ(a.M.Som.ClusterObjective(), b.M.Som.ClusterObjective());
}

TEST(TDBSOMClusterRestartsTest, ThePoolJobAndTheReclusteringAgree)
{
    // 64 neurons: Compute clusters them on the thread pool beside the mapping.
    Groups g(8, 8, 8, 3);
    const auto labels = g.Labels();
    const double objective = g.M.Som.ClusterObjective();
    EXPECT_TRUE(g.SeparatesTheGroups());
    g.M.Som.setNumberOfClusters(4);
    EXPECT_EQ(g.Labels(), labels);
    EXPECT_EQ(g.M.Som.ClusterObjective(), objective);
}

TEST(TDBSOMClusterRestartsTest, DaviesBouldinIsLowestAtTheNumberOfGroups)
{
    Groups g(4, 4, 10);
    double best = std::numeric_limits<double>::infinity();
    int chosen = 0;
    for (int k = 2; k <= 15; ++k) {
        g.M.Som.setNumberOfClusters(k);
        const double index = g.M.Som.DaviesBouldinIndex();
        if (index < best) {
            best = index;
            chosen = k;
        }
    }
    EXPECT_EQ(chosen, 4);
    EXPECT_LT(best, 0.01);
}

TEST(TDBSOMClusterRestartsTest, DaviesBouldinOfTwoKnownClusters)
{
    // Two pairs of neurons 2 apart, their centroids 10 apart: S = 1 each,
    // so the index is (1 + 1) / 10.
    GridMapping m(4, 1, gtRectangle, SomeRecords());
    const double xs[] = {0, 2, 10, 12};
    for (int n = 0; n < 4; ++n) {
        m.Map->setWeights(0, n, xs[n]);
        m.Map->setWeights(1, n, 0.0);
    }
    m.Som.setNumberOfClusters(2);
    EXPECT_EQ(MessageOf([&] { (void)m.Som.DaviesBouldinIndex(); }), QStringLiteral("SOM is not computed"));
    m.ComputeAll();
    ASSERT_EQ(TDBSOMTestAccess::Clusters(m.Som), (std::vector<std::int32_t>{0, 0, 1, 1}));
    EXPECT_DOUBLE_EQ(m.Som.DaviesBouldinIndex(), 0.2);
    m.Som.setNumberOfClusters(1);
    EXPECT_TRUE(std::isinf(m.Som.DaviesBouldinIndex()));
}

} // namespace
