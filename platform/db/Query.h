#pragma once
// An SQL query dataset opened by database alias.

#include "DB.h"
#include "StringLists.h"

#include <QString>
#include <QVariant>

#include <memory>

/// Runs its SQL text on the connection of its alias (see TDatabaseAliases)
/// and holds every row of the result in memory until closed. The SQL text is
/// passed to the database as it is; filtering happens on the cached rows.
///
/// Field types. A column of a table takes its type from the declared column
/// type; an expression column (or one whose declaration says nothing, such
/// as SQLite's untyped columns) takes it from the values fetched. Declared
/// types, letter case ignored, in this order:
///   - INTEGER PRIMARY KEY AUTOINCREMENT (SQLite)        -> TAutoIncField
///   - BOOL...                                           -> TBooleanField
///   - SMALLINT, TINYINT, INT2                           -> TSmallintField
///   - WORD, UNSIGNED SMALLINT                           -> TWordField
///   - BIGINT, INT8                                      -> TLargeintField
///   - other names containing INT                        -> TIntegerField
///     (TLargeintField when a value needs more than 32 bits)
///   - CURRENCY, MONEY, DECIMAL(p,s)/NUMERIC(p,s) with
///     scale s from 1 to 4                               -> TCurrencyField
///   - REAL, FLOAT, DOUBLE, other DECIMAL/NUMERIC        -> TFloatField
///   - DATETIME, TIMESTAMP                               -> TDateTimeField
///   - DATE                                              -> TDateField
///   - CHAR, VARCHAR, CLOB, TEXT, STRING                 -> TStringField
///   - any other name (BLOB, NUMERIC, SQLite's free-form names): as if
///     undeclared
/// Values decide when the declaration cannot hold them: a declared integer
/// column holding a real becomes TFloatField; a numeric, Boolean or date
/// column holding text that is no number becomes TStringField; a Boolean
/// column holding anything but 0, 1, 'true' or 'false', and a date column
/// holding anything but ISO dates ("2024-05-31", "2024-05-31 13:45:00"),
/// are typed as if undeclared; so no value is ever lost. A DATE column
/// whose texts carry times is a TDateTimeField. From values alone: only integers -> TIntegerField (TLargeintField
/// beyond 32 bits); any real among numbers -> TFloatField; any text (or
/// binary value) -> TStringField; Booleans -> TBooleanField; dates and
/// date-times of a server -> TDateField / TDateTimeField. A column without
/// declaration whose values are all null (or that has no rows) is a
/// TFloatField: such columns are almost always arithmetic, and a null float
/// reads as "" through AsString just as a null text would.
/// Servers other than SQLite report their column types through Qt
/// (PostgreSQL: int2 -> TSmallintField, int4 -> TIntegerField, int8 ->
/// TLargeintField, float/numeric -> TFloatField, money -> TCurrencyField,
/// bool, date, timestamp, text as expected).
class TQuery : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(QString DatabaseName READ DatabaseName WRITE setDatabaseName)
    Q_PROPERTY(bool RequestLive READ RequestLive WRITE setRequestLive)
public:
    explicit TQuery(TComponent* AOwner = nullptr);
    ~TQuery() override;

    /// The database alias. Changing it while open raises EDatabaseError
    /// "Cannot perform this operation on an open dataset".
    const QString& DatabaseName() const { return FDatabaseName; }
    void setDatabaseName(const QString& value);

    /// The SQL text, one line per entry; read when the query opens (edit it
    /// while closed; setSQL closes an open query first).
    TStrings& SQL() { return FSQL; }
    const TStrings& SQL() const { return FSQL; }
    void setSQL(const TStrings& value);

    /// False (the default): reading must not change the database. The SQL
    /// text must be exactly one statement (SQLite's parser decides on SQLite,
    /// the server's on PostgreSQL, a cautious lexical check elsewhere); SQLite
    /// files are opened read-only; on PostgreSQL the statement is prepared
    /// first, refused before it runs when it returns no rows (COMMIT, SET,
    /// DO, ...), and runs in a read-only transaction that is always rolled
    /// back (a read-only savepoint when the connection is inside a
    /// transaction, which then goes on unchanged), so a statement that writes
    /// fails with the server's message and one that changes a setting leaves
    /// the session as it was. True: on a server the statement runs as it is.
    /// The cached rows are read-only whatever its value.
    bool RequestLive() const { return FRequestLive; }
    void setRequestLive(bool value) { FRequestLive = value; }

    /// Values for the statement's `?` placeholders, in their order, bound
    /// when the query opens (a null QVariant binds NULL); empty (the
    /// default): the text has none. With parameters a PostgreSQL text is
    /// kept to one statement by a lexical check (the server cannot describe
    /// it without the parameters' types), still in the read-only
    /// transaction. Set while
    /// closed (else EDatabaseError "Cannot perform this operation on an
    /// open dataset").
    const QVariantList& Params() const { return FParams; }
    void setParams(const QVariantList& values);

    /// Records per read: 0 (the default) reads every row when the query
    /// opens. A positive number n reads only the first n rows of an SQLite
    /// statement and keeps the statement, stepped forward by NextBatch; the
    /// statement runs once whatever the number of batches. On PostgreSQL
    /// (not live, without parameters) the statement is a cursor (DECLARE ...
    /// NO SCROLL CURSOR, FETCH FORWARD n) in a read-only transaction on a
    /// connection of the query's own, so that the shared connection stays
    /// free for writing between batches; each batch's values are those the
    /// unbatched query reads. Other drivers, and a PostgreSQL statement with
    /// parameters, read every row into the first batch. Set while closed
    /// (else EDatabaseError "Cannot perform this operation on an open dataset").
    int BatchSize() const { return FBatchSize; }
    void setBatchSize(int value);
    /// Replaces the records by the next BatchSize rows of the statement
    /// (fewer at its end, none once it has run out), field types decided
    /// from the declared types and this batch's values as when opened.
    /// Raises "Cannot perform this operation on a closed dataset" when
    /// closed, and "SQL error on database alias '%s': <text>" when a step
    /// fails; the query is then closed.
    void NextBatch();

    /// False (the default). True: while the caller works on a batch of an
    /// SQLite statement, the next one is stepped on a thread of the query's
    /// own, and NextBatch hands it over (a failed step raises there, with the
    /// message it raises without reading ahead). The shared connection is
    /// not safe for two threads at once: until NextBatch or Close nothing
    /// else may use it (a writer's connection of its own may). PostgreSQL
    /// cursors and unbatched queries read as before. Set while closed (else
    /// EDatabaseError "Cannot perform this operation on an open dataset").
    bool ReadAhead() const { return FReadAhead; }
    void setReadAhead(bool value);

protected:
    /// Raises EDatabaseError: "No SQL statement available" for a blank SQL
    /// text; the alias errors of TDatabaseAliases::Database; "SQL error on
    /// database alias '%s': <driver text>" when the database rejects the
    /// statement; "SQL statement on database alias '%s' returns no records"
    /// for a statement without a result (SQLite, and PostgreSQL when not
    /// live, refuse it before running it); "SQL text on database alias '%s'
    /// holds more than one statement (the second starts at character %d);
    /// give a single statement" when not live (SQLite: whatever live);
    /// "COPY cannot run on database alias '%s': ..." for a COPY, live or not,
    /// before anything runs; "Cannot read database alias '%s': its file '%s'
    /// has a hot journal '%s-journal' ..." when an interrupted write left a
    /// journal that the read-only SQLite connection cannot roll back (the
    /// message says how to recover). Nothing runs after a refusal.
    void InternalOpen() override;
    /// Finalizes a statement kept for NextBatch.
    void InternalClose() override;

private:
    struct TBatchRead;
    void readNextBatch();
    void startReadAhead();

    QString FDatabaseName;
    TStringList FSQL;
    bool FRequestLive = false;
    QVariantList FParams;
    int FBatchSize = 0;
    bool FNextBatch = false;
    bool FReadAhead = false;
    std::unique_ptr<TBatchRead> FBatch;

    // Editing a live query (QueryPost.cpp).
public:
    /// RequestLive. A live query whose SQL reads one table (`SELECT ... FROM
    /// t [WHERE ...] [ORDER BY ...]`, no join, grouping or union) can be
    /// edited: Post writes the changed columns of the record with one UPDATE
    /// of t, values bound as parameters, in a transaction (SQLite files
    /// through a writable connection of their own). The UPDATE finds the row
    /// by the primary key's old values and only while every changed column
    /// still holds the value read (`UPDATE t SET c = ? WHERE key = ? AND c IS
    /// ?`; PostgreSQL: IS NOT DISTINCT FROM), so a row that another user
    /// changed in those columns, renumbered or deleted since the read is
    /// never written. Each field is written to the table column that the
    /// database says it reads (SQLite: the statement's column origins;
    /// PostgreSQL: the result columns' table and column numbers), whatever
    /// its name in the query: `city AS banc` writes city; a field that reads
    /// no plain column (`upper(city) AS city`, `amount * 2 AS amount`, a
    /// constant) cannot be changed. Other drivers cannot edit.
    bool CanModify() const override;

protected:
    /// Raises EDatabaseError "Query on database alias '%s' cannot be edited:
    /// <why>" when the SQL reads no single table, the table's primary key is
    /// not among the query's plain columns, or the database does not tell
    /// which column each result column reads.
    void InternalEdit() override;
    /// Raises "Field '%s' cannot be modified" for a changed field that reads
    /// no plain column of the table, "SQL error on database alias '%s':
    /// <driver text>" when the database refuses the update, "Record changed
    /// by another user" when no row has the key and the changed columns'
    /// values as read. The update is then rolled back and the record stays
    /// in edit state as edited (see TDataSet::Post), for the user to cancel.
    void InternalPost() override;
};
