#pragma once
// A small database map ready to train, for the tests of the Qt-native layer.

#include "DBtoSOM.h"
#include "TestDatabase.h"

#include <QByteArray>

/// A 6 x 5 hexagonal map over the open query "SELECT * FROM pts ORDER BY
/// id" of 90 generated records pts (id INTEGER, x REAL, y REAL) in three
/// groups: input fields x and y, key field "id", 3 clusters, EpochCounter
/// epochs (TrainEpoch half of them). Nothing is trained yet and RandSeed is
/// left alone.
struct TrainingFixture {
    explicit TrainingFixture(int epochs = 400);

    /// The map's stream (TSOMap::SaveToStream).
    QByteArray MapBytes() const;
    /// The database map's settings stream (TDBSOM::SaveToStream).
    QByteArray SettingsBytes();

    TestDatabase Db;
    TDBSOM Som; // frees Map
    TSOMap* Map;
    TQuery* Query;
};
