#include "Options.h"

#include "Planes.h"

#include <QFileInfo>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr unsigned cmdTrain = 1, cmdMap = 2, cmdCell = 4, cmdAll = 7;

QString commandName(TToolCommand c)
{
    switch (c) {
    case TToolCommand::Train: return QStringLiteral("train");
    case TToolCommand::Map: return QStringLiteral("map");
    case TToolCommand::Cell: return QStringLiteral("cell");
    case TToolCommand::Help: break;
    }
    return QStringLiteral("help");
}

unsigned commandBit(TToolCommand c)
{
    switch (c) {
    case TToolCommand::Train: return cmdTrain;
    case TToolCommand::Map: return cmdMap;
    case TToolCommand::Cell: return cmdCell;
    case TToolCommand::Help: break;
    }
    return 0;
}

[[noreturn]] void badValue(const QString& option, const QString& value, const QString& reason)
{
    throw EUsageError(Format("invalid value '%s' for option '%s': %s", {value, option, reason}));
}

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
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        badValue(option, text, QStringLiteral("expected INIT,END"));
    const double a = parseReal(option, text, parts[0]);
    const double b = parseReal(option, text, parts[1]);
    for (double v : {a, b})
        if (v < lo || v > hi)
            badValue(option, text, QStringLiteral("out of range %1..%2").arg(lo).arg(hi));
    return {a, b};
}

QStringList parseNames(const QString& option, const QString& text)
{
    const QStringList names = text.split(QLatin1Char(','));
    for (const QString& n : names)
        if (n.trimmed().isEmpty())
            badValue(option, text, QStringLiteral("empty name in the list"));
    return names;
}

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

QString parseText(const QString& option, const QString& text)
{
    if (text.trimmed().isEmpty())
        badValue(option, text, QStringLiteral("empty"));
    return text;
}

struct OptionSpec {
    const char* name;
    bool takesValue;
    unsigned commands;
    std::function<void(TToolOptions&, const QString& option, const QString& value)> apply;
};

const std::vector<OptionSpec>& optionSpecs()
{
    using O = TToolOptions;
    static const std::vector<OptionSpec> specs = {
        {"--database", true, cmdAll, [](O& o, auto& n, auto& v) { o.Database = parseText(n, v); }},
        {"--alias", true, cmdAll, [](O& o, auto& n, auto& v) { o.Alias = parseText(n, v); }},
        {"--sql", true, cmdAll, [](O& o, auto& n, auto& v) { o.Sql = parseText(n, v); }},
        {"--table", true, cmdAll, [](O& o, auto& n, auto& v) { o.Table = parseText(n, v); }},
        {"--fields", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Fields = parseNames(n, v); }},
        {"--key", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Key = parseText(n, v); }},
        {"--xdim", true, cmdTrain, [](O& o, auto& n, auto& v) { o.XDim = parseInt(n, v, 1, 200); }},
        {"--ydim", true, cmdTrain, [](O& o, auto& n, auto& v) { o.YDim = parseInt(n, v, 1, 200); }},
        {"--grid", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             o.GridType = parseChoice<TGridType>(n, v, {{"rect", gtRectangle}, {"hex", gtHexagonal}});
         }},
        {"--normalized", false, cmdTrain, [](O& o, auto&, auto&) { o.Normalized = true; }},
        {"--init", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             o.InitializeType = parseChoice<TInitType>(n, v, {{"random", itRandom}, {"samples", itSamples}});
         }},
        {"--schedule", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             o.TrainType =
                 parseChoice<TTrainType>(n, v, {{"linear", ttLinear}, {"backprop", ttBackProportional}});
         }},
        // A rate above 1 overshoots the record and lets the weights grow
        // without bound; a negative one pushes neurons away from it.
        {"--rate", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             const auto [a, b] = parsePair(n, v, 0.0, 1.0);
             o.TrainRateInit = a;
             o.TrainRateEnd = b;
         }},
        // Any radius is meaningful: a negative one switches correction off.
        {"--radius", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             const double big = std::numeric_limits<double>::max();
             const auto [a, b] = parsePair(n, v, -big, big);
             o.NeighborhoodInit = a;
             o.NeighborhoodEnd = b;
         }},
        {"--train-epoch", true, cmdTrain,
         [](O& o, auto& n, auto& v) { o.TrainEpoch = parseInt(n, v, 1, std::numeric_limits<int>::max()); }},
        {"--epochs", true, cmdTrain,
         [](O& o, auto& n, auto& v) { o.EpochCounter = parseInt(n, v, 0, std::numeric_limits<int>::max()); }},
        {"--clusters", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) {
             o.NumberOfClusters = parseInt(n, v, 1, std::numeric_limits<int>::max());
         }},
        {"--visualize", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) {
             o.VisualizeMode = parseChoice<TVisualizeMode>(n, v, {{"max", vmMax}, {"avg", vmAvg}});
         }},
        {"--seed", true, cmdTrain,
         [](O& o, auto& n, auto& v) {
             o.Seed = static_cast<std::uint32_t>(parseInteger(n, v, 0, 4294967295LL));
         }},
        {"--save-map", true, cmdTrain, [](O& o, auto& n, auto& v) { o.SaveMap = parseText(n, v); }},
        {"--save-settings", true, cmdTrain, [](O& o, auto& n, auto& v) { o.SaveSettings = parseText(n, v); }},
        {"--report", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Report = parseText(n, v); }},
        {"--quiet", false, cmdTrain, [](O& o, auto&, auto&) { o.Quiet = true; }},
        {"--planes", true, cmdTrain | cmdMap, [](O& o, auto& n, auto& v) { o.Planes = parseText(n, v); }},
        {"--scale", true, cmdTrain | cmdMap,
         [](O& o, auto& n, auto& v) { o.Scale = parseInt(n, v, 1, MaxPlaneScale); }},
        {"--gray", false, cmdTrain | cmdMap, [](O& o, auto&, auto&) { o.Gray = true; }},
        {"--load-map", true, cmdMap | cmdCell, [](O& o, auto& n, auto& v) { o.LoadMap = parseText(n, v); }},
        {"--load-settings", true, cmdMap | cmdCell,
         [](O& o, auto& n, auto& v) { o.LoadSettings = parseText(n, v); }},
        {"--x", true, cmdCell, [](O& o, auto& n, auto& v) { o.X = parseInt(n, v, 0, 199); }},
        {"--y", true, cmdCell, [](O& o, auto& n, auto& v) { o.Y = parseInt(n, v, 0, 199); }},
        {"--columns", true, cmdCell, [](O& o, auto& n, auto& v) { o.Columns = parseNames(n, v); }},
    };
    return specs;
}

void requireOption(const std::set<QString>& given, const char* name)
{
    if (!given.count(QString::fromLatin1(name)))
        throw EUsageError(Format("missing option '%s'", {name}));
}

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
    const Named files[] = {
        {"--database", o.Database, false},      {"--load-map", o.LoadMap, false},
        {"--load-settings", o.LoadSettings, false}, {"--save-map", o.SaveMap, true},
        {"--save-settings", o.SaveSettings, true}, {"--report", o.Report, true},
    };
    auto same = [](const QString& a, const QString& b) {
        const QFileInfo fa(a), fb(b);
        if (fa.exists() && fb.exists())
            return fa.canonicalFilePath() == fb.canonicalFilePath();
        return fa.absoluteFilePath() == fb.absoluteFilePath();
    };
    for (const Named& out : files) {
        if (!out.output || out.path.isEmpty())
            continue;
        for (const Named& other : files) {
            if (&other == &out || other.path.isEmpty() || (other.output && &other > &out))
                continue;
            if (same(out.path, other.path))
                badValue(QString::fromLatin1(out.option), out.path,
                         Format("the same file as '%s'", {other.option}));
        }
    }
}

} // namespace

QString QuoteSqlIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString TToolOptions::SelectText() const
{
    if (!Sql.isEmpty())
        return Sql;
    return QStringLiteral("SELECT * FROM ") + QuoteSqlIdentifier(Table);
}

TToolOptions ParseToolOptions(const QStringList& arguments)
{
    TToolOptions o;
    if (arguments.isEmpty())
        throw EUsageError(QStringLiteral("missing command (train, map or cell); see 'sarnovel --help'"));

    const QString& command = arguments.first();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        o.Command = TToolCommand::Help;
        return o;
    }
    if (command == QLatin1String("train"))
        o.Command = TToolCommand::Train;
    else if (command == QLatin1String("map"))
        o.Command = TToolCommand::Map;
    else if (command == QLatin1String("cell"))
        o.Command = TToolCommand::Cell;
    else
        throw EUsageError(Format("unknown command '%s'", {command}));

    std::set<QString> given;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (!arg.startsWith(QLatin1String("--")))
            throw EUsageError(Format("unexpected argument '%s'", {arg}));

        const int eq = arg.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? arg : arg.left(eq);
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : optionSpecs())
            if (name == QLatin1String(s.name))
                spec = &s;
        if (!spec)
            throw EUsageError(Format("unknown option '%s'", {name}));
        if (!(spec->commands & commandBit(o.Command)))
            throw EUsageError(Format("unknown option '%s' for command '%s'", {name, commandName(o.Command)}));
        if (!given.insert(name).second)
            throw EUsageError(Format("option '%s' given twice", {name}));

        QString value;
        if (spec->takesValue) {
            if (eq >= 0) {
                value = arg.mid(eq + 1);
            } else {
                // A following option is not taken as the value; "--opt=--x"
                // passes such a value on purpose.
                if (i + 1 >= arguments.size() || arguments[i + 1].startsWith(QLatin1String("--")))
                    throw EUsageError(Format("missing value for option '%s'", {name}));
                value = arguments[++i];
            }
        } else if (eq >= 0) {
            throw EUsageError(Format("option '%s' takes no value", {name}));
        }
        spec->apply(o, name, value);
    }

    requireOneOf(given, "--database", "--alias");
    requireOneOf(given, "--sql", "--table");
    switch (o.Command) {
    case TToolCommand::Train:
        requireOption(given, "--fields");
        break;
    case TToolCommand::Map:
        requireOption(given, "--load-map");
        if (!given.count(QStringLiteral("--load-settings")))
            requireOption(given, "--fields");
        break;
    case TToolCommand::Cell:
        requireOption(given, "--load-map");
        requireOption(given, "--load-settings");
        requireOption(given, "--x");
        requireOption(given, "--y");
        break;
    case TToolCommand::Help:
        break;
    }
    for (const char* picture : {"--scale", "--gray"})
        if (given.count(QString::fromLatin1(picture)) && !given.count(QStringLiteral("--planes")))
            throw EUsageError(Format("option '%s' needs '--planes'", {picture}));
    checkDistinctFiles(o);
    return o;
}

QString ToolUsage()
{
    return QStringLiteral(
        "Usage:\n"
        "  sarnovel train  DATA --fields F1,F2,... [--key FIELD]\n"
        "                  [--xdim N] [--ydim N] [--grid rect|hex] [--normalized]\n"
        "                  [--init random|samples] [--schedule linear|backprop]\n"
        "                  [--rate INIT,END] [--radius INIT,END] [--train-epoch N] [--epochs N]\n"
        "                  [--clusters N] [--visualize max|avg] [--seed N]\n"
        "                  [--save-map FILE] [--save-settings FILE] [--report FILE.json] [--quiet]\n"
        "                  [--planes DIR [--scale K] [--gray]]\n"
        "  sarnovel map    DATA --load-map FILE [--load-settings FILE] [--fields ...] [--key FIELD]\n"
        "                  [--clusters N] [--visualize max|avg] [--report FILE.json]\n"
        "                  [--planes DIR [--scale K] [--gray]]\n"
        "  sarnovel cell   DATA --load-map FILE --load-settings FILE --x N --y N [--columns C1,C2,...]\n"
        "  DATA:           (--database FILE.sqlite | --alias NAME) (--sql TEXT | --table NAME)\n"
        "\n"
        "Defaults: a 20 x 20 rectangular map, not normalized; random initial weights; linear\n"
        "schedule; rate 0.2,0.05; radius 10,0.2; --train-epoch 5000; --epochs 10000;\n"
        "--clusters 10; --visualize max; --seed 0; --scale 1 (at most 10).\n"
        "--planes DIR writes umatrix, hitmap, clusters and one picture per field as PNG\n"
        "and CSV, and overview.png; the folder must exist.\n"
        "Exit status: 0 done, 1 database or component error, 2 bad command line,\n"
        "130 training interrupted by Ctrl-C (outputs still written).\n");
}
