/*
 * Formats messages, parses and rounds numbers and steps a linear congruential generator. Format
 * reads its pattern once from left to right and takes one argument per directive; StrToFloat
 * builds its error text with it. RandSeed and DecimalSeparator are process-wide variables without
 * locking: both Random overloads advance the same sequence, and a changed separator affects later
 * StrToFloat calls. Format does not consult DecimalSeparator, so its reals are written with '.'.
 */
#include "SysUtils.h"

#include <QLocale>

#include <cfenv>
#include <cmath>

// FMessage is declared before FUtf8 and so is initialised first; FUtf8 must be built from it, as
// the parameter has been moved away by then.
Exception::Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}

namespace {

QString pad(const QString& text, int width, bool left)
{
    // Width is a minimum, so longer text comes back uncut. The -1 that stands for no width ends
    // here too.
    if (width <= text.size())
        return text;
    const QString fill(width - text.size(), QLatin1Char(' '));
    return left ? text + fill : fill + text;
}

[[noreturn]] void badFormat(const QString& format)
{
    throw EConvertError(QStringLiteral("Format '%1' invalid or incompatible with argument").arg(format));
}

} // namespace

QString Format(const QString& format, std::initializer_list<FormatArg> args)
{
    QString out;
    out.reserve(format.size() + 16);
    auto next = args.begin();
    const qsizetype n = format.size();
    // The body advances i as well: after a directive it rests on the conversion letter, and the
    // loop's own step moves past it.
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = format[i];
        if (ch != QLatin1Char('%')) {
            out += ch;
            continue;
        }
        if (++i >= n)
            badFormat(format);
        if (format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        bool left = false;
        if (format[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = -1;
        int precision = -1;
        // The first digit replaces the -1 marker and later ones shift it: "12" gives -1, 1, 12.
        while (i < n && format[i].isDigit())
            width = (width < 0 ? 0 : width * 10) + format[i++].digitValue();
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            // A '.' without digits counts as precision 0, so "%.f" prints no decimals.
            precision = 0;
            while (i < n && format[i].isDigit())
                precision = precision * 10 + format[i++].digitValue();
        }
        // Rejects a pattern that stops inside a directive, such as "%-5", and one with more
        // directives than arguments. Surplus arguments are ignored.
        if (i >= n || next == args.end())
            badFormat(format);
        const auto& arg = next->value;
        ++next;
        QString piece;
        switch (format[i].toLower().unicode()) {
        case 'd': {
            if (!std::holds_alternative<qint64>(arg))
                badFormat(format);
            const qint64 v = std::get<qint64>(arg);
            // The sign is left off until the zeros are in place: -5 with "%.3d" goes "5", "005",
            // "-005".
            piece = QString::number(v < 0 ? -v : v);
            if (precision > piece.size())
                piece = QString(precision - piece.size(), QLatin1Char('0')) + piece;
            if (v < 0)
                piece.prepend(QLatin1Char('-'));
            break;
        }
        case 'x': {
            if (!std::holds_alternative<qint64>(arg))
                badFormat(format);
            // The unsigned cast shows negative values in 64-bit two's complement, so -1 prints as
            // sixteen F digits.
            piece = QString::number(static_cast<quint64>(std::get<qint64>(arg)), 16).toUpper();
            if (precision > piece.size())
                piece = QString(precision - piece.size(), QLatin1Char('0')) + piece;
            break;
        }
        case 'f':
        case 'e':
        case 'g': {
            // Integers are widened for the real directives; the reverse is refused, so a double
            // given to %d raises.
            double v;
            if (std::holds_alternative<double>(arg))
                v = std::get<double>(arg);
            else if (std::holds_alternative<qint64>(arg))
                v = static_cast<double>(std::get<qint64>(arg));
            else
                badFormat(format);
            const char kind = static_cast<char>(format[i].toLower().unicode());
            // Without a precision, 'f' and 'e' get 2 decimals and 'g' 15 significant digits: 1.5
            // with "%f" gives "1.50".
            piece = QString::number(v, kind, precision < 0 ? (kind == 'g' ? 15 : 2) : precision);
            break;
        }
        case 's': {
            if (!std::holds_alternative<QString>(arg))
                badFormat(format);
            piece = std::get<QString>(arg);
            // For text the precision is a maximum length: "%.3s" turns "abcdef" into "abc" before
            // padding.
            if (precision >= 0 && precision < piece.size())
                piece.truncate(precision);
            break;
        }
        default:
            badFormat(format);
        }
        out += pad(piece, width, left);
    }
    return out;
}

qint64 Round(double value)
{
    // nearbyint honours the current rounding mode, which is to-nearest-even
    // unless someone changed it; force it so the result never depends on that.
    const int saved = std::fegetround();
    if (saved != FE_TONEAREST)
        std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    if (saved != FE_TONEAREST)
        std::fesetround(saved);
    return static_cast<qint64>(r);
}

std::uint32_t RandSeed = 0;

std::int32_t Random(std::int32_t n)
{
    // Unsigned arithmetic wraps modulo 2^32. The step comes before the test of n, so Random(0)
    // also uses up one number of the sequence.
    RandSeed = RandSeed * 134775813u + 1u;
    if (n <= 0)
        return 0;
    // The 64-bit product scales the seed without a division: n = 10 with seed 2^31 gives 5.
    return static_cast<std::int32_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) * RandSeed) >> 32);
}

double Random()
{
    RandSeed = RandSeed * 134775813u + 1u;
    return static_cast<double>(RandSeed) * (1.0 / 4294967296.0);
}

QChar DecimalSeparator = QLatin1Char('.');

double StrToFloat(const QString& S)
{
    const QString t = S.trimmed();
    // Only digits, one separator, an exponent and signs; the C locale then
    // reads the number with '.' whatever the separator.
    QString plain;
    plain.reserve(t.size());
    bool ok = !t.isEmpty();
    for (const QChar c : t) {
        if (c == DecimalSeparator)
            plain += QLatin1Char('.');
        else if (c.isDigit() && c.unicode() < 128)
            plain += c;
        else if (c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('e') || c == QLatin1Char('E'))
            plain += c;
        else
            ok = false;
    }
    double value = 0.0;
    if (ok)
        value = QLocale::c().toDouble(plain, &ok);
    if (!ok || !std::isfinite(value))
        throw EConvertError(Format("'%s' is not a valid floating point value", {S}));
    return value;
}

QString IntToStr(qint64 Value) { return QString::number(Value); }
