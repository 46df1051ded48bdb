/*
 * Writes a trained model to a JSON document and reads it back, with the map and the settings
 * embedded as base64 streams. FromBytes checks the document field by field through TReader, which
 * throws an exception naming the file and the field at the first fault. It checks the streams only
 * against their hashes; LoadMap and LoadSettings later load them into live objects, save those
 * again and compare the bytes, then compare the result with the model's own fields. The two layout
 * functions judge raw stream bytes by their sizes and flags without loading anything.
 */
#include "SOMModel.h"

#include "Streams.h"
#include "SysUtils.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <cstring>

namespace {

// FromBytes compares this text exactly, so changing it makes every file written before unreadable.
const char* const kFormatName = "sarnovel model";

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The hash is taken over the raw bytes, not over the base64 text; TReader::stream decodes first
// and hashes the same bytes.
QJsonObject embedded(const QByteArray& stream)
{
    return QJsonObject{{QStringLiteral("sha256"), sha256Hex(stream)},
                       {QStringLiteral("base64"), QString::fromLatin1(stream.toBase64())}};
}

// FromBytes accepts just these two words for a "chosen" field, so both places must change
// together.
QString chosen(bool given)
{
    return given ? QStringLiteral("given") : QStringLiteral("default");
}

// An absent value is written as an explicit null, because numberOrNull treats a missing key as
// damage.
QJsonValue optionalNumber(const std::optional<double>& v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

/// The reader of one model file: every fault named by the field it is in.
class TReader {
public:
    explicit TReader(const QString& name) : FName(name) {}

    // The readers below rely on this never returning: member, for one, dereferences its iterator
    // right after the check.
    [[noreturn]] void damaged(const QString& what) const
    {
        throw Exception(Format("Model file '%s' is damaged: %s", {FName, what}));
    }
    [[noreturn]] void notA(const QString& field, const QString& what) const
    {
        damaged(Format("field '%s' is not %s", {field, what}));
    }

    /// The member `key` of o, which must be there; `path` names it.
    QJsonValue member(const QJsonObject& o, const QString& path, const QString& key) const
    {
        const auto it = o.constFind(key);
        if (it == o.constEnd())
            damaged(Format("field '%s' is missing", {path}));
        return *it;
    }
    QJsonObject object(const QJsonObject& o, const QString& key, const QString& prefix = {}) const
    {
        const QString path = prefix + key;
        const QJsonValue v = member(o, path, key);
        if (!v.isObject())
            notA(path, QStringLiteral("an object"));
        return v.toObject();
    }
    QString string(const QJsonObject& o, const QString& key, const QString& prefix = {}) const
    {
        const QString path = prefix + key;
        const QJsonValue v = member(o, path, key);
        if (!v.isString())
            notA(path, QStringLiteral("a string"));
        return v.toString();
    }
    bool boolean(const QJsonObject& o, const QString& key, const QString& prefix = {}) const
    {
        const QString path = prefix + key;
        const QJsonValue v = member(o, path, key);
        if (!v.isBool())
            notA(path, QStringLiteral("true or false"));
        return v.toBool();
    }
    double number(const QJsonObject& o, const QString& key, const QString& prefix = {}) const
    {
        const QString path = prefix + key;
        const QJsonValue v = member(o, path, key);
        if (!v.isDouble() || !std::isfinite(v.toDouble()))
            notA(path, QStringLiteral("a finite number"));
        return v.toDouble();
    }
    // Only an explicit null gives nullopt. A missing key throws in member, and any other value
    // must pass the checks of number.
    std::optional<double> numberOrNull(const QJsonObject& o, const QString& key, const QString& prefix = {}) const
    {
        const QString path = prefix + key;
        if (member(o, path, key).isNull())
            return std::nullopt;
        return number(o, key, prefix);
    }
    // Both bounds are inclusive. The result stays a double so that one function serves int fields
    // and the unsigned 32-bit seed, whose largest value a double holds exactly; callers cast it
    // after the range is assured. A value such as 3.5 fails because its floor is 3.
    double integer(const QJsonObject& o, const QString& key, double lo, double hi, const QString& prefix = {}) const
    {
        const QString path = prefix + key;
        const QJsonValue v = member(o, path, key);
        const double d = v.toDouble();
        if (!v.isDouble() || std::floor(d) != d || d < lo || d > hi)
            notA(path, QStringLiteral("an integer from %1 to %2").arg(lo, 0, 'f', 0).arg(hi, 0, 'f', 0));
        return d;
    }
    /// A string that must be one of `choices`.
    QString choice(const QJsonObject& o, const QString& key, const QStringList& choices,
                   const QString& prefix = {}) const
    {
        const QString v = string(o, key, prefix);
        if (!choices.contains(v))
            notA(prefix + key, QStringLiteral("one of ") + choices.join(QStringLiteral(", ")));
        return v;
    }
    /// An embedded stream: its base64 and the SHA-256 it must have.
    QByteArray stream(const QJsonObject& o, const QString& key) const
    {
        const QJsonObject s = object(o, key);
        const QString prefix = key + QLatin1Char('.');
        const QString sha = string(s, QStringLiteral("sha256"), prefix);
        const QString text = string(s, QStringLiteral("base64"), prefix);
        const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        // The original text is tested because toLatin1 gives no defined result for characters
        // outside Latin-1, so a successful decode alone does not prove that the text was base64.
        bool ascii = true;
        for (const QChar c : text)
            ascii = ascii && c.unicode() < 128;
        if (!decoded || !ascii)
            notA(prefix + QStringLiteral("base64"), QStringLiteral("base64"));
        // Letter case is ignored, so a hash in capitals is accepted although sha256Hex writes
        // small letters.
        if (sha.compare(sha256Hex(*decoded), Qt::CaseInsensitive) != 0)
            damaged(Format("its %s stream does not match its SHA-256", {key}));
        return *decoded;
    }

private:
    QString FName;
};

/// Reads the little-endian value at `offset` of bytes.
template <typename T>
T at(const QByteArray& bytes, qsizetype offset)
{
    // Copying the bytes allows any offset, such as the odd 17 and 29 of the map header, where a
    // cast pointer would be misaligned. Nothing here checks the bounds, so the caller must have
    // made sure that offset + sizeof(T) lies within bytes.
    T v;
    std::memcpy(&v, bytes.constData() + offset, sizeof v);
    return v;
}

QString visualizeName(TVisualizeMode mode)
{
    return mode == vmAvg ? QStringLiteral("avg") : QStringLiteral("max");
}

} // namespace

// The order of the assignments does not show in the file, since QJsonObject keeps its keys sorted.
// Each key and each word written here must match what FromBytes asks for.
QByteArray TSOMModel::ToBytes() const
{
    QJsonObject o;
    o[QStringLiteral("format")] = QString::fromLatin1(kFormatName);
    o[QStringLiteral("version")] = FormatVersion;
    o[QStringLiteral("fields")] = QJsonArray::fromStringList(Fields);
    o[QStringLiteral("key")] = KeyField;
    QJsonArray scaled;
    for (const TSOMModelScaling& f : Scaling)
        scaled.append(QJsonObject{{QStringLiteral("field"), f.Field},
                                  {QStringLiteral("offset"), f.Offset},
                                  {QStringLiteral("divisor"), f.Divisor}});
    o[QStringLiteral("scaling")] = QJsonObject{{QStringLiteral("method"), ScaleMethod}, {QStringLiteral("fields"), scaled}};
    o[QStringLiteral("nulls")] =
        QJsonObject{{QStringLiteral("policy"), NullPolicy}, {QStringLiteral("chosen"), chosen(NullPolicyGiven)}};
    QJsonObject clusters{{QStringLiteral("count"), Clusters}, {QStringLiteral("chosen"), chosen(ClustersGiven)}};
    // Written only above 1; FromBytes accepts a file without it and then leaves ClusterRestarts at
    // its default.
    if (ClusterRestarts > 1)
        clusters[QStringLiteral("restarts")] = ClusterRestarts;
    o[QStringLiteral("clusters")] = clusters;
    o[QStringLiteral("visualize")] = visualizeName(VisualizeMode);
    o[QStringLiteral("training")] =
        QJsonObject{{QStringLiteral("seed"), static_cast<qint64>(Seed)},
                    {QStringLiteral("init"), InitializeType == itSamples  ? QStringLiteral("samples")
                                             : InitializeType == itLinear ? QStringLiteral("pca")
                                                                          : QStringLiteral("random")},
                    {QStringLiteral("cancelled"), Cancelled}};
    o[QStringLiteral("map")] = embedded(MapStream);
    o[QStringLiteral("settings")] = embedded(SettingsStream);
    o[QStringLiteral("source")] = Source;
    o[QStringLiteral("created")] = Created;
    o[QStringLiteral("fit")] = QJsonObject{{QStringLiteral("records"), Records},
                                           {QStringLiteral("quantizationError"), optionalNumber(QuantizationError)},
                                           {QStringLiteral("topographicError"), optionalNumber(TopographicError)}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Returns a complete model or throws, so a caller never gets a half-filled one. Unknown extra keys
// are ignored.
TSOMModel TSOMModel::FromBytes(const QByteArray& bytes, const QString& name)
{
    const TReader r(name);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        r.damaged(Format("it is not JSON (%s at byte %d)", {error.errorString(), error.offset}));
    if (!doc.isObject())
        r.damaged(QStringLiteral("it is not a JSON object"));
    const QJsonObject o = doc.object();

    // The format's name and version first: a file of another kind or of
    // another version is not judged by this version's fields.
    if (o.value(QStringLiteral("format")) != QJsonValue(QString::fromLatin1(kFormatName)))
        throw Exception(Format("File '%s' is not a sarnovel model file (it has no \"format\": \"%s\")",
                               {name, QString::fromLatin1(kFormatName)}));
    const QJsonValue version = r.member(o, QStringLiteral("version"), QStringLiteral("version"));
    // TReader::integer is not used here: a whole number other than FormatVersion has to reach the
    // version message below, while 1.5 or a string is reported as not an integer.
    if (!version.isDouble() || std::floor(version.toDouble()) != version.toDouble())
        r.notA(QStringLiteral("version"), QStringLiteral("an integer"));
    if (version.toDouble() != FormatVersion)
        throw Exception(Format("Model file '%s' is of format version %s; this sarnovel reads version %d",
                               {name, QString::number(version.toDouble(), 'g', QLocale::FloatingPointShortest),
                                FormatVersion}));

    TSOMModel m;
    const QJsonValue fields = r.member(o, QStringLiteral("fields"), QStringLiteral("fields"));
    if (!fields.isArray() || fields.toArray().isEmpty())
        r.notA(QStringLiteral("fields"), QStringLiteral("a list of field names"));
    for (const QJsonValue& f : fields.toArray()) {
        if (!f.isString() || f.toString().isEmpty())
            r.notA(QStringLiteral("fields"), QStringLiteral("a list of field names"));
        m.Fields << f.toString();
    }
    // An empty key passes, unlike an empty input field name above.
    m.KeyField = r.string(o, QStringLiteral("key"));

    const QJsonObject scaling = r.object(o, QStringLiteral("scaling"));
    m.ScaleMethod = r.choice(scaling, QStringLiteral("method"), {"none", "z", "range"}, QStringLiteral("scaling."));
    // The second argument is the path shown in messages and the third the key looked up in the
    // scaling object.
    const QJsonValue scaled = r.member(scaling, QStringLiteral("scaling.fields"), QStringLiteral("fields"));
    if (!scaled.isArray())
        r.notA(QStringLiteral("scaling.fields"), QStringLiteral("a list"));
    // The list must be there even without scaling, but empty. With "z" or "range" and three input
    // fields it must have exactly three entries.
    const int expected = m.ScaleMethod == QLatin1String("none") ? 0 : static_cast<int>(m.Fields.size());
    if (scaled.toArray().size() != expected)
        r.notA(QStringLiteral("scaling.fields"), Format("a list of %d entries, one per input field", {expected}));
    for (int i = 0; i < expected; ++i) {
        const QString prefix = Format("scaling.fields[%d].", {i});
        const QJsonValue v = scaled.toArray().at(i);
        if (!v.isObject())
            r.notA(Format("scaling.fields[%d]", {i}), QStringLiteral("an object"));
        const QJsonObject f = v.toObject();
        TSOMModelScaling s;
        s.Field = r.string(f, QStringLiteral("field"), prefix);
        // Entry i belongs to input field i, so the same names in another order are refused. Letter
        // case may differ, and s.Field keeps the spelling of its own entry.
        if (QString::compare(s.Field, m.Fields[i], Qt::CaseInsensitive) != 0)
            r.notA(prefix + QStringLiteral("field"), Format("the input field %s", {m.Fields[i]}));
        s.Offset = r.number(f, QStringLiteral("offset"), prefix);
        s.Divisor = r.number(f, QStringLiteral("divisor"), prefix);
        // The number reader has already refused non-finite values; zero is the one finite divisor
        // refused, and negative ones pass.
        if (s.Divisor == 0)
            r.notA(prefix + QStringLiteral("divisor"), QStringLiteral("a number other than 0"));
        m.Scaling.push_back(s);
    }

    const QJsonObject nulls = r.object(o, QStringLiteral("nulls"));
    m.NullPolicy = r.choice(nulls, QStringLiteral("policy"), {"zero", "skip", "fail"}, QStringLiteral("nulls."));
    m.NullPolicyGiven =
        r.choice(nulls, QStringLiteral("chosen"), {"given", "default"}, QStringLiteral("nulls.")) == QLatin1String("given");
    const QJsonObject clusters = r.object(o, QStringLiteral("clusters"));
    // The upper limit of 40000 equals 200 x 200, the largest grid that IsMapStreamLayout accepts.
    m.Clusters = static_cast<int>(r.integer(clusters, QStringLiteral("count"), 1, 40000, QStringLiteral("clusters.")));
    m.ClustersGiven = r.choice(clusters, QStringLiteral("chosen"), {"given", "default"}, QStringLiteral("clusters.")) ==
                      QLatin1String("given");
    if (clusters.contains(QStringLiteral("restarts")))
        m.ClusterRestarts =
            static_cast<int>(r.integer(clusters, QStringLiteral("restarts"), 1, 1000, QStringLiteral("clusters.")));
    m.VisualizeMode = r.choice(o, QStringLiteral("visualize"), {"max", "avg"}) == QLatin1String("avg") ? vmAvg : vmMax;

    const QJsonObject training = r.object(o, QStringLiteral("training"));
    // The range check comes before the cast, since converting a double outside the target's range
    // is undefined.
    m.Seed = static_cast<std::uint32_t>(r.integer(training, QStringLiteral("seed"), 0, 4294967295.0, QStringLiteral("training.")));
    const QString init = r.choice(training, QStringLiteral("init"), {"random", "samples", "pca"}, QStringLiteral("training."));
    // The inverse of the names in ToBytes: "pca" stands for itLinear, and after the choice check
    // the remaining word can only be "random".
    m.InitializeType = init == QLatin1String("samples") ? itSamples : init == QLatin1String("pca") ? itLinear : itRandom;
    m.Cancelled = r.boolean(training, QStringLiteral("cancelled"), QStringLiteral("training."));

    m.MapStream = r.stream(o, QStringLiteral("map"));
    m.SettingsStream = r.stream(o, QStringLiteral("settings"));

    m.Source = r.object(o, QStringLiteral("source"));
    m.Created = r.string(o, QStringLiteral("created"));
    const QJsonObject fit = r.object(o, QStringLiteral("fit"));
    // The upper limit is the largest 32-bit int, so the cast cannot overflow.
    m.Records = static_cast<int>(r.integer(fit, QStringLiteral("records"), 0, 2147483647.0, QStringLiteral("fit.")));
    m.QuantizationError = r.numberOrNull(fit, QStringLiteral("quantizationError"), QStringLiteral("fit."));
    m.TopographicError = r.numberOrNull(fit, QStringLiteral("topographicError"), QStringLiteral("fit."));
    return m;
}

// Loads the map stream into map and throws if anything disagrees. The map may already have been
// changed when a later check fails, so a caller should not use it after an exception.
void TSOMModel::LoadMap(TSOMap& map, const QString& name) const
{
    const TReader r(name);
    const QString incomplete = QStringLiteral("its map stream does not load completely");
    // Checked before loading, so that a stream whose counts do not fit its length never reaches
    // the loader.
    if (!IsMapStreamLayout(MapStream))
        r.damaged(incomplete);
    TMemoryStream stream(MapStream);
    try {
        map.LoadFromStream(stream);
    } catch (const Exception& e) {
        r.damaged(incomplete + QStringLiteral(": ") + e.Message());
    }
    TMemoryStream back;
    map.SaveToStream(back);
    // Saving the loaded map must reproduce the stream exactly; a value that the loader dropped or
    // altered shows up here.
    if (back.Bytes() != MapStream)
        r.damaged(incomplete);
    if (map.InputDim() != Fields.size())
        r.damaged(Format("its map has %d inputs for %d input fields", {map.InputDim(), static_cast<int>(Fields.size())}));
    // The byte comparison cannot find these, because a NaN or an infinity can survive loading and
    // saving unchanged. The first index of Weights is the input, the second the node.
    for (int c = 0; c < map.InputDim(); ++c)
        for (int n = 0; n < map.NodeCount(); ++n)
            if (!std::isfinite(map.Weights(c, n)))
                r.damaged(Format("weight %d of neuron %d of its map is not a finite number", {c, n}));
}

// Works like LoadMap, but with no layout check first, and then compares the input fields, the key
// field and the display mode with those in the JSON. The component may already have been changed
// when this throws.
void TSOMModel::LoadSettings(TDBSOM& dbsom, const QString& name) const
{
    const TReader r(name);
    const QString incomplete = QStringLiteral("its settings stream does not load completely");
    TMemoryStream stream(SettingsStream);
    TMemoryStream back;
    // Saving is inside the try as well, so a failure in either direction is reported as damage to
    // this model file.
    try {
        dbsom.LoadFromStream(stream);
        dbsom.SaveToStream(back);
    } catch (const Exception& e) {
        r.damaged(incomplete + QStringLiteral(": ") + e.Message());
    }
    if (back.Bytes() != SettingsStream)
        r.damaged(incomplete);
    const QStringList stored = dbsom.InputFieldNames();
    // Order and letter case both count here, unlike in the scaling entries of FromBytes.
    if (stored != Fields)
        r.damaged(Format("its settings stream names the input fields %s, not %s",
                         {stored.join(QLatin1Char(',')), Fields.join(QLatin1Char(','))}));
    if (dbsom.KeyField() != KeyField)
        r.damaged(Format("its settings stream names the key field '%s', not '%s'", {dbsom.KeyField(), KeyField}));
    if (dbsom.VisualizeMode() != VisualizeMode)
        r.damaged(Format("its settings stream holds the display mode %s, not %s",
                         {visualizeName(dbsom.VisualizeMode()), visualizeName(VisualizeMode)}));
}

// Tells whether the length of a map stream agrees with the counts in its own header. With 3 inputs
// on a 4 x 5 grid there must be 20 nodes and 42 + 8 * 3 * 20 = 522 bytes.
bool IsMapStreamLayout(const QByteArray& bytes)
{
    constexpr qsizetype header = 42;
    // Must come first: the reads below go up to byte 41 and check no bounds themselves.
    if (bytes.size() < header)
        return false;
    const auto grid = static_cast<std::uint8_t>(bytes[16]);
    const auto normalized = static_cast<std::uint8_t>(bytes[33]);
    const auto inputs = at<std::int32_t>(bytes, 17);
    const auto nodes = at<std::int32_t>(bytes, 29);
    const auto x = at<std::int32_t>(bytes, 34);
    const auto y = at<std::int32_t>(bytes, 38);
    const auto inRange = [](std::int32_t v) { return v >= 1 && v <= 200; };
    // The range tests stand before the product, so x * y is computed only for sides up to 200 and
    // cannot overflow.
    if (grid > 1 || normalized > 1 || !inRange(inputs) || !inRange(x) || !inRange(y) || nodes != x * y)
        return false;
    return bytes.size() == header + 8 * static_cast<qint64>(inputs) * nodes;
}

// Tells whether the bytes divide exactly into the fixed part, the lines, the key length, the key
// and the tail. For one line "abc" and a key of 2 bytes, the line fills bytes 25 to 29, the length
// starts at 30, and the size must be 30 + 4 + 2 + 46 = 82.
bool IsSettingsStreamLayout(const QByteArray& bytes)
{
    // As the loader reads it: after the 25 fixed bytes, CR LF lines up to a
    // zero byte among the first four of a line, which begins the key length.
    constexpr qsizetype fixed = 25, tail = 46;
    if (bytes.size() < fixed + 4 + tail || static_cast<std::uint8_t>(bytes[0]) > 1)
        return false;
    qsizetype lineStart = fixed;
    qsizetype lengthAt = -1;
    for (qsizetype i = fixed; i < bytes.size(); ++i) {
        const char b = bytes[i];
        // A small length shows itself by its zero bytes: 2 is stored as 02 00 00 00, so the zero
        // is met at the second byte and the length begins at lineStart, not at i.
        if (i - lineStart < 4 && b == 0) {
            lengthAt = lineStart;
            break;
        }
        // Requiring i > lineStart keeps the CR within the current line, so a lone LF does not end
        // one.
        if (b == '\n' && i > lineStart && bytes[i - 1] == '\r')
            lineStart = i + 1;
    }
    // lengthAt is still -1 when no zero byte was found; otherwise all four bytes of the length
    // must be present before they are read.
    if (lengthAt < 0 || lengthAt + 4 > bytes.size())
        return false;
    const auto length = at<std::int32_t>(bytes, lengthAt);
    if (length < 0 || bytes.size() != lengthAt + 4 + length + tail)
        return false;
    // The exact size test above guarantees 46 bytes from here on, so offsets 36 and 37 lie inside
    // the stream.
    const qsizetype rest = lengthAt + 4 + length;
    const auto trainType = static_cast<std::uint8_t>(bytes[rest + 36]);
    const auto visualize = static_cast<std::uint8_t>(bytes[rest + 37]);
    return trainType <= 1 && visualize <= 1;
}
