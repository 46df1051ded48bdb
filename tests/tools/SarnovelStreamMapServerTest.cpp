// map --stream on the PostgreSQL cluster of scripts/test: the records read
// through a cursor in the key's and primary key's order give the in-memory
// run's assignments, table and report; a source without an order that stays
// the same is refused; Ctrl-C between batches leaves nothing behind.

#include "ServerTable.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

/// Every row of a results table in record order, each with the bits of its
/// distance.
QString serverRows(const QString& alias, const QString& table)
{
    // A single query returns the whole table as one string, so two tables can be compared with one
    // check. The ORDER BY sits inside the aggregate because string_agg promises no order of its
    // own. The hex of float8send gives the eight bytes of the distance, so a difference in its
    // last bit shows whatever the row's text prints.
    return ServerValue(alias, QStringLiteral("SELECT string_agg(t::text || ' ' || encode(float8send(distance), 'hex'), "
                                             "E'\\n' ORDER BY record) FROM %1 t")
                                  .arg(table));
}

// The tool processes reach the server through the alias file SetUp writes into the test's own
// directory, under the name Server. The helpers that look at the results use the member alias
// instead, so a check does not pass through the tool it is checking.
class SarnovelStreamMapServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        alias = PostgresTestAlias();
        SKIP_WITHOUT_POSTGRES(alias);
        // This has to be in place before the first run(): each tool process is given this path,
        // and the tests name the section Server in their --alias option.
        WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // The batch size travels in the process environment and not among the options, so the argument
    // lists of an in-memory and a streamed run differ just in what the test writes there.
    ToolRun run(const QStringList& args, int batch = 0) const
    {
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"), batch);
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    // A file that does not exist or does not parse gives an empty object, not an error. Two such
    // reports would compare equal, so a test needs a further check that the report holds
    // something.
    QJsonObject report(const QString& name) const { return QJsonDocument::fromJson(ReadFileBytes(path(name))).object(); }

    /// `records` accounts with a numeric, a real, a double precision with
    /// NULLs in records 6, 13, ... and an integer field; code numbers them
    /// backwards, so that its order is not the primary key's.
    void fill(const ServerTestTable& table, int records = 40) const
    {
        // The insert and the count are one statement, so the value returned is the number of rows
        // inserted. The modulo signs need the space after them: arg() would take a percent sign
        // directly followed by a digit for a place marker. Record 6 gets code 982, the x of group
        // 0 with 6 times the long decimal, and a NULL z; record 7 gets code 979, so code falls as
        // id rises.
        ASSERT_EQ(ServerValue(alias, QStringLiteral(
                                         "WITH n AS (INSERT INTO %1 SELECT i, 1000 - 3 * i, "
                                         "(1000 * (i % 2) + 37.123456789012345678 * (i % 7))::numeric, "
                                         "(0.5 * (i % 2) + 0.1 * (i % 5))::real, CASE WHEN i % 7 = 6 THEN NULL "
                                         "ELSE 3.0 * (i % 2) + 0.25 * (i % 3) + 1.0 / 3.0 END, i % 4 "
                                         "FROM generate_series(1, %2) i RETURNING 1) SELECT count(*) FROM n")
                                         .arg(table.Name())
                                         .arg(records)),
                  QString::number(records));
    }
    // The two forms differ in the primary key alone. The column order must stay that of the SELECT
    // in fill(), which inserts by position.
    static QStringList columns(bool primary)
    {
        return {primary ? "id integer PRIMARY KEY" : "id integer", "code integer", "x numeric", "y real",
                "z double precision", "w integer"};
    }
    // The fixed seed makes the trained model repeatable, and --quiet keeps the training's messages
    // out of the way.
    static QStringList schedule()
    {
        return {"--xdim", "5", "--ydim", "4", "--epochs", "400", "--train-epoch", "300", "--radius", "2,0.5",
                "--seed", "7", "--quiet"};
    }

    QString alias;
    QTemporaryDir dir;
};

// One training and the two map runs made from its model. The batch size goes to the streamed map
// run alone; the training and the in-memory run are made without one.
struct TServerStreamCase {
    const char* name;
    /// The training's options besides the source, the schedule and the model.
    QStringList train;
    int batch;
    /// The table has a primary key.
    bool primary = true;
};

// The streamed run writes the in-memory run's assignments byte for byte, the
// same table (columns, types, values, NULLs, distances bit for bit) and its
// report but for the neurons' key lists; stderr is the same.
TEST_F(SarnovelStreamMapServerTest, StreamedOutputsAreTheInMemoryOnes)
{
    // The sizes put the end of the 40 records in different places: batches of 7 end with a short
    // one of 5, batches of 6 with one of 4, while 5 and 8 divide 40, so that the last full batch
    // does not yet show that the records are at an end. Ordering by code reads the records from id
    // 40 down to 1.
    const std::vector<TServerStreamCase> cases = {
        {"rect, NULLs read as 0, primary key order, one record a batch",
         {"--fields", "x,y,z,w", "--clusters", "3"}, 1},
        {"hex, --key code, batches of 7", {"--fields", "x,y,z", "--grid", "hex", "--key", "code", "--clusters", "4"}, 7},
        {"NULLs left out, ranges, batches of 5 ending with an empty one",
         {"--fields", "x,y,z,w", "--key", "id", "--nulls", "skip", "--scale", "range", "--clusters", "2"}, 5},
        {"z-scores, batches of 8 that divide the 40 records", {"--fields", "x,y,w", "--scale", "z", "--clusters", "3"}, 8},
        {"no primary key, --key code, batches of 6", {"--fields", "x,y,z", "--key", "code", "--clusters", "3"}, 6, false},
        {"one batch for all", {"--fields", "x,y,z,w", "--key", "code", "--clusters", "3"}, 0},
    };
    ServerTestTable keyed(alias, "sarnovel_smap_keyed", columns(true), {});
    ServerTestTable plain(alias, "sarnovel_smap_plain", columns(false), {});
    fill(keyed);
    fill(plain);
    // Both result tables exist beforehand with a lone dummy column, so --replace has a table to
    // replace in the first case too. Later cases replace what the case before them wrote.
    ServerTestTable inMemoryTable(alias, "sarnovel_smap_memory", {"dummy integer"}, {});
    ServerTestTable streamedTable(alias, "sarnovel_smap_streamed", {"dummy integer"}, {});
    for (const TServerStreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = c.primary ? keyed.Name() : plain.Name();
        const ToolRun trained = run(QStringList{"train", "--alias", "Server", "--table", table} + schedule() + c.train +
                                    QStringList{"--save-model", path("model.json")});
        ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();

        const QStringList common = {"map", "--alias", "Server", "--table", table, "--model", path("model.json")};
        const ToolRun memory = run(common + QStringList{"--report", path("memory.json"), "--assignments",
                                                        path("memory.csv"), "--write-table", inMemoryTable.Name(),
                                                        "--replace"});
        ASSERT_EQ(memory.exitCode, 0) << memory.err.toStdString();
        const ToolRun streamed =
            run(common + QStringList{"--stream", "--report", path("stream.json"), "--assignments", path("stream.csv"),
                                     "--write-table", streamedTable.Name(), "--replace"},
                c.batch);
        ASSERT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();

        const QByteArray csv = ReadFileBytes(path("memory.csv"));
        // Guards the byte comparison against two empty files. Even with the five NULL records (6,
        // 13, 20, 27, 34) left out, 35 lines and the header remain.
        EXPECT_GT(csv.count('\n'), 30);
        EXPECT_EQ(ReadFileBytes(path("stream.csv")), csv);
        QByteArray streamedErr = streamed.err, memoryErr = memory.err;
        // The two runs write to different names, so these are replaced by the same letters on both
        // sides; the remaining text must match exactly. replace() changes the array in place,
        // hence the copies above.
        EXPECT_EQ(streamedErr.replace(path("stream.json").toUtf8(), "R")
                      .replace(path("stream.csv").toUtf8(), "A")
                      .replace(streamedTable.Name().toUtf8(), "T"),
                  memoryErr.replace(path("memory.json").toUtf8(), "R")
                      .replace(path("memory.csv").toUtf8(), "A")
                      .replace(inMemoryTable.Name().toUtf8(), "T"));

        const QString rows = serverRows(alias, inMemoryTable.Name());
        // Rows are joined by newlines, so their number is one more than the newlines counted; the
        // CSV ends each line with one and has a header. For 40 records that is 39 + 1 against 41 -
        // 1.
        EXPECT_EQ(rows.count(QLatin1Char('\n')) + 1, csv.count('\n') - 1);
        EXPECT_EQ(serverRows(alias, streamedTable.Name()), rows);
        // The text of a row shows neither column names nor types, so these are compared
        // separately.
        EXPECT_EQ(ServerColumns(alias, streamedTable.Name()), ServerColumns(alias, inMemoryTable.Name()));

        QJsonObject inMemory = report("memory.json");
        QJsonObject stream = report("stream.json");
        // take() also removes the member, which the in-memory report does not have; left in, it
        // would make the comparison of the whole reports fail.
        EXPECT_EQ(stream.take(QStringLiteral("streamed")).toObject(),
                  (QJsonObject{{"omitted", QJsonArray{"neurons.keys"}}}));
        // Qt's JSON values are copies: the changed neuron has to be put back into the array, and
        // the array back into the report, or the keys would still be there in the comparison.
        QJsonArray neurons = inMemory.value(QStringLiteral("neurons")).toArray();
        for (int n = 0; n < neurons.size(); ++n) {
            QJsonObject neuron = neurons[n].toObject();
            neuron.remove(QStringLiteral("keys"));
            neurons[n] = neuron;
        }
        inMemory[QStringLiteral("neurons")] = neurons;
        EXPECT_GT(inMemory.value(QStringLiteral("quantizationError")).toDouble(), 0.0);
        EXPECT_EQ(stream, inMemory);
    }
}

// Without a key and a primary key, or with an --sql text, a server's
// records have no order that stays the same from batch to batch: refused
// before anything is read or written.
TEST_F(SarnovelStreamMapServerTest, ASourceWithoutAStableOrderIsRefused)
{
    ServerTestTable plain(alias, "sarnovel_smap_nokey", columns(false), {});
    fill(plain);
    // Training accepts this table without a key, so the refusals below come from --stream and not
    // from the table or the model.
    const ToolRun trained = run(QStringList{"train", "--alias", "Server", "--table", plain.Name(), "--fields", "x,y,w",
                                            "--clusters", "2", "--save-model", path("model.json")} +
                                schedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    ServerTestTable written(alias, "sarnovel_smap_refused", {"dummy integer"}, {});
    const QStringList outputs = {"--model", path("model.json"), "--stream", "--assignments", path("a.csv"),
                                 "--write-table", written.Name(), "--replace"};
    const ToolRun noKey = run(QStringList{"map", "--alias", "Server", "--table", plain.Name()} + outputs);
    // Status 2 marks a run refused for its options.
    EXPECT_EQ(noKey.exitCode, 2);
    EXPECT_EQ(noKey.err.toStdString(),
              QStringLiteral("sarnovel: option '--stream' needs the records of table %1 in an order that stays the "
                             "same: the table has no primary key, so give --key with a column that tells its records "
                             "apart\n")
                  .arg(plain.Name())
                  .toStdString());
    // The ORDER BY in the text does not help: the refusal is for the --sql source itself.
    const ToolRun sql =
        run(QStringList{"map", "--alias", "Server", "--sql", "SELECT * FROM " + plain.Name() + " ORDER BY id"} + outputs);
    EXPECT_EQ(sql.exitCode, 2);
    EXPECT_EQ(sql.err.toStdString(), "sarnovel: option '--stream' reads a database server's records by a --table's "
                                     "key; an --sql text has no order that stays the same: give --table\n");
    EXPECT_FALSE(QFileInfo::exists(path("a.csv")));
    // With --replace the table would have new columns had the run got as far as writing, so the
    // dummy column shows that it was left alone.
    EXPECT_EQ(ServerColumns(alias, written.Name()), "dummy integer");
}

// Ctrl-C while the batches go: the run stops between two of them, says so as
// on SQLite, and leaves no file and the table as it was.
TEST_F(SarnovelStreamMapServerTest, InterruptedBetweenBatchesLeavesNothing)
{
    ServerTestTable many(alias, "sarnovel_smap_many", columns(true), {});
    // With one record a batch this makes 5000 batches, which leaves plenty still to come when the
    // signal arrives.
    fill(many, 5000);
    const ToolRun trained = run(QStringList{"train", "--alias", "Server", "--table", many.Name(), "--fields", "x,y,w",
                                            "--clusters", "2", "--save-model", path("model.json")} +
                                schedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    // The row with 5 lets the test see that the contents survive, not just the declaration.
    ServerTestTable written(alias, "sarnovel_smap_kept", {"dummy integer"}, {{QVariant(5)}});
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table ? "with --write-table" : "assignments only");
        // run() returns when the tool has ended, whereas the signal needs the id of a process that
        // is still running, so the process is started here by hand.
        QProcess p;
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"), 1);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SARNOVEL_TOOL_PATH),
                QStringList{"map", "--alias", "Server", "--table", many.Name(), "--model", path("model.json"),
                            "--stream", "--quiet", "--assignments", path("a.csv")} +
                    (table ? QStringList{"--write-table", written.Name(), "--replace"} : QStringList()));
        ASSERT_TRUE(p.waitForStarted());
        // Once the first batches are in the temporary file, the run is mapping.
        ASSERT_TRUE(WaitForGrowingFile(p, dir.path(), QStringLiteral("a.csv."), 100))
            << FileListing(FilesBelow(dir.path()));
        ::kill(static_cast<pid_t>(p.processId()), SIGINT);
        ASSERT_TRUE(p.waitForFinished(60000));
        // 130 is the shell's convention for an interrupt, 128 plus the signal number 2. Here the
        // tool ends by itself with that status, after it has cleaned up.
        EXPECT_EQ(p.exitCode(), 130);
        EXPECT_EQ(p.readAllStandardError().toStdString(),
                  table ? QStringLiteral("sarnovel: Interrupted while writing table '%1' into database alias 'Server'; "
                                         "nothing was written\n")
                              .arg(written.Name())
                              .toStdString()
                        : std::string("sarnovel: Interrupted while mapping the records; nothing was written\n"));
        // The prefix covers both the final name and the temporary one, which continues it with a
        // dot.
        for (const QString& f : FilesBelow(dir.path()))
            EXPECT_FALSE(f.startsWith(QLatin1String("a.csv"))) << f.toStdString();
        EXPECT_EQ(ServerColumns(alias, written.Name()), "dummy integer");
        EXPECT_EQ(ServerValue(alias, "SELECT string_agg(dummy::text, ',') FROM " + written.Name()), "5");
    }
}

} // namespace
