/*
 * Converts between text, numbers and day serials, scans SQL text without parsing it, edits SQLite
 * option lists and calls libpq directly on connections that Qt opened. The PostgreSQL functions
 * borrow the raw pointer from Qt's driver or result handle, then take a shared table of function
 * addresses from libpq(); without either they report a fallback value instead of failing hard.
 * Results that are requested here are cleared here, while connections stay with Qt's driver. A
 * COPY runs as Start, Put as often as needed, then End, and the connection is busy until finish
 * has read its last result.
 */
#include "DBInternal.h"

#include <QSqlDriver>
#include <QSqlResult>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <type_traits>

namespace dbinternal {

namespace {
// Serial 0 is this day, so 1900-01-01 is 2 and 2000-01-01 is 36526; earlier days are negative.
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
} // namespace

// On a false return out keeps its old value; the other TextTo functions do the same.
bool TextToBoolean(const QString& text, bool& out)
{
    const QString s = text.trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1")) {
        out = true;
        return true;
    }
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 || s == QLatin1String("0")) {
        out = false;
        return true;
    }
    return false;
}

bool TextToDouble(const QString& text, double& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    // QString::toDouble reads "inf" and "nan" too; those are no values here.
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool TextToInt64(const QString& text, std::int64_t& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    // Base 10 takes no prefix, so "0x10" fails, as does "1.0"; a number beyond 64 bits clears ok
    // too.
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok)
        return false;
    out = v;
    return true;
}

QString FloatToText(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

double DateToSerial(const QDate& date) { return static_cast<double>(kEpoch.daysTo(date)); }

double DateTimeToSerial(const QDateTime& dateTime)
{
    // The fraction is added forwards from midnight, also for days before the epoch: noon is
    // 43200000 / 86400000 = 0.5, so noon on 1899-12-29 is -1 + 0.5 = -0.5.
    return DateToSerial(dateTime.date()) + dateTime.time().msecsSinceStartOfDay() / kMsPerDay;
}

// The length picks the form: exactly 10 characters are a date, 16 or more a date with a time, and
// anything else is refused. The text is not trimmed, so a blank around it changes the form.
// "2000-01-01 06:00" gives 36526.25 with hasTime set.
bool TextToSerial(const QString& text, double& out, bool& hasTime)
{
    if (text.size() == 10) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (!d.isValid())
            return false;
        out = DateToSerial(d);
        hasTime = false;
        return true;
    }
    if (text.size() < 16)
        return false;
    QString iso = text;
    // Index 10 is the place between date and time; the size check above makes it valid.
    if (iso[10] == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    const QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
    if (!dt.isValid())
        return false;
    out = DateTimeToSerial(dt);
    hasTime = true;
    return true;
}

// Splits the serial into whole days and milliseconds, the reverse of DateTimeToSerial. Rounding to
// the millisecond hides the small error of a fraction held in a double.
QString SerialToText(double serial, TFieldType type)
{
    // floor, not truncation, keeps the remainder at 0 or above for negative serials: -0.25 becomes
    // day -1 and 0.75, which is 1899-12-29 18:00:00.
    const double day = std::floor(serial);
    qint64 ms = static_cast<qint64>(std::llround((serial - day) * kMsPerDay));
    qint64 days = static_cast<qint64>(day);
    // Rounding can reach a full day, which QTime cannot hold. For 1.999999999 the remainder rounds
    // to 86400000 ms, so it becomes 0 ms of day 2.
    if (ms >= 86400000) {
        ms -= 86400000;
        ++days;
    }
    const QDate date = kEpoch.addDays(days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
    const QString timeText = time.toString(time.msec() ? QStringLiteral("hh:mm:ss.zzz") : QStringLiteral("hh:mm:ss"));
    switch (type) {
    case ftDate: return date.toString(Qt::ISODate);
    case ftTime: return timeText;
    default: return date.toString(Qt::ISODate) + QLatin1Char(' ') + timeText;
    }
}

// --- SQL text -------------------------------------------------------------

namespace {

// The quoting and comment rules of one SQL dialect.
struct TSqlDialect {
    bool backslashEscapes = false; // '\'' and "\"" inside quotes (MySQL)
    bool escapeStrings = false; // E'...' takes backslash escapes (PostgreSQL)
    bool dollarQuotes = false; // $tag$ ... $tag$ (PostgreSQL)
    bool nestedComments = false; // /* /* */ */
    bool hashComments = false; // '#' to the end of the line (MySQL)
    bool dashNeedsBlank = false; // "--" is a comment only before a blank (MySQL)
    bool codeComments = false; // /*! ... */ holds code (MySQL)
    bool backticks = false; // `name` (MySQL)
    bool brackets = false; // [name] (SQL Server, Access)
};

// '$' counts as a word character so that the dollars in a name such as a$b$c are taken with the
// word and do not open a dollar quote. From 0x80 on everything counts, which keeps both halves of
// a surrogate pair inside the word.
bool isWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$' || c.unicode() >= 0x80; }

// The position after the quoted text opened at i by `quote` (doubled, it
// stands for itself), the end of the text when it is never closed.
qsizetype skipQuoted(const QString& s, qsizetype i, QChar quote, bool backslash)
{
    const qsizetype n = s.size();
    for (qsizetype j = i + 1; j < n; ++j) {
        // This test comes before the one for the quote, so in 'it\'s' the escaped quote does not
        // end the text.
        if (backslash && s[j] == u'\\') {
            ++j;
        } else if (s[j] == quote) {
            // A doubled quote is stepped over as a pair: in 'a''b' the quotes at 2 and 3 are
            // skipped, the one at 5 closes, and the result is 6.
            if (j + 1 < n && s[j + 1] == quote)
                ++j;
            else
                return j + 1;
        }
    }
    return n;
}

// The position after the blanks and comments at i.
qsizetype skipBlanks(const QString& s, qsizetype i, const TSqlDialect& d)
{
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        // At the end of the text next is a null character, which matches none of the comment
        // openers.
        const QChar next = i + 1 < n ? s[i + 1] : QChar();
        if (c.isSpace()) {
            ++i;
        } else if ((c == u'-' && next == u'-'
                    && (!d.dashNeedsBlank || i + 2 >= n || s[i + 2].isSpace() || s[i + 2].unicode() < 32))
                   || (d.hashComments && c == u'#')) {
            // Stops on the line feed itself; the next round skips it as a blank.
            while (i < n && s[i] != u'\n')
                ++i;
        } else if (c == u'/' && next == u'*' && !(d.codeComments && i + 2 < n && s[i + 2] == u'!')) {
            int depth = 1;
            i += 2;
            while (i < n && depth > 0) {
                if (s[i] == u'*' && i + 1 < n && s[i + 1] == u'/') {
                    --depth;
                    i += 2;
                } else if (d.nestedComments && s[i] == u'/' && i + 1 < n && s[i + 1] == u'*') {
                    ++depth;
                    i += 2;
                } else {
                    ++i;
                }
            }
        } else {
            break;
        }
    }
    return i;
}

// The position after the token (a quoted text, a word, a dollar-quoted text
// or one other character) at i, which is no blank or comment.
qsizetype skipToken(const QString& s, qsizetype i, const TSqlDialect& d)
{
    // The caller must pass i < n, as s[i] is read at once. Each path returns a position beyond i,
    // which is what lets the loop in secondStatementStart end.
    const qsizetype n = s.size();
    const QChar c = s[i];
    if (c == u'\'')
        return skipQuoted(s, i, c, d.backslashEscapes);
    if (c == u'"')
        return skipQuoted(s, i, c, d.backslashEscapes);
    if (d.backticks && c == u'`')
        return skipQuoted(s, i, c, false);
    // Only the closing bracket can be doubled, so [a]]b] is one name.
    if (d.brackets && c == u'[')
        return skipQuoted(s, i, u']', false);
    if (d.codeComments && c == u'/' && i + 2 < n && s[i + 1] == u'*' && s[i + 2] == u'!')
        return i + 3; // what follows is read as code
    // This comes before the word test because '$' is a word character as well. A parameter such as
    // $1 has no tag, so just its '$' is taken and the digit follows as a word.
    if (d.dollarQuotes && c == u'$') {
        // $$ or $tag$, the tag a word that does not start with a digit
        qsizetype j = i + 1;
        if (j < n && s[j] != u'$' && !s[j].isDigit() && isWordChar(s[j]))
            while (j < n && s[j] != u'$' && isWordChar(s[j]))
                ++j;
        if (j < n && s[j] == u'$') {
            // The tag includes both dollars and must come back exactly. For $q$a;b$q$ the tag is
            // "$q$", the closing one is found at 6, and the token ends at 9 with the ';' hidden
            // inside.
            const QString tag = s.mid(i, j - i + 1);
            const qsizetype close = s.indexOf(tag, j + 1);
            return close < 0 ? n : close + tag.size();
        }
        return i + 1;
    }
    if (isWordChar(c)) {
        // The E must be the whole word. In typE'a' the loop takes four letters, so the quote after
        // them is read as a plain string by the next call.
        qsizetype j = i;
        while (j < n && isWordChar(s[j]))
            ++j;
        // E'...' is one token with its own escapes.
        if (d.escapeStrings && j == i + 1 && (c == u'E' || c == u'e') && j < n && s[j] == u'\'')
            return skipQuoted(s, j, u'\'', true);
        return j;
    }
    return i + 1;
}

// Walks token by token, so a ';' seen here is outside quotes and comments. "a; b" gives 3, while
// "a;; " gives -1 because only separators and blanks follow.
qsizetype secondStatementStart(const QString& s, const TSqlDialect& d)
{
    const qsizetype n = s.size();
    bool separated = false;
    qsizetype i = skipBlanks(s, 0, d);
    while (i < n) {
        if (s[i] == u';') {
            separated = true;
            ++i;
        } else if (separated) {
            return i;
        } else {
            i = skipToken(s, i, d);
        }
        i = skipBlanks(s, i, d);
    }
    return -1;
}

// Also used by SkipSqlBlanks and FirstSqlWord, which therefore take "--" as a comment without a
// blank after it and do not know '#' comments.
TSqlDialect standardDialect()
{
    TSqlDialect d;
    d.escapeStrings = true;
    d.dollarQuotes = true;
    d.nestedComments = true;
    return d;
}

} // namespace

qsizetype SecondStatementStart(const QString& sql)
{
    TSqlDialect plain; // standard SQL: '' and "" only, comments that do not nest
    TSqlDialect mysql;
    mysql.backslashEscapes = true;
    mysql.hashComments = true;
    mysql.dashNeedsBlank = true;
    mysql.codeComments = true;
    mysql.backticks = true;
    TSqlDialect server;
    server.brackets = true;
    server.nestedComments = true;
    qsizetype first = -1;
    // One dialect that sees a second statement is enough, and the earliest position wins. In
    // SELECT 'a\'; b the MySQL rules see an unclosed string and give -1, but the standard rules
    // close it at the second quote and give 13, which is returned.
    for (const TSqlDialect& d : {standardDialect(), plain, mysql, server}) {
        const qsizetype at = secondStatementStart(sql, d);
        // The test for at >= 0 keeps a -1 from winning as the smallest position.
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    return first;
}

qsizetype SkipSqlBlanks(const QString& sql, qsizetype from) { return skipBlanks(sql, from, standardDialect()); }

QString FirstSqlWord(const QString& sql)
{
    // A parenthesis is no word character, so "(SELECT 1)" gives an empty text.
    const qsizetype i = SkipSqlBlanks(sql, 0);
    qsizetype j = i;
    while (j < sql.size() && isWordChar(sql[j]))
        ++j;
    return sql.mid(i, j - i).toUpper();
}

// --- SQLite ---------------------------------------------------------------

namespace {
const QString kReadOnly = QStringLiteral("QSQLITE_OPEN_READONLY");
}

QStringList SqliteOptions(const QString& options)
{
    QStringList entries;
    for (const QString& entry : options.split(u';')) {
        const QString t = entry.trimmed();
        if (!t.isEmpty())
            entries << t;
    }
    return entries;
}

QString SqliteReadOnlyOptions(const QString& options)
{
    // The list is rebuilt from its cleaned entries, so "A ; ;B" comes back as
    // "A;B;QSQLITE_OPEN_READONLY". The entry is matched whole and with its letter case.
    QStringList entries = SqliteOptions(options);
    if (!entries.contains(kReadOnly))
        entries << kReadOnly;
    return entries.join(u';');
}

QString SqliteWritableOptions(const QString& options)
{
    QStringList entries = SqliteOptions(options);
    entries.removeAll(kReadOnly);
    return entries.join(u';');
}

// --- PostgreSQL -----------------------------------------------------------

namespace {

// The few libpq functions used here, taken from the libpq that Qt's
// PostgreSQL driver has loaded (the project does not link libpq itself).
// Resolved once and kept: the library stays loaded for good.
struct TLibpq {
    using Conn = void;
    using Result = void;
    using Receiver = void (*)(void*, const Result*);
    // The addresses from dlsym are cast to these member types unchecked, so each signature has to
    // match libpq's C function exactly.
    int (*transactionStatus)(const Conn*);
    Result* (*prepare)(Conn*, const char*, const char*, int, const unsigned int*);
    Result* (*describePrepared)(Conn*, const char*);
    int (*resultStatus)(const Result*);
    int (*nfields)(const Result*);
    void (*clear)(Result*);
    char* (*errorMessage)(const Conn*);
    char* (*resultErrorField)(const Result*, int);
    char* (*resultErrorMessage)(const Result*);
    Receiver (*setNoticeReceiver)(Conn*, Receiver, void*);
    int (*ntuples)(const Result*);
    char* (*getvalue)(const Result*, int, int);
    int (*getlength)(const Result*, int, int);
    unsigned (*ftable)(const Result*, int);
    int (*ftablecol)(const Result*, int);
    void* (*getCancel)(Conn*);
    int (*cancel)(void*, char*, int);
    void (*freeCancel)(void*);
    Result* (*exec)(Conn*, const char*);
    int (*putCopyData)(Conn*, const char*, int);
    int (*putCopyEnd)(Conn*, const char*);
    Result* (*getResult)(Conn*);
    Result* (*execParams)(Conn*, const char*, int, const unsigned*, const char* const*, const int*, const int*, int);
    unsigned (*ftype)(const Result*, int);
    char* (*fname)(const Result*, int);
    int (*getisnull)(const Result*, int, int);
};

// Null until a complete table is published; after that it is never replaced or freed, so pointers
// to it may be kept.
std::atomic<const TLibpq*> gLibpq{nullptr};

// A failure is not remembered: a call made before Qt's driver has loaded libpq gives null, and a
// later one can still succeed. Threads may race here, as the table is published by a single atomic
// exchange.
const TLibpq* libpq()
{
    if (const TLibpq* loaded = gLibpq.load())
        return loaded;
    // RTLD_NOLOAD gives a handle only if the library is already in the process. The handle holds a
    // reference, which is kept on success to hold the library in place and given back on the other
    // paths.
    void* lib = dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib)
        return nullptr;
    auto* pq = new TLibpq;
    bool ok = true;
    // One missing symbol clears ok for good, so a table is used complete or not at all.
    auto take = [&](auto& fn, const char* name) {
        void* sym = dlsym(lib, name);
        ok = ok && sym != nullptr;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
    take(pq->transactionStatus, "PQtransactionStatus");
    take(pq->prepare, "PQprepare");
    take(pq->describePrepared, "PQdescribePrepared");
    take(pq->resultStatus, "PQresultStatus");
    take(pq->nfields, "PQnfields");
    take(pq->clear, "PQclear");
    take(pq->errorMessage, "PQerrorMessage");
    take(pq->resultErrorField, "PQresultErrorField");
    take(pq->resultErrorMessage, "PQresultErrorMessage");
    take(pq->setNoticeReceiver, "PQsetNoticeReceiver");
    take(pq->ntuples, "PQntuples");
    take(pq->getvalue, "PQgetvalue");
    take(pq->getlength, "PQgetlength");
    take(pq->ftable, "PQftable");
    take(pq->ftablecol, "PQftablecol");
    take(pq->getCancel, "PQgetCancel");
    take(pq->cancel, "PQcancel");
    take(pq->freeCancel, "PQfreeCancel");
    take(pq->exec, "PQexec");
    take(pq->putCopyData, "PQputCopyData");
    take(pq->putCopyEnd, "PQputCopyEnd");
    take(pq->getResult, "PQgetResult");
    take(pq->execParams, "PQexecParams");
    take(pq->ftype, "PQftype");
    take(pq->fname, "PQfname");
    take(pq->getisnull, "PQgetisnull");
    if (!ok) {
        delete pq;
        dlclose(lib);
        return nullptr;
    }
    const TLibpq* expected = nullptr;
    // When the exchange fails it writes the winner's pointer into expected, which is then what
    // this call returns.
    if (!gLibpq.compare_exchange_strong(expected, pq)) {
        delete pq; // another thread was first
        dlclose(lib);
        return expected;
    }
    return pq;
}

void* postgresHandle(const QSqlDatabase& db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    // The type name tells a PostgreSQL handle from that of another driver before the pointer is
    // reinterpreted. The variant holds the pointer itself, so constData is the address of a
    // pointer and is read through once.
    if (!h.isValid() || (qstrcmp(h.typeName(), "pg_conn*") != 0 && qstrcmp(h.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<void* const*>(h.constData());
}

constexpr int kCommandOk = 1; // PGRES_COMMAND_OK
constexpr int kTuplesOk = 2; // PGRES_TUPLES_OK
constexpr int kCopyIn = 4; // PGRES_COPY_IN
constexpr int kSqlState = 'C'; // PG_DIAG_SQLSTATE
constexpr int kSeverity = 'S'; // PG_DIAG_SEVERITY
constexpr int kSeverityNonLocalized = 'V'; // PG_DIAG_SEVERITY_NONLOCALIZED

// Drops the chatter below WARNING; prints the rest as libpq's default
// receiver does.
void quietReceiver(void*, const TLibpq::Result* result)
{
    const TLibpq* pq = gLibpq.load();
    if (!pq)
        return;
    // The severity that is not translated is preferred because the words below are English. With
    // only the localized field, a translated word matches none of them and the message is printed.
    const char* severity = pq->resultErrorField(result, kSeverityNonLocalized);
    if (!severity)
        severity = pq->resultErrorField(result, kSeverity);
    // DEBUG is compared by prefix because the server numbers its levels, DEBUG1 to DEBUG5.
    if (severity
        && (std::strcmp(severity, "NOTICE") == 0 || std::strcmp(severity, "INFO") == 0
            || std::strcmp(severity, "LOG") == 0 || std::strncmp(severity, "DEBUG", 5) == 0))
        return;
    if (const char* text = pq->resultErrorMessage(result))
        std::fputs(text, stderr);
}

// A failed query in the words of Qt's driver: the connection's error
// message, the SQLSTATE in parentheses, then the driver's own text.
QString postgresError(const TLibpq& pq, void* conn, const TLibpq::Result* result)
{
    // The text comes from the connection, so call this before another libpq call replaces it and
    // before the result is cleared. With a null result the part in parentheses is left out.
    QString text = QString::fromUtf8(pq.errorMessage(conn));
    if (result) {
        const char* state = pq.resultErrorField(result, kSqlState);
        text += QStringLiteral("(%1)").arg(QString::fromLatin1(state ? state : ""));
    }
    return text + QStringLiteral(" QPSQL: Unable to create query");
}

// The server's primary sentence of a refusal; the whole message when the
// result has no such field.
QString postgresPrimary(const TLibpq& pq, const TLibpq::Result* result)
{
    constexpr int primary = 'M'; // PG_DIAG_MESSAGE_PRIMARY
    if (!result)
        return QString();
    if (const char* text = pq.resultErrorField(result, primary))
        return QString::fromUtf8(text).trimmed();
    return QString::fromUtf8(pq.resultErrorMessage(result)).trimmed();
}

} // namespace

int PostgresTransactionStatus(const QSqlDatabase& db)
{
    void* conn = postgresHandle(db);
    // The handle is checked first, so other databases never start the search for libpq. The -1
    // lies outside libpq's own status values, which start at 0.
    const TLibpq* pq = conn ? libpq() : nullptr;
    return pq ? pq->transactionStatus(conn) : -1;
}

bool QuietPostgresNotices(const QSqlDatabase& db)
{
    void* conn = postgresHandle(db);
    const TLibpq* pq = conn ? libpq() : nullptr;
    if (!pq)
        return false;
    // The receiver belongs to this one connection; a connection opened later needs its own call.
    pq->setNoticeReceiver(conn, quietReceiver, nullptr);
    return true;
}

TPostgresStatement DescribePostgresStatement(const QSqlDatabase& db, const QString& sql)
{
    TPostgresStatement statement;
    void* conn = postgresHandle(db);
    const TLibpq* pq = conn ? libpq() : nullptr;
    if (!pq)
        return statement;
    statement.asked = true;
    const QByteArray text = sql.toUtf8();
    // The empty name is the unnamed statement, which the next prepare replaces, so nothing has to
    // be deallocated. The describe below refers to the same one, so no other statement may be
    // prepared in between.
    TLibpq::Result* prepared = pq->prepare(conn, "", text.constData(), 0, nullptr);
    if (!prepared || pq->resultStatus(prepared) != kCommandOk) {
        statement.error = postgresError(*pq, conn, prepared);
        statement.message = postgresPrimary(*pq, prepared);
        if (prepared)
            pq->clear(prepared);
        return statement;
    }
    pq->clear(prepared);
    TLibpq::Result* described = pq->describePrepared(conn, "");
    // On this failure columns stays 0, just as for a statement without rows; only error tells the
    // two apart.
    if (!described || pq->resultStatus(described) != kCommandOk) {
        statement.error = postgresError(*pq, conn, described);
        statement.message = postgresPrimary(*pq, described);
    } else {
        statement.columns = pq->nfields(described);
        statement.origins.resize(static_cast<std::size_t>(statement.columns));
        statement.types.resize(static_cast<std::size_t>(statement.columns));
        for (int i = 0; i < statement.columns; ++i) {
            statement.origins[static_cast<std::size_t>(i)] = {pq->ftable(described, i), pq->ftablecol(described, i)};
            statement.types[static_cast<std::size_t>(i)] = pq->ftype(described, i);
        }
    }
    if (described)
        pq->clear(described);
    return statement;
}

bool PostgresApproximateType(int oid)
{
    return oid == 1700 || oid == 1114 || oid == 1184 || oid == 1083 || oid == 1266 || oid == 1186 || oid == 2950;
}

QString PostgresText(const QSqlQuery& q, int i)
{
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (!h.isValid() || (qstrcmp(h.typeName(), "PGresult*") != 0 && qstrcmp(h.typeName(), "pg_result*") != 0))
        return QString();
    // The result belongs to Qt's query, so it is read but not cleared here.
    const void* result = *static_cast<void* const*>(h.constData());
    const TLibpq* pq = result ? libpq() : nullptr;
    if (!pq)
        return QString();
    // A forward-only query holds one row at a time (single-row mode).
    const int count = pq->ntuples(result);
    // In single-row mode q.at() keeps counting while the result holds just row 0: at 7 with a
    // count of 1 reads row 0, with a count of 50 row 7. The check below refuses a query that is
    // not on a row.
    const int row = count == 1 ? 0 : q.at();
    if (row < 0 || row >= count)
        return QString();
    // libpq gives an empty value for an SQL NULL, so a caller that must tell it from an empty text
    // has to test for null itself.
    return QString::fromUtf8(pq->getvalue(result, row, i), pq->getlength(result, row, i));
}

TPostgresCancel::TPostgresCancel(const QSqlDatabase& db)
{
    void* conn = postgresHandle(db);
    const TLibpq* pq = conn ? libpq() : nullptr;
    if (!pq)
        return;
    // Copied into the object so that Interrupt needs neither libpq() nor its dlopen and
    // allocation, which do not belong in a signal handler.
    FCancel = pq->cancel;
    FFree = pq->freeCancel;
    FHandle = pq->getCancel(conn);
}

TPostgresCancel::~TPostgresCancel()
{
    // FHandle is set after FFree, so a handle that is not null implies a usable FFree.
    if (FHandle)
        FFree(FHandle);
}

void TPostgresCancel::Interrupt(void* self)
{
    // Nothing is tested here: Ok must have been true, and the object must outlive every possible
    // call. The outcome is dropped; a cancelled statement reports its error to whoever is running
    // it.
    auto* c = static_cast<TPostgresCancel*>(self);
    char error[256];
    c->FCancel(c->FHandle, error, static_cast<int>(sizeof error));
}

void* PostgresConnection(const QSqlDatabase& db) { return postgresHandle(db); }

TPostgresBinaryResult::TPostgresBinaryResult(void* conn, const QString& sql)
{
    const TLibpq* pq = conn ? libpq() : nullptr;
    if (!pq) {
        FError = QStringLiteral("libpq cannot be reached");
        return;
    }
    // Stored before the statement runs, because the destructor needs it to clear even a failed
    // result. It is an untyped pointer since TLibpq is local to the source file.
    FPq = pq;
    const QByteArray text = sql.toUtf8();
    FResult = pq->execParams(conn, text.constData(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    // Only a result with rows passes. A command that returns none has another status and counts as
    // a failure, with Rows and Columns left at 0.
    if (!FResult || pq->resultStatus(FResult) != kTuplesOk) {
        FError = postgresError(*pq, conn, FResult);
        return;
    }
    FRows = pq->ntuples(FResult);
    FColumns = pq->nfields(FResult);
}

TPostgresBinaryResult::~TPostgresBinaryResult()
{
    if (FResult)
        static_cast<const TLibpq*>(FPq)->clear(FResult);
}

// As with the other accessors below, FPq and FResult are used untested, so call it only when Error
// is empty and with indexes below Rows and Columns.
unsigned TPostgresBinaryResult::Type(int column) const
{
    return static_cast<const TLibpq*>(FPq)->ftype(FResult, column);
}

QString TPostgresBinaryResult::Name(int column) const
{
    return QString::fromUtf8(static_cast<const TLibpq*>(FPq)->fname(FResult, column));
}

bool TPostgresBinaryResult::IsNull(int row, int column) const
{
    return static_cast<const TLibpq*>(FPq)->getisnull(FResult, row, column) != 0;
}

// The pointer leads into the result and dies with this object. Binary values may hold zero bytes,
// so take the size from Length.
const char* TPostgresBinaryResult::Value(int row, int column) const
{
    return static_cast<const TLibpq*>(FPq)->getvalue(FResult, row, column);
}

int TPostgresBinaryResult::Length(int row, int column) const
{
    return static_cast<const TLibpq*>(FPq)->getlength(FResult, row, column);
}

TPostgresCopyIn::TPostgresCopyIn(const QSqlDatabase& db)
{
    FConn = postgresHandle(db);
    // Clearing FConn makes Ok cover libpq as well. Start, Put and finish rely on that and
    // dereference libpq() untested, so Start may only be called when Ok is true.
    if (!FConn || !libpq())
        FConn = nullptr;
}

TPostgresCopyIn::~TPostgresCopyIn() { Abort(); }

QString TPostgresCopyIn::Start(const QString& sql)
{
    const TLibpq& pq = *libpq();
    TLibpq::Result* result = pq.exec(FConn, sql.toUtf8().constData());
    const bool started = result && pq.resultStatus(result) == kCopyIn;
    QString error;
    if (!started)
        error = postgresError(pq, FConn, result);
    // Clearing the result does not end the copy, whose state is kept by the connection.
    if (result)
        pq.clear(result);
    if (!started) {
        // Nothing may stay pending on the connection for Qt's driver.
        while (TLibpq::Result* rest = pq.getResult(FConn))
            pq.clear(rest);
        return error;
    }
    // Set only once the server waits for data, so Abort and the destructor do nothing after a
    // Start that failed.
    FCopying = true;
    return QString();
}

QString TPostgresCopyIn::Put(const QByteArray& data)
{
    if (data.isEmpty())
        return QString();
    const TLibpq& pq = *libpq();
    if (pq.putCopyData(FConn, data.constData(), static_cast<int>(data.size())) == 1)
        return QString();
    // Taken before Abort, whose own libpq calls would replace the connection's message; the caller
    // thus gets the first cause.
    const QString error = postgresError(pq, FConn, nullptr);
    Abort();
    return error;
}

QString TPostgresCopyIn::End() { return finish(nullptr); }

void TPostgresCopyIn::Abort()
{
    if (FCopying)
        finish("the write was abandoned");
}

// Shared end of End and Abort: a null abandon completes the copy, while a text makes the server
// fail it with that text. Once it has run, further calls return an empty text, so the destructor
// may follow End or Abort.
QString TPostgresCopyIn::finish(const char* abandon)
{
    if (!FCopying)
        return QString();
    FCopying = false;
    const TLibpq& pq = *libpq();
    QString error;
    if (pq.putCopyEnd(FConn, abandon) != 1)
        error = postgresError(pq, FConn, nullptr);
    // Every result of the COPY read, so that the connection is free again.
    while (TLibpq::Result* result = pq.getResult(FConn)) {
        // Keeps the first error only. When abandoning, the failed status is the expected outcome
        // and is not reported.
        if (error.isEmpty() && !abandon && pq.resultStatus(result) != kCommandOk)
            error = postgresError(pq, FConn, result);
        pq.clear(result);
    }
    return error;
}

} // namespace dbinternal
