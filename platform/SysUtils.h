#pragma once
// Exceptions, message formatting, rounding and the process-wide random
// generator that the components are written against.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <variant>

/// The general exception: carries the formatted English message.
class Exception : public std::exception {
public:
    explicit Exception(QString message);
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

/// A value that cannot be converted (text that is no number, a null).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

/// Errors of the dataset layer (unknown field, bad filter, SQL errors).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

/// Variant operations that have no meaning (a null converted to a double).
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

/// A floating-point division by zero.
class EZeroDivide : public Exception {
public:
    using Exception::Exception;
};

/// One argument of Format: an integer, a real or a string.
struct FormatArg {
    FormatArg(int v) : value(static_cast<qint64>(v)) {}
    FormatArg(unsigned v) : value(static_cast<qint64>(v)) {}
    FormatArg(long v) : value(static_cast<qint64>(v)) {}
    FormatArg(long long v) : value(static_cast<qint64>(v)) {}
    FormatArg(double v) : value(v) {}
    FormatArg(long double v) : value(static_cast<double>(v)) {}
    FormatArg(const QString& v) : value(v) {}
    FormatArg(const char* v) : value(QString::fromUtf8(v)) {}
    std::variant<qint64, double, QString> value;
};

/// Fills a format string: %d, %s, %f, %e, %g, %x, %% with optional '-', width
/// and precision ("%2.5f", "%4d", "%-8s"). A directive whose argument is
/// missing or of the wrong kind raises EConvertError naming the format.
QString Format(const QString& format, std::initializer_list<FormatArg> args);

/// Rounds to the nearest integer, halves to the even neighbour (0.5 -> 0,
/// 1.5 -> 2, -2.5 -> -2).
qint64 Round(double value);

/// State of the process-wide linear congruential generator; starts at 0 and
/// is never seeded by the library.
extern std::uint32_t RandSeed;

/// Steps the generator and returns an integer uniform on 0 .. n-1
/// ((n * seed) >> 32 of the new seed). n <= 0 gives 0.
std::int32_t Random(std::int32_t n);

/// Steps the generator and returns a real uniform on [0, 1) (seed / 2^32).
double Random();

/// The program-wide decimal separator that StrToFloat reads (default '.').
extern QChar DecimalSeparator;

/// Reads a real: blanks around it are ignored; digits with DecimalSeparator
/// as the separator and an optional exponent ("1.5", "-2e3"). Anything else
/// (an empty text too) raises EConvertError
/// "'%s' is not a valid floating point value" with the text as given.
double StrToFloat(const QString& S);

/// The decimal text of an integer.
QString IntToStr(qint64 Value);
