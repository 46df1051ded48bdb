#pragma once
// Internal to the dataset layer: the column store a dataset keeps its
// records in, and the text/number/date conversions shared by fields,
// variants, filters and the query loader. Not part of the public API.

#include "DB.h"

#include <QDate>
#include <QDateTime>
#include <QString>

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

} // namespace dbinternal
