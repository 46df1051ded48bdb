#pragma once
// A small variant for field values: null, Boolean, 64-bit integer, double,
// string.

#include <QString>

#include <cstdint>
#include <variant>

/// Rules for null: a null compares below every other value and equal to
/// another null; null plus anything is null; converting a null to a double
/// raises EVariantError "Could not convert variant of type (Null) into type
/// (Double)". Numbers compare and add as numbers (integer + integer stays an
/// integer, anything with a double is a double); a string that reads as a
/// number takes part in numeric comparison and addition as that number, other
/// strings compare as text and raise EVariantError in arithmetic.
class TVariant {
public:
    enum Kind { vtNull, vtBoolean, vtInt64, vtDouble, vtString };

    TVariant() = default;
    TVariant(bool v) : FValue(v) {}
    TVariant(int v) : FValue(static_cast<std::int64_t>(v)) {}
    TVariant(std::int64_t v) : FValue(v) {}
    TVariant(double v) : FValue(v) {}
    TVariant(const QString& v) : FValue(v) {}
    TVariant(const char* v) : FValue(QString::fromUtf8(v)) {}

    static TVariant Null() { return TVariant(); }

    Kind kind() const { return static_cast<Kind>(FValue.index()); }
    bool IsNull() const { return kind() == vtNull; }

    /// The value as a double; raises EVariantError for a null or a string
    /// that is no number. A Boolean reads 1 or 0.
    double AsDouble() const;
    /// The value as text ("" for null, "True"/"False" for Booleans).
    QString AsString() const;

    /// -1, 0 or 1.
    int Compare(const TVariant& other) const;
    bool operator<(const TVariant& other) const { return Compare(other) < 0; }
    bool operator>(const TVariant& other) const { return Compare(other) > 0; }
    bool operator==(const TVariant& other) const { return Compare(other) == 0; }
    TVariant operator+(const TVariant& other) const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString> FValue;
};
