#pragma once

// Training on a table without holding it: the records are counted, and only
// those the training draws are fetched, at their places in the source's
// stable order.

#include "Options.h"

#include "SOMMemoryDataSet.h"

#include <cstdint>
#include <vector>

/// Where a streamed run reads: the alias, and whether it is a database
/// server (ranked on the server) or SQLite (read forward, row by row).
struct TStreamSource {
    QString Alias;
    bool Server = false;
    /// SQLite: the statement the in-memory read runs, read forward; for a
    /// --table also the table, quoted, which counts without reading rows.
    QString Select;
    /// Server: the quoted table and its " ORDER BY ..." (never empty).
    QString Table, Order;
};

/// The source of a streamed run. Raises EUsageError for a server --sql text
/// and for a server table with neither a primary key nor --key, whose order
/// is not the same from one read to the next.
TStreamSource StreamSource(const TToolOptions& options);

/// The number of records of the source.
std::int64_t CountStreamRecords(const TStreamSource& source);

/// The input fields of the records numbered `records` (ascending, unique,
/// from 0 in the stable order) as a dataset whose record i is record
/// records[i]; each field a TFloatField of the values as the in-memory read
/// reads them (NULL kept as NULL). `fetched` counts the rows the database
/// returned. Raises Exception for a field or the key field (when not empty)
/// not in the source and for a fetched value that is not a number.
TMemoryDataSet* FetchStreamRecords(const TStreamSource& source, const QStringList& fields,
                                   const std::vector<std::int32_t>& records, TComponent* owner,
                                   std::int64_t* fetched = nullptr, const QString& key = {});
