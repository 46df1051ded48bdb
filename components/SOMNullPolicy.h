#pragma once
// What a program does with the NULLs in its input fields. The components
// read a NULL as 0; a program that would rather leave such records out, or
// refuse them, walks the records first (ScanInputFields: it counts them and
// names the first, and checks that every other value is a finite number) and
// then selects only the complete records (SkipNullsSelect) or stops.

#include "db/DB.h"

#include <QString>
#include <QStringList>

/// What a NULL in an input field does: Zero reads it as 0 (what the
/// components do by themselves, the default), Skip leaves the record out,
/// Fail refuses the records.
enum class TNullPolicy { Zero, Skip, Fail };

/// "zero", "skip" or "fail".
QString NullPolicyName(TNullPolicy policy);

/// What a walk over the records found (ScanInputFields). All zero for no
/// records or no NULLs.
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
/// input fields; leaves the cursor on the first record. An empty dataset
/// gives zero facts (HasKey set when a key field is named). Raises
/// UnknownFieldMessage ("Field %s not found; ...") for an input field the
/// records lack, "Key field %s not found" for a missing key field, and for
/// a value the components could not read as a number "Field %s of the
/// record with key %s holds '%s', which is not a number" (without a key
/// field: "Field %s of record %d holds ..."), and for an infinite or NaN
/// value "Field %s of %s holds inf, which is not a finite number".
/// `firstRecord` is the 0-based number of the dataset's first record among
/// all the run's records (a batch's place), for the messages and
/// FirstRecord.
TNullFacts ScanInputFields(TDataSet& data, const QStringList& fields, const QString& keyField,
                           qint64 firstRecord = 0);

/// The SELECT that leaves out the records with a NULL in an input field:
/// for a table, its rows WHERE every field IS NOT NULL, then `order` (an
/// " ORDER BY ..." clause or empty); for an SQL text (a trailing ';'
/// dropped, also before a closing comment), the same over it as a subquery,
/// closed on a new line when the text ends in a comment. Every name is
/// quoted as an SQL identifier. The text is read in PostgreSQL's dialect
/// (dollar quotes, E'...' strings) when `postgres`, else in SQLite's.
/// For example the table "t" and the fields x, y give
/// SELECT * FROM "t" WHERE "x" IS NOT NULL AND "y" IS NOT NULL. `fields`
/// must not be empty.
QString SkipNullsSelect(const QString& table, const QString& sql, const QStringList& fields,
                        const QString& order = QString(), bool postgres = false);

/// Quotes an SQL identifier: double quotes around it, each double quote
/// inside doubled.
QString QuoteSqlIdentifier(const QString& name);
