// What the sarnovel tool tells its user besides the outputs: the schedule
// that --epochs alone gives, the summary line and hint after a run, the
// warnings of doubtful data, the near miss of an unknown field and the
// --planes folder it makes. Run as a separate process on a small SQLite table.

#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(ReadFileBytes(path)).object();
}

QString number(double v)
{
    return QString::number(v, 'g', 6);
}

const std::string kRangeWarning =
    "sarnovel: warning: the ranges of the input fields differ by more than 100 times: price spans 580000 "
    "(120000 .. 700000), rooms spans 5 (1 .. 6); --scale z puts them on one scale\n";
const std::string kHint = "sarnovel: hint: --auto chooses the map size, scaling and clusters from the data\n";

std::string oversized(int neurons, int records)
{
    return "sarnovel: warning: the map has " + std::to_string(neurons) + " neurons for " + std::to_string(records) +
           " records, so many neurons stay empty; a smaller --xdim and --ydim fit the records better\n";
}

class SarnovelHintsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // 30 homes: floor area and rooms on comparable scales, the price on
        // one 100000 times wider; every tenth garden unknown; the codes
        // repeat from the 26th home on.
        std::vector<std::vector<QVariant>> rows;
        for (int i = 1; i <= 30; ++i)
            rows.push_back({QStringLiteral("h%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("c%1").arg(i % 25),
                            40.0 + 7 * i, 1 + i % 6, 100000.0 + 20000 * i,
                            i % 10 == 0 ? QVariant() : QVariant(10.0 + 2 * (i % 4))});
        db.CreateTable(QStringLiteral("homes"),
                       {"id TEXT PRIMARY KEY", "code TEXT", "\"floor area\" REAL", "rooms INTEGER", "price REAL",
                        "garden REAL", },
                       rows);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList data() const { return {"--database", db.FileName(), "--table", "homes"}; }
    /// A short training on a map that fits the records, without a summary.
    QStringList train(const QString& fields) const
    {
        return QStringList{"train"} + data() +
               QStringList{"--fields", fields, "--key", "id", "--xdim", "3", "--ydim", "2", "--clusters", "2",
                           "--epochs", "300", "--train-epoch", "200", "--radius", "2,0.5", "--seed", "3", "--quiet"};
    }
    ToolRun run(const QStringList& args) const
    {
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }

    QTemporaryDir dir;
    TestDatabase db;
};

// --epochs alone shrinks rate and radius over its first half; --train-epoch
// still wins, and the default run keeps 10000 and 5000.
TEST_F(SarnovelHintsTest, EpochsAloneGiveHalfOfThemAsTrainEpoch)
{
    struct Case {
        QStringList options;
        int epochs, trainEpoch;
    };
    const std::vector<Case> cases = {
        {{"--epochs", "7"}, 7, 3},          {{"--epochs", "1"}, 1, 1},
        {{"--epochs", "0"}, 0, 1},          {{"--epochs", "9", "--train-epoch", "8"}, 9, 8},
        {{"--train-epoch", "40"}, 10000, 40}, {{}, 10000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(QStringList{"train"} + data() +
                              QStringList{"--fields", "floor area,rooms", "--xdim", "3", "--ydim", "2", "--clusters",
                                          "2", "--quiet", "--report", path("r.json")} +
                              c.options);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject settings = readJson(path("r.json"))["settings"].toObject();
        EXPECT_EQ(settings["epochs"].toInt(), c.epochs);
        EXPECT_EQ(settings["trainEpoch"].toInt(), c.trainEpoch);
    }

    // The settings and map of --epochs N are those of --epochs N
    // --train-epoch N/2, and the default run's those of 10000 and 5000.
    const QStringList base = QStringList{"train"} + data() +
                             QStringList{"--fields", "floor area,rooms", "--xdim", "3", "--ydim", "2", "--clusters", "2",
                                         "--quiet"};
    const auto files = [&](const QString& name) {
        return QStringList{"--save-map", path(name + ".map"), "--save-settings", path(name + ".set")};
    };
    ASSERT_EQ(run(base + QStringList{"--epochs", "301"} + files("alone")).exitCode, 0);
    ASSERT_EQ(run(base + QStringList{"--epochs", "301", "--train-epoch", "150"} + files("both")).exitCode, 0);
    ASSERT_EQ(run(base + files("default")).exitCode, 0);
    ASSERT_EQ(run(base + QStringList{"--epochs", "10000", "--train-epoch", "5000"} + files("spelled")).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(path("alone.set")), ReadFileBytes(path("both.set")));
    EXPECT_EQ(ReadFileBytes(path("alone.map")), ReadFileBytes(path("both.map")));
    EXPECT_EQ(ReadFileBytes(path("default.set")), ReadFileBytes(path("spelled.set")));
    EXPECT_EQ(ReadFileBytes(path("default.map")), ReadFileBytes(path("spelled.map")));
}

// After train and map one line sums the run up, with the report's figures;
// the hint names --auto only when size, scaling and clusters were left alone.
TEST_F(SarnovelHintsTest, SummaryLineAndHintAfterTheRun)
{
    QStringList trained = train("floor area,rooms,garden");
    trained.removeAll(QStringLiteral("--quiet"));
    const ToolRun t = run(trained + QStringList{"--nulls", "skip", "--report", path("t.json"), "--save-map",
                                                path("m.bin"), "--save-settings", path("s.bin")});
    ASSERT_EQ(t.exitCode, 0) << t.err.toStdString();
    const QJsonObject tr = readJson(path("t.json"));
    const QString trainLine =
        QStringLiteral("sarnovel: train: 27 records used, 3 skipped (NULLs); map 3 x 2 rect; quantization error %1, "
                       "topographic error %2; clusters 2; wrote %3, %4, %5\n")
            .arg(number(tr["quantizationError"].toDouble()), number(tr["topographicError"].toDouble()),
                 path("m.bin"), path("s.bin"), path("t.json"));
    EXPECT_EQ(t.err.toStdString(),
              "sarnovel: warning: 3 of 30 records have a NULL in an input field, left out (the first: key h10)\n" +
                  trainLine.toStdString());

    const ToolRun m = run(QStringList{"map"} + data() +
                          QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--clusters", "2",
                                      "--nulls", "skip", "--report", path("m.json"), "--planes", path("pics")});
    ASSERT_EQ(m.exitCode, 0) << m.err.toStdString();
    const QJsonObject mr = readJson(path("m.json"));
    const QString mapLine =
        QStringLiteral("sarnovel: map: 27 records used, 3 skipped (NULLs); map 3 x 2 rect; quantization error %1, "
                       "topographic error %2; clusters 2; wrote %3, %4/\n")
            .arg(number(mr["quantizationError"].toDouble()), number(mr["topographicError"].toDouble()), path("m.json"),
                 path("pics"));
    EXPECT_EQ(m.err.toStdString(),
              "sarnovel: warning: 3 of 30 records have a NULL in an input field, left out (the first: key h10)\n" +
                  mapLine.toStdString());

    // Nothing written, nothing asked: the defaults, the summary and the hint.
    const ToolRun plain = run(QStringList{"train"} + data() + QStringList{"--fields", "floor area,rooms", "--epochs", "200"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    const std::string err = plain.err.toStdString();
    const std::string start = oversized(400, 30) + "sarnovel: train: 30 records used, 0 skipped (NULLs); map 20 x 20 rect; quantization error ";
    EXPECT_EQ(err.substr(0, start.size()), start) << err;
    const std::string end = "; clusters 10; wrote nothing\n" + kHint;
    ASSERT_GE(err.size(), end.size());
    EXPECT_EQ(err.substr(err.size() - end.size()), end) << err;

    // Any of size, scaling or clusters given: no hint; --quiet: neither line.
    const QStringList chosen[] = {{"--xdim", "20"}, {"--ydim", "20"}, {"--scale", "none"}, {"--clusters", "10"}};
    for (const QStringList& option : chosen) {
        SCOPED_TRACE(option.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(QStringList{"train"} + data() +
                              QStringList{"--fields", "floor area,rooms", "--epochs", "200"} + option);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("sarnovel: train: 30 records used")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("hint")) << r.err.toStdString();
    }
    const ToolRun quiet = run(QStringList{"train"} + data() +
                              QStringList{"--fields", "floor area,rooms", "--epochs", "200", "--quiet"});
    ASSERT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err.toStdString(), oversized(400, 30));
    const ToolRun quietMap = run(QStringList{"map"} + data() +
                                 QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"),
                                             "--clusters", "2", "--nulls", "skip", "--quiet"});
    ASSERT_EQ(quietMap.exitCode, 0);
    EXPECT_EQ(quietMap.err.toStdString(),
              "sarnovel: warning: 3 of 30 records have a NULL in an input field, left out (the first: key h10)\n");
}

// Each doubtful input is said on stderr and kept in the report's
// "warnings"; a clean run's report has none.
TEST_F(SarnovelHintsTest, WarningsOfDoubtfulDataGoToStderrAndTheReport)
{
    struct Case {
        const char* name;
        QStringList options;
        std::string warnings;
    };
    const std::vector<Case> cases = {
        {"clean", train("floor area,rooms"), ""},
        {"map larger than the records", train("floor area,rooms") + QStringList{"--xdim", "8", "--ydim", "4"},
         oversized(32, 30)},
        {"repeated key", train("floor area,rooms") + QStringList{"--key", "code"},
         "sarnovel: warning: the key field code is not unique: 5 records repeat the key of an earlier one (the "
         "first: 'c1')\n"},
        {"ranges a hundredfold apart", train("rooms,price"), kRangeWarning},
        {"ranges scaled", train("rooms,price") + QStringList{"--scale", "z"}, ""},
        {"NULLs read as 0", train("floor area,garden"),
         "sarnovel: warning: 3 of 30 records have a NULL in an input field, read as 0 (the first: key h10); --nulls "
         "skip leaves them out\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = c.options;
        // The later --key, --xdim and --ydim take the place of the earlier.
        for (const char* option : {"--key", "--xdim", "--ydim"}) {
            const qsizetype first = args.indexOf(QString::fromLatin1(option));
            if (first >= 0 && args.lastIndexOf(QString::fromLatin1(option)) != first)
                args.remove(first, 2);
        }
        const ToolRun r = run(args + QStringList{"--report", path("r.json")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(), c.warnings);
        const QJsonObject report = readJson(path("r.json"));
        if (c.warnings.empty()) {
            EXPECT_FALSE(report.contains("warnings"));
            continue;
        }
        QString expected = QString::fromStdString(c.warnings);
        expected.chop(1);
        expected.remove(0, QStringLiteral("sarnovel: warning: ").size());
        EXPECT_EQ(report["warnings"].toArray(), QJsonArray{expected});
    }

    // A map on the unscaled map warns as its training run did.
    ASSERT_EQ(run(train("rooms,price") + QStringList{"--save-map", path("p.bin"), "--save-settings", path("p.set")})
                  .exitCode,
              0);
    const ToolRun m = run(QStringList{"map"} + data() +
                          QStringList{"--load-map", path("p.bin"), "--load-settings", path("p.set"), "--clusters", "2",
                                      "--quiet"});
    ASSERT_EQ(m.exitCode, 0);
    EXPECT_EQ(m.err.toStdString(), kRangeWarning);
}

// An unknown field is refused as before, with the closest field by edit
// distance when one is near and the numeric fields; nothing is written.
TEST_F(SarnovelHintsTest, UnknownFieldNamesTheClosestAndTheNumericFields)
{
    const std::string numeric = "; the numeric fields are: floor area, rooms, price, garden\n";
    struct Case {
        const char* field;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"Floor Aera", "sarnovel: Field Floor Aera not found; did you mean 'floor area'?" + numeric},
        {"room", "sarnovel: Field room not found; did you mean 'rooms'?" + numeric},
        {"PRICES", "sarnovel: Field PRICES not found; did you mean 'price'?" + numeric},
        {"zz", "sarnovel: Field zz not found" + numeric},
        {"weight", "sarnovel: Field weight not found" + numeric},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const ToolRun r = run(train(QStringLiteral("rooms,") + QString::fromLatin1(c.field)) +
                              QStringList{"--report", path("r.json")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(), c.message);
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path("r.json")));
    }
}

// --planes makes its folder when the parent exists, and a failed run
// takes away the folder it made; a missing parent is refused.
TEST_F(SarnovelHintsTest, PlanesFolderIsMadeAndRemovedWhenTheRunFails)
{
    const QString made = path("made");
    const ToolRun ok = run(train("floor area,rooms") + QStringList{"--planes", made});
    ASSERT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(made + "/overview.png"));
    EXPECT_TRUE(QFileInfo::exists(made + "/rooms.csv"));

    struct Case {
        const char* name;
        QStringList args;
        std::string message;
    };
    const QString gone = path("gone");
    const std::vector<Case> cases = {
        {"train on an unknown field", train("floor area,nosuch") + QStringList{"--planes", gone},
         "sarnovel: Field nosuch not found; the numeric fields are: floor area, rooms, price, garden\n"},
        {"train with NULLs refused", train("floor area,garden") + QStringList{"--nulls", "fail", "--planes", gone},
         "sarnovel: 3 of 30 records have a NULL in an input field (the first: key h10); --nulls fail refuses them\n"},
        {"map on a missing map", QStringList{"map"} + data() + QStringList{"--load-map", path("none.bin"), "--fields", "rooms", "--planes", gone},
         "sarnovel: Cannot read file '" + path("none.bin").toStdString() + "': No such file or directory\n"},
        {"missing parent", train("floor area,rooms") + QStringList{"--planes", path("no/planes")},
         "sarnovel: Cannot create files in folder '" + path("no/planes").toStdString() + "': it does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(), c.message);
        EXPECT_FALSE(QFileInfo::exists(gone));
        EXPECT_FALSE(QFileInfo::exists(path("no")));
    }

    // A folder that was there stays, even when the run fails.
    ASSERT_TRUE(QDir().mkdir(gone));
    EXPECT_EQ(run(train("floor area,nosuch") + QStringList{"--planes", gone}).exitCode, 1);
    EXPECT_TRUE(QFileInfo(gone).isDir());
}

} // namespace
