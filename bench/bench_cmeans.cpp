// Clustering the neurons of a trained map: 2 500 weight vectors of 14
// components into 10 clusters, read through the callback the way the
// database map serves them (component-first weights).
#include "c_means.h"
#include "SysUtils.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kNeurons = 2500;
constexpr int kComponents = 14;
constexpr int kClusters = 10;

/// weights[c][n]: grouped data (neurons scattered around 10 points) or plain
/// uniform noise, from the process-wide generator at a fixed seed.
std::vector<std::vector<double>> makeWeights(bool grouped)
{
    RandSeed = 12345;
    std::vector<std::vector<double>> centres(kClusters, std::vector<double>(kComponents));
    for (auto& centre : centres)
        for (double& v : centre)
            v = Random();
    std::vector<std::vector<double>> weights(kComponents, std::vector<double>(kNeurons));
    for (int n = 0; n < kNeurons; ++n) {
        const auto& centre = centres[static_cast<std::size_t>(Random(kClusters))];
        for (int c = 0; c < kComponents; ++c)
            weights[c][n] = grouped ? centre[c] + 0.1 * (Random() - 0.5) : Random();
    }
    return weights;
}

void BM_CMeansLearn(benchmark::State& state)
{
    const bool grouped = state.range(0) != 0;
    const auto weights = makeWeights(grouped);
    int passes = 0;
    for (auto _ : state) {
        TCMeansClustering cm;
        cm.setNumberOfClusters(kClusters);
        cm.setNumberOfRecords(kNeurons);
        cm.setDegreeOfRecord(kComponents);
        cm.setGetRecordProc([&weights](std::int32_t RecNo, std::vector<double>& Values) {
            for (int c = 0; c < kComponents; ++c)
                Values[c] = weights[c][RecNo];
        });
        cm.setMaxIteration(1000);
        cm.Learn();
        std::vector<double> v(kComponents);
        std::int32_t sum = 0;
        for (int n = 0; n < kNeurons; ++n) {
            for (int c = 0; c < kComponents; ++c)
                v[c] = weights[c][n];
            sum += cm.Analize(v);
        }
        benchmark::DoNotOptimize(sum);
        passes = cm.Iteration() + 1;
    }
    state.counters["passes"] = passes;
    state.SetLabel(grouped ? "grouped" : "uniform");
}

} // namespace

BENCHMARK(BM_CMeansLearn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
