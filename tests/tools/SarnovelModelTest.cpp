// The model file: train --save-model keeps everything map and cell need, so
// that mapping on it repeats the training run's results; options that
// contradict it, damaged models and swapped stream files are refused.

#include "SOMModel.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Gives each test its own temporary folder and SQLite database and runs the tool as a child
// process on them. The tests train once, let later runs write under different prefixes, and then
// compare files, reports and error texts. As most comparisons are byte for byte, the tables are
// computed from the record number and hold no random values.
class SarnovelModelTest : public ::testing::Test {
protected:
    /// Two tables of accounts, the second the "new records": x and y on very
    /// different scales, z with NULLs (in accounts: records 6, 13, 20, ...);
    /// clean holds no NULL, narrow no z.
    SarnovelModelTest()
    {
        // accounts, clean and narrow are filled from the same loop, so they describe the same
        // records and differ only in what z holds or whether it is there.
        std::vector<std::vector<QVariant>> accounts, fresh, clean, narrow;
        // Odd and even records form two groups set well apart, with small steps inside each.
        // Record 13 has g = 1, x = 1000 + 37 * 6 = 1222, y = 0.5 + 0.03 and z = 3.25; as 13 % 7 is
        // 6, accounts holds NULL for that z and clean holds the 3.25.
        for (int i = 1; i <= 40; ++i) {
            const int g = i % 2;
            const double x = 1000.0 * g + 37.0 * (i % 7);
            const double y = 0.5 * g + 0.01 * (i % 5);
            const double z = 3.0 * g + 0.25 * (i % 3);
            const QString name = QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0'));
            // The remainder is 6 for records 6, 13, 20, 27 and 34. The refusal under --nulls fail
            // quotes these numbers: 5 of 40 records, the first being record 6.
            accounts.push_back({name, i, x, y, i % 7 == 6 ? QVariant() : QVariant(z)});
            clean.push_back({name, i, x, y, z});
            narrow.push_back({name, i, x, y});
        }
        // The new records have ids from 101 on, none of which occurs in accounts, and x up to
        // 1712, beyond the largest x trained on (1222). z is NULL in records 3, 11, 19 and 27. The
        // first record has no NULL, so it is mapped under the skipping policy as well.
        for (int i = 1; i <= 30; ++i) {
            const int g = i % 3 == 0;
            fresh.push_back({QStringLiteral("n%1").arg(i), 100 + i, 1500.0 * g + 53.0 * (i % 5), 0.7 * g + 0.02 * (i % 4),
                             i % 8 == 3 ? QVariant() : QVariant(4.0 * g + 0.5 * (i % 2))});
        }
        const QStringList columns = {"name TEXT", "id INTEGER PRIMARY KEY", "x REAL", "y REAL", "z REAL"};
        db.CreateTable(QStringLiteral("accounts"), columns, accounts);
        db.CreateTable(QStringLiteral("fresh"), columns, fresh);
        db.CreateTable(QStringLiteral("clean"), columns, clean);
        db.CreateTable(QStringLiteral("narrow"), {"name TEXT", "id INTEGER PRIMARY KEY", "x REAL", "y REAL"}, narrow);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList data(const QString& table) const { return {"--database", db.FileName(), "--table", table}; }
    ToolRun run(const QStringList& args) const
    {
        // The tool gets the environment of the test process as it is; these databases are files
        // named on the command line, so no alias file is needed.
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, QProcessEnvironment::systemEnvironment());
    }
    /// The report, assignments and codebook of a run into files named with
    /// prefix, and the planes into the folder prefix + "planes".
    QStringList outputs(const QString& prefix, bool planes = true) const
    {
        // The names depend on the prefix alone, so a second run with the same prefix writes over
        // the first one's files.
        QStringList args = {"--report", path(prefix + ".json"), "--assignments", path(prefix + ".csv"), "--codebook",
                            path(prefix + "-codebook.csv")};
        if (planes) {
            // The folder is made here, before the tool is started with it.
            EXPECT_TRUE(QDir(dir.path()).mkpath(prefix + "planes"));
            args << "--planes" << path(prefix + "planes");
        }
        return args;
    }
    /// Every file of the planes folder of prefix, by name.
    std::vector<std::pair<QString, QByteArray>> planes(const QString& prefix) const
    {
        // Sorted by name, so the lists of two runs can be compared pair by pair. The name is part
        // of each pair: a plane that is missing or named differently counts as a difference just
        // as changed bytes do.
        std::vector<std::pair<QString, QByteArray>> files;
        const QDir folder(path(prefix + "planes"));
        for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
            files.emplace_back(name, ReadFileBytes(folder.filePath(name)));
        return files;
    }
    /// The report of prefix without "command", and without "training" too
    /// when asked.
    QJsonObject report(const QString& prefix, bool withTraining = true) const
    {
        QJsonObject o = QJsonDocument::fromJson(ReadFileBytes(path(prefix + ".json"))).object();
        // Guards the comparisons made with the result: a missing or unreadable report parses to an
        // empty object, and two of those would be equal.
        EXPECT_TRUE(o.contains(QStringLiteral("neurons")));
        // The command is the one entry that must differ between a train report and a map report of
        // the same mapping.
        o.remove(QStringLiteral("command"));
        if (!withTraining)
            o.remove(QStringLiteral("training"));
        return o;
    }

    QTemporaryDir dir;
    TestDatabase db;
};

/// One way to train, for the cases below.
struct TTrainCase {
    const char* name;
    const char* table;
    // What the training run is given; the two lists below repeat from it what a run on the
    // separate files has to be told again.
    QStringList options;
    /// The options that cell (nulls) and map (both) need besides the three
    /// files to map as the training run did, which the model makes
    /// unnecessary.
    QStringList nulls;
    // Empty where training left the count to the default, which mapping then takes too.
    QStringList clusters;
    // Whether the training scales its fields, and with that whether a scaling file is saved and
    // loaded beside the map and settings.
    bool scaled;
};

// The order matters: other tests take the second entry, trainCases()[1], and expect its z-scores,
// skipped NULLs and 4 clusters. The third entry names its fields in another order than the table
// does, so going by column order would show. The last one refuses NULLs and so trains on clean.
const std::vector<TTrainCase>& trainCases()
{
    static const std::vector<TTrainCase> cases = {
        {"unscaled, NULLs read as 0", "accounts", {"--fields", "x,y,z", "--clusters", "3"}, {}, {"--clusters", "3"},
         false},
        {"z-scores, NULLs left out", "accounts", {"--fields", "x,y,z", "--scale", "z", "--nulls", "skip", "--clusters", "4"},
         {"--nulls", "skip"}, {"--clusters", "4"}, true},
        {"ranges, NULLs read as 0 by choice, averages", "accounts",
         {"--fields", "y,z,x", "--scale", "range", "--nulls", "zero", "--visualize", "avg", "--clusters", "2"},
         {"--nulls", "zero"}, {"--clusters", "2"}, true},
        {"z-scores, NULLs refused, default clusters", "clean", {"--fields", "x,y,z", "--scale", "z", "--nulls", "fail"},
         {"--nulls", "fail"}, {}, true},
    };
    return cases;
}

QStringList trainSchedule()
{
    // A 4 x 3 map with a short schedule and a fixed seed, which ModelFileHoldsTheRunsChoices
    // expects to find in the model as 11.
    return {"--key", "id", "--xdim", "4", "--ydim", "3", "--epochs", "400", "--train-epoch", "300", "--radius",
            "2,0.5", "--seed", "11", "--quiet"};
}

// Mapping the training records on the model gives every output of the
// training run again, byte for byte but for the report's command; mapping
// new records on it gives what the three separate files give.
TEST_F(SarnovelModelTest, MapOnTheModelRepeatsTheTrainingRun)
{
    // Every round uses the same file names, so all reads must come after that round's own runs;
    // the exit codes are asserted first, because after a failed run the files of the previous case
    // might still be there.
    for (const TTrainCase& c : trainCases()) {
        SCOPED_TRACE(c.name);
        const QString table = QString::fromLatin1(c.table);
        // The training run saves its result both ways at once, as one model and as separate files,
        // so the two forms come from the same trained map.
        QStringList separate = {"--save-map", path("m.bin"), "--save-settings", path("s.bin")};
        if (c.scaled)
            separate << "--save-scaling" << path("z.json");
        const ToolRun train = run(QStringList{"train"} + data(table) + c.options + trainSchedule() + separate +
                                  QStringList{"--save-model", path("model.json")} + outputs("train"));
        ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();

        // The model holds the streams exactly as the separate files do.
        const TSOMModel model = TSOMModel::FromBytes(ReadFileBytes(path("model.json")), path("model.json"));
        EXPECT_EQ(model.MapStream, ReadFileBytes(path("m.bin")));
        EXPECT_EQ(model.SettingsStream, ReadFileBytes(path("s.bin")));

        // Apart from the data and --quiet, the run is given the model only: fields, key, scaling,
        // NULL policy and clusters all have to come out of it.
        const ToolRun map = run(QStringList{"map"} + data(table) +
                                QStringList{"--model", path("model.json"), "--quiet"} + outputs("map"));
        ASSERT_EQ(map.exitCode, 0) << map.err.toStdString();
        // Whatever training says on stderr about these records, mapping must say in the same
        // words.
        EXPECT_EQ(map.err, train.err);
        QByteArray trainReport = ReadFileBytes(path("train.json"));
        // Exchanges the one entry that may differ. It relies on the report being written with a
        // single space after the colon; if the text were not found, the comparison below would
        // fail.
        trainReport.replace("\"command\": \"train\"", "\"command\": \"map\"");
        EXPECT_EQ(ReadFileBytes(path("map.json")), trainReport);
        EXPECT_EQ(ReadFileBytes(path("map.csv")), ReadFileBytes(path("train.csv")));
        EXPECT_EQ(ReadFileBytes(path("map-codebook.csv")), ReadFileBytes(path("train-codebook.csv")));
        const auto trainPlanes = planes("train");
        // Makes sure there are planes to compare, as two empty folders would be equal as well.
        EXPECT_GT(trainPlanes.size(), 8u);
        EXPECT_EQ(planes("map"), trainPlanes);

        // New records: the model maps them as the map, settings and scaling
        // files do, given the options the training run was given.
        QStringList files = {"--load-map", path("m.bin"), "--load-settings", path("s.bin")};
        if (c.scaled)
            files << "--load-scaling" << path("z.json");
        // The case trained on clean has the policy fail, and fresh holds NULLs, so mapping fresh
        // would be refused; it maps clean once more instead.
        const QString newTable = table == QLatin1String("clean") ? QStringLiteral("clean") : QStringLiteral("fresh");
        const ToolRun onModel =
            run(QStringList{"map"} + data(newTable) + QStringList{"--model", path("model.json"), "--quiet"} +
                outputs("new-model", false));
        // The files do not carry the NULL policy or the cluster count, so these are given again.
        // Field names and key are given to neither run.
        const ToolRun onFiles = run(QStringList{"map"} + data(newTable) + files + c.nulls + c.clusters +
                                    QStringList{"--quiet"} + outputs("new-files", false));
        ASSERT_EQ(onModel.exitCode, 0) << onModel.err.toStdString();
        ASSERT_EQ(onFiles.exitCode, 0) << onFiles.err.toStdString();
        EXPECT_EQ(onModel.err, onFiles.err);
        // Compared without "training", which only the model is expected to bring along; the next
        // check compares that part with the training run's own report.
        EXPECT_EQ(report("new-model", false), report("new-files", false));
        EXPECT_EQ(report("new-model")[QStringLiteral("training")], report("train")[QStringLiteral("training")]);
        EXPECT_EQ(ReadFileBytes(path("new-model.csv")), ReadFileBytes(path("new-files.csv")));
        EXPECT_EQ(ReadFileBytes(path("new-model-codebook.csv")), ReadFileBytes(path("new-files-codebook.csv")));

        // A cell lists the same records either way; the first record's cell
        // is never empty.
        const QStringList first = QString::fromUtf8(ReadFileBytes(path("new-model.csv")))
                                      .split(QStringLiteral("\r\n"))
                                      .value(1)
                                      .split(QLatin1Char(','));
        // The line after the header of the assignments. Its fields 2 and 3 are the cell's position
        // and field 0 the key, all used below, so the count is asserted before they are indexed.
        ASSERT_EQ(first.size(), 7);
        const QStringList cell = {"--x", first[2], "--y", first[3], "--columns", "name,x,z"};
        const ToolRun cellModel = run(QStringList{"cell"} + data(newTable) + QStringList{"--model", path("model.json")} + cell);
        // cell takes the NULL policy but no cluster count: which records fall into a cell does not
        // depend on how the neurons are grouped.
        const ToolRun cellFiles = run(QStringList{"cell"} + data(newTable) + files + c.nulls + cell);
        ASSERT_EQ(cellModel.exitCode, 0) << cellModel.err.toStdString();
        EXPECT_EQ(cellFiles.exitCode, 0) << cellFiles.err.toStdString();
        EXPECT_EQ(cellModel.out, cellFiles.out);
        // Each line ends in a line break, so two mean the header and at least one record; two
        // empty listings would otherwise pass as equal.
        EXPECT_GE(cellModel.out.count('\n'), 2);
        // The key column is put before the columns asked for. The record the cell was taken from
        // is the first of the table to be mapped, so it also has to lead its cell's list.
        EXPECT_TRUE(cellModel.out.startsWith("id,name,x,z\r\n" + first[0].toUtf8() + ","));
    }
}

// The model says what the run was given and what it took by default, and
// how well the map fitted; a reader of the file sees it without the tool.
TEST_F(SarnovelModelTest, ModelFileHoldsTheRunsChoices)
{
    // The second training case: z-scores, NULLs skipped and 4 clusters, all given. Most
    // expectations below are read from the report and scaling of this same run.
    const ToolRun train = run(QStringList{"train"} + data("accounts") + trainCases()[1].options + trainSchedule() +
                              QStringList{"--save-model", path("model.json"), "--report", path("r.json"),
                                          "--save-scaling", path("z.json")});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(ReadFileBytes(path("model.json"))).object();
    const QJsonObject r = QJsonDocument::fromJson(ReadFileBytes(path("r.json"))).object();
    EXPECT_EQ(o["format"].toString(), "sarnovel model");
    EXPECT_EQ(o["version"].toInt(), 1);
    // Compared with the report instead of a literal, so the names and their order must agree
    // between the two files.
    EXPECT_EQ(o["fields"], r["settings"].toObject()["fields"]);
    EXPECT_EQ(o["key"].toString(), "id");
    EXPECT_EQ(o["scaling"].toObject()["fields"], r["scaling"].toObject()["fields"]);
    EXPECT_EQ(o["scaling"].toObject()["method"].toString(), "z");
    // "chosen" records whether the value stood on the command line; the run on clean further down
    // gives neither policy nor clusters and has to say "default".
    EXPECT_EQ(o["nulls"].toObject(), (QJsonObject{{"policy", "skip"}, {"chosen", "given"}}));
    EXPECT_EQ(o["clusters"].toObject(), (QJsonObject{{"count", 4}, {"chosen", "given"}}));
    // Not given in this training case, so this is the default. The same goes for the random
    // initialisation below, while the seed comes from trainSchedule.
    EXPECT_EQ(o["visualize"].toString(), "max");
    EXPECT_EQ(o["training"].toObject(), (QJsonObject{{"seed", 11}, {"init", "random"}, {"cancelled", false}}));
    // Ties model and report to the same map: both carry the hash of its stream.
    EXPECT_EQ(o["map"].toObject()["sha256"], r["mapSha256"]);
    // The path is stored in absolute form, so it does not depend on the folder the tool was
    // started in.
    EXPECT_EQ(o["source"].toObject(),
              (QJsonObject{{"database", QFileInfo(db.FileName()).absoluteFilePath()}, {"table", "accounts"}}));
    // The time changes with each run, so only the Z that marks it as UTC is checked.
    EXPECT_TRUE(o["created"].toString().endsWith(QLatin1Char('Z')));
    const QJsonObject fit = o["fit"].toObject();
    EXPECT_EQ(fit["records"], r["records"]);
    EXPECT_EQ(fit["quantizationError"], r["quantizationError"]);
    EXPECT_EQ(fit["topographicError"], r["topographicError"]);

    // Left to the defaults, it says so.
    const ToolRun plain = run(QStringList{"train"} + data("clean") + QStringList{"--fields", "x,y", "--epochs", "50",
                                                                                 "--save-model", path("plain.json")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    const QJsonObject p = QJsonDocument::fromJson(ReadFileBytes(path("plain.json"))).object();
    EXPECT_EQ(p["nulls"].toObject(), (QJsonObject{{"policy", "zero"}, {"chosen", "default"}}));
    EXPECT_EQ(p["clusters"].toObject(), (QJsonObject{{"count", 10}, {"chosen", "default"}}));
    // The entry is there even without scaling, with the method "none" and an empty list, so a
    // reader need not treat its absence as a case of its own.
    EXPECT_EQ(p["scaling"].toObject(), (QJsonObject{{"method", "none"}, {"fields", QJsonArray()}}));
    // No --key is stored as an empty string; the next test relies on such a model to be told that
    // it was trained with no --key.
    EXPECT_EQ(p["key"].toString(), "");

    // A run that fails leaves a previous model as it was.
    const QByteArray before = ReadFileBytes(path("plain.json"));
    // Aims at the path of the model just saved. The NULLs of accounts make the run fail under this
    // policy, and the file must then still hold the bytes read before.
    const ToolRun failed = run(QStringList{"train"} + data("accounts") +
                               QStringList{"--fields", "x,y,z", "--nulls", "fail", "--save-model", path("plain.json")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, QByteArray("sarnovel: 5 of 40 records have a NULL in an input field (the first: record 6); "
                                     "--nulls fail refuses them\n"));
    // Would fail if the tool emptied or opened the file for writing before the run had succeeded.
    EXPECT_EQ(ReadFileBytes(path("plain.json")), before);

    // The help lists the new options.
    EXPECT_TRUE(run({"help", "train"}).out.contains("\n  --save-model FILE "));
    // The line break and the two spaces pin the match to the start of an entry in the option list,
    // so a mention of the option inside another text does not count.
    EXPECT_TRUE(run({"help", "map"}).out.contains("\n  --model FILE "));
    EXPECT_TRUE(run({"help", "cell"}).out.contains("\n  --model FILE "));
}

// An option that would map otherwise than the model was trained is refused
// with both values, and nothing is written; the same value is taken.
TEST_F(SarnovelModelTest, OptionsThatContradictTheModelAreRefused)
{
    const QString model = path("model.json");
    // Saves the separate files too: the cases on options that exclude each other name files that
    // really exist, so the refusal cannot be about a missing file.
    const ToolRun train = run(QStringList{"train"} + data("accounts") + trainCases()[1].options + trainSchedule() +
                              QStringList{"--save-model", model, "--save-map", path("m.bin"), "--save-settings",
                                          path("s.bin"), "--save-scaling", path("z.json")});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();
    // A second model without a key, for the one case in which the option contradicts an absence.
    const ToolRun plainTrain = run(QStringList{"train"} + data("clean") +
                                   QStringList{"--fields", "x,y", "--epochs", "50", "--save-model", path("nokey.json")});
    ASSERT_EQ(plainTrain.exitCode, 0) << plainTrain.err.toStdString();

    // map writes its report and cell its output to the same r.json, so a single check after each
    // case covers both commands.
    const QStringList map = QStringList{"map"} + data("fresh") + QStringList{"--model", model, "--report", path("r.json")};
    const QStringList cell = QStringList{"cell"} + data("fresh") + QStringList{"--model", model, "--x", "0", "--y", "0",
                                                                                "--output", path("r.json")};
    const QString m = model;
    struct Case {
        QStringList args;
        QString message;
    };
    // The order of the fields counts, not just the set: y,x,z is refused because each place stands
    // for one component of the map's weights. A key of another name is refused although name is a
    // column of the table, and --scale none is a contradiction like any other value, not a way to
    // leave the option out.
    const std::vector<Case> cases = {
        {map + QStringList{"--fields", "x,z"},
         QStringLiteral("--fields x,z contradicts the model %1, which was trained with --fields x,y,z").arg(m)},
        {map + QStringList{"--fields", "y,x,z"},
         QStringLiteral("--fields y,x,z contradicts the model %1, which was trained with --fields x,y,z").arg(m)},
        {map + QStringList{"--scale", "range"},
         QStringLiteral("--scale range contradicts the model %1, which was trained with --scale z").arg(m)},
        {map + QStringList{"--scale", "none"},
         QStringLiteral("--scale none contradicts the model %1, which was trained with --scale z").arg(m)},
        {map + QStringList{"--nulls", "zero"},
         QStringLiteral("--nulls zero contradicts the model %1, which was trained with --nulls skip").arg(m)},
        {cell + QStringList{"--nulls", "fail"},
         QStringLiteral("--nulls fail contradicts the model %1, which was trained with --nulls skip").arg(m)},
        {map + QStringList{"--clusters", "5"},
         QStringLiteral("--clusters 5 contradicts the model %1, which was trained with --clusters 4").arg(m)},
        {map + QStringList{"--key", "name"},
         QStringLiteral("--key name contradicts the model %1, which was trained with --key id").arg(m)},
        {map + QStringList{"--visualize", "avg"},
         QStringLiteral("--visualize avg contradicts the model %1, which was trained with --visualize max").arg(m)},
        {QStringList{"map"} + data("clean") + QStringList{"--model", path("nokey.json"), "--key", "id"},
         QStringLiteral("--key id contradicts the model %1, which was trained with no --key").arg(path("nokey.json"))},
        {map + QStringList{"--load-map", path("m.bin")},
         "options '--model' and '--load-map' exclude each other"},
        {cell + QStringList{"--load-settings", path("s.bin")}, "options '--model' and '--load-settings' exclude each other"},
        {map + QStringList{"--load-scaling", path("z.json")}, "options '--model' and '--load-scaling' exclude each other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        // Status 2, that of a wrong command line, as against status 1 for records or files that do
        // not fit.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.toStdString(), ("sarnovel: " + c.message + QLatin1Char('\n')).toStdString());
        EXPECT_TRUE(r.out.isEmpty());
        // The file is not removed between the cases, so one that wrote it would make the later
        // ones fail as well; the first failure is the one to look at.
        EXPECT_FALSE(QFileInfo::exists(path("r.json")));
    }

    // The model's own values, given again, change nothing.
    const ToolRun bare = run(QStringList{"map"} + data("fresh") + QStringList{"--model", model, "--report", path("a.json")});
    // Repeats every option the model fixes, each with the model's value. The reports must be equal
    // byte for byte, so they may not show whether the options were given.
    const ToolRun same = run(QStringList{"map"} + data("fresh") +
                             QStringList{"--model", model, "--report", path("b.json"), "--fields", "x,y,z", "--scale",
                                         "z", "--nulls", "skip", "--clusters", "4", "--key", "id", "--visualize", "max"});
    ASSERT_EQ(bare.exitCode, 0) << bare.err.toStdString();
    ASSERT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_EQ(ReadFileBytes(path("a.json")), ReadFileBytes(path("b.json")));
}

// Records that lack one of the model's input fields are refused by name.
TEST_F(SarnovelModelTest, RecordsWithoutAModelFieldAreRefused)
{
    // The model needs z; the table narrow has the same records without that column.
    const ToolRun train = run(QStringList{"train"} + data("clean") + QStringList{"--fields", "x,y,z", "--key", "id",
                                                                                 "--epochs", "50", "--save-model",
                                                                                 path("model.json")});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();
    for (const char* command : {"map", "cell"}) {
        SCOPED_TRACE(command);
        QStringList args = QStringList{command} + data("narrow") + QStringList{"--model", path("model.json")};
        // Each command gets what it requires besides the model. Only map has a file to write; cell
        // would print to stdout, which is why both are checked to be empty or missing below.
        args << (QLatin1String(command) == QLatin1String("map") ? QStringList{"--report", path("r.json")}
                                                                 : QStringList{"--x", "0", "--y", "0"});
        const ToolRun r = run(args);
        EXPECT_EQ(r.exitCode, 1);
        // The message names the field that is missing and all fields the model was trained on, so
        // the user need not open the model to see what the table lacks.
        EXPECT_EQ(r.err.toStdString(),
                  QStringLiteral("sarnovel: Field z not found: the model '%1' was trained on the input fields x,y,z\n")
                      .arg(path("model.json"))
                      .toStdString());
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path("r.json")));
    }
}

// A damaged model, or one of another version, is refused with what is wrong
// with it; the intact file the damaged ones were made from maps.
TEST_F(SarnovelModelTest, DamagedOrForeignModelsAreRefused)
{
    // A table that fits model-good.json. Every case below maps the same one, so the model file is
    // the only thing that changes.
    db.CreateTable(QStringLiteral("tiny"), {"id INTEGER PRIMARY KEY", "a REAL"},
                   {{1, 0.5}, {2, 1.5}, {3, 2.5}, {4, 7.0}, {5, 8.0}, {6, 9.0}});
    // Copies a stored model into the temporary folder under its own name and maps on the copy. The
    // messages therefore quote the path in that folder, which the checks build in the same way.
    const auto mapOn = [&](const QString& file) {
        const QString model = path(file);
        WriteFileBytes(model, ReadTestData(SARNOVEL_TEST_DATA_DIR, file));
        return run(QStringList{"map"} + data("tiny") + QStringList{"--model", model, "--report", path("r.json")});
    };
    // Has to succeed first: it shows that the table and the command are in order, so that the
    // refusals below can only come from the models.
    const ToolRun good = mapOn("model-good.json");
    ASSERT_EQ(good.exitCode, 0) << good.err.toStdString();
    // The good run wrote the report; left there, it would make the check that damaged models write
    // nothing fail.
    ASSERT_TRUE(QFile::remove(path("r.json")));

    struct Case {
        const char* file;
        const char* message;
    };
    // The cases go from text that does not parse, through a missing field and a value out of
    // range, to streams that do not match their hash or do not load, each with its own message.
    // The version case is called unsupported and not damaged. The last file is a scaling file:
    // readable, but not a model, which is told by its missing format entry.
    const Case cases[] = {
        {"model-bad-json.json", "Model file '%1' is damaged: it is not JSON (unterminated object at byte 300)"},
        {"model-missing-field.json", "Model file '%1' is damaged: field 'clusters' is missing"},
        {"model-wrong-type.json", "Model file '%1' is damaged: field 'clusters.count' is not an integer from 1 to 40000"},
        {"model-wrong-sha256.json", "Model file '%1' is damaged: its map stream does not match its SHA-256"},
        {"model-truncated-map.json", "Model file '%1' is damaged: its map stream does not load completely"},
        {"model-truncated-settings.json", "Model file '%1' is damaged: its settings stream does not load completely"},
        {"model-version-2.json", "Model file '%1' is of format version 2; this sarnovel reads version 1"},
        {"huge-offset.scaling", "File '%1' is not a sarnovel model file (it has no \"format\": \"sarnovel model\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ToolRun r = mapOn(QString::fromLatin1(c.file));
        EXPECT_EQ(r.exitCode, 1);
        // %1 is filled with the path only; the file's own message text stays as listed above, so a
        // change of wording in the tool has to be repeated there.
        EXPECT_EQ(r.err.toStdString(),
                  (QStringLiteral("sarnovel: ") + QString::fromLatin1(c.message).arg(path(c.file)) + QLatin1Char('\n'))
                      .toStdString());
        EXPECT_FALSE(QFileInfo::exists(path("r.json")));
    }
}

// A map stream given as settings, or settings given as a map, is named for
// what it is.
TEST_F(SarnovelModelTest, SwappedStreamFilesAreNamed)
{
    // Trains without scaling, so the map and settings streams are the only files a later run
    // needs.
    const ToolRun train = run(QStringList{"train"} + data("clean") +
                              QStringList{"--fields", "x,y", "--key", "id", "--xdim", "3", "--ydim", "2", "--clusters", "2", "--epochs",
                                          "50", "--save-map", path("m.bin"), "--save-settings", path("s.bin")});
    ASSERT_EQ(train.exitCode, 0) << train.err.toStdString();
    const QString m = path("m.bin"), s = path("s.bin");
    struct Case {
        QStringList files;
        QString message;
    };
    // Where both files are wrong, as in the last case, the map file is the one named: it is
    // checked first. In the other two cases one of the two files is right, and the message must
    // point at the other.
    const std::vector<Case> cases = {
        {{"--load-map", s, "--load-settings", s}, QStringLiteral("File '%1' is a settings stream, not a map stream").arg(s)},
        {{"--load-map", m, "--load-settings", m}, QStringLiteral("File '%1' is a map stream, not a settings stream").arg(m)},
        {{"--load-map", s, "--load-settings", m}, QStringLiteral("File '%1' is a settings stream, not a map stream").arg(s)},
    };
    // map and cell must both refuse alike, in the same words.
    for (const char* command : {"map", "cell"})
        for (const Case& c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(command, c.files.join(' ')).toStdString());
            QStringList args = QStringList{command} + data("clean") + c.files;
            // cell needs a position; without one the run would be refused for that and not for the
            // files.
            if (QLatin1String(command) == QLatin1String("cell"))
                args << "--x" << "0" << "--y" << "0";
            const ToolRun r = run(args);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.toStdString(), ("sarnovel: " + c.message + QLatin1Char('\n')).toStdString());
        }
    // A file of neither layout keeps the message of what is wrong with it.
    WriteFileBytes(path("short.set"), ReadFileBytes(s).chopped(3));
    // Three bytes short, the settings fit neither layout, so the tool cannot name another kind of
    // file and reports them as incomplete.
    const ToolRun cut = run(QStringList{"map"} + data("clean") + QStringList{"--load-map", m, "--load-settings", path("short.set")});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err.toStdString(),
              QStringLiteral("sarnovel: File '%1' is not a complete set of database map settings\n").arg(path("short.set")).toStdString());

    // The two layouts are told apart, and neither is mistaken for a part of
    // the other.
    const QByteArray map = ReadFileBytes(m), settings = ReadFileBytes(s);
    // The layout is judged over the whole stream, not by its beginning: a stream cut by a few
    // bytes or longer by a single zero byte no longer counts. Without such strictness a damaged
    // file would be taken for the kind it once was, or for the other one.
    EXPECT_TRUE(IsMapStreamLayout(map));
    EXPECT_FALSE(IsSettingsStreamLayout(map));
    EXPECT_TRUE(IsSettingsStreamLayout(settings));
    EXPECT_FALSE(IsMapStreamLayout(settings));
    EXPECT_FALSE(IsMapStreamLayout(map.chopped(8)));
    EXPECT_FALSE(IsSettingsStreamLayout(settings.chopped(1)));
    EXPECT_FALSE(IsSettingsStreamLayout(settings + QByteArray(1, '\0')));
}

// The model's bytes read back as the same model.
TEST_F(SarnovelModelTest, ModelBytesReadBackAsTheSameModel)
{
    // Filled by hand with values that are hard to carry through JSON text: bytes outside ASCII,
    // extreme numbers and unset entries. What is not set here stays at its default and is checked
    // for that too.
    TSOMModel m;
    // The length is given because the bytes contain a zero, at which a plain C string would end.
    // They need not form a map: this test is about carrying bytes unchanged, not about loading
    // them.
    m.MapStream = QByteArray("\x01\x02\x00\xff", 4);
    m.SettingsStream = QByteArray(75, '\0');
    // One field name lies outside ASCII, so the names have to survive the encoding of the file.
    m.Fields = QStringList{"sactiv_n", "Доля"};
    m.KeyField = QStringLiteral("regno");
    m.ScaleMethod = QStringLiteral("range");
    // The numbers are compared for equality, so the text must hold enough digits.
    // 3.0000000000000004 is the next double after 3 and would turn into 3 if rounded to 16 digits;
    // the last divisor is the largest finite double, and -1e-300 needs a large negative exponent.
    m.Scaling = {{"sactiv_n", 0.1, 3.0000000000000004}, {"Доля", -1e-300, 1.7976931348623157e308}};
    m.NullPolicy = QStringLiteral("fail");
    m.NullPolicyGiven = true;
    // ClustersGiven is left unset while NullPolicyGiven is true, so the two marks are tested in
    // both states and a mix-up between them would show.
    m.Clusters = 7;
    m.VisualizeMode = vmAvg;
    // The largest unsigned 32-bit number; read back through a signed 32-bit integer it would not
    // come out the same.
    m.Seed = 4294967295u;
    m.InitializeType = itSamples;
    m.Cancelled = true;
    m.Source = QJsonObject{{"alias", "pg"}, {"sql", "SELECT 1"}};
    m.Created = QStringLiteral("2026-12-21T04:00:00Z");
    // No records, and the two errors are left unset: they must come back as absent, not as 0,
    // which would claim a perfect fit.
    m.Records = 0;
    const QByteArray bytes = m.ToBytes();
    // The second argument is the file name used in error messages; nothing is read from it here.
    const TSOMModel r = TSOMModel::FromBytes(bytes, QStringLiteral("x"));
    EXPECT_EQ(r.MapStream, m.MapStream);
    EXPECT_EQ(r.SettingsStream, m.SettingsStream);
    EXPECT_EQ(r.Fields, m.Fields);
    EXPECT_EQ(r.KeyField, m.KeyField);
    EXPECT_EQ(r.ScaleMethod, m.ScaleMethod);
    // Asserted, because the loop below indexes both entries.
    ASSERT_EQ(r.Scaling.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.Scaling[i].Field, m.Scaling[i].Field);
        EXPECT_EQ(r.Scaling[i].Offset, m.Scaling[i].Offset);
        EXPECT_EQ(r.Scaling[i].Divisor, m.Scaling[i].Divisor);
    }
    EXPECT_EQ(r.NullPolicy, m.NullPolicy);
    EXPECT_TRUE(r.NullPolicyGiven);
    EXPECT_EQ(r.Clusters, 7);
    // Clusters was set to 7 without the mark, so the number must not turn into a given one on the
    // way.
    EXPECT_FALSE(r.ClustersGiven);
    EXPECT_EQ(r.VisualizeMode, vmAvg);
    EXPECT_EQ(r.Seed, 4294967295u);
    EXPECT_EQ(r.InitializeType, itSamples);
    EXPECT_TRUE(r.Cancelled);
    EXPECT_EQ(r.Source, m.Source);
    EXPECT_EQ(r.Created, m.Created);
    EXPECT_FALSE(r.QuantizationError.has_value());
    EXPECT_FALSE(r.TopographicError.has_value());
    // Writing the read model again must give the same bytes. This covers what is not compared one
    // by one above, such as the number of records, and shows that the output depends on the model
    // alone, not on the time of writing.
    EXPECT_EQ(r.ToBytes(), bytes);
}

} // namespace
