#pragma once
// The example commands of a README section, for the tests that run them.

#include "ToolProcess.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

/// The shell commands of the `sh` blocks between the heading and the next
/// section (a "## " line); a command runs on over lines ending in a
/// backslash and over lines inside a double-quoted text. A command left
/// open at the end of a block fails the calling test.
QStringList ReadmeCommands(const QString& readme, const QString& heading);

/// Runs one of those commands with /bin/sh from the top of the tree `root`.
ToolRun RunReadmeCommand(const QString& root, const QString& command, const QProcessEnvironment& env);

/// Makes `name` (with its folders) a symbolic link to `target`; fails the
/// calling test when it cannot.
void LinkReadmeFile(const QString& target, const QString& name);
