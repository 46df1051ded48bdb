// Field statistics: what an instance costs to make (it carries its store of
// 100 000 values), what a fill and all statistics cost over a table, and
// what one call of the message pump costs (made once per record).
#include "BenchSupport.h"
#include "TDBStats.h"
#include "controls/Forms.h"
#include "db/Query.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kRows = 100001;

/// A temporary SQLite table t(x REAL) of kRows rows behind the alias
/// "benchstats".
class BenchTable {
public:
    BenchTable()
    {
        const QString file = FDir.filePath(QStringLiteral("bench.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench-setup"));
            db.setDatabaseName(file);
            if (!db.open())
                std::fprintf(stderr, "cannot create %s\n", qPrintable(file));
            QSqlQuery q(db);
            q.exec(QStringLiteral("CREATE TABLE t (x REAL)"));
            if (!q.exec(QStringLiteral("INSERT INTO t WITH RECURSIVE c(v) AS (SELECT 1 UNION ALL SELECT v + 1 "
                                       "FROM c WHERE v < %1) SELECT (v * 7919) % 1000 / 10.0 FROM c")
                            .arg(kRows)))
                std::fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench-setup"));
        RegisterBenchAlias(QStringLiteral("benchstats"), file);
        FQuery.setDatabaseName(QStringLiteral("benchstats"));
        FQuery.SQL().Add(QStringLiteral("SELECT x FROM t ORDER BY rowid"));
        FQuery.Open();
    }

    TQuery& Query() { return FQuery; }

private:
    QTemporaryDir FDir;
    TQuery FQuery;
};

BenchTable& table()
{
    static BenchTable t;
    return t;
}

void BM_StatisticsConstruct(benchmark::State& state)
{
    for (auto _ : state) {
        auto stats = std::make_unique<TDBStatistics>();
        benchmark::DoNotOptimize(stats.get());
    }
}

/// What a field plane does per field: a fresh instance, the field's range of
/// records read once, then its extremes (GetAllStats computes all thirteen).
void BM_StatisticsFillAndAllStats(benchmark::State& state)
{
    TQuery& q = table().Query();
    const int records = static_cast<int>(state.range(0));
    long double sink = 0;
    for (auto _ : state) {
        auto stats = std::make_unique<TDBStatistics>();
        stats->setDataSet(&q);
        stats->setDataField(QStringLiteral("x"));
        stats->setUpperBound(records);
        stats->GetAllStats();
        sink += stats->GetMaxValue();
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * records);
}

void BM_ProcessMessages(benchmark::State& state)
{
    for (auto _ : state)
        Application.ProcessMessages();
}

} // namespace

BENCHMARK(BM_StatisticsConstruct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatisticsFillAndAllStats)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessMessages);

int main(int argc, char** argv)
{
    // As in an application: the message pump has an event loop to serve.
    QCoreApplication app(argc, argv);
    return RunBenchmarks(argc, argv);
}
