#pragma once
// The tool's reading of saved map and settings files.

#include "DBtoSOM.h"

#include <QByteArray>
#include <QString>

/// The map's stream as bytes.
QByteArray MapStreamBytes(TSOMap& map);
/// The database map's settings stream as bytes.
QByteArray SettingsStreamBytes(TDBSOM& dbsom);

/// Loads the bytes of the map file `path` into map. Neither stream has a
/// signature or a length and a short stream loads without complaint, so the
/// file is taken only if what was loaded writes back to exactly its bytes
/// ("File '%s' is not a complete map") and every weight is a finite number
/// ("File '%s' is not a usable map: weight %d of neuron %d is not a finite
/// number"). The map's own refusals pass through, but for a file that has
/// the layout of a settings stream: "File '%s' is a settings stream, not a
/// map stream".
void LoadMapFileBytes(TSOMap& map, const QByteArray& bytes, const QString& path);

/// Loads the bytes of the settings file `path`, taken only if they write
/// back as themselves ("File '%s' is not a complete set of database map
/// settings", or for a file with the layout of a map stream "File '%s' is a
/// map stream, not a settings stream").
void LoadSettingsFileBytes(TDBSOM& dbsom, const QByteArray& bytes, const QString& path);
