// The tool's choice of the number of clusters of neurons (--clusters auto)
// and its restarts of the neurons' clustering (--restarts), run as a
// separate process on a table of four tight groups far apart.

#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <set>

namespace {

// Each test starts the command-line tool as a child process and judges it by what a user could
// see: exit code, standard error, help text and the files written. The fixture fills a table in a
// test database; train() builds a command line for it, run() executes the tool, and report()
// parses the JSON the tool left in a temporary directory. Several tests run the tool twice and
// compare the results, either byte for byte or neuron by neuron, so they depend on the fixed seed
// and fixed table. Files from one run may be the input of the next, so the order of the runs
// within a test matters.
const QString kDash = QString::fromUtf8("\u2013");

// GoogleTest builds a new fixture for each test, so every test has its own directory and table,
// and names such as r.json can be reused between tests without meeting.
class SarnovelAutoClustersTest : public ::testing::Test {
protected:
    /// 120 records: four groups of 30 around (0, 0), (10, 0), (0, 10) and
    /// (10, 10), each value off its centre by a normal draw of spread 0.15
    /// (a fixed generator, so the table is the same on every run).
    SarnovelAutoClustersTest()
    {
        // The int g inside the loop hides this generator, but the lambda captured the generator
        // beforehand, so normal() keeps drawing from the one sequence.
        FixtureGenerator g{12345};
        auto normal = [&g] { return g.Normal(); };
        std::vector<std::vector<QVariant>> rows;
        for (int i = 0; i < 120; ++i) {
            // The remainder picks the group, its low bit the x centre and its high bit the y
            // centre: i = 7 gives g = 3, so the centre is (10, 10), and i = 6 gives g = 2, so it
            // is (0, 10).
            const int g = i % 4;
            // A braced list is evaluated left to right, so x takes its draw before y. Swapping the
            // two, or adding a draw, would change the whole table and with it the trained maps.
            rows.push_back({QStringLiteral("p%1").arg(i), 10.0 * (g % 2) + 0.15 * normal(),
                            10.0 * (g / 2) + 0.15 * normal()});
        }
        db.CreateTable(QStringLiteral("groups"), {"name TEXT", "x REAL", "y REAL"}, rows);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // The default 6 by 6 gives 36 neurons, more than the 20 clusters at which auto stops. The
    // extra options go after the common ones; the map's size is passed separately so that --xdim
    // and --ydim appear once on the command line.
    QStringList train(const QStringList& extra, const QString& xdim = QStringLiteral("6"),
                      const QString& ydim = QStringLiteral("6")) const
    {
        return QStringList{"train", "--database", db.FileName(), "--table", "groups", "--fields", "x,y", "--key", "name",
                           "--xdim", xdim, "--ydim", ydim, "--epochs", "600", "--train-epoch", "400", "--radius",
                           "3,0.2", "--seed", "5"} +
               extra;
    }
    ToolRun run(const QStringList& args) const
    {
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, QProcessEnvironment::systemEnvironment());
    }
    // Text that does not parse as JSON gives an empty object rather than an error, and lookups in
    // it fall back to defaults such as 0 or an empty string. Tests therefore check the exit code
    // before reading a report.
    QJsonObject report(const QString& name) const { return QJsonDocument::fromJson(ReadFileBytes(path(name))).object(); }

    QTemporaryDir dir;
    TestDatabase db;
};

TEST_F(SarnovelAutoClustersTest, AutoFindsTheFourGroupsAndReportsEveryK)
{
    const ToolRun r = run(train({"--clusters", "auto", "--restarts", "10", "--report", path("r.json")}));
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    const QString err = QString::fromUtf8(WithoutSummary(r.err));
    // The prefix ends in "0.", so it also requires the index of the chosen count to be below 1,
    // without fixing its digits.
    EXPECT_TRUE(err.startsWith(QStringLiteral("sarnovel: clusters auto: 4 (Davies") + kDash + QStringLiteral("Bouldin 0.")))
        << err.toStdString();
    EXPECT_TRUE(err.endsWith(QStringLiteral("; k = 2..20)\n"))) << err.toStdString();
    EXPECT_EQ(err.count(QLatin1Char('\n')), 1);

    const QJsonObject rep = report("r.json");
    EXPECT_EQ(rep["settings"].toObject()["clusters"].toInt(), 4);
    const QJsonObject c = rep["clusters"].toObject();
    EXPECT_EQ(c["method"].toString(), QStringLiteral("auto"));
    EXPECT_EQ(c["index"].toString(), QStringLiteral("Davies") + kDash + QStringLiteral("Bouldin"));
    EXPECT_EQ(c["weights"].toString(), QStringLiteral("hits"));
    EXPECT_EQ(c["restarts"].toInt(), 10);
    EXPECT_EQ(c["chosen"].toInt(), 4);
    // The default of -1 makes a missing or non-numeric objective fail here; the usual default of 0
    // would pass unnoticed.
    EXPECT_GE(c["objective"].toDouble(-1), 0.0);
    const QJsonArray perK = c["perK"].toArray();
    // One entry for each k from 2 to 20 makes 20 - 2 + 1 = 19, and entry i belongs to k = i + 2,
    // so the entry for four clusters is at index 2.
    ASSERT_EQ(perK.size(), 19);
    double chosenValue = 0.0;
    for (int i = 0; i < perK.size(); ++i) {
        EXPECT_EQ(perK[i].toObject()["k"].toInt(), i + 2);
        if (i + 2 == 4)
            chosenValue = perK[i].toObject()["value"].toDouble();
    }
    // Smaller is better for this index, so no k with a numeric value may lie below the chosen one.
    // Entries whose value is not a number are passed over.
    for (const auto& entry : perK)
        if (entry.toObject()["value"].isDouble()) {
            // The relative slack of 1e-9 allows for rounding, and lets the chosen entry be
            // compared with itself.
            EXPECT_GE(entry.toObject()["value"].toDouble(), chosenValue * (1 - 1e-9));
        }
    // The neurons carry the four clusters of the choice.
    std::set<int> labels;
    for (const auto& n : rep["neurons"].toArray())
        labels.insert(n.toObject()["cluster"].toInt());
    // Comparing whole sets checks both that no neuron has a label outside 0 to 3 and that none of
    // the four clusters is empty.
    EXPECT_EQ(labels, (std::set<int>{0, 1, 2, 3}));
}

TEST_F(SarnovelAutoClustersTest, AutoIsDeterministicAndQuietSilencesItsLine)
{
    const ToolRun a = run(train({"--clusters", "auto", "--report", path("a.json"), "--quiet"}));
    const ToolRun b = run(train({"--clusters", "auto", "--report", path("b.json"), "--quiet"}));
    ASSERT_EQ(a.exitCode, 0) << a.err.constData();
    ASSERT_EQ(b.exitCode, 0) << b.err.constData();
    EXPECT_TRUE(a.err.isEmpty()) << a.err.constData();
    // The two reports have different file names, so equal bytes also mean that the report holds
    // neither its own path nor anything else that changes from run to run.
    EXPECT_EQ(ReadFileBytes(path("a.json")), ReadFileBytes(path("b.json")));
    // Without --restarts the count reported is 1.
    EXPECT_EQ(report("a.json")["clusters"].toObject()["restarts"].toInt(), 1);
}

TEST_F(SarnovelAutoClustersTest, OneRestartChangesNoOutput)
{
    const QStringList outs = {"--clusters", "4", "--quiet"};
    // The tag keeps the two runs' four outputs apart, while everything else on the command line
    // stays the same.
    auto files = [&](const QString& tag) {
        return QStringList{"--report", path(tag + ".json"), "--save-map", path(tag + ".map"), "--save-settings",
                           path(tag + ".set"), "--codebook", path(tag + ".csv")};
    };
    const ToolRun plain = run(train(outs + files("plain")));
    const ToolRun one = run(train(outs + files("one") + QStringList{"--restarts", "1"}));
    ASSERT_EQ(plain.exitCode, 0) << plain.err.constData();
    ASSERT_EQ(one.exitCode, 0) << one.err.constData();
    EXPECT_EQ(one.err, plain.err);
    for (const char* ext : {".json", ".map", ".set", ".csv"})
        EXPECT_EQ(ReadFileBytes(path(QStringLiteral("one") + ext)), ReadFileBytes(path(QStringLiteral("plain") + ext)))
            << ext;
    // A given count with a single run adds no "clusters" object to the report. The byte comparison
    // above carries this over to the run with an explicit --restarts 1.
    EXPECT_FALSE(report("plain.json").contains("clusters"));
}

TEST_F(SarnovelAutoClustersTest, RestartsOfAGivenCountAreReportedAndKeepTheSettingsStream)
{
    const ToolRun one = run(train({"--clusters", "4", "--quiet", "--save-settings", path("one.set")}));
    const ToolRun many = run(train({"--clusters", "4", "--restarts", "8", "--quiet", "--report", path("r.json"),
                                    "--save-settings", path("many.set")}));
    ASSERT_EQ(one.exitCode, 0) << one.err.constData();
    ASSERT_EQ(many.exitCode, 0) << many.err.constData();
    // Eight restarts must leave the saved settings as one run does, so the additional runs may not
    // disturb what is written there.
    EXPECT_EQ(ReadFileBytes(path("one.set")), ReadFileBytes(path("many.set")));
    const QJsonObject c = report("r.json")["clusters"].toObject();
    EXPECT_EQ(c["method"].toString(), QStringLiteral("given"));
    EXPECT_EQ(c["restarts"].toInt(), 8);
    EXPECT_EQ(c["chosen"].toInt(), 4);
    // The table of values per k belongs to auto; with a given count there is nothing to choose
    // between.
    EXPECT_FALSE(c.contains("perK"));
    EXPECT_GE(c["objective"].toDouble(-1), 0.0);
}

TEST_F(SarnovelAutoClustersTest, MapChoosesOnASavedMapAndAModelRefusesAuto)
{
    ASSERT_EQ(run(train({"--clusters", "auto", "--restarts", "10", "--quiet", "--save-map", path("m.map"), "--save-settings",
                         path("m.set"), "--save-model", path("m.model"), "--report", path("t.json")}))
                  .exitCode,
              0);
    const ToolRun mapped = run({"map", "--database", db.FileName(), "--table", "groups", "--load-map", path("m.map"),
                                "--load-settings", path("m.set"), "--clusters", "auto", "--restarts", "10", "--report",
                                path("m.json")});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.constData();
    EXPECT_TRUE(QString::fromUtf8(mapped.err).startsWith(QStringLiteral("sarnovel: clusters auto: 4 ")))
        << mapped.err.constData();
    // The map's restarts are seeded from 0, the training run's from 5: the
    // labels may differ, the partition of the neurons may not.
    const QJsonArray trained = report("t.json")["neurons"].toArray();
    const QJsonArray remapped = report("m.json")["neurons"].toArray();
    ASSERT_EQ(trained.size(), remapped.size());
    // Two maps, one for each direction, test that the labels match one to one. emplace keeps an
    // existing entry, so the first pairing seen is the one later neurons are held to. After (0,
    // 2), a neuron with (0, 3) fails in labelOf, and one with (1, 2) passes labelOf but fails in
    // backOf, where 2 already leads to 0.
    std::map<int, int> labelOf, backOf;
    for (int n = 0; n < trained.size(); ++n) {
        const int a = trained[n].toObject()["cluster"].toInt(), b = remapped[n].toObject()["cluster"].toInt();
        EXPECT_EQ(labelOf.emplace(a, b).first->second, b) << n;
        EXPECT_EQ(backOf.emplace(b, a).first->second, a) << n;
    }
    EXPECT_EQ(labelOf.size(), 4u);

    // The model records the count that auto arrived at, 4, and not the word auto. Asking for auto
    // again is thus a contradiction, even though it could arrive at the same number.
    const ToolRun refused = run({"map", "--database", db.FileName(), "--table", "groups", "--model", path("m.model"),
                                 "--clusters", "auto", "--report", path("x.json")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err.toStdString(),
              QStringLiteral("sarnovel: --clusters auto contradicts the model %1, which was trained with --clusters 4\n")
                  .arg(path("m.model"))
                  .toStdString());
    // The refusal must come before the report is opened. The later refusal uses the same name, so
    // its own check relies on the file being absent here.
    EXPECT_FALSE(QFileInfo::exists(path("x.json")));

    // The model keeps the restarts and the seed: map on it gives the
    // training run's clusters, labels and all.
    const ToolRun onModel = run({"map", "--database", db.FileName(), "--table", "groups", "--model", path("m.model"),
                                 "--report", path("mm.json")});
    ASSERT_EQ(onModel.exitCode, 0) << onModel.err.constData();
    EXPECT_EQ(report("mm.json")["neurons"], report("t.json")["neurons"]);
    EXPECT_EQ(report("mm.json")["clusters"].toObject()["restarts"].toInt(), 10);
    const ToolRun otherRestarts = run({"map", "--database", db.FileName(), "--table", "groups", "--model",
                                       path("m.model"), "--restarts", "3", "--report", path("x.json")});
    EXPECT_EQ(otherRestarts.exitCode, 2);
    EXPECT_EQ(otherRestarts.err.toStdString(),
              QStringLiteral("sarnovel: --restarts 3 contradicts the model %1, which was trained with --restarts 10\n")
                  .arg(path("m.model"))
                  .toStdString());
    EXPECT_FALSE(QFileInfo::exists(path("x.json")));
}

TEST_F(SarnovelAutoClustersTest, BadValuesAndTinyMapsAreRefusedBeforeAnythingIsWritten)
{
    // The message is stored without the "sarnovel: " prefix and the final newline, which the loop
    // adds before comparing the whole of standard error.
    struct Case {
        QStringList args;
        QString xdim, ydim;
        const char* message;
    };
    const Case cases[] = {
        {{"--restarts", "0"}, "6", "6", "invalid value '0' for option '--restarts': out of range 1..1000"},
        {{"--restarts", "1001"}, "6", "6", "invalid value '1001' for option '--restarts': out of range 1..1000"},
        {{"--restarts", "two"}, "6", "6", "invalid value 'two' for option '--restarts': not an integer"},
        {{"--clusters", "Auto"}, "6", "6", "invalid value 'Auto' for option '--clusters': not an integer"},
        {{"--clusters", "auto"}, "2", "1",
         "invalid value 'auto' for option '--clusters': a map of 2 neurons is too small to choose from (auto needs at "
         "least 3); give '--clusters N'"},
        {{"--clusters", "auto"}, "1", "1",
         "invalid value 'auto' for option '--clusters': a map of 1 neuron is too small to choose from (auto needs at "
         "least 3); give '--clusters N'"},
    };
    // All cases share the same two output names, so a file left by one case would also fail the
    // checks of those after it.
    for (const Case& c : cases) {
        const ToolRun r = run(train(c.args + QStringList{"--report", path("r.json"), "--save-map", path("r.map")},
                                    c.xdim, c.ydim));
        EXPECT_EQ(r.exitCode, 2) << c.message;
        EXPECT_EQ(r.err.toStdString(), std::string("sarnovel: ") + c.message + "\n");
        EXPECT_FALSE(QFileInfo::exists(path("r.json"))) << c.message;
        EXPECT_FALSE(QFileInfo::exists(path("r.map"))) << c.message;
    }
    // Three neurons leave one choice: two clusters.
    const ToolRun three = run(train({"--clusters", "auto", "--report", path("three.json")}, "3", "1"));
    ASSERT_EQ(three.exitCode, 0) << three.err.constData();
    EXPECT_TRUE(QString::fromUtf8(WithoutSummary(three.err)).endsWith(QStringLiteral("; k = 2..2)\n"))) << three.err.constData();
    EXPECT_EQ(report("three.json")["clusters"].toObject()["chosen"].toInt(), 2);
}

TEST_F(SarnovelAutoClustersTest, HelpNamesTheNewValues)
{
    for (const char* command : {"train", "map"}) {
        const QString help = QString::fromUtf8(run({"help", command}).out);
        EXPECT_TRUE(help.contains(QStringLiteral("--clusters N|auto"))) << command;
        EXPECT_TRUE(help.contains(QStringLiteral("auto: 2..20 by Davies-Bouldin"))) << command;
        EXPECT_TRUE(help.contains(QStringLiteral("--restarts N"))) << command;
        EXPECT_TRUE(help.contains(QStringLiteral("c-means runs over the neurons (1..1000)"))) << command;
    }
    // The option belongs to the commands that cluster neurons, so the help of another command must
    // not mention it.
    EXPECT_FALSE(QString::fromUtf8(run({"help", "cell"}).out).contains(QStringLiteral("--restarts")));
}

} // namespace
