// Writes the demo program's sample bank database.
//
//     make_sample_db [--force] [FILE]
//
// FILE defaults to the place the demo program looks for it (see
// SampleBankDatabasePath). An existing file is kept unless --force is given.
#include "SampleBanks.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool force = args.removeAll(QStringLiteral("--force")) > 0;
    if (args.size() > 1 || (!args.isEmpty() && args[0].startsWith(QLatin1Char('-')))) {
        std::fprintf(stderr, "usage: make_sample_db [--force] [FILE]\n");
        return 2;
    }
    const QString file = args.isEmpty() ? SampleBankDatabasePath() : args[0];
    if (!force && QFileInfo::exists(file)) {
        std::printf("%s\n", qUtf8Printable(file));
        return 0;
    }
    try {
        WriteSampleBankDatabase(file);
    } catch (const Exception& e) {
        std::fprintf(stderr, "make_sample_db: %s\n", e.what());
        return 1;
    }
    std::printf("%s\n", qUtf8Printable(file));
    return 0;
}
