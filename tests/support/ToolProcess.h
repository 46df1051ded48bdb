#pragma once
// Runs a command-line program as a separate process and collects what it did.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

/// The outcome of one run: exit status and code, and everything the program
/// wrote on stdout and stderr. exitCode stays -1 when the program did not
/// start or did not end within the time given.
struct ToolRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

/// The environment the tests run the tool in: the system's, with the
/// aliases file `aliasesFile` (so that the user's own stays out of the
/// runs) and, when streamBatch > 0, that many records a batch of a streamed
/// map (SARNOVEL_STREAM_BATCH), so that a small table runs in several.
QProcessEnvironment ToolEnvironment(const QString& aliasesFile, int streamBatch = 0);

/// Runs program with args in env and waits up to timeoutMs for it;
/// childSetup, when given, runs in the child before the program starts.
ToolRun RunToolProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                       const std::function<void()>& childSetup = {}, int timeoutMs = 300000);

/// Waits, while `process` runs and for at most a minute, until a file below
/// `dir` whose name starts with `prefix` holds more than `bytes` bytes
/// (a streamed run's temporary output, once its first batches are in);
/// false when none did.
bool WaitForGrowingFile(const QProcess& process, const QString& dir, const QString& prefix, qint64 bytes);

/// What the tool said on stderr less its closing lines: the summary of a
/// run ("sarnovel: train: ..." or "sarnovel: map: ...") and the hint after
/// it, for tests of the lines that come before them.
QByteArray WithoutSummary(const QByteArray& err);
