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
    const int nodes = map.NodeCount();
    const int dims = map.InputDim();

    TMapQuality q;
    double distanceSum = 0.0;
    int farApart = 0;
    std::vector<double> dist(static_cast<std::size_t>(nodes));

    data.First();
    q.Records = data.RecordCount();
    for (int r = 0; r < q.Records; ++r) {
        dbsom.FillInputs();
        // The map's own winner search normalises the input when the map is
        // normalised, so the distances below see what training saw.
        map.Compute();
        const int best = map.Winner();

        // Squared distances of all neurons, one component at a time over the
        // contiguous weight rows; each neuron's sum runs over the components
        // in increasing order, as the map's own distance does.
        std::fill(dist.begin(), dist.end(), 0.0);
        for (int c = 0; c < dims; ++c) {
            const double x = map.Inputs(c);
            const double* w = map.WeightRow(c);
            for (int n = 0; n < nodes; ++n) {
                const double t = x - w[n];
                dist[n] += t * t;
            }
        }
        distanceSum += std::sqrt(dist[best]);

        int second = -1;
        for (int n = 0; n < nodes; ++n)
            if (n != best && (second < 0 || dist[n] < dist[second]))
                second = n;
        if (second >= 0 && map.CalcCoreDst(best, second) > 1)
            ++farApart;
        data.Next();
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

/// A mean over no records has no value: null rather than a made-up 0.
QJsonValue meanOrNull(const TMapQuality& q, double value)
{
    return q.Records > 0 ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonObject BuildReport(const QString& command, TDBSOM& dbsom, const TMapQuality& quality,
                        const QByteArray& mapStream, const std::optional<TTrainingFacts>& training,
                        bool cancelled)
{
    TSOMap& map = *dbsom.SOMap();
    QJsonObject report;
    report[QStringLiteral("command")] = command;
    report[QStringLiteral("settings")] = settings(dbsom);
    if (training) {
        QJsonObject t;
        t[QStringLiteral("seed")] = static_cast<qint64>(training->Seed);
        t[QStringLiteral("init")] =
            training->InitializeType == itSamples ? QStringLiteral("samples") : QStringLiteral("random");
        report[QStringLiteral("training")] = t;
    }
    report[QStringLiteral("epoch")] = dbsom.Epoch();
    // The map's stream keeps the correction of the last step, so a saved map
    // reports the value its training run reported.
    report[QStringLiteral("correction")] = map.Correction();
    report[QStringLiteral("records")] = quality.Records;
    report[QStringLiteral("quantizationError")] = meanOrNull(quality, quality.QuantizationError);
    report[QStringLiteral("topographicError")] = meanOrNull(quality, quality.TopographicError);
    report[QStringLiteral("mapSha256")] =
        QString::fromLatin1(QCryptographicHash::hash(mapStream, QCryptographicHash::Sha256).toHex());
    report[QStringLiteral("cancelled")] = cancelled;

    QJsonArray neurons;
    const auto& records = dbsom.NodeRecords();
    const auto& keys = dbsom.NodeKeys();
    for (int n = 0; n < map.NodeCount(); ++n) {
        QJsonObject neuron;
        neuron[QStringLiteral("column")] = map.NodeX(n);
        neuron[QStringLiteral("row")] = map.NodeY(n);
        neuron[QStringLiteral("hits")] = static_cast<qint64>(records[n].size());
        neuron[QStringLiteral("umatrix")] = dbsom.UMatrix()[n];
        neuron[QStringLiteral("cluster")] = dbsom.NodeCluster(n);
        neuron[QStringLiteral("keys")] = QJsonArray::fromStringList(keys[n]);
        neurons.append(neuron);
    }
    report[QStringLiteral("neurons")] = neurons;
    return report;
}

QByteArray ReportText(const QJsonObject& report)
{
    return QJsonDocument(report).toJson(QJsonDocument::Indented);
}
