#pragma once
// The example commands of a README section, for the tests that run them.

#include <QString>
#include <QStringList>

/// The shell commands of the `sh` blocks between the heading and the next
/// section (a "## " line); a command runs on over lines ending in a
/// backslash and over lines inside a double-quoted text. A command left
/// open at the end of a block fails the calling test.
QStringList ReadmeCommands(const QString& readme, const QString& heading);
