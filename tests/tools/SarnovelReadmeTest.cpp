// Every example command of the README's section on the tool, run as written
// from the top of a source tree on a fresh sample bank database.

#include "ReadmeCommands.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SarnovelReadmeTest, EveryExampleCommandRunsAsWritten)
{
    QFile file(QStringLiteral(SARNOVEL_TEST_DATA_DIR "/../../../README.md"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList commands =
        ReadmeCommands(QString::fromUtf8(file.readAll()), QStringLiteral("## The command-line tool `sarnovel`"));
    ASSERT_GE(commands.size(), 8);

    // A source tree as far as the commands see it: the built programs under
    // build/, the installed tool on the PATH, a home of its own for the
    // sample database.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString tool = QFileInfo(QStringLiteral(SARNOVEL_TOOL_PATH)).absoluteFilePath();
    const QString sampleDb = QFileInfo(tool).dir().filePath(QStringLiteral("../demo/make_sample_db"));
    ASSERT_TRUE(QFileInfo(sampleDb).isExecutable()) << sampleDb.toStdString();
    LinkReadmeFile(tool, root.filePath(QStringLiteral("build/tools/sarnovel")));
    LinkReadmeFile(tool, root.filePath(QStringLiteral("bin/sarnovel")));
    LinkReadmeFile(QFileInfo(sampleDb).canonicalFilePath(), root.filePath(QStringLiteral("build/demo/make_sample_db")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("docs")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("home")));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.insert(QStringLiteral("SARNOVEL_ALIASES"), root.filePath(QStringLiteral("aliases.ini")));
    env.insert(QStringLiteral("PATH"), root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value("PATH"));

    int run = 0;
    for (const QString& command : commands) {
        // Setting up the machine is not the examples' business.
        if (command.startsWith(QLatin1String("scripts/setup")))
            continue;
        SCOPED_TRACE(command.toStdString());
        const ToolRun r = RunReadmeCommand(root.path(), command, env);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        ++run;
    }
    EXPECT_GE(run, 7);
    // What the examples say they write is there.
    EXPECT_EQ(ReadFileBytes(root.filePath(QStringLiteral("build/runs/banks.csv"))).count('\n'), 601);
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("docs/overview.png"))).size() > 0);
    EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("docs/umatrix-figure.png"))).size() > 0);
    EXPECT_TRUE(ReadFileBytes(root.filePath(QStringLiteral("build/runs/bank-figures/overview.svg"))).startsWith("<?xml"));
    EXPECT_TRUE(ReadFileBytes(root.filePath(QStringLiteral("build/runs/cell.csv"))).startsWith("regno,banc,city,sumactiv\r\n"));
    const QByteArray page = ReadFileBytes(root.filePath(QStringLiteral("build/runs/banks.html")));
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>") && page.contains("\"keyField\":\"regno\""));
    // The quick start's model maps the new clients but the one without a debt figure.
    EXPECT_TRUE(ReadFileBytes(root.filePath(QStringLiteral("build/runs/clients.model"))).contains("\"format\": \"sarnovel model\""));
    EXPECT_EQ(ReadFileBytes(root.filePath(QStringLiteral("build/runs/new_cells.csv"))).count('\n'), 4);
}

} // namespace
