// Mapping records to neurons: record and key lists, the U-matrix, the end
// step that re-applies the cell filter, failures, and a whole analysis from
// training to clusters.
#include "DBSOMFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>


#include <algorithm>
#include <random>
#include <set>

namespace {

using Lists = std::vector<std::vector<std::int32_t>>;

/// Records on a 3 x 3 grid map: two share cell (1, 1), cells without
/// records stay empty.
std::vector<CellRecord> NineCellRecords()
{
    // Neurons are numbered row by row, y * 3 + x: r1 and r4 belong to neuron 4, r2 to 0, r3 to 8
    // and r5 to 2.
    return {
        {1, QStringLiteral("r1"), 1, 1},
        {2, QStringLiteral("r2"), 0, 0},
        {3, QStringLiteral("r3"), 2, 2},
        {4, QStringLiteral("r4"), 1, 1},
        {5, QStringLiteral("r5"), 2, 0},
    };
}

TEST(TDBSOMComputeTest, MissingMapOrDataSetRaisesBeforeTouchingTheDataSet)
{
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    struct Case {
        bool withMap;
        bool withDataSet;
        const char* message;
    };
    // Each case leaves out one of the two, so the message tells which check raised.
    const Case cases[] = {
        {false, true, "SOM is not assigned"},
        {true, false, "Visualize dataset is not assigned"},
    };
    for (const Case& c : cases) {
        TDBSOM som;
        som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
        if (c.withMap)
            som.setSOMap(MakeGridMap(3, 3, gtRectangle));
        if (c.withDataSet)
            som.setDataSet(m.Query);
        // The query is shared by the cases, so the filter is switched on afresh for each and off
        // again at the end of the loop body.
        m.Query->setFilter(QStringLiteral("name='r1'"));
        m.Query->setFiltered(true);
        som.setAutoFilter(true);
        try {
            som.Compute();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
        EXPECT_FALSE(som.Computed());
        EXPECT_TRUE(som.NodeRecords().empty());
        EXPECT_FALSE(m.Query->ControlsDisabled());
        // With AutoFilter on, Compute handles the dataset's filter around the mapping; the filter
        // still being on shows that the check left it alone.
        EXPECT_TRUE(m.Query->Filtered()) << c.message;
        m.Query->setFiltered(false);
    }
}

TEST(TDBSOMComputeTest, RecordsLandOnTheirWinnersInVisitOrderWithParallelKeys)
{
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    // ComputeAll returns how many records were mapped.
    EXPECT_EQ(m.ComputeAll(), 5);

    // Lists hold record numbers counted from 0 in visiting order, not ids: r1 and r4 are records 0
    // and 3, both on neuron 4.
    const Lists expected = {{1}, {}, {4}, {}, {0, 3}, {}, {}, {}, {2}};
    EXPECT_EQ(m.Som.NodeRecords(), expected);
    ASSERT_EQ(m.Som.NodeKeys().size(), 9u);
    EXPECT_EQ(m.Som.NodeKeys()[4], QStringList({QStringLiteral("r1"), QStringLiteral("r4")}));
    EXPECT_EQ(m.Som.NodeKeys()[0], QStringList({QStringLiteral("r2")}));
    // Entry i of a neuron's keys belongs to entry i of its records, so the two lists must have
    // equal length.
    for (std::size_t n = 0; n < 9; ++n)
        EXPECT_EQ(m.Som.NodeKeys()[n].size(), static_cast<qsizetype>(expected[n].size())) << n;
    EXPECT_EQ(m.Som.MaxHits(), 2);
    EXPECT_TRUE(m.Som.Computed());
    // The input fields' positions were resolved against this dataset.
    EXPECT_EQ(m.Som.SOMFields()[0].FieldIndex, 2);
    // Indexes count from 0, and a and b are the third and fourth columns.
    EXPECT_EQ(m.Som.SOMFields()[1].FieldIndex, 3);
}

TEST(TDBSOMComputeTest, EmptyKeyFieldStillGivesOneEmptyKeyListPerNeuron)
{
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    m.Som.setKeyField(QString());
    m.ComputeAll();
    ASSERT_EQ(m.Som.NodeKeys().size(), 9u);
    for (const QStringList& keys : m.Som.NodeKeys())
        EXPECT_TRUE(keys.isEmpty());
    // Without a key field the record lists are filled as before; only the keys are missing.
    EXPECT_EQ(m.Som.NodeRecords()[4], std::vector<std::int32_t>({0, 3}));
}

TEST(TDBSOMComputeTest, DataSetWithoutRecordsStillBuildsUMatrixAndClusters)
{
    GridMapping m(3, 2, gtRectangle, {});
    EXPECT_EQ(m.ComputeAll(), 0);
    // There is still one list for each of the six neurons, all empty, so lookups by neuron number
    // stay valid.
    EXPECT_EQ(m.Som.NodeRecords(), Lists(6));
    EXPECT_EQ(m.Som.NodeKeys(), std::vector<QStringList>(6));
    EXPECT_EQ(m.Som.MaxHits(), 0);
    EXPECT_EQ(m.Som.UMatrix().size(), 6u);
    EXPECT_TRUE(m.Som.Computed());
    // Clusters are made from the neurons' weights, so even the last neuron has a label without any
    // record.
    EXPECT_EQ(m.Som.NodeCluster(5), 0);
}

/// The neighbours whose distances make up each neuron's U-matrix value, in
/// the order they are summed, written out by hand for small maps.
struct UMatrixCase {
    const char* name;
    int xdim;
    int ydim;
    TGridType grid;
    // Entry i belongs to neuron i, and neurons are numbered row by row from 0.
    std::vector<std::vector<int>> neighbours;
};

TEST(TDBSOMComputeTest, UMatrixSumsTheDistancesToTheGridNeighbours)
{
    // On the rectangular grid diagonals count, so the centre neuron 4 has eight neighbours. On the
    // hexagonal one it has six: 3 and 5 beside it, 1 and 2 above, 7 and 8 below. The single neuron
    // of the 1 x 1 map has none, so its value, the minimum and the maximum are all 0.
    const UMatrixCase cases[] = {
        {"1x1", 1, 1, gtRectangle, {{}}},
        {"one row", 4, 1, gtRectangle, {{1}, {0, 2}, {1, 3}, {2}}},
        {"3x3 rectangular", 3, 3, gtRectangle,
         {{1, 3, 4}, {0, 2, 3, 4, 5}, {1, 4, 5},
          {0, 1, 4, 6, 7}, {0, 1, 2, 3, 5, 6, 7, 8}, {1, 2, 4, 7, 8},
          {3, 4, 7}, {3, 4, 5, 6, 8}, {4, 5, 7}}},
        {"3x3 hexagonal", 3, 3, gtHexagonal,
         {{1, 3, 4}, {0, 2, 4, 5}, {1, 5},
          {0, 1, 4, 6, 7}, {1, 2, 3, 5, 7, 8}, {2, 4, 8},
          {3, 4, 7}, {4, 5, 6, 8}, {5, 7}}},
    };
    for (const UMatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        GridMapping m(c.xdim, c.ydim, c.grid, NineCellRecords());
        // Rebuilding the map draws random weights: every distance differs,
        // so a wrong neighbour shows in the sum.
        m.Map->setInputDim(2);
        m.ComputeAll();
        const int nodes = c.xdim * c.ydim;
        ASSERT_EQ(m.Som.UMatrix().size(), static_cast<std::size_t>(nodes));
        double lo = 0.0;
        double hi = 0.0;
        for (int i = 0; i < nodes; ++i) {
            double sum = 0.0;
            for (int j : c.neighbours[static_cast<std::size_t>(i)])
                sum += WeightDistance(*m.Map, i, j);
            EXPECT_DOUBLE_EQ(m.Som.UMatrix()[static_cast<std::size_t>(i)], sum) << "neuron " << i;
            // The first sum starts both extremes; starting from 0.0 would leave the minimum at 0,
            // below every real sum.
            lo = i == 0 ? sum : std::min(lo, sum);
            hi = i == 0 ? sum : std::max(hi, sum);
        }
        EXPECT_DOUBLE_EQ(m.Som.UMatrixMin(), lo);
        EXPECT_DOUBLE_EQ(m.Som.UMatrixMax(), hi);
    }
}

TEST(TDBSOMComputeTest, MissingFieldLeavesThePreviousPlanesAndEnablesControls)
{
    struct Case {
        QStringList inputs;
        QString keyField;
        const char* message;
    };
    // One case breaks an input field, the other the key field; both are found out before any plane
    // is replaced.
    const Case cases[] = {
        {{QStringLiteral("a"), QStringLiteral("zz")}, QStringLiteral("name"), "Field zz not found"},
        {{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("nokey"), "Key field nokey not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        GridMapping m(3, 3, gtRectangle, NineCellRecords());
        // This good run supplies the planes that the failing one has to leave in place.
        m.ComputeAll();
        const Lists records = m.Som.NodeRecords();
        const std::vector<QStringList> keys = m.Som.NodeKeys();
        const std::vector<double> umatrix = m.Som.UMatrix();

        // A fresh map of another size would show any rebuilt plane.
        m.Map->setXDim(2);
        // The resize leaves a 2 x 3 map, so each neuron gets its cell position as weights again:
        // neuron 5 gets 5 % 2 = 1 and 5 / 2 = 2.
        for (int n = 0; n < m.Map->NodeCount(); ++n) {
            m.Map->setWeights(0, n, n % 2);
            m.Map->setWeights(1, n, n / 2);
        }
        m.Som.setInputFieldNames(c.inputs);
        m.Som.setKeyField(c.keyField);
        try {
            m.Som.Compute();
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
        // The kept planes still describe nine neurons although the map now has six.
        EXPECT_EQ(m.Som.NodeRecords(), records);
        EXPECT_EQ(m.Som.NodeKeys(), keys);
        EXPECT_EQ(m.Som.UMatrix(), umatrix);
        EXPECT_FALSE(m.Query->ControlsDisabled());
    }
}

TEST(TDBSOMComputeTest, TooManyClustersFailsAfterThePlanesWereRebuilt)
{
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    std::vector<QString> log;
    TTestVisualizer control(&log, QStringLiteral("A"));
    control.setDataField(QStringLiteral("HitMap"));
    control.setDBSOM(&m.Som);
    // Ten clusters cannot be made from nine neurons, and the clustering comes after the records
    // and the U-matrix, so Compute fails late.
    m.Som.setNumberOfClusters(10);

    try {
        m.Som.Compute();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Number of records must be over number of clusters"));
    }
    // The mapping itself succeeded, so the map counts as computed even though Compute raised.
    EXPECT_TRUE(m.Som.Computed());
    EXPECT_EQ(m.Som.NodeRecords()[4], std::vector<std::int32_t>({0, 3}));
    EXPECT_EQ(m.Som.NodeKeys()[4], QStringList({QStringLiteral("r1"), QStringLiteral("r4")}));
    ASSERT_EQ(m.Som.UMatrix().size(), 9u);
    // Neuron 0 has neighbours 1 and 3 at distance 1 and the diagonal 4 at the root of 2, about
    // 3.414 in total.
    EXPECT_DOUBLE_EQ(m.Som.UMatrix()[0], 1.0 + 1.0 + std::sqrt(2.0));
    // No clustering has succeeded on this map, so there are no earlier labels to keep.
    EXPECT_TRUE(TDBSOMTestAccess::Clusters(m.Som).empty());
    EXPECT_TRUE(log.empty()) << "controls must not be refreshed after a failed clustering";
    EXPECT_FALSE(m.Query->ControlsDisabled());
}

TEST(TDBSOMComputeTest, RegisteredControlsRecomputeAndRepaintInRegistrationOrder)
{
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    std::vector<QString> log;
    // B is declared and registered before A, so an order by name would give a different log.
    TTestVisualizer b(&log, QStringLiteral("B"));
    TTestVisualizer a(&log, QStringLiteral("A"));
    b.setDataField(QStringLiteral("HitMap"));
    a.setDataField(QStringLiteral("UMatrix"));
    b.setDBSOM(&m.Som);
    a.setDBSOM(&m.Som);

    m.ComputeAll();
    // Each control recomputes and paints before the next one starts; the calls are not grouped by
    // kind.
    const std::vector<QString> expected = {QStringLiteral("B.Compute"), QStringLiteral("B.Paint(0,0)"),
                                           QStringLiteral("A.Compute"), QStringLiteral("A.Paint(0,0)")};
    EXPECT_EQ(log, expected);
    // The controls fetched their planes from the finished mapping.
    EXPECT_EQ(b.Values[4], 2.0);
    // Cell (1, 1) holds two records, more than any other cell, so its hit count is also the
    // maximum.
    EXPECT_EQ(b.MaxValue, 2.0);
    EXPECT_EQ(a.Values, m.Som.UMatrix());
}

TEST(TDBSOMComputeTest, AutoFilterMapsAllRecordsAndReappliesTheCellFilterOnceAtTheEnd)
{
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    std::vector<QString> log;
    TTestVisualizer control(&log, QStringLiteral("A"));
    control.setDataField(QStringLiteral("HitMap"));
    control.setDBSOM(&m.Som);
    m.Som.setAutoFilter(true);
    m.Som.setAfterFiltering([&](TObject* sender) {
        EXPECT_EQ(sender, &m.Som);
        log.push_back(QStringLiteral("AfterFiltering"));
    });
    m.ComputeAll();
    // With AutoFilter on, choosing a cell filters the dataset; cell (1, 1) is neuron 4, which
    // holds r1 and r4.
    m.Som.setVizSelX(1);
    m.Som.setVizSelY(1);
    ASSERT_EQ(VisibleNames(*m.Query), QStringList({QStringLiteral("r1"), QStringLiteral("r4")}));
    // The selection above has logged entries of its own; they are removed so that the log shows
    // the next Compute alone.
    log.clear();

    // Five rather than two: mapping only the visible records would lose every other cell.
    EXPECT_EQ(m.ComputeAll(), 5) << "the cell filter must be off while mapping";
    EXPECT_EQ(m.Som.NodeRecords()[4], std::vector<std::int32_t>({0, 3}));
    // The first two entries come from the refresh after the mapping. The second paint and
    // AfterFiltering come from the cell filter being applied again, which must happen once.
    const std::vector<QString> expected = {QStringLiteral("A.Compute"), QStringLiteral("A.Paint(1,1)"),
                                           QStringLiteral("A.Paint(1,1)"), QStringLiteral("AfterFiltering")};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(VisibleNames(*m.Query), QStringList({QStringLiteral("r1"), QStringLiteral("r4")}));
}

TEST(TDBSOMComputeTest, FailureAfterTheFilterWasLiftedStillReappliesIt)
{
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    m.Som.setAutoFilter(true);
    m.ComputeAll();
    // Cell (2, 2) holds r3 alone, so one visible name proves which filter is in force.
    m.Som.setVizSelX(2);
    m.Som.setVizSelY(2);
    ASSERT_EQ(VisibleNames(*m.Query), QStringList({QStringLiteral("r3")}));

    // The unknown field makes Compute raise after the cell filter was taken off, so the filter can
    // only come back through the cleanup on the error path.
    m.Som.setInputFieldNames({QStringLiteral("zz"), QStringLiteral("b")});
    EXPECT_THROW(m.Som.Compute(), Exception);
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(VisibleNames(*m.Query), QStringList({QStringLiteral("r3")}));
    EXPECT_FALSE(m.Query->ControlsDisabled());
}

TEST(TDBSOMComputeTest, ApplicationFilterLimitsAndNumbersTheMappedRecords)
{
    // This filter belongs to the application and does not come from a selected cell, so Compute
    // must map within it and leave it as it was.
    GridMapping m(3, 3, gtRectangle, NineCellRecords());
    m.Query->setFilter(QStringLiteral("name='r3' OR name='r4' OR name='r5'"));
    m.Query->setFiltered(true);

    EXPECT_EQ(m.ComputeAll(), 3);
    // r3, r4, r5 are the filtered view's records 0, 1, 2.
    const Lists expected = {{}, {}, {2}, {}, {1}, {}, {}, {}, {0}};
    // Record numbers restart at 0 within the filtered view: r4 is record 3 of the whole table but
    // 1 here.
    EXPECT_EQ(m.Som.NodeRecords(), expected);
    EXPECT_EQ(m.Som.NodeKeys()[4], QStringList({QStringLiteral("r4")}));
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(m.Query->Filter(), QStringLiteral("name='r3' OR name='r4' OR name='r5'"));
}

/// Grows its map while the records are being mapped, so that the winner of
/// the third record lies outside the lists built for the old size.
class TGrowingDBSOM : public TDBSOM {
public:
    // Runs once for each record, before its winner is searched, which makes it a place to change
    // the map in the middle of a mapping.
    void FillInputs() override
    {
        // The base call comes first because the loop below copies the inputs it has just set.
        TDBSOM::FillInputs();
        if (++FCalls != 3)
            return;
        TSOMap* map = SOMap();
        // A 2 x 2 map becomes 3 x 2, so its last neuron is 5, while the lists were built for
        // neurons 0 to 3.
        map->setXDim(map->XDim() + 1);
        const int last = map->NodeCount() - 1;
        // Weights equal to the inputs give distance 0, which makes the last neuron the winner of
        // this record.
        for (int k = 0; k < map->InputDim(); ++k)
            map->setWeights(k, last, map->Inputs(k));
    }

private:
    // Counts over the object's whole life, so the map grows in the first Compute only.
    int FCalls = 0;
};

TEST(TDBSOMComputeTest, WinnerOutsideTheMappedGridIsRefused)
{
    // Three records are the least that reach the call which grows the map.
    TestDatabase db(QStringLiteral("pts"), {QStringLiteral("a REAL"), QStringLiteral("b REAL")},
                    {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}});
    TGrowingDBSOM som;
    som.setSOMap(MakeGridMap(2, 2, gtRectangle));
    som.setDataSet(db.Open(QStringLiteral("SELECT * FROM pts")));
    som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
    som.setNumberOfClusters(1);
    try {
        som.Compute();
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Node index 5 out of bounds"));
    }
    // The records mapped before the failure do not make the map count as computed, and the
    // controls are released all the same.
    EXPECT_FALSE(som.Computed());
    EXPECT_FALSE(som.DataSet()->ControlsDisabled());
}

TEST(TDBSOMComputeTest, NodeDistanceRejectsIndexesOutsideTheMap)
{
    GridMapping m(3, 3, gtRectangle, {});
    // Neurons 0 and 8 lie at (0, 0) and (2, 2): the root of 4 + 4.
    EXPECT_DOUBLE_EQ(TDBSOMTestAccess::NodeDist(m.Som, 0, 8), std::sqrt(8.0));
    struct Case {
        int a;
        int b;
        const char* message;
    };
    // Nine is the first number past the 3 x 3 map. When both indexes are bad, the first one is
    // reported.
    const Case cases[] = {
        {-1, 0, "Index No1( -1) out of bounds"},
        {9, 0, "Index No1( 9) out of bounds"},
        {0, -1, "Index No2( -1) out of bounds"},
        {0, 9, "Index No2( 9) out of bounds"},
        {9, 9, "Index No1( 9) out of bounds"},
    };
    for (const Case& c : cases) {
        try {
            TDBSOMTestAccess::NodeDist(m.Som, c.a, c.b);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
    }
}

/// Three groups of 20 records, each spread over 4 x 3 units around its
/// centre, the centres about 10 units apart.
std::vector<std::vector<QVariant>> ThreeGroups()
{
    const double centres[3][2] = {{0.0, 0.0}, {10.0, 0.0}, {5.0, 9.0}};
    std::vector<std::vector<QVariant>> rows;
    int id = 0;
    for (int g = 0; g < 3; ++g) {
        for (int k = 0; k < 20; ++k) {
            // k % 5 runs along x from -2 to 2 and k / 5 along y from -1.5 to 1.5; k = 7 gives (0,
            // -0.5).
            const double dx = k % 5 - 2.0;
            const double dy = k / 5 - 1.5;
            rows.push_back({id++, g, centres[g][0] + dx, centres[g][1] + dy});
        }
    }
    return rows;
}

TEST(TDBSOMComputeTest, TrainThenComputeSeparatesThreeGroupsIntoThreeClusters)
{
    TestDatabase db(QStringLiteral("pts"),
                    {QStringLiteral("id INTEGER"), QStringLiteral("grp INTEGER"), QStringLiteral("x REAL"),
                     QStringLiteral("y REAL")},
                    ThreeGroups());
    // The fixed order ties the record numbers in NodeRecords to the rows, which the walk further
    // down relies on.
    TQuery* query = db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id"));
    TDBSOM som;
    auto* map = new TSOMap(nullptr);
    map->setXDim(5);
    map->setYDim(5);
    som.setSOMap(map);
    som.setDataSet(query);
    som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y")});
    som.setNeighborhoodInit(3.0);
    som.setNeighborhoodEnd(0.5);
    som.setTrainRateInit(0.5);
    som.setTrainRateEnd(0.05);
    som.setTrainEpoch(1500);
    som.setEpochCounter(3000);
    som.setNumberOfClusters(3);
    // Training draws its records from the process-wide generator, so the seed set just before it
    // makes those draws repeatable.
    RandSeed = 12345;
    som.Train();
    som.Compute();

    // The neurons each group's records landed on.
    std::set<int> region[3];
    // The group is not among the inputs; it serves only to judge the result. The field reads the
    // current record, so one pointer works for every move below.
    TField* grp = query->FieldByName(QStringLiteral("grp"));
    for (int n = 0; n < map->NodeCount(); ++n) {
        for (std::int32_t r : som.NodeRecords()[static_cast<std::size_t>(n)]) {
            // Record numbers count from the first record, so First followed by MoveBy(r) lands on
            // record r.
            query->First();
            query->MoveBy(r);
            region[grp->AsInteger()].insert(n);
        }
    }
    for (int g = 0; g < 3; ++g) {
        // Stops the test if a group has no neuron, because the cluster check below reads the first
        // element of each set.
        ASSERT_FALSE(region[g].empty()) << g;
        // Each pair of groups is compared once, and no neuron may hold records of two groups.
        for (int h = g + 1; h < 3; ++h) {
            for (int n : region[g])
                EXPECT_EQ(region[h].count(n), 0u) << "groups " << g << " and " << h << " share neuron " << n;
        }
    }
    // Each region lies in one cluster of its own.
    std::set<int> clusters;
    for (int g = 0; g < 3; ++g) {
        const int c = som.NodeCluster(*region[g].begin());
        for (int n : region[g])
            EXPECT_EQ(som.NodeCluster(n), c) << "group " << g << " neuron " << n;
        clusters.insert(c);
    }
    // A region agreeing within itself is not enough: two groups could still share a cluster, and
    // then fewer than three numbers would remain.
    EXPECT_EQ(clusters.size(), 3u);
}

// ---------------------------------------------------------------------------
// Mapping on several threads
// ---------------------------------------------------------------------------

/// A map class of its own: Compute maps its records one by one through the
/// virtual operations, the loop the batched mapping must reproduce.
class RecordByRecordMap : public TSOMap {};

/// 20 000 records (three batches of the mapping on 32 x 24 neurons) of four
/// inputs a .. d near the random weights, so that the winners spread over
/// the map, with a key and a text column t that reads as a number except at
/// record `badRecord`.
std::vector<std::vector<QVariant>> SpreadRecords(int badRecord = -1)
{
    // A local generator with a fixed seed gives the same rows on every call and leaves RandSeed,
    // which the maps draw from, untouched.
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> value(-0.06, 0.06);
    std::vector<std::vector<QVariant>> rows;
    for (int r = 0; r < 20000; ++r) {
        const double a = value(gen);
        // A braced list is evaluated from left to right, so b, c and d are drawn in that order.
        // Column a is drawn beforehand because t is derived from it.
        rows.push_back({r + 1, QStringLiteral("k%1").arg(r), a, value(gen), value(gen), value(gen),
                        r == badRecord ? QStringLiteral("x") : QString::number(a / 2)});
    }
    // Equal records land on the same neuron, whichever thread maps them.
    rows[14100] = rows[17];
    // Ids are the row number plus one; without its own id back, the copy would sort next to row 17
    // and shift the record numbers.
    rows[14100][0] = 14101;
    return rows;
}

// The order must match the values pushed for each row in SpreadRecords.
const QStringList kSpreadColumns = {QStringLiteral("id INTEGER"), QStringLiteral("name TEXT"),
                                    QStringLiteral("a REAL"),     QStringLiteral("b REAL"),
                                    QStringLiteral("c REAL"),     QStringLiteral("d REAL"),
                                    QStringLiteral("t TEXT")};

/// What a Compute leaves behind, failure included.
struct MappingResult {
    Lists records;
    std::vector<QStringList> keys;
    int maxHits = 0;
    std::vector<double> umatrix;
    double umin = 0.0, umax = 0.0;
    std::vector<std::int32_t> clusters;
    bool computed = false;
    // The winner and inputs are what the map itself holds after the run, so the batched mapping
    // must leave the map in the same state as the loop does.
    int winner = 0;
    std::vector<double> inputs;
    // Empty when Compute returned normally.
    QString failure;
    // Compares member by member, doubles without tolerance, so a sum added up in another order on
    // several threads could already fail.
    bool operator==(const MappingResult&) const = default;
};

/// som maps the query's fields on map, a 32 x 24 hexagonal map of random
/// weights from a fixed seed, into 6 clusters: large enough that each batch
/// is searched in several parts on the pool.
void SetUpMapping(TDBSOM& som, TSOMap* map, TQuery* query, bool normalized, const QStringList& fields)
{
    // The seed has to come before the map's setters, since building the map draws its weights. The
    // same setters in the same order then give every run the same weights.
    RandSeed = 4321;
    map->setNormalized(normalized);
    map->setXDim(32);
    map->setYDim(24);
    map->setGridType(gtHexagonal);
    // One input per field, so that the map fits the field list given below.
    map->setInputDim(static_cast<int>(fields.size()));
    som.setSOMap(map);
    som.setDataSet(query);
    som.setInputFieldNames(fields);
    som.setNumberOfClusters(6);
}

MappingResult MapOnce(TQuery* query, bool plainMap, bool normalized, const QStringList& fields, bool keyed)
{
    TDBSOM som;
    // A plain TSOMap takes the batched mapping; the derived class forces the record by record
    // loop.
    TSOMap* map = plainMap ? new TSOMap(nullptr) : new RecordByRecordMap;
    SetUpMapping(som, map, query, normalized, fields);
    som.setKeyField(keyed ? QStringLiteral("name") : QString());
    MappingResult out;
    try {
        som.Compute();
    } catch (const Exception& e) {
        // The failure is stored and not passed on, so that the partly filled lists can be compared
        // too.
        out.failure = e.Message();
    }
    out.records = som.NodeRecords();
    out.keys = som.NodeKeys();
    out.maxHits = som.MaxHits();
    out.umatrix = som.UMatrix();
    out.umin = som.UMatrixMin();
    out.umax = som.UMatrixMax();
    out.clusters = TDBSOMTestAccess::Clusters(som);
    out.computed = som.Computed();
    out.winner = map->Winner();
    for (int c = 0; c < map->InputDim(); ++c)
        out.inputs.push_back(map->Inputs(c));
    return out;
}

TEST(TDBSOMComputeTest, MappingOnSeveralThreadsGivesTheResultsOfTheRecordByRecordLoop)
{
    TestDatabase db(QStringLiteral("pts"), kSpreadColumns, SpreadRecords());
    TQuery* query = db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id"));
    const QStringList fields = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    for (bool normalized : {false, true}) {
        for (bool keyed : {false, true}) {
            const std::string where = std::string(normalized ? "normalized" : "plain") + (keyed ? " keyed" : "");
            MappingResult reference;
            {
                // The block ends the one-thread setting before the loop below chooses thread
                // counts of its own.
                PoolThreads one(1);
                reference = MapOnce(query, false, normalized, fields, keyed);
            }
            ASSERT_TRUE(reference.failure.isEmpty()) << where << ": " << reference.failure.toStdString();
            ASSERT_TRUE(reference.computed) << where;
            // The records do not all fall on a few neurons.
            int used = 0;
            // Counts neurons with at least one record; if all records fell on a few neurons, a
            // wrong winner could go unnoticed.
            for (const auto& list : reference.records)
                used += list.empty() ? 0 : 1;
            EXPECT_GT(used, 40) << where;
            // Checks that the equal rows 17 and 14100 share a neuron: each list holds both or
            // neither.
            for (const auto& list : reference.records)
                EXPECT_EQ(std::count(list.begin(), list.end(), 17), std::count(list.begin(), list.end(), 14100))
                    << where;
            // One thread is included because the batched mapping differs from the reference loop
            // even without parallel work.
            for (int threads : {1, 2, 4, 8}) {
                PoolThreads pool(threads);
                EXPECT_TRUE(MapOnce(query, true, normalized, fields, keyed) == reference)
                    << where << " on " << threads << " threads";
            }
        }
    }
}

/// Winner distances and runners-up that Compute kept, and the same found
/// record by record with the map's own searches, from the records' inputs
/// as the map sees them.
struct Fits {
    // Squared distances, one per record in dataset order; FitsOnce takes no root either.
    std::vector<double> distances;
    // For each record, the neuron that is nearest once its winner is left out.
    std::vector<std::int32_t> seconds;
    bool operator==(const Fits&) const = default;
};

std::pair<Fits, Fits> FitsOnce(TQuery* query, bool normalized, const QStringList& fields)
{
    TDBSOM som;
    auto* map = new TSOMap(nullptr);
    SetUpMapping(som, map, query, normalized, fields);
    som.setKeepFit(true);
    som.Compute();
    const Fits kept{som.WinnerDistances(), som.RunnersUp()};

    // Turns the lists per neuron into a winner per record; -1 stands for a record not yet found in
    // a list.
    std::vector<int> winnerOf(static_cast<std::size_t>(query->RecordCount()), -1);
    for (std::size_t n = 0; n < som.NodeRecords().size(); ++n)
        for (const std::int32_t r : som.NodeRecords()[n])
            winnerOf[static_cast<std::size_t>(r)] = static_cast<int>(n);
    Fits searched;
    std::vector<double> in(static_cast<std::size_t>(fields.size()));
    query->First();
    for (int r = 0; r < query->RecordCount(); ++r, query->Next()) {
        for (int c = 0; c < fields.size(); ++c)
            in[static_cast<std::size_t>(c)] = query->FieldByName(fields[c])->AsFloat();
        // A normalized map searches with normalized inputs, so distances taken from the raw values
        // would not match the kept ones.
        if (normalized)
            map->Normalize(in.data());
        const int w = winnerOf[static_cast<std::size_t>(r)];
        double d = 0.0;
        // Adds the inputs in ascending order; the results are compared exactly, and another order
        // could change the last bits.
        for (int c = 0; c < map->InputDim(); ++c)
            d += (in[static_cast<std::size_t>(c)] - map->Weights(c, w)) * (in[static_cast<std::size_t>(c)] - map->Weights(c, w));
        searched.distances.push_back(d);
        // Passing the winner w excludes it from the search, which leaves the runner-up.
        searched.seconds.push_back(map->Nearest(in.data(), w));
    }
    return {kept, searched};
}

TEST(TDBSOMComputeTest, MappingKeepsEveryRecordsWinnerDistanceAndRunnerUpOnRequest)
{
    TestDatabase db(QStringLiteral("pts"), kSpreadColumns, SpreadRecords());
    TQuery* query = db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id"));
    const QStringList fields = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    for (bool normalized : {false, true}) {
        const char* where = normalized ? "normalized" : "plain";
        Fits reference;
        {
            PoolThreads one(1);
            const auto [kept, searched] = FitsOnce(query, normalized, fields);
            ASSERT_EQ(kept.distances.size(), 20000u) << where;
            // Once the kept values equal the searched ones on a single thread, they can serve as
            // the reference for the larger pools.
            EXPECT_TRUE(kept == searched) << where;
            reference = kept;
        }
        for (int threads : {2, 8}) {
            PoolThreads pool(threads);
            EXPECT_TRUE(FitsOnce(query, normalized, fields).first == reference) << where << " on " << threads;
        }
    }
    // Without the request, or with a map class of its own, nothing is kept.
    TDBSOM som;
    som.setSOMap(new RecordByRecordMap);
    som.SOMap()->setXDim(3);
    som.SOMap()->setYDim(2);
    // Four inputs match the four fields; the small size is enough, as only the absence of kept
    // values is checked.
    som.SOMap()->setInputDim(4);
    som.setDataSet(query);
    som.setInputFieldNames(fields);
    som.setNumberOfClusters(2);
    som.Compute();
    EXPECT_TRUE(som.WinnerDistances().empty());
    // Even on request the record by record loop keeps no distances or runners-up, so callers must
    // expect empty vectors with such a map.
    som.setKeepFit(true);
    som.Compute();
    EXPECT_TRUE(som.WinnerDistances().empty());
    EXPECT_TRUE(som.RunnersUp().empty());
}

TEST(TDBSOMComputeTest, RecordThatCannotBeReadStopsTheBatchedMappingWhereTheLoopStops)
{
    // Record 17000 fails in the middle of a batch, while the winners of the
    // one before are searched.
    TestDatabase db(QStringLiteral("pts"), kSpreadColumns, SpreadRecords(17000));
    TQuery* query = db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id"));
    // Column t is text that turns unreadable at record 17000, so the failure arises while an input
    // is being converted.
    const QStringList fields = {QStringLiteral("a"), QStringLiteral("t"), QStringLiteral("b")};
    for (bool normalized : {false, true}) {
        MappingResult reference;
        {
            PoolThreads one(1);
            reference = MapOnce(query, false, normalized, fields, true);
        }
        ASSERT_EQ(reference.failure, QStringLiteral("'x' is not a valid floating point value"));
        EXPECT_FALSE(reference.computed);
        std::size_t placed = 0;
        for (const auto& list : reference.records)
            placed += list.size();
        // Records 0 to 16999 are placed and none from 17000 on, although the batch had already
        // begun to fill.
        EXPECT_EQ(placed, 17000u);
        for (int threads : {1, 4}) {
            PoolThreads pool(threads);
            // The equality covers the message, the partial lists and the map's last winner and
            // inputs, so the batched mapping has to stop in the same state as the loop.
            EXPECT_TRUE(MapOnce(query, true, normalized, fields, true) == reference)
                << (normalized ? "normalized" : "plain") << " on " << threads << " threads";
        }
        EXPECT_FALSE(query->ControlsDisabled());
    }
}

} // namespace
