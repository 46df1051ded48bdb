#include "Commands.h"

#include "Assignments.h"
#include "Codebook.h"
#include "Files.h"
#include "HtmlPage.h"
#include "InDatabase.h"
#include "MapPlanes.h"
#include "SOMMemoryDataSet.h"
#include "Nulls.h"
#include "Output.h"
#include "Figures.h"
#include "MapPlanes.h"
#include "Planes.h"
#include "Progress.h"
#include "Report.h"
#include "StreamTrain.h"
#include "ToolSteps.h"

#include "SOMModel.h"
#include "SOMPca.h"
#include "Streams.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

namespace ToolSteps {

QByteArray readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(Format("Cannot read file '%s': %s", {path, file.errorString()}));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError)
        throw Exception(Format("Cannot read file '%s': %s", {path, file.errorString()}));
    return bytes;
}

void loadMapFile(TSOMap& map, const QString& path)
{
    LoadMapFileBytes(map, readWholeFile(path), path);
}

void loadSettingsFile(TDBSOM& dbsom, const QString& path)
{
    LoadSettingsFileBytes(dbsom, readWholeFile(path), path);
}

void checkClusters(int clusters, int nodes, bool given)
{
    if (clusters <= nodes)
        return;
    const QString reason = Format("more than the %d neurons of the map", {nodes});
    throw EUsageError(given ? Format("invalid value '%d' for option '--clusters': %s", {clusters, reason})
                            : Format("the default of %d clusters is %s; give '--clusters'", {clusters, reason}));
}

/// --clusters auto chooses among 2 .. neurons - 1 clusters: a map of fewer
/// than 3 neurons leaves no choice.
void checkAutoClusters(const TToolOptions& o, int nodes)
{
    if (o.ClustersAuto && nodes < 3)
        throw EUsageError(Format("invalid value 'auto' for option '--clusters': a map of %d %s is too small to "
                                 "choose from (auto needs at least 3); give '--clusters N'",
                                 {nodes, nodes == 1 ? QStringLiteral("neuron") : QStringLiteral("neurons")}));
}

/// With --clusters auto, clusters the computed map with every k of 2 ..
/// min(20, neurons - 1) (each with the run's restarts) and keeps the k of
/// the lowest Davies-Bouldin index, the neurons weighted by their hits (a
/// neuron between groups that wins no record would otherwise pass for a
/// tight cluster of its own), the smaller k on a tie (within a relative
/// 1e-9); prints the choice unless --quiet, or puts its line into `said`
/// when given.
TClusterChoice chooseClusters(const TToolOptions& o, TDBSOM& dbsom, QString* said)
{
    TClusterChoice choice;
    choice.Auto = o.ClustersAuto;
    choice.Restarts = dbsom.ClusterRestarts();
    if (o.ClustersAuto) {
        SetToolActivity(QStringLiteral("choosing the number of clusters"));
        choice.High = std::min(20, dbsom.SOMap()->NodeCount() - 1);
        double best = 0.0;
        for (int k = choice.Low; k <= choice.High; ++k) {
            dbsom.setNumberOfClusters(k);
            const double index = dbsom.DaviesBouldinIndex(true);
            choice.Indexes.push_back(index);
            // A larger k whose extra clusters hold only neurons without hits
            // scores the same but for rounding: that is a tie.
            if (choice.Chosen == 0 || index < best - 1e-9 * std::abs(best)) {
                best = index;
                choice.Chosen = k;
            }
        }
        dbsom.setNumberOfClusters(choice.Chosen);
        char text[160];
        std::snprintf(text, sizeof text, "clusters auto: %d (Davies\u2013Bouldin %.2f; k = %d..%d)", choice.Chosen,
                      best, choice.Low, choice.High);
        const QString line = QString::fromUtf8(text);
        if (said)
            *said = line;
        else if (!o.Quiet)
            std::fprintf(stderr, "sarnovel: %s\n", line.toUtf8().constData());
    }
    choice.Chosen = dbsom.NumberOfClusters();
    choice.Objective = dbsom.ClusterObjective();
    return choice;
}

QJsonValue finiteOrNull(double value)
{
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

/// The report's "clusters" object, only for a choice or restarts, so that
/// the report of a plain run stays as it was.
void addClusterFacts(QJsonObject& report, const TClusterChoice& c)
{
    if (!c.Auto && c.Restarts <= 1)
        return;
    QJsonObject facts;
    facts[QStringLiteral("method")] = c.Auto ? QStringLiteral("auto") : QStringLiteral("given");
    facts[QStringLiteral("restarts")] = c.Restarts;
    facts[QStringLiteral("objective")] = finiteOrNull(c.Objective);
    if (c.Auto) {
        facts[QStringLiteral("index")] = QString::fromUtf8("Davies\u2013Bouldin");
        facts[QStringLiteral("weights")] = QStringLiteral("hits");
        QJsonArray perK;
        for (int k = c.Low; k <= c.High; ++k) {
            QJsonObject entry;
            entry[QStringLiteral("k")] = k;
            entry[QStringLiteral("value")] = finiteOrNull(c.Indexes[static_cast<std::size_t>(k - c.Low)]);
            perK.append(entry);
        }
        facts[QStringLiteral("perK")] = perK;
    }
    facts[QStringLiteral("chosen")] = c.Chosen;
    report[QStringLiteral("clusters")] = facts;
}

/// A saved map is used with as many input fields as it has inputs; with
/// fewer, the remaining inputs would keep stale values and every record would
/// be placed by a partly filled vector.
void checkInputCount(const TSOMap& map, const QStringList& fields)
{
    if (fields.size() != map.InputDim())
        throw Exception(Format("The map has %d inputs, but the field list names %d",
                               {map.InputDim(), static_cast<int>(fields.size())}));
}

/// A key that names two records names neither: the outputs listing keys
/// would mix them up.
QString duplicateKeyWarning(TDataSet& data, const QString& key)
{
    TField* field = key.isEmpty() ? nullptr : data.FindField(key);
    if (!field)
        return {};
    QHash<QString, int> seen;
    int duplicates = 0;
    QString first;
    data.First();
    for (int r = 0, n = data.RecordCount(); r < n; ++r, data.Next()) {
        if (field->IsNull())
            continue;
        const QString value = field->AsString();
        if (seen[value]++ > 0 && duplicates++ == 0)
            first = value;
    }
    data.First();
    if (duplicates == 0)
        return {};
    return Format("warning: the key field %s is not unique: %d records repeat the key of an earlier one "
                  "(the first: '%s')",
                  {key, duplicates, first});
}

/// Unscaled fields whose ranges differ a hundredfold: the field with the
/// wide range decides every distance and the map hardly sees the other. The
/// ranges are gathered over one dataset or over the batches of a streamed
/// run, in record order either way.
class TFieldRanges {
public:
    explicit TFieldRanges(const QStringList& fields) : FFields(fields) {}

    void Add(TDataSet& data)
    {
        const std::vector<TField*> fields = fieldsOf(data);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            data.First();
            for (int r = 0, n = data.RecordCount(); r < n; ++r, data.Next())
                widen(FRanges[i], *fields[i]);
            data.First();
        }
    }

    /// As Add, in one pass over the records, for a dataset whose input
    /// values ScanInputFields has found to be numbers: each field sees its
    /// values in the same order, so the ranges are the same.
    void AddScanned(TDataSet& data)
    {
        const std::vector<TField*> fields = fieldsOf(data);
        data.First();
        for (int r = 0, n = data.RecordCount(); r < n; ++r, data.Next())
            for (std::size_t i = 0; i < fields.size(); ++i)
                widen(FRanges[i], *fields[i]);
        data.First();
    }

    QString Warning() const
    {
        std::vector<TRange> ranges;
        // A constant field has no range to compare.
        for (const TRange& range : FRanges)
            if (range.Any && range.Max > range.Min)
                ranges.push_back(range);
        if (ranges.size() < 2)
            return {};
        const auto span = [](const TRange& r) { return r.Max - r.Min; };
        const auto bySpan = [&](const TRange& a, const TRange& b) { return span(a) < span(b); };
        const TRange& narrow = *std::min_element(ranges.begin(), ranges.end(), bySpan);
        const TRange& wide = *std::max_element(ranges.begin(), ranges.end(), bySpan);
        if (!(span(wide) > 100 * span(narrow)))
            return {};
        const auto number = [](double v) { return QString::number(v, 'g', 6); };
        return Format("warning: the ranges of the input fields differ by more than 100 times: %s spans %s (%s .. %s), "
                      "%s spans %s (%s .. %s); --scale z puts them on one scale",
                      {wide.Field, number(span(wide)), number(wide.Min), number(wide.Max), narrow.Field,
                       number(span(narrow)), number(narrow.Min), number(narrow.Max)});
    }

private:
    struct TRange {
        QString Field;
        double Min = 0, Max = 0;
        bool Any = false;
    };

    /// The dataset's fields of the ranges, which the first dataset decides.
    std::vector<TField*> fieldsOf(TDataSet& data)
    {
        if (FRanges.empty())
            for (const QString& name : FFields)
                if (TField* f = data.FindField(name))
                    FRanges.push_back(TRange{f->FieldName()});
        std::vector<TField*> fields;
        for (const TRange& range : FRanges)
            fields.push_back(data.FindField(range.Field));
        return fields;
    }

    static void widen(TRange& range, TField& f)
    {
        if (f.IsNull())
            return;
        const double v = f.AsFloat();
        range.Min = range.Any ? std::min(range.Min, v) : v;
        range.Max = range.Any ? std::max(range.Max, v) : v;
        range.Any = true;
    }

    QStringList FFields;
    std::vector<TRange> FRanges;
};

QString rangeWarning(TDataSet& data, const QStringList& fields)
{
    TFieldRanges ranges(fields);
    ranges.Add(data);
    return ranges.Warning();
}

/// Train and map warn alike of unscaled fields, so that a map on a model
/// says what its training run said.
void addRangeWarning(TRunData& d, const TToolOptions& o, const QStringList& fields)
{
    if (d.Scaling.Active() || o.ScaleGiven)
        return;
    if (const QString w = rangeWarning(*d.Source, fields); !w.isEmpty())
        d.Warnings << w;
}

void printWarnings(const QStringList& messages)
{
    for (const QString& message : messages)
        std::fprintf(stderr, "sarnovel: %s\n", message.toUtf8().constData());
}

/// The scaling a run on a saved map applies: the model's, or that of
/// --load-scaling checked against the input fields, or none.
TScaling savedScaling(const TToolOptions& o, const QStringList& fields, const TModelRun* model)
{
    if (model)
        return model->Scaling;
    if (o.LoadScaling.isEmpty())
        return {};
    TScaling scaling = ParseScalingFile(readWholeFile(o.LoadScaling), o.LoadScaling);
    CheckScalingFields(scaling, fields, o.LoadScaling);
    return scaling;
}

/// Opens the records, checks the input values and applies the NULL policy
/// and the scaling. A run without NULLs and without scaling gives the
/// components the query itself, exactly as before these options. `loaded`
/// is the saved map the records are mapped on, if any; `model` the model
/// file it came from, whose scaling then applies.
TRunData prepareData(const TToolOptions& o, TComponent* owner, const QStringList& fields, const QString& key,
                     const TSOMap* loaded, const TModelRun* model)
{
    SetToolActivity(QStringLiteral("reading the records"));
    TRunData d;
    QString orderWarning;
    d.Source = OpenToolDataSet(o, owner, ToolSelectText(o, key, {}, &orderWarning));
    if (model)
        for (const QString& name : fields)
            if (!d.Source->FindField(name))
                throw Exception(Format("Field %s not found: the model '%s' was trained on the input fields %s",
                                       {name, o.Model, fields.join(QLatin1Char(','))}));
    d.Nulls = ScanInputFields(*d.Source, fields, key);
    if (d.Nulls.NullRecords > 0) {
        if (o.Nulls == TNullPolicy::Fail)
            throw Exception(NullRefusal(d.Nulls));
        d.Warnings << NullWarning(o.Nulls, d.Nulls);
        if (o.Nulls == TNullPolicy::Skip) {
            delete d.Source;
            d.Source = OpenToolDataSet(o, owner, ToolSelectText(o, key, fields));
        }
    }
    if (!orderWarning.isEmpty())
        d.Warnings << orderWarning;
    if (const QString w = duplicateKeyWarning(*d.Source, key); !w.isEmpty())
        d.Warnings << w;
    // (--scale and --load-scaling exclude each other.)
    d.Scaling = !model && o.Scale != TScaleMethod::None ? ComputeScaling(*d.Source, fields, o.Scale)
                                                        : savedScaling(o, fields, model);
    d.Data = d.Scaling.Active() ? ScaledDataSet(*d.Source, d.Scaling, owner) : d.Source;
    CheckInputMagnitudes(*d.Data, *d.Source, fields, key, d.Scaling, loaded);
    return d;
}

/// A weight that training left infinite or undefined would put records on
/// a neuron by no distance at all.
void checkTrainedWeights(TDBSOM& dbsom)
{
    const TSOMap& map = *dbsom.SOMap();
    const QStringList fields = dbsom.InputFieldNames();
    for (int c = 0; c < map.InputDim(); ++c)
        for (int n = 0; n < map.NodeCount(); ++n)
            if (!std::isfinite(map.Weights(c, n)))
                throw Exception(Format("Training left the weight of field %s of neuron %d at %s, which is not a "
                                       "finite number",
                                       {c < fields.size() ? fields[c].trimmed() : QString::number(c), n,
                                        QString::number(map.Weights(c, n))}));
}

/// The distances Compute kept, and the quantization error made of them,
/// must be numbers; the checks before the run keep them finite, and this
/// makes sure no output says otherwise.
void checkFit(TDBSOM& dbsom, const TRunData& d, const TMapQuality* quality, qint64 firstRecord)
{
    const std::vector<double>& distances = dbsom.WinnerDistances();
    for (std::size_t r = 0; r < distances.size(); ++r)
        if (!std::isfinite(distances[r])) {
            TField* key = dbsom.KeyField().isEmpty() ? nullptr : d.Source->FindField(dbsom.KeyField());
            d.Source->First();
            d.Source->MoveBy(static_cast<int>(r));
            const QString record = RecordName(key, firstRecord + static_cast<qint64>(r));
            d.Source->First();
            throw Exception(Format("The distance of %s to its neuron is %s, which is not a finite number",
                                   {record, QString::number(distances[r])}));
        }
    if (quality && !std::isfinite(quality->QuantizationError))
        throw Exception(Format("The quantization error is %s, which is not a finite number",
                               {QString::number(quality->QuantizationError)}));
}

/// The report's additions: the NULLs when there were any or a policy was
/// asked for, the scaling when there was one. Without them the report is
/// the one the components' results give.
void addRunFacts(QJsonObject& report, const TToolOptions& o, const TRunData& d)
{
    if (d.Nulls.NullRecords > 0 || o.NullsGiven)
        report[QStringLiteral("nulls")] = NullReport(o.Nulls, d.Nulls);
    if (d.Scaling.Active())
        report[QStringLiteral("scaling")] = ScalingReport(d.Scaling);
    if (!d.Warnings.isEmpty()) {
        QJsonArray warnings;
        for (const QString& w : d.Warnings)
            warnings.append(w.startsWith(QLatin1String("warning: ")) ? w.mid(9) : w);
        report[QStringLiteral("warnings")] = warnings;
    }
}

/// Everything a run wrote, as the summary line names it.
QStringList writtenNames(const TToolOptions& o)
{
    QStringList names;
    for (const QString& path : {o.SaveMap, o.SaveSettings, o.SaveModel, o.SaveScaling, o.Report, o.Assignments,
                                o.Codebook, o.Html})
        if (!path.isEmpty())
            names << path;
    if (!o.Planes.isEmpty())
        names << o.Planes + QLatin1Char('/');
    if (!o.Figures.isEmpty())
        names << o.Figures + QLatin1Char('/');
    if (!o.WriteTable.isEmpty())
        names << Format("table %s", {o.WriteTable});
    return names;
}

/// The line that closes a run on stderr. Its form is documented:
/// "sarnovel: COMMAND: N records used, S skipped (NULLs); map X x Y GRID;
/// quantization error Q, topographic error T; clusters C; wrote NAMES"
/// (an error is "none" without records; "wrote nothing" when nothing was).
void printSummary(const char* command, TDBSOM& dbsom, const TRunData& d, TNullPolicy nulls,
                  const TMapQuality& quality, const QStringList& written)
{
    const TSOMap& map = *dbsom.SOMap();
    const auto error = [&](double v) {
        return quality.Records > 0 ? QString::number(v, 'g', 6) : QStringLiteral("none");
    };
    const qint64 skipped = nulls == TNullPolicy::Skip ? d.Nulls.NullRecords : 0;
    const QString line =
        Format("%s: %d records used, %d skipped (NULLs); map %d x %d %s; quantization error %s, topographic error "
               "%s; clusters %d; wrote %s",
               {QString::fromLatin1(command), quality.Records, skipped, map.XDim(), map.YDim(),
                map.GridType() == gtHexagonal ? QStringLiteral("hex") : QStringLiteral("rect"),
                error(quality.QuantizationError), error(quality.TopographicError), dbsom.NumberOfClusters(),
                written.isEmpty() ? QStringLiteral("nothing") : written.join(QStringLiteral(", "))});
    std::fprintf(stderr, "sarnovel: %s\n", line.toUtf8().constData());
}

/// The assignments name their key column after the key field; it must not
/// take the name of one of the other columns.
void checkAssignmentKey(const TToolOptions& o, const QString& key)
{
    if (key.isEmpty() || (o.Assignments.isEmpty() && o.WriteTable.isEmpty()))
        return;
    for (const QString& column : AssignmentValueColumns())
        if (QString::compare(column, key.trimmed(), Qt::CaseInsensitive) == 0)
            throw EUsageError(Format("the key field %s has the name of a column of the assignments (%s)",
                                     {key, AssignmentValueColumns().join(QStringLiteral(", "))}));
}

/// The checks of the per-record outputs before a long run.
void checkRecordOutputs(const TToolOptions& o, const QString& key, TRunData& d)
{
    checkAssignmentKey(o, key);
    if (o.WriteTable.isEmpty())
        return;
    TTableTarget& t = d.Target;
    t.Alias = ToolDataAlias(o);
    t.Where = ToolDataPlace(o);
    t.Table = o.WriteTable;
    t.Replace = o.Replace;
    t.Select = o.SelectText();
    const TField* field = key.isEmpty() ? nullptr : d.Source->FindField(key);
    if (field) {
        t.KeyField = key;
        t.KeySourceName = field->FieldName();
        t.KeyType = field->DataType();
    }
    CheckNewTable(t);
}

/// The report and the per-record results read each record's winner distance
/// and runner-up from Compute instead of searching again.
void keepFitFor(const TToolOptions& o, TDBSOM& dbsom)
{
    dbsom.setKeepFit(!o.Report.isEmpty() || !o.Assignments.isEmpty() || !o.WriteTable.isEmpty() ||
                     !o.SaveModel.isEmpty() || !o.Html.isEmpty());
}

/// Queues the outputs of train and map that come after Compute. The table is
/// written once every file is staged and before any replaces its previous
/// version: a database that refuses leaves no file, and a file that cannot
/// be written leaves the database untouched.
void addRecordOutputs(TOutputFiles& outputs, const TToolOptions& o, TDBSOM& dbsom, const TRunData& d)
{
    if (!o.Assignments.isEmpty() || !o.WriteTable.isEmpty()) {
        TAssignments a = CollectAssignments(dbsom, d.Source);
        outputs.Add(o.Assignments, AssignmentsCsv(a));
        if (!o.WriteTable.isEmpty())
            outputs.BeforeRename([target = d.Target, a = std::move(a)] { WriteAssignmentsTable(target, a); });
    }
    if (!o.Codebook.isEmpty())
        outputs.Add(o.Codebook, CodebookCsv(dbsom, d.Scaling));
    if (!o.SaveScaling.isEmpty())
        outputs.Add(o.SaveScaling, ScalingFileBytes(d.Scaling));
}

/// The columns --html-columns names are read from the records before the
/// work starts; a missing one is refused with the dataset's message.
void checkHtmlColumns(const TToolOptions& o, const TRunData& d)
{
    for (const QString& name : o.HtmlColumns.value_or(QStringList()))
        d.Source->FieldByName(name);
}

/// The page of --html: every plane in the fields' own units, the records as
/// read and the run's report.
QByteArray htmlPage(const char* command, const TToolOptions& o, TDBSOM& dbsom, const TRunData& d,
                    const TMapPlanes& planes, const QJsonObject& report)
{
    SetToolActivity(QStringLiteral("writing the page"));
    THtmlPageInput in;
    in.DBSOM = &dbsom;
    in.Planes = &planes;
    in.Source = d.Source;
    in.Columns = o.HtmlColumns.value_or(QStringList());
    in.Report = report;
    const QString records = o.Sql.isEmpty() ? Format("table %s", {o.Table}) : QStringLiteral("a query");
    const QString place = o.Database.isEmpty() ? Format("alias %s", {o.Alias}) : QFileInfo(o.Database).fileName();
    in.Title = Format("sarnovel %s: %s of %s", {QString::fromLatin1(command), records, place});
    return HtmlPageBytes(in);
}

/// The saved map of the model or of --load-map. Loading a map draws fresh
/// random weights before it reads the stored ones; a fixed seed keeps even
/// that step the same on every run.
std::unique_ptr<TSOMap> loadSavedMapOnly(const TToolOptions& o, const TModelRun* model)
{
    SetToolActivity(Format("loading the map '%s'", {model ? o.Model : o.LoadMap}));
    RandSeed = 0;
    auto map = std::make_unique<TSOMap>();
    if (model)
        model->Model.LoadMap(*map, o.Model);
    else
        loadMapFile(*map, o.LoadMap);
    return map;
}

/// The saved map and settings into `loaded`, before any record is read;
/// returns the input fields the records are mapped by.
QStringList loadMapAndSettings(TLoaded& loaded, const TToolOptions& o, const TModelRun* model)
{
    auto map = loadSavedMapOnly(o, model);

    loaded.DBSOM = std::make_unique<TDBSOM>();
    TDBSOM& dbsom = *loaded.DBSOM;
    dbsom.setSOMap(map.release()); // the database map frees it
    if (model)
        model->Model.LoadSettings(dbsom, o.Model);
    else if (!o.LoadSettings.isEmpty())
        loadSettingsFile(dbsom, o.LoadSettings);
    // Loading fills the field list without rebuilding the field table;
    // assigning it rebuilds the table that Compute reads.
    const QStringList fields = o.Fields ? *o.Fields : dbsom.InputFieldNames();
    checkInputCount(*dbsom.SOMap(), fields);
    if (o.Key)
        dbsom.setKeyField(*o.Key);
    checkAssignmentKey(o, dbsom.KeyField());
    return fields;
}

/// The clustering of the loaded map as the options ask for it.
void setUpClusters(TLoaded& loaded, const TToolOptions& o, std::optional<int> clusters, const TModelRun* model)
{
    TDBSOM& dbsom = *loaded.DBSOM;
    checkAutoClusters(o, dbsom.SOMap()->NodeCount());
    dbsom.setClusterRestarts(o.ClusterRestarts);
    if (model)
        dbsom.setClusterSeed(model->Model.Seed);
    const int count = clusters.value_or(dbsom.NumberOfClusters());
    if (model && count > dbsom.SOMap()->NodeCount())
        throw Exception(Format("Model file '%s' is damaged: it asks for %d clusters of the %d neurons of its map",
                               {o.Model, count, dbsom.SOMap()->NodeCount()}));
    checkClusters(count, dbsom.SOMap()->NodeCount(), clusters.has_value());
    dbsom.setNumberOfClusters(count);
}

/// `model`, when given, stands for the map, settings and scaling files; `o`
/// then holds the model's own NULL policy (see modelOptions).
void loadSavedMap(TLoaded& loaded, const TToolOptions& o, std::optional<int> clusters,
                  const TModelRun* model)
{
    const QStringList fields = loadMapAndSettings(loaded, o, model);
    TDBSOM& dbsom = *loaded.DBSOM;
    loaded.Run = prepareData(o, &loaded.Owner, fields, dbsom.KeyField(), dbsom.SOMap(), model);
    checkRecordOutputs(o, dbsom.KeyField(), loaded.Run);
    loaded.Data = loaded.Run.Data;
    dbsom.setDataSet(loaded.Data);
    dbsom.setInputFieldNames(fields);
    // Settings saved elsewhere may ask for the auto-filter, which would leave
    // the dataset filtered to one cell after Compute.
    dbsom.setAutoFilter(false);
    setUpClusters(loaded, o, clusters, model);
}

/// A picture file that is also one of the run's other files would overwrite
/// what the run reads or writes. `pictures` are the files of `option`.
void checkPictureFiles(const TToolOptions& o, const QStringList& pictures, const char* option)
{
    struct TOther {
        const char* Option;
        QString Path;
        bool Read;
    };
    const TOther others[] = {
        {"--database", o.Database, true},         {"--load-map", o.LoadMap, true},
        {"--load-settings", o.LoadSettings, true}, {"--save-map", o.SaveMap, false},
        {"--save-settings", o.SaveSettings, false}, {"--report", o.Report, false},
        {"--load-scaling", o.LoadScaling, true},  {"--save-scaling", o.SaveScaling, false},
        {"--model", o.Model, true},               {"--save-model", o.SaveModel, false},
        {"--assignments", o.Assignments, false},  {"--codebook", o.Codebook, false},
        {"--html", o.Html, false},
    };
    for (const QString& picture : pictures) {
        const QString place = WrittenFilePlace(picture);
        for (const TOther& other : others) {
            if (other.Path.isEmpty())
                continue;
            if (place == (other.Read ? ReadFilePlace(other.Path) : WrittenFilePlace(other.Path)))
                throw EUsageError(Format("invalid value '%s' for option '%s': the same file as '%s' of '%s'",
                                         {other.Path, other.Option, QFileInfo(picture).fileName(),
                                          QString::fromLatin1(option)}));
        }
    }
}

void checkPlaneFiles(const TToolOptions& o, const QStringList& fields)
{
    checkPictureFiles(o, PlaneFilePaths(o.Planes, fields), "--planes");
}

/// The figures' files, checked against the other outputs and the pictures
/// of --planes.
void checkFigureFiles(const TToolOptions& o, const QStringList& fields)
{
    const QStringList figures = FigureFilePaths(o.Figures, fields);
    checkPictureFiles(o, figures, "--figures");
    if (o.Planes.isEmpty())
        return;
    for (const QString& picture : PlaneFilePaths(o.Planes, fields))
        for (const QString& figure : figures)
            if (WrittenFilePlace(picture) == WrittenFilePlace(figure))
                throw EUsageError(Format("invalid value '%s' for option '--figures': the same file as '%s' of "
                                         "'--planes'; give the figures another folder",
                                         {o.Figures, QFileInfo(picture).fileName()}));
}

/// The most clusters a run can end with, for the size of the legend.
int clusterBound(const TToolOptions& o, int clusters, int nodes)
{
    return o.ClustersAuto ? std::max(2, std::min(20, nodes - 1)) : clusters;
}

TVisualizeType planesScale(const TToolOptions& o)
{
    return o.Gray ? vtGrayScale : vtColor;
}

/// The model file that train --save-model writes: the streams as written to
/// --save-map and --save-settings, and what neither of them holds.
QByteArray modelBytes(const TToolOptions& o, TDBSOM& dbsom, const QByteArray& mapStream, const TRunData& run,
                      int clusters, const TMapQuality& quality, bool cancelled)
{
    TSOMModel m;
    m.MapStream = mapStream;
    m.SettingsStream = SettingsStreamBytes(dbsom);
    m.Fields = dbsom.InputFieldNames();
    m.KeyField = dbsom.KeyField();
    m.ScaleMethod = ScaleMethodName(run.Scaling.Method);
    for (const TFieldScaling& f : run.Scaling.Fields)
        m.Scaling.push_back({f.Field, f.Offset, f.Divisor});
    m.NullPolicy = NullPolicyName(o.Nulls);
    m.NullPolicyGiven = o.NullsGiven;
    m.Clusters = clusters;
    m.ClustersGiven = o.NumberOfClusters.has_value() || o.ClustersAuto;
    m.ClusterRestarts = o.ClusterRestarts;
    m.VisualizeMode = dbsom.VisualizeMode();
    m.Seed = o.Seed;
    m.InitializeType = dbsom.InitializeType();
    m.Cancelled = cancelled;
    if (!o.Database.isEmpty())
        m.Source[QStringLiteral("database")] = QFileInfo(o.Database).absoluteFilePath();
    else
        m.Source[QStringLiteral("alias")] = o.Alias;
    if (!o.Sql.isEmpty())
        m.Source[QStringLiteral("sql")] = o.Sql;
    else
        m.Source[QStringLiteral("table")] = o.Table;
    m.Created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    m.Records = static_cast<int>(quality.Records); // a training run holds its records in memory
    if (quality.Records > 0) {
        m.QuantizationError = quality.QuantizationError;
        m.TopographicError = quality.TopographicError;
    }
    return m.ToBytes();
}

/// Reads the model file of --model.
TModelRun readModel(const TToolOptions& o)
{
    SetToolActivity(Format("reading the model '%s'", {o.Model}));
    TModelRun run;
    run.Model = TSOMModel::FromBytes(readWholeFile(o.Model), o.Model);
    const TSOMModel& m = run.Model;
    run.Scaling.Method = m.ScaleMethod == QLatin1String("z")       ? TScaleMethod::ZScore
                         : m.ScaleMethod == QLatin1String("range") ? TScaleMethod::Range
                                                                   : TScaleMethod::None;
    for (const TSOMModelScaling& f : m.Scaling)
        run.Scaling.Fields.push_back({f.Field, f.Offset, f.Divisor});
    return run;
}

bool sameNames(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (QString::compare(a[i].trimmed(), b[i], Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

/// The options of a run on a model: an option that says something other
/// than the model would map the records otherwise than the training run
/// did, and is refused; one that says the same is taken. The model's NULL
/// policy and clusters apply; its fields, key, display mode and scaling
/// come with its streams.
TToolOptions modelOptions(const TToolOptions& o, const TSOMModel& m)
{
    auto refuse = [&](const char* option, const QString& given, const QString& trained) {
        throw EUsageError(Format("%s %s contradicts the model %s, which was trained with %s",
                                 {QString::fromLatin1(option), given, o.Model, trained}));
    };
    auto with = [](const char* option, const QString& value) { return QString::fromLatin1(option) + QLatin1Char(' ') + value; };
    if (o.Fields && !sameNames(*o.Fields, m.Fields))
        refuse("--fields", o.Fields->join(QLatin1Char(',')), with("--fields", m.Fields.join(QLatin1Char(','))));
    if (o.ScaleGiven && ScaleMethodName(o.Scale) != m.ScaleMethod)
        refuse("--scale", ScaleMethodName(o.Scale), with("--scale", m.ScaleMethod));
    if (o.NullsGiven && NullPolicyName(o.Nulls) != m.NullPolicy)
        refuse("--nulls", NullPolicyName(o.Nulls), with("--nulls", m.NullPolicy));
    if (o.ClustersAuto)
        refuse("--clusters", QStringLiteral("auto"), with("--clusters", QString::number(m.Clusters)));
    if (o.ClusterRestarts != 1 && o.ClusterRestarts != m.ClusterRestarts)
        refuse("--restarts", QString::number(o.ClusterRestarts),
               m.ClusterRestarts == 1 ? QStringLiteral("no --restarts") : with("--restarts", QString::number(m.ClusterRestarts)));
    if (o.NumberOfClusters && *o.NumberOfClusters != m.Clusters)
        refuse("--clusters", QString::number(*o.NumberOfClusters), with("--clusters", QString::number(m.Clusters)));
    if (o.Key && QString::compare(o.Key->trimmed(), m.KeyField, Qt::CaseInsensitive) != 0)
        refuse("--key", *o.Key, m.KeyField.isEmpty() ? QStringLiteral("no --key") : with("--key", m.KeyField));
    const auto visualize = [](TVisualizeMode v) { return v == vmAvg ? QStringLiteral("avg") : QStringLiteral("max"); };
    if (o.VisualizeMode && *o.VisualizeMode != m.VisualizeMode)
        refuse("--visualize", visualize(*o.VisualizeMode), with("--visualize", visualize(m.VisualizeMode)));

    TToolOptions e = o;
    e.Fields.reset();
    e.Key.reset();
    e.VisualizeMode.reset();
    e.Nulls = m.NullPolicy == QLatin1String("skip")   ? TNullPolicy::Skip
              : m.NullPolicy == QLatin1String("fail") ? TNullPolicy::Fail
                                                      : TNullPolicy::Zero;
    // The report names the policy when the training run was given one.
    e.NullsGiven = o.NullsGiven || m.NullPolicyGiven;
    e.NumberOfClusters = m.Clusters;
    // The clusters of the training run: its restarts from its seed.
    e.ClusterRestarts = m.ClusterRestarts;
    return e;
}

/// The components of the records as the map will see them (scaled, and of
/// unit length on a normalised map), from a map and database map of their
/// own: they draw random numbers, so this runs before the seed is set.
TAutoSize chooseSize(const TToolOptions& o, TDataSet* data)
{
    TAutoSize chosen;
    {
        TDBSOM probe;
        auto* map = new TSOMap;
        probe.setSOMap(map); // the database map frees it
        map->setNormalized(o.Normalized);
        probe.setDataSet(data);
        probe.setInputFieldNames(*o.Fields);
        chosen.Pca = InputsPca(probe);
    }
    chosen.Size = AutoMapSize(chosen.Pca, o.GridType.value_or(gtRectangle));
    if (o.XDim)
        chosen.Size.XDim = *o.XDim;
    if (o.YDim)
        chosen.Size.YDim = *o.YDim;
    return chosen;
}

/// The one line that says the size chosen and why.
QString sizeLine(const TAutoSize& a, const TSOMap& map)
{
    return QString::asprintf("size auto: %d x %d %s (5*sqrt(%d) = %.0f neurons, main directions %.3g : %.3g)",
                             map.XDim(), map.YDim(), map.GridType() == gtHexagonal ? "hexagonal" : "rectangular",
                             a.Pca.Records, 5.0 * std::sqrt(static_cast<double>(a.Pca.Records)),
                             std::sqrt(a.Pca.Eigenvalue[0]), std::sqrt(a.Pca.Eigenvalue[1]));
}

QJsonObject sizeReport(const TAutoSize& a, const TSOMap& map)
{
    return QJsonObject{{QStringLiteral("method"), QStringLiteral("auto")},
                       {QStringLiteral("records"), a.Pca.Records},
                       {QStringLiteral("eigenvalues"), QJsonArray{a.Pca.Eigenvalue[0], a.Pca.Eigenvalue[1]}},
                       {QStringLiteral("xdim"), map.XDim()},
                       {QStringLiteral("ydim"), map.YDim()}};
}

/// The database map's properties from the options, in the order every
/// training run sets them. Returns the --auto choices to show.
QStringList setUpTraining(const TToolOptions& o, TDBSOM& dbsom, int clusters)
{
    dbsom.setVisualizeMode(o.VisualizeMode.value_or(dbsom.VisualizeMode()));
    dbsom.setKeyField(o.Key.value_or(dbsom.KeyField()));
    dbsom.setAutoFilter(false);
    dbsom.setInitializeType(o.InitializeType.value_or(dbsom.InitializeType()));
    dbsom.setTrainRateInit(o.TrainRateInit.value_or(dbsom.TrainRateInit()));
    dbsom.setTrainRateEnd(o.TrainRateEnd.value_or(dbsom.TrainRateEnd()));
    QStringList autoChoices = o.AutoChoices;
    if (o.RadiusAuto) {
        // --auto: the neighbourhood starts over half the map and ends at the
        // next neurons.
        const double init = std::max(dbsom.SOMap()->XDim(), dbsom.SOMap()->YDim()) / 2.0;
        dbsom.setNeighborhoodInit(init);
        dbsom.setNeighborhoodEnd(1.0);
        autoChoices << QStringLiteral("--radius ") + QString::number(init, 'g', QLocale::FloatingPointShortest)
                           + QStringLiteral(",1");
    } else {
        dbsom.setNeighborhoodInit(o.NeighborhoodInit.value_or(dbsom.NeighborhoodInit()));
        dbsom.setNeighborhoodEnd(o.NeighborhoodEnd.value_or(dbsom.NeighborhoodEnd()));
    }
    dbsom.setTrainType(o.TrainType.value_or(dbsom.TrainType()));
    // --epochs alone shrinks the rate and radius over its first half.
    dbsom.setTrainEpoch(o.TrainEpoch.value_or(o.EpochCounter ? std::max(1, *o.EpochCounter / 2)
                                                             : dbsom.TrainEpoch()));
    dbsom.setEpochCounter(o.EpochCounter.value_or(dbsom.EpochCounter()));
    dbsom.setNumberOfClusters(clusters);
    dbsom.setClusterRestarts(o.ClusterRestarts);
    dbsom.setClusterSeed(o.Seed);
    return autoChoices;
}

/// Trains the database map with the progress line on a terminal; a first
/// Ctrl-C cancels after the running step. `before` says what the run must
/// say first (warnings, choices). True when the training was cancelled
/// before its last step: a request during the last one changes nothing.
bool trainWithProgress(const TToolOptions& o, TDBSOM& dbsom, const std::function<void()>& before)
{
    bool cancelRequested = false;
    TProgressBar progress(TProgressBar::Wanted(o.Quiet), 0, dbsom.EpochCounter());
    TInterruptGuard interrupt;
    TSOMap* trained = dbsom.SOMap();
    dbsom.setAfterTrainStep([&](TObject*) {
        progress.Step(dbsom.Epoch(), trained->Alpha(), trained->Neighborhood(), dbsom.Correction());
        if (TInterruptGuard::Requested() && !cancelRequested) {
            cancelRequested = true;
            dbsom.CancelTrain();
        }
    });
    if (before)
        before();
    SetToolActivity(Format("training a %d x %d map on %d input fields",
                           {dbsom.SOMap()->XDim(), dbsom.SOMap()->YDim(), static_cast<int>(o.Fields->size())}));
    dbsom.Train();
    dbsom.setAfterTrainStep({});
    return cancelRequested && dbsom.Epoch() < dbsom.EpochCounter() - 1;
}

/// train --stream: the records are counted, the training's draws worked out
/// from the count, and only the drawn records fetched; the map and settings
/// streams are written, the same bytes as a run without --stream gives.
int runStreamTrain(const TToolOptions& o)
{
    for (const QString& path : {o.SaveMap, o.SaveSettings})
        if (!path.isEmpty())
            CheckOutputFile(path);
    TComponent owner;
    SetToolActivity(QStringLiteral("counting the records"));
    const TStreamSource source = StreamSource(o);
    if (!o.Table.isEmpty()) {
        // The table's columns without its rows, for the messages of the run
        // that reads them all.
        TDataSet* head = OpenToolDataSet(o, &owner, QStringLiteral("SELECT * FROM ") + QuoteSqlIdentifier(o.Table)
                                                        + QStringLiteral(" LIMIT 0"));
        for (const QString& name : *o.Fields)
            if (!head->FindField(name))
                throw Exception(UnknownFieldMessage(*head, name));
        if (o.Key && !o.Key->isEmpty() && !head->FindField(*o.Key))
            throw Exception(Format("Key field %s not found", {*o.Key}));
        delete head;
    }
    const std::int64_t count = CountStreamRecords(source);
    if (count > std::numeric_limits<std::int32_t>::max())
        throw Exception(Format("The source holds %s records; a streamed training draws from at most %d",
                               {QString::number(count), std::numeric_limits<std::int32_t>::max()}));
    if (count == 0)
        throw Exception(QStringLiteral("Train dataset has no records"));

    SetToolActivity(QStringLiteral("building the map"));
    // As without --stream: the seed, the map, then the database map.
    RandSeed = o.Seed;
    auto map = std::make_unique<TSOMap>();
    map->setNormalized(o.Normalized);
    map->setXDim(o.XDim.value_or(map->XDim()));
    map->setYDim(o.YDim.value_or(map->YDim()));
    map->setGridType(o.GridType.value_or(map->GridType()));
    TDBSOM dbsom;
    const int clusters = o.NumberOfClusters.value_or(dbsom.NumberOfClusters());
    checkClusters(clusters, map->NodeCount(), o.NumberOfClusters.has_value());
    dbsom.setSOMap(map.release()); // the database map frees it
    dbsom.setInputFieldNames(*o.Fields);
    setUpTraining(o, dbsom, clusters);

    SetToolActivity(QStringLiteral("fetching the drawn records"));
    const std::vector<std::int32_t> drawn = dbsom.DrawnRecords(static_cast<std::int32_t>(count));
    std::int64_t fetched = 0;
    TMemoryDataSet* data = FetchStreamRecords(source, *o.Fields, drawn, &owner, &fetched, o.Key.value_or(QString()));
    dbsom.setDataSet(data);
    dbsom.setRecordPlan(static_cast<std::int32_t>(count), drawn);

    const bool cancelled = trainWithProgress(o, dbsom, {});
    checkTrainedWeights(dbsom);

    SetToolActivity(QStringLiteral("writing the outputs"));
    TOutputFiles outputs;
    outputs.Add(o.SaveMap, MapStreamBytes(*dbsom.SOMap()));
    if (!o.SaveSettings.isEmpty())
        outputs.Add(o.SaveSettings, SettingsStreamBytes(dbsom));
    outputs.Commit();
    if (!o.Quiet) {
        const TSOMap& m = *dbsom.SOMap();
        const QStringList written = writtenNames(o);
        const QString line = Format(
            "train --stream: %s records counted, the %s that training draws fetched; map %d x %d %s; wrote %s",
            {QString::number(count), QString::number(fetched), m.XDim(), m.YDim(),
             m.GridType() == gtHexagonal ? QStringLiteral("hex") : QStringLiteral("rect"),
             written.isEmpty() ? QStringLiteral("nothing") : written.join(QStringLiteral(", "))});
        std::fprintf(stderr, "sarnovel: %s\n", line.toUtf8().constData());
    }
    return cancelled ? ExitCancelled : 0;
}

/// The count of a --table that holds more records than --stream-above, for
/// a run that then streams; nothing when the run stays as it is: no
/// --table, a threshold of 0, a source the streamed run does not read (a
/// server's table without a stable order; any server's with `serverToo`
/// false) or a count at or below the threshold. A source that cannot be
/// counted is left to the run, which says what is wrong in its own words.
std::optional<std::int64_t> countAboveStreamThreshold(const TToolOptions& o, bool serverToo)
{
    if (o.Stream || o.StreamAbove <= 0 || o.Table.isEmpty())
        return std::nullopt;
    try {
        const TStreamSource source = StreamSource(o);
        if (source.Server && !serverToo)
            return std::nullopt;
        if (const std::int64_t count = CountStreamRecords(source); count > o.StreamAbove)
            return count;
    } catch (const Exception&) {
    }
    return std::nullopt;
}

/// The one line that says a run streams because of its count.
void sayStreamChosen(const TToolOptions& o, std::int64_t count, const char* doing)
{
    if (o.Quiet)
        return;
    std::fprintf(stderr, "sarnovel: %s\n",
                 Format("%d records, more than --stream-above %d: %s with --stream",
                        {static_cast<qint64>(count), static_cast<qint64>(o.StreamAbove), QString::fromLatin1(doing)})
                     .toUtf8()
                     .constData());
}

} // namespace ToolSteps

using namespace ToolSteps;

int RunTrain(const TToolOptions& o)
{
    if (o.Stream)
        return runStreamTrain(o);
    // The streamed training writes the same map and settings; it is chosen
    // only where those are all the run writes.
    if (TrainStreamRefusal(o).isEmpty())
        if (const std::optional<std::int64_t> count = countAboveStreamThreshold(o, true)) {
            sayStreamChosen(o, *count, "training");
            return runStreamTrain(o);
        }
    return RunTrainInMemory(o);
}


/// Records per batch of `map --stream`: 65 536, or for tests the positive
/// number in SARNOVEL_STREAM_BATCH, so that a small table runs in several
/// batches.
int streamBatchSize()
{
    bool ok = false;
    const int given = qEnvironmentVariableIntValue("SARNOVEL_STREAM_BATCH", &ok);
    return ok && given > 0 ? given : 65536;
}

/// The batch of `limit` records from record `offset` on, in the order the
/// statement gives them.
QString streamWindow(const QString& select, qint64 offset, int limit)
{
    return QStringLiteral("SELECT * FROM (\n") + select + QStringLiteral("\n) AS sarnovel_stream LIMIT ") +
           QString::number(limit) + QStringLiteral(" OFFSET ") + QString::number(offset);
}

/// The NULLs of one batch, scanned with its place among the records, added
/// to `total`.
void addNullFacts(TNullFacts& total, const TNullFacts& batch)
{
    if (batch.NullRecords > 0 && total.NullRecords == 0) {
        total.FirstRecord = batch.FirstRecord;
        total.FirstKey = batch.FirstKey;
        total.FirstKeyNull = batch.FirstKeyNull;
    }
    total.HasKey = batch.HasKey;
    total.Records += batch.Records;
    total.NullRecords += batch.NullRecords;
}

/// The options whose outputs need every record in memory at once.
void refuseStreamOptions(const TToolOptions& o)
{
    const auto refuse = [](const char* option) {
        throw EUsageError(Format("'--stream' cannot be combined with '%s': it needs every record in memory; "
                                 "leave out one of the two",
                                 {QString::fromLatin1(option)}));
    };
    if (!o.Planes.isEmpty())
        refuse("--planes");
    if (!o.Figures.isEmpty())
        refuse("--figures");
    if (!o.Html.isEmpty())
        refuse("--html");
    if (!o.Codebook.isEmpty())
        refuse("--codebook");
    if (o.ClustersAuto)
        refuse("--clusters auto");
    if (o.Scale != TScaleMethod::None)
        refuse("--scale");
}

/// map --stream: the records read in batches of streamBatchSize(), one
/// statement stepped forward, in the order the in-memory run reads them, each batch mapped by the database
/// map's own Compute; what the outputs need is added up batch by batch in
/// record order, so the assignments, the figures of fit and the hits are
/// those of the in-memory run. Only the per-neuron key lists are left out of
/// the report.
int runMapStreamed(const TToolOptions& given)
{
    refuseStreamOptions(given);
    for (const QString& path : {given.Report, given.Assignments})
        if (!path.isEmpty())
            CheckOutputFile(path);

    std::optional<TModelRun> model;
    if (!given.Model.isEmpty())
        model = readModel(given);
    const TToolOptions o = model ? modelOptions(given, model->Model) : given;
    TLoaded loaded;
    const QStringList fields = loadMapAndSettings(loaded, o, model ? &*model : nullptr);
    TDBSOM& dbsom = *loaded.DBSOM;
    const QString key = dbsom.KeyField();
    TRunData& run = loaded.Run;
    run.Scaling = savedScaling(o, fields, model ? &*model : nullptr);

    // A PostgreSQL table is read through a cursor in the order the run
    // without --stream reads it, which must stay the same from batch to
    // batch: by the key, then the primary key.
    {
        std::unique_ptr<TDataSet> probe(OpenToolDataSet(o, nullptr, streamWindow(o.SelectText(), 0, 0)));
        const QString driver = TDatabaseAliases::Instance().Database(ToolDataAlias(o)).driverName();
        if (driver == QLatin1String("QPSQL")) {
            if (o.Table.isEmpty())
                throw EUsageError(QStringLiteral("option '--stream' reads a database server's records by a "
                                                 "--table's key; an --sql text has no order that stays the same: "
                                                 "give --table"));
            if (ToolServerTableOrder(o, key).isEmpty())
                throw EUsageError(Format("option '--stream' needs the records of table %s in an order that stays "
                                         "the same: the table has no primary key, so give --key with a column that "
                                         "tells its records apart",
                                         {o.Table}));
        } else if (driver != QLatin1String("QSQLITE")) {
            throw EUsageError(Format("'--stream' reads SQLite and PostgreSQL databases only, not the %s driver of "
                                     "%s; map without '--stream'",
                                     {driver, ToolDataPlace(o)}));
        }
    }
    const int batch = streamBatchSize();
    const bool skip = o.Nulls == TNullPolicy::Skip;
    SetToolActivity(QStringLiteral("reading the records"));
    if (skip) {
        // The records left out are counted first: the run names them before
        // it maps the others.
        TComponent owner;
        auto* data = static_cast<TQuery*>(OpenToolDataSet(o, &owner, ToolSelectText(o, key), batch, true));
        for (qint64 offset = 0;; offset += batch) {
            if (offset > 0)
                data->NextBatch();
            const TNullFacts facts = ScanInputFields(*data, fields, key, offset);
            addNullFacts(run.Nulls, facts);
            if (facts.Records < batch)
                break;
        }
        if (run.Nulls.NullRecords > 0)
            run.Warnings << NullWarning(o.Nulls, run.Nulls);
    }
    const QString select = skip ? ToolSelectText(o, key, fields) : ToolSelectText(o, key);
    if (!o.WriteTable.isEmpty()) {
        // The key column takes the type of the key field as the first batch
        // gives it.
        TComponent owner;
        run.Source = OpenToolDataSet(o, &owner, streamWindow(select, 0, batch));
        checkRecordOutputs(o, key, run);
        run.Source = nullptr;
    }

    dbsom.setAutoFilter(false);
    setUpClusters(loaded, o, o.NumberOfClusters, model ? &*model : nullptr);
    if (o.VisualizeMode)
        dbsom.setVisualizeMode(*o.VisualizeMode);
    dbsom.setKeepFit(true);

    // The assignments grow batch by batch under a temporary name; the
    // report joins them at the end and all are put in place together.
    TOutputFiles outputs;
    TGrowingFile* assignments = o.Assignments.isEmpty() ? nullptr : &outputs.AddGrowing(o.Assignments);
    TSOMap& map = *dbsom.SOMap();
    std::vector<qint64> hits(static_cast<std::size_t>(map.NodeCount()), 0);
    TMapQuality quality;
    double distanceSum = 0.0;
    qint64 farApart = 0;
    TNullFacts nulls;
    // Train and map warn alike of unscaled fields.
    const bool warnRanges = !run.Scaling.Active() && !o.ScaleGiven;
    TFieldRanges ranges(fields);
    bool header = true;
    const auto mapAll = [&](const TAssignmentsSink* insert) {
        SetToolActivity(QStringLiteral("mapping the records"));
        // One statement, stepped forward batch by batch, the next batch read
        // while this one is mapped. Nothing here uses the reading connection
        // meanwhile: a table is written through a connection of its own.
        TComponent sourceOwner;
        auto* source = static_cast<TQuery*>(OpenToolDataSet(o, &sourceOwner, select, batch, true));
        for (qint64 offset = 0;; offset += batch) {
            if (offset > 0)
                source->NextBatch();
            // What is made of this batch goes with it, before the next one
            // replaces the records.
            TComponent owner;
            if (model && offset == 0)
                for (const QString& name : fields)
                    if (!source->FindField(name))
                        throw Exception(Format("Field %s not found: the model '%s' was trained on the input fields %s",
                                               {name, o.Model, fields.join(QLatin1Char(','))}));
            const TNullFacts facts = ScanInputFields(*source, fields, key, offset);
            if (!skip)
                addNullFacts(nulls, facts);
            if (warnRanges)
                ranges.AddScanned(*source);
            TDataSet* data = run.Scaling.Active() ? ScaledDataSet(*source, run.Scaling, &owner) : static_cast<TDataSet*>(source);
            CheckInputMagnitudes(*data, *source, fields, key, run.Scaling, &map, offset);
            dbsom.setDataSet(data);
            if (offset == 0)
                dbsom.setInputFieldNames(fields);
            dbsom.Compute();
            TRunData batchRun;
            batchRun.Source = source;
            checkFit(dbsom, batchRun, nullptr, offset);

            // The figures of fit in record order, as MeasureMapQuality sums them.
            const int records = data->RecordCount();
            std::vector<std::int32_t> winners(static_cast<std::size_t>(records), -1);
            const auto& lists = dbsom.NodeRecords();
            for (std::size_t n = 0; n < lists.size(); ++n) {
                hits[n] += static_cast<qint64>(lists[n].size());
                for (const std::int32_t r : lists[n])
                    winners[static_cast<std::size_t>(r)] = static_cast<std::int32_t>(n);
            }
            const auto& distances = dbsom.WinnerDistances();
            const auto& seconds = dbsom.RunnersUp();
            for (int r = 0; r < records; ++r) {
                const auto k = static_cast<std::size_t>(r);
                distanceSum += std::sqrt(distances[k]);
                if (seconds[k] >= 0 && map.CalcCoreDst(winners[k], seconds[k]) > 1)
                    ++farApart;
            }
            quality.Records += records;

            if (assignments || insert) {
                TAssignments a = CollectAssignments(dbsom, source);
                for (TAssignment& row : a.Rows)
                    row.Record += offset;
                if (assignments) {
                    assignments->Append(AssignmentsCsv(a, header));
                    header = false;
                }
                if (insert)
                    (*insert)(a);
            }
            dbsom.setDataSet(nullptr);
            // Ctrl-C or SIGTERM between batches: nothing is put in place.
            if (const int signal = TWriteSignalGuard::Signal())
                throw EWriteInterrupted(QStringLiteral("Interrupted while mapping the records; nothing was written"),
                                        128 + signal);
            if (records < batch)
                break;
        }
    };
    const auto finish = [&](const std::function<void()>* commitTable) {
        if (!skip) {
            run.Nulls = nulls;
            if (nulls.NullRecords > 0) {
                if (o.Nulls == TNullPolicy::Fail)
                    throw Exception(NullRefusal(nulls));
                run.Warnings << NullWarning(o.Nulls, nulls);
            }
        }
        if (const QString w = warnRanges ? ranges.Warning() : QString(); !w.isEmpty())
            run.Warnings << w;
        if (quality.Records > 0) {
            quality.QuantizationError = distanceSum / quality.Records;
            quality.TopographicError = static_cast<double>(farApart) / quality.Records;
        }
        if (!std::isfinite(quality.QuantizationError))
            throw Exception(Format("The quantization error is %s, which is not a finite number",
                                   {QString::number(quality.QuantizationError)}));
        const TClusterChoice clusterChoice = chooseClusters(o, dbsom);

        if (!o.Report.isEmpty()) {
            std::optional<TTrainingFacts> training;
            if (model)
                training = TTrainingFacts{model->Model.Seed, model->Model.InitializeType};
            QJsonObject report = BuildReport(QStringLiteral("map"), dbsom, quality, MapStreamBytes(map), training,
                                             model && model->Model.Cancelled, TReportKeys::InText);
            // The hits of every batch; the keys of a neuron would need every
            // record in memory.
            QJsonArray neurons = report.value(QStringLiteral("neurons")).toArray();
            for (int n = 0; n < neurons.size(); ++n) {
                QJsonObject neuron = neurons[n].toObject();
                neuron[QStringLiteral("hits")] = hits[static_cast<std::size_t>(n)];
                neuron.remove(QStringLiteral("keys"));
                neurons[n] = neuron;
            }
            report[QStringLiteral("neurons")] = neurons;
            report[QStringLiteral("streamed")] = QJsonObject{{QStringLiteral("omitted"),
                                                              QJsonArray{QStringLiteral("neurons.keys")}}};
            addRunFacts(report, o, run);
            addClusterFacts(report, clusterChoice);
            outputs.Add(o.Report, ReportText(report));
        }
        SetToolActivity(QStringLiteral("writing the outputs"));
        printWarnings(run.Warnings);
        // The table is committed once every file is staged and before any
        // replaces its previous version, as the in-memory run writes it.
        if (commitTable)
            outputs.BeforeRename(*commitTable);
        outputs.Commit();
    };
    if (o.WriteTable.isEmpty()) {
        // The table's writer has a guard of its own.
        TWriteSignalGuard guard;
        mapAll(nullptr);
        finish(nullptr);
    } else {
        WriteAssignmentsTableStreamed(run.Target,
                                      [&](const TAssignmentsSink& insert, const std::function<void()>& commit) {
                                          mapAll(&insert);
                                          finish(&commit);
                                      });
    }
    if (!o.Quiet)
        printSummary("map", dbsom, run, o.Nulls, quality, writtenNames(o));
    return 0;
}

/// map --in-database: the map, its settings and scaling are read here; the
/// records never leave the server. The neurons' clusters depend on the
/// weights alone: Compute on none of the records gives them.
int runMapInDatabase(const TToolOptions& o, const TModelRun* model)
{
    if (!o.Database.isEmpty())
        throw EUsageError(Format("option '--in-database' maps inside a PostgreSQL server; database '%s' is SQLite: "
                                 "map it without '--in-database'",
                                 {o.Database}));
    auto map = loadSavedMapOnly(o, model);
    TDBSOM dbsom;
    TSOMap& som = *map;
    dbsom.setSOMap(map.release());
    if (model)
        model->Model.LoadSettings(dbsom, o.Model);
    else if (!o.LoadSettings.isEmpty())
        loadSettingsFile(dbsom, o.LoadSettings);
    const QStringList fields = o.Fields ? *o.Fields : dbsom.InputFieldNames();
    checkInputCount(som, fields);
    if (o.Key)
        dbsom.setKeyField(*o.Key);
    checkAssignmentKey(o, dbsom.KeyField());

    TInDatabaseJob job;
    job.Alias = ToolDataAlias(o);
    job.Where = ToolDataPlace(o);
    job.Select = o.SelectText();
    job.Table = o.InDatabase;
    job.Replace = o.Replace;
    job.Fields = fields;
    job.Key = dbsom.KeyField();
    job.Nulls = o.Nulls;
    job.Map = &som;
    job.Scaling = savedScaling(o, fields, model);

    TComponent owner;
    TDataSet* none = OpenToolDataSet(o, &owner, QStringLiteral("SELECT * FROM (\n") + job.Select +
                                                    QStringLiteral("\n) AS sarnovel_source LIMIT 0"));
    dbsom.setDataSet(none);
    dbsom.setInputFieldNames(fields);
    dbsom.setAutoFilter(false);
    dbsom.setClusterRestarts(o.ClusterRestarts);
    if (model)
        dbsom.setClusterSeed(model->Model.Seed);
    const int count = o.NumberOfClusters.value_or(dbsom.NumberOfClusters());
    checkClusters(count, som.NodeCount(), o.NumberOfClusters.has_value());
    dbsom.setNumberOfClusters(count);
    SetToolActivity(QStringLiteral("clustering the neurons"));
    dbsom.Compute();
    for (int n = 0; n < som.NodeCount(); ++n)
        job.Clusters.push_back(dbsom.NodeCluster(n));
    // Nothing of the tool's own reading stays open on the connection.
    dbsom.setDataSet(nullptr);
    delete none;

    SetToolActivity(QStringLiteral("mapping the records in the server"));
    const qint64 records = MapInDatabase(job);
    if (!o.Quiet)
        std::fprintf(stderr, "sarnovel: map: %s\n",
                     Format("%d records mapped inside the server; map %d x %d %s; clusters %d; wrote tables %s, %s",
                            {records, som.XDim(), som.YDim(),
                             som.GridType() == gtHexagonal ? QStringLiteral("hex") : QStringLiteral("rect"),
                             dbsom.NumberOfClusters(), o.InDatabase, InDatabaseCodebookName(o.InDatabase)})
                         .toUtf8()
                         .constData());
    return 0;
}

int RunMap(const TToolOptions& given)
{
    if (given.Stream)
        return runMapStreamed(given);
    // The streamed mapping gives the same assignments and table; its report
    // leaves the neurons' keys out, so a run with --report stays as it is.
    const bool streamable = given.InDatabase.isEmpty() && given.Report.isEmpty() && given.Planes.isEmpty() &&
                            given.Figures.isEmpty() && given.Html.isEmpty() && given.Codebook.isEmpty() &&
                            !given.ClustersAuto && given.Scale == TScaleMethod::None && given.SaveScaling.isEmpty();
    if (streamable)
        if (const std::optional<std::int64_t> count = countAboveStreamThreshold(given, false)) {
            sayStreamChosen(given, *count, "mapping");
            TToolOptions streamed = given;
            streamed.Stream = true;
            return runMapStreamed(streamed);
        }
    if (!given.InDatabase.isEmpty()) {
        std::optional<TModelRun> model;
        if (!given.Model.isEmpty())
            model = readModel(given);
        return runMapInDatabase(model ? modelOptions(given, model->Model) : given, model ? &*model : nullptr);
    }
    return RunMapInMemory(given);
}

namespace {

/// Writes cell's listing into --output FILE or onto stdout.
int writeListing(const TToolOptions& o, const QByteArray& csv)
{
    if (!o.Output.isEmpty()) {
        TOutputFiles outputs;
        outputs.Add(o.Output, csv);
        outputs.Commit();
        return 0;
    }
    if (std::fwrite(csv.constData(), 1, csv.size(), stdout) != static_cast<std::size_t>(csv.size()) ||
        std::fflush(stdout) != 0)
        throw Exception(QStringLiteral("Cannot write to standard output"));
    return 0;
}

void checkCellPlace(const TToolOptions& o, const TSOMap& map)
{
    if (o.X >= map.XDim())
        throw EUsageError(Format("invalid value '%d' for option '--x': out of range 0..%d", {o.X, map.XDim() - 1}));
    if (o.Y >= map.YDim())
        throw EUsageError(Format("invalid value '%d' for option '--y': out of range 0..%d", {o.Y, map.YDim() - 1}));
}

/// cell --from-table: the rows of the written table whose cell is the one
/// asked for, in record order, joined by key to the records for the
/// --columns; the key and the columns are read from the records, so they
/// print as the mapping run prints them.
int runCellFromTable(const TToolOptions& o, const TModelRun* model)
{
    TLoaded loaded;
    loadMapAndSettings(loaded, o, model);
    const TSOMap& map = *loaded.DBSOM->SOMap();
    checkCellPlace(o, map);
    const QString key = loaded.DBSOM->KeyField();
    if (key.trimmed().isEmpty())
        throw EUsageError(QStringLiteral("option '--from-table' finds the records of the cell by their key, and the "
                                         "settings name no key field; list the cell without '--from-table'"));

    SetToolActivity(QStringLiteral("reading the written table"));
    TComponent owner;
    const QString select = o.SelectText();
    // The records' columns, without their rows: the listing's names, and
    // the refusals of the run that reads them all.
    TDataSet* records = OpenToolDataSet(o, &owner, QStringLiteral("SELECT * FROM (\n") + select +
                                                       QStringLiteral("\n) AS sarnovel_source LIMIT 0"));
    TField* keyField = records->FindField(key);
    if (!keyField)
        throw Exception(Format("Key field %s not found", {key}));
    QStringList header{key};
    QStringList picked{QStringLiteral("s.") + QuoteSqlIdentifier(keyField->FieldName()) +
                       QStringLiteral(" AS sarnovel_key")};
    const QStringList columns = o.Columns.value_or(QStringList());
    for (int i = 0; i < columns.size(); ++i) {
        TField* f = records->FieldByName(columns[i]);
        header << f->FieldName();
        picked << QStringLiteral("s.") + QuoteSqlIdentifier(f->FieldName()) + QStringLiteral(" AS sarnovel_c%1").arg(i);
    }

    const QString alias = ToolDataAlias(o);
    const QString where = ToolDataPlace(o);
    const QString kind = DatabaseObjectKind(alias, o.FromTable);
    if (kind.isEmpty())
        throw Exception(Format("Table '%s' not found in %s: give the table that 'map --write-table' wrote",
                               {o.FromTable, where}));
    if (kind != QLatin1String("table") && kind != QLatin1String("view"))
        throw Exception(Format("'%s' in %s is %s %s, not a table that 'map --write-table' wrote",
                               {o.FromTable, where, QStringLiteral("aeiou").contains(kind.front()) ? "an" : "a", kind}));
    const QString table = QuoteSqlIdentifier(o.FromTable);
    TDataSet* written =
        OpenToolDataSet(o, &owner, QStringLiteral("SELECT * FROM ") + table + QStringLiteral(" LIMIT 0"));
    QStringList missing;
    QHash<QString, QString> column; // the wanted name -> the table's own spelling
    for (const QString& name : QStringList{key} + AssignmentValueColumns()) {
        if (TField* f = written->FindField(name))
            column[name] = QuoteSqlIdentifier(f->FieldName());
        else
            missing << (name == key ? Format("%s (the key field)", {name}) : name);
    }
    if (!missing.isEmpty())
        throw Exception(Format("Table '%s' in %s is not one that 'map --write-table' wrote: it has no column%s %s",
                               {o.FromTable, where, missing.size() > 1 ? "s" : "", missing.join(QStringLiteral(", "))}));

    // The cell's rows first, so that their two values are the statement's
    // first parameters; a record whose key the records lack keeps its row
    // (LEFT JOIN) and is refused below.
    const QString sql =
        QStringLiteral("WITH sarnovel_cell AS (SELECT ") + column[key] + QStringLiteral(" AS sarnovel_k, ") +
        column[QStringLiteral("record")] + QStringLiteral(" AS sarnovel_n FROM ") + table + QStringLiteral(" WHERE ") +
        column[QStringLiteral("column")] + QStringLiteral(" = ? AND ") + column[QStringLiteral("row")] +
        QStringLiteral(" = ?)\nSELECT c.sarnovel_n, s.sarnovel_found, ") + picked.join(QStringLiteral(", ")) +
        QStringLiteral("\nFROM sarnovel_cell AS c LEFT JOIN (SELECT *, 1 AS sarnovel_found FROM (\n") + select +
        QStringLiteral("\n) AS sarnovel_source) AS s ON s.") + QuoteSqlIdentifier(keyField->FieldName()) +
        QStringLiteral(" = c.sarnovel_k\nORDER BY c.sarnovel_n");
    auto* cell = new TQuery(&owner);
    cell->setDatabaseName(alias);
    cell->SQL().Add(sql);
    cell->setParams({o.X, o.Y});
    cell->Open();

    QByteArray csv = CsvRecord(header);
    TField* number = cell->Fields(0);
    TField* found = cell->Fields(1);
    QString previous;
    for (cell->First(); !cell->Eof(); cell->Next()) {
        if (found->IsNull())
            throw Exception(Format("Table '%s' in %s puts record %s in cell (%d, %d), but no record has its key: the "
                                   "table was written from other records, or they changed since; list the cell "
                                   "without '--from-table'",
                                   {o.FromTable, where, number->AsString(), o.X, o.Y}));
        if (number->AsString() == previous)
            throw Exception(Format("Key field %s is not unique: %s names more than one record, so the rows of table "
                                   "'%s' cannot be joined back to theirs; list the cell without '--from-table'",
                                   {key, cell->Fields(2)->AsString(), o.FromTable}));
        previous = number->AsString();
        QStringList row;
        for (int i = 2; i < cell->FieldCount(); ++i)
            row << cell->Fields(i)->AsString();
        csv += CsvRecord(row);
    }
    return writeListing(o, csv);
}

} // namespace

int RunCell(const TToolOptions& given)
{
    if (!given.Output.isEmpty())
        CheckOutputFile(given.Output);
    std::optional<TModelRun> model;
    if (!given.Model.isEmpty())
        model = readModel(given);
    const TToolOptions o = model ? modelOptions(given, model->Model) : given;
    if (!o.FromTable.isEmpty())
        return runCellFromTable(o, model ? &*model : nullptr);
    TLoaded loaded;
    // The listing does not depend on the clusters; one cluster costs least.
    loadSavedMap(loaded, o, 1, model ? &*model : nullptr);
    TDBSOM& dbsom = *loaded.DBSOM;
    // The columns are listed as read, not as scaled.
    TDataSet& data = *loaded.Run.Source;
    const TSOMap& map = *dbsom.SOMap();

    checkCellPlace(o, map);

    const QString key = dbsom.KeyField();
    std::vector<TField*> columns;
    QStringList header;
    if (!key.isEmpty())
        header << key;
    for (const QString& name : o.Columns.value_or(QStringList())) {
        columns.push_back(data.FieldByName(name));
        header << columns.back()->FieldName();
    }
    if (header.isEmpty())
        throw EUsageError(QStringLiteral("Nothing to list: the settings name no key field and no --columns are given"));

    printWarnings(loaded.Run.Warnings);
    SetToolActivity(QStringLiteral("mapping the records"));
    dbsom.Compute();

    const int cell = o.Y * map.XDim() + o.X;
    QByteArray csv = CsvRecord(header);
    const auto& records = dbsom.NodeRecords()[cell];
    const QStringList& keys = dbsom.NodeKeys()[cell];
    for (std::size_t i = 0; i < records.size(); ++i) {
        QStringList row;
        if (!key.isEmpty())
            row << keys[static_cast<int>(i)];
        if (!columns.empty()) {
            // Record numbers count from the first record, as Compute made them.
            data.First();
            data.MoveBy(records[i]);
            for (TField* f : columns)
                row << f->AsString();
        }
        csv += CsvRecord(row);
    }
    return writeListing(o, csv);
}
