/*
 * Cuts the shell commands out of one README section and runs them as a reader would, from a given
 * folder.
 */
#include "ReadmeCommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

QStringList ReadmeCommands(const QString& readme, const QString& heading)
{
    const int start = readme.indexOf(heading);
    if (start < 0)
        return {};
    // Searching behind the heading keeps it from being taken as its own end; the last section runs
    // to the end of the text.
    const int end = readme.indexOf(QStringLiteral("\n## "), start + heading.size());
    const QStringList lines = readme.mid(start, end < 0 ? -1 : end - start).split(QLatin1Char('\n'));
    QStringList commands;
    bool inBlock = false;
    QString pending;
    for (const QString& line : lines) {
        if (!inBlock) {
            inBlock = line == QLatin1String("```sh");
            continue;
        }
        if (line == QLatin1String("```") && pending.isEmpty()) {
            inBlock = false;
            continue;
        }
        pending += (pending.isEmpty() ? QString() : QStringLiteral("\n")) + line;
        // An odd number of quotes means a text is still open: after `echo "a` the count is 1, and
        // a next line `b"` makes it 2 and completes one two-line command.
        const bool open = pending.count(QLatin1Char('"')) % 2 == 1 || pending.endsWith(QLatin1Char('\\'));
        if (!open) {
            if (!pending.trimmed().isEmpty())
                commands << pending;
            pending.clear();
        }
    }
    EXPECT_TRUE(pending.isEmpty()) << "unterminated command: " << pending.toStdString();
    return commands;
}

ToolRun RunReadmeCommand(const QString& root, const QString& command, const QProcessEnvironment& env)
{
    // The folder is passed as $1, after "sh" as $0, so spaces or quotes in its path need no
    // escaping.
    return RunToolProcess(QStringLiteral("/bin/sh"),
                          {QStringLiteral("-c"), QStringLiteral("cd \"$1\" && ") + command, QStringLiteral("sh"), root},
                          env);
}

void LinkReadmeFile(const QString& target, const QString& name)
{
    ASSERT_TRUE(QFileInfo(target).exists()) << target.toStdString();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(name).path()));
    ASSERT_TRUE(QFile::link(target, name)) << name.toStdString();
}
