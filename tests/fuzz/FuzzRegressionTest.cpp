// The fuzzers' checks on the inputs kept in data/ (every fault a fuzzer
// found, one file each, in the folder of its check) and on the seed corpus
// that the library writes.
#include "FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Check = std::string (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* folder;
    Check check;
};

const Target kTargets[] = {
    {"mapstream", &CheckMapStream},
    {"settingsstream", &CheckSettingsStream},
    {"cmeansstream", &CheckCMeansStream},
    {"filtertext", &CheckFilterText},
    {"toolfiles", &CheckToolFiles},
    {"sqltext", &CheckSqlText},
    {"modelfile", &CheckModelFile},
    {"htmlpage", &CheckHtmlPage},
};

/// Runs the check over every file of the folder; returns the number run.
int runFolder(const Target& t, const QString& folder)
{
    int run = 0;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = file.readAll();
        EXPECT_EQ(t.check(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
                  "")
            << t.folder << "/" << name.toStdString();
        ++run;
    }
    return run;
}

} // namespace

TEST(FuzzRegressionTest, KeptInputsPassTheirChecks)
{
    for (const Target& t : kTargets)
        runFolder(t, QStringLiteral(SARNOVEL_TEST_DATA_DIR "/") + t.folder);
}

TEST(FuzzRegressionTest, SeedCorpusPassesTheChecks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(QProcess::execute(QStringLiteral(SARNOVEL_SEEDS_TOOL), {dir.path()}), 0);
    for (const Target& t : kTargets)
        EXPECT_GT(runFolder(t, dir.filePath(t.folder)), 0) << t.folder;
}

TEST(FuzzRegressionTest, RefusedInputsLeaveTheObjectAsItWas)
{
    // A refused map stream: dimensions out of range leave the map as it was.
    QByteArray header(42, '\0');
    const std::int32_t big = 500;
    std::memcpy(header.data() + 34, &big, 4);
    EXPECT_EQ(CheckMapStream(reinterpret_cast<const std::uint8_t*>(header.constData()), 42), "");
    // A filter that does not parse is refused with the previous one kept.
    const char text[] = "((a = 1";
    EXPECT_EQ(CheckFilterText(reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1), "");
}
