#pragma once
// map --in-database: the PostgreSQL server gives every record its winner
// itself, in one statement, and keeps the results in a table of its own.

#include "Nulls.h"
#include "Scaling.h"

#include "DBtoSOM.h"

#include <QString>
#include <QStringList>

#include <vector>

struct TInDatabaseJob {
    QString Alias;
    QString Where;  ///< the database as messages name it
    QString Select; ///< the records' statement
    QString Table;  ///< RESULTS; the codebook goes into RESULTS_codebook
    bool Replace = false;
    QStringList Fields; ///< the input fields, in input order
    QString Key;
    TScaling Scaling;
    TNullPolicy Nulls = TNullPolicy::Zero;
    const TSOMap* Map = nullptr;
    std::vector<int> Clusters; ///< per neuron
};

/// The name of the codebook table beside `table`.
QString InDatabaseCodebookName(const QString& table);

/// Checks the records in the server (input types, the key unique and never
/// NULL, the NULL policy, values the distances can hold), then in one
/// transaction writes the codebook table and creates the results table
/// from one statement: the records crossed with the codebook, grouped by
/// the key, min(ARRAY[squared distance, neuron]), the squared distance
/// summed field by field as the map sums it. Returns the number of records
/// mapped. Raises EUsageError for a database that is not PostgreSQL and
/// Exception for every refusal and database error, leaving nothing
/// written.
qint64 MapInDatabase(const TInDatabaseJob& job);
