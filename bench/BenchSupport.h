#pragma once
// Helpers shared by the benchmark programs. Each program is a single source
// file, so everything here is inline.

#include "db/Aliases.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <sys/resource.h>
#include <functional>
#include <vector>

/// Makes the SQLite database file reachable through the alias name.
inline void RegisterBenchAlias(const QString& name, const QString& file)
{
    TDatabaseAlias alias;
    alias.DatabaseName = file;
    TDatabaseAliases::Instance().Register(name, alias);
}

/// The sarnovel tool to run: $SARNOVEL_TOOL, else the one the build made
/// (SARNOVEL_TOOL_PATH), else "sarnovel" on the PATH.
inline QString BenchToolPath()
{
    const QString fromEnv = qEnvironmentVariable("SARNOVEL_TOOL");
    if (!fromEnv.isEmpty())
        return fromEnv;
#ifdef SARNOVEL_TOOL_PATH
    return QStringLiteral(SARNOVEL_TOOL_PATH);
#else
    return QStringLiteral("sarnovel");
#endif
}

/// Processor time, user and system, of the finished child processes, in ms.
inline double ChildCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

/// The median of the values (the mean of the middle two for an even count);
/// 0 for none.
inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// Reads the benchmark options, then runs prepare (when given) and the
/// selected benchmarks. Returns 1, before prepare, when an option is not
/// known; 0 otherwise.
inline int RunBenchmarks(int argc, char** argv, const std::function<void()>& prepare = {})
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (prepare)
        prepare();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
