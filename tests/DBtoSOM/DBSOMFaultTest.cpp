// Faults in the middle of a run: a value that cannot be read, a handler that
// raises. The dataset's controls and filter come back and FComputed keeps
// its documented value.
#include "DBSOMFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

/// 200 records spread over a 3 x 3 grid map, with a text field v whose
/// values read as numbers until Spoil makes one of them 'abc'.
struct SpoiltMapping : GridMapping {
    SpoiltMapping() : GridMapping(3, 3, gtRectangle, Records(), QStringLiteral("v TEXT"))
    {
        Som.setAutoFilter(true);
        Som.setAfterFiltering([this](TObject*) { ++Filterings; });
    }
    static std::vector<CellRecord> Records()
    {
        std::vector<CellRecord> records;
        for (int i = 0; i < 200; ++i)
            records.push_back({i + 1, QStringLiteral("r%1").arg(i + 1), i % 3, (i / 3) % 3, QString::number(i * 0.5)});
        return records;
    }
    /// Makes record id's v unreadable as a number; the query is reopened.
    void Spoil(int id)
    {
        Query->Close();
        Db.Exec({QStringLiteral("UPDATE pts SET v = 'abc' WHERE id = %1").arg(id)});
        Query->Open();
    }
    int Filterings = 0;
};

} // namespace

TEST(TDBSOMFaultTest, ValueThatIsNoNumberStopsTrainingAtThatStep)
{
    SpoiltMapping m;
    m.Spoil(137);
    m.Query->setFilter(QStringLiteral("id > 0"));
    m.Query->setFiltered(true);
    m.Som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("v")});
    m.Som.setEpochCounter(1000000);
    int steps = 0;
    int lastEpoch = -1;
    m.Som.setAfterTrainStep([&](TObject*) {
        ++steps;
        lastEpoch = m.Som.Epoch();
    });
    RandSeed = 5;
    EXPECT_EQ(MessageOf([&] { m.Som.Train(); }), QStringLiteral("'abc' is not a valid floating point value"));
    // Somewhere in the middle of the run: the completed steps stand.
    EXPECT_GT(steps, 10);
    EXPECT_LT(steps, 1000000);
    EXPECT_EQ(m.Som.Epoch(), lastEpoch);
    EXPECT_FALSE(m.Som.Computed());
    for (int c = 0; c < m.Map->InputDim(); ++c)
        for (int n = 0; n < m.Map->NodeCount(); ++n)
            EXPECT_TRUE(std::isfinite(m.Map->Weights(c, n)));
    EXPECT_FALSE(m.Query->ControlsDisabled());
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(m.Query->Filter(), QStringLiteral("id > 0"));
    EXPECT_EQ(m.Query->RecordCount(), 200);
}

TEST(TDBSOMFaultTest, ValueThatIsNoNumberStopsMappingAndTheCellFilterComesBack)
{
    SpoiltMapping m;
    m.Som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("v")});
    m.Som.setNumberOfClusters(2);
    m.Som.setEpochCounter(300);
    m.Som.Train();
    m.Som.Compute();
    m.Som.setVizSelX(1);
    m.Som.setVizSelY(1);
    ASSERT_TRUE(m.Query->Filtered());
    m.Spoil(120);
    m.Filterings = 0;
    EXPECT_EQ(MessageOf([&] { m.Som.Compute(); }), QStringLiteral("'abc' is not a valid floating point value"));
    // The earlier mapping made FComputed true and a failed one leaves it;
    // the end step still re-applied the cell filter and told the handler.
    EXPECT_TRUE(m.Som.Computed());
    EXPECT_FALSE(m.Query->ControlsDisabled());
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(m.Filterings, 1);
    EXPECT_TRUE(m.Query->Filter().startsWith(QStringLiteral("name="))) << m.Query->Filter().toStdString();
}

TEST(TDBSOMFaultTest, ValueThatIsNoNumberStopsAFieldPlaneWithTheFilterRestored)
{
    SpoiltMapping m;
    m.Som.setVisualizeMode(vmAvg);
    m.ComputeAll();
    m.Som.setVizSelX(2);
    const QString cellFilter = m.Query->Filter();
    const int shown = m.Query->RecordCount();
    ASSERT_GT(shown, 0);
    m.Spoil(50);
    m.Som.setVizSelX(2); // filter again over the reopened records
    const int n = m.Map->NodeCount();
    std::vector<std::int32_t> filled(n);
    std::vector<double> values(n);
    double lo = 0, hi = 0;
    EXPECT_EQ(MessageOf([&] {
                  m.Som.CreateValuesImage(QStringLiteral("v"), filled.data(), n, values.data(), n, lo, hi);
              }),
              QStringLiteral("Could not convert variant of type (String) into type (Double)"));
    EXPECT_FALSE(m.Query->ControlsDisabled());
    EXPECT_TRUE(m.Query->Filtered());
    EXPECT_EQ(m.Query->Filter(), cellFilter);
    EXPECT_EQ(m.Query->RecordCount(), shown);
}

TEST(TDBSOMFaultTest, AfterFilteringThatRaisesEndsComputeWithTheMappingComplete)
{
    SpoiltMapping m;
    m.Som.setVizSelX(1);
    m.Som.setAfterFiltering([](TObject*) { throw Exception(QStringLiteral("handler refused")); });
    EXPECT_EQ(MessageOf([&] { m.Som.Compute(); }), QStringLiteral("handler refused"));
    EXPECT_TRUE(m.Som.Computed());
    EXPECT_FALSE(m.Query->ControlsDisabled());
    EXPECT_TRUE(m.Query->Filtered());
    // The filter set before the handler ran stays: the cell's records.
    EXPECT_EQ(m.Query->RecordCount(), static_cast<int>(m.Som.NodeRecords()[1].size()));
    // A selection raises it too, after the filter was set.
    EXPECT_EQ(MessageOf([&] { m.Som.setVizSelX(0); }), QStringLiteral("handler refused"));
    EXPECT_EQ(m.Som.VizSelX(), 0);
    EXPECT_EQ(m.Query->RecordCount(), static_cast<int>(m.Som.NodeRecords()[0].size()));
}
