#include "Nulls.h"

#include "Options.h"

#include "SysUtils.h"

#include <vector>

QString NullPolicyName(TNullPolicy policy)
{
    switch (policy) {
    case TNullPolicy::Skip: return QStringLiteral("skip");
    case TNullPolicy::Fail: return QStringLiteral("fail");
    case TNullPolicy::Zero: break;
    }
    return QStringLiteral("zero");
}

QString TNullFacts::FirstName() const
{
    return HasKey ? Format("key %s", {FirstKey}) : Format("record %d", {FirstRecord});
}

TNullFacts ScanInputFields(TDataSet& data, const QStringList& fields, const QString& keyField)
{
    std::vector<TField*> inputs;
    for (const QString& name : fields) {
        TField* f = data.FindField(name);
        if (!f)
            throw Exception(Format("Field %s not found", {name}));
        inputs.push_back(f);
    }
    TField* key = nullptr;
    if (!keyField.isEmpty()) {
        key = data.FindField(keyField);
        if (!key)
            throw Exception(Format("Key field %s not found", {keyField}));
    }

    TNullFacts facts;
    facts.HasKey = key != nullptr;
    facts.Records = data.RecordCount();
    data.First();
    for (int r = 0; r < facts.Records; ++r, data.Next()) {
        bool hasNull = false;
        for (TField* f : inputs) {
            if (f->IsNull()) {
                hasNull = true;
                continue;
            }
            try {
                (void)f->AsFloat();
            } catch (const EConvertError&) {
                if (key)
                    throw Exception(Format("Field %s of the record with key %s holds '%s', which is not a number",
                                           {f->FieldName(), key->AsString(), f->AsString()}));
                throw Exception(Format("Field %s of record %d holds '%s', which is not a number",
                                       {f->FieldName(), r + 1, f->AsString()}));
            }
        }
        if (!hasNull)
            continue;
        if (facts.NullRecords++ == 0) {
            facts.FirstRecord = r + 1;
            if (key)
                facts.FirstKey = key->AsString();
        }
    }
    data.First();
    return facts;
}

QString SkipNullsSelect(const QString& table, const QString& sql, const QStringList& fields)
{
    QStringList conditions;
    for (const QString& f : fields)
        conditions << QuoteSqlIdentifier(f.trimmed()) + QStringLiteral(" IS NOT NULL");
    const QString where = QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (sql.isEmpty())
        return QStringLiteral("SELECT * FROM ") + QuoteSqlIdentifier(table) + where;
    QString inner = sql.trimmed();
    while (inner.endsWith(QLatin1Char(';')))
        inner = inner.chopped(1).trimmed();
    return QStringLiteral("SELECT * FROM (") + inner + QStringLiteral(") AS \"sarnovel_records\"") + where;
}

QString NullWarning(TNullPolicy policy, const TNullFacts& facts)
{
    if (facts.NullRecords == 0)
        return {};
    const QString what = policy == TNullPolicy::Skip ? QStringLiteral("left out")
                                                     : QStringLiteral("read as 0");
    return Format("warning: %d of %d records have a NULL in an input field, %s (the first: %s)",
                  {facts.NullRecords, facts.Records, what, facts.FirstName()});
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
        if (facts.HasKey)
            o[QStringLiteral("firstKey")] = facts.FirstKey;
    }
    return o;
}
