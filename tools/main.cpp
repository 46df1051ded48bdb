// sarnovel: trains self-organizing maps on database tables in batch, maps
// records on saved maps and lists the records of one cell.

#include "Commands.h"
#include "Options.h"
#include "Planes.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace {

int printText(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (std::fwrite(bytes.constData(), 1, bytes.size(), stdout) != static_cast<std::size_t>(bytes.size()) ||
        std::fflush(stdout) != 0)
        throw Exception(QStringLiteral("Cannot write to standard output"));
    return 0;
}

int run(int& argc, char** argv)
{
    // Read before the application object exists: which one the run needs
    // depends on the options. Decoded as QCoreApplication::arguments does.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const TToolOptions options = ParseToolOptions(arguments);
    switch (options.Command) {
    case TToolCommand::Help: return printText(ToolCommandHelp(options.HelpCommand));
    case TToolCommand::Version: return printText(ToolVersion() + QLatin1Char('\n'));
    default: break;
    }
    const auto app = CreateToolApplication(argc, argv, !options.Planes.isEmpty() || !options.Figures.isEmpty());
    switch (options.Command) {
    case TToolCommand::Train: return RunTrain(options);
    case TToolCommand::Map: return RunMap(options);
    case TToolCommand::Cell: return RunCell(options);
    default: break;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (...) {
        return ReportToolFailure(stderr);
    }
}
