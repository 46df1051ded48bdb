/*
 * Checks before a run that squared distances between records and weights stay finite, and words
 * the messages and report entry about NULL inputs. The check collects the lowest and highest value
 * of each field over the starting weights, a loaded map and the records, then adds up the squared
 * spans. It moves the datasets' cursors and puts them back on the first record when it passes or
 * finds the sum too large. The NULL functions work on facts counted elsewhere and touch no
 * dataset.
 */
#include "Nulls.h"

#include "SysUtils.h"

#include <QLocale>

#include <cmath>
#include <vector>

namespace {

QString number(double v)
{
    // The shortest digits that read back as the same double, so 0.1 appears as 0.1 and not as a
    // long expansion.
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

/// The farthest value of one field seen so far on one side, and where it is.
struct TExtreme {
    double Value = 0;
    int Record = -1; ///< -1: not a record's
    int Neuron = -1; ///< -1: not a saved weight
};

} // namespace

void CheckInputMagnitudes(TDataSet& data, TDataSet& source, const QStringList& fields, const QString& keyField,
                          const TScaling& scaling, const TSOMap* loaded, qint64 firstRecord)
{
    std::vector<TField*> seen, raw;
    for (const QString& name : fields) {
        seen.push_back(data.FieldByName(name));
        raw.push_back(source.FieldByName(name));
    }
    TField* key = keyField.isEmpty() ? nullptr : source.FindField(keyField);
    const std::size_t count = fields.size();
    // Random weights start in 0 .. 1.
    std::vector<TExtreme> low(count), high(count);
    // Low starts at 0 and high at 1, so a field holding 3 to 5 is measured over 0 to 5: a weight
    // may still be near 0 when the first record meets it.
    for (std::size_t c = 0; c < count; ++c)
        high[c].Value = 1;
    const std::size_t inputs = loaded ? static_cast<std::size_t>(loaded->InputDim()) : 0;
    for (std::size_t c = 0; c < count && c < inputs; ++c)
        for (int n = 0; n < loaded->NodeCount(); ++n) {
            const double w = loaded->Weights(static_cast<int>(c), n);
            if (w < low[c].Value)
                low[c] = {w, -1, n};
            if (w > high[c].Value)
                high[c] = {w, -1, n};
        }

    // Without scaling the two are one dataset, which must move once a record.
    const bool apart = &data != &source;
    auto first = [&] {
        data.First();
        if (apart)
            source.First();
    };
    const int rows = data.RecordCount();
    first();
    for (int r = 0; r < rows; ++r, data.Next(), apart ? source.Next() : void())
        for (std::size_t c = 0; c < count; ++c) {
            // A NULL counts as 0 here, and 0 lies within the starting range, so it never widens a
            // span.
            const double v = seen[c]->IsNull() ? 0.0 : seen[c]->AsFloat();
            if (!std::isfinite(v) && !scaling.Active())
                throw Exception(Format("Field %s of %s holds %s, which is not a finite number",
                                       {fields[c].trimmed(), RecordName(key, firstRecord + r), number(v)}));
            // Reached with active scaling, as the check above has thrown otherwise. The message
            // shows both the raw value and the scaled one, since a finite raw value can overflow
            // in the scaling or be divided by zero.
            if (!std::isfinite(v)) {
                const TFieldScaling& f = scaling.Fields[c];
                throw Exception(Format("Field %s of %s holds %s, which its scaling ((value - %s) / %s) turns into %s, "
                                       "which is not a finite number; check the scaling's offset and divisor",
                                       {fields[c].trimmed(), RecordName(key, firstRecord + r), number(raw[c]->IsNull() ? 0.0 : raw[c]->AsFloat()),
                                        number(f.Offset),
                                        number(f.Divisor), number(v)}));
            }
            // Strict comparisons keep the first record that reached the extreme, and a saved
            // weight wins over a record with the same value.
            if (v < low[c].Value)
                low[c] = {v, r, -1};
            if (v > high[c].Value)
                high[c] = {v, r, -1};
        }

    // The sum never shrinks, so the first field that makes it infinite is the one to name. A span
    // of 1e200 squares to 1e400, beyond the double range of about 1.8e308.
    double sum = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const double span = high[c].Value - low[c].Value;
        sum += span * span;
        if (std::isfinite(sum))
            continue;
        // Names the end farther from zero, the high one on a tie. The starting bounds 0 and 1
        // cannot end up here, as a span of 1 adds nothing to a sum near the limit; without a
        // record it is thus a saved weight.
        const TExtreme& e = std::abs(high[c].Value) >= std::abs(low[c].Value) ? high[c] : low[c];
        const QString tooLarge =
            QStringLiteral("too large a number for the map, whose squared distances would not be finite numbers");
        const QString field = fields[c].trimmed();
        if (e.Record < 0) {
            first();
            throw Exception(Format("Field %s of neuron %d of the map holds the weight %s: %s; train the map on "
                                   "smaller numbers",
                                   {field, e.Neuron, number(e.Value), tooLarge}));
        }
        // The raw value was not kept during the scan, so the source goes back to the record to
        // read it. Name and value are taken as text before the rewind, which changes what the
        // fields return.
        source.First();
        source.MoveBy(e.Record);
        const QString record = RecordName(key, firstRecord + e.Record);
        const QString value = number(raw[c]->IsNull() ? 0.0 : raw[c]->AsFloat());
        first();
        if (scaling.Active())
            throw Exception(Format("Field %s of %s holds %s, scaled to %s: %s; check the scaling's offset and divisor",
                                   {field, record, value, number(e.Value), tooLarge}));
        throw Exception(Format("Field %s of %s holds %s: %s; scale the fields (--scale z) or divide them down in "
                               "the query",
                               {field, record, value, tooLarge}));
    }
    first();
}

QString NullWarning(TNullPolicy policy, const TNullFacts& facts)
{
    if (facts.NullRecords == 0)
        return {};
    const QString what = policy == TNullPolicy::Skip ? QStringLiteral("left out")
                                                     : QStringLiteral("read as 0");
    QString warning = Format("warning: %d of %d records have a NULL in an input field, %s (the first: %s)",
                             {facts.NullRecords, facts.Records, what, facts.FirstName()});
    // The hint is left off under skip, which already does what it suggests.
    if (policy != TNullPolicy::Skip)
        warning += QStringLiteral("; --nulls skip leaves them out");
    return warning;
}

QString NullRefusal(const TNullFacts& facts)
{
    return Format("%d of %d records have a NULL in an input field (the first: %s); --nulls fail refuses them",
                  {facts.NullRecords, facts.Records, facts.FirstName()});
}

QJsonObject NullReport(TNullPolicy policy, const TNullFacts& facts)
{
    QJsonObject o;
    o[QStringLiteral("policy")] = NullPolicyName(policy);
    o[QStringLiteral("records")] = facts.NullRecords;
    if (facts.NullRecords > 0) {
        o[QStringLiteral("firstRecord")] = facts.FirstRecord;
        // Without a key field firstKey is absent; a key that is itself NULL gives a JSON null, so
        // a reader can tell the two apart.
        if (facts.HasKey)
            o[QStringLiteral("firstKey")] = facts.FirstKeyNull ? QJsonValue() : QJsonValue(facts.FirstKey);
    }
    return o;
}
