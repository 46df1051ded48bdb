// The tool on the workload it is compared with other map tools on (see
// BenchWorkload.h): whole training runs of `sarnovel train` at 25 x 20 and
// 50 x 40, with and without --report, as steps per second of the whole
// process; the peak memory of reading a million records by --table; and
// --auto on 100 000 records next to the same run with its choices given;
// map --assignments on 1 and 10 million records with and without --stream,
// beside a bare SQLite read of the same records; map on a million records
// with and without --report;
// train --stream on a million records next to the same run reading them all;
// on PostgreSQL, map --stream --write-table on 1 and 10 million records next
// to a binary COPY of the same columns in the same order read by psql, and
// train --stream on them.
//
//   bench_workload --write=FILE [--records=N]   writes the table and exits
//                                               (for callgrind and perf runs)
//   bench_workload [benchmark options]          runs the benchmarks
#include "BenchSupport.h"
#include "BenchWorkload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

struct Files {
    QTemporaryDir dir;
    QString small = dir.filePath(QStringLiteral("clusters5000.sqlite"));
    QString million = dir.filePath(QStringLiteral("clusters1000000.sqlite"));
    bool millionWritten = false;
    Files()
    {
        if (!benchworkload::WriteClusterTable(small, 5000))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(small));
    }
};

Files& files()
{
    static Files f;
    return f;
}

/// Runs the tool once per iteration; false (and the benchmark skipped) when
/// it fails.
bool runTool(benchmark::State& state, const QStringList& args)
{
    QProcess p;
    p.start(BenchToolPath(), args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        state.SkipWithError(("sarnovel failed: " + p.readAllStandardError().toStdString()).c_str());
        return false;
    }
    return true;
}

/// Whole-process steps per second of a run (wall time), and the tool's
/// processor time per run.
void BM_ToolTrain(benchmark::State& state, benchworkload::TRun run, bool report)
{
    const int epochs = static_cast<int>(state.range(0));
    QStringList args = benchworkload::TrainArgs(run, files().small, epochs);
    if (report)
        args << QStringLiteral("--report") << files().dir.filePath(QStringLiteral("report.json"));
    const double cpuBefore = ChildCpuMs();
    for (auto _ : state)
        if (!runTool(state, args))
            return;
    state.counters["steps_per_s"] =
        benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["tool_cpu_ms"] = benchmark::Counter(ChildCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
}

/// The table of a million records, written on first use; false (and the
/// benchmark skipped) when it cannot be.
bool millionTable(benchmark::State& state, Files& f)
{
    if (!f.millionWritten) {
        if (!benchworkload::WriteClusterTable(f.million, 1000000)) {
            state.SkipWithError("cannot write the table");
            return false;
        }
        f.millionWritten = true;
    }
    return true;
}

/// Reading 1 000 000 records of 14 REAL columns by --table (one neuron, no
/// training step): the largest resident size of the tool.
void BM_ToolReadMillion(benchmark::State& state)
{
    Files& f = files();
    if (!millionTable(state, f))
        return;
    const QStringList args = {QStringLiteral("train"), QStringLiteral("--database"), f.million,
                              QStringLiteral("--table"), QStringLiteral("records"), QStringLiteral("--fields"),
                              benchworkload::FieldNames().join(QLatin1Char(',')), QStringLiteral("--xdim"),
                              QStringLiteral("1"), QStringLiteral("--ydim"), QStringLiteral("1"),
                              QStringLiteral("--clusters"), QStringLiteral("1"), QStringLiteral("--epochs"),
                              QStringLiteral("0"), QStringLiteral("--quiet")};
    for (auto _ : state)
        if (!runTool(state, args))
            return;
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    // ru_maxrss is in KiB; MB here are 10^6 bytes, as the values' 112 MB.
    state.counters["peak_rss_MiB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
    state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) * 1024.0 / 1e6;
}

/// Runs the tool once and returns its own resource use (wait4, so that no
/// earlier child's peak counts); false when it fails.
bool runMeasured(benchmark::State& state, const QStringList& args, rusage& usage)
{
    std::vector<QByteArray> texts{BenchToolPath().toLocal8Bit()};
    for (const QString& a : args)
        texts.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("sarnovel failed");
        return false;
    }
    return true;
}

/// Runs the tool once per iteration; "peak_rss_MiB" is the largest resident
/// size of those runs.
void runForPeak(benchmark::State& state, const QStringList& args)
{
    long peak = 0;
    for (auto _ : state) {
        rusage u{};
        if (!runMeasured(state, args, u))
            return;
        peak = std::max(peak, u.ru_maxrss);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

/// The table of `records` records of the workload and a 10 x 10 model
/// trained on the 5 000 records, each made once; false (and the benchmark
/// skipped) when they cannot be.
bool mapWorkload(benchmark::State& state, int records, QString& file, QString& model)
{
    static QTemporaryDir dir;
    file = dir.filePath(QStringLiteral("clusters%1.sqlite").arg(records));
    model = dir.filePath(QStringLiteral("model.json"));
    if (!QFileInfo::exists(file) && !benchworkload::WriteClusterTable(file, records)) {
        state.SkipWithError("cannot write the table");
        return false;
    }
    return QFileInfo::exists(model) ||
           runTool(state, {QStringLiteral("train"), QStringLiteral("--database"), files().small,
                           QStringLiteral("--table"), QStringLiteral("records"), QStringLiteral("--fields"),
                           benchworkload::FieldNames().join(QLatin1Char(',')), QStringLiteral("--xdim"),
                           QStringLiteral("10"), QStringLiteral("--ydim"), QStringLiteral("10"),
                           QStringLiteral("--clusters"), QStringLiteral("5"), QStringLiteral("--epochs"),
                           QStringLiteral("5000"), QStringLiteral("--quiet"), QStringLiteral("--save-model"), model});
}

/// Wall seconds of the runs by name and record count, for the comparisons
/// printed at the end.
std::map<std::pair<std::string, int>, std::vector<double>> gSeconds;

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// `map --model --assignments` on `records` records of the workload, with
/// and without --stream: the time of the run and the tool's peak resident
/// size.
void BM_ToolMap(benchmark::State& state, bool stream)
{
    const int records = static_cast<int>(state.range(0));
    QString file, model;
    if (!mapWorkload(state, records, file, model))
        return;
    QStringList args = {QStringLiteral("map"), QStringLiteral("--database"), file, QStringLiteral("--table"),
                        QStringLiteral("records"), QStringLiteral("--model"), model, QStringLiteral("--assignments"),
                        QFileInfo(file).dir().filePath(QStringLiteral("assignments.csv")), QStringLiteral("--quiet")};
    if (stream)
        args << QStringLiteral("--stream");
    long peak = 0;
    for (auto _ : state) {
        rusage u{};
        const auto t0 = std::chrono::steady_clock::now();
        if (!runMeasured(state, args, u))
            return;
        gSeconds[{stream ? "stream" : "in-memory", records}].push_back(secondsSince(t0));
        peak = std::max(peak, u.ru_maxrss);
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

/// The yardstick of map --stream: the same file opened with SQLite's C API,
/// the statement the tool runs for --table records prepared, every row
/// stepped and every column read as a double, the values dropped.
void BM_BareRead(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    QString file, model;
    if (!mapWorkload(state, records, file, model))
        return;
    const QByteArray path = file.toUtf8();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT * FROM \"records\"", -1, &stmt, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            state.SkipWithError("cannot read the table");
            return;
        }
        const int columns = sqlite3_column_count(stmt);
        double sum = 0.0;
        int rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i)
                sum += sqlite3_column_double(stmt, i);
            ++rows;
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        benchmark::DoNotOptimize(sum);
        gSeconds[{"bare", records}].push_back(secondsSince(t0));
        if (rows != records) {
            state.SkipWithError("the table lost rows");
            return;
        }
    }
}

/// `map --model` on a million records with and without `--report`: the
/// difference is what the report costs (the winners' distances and
/// runners-up kept, the figures of fit, the JSON).
void BM_ToolMapReport(benchmark::State& state, bool report)
{
    QString file, model;
    if (!mapWorkload(state, 1000000, file, model))
        return;
    QStringList args = {QStringLiteral("map"), QStringLiteral("--database"), file, QStringLiteral("--table"),
                        QStringLiteral("records"), QStringLiteral("--model"), model, QStringLiteral("--quiet")};
    if (report)
        args << QStringLiteral("--report") << QFileInfo(file).dir().filePath(QStringLiteral("map-report.json"));
    for (auto _ : state) {
        rusage u{};
        const auto t0 = std::chrono::steady_clock::now();
        if (!runMeasured(state, args, u))
            return;
        gSeconds[{report ? "report" : "no-report", 1000000}].push_back(secondsSince(t0));
    }
}

/// The comparisons of the runs above that ran, from the medians.
void printComparisons()
{
    const auto median = [](const char* name, int records) {
        const auto found = gSeconds.find({name, records});
        return found == gSeconds.end() ? 0.0 : Median(found->second);
    };
    for (const int records : {1000000, 10000000}) {
        const double stream = median("stream", records);
        const double bare = median("bare", records);
        if (stream > 0 && bare > 0)
            std::printf("map --stream on %d records: %.0f ms, bare SQLite read %.0f ms (medians), ratio %.3f\n",
                        records, stream * 1e3, bare * 1e3, stream / bare);
    }
    const double with = median("report", 1000000);
    const double without = median("no-report", 1000000);
    if (with > 0 && without > 0)
        std::printf("map on 1000000 records: --report %.0f ms, without %.0f ms (medians), %+.1f %%\n", with * 1e3,
                    without * 1e3, (with / without - 1.0) * 100.0);
}

/// Training a 10 x 10 map for 20 000 steps on 1 000 000 records of 14 REAL
/// columns, reading every record or (`stream`) only the drawn ones: the
/// time of the whole run and the tool's peak resident size.
void BM_ToolTrainMillion(benchmark::State& state, bool stream)
{
    Files& f = files();
    if (!millionTable(state, f))
        return;
    QStringList args = {QStringLiteral("train"), QStringLiteral("--database"), f.million, QStringLiteral("--table"),
                        QStringLiteral("records"), QStringLiteral("--fields"),
                        benchworkload::FieldNames().join(QLatin1Char(',')), QStringLiteral("--xdim"),
                        QStringLiteral("10"), QStringLiteral("--ydim"), QStringLiteral("10"),
                        QStringLiteral("--epochs"), QStringLiteral("20000"), QStringLiteral("--save-map"),
                        f.dir.filePath(stream ? QStringLiteral("streamed.map") : QStringLiteral("whole.map")),
                        QStringLiteral("--quiet")};
    if (stream)
        args << QStringLiteral("--stream");
    runForPeak(state, args);
}

/// --auto on 100 000 records (`written`: false), and the run of what it
/// chose given by hand (--xdim, --ydim, --clusters from its report, one
/// clustering run): the difference is what the choices cost.
void BM_ToolAuto(benchmark::State& state, bool written)
{
    static QTemporaryDir dir;
    static const QString file = dir.filePath(QStringLiteral("clusters100000.sqlite"));
    static const bool ready = benchworkload::WriteClusterTable(file, 100000);
    if (!ready) {
        state.SkipWithError("cannot write the table");
        return;
    }
    QStringList args = {QStringLiteral("train"), QStringLiteral("--database"), file, QStringLiteral("--table"),
                        QStringLiteral("records"), QStringLiteral("--fields"),
                        benchworkload::FieldNames().join(QLatin1Char(',')), QStringLiteral("--epochs"),
                        QStringLiteral("20000"), QStringLiteral("--quiet")};
    const QString report = dir.filePath(QStringLiteral("auto.json"));
    if (written) {
        if (!QFileInfo::exists(report) && !runTool(state, args + QStringList{QStringLiteral("--auto"),
                                                                             QStringLiteral("--report"), report}))
            return;
        QFile f(report);
        f.open(QIODevice::ReadOnly);
        const QJsonObject settings = QJsonDocument::fromJson(f.readAll()).object()[QStringLiteral("settings")].toObject();
        const int xdim = settings[QStringLiteral("xdim")].toInt();
        const int ydim = settings[QStringLiteral("ydim")].toInt();
        args << QStringLiteral("--xdim") << QString::number(xdim) << QStringLiteral("--ydim")
             << QString::number(ydim) << QStringLiteral("--init") << QStringLiteral("pca") << QStringLiteral("--scale")
             << QStringLiteral("z") << QStringLiteral("--nulls") << QStringLiteral("skip")
             << QStringLiteral("--clusters") << QString::number(settings[QStringLiteral("clusters")].toInt())
             << QStringLiteral("--radius") << QString::number(std::max(xdim, ydim) / 2.0) + QStringLiteral(",1");
        state.counters["neurons"] = xdim * ydim;
    } else {
        args << QStringLiteral("--auto") << QStringLiteral("--report") << report;
    }
    const double cpuBefore = ChildCpuMs();
    for (auto _ : state)
        if (!runTool(state, args))
            return;
    state.counters["tool_cpu_ms"] = benchmark::Counter(ChildCpuMs() - cpuBefore, benchmark::Counter::kAvgIterations);
}

// --- PostgreSQL ----------------------------------------------------------
//
// On the server that SARNOVEL_TEST_PG_ALIAS names in the aliases file of
// SARNOVEL_ALIASES (scripts/test's throw-away cluster, for one), skipped
// without one. The tables pg_records_N (id bigint primary key, f1 .. f14
// double precision, 8 clusters) are made on first use and kept.

struct TServer {
    QString alias;
    QProcessEnvironment env; ///< psql's connection through PG* variables
    std::string error;
};

const TServer& server()
{
    static const TServer s = [] {
        TServer t;
        t.alias = qEnvironmentVariable("SARNOVEL_TEST_PG_ALIAS");
        const QString file = qEnvironmentVariable("SARNOVEL_ALIASES");
        if (t.alias.isEmpty() || file.isEmpty()) {
            t.error = "no PostgreSQL server: set SARNOVEL_ALIASES and SARNOVEL_TEST_PG_ALIAS (as scripts/test does)";
            return t;
        }
        QSettings ini(file, QSettings::IniFormat);
        ini.beginGroup(t.alias);
        t.env = QProcessEnvironment::systemEnvironment();
        t.env.insert(QStringLiteral("PGHOST"), ini.value(QStringLiteral("Host")).toString());
        t.env.insert(QStringLiteral("PGPORT"), ini.value(QStringLiteral("Port"), 5432).toString());
        t.env.insert(QStringLiteral("PGDATABASE"), ini.value(QStringLiteral("Database")).toString());
        t.env.insert(QStringLiteral("PGUSER"), ini.value(QStringLiteral("User")).toString());
        const QString passwordEnv = ini.value(QStringLiteral("PasswordEnv")).toString();
        const QString password = passwordEnv.isEmpty() ? ini.value(QStringLiteral("Password")).toString()
                                                        : qEnvironmentVariable(passwordEnv.toLocal8Bit().constData());
        if (!password.isEmpty())
            t.env.insert(QStringLiteral("PGPASSWORD"), password);
        return t;
    }();
    return s;
}

/// Runs psql on SQL texts, each sent on its own; false (and the benchmark
/// skipped) when one fails.
bool psql(benchmark::State& state, const QStringList& commands)
{
    QStringList args = {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1")};
    for (const QString& c : commands)
        args << QStringLiteral("-c") << c;
    QProcess p;
    p.setProcessEnvironment(server().env);
    p.start(QStringLiteral("psql"), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        state.SkipWithError(("psql failed: " + p.readAllStandardError().toStdString()).c_str());
        return false;
    }
    return true;
}

QString fieldList()
{
    return benchworkload::FieldNames().join(QStringLiteral(", "));
}

/// The table of `records` rows on the server, made once; empty (and the
/// benchmark skipped) when there is no server or it cannot be made.
QString serverTable(benchmark::State& state, int records)
{
    if (!server().error.empty()) {
        state.SkipWithError(server().error.c_str());
        return {};
    }
    static std::map<int, QString> made;
    const QString name = QStringLiteral("pg_records_%1").arg(records);
    if (made.count(records))
        return name;
    // Each value its cluster's centre plus a normal deviate (Box-Muller),
    // the same seed every time.
    QStringList columns, values;
    for (int f = 1; f <= benchworkload::kFields; ++f) {
        columns << QStringLiteral("f%1 double precision").arg(f);
        values << QStringLiteral("((k * 37 + %1 * 11) %% 10 - 5) + sqrt(-2 * ln(1 - random())) * "
                                 "cos(6.283185307179586 * random()) * (0.6 + 0.1 * k)")
                      .arg(f)
                      .replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    const QString insert =
        QStringLiteral("INSERT INTO %1 SELECT i, %2 FROM (SELECT i, (i * 7919) %% 8 AS k FROM generate_series(1::bigint, %3) i) "
                       "AS s")
            .arg(name, values.join(QStringLiteral(", ")))
            .arg(records)
            .replace(QStringLiteral("%%"), QStringLiteral("%"));
    if (!psql(state, {QStringLiteral("DROP TABLE IF EXISTS %1").arg(name),
                      QStringLiteral("CREATE TABLE %1 (id bigint PRIMARY KEY, %2)").arg(name, columns.join(QStringLiteral(", "))),
                      QStringLiteral("SELECT setseed(0.25); ") + insert, QStringLiteral("VACUUM ANALYZE %1").arg(name)}))
        return {};
    made[records] = name;
    return name;
}

/// The 10 x 10 model trained on the 5 000 records of the SQLite workload.
QString benchModel(benchmark::State& state)
{
    static QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("model.json"));
    if (!QFileInfo::exists(model) &&
        !runTool(state, {QStringLiteral("train"), QStringLiteral("--database"), files().small,
                         QStringLiteral("--table"), QStringLiteral("records"), QStringLiteral("--fields"),
                         benchworkload::FieldNames().join(QLatin1Char(',')), QStringLiteral("--xdim"),
                         QStringLiteral("10"), QStringLiteral("--ydim"), QStringLiteral("10"),
                         QStringLiteral("--clusters"), QStringLiteral("5"), QStringLiteral("--epochs"),
                         QStringLiteral("5000"), QStringLiteral("--quiet"), QStringLiteral("--save-model"), model}))
        return {};
    return model;
}

/// The yardstick: the table's 14 columns in the key's order as a binary
/// COPY, read by psql through libpq and thrown away.
void BM_PgCopyRead(benchmark::State& state)
{
    const QString table = serverTable(state, static_cast<int>(state.range(0)));
    if (table.isEmpty())
        return;
    const QString sql = QStringLiteral("\\copy (SELECT %1 FROM %2 ORDER BY id) TO '/dev/null' WITH (FORMAT binary)")
                            .arg(fieldList(), table);
    for (auto _ : state)
        if (!psql(state, {sql}))
            return;
}

/// map --stream on the server's table: with `table` its results written by
/// --write-table (the difference is the writing), else mapped only.
void BM_PgMapStream(benchmark::State& state, bool table)
{
    const QString source = serverTable(state, static_cast<int>(state.range(0)));
    const QString model = source.isEmpty() ? QString() : benchModel(state);
    if (model.isEmpty())
        return;
    QStringList args = {QStringLiteral("map"), QStringLiteral("--alias"), server().alias, QStringLiteral("--table"),
                        source, QStringLiteral("--model"), model, QStringLiteral("--stream"), QStringLiteral("--quiet")};
    if (table)
        args << QStringLiteral("--write-table") << QStringLiteral("pg_bench_cells") << QStringLiteral("--replace");
    runForPeak(state, args);
}

/// train --stream, 20 000 steps of a 10 x 10 map, on the server's table.
void BM_PgTrainStream(benchmark::State& state)
{
    static QTemporaryDir dir;
    const QString source = serverTable(state, static_cast<int>(state.range(0)));
    if (source.isEmpty())
        return;
    runForPeak(state, {QStringLiteral("train"), QStringLiteral("--alias"), server().alias, QStringLiteral("--table"),
                       source, QStringLiteral("--fields"), benchworkload::FieldNames().join(QLatin1Char(',')),
                       QStringLiteral("--xdim"), QStringLiteral("10"), QStringLiteral("--ydim"), QStringLiteral("10"),
                       QStringLiteral("--epochs"), QStringLiteral("20000"), QStringLiteral("--stream"),
                       QStringLiteral("--save-map"), dir.filePath(QStringLiteral("streamed.map")),
                       QStringLiteral("--quiet")});
}

void Register()
{
    for (const benchworkload::TRun& run : benchworkload::kRuns) {
        for (bool report : {false, true}) {
            const std::string name = std::string("Tool/train/") + run.name + (report ? "/report" : "");
            benchmark::RegisterBenchmark(name.c_str(), BM_ToolTrain, run, report)
                ->Arg(2000)
                ->Arg(20000)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2);
        }
    }
    for (bool written : {false, true})
        benchmark::RegisterBenchmark(written ? "Tool/auto/100000x14/choices-given" : "Tool/auto/100000x14",
                                     BM_ToolAuto, written)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    for (bool stream : {false, true})
        benchmark::RegisterBenchmark(stream ? "Tool/train/1000000x14/stream" : "Tool/train/1000000x14/whole",
                                     BM_ToolTrainMillion, stream)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    for (bool stream : {false, true})
        benchmark::RegisterBenchmark(stream ? "Tool/map/stream" : "Tool/map/in-memory", BM_ToolMap, stream)
            ->Arg(1000000)
            ->Arg(10000000)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    benchmark::RegisterBenchmark("Tool/map/bare-sqlite-read", BM_BareRead)
        ->Arg(1000000)
        ->Arg(10000000)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    for (bool report : {false, true})
        benchmark::RegisterBenchmark(report ? "Tool/map/1000000x14/report" : "Tool/map/1000000x14",
                                     BM_ToolMapReport, report)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
    benchmark::RegisterBenchmark("Tool/read/1000000x14", BM_ToolReadMillion)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    for (const int records : {1000000, 3000000, 10000000}) {
        const std::string size = std::to_string(records) + "x14";
        benchmark::RegisterBenchmark(("Tool/pg/copy-binary-read/" + size).c_str(), BM_PgCopyRead)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        for (const bool table : {false, true})
            benchmark::RegisterBenchmark(("Tool/pg/map/stream" + std::string(table ? "-write-table/" : "/") + size).c_str(),
                                         BM_PgMapStream, table)
                ->Arg(records)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
        benchmark::RegisterBenchmark(("Tool/pg/train/stream/" + size).c_str(), BM_PgTrainStream)
            ->Arg(records)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QString write;
    int records = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write=", 8) == 0)
            write = QString::fromLocal8Bit(argv[i] + 8);
        else if (std::strncmp(argv[i], "--records=", 10) == 0)
            records = std::atoi(argv[i] + 10);
    }
    if (!write.isEmpty()) {
        if (!benchworkload::WriteClusterTable(write, records)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(write));
            return 1;
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    Register();
    const int result = RunBenchmarks(argc, argv, [] { files(); });
    printComparisons();
    return result;
}
