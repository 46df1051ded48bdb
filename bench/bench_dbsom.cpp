// Timing of the database map: a whole training run against the bare map
// steps it is made of.
//
// DBSOM/Train: TDBSOM::Train of a 25 x 20 hexagonal map with 14 input fields
// on 5 000 records of an SQLite table, 20 000 steps (default schedule,
// TrainEpoch 5 000).
// TSOMap/BarePairs: 20 000 TSOMap Compute + Train pairs on the same map with
// the same random draws, rates and radii, the inputs copied from records
// held in a plain array; both end with the same weights (checked before the
// timing). The ratio of the two medians is printed at the end.
//
// DBSOM/Compute: TDBSOM::Compute of a 25 x 20 hexagonal map with 14 input
// fields over the 100 000 records of a second table (10 clusters, no display
// control), without a key field (/0) and with the integer key "id" (/1); the
// map was trained briefly first.
// TSOMap/BareSearches: 100 000 TSOMap Compute calls on the same map, the
// inputs copied from the same records held in a plain array; both find the
// same winners (checked before the timing). The ratio is printed.
// DBSOM/Cluster: the re-clustering that setting NumberOfClusters to 10
// starts on a computed 50 x 50 map of 14 components (2 500 neurons).
// DBSOM/ValuesImage: CreateValuesImage of one field on the 25 x 20 map over
// the first 10 000 and all 100 000 records; the time per record is printed.
//
// On the measured workload (BenchWorkload.h):
// DBSOM/TrainStep/<N>records: the 25 x 20 run's 20 000 steps (radius 12.5 ->
// 1, rate 0.5 -> 0.04, TrainEpoch 18 400) on tables of 5 000 and 1 000 000
// records; the time per step of each and their ratio are printed.
// DBSOM/Compute/1000000records/threads:<T>: Compute of the trained 25 x 20
// map over 1 000 000 records with the thread pool limited to T threads; the
// speed-ups over one thread are printed.
#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "BenchWorkload.h"
#include "DBtoSOM.h"
#include "db/Query.h"

#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFields = 14;
constexpr int kRecords = 5000;
constexpr int kSteps = 20000;

constexpr int kBigRecords = 100000;

/// A temporary SQLite table of `rows` generated records with the ids
/// 1 .. rows and kFields real columns f0 .. f13, drawn from the seed,
/// reachable through the alias.
class GeneratedTable {
public:
    GeneratedTable(const QString& table, const QString& alias, int rows, std::uint32_t seed)
    {
        const QString file = FDir.filePath(table + QStringLiteral(".db"));
        const QString connection = table + QStringLiteral("-fill");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(file);
            if (!db.open())
                std::abort();
            QSqlQuery q(db);
            QString columns;
            QString marks;
            for (int c = 0; c < kFields; ++c) {
                columns += QStringLiteral(", f%1 REAL").arg(c);
                marks += QStringLiteral(", ?");
            }
            q.exec(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY%2)").arg(table, columns));
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO %1 VALUES (?%2)").arg(table, marks));
            Records.assign(rows, std::vector<double>(kFields));
            for (int r = 0; r < rows; ++r) {
                q.bindValue(0, r + 1);
                for (int c = 0; c < kFields; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    Records[r][c] = (seed >> 8) / 16777216.0 * (c + 1);
                    q.bindValue(c + 1, Records[r][c]);
                }
                if (!q.exec())
                    std::abort();
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(connection);
        RegisterBenchAlias(alias, file);
    }

    /// The rows in id order, as the queries return them.
    std::vector<std::vector<double>> Records;

private:
    QTemporaryDir FDir;
};

/// The table "t" of kRecords rows behind the alias "benchdb", for training.
GeneratedTable& Database()
{
    static GeneratedTable db(QStringLiteral("t"), QStringLiteral("benchdb"), kRecords, 12345);
    return db;
}

/// The table "big" of kBigRecords rows behind the alias "benchbig", for
/// mapping.
GeneratedTable& BigTable()
{
    static GeneratedTable db(QStringLiteral("big"), QStringLiteral("benchbig"), kBigRecords, 987654321);
    return db;
}

/// Opens the query on the alias with the SQL text and binds it and a fresh
/// hexagonal map of xdim x ydim neurons (freed by som) to som, with the
/// input fields f0 .. f13. Returns the map.
TSOMap* BindMap(TDBSOM& som, TQuery& query, const QString& alias, const QString& sql, int xdim, int ydim)
{
    query.setDatabaseName(alias);
    query.SQL().Add(sql);
    query.Open();
    TSOMap* map = new TSOMap;
    map->setXDim(xdim);
    map->setYDim(ydim);
    map->setGridType(gtHexagonal);
    som.setSOMap(map);
    som.setDataSet(&query);
    QStringList names;
    for (int c = 0; c < kFields; ++c)
        names << QStringLiteral("f%1").arg(c);
    som.setInputFieldNames(names);
    return map;
}

/// Times run, reporting how many allocations the last run made as
/// "allocs/run".
template <class Run>
void TimeCountingAllocations(benchmark::State& state, const Run& run)
{
    long allocations = 0;
    for (auto _ : state) {
        const long before = AllocationCount();
        run();
        allocations = AllocationCount() - before;
    }
    state.counters["allocs/run"] = static_cast<double>(allocations);
}

// Real time per iteration of every repetition, by benchmark name.
std::map<std::string, std::vector<double>> gSeconds;

/// A database map over the bench table, ready to train.
struct TrainSetup {
    TrainSetup()
    {
        Database();
        map = BindMap(som, query, QStringLiteral("benchdb"), QStringLiteral("SELECT * FROM t ORDER BY id"), 25, 20);
        som.setEpochCounter(kSteps);
    }
    TQuery query;
    TDBSOM som;
    TSOMap* map; // freed by som
};

/// One training run: from RandSeed 0, as TDBSOM::Train draws.
void Train(TrainSetup& s)
{
    RandSeed = 0;
    s.som.Train();
}

/// The same run as bare map steps: the same draws (two map builds, then one
/// record per step), rates and radii, so the map ends with the same weights.
void BarePairs(TSOMap& map, const std::vector<std::vector<double>>& records)
{
    const double rateInit = 0.2, rateEnd = 0.05, radiusInit = 10.0, radiusEnd = 0.2;
    const double deltaRate = -(rateInit - rateEnd) / 5000;
    const double deltaRadius = -(radiusInit - radiusEnd) / 5000;
    RandSeed = 0;
    map.setInputDim(kFields);
    map.CreateSOM();
    int epoch = 0;
    for (int i = 0; i < kSteps; ++i) {
        const std::vector<double>& record = records[Random(kRecords)];
        for (int c = 0; c < kFields; ++c)
            map.setInputs(c, record[c]);
        map.Compute();
        const double alpha = epoch * deltaRate + rateInit;
        map.setAlpha(alpha < rateEnd ? rateEnd : alpha);
        const double radius = epoch * deltaRadius + radiusInit;
        map.setNeighborhood(radius < radiusEnd ? radiusEnd : radius);
        map.Train();
        epoch = i;
    }
}

void BareMap(TSOMap& map)
{
    map.setXDim(25);
    map.setYDim(20);
    map.setGridType(gtHexagonal);
}

void RunTrain(benchmark::State& state)
{
    TrainSetup s;
    TimeCountingAllocations(state, [&] {
        Train(s);
        benchmark::DoNotOptimize(s.map->Correction());
    });
}

void RunBarePairs(benchmark::State& state)
{
    const std::vector<std::vector<double>>& records = Database().Records;
    TSOMap map;
    BareMap(map);
    TimeCountingAllocations(state, [&] {
        BarePairs(map, records);
        benchmark::DoNotOptimize(map.Correction());
    });
}

/// The two sides must do the same work: one run of each, weight by weight.
bool SameWeights()
{
    TrainSetup s;
    Train(s);
    TSOMap bare;
    BareMap(bare);
    BarePairs(bare, Database().Records);
    for (int c = 0; c < kFields; ++c)
        for (int n = 0; n < bare.NodeCount(); ++n)
            if (bare.Weights(c, n) != s.map->Weights(c, n))
                return false;
    return true;
}

/// Prints as the console does and keeps each repetition's time per run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // With aggregates only, the median of the repetitions stands for them.
        for (const Run& run : runs) {
            const bool single = run.run_type == Run::RT_Iteration;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((single || median) && run.iterations > 0)
                gSeconds[run.run_name.function_name].push_back(run.real_accumulated_time
                                                               / static_cast<double>(run.iterations));
        }
    }
};

// ---------------------------------------------------------------------------
// Mapping, clustering and value images
// ---------------------------------------------------------------------------

/// A database map over the first `records` rows of the big table, its map
/// trained for 2 000 steps from RandSeed 0 and computed once.
struct MappingSetup {
    MappingSetup(int records, int xdim, int ydim)
    {
        BigTable();
        map = BindMap(som, query, QStringLiteral("benchbig"),
                      QStringLiteral("SELECT * FROM big WHERE id <= %1 ORDER BY id").arg(records), xdim, ydim);
        som.setKeyField(QStringLiteral("id"));
        som.setEpochCounter(2000);
        som.setTrainEpoch(1000);
        RandSeed = 0;
        som.Train();
        som.Compute();
    }
    TQuery query;
    TDBSOM som;
    TSOMap* map; // freed by som
};

MappingSetup& ComputeSetup()
{
    static MappingSetup s(kBigRecords, 25, 20);
    return s;
}

/// Argument 1: with the key field "id" (key lists built); 0: without.
void RunCompute(benchmark::State& state)
{
    MappingSetup& s = ComputeSetup();
    const bool keyed = state.range(0) != 0;
    s.som.setKeyField(keyed ? QStringLiteral("id") : QString());
    TimeCountingAllocations(state, [&] {
        s.som.Compute();
        benchmark::DoNotOptimize(s.som.MaxHits());
    });
    s.som.setKeyField(QStringLiteral("id"));
}

/// The winner searches alone: one per record, inputs from a plain array.
void RunBareSearches(benchmark::State& state)
{
    MappingSetup& s = ComputeSetup();
    const std::vector<std::vector<double>>& records = BigTable().Records;
    TSOMap& map = *s.map;
    for (auto _ : state) {
        long sum = 0;
        for (int r = 0; r < kBigRecords; ++r) {
            const std::vector<double>& record = records[r];
            for (int c = 0; c < kFields; ++c)
                map.setInputs(c, record[c]);
            map.Compute();
            sum += map.Winner();
        }
        benchmark::DoNotOptimize(sum);
    }
}

/// Compute and the bare searches must find the same winners.
bool SameWinners()
{
    MappingSetup& s = ComputeSetup();
    const std::vector<std::vector<double>>& records = BigTable().Records;
    std::vector<int> winner(kBigRecords, -1);
    for (int n = 0; n < s.map->NodeCount(); ++n)
        for (std::int32_t r : s.som.NodeRecords()[n])
            winner[r] = n;
    for (int r = 0; r < kBigRecords; ++r) {
        for (int c = 0; c < kFields; ++c)
            s.map->setInputs(c, records[r][c]);
        s.map->Compute();
        if (s.map->Winner() != winner[r])
            return false;
    }
    return true;
}

void RunCluster(benchmark::State& state)
{
    static MappingSetup s(5000, 50, 50);
    for (auto _ : state) {
        s.som.setNumberOfClusters(10);
        benchmark::DoNotOptimize(s.som.NodeCluster(0));
    }
}

void RunValuesImage(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    static std::map<int, std::unique_ptr<MappingSetup>> setups;
    auto& setup = setups[records];
    if (!setup)
        setup = std::make_unique<MappingSetup>(records, 25, 20);
    const int nodes = setup->map->NodeCount();
    std::vector<std::int32_t> filled(nodes);
    std::vector<double> values(nodes);
    double lo = 0.0;
    double hi = 0.0;
    for (auto _ : state) {
        setup->som.CreateValuesImage(QStringLiteral("f3"), filled.data(), nodes, values.data(), nodes, lo, hi);
        benchmark::DoNotOptimize(values.data());
    }
}

const char* const kComputeName = "DBSOM/Compute/25x20hex/14fields/100000records";
const char* const kBareName = "TSOMap/BareSearches/25x20hex/14inputs/100000records";
const char* const kImageName = "DBSOM/ValuesImage/25x20hex";

void RegisterMappingBenchmarks()
{
    benchmark::RegisterBenchmark(kComputeName, RunCompute)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kBareName, RunBareSearches)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DBSOM/Cluster/50x50/14components/10clusters", RunCluster)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kImageName, RunValuesImage)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

void PrintMappingSummary()
{
    // Both variants share the function name; the runs without key come first.
    const auto compute = gSeconds.find(kComputeName);
    const auto bare = gSeconds.find(kBareName);
    if (compute != gSeconds.end() && bare != gSeconds.end() && compute->second.size() % 2 == 0) {
        const auto half = compute->second.begin() + static_cast<std::ptrdiff_t>(compute->second.size() / 2);
        const double plain = Median({compute->second.begin(), half});
        const double keyed = Median({half, compute->second.end()});
        const double b = Median(bare->second);
        std::printf("Compute %.2f ms without key field, %.2f ms with key field; bare searches %.2f ms "
                    "(medians); ratios %.3f and %.3f\n",
                    plain * 1e3, keyed * 1e3, b * 1e3, plain / b, keyed / b);
    }
    // Both sizes share the function name; the runs of 10 000 records come first.
    const auto image = gSeconds.find(kImageName);
    if (image != gSeconds.end() && image->second.size() >= 2 && image->second.size() % 2 == 0) {
        const auto half = image->second.begin() + static_cast<std::ptrdiff_t>(image->second.size() / 2);
        const double a = Median({image->second.begin(), half});
        const double b = Median({half, image->second.end()});
        std::printf("CreateValuesImage %.1f ns/record at 10 000 records, %.1f ns/record at 100 000\n",
                    a / 10000 * 1e9, b / 100000 * 1e9);
    }
}

/// The workload tables of 5 000 and 1 000 000 records behind the aliases
/// "workload5000" and "workload1000000".
struct WorkloadTables {
    QTemporaryDir dir;
    WorkloadTables()
    {
        for (int records : {5000, 1000000}) {
            const QString file = dir.filePath(QStringLiteral("clusters%1.sqlite").arg(records));
            if (!benchworkload::WriteClusterTable(file, records))
                std::abort();
            RegisterBenchAlias(QStringLiteral("workload%1").arg(records), file);
        }
    }
};

WorkloadTables& Workload()
{
    static WorkloadTables w;
    return w;
}

/// A database map over a workload table with the 25 x 20 run's settings.
struct WorkloadSetup {
    explicit WorkloadSetup(int records)
    {
        Workload();
        query.setDatabaseName(QStringLiteral("workload%1").arg(records));
        query.SQL().Add(QStringLiteral("SELECT * FROM records"));
        query.Open();
        map = new TSOMap;
        map->setXDim(25);
        map->setYDim(20);
        map->setGridType(gtHexagonal);
        som.setSOMap(map);
        som.setDataSet(&query);
        som.setInputFieldNames(benchworkload::FieldNames());
        som.setNeighborhoodInit(12.5);
        som.setNeighborhoodEnd(1.0);
        som.setTrainRateInit(0.5);
        som.setTrainRateEnd(0.04);
        som.setTrainEpoch(18400);
        som.setEpochCounter(20000);
    }
    TQuery query;
    TDBSOM som;
    TSOMap* map; // freed by som
};

std::map<int, std::vector<double>> gStepSeconds;
std::map<int, std::vector<double>> gComputeSeconds;

void RunTrainStep(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    WorkloadSetup s(records);
    for (auto _ : state) {
        RandSeed = 0;
        const auto t0 = std::chrono::steady_clock::now();
        s.som.Train();
        gStepSeconds[records].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count()
                                        / 20000);
        benchmark::DoNotOptimize(s.map->Correction());
    }
    state.counters["ns_per_step"] = Median(gStepSeconds[records]) * 1e9;
}

WorkloadSetup& ComputeMillion()
{
    static WorkloadSetup s(1000000);
    static bool trained = false;
    if (!trained) {
        s.som.setEpochCounter(5000);
        RandSeed = 0;
        s.som.Train();
        trained = true;
    }
    return s;
}

void RunComputeThreads(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    WorkloadSetup& s = ComputeMillion();
    const int saved = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        s.som.Compute();
        gComputeSeconds[threads].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        benchmark::DoNotOptimize(s.som.MaxHits());
    }
    QThreadPool::globalInstance()->setMaxThreadCount(saved);
}

void RegisterWorkloadBenchmarks()
{
    benchmark::RegisterBenchmark("DBSOM/TrainStep/records", RunTrainStep)
        ->Arg(5000)
        ->Arg(1000000)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    benchmark::RegisterBenchmark("DBSOM/Compute/1000000records/threads", RunComputeThreads)
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

void PrintWorkloadSummary()
{
    if (!gStepSeconds[5000].empty() && !gStepSeconds[1000000].empty()) {
        const double small = Median(gStepSeconds[5000]);
        const double big = Median(gStepSeconds[1000000]);
        std::printf("Training step: %.0f ns on 5 000 records, %.0f ns on 1 000 000 (medians), ratio %.3f\n",
                    small * 1e9, big * 1e9, big / small);
    }
    if (!gComputeSeconds[1].empty()) {
        const double one = Median(gComputeSeconds[1]);
        std::printf("Compute over 1 000 000 records: 1 thread %.1f ms", one * 1e3);
        for (int t : {2, 4, 8})
            if (!gComputeSeconds[t].empty())
                std::printf("; %d threads %.1f ms (%.2fx)", t, Median(gComputeSeconds[t]) * 1e3,
                            one / Median(gComputeSeconds[t]));
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("DBSOM/Train/25x20hex/14fields/5000records/20000steps", RunTrain)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("TSOMap/BarePairs/25x20hex/14inputs/20000steps", RunBarePairs)
        ->Unit(benchmark::kMillisecond);
    RegisterMappingBenchmarks();
    RegisterWorkloadBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!SameWeights()) {
        std::printf("Train and the bare pairs end with different weights\n");
        return 1;
    }
    if (!SameWinners()) {
        std::printf("Compute and the bare searches find different winners\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto train = gSeconds.find("DBSOM/Train/25x20hex/14fields/5000records/20000steps");
    const auto bare = gSeconds.find("TSOMap/BarePairs/25x20hex/14inputs/20000steps");
    if (train != gSeconds.end() && bare != gSeconds.end()) {
        const double t = Median(train->second), b = Median(bare->second);
        std::printf("Train %.2f ms, bare pairs %.2f ms (medians), ratio %.3f\n", t * 1e3, b * 1e3, t / b);
    }
    PrintMappingSummary();
    PrintWorkloadSummary();
    benchmark::Shutdown();
    return 0;
}
