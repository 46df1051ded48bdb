#include "HtmlPage.h"

#include "FigureLayout.h"
#include "HtmlPageSources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

/// A JSON number in the shortest form that reads back as the same double;
/// JSON has no NaN or infinity, which become null.
void appendNumber(QByteArray& out, double v)
{
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out += QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

void appendString(QByteArray& out, const QString& s)
{
    // QJsonDocument escapes as JSON needs; the markup characters are
    // escaped afterwards, for the whole blob at once.
    const QByteArray quoted = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    out += quoted.mid(1, quoted.size() - 2);
}

void appendJson(QByteArray& out, const QJsonValue& v)
{
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    out += text.mid(1, text.size() - 2);
}

bool numericType(TFieldType t)
{
    switch (t) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

const char* kindName(TPlaneKind k)
{
    switch (k) {
    case TPlaneKind::UMatrix:
        return "umatrix";
    case TPlaneKind::Hits:
        return "hits";
    case TPlaneKind::Clusters:
        return "clusters";
    case TPlaneKind::Values:
        return "values";
    case TPlaneKind::Codebook:
        return "codebook";
    }
    return "values";
}

/// Text inside the script element can end it early ("</script") or switch
/// the parser into its comment states ("<!--"); JSON allows any character
/// as a \u escape, so "<", ">" and "&" never appear as themselves. The line
/// and paragraph separators are escaped too, for older script parsers.
QByteArray scriptSafe(const QByteArray& json)
{
    QByteArray out;
    out.reserve(json.size() + json.size() / 16);
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<')
            out += "\\u003c";
        else if (c == '>')
            out += "\\u003e";
        else if (c == '&')
            out += "\\u0026";
        else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                 (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
            out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else
            out += c;
    }
    return out;
}

QByteArray htmlEscaped(const QString& s)
{
    return s.toHtmlEscaped().toUtf8();
}

/// The page's data: the map, its planes, the records (columnar) and the run.
QByteArray pageData(const THtmlPageInput& in)
{
    TDBSOM& dbsom = *in.DBSOM;
    const TMapPlanes& planes = *in.Planes;
    const int nodes = planes.XDim * planes.YDim;
    QByteArray out;
    out += "{\"title\":";
    appendString(out, in.Title);
    out += ",\"xdim\":" + QByteArray::number(planes.XDim);
    out += ",\"ydim\":" + QByteArray::number(planes.YDim);
    out += ",\"grid\":";
    out += planes.Grid == gtHexagonal ? "\"hex\"" : "\"rect\"";
    out += ",\"clusters\":" + QByteArray::number(planes.Clusters);
    // The figures' cluster colours, so that a cluster looks the same in both.
    out += ",\"clusterColours\":[";
    const std::vector<std::uint32_t> colours = ClusterColours(std::max(planes.Clusters, 1));
    for (std::size_t k = 0; k < colours.size(); ++k) {
        if (k > 0)
            out += ',';
        out += '"' + QByteArray::number(colours[k] | 0x1000000u, 16).mid(1).prepend('#') + '"';
    }
    out += ']';
    out += ",\"fields\":";
    appendJson(out, QJsonArray::fromStringList(planes.Fields));

    out += ",\"planes\":[";
    for (std::size_t p = 0; p < planes.Planes.size(); ++p) {
        const TPlaneData& plane = planes.Planes[p];
        if (p > 0)
            out += ',';
        out += "{\"kind\":\"";
        out += kindName(plane.Kind);
        out += "\",\"name\":";
        appendString(out, plane.Name);
        out += ",\"title\":";
        appendString(out, plane.Title);
        out += ",\"field\":" + QByteArray::number(plane.Field);
        out += ",\"min\":";
        appendNumber(out, plane.MinValue);
        out += ",\"max\":";
        appendNumber(out, plane.MaxValue);
        if (plane.Kind != TPlaneKind::Clusters) {
            // The figures' ticks and labels (a bar of about five slots).
            const std::vector<double> ticks = PlaneTicks(plane, 5);
            QJsonArray values, labels;
            for (const double t : ticks)
                values.append(t);
            for (const QString& l : TickLabels(ticks))
                labels.append(l);
            out += ",\"ticks\":";
            appendJson(out, values);
            out += ",\"tickLabels\":";
            appendJson(out, labels);
        }
        out += ",\"values\":[";
        for (int n = 0; n < nodes; ++n) {
            if (n > 0)
                out += ',';
            const std::size_t i = static_cast<std::size_t>(n);
            if (i < plane.Values.size() && plane.Filled[i] > 0)
                appendNumber(out, plane.Values[i]);
            else
                out += "null";
        }
        out += "]}";
    }
    out += ']';

    // The records, by neuron as Compute placed them; only the first
    // HtmlRecordLimit in record order are embedded.
    const auto& lists = dbsom.NodeRecords();
    out += ",\"hits\":[";
    int total = 0;
    for (int n = 0; n < nodes; ++n) {
        const int hits = n < static_cast<int>(lists.size()) ? static_cast<int>(lists[n].size()) : 0;
        total += hits;
        if (n > 0)
            out += ',';
        out += QByteArray::number(hits);
    }
    out += ']';
    std::vector<int> neuronOf;
    int embedded = 0;
    if (in.Source) {
        neuronOf.assign(static_cast<std::size_t>(std::min(in.Source->RecordCount(), HtmlRecordLimit)), -1);
        for (std::size_t n = 0; n < lists.size(); ++n)
            for (std::int32_t r : lists[n])
                if (r >= 0 && r < static_cast<int>(neuronOf.size()))
                    neuronOf[static_cast<std::size_t>(r)] = static_cast<int>(n);
        embedded = static_cast<int>(neuronOf.size());
    }
    const QString keyName = dbsom.KeyField();
    TField* key = in.Source && !keyName.isEmpty() ? in.Source->FindField(keyName) : nullptr;
    std::vector<TField*> columns;
    QStringList columnNames;
    for (const QString& name : in.Columns) {
        columns.push_back(in.Source->FieldByName(name));
        columnNames << columns.back()->FieldName();
    }
    out += ",\"records\":{\"total\":" + QByteArray::number(total);
    out += ",\"embedded\":" + QByteArray::number(embedded);
    out += ",\"limit\":" + QByteArray::number(HtmlRecordLimit);
    out += ",\"keyField\":";
    appendString(out, key ? key->FieldName() : QString());
    out += ",\"keyNumeric\":";
    out += key && numericType(key->DataType()) ? "true" : "false";
    out += ",\"columns\":";
    appendJson(out, QJsonArray::fromStringList(columnNames));
    out += ",\"numeric\":[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c > 0)
            out += ',';
        out += numericType(columns[c]->DataType()) ? "true" : "false";
    }
    out += ']';

    QByteArray neurons = "[", keys = "[";
    std::vector<QByteArray> values(columns.size(), QByteArray("["));
    if (in.Source) {
        TDataSet& data = *in.Source;
        data.First();
        for (int r = 0; r < embedded; ++r, data.Next()) {
            const char* sep = r > 0 ? "," : "";
            neurons += sep + QByteArray::number(neuronOf[static_cast<std::size_t>(r)]);
            if (key) {
                keys += sep;
                if (key->IsNull())
                    keys += "null";
                else
                    appendString(keys, key->AsString());
            }
            for (std::size_t c = 0; c < columns.size(); ++c) {
                TField* f = columns[c];
                QByteArray& col = values[c];
                col += sep;
                if (f->IsNull())
                    col += "null";
                else if (numericType(f->DataType()))
                    appendNumber(col, f->AsFloat());
                else
                    appendString(col, f->AsString());
            }
        }
        data.First();
    }
    out += ",\"neuron\":" + neurons + ']';
    if (key)
        out += ",\"key\":" + keys + ']';
    out += ",\"values\":[";
    for (std::size_t c = 0; c < values.size(); ++c) {
        if (c > 0)
            out += ',';
        out += values[c] + ']';
    }
    out += "]}";

    // The run as its report has it, without the per-neuron listing (the
    // page has the cells and their records of its own).
    QJsonObject report = in.Report;
    report.remove(QStringLiteral("neurons"));
    out += ",\"report\":";
    out += QJsonDocument(report).toJson(QJsonDocument::Compact);
    out += '}';
    return scriptSafe(out);
}

} // namespace

QByteArray HtmlPageBytes(const THtmlPageInput& input)
{
    // The markers are found in the template alone, so that nothing put in
    // their place is ever taken for one; they come in this order.
    const QByteArray page(kHtmlPageHtml);
    const std::pair<const char*, QByteArray> parts[] = {
        {"@PAGE_TITLE@", htmlEscaped(input.Title)},
        {"@PAGE_STYLE@", QByteArray(kHtmlPageCss)},
        {"@PAGE_DATA@", pageData(input)},
        {"@PAGE_SCRIPT@", QByteArray(kHtmlPageJs)},
    };
    QByteArray out;
    qsizetype from = 0;
    for (const auto& [marker, with] : parts) {
        const qsizetype at = page.indexOf(marker, from);
        if (at < 0)
            throw Exception(Format("The page template lacks its marker %s", {QString::fromLatin1(marker)}));
        out += page.mid(from, at - from);
        out += with;
        from = at + static_cast<qsizetype>(std::strlen(marker));
    }
    out += page.mid(from);
    return out;
}
