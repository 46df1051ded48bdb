// The program without the drawing half. Qt GUI's libraries would take most
// of a short run's start-up, so sarnovel does not link them: a run that
// draws (--planes) becomes sarnovel-pictures, the same program with the
// drawing linked in, by replacing this process with it.
#include "Figures.h"
#include "Planes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

/// The folder of the running program.
QString programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(path, static_cast<int>(length))).absolutePath();
}

/// Runs sarnovel-pictures with these arguments in place of this process:
/// from beside this program in a build, from its helper folder in an
/// installation. Raises Exception when it is missing or cannot start.
[[noreturn]] void runDrawingProgram(char** argv)
{
    const QString folder = programFolder();
    const QStringList places = {
        folder + QStringLiteral("/" SARNOVEL_PICTURES_PROGRAM),
        QDir::cleanPath(folder + QStringLiteral("/" SARNOVEL_PICTURES_FROM_BIN "/" SARNOVEL_PICTURES_PROGRAM))};
    for (const QString& place : places) {
        if (!QFileInfo(place).isExecutable())
            continue;
        const QByteArray path = QFile::encodeName(place);
        execv(path.constData(), argv);
        throw Exception(Format("Cannot start '%s', which draws the pictures: %s",
                               {place, QString::fromLocal8Bit(std::strerror(errno))}));
    }
    throw Exception(Format("Cannot find %s, which draws the pictures, at '%s' or '%s'",
                           {QStringLiteral(SARNOVEL_PICTURES_PROGRAM), places[0], places[1]}));
}

} // namespace

std::unique_ptr<QCoreApplication> CreateToolApplication(int& argc, char** argv, bool drawing)
{
    if (drawing)
        runDrawingProgram(argv);
    return std::make_unique<QCoreApplication>(argc, argv);
}

void AddPlaneFiles(TOutputFiles&, TDBSOM&, const QString&, int, TVisualizeType)
{
    // CreateToolApplication hands every drawing run over before this point.
    throw Exception(QStringLiteral("This program does not draw pictures; sarnovel-pictures does"));
}

void AddFigureFiles(TOutputFiles&, const TMapPlanes&, const QString&, int, TFigurePalette)
{
    // As AddPlaneFiles: a run with --figures is handed over before this.
    throw Exception(QStringLiteral("This program does not draw figures; sarnovel-pictures does"));
}
