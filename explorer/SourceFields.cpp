/*
 * Walks an open dataset once and gathers for each field a type name, null count, range and
 * uniqueness. DescribeSourceFields keeps running ranges in a vector whose index matches both
 * Fields and the dataset's columns, then turns them into texts after the walk; the lookups of
 * TSourceFields read the finished result. The walk moves the dataset's cursor and leaves it at the
 * first record.
 */
#include "SourceFields.h"

#include "DBtoSOM.h"

#include <QSet>

#include <cmath>
#include <memory>

QString SourceFieldTypeName(TFieldType type)
{
    switch (type) {
    case ftString:
        return QStringLiteral("text");
    case ftSmallint:
        return QStringLiteral("smallint");
    case ftInteger:
        return QStringLiteral("integer");
    case ftWord:
        return QStringLiteral("word");
    case ftBoolean:
        return QStringLiteral("boolean");
    case ftFloat:
        return QStringLiteral("real");
    case ftCurrency:
        return QStringLiteral("currency");
    case ftBCD:
        return QStringLiteral("decimal");
    case ftDate:
        return QStringLiteral("date");
    case ftTime:
        return QStringLiteral("time");
    case ftDateTime:
        return QStringLiteral("timestamp");
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
        return QStringLiteral("blob");
    case ftAutoInc:
        return QStringLiteral("autoincrement");
    case ftMemo:
        return QStringLiteral("memo");
    case ftLargeint:
        return QStringLiteral("bigint");
    case ftUnknown:
        break;
    }
    // ftUnknown and a code without a case both end here; leaving out a default label lets
    // compilers warn when an enumerator is not handled.
    return QStringLiteral("unknown");
}

// The first match wins, ignoring case, and null means no such field. The pointer leads into
// Fields, so it must not be kept while that vector changes.
const TSourceField* TSourceFields::Find(const QString& name) const
{
    for (const TSourceField& f : Fields)
        if (f.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    return nullptr;
}

QStringList TSourceFields::NumericNames() const
{
    QStringList names;
    for (const TSourceField& f : Fields)
        if (f.Numeric)
            names << f.Name;
    return names;
}

QStringList TSourceFields::KeyCandidates() const
{
    // With fields a (repeated), id (unique) and b (repeated) the result is id, a, b.
    QStringList unique, others;
    for (const TSourceField& f : Fields)
        (f.Unique ? unique : others) << f.Name;
    return unique + others;
}

TSourceFields DescribeSourceFields(TDataSet& records)
{
    TSourceFields result;
    result.Records = records.RecordCount();

    // The database map decides what it can train on; ask it rather than
    // repeat its list of types.
    QSet<QString> trainable;
    {
        TDBSOM probe;
        probe.setDataSet(&records);
        std::unique_ptr<TStringList> names(probe.GetAvailableTrainFields());
        for (int i = 0; i < names->Count(); ++i)
            trainable.insert(names->Strings(i));
    }

    const int count = records.FieldCount();
    struct TRange {
        bool Any = false;
        double Low = 0, High = 0;
        QString LowText, HighText;
        QSet<QString> Seen;
        bool Repeated = false;
    };
    std::vector<TRange> ranges(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        TField* field = records.Fields(i);
        TSourceField f;
        f.Name = field->FieldName();
        f.Type = SourceFieldTypeName(field->DataType());
        // Trainability goes by name in the map's own list; whether the range is compared as
        // numbers is decided separately, by IsNumericFieldType.
        f.Numeric = trainable.contains(f.Name);
        result.Fields.push_back(f);
    }

    for (records.First(); !records.Eof(); records.Next()) {
        for (int i = 0; i < count; ++i) {
            TField* field = records.Fields(i);
            TSourceField& f = result.Fields[static_cast<std::size_t>(i)];
            TRange& r = ranges[static_cast<std::size_t>(i)];
            if (field->IsNull()) {
                ++f.Nulls;
                continue;
            }
            const QString text = field->ExactText();
            // After the first repeat no more texts are stored; for a field without repeats, Seen
            // grows to hold every value.
            if (!r.Repeated) {
                if (r.Seen.contains(text))
                    r.Repeated = true;
                else
                    r.Seen.insert(text);
            }
            if (IsNumericFieldType(field->DataType())) {
                const double v = field->AsFloat();
                // The first value that is not NULL seeds both bounds. Without the Any test, the
                // values 5, 3, 8 would give a low of 0 instead of 3.
                if (!r.Any || v < r.Low)
                    r.Low = v;
                if (!r.Any || v > r.High)
                    r.High = v;
            } else {
                // Texts compare character by character, so "10" comes before "9".
                if (!r.Any || text < r.LowText)
                    r.LowText = text;
                if (!r.Any || text > r.HighText)
                    r.HighText = text;
            }
            r.Any = true;
        }
    }
    records.First();

    for (int i = 0; i < count; ++i) {
        TSourceField& f = result.Fields[static_cast<std::size_t>(i)];
        TRange& r = ranges[static_cast<std::size_t>(i)];
        // The record count is tested because an empty source has no NULL and no repeat, and its
        // fields would otherwise pass as unique.
        f.Unique = f.Nulls == 0 && !r.Repeated && result.Records > 0;
        if (!r.Any)
            continue;
        if (IsNumericFieldType(records.Fields(i)->DataType())) {
            f.Min = QString::number(r.Low, 'g', 15);
            f.Max = QString::number(r.High, 'g', 15);
        } else {
            f.Min = r.LowText;
            f.Max = r.HighText;
        }
    }
    return result;
}
