#pragma once
// The workload the tool is measured on, side by side with other map tools:
// a table records(f1 .. f14) of REAL values drawn from 8 Gaussian
// clusters with a fixed seed, and the two training runs (25 x 20 and 50 x 40
// hexagonal maps whose steps mostly correct a wide neighbourhood).
//
// Written through SQLite's C API, so that a million records take seconds.

#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace benchworkload {

constexpr int kFields = 14;
constexpr int kClusters = 8;

/// f1, f2, ..., f14.
inline QStringList FieldNames()
{
    QStringList names;
    for (int f = 1; f <= kFields; ++f)
        names << QStringLiteral("f%1").arg(f);
    return names;
}

/// A uniform double on [0, 1) from the top 53 bits: the same on every
/// standard library, unlike the <random> distributions.
inline double Uniform(std::mt19937_64& gen)
{
    return static_cast<double>(gen() >> 11) * (1.0 / 9007199254740992.0);
}

/// A standard normal value (Box-Muller, one of the pair).
inline double Normal(std::mt19937_64& gen)
{
    const double u = 1.0 - Uniform(gen); // (0, 1]
    const double v = Uniform(gen);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

/// Writes the table "records" with `records` rows into a new SQLite file
/// (an existing file is replaced). The centres are uniform on [-5, 5) in
/// every component, a record lies in a cluster drawn uniformly, each
/// component off its centre by N(0, 0.6 + 0.1 x cluster). False on failure.
inline bool WriteClusterTable(const QString& file, int records, std::uint64_t seed = 20240516)
{
    std::remove(file.toLocal8Bit().constData());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    std::string create = "CREATE TABLE records (";
    std::string insert = "INSERT INTO records VALUES (";
    for (int f = 1; f <= kFields; ++f) {
        create += (f > 1 ? ", f" : "f") + std::to_string(f) + " REAL";
        insert += f > 1 ? ", ?" : "?";
    }
    create += ")";
    insert += ")";
    bool ok = sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK
              && sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* stmt = nullptr;
    ok = ok && sqlite3_prepare_v2(db, insert.c_str(), -1, &stmt, nullptr) == SQLITE_OK;

    std::mt19937_64 gen(seed);
    double centres[kClusters][kFields];
    for (auto& centre : centres)
        for (double& c : centre)
            c = Uniform(gen) * 10.0 - 5.0;
    for (int r = 0; ok && r < records; ++r) {
        const int k = static_cast<int>(Uniform(gen) * kClusters);
        for (int f = 0; f < kFields; ++f)
            sqlite3_bind_double(stmt, f + 1, centres[k][f] + Normal(gen) * (0.6 + 0.1 * k));
        ok = sqlite3_step(stmt) == SQLITE_DONE && sqlite3_reset(stmt) == SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

/// One of the two measured runs.
struct TRun {
    const char* name;
    int xdim, ydim;
    const char* radius;
    const char* rate;
    int trainEpoch;
};

constexpr TRun kRuns[] = {
    {"25x20", 25, 20, "12.5,1", "0.5,0.04", 18400},
    {"50x40", 50, 40, "25,1", "0.5,0.02", 19200},
};

/// The arguments of `sarnovel train` for a run over the file's table.
inline QStringList TrainArgs(const TRun& run, const QString& file, int epochs)
{
    return {QStringLiteral("train"), QStringLiteral("--database"), file, QStringLiteral("--table"),
            QStringLiteral("records"), QStringLiteral("--fields"), FieldNames().join(QLatin1Char(',')),
            QStringLiteral("--xdim"), QString::number(run.xdim), QStringLiteral("--ydim"),
            QString::number(run.ydim), QStringLiteral("--grid"), QStringLiteral("hex"),
            QStringLiteral("--schedule"), QStringLiteral("linear"), QStringLiteral("--init"),
            QStringLiteral("random"), QStringLiteral("--radius"), QString::fromLatin1(run.radius),
            QStringLiteral("--rate"), QString::fromLatin1(run.rate), QStringLiteral("--train-epoch"),
            QString::number(run.trainEpoch), QStringLiteral("--epochs"), QString::number(epochs),
            QStringLiteral("--quiet")};
}

} // namespace benchworkload
