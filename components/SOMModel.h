#pragma once
// A trained model in one file: the map's stream and the database map's
// settings stream exactly as the components write them, together with what
// a program needs to map new records the way the training run did (the
// input fields, the key, the scaling of the fields, the NULL policy, the
// number of clusters) and, for information, where the records came from and
// how well the map fitted them.
//
// The file is a small UTF-8 JSON object, readable in any text editor or with
// jq; the two streams are embedded as base64, each with its SHA-256, so that
// a damaged stream is told apart from a damaged file:
//
//     {
//       "format": "sarnovel model",
//       "version": 1,
//       "fields": ["x", "y"],
//       "key": "id",                                   ("" without a key field)
//       "scaling": {"method": "z",                     ("none", "z" or "range")
//                   "fields": [{"field": "x", "offset": 2.5, "divisor": 1.25}, ...]},
//       "nulls": {"policy": "skip", "chosen": "given"}, ("zero", "skip", "fail"; "given", "default")
//       "clusters": {"count": 10, "chosen": "default"},
//       "visualize": "max",                            ("max" or "avg")
//       "training": {"seed": 0, "init": "random", "cancelled": false},
//       "map": {"sha256": "...", "base64": "..."},
//       "settings": {"sha256": "...", "base64": "..."},
//       "source": {...},                               (information: the data's place and query)
//       "created": "2026-12-21T04:00:00Z",             (information)
//       "fit": {"records": 40, "quantizationError": 0.12, "topographicError": 0.05}
//     }
//
// Scaling turns a value into (value - offset) / divisor; "fields" is empty
// for "none" and holds one entry per input field, in input order, otherwise.

#include "DBtoSOM.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// How one input field is scaled: (value - Offset) / Divisor.
struct TSOMModelScaling {
    QString Field;
    double Offset = 0.0;
    double Divisor = 1.0;
};

/// The contents of a model file. A plain value: reading and writing bytes
/// is all it does besides loading its two streams into components.
class TSOMModel {
public:
    /// The version this library writes and the only one it reads.
    static constexpr int FormatVersion = 1;

    /// The map's stream (TSOMap::SaveToStream) and the database map's
    /// settings stream (TDBSOM::SaveToStream), byte for byte.
    QByteArray MapStream;
    QByteArray SettingsStream;

    /// The input fields in input order and the key field (empty: none); the
    /// settings stream holds the same, and loading checks that it does.
    QStringList Fields;
    QString KeyField;

    /// "none", "z" or "range", and for the latter two one entry per input
    /// field in input order.
    QString ScaleMethod = QStringLiteral("none");
    std::vector<TSOMModelScaling> Scaling;

    /// What a NULL input value does: "zero", "skip" or "fail"; whether the
    /// training run was given it or took the default.
    QString NullPolicy = QStringLiteral("zero");
    bool NullPolicyGiven = false;

    /// The number of clusters of the neurons (which neither stream holds)
    /// and whether it was given or the default.
    int Clusters = 10;
    bool ClustersGiven = false;
    /// The restarts of the neurons' clustering (seeded from Seed); written
    /// as "clusters.restarts" only above 1, so other models stay as they were.
    int ClusterRestarts = 1;

    /// The display mode of a field's plane (also in the settings stream).
    TVisualizeMode VisualizeMode = vmMax;

    /// How the map was trained: the random seed, the initialisation and
    /// whether Ctrl-C ended the training early.
    std::uint32_t Seed = 0;
    TInitType InitializeType = itRandom;
    bool Cancelled = false;

    /// Information only, never used to map: where the records came from,
    /// when the model was made (ISO 8601, UTC) and the training run's fit
    /// (both errors absent for a run without records).
    QJsonObject Source;
    QString Created;
    int Records = 0;
    std::optional<double> QuantizationError;
    std::optional<double> TopographicError;

    /// The model file's bytes: indented UTF-8 JSON as above, the streams'
    /// SHA-256 in lower-case hexadecimal.
    QByteArray ToBytes() const;

    /// Reads a model file; `name` (the file's path) goes into the messages.
    /// Raises Exception, the message naming the file:
    /// - "Model file '%s' is damaged: it is not JSON (%s at byte %d)", or
    ///   "... it is not a JSON object";
    /// - "File '%s' is not a sarnovel model file" when "format" is not
    ///   "sarnovel model";
    /// - "Model file '%s' is of format version %d; this sarnovel reads
    ///   version 1" for any other version;
    /// - "Model file '%s' is damaged: field '%s' is missing" and "... field
    ///   '%s' is not %s" (a string, an integer, one of ..., base64, ...) for a
    ///   field that is absent or of the wrong type, with nested fields named
    ///   like "clusters.count";
    /// - "Model file '%s' is damaged: its %s stream does not match its
    ///   SHA-256" ("map" or "settings").
    /// The streams themselves are checked when they are loaded.
    static TSOMModel FromBytes(const QByteArray& bytes, const QString& name);

    /// Loads the map stream into map. Raises "Model file '%s' is damaged:
    /// its map stream does not load completely" unless what was loaded
    /// writes back to exactly the stored bytes (the loader's own refusal
    /// follows after a colon), "... its map has %d inputs for %d input
    /// fields" and "... weight %d of neuron %d of its map is not a finite
    /// number".
    void LoadMap(TSOMap& map, const QString& name) const;

    /// Loads the settings stream into dbsom. Raises "Model file '%s' is
    /// damaged: its settings stream does not load completely" likewise, and
    /// "... its settings stream names the input fields %s, not %s", "... the
    /// key field '%s', not '%s'" or "... the display mode %s, not %s" when
    /// the stream and the model's own fields disagree.
    void LoadSettings(TDBSOM& dbsom, const QString& name) const;
};

/// Whether bytes have the layout of a map stream: a 42-byte header whose
/// grid type and normalisation flag are 0 or 1, whose dimensions are 1..200
/// and whose neuron count is XDim x YDim, followed by exactly InputDim x
/// NodeCount weights.
bool IsMapStreamLayout(const QByteArray& bytes);

/// Whether bytes have the layout of a settings stream: the flag 0 or 1, the
/// input field names as CR LF lines up to the key field's length (whose
/// highest byte is 0), the key field, and exactly the 46 bytes of the
/// remaining settings, whose schedule and display mode are 0 or 1.
bool IsSettingsStreamLayout(const QByteArray& bytes);
