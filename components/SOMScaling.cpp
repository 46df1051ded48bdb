/*
 * Turns the raw numbers of the input fields into offsets and divisors, applies them to a copy of a
 * dataset, and carries them to and from a JSON file. ComputeScaling reads one field at a time into
 * memory, has statisticsOf measure it set by set and merges the sets into one TFieldScaling.
 * ScaledDataSet then uses those entries by position, so the order of Fields must stay the order of
 * the input fields throughout. A scaling read with ParseScalingFile should pass CheckScalingFields
 * before it is applied, because the parser knows nothing of the fields in use.
 */
#include "SOMScaling.h"

#include "SOMMemoryDataSet.h"

#include "SysUtils.h"
#include "TDBStats.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <memory>

// These words are also the method names in the scaling file, and ParseScalingFile compares them
// exactly, so changing one makes existing files unreadable.
QString ScaleMethodName(TScaleMethod method)
{
    switch (method) {
    case TScaleMethod::ZScore: return QStringLiteral("z");
    case TScaleMethod::Range: return QStringLiteral("range");
    case TScaleMethod::None: break;
    }
    return QStringLiteral("none");
}

namespace {

/// What one set of values gives: count, mean, sum of squared deviations
/// from the mean, extremes.
struct TPart {
    // m2 stays undivided so that the spreads of two sets can be added; ComputeScaling divides by n
    // - 1 once, at the end.
    long double n = 0, mean = 0, m2 = 0, min = 0, max = 0;
};

// Wraps count values, starting at from, in a temporary one-column dataset and lets TDBStatistics
// measure them. The caller keeps from + count within values and count within
// TDBStatistics::MaxValues.
TPart statisticsOf(const QString& field, const std::vector<double>& values, std::size_t from, std::size_t count)
{
    // Position 0 is a placeholder: the component never counts the first record.
    TMemoryColumn column;
    column.Name = field;
    column.Type = ftFloat;
    column.Num.assign(1, 0.0);
    column.Nulls.assign(1, 1);
    column.Num.insert(column.Num.end(), values.begin() + static_cast<std::ptrdiff_t>(from),
                      values.begin() + static_cast<std::ptrdiff_t>(from + count));
    // Keeps the leading 1 and appends a 0 per value, so only the placeholder is NULL: three values
    // give 1, 0, 0, 0.
    column.Nulls.resize(count + 1, 0);
    TMemoryDataSet set;
    std::vector<TMemoryColumn> columns;
    columns.push_back(std::move(column));
    set.SetColumns(std::move(columns), static_cast<int>(count + 1));

    auto stats = std::make_unique<TDBStatistics>(); // its store is large: on the heap
    stats->setDataSet(&set);
    stats->setDataField(field);
    stats->setLowerBound(1);
    stats->setUpperBound(static_cast<int>(count + 1));
    stats->GetAllStats();
    TPart p;
    p.n = static_cast<long double>(count);
    p.mean = stats->GetMean();
    p.m2 = stats->GetTotalVariance();
    p.min = stats->GetMinValue();
    p.max = stats->GetMaxValue();
    return p;
}

} // namespace

// Goes through the whole dataset once per field. One entry is appended for each name, in the order
// given, and any refusal throws, so a caller never gets a partial scaling.
TScaling ComputeScaling(TDataSet& data, const QStringList& fields, TScaleMethod method)
{
    TScaling scaling;
    scaling.Method = method;
    const int rows = data.RecordCount();
    for (const QString& name : fields) {
        TField* field = data.FindField(name);
        if (!field)
            throw Exception(Format("Field %s not found", {name}));
        std::vector<double> values;
        values.reserve(static_cast<std::size_t>(rows));
        data.First();
        for (int r = 0; r < rows; ++r, data.Next())
            values.push_back(field->AsFloat());
        data.First();

        TFieldScaling f;
        f.Field = name;
        // The entry is still added, with its default offset and divisor, so that later fields keep
        // their positions.
        if (values.empty()) {
            scaling.Fields.push_back(f);
            continue;
        }
        TPart all;
        bool first = true;
        constexpr std::size_t chunk = TDBStatistics::MaxValues;
        for (std::size_t from = 0; from < values.size(); from += chunk) {
            const TPart p = statisticsOf(name, values, from, std::min(chunk, values.size() - from));
            // The first set is taken over whole. Merging it into the zeroed total would pull the
            // minimum or maximum to 0 for a field that never reaches 0.
            if (first) {
                all = p;
                first = false;
                continue;
            }
            // Two sets' spreads combined around the joint mean.
            const long double n = all.n + p.n;
            const long double delta = p.mean - all.mean;
            // Needs the old all.n, so the count is updated only afterwards. For the sets {1, 3}
            // and {5}: delta = 3, m2 = 2 + 0 + 9 * 2 * 1 / 3 = 8 and mean = 2 + 3 * 1 / 3 = 3, the
            // same as for 1, 3, 5 together.
            all.m2 += p.m2 + delta * delta * all.n * p.n / n;
            all.mean += delta * p.n / n;
            all.n = n;
            all.min = std::min(all.min, p.min);
            all.max = std::max(all.max, p.max);
        }
        // Also stops a field with a single number here, before all.n - 1 below would become 0.
        if (all.min == all.max)
            throw Exception(Format("Field %s cannot be scaled: it has the same value in every record", {name}));
        const auto shortest = [](long double v) {
            return QString::number(static_cast<double>(v), 'g', QLocale::FloatingPointShortest);
        };
        // Every method other than ZScore takes the range branch, so None must not be passed in.
        if (method == TScaleMethod::ZScore) {
            f.Offset = static_cast<double>(all.mean);
            // The values 1, 3, 5 have m2 = 8, so the divisor is sqrt(8 / 2) = 2 and 5 scales to (5
            // - 3) / 2 = 1. The checks follow the casts because a long double can be finite and
            // still become infinite as a double.
            f.Divisor = static_cast<double>(std::sqrt(all.m2 / (all.n - 1)));
            if (!std::isfinite(f.Offset) || std::isinf(f.Divisor) || std::isnan(f.Divisor))
                throw Exception(Format("Field %s cannot be scaled by its z-score: its values run from %s to %s, and "
                                       "their mean or standard deviation is beyond the largest number a double "
                                       "holds; divide the field down in the query",
                                       {name, shortest(all.min), shortest(all.max)}));
        } else {
            // Values from 2 to 10 give offset 2 and divisor 8, so 4 scales to 0.25.
            f.Offset = static_cast<double>(all.min);
            f.Divisor = static_cast<double>(all.max - all.min);
            // max - min of two doubles can exceed the largest double, and
            // then so would the values less the offset.
            if (std::isinf(f.Divisor))
                throw Exception(Format("Field %s cannot be scaled by its range: its values run from %s to %s, a "
                                       "span beyond the largest number a double holds; divide the field down in "
                                       "the query",
                                       {name, shortest(all.min), shortest(all.max)}));
        }
        // A spread below the smallest double would divide by zero.
        if (!(f.Divisor > 0) || !std::isfinite(f.Divisor))
            throw Exception(Format("Field %s cannot be scaled: it has the same value in every record", {name}));
        scaling.Fields.push_back(f);
    }
    return scaling;
}

// Builds the copy column by column in the order of source, rewinding the source for each scaled
// column. A scaling entry that matches no column has no effect here.
TMemoryDataSet* ScaledDataSet(TDataSet& source, const TScaling& scaling, TComponent* owner)
{
    const int rows = source.RecordCount();
    std::vector<TMemoryColumn> columns;
    for (int i = 0; i < source.FieldCount(); ++i) {
        TField& field = *source.Fields(i);
        int input = -1;
        // Runs to the end without stopping at a match, so if two entries carry the same name the
        // later one applies.
        for (std::size_t k = 0; k < scaling.Fields.size(); ++k)
            if (QString::compare(scaling.Fields[k].Field, field.FieldName(), Qt::CaseInsensitive) == 0)
                input = static_cast<int>(k);
        if (input < 0) {
            columns.push_back(TMemoryDataSet::CopyColumn(source, field));
            continue;
        }
        TMemoryColumn c;
        c.Name = field.FieldName();
        // A scaled column becomes a float column whatever type the source field has, since scaled
        // integers are seldom whole.
        c.Type = ftFloat;
        c.Nulls.assign(static_cast<std::size_t>(rows), 0);
        c.Num.reserve(static_cast<std::size_t>(rows));
        source.First();
        for (int r = 0; r < rows; ++r, source.Next())
            c.Num.push_back(scaling.Scale(input, field.AsFloat()));
        columns.push_back(std::move(c));
    }
    source.First();
    auto* set = new TMemoryDataSet(owner);
    set->SetColumns(std::move(columns), rows);
    set->Open();
    return set;
}

QJsonArray ScalingFieldsArray(const TScaling& scaling)
{
    QJsonArray fields;
    for (const TFieldScaling& f : scaling.Fields)
        fields.append(QJsonObject{{QStringLiteral("field"), f.Field},
                                  {QStringLiteral("offset"), f.Offset},
                                  {QStringLiteral("divisor"), f.Divisor}});
    return fields;
}

QByteArray ScalingFileBytes(const TScaling& scaling)
{
    // QJsonObject keeps its keys sorted, so the order of these assignments does not affect the
    // bytes written.
    QJsonObject o;
    // With Method None this writes "none", which ParseScalingFile refuses, so only an active
    // scaling can be read back.
    o[QStringLiteral("scaling")] = ScaleMethodName(scaling.Method);
    o[QStringLiteral("fields")] = ScalingFieldsArray(scaling);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

TScaling ParseScalingFile(const QByteArray& bytes, const QString& path)
{
    // Built once, so that every refusal below throws the same message.
    const Exception bad(Format("File '%s' is not a scaling file", {path}));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw bad;
    const QJsonObject o = doc.object();
    TScaling s;
    // A missing or non-text value reads as an empty string and ends in the final else.
    const QString method = o.value(QStringLiteral("scaling")).toString();
    if (method == QLatin1String("z"))
        s.Method = TScaleMethod::ZScore;
    else if (method == QLatin1String("range"))
        s.Method = TScaleMethod::Range;
    else
        throw bad;
    const QJsonValue fields = o.value(QStringLiteral("fields"));
    if (!fields.isArray() || fields.toArray().isEmpty())
        throw bad;
    for (const QJsonValue& v : fields.toArray()) {
        // An element that is not an object turns into an empty one, whose missing name is refused
        // below.
        const QJsonObject f = v.toObject();
        const QJsonValue name = f.value(QStringLiteral("field"));
        const QJsonValue offset = f.value(QStringLiteral("offset"));
        const QJsonValue divisor = f.value(QStringLiteral("divisor"));
        if (!name.isString() || !offset.isDouble() || !divisor.isDouble())
            throw bad;
        TFieldScaling fs{name.toString(), offset.toDouble(), divisor.toDouble()};
        // A negative divisor passes; only 0 and numbers that are not finite are refused.
        if (!std::isfinite(fs.Offset) || !std::isfinite(fs.Divisor) || fs.Divisor == 0)
            throw bad;
        s.Fields.push_back(fs);
    }
    return s;
}

// The order matters as much as the names, because Scale and Unscale find a field by its position
// alone.
void CheckScalingFields(const TScaling& scaling, const QStringList& fields, const QString& path)
{
    QStringList scaled;
    for (const TFieldScaling& f : scaling.Fields)
        scaled << f.Field;
    // Comparing the sizes first keeps scaled[i] in range in the loop.
    bool same = scaled.size() == fields.size();
    for (int i = 0; same && i < fields.size(); ++i)
        same = QString::compare(scaled[i], fields[i].trimmed(), Qt::CaseInsensitive) == 0;
    if (!same)
        throw Exception(Format("File '%s' scales the fields %s, but the input fields are %s",
                               {path, scaled.join(QLatin1Char(',')), fields.join(QLatin1Char(','))}));
}
