#pragma once
// Scaling of the input fields: a map trained on standardised values of each
// field is not dominated by the field of the largest numbers. The
// components see the scaled numbers only: compute a TScaling from the
// training records, train and map on ScaledDataSet copies, and keep the
// scaling (ScalingFileBytes, or the model file) to scale new records the same
// way before mapping them.

#include "SOMMemoryDataSet.h"

#include "db/DB.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <vector>

/// How the fields are scaled: not at all, by z-score ((value - mean) / sample
/// standard deviation) or by range ((value - min) / (max - min), into 0 .. 1).
enum class TScaleMethod { None, ZScore, Range };

/// "none", "z" or "range".
QString ScaleMethodName(TScaleMethod method);

/// How one input field is scaled: (value - Offset) / Divisor.
struct TFieldScaling {
    QString Field;
    double Offset = 0.0;
    double Divisor = 1.0;
};

/// The scaling of every input field, in input order. The default is no
/// scaling (Method None, no Fields); Scale and Unscale take the field's
/// position in Fields and must only be called for a position it has.
struct TScaling {
    TScaleMethod Method = TScaleMethod::None;
    std::vector<TFieldScaling> Fields;

    /// Whether the values are scaled at all.
    bool Active() const { return Method != TScaleMethod::None; }
    /// (value - Offset) / Divisor of field i.
    double Scale(int i, double value) const
    {
        const TFieldScaling& f = Fields[static_cast<std::size_t>(i)];
        return (value - f.Offset) / f.Divisor;
    }
    /// Back to the field's own units.
    double Unscale(int i, double value) const
    {
        const TFieldScaling& f = Fields[static_cast<std::size_t>(i)];
        return value * f.Divisor + f.Offset;
    }
};

/// The scaling of `fields` over every record of data, from a TDBStatistics
/// of each field over the values as the components read them (a NULL as 0):
/// z gives the mean and the sample standard deviation, range the minimum
/// and max - min. The statistics component counts from the dataset's second
/// record and holds 100 000 values, so it is given the values in sets of its
/// own (a leading placeholder, then up to 100 000 values) and the sets'
/// counts, means and spreads are combined. A field whose values are all
/// equal raises "Field %s cannot be scaled: it has the same value in every
/// record" (also for a single record, and for a spread below the smallest
/// double); "Field %s not found" for a field data lacks; values whose mean,
/// deviation or span is beyond the largest double are refused with a message
/// naming the field and its extremes. No records: offset 0 and divisor 1 for
/// every field (nothing to scale). `method` is ZScore or Range (None is no
/// scaling to compute: leave TScaling as it is by default). The cursor of data is
/// left on its first record.
TScaling ComputeScaling(TDataSet& data, const QStringList& fields, TScaleMethod method);

/// A copy of every column of source in which the input fields of scaling
/// hold their scaled values (reals, no NULLs: a NULL is scaled as the 0 that
/// the components would read); every other column is copied as it is, with
/// its NULLs. Input fields are matched by name, ignoring case. The copy is
/// open, owned by owner (nullptr: the caller deletes it); it holds the values,
/// so source may close or change afterwards. The cursor of source is left on
/// its first record.
TMemoryDataSet* ScaledDataSet(TDataSet& source, const TScaling& scaling, TComponent* owner);

/// The scaling file: JSON with "scaling" ("z" or "range") and "fields", one
/// object per input field with "field", "offset" and "divisor" (numbers in
/// the shortest form that reads back as the same double). Indented UTF-8
/// JSON, keys in alphabetical order, four spaces a level, a final newline:
///
///     {
///         "fields": [
///             {
///                 "divisor": 4.340038882314305,
///                 "field": "x",
///                 "offset": 2.5625
///             }
///         ],
///         "scaling": "z"
///     }
QByteArray ScalingFileBytes(const TScaling& scaling);

/// The "fields" array of the scaling file: per field an object with
/// "field", "offset" and "divisor".
QJsonArray ScalingFieldsArray(const TScaling& scaling);

/// Reads a scaling file; `path` only names it in the message. Raises "File
/// '%s' is not a scaling file" for anything else: not a JSON object, a method
/// other than "z" or "range", no fields, a field without its name or
/// numbers, a divisor of 0 or a number that is not finite. Reads back exactly
/// what ScalingFileBytes wrote.
TScaling ParseScalingFile(const QByteArray& bytes, const QString& path);

/// Raises "File '%s' scales the fields %s, but the input fields are %s"
/// unless the file names exactly the input fields, in their order (names
/// compared ignoring case and the spaces around the input names).
void CheckScalingFields(const TScaling& scaling, const QStringList& fields, const QString& path);
