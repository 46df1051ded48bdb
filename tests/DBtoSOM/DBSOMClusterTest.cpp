// Clustering the neurons of a computed map: the cluster-count setter, the
// per-neuron lookup and the weight vectors handed to the clustering.
#include "DBSOMFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

std::vector<CellRecord> SomeRecords()
{
    return {{1, QStringLiteral("r1"), 0, 0}, {2, QStringLiteral("r2"), 2, 2}, {3, QStringLiteral("r3"), 1, 2}};
}

TEST(TDBSOMClusterTest, OneClusterHoldsEveryNeuron)
{
    GridMapping m(3, 3, gtHexagonal, SomeRecords());
    m.Som.setNumberOfClusters(1);
    m.ComputeAll();
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(m.Som.NodeCluster(n), 0) << n;
}

TEST(TDBSOMClusterTest, AsManyClustersAsNeuronsGivesEachNeuronItsOwn)
{
    GridMapping m(3, 3, gtRectangle, SomeRecords());
    m.Som.setNumberOfClusters(9);
    m.ComputeAll();
    // Cluster c starts from neuron c, and the grid weights are all distinct.
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(m.Som.NodeCluster(n), n);
}

/// A 3 x 3 grid mapping of SomeRecords computed with the given number of
/// clusters, the clusters it got, and a display control of the clusters
/// plane registered afterwards, logging into Log.
struct ClusteredGrid {
    // The control is bound only after ComputeAll, so Log is still empty when a test starts, and an
    // entry found later comes from the call under test.
    explicit ClusteredGrid(int clusters) : M(3, 3, gtRectangle, SomeRecords()), Control(&Log, QStringLiteral("C"))
    {
        M.Som.setNumberOfClusters(clusters);
        M.ComputeAll();
        Clusters = TDBSOMTestAccess::Clusters(M.Som);
        Control.setDataField(QStringLiteral("Clusters"));
        Control.setDBSOM(&M.Som);
    }
    // Member order matters: Control holds the addresses of M.Som and Log, so it is declared last
    // and destroyed first.
    GridMapping M;
    std::vector<std::int32_t> Clusters;
    std::vector<QString> Log;
    TTestVisualizer Control;
};

TEST(TDBSOMClusterTest, SetterBelowOneRaisesAndKeepsEverything)
{
    ClusteredGrid g(3);
    for (int value : {0, -4}) {
        EXPECT_EQ(MessageOf([&] { g.M.Som.setNumberOfClusters(value); }),
                  QStringLiteral("Number of clusters must be over 0"))
            << value;
        // A refused value changes neither the stored count nor the labels.
        EXPECT_EQ(g.M.Som.NumberOfClusters(), 3);
        EXPECT_EQ(TDBSOMTestAccess::Clusters(g.M.Som), g.Clusters);
    }
    EXPECT_TRUE(g.Log.empty());
}

TEST(TDBSOMClusterTest, MoreClustersThanNeuronsRaisesAndKeepsTheClusters)
{
    // Nine is the largest count a 3 x 3 map can take, so 10 is the first that fails.
    ClusteredGrid g(9);
    EXPECT_EQ(MessageOf([&] { g.M.Som.setNumberOfClusters(10); }),
              QStringLiteral("Number of records must be over number of clusters"));
    // Unlike a value below one, 10 is stored before the clustering fails: the getter reports it
    // while the labels are still those of nine clusters.
    EXPECT_EQ(g.M.Som.NumberOfClusters(), 10);
    EXPECT_EQ(TDBSOMTestAccess::Clusters(g.M.Som), g.Clusters);
    EXPECT_EQ(g.M.Som.NodeCluster(8), 8);
    EXPECT_TRUE(g.Log.empty());
}

TEST(TDBSOMClusterTest, BeforeTheFirstComputeTheNumberIsOnlyStored)
{
    GridMapping m(3, 3, gtRectangle, SomeRecords());
    std::vector<QString> log;
    TTestVisualizer control(&log, QStringLiteral("C"));
    control.setDataField(QStringLiteral("Clusters"));
    control.setDBSOM(&m.Som);

    // More clusters than neurons would fail if it clustered now.
    m.Som.setNumberOfClusters(12);
    EXPECT_EQ(m.Som.NumberOfClusters(), 12);
    // Nothing was clustered, so the impossible 12 raised no error and the control heard nothing.
    EXPECT_TRUE(TDBSOMTestAccess::Clusters(m.Som).empty());
    EXPECT_TRUE(log.empty());
}

TEST(TDBSOMClusterTest, AfterComputeReclustersAndRefreshesOnlyClusterControls)
{
    GridMapping m(3, 3, gtRectangle, SomeRecords());
    m.Som.setNumberOfClusters(9);
    m.ComputeAll();
    std::vector<QString> log;
    TTestVisualizer exact(&log, QStringLiteral("Exact"));
    TTestVisualizer lower(&log, QStringLiteral("Lower"));
    TTestVisualizer hits(&log, QStringLiteral("Hits"));
    exact.setDataField(QStringLiteral("Clusters"));
    // Plane names are matched with their case, so this control is left out of the refresh. It is
    // registered before the exact one, which rules out registration order as the cause.
    lower.setDataField(QStringLiteral("clusters"));
    hits.setDataField(QStringLiteral("HitMap"));
    lower.setDBSOM(&m.Som);
    exact.setDBSOM(&m.Som);
    hits.setDBSOM(&m.Som);

    m.Som.setNumberOfClusters(1);
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(m.Som.NodeCluster(n), 0) << n;
    const std::vector<QString> expected = {QStringLiteral("Exact.Compute"), QStringLiteral("Exact.Paint(0,0)")};
    EXPECT_EQ(log, expected);
    // The only cluster has number 0, so the plane and its maximum are zero throughout.
    EXPECT_EQ(exact.Values, std::vector<double>(9, 0.0));
    EXPECT_EQ(exact.MaxValue, 0.0);
}

TEST(TDBSOMClusterTest, NodeClusterIsMinusOneOutsideTheMapOrWithoutAMapping)
{
    GridMapping m(3, 3, gtRectangle, SomeRecords());
    m.Som.setNumberOfClusters(9);
    EXPECT_EQ(m.Som.NodeCluster(0), -1) << "before Compute";
    m.ComputeAll();
    EXPECT_EQ(m.Som.NodeCluster(4), 4);
    EXPECT_EQ(m.Som.NodeCluster(-1), -1);
    EXPECT_EQ(m.Som.NodeCluster(9), -1);

    // Once the map has another size, the clusters describe no neuron of it.
    m.Map->setXDim(4);
    // Neuron 4 exists in both the 3 x 3 and the 4 x 3 map; the changed size alone makes its label
    // invalid.
    EXPECT_EQ(m.Som.NodeCluster(4), -1) << "after a resize";
    m.Map->setXDim(3);
    m.ComputeAll();
    ASSERT_EQ(m.Som.NodeCluster(4), 4);

    // Training moves the weights, so the labels are dropped although the map keeps its size.
    m.Som.setEpochCounter(5);
    m.Som.setTrainEpoch(5);
    m.Som.Train();
    EXPECT_EQ(m.Som.NodeCluster(4), -1) << "after training";
}

TEST(TDBSOMClusterTest, WeightVectorOfANeuronAndItsBounds)
{
    GridMapping m(3, 2, gtRectangle, {});
    // The -1 fill makes an element that was not written stand out.
    std::vector<double> values(2, -1.0);
    TDBSOMTestAccess::GetVectorW(m.Som, 5, values);
    // On a map 3 wide, neuron 5 sits at x = 5 % 3 = 2 and y = 5 / 3 = 1, and the grid weights
    // equal that position.
    EXPECT_EQ(values, std::vector<double>({2.0, 1.0}));
    // The 3 x 2 map has neurons 0 to 5, so these are the nearest invalid numbers on either side.
    for (int bad : {-1, 6}) {
        try {
            TDBSOMTestAccess::GetVectorW(m.Som, bad, values);
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Neuron number is out of bounds"));
        }
        // The vector keeps the values of the last good call, so a refused number writes nothing.
        EXPECT_EQ(values, std::vector<double>({2.0, 1.0}));
    }
}

} // namespace
