/*
 * Turns the command line into checked TToolOptions and writes the help, both from one table of
 * options. ParseToolOptions picks the command, finds the row of each argument, lets the row's
 * function parse the value into the options, and then checks the options against each other. The
 * names typed are kept in a set beside the options, since a value alone does not tell whether it
 * was given or is a default. The order of the last steps matters: the refusals of streamed
 * training, then the choices of --auto, then the checks that read what those choices left. Bad
 * input raises EUsageError.
 */
#include "Options.h"

#include "Planes.h"

#include <QFileInfo>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace {

// One bit per command, so a row can belong to several: cmdTrain | cmdMap is 3, and cmdAll is 1 + 2
// + 4 = 7. A new command needs its own bit and a wider cmdAll.
constexpr unsigned cmdTrain = 1, cmdMap = 2, cmdCell = 4, cmdAll = 7;

QString commandName(TToolCommand c)
{
    switch (c) {
    case TToolCommand::Train: return QStringLiteral("train");
    case TToolCommand::Map: return QStringLiteral("map");
    case TToolCommand::Cell: return QStringLiteral("cell");
    case TToolCommand::Help:
    case TToolCommand::Version: break;
    }
    return QStringLiteral("help");
}

// Help and Version get 0, which matches no row of the option table.
unsigned commandBit(TToolCommand c)
{
    switch (c) {
    case TToolCommand::Train: return cmdTrain;
    case TToolCommand::Map: return cmdMap;
    case TToolCommand::Cell: return cmdCell;
    case TToolCommand::Help:
    case TToolCommand::Version: break;
    }
    return 0;
}

// Being noreturn lets parseChoice and parsePalette end in this call without a return value.
[[noreturn]] void badValue(const QString& option, const QString& value, const QString& reason)
{
    throw EUsageError(Format("invalid value '%s' for option '%s': %s", {value, option, reason}));
}

// Both bounds are included. A number too large for 64 bits fails in toLongLong, so it is reported
// as not an integer and not as out of range.
std::int64_t parseInteger(const QString& option, const QString& text, std::int64_t lo, std::int64_t hi)
{
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok, 10);
    if (!ok)
        badValue(option, text, QStringLiteral("not an integer"));
    if (v < lo || v > hi)
        badValue(option, text, QStringLiteral("out of range %1..%2").arg(lo).arg(hi));
    return v;
}

int parseInt(const QString& option, const QString& text, int lo, int hi)
{
    // The cast loses nothing, because lo and hi are ints and the value lies between them.
    return static_cast<int>(parseInteger(option, text, lo, hi));
}

double parseReal(const QString& option, const QString& whole, const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok)
        badValue(option, whole, Format("'%s' is not a number", {text}));
    if (!std::isfinite(v))
        badValue(option, whole, Format("'%s' is not a finite number", {text}));
    return v;
}

/// "INIT,END": two finite numbers, each within [lo, hi].
std::pair<double, double> parsePair(const QString& option, const QString& text, double lo, double hi)
{
    // Empty parts are kept by split: "0.2," gives two parts and fails on the second as not a
    // number, while "0.2" and "1,2,3" fail on the count.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        badValue(option, text, QStringLiteral("expected INIT,END"));
    const double a = parseReal(option, text, parts[0]);
    const double b = parseReal(option, text, parts[1]);
    // Each number is held against the range by itself; INIT may be below END.
    for (double v : {a, b})
        if (v < lo || v > hi)
            badValue(option, text, QStringLiteral("out of range %1..%2").arg(lo).arg(hi));
    return {a, b};
}

/// A comma-separated list; blanks around each name are dropped.
QStringList parseNames(const QString& option, const QString& text)
{
    QStringList names;
    // "A, B" gives A and B. "A,,B" and a trailing comma are refused, not shortened, since a
    // dropped field would change the map's inputs. Repeated names are kept as they are.
    for (const QString& n : text.split(QLatin1Char(','))) {
        if (n.trimmed().isEmpty())
            badValue(option, text, QStringLiteral("empty name in the list"));
        names << n.trimmed();
    }
    return names;
}

// Matches case and all, so "Hex" is refused where "hex" is listed. The names passed over on the
// way are collected for the message, which is complete by the time it is needed because no choice
// matched.
template <typename T>
T parseChoice(const QString& option, const QString& text,
              std::initializer_list<std::pair<const char*, T>> choices)
{
    QStringList names;
    for (const auto& [name, value] : choices) {
        if (text == QLatin1String(name))
            return value;
        names << QString::fromLatin1(name);
    }
    badValue(option, text, QStringLiteral("expected one of ") + names.join(QStringLiteral(", ")));
}

// Refuses blank text but returns the value untrimmed. Since no text option can be set to an empty
// string, the rest of this code may take isEmpty() to mean that the option was not given.
QString parseText(const QString& option, const QString& text)
{
    if (text.trimmed().isEmpty())
        badValue(option, text, QStringLiteral("empty"));
    return text;
}

// The message spells the names out, so a palette added to the table must be added there as well,
// and in the help of --palette.
TFigurePalette parsePalette(const QString& option, const QString& text)
{
    static const std::pair<const char*, TFigurePalette> names[] = {{"spec", TFigurePalette::Spec},
                                                                   {"viridis", TFigurePalette::Viridis},
                                                                   {"cividis", TFigurePalette::Cividis},
                                                                   {"gray", TFigurePalette::Gray}};
    for (const auto& [name, palette] : names)
        if (text == QLatin1String(name))
            return palette;
    badValue(option, text, QStringLiteral("not one of spec, viridis, cividis, gray"));
}

enum class TGroup { Data, Map, Schedule, Outputs };

// One row of the table that drives parsing and help alike. The apply function runs when its option
// is given, after the checks on command, repetition and presence of a value; it has the value
// alone to judge by, so rules between options belong at the end of ParseToolOptions.
struct OptionSpec {
    const char* name;
    bool takesValue;
    // The command bits under which the option is accepted and listed.
    unsigned commands;
    std::function<void(TToolOptions&, const QString& option, const QString& value)> apply;
    TGroup group;
    // Null for an option that takes no value; the help tests it before printing.
    const char* value;   ///< the value's placeholder in the help
    const char* help;    ///< one line of explanation
    // Text for the help and nothing more: it sets no option, so a changed default must be changed
    // here too.
    const char* byDefault;
};

// Built on the first call and kept for the life of the program, which lets callers hold pointers
// into it. Within a group the rows appear in the help in this order. A name may have two rows if
// their command bits do not overlap, as --stream has for train and map.
const std::vector<OptionSpec>& optionSpecs()
{
    using O = TToolOptions;
    using G = TGroup;
    static const std::vector<OptionSpec> specs = {
        {"--database", true, cmdAll, [](O& o, auto& n, auto& v) { o.Database = parseText(n, v); }, G::Data, "FILE",
         "the SQLite database file the records come from (opened read-only)", "this or --alias"},
        {"--alias", true, cmdAll, [](O& o, auto& n, auto& v) { o.Alias = parseText(n, v); }, G::Data, "NAME",
         "a database alias of the aliases file (SQLite, PostgreSQL)", "this or --database"},
        {"--sql", true, cmdAll, [](O& o, auto& n, auto& v) { o.Sql = parseText(n, v); }, G::Data, "TEXT",
         "the SELECT statement that gives the records", "this or --table"},
        {"--table", true, cmdAll, [](O& o, auto& n, auto& v) { o.Table = parseText(n, v); }, G::Data, "NAME",
         "every column of this table (the name is quoted, never read as SQL)", "this or --sql"},
        {"--fields", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Fields = parseNames(n, v); }, G::Data,
         "F1,F2,...", "the numeric input fields, one component of the map each", "required for train; map: the saved ones"},
        {"--key", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Key = parseText(n, v); }, G::Data, "FIELD",
         "the field that names a record in the report, assignments and cell listing", "none (map: the saved one)"},
        {"--nulls", true, cmdAll,
         [](O& o, auto& n, auto& v) {
             o.Nulls = parseChoice<TNullPolicy>(
                 n, v, {{"zero", TNullPolicy::Zero}, {"skip", TNullPolicy::Skip}, {"fail", TNullPolicy::Fail}});
             // Recorded apart from the policy, because --nulls zero leaves the same value as no
             // option at all.
             o.NullsGiven = true;
         },
         G::Data, "zero|skip|fail",
         "a NULL input value: read as 0 with a warning, leave the record out, or refuse the run", "zero"},
        {"--scale", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) {
             o.Scale = parseChoice<TScaleMethod>(
                 n, v, {{"none", TScaleMethod::None}, {"z", TScaleMethod::ZScore}, {"range", TScaleMethod::Range}});
             // Keeps an explicit --scale none apart from no --scale, which both leave the method
             // at None.
             o.ScaleGiven = true;
         },
         G::Data, "none|z|range",
         "train and map on each input field's z-score or its min-max to 0..1, over the records used", "none"},
        {"--load-scaling", true, cmdMap | cmdCell, [](O& o, auto& n, auto& v) { o.LoadScaling = parseText(n, v); },
         G::Data, "FILE", "scale the input fields as the file saved by --save-scaling says", "none"},
        {"--from-table", true, cmdCell, [](O& o, auto& n, auto& v) { o.FromTable = parseText(n, v); }, G::Data,
         "NAME", "the cell's records as the table map --write-table NAME wrote them, joined to the records by key, "
                 "none mapped again",
         "none: the records are mapped"},
        {"--stream", false, cmdTrain, [](O& o, auto&, auto&) { o.Stream = true; }, G::Data, nullptr,
         "count the records and fetch only those the training draws (same map as without); writes the map and "
         "settings only",
         "off"},
        {"--stream-above", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) {
             // 0 passes the range check on purpose: it means that the switch to streaming never
             // happens.
             o.StreamAbove = parseInteger(n, v, 0, std::numeric_limits<std::int64_t>::max());
         },
         G::Data, "N",
         "run as with --stream when the --table holds more than N records and no option needs every record "
         "(map: SQLite only, and not with --report); 0: never",
         "10000000"},
        {"--xdim", true, cmdTrain, [](O& o, auto& n, auto& v) { o.XDim = parseInt(n, v, 1, 200); }, G::Map, "N",
         "neurons per row (1..200)", "20"},
        {"--ydim", true, cmdTrain, [](O& o, auto& n, auto& v) { o.YDim = parseInt(n, v, 1, 200); }, G::Map, "N",
         "rows of neurons (1..200)", "20"},
        {"--size", true, cmdTrain,
         [](O& o, auto& n, auto& v) { o.SizeAuto = parseChoice<bool>(n, v, {{"auto", true}}); }, G::Map, "auto",
         "about 5 x sqrt(records) neurons, sides as the data's two main directions (--xdim, --ydim win)",
         "--xdim, --ydim"},
        {"--grid", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             o.GridType = parseChoice<TGridType>(n, v, {{"rect", gtRectangle}, {"hex", gtHexagonal}});
         },
         G::Map, "rect|hex", "rectangular grid, or hexagonal with odd rows shifted half a cell", "rect"},
        {"--normalized", false, cmdTrain, [](O& o, auto&, auto&) { o.Normalized = true; }, G::Map, nullptr,
         "scale each record's input vector to unit length (the record, not each column; see --scale)", "off"},
        {"--init", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             o.InitializeType =
                 parseChoice<TInitType>(n, v, {{"random", itRandom}, {"samples", itSamples}, {"pca", itLinear}});
         },
         G::Map, "random|samples|pca",
         "initial weights: small random numbers, drawn records, or spread along the two main directions", "random"},
        {"--seed", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             // The upper bound is 2^32 - 1, so the cast to 32 bits keeps every accepted seed as
             // typed.
             o.Seed = static_cast<std::uint32_t>(parseInteger(n, v, 0, 4294967295LL));
         },
         G::Map, "N", "the random generator's seed (0..4294967295): the same seed gives the same map", "0"},
        {"--clusters", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) {
             // One option fills two members: "auto" sets the flag and leaves the number alone,
             // anything else must be a number from 1. The upper limit depends on the map's size,
             // which is not settled while options are still being read.
             if (v == QLatin1String("auto"))
                 o.ClustersAuto = true;
             else
                 o.NumberOfClusters = parseInt(n, v, 1, std::numeric_limits<int>::max());
         },
         G::Map, "N|auto", "clusters of neurons (1 up to the number of neurons; auto: 2..20 by Davies-Bouldin)", "10"},
        {"--restarts", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) { o.ClusterRestarts = parseInt(n, v, 1, 1000); },
         G::Map, "N", "c-means runs over the neurons (1..1000), each in its own order, the lowest objective kept", "1"},
        {"--auto", false, cmdTrain, [](O& o, auto&, auto&) { o.Auto = true; }, G::Map, nullptr,
         "choose from the data: --size auto --init pca --scale z --nulls skip --clusters auto --restarts 10 and "
         "a radius from half the map's larger side to 1; each option given wins",
         "off"},
        {"--visualize", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) {
             o.VisualizeMode = parseChoice<TVisualizeMode>(n, v, {{"max", vmMax}, {"avg", vmAvg}});
         },
         G::Map, "max|avg", "a field's plane shows its largest or its mean value per neuron", "max (map: the saved one)"},
        {"--model", true, cmdMap | cmdCell, [](O& o, auto& n, auto& v) { o.Model = parseText(n, v); }, G::Map, "FILE",
         "the model saved by train --save-model: map, settings, fields, key, scaling, NULL policy and clusters",
         "none"},
        {"--load-map", true, cmdMap | cmdCell, [](O& o, auto& n, auto& v) { o.LoadMap = parseText(n, v); }, G::Map,
         "FILE", "the map saved by train --save-map", "required without --model"},
        {"--load-settings", true, cmdMap | cmdCell,
         [](O& o, auto& n, auto& v) { o.LoadSettings = parseText(n, v); }, G::Map, "FILE",
         "the settings saved by train --save-settings (fields, key, schedule)",
         "none (map), required without --model (cell)"},
        {"--x", true, cmdCell, [](O& o, auto& n, auto& v) { o.X = parseInt(n, v, 0, 199); }, G::Map, "N",
         "the cell's column, from 0", "required"},
        {"--y", true, cmdCell, [](O& o, auto& n, auto& v) { o.Y = parseInt(n, v, 0, 199); }, G::Map, "N",
         "the cell's row, from 0", "required"},
        {"--schedule", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             o.TrainType =
                 parseChoice<TTrainType>(n, v, {{"linear", ttLinear}, {"backprop", ttBackProportional}});
         },
         G::Schedule, "linear|backprop", "rate falls linearly, or in proportion to 1 / (neurons + epoch)", "linear"},
        // A rate above 1 overshoots the record and lets the weights grow
        // without bound; a negative one pushes neurons away from it.
        {"--rate", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             // The pair arrives checked to 0..1, so 0.2,0.05 gives a start of 0.2 and a floor of
             // 0.05.
             const auto [a, b] = parsePair(n, v, 0.0, 1.0);
             o.TrainRateInit = a;
             o.TrainRateEnd = b;
         },
         G::Schedule, "INIT,END", "learning rate at the first epoch and its floor (each 0..1)", "0.2,0.05"},
        // Any radius is meaningful: a negative one switches correction off.
        {"--radius", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             // The bounds are the largest finite doubles on both sides, so any finite radius
             // passes, negative ones included, and parsePair needs no case without a range.
             const double big = std::numeric_limits<double>::max();
             const auto [a, b] = parsePair(n, v, -big, big);
             o.NeighborhoodInit = a;
             o.NeighborhoodEnd = b;
         },
         G::Schedule, "INIT,END", "neighbourhood radius in grid steps, first and last (negative: no correction)",
         "10,0.2"},
        {"--train-epoch", true, cmdTrain,
         [](O& o, auto& n, auto& v) { o.TrainEpoch = parseInt(n, v, 1, std::numeric_limits<int>::max()); },
         G::Schedule, "N", "epochs over which rate and radius go from INIT to END",
         "5000; with --epochs: half of it, at least 1"},
        {"--epochs", true, cmdTrain,
         [](O& o, auto& n, auto& v) { o.EpochCounter = parseInt(n, v, 0, std::numeric_limits<int>::max()); },
         G::Schedule, "N", "epochs in all; an epoch is one record drawn at random and the map moved towards it",
         "10000"},
        {"--save-map", true, cmdTrain, [](O& o, auto& n, auto& v) { o.SaveMap = parseText(n, v); }, G::Outputs,
         "FILE", "the trained map, for map and cell", "none"},
        {"--save-settings", true, cmdTrain, [](O& o, auto& n, auto& v) { o.SaveSettings = parseText(n, v); },
         G::Outputs, "FILE", "the database map's settings, for map and cell", "none"},
        {"--save-scaling", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.SaveScaling = parseText(n, v); },
         G::Outputs, "FILE", "the scaling of --scale, for --load-scaling of map and cell", "none"},
        {"--report", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Report = parseText(n, v); },
         G::Outputs, "FILE.json", "settings, fit, NULLs, scaling and every neuron's hits, U-matrix and keys", "none"},
        {"--assignments", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Assignments = parseText(n, v); },
         G::Outputs, "FILE.csv", "one line per record: key, record, column, row, neuron, cluster, distance", "none"},
        {"--write-table", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.WriteTable = parseText(n, v); },
         G::Outputs, "NAME", "the same lines as a new table NAME of the records' database, in one transaction",
         "none"},
        {"--replace", false, cmdTrain | cmdMap, [](O& o, auto&, auto&) { o.Replace = true; }, G::Outputs, nullptr,
         "let --write-table drop and rewrite an existing table NAME", "off: an existing NAME is refused"},
        {"--in-database", true, cmdMap, [](O& o, auto& n, auto& v) { o.InDatabase = parseText(n, v); }, G::Outputs,
         "NAME", "map inside the PostgreSQL server, into a new table NAME (and NAME_codebook); needs a unique key",
         "none: the tool maps"},
        {"--codebook", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Codebook = parseText(n, v); },
         G::Outputs, "FILE.csv", "one line per neuron: position, cluster, hits, U-matrix and its weights", "none"},
        {"--planes", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Planes = parseText(n, v); }, G::Outputs,
         "DIR", "PNG and CSV of every plane and an overview, into the folder DIR (made if its parent exists)",
         "none"},
        {"--zoom", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) { o.Zoom = parseInt(n, v, 1, MaxPlaneScale); }, G::Outputs, "K",
         "each pixel of the pictures as a K x K block, the figures and their text K times as large (1..10; needs "
         "--planes or --figures)",
         "1"},
        {"--gray", false, cmdTrain | cmdMap, [](O& o, auto&, auto&) { o.Gray = true; }, G::Outputs, nullptr,
         "pictures on the grey scale instead of the colour scale (needs --planes)", "colour"},
        {"--figures", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Figures = parseText(n, v); },
         G::Outputs, "DIR",
         "PNG and SVG figures with titles, coordinates and legends of every plane and of each field's codebook, "
         "and an overview, into the folder DIR (made if its parent exists)",
         "none"},
        {"--palette", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Palette = parsePalette(n, v); },
         G::Outputs, "NAME", "the colours of the figures: spec, viridis, cividis or gray (needs --figures)", "spec"},
        {"--html", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Html = parseText(n, v); }, G::Outputs,
         "FILE.html", "one self-contained page to explore the map in a browser: planes, cells, records, the run",
         "none"},
        {"--html-columns", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) { o.HtmlColumns = parseNames(n, v); }, G::Outputs, "C1,C2,...",
         "the columns the page lists for each record after the key (needs --html)", "none"},
        {"--save-model", true, cmdTrain, [](O& o, auto& n, auto& v) { o.SaveModel = parseText(n, v); }, G::Outputs,
         "FILE", "everything map and cell need in one file (map, settings, fields, key, scaling, NULLs, clusters)",
         "none"},
        {"--columns", true, cmdCell, [](O& o, auto& n, auto& v) { o.Columns = parseNames(n, v); }, G::Outputs,
         "C1,C2,...", "the columns listed after the key", "none"},
        {"--output", true, cmdCell, [](O& o, auto& n, auto& v) { o.Output = parseText(n, v); }, G::Outputs, "FILE",
         "write the listing into FILE instead of standard output", "standard output"},
        {"--stream", false, cmdMap, [](O& o, auto&, auto&) { o.Stream = true; }, G::Outputs, nullptr,
         "read and map the records batch by batch, never all in memory (SQLite sources; --assignments and "
         "--report)",
         "all records in memory"},
        {"--quiet", false, cmdTrain | cmdMap, [](O& o, auto&, auto&) { o.Quiet = true; }, G::Outputs, nullptr,
         "no progress line on a terminal, no summary line and hint at the end",
         "progress on a terminal, summary on stderr"},
    };
    return specs;
}

} // namespace

// Returns the text of the first refusal, or an empty string when the training can be streamed.
// ParseToolOptions raises the text as an error. It judges by the options' values and not by what
// was typed, so it needs all arguments applied first, and --nulls zero or --scale none pass as if
// not given.
QString TrainStreamRefusal(const TToolOptions& o)
{
    // Builds the whole sentence from three parts, so why must fit after the option's name and
    // instead after the colon: "option '--scale' needs statistics over every record, which
    // --stream does not do: train without --stream for it".
    const auto refusal = [](const QString& option, const char* why, const char* instead) {
        return Format("option '%s' %s, which --stream does not do: %s",
                      {option, QString::fromLatin1(why), QString::fromLatin1(instead)});
    };
    // Two kinds of advice: what shapes the training itself has to be done without --stream, while
    // what is computed from the finished map can come from a later map run on the saved files.
    const char* readAll = "train without --stream for it";
    const char* mapSaved = "train with --stream --save-map FILE --save-settings FILE, then run 'sarnovel map' on "
                           "the saved map for it";
    // Tested first because --auto stands for several of the choices below; the user is told about
    // the option typed and not about one it implies.
    if (o.Auto)
        return refusal(QStringLiteral("--auto"), "chooses from every record", readAll);
    if (o.SizeAuto)
        return refusal(QStringLiteral("--size auto"), "chooses from every record", readAll);
    // Unlike the refusals around it, this one has a streamed alternative, so it names the two
    // other ways to start the weights.
    if (o.InitializeType == itLinear)
        return refusal(QStringLiteral("--init pca"), "reads every record", "use --init random or --init samples");
    // Only --scale (or --auto, refused above) sets a method.
    if (o.Scale != TScaleMethod::None)
        return refusal(QStringLiteral("--scale"), "needs statistics over every record", readAll);
    if (o.Nulls != TNullPolicy::Zero)
        return refusal(o.Nulls == TNullPolicy::Skip ? QStringLiteral("--nulls skip") : QStringLiteral("--nulls fail"),
                       "reads every record", "--stream reads a NULL input value as 0");
    if (o.ClustersAuto)
        return refusal(QStringLiteral("--clusters auto"), "needs every record mapped", mapSaved);
    // Each of these is given exactly when it names something.
    const std::pair<const char*, const QString*> outputs[] = {
        {"--report", &o.Report},   {"--assignments", &o.Assignments}, {"--write-table", &o.WriteTable},
        {"--codebook", &o.Codebook}, {"--planes", &o.Planes},          {"--figures", &o.Figures},
        {"--html", &o.Html},       {"--save-model", &o.SaveModel}};
    // With several of them given, the first in the list above is the one named.
    for (const auto& [option, value] : outputs)
        if (!value->isEmpty())
            return refusal(QString::fromLatin1(option), "needs every record mapped", mapSaved);
    return {};
}

namespace {

/// --auto: the choices from the data for every option of them not given.
void applyAutoChoices(TToolOptions& o, const std::set<QString>& given)
{
    // True when the option was not typed, which leaves the choice to --auto. The set holds names
    // without values, so --init=random counts as --init.
    auto chosen = [&](const char* option) { return !given.count(QString::fromLatin1(option)); };
    // Typing one side leaves the other to the data, so the automatic size is dropped only when
    // both sides are given. With --xdim 30 alone SizeAuto is still set.
    if (chosen("--size") && (chosen("--xdim") || chosen("--ydim"))) {
        o.SizeAuto = true;
        o.AutoChoices << QStringLiteral("--size auto");
    }
    if (chosen("--init")) {
        o.InitializeType = itLinear;
        o.AutoChoices << QStringLiteral("--init pca");
    }
    // Chosen, not defaults: the report and the model say "given" for them.
    if (chosen("--scale") && chosen("--load-scaling")) {
        // Must happen before the check of --save-scaling in ParseToolOptions, which looks at the
        // method: train --auto --save-scaling FILE passes because the method is the z-score by
        // then.
        o.Scale = TScaleMethod::ZScore;
        o.ScaleGiven = true;
        o.AutoChoices << QStringLiteral("--scale z");
    }
    if (chosen("--nulls")) {
        o.Nulls = TNullPolicy::Skip;
        o.NullsGiven = true;
        o.AutoChoices << QStringLiteral("--nulls skip");
    }
    // ClustersAuto goes beside the default number and does not replace it. A typed --clusters 5
    // keeps both the flag and the list of choices untouched.
    if (chosen("--clusters")) {
        o.ClustersAuto = true;
        o.AutoChoices << QStringLiteral("--clusters auto");
    }
    if (chosen("--restarts")) {
        o.ClusterRestarts = 10;
        o.AutoChoices << QStringLiteral("--restarts 10");
    }
    // Just a flag, since the radius follows from the map's larger side, which may itself still
    // have to be chosen from the records. It is not entered in AutoChoices.
    o.RadiusAuto = chosen("--radius");
}

void requireOption(const std::set<QString>& given, const char* name)
{
    if (!given.count(QString::fromLatin1(name)))
        throw EUsageError(Format("missing option '%s'", {name}));
}

// Exactly one of the two must have been typed; both and neither have messages of their own. It
// goes by the names typed, not by the values.
void requireOneOf(const std::set<QString>& given, const char* a, const char* b)
{
    const bool hasA = given.count(QString::fromLatin1(a)) > 0;
    const bool hasB = given.count(QString::fromLatin1(b)) > 0;
    if (hasA && hasB)
        throw EUsageError(Format("options '%s' and '%s' exclude each other", {a, b}));
    if (!hasA && !hasB)
        throw EUsageError(Format("missing option '%s' or '%s'", {a, b}));
}

/// The same file named twice among the outputs, or an output naming an input,
/// would overwrite what the run reads or writes.
void checkDistinctFiles(const TToolOptions& o)
{
    struct Named {
        const char* option;
        QString path;
        bool output;
    };
    // Inputs and outputs in one array, as the loop below compares positions in it. A new option
    // that reads or writes a single file belongs here, with output set to how the file is used.
    const Named files[] = {
        {"--database", o.Database, false},      {"--load-map", o.LoadMap, false},
        {"--load-settings", o.LoadSettings, false}, {"--load-scaling", o.LoadScaling, false},
        {"--model", o.Model, false},
        {"--save-map", o.SaveMap, true},          {"--save-settings", o.SaveSettings, true},
        {"--save-scaling", o.SaveScaling, true},  {"--save-model", o.SaveModel, true},
        {"--report", o.Report, true},
        {"--assignments", o.Assignments, true},   {"--codebook", o.Codebook, true},
        {"--output", o.Output, true},             {"--html", o.Html, true},
    };
    // An output replaces a link at its name and never writes through it.
    auto place = [](const Named& f) { return f.output ? WrittenFilePlace(f.path) : ReadFilePlace(f.path); };
    for (const Named& out : files) {
        if (!out.output || out.path.isEmpty())
            continue;
        // Each output is compared with the inputs and with the outputs listed before it, so a
        // clash between two outputs is reported once. With --report r.json --html r.json the pass
        // for --html finds the report, and the message calls r.json an invalid value for --html,
        // the same file as '--report'.
        for (const Named& other : files) {
            if (&other == &out || other.path.isEmpty() || (other.output && &other > &out))
                continue;
            if (place(out) == place(other))
                badValue(QString::fromLatin1(out.option), out.path,
                         Format("the same file as '%s'", {other.option}));
        }
    }
}

} // namespace

void CheckDistinctToolFiles(const TToolOptions& options)
{
    checkDistinctFiles(options);
}

// Resolves links in the folder but leaves the last name as it is, because writing replaces a link
// there. If cur is a link to /data/v2, cur/map.txt gives /data/v2/map.txt, the same place as the
// direct path. A folder that does not exist has no canonical path, so its absolute one is used.
QString WrittenFilePlace(const QString& path)
{
    const QFileInfo f(path);
    const QFileInfo folder(f.absolutePath());
    const QString dir = folder.exists() ? folder.canonicalFilePath() : folder.absoluteFilePath();
    return dir + QLatin1Char('/') + f.fileName();
}

// Reading follows a link at the name itself, so the whole path is resolved. canonicalFilePath is
// empty for a missing file, which would make any two missing inputs look alike; the written place
// stands in for it.
QString ReadFilePlace(const QString& path)
{
    const QFileInfo f(path);
    return f.exists() ? f.canonicalFilePath() : WrittenFilePlace(path);
}

// After parsing exactly one of Sql and Table is set. The table name is quoted so that blanks,
// capitals or SQL words in it stay part of the name.
QString TToolOptions::SelectText() const
{
    if (!Sql.isEmpty())
        return Sql;
    return QStringLiteral("SELECT * FROM ") + QuoteSqlIdentifier(Table);
}

namespace {

// Takes the three commands that work on records, in this exact spelling. ParseToolOptions deals
// with help and --version before it calls this, and "help help" therefore ends here as an unknown
// command.
TToolCommand parseCommand(const QString& command)
{
    if (command == QLatin1String("train"))
        return TToolCommand::Train;
    if (command == QLatin1String("map"))
        return TToolCommand::Map;
    if (command == QLatin1String("cell"))
        return TToolCommand::Cell;
    throw EUsageError(Format("unknown command '%s'", {command}));
}

bool isHelp(const QString& arg)
{
    return arg == QLatin1String("--help") || arg == QLatin1String("-h");
}

/// The words and quoted names of an SQL text, in lower case: the tables it
/// may read. Enough to keep --write-table off a table the query reads.
std::set<QString> sqlNames(const QString& sql)
{
    // Collects too much by design: for SELECT a FROM "My T" the set is select, a, from and "my t".
    // A result table named like a column or keyword of the query is refused as well, which costs a
    // rename, while a missed table could cost the records.
    std::set<QString> names;
    for (int i = 0; i < sql.size();) {
        const QChar c = sql[i];
        // Three ways of quoting a name: double quotes, backticks and square brackets. All but the
        // bracket close with the character that opened them.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            QString name;
            int j = i + 1;
            for (; j < sql.size(); ++j) {
                if (sql[j] == close) {
                    // A doubled quote inside a quoted name stands for one, so "a""b" is the name
                    // a"b. Brackets have no such doubling and end at the first closing one.
                    if (close != QLatin1Char(']') && j + 1 < sql.size() && sql[j + 1] == close) {
                        name += close;
                        ++j;
                        continue;
                    }
                    break;
                }
                name += sql[j];
            }
            names.insert(name.toLower());
            // Steps past the closing quote. Without one j is already at the end, i goes beyond it
            // and the loop stops.
            i = j + 1;
        } else if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
            int j = i;
            // A dollar sign may continue a word but not start one. A qualified name such as
            // main.orders gives two entries, main and orders, so the table is found without its
            // schema.
            while (j < sql.size() && (sql[j].isLetterOrNumber() || sql[j] == QLatin1Char('_') || sql[j] == QLatin1Char('$')))
                ++j;
            names.insert(sql.mid(i, j - i).toLower());
            i = j;
        } else if (c == QLatin1Char('\'')) {
            // Skips a string literal, whose text names no table. A doubled quote is stepped over
            // in one go: in 'it''s' j goes 1, 2, 3, then 5, and stops at 6 on the closing quote,
            // so the scan goes on at 7.
            int j = i + 1;
            while (j < sql.size() && !(sql[j] == QLatin1Char('\'') && (j + 1 >= sql.size() || sql[j + 1] != QLatin1Char('\''))))
                j += sql[j] == QLatin1Char('\'') ? 2 : 1;
            i = j + 1;
        } else {
            ++i;
        }
    }
    return names;
}

} // namespace

// Reads everything first and compares options with each other afterwards, so their order on the
// command line makes no difference. The options are returned complete or EUsageError is raised on
// the first problem found.
TToolOptions ParseToolOptions(const QStringList& arguments)
{
    TToolOptions o;
    if (arguments.isEmpty())
        throw EUsageError(QStringLiteral("missing command (train, map or cell); see 'sarnovel --help'"));

    const QString& command = arguments.first();
    if (isHelp(command) || command == QLatin1String("help")) {
        o.Command = TToolCommand::Help;
        // "help map" asks for the help of one command; a bare "help" or "--help" leaves
        // HelpCommand as it starts.
        if (command == QLatin1String("help") && arguments.size() > 1)
            o.HelpCommand = parseCommand(arguments[1]);
        if (arguments.size() > 2)
            throw EUsageError(Format("unexpected argument '%s'", {arguments[2]}));
        return o;
    }
    if (command == QLatin1String("--version")) {
        if (arguments.size() > 1)
            throw EUsageError(Format("unexpected argument '%s'", {arguments[1]}));
        o.Command = TToolCommand::Version;
        return o;
    }
    o.Command = parseCommand(command);
    // "COMMAND --help" shows the command's help whatever else is given.
    for (int i = 1; i < arguments.size(); ++i)
        if (isHelp(arguments[i])) {
            // The command has to be saved before Help overwrites it. This scan comes before the
            // options are looked at, so "train --help" works without the required ones and beside
            // misspelt ones.
            o.HelpCommand = o.Command;
            o.Command = TToolCommand::Help;
            return o;
        }

    // The names typed, without their values. It finds repeated options here and tells given from
    // default in the checks after the loop.
    std::set<QString> given;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (!arg.startsWith(QLatin1String("--")))
            throw EUsageError(Format("unexpected argument '%s'", {arg}));

        // Splits at the first equals sign only, so --sql=SELECT * FROM t WHERE a=1 keeps the
        // second one in its value.
        const int eq = arg.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? arg : arg.left(eq);
        // Takes the first row of that name, and a later one if it fits the command. A row of
        // another command is kept on purpose when none fits: it separates an option unknown
        // everywhere from one that this command does not have.
        const OptionSpec* spec = nullptr;
        // An option may mean one thing for one command and another for
        // another (--stream): the command's own spec is taken.
        for (const OptionSpec& s : optionSpecs())
            if (name == QLatin1String(s.name) && (!spec || (s.commands & commandBit(o.Command))))
                spec = &s;
        if (!spec)
            throw EUsageError(Format("unknown option '%s'", {name}));
        if (!(spec->commands & commandBit(o.Command)))
            throw EUsageError(Format("unknown option '%s' for command '%s'", {name, commandName(o.Command)}));
        // Insert reports whether the name was new. Repeating an option is an error even with the
        // same value, so no argument silently replaces an earlier one.
        if (!given.insert(name).second)
            throw EUsageError(Format("option '%s' given twice", {name}));

        QString value;
        if (spec->takesValue) {
            if (eq >= 0) {
                // "--report=" gives an empty value, which the option's own parser refuses.
                value = arg.mid(eq + 1);
            } else {
                // A following option is not taken as the value; "--opt=--x"
                // passes such a value on purpose.
                if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))
                    throw EUsageError(Format("missing value for option '%s'", {name}));
                // Moves past the value so that the loop does not read it as an option. A single
                // dash is accepted here: --radius -1,-1 takes -1,-1 as its value.
                value = arguments[++i];
            }
        } else if (eq >= 0) {
            throw EUsageError(Format("option '%s' takes no value", {name}));
        }
        spec->apply(o, name, value);
    }

    // From here on the options are compared with each other. These two go by the names typed, and
    // from them on SelectText has exactly one source for the statement.
    requireOneOf(given, "--database", "--alias");
    requireOneOf(given, "--sql", "--table");
    // A streamed training's refusals; map checks its own when it runs.
    if (o.Stream && o.Command == TToolCommand::Train)
        if (const QString refusal = TrainStreamRefusal(o); !refusal.isEmpty())
            throw EUsageError(refusal);
    // After the streaming refusals, which name --auto itself, and before the checks below, which
    // must see the values it chose.
    if (o.Auto)
        applyAutoChoices(o, given);
    // The model holds the map, the settings and the scaling: a file of one
    // of them beside it would say the same thing twice, or something else.
    const bool model = given.count(QStringLiteral("--model")) > 0;
    for (const char* file : {"--load-map", "--load-settings", "--load-scaling"})
        if (model && given.count(QString::fromLatin1(file)))
            throw EUsageError(Format("options '--model' and '%s' exclude each other", {file}));
    switch (o.Command) {
    case TToolCommand::Train:
        requireOption(given, "--fields");
        break;
    case TToolCommand::Map:
        // A model brings the map, the fields and the settings, so nothing more is required of map.
        if (model)
            break;
        requireOption(given, "--load-map");
        // The input fields must come from somewhere: the settings file holds them, and without it
        // they have to be typed.
        if (!given.count(QStringLiteral("--load-settings")))
            requireOption(given, "--fields");
        break;
    case TToolCommand::Cell:
        // Cell has no --fields option, so without a model it needs the settings file in any case.
        if (!model) {
            requireOption(given, "--load-map");
            requireOption(given, "--load-settings");
        }
        requireOption(given, "--x");
        requireOption(given, "--y");
        break;
    case TToolCommand::Help:
    case TToolCommand::Version:
        break;
    }
    // Kept apart from the pairs below because either of two options satisfies it.
    if (given.count(QStringLiteral("--zoom")) && !given.count(QStringLiteral("--planes")) &&
        !given.count(QStringLiteral("--figures")))
        throw EUsageError(QStringLiteral("option '--zoom' needs '--planes' or '--figures'"));
    for (const auto& [option, needs] : {std::pair{"--gray", "--planes"}, std::pair{"--palette", "--figures"},
                                        std::pair{"--html-columns", "--html"}})
        if (given.count(QString::fromLatin1(option)) && !given.count(QString::fromLatin1(needs)))
            throw EUsageError(Format("option '%s' needs '%s'", {QString::fromLatin1(option), QString::fromLatin1(needs)}));
    // Replacing applies to the table of --in-database as well, so either table makes the option
    // meaningful.
    if (o.Replace && o.WriteTable.isEmpty() && o.InDatabase.isEmpty())
        throw EUsageError(QStringLiteral("option '--replace' needs '--write-table'"));
    if (!o.InDatabase.isEmpty()) {
        // The server writes only its table: every other output needs the
        // records in the tool.
        for (const char* other : {"--write-table", "--assignments", "--report", "--codebook", "--planes", "--figures",
                                  "--html", "--save-scaling", "--scale", "--stream"})
            if (given.count(QString::fromLatin1(other)))
                throw EUsageError(Format("options '--in-database' and '%s' exclude each other",
                                         {QString::fromLatin1(other)}));
        // Not part of the list above, because --clusters with a number is allowed here and only
        // the value auto is not.
        if (o.ClustersAuto)
            throw EUsageError(QStringLiteral("options '--in-database' and '--clusters auto' exclude each other: auto "
                                             "weighs the neurons by their records; give '--clusters N'"));
        // Names are compared without regard to case. With --table it is one comparison; with --sql
        // any word of the text counts, so --in-database orders is refused for SELECT * FROM
        // Orders.
        const bool source = o.Sql.isEmpty() ? QString::compare(o.InDatabase, o.Table, Qt::CaseInsensitive) == 0
                                            : sqlNames(o.Sql).count(o.InDatabase.toLower()) > 0;
        if (source)
            badValue(QStringLiteral("--in-database"), o.InDatabase, QStringLiteral("a table the records come from"));
    }
    // The table holds the cells the mapping gave: how the records would be
    // read and scaled for a mapping changes nothing there.
    for (const char* other : {"--nulls", "--load-scaling"})
        if (!o.FromTable.isEmpty() && given.count(QString::fromLatin1(other)))
            throw EUsageError(Format("options '--from-table' and '%s' exclude each other: the table holds the cells "
                                     "the mapping gave",
                                     {QString::fromLatin1(other)}));
    // Looks at the method and not at the name typed: --scale none has nothing to save and is
    // refused too, while the z-score set by --auto is enough.
    if (!o.SaveScaling.isEmpty() && o.Scale == TScaleMethod::None)
        throw EUsageError(QStringLiteral("option '--save-scaling' needs '--scale z' or '--scale range'"));
    if (given.count(QStringLiteral("--scale")) && given.count(QStringLiteral("--load-scaling")))
        throw EUsageError(QStringLiteral("options '--scale' and '--load-scaling' exclude each other"));
    if (!o.WriteTable.isEmpty()) {
        // The records' own table is never written, not even with --replace.
        const bool source = o.Sql.isEmpty() ? QString::compare(o.WriteTable, o.Table, Qt::CaseInsensitive) == 0
                                            : sqlNames(o.Sql).count(o.WriteTable.toLower()) > 0;
        if (source)
            badValue(QStringLiteral("--write-table"), o.WriteTable, QStringLiteral("a table the records come from"));
    }
    // Comes last because it asks the file system about the paths, while the checks before it need
    // the arguments alone.
    checkDistinctFiles(o);
    return o;
}

// The general help, also returned by ToolCommandHelp when no single command is asked for. The
// defaults named in it are plain text that repeats the table's, so the two have to be changed
// together.
QString ToolUsage()
{
    return QStringLiteral(
        "Usage:\n"
        "  sarnovel train  DATA --fields F1,F2,... [options]   train a map on the records\n"
        "  sarnovel train  DATA --fields F1,F2,... --save-model FILE [options]\n"
        "                                                       keep everything map and cell need in one file\n"
        "  sarnovel map    DATA --model FILE [options]          map the records on a saved model\n"
        "  sarnovel map    DATA --load-map FILE [options]       map the records on a saved map\n"
        "  sarnovel cell   DATA --model FILE --x N --y N [--columns C1,...]\n"
        "  sarnovel cell   DATA --load-map FILE --load-settings FILE --x N --y N [--columns C1,...]\n"
        "                                                       list the records of one cell\n"
        "  sarnovel cell   DATA --model FILE --x N --y N --from-table NAME [--columns C1,...]\n"
        "                                                       list them from the table map --write-table wrote\n"
        "  sarnovel help COMMAND, sarnovel COMMAND --help       every option of a command\n"
        "  sarnovel --version\n"
        "  DATA:           (--database FILE.sqlite | --alias NAME) (--sql TEXT | --table NAME)\n"
        "\n"
        "An epoch is one training step: one record drawn at random and the map moved\n"
        "towards it. The defaults are the components' own: a 20 x 20 rectangular map,\n"
        "random initial weights, 10000 epochs, the rate going from 0.2 to 0.05 and the\n"
        "radius from 10 to 0.2 over the first 5000, seed 0; no scaling, NULLs read as 0.\n"
        "Exit status: 0 done, 1 database or component error, 2 bad command line,\n"
        "130 training interrupted by Ctrl-C (outputs still written).\n");
}

namespace {

// The return after the switch serves a value outside the enumeration; every group has its case.
const char* groupTitle(TGroup g)
{
    switch (g) {
    case TGroup::Data: return "Data";
    case TGroup::Map: return "Map";
    case TGroup::Schedule: return "Schedule";
    case TGroup::Outputs: return "Outputs";
    }
    return "";
}

// Gives an empty string for Help and Version, which ToolCommandHelp has already answered with the
// general usage.
QString commandSynopsis(TToolCommand c)
{
    switch (c) {
    case TToolCommand::Train:
        return QStringLiteral("Usage: sarnovel train DATA --fields F1,F2,... [options]\n"
                              "Trains a map on the records, maps every record on it and writes the outputs asked for.\n");
    case TToolCommand::Map:
        return QStringLiteral("Usage: sarnovel map DATA (--model FILE | --load-map FILE [--load-settings FILE]) [options]\n"
                              "Maps the records on a saved map and writes the outputs asked for.\n");
    case TToolCommand::Cell:
        return QStringLiteral("Usage: sarnovel cell DATA (--model FILE | --load-map FILE --load-settings FILE) --x N --y N\n"
                              "                     [options]\n"
                              "Maps the records on a saved map and lists those of one cell as CSV; with --from-table\n"
                              "NAME reads the cell's records from the table map --write-table NAME wrote instead.\n");
    default: break;
    }
    return {};
}

} // namespace

// The names accepted for one command, in table order. The two rows of --stream belong to different
// commands, so no name appears twice, and for Help and Version the list is empty.
QStringList ToolOptionNames(TToolCommand command)
{
    QStringList names;
    for (const OptionSpec& s : optionSpecs())
        if (s.commands & commandBit(command))
            names << QString::fromLatin1(s.name);
    return names;
}

QString ToolCommandHelp(TToolCommand command)
{
    // These two have no options of their own, so a listing by command would come out empty.
    if (command == TToolCommand::Help || command == TToolCommand::Version)
        return ToolUsage();
    QString text = commandSynopsis(command);
    text += QStringLiteral("DATA is (--database FILE | --alias NAME) and (--sql TEXT | --table NAME).\n");
    // Goes through the table once per group, in the order written here. The lines are collected
    // before the title, so a group without options leaves no heading: cell and map have none under
    // Schedule.
    for (TGroup g : {TGroup::Data, TGroup::Map, TGroup::Schedule, TGroup::Outputs}) {
        QString lines;
        for (const OptionSpec& s : optionSpecs()) {
            if (!(s.commands & commandBit(command)) || s.group != g)
                continue;
            QString head = QStringLiteral("  ") + QString::fromLatin1(s.name);
            if (s.value)
                head += QLatin1Char(' ') + QString::fromLatin1(s.value);
            // The explanations start in column 31. "  --schedule linear|backprop" has 28
            // characters and gets two blanks; a head longer than 30 stays whole, and its
            // explanation moves to the next line behind 30 blanks.
            head = head.leftJustified(30);
            if (head.size() > 30)
                head += QStringLiteral("\n") + QString(30, QLatin1Char(' '));
            lines += head + QString::fromLatin1(s.help) + QStringLiteral(" [default: ") +
                     QString::fromLatin1(s.byDefault) + QStringLiteral("]\n");
        }
        if (!lines.isEmpty())
            text += QStringLiteral("\n") + QString::fromLatin1(groupTitle(g)) + QStringLiteral(":\n") + lines;
    }
    // These notes concern options that train alone has. The 17 is 10000 / 600, rounded.
    if (command == TToolCommand::Train)
        text += QStringLiteral(
            "\nAn epoch is one training step: one record drawn at random and the map moved\n"
            "towards it, so --epochs 10000 on 600 records shows each record about 17 times.\n"
            "--normalized scales each record's vector to unit length; to put the columns on\n"
            "one scale use --scale z or --scale range.\n");
    text += QStringLiteral("\nExit status: 0 done, 1 database or component error, 2 bad command line");
    // Status 130 is listed for train only, as the other commands do no training that could be
    // interrupted.
    text += command == TToolCommand::Train ? QStringLiteral(",\n130 training interrupted by Ctrl-C (outputs still written).\n")
                                           : QStringLiteral(".\n");
    return text;
}

QString ToolVersion()
{
    // The two literals are joined by the compiler, so SARNOVEL_VERSION must be defined by the
    // build as a quoted string and not as a bare number.
    return QStringLiteral("sarnovel " SARNOVEL_VERSION);
}
