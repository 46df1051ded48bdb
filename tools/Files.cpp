#include "Files.h"

#include "SOMModel.h"
#include "Streams.h"
#include "SysUtils.h"

#include <cmath>

QByteArray MapStreamBytes(TSOMap& map)
{
    TMemoryStream stream;
    map.SaveToStream(stream);
    return stream.Bytes();
}

QByteArray SettingsStreamBytes(TDBSOM& dbsom)
{
    TMemoryStream stream;
    dbsom.SaveToStream(stream);
    return stream.Bytes();
}

namespace {

// Neither stream has a signature: a file given in place of the other kind
// is recognised by its layout, once it has failed to load as the one asked
// for.
void refuseSettingsAsMap(const QByteArray& bytes, const QString& path)
{
    if (IsSettingsStreamLayout(bytes))
        throw Exception(Format("File '%s' is a settings stream, not a map stream", {path}));
}

void refuseMapAsSettings(const QByteArray& bytes, const QString& path)
{
    if (IsMapStreamLayout(bytes))
        throw Exception(Format("File '%s' is a map stream, not a settings stream", {path}));
}

} // namespace

void LoadMapFileBytes(TSOMap& map, const QByteArray& bytes, const QString& path)
{
    TMemoryStream stream(bytes);
    try {
        map.LoadFromStream(stream);
    } catch (const Exception&) {
        refuseSettingsAsMap(bytes, path);
        throw;
    }
    if (MapStreamBytes(map) != bytes) {
        refuseSettingsAsMap(bytes, path);
        throw Exception(Format("File '%s' is not a complete map", {path}));
    }
    // The loader keeps what is stored; a NaN or infinite weight would put
    // every record on neuron 0 with no distance to show for it.
    for (int c = 0; c < map.InputDim(); ++c)
        for (int n = 0; n < map.NodeCount(); ++n)
            if (!std::isfinite(map.Weights(c, n)))
                throw Exception(Format("File '%s' is not a usable map: weight %d of neuron %d is not a finite number",
                                       {path, c, n}));
}

void LoadSettingsFileBytes(TDBSOM& dbsom, const QByteArray& bytes, const QString& path)
{
    TMemoryStream stream(bytes);
    try {
        dbsom.LoadFromStream(stream);
        if (SettingsStreamBytes(dbsom) == bytes)
            return;
    } catch (const Exception&) {
        refuseMapAsSettings(bytes, path);
        throw;
    }
    refuseMapAsSettings(bytes, path);
    throw Exception(Format("File '%s' is not a complete set of database map settings", {path}));
}
