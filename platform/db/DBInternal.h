#pragma once
// Internal to the dataset layer: the column store a dataset keeps its
// records in, and the text/number/date conversions shared by fields,
// variants, filters and the query loader. Not part of the public API.

#include "DB.h"

#include <QDate>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

/// One column of cached records. Every column has one null flag per row;
/// its values live in exactly one of the vectors, chosen by the storage
/// class of its type (see dbinternal::StorageOf).
struct TColumnData {
    QString name;
    TFieldType type = ftString;
    /// Reals, currencies, Booleans (1/0), dates and date-times (days since
    /// 1899-12-30, the time as the fraction). Integer columns fill it too,
    /// so that reading any numeric field as a double is one load.
    std::vector<double> num;
    /// Integer columns only: the exact values (num may round beyond 2^53).
    std::vector<std::int64_t> ints;
    /// Text columns only.
    std::vector<QString> text;
    /// 1 where the value is null; empty while no value of the column is
    /// null (most numeric columns), which saves a byte per value.
    std::vector<std::uint8_t> nulls;
    /// Non-text columns: the text of each value, made the first time AsString
    /// reads it, so that reading a key column again (every mapping does)
    /// shares the strings instead of formatting them anew.
    mutable std::vector<QString> shown;
    /// The database's text of the values the storage does not give back
    /// exactly (see TField::ExactText), a null string for the others; empty
    /// while there is none.
    std::vector<QString> exact;

    /// Text columns hold their rows in text, all others in num.
    std::size_t rowCount() const { return text.size() > num.size() ? text.size() : num.size(); }
    bool isNull(std::size_t r) const { return !nulls.empty() && nulls[r] != 0; }
    /// Marks row r null or not, making the flags of every row at the first
    /// null.
    void setNull(std::size_t r, bool null)
    {
        if (nulls.empty()) {
            if (!null)
                return;
            nulls.assign(rowCount(), 0);
        }
        nulls[r] = null ? 1 : 0;
    }
};

namespace dbinternal {

enum class Storage { Text, Real, Int };

inline Storage StorageOf(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return Storage::Int;
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
        return Storage::Real;
    default:
        return Storage::Text;
    }
}

inline bool IsDateType(TFieldType type) { return type == ftDate || type == ftDateTime || type == ftTime; }

/// Strict text to number: surrounding blanks are ignored, everything else
/// must be a decimal number ('.' as the separator, an optional exponent).
/// Empty text, "nan" and "inf" are no numbers.
bool TextToDouble(const QString& text, double& out);
/// As TextToDouble for a whole decimal integer that fits 64 bits.
bool TextToInt64(const QString& text, std::int64_t& out);
/// "true"/"false" (letter case ignored) or "1"/"0", blanks around allowed.
bool TextToBoolean(const QString& text, bool& out);
/// The shortest text that reads back as the same double.
QString FloatToText(double value);

/// Days since 1899-12-30, the time of day as the fraction.
double DateToSerial(const QDate& date);
double DateTimeToSerial(const QDateTime& dateTime);
/// Reads "yyyy-MM-dd", "yyyy-MM-ddThh:mm[:ss[.zzz]]" or the same with a
/// blank for the T. hasTime tells whether a time part was present.
bool TextToSerial(const QString& text, double& out, bool& hasTime);
/// "yyyy-MM-dd" for ftDate; "yyyy-MM-dd hh:mm:ss" (".zzz" added when there
/// are milliseconds) for ftDateTime; "hh:mm:ss" for ftTime.
QString SerialToText(double serial, TFieldType type);

// --- SQL text -------------------------------------------------------------

/// Where a second statement starts in an SQL text (0-based), or -1 when it
/// holds one statement at most. A cautious lexical check for drivers whose
/// server cannot be asked: the text is read under the quoting rules of
/// several SQL dialects (standard and PostgreSQL strings, E'' and dollar
/// quotes, nested comments; MySQL's backslash escapes, backticks, '#'
/// comments and executable /*! comments; SQL Server's [names]), and a ';'
/// outside quotes and comments under any of them that is followed by
/// anything but blanks, comments and further ';' counts.
qsizetype SecondStatementStart(const QString& sql);

/// The position after the blanks and comments that start at `from`.
qsizetype SkipSqlBlanks(const QString& sql, qsizetype from);

/// The first word of an SQL text in upper case, blanks and comments before
/// it skipped ("COPY" for "/* x */ copy t TO STDOUT"); empty when the text
/// starts with no word.
QString FirstSqlWord(const QString& sql);

// --- SQLite ---------------------------------------------------------------

/// The options of a QSQLITE connection as Qt's SQLite driver reads them: the
/// ';'-separated entries, each trimmed, empty ones dropped.
QStringList SqliteOptions(const QString& options);
/// Options that open the file read-only whatever `options` say:
/// QSQLITE_OPEN_READONLY added unless it is already one of the entries.
QString SqliteReadOnlyOptions(const QString& options);
/// Options that open the file for writing: every QSQLITE_OPEN_READONLY entry
/// dropped, the other entries kept.
QString SqliteWritableOptions(const QString& options);

// --- PostgreSQL through the libpq that Qt's driver loaded ----------------

/// libpq's PQtransactionStatus of the connection (0 idle, 2 in a
/// transaction block, 3 in a failed one), -1 when it cannot be asked.
int PostgresTransactionStatus(const QSqlDatabase& db);

/// Keeps the server's NOTICE, INFO, LOG and DEBUG messages on the connection
/// from being printed on stderr (libpq's default); a WARNING is printed as
/// before, and errors take the normal error path. False when libpq cannot be
/// reached.
bool QuietPostgresNotices(const QSqlDatabase& db);

/// What the server says of one statement it prepared (extended protocol,
/// the unnamed statement; nothing runs).
struct TPostgresStatement {
    /// False when libpq could not be reached: nothing was asked.
    bool asked = false;
    /// The server's refusal in the words Qt's driver uses for a failed
    /// query, or empty.
    QString error;
    /// The server's own sentence of a refusal (without the position and
    /// hint lines of the full message), or empty.
    QString message;
    /// The number of result columns (0: the statement returns no rows).
    int columns = 0;
    /// Per result column, the table (its oid, 0 for a column that reads no
    /// table column) and the table's column number behind it.
    struct TOrigin {
        unsigned table = 0;
        int column = 0;
    };
    std::vector<TOrigin> origins;
    /// Per result column, the oid of its type.
    std::vector<unsigned> types;
};
/// Prepares the SQL text as one statement of the extended protocol, which
/// the server refuses for a text of several statements, and describes it.
TPostgresStatement DescribePostgresStatement(const QSqlDatabase& db, const QString& sql);

/// PostgreSQL types (by oid) whose values Qt hands over only approximately:
/// numeric as a double, time stamps and times to the millisecond, uuid in
/// braces, intervals.
bool PostgresApproximateType(int oid);

/// The server's text of column `i` of the current row of a PostgreSQL
/// query; a null string when it cannot be had.
QString PostgresText(const QSqlQuery& q, int i);

/// libpq's cancel request for the statement a PostgreSQL connection runs.
/// Interrupt may be called from a signal handler (PQcancel is safe there).
class TPostgresCancel {
public:
    explicit TPostgresCancel(const QSqlDatabase& db);
    ~TPostgresCancel();
    TPostgresCancel(const TPostgresCancel&) = delete;
    TPostgresCancel& operator=(const TPostgresCancel&) = delete;
    /// False when the connection is no PostgreSQL one or libpq cannot be reached.
    bool Ok() const { return FHandle != nullptr; }
    /// Asks the server to cancel; `self` is the TPostgresCancel.
    static void Interrupt(void* self);

private:
    void* FHandle = nullptr;
    int (*FCancel)(void*, char*, int) = nullptr;
    void (*FFree)(void*) = nullptr;
};

/// libpq's connection behind a PostgreSQL database connection, or null.
void* PostgresConnection(const QSqlDatabase& db);

/// The rows of one statement run on a PostgreSQL connection with every
/// value in the binary format of its type (libpq's result format 1).
class TPostgresBinaryResult {
public:
    /// Runs the statement on the connection (PostgresConnection); Error
    /// tells a failure. The connection may be used from another thread than
    /// its own while nothing else uses it.
    TPostgresBinaryResult(void* connection, const QString& sql);
    ~TPostgresBinaryResult();
    TPostgresBinaryResult(const TPostgresBinaryResult&) = delete;
    TPostgresBinaryResult& operator=(const TPostgresBinaryResult&) = delete;
    /// Empty when the statement gave rows, else the server's or libpq's text
    /// of the failure in the words of Qt's driver.
    const QString& Error() const { return FError; }
    int Rows() const { return FRows; }
    int Columns() const { return FColumns; }
    /// The oid of the column's type.
    unsigned Type(int column) const;
    QString Name(int column) const;
    bool IsNull(int row, int column) const;
    /// The value's bytes (network byte order) and their count.
    const char* Value(int row, int column) const;
    int Length(int row, int column) const;

private:
    const void* FPq = nullptr;
    void* FResult = nullptr;
    QString FError;
    int FRows = 0;
    int FColumns = 0;
};

/// A COPY ... FROM STDIN on a PostgreSQL connection, its rows sent through
/// libpq (PQputCopyData) in whatever pieces the caller makes. Every method
/// but Ok gives the server's or libpq's text of a failure in the words of
/// Qt's driver, or an empty text. A copy that is neither ended nor aborted
/// is aborted by the destructor, which leaves the connection free for the
/// next statement (a ROLLBACK).
class TPostgresCopyIn {
public:
    explicit TPostgresCopyIn(const QSqlDatabase& db);
    ~TPostgresCopyIn();
    TPostgresCopyIn(const TPostgresCopyIn&) = delete;
    TPostgresCopyIn& operator=(const TPostgresCopyIn&) = delete;
    /// False when the connection is no PostgreSQL one or libpq cannot be reached.
    bool Ok() const { return FConn != nullptr; }
    /// Runs the COPY statement.
    QString Start(const QString& sql);
    /// Sends bytes of the copy's data.
    QString Put(const QByteArray& data);
    /// Ends the data and reads the COPY's outcome.
    QString End();
    /// Ends the copy as failed (the transaction is then to be rolled back).
    void Abort();

private:
    QString finish(const char* abandon);
    void* FConn = nullptr;
    bool FCopying = false;
};

} // namespace dbinternal
