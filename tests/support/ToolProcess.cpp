#include "ToolProcess.h"

ToolRun RunToolProcess(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                       const std::function<void()>& childSetup, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    p.start(program, args);
    ToolRun r;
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
        if (!line.isEmpty())
            kept += line + '\n';
    }
    return kept;
}
