// train --size auto and --init pca: the size chosen from the records, what
// the tool says about it, and that runs without these options draw as before.

#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

class SarnovelAutoSizeTest : public ::testing::Test {
protected:
    /// "long": a 40 x 10 grid of points one apart (covariance diag(133.25,
    /// 8.25)); "round": a 20 x 20 grid; "few": five points in a plus sign;
    /// "line": 2000 points on y = 3x.
    SarnovelAutoSizeTest()
    {
        std::vector<std::vector<QVariant>> longRows, roundRows, fewRows, lineRows;
        for (int i = 0; i < 400; ++i) {
            longRows.push_back({i + 1, i % 40, i / 40});
            roundRows.push_back({i + 1, i % 20, i / 20});
        }
        const int plus[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (int i = 0; i < 5; ++i)
            fewRows.push_back({i + 1, plus[i][0], plus[i][1]});
        for (int i = 0; i < 2000; ++i)
            lineRows.push_back({i + 1, 0.01 * i, 0.03 * i});
        const QStringList columns = {"id INTEGER PRIMARY KEY", "x REAL", "y REAL"};
        db.CreateTable(QStringLiteral("long"), columns, longRows);
        db.CreateTable(QStringLiteral("round"), columns, roundRows);
        db.CreateTable(QStringLiteral("few"), columns, fewRows);
        db.CreateTable(QStringLiteral("line"), columns, lineRows);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    /// train on table with a short schedule and the given options; the
    /// report into table.json.
    ToolRun train(const QString& table, const QStringList& options, const QString& name = {}) const
    {
        const QString prefix = name.isEmpty() ? table : name;
        QStringList args = {"train", "--database", db.FileName(), "--table", table, "--fields", "x,y", "--train-epoch",
                            "20", "--seed", "5", "--report", path(prefix + ".json"), "--save-map",
                            path(prefix + ".map")};
        if (!options.contains(QStringLiteral("--epochs")))
            args << "--epochs" << "20";
        if (!options.contains(QStringLiteral("--clusters")))
            args << "--clusters" << "1";
        args << options;
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, QProcessEnvironment::systemEnvironment());
    }
    QJsonObject report(const QString& prefix) const
    {
        return QJsonDocument::fromJson(ReadFileBytes(path(prefix + ".json"))).object();
    }

    QTemporaryDir dir;
    TestDatabase db;
};

} // namespace

TEST_F(SarnovelAutoSizeTest, SizeFollowsTheRecordsAndIsReportedAndSaid)
{
    struct Case {
        const char* name;
        const char* table;
        QStringList options;
        int xdim, ydim;
        const char* said; ///< stderr, after "sarnovel: size auto: "
    };
    const Case cases[] = {
        // 5 sqrt 400 = 100 neurons; sqrt(133.25 / 8.25) = 4.02: 20.05 x 4.99.
        {"long", "long", {}, 20, 5, "20 x 5 rectangular (5*sqrt(400) = 100 neurons, main directions 11.5 : 2.87)"},
        // The ratio 4.02 * sqrt(3)/2 = 3.48: 18.7 x 5.36.
        {"long, hexagonal", "long", {"--grid", "hex"}, 19, 5,
         "19 x 5 hexagonal (5*sqrt(400) = 100 neurons, main directions 11.5 : 2.87)"},
        {"round", "round", {}, 10, 10, "10 x 10 rectangular (5*sqrt(400) = 100 neurons, main directions 5.77 : 5.77)"},
        // sqrt(100 * 0.866) = 9.31, sqrt(100 / 0.866) = 10.7.
        {"round, hexagonal", "round", {"--grid", "hex"}, 9, 11,
         "9 x 11 hexagonal (5*sqrt(400) = 100 neurons, main directions 5.77 : 5.77)"},
        // z-scores make the long grid round: the size is taken after scaling.
        // They divide by the sample deviation, the covariance by n: each
        // variance is 399/400, sqrt 0.9975 = 0.999.
        {"long, z-scores", "long", {"--scale", "z"}, 10, 10,
         "10 x 10 rectangular (5*sqrt(400) = 100 neurons, main directions 0.999 : 0.999)"},
        // 5 sqrt 5 = 11.2 neurons, equal spreads: sqrt 11.2 = 3.34 a side.
        {"five records", "few", {}, 3, 3, "3 x 3 rectangular (5*sqrt(5) = 11 neurons, main directions 0.632 : 0.632)"},
        // 5 sqrt 2000 = 224 neurons on one line: one row, held to 200.
        {"a line, clamped", "line", {}, 200, 1,
         "200 x 1 rectangular (5*sqrt(2000) = 224 neurons, main directions 18.3 : 0)"},
        // A side given keeps its value; the other is still chosen.
        {"long, --xdim given", "long", {"--xdim", "7"}, 7, 5,
         "7 x 5 rectangular (5*sqrt(400) = 100 neurons, main directions 11.5 : 2.87)"},
        {"long, --ydim given", "long", {"--ydim", "2"}, 20, 2,
         "20 x 2 rectangular (5*sqrt(400) = 100 neurons, main directions 11.5 : 2.87)"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("case%1").arg(k++);
        const ToolRun r = train(QString::fromLatin1(c.table), QStringList{"--size", "auto"} + c.options, name);
        ASSERT_EQ(0, r.exitCode) << r.err.constData();
        EXPECT_EQ(QByteArray("sarnovel: size auto: ") + c.said + "\n", WithoutSummary(r.err).split('\n').first() + "\n")
            << r.err.constData();
        const QJsonObject o = report(name);
        const QJsonObject size = o.value(QStringLiteral("size")).toObject();
        EXPECT_EQ(QStringLiteral("auto"), size.value(QStringLiteral("method")).toString());
        EXPECT_EQ(c.xdim, size.value(QStringLiteral("xdim")).toInt());
        EXPECT_EQ(c.ydim, size.value(QStringLiteral("ydim")).toInt());
        EXPECT_EQ(c.xdim * c.ydim, o.value(QStringLiteral("neurons")).toArray().size());
        const QString table = QString::fromLatin1(c.table);
        const int records = table == QLatin1String("line") ? 2000 : table == QLatin1String("few") ? 5 : 400;
        EXPECT_EQ(records, size.value(QStringLiteral("records")).toInt());
        EXPECT_EQ(2, size.value(QStringLiteral("eigenvalues")).toArray().size());
    }
    // The exact eigenvalues of the long grid.
    const QJsonArray eigen = report(QStringLiteral("case0"))[QStringLiteral("size")][QStringLiteral("eigenvalues")].toArray();
    ASSERT_EQ(2, eigen.size());
    EXPECT_NEAR(133.25, eigen[0].toDouble(), 1e-9);
    EXPECT_NEAR(8.25, eigen[1].toDouble(), 1e-9);
}

TEST_F(SarnovelAutoSizeTest, QuietSaysNothingAndRunsWithoutTheOptionHaveNoSize)
{
    const ToolRun quiet = train(QStringLiteral("long"), {"--size", "auto", "--quiet"}, QStringLiteral("quiet"));
    ASSERT_EQ(0, quiet.exitCode) << quiet.err.constData();
    EXPECT_EQ(QByteArray(), quiet.err);
    EXPECT_TRUE(report(QStringLiteral("quiet")).contains(QStringLiteral("size")));

    const ToolRun plain = train(QStringLiteral("long"), {"--xdim", "4", "--ydim", "3"}, QStringLiteral("plain"));
    ASSERT_EQ(0, plain.exitCode) << plain.err.constData();
    EXPECT_EQ(QByteArray(), WithoutSummary(plain.err));
    EXPECT_FALSE(report(QStringLiteral("plain")).contains(QStringLiteral("size")));
}

// The records are read for the size before the seed is set: the map of an
// auto-sized run is the one a run given that size builds, byte for byte.
TEST_F(SarnovelAutoSizeTest, AutoSizedMapDrawsAsTheSameSizeGivenByHand)
{
    for (const QStringList& grid : {QStringList{}, QStringList{"--grid", "hex"}}) {
        SCOPED_TRACE(grid.join(' ').toStdString());
        const ToolRun automatic = train(QStringLiteral("long"), QStringList{"--size", "auto", "--quiet"} + grid,
                                        QStringLiteral("auto"));
        ASSERT_EQ(0, automatic.exitCode) << automatic.err.constData();
        const QJsonObject size = report(QStringLiteral("auto"))[QStringLiteral("size")].toObject();
        const ToolRun byHand =
            train(QStringLiteral("long"),
                  QStringList{"--xdim", QString::number(size[QStringLiteral("xdim")].toInt()), "--ydim",
                              QString::number(size[QStringLiteral("ydim")].toInt()), "--quiet"} +
                      grid,
                  QStringLiteral("hand"));
        ASSERT_EQ(0, byHand.exitCode) << byHand.err.constData();
        EXPECT_EQ(ReadFileBytes(path("hand.map")), ReadFileBytes(path("auto.map")));
    }
}

TEST_F(SarnovelAutoSizeTest, PcaStartIsReportedAndRepeatsBitForBit)
{
    // No step: the map is the linear start itself. The long grid's mean is
    // (19.5, 4.5), its extents -19.5..19.5 along x and -4.5..4.5 along y;
    // on a 3 x 2 map the neurons sit at x = 0, 19.5, 39 and y = 0, 9.
    const QStringList options = {"--init", "pca", "--xdim", "3", "--ydim", "2", "--epochs", "0", "--codebook"};
    const ToolRun first = train(QStringLiteral("long"), options + QStringList{path("first.csv")}, QStringLiteral("first"));
    ASSERT_EQ(0, first.exitCode) << first.err.constData();
    EXPECT_EQ(QStringLiteral("pca"), report(QStringLiteral("first"))[QStringLiteral("training")][QStringLiteral("init")].toString());
    const QList<QByteArray> lines = ReadFileBytes(path("first.csv")).trimmed().split('\n');
    ASSERT_EQ(7, lines.size());
    const double expected[6][2] = {{0, 0}, {19.5, 0}, {39, 0}, {0, 9}, {19.5, 9}, {39, 9}};
    for (int n = 0; n < 6; ++n) {
        const QList<QByteArray> cells = lines[n + 1].trimmed().split(',');
        ASSERT_GE(cells.size(), 2);
        EXPECT_NEAR(expected[n][0], cells[cells.size() - 2].toDouble(), 1e-9) << "neuron " << n;
        EXPECT_NEAR(expected[n][1], cells[cells.size() - 1].toDouble(), 1e-9) << "neuron " << n;
    }

    const QStringList trained = {"--init", "pca", "--xdim", "5", "--ydim", "4", "--grid", "hex", "--size", "auto"};
    ASSERT_EQ(0, train(QStringLiteral("round"), trained + QStringList{"--save-model", path("a.model")},
                       QStringLiteral("a")).exitCode);
    // The model names the start, and a run on it reports it.
    const ToolRun onModel = RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH),
                                           {"map", "--database", db.FileName(), "--table", "round", "--model",
                                            path("a.model"), "--report", path("m.json")},
                                           QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(0, onModel.exitCode) << onModel.err.constData();
    EXPECT_EQ(QStringLiteral("pca"), report(QStringLiteral("m"))[QStringLiteral("training")][QStringLiteral("init")].toString());
    ASSERT_EQ(0, train(QStringLiteral("round"), trained, QStringLiteral("b")).exitCode);
    EXPECT_EQ(ReadFileBytes(path("a.map")), ReadFileBytes(path("b.map")));
}

TEST_F(SarnovelAutoSizeTest, HelpNamesTheOptionsAndBadValuesAreRefused)
{
    const ToolRun help =
        RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), {"help", "train"}, QProcessEnvironment::systemEnvironment());
    ASSERT_EQ(0, help.exitCode);
    EXPECT_TRUE(help.out.contains("--size auto")) << help.out.constData();
    EXPECT_TRUE(help.out.contains("--init random|samples|pca")) << help.out.constData();

    struct Bad {
        QStringList args;
        const char* message;
    };
    const Bad bad[] = {
        {{"--size", "10"}, "sarnovel: invalid value '10' for option '--size': expected one of auto\n"},
        {{"--init", "linear"},
         "sarnovel: invalid value 'linear' for option '--init': expected one of random, samples, pca\n"},
        // The size is said only once every check has passed.
        {{"--size", "auto", "--clusters", "10"},
         "sarnovel: invalid value '10' for option '--clusters': more than the 9 neurons of the map\n"},
    };
    for (const Bad& b : bad) {
        const ToolRun r = train(QStringLiteral("few"), b.args, QStringLiteral("bad"));
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(QByteArray(b.message), r.err);
        EXPECT_FALSE(QFileInfo::exists(path("bad.json")));
    }
    const ToolRun onMap = RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH),
                                         {"map", "--database", db.FileName(), "--table", "long", "--load-map",
                                          path("none.map"), "--size", "auto"},
                                         QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(2, onMap.exitCode);
    EXPECT_TRUE(onMap.err.contains("--size")) << onMap.err.constData();
}
