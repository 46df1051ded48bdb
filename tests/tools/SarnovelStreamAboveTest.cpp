// --stream-above N: a --table of more than N records is trained and mapped
// as with --stream, with the same outputs and one line that says so; a run
// at or below N, with an option --stream does not take, or on a source it
// does not read, is the run it was.

#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kRecords = 60;

/// Three groups of accounts; z is NULL in every eleventh, so that the run
/// that reads every record warns of it.
std::vector<std::vector<QVariant>> accountRows()
{
    std::vector<std::vector<QVariant>> rows;
    for (int i = 1; i <= kRecords; ++i) {
        const int g = i % 3;
        rows.push_back({i * 3, 100.0 * g + 0.37 * (i % 11), 0.5 * g + 0.01 * (i % 7),
                        i % 11 == 5 ? QVariant() : QVariant(2.0 * g + 0.25 * (i % 5))});
    }
    return rows;
}

class SarnovelStreamAboveTest : public ::testing::Test {
protected:
    SarnovelStreamAboveTest()
    {
        db.CreateTable(QStringLiteral("accounts"), {"id INTEGER PRIMARY KEY", "x REAL", "y REAL", "z REAL"},
                       accountRows());
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    ToolRun run(const QStringList& args) const
    {
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"), 7);
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    QStringList train(const QStringList& data, const QStringList& extra) const
    {
        return QStringList{"train"} + data +
               QStringList{"--key", "id", "--fields", "x,y,z", "--xdim", "4", "--ydim", "3", "--epochs", "300",
                           "--seed", "9", "--save-map", path("a.map"), "--save-settings", path("a.set")} +
               extra;
    }
    /// What a run left: its exit status and stderr, and the map and settings
    /// it wrote.
    struct TTrained {
        int status;
        QByteArray err, map, settings;
    };
    TTrained trained(const QStringList& args) const
    {
        QFile::remove(path("a.map"));
        QFile::remove(path("a.set"));
        const ToolRun r = run(args);
        return {r.exitCode, r.err, ReadFileBytes(path("a.map")), ReadFileBytes(path("a.set"))};
    }
    /// Every row of an SQLite table, in record order.
    QStringList tableRows(const QString& table) const
    {
        QStringList rows;
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stream-above"));
            c.setDatabaseName(db.FileName());
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY record").arg(table)));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
                rows << row.join(QLatin1Char(','));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("stream-above"));
        return rows;
    }

    QTemporaryDir dir;
    TestDatabase db;
};

QByteArray chosenLine(const char* threshold, const char* doing)
{
    return QByteArray("sarnovel: 60 records, more than --stream-above ") + threshold + ": " + doing +
           " with --stream\n";
}

// Above the threshold the training streams: the same map and settings, the
// streamed run's stderr after one line; at or below it, and with 0, the run
// is the one without the option, stderr and all.
TEST_F(SarnovelStreamAboveTest, TrainingStreamsAboveTheCount)
{
    const QStringList data = {"--database", db.FileName(), "--table", "accounts"};
    const TTrained memory = trained(train(data, {}));
    ASSERT_EQ(memory.status, 0) << memory.err.toStdString();
    ASSERT_FALSE(memory.map.isEmpty());
    ASSERT_NE(memory.err.indexOf("have a NULL in an input field"), -1) << memory.err.toStdString();
    const TTrained streamed = trained(train(data, {"--stream"}));
    ASSERT_EQ(streamed.status, 0) << streamed.err.toStdString();
    ASSERT_NE(streamed.err, memory.err);

    struct TCase {
        const char* threshold;
        bool streams;
    };
    for (const TCase& c : {TCase{"59", true}, TCase{"1", true}, TCase{"60", false}, TCase{"1000", false},
                           TCase{"0", false}}) {
        SCOPED_TRACE(c.threshold);
        const TTrained t = trained(train(data, {"--stream-above", c.threshold}));
        EXPECT_EQ(t.status, 0) << t.err.toStdString();
        EXPECT_EQ(t.map, memory.map);
        EXPECT_EQ(t.settings, memory.settings);
        EXPECT_EQ(t.err, c.streams ? chosenLine(c.threshold, "training") + streamed.err : memory.err);
    }
    const TTrained quiet = trained(train(data, {"--stream-above", "1", "--quiet"}));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.map, memory.map);
}

// A model names the second it was made in; two runs may fall in two.
QByteArray withoutCreationTime(QByteArray bytes)
{
    static const QRegularExpression created(QStringLiteral("\"created\": *\"[^\"]*\""));
    return QString::fromUtf8(bytes).replace(created, QStringLiteral("\"created\": \"\"")).toUtf8();
}

// An option --stream does not take keeps the run in memory, as does a
// source that is not a --table: nothing of it changes.
TEST_F(SarnovelStreamAboveTest, TrainingWithWhatStreamingRefusesStaysInMemory)
{
    const QStringList table = {"--database", db.FileName(), "--table", "accounts"};
    const QStringList sql = {"--database", db.FileName(), "--sql", "SELECT * FROM accounts ORDER BY id"};
    struct TCase {
        const char* name;
        QStringList data, options;
        QString output;
    };
    const std::vector<TCase> cases = {
        {"--report", table, {"--report", path("r.json")}, path("r.json")},
        {"--assignments", table, {"--assignments", path("a.csv")}, path("a.csv")},
        {"--codebook", table, {"--codebook", path("c.csv")}, path("c.csv")},
        {"--save-model", table, {"--save-model", path("m.model")}, path("m.model")},
        {"--scale z", table, {"--scale", "z"}, {}},
        {"--nulls skip", table, {"--nulls", "skip"}, {}},
        {"--init pca", table, {"--init", "pca"}, {}},
        {"--clusters auto", table, {"--clusters", "auto"}, {}},
        {"an --sql text", sql, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TTrained memory = trained(train(c.data, c.options));
        const QByteArray output = c.output.isEmpty() ? QByteArray() : ReadFileBytes(c.output);
        if (!c.output.isEmpty())
            QFile::remove(c.output);
        const TTrained t = trained(train(c.data, c.options + QStringList{"--stream-above", "1"}));
        EXPECT_EQ(memory.status, 0) << memory.err.toStdString();
        EXPECT_EQ(t.status, 0) << t.err.toStdString();
        EXPECT_EQ(t.err, memory.err);
        EXPECT_FALSE(memory.map.isEmpty());
        EXPECT_EQ(t.map, memory.map);
        if (!c.output.isEmpty()) {
            EXPECT_FALSE(output.isEmpty());
            EXPECT_EQ(withoutCreationTime(ReadFileBytes(c.output)), withoutCreationTime(output));
        }
    }
}

// map streams above the threshold when its outputs are the same either way:
// the assignments and the table, with the in-memory run's stderr after the
// line. A report, whose streamed form leaves the keys out, keeps it in
// memory.
TEST_F(SarnovelStreamAboveTest, MappingStreamsAboveTheCount)
{
    const ToolRun model = run({"train", "--database", db.FileName(), "--table", "accounts", "--key", "id",
                               "--fields", "x,y,z", "--xdim", "4", "--ydim", "3", "--epochs", "300", "--clusters",
                               "3", "--quiet", "--save-model", path("m.model")});
    ASSERT_EQ(model.exitCode, 0) << model.err.toStdString();
    const QStringList map = {"map", "--database", db.FileName(), "--table", "accounts", "--model", path("m.model"),
                             "--assignments", path("a.csv"), "--write-table", "cells", "--replace"};
    const ToolRun memory = run(map);
    ASSERT_EQ(memory.exitCode, 0) << memory.err.toStdString();
    const QByteArray csv = ReadFileBytes(path("a.csv"));
    const QStringList rows = tableRows(QStringLiteral("cells"));
    ASSERT_EQ(rows.size(), kRecords);
    for (const char* threshold : {"59", "60", "0"}) {
        SCOPED_TRACE(threshold);
        const bool streams = QByteArray(threshold) == "59";
        QFile::remove(path("a.csv"));
        const ToolRun r = run(map + QStringList{"--stream-above", threshold});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, streams ? chosenLine(threshold, "mapping") + memory.err : memory.err);
        EXPECT_EQ(ReadFileBytes(path("a.csv")), csv);
        EXPECT_EQ(tableRows(QStringLiteral("cells")), rows);
    }

    const QStringList reported = map + QStringList{"--report", path("r.json")};
    const ToolRun whole = run(reported);
    ASSERT_EQ(whole.exitCode, 0) << whole.err.toStdString();
    const QByteArray report = ReadFileBytes(path("r.json"));
    QFile::remove(path("r.json"));
    const ToolRun kept = run(reported + QStringList{"--stream-above", "1"});
    EXPECT_EQ(kept.exitCode, 0) << kept.err.toStdString();
    EXPECT_EQ(kept.err, whole.err);
    EXPECT_NE(report.indexOf("\"keys\""), -1);
    EXPECT_EQ(ReadFileBytes(path("r.json")), report);
}

// On a server a table with a stable order is trained streamed; one without
// stays in memory, with its warning; map never streams a server's records.
TEST_F(SarnovelStreamAboveTest, ServerTablesStreamWhenTheirOrderIsStable)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    std::vector<std::vector<QVariant>> rows = accountRows();
    ServerTestTable ordered(alias, "sarnovel_above_pk",
                            {"id integer primary key", "x double precision", "y double precision", "z double precision"},
                            rows);
    ServerTestTable loose(alias, "sarnovel_above_loose",
                          {"id integer", "x double precision", "y double precision", "z double precision"}, rows);
    WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));

    const QStringList data = {"--alias", "Server", "--table", ordered.Name()};
    const TTrained memory = trained(train(data, {}));
    ASSERT_EQ(memory.status, 0) << memory.err.toStdString();
    const TTrained streamed = trained(train(data, {"--stream"}));
    ASSERT_EQ(streamed.status, 0) << streamed.err.toStdString();
    const TTrained above = trained(train(data, {"--stream-above", "59"}));
    EXPECT_EQ(above.status, 0) << above.err.toStdString();
    EXPECT_EQ(above.err, chosenLine("59", "training") + streamed.err);
    EXPECT_EQ(above.map, memory.map);
    EXPECT_EQ(above.settings, memory.settings);

    // Without a primary key the --key orders it; the run below has none.
    const QStringList looseData = {"--alias", "Server", "--table", loose.Name()};
    const QStringList noKey = {"--fields", "x,y,z", "--xdim", "4", "--ydim", "3", "--epochs", "300", "--save-map",
                               path("a.map")};
    const TTrained looseMemory = trained(QStringList{"train"} + looseData + noKey);
    const TTrained looseAbove = trained(QStringList{"train"} + looseData + noKey + QStringList{"--stream-above", "1"});
    EXPECT_EQ(looseMemory.status, 0) << looseMemory.err.toStdString();
    EXPECT_NE(looseMemory.err.indexOf("has no primary key"), -1) << looseMemory.err.toStdString();
    EXPECT_EQ(looseAbove.status, 0);
    EXPECT_EQ(looseAbove.err, looseMemory.err);

    const ToolRun model = run(train(data, {"--save-model", path("m.model"), "--quiet"}));
    ASSERT_EQ(model.exitCode, 0) << model.err.toStdString();
    const QStringList map = QStringList{"map"} + data + QStringList{"--model", path("m.model"), "--assignments",
                                                                     path("s.csv")};
    const ToolRun mapped = run(map);
    const ToolRun mappedAbove = run(map + QStringList{"--stream-above", "1"});
    EXPECT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
    EXPECT_EQ(mappedAbove.exitCode, 0);
    EXPECT_EQ(mappedAbove.err, mapped.err);
}

} // namespace
