#include "Report.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <vector>

TMapQuality MeasureMapQuality(TDBSOM& dbsom)
{
    TSOMap& map = *dbsom.SOMap();
    TDataSet& data = *dbsom.DataSet();
    const int dims = map.InputDim();

    TMapQuality q;
    q.Records = data.RecordCount();

    // The winners Compute found, by record number. Should the lists not
    // cover the records one to one, the map's own search finds them again.
    std::vector<std::int32_t> winners(static_cast<std::size_t>(q.Records), -1);
    bool known = static_cast<int>(dbsom.NodeRecords().size()) == map.NodeCount();
    std::int64_t listed = 0;
    for (std::size_t n = 0; known && n < dbsom.NodeRecords().size(); ++n) {
        for (const std::int32_t r : dbsom.NodeRecords()[n]) {
            if (r < 0 || r >= q.Records || winners[static_cast<std::size_t>(r)] >= 0) {
                known = false;
                break;
            }
            winners[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(n);
            ++listed;
        }
    }
    known = known && listed == q.Records;

    double distanceSum = 0.0;
    int farApart = 0;
    // One record: its winner, the squared distance to it and the runner-up.
    const auto count = [&](int best, double squared, int second) {
        distanceSum += std::sqrt(squared);
        if (second >= 0 && map.CalcCoreDst(best, second) > 1)
            ++farApart;
    };
    const auto& distances = dbsom.WinnerDistances();
    const auto& seconds = dbsom.RunnersUp();
    if (known && static_cast<int>(distances.size()) == q.Records && static_cast<int>(seconds.size()) == q.Records) {
        // Compute kept every record's winner distance and runner-up: nothing
        // is searched again.
        for (int r = 0; r < q.Records; ++r) {
            const auto k = static_cast<std::size_t>(r);
            count(winners[k], distances[k], seconds[k]);
        }
    } else {
        std::vector<double> input(static_cast<std::size_t>(dims));
        data.First();
        for (int r = 0; r < q.Records; ++r) {
            dbsom.FillInputs();
            int best = 0;
            if (known) {
                best = winners[static_cast<std::size_t>(r)];
                for (int c = 0; c < dims; ++c)
                    input[static_cast<std::size_t>(c)] = map.Inputs(c);
                // The input as training saw it: normalised when the map is.
                if (map.Normalized())
                    map.Normalize(input.data());
            } else {
                map.Compute();
                best = map.Winner();
                for (int c = 0; c < dims; ++c)
                    input[static_cast<std::size_t>(c)] = map.Inputs(c);
            }

            // The squared distance sums run over the components in increasing
            // order, as the map's own distance does.
            double bestDistance = 0.0;
            for (int c = 0; c < dims; ++c) {
                const double t = input[static_cast<std::size_t>(c)] - map.WeightRow(c)[best];
                bestDistance += t * t;
            }
            count(best, bestDistance, map.Nearest(input.data(), best));
            data.Next();
        }
        // The map's input vector ends as the map's own search would leave it.
        if (known && q.Records > 0)
            for (int c = 0; c < dims; ++c)
                map.setInputs(c, input[static_cast<std::size_t>(c)]);
    }
    if (q.Records > 0) {
        q.QuantizationError = distanceSum / q.Records;
        q.TopographicError = static_cast<double>(farApart) / q.Records;
    }
    return q;
}

namespace {

QJsonArray pair(double a, double b)
{
    return QJsonArray{a, b};
}

QJsonObject settings(TDBSOM& dbsom)
{
    const TSOMap& map = *dbsom.SOMap();
    QJsonObject s;
    s[QStringLiteral("fields")] = QJsonArray::fromStringList(dbsom.InputFieldNames());
    s[QStringLiteral("key")] = dbsom.KeyField();
    s[QStringLiteral("xdim")] = map.XDim();
    s[QStringLiteral("ydim")] = map.YDim();
    s[QStringLiteral("grid")] = map.GridType() == gtHexagonal ? QStringLiteral("hex") : QStringLiteral("rect");
    s[QStringLiteral("normalized")] = map.Normalized();
    s[QStringLiteral("schedule")] =
        dbsom.TrainType() == ttBackProportional ? QStringLiteral("backprop") : QStringLiteral("linear");
    s[QStringLiteral("rate")] = pair(dbsom.TrainRateInit(), dbsom.TrainRateEnd());
    s[QStringLiteral("radius")] = pair(dbsom.NeighborhoodInit(), dbsom.NeighborhoodEnd());
    s[QStringLiteral("trainEpoch")] = dbsom.TrainEpoch();
    s[QStringLiteral("epochs")] = dbsom.EpochCounter();
    s[QStringLiteral("clusters")] = dbsom.NumberOfClusters();
    s[QStringLiteral("visualize")] = dbsom.VisualizeMode() == vmAvg ? QStringLiteral("avg") : QStringLiteral("max");
    return s;
}

/// The string that holds the place of neuron n's key list in a report built
/// with TReportKeys::InText, and the start of its JSON text.
QString keysMark(int n)
{
    return QStringLiteral("\u0001keys of neuron ") + QString::number(n);
}

QByteArray keysMarkText()
{
    return QByteArrayLiteral("\\u0001keys of neuron ");
}

/// A string as the JSON writer of QJsonDocument writes it: UTF-8, the quote,
/// the backslash and the control characters escaped (the five with a short
/// form by it), a lone surrogate as \\u and its four lower-case digits.
void appendJsonString(QByteArray& out, const QString& s)
{
    static const char hex[] = "0123456789abcdef";
    // Written straight into room for the longest text (six bytes a unit).
    const qsizetype start = out.size();
    out.resize(start + 6 * s.size() + 2);
    char* d = out.data() + start;
    *d++ = '"';
    const char16_t* p = reinterpret_cast<const char16_t*>(s.utf16());
    const char16_t* const end = p + s.size();
    const auto escaped = [&d](char c) {
        *d++ = '\\';
        *d++ = c;
    };
    while (p < end) {
        const char16_t u = *p++;
        if (u < 0x80) {
            switch (u) {
            case '"': escaped('"'); break;
            case '\\': escaped('\\'); break;
            case '\b': escaped('b'); break;
            case '\f': escaped('f'); break;
            case '\n': escaped('n'); break;
            case '\r': escaped('r'); break;
            case '\t': escaped('t'); break;
            default:
                if (u < 0x20) {
                    escaped('u');
                    *d++ = '0';
                    *d++ = '0';
                    *d++ = hex[u >> 4];
                    *d++ = hex[u & 15];
                } else {
                    *d++ = static_cast<char>(u);
                }
            }
        } else if (u < 0x800) {
            *d++ = static_cast<char>(0xc0 | (u >> 6));
            *d++ = static_cast<char>(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p < end && QChar::isLowSurrogate(*p)) {
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            *d++ = static_cast<char>(0xf0 | (c >> 18));
            *d++ = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
            *d++ = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            *d++ = static_cast<char>(0x80 | (c & 0x3f));
        } else if (QChar::isSurrogate(u)) {
            escaped('u');
            for (int shift = 12; shift >= 0; shift -= 4)
                *d++ = hex[(u >> shift) & 15];
        } else {
            *d++ = static_cast<char>(0xe0 | (u >> 12));
            *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            *d++ = static_cast<char>(0x80 | (u & 0x3f));
        }
    }
    *d++ = '"';
    out.truncate(d - out.constData());
}

/// A mean over no records has no value: null rather than a made-up 0.
QJsonValue meanOrNull(const TMapQuality& q, double value)
{
    return q.Records > 0 ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject BuildReport(const QString& command, TDBSOM& dbsom, const TMapQuality& quality,
                        const QByteArray& mapStream, const std::optional<TTrainingFacts>& training,
                        bool cancelled, TReportKeys keysGo)
{
    TSOMap& map = *dbsom.SOMap();
    QJsonObject report;
    report[QStringLiteral("command")] = command;
    report[QStringLiteral("settings")] = settings(dbsom);
    if (training) {
        QJsonObject t;
        t[QStringLiteral("seed")] = static_cast<qint64>(training->Seed);
        t[QStringLiteral("init")] =
            training->InitializeType == itSamples  ? QStringLiteral("samples")
            : training->InitializeType == itLinear ? QStringLiteral("pca")
                                                   : QStringLiteral("random");
        report[QStringLiteral("training")] = t;
    }
    report[QStringLiteral("epoch")] = dbsom.Epoch();
    // The map's stream keeps the correction of the last step, so a saved map
    // reports the value its training run reported.
    report[QStringLiteral("correction")] = map.Correction();
    report[QStringLiteral("records")] = static_cast<qint64>(quality.Records);
    report[QStringLiteral("quantizationError")] = meanOrNull(quality, quality.QuantizationError);
    report[QStringLiteral("topographicError")] = meanOrNull(quality, quality.TopographicError);
    report[QStringLiteral("mapSha256")] =
        QString::fromLatin1(QCryptographicHash::hash(mapStream, QCryptographicHash::Sha256).toHex());
    report[QStringLiteral("cancelled")] = cancelled;

    QJsonArray neurons;
    const auto& records = dbsom.NodeRecords();
    const auto& keys = dbsom.NodeKeys();
    for (int n = 0; n < map.NodeCount(); ++n) {
        // In the order the object keeps its keys, so each goes at the end.
        QJsonObject neuron;
        neuron.insert(QLatin1StringView("cluster"), dbsom.NodeCluster(n));
        neuron.insert(QLatin1StringView("column"), map.NodeX(n));
        neuron.insert(QLatin1StringView("hits"), static_cast<qint64>(records[n].size()));
        if (keysGo == TReportKeys::InText && !keys[n].isEmpty())
            neuron.insert(QLatin1StringView("keys"), keysMark(n));
        else
            neuron.insert(QLatin1StringView("keys"), QJsonArray::fromStringList(keys[n]));
        neuron.insert(QLatin1StringView("row"), map.NodeY(n));
        neuron.insert(QLatin1StringView("umatrix"), dbsom.UMatrix()[n]);
        neurons.append(neuron);
    }
    report[QStringLiteral("neurons")] = neurons;
    return report;
}

QByteArray ReportText(const QJsonObject& report, const std::vector<QStringList>* keys)
{
    QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Indented);
    if (!keys)
        return text;
    // A mark is a member "keys" whose value is the mark's string, which only
    // BuildReport writes: inside any string of the text a quote is escaped.
    const QByteArray mark = QByteArrayLiteral("\"keys\": \"") + keysMarkText();
    qsizetype at = text.indexOf(mark);
    if (at < 0)
        return text;
    std::size_t size = static_cast<std::size_t>(text.size());
    for (const QStringList& list : *keys)
        for (const QString& key : list)
            size += static_cast<std::size_t>(key.size()) + 24;
    QByteArray out;
    out.reserve(static_cast<qsizetype>(size));
    qsizetype done = 0;
    for (; at >= 0; at = text.indexOf(mark, done)) {
        // The list's indentation is that of its member.
        qsizetype lineStart = text.lastIndexOf('\n', at) + 1;
        const qsizetype indent = at - lineStart;
        qsizetype digits = at + mark.size();
        qsizetype end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        bool ok = false;
        const int n = text.mid(digits, end - digits).toInt(&ok);
        if (!ok || end >= text.size() || text[end] != '"' || n < 0 || static_cast<std::size_t>(n) >= keys->size())
            throw Exception(QStringLiteral("The report's key lists do not match its neurons"));
        out.append(text.constData() + done, at - done);
        out += "\"keys\": [\n";
        const QStringList& list = (*keys)[static_cast<std::size_t>(n)];
        for (qsizetype k = 0; k < list.size(); ++k) {
            out.append(indent + 4, ' ');
            appendJsonString(out, list[k]);
            out += k + 1 < list.size() ? ",\n" : "\n";
        }
        out.append(indent, ' ');
        out += ']';
        done = end + 1;
    }
    out.append(text.constData() + done, text.size() - done);
    return out;
}
