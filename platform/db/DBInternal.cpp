#include "DBInternal.h"

#include <cmath>

namespace dbinternal {

namespace {
const QDate kEpoch(1899, 12, 30);
constexpr double kMsPerDay = 86400000.0;
} // namespace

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
    return DateToSerial(dateTime.date()) + dateTime.time().msecsSinceStartOfDay() / kMsPerDay;
}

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
    if (iso[10] == QLatin1Char(' '))
        iso[10] = QLatin1Char('T');
    const QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
    if (!dt.isValid())
        return false;
    out = DateTimeToSerial(dt);
    hasTime = true;
    return true;
}

QString SerialToText(double serial, TFieldType type)
{
    const double day = std::floor(serial);
    qint64 ms = static_cast<qint64>(std::llround((serial - day) * kMsPerDay));
    qint64 days = static_cast<qint64>(day);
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

} // namespace dbinternal
