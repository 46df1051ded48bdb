// The database map on a table of a PostgreSQL server: the same records give
// the same map, planes and cell filters as the same table in SQLite.
#include "DBSOMFixtures.h"
#include "ServerTable.h"
#include "TestSupport.h"

#include "db/Query.h"

#include <gtest/gtest.h>

namespace {

// Trains one database map on a SQLite table and one on a PostgreSQL table holding the same forty
// rows, then compares the results exactly. The rows carry nulls, apostrophes and fractions that
// binary floating point holds exactly. Each run goes through one function that fixes the random
// seed, trains, computes, copies the results and then selects a cell, so a difference points to
// how the records were read. Both queries sort by id, because training draws records by position.
// Without a server alias the test is skipped.
std::vector<std::vector<QVariant>> ServerRows()
{
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < 40; ++i) {
        const QVariant key = i == 7 ? QVariant() : QVariant(QStringLiteral("b%1%2").arg(i).arg(i % 5 == 0 ? "'" : ""));
        rows.push_back({i, key, (i % 4) * 2.5 + 0.125 * (i % 3), (i / 10) * 1.75, i % 6 == 0 ? QVariant() : QVariant(i * 3.5)});
    }
    return rows;
}

struct MapRun {
    QByteArray map;
    std::vector<QStringList> keys;
    std::vector<double> umatrix;
    std::vector<std::int32_t> clusters;
    std::vector<double> field;
    QStringList shown;
};

// The map belongs to som and goes with it at the end of this function, so whatever the caller
// compares is copied into MapRun first.
MapRun TrainAndSelect(TDataSet* data)
{
    RandSeed = 11;
    auto* map = new TSOMap;
    map->setXDim(4);
    map->setYDim(3);
    map->setGridType(gtHexagonal);
    TDBSOM som;
    som.setSOMap(map);
    som.setDataSet(data);
    som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("v")});
    som.setKeyField(QStringLiteral("name"));
    som.setNumberOfClusters(3);
    som.setEpochCounter(400);
    som.setTrainEpoch(300);
    som.setNeighborhoodInit(2.0);
    som.setAutoFilter(true);
    som.Train();
    som.Compute();
    MapRun r;
    TMemoryStream s;
    map->SaveToStream(s);
    r.map = s.Bytes();
    r.keys = som.NodeKeys();
    const int n = map->NodeCount();
    r.umatrix = som.UMatrix();
    r.clusters.resize(n);
    r.field.resize(n);
    for (int i = 0; i < n; ++i)
        r.clusters[i] = som.NodeCluster(i);
    std::vector<std::int32_t> filled(n);
    double lo = 0, hi = 0;
    som.CreateValuesImage(QStringLiteral("v"), filled.data(), n, r.field.data(), n, lo, hi);
    // The fullest cell.
    int best = 0;
    // The strict comparison keeps the lowest index when cells tie, so both runs pick the same
    // cell.
    for (int i = 0; i < n; ++i)
        if (r.keys[i].size() > r.keys[best].size())
            best = i;
    // Nodes are numbered row by row on the map of width 4: node 6 becomes column 2, row 1. With
    // AutoFilter on, this selection narrows the visible records.
    som.setVizSelX(best % 4);
    som.setVizSelY(best / 4);
    r.shown = VisibleNames(*data);
    return r;
}

} // namespace

TEST(TDBSOMServerTest, ServerTableGivesTheSameMapPlanesAndCellAsSQLite)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    const auto rows = ServerRows();
    TestDatabase lite("pts", {"id INTEGER", "name TEXT", "a REAL", "b REAL", "v REAL"}, rows);
    ServerTestTable server(alias, "sarnovel_dbsom", {"id INTEGER", "name TEXT", "a DOUBLE PRECISION",
                                                     "b DOUBLE PRECISION", "v DOUBLE PRECISION"},
                           rows);
    const MapRun onLite = TrainAndSelect(lite.Open("SELECT * FROM pts ORDER BY id"));
    TQuery q;
    q.setDatabaseName(alias);
    q.SQL().Add("SELECT * FROM " + server.Name() + " ORDER BY id");
    q.Open();
    const MapRun onServer = TrainAndSelect(&q);
    EXPECT_EQ(onServer.map, onLite.map);
    EXPECT_EQ(onServer.keys, onLite.keys);
    EXPECT_EQ(onServer.umatrix, onLite.umatrix);
    EXPECT_EQ(onServer.clusters, onLite.clusters);
    EXPECT_EQ(onServer.field, onLite.field);
    EXPECT_EQ(onServer.shown, onLite.shown);
    EXPECT_GE(onServer.shown.size(), 2);
}
