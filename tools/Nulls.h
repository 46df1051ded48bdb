#pragma once
// The tool's side of the NULL policy (which the library carries out): its
// messages that name the options, its place in the run's report, and the
// check of the values' magnitudes before a run.

#include "DBtoSOM.h"
#include "SOMNullPolicy.h"
#include "Scaling.h"

#include <QJsonObject>

/// Checks, before any training or mapping, that the map can measure the
/// distances between the records as it reads them (`data`: scaled by
/// `scaling` when that is active; `source`: as read, for the messages) and
/// its weights: every weight starts in 0 .. 1 (or at a record) and moves
/// towards records, or comes from the saved map `loaded`, so no squared
/// distance can exceed the sum over the fields of the squared span of
/// values, which must be a finite number. Raises "Field %s of %s holds %s,
/// which its scaling ((value - %s) / %s) turns into %s, which is not a
/// finite number" for a scaled value that is none, and "Field %s of %s
/// holds %s[, scaled to %s]: too large a number for the map, whose squared
/// distances would not be finite numbers; ..." (or, for a weight of the
/// saved map, "Field %s of neuron %d of the map holds the weight %s: ...")
/// naming the field at which the sum overflows and its value farthest out.
/// Records are numbered from `firstRecord`, as ScanInputFields numbers them.
void CheckInputMagnitudes(TDataSet& data, TDataSet& source, const QStringList& fields, const QString& keyField,
                          const TScaling& scaling, const TSOMap* loaded, qint64 firstRecord = 0);

/// The line for stderr when NULLs were found (empty when none): how many,
/// what the policy does with them and the first one.
QString NullWarning(TNullPolicy policy, const TNullFacts& facts);

/// The message with which --nulls fail refuses the records.
QString NullRefusal(const TNullFacts& facts);

/// The report's "nulls": the policy, the count and the first record.
QJsonObject NullReport(TNullPolicy policy, const TNullFacts& facts);
