#pragma once
// The three commands of the sarnovel tool, built on the components exactly
// as a program would build them.

#include "Options.h"

#include "db/DB.h"

#include <cstdio>

/// Exit status of a training run that Ctrl-C ended early; its outputs are
/// still written and its report says "cancelled": true.
constexpr int ExitCancelled = 130;

/// Opens the records that the data options name (an SQLite file or an alias;
/// an SQL text or a table; `select` in place of either when given) as an
/// open dataset owned by `owner`. Raises the dataset layer's error for a
/// missing file, an unknown alias or bad SQL; a file given by --database is
/// called a database in them, not an alias. A positive `batch` opens a
/// TQuery that reads that many records at a time (see TQuery::BatchSize),
/// with `readAhead` reading the next batch of an SQLite statement meanwhile
/// (see TQuery::ReadAhead).
TDataSet* OpenToolDataSet(const TToolOptions& options, TComponent* owner, const QString& select = {},
                          int batch = 0, bool readAhead = false);

/// The statement that reads the run's records: the --sql text as given, or
/// every row of the --table. On a database server a table is read ORDER BY
/// `key` and then the columns of its primary key, so that every run sees
/// its rows in the same order; with neither, in the server's order, and
/// `warning` (when given) says so. SQLite reads a table in rowid order, the
/// same on every run, and gets no ORDER BY. With `skipNulls` (input field
/// names), the records with a NULL in one of them are left out
/// (SkipNullsSelect).
QString ToolSelectText(const TToolOptions& options, const QString& key, const QStringList& skipNulls = {},
                       QString* warning = nullptr);

/// The " ORDER BY ..." of ToolSelectText for a --table on a database
/// server (the key field, then the primary key's columns), quoted; empty
/// when the table has neither.
QString ToolServerTableOrder(const TToolOptions& options, const QString& key);

/// The alias the records are read through (the --database file's own).
QString ToolDataAlias(const TToolOptions& options);
/// "database 'FILE'" or "database alias 'NAME'", for messages.
QString ToolDataPlace(const TToolOptions& options);

/// Trains a map, maps the records and writes what the options ask for.
/// Returns 0, or ExitCancelled after Ctrl-C. Raises EUsageError for a value
/// that does not suit the map (more clusters than neurons) and Exception for
/// every database, component or file error, writing nothing then.
int RunTrain(const TToolOptions& options);

/// Maps the records on a saved map (with saved settings when given) and
/// writes the report. Errors as RunTrain.
int RunMap(const TToolOptions& options);

/// Maps the records on a saved map and settings and prints the records of
/// one cell as CSV on stdout: a header, then the key and the chosen columns
/// of each record in record order (into --output FILE instead, when given).
/// A cell outside the map raises EUsageError.
int RunCell(const TToolOptions& options);

/// Notes what the run is doing now ("training a 20 x 20 map on 4 input
/// fields"), for the message when memory runs out; kept in a buffer of its
/// own so that saying it needs no memory then.
void SetToolActivity(const QString& what);

/// Reports the exception being handled as the tool does, "sarnovel:
/// <message>" on `err`, and returns the exit status: 2 for EUsageError, 1
/// for every other error, and for memory that ran out "Out of memory while
/// <activity>; a smaller map, fewer input fields or fewer records need
/// less". Call it in a catch block.
int ReportToolFailure(std::FILE* err);
