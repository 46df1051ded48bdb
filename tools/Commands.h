#pragma once
// The three commands of the sarnovel tool, built on the components exactly
// as a program would build them.

#include "Options.h"

#include "db/DB.h"

/// Exit status of a training run that Ctrl-C ended early; its outputs are
/// still written and its report says "cancelled": true.
constexpr int ExitCancelled = 130;

/// Opens the records that the data options name (an SQLite file or an alias;
/// an SQL text or a table; `select` in place of either when given) as an
/// open dataset owned by `owner`. Raises the dataset layer's error for a
/// missing file, an unknown alias or bad SQL; a file given by --database is
/// called a database in them, not an alias.
TDataSet* OpenToolDataSet(const TToolOptions& options, TComponent* owner, const QString& select = {});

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
