#include "SOMNullPolicy.h"

#include "SysUtils.h"
#include "db/DBInternal.h"

#include <algorithm>
#include <cmath>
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
    if (HasKey && !FirstKeyNull)
        return Format("key %s", {FirstKey});
    if (HasKey)
        return Format("record %d, whose key is NULL", {FirstRecord});
    return Format("record %d", {FirstRecord});
}

QString RecordName(TField* key, qint64 record)
{
    if (key && !key->IsNull())
        return Format("the record with key %s", {key->AsString()});
    if (key)
        return Format("record %d, whose key is NULL,", {record + 1});
    return Format("record %d", {record + 1});
}

namespace {

/// Levenshtein distance between a and b, ignoring case.
int editDistance(const QString& a, const QString& b)
{
    const QString x = a.toLower(), y = b.toLower();
    std::vector<int> row(static_cast<std::size_t>(y.size()) + 1);
    for (std::size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[static_cast<std::size_t>(j)];
            row[static_cast<std::size_t>(j)] =
                std::min({above + 1, row[static_cast<std::size_t>(j - 1)] + 1,
                          diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace

QString UnknownFieldMessage(TDataSet& data, const QString& name)
{
    QString message = Format("Field %s not found", {name});
    const QString wanted = name.trimmed();
    QString closest;
    int best = std::max(2, static_cast<int>(wanted.size()) / 3) + 1;
    QStringList numeric;
    for (int i = 0; i < data.FieldCount(); ++i) {
        const TField* f = data.Fields(i);
        if (dynamic_cast<const TNumericField*>(f))
            numeric << f->FieldName();
        // A name changed in every character is no near miss.
        const int d = editDistance(wanted, f->FieldName());
        if (d < best && d < wanted.size()) {
            best = d;
            closest = f->FieldName();
        }
    }
    if (!closest.isEmpty())
        message += Format("; did you mean '%s'?", {closest});
    message += numeric.isEmpty() ? QStringLiteral("; the records have no numeric fields")
                                 : Format("; the numeric fields are: %s", {numeric.join(QStringLiteral(", "))});
    return message;
}

TNullFacts ScanInputFields(TDataSet& data, const QStringList& fields, const QString& keyField, qint64 firstRecord)
{
    std::vector<TField*> inputs;
    for (const QString& name : fields) {
        TField* f = data.FindField(name);
        if (!f)
            throw Exception(UnknownFieldMessage(data, name));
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
    const int rows = data.RecordCount();
    for (int r = 0; r < rows; ++r, data.Next()) {
        bool hasNull = false;
        for (TField* f : inputs) {
            if (f->IsNull()) {
                hasNull = true;
                continue;
            }
            double value = 0;
            try {
                value = f->AsFloat();
            } catch (const EConvertError&) {
                throw Exception(Format("Field %s of %s holds '%s', which is not a number",
                                       {f->FieldName(), RecordName(key, firstRecord + r), f->AsString()}));
            }
            // An infinity or a NaN (SQLite stores both) would make every
            // distance the map measures infinite or undefined.
            if (!std::isfinite(value))
                throw Exception(Format("Field %s of %s holds %s, which is not a finite number",
                                       {f->FieldName(), RecordName(key, firstRecord + r), QString::number(value)}));
        }
        if (!hasNull)
            continue;
        if (facts.NullRecords++ == 0) {
            facts.FirstRecord = firstRecord + r + 1;
            if (key) {
                facts.FirstKeyNull = key->IsNull();
                facts.FirstKey = key->AsString();
            }
        }
    }
    data.First();
    return facts;
}

namespace {

/// The position just past the last character of `sql` that is neither
/// white space nor part of a comment (0 when there is none). Strings
/// ('...'), quoted names ("...", `...`, [...]) and, in PostgreSQL's
/// dialect, E'...' strings with their backslash escapes and dollar quotes
/// ($tag$...$tag$) are passed over whole, so that a "--" or ";" inside them
/// counts as text. Elsewhere "$$" is a parameter name and "ELSE'\'" a word
/// and a string. `openComment`, when given, says whether the text ends
/// inside a "/*" comment that is never closed (SQLite reads such a comment
/// to the end of the text).
qsizetype endOfStatement(const QString& sql, bool postgres, bool* openComment = nullptr)
{
    if (openComment)
        *openComment = false;
    const qsizetype n = sql.size();
    qsizetype end = 0;
    qsizetype i = 0;
    auto skipTo = [&](QChar close, bool backslash) {
        for (++i; i < n; ++i) {
            if (backslash && sql[i] == QLatin1Char('\\')) {
                ++i;
                continue;
            }
            if (sql[i] == close) {
                // A doubled quote stands for itself.
                if (close != QLatin1Char(']') && i + 1 < n && sql[i + 1] == close) {
                    ++i;
                    continue;
                }
                break;
            }
        }
    };
    while (i < n) {
        const QChar c = sql[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype close = sql.indexOf(QStringLiteral("*/"), i + 2);
            if (close < 0 && openComment)
                *openComment = true;
            i = close < 0 ? n : close + 2;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            const auto wordChar = [&](qsizetype at) {
                return at >= 0 && (sql[at].isLetterOrNumber() || sql[at] == QLatin1Char('_') || sql[at] == QLatin1Char('$'));
            };
            const bool escapes = postgres && c == QLatin1Char('\'') && i > 0 &&
                                 (sql[i - 1] == QLatin1Char('E') || sql[i - 1] == QLatin1Char('e')) && !wordChar(i - 2);
            skipTo(c, escapes);
        } else if (c == QLatin1Char('[')) {
            skipTo(QLatin1Char(']'), false);
        } else if (postgres && c == QLatin1Char('$')) {
            // $tag$ ... $tag$, the tag empty or a name.
            qsizetype t = i + 1;
            while (t < n && (sql[t].isLetterOrNumber() || sql[t] == QLatin1Char('_')))
                ++t;
            if (t < n && sql[t] == QLatin1Char('$') && !(t > i + 1 && sql[i + 1].isDigit())) {
                const QString tag = sql.mid(i, t - i + 1);
                const qsizetype close = sql.indexOf(tag, t + 1);
                i = close < 0 ? n - 1 : close + tag.size() - 1;
            }
        }
        end = std::min(i + 1, n);
        ++i;
    }
    return end;
}

} // namespace

QString SkipNullsSelect(const QString& table, const QString& sql, const QStringList& fields, const QString& order,
                        bool postgres)
{
    QStringList conditions;
    for (const QString& f : fields)
        conditions << QuoteSqlIdentifier(f.trimmed()) + QStringLiteral(" IS NOT NULL");
    const QString where = QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (sql.isEmpty())
        return QStringLiteral("SELECT * FROM ") + QuoteSqlIdentifier(table) + where + order;
    // The text goes into a subquery: a ';' that ends it is dropped, also
    // before a trailing comment, and the subquery is closed on a line of its
    // own so that a closing "--" comment cannot swallow the rest.
    QString inner = sql;
    // Empty statements before it (a leading ';') cannot open a subquery.
    qsizetype start = dbinternal::SkipSqlBlanks(inner, 0);
    while (start < inner.size() && inner[start] == QLatin1Char(';'))
        start = dbinternal::SkipSqlBlanks(inner, start + 1);
    inner.remove(0, start);
    for (qsizetype end = endOfStatement(inner, postgres); end > 0 && inner[end - 1] == QLatin1Char(';');
         end = endOfStatement(inner, postgres))
        inner.remove(end - 1, 1);
    bool open = false;
    const qsizetype end = endOfStatement(inner, postgres, &open);
    const bool comment = !inner.mid(end).trimmed().isEmpty();
    // A "/*" comment left open is closed, or it would swallow the rest.
    if (comment)
        inner = inner.trimmed() + (open ? QStringLiteral("*/\n") : QStringLiteral("\n"));
    else
        inner = inner.left(end).trimmed();
    return QStringLiteral("SELECT * FROM (") + inner + QStringLiteral(") AS \"sarnovel_records\"") + where + order;
}

QString QuoteSqlIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
