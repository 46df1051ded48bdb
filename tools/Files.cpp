#include "Files.h"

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

void LoadMapFileBytes(TSOMap& map, const QByteArray& bytes, const QString& path)
{
    TMemoryStream stream(bytes);
    map.LoadFromStream(stream);
    if (MapStreamBytes(map) != bytes)
        throw Exception(Format("File '%s' is not a complete map", {path}));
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
    dbsom.LoadFromStream(stream);
    if (SettingsStreamBytes(dbsom) != bytes)
        throw Exception(Format("File '%s' is not a complete set of database map settings", {path}));
}
