// The sarnovel tool against the library doing the same run in-process:
// 5 000 records of 14 fields, a 25 x 20 hexagonal map, rates 0.2 -> 0.05,
// radii 5 -> 0.1, TrainEpoch 5 000, EpochCounter 20 000. The tool should add
// only its start-up and its input and output.

#include "BenchSupport.h"
#include "DBtoSOM.h"
#include "db/Query.h"
#ifdef SARNOVEL_BENCH_BROWSER
#include "HeadlessBrowser.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <map>
#include <random>
#include <sys/resource.h>
#include <tuple>

namespace {

constexpr int recordCount = 5000;
constexpr int fieldCount = 14;

/// The temporary database of the runs: table records(id, f1 .. f14) with
/// values in five loose groups.
struct Workload {
    QTemporaryDir dir;
    QString file;
    QStringList fields;

    Workload()
    {
        file = dir.filePath(QStringLiteral("records.sqlite"));
        for (int f = 1; f <= fieldCount; ++f)
            fields << QStringLiteral("f%1").arg(f);
        const QString name = QStringLiteral("bench-cli-fill");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            db.open();
            QSqlQuery q(db);
            fill(db, QStringLiteral("records"), recordCount);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        RegisterBenchAlias(QStringLiteral("bench-cli"), file);
    }

    /// Table `table` of `count` records in the five groups.
    void fill(QSqlDatabase& db, const QString& table, int count) const
    {
        QSqlQuery q(db);
        q.exec(QStringLiteral("CREATE TABLE %1 (id INTEGER PRIMARY KEY, %2)")
                   .arg(table, fields.join(QStringLiteral(" REAL, ")) + QStringLiteral(" REAL")));
        db.transaction();
        QStringList marks(fieldCount + 1, QStringLiteral("?"));
        q.prepare(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, marks.join(QLatin1Char(','))));
        std::mt19937 gen(42);
        std::normal_distribution<double> noise(0.0, 0.1);
        for (int r = 0; r < count; ++r) {
            q.addBindValue(r + 1);
            const int group = r % 5;
            for (int f = 0; f < fieldCount; ++f)
                q.addBindValue((group * 7 + f) % 5 * 0.25 + noise(gen));
            q.exec();
        }
        db.commit();
    }

    /// The table of 100 000 records for the figures, made on first use.
    const QString& largeTable()
    {
        static const QString table = [this] {
            const QString name = QStringLiteral("bench-cli-large");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(file);
                db.open();
                fill(db, QStringLiteral("records100k"), 100000);
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
            return QStringLiteral("records100k");
        }();
        return table;
    }

    QStringList trainArgs() const
    {
        return {"train",  "--database",    file,           "--table",  "records", "--fields", fields.join(','),
                "--xdim", "25",            "--ydim",       "20",       "--grid",  "hex",      "--rate",
                "0.2,0.05", "--radius",    "5,0.1",        "--train-epoch", "5000", "--epochs", "20000",
                "--clusters", "10",        "--quiet"};
    }
};

Workload& workload()
{
    static Workload w;
    return w;
}

/// Wall time per run, and the processor time of the tool itself as the
/// counter tool_cpu_ms (less disturbed by a busy machine than wall time).
void runTool(benchmark::State& state, const QStringList& args)
{
    const double cpuBefore = ChildCpuMs();
    for (auto _ : state) {
        QProcess p;
        p.start(BenchToolPath(), args);
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError(("sarnovel failed: " + p.readAllStandardError().toStdString()).c_str());
            return;
        }
    }
    state.counters["tool_cpu_ms"] = benchmark::Counter(ChildCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
}

/// The same run through the library, built in the order the tool uses.
void libraryRun(benchmark::State& state, bool computeAndSave)
{
    Workload& w = workload();
    for (auto _ : state) {
        TQuery query;
        query.setDatabaseName(QStringLiteral("bench-cli"));
        query.SQL().Add(QStringLiteral("SELECT * FROM \"records\""));
        query.Open();
        RandSeed = 0;
        auto* map = new TSOMap;
        map->setNormalized(false);
        map->setXDim(25);
        map->setYDim(20);
        map->setGridType(gtHexagonal);
        TDBSOM dbsom;
        dbsom.setSOMap(map);
        dbsom.setDataSet(&query);
        dbsom.setInputFieldNames(w.fields);
        dbsom.setVisualizeMode(vmMax);
        dbsom.setKeyField(QString());
        dbsom.setAutoFilter(false);
        dbsom.setInitializeType(itRandom);
        dbsom.setTrainRateInit(0.2);
        dbsom.setTrainRateEnd(0.05);
        dbsom.setNeighborhoodInit(5);
        dbsom.setNeighborhoodEnd(0.1);
        dbsom.setTrainType(ttLinear);
        dbsom.setTrainEpoch(5000);
        dbsom.setEpochCounter(20000);
        dbsom.setNumberOfClusters(10);
        dbsom.Train();
        if (computeAndSave) {
            dbsom.Compute();
            TMemoryStream mapStream, settingsStream;
            map->SaveToStream(mapStream);
            dbsom.SaveToStream(settingsStream);
            benchmark::DoNotOptimize(mapStream.Bytes().data());
            benchmark::DoNotOptimize(settingsStream.Bytes().data());
        }
        benchmark::DoNotOptimize(map->WeightRow(0));
    }
}

void BM_LibraryOpenAndTrain(benchmark::State& state)
{
    libraryRun(state, false);
}

void BM_LibraryOpenTrainComputeSave(benchmark::State& state)
{
    libraryRun(state, true);
}

void BM_ToolTrainSave(benchmark::State& state)
{
    Workload& w = workload();
    runTool(state, w.trainArgs() + QStringList{"--save-map", w.dir.filePath("m.bin"), "--save-settings",
                                               w.dir.filePath("s.bin")});
}

void BM_ToolTrainSaveReport(benchmark::State& state)
{
    Workload& w = workload();
    runTool(state, w.trainArgs() + QStringList{"--save-map", w.dir.filePath("m.bin"), "--save-settings",
                                               w.dir.filePath("s.bin"), "--report", w.dir.filePath("r.json")});
}

void BM_ToolStartUp(benchmark::State& state)
{
    runTool(state, {"--help"});
}

/// Start-up, opening the database and reading the 5 000 records, with no
/// training step and a single neuron to map them on.
void BM_ToolStartUpAndRead(benchmark::State& state)
{
    Workload& w = workload();
    runTool(state, {"train", "--database", w.file, "--table", "records", "--fields", w.fields.join(','), "--xdim",
                    "1", "--ydim", "1", "--clusters", "1", "--epochs", "0", "--quiet"});
}

/// A saved hexagonal map of the workload's table, XDim x YDim (briefly
/// trained; the pictures do not depend on how well), made once per size,
/// table and key (the records' id, or none).
const QStringList& savedHexMap(int xdim, int ydim, const QString& table = QStringLiteral("records"),
                               bool key = false)
{
    static std::map<std::tuple<int, int, QString, bool>, QStringList> saved;
    QStringList& load = saved[{xdim, ydim, table, key}];
    if (load.isEmpty()) {
        Workload& w = workload();
        const QString tag = QStringLiteral("%1x%2%3%4").arg(xdim).arg(ydim).arg(table, key ? QStringLiteral("key") : QString());
        const QString map = w.dir.filePath(tag + QStringLiteral(".map"));
        const QString settings = w.dir.filePath(tag + QStringLiteral(".set"));
        QProcess p;
        QStringList train = {"train", "--database", w.file, "--table", table, "--fields", w.fields.join(','),
                             "--xdim", QString::number(xdim), "--ydim", QString::number(ydim), "--grid", "hex",
                             "--epochs", "500", "--quiet", "--save-map", map, "--save-settings", settings};
        if (key)
            train << "--key" << "id";
        p.start(BenchToolPath(), train);
        p.waitForFinished(600000);
        load = {"map", "--database", w.file, "--table", table, "--load-map", map, "--load-settings", settings};
    }
    return load;
}

/// `sarnovel map` on a saved hexagonal map of range(0) x range(1) neurons,
/// with range(2) = 1 also drawing the 17 planes (U-matrix, hit map,
/// clusters, 14 fields) and the overview: the difference is the pictures'
/// cost, the GUI application's start-up included.
void BM_ToolMapPlanes(benchmark::State& state)
{
    Workload& w = workload();
    QStringList args = savedHexMap(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (state.range(2) != 0) {
        const QString out = w.dir.filePath(QStringLiteral("planes"));
        QDir().mkpath(out);
        args << "--planes" << out;
    }
    runTool(state, args);
}

/// `sarnovel map` on a saved 100 x 100 hexagonal map of the 100 000 records,
/// with range(0) = 1 also drawing the 31 figures (U-matrix, hit map,
/// clusters, 14 fields' values and 14 codebooks) as PNG and SVG and their
/// overview: the difference is the figures' cost.
void BM_ToolMapFigures(benchmark::State& state)
{
    Workload& w = workload();
    QStringList args = savedHexMap(100, 100, w.largeTable()) + QStringList{"--quiet"};
    if (state.range(0) != 0) {
        const QString out = w.dir.filePath(QStringLiteral("figures"));
        QDir().mkpath(out);
        args << "--figures" << out;
    }
    runTool(state, args);
}

/// `sarnovel map` of 100 000 records on a 100 x 100 hexagonal map, with
/// range(0) = 1 also writing the interactive page (31 planes, every record
/// with its key and two columns): the difference is the page's cost.
void BM_ToolMapHtml(benchmark::State& state)
{
    Workload& w = workload();
    QStringList args = savedHexMap(100, 100, w.largeTable(), true) + QStringList{"--quiet"};
    if (state.range(0) != 0)
        args << "--html" << w.dir.filePath(QStringLiteral("big.html")) << "--html-columns" << "f1,f2";
    runTool(state, args);
}

#ifdef SARNOVEL_BENCH_BROWSER
/// Opening the page of BM_ToolMapHtml (100 000 records, 31 planes of a
/// 100 x 100 hexagonal map) in the headless browser, from the navigation to
/// the end of the first drawing of every plane; "drawn_ms" is the page's
/// own count from the start of loading.
void BM_PageOpen(benchmark::State& state)
{
    Workload& w = workload();
    const QString page = w.dir.filePath(QStringLiteral("open.html"));
    QProcess tool;
    tool.start(BenchToolPath(), savedHexMap(100, 100, w.largeTable(), true) +
                                    QStringList{"--quiet", "--html", page, "--html-columns", "f1,f2"});
    if (!tool.waitForFinished(600000) || tool.exitCode() != 0 || THeadlessBrowser::Program().isEmpty()) {
        state.SkipWithError("no page or no headless browser");
        return;
    }
    THeadlessBrowser browser({1400, 1000});
    const QString url = QUrl::fromLocalFile(page).toString();
    double drawn = 0;
    for (auto _ : state) {
        browser.Open(QStringLiteral("about:blank"));
        const auto start = std::chrono::steady_clock::now();
        browser.Open(url);
        QString at;
        while ((at = browser.Evaluate(QStringLiteral("document.body.dataset.drawnAt || ''")).toString()).isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        drawn += at.toDouble();
    }
    state.counters["drawn_ms"] = benchmark::Counter(drawn, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PageOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
#endif

BENCHMARK(BM_LibraryOpenAndTrain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_LibraryOpenTrainComputeSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ToolTrainSave)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ToolTrainSaveReport)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ToolStartUp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_ToolStartUpAndRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_ToolMapPlanes)
    ->ArgNames({"xdim", "ydim", "planes"})
    ->Args({25, 20, 0})
    ->Args({25, 20, 1})
    ->Args({100, 100, 0})
    ->Args({100, 100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);
BENCHMARK(BM_ToolMapFigures)->ArgNames({"figures"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ToolMapHtml)->ArgNames({"html"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return RunBenchmarks(argc, argv, [] { workload(); });
}
