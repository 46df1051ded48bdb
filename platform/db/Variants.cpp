/*
 * Conversion, comparison and addition for TVariant, whose kind is the index of the alternative it
 * holds. AsDouble, Compare and addition pass their operands through asNumber, which yields a
 * Number that is either an exact integer or a double. When an operand is no number, Compare falls
 * back to the text from AsString, while AsDouble and addition raise EVariantError.
 */
#include "Variants.h"

#include "DBInternal.h"
#include "SysUtils.h"

#include <cmath>

namespace {

const char* typeName(TVariant::Kind kind)
{
    switch (kind) {
    case TVariant::vtNull: return "Null";
    case TVariant::vtBoolean: return "Boolean";
    case TVariant::vtInt64: return "Int64";
    case TVariant::vtDouble: return "Double";
    case TVariant::vtString: return "String";
    }
    return "Unknown";
}

[[noreturn]] void cannotConvert(TVariant::Kind kind)
{
    throw EVariantError(Format("Could not convert variant of type (%s) into type (Double)", {typeName(kind)}));
}

// A variant seen as a number for comparison and addition. Integers are kept
// exact so that two large integers compare and add without rounding.
struct Number {
    bool isInt = false;
    std::int64_t i = 0;
    double d = 0.0;
};

// The cases are alternative indexes of the variant, in the order of TVariant::Kind. Null and text
// that reads as no number give false.
bool asNumber(const std::variant<std::monostate, bool, std::int64_t, double, QString>& v, Number& out)
{
    switch (v.index()) {
    case 1: out.isInt = true; out.i = std::get<bool>(v) ? 1 : 0; return true;
    case 2: out.isInt = true; out.i = std::get<std::int64_t>(v); return true;
    case 3: out.isInt = false; out.d = std::get<double>(v); return true;
    case 4: {
        std::int64_t i = 0;
        // Integer reading comes first so that "9007199254740993" stays exact; as a double it would
        // round to 9007199254740992.
        if (dbinternal::TextToInt64(std::get<QString>(v), i)) {
            out.isInt = true;
            out.i = i;
            return true;
        }
        out.isInt = false;
        return dbinternal::TextToDouble(std::get<QString>(v), out.d);
    }
    default: return false;
    }
}

double toDouble(const Number& n) { return n.isInt ? static_cast<double>(n.i) : n.d; }

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

} // namespace

double TVariant::AsDouble() const
{
    Number n;
    if (!asNumber(FValue, n))
        cannotConvert(kind());
    return toDouble(n);
}

QString TVariant::AsString() const
{
    switch (kind()) {
    case vtNull: return QString();
    case vtBoolean: return std::get<bool>(FValue) ? QStringLiteral("True") : QStringLiteral("False");
    case vtInt64: return QString::number(std::get<std::int64_t>(FValue));
    case vtDouble: return dbinternal::FloatToText(std::get<double>(FValue));
    case vtString: return std::get<QString>(FValue);
    }
    return QString();
}

int TVariant::Compare(const TVariant& other) const
{
    // Null against 5 gives 0 - 1 = -1, and two nulls give 0.
    if (IsNull() || other.IsNull())
        return (IsNull() ? 0 : 1) - (other.IsNull() ? 0 : 1);
    Number a;
    Number b;
    if (asNumber(FValue, a) && asNumber(other.FValue, b)) {
        if (a.isInt && b.isInt)
            return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        const double x = toDouble(a);
        const double y = toDouble(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // Reached when either side is no number: "10" against "9" compares as numbers, "10" against
    // "9a" as text.
    return sign(AsString().compare(other.AsString()));
}

TVariant TVariant::operator+(const TVariant& other) const
{
    // Must precede asNumber, whose refusal of a null would raise instead of yielding null.
    if (IsNull() || other.IsNull())
        return TVariant();
    Number a;
    Number b;
    if (!asNumber(FValue, a))
        cannotConvert(kind());
    if (!asNumber(other.FValue, b))
        cannotConvert(other.kind());
    if (a.isInt && b.isInt) {
        std::int64_t sum = 0;
        // An overflowing integer sum is carried on as a double rather than
        // wrapping around.
        if (!__builtin_add_overflow(a.i, b.i, &sum))
            return TVariant(sum);
    }
    // Takes mixed operands as well as overflow: 9223372036854775807 + 1 becomes roughly 9.22e18.
    return TVariant(toDouble(a) + toDouble(b));
}
