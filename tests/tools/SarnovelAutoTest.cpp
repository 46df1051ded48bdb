// --auto: the choices from the data in one option. It is the same run as
// its options written out, says what it chose, and every option given by
// hand wins over its choice.

#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

class SarnovelAutoTest : public ::testing::Test {
protected:
    /// 90 records in three groups of an amount in thousands and a ratio,
    /// every tenth with a NULL ratio (a fixed generator: the same table on
    /// every run).
    SarnovelAutoTest()
    {
        FixtureGenerator g{777};
        auto uniform = [&g] { return g.Uniform(); };
        std::vector<std::vector<QVariant>> rows;
        for (int i = 0; i < 90; ++i) {
            const int g = i % 3;
            const QVariant ratio = i % 10 == 9 ? QVariant() : QVariant(0.1 + 0.4 * g + 0.05 * uniform());
            rows.push_back({i + 1, 1000.0 * (1 + 4 * g) + 300.0 * uniform(), ratio});
        }
        db.CreateTable(QStringLiteral("accounts"), {"id INTEGER PRIMARY KEY", "amount REAL", "ratio REAL"}, rows);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList train(const QStringList& extra, const QString& name) const
    {
        return QStringList{"train", "--database", db.FileName(), "--table", "accounts", "--fields", "amount,ratio",
                           "--key", "id", "--epochs", "900", "--seed", "4", "--report", path(name + ".json"),
                           "--save-map", path(name + ".map")} +
               extra;
    }
    ToolRun run(const QStringList& args) const
    {
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, QProcessEnvironment::systemEnvironment());
    }
    QJsonObject report(const QString& name) const
    {
        return QJsonDocument::fromJson(ReadFileBytes(path(name + ".json"))).object();
    }

    QTemporaryDir dir;
    TestDatabase db;
};

/// The run of --auto is the run of the options it stands for, byte for
/// byte, the radius from half the chosen map's larger side to 1; it says its
/// choices first and gives no hint.
TEST_F(SarnovelAutoTest, AutoIsItsOptionsWrittenOut)
{
    const ToolRun a = run(train({"--auto"}, QStringLiteral("auto")));
    ASSERT_EQ(a.exitCode, 0) << a.err.constData();
    const QJsonObject settings = report(QStringLiteral("auto"))[QStringLiteral("settings")].toObject();
    const int xdim = settings[QStringLiteral("xdim")].toInt();
    const int ydim = settings[QStringLiteral("ydim")].toInt();
    ASSERT_GT(xdim * ydim, 1);
    const QString radius = QString::number(std::max(xdim, ydim) / 2.0, 'g', 17);
    EXPECT_EQ(settings[QStringLiteral("radius")].toArray(), (QJsonArray{std::max(xdim, ydim) / 2.0, 1.0}));

    const QByteArray said = a.err.split('\n').first();
    EXPECT_EQ(said, ("sarnovel: auto: --size auto --init pca --scale z --nulls skip --clusters auto --restarts 10 "
                     "--radius " +
                     radius + ",1")
                        .toUtf8());
    EXPECT_FALSE(a.err.contains("hint:")) << a.err.constData();

    const ToolRun w = run(train({"--size", "auto", "--init", "pca", "--scale", "z", "--nulls", "skip", "--clusters",
                                 "auto", "--restarts", "10", "--radius", radius + ",1"},
                                QStringLiteral("written")));
    ASSERT_EQ(w.exitCode, 0) << w.err.constData();
    EXPECT_EQ(ReadFileBytes(path("auto.map")), ReadFileBytes(path("written.map")));
    EXPECT_EQ(ReadFileBytes(path("auto.json")), ReadFileBytes(path("written.json")));
    // The same lines but the first, which only --auto says (and the names
    // of the files written, in the summary).
    EXPECT_EQ(a.err.mid(a.err.indexOf('\n') + 1).replace("/auto.", "/written."), w.err);

    // The choices are the data's: three groups, the NULLs left out.
    const QJsonObject rep = report(QStringLiteral("auto"));
    EXPECT_EQ(rep[QStringLiteral("settings")].toObject()[QStringLiteral("clusters")].toInt(), 3);
    EXPECT_EQ(rep[QStringLiteral("records")].toInt(), 81);
    EXPECT_EQ(rep[QStringLiteral("nulls")].toObject()[QStringLiteral("policy")].toString(), QStringLiteral("skip"));
}

/// Each option given by hand wins over --auto's choice, and the line says
/// only what --auto chose.
TEST_F(SarnovelAutoTest, OptionsGivenWinOverTheirChoices)
{
    struct Case {
        const char* name;
        QStringList options;
        const char* said; ///< after "sarnovel: auto: "
    };
    const Case cases[] = {
        {"sides", {"--xdim", "4", "--ydim", "3"},
         "--init pca --scale z --nulls skip --clusters auto --restarts 10 --radius 2,1"},
        {"one side", {"--xdim", "4"},
         "--size auto --init pca --scale z --nulls skip --clusters auto --restarts 10 --radius "},
        {"all", {"--xdim", "4", "--ydim", "3", "--init", "random", "--scale", "range", "--nulls", "zero", "--clusters",
                 "2", "--restarts", "1", "--radius", "2,0.5"},
         ""},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("case%1").arg(k++);
        const ToolRun r = run(train(QStringList{"--auto"} + c.options, name));
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        EXPECT_TRUE(r.err.startsWith(QByteArray("sarnovel: auto: ") + c.said)) << r.err.constData();
        const QJsonObject settings = report(name)[QStringLiteral("settings")].toObject();
        if (c.options.contains(QStringLiteral("--xdim"))) {
            EXPECT_EQ(settings[QStringLiteral("xdim")].toInt(), 4);
        }
        if (c.options.contains(QStringLiteral("--ydim"))) {
            EXPECT_EQ(settings[QStringLiteral("ydim")].toInt(), 3);
        }
    }
    // Every choice overridden: the run is the one of those options alone.
    const ToolRun plain = run(train({"--xdim", "4", "--ydim", "3", "--init", "random", "--scale", "range", "--nulls",
                                     "zero", "--clusters", "2", "--restarts", "1", "--radius", "2,0.5"},
                                    QStringLiteral("plain")));
    ASSERT_EQ(plain.exitCode, 0) << plain.err.constData();
    EXPECT_EQ(ReadFileBytes(path("case2.map")), ReadFileBytes(path("plain.map")));
    EXPECT_EQ(ReadFileBytes(path("case2.json")), ReadFileBytes(path("plain.json")));
}

/// --quiet silences the line; map takes no --auto (it uses the saved map).
TEST_F(SarnovelAutoTest, QuietSaysNothingAndMapRefusesAuto)
{
    const ToolRun q = run(train({"--auto", "--quiet"}, QStringLiteral("quiet")));
    ASSERT_EQ(q.exitCode, 0) << q.err.constData();
    EXPECT_FALSE(q.err.contains("auto:")) << q.err.constData();

    const ToolRun m = run({"map", "--database", db.FileName(), "--table", "accounts", "--load-map", path("quiet.map"),
                           "--fields", "amount,ratio", "--auto"});
    EXPECT_EQ(m.exitCode, 2);
    EXPECT_EQ(m.err, QByteArray("sarnovel: unknown option '--auto' for command 'map'\n"));
}

} // namespace
