// map --stream: the records read and mapped batch by batch give the
// in-memory run's assignments, figures of fit and hits; the outputs that need
// every record at once are refused.

#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

// The constructor fills one SQLite database with the tables accounts, clean and runs, and each
// test trains a small model on one of them before it maps. Files go to the test's own directory,
// so several tests can list that directory afterwards to prove that a failed run left nothing
// there.
class SarnovelStreamMapTest : public ::testing::Test {
protected:
    /// 40 accounts in two groups, x and y on very different scales, z with
    /// NULLs in records 6, 13, 20, ...; clean holds no NULL.
    SarnovelStreamMapTest()
    {
        // Both tables are filled in one loop from the same figures. Record 1 is in group 1 with x
        // 1037, y 0.51 and z 3.25; record 6 is in group 0 with x 222, y 0.01 and a NULL z in
        // accounts. In clean, x is divided by 1000, giving 1.037 for record 1, and z is kept for
        // all records.
        std::vector<std::vector<QVariant>> accounts, clean;
        for (int i = 1; i <= 40; ++i) {
            const int g = i % 2;
            const double x = 1000.0 * g + 37.0 * (i % 7);
            const double y = 0.5 * g + 0.01 * (i % 5);
            const double z = 3.0 * g + 0.25 * (i % 3);
            const QString name = QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0'));
            accounts.push_back({name, i, x, y, i % 7 == 6 ? QVariant() : QVariant(z)});
            clean.push_back({name, i, x / 1000.0, y, z});
        }
        const QStringList columns = {"name TEXT", "id INTEGER PRIMARY KEY", "x REAL", "y REAL", "z REAL"};
        db.CreateTable(QStringLiteral("accounts"), columns, accounts);
        db.CreateTable(QStringLiteral("clean"), columns, clean);
        // Runs of 6 equal records (one winner each), z NULL in the whole of
        // the second and fifth run.
        std::vector<std::vector<QVariant>> runs;
        for (int i = 1; i <= 36; ++i) {
            // The integer division makes the runs: records 1 to 6 give 0, 7 to 12 give 1, and 31
            // to 36 give 5. The values depend on r alone, so the records of a run differ just in
            // name and id. The NULL runs are records 7 to 12 and 25 to 30.
            const int r = (i - 1) / 6;
            const int g = r % 2;
            runs.push_back({QStringLiteral("r%1").arg(i), i, 1000.0 * g + 37.0 * r, 0.5 * g + 0.01 * r,
                            r == 1 || r == 4 ? QVariant() : QVariant(3.0 * g + 0.25 * r)});
        }
        db.CreateTable(QStringLiteral("runs"), columns, runs);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // A batch of 0 adds nothing to the environment, which leaves the size to the tool. The
    // in-memory runs and the trainings use that default.
    ToolRun run(const QStringList& args, int batch = 0) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (batch > 0)
            env.insert(QStringLiteral("SARNOVEL_STREAM_BATCH"), QString::number(batch));
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    // Yields an empty object for a file that is absent or not JSON, so comparing two reports
    // proves nothing until one of them is known to have contents.
    QJsonObject report(const QString& name) const
    {
        return QJsonDocument::fromJson(ReadFileBytes(path(name))).object();
    }

    /// Every row of the table in record order, each value with its SQLite
    /// type, and the table's declaration with its name left out.
    QStringList tableRows(const QString& table) const
    {
        // The declaration comes first, so the list is one longer than the table has rows. Callers
        // that count rows have to allow for it.
        QStringList rows;
        {
            // The inner block ends the life of the query and the connection object before
            // removeDatabase() is called; Qt requires that no open query or copy of the connection
            // is left when its name is removed.
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stream-check"));
            c.setDatabaseName(db.FileName());
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            // Replacing the table's name by T makes the declarations of two tables comparable
            // although the tables are named differently.
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT replace(sql, '%1', 'T') FROM sqlite_master WHERE name = '%1'")
                                   .arg(table)));
            EXPECT_TRUE(q.next());
            rows << q.value(0).toString();
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY record").arg(table)));
            while (q.next()) {
                // The type name goes in front of the value because the text alone would not tell
                // an integer 1 from a text 1.
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << QString::fromLatin1(q.value(i).typeName()) + QLatin1Char(':') +
                               q.value(i).toString();
                rows << row.join(QLatin1Char(','));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("stream-check"));
        return rows;
    }

    /// The names of the database's tables, sorted.
    QStringList tableNames() const
    {
        // Sorted by the query, so that a test can compare the result with a fixed list. It uses
        // its own connection name, and the same inner block as tableRows() for the same reason.
        QStringList names;
        {
            QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("stream-tables"));
            c.setDatabaseName(db.FileName());
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            EXPECT_TRUE(q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")));
            while (q.next())
                names << q.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("stream-tables"));
        return names;
    }

    QTemporaryDir dir;
    TestDatabase db;
};

// One training and the pair of map runs compared on its model. The options in map go to both runs,
// so that --stream, the batch size and the output names are what differs between them.
struct TStreamCase {
    const char* name;
    /// The training run's options besides the schedule and the model file.
    QStringList train;
    /// The records mapped, and the options of both map runs.
    QStringList map;
    int batch;
    // Whether training names id as the key. Without it the map runs have to agree on records that
    // have no key column.
    bool keyed = true;
    /// Mapped on the map, settings and scaling files instead of the model.
    bool files = false;
};

const std::vector<TStreamCase>& streamCases()
{
    // Sizes are chosen by where the batches end. The 40 records of clean in eights leave an empty
    // read at the end; in elevens the last batch has 7. The query keeps 26 records, read as 9, 9
    // and 8. In runs, batches of 5 cut both NULL runs, and records 26 to 30 make a batch with
    // nothing left once NULLs are skipped; batches of 2 give several of those, such as records 7
    // and 8.
    static const std::vector<TStreamCase> cases = {
        {"rect, NULLs read as 0, batches of 7", {"--table", "accounts", "--fields", "x,y,z", "--clusters", "3"},
         {"--table", "accounts"}, 7},
        {"hex, z-scores through the model, batches of 5",
         {"--table", "accounts", "--fields", "x,y,z", "--grid", "hex", "--scale", "z", "--clusters", "4"},
         {"--table", "accounts"}, 5},
        {"NULLs left out, batches of 6",
         {"--table", "accounts", "--fields", "x,y,z", "--scale", "range", "--nulls", "skip", "--clusters", "2"},
         {"--table", "accounts"}, 6},
        {"a query, averages, batches of 9",
         {"--table", "clean", "--fields", "y,z,x", "--visualize", "avg", "--clusters", "3"},
         {"--sql", "SELECT * FROM clean WHERE id % 3 <> 1 ORDER BY y DESC, id -- the order matters"}, 9},
        {"batches that end with an empty one", {"--table", "clean", "--fields", "x,y,z", "--clusters", "3"},
         {"--table", "clean"}, 8},
        {"one batch for all", {"--table", "clean", "--fields", "x,y,z", "--clusters", "3"}, {"--table", "clean"}, 0},
        {"no key, batches of 11", {"--table", "clean", "--fields", "x,y,z", "--clusters", "3"},
         {"--table", "clean"}, 11, false},
        {"runs of one winner and of NULLs across batches of 4",
         {"--table", "accounts", "--fields", "x,y,z", "--clusters", "3"}, {"--table", "runs"}, 4},
        {"runs of NULLs left out, batches of 5",
         {"--table", "accounts", "--fields", "x,y,z", "--scale", "range", "--nulls", "skip", "--clusters", "2"},
         {"--table", "runs"}, 5},
        {"batches of one record", {"--table", "clean", "--fields", "x,y,z", "--clusters", "3"},
         {"--table", "clean"}, 1},
        {"NULLs left out, batches of 2",
         {"--table", "accounts", "--fields", "x,y,z", "--scale", "range", "--nulls", "skip", "--clusters", "2"},
         {"--table", "runs"}, 2},
        {"the three files, ranges, batches of 4",
         {"--table", "accounts", "--fields", "x,y,z", "--scale", "range", "--clusters", "3"},
         {"--table", "accounts", "--clusters", "3"}, 4, true, true},
    };
    return cases;
}

// Small and seeded, so a model is trained quickly and comes out the same on repetition. The
// options a case adds follow these on the command line.
QStringList trainSchedule()
{
    return {"--xdim", "5", "--ydim", "4", "--epochs", "400", "--train-epoch", "300", "--radius",
            "2,0.5", "--seed", "7", "--quiet"};
}

// The streamed run writes the in-memory run's assignments byte for byte and
// its report but for the neurons' key lists, which it says it left out; the
// summary on stderr is the same.
TEST_F(SarnovelStreamMapTest, StreamedOutputsAreTheInMemoryOnes)
{
    for (const TStreamCase& c : streamCases()) {
        SCOPED_TRACE(c.name);
        QStringList train = QStringList{"train", "--database", db.FileName()} + trainSchedule() + c.train +
                            (c.keyed ? QStringList{"--key", "id"} : QStringList()) +
                            QStringList{"--save-model", path("model.json")};
        // These files are written in addition to the model, by the same training, so the case maps
        // on the same map whichever source it loads.
        if (c.files)
            train << "--save-map" << path("m.bin") << "--save-settings" << path("s.bin") << "--save-scaling"
                  << path("z.json");
        const ToolRun trained = run(train);
        ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();

        const QStringList mapped = c.files ? QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"),
                                                         "--load-scaling", path("z.json")}
                                           : QStringList{"--model", path("model.json")};
        const QStringList common = QStringList{"map", "--database", db.FileName()} + mapped + c.map;
        const ToolRun memory = run(common + QStringList{"--report", path("memory.json"), "--assignments",
                                                        path("memory.csv"), "--write-table", "placed", "--replace"});
        ASSERT_EQ(memory.exitCode, 0) << memory.err.toStdString();
        // Only this run gets the case's batch size. It writes to names of its own, so the
        // in-memory outputs stay there to be compared.
        const ToolRun streamed = run(
            common + QStringList{"--stream", "--report", path("stream.json"), "--assignments", path("stream.csv"),
                                 "--write-table", "streamed", "--replace"},
            c.batch);
        ASSERT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();

        const QByteArray csv = ReadFileBytes(path("memory.csv"));
        // Keeps two empty files from passing as equal. The smallest case is runs with the NULLs
        // skipped, 24 records and the header.
        EXPECT_GT(csv.count('\n'), 10);
        EXPECT_EQ(ReadFileBytes(path("stream.csv")), csv);
        QByteArray streamedErr = streamed.err, memoryErr = memory.err;
        // File and table names are evened out before the comparison. The table is replaced
        // together with the word in front of it, so that the bare words streamed and placed would
        // still count as a difference elsewhere in the text.
        EXPECT_EQ(streamedErr.replace(path("stream.json").toUtf8(), "R")
                      .replace(path("stream.csv").toUtf8(), "A")
                      .replace("table streamed", "table T"),
                  memoryErr.replace(path("memory.json").toUtf8(), "R")
                      .replace(path("memory.csv").toUtf8(), "A")
                      .replace("table placed", "table T"));
        const QStringList rows = tableRows(QStringLiteral("placed"));
        // Both sides have one line more than there are records: the declaration here, the header
        // in the CSV. For 40 records each is 41.
        EXPECT_EQ(rows.size(), csv.count('\n'));
        EXPECT_EQ(tableRows(QStringLiteral("streamed")), rows);

        QJsonObject inMemory = report("memory.json");
        QJsonObject stream = report("stream.json");
        // take() returns the note about the omitted keys and removes it from the report, which
        // would otherwise differ from the in-memory one by this member.
        EXPECT_EQ(stream.take(QStringLiteral("streamed")).toObject(),
                  (QJsonObject{{"omitted", QJsonArray{"neurons.keys"}}}));
        QJsonArray neurons = inMemory.value(QStringLiteral("neurons")).toArray();
        // The hits are added up over the neurons to check that they account for the number of
        // records reported, so equal but incomplete reports do not pass.
        qint64 hits = 0;
        for (int n = 0; n < neurons.size(); ++n) {
            QJsonObject neuron = neurons[n].toObject();
            hits += neuron.value(QStringLiteral("hits")).toInteger();
            neuron.remove(QStringLiteral("keys"));
            // The neuron is a copy, so it has to be stored back after its keys are removed, as
            // does the array below.
            neurons[n] = neuron;
        }
        inMemory[QStringLiteral("neurons")] = neurons;
        EXPECT_EQ(hits, inMemory.value(QStringLiteral("records")).toInteger());
        EXPECT_GT(inMemory.value(QStringLiteral("quantizationError")).toDouble(), 0.0);
        EXPECT_EQ(stream, inMemory);
    }
}

// The records are read by one statement stepped batch by batch: one run
// again for each batch would give each batch a slice of another random
// order, some records twice and others never.
TEST_F(SarnovelStreamMapTest, TheStatementIsReadOnce)
{
    // The NULL rule is given to the training alone. The map run names none, so the expected keys
    // hold just if the model carries the rule along.
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        const ToolRun trained = run(QStringList{"train", "--database", db.FileName(), "--table", "accounts",
                                                "--fields", "x,y,z", "--clusters", "3", "--key", "id", "--nulls",
                                                skip ? "skip" : "zero", "--save-model", path("model.json")} +
                                    trainSchedule());
        ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
        // Batches of 3 make 14 reads of the 40 records. With a random order, slices of separately
        // run statements would almost certainly repeat some keys and lack others.
        const ToolRun streamed =
            run({"map", "--database", db.FileName(), "--sql", "SELECT * FROM accounts ORDER BY random()", "--model",
                 path("model.json"), "--stream", "--assignments", path("a.csv"), "--quiet"},
                3);
        ASSERT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();
        QList<QByteArray> lines = ReadFileBytes(path("a.csv")).split('\n');
        ASSERT_GT(lines.size(), 2);
        // Drops the header. The file ends with a newline, so split() also gives an empty last
        // piece, which the loop below passes over.
        lines.removeFirst();
        QStringList keys;
        for (const QByteArray& line : lines)
            if (!line.isEmpty())
                keys << QString::fromUtf8(line.left(line.indexOf(',')));
        // The order of the file is random, so both lists are sorted before they are compared. Both
        // are sorted as text, 10 before 2, which does no harm as long as it is done on both sides.
        // Duplicates stay in the list and would show.
        keys.sort();
        QStringList expected;
        // 40 keys without skipping, or 35 when 6, 13, 20, 27 and 34 are left out.
        for (int i = 1; i <= 40; ++i)
            if (!skip || i % 7 != 6)
                expected << QString::number(i);
        expected.sort();
        EXPECT_EQ(keys, expected);
    }
}

// With --nulls fail a NULL in any batch refuses the run with the in-memory
// run's message, counting every batch, and no file is written.
TEST_F(SarnovelStreamMapTest, NullsRefusedOverEveryBatch)
{
    // Trained on clean, since the training itself would be refused with --nulls fail on a table
    // that has NULLs.
    const ToolRun trained = run(QStringList{"train", "--database", db.FileName(), "--table", "clean", "--fields",
                                            "x,y,z", "--clusters", "3", "--key", "id", "--nulls", "fail",
                                            "--save-model", path("model.json")} +
                                trainSchedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    const QStringList common = {"map", "--database", db.FileName(), "--table", "accounts", "--model",
                                path("model.json"), "--assignments", path("a.csv")};
    const ToolRun memory = run(common);
    const ToolRun streamed = run(common + QStringList{"--stream"}, 4);
    EXPECT_EQ(memory.exitCode, 1);
    EXPECT_EQ(streamed.exitCode, 1);
    // In batches of 4 the first NULL, record 6, is in the second batch and the others are in the
    // fourth, fifth, seventh and ninth. The right count therefore needs the reading to go on to
    // the end after the first one is found.
    EXPECT_EQ(streamed.err, "sarnovel: 5 of 40 records have a NULL in an input field (the first: key 6); --nulls "
                            "fail refuses them\n");
    EXPECT_EQ(streamed.err, memory.err);
    EXPECT_FALSE(QFileInfo::exists(path("a.csv")));
}

// The assignments grow under a temporary name: a link at their name is
// replaced, not written through, and a link to a stream is written into.
TEST_F(SarnovelStreamMapTest, AssignmentsReplaceALinkAndWriteIntoAStream)
{
    const ToolRun trained = run(QStringList{"train", "--database", db.FileName(), "--table", "clean", "--fields",
                                            "x,y,z", "--clusters", "3", "--key", "id", "--save-model", path("model.json")} +
                                trainSchedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    const QStringList common = {"map", "--database", db.FileName(), "--table", "clean", "--model", path("model.json"),
                                "--quiet"};
    // The in-memory output is the reference for what must stand at the linked name afterwards.
    ASSERT_EQ(run(common + QStringList{"--assignments", path("memory.csv")}).exitCode, 0);

    WriteFileBytes(path("victim.csv"), "keep me\n");
    // One link points to an ordinary file, which must not be touched; the other to a device, which
    // cannot sensibly be replaced by a file.
    ASSERT_TRUE(QFile::link(path("victim.csv"), path("linked.csv")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path("null.csv")));
    for (const char* name : {"linked.csv", "null.csv"}) {
        const ToolRun r = run(common + QStringList{"--stream", "--assignments", path(name)}, 6);
        EXPECT_EQ(r.exitCode, 0) << name << r.err.toStdString();
    }
    EXPECT_EQ(ReadFileBytes(path("victim.csv")), "keep me\n");
    // The name is now a file of its own: the finished temporary file took the place of the link.
    EXPECT_FALSE(QFileInfo(path("linked.csv")).isSymLink());
    EXPECT_EQ(ReadFileBytes(path("linked.csv")), ReadFileBytes(path("memory.csv")));
    EXPECT_TRUE(QFileInfo(path("null.csv")).isSymLink());
    // Temporary files continue the name of the output with a dot, so this text in the listing
    // would mean that one was left behind.
    EXPECT_EQ(FileListing(FilesBelow(dir.path())).find(".csv."), std::string::npos) << FileListing(FilesBelow(dir.path()));
}

// Ctrl-C while the batches go: the run stops between two of them, says so
// and puts nothing in place, not even its temporary file.
TEST_F(SarnovelStreamMapTest, InterruptedBetweenBatchesLeavesNothing)
{
    // Mapped one record at a time, 5000 rows keep the tool busy long enough for the signal to
    // arrive between batches.
    std::vector<std::vector<QVariant>> many;
    for (int i = 1; i <= 5000; ++i)
        many.push_back({QStringLiteral("m%1").arg(i), i, 0.001 * i, 0.5 * (i % 2), 0.25 * (i % 3)});
    db.CreateTable(QStringLiteral("many"), {"name TEXT", "id INTEGER PRIMARY KEY", "x REAL", "y REAL", "z REAL"}, many);
    const ToolRun trained = run(QStringList{"train", "--database", db.FileName(), "--table", "clean", "--fields",
                                            "x,y,z", "--clusters", "3", "--key", "id", "--save-model", path("model.json")} +
                                trainSchedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();

    // Started by hand instead of through run(), which returns after the tool has ended; the test
    // needs the process id while the mapping goes on.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SARNOVEL_STREAM_BATCH"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(SARNOVEL_TOOL_PATH), {"map", "--database", db.FileName(), "--table", "many", "--model",
                                                 path("model.json"), "--stream", "--quiet", "--assignments", path("a.csv")});
    ASSERT_TRUE(p.waitForStarted());
    // Once the first batches are in the temporary file, the run is mapping.
    ASSERT_TRUE(WaitForGrowingFile(p, dir.path(), QStringLiteral("a.csv."), 100)) << FileListing(FilesBelow(dir.path()));
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    // 128 plus 2, the number of SIGINT: the tool caught the signal and ended with this status
    // itself.
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_EQ(p.readAllStandardError().toStdString(),
              "sarnovel: Interrupted while mapping the records; nothing was written\n");
    for (const QString& f : FilesBelow(dir.path()))
        EXPECT_FALSE(f.startsWith(QLatin1String("a.csv"))) << f.toStdString();
}

// The outputs that need every record in memory are refused before anything
// is read or written.
TEST_F(SarnovelStreamMapTest, RefusesWhatNeedsEveryRecord)
{
    const ToolRun trained = run(QStringList{"train", "--database", db.FileName(), "--table", "clean", "--fields",
                                            "x,y,z", "--clusters", "3", "--key", "id", "--save-model", path("model.json")} +
                                trainSchedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    // The options to add to the run, and the text by which the message names them. The two differ
    // where a value is part of the matter, as in --clusters auto, or where the value is a path.
    struct TRefusal {
        QStringList options;
        const char* option;
    };
    const std::vector<TRefusal> refusals = {
        {{"--planes", path("planes")}, "--planes"},
        {{"--figures", path("figures")}, "--figures"},
        {{"--html", path("page.html")}, "--html"},
        {{"--codebook", path("codebook.csv")}, "--codebook"},
        {{"--clusters", "auto"}, "--clusters auto"},
    };
    for (const TRefusal& r : refusals) {
        SCOPED_TRACE(r.option);
        // The run also asks for --assignments, which streaming does support, so its absence
        // afterwards shows that the refusal came before any output was written.
        const ToolRun refused = run(QStringList{"map", "--database", db.FileName(), "--table", "clean", "--model",
                                                path("model.json"), "--stream", "--assignments", path("a.csv")} +
                                    r.options);
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err, QByteArray("sarnovel: '--stream' cannot be combined with '") + r.option +
                                   "': it needs every record in memory; leave out one of the two\n");
        EXPECT_FALSE(QFileInfo::exists(path("a.csv")));
    }
    // No output is asked for here, so the refusal is due to --scale alone.
    const ToolRun scaled = run({"map", "--database", db.FileName(), "--table", "clean", "--model",
                                path("model.json"), "--scale", "z", "--stream"});
    EXPECT_EQ(scaled.exitCode, 2);
    EXPECT_EQ(scaled.err, "sarnovel: '--stream' cannot be combined with '--scale': it needs every record in memory; "
                          "leave out one of the two\n");
}

// A step of the statement that fails in a later batch (read while the
// batch before it is mapped) stops the run with the database's message when
// that batch is due; no file and no table is written. Record 9 overflows.
TEST_F(SarnovelStreamMapTest, AFailingStepInALaterBatchLeavesNothing)
{
    const ToolRun trained = run(QStringList{"train", "--database", db.FileName(), "--table", "clean", "--fields",
                                            "x,y,z", "--clusters", "3", "--key", "id", "--save-model", path("model.json")} +
                                trainSchedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    // The expression is the least 64-bit integer, whose absolute value does not fit, so SQLite's
    // abs() raises an error. Since id is the primary key, the rows come in order without a sort,
    // and the error arises when the statement is stepped to record 9 and not at its start.
    const QStringList map = {"map", "--database", db.FileName(), "--model", path("model.json"), "--sql",
                             "SELECT id, CASE WHEN id = 9 THEN abs(-9223372036854775807 - 1) ELSE x END AS x, y, z "
                             "FROM clean ORDER BY id",
                             "--stream", "--assignments", path("a.csv"), "--report", path("r.json")};
    const QByteArray failure = "sarnovel: SQL error on database alias '" + db.FileName().toUtf8() +
                               "': integer overflow\n";
    // Eight records come before the failing one, and each of these sizes divides 8. Record 9 is
    // thus the first of its batch each time: the ninth, fifth, third and second batch.
    for (const int batch : {1, 2, 4, 8}) {
        for (const bool table : {false, true}) {
            SCOPED_TRACE(QStringLiteral("batch %1, table %2").arg(batch).arg(table).toStdString());
            const ToolRun r = run(map + (table ? QStringList{"--write-table", "placed"} : QStringList()), batch);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, failure);
            // The listing of the whole directory is compared, so a temporary file or a partial
            // report would be noticed as well as a finished one.
            EXPECT_EQ(FileListing(FilesBelow(dir.path())), FileListing({QStringLiteral("model.json")}));
            // The table placed must not have been created, nor one under a temporary name left in
            // the database.
            EXPECT_EQ(tableNames(), (QStringList{"accounts", "clean", "runs"}));
        }
    }
}

} // namespace

namespace {

// A batch's messages name a record by its place among all the records, as
// the run that reads them at once does: the value in record 10 is in
// record 10, not in the second record of the third batch.
TEST_F(SarnovelStreamMapTest, MessagesNameRecordsAcrossBatches)
{
    const ToolRun trained = run(QStringList{"train", "--database", db.FileName(), "--table", "clean", "--fields",
                                            "x,y,z", "--clusters", "3", "--save-map", path("m.bin"),
                                            "--save-settings", path("s.bin")} +
                                trainSchedule());
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    std::vector<std::vector<QVariant>> rows;
    // SQLite keeps text that is no number as it is, even in a REAL column, so record 10 really
    // holds the text. The table has no key column, which leaves the record's number as the way to
    // name it.
    for (int i = 1; i <= 12; ++i)
        rows.push_back({0.1 * i, 0.5, i == 10 ? QVariant(QStringLiteral("n/a")) : QVariant(1.0)});
    db.CreateTable(QStringLiteral("bad"), {"x REAL", "y REAL", "z REAL"}, rows);
    const QStringList map = {"map", "--database", db.FileName(), "--table", "bad", "--load-map", path("m.bin"),
                             "--load-settings", path("s.bin"), "--assignments", path("a.csv")};
    const ToolRun memory = run(map);
    EXPECT_EQ(memory.exitCode, 1);
    EXPECT_EQ(memory.err, "sarnovel: Field z of record 10 holds 'n/a', which is not a number\n");
    // Record 10 is the second record of the third batch with 4, the first of the fourth with 3,
    // and a batch by itself with 1. A number counted within the batch would be 2, 1 and 1.
    for (const int batch : {4, 3, 1}) {
        SCOPED_TRACE(batch);
        const ToolRun streamed = run(map + QStringList{"--stream"}, batch);
        EXPECT_EQ(streamed.exitCode, 1);
        EXPECT_EQ(streamed.err, memory.err);
        EXPECT_FALSE(QFileInfo::exists(path("a.csv")));
    }
}

} // namespace
