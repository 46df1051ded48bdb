// Vellmira: the bank map demo program.
//
//     Vellmira [--autorun] [--screenshot FILE] [Qt options such as -platform offscreen]
//
// --autorun presses "Пуск" once the window is shown (filling the epoch boxes
// with the stored counts when both hold 0); --screenshot saves a PNG of the
// window after the run and ends the program.
#include "SampleBanks.h"
#include "SysUtils.h"
#include "controls/Forms.h"
#include "som.h"

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellmira"));

    bool autorun = false;
    QString screenshot;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--autorun")) {
            autorun = true;
        } else if (args[i] == QLatin1String("--screenshot") && i + 1 < args.size()) {
            screenshot = args[++i];
        } else if (args[i].startsWith(QLatin1String("--screenshot="))) {
            screenshot = args[i].mid(13);
        } else {
            std::fprintf(stderr, "usage: Vellmira [--autorun] [--screenshot FILE] [Qt options]\n");
            return 2;
        }
    }
    if (args.contains(QLatin1String("--screenshot")) && screenshot.isEmpty()) {
        std::fprintf(stderr, "Vellmira: --screenshot needs a file name\n");
        return 2;
    }

    // A run that ends by itself reports errors on stderr: nobody is there to
    // close a message box.
    int status = 0;
    if (!screenshot.isEmpty()) {
        Application.OnException = [&status](const std::exception& e) {
            std::fprintf(stderr, "Vellmira: %s\n", e.what());
            status = 1;
        };
    }

    RegisterSampleBankAlias();
    TfrmMain frmMain;
    frmMain.show();
    if (!screenshot.isEmpty() && !frmMain.DatabaseError().isEmpty()) {
        std::fprintf(stderr, "Vellmira: %s\n", qUtf8Printable(frmMain.DatabaseError()));
        status = 1;
    }

    if (autorun || !screenshot.isEmpty()) {
        QTimer::singleShot(0, &frmMain, [&] {
            if (autorun)
                frmMain.AutoRun();
            if (screenshot.isEmpty())
                return;
            if (!frmMain.grab().save(screenshot, "PNG")) {
                std::fprintf(stderr, "Vellmira: cannot write the screenshot %s\n", qUtf8Printable(screenshot));
                status = 1;
            }
            QApplication::exit(status);
        });
    }
    const int rc = app.exec();
    return status != 0 ? status : rc;
}
