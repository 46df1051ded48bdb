#pragma once
// Scaling of the input fields: the tool trains and maps on standardised
// values of each field, so that a field of large numbers does not outweigh
// the others. The components see the scaled numbers only.

#include "db/DB.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

class TMemoryDataSet;

enum class TScaleMethod { None, ZScore, Range };

/// "none", "z" or "range".
QString ScaleMethodName(TScaleMethod method);

/// How one input field is scaled: (value - Offset) / Divisor.
struct TFieldScaling {
    QString Field;
    double Offset = 0.0;
    double Divisor = 1.0;
};

/// The scaling of every input field, in input order.
struct TScaling {
    TScaleMethod Method = TScaleMethod::None;
    std::vector<TFieldScaling> Fields;

    bool Active() const { return Method != TScaleMethod::None; }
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
/// record". No records: offset 0 and divisor 1 (nothing to scale).
TScaling ComputeScaling(TDataSet& data, const QStringList& fields, TScaleMethod method);

/// A copy of every column of source in which the input fields of scaling
/// hold their scaled values (reals, no NULLs: a NULL is scaled as the 0 that
/// the components would read). The copy is open, owned by owner.
TMemoryDataSet* ScaledDataSet(TDataSet& source, const TScaling& scaling, TComponent* owner);

/// The scaling file: JSON with "scaling" ("z" or "range") and "fields", one
/// object per input field with "field", "offset" and "divisor" (numbers in
/// the shortest form that reads back as the same double).
QByteArray ScalingFileBytes(const TScaling& scaling);

/// Reads a scaling file. Raises "File '%s' is not a scaling file" for
/// anything else (also a divisor of 0 or a number that is not finite).
TScaling ParseScalingFile(const QByteArray& bytes, const QString& path);

/// Raises "File '%s' scales the fields %s, but the input fields are %s"
/// unless the file names exactly the input fields, in their order.
void CheckScalingFields(const TScaling& scaling, const QStringList& fields, const QString& path);

/// The report's "scaling": the method and per field its offset and divisor.
QJsonObject ScalingReport(const TScaling& scaling);
