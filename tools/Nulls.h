#pragma once
// The input values of a run before the components read them: NULLs counted
// (the components read a NULL as 0) and values that are no number reported
// with the record they are in.

#include "db/DB.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

enum class TNullPolicy { Zero, Skip, Fail };

/// "zero", "skip" or "fail".
QString NullPolicyName(TNullPolicy policy);

/// What a walk over the records found.
struct TNullFacts {
    int Records = 0;
    /// Records with a NULL in at least one input field.
    int NullRecords = 0;
    /// The first of them: its 1-based record number and, with a key field,
    /// its key.
    int FirstRecord = 0;
    QString FirstKey;
    bool HasKey = false;

    /// "key K" or "record N" of the first record with a NULL.
    QString FirstName() const;
};

/// Walks every record of data and counts those with a NULL in one of the
/// input fields; leaves the cursor on the first record. Raises "Field %s not
/// found" for an input field the records lack, "Key field %s not found" for
/// a missing key field, and for a value the components could not read as a
/// number "Field %s of the record with key %s holds '%s', which is not a
/// number" (without a key field: "Field %s of record %d holds ...").
TNullFacts ScanInputFields(TDataSet& data, const QStringList& fields, const QString& keyField);

/// The SELECT that leaves out the records with a NULL in an input field:
/// for a table, its rows WHERE every field IS NOT NULL; for an SQL text (a
/// trailing ';' dropped), the same over it as a subquery. Every name is
/// quoted as an SQL identifier.
QString SkipNullsSelect(const QString& table, const QString& sql, const QStringList& fields);

/// The line for stderr when NULLs were found (empty when none): how many,
/// what the policy does with them and the first one.
QString NullWarning(TNullPolicy policy, const TNullFacts& facts);

/// The message with which --nulls fail refuses the records.
QString NullRefusal(const TNullFacts& facts);

/// The report's "nulls": the policy, the count and the first record.
QJsonObject NullReport(TNullPolicy policy, const TNullFacts& facts);
