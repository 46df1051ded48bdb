// sarnovel: trains self-organizing maps on database tables in batch, maps
// records on saved maps and lists the records of one cell.

#include "Commands.h"
#include "Options.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace {

void printError(const QString& message)
{
    std::fprintf(stderr, "sarnovel: %s\n", message.toUtf8().constData());
}

int run(const QStringList& arguments)
{
    const TToolOptions options = ParseToolOptions(arguments);
    switch (options.Command) {
    case TToolCommand::Train: return RunTrain(options);
    case TToolCommand::Map: return RunMap(options);
    case TToolCommand::Cell: return RunCell(options);
    case TToolCommand::Help: break;
    }
    std::fputs(ToolUsage().toUtf8().constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    try {
        return run(arguments);
    } catch (const EUsageError& e) {
        printError(e.Message());
        return 2;
    } catch (const Exception& e) {
        printError(e.Message());
        return 1;
    } catch (const std::exception& e) {
        printError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
}
