/*
 * Helpers that the tests share: they turn an expected exception into its message, read and write
 * whole files, list folders, fill up a small file system and draw normal numbers. ReadTestData and
 * WriteFileBytes report trouble with ADD_FAILURE, which fails the test but lets it go on;
 * ReadFileBytes just returns an empty array.
 */
#include "TestSupport.h"

#include "SysUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/mount.h>

QString MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("(no exception)");
}

std::string MessageText(const std::function<void()>& action)
{
    return MessageOf(action).toStdString();
}

QByteArray ReadTestData(const char* dir, const QString& name)
{
    QFile file(QString::fromUtf8(dir) + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read test data " << file.fileName().toStdString();
        return {};
    }
    return file.readAll();
}

QString PostgresTestAlias() { return qEnvironmentVariable("SARNOVEL_TEST_PG_ALIAS"); }

QByteArray ReadFileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

TFullFolder::TFullFolder(const QString& path) : FPath(path)
{
    QDir().mkpath(path);
    if (::mount("tmpfs", path.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0) {
        FReason = QStringLiteral("cannot mount a small file system here (needs root): ")
                  + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    FMounted = true;
}

void TFullFolder::Fill()
{
    QFile filler(FPath + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return;
    const QByteArray block(4096, 'x');
    // The file is unbuffered, so each write goes straight to the file system and a short or failed
    // one shows that the space is used up.
    while (filler.write(block) == block.size()) {
    }
}

TFullFolder::~TFullFolder()
{
    // MNT_DETACH takes the mount away even while a file on it is open, where a plain unmount would
    // fail as busy.
    if (FMounted)
        ::umount2(FPath.toLocal8Bit().constData(), MNT_DETACH);
}

double FixtureGenerator::Normal()
{
    // Drawn in a statement of its own to fix the order of the two draws, which a single expression
    // would leave open. Uniform stays above 0, so the logarithm is finite.
    const double u = Uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * Uniform());
}

QStringList FilesBelow(const QString& dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    // The iterator's order depends on the file system; sorting makes two listings comparable.
    files.sort();
    return files;
}

std::string FileListing(const QStringList& files)
{
    return files.join(QStringLiteral(" | ")).toStdString();
}
