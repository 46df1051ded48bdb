// Compute works out the U-matrix and the clusters once for a codebook and
// takes them again while the weights and the clustering stay the same: a
// repeated Compute must still follow every change of either.
#include "CaseNames.h"
#include "DBSOMFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <ostream>

namespace {

std::vector<CellRecord> SpreadRecords()
{
    std::vector<CellRecord> records;
    for (int i = 0; i < 40; ++i)
        records.push_back({i + 1, QStringLiteral("r%1").arg(i + 1), (i * 7) % 8, (i * 3) % 8});
    return records;
}

/// A change between two Computes of the same database map.
struct CodebookChange {
    const char* name;
    std::function<void(GridMapping&)> apply;
};

void PrintTo(const CodebookChange& change, std::ostream* os)
{
    *os << change.name;
}

void PullNeuronsApart(GridMapping& m)
{
    // Three corner neurons far off: the U-matrix and the clusters move.
    for (int n : {0, 7, 63}) {
        m.Map->setWeights(0, n, m.Map->Weights(0, n) + 40.0 + n);
        m.Map->setWeights(1, n, m.Map->Weights(1, n) - 25.0);
    }
}

class TDBSOMCodebookTest : public ::testing::TestWithParam<CodebookChange> {};

TEST_P(TDBSOMCodebookTest, ARepeatedComputeGivesWhatAFreshMapGives)
{
    // 64 neurons: the clusters are worked out beside the mapping on more
    // than one thread, and inline on one.
    for (int threads : {1, 4}) {
        PoolThreads pool(threads);
        GridMapping repeated(8, 8, gtRectangle, SpreadRecords());
        repeated.Som.setNumberOfClusters(4);
        repeated.ComputeAll();
        const std::vector<double> before = repeated.Som.UMatrix();
        const std::vector<std::int32_t> clustersBefore = TDBSOMTestAccess::Clusters(repeated.Som);
        GetParam().apply(repeated);
        repeated.ComputeAll();

        GridMapping fresh(8, 8, gtRectangle, SpreadRecords());
        fresh.Som.setNumberOfClusters(4);
        GetParam().apply(fresh);
        fresh.ComputeAll();

        EXPECT_EQ(repeated.Som.UMatrix(), fresh.Som.UMatrix()) << threads;
        EXPECT_EQ(repeated.Som.UMatrixMin(), fresh.Som.UMatrixMin()) << threads;
        EXPECT_EQ(repeated.Som.UMatrixMax(), fresh.Som.UMatrixMax()) << threads;
        EXPECT_EQ(TDBSOMTestAccess::Clusters(repeated.Som), TDBSOMTestAccess::Clusters(fresh.Som)) << threads;
        EXPECT_EQ(repeated.Som.ClusterObjective(), fresh.Som.ClusterObjective()) << threads;
        EXPECT_EQ(repeated.Som.NodeRecords(), fresh.Som.NodeRecords()) << threads;
        // The change must show, or the comparison proves nothing.
        if (std::string(GetParam().name) == "nothing") {
            EXPECT_EQ(repeated.Som.UMatrix(), before);
            EXPECT_EQ(TDBSOMTestAccess::Clusters(repeated.Som), clustersBefore);
        } else {
            EXPECT_TRUE(repeated.Som.UMatrix() != before || TDBSOMTestAccess::Clusters(repeated.Som) != clustersBefore)
                << GetParam().name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TDBSOMCodebookTest,
    ::testing::Values(
        CodebookChange{"nothing", [](GridMapping&) {}},
        CodebookChange{"weights", PullNeuronsApart},
        CodebookChange{"one weight by the least step",
                       [](GridMapping& m) {
                           PullNeuronsApart(m);
                           m.Som.Compute();
                           // The first Compute saw the pulled weights; the
                           // second sees one bit more on neuron 0.
                           m.Map->setWeights(0, 0, std::nextafter(m.Map->Weights(0, 0), 1e300));
                       }},
        CodebookChange{"clusters", [](GridMapping& m) { m.Som.setNumberOfClusters(6); }},
        CodebookChange{"restarts",
                       [](GridMapping& m) {
                           PullNeuronsApart(m);
                           m.Som.Compute();
                           m.Som.setClusterRestarts(7);
                       }},
        CodebookChange{"grid",
                       [](GridMapping& m) {
                           // A new grid draws new weights: the same draws for both maps.
                           RandSeed = 11;
                           m.Map->setGridType(gtHexagonal);
                       }}),
    [](const ::testing::TestParamInfo<CodebookChange>& info) { return CamelCaseName(std::string(info.param.name)); });

} // namespace
