// The explorer program run as a child process: --autorun --screenshot
// trains and saves the window, a bad command line exits 2 with its message
// and a failure 1.
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

/// Offscreen, with settings (the recent files) of its own, not the user's.
QProcessEnvironment explorerEnvironment()
{
    // Static, so the runs of this test program share one directory, which is removed when the
    // program ends.
    static QTemporaryDir config;
    // Starts from the real environment, because the child still needs things like its library
    // paths; only the two entries below are replaced.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", config.path());
    return env;
}

ToolRun explorer(const QStringList& args)
{
    return RunToolProcess(QStringLiteral(SARNOVEL_EXPLORER_PATH), args, explorerEnvironment());
}

// Sixty rows of id, a and b, computed without random numbers so that each run trains on the same
// data. a lies within 1 of 0 or 5, and b within 1 of 0, 2 or 4. For i = 1 the row is 2, 5 + sin
// 0.9 = 5.78 and 2 + cos 0.4 = 2.92.
std::vector<std::vector<QVariant>> rows()
{
    std::vector<std::vector<QVariant>> r;
    for (int i = 0; i < 60; ++i)
        r.push_back({i + 1, (i % 2) * 5.0 + std::sin(i * 0.9), (i % 3) * 2.0 + std::cos(i * 0.4)});
    return r;
}

} // namespace

TEST(ExplorerCommandLineTest, AutorunSavesAScreenshotOfTheTrainedWindow)
{
    TestDatabase db("pts", {"id INTEGER", "a REAL", "b REAL"}, rows());
    const QString png = db.Dir() + "/window.png";
    const ToolRun r = explorer({"--database", db.FileName(), "--table", "pts", "--fields", "a,b", "--key", "id",
                                "--autorun", "--screenshot", png});
    // Checked before the picture, so a failed run reports the program's own error text and not
    // just an absent image.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.status, QProcess::NormalExit);
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
    EXPECT_GE(image.height(), 600);
}

TEST(ExplorerCommandLineTest, RefusesABadCommandLineWithStatus2)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    // The database x.sqlite is never created. These cases must be refused before any file is
    // opened, because a database that does not exist ends with status 1, as the next test shows.
    const Case cases[] = {
        {{"--bogus"}, "sarnovel-explorer: unknown option '--bogus'\n"},
        {{"--database"}, "sarnovel-explorer: option '--database' needs a value\n"},
        {{"--table", "t"}, "sarnovel-explorer: option '--table' needs '--database'\n"},
        {{"--database", "x.sqlite", "--table", "t", "--sql", "SELECT 1"},
         "sarnovel-explorer: give '--table' or '--sql', not both\n"},
        {{"--database", "x.sqlite", "--table", "t", "--autorun"},
         "sarnovel-explorer: option '--autorun' needs '--fields'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ToolRun r = explorer(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // Only the start is compared, because the usage text follows the message.
        EXPECT_TRUE(r.err.startsWith(c.message)) << r.err.toStdString();
        EXPECT_NE(r.err.indexOf("usage: sarnovel-explorer"), -1);
    }
}

TEST(ExplorerCommandLineTest, AFailureSaysItsCauseAndExits1WithoutAScreenshot)
{
    TestDatabase db("pts", {"id INTEGER", "a REAL", "b REAL"}, rows());
    const QString png = db.Dir() + "/window.png";
    struct Case {
        QStringList args;
        QString message;
    };
    // The two failures come at different stages: the first when the database file is looked for,
    // the second when the field names are checked. There a is valid and zz is not, and the message
    // lists the fields that could be used.
    const Case cases[] = {
        {{"--database", db.Dir() + "/none.sqlite", "--table", "pts", "--fields", "a"},
         QStringLiteral("sarnovel-explorer: Database file '%1/none.sqlite' does not exist\n").arg(db.Dir())},
        {{"--database", db.FileName(), "--table", "pts", "--fields", "a,zz"},
         "sarnovel-explorer: Field zz not found; the numeric fields are: id, a, b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        // Each case asks for training and a picture, so the absent file below shows that the
        // failure stopped the run before saving.
        const ToolRun r = explorer(QStringList(c.args) << "--autorun" << "--screenshot" << png);
        EXPECT_EQ(r.exitCode, 1);
        // Qt's offscreen platform may say a line of its own before ours.
        EXPECT_TRUE(QString::fromUtf8(r.err).endsWith(c.message)) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(png));
    }
}

TEST(ExplorerCommandLineTest, SpeaksRussianUnderARussianLocale)
{
    TestDatabase db("pts", {"id INTEGER", "a REAL", "b REAL"}, rows());
    QProcessEnvironment env = explorerEnvironment();
    // These three variables take precedence over LANG, so any of them inherited from the user's
    // session could override the Russian setting.
    env.remove("LC_ALL");
    env.remove("LC_MESSAGES");
    env.remove("LANGUAGE");
    env.insert("LANG", "ru_RU.UTF-8");
    const ToolRun r = RunToolProcess(QStringLiteral(SARNOVEL_EXPLORER_PATH),
                                     {"--database", db.FileName(), "--table", "pts", "--fields", "a,zz", "--autorun",
                                      "--screenshot", db.Dir() + "/window.png"},
                                     env);
    EXPECT_EQ(r.exitCode, 1);
    // The same error as in the English case above. The sentence is translated, while the program
    // name and the field names stay as they are.
    EXPECT_TRUE(QString::fromUtf8(r.err).endsWith(
        QString::fromUtf8("sarnovel-explorer: Поле zz не найдено; числовые поля: id, a, b\n")))
        << r.err.toStdString();
}
