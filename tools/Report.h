#pragma once
// What a run reports: how well the map fits the records, and the JSON report
// with the settings, the fit and the planes of every neuron.

#include "DBtoSOM.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

/// How well a computed map fits the records of its dataset.
struct TMapQuality {
    /// Records measured; 64-bit, since a streamed run adds up its batches.
    std::int64_t Records = 0;
    /// Mean Euclidean distance between a record's input vector, as the map
    /// sees it (normalised when the map is), and its winner's weights.
    double QuantizationError = 0.0;
    /// Share of records whose best and second-best neurons lie more than one
    /// grid step apart.
    double TopographicError = 0.0;
};

/// Visits the records of the database map's dataset in the order its
/// Compute numbered them and measures the fit. Needs a completed Compute (the
/// field positions are resolved); the winners it placed the records on are
/// taken from its record lists. The second-best neuron is the closest one
/// other than the winner, ties going to the lowest index; a map of a single
/// neuron has no second-best and no topographic error.
TMapQuality MeasureMapQuality(TDBSOM& dbsom);

/// Facts of a training run that neither stream keeps.
struct TTrainingFacts {
    std::uint32_t Seed = 0;
    TInitType InitializeType = itRandom;
};

/// Where BuildReport puts the neurons' key lists: into the object as arrays,
/// or only into the text, where ReportText writes them from the lists
/// themselves (a million keys cost more as JSON values than the mapping of
/// their records). InText leaves a mark in place of every list that holds
/// keys; an empty list stays an empty array.
enum class TReportKeys { InObject, InText };

/// The report of a computed database map. `mapStream` is the map's stream
/// (its SHA-256 goes into the report); `training` is given for a training
/// run only, so that the report of a saved map and settings equals the
/// report of the run that saved them but for "command" and "training".
QJsonObject BuildReport(const QString& command, TDBSOM& dbsom, const TMapQuality& quality,
                        const QByteArray& mapStream, const std::optional<TTrainingFacts>& training,
                        bool cancelled, TReportKeys keys = TReportKeys::InObject);

/// The report as indented UTF-8 JSON text. `keys` are the neurons' key
/// lists of a report built with TReportKeys::InText (the database map's
/// NodeKeys): each goes where its mark is, as the object would have
/// written it, byte for byte.
QByteArray ReportText(const QJsonObject& report, const std::vector<QStringList>* keys = nullptr);
