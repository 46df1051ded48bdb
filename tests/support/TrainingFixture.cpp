/*
 * Sets up a small map over generated records, ready to train, and gives its two streams as bytes
 * for comparison. The table must exist before Query opens on it, which the order of the members
 * ensures; the constructor's body then ties map and query together through Som.
 */
#include "TrainingFixture.h"

#include <vector>

namespace {

std::vector<std::vector<QVariant>> GroupedPoints()
{
    std::vector<std::vector<QVariant>> rows;
    std::uint32_t seed = 4242;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) & 0xFFFF) / 65536.0;
    };
    for (int i = 0; i < 90; ++i) {
        // Groups 0, 1 and 2 start at (0, 6), (5, 3) and (10, 0), with less than 1 added to each
        // coordinate, so they do not overlap. The braces fix the order of the two draws.
        const int group = i % 3;
        rows.push_back({i + 1, group * 5.0 + next(), (2 - group) * 3.0 + next()});
    }
    return rows;
}

} // namespace

TrainingFixture::TrainingFixture(int epochs)
    : Db(QStringLiteral("pts"), {QStringLiteral("id INTEGER"), QStringLiteral("x REAL"), QStringLiteral("y REAL")},
         GroupedPoints()),
      Map(new TSOMap(nullptr)),
      Query(Db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id")))
{
    Map->setXDim(6);
    Map->setYDim(5);
    Map->setGridType(gtHexagonal);
    Som.setSOMap(Map);
    Som.setDataSet(Query);
    Som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y")});
    Som.setKeyField(QStringLiteral("id"));
    Som.setNumberOfClusters(3);
    // Half by integer division, but at least 1: epochs 1 would give 0.
    Som.setTrainEpoch(epochs / 2 > 0 ? epochs / 2 : 1);
    Som.setEpochCounter(epochs);
}

QByteArray TrainingFixture::MapBytes() const
{
    TMemoryStream stream;
    Map->SaveToStream(stream);
    return stream.Bytes();
}

QByteArray TrainingFixture::SettingsBytes()
{
    TMemoryStream stream;
    Som.SaveToStream(stream);
    return stream.Bytes();
}
