// Timing of the dataset layer on a bank-sized table: opening 100 000 rows of
// 34 columns from SQLite (20 table columns and 14 ratios computed in the
// query, as the demonstration program's query does), positioning by First +
// MoveBy, and a 50-term OR filter of key comparisons.
//
// Loading/TQuery/1000000x14 against Loading/BareSqlite/1000000x14: opening
// the table of the measured workload (1 000 000 records of 14 REAL columns
// and the integer key, BenchWorkload.h) as a dataset, and the same query read
// through SQLite's C API into one vector of doubles per column (and a null
// flag per value), which is the least any loader must do. The ratio of the
// two is printed at the end.
#include "BenchSupport.h"
#include "BenchWorkload.h"
#include "db/Query.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr int kRows = 100000;
constexpr int kRatios = 14;
const char* kAlias = "BenchBanks";

// The database file lives as long as the program.
struct BenchDatabase {
    QTemporaryDir dir;
    QString sql;

    BenchDatabase()
    {
        const QString file = dir.filePath("banks.db");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "bench-setup");
            db.setDatabaseName(file);
            db.open();
            QSqlQuery q(db);
            QStringList columns = {"regno INTEGER", "banc TEXT", "city TEXT", "filials INTEGER", "workers INTEGER",
                                   "sumactiv REAL"};
            for (int i = 1; i <= kRatios; ++i)
                columns << QString("c%1 REAL").arg(i);
            q.exec("CREATE TABLE banki1 (" + columns.join(", ") + ")");
            db.transaction();
            QStringList marks;
            for (qsizetype i = 0; i < columns.size(); ++i)
                marks << "?";
            q.prepare("INSERT INTO banki1 VALUES (" + marks.join(", ") + ")");
            std::mt19937 gen(1);
            std::uniform_real_distribution<double> value(1.0, 1e6);
            for (int r = 0; r < kRows; ++r) {
                int c = 0;
                q.bindValue(c++, r + 1);
                q.bindValue(c++, QString("Bank %1").arg(r + 1));
                q.bindValue(c++, QString("City %1").arg(r % 300));
                q.bindValue(c++, r % 50);
                q.bindValue(c++, 100 + r % 5000);
                q.bindValue(c++, value(gen) * 10.0);
                for (int i = 0; i < kRatios; ++i)
                    q.bindValue(c++, value(gen));
                if (!q.exec())
                    std::fprintf(stderr, "insert failed: %s\n", qPrintable(q.lastError().text()));
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase("bench-setup");
        RegisterBenchAlias(kAlias, file);

        QStringList select = {"banc", "regno", "filials", "city", "workers", "sumactiv"};
        for (int i = 1; i <= kRatios; ++i)
            select << QString("c%1").arg(i);
        for (int i = 1; i <= kRatios; ++i)
            select << QString("c%1/sumactiv AS r%1").arg(i);
        sql = "SELECT " + select.join(", ") + " FROM banki1";
    }
};

BenchDatabase& database()
{
    static BenchDatabase db;
    return db;
}

std::unique_ptr<TQuery> openQuery()
{
    auto q = std::make_unique<TQuery>();
    q->setDatabaseName(kAlias);
    q->SQL().setText(database().sql);
    q->Open();
    return q;
}

void BM_OpenQuery(benchmark::State& state)
{
    TQuery q;
    q.setDatabaseName(kAlias);
    q.SQL().setText(database().sql);
    for (auto _ : state) {
        q.Open();
        benchmark::DoNotOptimize(q.RecordCount());
        q.Close();
    }
    q.Open();
    state.counters["rows"] = q.RecordCount();
    state.counters["columns"] = q.FieldCount();
}
BENCHMARK(BM_OpenQuery)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// 100 000 positionings, each First and a move to a random record, reading a
// ratio there as the value images do.
void BM_FirstMoveByRandom(benchmark::State& state)
{
    auto q = openQuery();
    TField* ratio = q->FieldByName("r7");
    std::mt19937 gen(2);
    std::uniform_int_distribution<int> target(0, kRows - 1);
    std::vector<int> moves(kRows);
    for (int& m : moves)
        m = target(gen);
    double sum = 0.0;
    for (auto _ : state) {
        for (int m : moves) {
            q->First();
            q->MoveBy(m);
            sum += ratio->AsFloat();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["positionings"] = kRows;
}
BENCHMARK(BM_FirstMoveByRandom)->Unit(benchmark::kMillisecond);

// A cell's filter: 50 comparisons of the key with string literals, joined by
// OR, applied to all 100 000 records (parsing included).
void BM_Filter50KeysOr(benchmark::State& state)
{
    auto q = openQuery();
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> key(1, kRows);
    QStringList terms;
    for (int i = 0; i < 50; ++i)
        terms << QString("regno='%1'").arg(key(gen));
    const QString filter = terms.join(" OR ");
    q->setFiltered(true);
    for (auto _ : state) {
        q->setFilter(filter);
        benchmark::DoNotOptimize(q->RecordCount());
    }
    state.counters["visible"] = q->RecordCount();
}
BENCHMARK(BM_Filter50KeysOr)->Unit(benchmark::kMillisecond);

struct MillionTable {
    QTemporaryDir dir;
    QString file = dir.filePath("clusters1000000.sqlite");
    MillionTable()
    {
        if (!benchworkload::WriteClusterTable(file, 1000000))
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        RegisterBenchAlias("BenchMillion", file);
    }
};

MillionTable& millionTable()
{
    static MillionTable t;
    return t;
}

const char* kMillionSql = "SELECT * FROM records";
std::vector<double> gLoadSeconds[2];

void BM_LoadTQuery(benchmark::State& state)
{
    millionTable();
    TQuery q;
    q.setDatabaseName("BenchMillion");
    q.SQL().setText(kMillionSql);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        q.Open();
        benchmark::DoNotOptimize(q.RecordCount());
        gLoadSeconds[0].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        q.Close();
    }
}
BENCHMARK(BM_LoadTQuery)->Name("Loading/TQuery/1000000x14")->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoadBareSqlite(benchmark::State& state)
{
    const QByteArray file = millionTable().file.toUtf8();
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, kMillionSql, -1, &stmt, nullptr);
        const int columns = sqlite3_column_count(stmt);
        std::vector<std::vector<double>> values(columns);
        std::vector<std::vector<std::uint8_t>> nulls(columns);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < columns; ++i) {
                const bool null = sqlite3_column_type(stmt, i) == SQLITE_NULL;
                nulls[i].push_back(null);
                values[i].push_back(null ? 0.0 : sqlite3_column_double(stmt, i));
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        benchmark::DoNotOptimize(values.data());
        gLoadSeconds[1].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
}
BENCHMARK(BM_LoadBareSqlite)->Name("Loading/BareSqlite/1000000x14")->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    database();
    const int result = RunBenchmarks(argc, argv);
    if (!gLoadSeconds[0].empty() && !gLoadSeconds[1].empty()) {
        const double tquery = Median(gLoadSeconds[0]);
        const double bare = Median(gLoadSeconds[1]);
        std::printf("Loading 1 000 000 x 14: TQuery %.1f ms, bare SQLite %.1f ms (medians), ratio %.3f\n",
                    tquery * 1e3, bare * 1e3, tquery / bare);
    }
    return result;
}
