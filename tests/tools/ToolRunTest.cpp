// A run of the tool in steps (TToolRun): prepared, trained and computed by
// its caller, its outputs written afterwards, once or in several calls, with
// the bytes of the tool's own run with the same options.

#include "Commands.h"
#include "Options.h"
#include "Report.h"
#include "ToolRun.h"

#include "CaseNames.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Query.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

/// The model file's bytes without the line that says when it was made.
QByteArray withoutCreated(const QByteArray& model)
{
    EXPECT_TRUE(model.contains("\"created\""));
    QString text = QString::fromUtf8(model);
    text.remove(QRegularExpression(QStringLiteral("\\n *\"created\": \"[^\"]*\",?")));
    return text.toUtf8();
}

class ToolRunTest : public ::testing::Test {
public:
    QString path(const QString& name) const { return dir.filePath(name); }

protected:
    /// Shops in two groups: x and y on very different scales, z with a NULL
    /// in every seventh record.
    ToolRunTest()
    {
        std::vector<std::vector<QVariant>> shops, fresh;
        for (int i = 1; i <= 36; ++i) {
            const int g = i % 3 == 0;
            const double x = 800.0 * g + 31.0 * (i % 5);
            const double y = 0.4 * g + 0.03 * (i % 4);
            const QVariant z = i % 7 == 4 ? QVariant() : QVariant(2.0 * g + 0.5 * (i % 3));
            shops.push_back({i, QStringLiteral("shop %1").arg(i), x, y, z});
        }
        for (int i = 1; i <= 20; ++i) {
            const int g = i % 2;
            fresh.push_back({100 + i, QStringLiteral("new %1").arg(i), 700.0 * g + 23.0 * (i % 3),
                             0.5 * g + 0.02 * (i % 5), i % 6 == 1 ? QVariant() : QVariant(1.5 * g + 0.25 * (i % 2))});
        }
        const QStringList columns = {"id INTEGER PRIMARY KEY", "name TEXT", "x REAL", "y REAL", "z REAL"};
        db.CreateTable(QStringLiteral("shops"), columns, shops);
        db.CreateTable(QStringLiteral("fresh"), columns, fresh);
    }

    QStringList data(const QString& table = QStringLiteral("shops")) const
    {
        return {"--database", db.FileName(), "--table", table};
    }
    ToolRun tool(const QStringList& args) const
    {
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, QProcessEnvironment::systemEnvironment());
    }
    /// Every output the steps write, into files and a table named after
    /// `prefix`.
    QStringList allOutputs(const QString& prefix) const
    {
        return {"--report",     path(prefix + ".json"),     "--assignments", path(prefix + ".csv"),
                "--codebook",   path(prefix + "-book.csv"), "--html",        path(prefix + ".html"),
                "--figures",    path(prefix + "-figures"),  "--write-table", prefix + "_cells",
                "--html-columns", "name,z"};
    }
    /// The files of an output set, by the name they have in every set.
    std::vector<std::pair<QString, QByteArray>> files(const QString& prefix) const
    {
        std::vector<std::pair<QString, QByteArray>> all;
        for (const char* suffix : {".json", ".csv", "-book.csv", ".html", ".model.json", ".map", ".settings"})
            all.emplace_back(QString::fromLatin1(suffix), ReadFileBytes(path(prefix + QString::fromLatin1(suffix))));
        for (auto& [name, bytes] : all)
            if (name == QLatin1String(".model.json") && !bytes.isEmpty())
                bytes = withoutCreated(bytes);
        const QDir figures(path(prefix + "-figures"));
        for (const QString& name : figures.entryList(QDir::Files, QDir::Name))
            all.emplace_back(QStringLiteral("figures/") + name, ReadFileBytes(figures.filePath(name)));
        return all;
    }
    /// The rows of a written table, in record order, as text.
    QStringList rows(const QString& table)
    {
        TQuery* q = db.Open(QStringLiteral("SELECT * FROM %1 ORDER BY record").arg(table));
        QStringList all;
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList row;
            for (int i = 0; i < q->FieldCount(); ++i)
                row << q->Fields(i)->AsString();
            all << row.join(QLatin1Char('|'));
        }
        return all;
    }
    static TToolOptions options(const QStringList& args) { return ParseToolOptions(args); }

    /// A training run through the steps, as the explorer takes them.
    static std::unique_ptr<TToolRun> trained(const TToolOptions& o)
    {
        std::unique_ptr<TToolRun> run = TToolRun::Prepare(o);
        run->DBSOM().Train();
        run->DBSOM().Compute();
        run->Computed(false);
        return run;
    }

    QTemporaryDir dir;
    TestDatabase db;
};

void expectSameFiles(const std::vector<std::pair<QString, QByteArray>>& tool,
                     const std::vector<std::pair<QString, QByteArray>>& steps)
{
    ASSERT_EQ(tool.size(), steps.size());
    for (std::size_t i = 0; i < tool.size(); ++i) {
        SCOPED_TRACE(tool[i].first.toStdString());
        EXPECT_EQ(tool[i].first, steps[i].first);
        EXPECT_EQ(tool[i].second, steps[i].second);
    }
}

/// A training run and how its outputs are split over the calls of
/// WriteOutputs.
struct TTrainCase {
    const char* name;
    QStringList options;
    /// Output options of each call in turn, by the prefix-free option names.
    std::vector<QStringList> calls;
};

void PrintTo(const TTrainCase& c, std::ostream* os)
{
    *os << c.name;
}

class ToolRunTrainTest : public ToolRunTest, public ::testing::WithParamInterface<TTrainCase> {};

/// The outputs of allOutputs plus the model, map and settings, restricted to
/// the options named.
QStringList pick(const QStringList& all, const QStringList& names)
{
    QStringList picked;
    for (int i = 0; i + 1 < all.size(); i += 2)
        if (names.contains(all[i]))
            picked << all[i] << all[i + 1];
    return picked;
}

// Every output of a training run in steps, written in one call or over
// several, equals the tool's: model, map, settings, report, assignments,
// codebook, page, figures and the written table.
TEST_P(ToolRunTrainTest, OutputsEqualTheToolsBytes)
{
    const TTrainCase& c = GetParam();
    const QStringList base = QStringList{"train"} + data() + c.options;
    const auto outputsOf = [&](const QString& prefix) {
        return allOutputs(prefix) + QStringList{"--save-model", path(prefix + ".model.json"), "--save-map",
                                                path(prefix + ".map"), "--save-settings", path(prefix + ".settings")};
    };
    const ToolRun r = tool(base + outputsOf("tool"));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();

    const std::unique_ptr<TToolRun> run = trained(options(base));
    for (const QStringList& call : c.calls)
        run->WriteOutputs(options(base + pick(outputsOf("steps"), call)));

    expectSameFiles(files("tool"), files("steps"));
    EXPECT_GT(files("steps").size(), 7u); // the figures are there
    // The report's object holds what the file says, the neurons' keys too.
    EXPECT_EQ(ReportText(run->Report()), ReadFileBytes(path("tool.json")));
    EXPECT_EQ(rows("tool_cells"), rows("steps_cells"));
    EXPECT_EQ(rows("steps_cells").size(), run->Records()->RecordCount());
}

const QStringList everyOutput = {"--report",      "--assignments", "--codebook", "--html",
                                 "--html-columns", "--figures",    "--write-table", "--save-model",
                                 "--save-map",     "--save-settings"};

INSTANTIATE_TEST_SUITE_P(
    Runs, ToolRunTrainTest,
    ::testing::Values(
        TTrainCase{"unscaled in one call",
                   {"--fields", "x,y", "--key", "id", "--xdim", "4", "--ydim", "3", "--epochs", "300", "--seed", "7",
                    "--clusters", "3", "--quiet"},
                   {everyOutput}},
        TTrainCase{"z scores NULLs left out in two calls",
                   {"--fields", "x,y,z", "--key", "id", "--scale", "z", "--nulls", "skip", "--xdim", "5", "--ydim",
                    "4", "--grid", "hex", "--epochs", "400", "--radius", "2,0.5", "--seed", "3", "--clusters", "4",
                    "--quiet"},
                   {{"--assignments", "--write-table"},
                    {"--report", "--codebook", "--html", "--html-columns", "--figures", "--save-model", "--save-map",
                     "--save-settings"}}},
        TTrainCase{"clusters auto one output per call",
                   {"--fields", "y,x", "--key", "id", "--scale", "range", "--xdim", "4", "--ydim", "4", "--epochs",
                    "200", "--clusters", "auto", "--restarts", "3", "--seed", "19", "--quiet"},
                   {{"--save-model"}, {"--html", "--html-columns"}, {"--report"}, {"--figures"}, {"--assignments"}, {"--write-table"},
                    {"--codebook"}, {"--save-map"}, {"--save-settings"}}}),
    NamedByPrintedCase());

// What the steps say before training is what the tool says: the --auto
// choices, the size line and the warnings, in its order.
TEST_F(ToolRunTest, SaysWhatTheToolSaysBeforeTraining)
{
    const QStringList cases[] = {
        // A hundredfold between the ranges of x and y; NULLs read as 0.
        {"--fields", "x,y,z", "--key", "id", "--xdim", "3", "--ydim", "2", "--epochs", "50", "--clusters", "2"},
        {"--fields", "x,y,z", "--key", "id", "--auto", "--epochs", "50"},
    };
    for (const QStringList& c : cases) {
        SCOPED_TRACE(c.join(QLatin1Char(' ')).toStdString());
        const QStringList args = QStringList{"train"} + data() + c;
        const ToolRun r = tool(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        const std::unique_ptr<TToolRun> run = TToolRun::Prepare(options(args));
        QByteArray said;
        for (const QString& line : run->AutoChoices() + run->Warnings())
            said += "sarnovel: " + line.toUtf8() + "\n";
        EXPECT_FALSE(run->Warnings().isEmpty());
        QByteArray before = WithoutSummary(r.err);
        before = before.left(before.indexOf("sarnovel: clusters auto:") < 0 ? before.size()
                                                                             : before.indexOf("sarnovel: clusters auto:"));
        EXPECT_EQ(before, said);
    }
}

// Records() gives the records as read: with --nulls skip without those that
// hold a NULL, in the order of the dataset the map was computed from, not
// scaled.
TEST_F(ToolRunTest, RecordsAreTheUnscaledRecordsWithoutTheNullOnes)
{
    const QStringList args = QStringList{"train"} + data() +
                             QStringList{"--fields", "x,y,z", "--key", "id", "--scale", "z", "--nulls", "skip",
                                         "--xdim", "3", "--ydim", "3", "--epochs", "100", "--clusters", "2", "--quiet"};
    const std::unique_ptr<TToolRun> run = trained(options(args));
    TDataSet& records = *run->Records();
    TQuery* table = db.Open(QStringLiteral("SELECT id, x FROM shops WHERE z IS NOT NULL ORDER BY id"));
    ASSERT_EQ(records.RecordCount(), 31); // 36 less the 5 with a NULL z
    ASSERT_EQ(run->DBSOM().DataSet()->RecordCount(), records.RecordCount());
    int scaledDiffers = 0;
    records.First();
    run->DBSOM().DataSet()->First();
    for (table->First(); !table->Eof(); table->Next(), records.Next(), run->DBSOM().DataSet()->Next()) {
        EXPECT_EQ(records.FieldByName(QStringLiteral("id"))->AsInteger(), table->Fields(0)->AsInteger());
        EXPECT_EQ(records.FieldByName(QStringLiteral("x"))->AsFloat(), table->Fields(1)->AsFloat());
        scaledDiffers += run->DBSOM().DataSet()->FieldByName(QStringLiteral("x"))->AsFloat() != table->Fields(1)->AsFloat();
    }
    EXPECT_GT(scaledDiffers, 25);
    // Record r of the neurons' lists is row r of the records.
    const auto& lists = run->DBSOM().NodeRecords();
    int listed = 0;
    for (std::size_t n = 0; n < lists.size(); ++n)
        for (std::size_t i = 0; i < lists[n].size(); ++i, ++listed) {
            records.First();
            records.MoveBy(lists[n][i]);
            EXPECT_EQ(records.FieldByName(QStringLiteral("id"))->AsString(), run->DBSOM().NodeKeys()[n][static_cast<int>(i)]);
        }
    EXPECT_EQ(listed, 31);
}

// A map run on a model, in steps, writes what `sarnovel map --model` writes.
TEST_F(ToolRunTest, MapOnAModelEqualsTheTool)
{
    const ToolRun t = tool(QStringList{"train"} + data() +
                           QStringList{"--fields", "x,y,z", "--key", "id", "--scale", "z", "--nulls", "skip", "--xdim",
                                       "4", "--ydim", "3", "--epochs", "300", "--clusters", "3", "--seed", "5",
                                       "--quiet", "--save-model", path("m.json")});
    ASSERT_EQ(t.exitCode, 0) << t.err.constData();
    const QStringList base = QStringList{"map", "--model", path("m.json")} + data("fresh") + QStringList{"--quiet"};
    const ToolRun r = tool(base + allOutputs("tool"));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();

    const std::unique_ptr<TToolRun> run = TToolRun::Prepare(options(base));
    EXPECT_EQ(run->Records()->RecordCount(), 16); // 20 less the 4 with a NULL z
    run->DBSOM().Compute();
    run->Computed(false);
    run->WriteOutputs(options(base + pick(allOutputs("steps"), {"--assignments", "--html", "--html-columns"})));
    run->WriteOutputs(options(base + pick(allOutputs("steps"), {"--report", "--codebook", "--figures", "--write-table"})));

    expectSameFiles(files("tool"), files("steps"));
    EXPECT_EQ(rows("tool_cells"), rows("steps_cells"));
    EXPECT_EQ(rows("steps_cells").size(), 16);
}

// ToolAutoOptions made explicit trains the map of `train --auto`: the model
// is the same but for the time it was made.
TEST_F(ToolRunTest, AutoOptionsTrainTheMapOfAuto)
{
    const QStringList cases[] = {
        {"--fields", "x,y,z", "--key", "id", "--seed", "4"},
        // Given options stay as given.
        {"--fields", "x,y", "--key", "id", "--xdim", "5", "--clusters", "3", "--epochs", "500", "--seed", "9"},
    };
    for (const QStringList& c : cases) {
        SCOPED_TRACE(c.join(QLatin1Char(' ')).toStdString());
        const QStringList args = QStringList{"train"} + data() + c;
        const ToolRun r = tool(args + QStringList{"--auto", "--quiet", "--save-model", path("auto.json")});
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();

        const TToolOptions explicitOptions = ToolAutoOptions(options(args));
        EXPECT_FALSE(explicitOptions.Auto);
        EXPECT_FALSE(explicitOptions.SizeAuto);
        EXPECT_FALSE(explicitOptions.RadiusAuto);
        ASSERT_TRUE(explicitOptions.XDim && explicitOptions.YDim && explicitOptions.NeighborhoodInit);
        const std::unique_ptr<TToolRun> run = trained(explicitOptions);
        EXPECT_TRUE(run->AutoChoices().isEmpty());
        TToolOptions out = options(args);
        out.SaveModel = path("explicit.json");
        run->WriteOutputs(out);
        EXPECT_EQ(withoutCreated(ReadFileBytes(path("auto.json"))),
                  withoutCreated(ReadFileBytes(path("explicit.json"))));
    }
}

// Prepare refuses a field the records lack with the tool's message.
TEST_F(ToolRunTest, PrepareWithAMissingFieldGivesTheToolsMessage)
{
    const QStringList args =
        QStringList{"train"} + data() + QStringList{"--fields", "x,weight", "--xdim", "3", "--ydim", "3"};
    const ToolRun r = tool(args);
    ASSERT_EQ(r.exitCode, 1);
    const QString message = MessageOf([&] { TToolRun::Prepare(options(args)); });
    EXPECT_TRUE(message.contains(QStringLiteral("weight"))) << message.toStdString();
    EXPECT_EQ(r.err, "sarnovel: " + message.toUtf8() + "\n");
}

/// Outputs the tool refuses: its command line, and the same outputs as
/// options of WriteOutputs.
struct TRefusalCase {
    const char* name;
    int exitCode;
    std::function<QStringList(const ToolRunTest&)> args;
    std::function<void(TToolOptions&, const ToolRunTest&)> outputs;
};

void PrintTo(const TRefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class ToolRunRefusalTest : public ToolRunTest, public ::testing::WithParamInterface<TRefusalCase> {};

// Outputs that cannot be written are refused with the tool's message, and
// nothing is written: no file, no table, the existing table as it was.
TEST_P(ToolRunRefusalTest, RefusedWithTheToolsMessageAndNothingWritten)
{
    const TRefusalCase& c = GetParam();
    db.Exec({"CREATE TABLE taken (a INTEGER)", "INSERT INTO taken VALUES (42)"});
    WriteFileBytes(path("plain.txt"), "not a folder\n");
    const QStringList base =
        QStringList{"train"} + data() + QStringList{"--fields", "x,y", "--key", "id", "--xdim", "3", "--ydim", "2",
                                                    "--epochs", "100", "--clusters", "2", "--quiet"};
    const ToolRun r = tool(base + c.args(*this));
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err.constData();

    const std::unique_ptr<TToolRun> run = trained(options(base));
    TToolOptions out = options(base);
    c.outputs(out, *this);
    const QString message = MessageOf([&] { run->WriteOutputs(out); });
    EXPECT_EQ(r.err, "sarnovel: " + message.toUtf8() + "\n");
    EXPECT_EQ(FilesBelow(dir.path()), QStringList{"plain.txt"});
    TQuery* taken = db.Open(QStringLiteral("SELECT * FROM taken"));
    EXPECT_EQ(taken->RecordCount(), 1);
    EXPECT_EQ(taken->FieldCount(), 1);
    EXPECT_EQ(taken->Fields(0)->AsInteger(), 42);
    TQuery* tables = db.Open(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    QStringList names;
    for (tables->First(); !tables->Eof(); tables->Next())
        names << tables->Fields(0)->AsString();
    EXPECT_EQ(names, (QStringList{"fresh", "shops", "taken"}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ToolRunRefusalTest,
    ::testing::Values(
        TRefusalCase{"table that exists",
                     1,
                     [](const ToolRunTest& t) {
                         return QStringList{"--assignments", t.path("a.csv"), "--write-table", "taken"};
                     },
                     [](TToolOptions& o, const ToolRunTest& t) {
                         o.Assignments = t.path("a.csv");
                         o.WriteTable = QStringLiteral("taken");
                     }},
        TRefusalCase{"one file for two outputs",
                     2,
                     [](const ToolRunTest& t) {
                         return QStringList{"--report", t.path("r.json"), "--assignments", t.path("r.json")};
                     },
                     [](TToolOptions& o, const ToolRunTest& t) {
                         o.Report = t.path("r.json");
                         o.Assignments = t.path("r.json");
                     }},
        TRefusalCase{"page column the records lack",
                     1,
                     [](const ToolRunTest& t) {
                         return QStringList{"--report", t.path("r.json"), "--html", t.path("p.html"), "--html-columns",
                                            "name,colour"};
                     },
                     [](TToolOptions& o, const ToolRunTest& t) {
                         o.Report = t.path("r.json");
                         o.Html = t.path("p.html");
                         o.HtmlColumns = QStringList{"name", "colour"};
                     }},
        TRefusalCase{"folder that is missing",
                     1,
                     [](const ToolRunTest& t) {
                         return QStringList{"--assignments", t.path("a.csv"), "--report", t.path("none/r.json")};
                     },
                     [](TToolOptions& o, const ToolRunTest& t) {
                         o.Assignments = t.path("a.csv");
                         o.Report = t.path("none/r.json");
                     }},
        TRefusalCase{"figures into a file",
                     1,
                     [](const ToolRunTest& t) {
                         return QStringList{"--report", t.path("r.json"), "--figures", t.path("plain.txt")};
                     },
                     [](TToolOptions& o, const ToolRunTest& t) {
                         o.Report = t.path("r.json");
                         o.Figures = t.path("plain.txt");
                     }}),
    NamedByPrintedCase());

// With Replace, the table that exists is replaced by the run's.
TEST_F(ToolRunTest, ReplaceWritesOverTheTableThatExists)
{
    db.Exec({"CREATE TABLE taken (a INTEGER)", "INSERT INTO taken VALUES (42)"});
    const QStringList base =
        QStringList{"train"} + data() + QStringList{"--fields", "x,y", "--key", "id", "--xdim", "3", "--ydim", "2",
                                                    "--epochs", "100", "--clusters", "2", "--quiet"};
    ASSERT_EQ(tool(base + QStringList{"--write-table", "tool_cells"}).exitCode, 0);
    const std::unique_ptr<TToolRun> run = trained(options(base));
    run->WriteOutputs(options(base + QStringList{"--write-table", "taken", "--replace"}));
    EXPECT_EQ(rows("taken"), rows("tool_cells"));
    EXPECT_EQ(rows("taken").size(), 36);
}

// A run in steps holds its records in memory: streamed and in-database runs
// are refused, as is a run whose outputs come before its records are mapped.
TEST_F(ToolRunTest, StreamedAndEarlyRunsAreRefused)
{
    const QStringList train = QStringList{"train"} + data() + QStringList{"--fields", "x,y", "--xdim", "3", "--ydim",
                                                                          "2", "--clusters", "2", "--quiet"};
    TToolOptions streamed = options(train + QStringList{"--stream", "--save-map", path("m.bin")});
    EXPECT_EQ(MessageOf([&] { TToolRun::Prepare(streamed); }),
              QStringLiteral("option '--stream' does not suit a run in steps, which holds every record in memory; "
                             "leave it out"));
    EXPECT_THROW(TToolRun::Prepare(streamed), EUsageError);
    TToolOptions inDatabase = options(train);
    inDatabase.Command = TToolCommand::Map;
    inDatabase.InDatabase = QStringLiteral("cells");
    EXPECT_EQ(MessageOf([&] { TToolRun::Prepare(inDatabase); }),
              QStringLiteral("option '--in-database' does not suit a run in steps, which maps the records in memory; "
                             "leave it out"));

    const std::unique_ptr<TToolRun> run = TToolRun::Prepare(options(train));
    TToolOptions out = options(train);
    out.Report = path("r.json");
    EXPECT_EQ(MessageOf([&] { run->WriteOutputs(out); }),
              QStringLiteral("The run has no outputs before its records are mapped (Computed)"));
    EXPECT_EQ(FilesBelow(dir.path()), QStringList());
}

} // namespace
