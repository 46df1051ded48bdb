#pragma once
// The result of every record: where the map put it, as a CSV file and as a
// table written back into the database the records came from.

#include "DBtoSOM.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

/// One mapped record.
struct TAssignment {
    /// The key field's value as it is written back: typed as the field, or
    /// the database's exact text where the field holds it only approximately
    /// (null: QVariant of its type).
    QVariant Key;
    QString KeyText;   ///< as the mapping lists it (TField::AsString)
    /// 1-based, in record order; 64-bit, since a streamed run numbers its
    /// batches on from one another.
    qint64 Record = 0;
    int Column = 0, Row = 0, Neuron = 0, Cluster = -1;
    /// Euclidean distance between the record's input vector, as the map
    /// sees it, and its winner's weights: its share of the quantization
    /// error.
    double Distance = 0.0;
};

struct TAssignments {
    QString KeyField;  ///< empty without a key field
    TFieldType KeyType = ftString;
    std::vector<TAssignment> Rows;

    /// The key field's name (when set), then record, column, row, neuron,
    /// cluster, distance.
    QStringList ColumnNames() const;
};

/// The fixed column names, in order.
QStringList AssignmentValueColumns();

/// Every record of the computed database map, in record order: the neuron
/// Compute put it on and the distance to it (components summed in
/// increasing order, as the map's own distance). Needs a completed Compute.
/// `keys`, when given, is the dataset the records were read from, of which
/// the database map's is a copy (scaled): the keys are read from it, with
/// the database's exact text.
TAssignments CollectAssignments(TDBSOM& dbsom, TDataSet* keys = nullptr);

/// RFC 4180 CSV, UTF-8, with a header line unless `header` is false (the
/// lines of a later batch); reals in the shortest form that reads back as
/// the same double.
QByteArray AssignmentsCsv(const TAssignments& a, bool header = true);

/// What kind of object a name is in the database behind an alias: "" when
/// there is none, "table", "view", or the database's own word. SQLite and
/// PostgreSQL only; another driver raises "'--write-table' writes to
/// SQLite and PostgreSQL databases, not to driver '%s'".
QString DatabaseObjectKind(const QString& alias, const QString& name);

/// Whether the records' statement reads table `name` of the database behind
/// the alias, directly or through views (PostgreSQL and SQLite); `error`
/// gets the driver's text when that cannot be found out.
bool SourceReadsTable(const QString& alias, const QString& select, const QString& name, QString& error);

/// Where the assignments go: the table and the records it must not touch.
struct TTableTarget {
    QString Alias;
    QString Where;  ///< the database as messages name it
    QString Table;
    bool Replace = false;
    QString Select; ///< the statement the records came from
    QString KeyField;      ///< the key column's name, as TAssignments::KeyField
    QString KeySourceName; ///< the key field's name in the records
    TFieldType KeyType = ftString;
    /// The key column's type in the database; CheckNewTable decides it.
    QString KeyColumnType;
};

/// The checks of WriteAssignmentsTable, before a long training: the
/// refusal of an existing table (unless Replace is set); with Replace, the
/// refusal of a table the records' statement reads, directly, under another
/// spelling of its name or through views ("Cannot replace table '%s' in %s:
/// the records' query reads it"); on PostgreSQL names longer than the
/// server keeps ("... is %d bytes long; PostgreSQL keeps only the first %d
/// bytes of a name ..."); and a trial of the write itself (the table
/// created, or dropped and created, in a transaction rolled back at once),
/// so that a database that cannot be written is found now ("Cannot write
/// table '%s' into %s: <reason>"). Decides target.KeyColumnType.
void CheckNewTable(TTableTarget& target);

/// Raised when SIGINT or SIGTERM arrived while the table was written: the
/// write was rolled back; Status is 128 + the signal's number.
class EWriteInterrupted : public Exception {
public:
    EWriteInterrupted(const QString& message, int status) : Exception(message), FStatus(status) {}
    int Status() const { return FStatus; }

private:
    int FStatus;
};

/// Writes the rows into a new table of the database behind the alias, in one
/// transaction: columns as ColumnNames, quoted, the key typed as
/// CheckNewTable decided (its value written so that it joins back to its
/// record), the others integers and a real; every value bound as a
/// parameter. An existing object of that name is refused ("Table '%s'
/// already exists in %s; give '--replace' to replace it", for another kind
/// "'%s' already exists in %s as a view" / "as an index") unless Replace is
/// set; then the table is dropped and rewritten in the same transaction.
/// An SQLite file is opened for writing by a connection of its own, only
/// here, that waits for another writer's lock up to 60 s. Any failure rolls
/// everything back and raises "Cannot write table '%s' into %s: <driver
/// text>"; SIGINT or SIGTERM meanwhile rolls back and raises
/// EWriteInterrupted.
void WriteAssignmentsTable(const TTableTarget& target, const TAssignments& a);

/// Takes the rows of one batch into the table being written.
using TAssignmentsSink = std::function<void(const TAssignments&)>;
/// Hands the rows to the sink batch by batch, in record order, and calls
/// the commit step (it may raise) once everything else of the run is ready.
using TAssignmentsProducer = std::function<void(const TAssignmentsSink& insert, const std::function<void()>& commit)>;

/// WriteAssignmentsTable for rows that never are in memory all at once:
/// the same table in one transaction, written with multi-row inserts as
/// `produce` hands the batches over. An exception from `produce` rolls the
/// write back and passes through.
void WriteAssignmentsTableStreamed(const TTableTarget& target, const TAssignmentsProducer& produce);
