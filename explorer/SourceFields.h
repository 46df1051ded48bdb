#pragma once
// What the explorer shows of a source's fields before a training: their
// types, NULLs and ranges, which can be trained on and which can name a
// record.

#include "db/DB.h"

#include <QString>
#include <QStringList>

#include <vector>

struct TSourceField {
    QString Name;
    /// The type as the dataset layer reads it ("integer", "real", "text", ...).
    QString Type;
    /// A numeric field of the database map (TDBSOM::GetAvailableTrainFields).
    bool Numeric = false;
    int Nulls = 0;
    /// The smallest and largest value that is not NULL: numbers for a
    /// numeric field, texts otherwise; empty when every value is NULL.
    QString Min, Max;
    /// No NULL and no value repeated: the field can name every record.
    bool Unique = false;
};

struct TSourceFields {
    int Records = 0;
    std::vector<TSourceField> Fields;

    const TSourceField* Find(const QString& name) const;
    /// The fields that can be trained on, in the source's order.
    QStringList NumericNames() const;
    /// The key field candidates: the unique fields first, then the others,
    /// each group in the source's order.
    QStringList KeyCandidates() const;
};

/// Reads every record of an open dataset once.
TSourceFields DescribeSourceFields(TDataSet& records);

/// The name of a field type code, as the fields table shows it.
QString SourceFieldTypeName(TFieldType type);
