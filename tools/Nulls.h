#pragma once
// The input values of a run before the components read them: NULLs counted
// (the components read a NULL as 0) and values that are no number reported
// with the record they are in.

#include "DBtoSOM.h"
#include "Scaling.h"

#include "db/DB.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

enum class TNullPolicy { Zero, Skip, Fail };

/// "zero", "skip" or "fail".
QString NullPolicyName(TNullPolicy policy);

/// What a walk over the records found.
struct TNullFacts {
    qint64 Records = 0;
    /// Records with a NULL in at least one input field.
    qint64 NullRecords = 0;
    /// The first of them: its 1-based record number and, with a key field,
    /// its key.
    qint64 FirstRecord = 0;
    QString FirstKey;
    /// Whether that record's key is NULL itself.
    bool FirstKeyNull = false;
    bool HasKey = false;

    /// "key K", "record N, whose key is NULL" or "record N" (without a key
    /// field) of the first record with a NULL.
    QString FirstName() const;
};

/// How a message names record `record` (0-based; the cursor is on it) in
/// the middle of a sentence: "the record with key K", "record N, whose key
/// is NULL," or without a key field "record N" (N counting from 1).
QString RecordName(TField* key, qint64 record);

/// "Field %s not found", then the field of data closest to `name` by edit
/// distance, ignoring case ("; did you mean '%s'?", only within
/// max(2, length / 3) edits), and the numeric fields of data.
QString UnknownFieldMessage(TDataSet& data, const QString& name);

/// Walks every record of data and counts those with a NULL in one of the
/// input fields; leaves the cursor on the first record. Raises "Field %s not
/// found" for an input field the records lack, "Key field %s not found" for
/// a missing key field, and for a value the components could not read as a
/// number "Field %s of the record with key %s holds '%s', which is not a
/// number" (without a key field: "Field %s of record %d holds ..."), and
/// for an infinite or NaN value "Field %s of %s holds inf, which is not a
/// finite number". `firstRecord` is the 0-based number of the dataset's
/// first record among all the run's records (a batch's place), for the
/// messages and FirstRecord.
TNullFacts ScanInputFields(TDataSet& data, const QStringList& fields, const QString& keyField,
                           qint64 firstRecord = 0);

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

/// The SELECT that leaves out the records with a NULL in an input field:
/// for a table, its rows WHERE every field IS NOT NULL, then `order` (an
/// " ORDER BY ..." clause or empty); for an SQL text (a trailing ';'
/// dropped, also before a closing comment), the same over it as a subquery,
/// closed on a new line when the text ends in a comment. Every name is
/// quoted as an SQL identifier. The text is read in PostgreSQL's dialect
/// (dollar quotes, E'...' strings) when `postgres`, else in SQLite's.
QString SkipNullsSelect(const QString& table, const QString& sql, const QStringList& fields,
                        const QString& order = QString(), bool postgres = false);

/// The line for stderr when NULLs were found (empty when none): how many,
/// what the policy does with them and the first one.
QString NullWarning(TNullPolicy policy, const TNullFacts& facts);

/// The message with which --nulls fail refuses the records.
QString NullRefusal(const TNullFacts& facts);

/// The report's "nulls": the policy, the count and the first record.
QJsonObject NullReport(TNullPolicy policy, const TNullFacts& facts);
