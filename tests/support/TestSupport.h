#pragma once
// Small helpers shared by the unit tests.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <string>

/// The platform's random generator written out, to check the library's
/// draws against: seed <- seed * 134775813 + 1 (mod 2^32); Int(n) is
/// (n * seed) >> 32 and Real() seed / 2^32, both after the step.
struct PlainGenerator {
    std::uint32_t seed = 0;
    std::int32_t Int(std::int32_t n)
    {
        seed = seed * 134775813u + 1u;
        return static_cast<std::int32_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(n)) * seed) >> 32);
    }
    double Real()
    {
        seed = seed * 134775813u + 1u;
        return seed / 4294967296.0;
    }
};

/// A fixed 64-bit linear congruential generator for fixture data: the same
/// seed gives the same table on every run and machine. Uniform() is in
/// (0, 1); Normal() a standard normal draw (Box-Muller, two uniforms).
struct FixtureGenerator {
    std::uint64_t state = 0;
    double Uniform()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    }
    double Normal();
};

/// Runs action and returns the message of the Exception it raises, or
/// "(no exception)" when it raises none. Other exceptions pass through.
QString MessageOf(const std::function<void()>& action);

/// As MessageOf, as a std::string, for tests comparing with std::string
/// texts.
std::string MessageText(const std::function<void()>& action);

/// The bytes of a file, or nothing when it cannot be read.
QByteArray ReadFileBytes(const QString& path);

/// Every file below dir, hidden ones included, as sorted paths relative to it.
QStringList FilesBelow(const QString& dir);
/// A list of files joined by " | ", for a failure message.
std::string FileListing(const QStringList& files);

/// Writes bytes to a file, replacing it; a failure fails the calling test.
void WriteFileBytes(const QString& path, const QByteArray& bytes);

/// The bytes of a file kept with the tests in the unit's data folder (pass
/// SARNOVEL_TEST_DATA_DIR, which every test executable defines). A missing
/// file fails the calling test.
QByteArray ReadTestData(const char* dir, const QString& name);

/// The database alias of the PostgreSQL server that the server tests run on
/// (SARNOVEL_TEST_PG_ALIAS; scripts/test starts one), or empty.
QString PostgresTestAlias();

/// Skips a server test when no PostgreSQL alias is given; under CI (CI=true)
/// the test fails instead, since nothing may be skipped there.
#define SKIP_WITHOUT_POSTGRES(alias)                                                                    \
    if ((alias).isEmpty()) {                                                                           \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                      \
            FAIL() << "SARNOVEL_TEST_PG_ALIAS is not set under CI";                                    \
        GTEST_SKIP() << "SARNOVEL_TEST_PG_ALIAS is not set; set it to a database alias of a PostgreSQL " \
                        "server (scripts/test starts one) to run the server tests";                    \
    }

/// A small file system mounted over the folder `path`, unmounted by the
/// destructor; once Fill has filled it up, every write there fails with "No
/// space left on device". Mounting needs root: elsewhere Ok() is false and
/// Reason() says why.
class TFullFolder {
public:
    explicit TFullFolder(const QString& path);
    ~TFullFolder();
    TFullFolder(const TFullFolder&) = delete;
    TFullFolder& operator=(const TFullFolder&) = delete;
    bool Ok() const { return FMounted; }
    /// Fills what is left of the file system with a file "filler".
    void Fill();
    const QString& Reason() const { return FReason; }

private:
    QString FPath;
    bool FMounted = false;
    QString FReason;
};

/// Sets the global thread pool's limit (which Compute maps records on) for
/// one scope.
class PoolThreads {
public:
    explicit PoolThreads(int count) : FSaved(QThreadPool::globalInstance()->maxThreadCount())
    {
        QThreadPool::globalInstance()->setMaxThreadCount(count);
    }
    ~PoolThreads() { QThreadPool::globalInstance()->setMaxThreadCount(FSaved); }
    PoolThreads(const PoolThreads&) = delete;
    PoolThreads& operator=(const PoolThreads&) = delete;

private:
    int FSaved;
};
