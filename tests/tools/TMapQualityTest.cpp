// The fit measures of the tool's report: the same numbers as the plain
// computation (the map's own winner search per record, a full scan for the
// second-best neuron), and the same report bytes whatever the number of
// threads the mapping ran on and whether Compute kept the fit of each record.
#include "DBtoSOM.h"
#include "Report.h"
#include "TestDatabase.h"
#include "TestSupport.h"


#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

/// 5 000 records of three inputs in four loose groups, keyed by name.
std::vector<std::vector<QVariant>> GroupedRecords()
{
    std::mt19937 gen(5);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<std::vector<QVariant>> rows;
    for (int r = 0; r < 5000; ++r) {
        const int g = r % 4;
        rows.push_back({r + 1, QStringLiteral("n%1").arg(r), g + noise(gen), (g % 2) * 2 + noise(gen), noise(gen)});
    }
    return rows;
}

/// The fit measured the plain way, record by record.
TMapQuality PlainQuality(TDBSOM& som)
{
    TSOMap& map = *som.SOMap();
    TDataSet& data = *som.DataSet();
    TMapQuality q;
    q.Records = data.RecordCount();
    double sum = 0.0;
    int far = 0;
    data.First();
    for (int r = 0; r < q.Records; ++r) {
        som.FillInputs();
        map.Compute();
        const int best = map.Winner();
        std::vector<double> dist(static_cast<std::size_t>(map.NodeCount()), 0.0);
        for (int c = 0; c < map.InputDim(); ++c)
            for (int n = 0; n < map.NodeCount(); ++n)
                dist[n] += (map.Inputs(c) - map.Weights(c, n)) * (map.Inputs(c) - map.Weights(c, n));
        sum += std::sqrt(dist[best]);
        int second = -1;
        for (int n = 0; n < map.NodeCount(); ++n)
            if (n != best && (second < 0 || dist[n] < dist[second]))
                second = n;
        if (second >= 0 && map.CalcCoreDst(best, second) > 1)
            ++far;
        data.Next();
    }
    q.QuantizationError = sum / q.Records;
    q.TopographicError = static_cast<double>(far) / q.Records;
    return q;
}

struct Measured {
    TMapQuality quality;
    QByteArray report;
    std::vector<double> inputs;
};

Measured Measure(TQuery* query, bool normalized, int threads, bool keepFit = false)
{
    PoolThreads pool(threads);
    TDBSOM som;
    RandSeed = 99;
    auto* map = new TSOMap(nullptr);
    map->setNormalized(normalized);
    // Large enough that the records are searched in several parts.
    map->setXDim(30);
    map->setYDim(24);
    map->setGridType(gtHexagonal);
    som.setSOMap(map);
    som.setDataSet(query);
    som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    som.setKeyField(QStringLiteral("name"));
    som.setNumberOfClusters(4);
    som.setEpochCounter(600);
    som.setTrainEpoch(400);
    som.setNeighborhoodInit(4.0);
    som.setNeighborhoodEnd(0.5);
    som.Train();
    som.setKeepFit(keepFit);
    som.Compute();
    Measured m;
    m.quality = MeasureMapQuality(som);
    TMemoryStream stream;
    map->SaveToStream(stream);
    m.report = ReportText(BuildReport(QStringLiteral("train"), som, m.quality, stream.Bytes(), std::nullopt, false));
    for (int c = 0; c < map->InputDim(); ++c)
        m.inputs.push_back(map->Inputs(c));

    const TMapQuality plain = PlainQuality(som);
    EXPECT_EQ(m.quality.Records, plain.Records);
    EXPECT_EQ(m.quality.QuantizationError, plain.QuantizationError) << threads << " threads";
    EXPECT_EQ(m.quality.TopographicError, plain.TopographicError) << threads << " threads";
    return m;
}

TEST(TMapQualityTest, FitAndReportBytesMatchThePlainComputationOnAnyNumberOfThreads)
{
    TestDatabase db(QStringLiteral("pts"),
                    {QStringLiteral("id INTEGER"), QStringLiteral("name TEXT"), QStringLiteral("a REAL"),
                     QStringLiteral("b REAL"), QStringLiteral("c REAL")},
                    GroupedRecords());
    TQuery* query = db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id"));
    for (bool normalized : {false, true}) {
        const Measured one = Measure(query, normalized, 1);
        EXPECT_EQ(one.quality.Records, 5000);
        EXPECT_GT(one.quality.TopographicError, 0.0);
        EXPECT_LT(one.quality.TopographicError, 1.0);
        for (int threads : {2, 4, 8}) {
            const Measured many = Measure(query, normalized, threads);
            EXPECT_EQ(many.report, one.report) << threads << " threads";
            EXPECT_EQ(many.inputs, one.inputs) << threads << " threads";
        }
        // From the distances and runners-up that Compute kept.
        for (int threads : {1, 8}) {
            const Measured kept = Measure(query, normalized, threads, true);
            EXPECT_EQ(kept.report, one.report) << threads << " threads, kept";
            EXPECT_EQ(kept.inputs, one.inputs) << threads << " threads, kept";
        }
    }
}

} // namespace
