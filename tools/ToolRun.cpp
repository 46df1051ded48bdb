#include "ToolRun.h"

#include "Commands.h"
#include "Figures.h"
#include "Files.h"
#include "Output.h"
#include "Planes.h"
#include "ToolSteps.h"

#include <QLocale>

#include <algorithm>
#include <cstdio>

using namespace ToolSteps;

/// What a run holds between its steps.
struct TToolRun::TState {
    /// The options as the run uses them: a model's own for a map on one.
    TToolOptions O;
    bool Train = false;
    std::optional<TModelRun> Model;
    /// The records, the database map and the component that owns the
    /// datasets (declared before everything that refers into them, so that
    /// it goes after them).
    TLoaded Loaded;
    /// The key field the per-record outputs name their key column after.
    QString Key;
    std::optional<TAutoSize> AutoSize;
    /// The lines said before the first step (without the --auto warnings).
    QStringList AutoLines;
    /// The clusters the database map starts with, for the legend's size.
    int Clusters = 0;

    bool Computed = false;
    bool Cancelled = false;
    TClusterChoice Choice;
    QString ChoiceLine;
    QByteArray MapBytes;
    std::optional<TMapQuality> Quality;
    std::optional<QJsonObject> FileReport;
    std::optional<QJsonObject> ObjectReport;
    std::unique_ptr<TSharedPlanes> SharedPlanes;

    TDBSOM& DBSOM() { return *Loaded.DBSOM; }
    TRunData& Run() { return Loaded.Run; }

    /// The fit, measured on first use: a run that writes nothing that needs
    /// it measures it after its outputs, for the summary.
    const TMapQuality& MeasuredQuality()
    {
        if (!Quality)
            Quality = MeasureMapQuality(DBSOM());
        return *Quality;
    }

    QJsonObject BuildRunReport(TReportKeys keys)
    {
        TDBSOM& dbsom = DBSOM();
        QJsonObject report;
        if (Train) {
            const TTrainingFacts facts{O.Seed, dbsom.InitializeType()};
            report = BuildReport(QStringLiteral("train"), dbsom, MeasuredQuality(), MapBytes, facts, Cancelled, keys);
        } else {
            // A model knows how its map was trained, so its report says so
            // as the training run's did.
            std::optional<TTrainingFacts> training;
            if (Model)
                training = TTrainingFacts{Model->Model.Seed, Model->Model.InitializeType};
            report = BuildReport(QStringLiteral("map"), dbsom, MeasuredQuality(), MapBytes, training,
                                 Model && Model->Model.Cancelled, keys);
        }
        addRunFacts(report, O, Run());
        addClusterFacts(report, Choice);
        if (AutoSize)
            report[QStringLiteral("size")] = sizeReport(*AutoSize, *dbsom.SOMap());
        return report;
    }

    /// The report as the file holds it, the neurons' keys left to the text.
    const QJsonObject& TextReport()
    {
        if (!FileReport)
            FileReport = BuildRunReport(TReportKeys::InText);
        return *FileReport;
    }

    TSharedPlanes& Planes()
    {
        if (!SharedPlanes)
            SharedPlanes = std::make_unique<TSharedPlanes>(DBSOM(), Run().Scaling);
        return *SharedPlanes;
    }
};

/// The steps as the tool's own commands take them, which print as they go
/// and reach what the run keeps.
struct TToolRunAccess {
    static TToolRun::TState& State(TToolRun& run) { return *run.d; }

    static std::unique_ptr<TToolRun> New() { return std::unique_ptr<TToolRun>(new TToolRun); }

    /// `keepFit`: the fit is kept whatever the outputs, for a caller that
    /// names its outputs only afterwards.
    static std::unique_ptr<TToolRun> PrepareTrain(const TToolOptions& o, bool keepFit)
    {
        std::unique_ptr<TToolRun> run = New();
        TToolRun::TState& s = *run->d;
        s.O = o;
        s.Train = true;
        TLoaded& l = s.Loaded;
        s.Key = o.Key.value_or(QString());
        checkAssignmentKey(o, s.Key);
        l.Run = prepareData(o, &l.Owner, *o.Fields, s.Key);
        l.Data = l.Run.Data;
        TDataSet* data = l.Data;
        checkRecordOutputs(o, s.Key, l.Run);
        checkHtmlColumns(o, l.Run);

        SetToolActivity(QStringLiteral("building the map"));
        if (o.SizeAuto)
            s.AutoSize = chooseSize(o, data);

        // The construction order decides the random draws: the seed, the map
        // and its published properties, then the database map's in
        // declaration order.
        RandSeed = o.Seed;
        auto map = std::make_unique<TSOMap>();
        map->setNormalized(o.Normalized);
        map->setXDim(o.XDim.value_or(s.AutoSize ? s.AutoSize->Size.XDim : map->XDim()));
        map->setYDim(o.YDim.value_or(s.AutoSize ? s.AutoSize->Size.YDim : map->YDim()));
        map->setGridType(o.GridType.value_or(map->GridType()));

        l.DBSOM = std::make_unique<TDBSOM>();
        TDBSOM& dbsom = *l.DBSOM;
        checkAutoClusters(o, map->NodeCount());
        // Auto clusters the computed map afresh; 2 is the cheapest start.
        const int clusters = o.ClustersAuto ? 2 : o.NumberOfClusters.value_or(dbsom.NumberOfClusters());
        checkClusters(clusters, map->NodeCount(), o.NumberOfClusters.has_value());
        addRangeWarning(l.Run, o, *o.Fields);
        if (data->RecordCount() > 0 && map->NodeCount() > data->RecordCount())
            l.Run.Warnings << Format("warning: the map has %d neurons for %d records, so many neurons stay empty; a "
                                     "smaller --xdim and --ydim fit the records better",
                                     {map->NodeCount(), data->RecordCount()});
        if (!o.Planes.isEmpty())
            CheckPictureSize(map->XDim(), map->YDim(), map->GridType(),
                             static_cast<int>(PlaneDataFields(*o.Fields).size()), o.Zoom);
        if (!o.Figures.isEmpty())
            CheckFigureSize(map->XDim(), map->YDim(), map->GridType(), *o.Fields,
                            clusterBound(o, clusters, map->NodeCount()), o.Zoom);

        dbsom.setSOMap(map.release()); // the database map frees it
        dbsom.setDataSet(data);
        dbsom.setInputFieldNames(*o.Fields);
        const QStringList autoChoices = setUpTraining(o, dbsom, clusters);
        s.Clusters = clusters;
        if (o.Auto)
            s.AutoLines << QStringLiteral("auto: ") + autoChoices.join(QLatin1Char(' '));
        if (s.AutoSize)
            s.AutoLines << sizeLine(*s.AutoSize, *dbsom.SOMap());
        // Keeping the fit changes no training step.
        if (keepFit)
            dbsom.setKeepFit(true);
        else
            keepFitFor(o, dbsom);
        return run;
    }

    static std::unique_ptr<TToolRun> PrepareMap(const TToolOptions& given, bool keepFit)
    {
        std::unique_ptr<TToolRun> run = New();
        TToolRun::TState& s = *run->d;
        if (!given.Model.isEmpty())
            s.Model = readModel(given);
        const TModelRun* model = s.Model ? &*s.Model : nullptr;
        s.O = model ? modelOptions(given, model->Model) : given;
        const TToolOptions& o = s.O;
        TLoaded& l = s.Loaded;
        // Auto clusters the computed map afresh; 1 cluster costs least before.
        loadSavedMap(l, o, o.ClustersAuto ? std::optional<int>(1) : o.NumberOfClusters, model);
        TDBSOM& dbsom = *l.DBSOM;
        s.Key = dbsom.KeyField();
        checkHtmlColumns(o, l.Run);
        if (o.VisualizeMode)
            dbsom.setVisualizeMode(*o.VisualizeMode);
        if (!o.Planes.isEmpty()) {
            const TSOMap& map = *dbsom.SOMap();
            const QStringList fields = dbsom.InputFieldNames();
            checkPlaneFiles(o, fields);
            CheckPictureSize(map.XDim(), map.YDim(), map.GridType(), static_cast<int>(PlaneDataFields(fields).size()),
                             o.Zoom);
        }
        if (!o.Figures.isEmpty()) {
            const TSOMap& map = *dbsom.SOMap();
            checkFigureFiles(o, dbsom.InputFieldNames());
            CheckFigureSize(map.XDim(), map.YDim(), map.GridType(), dbsom.InputFieldNames(),
                            clusterBound(o, dbsom.NumberOfClusters(), map.NodeCount()), o.Zoom);
        }
        addRangeWarning(l.Run, o, dbsom.InputFieldNames());
        s.Clusters = dbsom.NumberOfClusters();
        if (keepFit)
            dbsom.setKeepFit(true);
        else
            keepFitFor(o, dbsom);
        return run;
    }

    /// The checks that the tool makes of these outputs before its run.
    static void CheckOutputs(TToolRun::TState& s, const TToolOptions& w)
    {
        TDBSOM& dbsom = s.DBSOM();
        const QStringList fields = s.Train ? *s.O.Fields : dbsom.InputFieldNames();
        CheckDistinctToolFiles(w);
        if (!w.Figures.isEmpty())
            checkFigureFiles(w, fields);
        for (const QString& path : {w.SaveMap, w.SaveSettings, w.Report, w.Assignments, w.Codebook, w.SaveModel,
                                    w.Html})
            if (!path.isEmpty())
                CheckOutputFile(path);
        checkRecordOutputs(w, s.Key, s.Run());
        checkHtmlColumns(w, s.Run());
        if (!w.Figures.isEmpty()) {
            const TSOMap& map = *dbsom.SOMap();
            CheckFigureSize(map.XDim(), map.YDim(), map.GridType(), fields,
                            clusterBound(w, s.Clusters, map.NodeCount()), w.Zoom);
        }
    }

    /// Writes the outputs `w` names, all or none. `check`: make the checks
    /// the tool makes before its run (a run of the tool made them then).
    static void Write(TToolRun::TState& s, const TToolOptions& w, bool check)
    {
        if (!s.Computed)
            throw Exception(QStringLiteral("The run has no outputs before its records are mapped (Computed)"));
        if (check)
            CheckOutputs(s, w);
        TMadeFolder figures(w.Figures, check && !w.Figures.isEmpty() && CheckPlanesFolder(w.Figures));
        TDBSOM& dbsom = s.DBSOM();
        TRunData& run = s.Run();
        const char* command = s.Train ? "train" : "map";

        TOutputFiles outputs;
        if (s.Train) {
            outputs.Add(w.SaveMap, s.MapBytes);
            if (!w.SaveSettings.isEmpty())
                outputs.Add(w.SaveSettings, SettingsStreamBytes(dbsom));
        }
        if (!w.Report.isEmpty() || !w.Html.isEmpty() || (s.Train && !w.SaveModel.isEmpty()))
            checkFit(dbsom, run, &s.MeasuredQuality());
        if (!w.Report.isEmpty() || !w.Html.isEmpty()) {
            const QJsonObject& report = s.TextReport();
            if (!w.Report.isEmpty())
                outputs.Add(w.Report, ReportText(report, &dbsom.NodeKeys()));
            if (!w.Html.isEmpty())
                outputs.Add(w.Html, htmlPage(command, w, dbsom, run, s.Planes().Get(), report));
        }
        if (s.Train && !w.SaveModel.isEmpty())
            outputs.Add(w.SaveModel,
                        modelBytes(w, dbsom, s.MapBytes, run, s.Choice.Chosen, s.MeasuredQuality(), s.Cancelled));
        if (!w.Planes.isEmpty()) {
            SetToolActivity(QStringLiteral("drawing the pictures"));
            AddPlaneFiles(outputs, dbsom, w.Planes, w.Zoom, planesScale(w));
        }
        if (!w.Figures.isEmpty()) {
            SetToolActivity(QStringLiteral("drawing the figures"));
            AddFigureFiles(outputs, s.Planes().Get(), w.Figures, w.Zoom, w.Palette);
        }
        SetToolActivity(QStringLiteral("writing the outputs"));
        addRecordOutputs(outputs, w, dbsom, run);
        outputs.Commit();
        figures.Keep();
    }

    static void SayChoice(const TToolRun::TState& s)
    {
        if (!s.O.Quiet && !s.ChoiceLine.isEmpty())
            std::fprintf(stderr, "sarnovel: %s\n", s.ChoiceLine.toUtf8().constData());
    }
};

namespace ToolSteps {

int RunTrainInMemory(const TToolOptions& o)
{
    if (!o.Planes.isEmpty())
        checkPlaneFiles(o, *o.Fields);
    if (!o.Figures.isEmpty())
        checkFigureFiles(o, *o.Fields);
    for (const QString& path : {o.SaveMap, o.SaveSettings, o.Report, o.SaveScaling, o.Assignments, o.Codebook,
                                o.SaveModel, o.Html})
        if (!path.isEmpty())
            CheckOutputFile(path);
    TMadeFolder planes(o.Planes, !o.Planes.isEmpty() && CheckPlanesFolder(o.Planes));
    TMadeFolder figures(o.Figures, !o.Figures.isEmpty() && CheckPlanesFolder(o.Figures));

    const std::unique_ptr<TToolRun> run = TToolRunAccess::PrepareTrain(o, false);
    auto& s = TToolRunAccess::State(*run);
    TDBSOM& dbsom = s.DBSOM();
    const bool cancelled = trainWithProgress(o, dbsom, [&] {
        if (!o.Quiet)
            printWarnings(s.AutoLines);
        printWarnings(s.Run().Warnings);
    });
    // Before Compute, which would place records by weights that are no
    // numbers.
    checkTrainedWeights(dbsom);
    SetToolActivity(QStringLiteral("mapping the records"));
    dbsom.Compute();
    run->Computed(cancelled);
    TToolRunAccess::SayChoice(s);
    TToolRunAccess::Write(s, o, false);
    planes.Keep();
    figures.Keep();
    if (!o.Quiet) {
        // Measured after every output is written, so that it changes none.
        printSummary("train", dbsom, s.Run(), o.Nulls, s.MeasuredQuality(), writtenNames(o));
        if (!o.XDim && !o.YDim && !o.SizeAuto && !o.ScaleGiven && !o.NumberOfClusters && !o.ClustersAuto)
            std::fprintf(stderr, "sarnovel: hint: --auto chooses the map size, scaling and clusters from the data\n");
    }
    return cancelled ? ExitCancelled : 0;
}

int RunMapInMemory(const TToolOptions& given)
{
    for (const QString& path : {given.Report, given.SaveScaling, given.Assignments, given.Codebook, given.Html})
        if (!path.isEmpty())
            CheckOutputFile(path);
    TMadeFolder planes(given.Planes, !given.Planes.isEmpty() && CheckPlanesFolder(given.Planes));
    TMadeFolder figures(given.Figures, !given.Figures.isEmpty() && CheckPlanesFolder(given.Figures));

    const std::unique_ptr<TToolRun> run = TToolRunAccess::PrepareMap(given, false);
    auto& s = TToolRunAccess::State(*run);
    const TToolOptions& o = s.O;
    TDBSOM& dbsom = s.DBSOM();
    printWarnings(s.Run().Warnings);
    SetToolActivity(QStringLiteral("mapping the records"));
    dbsom.Compute();
    run->Computed(false);
    TToolRunAccess::SayChoice(s);
    TToolRunAccess::Write(s, o, false);
    planes.Keep();
    figures.Keep();
    if (!o.Quiet)
        printSummary("map", dbsom, s.Run(), o.Nulls, s.MeasuredQuality(), writtenNames(o));
    return 0;
}

} // namespace ToolSteps

TToolRun::TToolRun() : d(std::make_unique<TState>()) {}

TToolRun::~TToolRun() = default;

std::unique_ptr<TToolRun> TToolRun::Prepare(const TToolOptions& options)
{
    if (options.Stream)
        throw EUsageError(QStringLiteral("option '--stream' does not suit a run in steps, which holds every record "
                                         "in memory; leave it out"));
    if (!options.InDatabase.isEmpty())
        throw EUsageError(QStringLiteral("option '--in-database' does not suit a run in steps, which maps the "
                                         "records in memory; leave it out"));
    switch (options.Command) {
    case TToolCommand::Train:
        if (!options.Fields)
            throw EUsageError(QStringLiteral("missing option '--fields'"));
        return TToolRunAccess::PrepareTrain(options, true);
    case TToolCommand::Map:
        return TToolRunAccess::PrepareMap(options, true);
    default:
        throw EUsageError(QStringLiteral("a run in steps is a train or a map run"));
    }
}

const TToolOptions& TToolRun::Options() const
{
    return d->O;
}

TDBSOM& TToolRun::DBSOM()
{
    return d->DBSOM();
}

TDataSet* TToolRun::Records()
{
    return d->Run().Source;
}

QStringList TToolRun::AutoChoices() const
{
    return d->AutoLines;
}

QStringList TToolRun::Warnings() const
{
    return d->Loaded.Run.Warnings;
}

void TToolRun::Computed(bool cancelled)
{
    if (d->Computed)
        throw Exception(QStringLiteral("The run's records are mapped already"));
    TDBSOM& dbsom = d->DBSOM();
    if (d->Train)
        checkTrainedWeights(dbsom);
    checkFit(dbsom, d->Run(), nullptr);
    d->Choice = chooseClusters(d->O, dbsom, &d->ChoiceLine);
    d->MapBytes = MapStreamBytes(*dbsom.SOMap());
    d->Cancelled = d->Train && cancelled;
    d->Computed = true;
}

void TToolRun::WriteOutputs(const TToolOptions& outputs)
{
    TToolOptions w = d->O;
    // A map run saves no map, settings or model.
    w.SaveModel = d->Train ? outputs.SaveModel : QString();
    w.SaveMap = d->Train ? outputs.SaveMap : QString();
    w.SaveSettings = d->Train ? outputs.SaveSettings : QString();
    w.Report = outputs.Report;
    w.Assignments = outputs.Assignments;
    w.WriteTable = outputs.WriteTable;
    w.Replace = outputs.Replace;
    w.Codebook = outputs.Codebook;
    w.Figures = outputs.Figures;
    w.Palette = outputs.Palette;
    w.Zoom = outputs.Zoom;
    w.Html = outputs.Html;
    w.HtmlColumns = outputs.HtmlColumns;
    w.Planes.clear();
    w.SaveScaling.clear();
    TToolRunAccess::Write(*d, w, true);
}

QJsonObject TToolRun::Report()
{
    if (!d->Computed)
        throw Exception(QStringLiteral("The run has no report before its records are mapped (Computed)"));
    if (!d->ObjectReport) {
        checkFit(d->DBSOM(), d->Run(), &d->MeasuredQuality());
        d->ObjectReport = d->BuildRunReport(TReportKeys::InObject);
    }
    return *d->ObjectReport;
}

const TMapPlanes& TToolRun::Planes()
{
    if (!d->Computed)
        throw Exception(QStringLiteral("The run has no planes before its records are mapped (Computed)"));
    return d->Planes().Get();
}

TToolOptions ToolAutoOptions(const TToolOptions& given)
{
    if (!given.Fields)
        throw EUsageError(QStringLiteral("missing option '--fields'"));
    TToolOptions a = given;
    a.Command = TToolCommand::Train;
    // What --auto chooses for every option of its own not given.
    a.SizeAuto = given.SizeAuto || !given.XDim || !given.YDim;
    a.InitializeType = given.InitializeType.value_or(itLinear);
    if (!given.ScaleGiven && given.LoadScaling.isEmpty()) {
        a.Scale = TScaleMethod::ZScore;
        a.ScaleGiven = true;
    }
    if (!given.NullsGiven) {
        a.Nulls = TNullPolicy::Skip;
        a.NullsGiven = true;
    }
    if (!given.NumberOfClusters && !given.ClustersAuto)
        a.ClustersAuto = true;
    // (--restarts 1 given cannot be told from the default.)
    if (given.ClusterRestarts == 1)
        a.ClusterRestarts = 10;
    a.Auto = false;
    a.AutoChoices.clear();
    a.RadiusAuto = false;

    if (a.SizeAuto) {
        // The size from the records as the run will see them.
        TComponent owner;
        const TRunData data = prepareData(a, &owner, *a.Fields, a.Key.value_or(QString()));
        const TAutoSize chosen = chooseSize(a, data.Data);
        a.XDim = chosen.Size.XDim;
        a.YDim = chosen.Size.YDim;
        a.SizeAuto = false;
    }
    // The components' defaults for the rest, as a training run takes them.
    TSOMap map;
    TDBSOM defaults;
    a.XDim = a.XDim.value_or(map.XDim());
    a.YDim = a.YDim.value_or(map.YDim());
    a.GridType = a.GridType.value_or(map.GridType());
    if (!given.NeighborhoodInit || !given.NeighborhoodEnd) {
        // The neighbourhood starts over half the map and ends at the next
        // neurons.
        a.NeighborhoodInit = std::max(*a.XDim, *a.YDim) / 2.0;
        a.NeighborhoodEnd = 1.0;
    }
    a.TrainRateInit = a.TrainRateInit.value_or(defaults.TrainRateInit());
    a.TrainRateEnd = a.TrainRateEnd.value_or(defaults.TrainRateEnd());
    a.TrainType = a.TrainType.value_or(defaults.TrainType());
    a.TrainEpoch = a.TrainEpoch.value_or(a.EpochCounter ? std::max(1, *a.EpochCounter / 2) : defaults.TrainEpoch());
    a.EpochCounter = a.EpochCounter.value_or(defaults.EpochCounter());
    a.VisualizeMode = a.VisualizeMode.value_or(defaults.VisualizeMode());
    return a;
}
