// The example commands of the README's section on the explorer, run as
// written from the top of a source tree, on a fresh sample bank database.

#include "ReadmeCommands.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

/// A file of the source tree (the unit's data folder need not exist, so the
/// path is made plain before it is used).
QString sourceFile(const char* name)
{
    return QDir::cleanPath(QStringLiteral(SARNOVEL_TEST_DATA_DIR "/../../../") + QString::fromLatin1(name));
}

TEST(ExplorerReadmeTest, EveryExampleCommandRunsAsWritten)
{
    const QString explorer = QFileInfo(QStringLiteral(SARNOVEL_EXPLORER_PATH)).absoluteFilePath();
    const QString sampleDb = QFileInfo(explorer).dir().filePath(QStringLiteral("../demo/make_sample_db"));
    if (!QFileInfo(sampleDb).isExecutable())
        GTEST_SKIP() << "the sample database's program is built with the demo only";
    QFile file(sourceFile("README.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList commands =
        ReadmeCommands(QString::fromUtf8(file.readAll()), QStringLiteral("## Sarnovel Explorer"));
    ASSERT_GE(commands.size(), 4);

    // A source tree as far as the commands see it: the built programs under
    // build/, the scripts, a home of its own with the sample database that
    // the section says to make first.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    LinkReadmeFile(explorer, root.filePath(QStringLiteral("build/explorer/sarnovel-explorer")));
    LinkReadmeFile(QFileInfo(sampleDb).canonicalFilePath(), root.filePath(QStringLiteral("build/demo/make_sample_db")));
    LinkReadmeFile(sourceFile("scripts/make_weather_db"),
         root.filePath(QStringLiteral("scripts/make_weather_db")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("docs")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("home")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/.config")));
    const ToolRun made = RunToolProcess(root.filePath(QStringLiteral("build/demo/make_sample_db")), {}, env);
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    int run = 0;
    for (const QString& command : commands) {
        // scripts/explore builds the project (scripts/setup) and opens a
        // window for a person; setting up the machine is not the examples'
        // business, and the programs it starts are run below.
        if (command.startsWith(QLatin1String("scripts/explore")))
            continue;
        SCOPED_TRACE(command.toStdString());
        const ToolRun r = RunReadmeCommand(root.path(), command, env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        ++run;
    }
    EXPECT_GE(run, 3);
    // The two pictures of the section, made as it says.
    for (const char* name : {"docs/explorer-banks.png", "docs/explorer-weather.png"}) {
        const QImage picture(root.filePath(QString::fromLatin1(name)));
        EXPECT_FALSE(picture.isNull()) << name;
        EXPECT_GE(picture.width(), 800) << name;
    }
}

} // namespace
