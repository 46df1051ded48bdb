/*
 * Runs a program in its own process and gathers its exit state and output. ToolEnvironment
 * prepares what RunToolProcess takes as env, WithoutSummary trims the stderr it gives back, and
 * WaitForGrowingFile watches a process that the caller has started itself.
 */
#include "ToolProcess.h"

#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <thread>

ToolRun RunToolProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                       const std::function<void()>& childSetup, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    p.start(program, args);
    ToolRun r;
    // After a timeout p's destructor kills the program. The caller gets the defaults, exitCode -1
    // and no output, even if something was written before.
    if (!p.waitForStarted() || !p.waitForFinished(timeoutMs))
        return r;
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QByteArray WithoutSummary(const QByteArray& err)
{
    QByteArray kept;
    for (const QByteArray& line : err.split('\n')) {
        if (line.startsWith("sarnovel: train: ") || line.startsWith("sarnovel: map: ")
            || line.startsWith("sarnovel: hint: "))
            continue;
        // Empty lines go too, and a last line without a newline gets one.
        if (!line.isEmpty())
            kept += line + '\n';
    }
    return kept;
}

QProcessEnvironment ToolEnvironment(const QString& aliasesFile, int streamBatch)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SARNOVEL_ALIASES"), aliasesFile);
    if (streamBatch > 0)
        env.insert(QStringLiteral("SARNOVEL_STREAM_BATCH"), QString::number(streamBatch));
    return env;
}

bool WaitForGrowingFile(const QProcess& process, const QString& dir, const QString& prefix, qint64 bytes)
{
    // 6000 rounds of 10 ms make up the minute, not counting the time the listings take.
    for (int wait = 0; wait < 6000 && process.state() == QProcess::Running; ++wait) {
        for (const QString& f : FilesBelow(dir))
            if (f.startsWith(prefix) && QFileInfo(QDir(dir).filePath(f)).size() > bytes)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
