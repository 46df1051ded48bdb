#pragma once
// The result of every record: where the map put it, as a CSV file and as a
// table written back into the database the records came from.

#include "DBtoSOM.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

/// One mapped record.
struct TAssignment {
    QVariant Key;      ///< the key field's value, typed as the field (null: QVariant of its type)
    QString KeyText;   ///< as the mapping lists it (TField::AsString)
    int Record = 0;    ///< 1-based, in record order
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
TAssignments CollectAssignments(TDBSOM& dbsom);

/// RFC 4180 CSV, UTF-8, with a header line; reals in the shortest form that
/// reads back as the same double.
QByteArray AssignmentsCsv(const TAssignments& a);

/// What kind of object a name is in the database behind an alias: "" when
/// there is none, "table", "view", or the database's own word. SQLite and
/// PostgreSQL only; another driver raises "'--write-table' writes to
/// SQLite and PostgreSQL databases, not to driver '%s'".
QString DatabaseObjectKind(const QString& alias, const QString& name);

/// Raises the refusals of WriteAssignmentsTable for an existing `table`
/// (unless replace is set) before a long training; reads only.
void CheckNewTable(const QString& alias, const QString& where, const QString& table, bool replace);

/// Writes the rows into a new table `table` of the database behind the
/// alias, in one transaction: columns as ColumnNames, quoted, the key typed
/// for the database as the key field is, the others integers and a real;
/// every value bound as a parameter. An existing object of that name is
/// refused ("Table '%s' already exists in %s; give '--replace' to replace
/// it", for another kind "'%s' already exists in %s as a %s") unless replace
/// is set; then the table is dropped and rewritten in the same transaction.
/// An SQLite file is opened for writing by a connection of its own, only
/// here. Any failure rolls everything back and raises "Cannot write table
/// '%s' into %s: <driver text>". `where` names the database in messages.
void WriteAssignmentsTable(const QString& alias, const QString& where, const QString& table, bool replace,
                           const TAssignments& a);
