#include "Query.h"

#include "Aliases.h"
#include "DBInternal.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <new>
#include <sys/mman.h>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

// How Qt's PostgreSQL driver reads the text of a float4, float8 or numeric
// (exported by QtCore, declared in its private headers).
double qstrntod(const char* s00, qsizetype len, char const** se, bool* ok);

namespace {

// The kind of one fetched value.
enum Cls : std::uint8_t { cNull, cInt, cReal, cText, cBool, cDate, cDateTime };

// The values of one column as fetched, before its type is decided. raw holds
// the integer (cInt, cBool) or the bits of the double (cReal, cDate,
// cDateTime); text is filled only from the first text value on.
struct Fetched {
    std::vector<std::uint8_t> cls;
    std::vector<std::uint64_t> raw;
    std::vector<QString> text;
    int counts[7] = {0, 0, 0, 0, 0, 0, 0};
    bool beyond16 = false; // an integer outside -32768 .. 32767
    bool beyondWord = false; // an integer outside 0 .. 65535
    bool beyond32 = false; // an integer outside the 32-bit range

    void reserve(std::size_t n)
    {
        cls.reserve(n);
        raw.reserve(n);
    }
    void addInt(std::int64_t v, Cls c = cInt)
    {
        cls.push_back(c);
        raw.push_back(static_cast<std::uint64_t>(v));
        ++counts[c];
        if (v < -32768 || v > 32767)
            beyond16 = true;
        if (v < 0 || v > 65535)
            beyondWord = true;
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
            beyond32 = true;
    }
    void addReal(double v, Cls c = cReal)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        cls.push_back(c);
        raw.push_back(bits);
        ++counts[c];
    }
    void addText(const QString& v)
    {
        if (text.size() < cls.size())
            text.resize(cls.size());
        text.resize(cls.size() + 1);
        text.back() = v;
        cls.push_back(cText);
        raw.push_back(0);
        ++counts[cText];
    }
    void addNull()
    {
        cls.push_back(cNull);
        raw.push_back(0);
        ++counts[cNull];
    }
    void add(const QVariant& v)
    {
        if (v.isNull()) {
            addNull();
            return;
        }
        switch (v.typeId()) {
        case QMetaType::Bool: addInt(v.toBool() ? 1 : 0, cBool); break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
        case QMetaType::Long:
        case QMetaType::ULong: addInt(v.toLongLong()); break;
        case QMetaType::ULongLong: {
            const qulonglong u = v.toULongLong();
            if (u > static_cast<qulonglong>(std::numeric_limits<std::int64_t>::max()))
                addReal(static_cast<double>(u));
            else
                addInt(static_cast<std::int64_t>(u));
            break;
        }
        case QMetaType::Double:
        case QMetaType::Float: addReal(v.toDouble()); break;
        case QMetaType::QDate: addReal(dbinternal::DateToSerial(v.toDate()), cDate); break;
        case QMetaType::QDateTime: addReal(dbinternal::DateTimeToSerial(v.toDateTime()), cDateTime); break;
        case QMetaType::QByteArray: addText(QString::fromUtf8(v.toByteArray())); break;
        default: addText(v.toString()); break;
        }
    }
    std::int64_t intAt(std::size_t r) const { return static_cast<std::int64_t>(raw[r]); }
    double realAt(std::size_t r) const
    {
        double v;
        std::memcpy(&v, &raw[r], sizeof v);
        return v;
    }
    int nonNull() const { return static_cast<int>(cls.size()) - counts[cNull]; }
};

// The type a declaration names, ftUnknown when it leaves it to the values.
TFieldType typeFromDeclaration(const QString& decl, bool autoinc)
{
    const QString t = decl.simplified().toUpper();
    if (t.isEmpty())
        return ftUnknown;
    if (autoinc)
        return ftAutoInc;
    auto starts = [&t](const char* s) { return t.startsWith(QLatin1String(s)); };
    if (t.contains(QLatin1String("BOOL")))
        return ftBoolean;
    if (starts("SMALLINT") || starts("TINYINT") || starts("INT2"))
        return ftSmallint;
    if (starts("WORD") || starts("UNSIGNED SMALLINT"))
        return ftWord;
    if (starts("BIGINT") || starts("INT8"))
        return ftLargeint;
    if (t.contains(QLatin1String("INT")))
        return ftInteger;
    if (starts("CURRENCY") || starts("MONEY"))
        return ftCurrency;
    // Only a DECIMAL or NUMERIC declaration is matched: a table of REAL
    // columns never loads the expression engine.
    if (starts("DECIMAL") || starts("NUMERIC")) {
        static const QRegularExpression scaled(QStringLiteral("^(DECIMAL|NUMERIC)\\s*\\(\\s*\\d+\\s*,\\s*(\\d+)\\s*\\)$"));
        const QRegularExpressionMatch m = scaled.match(t);
        if (m.hasMatch()) {
            const int scale = m.captured(2).toInt();
            return scale >= 1 && scale <= 4 ? ftCurrency : ftFloat;
        }
    }
    if (starts("DECIMAL") || starts("NUMERIC") || starts("REAL") || t.contains(QLatin1String("FLOA"))
        || t.contains(QLatin1String("DOUB")))
        return ftFloat;
    if (starts("DATETIME") || starts("TIMESTAMP"))
        return ftDateTime;
    if (t == QLatin1String("DATE"))
        return ftDate;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT"))
        || starts("STRING"))
        return ftString;
    return ftUnknown;
}

// The type a server driver reports through Qt (PostgreSQL's type oids where
// Qt folds several types into one).
TFieldType typeFromDriver(const QSqlField& field, bool postgres)
{
    if (postgres) {
        switch (field.typeID()) {
        case 16: return ftBoolean;
        case 20: return ftLargeint;
        case 21: return ftSmallint;
        case 23: return ftInteger;
        case 700:
        case 701:
        case 1700: return ftFloat;
        case 790: return ftCurrency;
        case 1082: return ftDate;
        case 1114:
        case 1184: return ftDateTime;
        case 18:
        case 25:
        case 1042:
        case 1043: return ftString;
        default: break;
        }
    }
    switch (field.metaType().id()) {
    case QMetaType::Bool: return ftBoolean;
    case QMetaType::Short: return ftSmallint;
    case QMetaType::UShort: return ftWord;
    case QMetaType::Int:
    case QMetaType::UInt: return ftInteger;
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return ftLargeint;
    case QMetaType::Double:
    case QMetaType::Float: return ftFloat;
    case QMetaType::QDate: return ftDate;
    case QMetaType::QDateTime: return ftDateTime;
    case QMetaType::QString: return ftString;
    default: return ftUnknown;
    }
}

// Type from the values alone.
TFieldType typeFromValues(const Fetched& f)
{
    const int n = f.nonNull();
    if (f.counts[cText] > 0)
        return ftString;
    if (n == 0)
        return ftFloat;
    if (f.counts[cDate] + f.counts[cDateTime] == n)
        return f.counts[cDateTime] ? ftDateTime : ftDate;
    if (f.counts[cDate] + f.counts[cDateTime] > 0)
        return ftString;
    if (f.counts[cBool] == n)
        return ftBoolean;
    if (f.counts[cReal] > 0)
        return ftFloat;
    return f.beyond32 ? ftLargeint : ftInteger;
}

// Refines a declared type by what the column holds (see TQuery).
TFieldType decideType(TFieldType declared, const Fetched& f)
{
    if (declared == ftUnknown)
        return typeFromValues(f);
    const int dates = f.counts[cDate] + f.counts[cDateTime];
    bool textsNumeric = true;
    bool textsInteger = true;
    bool textsBoolean = true;
    bool textsDate = true;
    bool textsWithTime = false;
    if (f.counts[cText]) {
        for (std::size_t r = 0; r < f.cls.size(); ++r) {
            if (f.cls[r] != cText)
                continue;
            double d = 0.0;
            std::int64_t i = 0;
            bool b = false;
            bool hasTime = false;
            if (!dbinternal::TextToDouble(f.text[r], d))
                textsNumeric = false;
            if (!dbinternal::TextToInt64(f.text[r], i))
                textsInteger = false;
            if (!dbinternal::TextToBoolean(f.text[r], b))
                textsBoolean = false;
            if (!dbinternal::TextToSerial(f.text[r].trimmed(), d, hasTime))
                textsDate = false;
            else if (hasTime)
                textsWithTime = true;
        }
    }
    switch (declared) {
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftLargeint:
    case ftAutoInc:
        if (!textsNumeric || dates)
            return ftString;
        if (f.counts[cReal] || !textsInteger)
            return ftFloat;
        if (declared == ftAutoInc || declared == ftLargeint)
            return declared;
        if (f.beyond32)
            return ftLargeint;
        if ((declared == ftSmallint && f.beyond16) || (declared == ftWord && f.beyondWord))
            return ftInteger;
        return declared;
    case ftFloat:
    case ftCurrency:
        return !textsNumeric || dates ? ftString : declared;
    case ftBoolean: {
        if (!textsBoolean || dates)
            return typeFromValues(f);
        for (std::size_t r = 0; r < f.cls.size(); ++r) {
            if ((f.cls[r] == cInt && f.intAt(r) != 0 && f.intAt(r) != 1)
                || (f.cls[r] == cReal && f.realAt(r) != 0.0 && f.realAt(r) != 1.0))
                return typeFromValues(f);
        }
        return ftBoolean;
    }
    case ftDate:
    case ftDateTime:
        if (!textsDate || f.counts[cInt] || f.counts[cReal] || f.counts[cBool])
            return typeFromValues(f);
        return declared == ftDate && (textsWithTime || f.counts[cDateTime]) ? ftDateTime : declared;
    default:
        return ftString;
    }
}

// What AsString shows of a number of a real-stored column.
QString shownText(double v, TFieldType type)
{
    return dbinternal::IsDateType(type) ? dbinternal::SerialToText(v, type) : dbinternal::FloatToText(v);
}

// The column in the storage of its decided type.
TColumnData build(const QString& name, TFieldType type, Fetched& f)
{
    TColumnData c;
    c.name = name;
    c.type = type;
    const std::size_t n = f.cls.size();
    if (f.counts[cNull] > 0) {
        c.nulls.resize(n);
        for (std::size_t r = 0; r < n; ++r)
            c.nulls[r] = f.cls[r] == cNull;
    }
    switch (dbinternal::StorageOf(type)) {
    case dbinternal::Storage::Int:
        c.ints.resize(n);
        c.num.resize(n);
        for (std::size_t r = 0; r < n; ++r) {
            std::int64_t v = 0;
            if (f.cls[r] == cInt || f.cls[r] == cBool)
                v = f.intAt(r);
            else if (f.cls[r] == cText)
                dbinternal::TextToInt64(f.text[r], v);
            c.ints[r] = v;
            c.num[r] = static_cast<double>(v);
        }
        break;
    case dbinternal::Storage::Real:
        c.num.resize(n);
        for (std::size_t r = 0; r < n; ++r) {
            double v = 0.0;
            bool b = false;
            bool hasTime = false;
            switch (f.cls[r]) {
            case cInt:
            case cBool: v = static_cast<double>(f.intAt(r)); break;
            case cReal:
            case cDate:
            case cDateTime: v = f.realAt(r); break;
            case cText:
                if (type == ftBoolean && dbinternal::TextToBoolean(f.text[r], b))
                    v = b ? 1.0 : 0.0;
                else if (dbinternal::IsDateType(type))
                    dbinternal::TextToSerial(f.text[r].trimmed(), v, hasTime);
                else
                    dbinternal::TextToDouble(f.text[r], v);
                // The text, where the number does not give it back.
                if (type != ftBoolean && f.text[r] != shownText(v, type)) {
                    c.exact.resize(n);
                    c.exact[r] = std::move(f.text[r]);
                }
                break;
            default: break;
            }
            c.num[r] = v;
        }
        break;
    case dbinternal::Storage::Text:
        c.text.resize(n);
        for (std::size_t r = 0; r < n; ++r) {
            switch (f.cls[r]) {
            case cInt: c.text[r] = QString::number(f.intAt(r)); break;
            case cBool: c.text[r] = f.intAt(r) ? QStringLiteral("True") : QStringLiteral("False"); break;
            case cReal: c.text[r] = dbinternal::FloatToText(f.realAt(r)); break;
            case cDate: c.text[r] = dbinternal::SerialToText(f.realAt(r), ftDate); break;
            case cDateTime: c.text[r] = dbinternal::SerialToText(f.realAt(r), ftDateTime); break;
            case cText: c.text[r] = std::move(f.text[r]); break;
            default: break;
            }
        }
        break;
    }
    f = Fetched();
    return c;
}

// One column read straight from an SQLite statement. A column declared as a
// real or an integer type keeps its values as they will be stored while every
// value fits (reals, respectively integers, and nulls); the first other value
// turns it into the general record of kinds (Fetched), as though it had been
// read so from the start. Values arrive as Qt's driver would hand them over:
// integers as 64-bit integers, reals as doubles, text as UTF-16 from SQLite,
// blobs as bytes read as UTF-8.
class TDirectColumn {
public:
    explicit TDirectColumn(TFieldType declared) : FDeclared(declared)
    {
        switch (declared) {
        case ftFloat:
        case ftCurrency: FMode = mReal; break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftLargeint:
        case ftAutoInc: FMode = mInt; break;
        default: FMode = mGeneral; break;
        }
    }
    TDirectColumn(const TDirectColumn&) = delete;
    TDirectColumn(TDirectColumn&&) noexcept = default;

    void add(sqlite3_stmt* stmt, int i)
    {
        // A number is read from the row's value itself: one call into SQLite
        // less than asking the statement for its type and then its value.
        // (The value is only read here, by the one thread stepping the
        // statement.)
        sqlite3_value* value = sqlite3_column_value(stmt, i);
        const int kind = sqlite3_value_type(value);
        if (FMode == mReal && kind == SQLITE_FLOAT) {
            const double v = sqlite3_value_double(value);
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            push(bits);
            return;
        }
        if (FMode == mInt && kind == SQLITE_INTEGER) {
            const std::int64_t v = sqlite3_value_int64(value);
            FMin = std::min(FMin, v);
            FMax = std::max(FMax, v);
            push(static_cast<std::uint64_t>(v));
            return;
        }
        if (FMode != mGeneral && kind == SQLITE_NULL) {
            FNullRows.push_back(FCount);
            push(0);
            return;
        }
        if (FMode != mGeneral)
            toGeneral();
        switch (kind) {
        case SQLITE_INTEGER: FGeneral.addInt(sqlite3_column_int64(stmt, i)); break;
        case SQLITE_FLOAT: FGeneral.addReal(sqlite3_column_double(stmt, i)); break;
        case SQLITE_NULL: FGeneral.addNull(); break;
        case SQLITE_BLOB: {
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            const int size = sqlite3_column_bytes(stmt, i);
            FGeneral.addText(QString::fromUtf8(QByteArray(bytes, size)));
            break;
        }
        default: {
            const void* text = sqlite3_column_text16(stmt, i);
            const int size = sqlite3_column_bytes16(stmt, i);
            FGeneral.addText(QString(static_cast<const QChar*>(text), size / static_cast<int>(sizeof(QChar))));
            break;
        }
        }
    }

    /// The column in the storage of its decided type; the values read are
    /// released on the way.
    TColumnData take(const QString& name)
    {
        if (FMode == mGeneral)
            return build(name, decideType(FDeclared, FGeneral), FGeneral);
        // What the decision looks at when no value is text: the counts and
        // the integer range.
        Fetched summary;
        summary.counts[cNull] = static_cast<int>(FNullRows.size());
        summary.counts[FMode == mReal ? cReal : cInt] = static_cast<int>(FCount - FNullRows.size());
        if (FMode == mInt && FCount > FNullRows.size()) {
            summary.beyond16 = FMin < -32768 || FMax > 32767;
            summary.beyondWord = FMin < 0 || FMax > 65535;
            summary.beyond32 =
                FMin < std::numeric_limits<std::int32_t>::min() || FMax > std::numeric_limits<std::int32_t>::max();
        }
        const TFieldType type = decideType(FDeclared, summary);
        const dbinternal::Storage storage = dbinternal::StorageOf(type);
        if (storage != (FMode == mReal ? dbinternal::Storage::Real : dbinternal::Storage::Int)) {
            toGeneral();
            return build(name, decideType(FDeclared, FGeneral), FGeneral);
        }
        TColumnData c;
        c.name = name;
        c.type = type;
        if (!FNullRows.empty()) {
            c.nulls.assign(FCount, 0);
            for (const std::size_t r : FNullRows)
                c.nulls[r] = 1;
        }
        FNullRows = {};
        // Block by block, each freed once copied, so that the values are held
        // twice only for one block at a time.
        c.num.reserve(FCount);
        if (FMode == mInt)
            c.ints.reserve(FCount);
        for (std::size_t b = 0; b < FBlocks.size(); ++b) {
            const std::size_t size = std::min(kBlock, FCount - b * kBlock);
            const std::uint64_t* block = FBlocks[b].get();
            if (FMode == mReal) {
                const auto* values = reinterpret_cast<const double*>(block);
                c.num.insert(c.num.end(), values, values + size);
            } else {
                const auto* values = reinterpret_cast<const std::int64_t*>(block);
                c.ints.insert(c.ints.end(), values, values + size);
                for (std::size_t k = 0; k < size; ++k)
                    c.num.push_back(static_cast<double>(values[k]));
            }
            FBlocks[b].reset();
        }
        FBlocks.clear();
        FBlocks.shrink_to_fit();
        return c;
    }

private:
    enum Mode : std::uint8_t { mReal, mInt, mGeneral };
    static constexpr std::size_t kBlock = 65536;

    // Blocks are mapped from the system one by one and given back as soon as
    // they are copied, so that the heap keeps no hole of their size.
    struct TUnmap {
        void operator()(std::uint64_t* block) const { munmap(block, kBlock * sizeof(std::uint64_t)); }
    };
    using TBlock = std::unique_ptr<std::uint64_t[], TUnmap>;

    void push(std::uint64_t bits)
    {
        const std::size_t slot = FCount % kBlock;
        if (slot == 0) {
            void* block = mmap(nullptr, kBlock * sizeof(std::uint64_t), PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (block == MAP_FAILED)
                throw std::bad_alloc();
            FBlocks.emplace_back(static_cast<std::uint64_t*>(block));
        }
        FBlocks.back()[slot] = bits;
        ++FCount;
    }

    /// Replays the values read so far into the general record.
    void toGeneral()
    {
        std::size_t nextNull = 0;
        for (std::size_t r = 0; r < FCount; ++r) {
            const std::uint64_t bits = FBlocks[r / kBlock][r % kBlock];
            if (nextNull < FNullRows.size() && FNullRows[nextNull] == r) {
                ++nextNull;
                FGeneral.addNull();
            } else if (FMode == mReal) {
                double v;
                std::memcpy(&v, &bits, sizeof v);
                FGeneral.addReal(v);
            } else {
                FGeneral.addInt(static_cast<std::int64_t>(bits));
            }
        }
        FBlocks.clear();
        FBlocks.shrink_to_fit();
        FNullRows = {};
        FCount = 0;
        FMode = mGeneral;
    }

    TFieldType FDeclared;
    Mode FMode = mGeneral;
    std::vector<TBlock> FBlocks;
    std::vector<std::size_t> FNullRows;
    std::size_t FCount = 0;
    std::int64_t FMin = std::numeric_limits<std::int64_t>::max();
    std::int64_t FMax = std::numeric_limits<std::int64_t>::min();
    Fetched FGeneral;
};

// Reads the rows of a prepared SQLite statement into columns: every row,
// or with a positive limit at most that many (the statement then stays where
// it stopped unless it ran out; `more` tells which). False when a step
// fails; the caller then runs the statement through Qt for its error.
bool readSqlite(sqlite3_stmt* stmt, const std::vector<TFieldType>& declared, const QStringList& names,
                std::vector<TColumnData>& data, int& rows, int limit = 0, bool* more = nullptr)
{
    const int columns = sqlite3_column_count(stmt);
    std::vector<TDirectColumn> read;
    read.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i)
        read.emplace_back(i < static_cast<int>(declared.size()) ? declared[i] : ftUnknown);
    rows = 0;
    sqlite3* db = sqlite3_db_handle(stmt);
    bool stopped = false;
    for (;;) {
        if (limit > 0 && rows == limit) {
            stopped = true;
            break;
        }
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            return false;
        for (int i = 0; i < columns; ++i)
            read[static_cast<std::size_t>(i)].add(stmt, i);
        // A page is read once on the way through a table: the connection's
        // cache would only add its size to the values held here.
        if ((++rows & 1023) == 0)
            sqlite3_db_release_memory(db);
    }
    if (!stopped)
        sqlite3_reset(stmt);
    if (more)
        *more = stopped;
    // The pages just read stay cached by the connection; the records are
    // held here now, so the cache gives its memory back.
    sqlite3_db_release_memory(db);
    data.clear();
    data.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i)
        data.push_back(read[static_cast<std::size_t>(i)].take(names[i]));
    return true;
}

sqlite3_stmt* sqliteStatement(const QSqlQuery& q)
{
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt* const*>(h.constData());
}

sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant h = db.driver() ? db.driver()->handle() : QVariant();
    if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(h.constData());
}

constexpr qsizetype kSqliteHotJournal = -2;

// A read-only connection that looks at a journal just as a writer rolls
// back and deletes it takes it for the hot journal of an interrupted write
// (SQLite cannot tell the two apart without a write lock). The race clears
// at once, a hot journal stays: so the read is tried again for a second
// before the journal counts as hot. True when the check-th attempt met a
// hot journal and another one is due (after a pause).
bool stillHotJournal(sqlite3* handle, int rc, int check)
{
    constexpr int kChecks = 50;
    if (rc == SQLITE_OK || sqlite3_extended_errcode(handle) != SQLITE_READONLY_ROLLBACK || check >= kChecks)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

// Where the text after the first statement starts, as SQLite's parser and
// Qt's driver see it (nothing but blanks after it counts as nothing); -1
// when there is none or the statement does not prepare (Qt then reports
// why), kSqliteHotJournal when the file cannot be read for a hot journal.
qsizetype sqliteTail(sqlite3* handle, const QString& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const void* tail = nullptr;
    const int bytes = static_cast<int>((sql.size() + 1) * sizeof(QChar));
    int rc = SQLITE_OK;
    for (int check = 1;; ++check) {
        rc = sqlite3_prepare16_v2(handle, sql.constData(), bytes, &stmt, &tail);
        sqlite3_finalize(stmt);
        stmt = nullptr;
        if (!stillHotJournal(handle, rc, check))
            break;
    }
    if (rc != SQLITE_OK)
        return sqlite3_extended_errcode(handle) == SQLITE_READONLY_ROLLBACK ? kSqliteHotJournal : -1;
    if (!tail)
        return -1;
    const qsizetype at = static_cast<const QChar*>(tail) - sql.constData();
    if (at < 0 || at >= sql.size() || sql.mid(at).trimmed().isEmpty())
        return -1;
    return at;
}

// Whether the text holds a statement (or what SQLite cannot read as nothing
// but comments).
bool sqliteHasStatement(sqlite3* handle, const QString& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int bytes = static_cast<int>((sql.size() + 1) * sizeof(QChar));
    const int rc = sqlite3_prepare16_v2(handle, sql.constData(), bytes, &stmt, nullptr);
    const bool statement = rc != SQLITE_OK || stmt != nullptr;
    sqlite3_finalize(stmt);
    return statement;
}

// A read-only connection cannot roll back the write a hot journal holds, so
// SQLite refuses to read the file until a writable one has.
EDatabaseError hotJournalError(sqlite3* handle, const QString& alias)
{
    const char* name = sqlite3_db_filename(handle, "main");
    const QString file = QString::fromUtf8(name ? name : "");
    return EDatabaseError(Format("Cannot read database alias '%s': its file '%s' has a hot journal '%s-journal' left "
                                 "by a write that was interrupted, which a read-only open cannot roll back; open the "
                                 "file once for writing so that SQLite rolls that write back, for example with "
                                 "sqlite3 '%s' 'PRAGMA quick_check'",
                                 {alias, file, file, file}));
}

// Declared types of an SQLite statement's columns; an INTEGER PRIMARY KEY
// AUTOINCREMENT column of a table is recognised through the table's schema.
std::vector<TFieldType> sqliteDeclaredTypes(sqlite3_stmt* stmt, int columns)
{
    std::vector<TFieldType> types(columns, ftUnknown);
    sqlite3* db = sqlite3_db_handle(stmt);
    for (int i = 0; i < columns; ++i) {
        const char* decl = sqlite3_column_decltype(stmt, i);
        if (!decl)
            continue;
        int autoinc = 0;
        const char* table = sqlite3_column_table_name(stmt, i);
        const char* origin = sqlite3_column_origin_name(stmt, i);
        const char* schema = sqlite3_column_database_name(stmt, i);
        if (table && origin) {
            const char* type = nullptr;
            const char* collation = nullptr;
            int notNull = 0;
            int primaryKey = 0;
            if (sqlite3_table_column_metadata(db, schema, table, origin, &type, &collation, &notNull, &primaryKey,
                                              &autoinc)
                != SQLITE_OK)
                autoinc = 0;
        }
        types[i] = typeFromDeclaration(QString::fromUtf8(decl), autoinc != 0);
    }
    return types;
}

// What the field shows of a value Qt handed over.
QString shownText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double: return dbinternal::FloatToText(v.toDouble());
    case QMetaType::QDateTime:
        return dbinternal::SerialToText(dbinternal::DateTimeToSerial(v.toDateTime()), ftDateTime);
    default: return v.toString();
    }
}

// Decimal text without the zeros that end its fraction.
QString canonicalText(QString text)
{
    if (!text.contains(QLatin1Char('.')) || text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return text;
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

// Reads every row of an executed query into columns, each typed from the
// driver's type (or SQLite's declared one, given in `declared`) and its
// values. False when a row cannot be read (the query's lastError says why).
bool readQueryRows(QSqlQuery& q, bool sqlite, bool postgres, std::vector<TFieldType> declared,
                   const QStringList& names, std::vector<TColumnData>& data, int& rows)
{
    const QSqlRecord rec = q.record();
    const int columns = rec.count();
    if (!sqlite) {
        declared.resize(columns);
        for (int i = 0; i < columns; ++i)
            declared[i] = typeFromDriver(rec.field(i), postgres);
    }
    declared.resize(columns, ftUnknown);

    std::vector<Fetched> fetched(columns);
    const int sizeHint = q.size();
    if (sizeHint > 0)
        for (Fetched& f : fetched)
            f.reserve(sizeHint);
    // The server's text of the values Qt hands over only approximately, kept
    // where it differs from what the field shows (see TField::ExactText).
    std::vector<int> exactColumns;
    if (postgres)
        for (int i = 0; i < columns; ++i)
            if (dbinternal::PostgresApproximateType(rec.field(i).typeID()))
                exactColumns.push_back(i);
    std::vector<std::vector<QString>> exact(columns);
    rows = 0;
    while (q.next()) {
        for (int i = 0; i < columns; ++i)
            fetched[i].add(q.value(i));
        for (const int i : exactColumns) {
            const QVariant v = q.value(i);
            const QString text = v.isNull() ? QString() : dbinternal::PostgresText(q, i);
            if (!text.isNull() && canonicalText(text) != canonicalText(shownText(v))) {
                exact[i].resize(static_cast<std::size_t>(rows) + 1);
                exact[i][static_cast<std::size_t>(rows)] = text;
            }
        }
        ++rows;
    }
    if (q.lastError().isValid())
        return false;
    q.finish();

    data.clear();
    data.reserve(columns);
    for (int i = 0; i < columns; ++i) {
        const QString name = i < names.size() ? names[i] : rec.fieldName(i);
        data.push_back(build(name, decideType(declared[i], fetched[i]), fetched[i]));
        if (!exact[i].empty()) {
            exact[i].resize(static_cast<std::size_t>(rows));
            data.back().exact = std::move(exact[i]);
        }
    }
    return true;
}

// --- PostgreSQL rows in binary ------------------------------------------

// PostgreSQL types (by oid) whose binary values are read here as Qt's
// driver reads their text: int8, int2, int4, text, float4, float8, bpchar,
// varchar, numeric.
bool postgresBinaryType(unsigned oid)
{
    switch (oid) {
    case 20:
    case 21:
    case 23:
    case 25:
    case 700:
    case 701:
    case 1042:
    case 1043:
    case 1700: return true;
    default: return false;
    }
}

// The field type Qt's driver gives a column of one of those types.
TFieldType postgresBinaryFieldType(unsigned oid)
{
    switch (oid) {
    case 20: return ftLargeint;
    case 21: return ftSmallint;
    case 23: return ftInteger;
    case 700:
    case 701:
    case 1700: return ftFloat;
    default: return ftString;
    }
}

std::uint16_t bigEndian16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>((u[0] << 8) | u[1]);
}

std::uint32_t bigEndian32(const char* p)
{
    return (std::uint32_t{bigEndian16(p)} << 16) | bigEndian16(p + 2);
}

std::uint64_t bigEndian64(const char* p)
{
    return (std::uint64_t{bigEndian32(p)} << 32) | bigEndian32(p + 4);
}

// The double Qt's driver makes of the text of a float4, float8 or numeric
// (NUL-terminated): false where it makes no value, which reads as a NULL.
bool driverDouble(const char* text, qsizetype length, double& out)
{
    bool ok = false;
    double v = qstrntod(text, length, nullptr, &ok);
    if (!ok) {
        if (qstricmp(text, "NaN") == 0)
            v = qQNaN();
        else if (qstricmp(text, "Infinity") == 0)
            v = qInf();
        else if (qstricmp(text, "-Infinity") == 0)
            v = -qInf();
        else
            return false;
    }
    out = v;
    return true;
}

// The server's text of a float4 or float8 that is no finite number.
const char* nonFiniteText(double v)
{
    if (std::isnan(v))
        return "NaN";
    return v > 0 ? "Infinity" : "-Infinity";
}

// The server's text of a numeric from its binary form (the count of base
// 10000 digits, the weight of the first, the sign, the count of decimals
// shown, the digits); false when the bytes are no numeric.
bool numericText(const char* p, int length, std::string& out)
{
    if (length < 8)
        return false;
    const int ndigits = bigEndian16(p);
    const int weight = static_cast<std::int16_t>(bigEndian16(p + 2));
    const int sign = bigEndian16(p + 4);
    const int dscale = bigEndian16(p + 6);
    if (length != 8 + 2 * ndigits)
        return false;
    out.clear();
    switch (sign) {
    case 0xC000: out = "NaN"; return true;
    case 0xD000: out = "Infinity"; return true;
    case 0xF000: out = "-Infinity"; return true;
    case 0x4000: out += '-'; break;
    case 0x0000: break;
    default: return false;
    }
    auto digit = [&](int d) { return d >= 0 && d < ndigits ? bigEndian16(p + 8 + 2 * d) : 0; };
    auto putGroup = [&out](int dig, int count) {
        char four[4] = {char('0' + dig / 1000), char('0' + dig / 100 % 10), char('0' + dig / 10 % 10),
                        char('0' + dig % 10)};
        out.append(four, static_cast<std::size_t>(count));
    };
    int d = 0;
    if (weight < 0) {
        d = weight + 1;
        out += '0';
    } else {
        // The first group without its leading zeros.
        out += std::to_string(digit(0));
        for (d = 1; d <= weight; ++d)
            putGroup(digit(d), 4);
    }
    if (dscale > 0) {
        out += '.';
        for (int shown = 0; shown < dscale; shown += 4, ++d)
            putGroup(digit(d), std::min(4, dscale - shown));
    }
    return true;
}

// Reads the rows of a PostgreSQL result in binary into columns, each value,
// NULL, field type and kept server text as readQueryRows makes them of the
// same rows in text through Qt's driver. False when a column is of a type
// not read so or a value is malformed.
bool readBinaryRows(const dbinternal::TPostgresBinaryResult& result, std::vector<TColumnData>& data, int& rows)
{
    const int columns = result.Columns();
    rows = result.Rows();
    std::vector<Fetched> fetched(static_cast<std::size_t>(columns));
    std::vector<std::vector<QString>> exact(static_cast<std::size_t>(columns));
    std::string text;
    char buffer[64];
    std::vector<unsigned> types(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        types[static_cast<std::size_t>(i)] = result.Type(i);
        if (!postgresBinaryType(types[static_cast<std::size_t>(i)]))
            return false;
        fetched[static_cast<std::size_t>(i)].reserve(static_cast<std::size_t>(rows));
    }
    // Row by row, the order of the values in the result's memory.
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < columns; ++i) {
            const unsigned type = types[static_cast<std::size_t>(i)];
            Fetched& f = fetched[static_cast<std::size_t>(i)];
            if (result.IsNull(r, i)) {
                f.addNull();
                continue;
            }
            const char* p = result.Value(r, i);
            const int length = result.Length(r, i);
            switch (type) {
            case 21:
                if (length != 2)
                    return false;
                f.addInt(static_cast<std::int16_t>(bigEndian16(p)));
                break;
            case 23:
                if (length != 4)
                    return false;
                f.addInt(static_cast<std::int32_t>(bigEndian32(p)));
                break;
            case 20:
                if (length != 8)
                    return false;
                f.addInt(static_cast<std::int64_t>(bigEndian64(p)));
                break;
            case 701: {
                if (length != 8)
                    return false;
                const std::uint64_t bits = bigEndian64(p);
                double v;
                std::memcpy(&v, &bits, sizeof v);
                // The server's shortest text of a finite double reads back
                // as the same double.
                const char* special = std::isfinite(v) ? nullptr : nonFiniteText(v);
                if (special && !driverDouble(special, qsizetype(std::strlen(special)), v))
                    f.addNull();
                else
                    f.addReal(v);
                break;
            }
            case 700: {
                if (length != 4)
                    return false;
                const std::uint32_t bits = bigEndian32(p);
                float single;
                std::memcpy(&single, &bits, sizeof single);
                // The server writes a float4 as its shortest decimal text,
                // which the driver reads as a double.
                qsizetype n = 0;
                if (std::isfinite(single)) {
                    const auto end = std::to_chars(buffer, buffer + sizeof buffer - 1, single);
                    n = end.ptr - buffer;
                } else {
                    n = static_cast<qsizetype>(std::strlen(nonFiniteText(single)));
                    std::memcpy(buffer, nonFiniteText(single), static_cast<std::size_t>(n));
                }
                buffer[n] = '\0';
                double v = 0.0;
                if (driverDouble(buffer, n, v))
                    f.addReal(v);
                else
                    f.addNull();
                break;
            }
            case 1700: {
                if (!numericText(p, length, text))
                    return false;
                double v = 0.0;
                if (!driverDouble(text.c_str(), static_cast<qsizetype>(text.size()), v)) {
                    f.addNull();
                    break;
                }
                f.addReal(v);
                // The server's text where the double does not show it.
                const QString serverText = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
                if (canonicalText(serverText) != canonicalText(dbinternal::FloatToText(v))) {
                    std::vector<QString>& e = exact[static_cast<std::size_t>(i)];
                    e.resize(static_cast<std::size_t>(r) + 1);
                    e[static_cast<std::size_t>(r)] = serverText;
                }
                break;
            }
            default: f.addText(QString::fromUtf8(p, length)); break;
            }
        }
    }

    data.clear();
    data.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        Fetched& f = fetched[static_cast<std::size_t>(i)];
        data.push_back(build(result.Name(i), decideType(postgresBinaryFieldType(result.Type(i)), f), f));
        if (!exact[static_cast<std::size_t>(i)].empty()) {
            exact[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(rows));
            data.back().exact = std::move(exact[static_cast<std::size_t>(i)]);
        }
    }
    return true;
}

// Whether the rows of a statement with columns of these types are read in
// binary on this connection: every column of a type read so, the text the
// server would write of each value the one that reading binary rebuilds
// (the shortest round-trip text of floats, from version 12 on with
// extra_float_digits above 0), and text in UTF-8 as Qt's driver asks.
bool postgresBinaryRead(const QSqlDatabase& db, const std::vector<unsigned>& types)
{
    if (types.empty() || !std::all_of(types.begin(), types.end(), postgresBinaryType))
        return false;
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT current_setting('server_version_num')::integer >= 120000 AND "
                                 "current_setting('extra_float_digits')::integer > 0 AND "
                                 "pg_encoding_to_char(pg_char_to_encoding(current_setting('client_encoding'))) "
                                 "= 'UTF8'"))
           && q.next() && q.value(0).toBool();
}

// Keeps one statement on a PostgreSQL connection from changing anything: it
// runs in a read-only transaction of its own, or, when the caller has a
// transaction open on the shared connection, in a savepoint made read-only
// and rolled back afterwards, so that the caller's transaction goes on as it
// was (even when the statement fails).
class TReadOnlyTransaction {
public:
    explicit TReadOnlyTransaction(const QSqlDatabase& db) : FDb(db) {}
    TReadOnlyTransaction(const TReadOnlyTransaction&) = delete;
    TReadOnlyTransaction& operator=(const TReadOnlyTransaction&) = delete;
    ~TReadOnlyTransaction()
    {
        if (FOpen)
            end(); // unwinding: the first error is the one to report
    }

    /// The server's text when a step fails, else an empty text.
    QString begin()
    {
        const int status = dbinternal::PostgresTransactionStatus(FDb);
        FSavepoint = status == 2 || status == 3;
        const QStringList steps = FSavepoint ? QStringList{QStringLiteral("SAVEPOINT sarnovel_read_only"),
                                                           QStringLiteral("SET TRANSACTION READ ONLY")}
                                             : QStringList{QStringLiteral("START TRANSACTION READ ONLY")};
        for (const QString& step : steps) {
            QSqlQuery q(FDb);
            if (!q.exec(step)) {
                const QString error = q.lastError().text();
                if (FOpen)
                    end();
                return error;
            }
            FOpen = true;
        }
        return QString();
    }
    /// As begin.
    QString end()
    {
        FOpen = false;
        // A connection the server closed has no transaction left to end
        // (and Qt would warn on stderr about the attempt).
        if (!FDb.isOpen())
            return QString();
        const QStringList steps = FSavepoint ? QStringList{QStringLiteral("ROLLBACK TO SAVEPOINT sarnovel_read_only"),
                                                           QStringLiteral("RELEASE SAVEPOINT sarnovel_read_only")}
                                             : QStringList{QStringLiteral("ROLLBACK")};
        for (const QString& step : steps) {
            QSqlQuery q(FDb);
            if (!q.exec(step))
                return q.lastError().text();
        }
        return QString();
    }

private:
    QSqlDatabase FDb;
    bool FSavepoint = false;
    bool FOpen = false;
};

} // namespace

namespace {

/// A PostgreSQL connection of a query's own, a copy of the shared one's
/// parameters, closed and removed with it.
struct TReaderConnection {
    QString Name;
    QSqlDatabase Db;
    TReaderConnection() = default;
    TReaderConnection(const TReaderConnection&) = delete;
    TReaderConnection& operator=(const TReaderConnection&) = delete;
    ~TReaderConnection()
    {
        if (Name.isEmpty())
            return;
        Db.close();
        Db = QSqlDatabase();
        QSqlDatabase::removeDatabase(Name);
    }
};

} // namespace

/// The statement of a query read in batches, kept between them: an SQLite
/// statement, or a PostgreSQL cursor in a read-only transaction of a
/// connection of its own.
struct TQuery::TBatchRead {
    // Destroyed in reverse: the query, then the transaction (rolled back,
    // which closes the cursor), then the connection.
    TReaderConnection Reader;
    std::optional<TReadOnlyTransaction> ReadOnly;
    QSqlQuery Query;
    sqlite3_stmt* Statement = nullptr;
    std::vector<TFieldType> Declared;
    QStringList Names;
    /// Whether the statement has rows left to step through.
    bool More = false;
    /// Rows per FETCH of the cursor.
    int Size = 0;
    /// Whether the cursor's rows come in binary (see readBinaryRows).
    bool Binary = false;

    /// One FETCH of binary rows, read into columns.
    struct TFetched {
        QString Error;
        std::vector<TColumnData> Data;
        int Rows = 0;
    };
    /// The next batch of binary rows, fetched and read by a thread of its
    /// own while the caller works on the last one; the reader connection is
    /// that thread's until it ends. Declared after the query, the transaction
    /// and the connection, so that it ends first (its destructor waits) and
    /// the transaction is rolled back after.
    std::future<TFetched> FetchAhead;

    static TFetched fetchBinary(void* connection, const QString& sql)
    {
        // (an exception, such as std::bad_alloc, reaches the caller through
        // the future)
        TFetched fetched;
        const dbinternal::TPostgresBinaryResult result(connection, sql);
        if (!result.Error().isEmpty())
            fetched.Error = result.Error();
        else if (!readBinaryRows(result, fetched.Data, fetched.Rows))
            fetched.Error = QStringLiteral("the server sent a value that cannot be read");
        return fetched;
    }

    /// The next batch of an SQLite statement, stepped on a thread of its own
    /// while the caller works on the current one.
    struct TAhead {
        std::vector<TColumnData> Data;
        int Rows = 0;
        bool More = false;
        /// SQLite's text of a failed step, taken at once: the connection's
        /// last error may change before the batch is asked for.
        std::optional<QString> Error;
        std::exception_ptr Thrown;
    };
    std::thread ReaderThread;
    TAhead Ahead;

    TBatchRead() = default;
    TBatchRead(const TBatchRead&) = delete;
    TBatchRead& operator=(const TBatchRead&) = delete;
    /// Waits for the read ahead before the statement is finalized.
    ~TBatchRead() { wait(); }

    void startAhead(int limit)
    {
        Ahead = TAhead();
        ReaderThread = std::thread([this, limit] {
            try {
                if (!readSqlite(Statement, Declared, Names, Ahead.Data, Ahead.Rows, limit, &Ahead.More))
                    Ahead.Error = QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(Statement)));
            } catch (...) {
                Ahead.Thrown = std::current_exception();
            }
        });
    }

    bool reading() const { return ReaderThread.joinable(); }

    void wait()
    {
        if (ReaderThread.joinable())
            ReaderThread.join();
    }

    /// Opens the reader connection with the shared connection's parameters;
    /// the driver's text when that fails.
    QString connect(const QSqlDatabase& shared)
    {
        static std::atomic<unsigned> next{0};
        Reader.Name = QStringLiteral("sarnovel-batch-read-%1").arg(++next);
        Reader.Db = QSqlDatabase::cloneDatabase(shared, Reader.Name);
        if (!Reader.Db.open())
            return Reader.Db.lastError().text();
        dbinternal::QuietPostgresNotices(Reader.Db);
        return QString();
    }

    /// The next Size rows of the cursor, read as an unbatched PostgreSQL
    /// query reads its rows; the driver's text when that fails.
    QString fetch(std::vector<TColumnData>& data, int& rows)
    {
        const QString sql = QStringLiteral("FETCH FORWARD %1 FROM sarnovel_batch").arg(Size);
        if (Binary) {
            void* connection = dbinternal::PostgresConnection(Reader.Db);
            TFetched fetched = FetchAhead.valid() ? FetchAhead.get() : fetchBinary(connection, sql);
            if (!fetched.Error.isEmpty())
                return fetched.Error;
            data = std::move(fetched.Data);
            rows = fetched.Rows;
            More = rows == Size;
            if (More) {
                try {
                    FetchAhead = std::async(std::launch::async, fetchBinary, connection, sql);
                } catch (const std::system_error&) {
                    // No thread to be had: the next batch is fetched when asked for.
                }
            }
            return QString();
        }
        if (!Query.exec(sql))
            return Query.lastError().text();
        if (!readQueryRows(Query, false, true, {}, {}, data, rows))
            return Query.lastError().text();
        More = rows == Size;
        return QString();
    }
};

TQuery::TQuery(TComponent* AOwner) : TDataSet(AOwner) {}

TQuery::~TQuery() { Close(); }

void TQuery::setBatchSize(int value)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    FBatchSize = std::max(0, value);
}

void TQuery::setReadAhead(bool value)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    FReadAhead = value;
}

void TQuery::startReadAhead()
{
    if (FReadAhead && FBatch && FBatch->Statement && FBatch->More)
        FBatch->startAhead(FBatchSize);
}

void TQuery::NextBatch()
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    FNextBatch = true;
    try {
        Close();
        Open();
    } catch (...) {
        FNextBatch = false;
        FBatch.reset();
        throw;
    }
    FNextBatch = false;
}

void TQuery::InternalClose()
{
    if (!FNextBatch)
        FBatch.reset();
}

void TQuery::readNextBatch()
{
    std::vector<TColumnData> data;
    int rows = 0;
    if (FBatch && FBatch->More && !FBatch->Statement) {
        const QString error = FBatch->fetch(data, rows);
        if (!error.isEmpty())
            throw EDatabaseError(Format("SQL error on database alias '%s': %s", {FDatabaseName, error}));
        // The cursor's end: its transaction and connection go at once.
        if (!FBatch->More)
            FBatch.reset();
        SetRecords(data, rows);
        return;
    }
    if (!FBatch || !FBatch->More) {
        // Nothing left (or every row came with the first batch): the same
        // columns without records.
        FBatch.reset();
        data.reserve(static_cast<std::size_t>(FieldCount()));
        for (int i = 0; i < FieldCount(); ++i) {
            TColumnData c;
            c.name = Fields(i)->FieldName();
            c.type = Fields(i)->DataType();
            data.push_back(std::move(c));
        }
        SetRecords(data, 0);
        return;
    }
    if (FBatch->reading()) {
        FBatch->wait();
        TBatchRead::TAhead& ahead = FBatch->Ahead;
        if (ahead.Thrown)
            std::rethrow_exception(ahead.Thrown);
        if (ahead.Error)
            throw EDatabaseError(Format("SQL error on database alias '%s': %s", {FDatabaseName, *ahead.Error}));
        FBatch->More = ahead.More;
        data = std::move(ahead.Data);
        rows = ahead.Rows;
    } else if (!readSqlite(FBatch->Statement, FBatch->Declared, FBatch->Names, data, rows, FBatchSize,
                           &FBatch->More)) {
        sqlite3* handle = sqlite3_db_handle(FBatch->Statement);
        const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        throw EDatabaseError(Format("SQL error on database alias '%s': %s", {FDatabaseName, text}));
    }
    SetRecords(data, rows);
    startReadAhead();
}

void TQuery::setDatabaseName(const QString& value)
{
    if (value == FDatabaseName)
        return;
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    FDatabaseName = value;
}

void TQuery::setSQL(const TStrings& value)
{
    Close();
    FSQL.Assign(value);
}

void TQuery::setParams(const QVariantList& values)
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    FParams = values;
}

namespace {

// Binds the values to the statement SQLite reads the rows from; Qt's own
// binding applies only when it runs the statement itself.
bool bindSqlite(sqlite3_stmt* stmt, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values[i];
        int rc = SQLITE_OK;
        if (v.isNull()) {
            rc = sqlite3_bind_null(stmt, i + 1);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong: rc = sqlite3_bind_int64(stmt, i + 1, v.toLongLong()); break;
            case QMetaType::Double: rc = sqlite3_bind_double(stmt, i + 1, v.toDouble()); break;
            default: {
                const QByteArray text = v.toString().toUtf8();
                rc = sqlite3_bind_text(stmt, i + 1, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            }
            }
        }
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

} // namespace

void TQuery::InternalOpen()
{
    if (FNextBatch) {
        readNextBatch();
        return;
    }
    const QString sql = FSQL.Text().trimmed();
    if (sql.isEmpty())
        throw EDatabaseError(QStringLiteral("No SQL statement available"));
    QSqlDatabase db = TDatabaseAliases::Instance().Database(FDatabaseName);
    const QString alias = FDatabaseName;
    auto sqlErrorText = [&alias](const QString& text) {
        return EDatabaseError(Format("SQL error on database alias '%s': %s", {alias, text}));
    };
    auto sqlError = [&sqlErrorText](const QSqlQuery& q) { return sqlErrorText(q.lastError().text()); };
    auto noRecords = [&alias]() {
        return EDatabaseError(Format("SQL statement on database alias '%s' returns no records", {alias}));
    };
    auto several = [&alias](qsizetype second) {
        return EDatabaseError(Format("SQL text on database alias '%s' holds more than one statement (the second "
                                     "starts at character %d); give a single statement",
                                     {alias, static_cast<int>(second) + 1}));
    };
    const bool sqlite = db.driverName() == QLatin1String("QSQLITE");
    const bool postgres = db.driverName() == QLatin1String("QPSQL");

    // COPY sends a stream instead of rows, which no driver reads as a
    // result (Qt's PostgreSQL driver would wait for rows for ever).
    if (dbinternal::FirstSqlWord(sql) == QLatin1String("COPY"))
        throw EDatabaseError(Format("COPY cannot run on database alias '%s': a query reads the rows of a statement, "
                                    "not a copy stream; give the SELECT that COPY would copy instead",
                                    {alias}));
    // A query that is not live runs exactly one statement: a second one could
    // end the read-only transaction and write after it. SQLite's and
    // PostgreSQL's own parsers decide below; other servers cannot be asked.
    if (!FRequestLive && !sqlite && !postgres) {
        const qsizetype second = dbinternal::SecondStatementStart(sql);
        if (second >= 0)
            throw several(second);
    }

    // A PostgreSQL query read in batches keeps a cursor open between them,
    // on a connection of its own: the caller may write on the shared one
    // meanwhile (a table of results, batch by batch). One with parameters
    // is read whole.
    std::unique_ptr<TBatchRead> cursor;
    if (!FRequestLive && postgres && FBatchSize > 0 && FParams.isEmpty()) {
        cursor = std::make_unique<TBatchRead>();
        const QString error = cursor->connect(db);
        if (!error.isEmpty())
            throw sqlErrorText(error);
    }
    QSqlDatabase& reader = cursor ? cursor->Reader.Db : db;

    // Reading must not change a server's database (SQLite files are opened
    // read-only). Declared before the query, so that it ends after it.
    std::optional<TReadOnlyTransaction> ownReadOnly;
    std::optional<TReadOnlyTransaction>& readOnly = cursor ? cursor->ReadOnly : ownReadOnly;
    std::vector<unsigned> columnTypes;
    if (!FRequestLive && postgres) {
        const QString error = readOnly.emplace(reader).begin();
        if (!error.isEmpty())
            throw sqlErrorText(error);
        // Prepared by the server as one statement of the extended protocol,
        // which it refuses for several; one that returns no rows (COMMIT,
        // SET, DO, ...) is refused before it runs, so that nothing can end
        // the transaction or change the session.
        // A statement with parameters cannot be described without their
        // types; the lexical check keeps it to one, and one without rows is
        // refused once it has run, inside the read-only transaction.
        if (!FParams.isEmpty()) {
            const qsizetype second = dbinternal::SecondStatementStart(sql);
            if (second >= 0)
                throw several(second);
        } else if (const dbinternal::TPostgresStatement statement = dbinternal::DescribePostgresStatement(reader, sql);
                   !statement.asked) {
            const qsizetype second = dbinternal::SecondStatementStart(sql);
            if (second >= 0)
                throw several(second);
        } else if (!statement.error.isEmpty()) {
            const qsizetype second = dbinternal::SecondStatementStart(sql);
            throw second >= 0 ? several(second) : sqlErrorText(statement.error);
        } else if (statement.columns == 0) {
            throw noRecords();
        } else {
            columnTypes = statement.types;
        }
    }

    if (cursor) {
        // The rows come FETCH by FETCH, each read as the whole statement's
        // rows are read below.
        cursor->Query = QSqlQuery(reader);
        cursor->Query.setForwardOnly(true);
        cursor->Query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!cursor->Query.exec(QStringLiteral("DECLARE sarnovel_batch NO SCROLL CURSOR FOR\n") + sql))
            throw sqlError(cursor->Query);
        cursor->Size = FBatchSize;
        cursor->Binary = postgresBinaryRead(reader, columnTypes);
        std::vector<TColumnData> data;
        int rows = 0;
        const QString error = cursor->fetch(data, rows);
        if (!error.isEmpty())
            throw sqlErrorText(error);
        if (cursor->More)
            FBatch = std::move(cursor);
        SetRecords(data, rows);
        return;
    }

    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    std::vector<TFieldType> declared;
    QStringList names; // SQLite's own column names; Qt's record strips '"' from them
    QString text = sql;
    if (sqlite) {
        sqlite3* handle = sqliteHandle(db);
        if (handle) {
            const qsizetype tail = sqliteTail(handle, sql);
            if (tail == kSqliteHotJournal)
                throw hotJournalError(handle, alias);
            if (tail >= 0) {
                // Only comments after the first statement: they are dropped
                // (Qt's driver would refuse them as a second statement).
                if (!sqliteHasStatement(handle, sql.mid(tail)))
                    text = sql.left(tail);
                else
                    throw several(dbinternal::SkipSqlBlanks(sql, tail));
            }
        }
        // Prepared first so that a statement without a result is refused
        // before it runs, and the declared column types can be read.
        if (!q.prepare(text))
            throw sqlError(q);
        for (const QVariant& v : FParams)
            q.addBindValue(v);
        sqlite3_stmt* stmt = sqliteStatement(q);
        if (stmt && sqlite3_column_count(stmt) == 0)
            throw noRecords();
        if (stmt && !bindSqlite(stmt, FParams))
            throw sqlErrorText(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(stmt))));
        if (stmt) {
            const int n = sqlite3_column_count(stmt);
            declared = sqliteDeclaredTypes(stmt, n);
            for (int i = 0; i < n; ++i)
                names << QString::fromUtf8(sqlite3_column_name(stmt, i));
            // The rows are read from the statement itself, without a QVariant
            // per value. Should a step fail, Qt runs the statement again
            // below and reports the failure in its own words.
            for (int check = 1;; ++check) {
                std::vector<TColumnData> data;
                int rows = 0;
                bool more = false;
                if (readSqlite(stmt, declared, names, data, rows, FBatchSize, &more)) {
                    if (more) {
                        // Kept where it stopped for NextBatch.
                        FBatch = std::make_unique<TBatchRead>();
                        FBatch->Statement = stmt;
                        FBatch->Declared = std::move(declared);
                        FBatch->Names = names;
                        FBatch->More = true;
                        FBatch->Query = std::move(q);
                    }
                    SetRecords(data, rows);
                    startReadAhead();
                    return;
                }
                if (!stillHotJournal(sqlite3_db_handle(stmt), SQLITE_ERROR, check))
                    break;
                sqlite3_reset(stmt);
            }
            if (sqlite3_extended_errcode(sqlite3_db_handle(stmt)) == SQLITE_READONLY_ROLLBACK)
                throw hotJournalError(sqlite3_db_handle(stmt), alias);
            sqlite3_reset(stmt);
        }
        if (!q.exec())
            throw sqlError(q);
    } else if (!FParams.isEmpty()) {
        if (!q.prepare(text))
            throw sqlError(q);
        for (const QVariant& v : FParams)
            q.addBindValue(v);
        if (!q.exec())
            throw sqlError(q);
    } else if (!q.exec(text)) {
        throw sqlError(q);
    }
    if (!q.isSelect())
        throw noRecords();

    std::vector<TColumnData> data;
    int rows = 0;
    if (!readQueryRows(q, sqlite, postgres, std::move(declared), names, data, rows))
        throw sqlError(q);
    if (readOnly) {
        const QString error = readOnly->end();
        if (!error.isEmpty())
            throw sqlErrorText(error);
    }
    SetRecords(data, rows);
}
