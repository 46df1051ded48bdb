// The assignments' distances are written by a formatter of their own: its
// text must be Qt's shortest 'g' text byte for byte.

#include "Output.h"

#include <QByteArray>
#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

QByteArray qtText(double v)
{
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

QByteArray written(double v)
{
    QByteArray out("x,");
    AppendShortestReal(out, v);
    return out.mid(2);
}

// Where the plain and the exponent form change places, ties, padding of
// integers beyond 2^53, three-digit exponents, the ends of the range.
TEST(ShortestRealTest, EdgesGiveQtsText)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {0.1, "0.1"},
        {2.0 / 3.0, "0.6666666666666666"},
        {1e-4, "1e-04"},
        {0.0001234, "0.0001234"},
        {1.5e-5, "1.5e-05"},
        {10000.0, "10000"},
        {100000.0, "1e+05"},
        {120000.0, "120000"},
        {12000000.0, "1.2e+07"},
        {-100000.0, "-1e+05"},
        {12345678.9, "12345678.9"},
        {123456789012345680.0, "123456789012345680"},
        {1761342242563366912.0, "1761342242563367000"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qtText(c.value), c.text);
        EXPECT_EQ(written(c.value), c.text);
    }
}

// Random doubles of every bit pattern, of short decimal forms over a wide
// range of magnitudes, and of round integers with trailing zeros.
TEST(ShortestRealTest, RandomValuesGiveQtsText)
{
    std::mt19937_64 random(20261221);
    int differences = 0;
    for (int i = 0; i < 300000 && differences < 5; ++i) {
        double v = 0.0;
        const std::uint64_t bits = random();
        switch (i % 3) {
        case 0: std::memcpy(&v, &bits, sizeof v); break;
        case 1: {
            const double scale = std::pow(10.0, static_cast<int>(random() % 6));
            v = std::round(std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(random() % 120) - 80) * scale) /
                scale;
            break;
        }
        default:
            v = static_cast<double>(bits % 100000) * std::pow(10.0, static_cast<int>(random() % 60) - 30);
        }
        const QByteArray expected = qtText(v);
        const QByteArray actual = written(v);
        if (actual != expected) {
            ++differences;
            ADD_FAILURE() << "bits " << bits << ": Qt writes " << expected.constData() << ", the formatter "
                          << actual.constData();
        }
    }
    EXPECT_EQ(differences, 0);
}

} // namespace
