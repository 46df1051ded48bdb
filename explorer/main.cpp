// Sarnovel Explorer: the desktop program that maps a table of one's own.
//
//     sarnovel-explorer [--database FILE] [--table NAME | --sql TEXT] [--fields F1,...] [--key K]
//                       [--autorun] [--screenshot FILE] [Qt options such as -platform offscreen]
//
// --database opens the file, --table or --sql picks the records, --fields
// ticks the fields to train on (the automatic choices follow), --key picks
// the key; --autorun trains once the window is shown; --screenshot saves a
// PNG of the window (after the training with --autorun) and ends the program.
#include "ExplorerWindow.h"
#include "SysUtils.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

struct TArguments {
    QString Database, Table, Sql, Key, Screenshot;
    std::optional<QStringList> Fields;
    bool Autorun = false;
};

const char* const Usage =
    "usage: sarnovel-explorer [--database FILE] [--table NAME | --sql TEXT] [--fields F1,F2,...] [--key FIELD]\n"
    "                         [--autorun] [--screenshot FILE] [Qt options]\n";

/// Raises a usage message for every fault of the command line.
TArguments parseArguments(const QStringList& args)
{
    TArguments a;
    auto value = [&args](int& i, const QString& name) {
        const QString& arg = args[i];
        if (arg.startsWith(name + QLatin1Char('=')))
            return arg.mid(name.size() + 1);
        if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--")))
            throw Exception(QStringLiteral("option '%1' needs a value").arg(name));
        return args[++i];
    };
    auto is = [](const QString& arg, const char* name) {
        return arg == QLatin1String(name) || arg.startsWith(QLatin1String(name) + QLatin1Char('='));
    };
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (is(arg, "--database"))
            a.Database = value(i, QStringLiteral("--database"));
        else if (is(arg, "--table"))
            a.Table = value(i, QStringLiteral("--table"));
        else if (is(arg, "--sql"))
            a.Sql = value(i, QStringLiteral("--sql"));
        else if (is(arg, "--key"))
            a.Key = value(i, QStringLiteral("--key"));
        else if (is(arg, "--screenshot"))
            a.Screenshot = value(i, QStringLiteral("--screenshot"));
        else if (is(arg, "--fields")) {
            QStringList names;
            for (const QString& n : value(i, QStringLiteral("--fields")).split(QLatin1Char(',')))
                if (!n.trimmed().isEmpty())
                    names << n.trimmed();
            if (names.isEmpty())
                throw Exception(QStringLiteral("option '--fields' needs at least one field name"));
            a.Fields = names;
        } else if (arg == QLatin1String("--autorun"))
            a.Autorun = true;
        else
            throw Exception(QStringLiteral("unknown option '%1'").arg(arg));
    }
    if (!a.Table.isEmpty() && !a.Sql.isEmpty())
        throw Exception(QStringLiteral("give '--table' or '--sql', not both"));
    if ((!a.Table.isEmpty() || !a.Sql.isEmpty()) && a.Database.isEmpty())
        throw Exception(QStringLiteral("option '%1' needs '--database'").arg(a.Table.isEmpty() ? "--sql" : "--table"));
    if ((a.Fields || !a.Key.isEmpty()) && a.Table.isEmpty() && a.Sql.isEmpty())
        throw Exception(QStringLiteral("option '%1' needs '--table' or '--sql'").arg(a.Fields ? "--fields" : "--key"));
    if (a.Autorun && !a.Fields)
        throw Exception(QStringLiteral("option '--autorun' needs '--fields'"));
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sarnovel Explorer"));
    QApplication::setOrganizationName(QStringLiteral("Sarnovel"));

    TArguments a;
    try {
        a = parseArguments(app.arguments());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sarnovel-explorer: %s\n%s", e.what(), Usage);
        return 2;
    }
    InstallExplorerTranslation(&app);

    ExplorerWindow window;
    // A run that ends by itself says its errors on stderr: nobody is there
    // to close a message box.
    const bool batch = !a.Screenshot.isEmpty();
    window.setBatchMode(batch);
    int status = 0;
    auto fail = [&status, batch](const QString& message) {
        std::fprintf(stderr, "sarnovel-explorer: %s\n", qUtf8Printable(message));
        status = 1;
        if (batch)
            QApplication::exit(1);
    };
    auto screenshot = [&] {
        if (a.Screenshot.isEmpty())
            return;
        // The planes just shown are laid out by events still queued.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        if (!window.grab().save(a.Screenshot, "PNG"))
            fail(QStringLiteral("cannot write the screenshot %1").arg(a.Screenshot));
        else
            QApplication::exit(status);
    };
    window.show();

    bool ready = true;
    if (!a.Database.isEmpty())
        ready = window.openDatabase(a.Database);
    if (ready && !a.Table.isEmpty())
        ready = window.selectTable(a.Table);
    if (ready && !a.Sql.isEmpty())
        ready = window.selectQuery(a.Sql);
    if (ready && !a.Key.isEmpty())
        ready = window.setKeyField(a.Key);
    if (ready && a.Fields)
        ready = window.setTrainFields(*a.Fields);
    if (!ready) {
        std::fprintf(stderr, "sarnovel-explorer: %s\n", qUtf8Printable(window.lastError()));
        if (batch)
            return 1;
        status = 1;
    }

    if (ready && a.Autorun) {
        QObject::connect(&window, &ExplorerWindow::trainingFinished, &window, screenshot);
        QObject::connect(&window, &ExplorerWindow::trainingFailed, &window, fail);
        QObject::connect(&window, &ExplorerWindow::trainingCancelled, &window,
                         [&] { fail(QStringLiteral("Training cancelled")); });
        QTimer::singleShot(0, &window, [&] {
            if (!window.startTraining())
                fail(window.lastError());
        });
    } else if (!a.Screenshot.isEmpty()) {
        QTimer::singleShot(0, &window, screenshot);
    }
    const int rc = app.exec();
    return status != 0 ? status : rc;
}
