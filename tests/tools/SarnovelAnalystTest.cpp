// The tool's analyst front end, run as a separate process on generated
// SQLite tables: help, per-record results (CSV and database table), the
// codebook, NULL policies and scaling of the input fields.

#include "Options.h"
#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QDataStream>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace {

// A file that is missing or does not parse gives an empty object, so the fault shows up in the
// checks of the values read from it and not here.
QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(ReadFileBytes(path)).object();
}

/// The lines of a CSV file without quoted fields, each split at commas.
std::vector<QStringList> readCsv(const QString& path)
{
    std::vector<QStringList> rows;
    const QString text = QString::fromUtf8(ReadFileBytes(path));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n"))) << path.toStdString();
    // The text ends in a line end, so the split leaves an empty last piece, which is skipped. The
    // size is then the header plus the records, 41 for the 40 accounts.
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows.push_back(line.split(QLatin1Char(',')));
    return rows;
}

/// The weights of a map stream, component first, after its 42-byte header.
std::vector<double> mapWeights(const QByteArray& stream)
{
    std::vector<double> w;
    QDataStream s(stream.mid(42));
    // QDataStream reads big-endian unless told otherwise. No count is read: the doubles run to the
    // end of the stream. With 12 neurons the weight of field f at neuron n is element f * 12 + n.
    s.setByteOrder(QDataStream::LittleEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    while (!s.atEnd()) {
        double v;
        s >> v;
        w.push_back(v);
    }
    return w;
}

/// Rows of a table through a connection of its own, in rowid order.
std::vector<QStringList> tableRows(const QString& file, const QString& sql)
{
    std::vector<QStringList> rows;
    {
        // The connection name is fixed, which works because each call removes it again. db and q
        // live in this inner block, since removeDatabase warns while handles to the connection
        // exist.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("analyst-read"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
        while (q.next()) {
            QStringList row;
            // Reals are written in the shortest form that reads back as the same double. The tests
            // rely on the tool's CSV using that form too, so that a table row can be compared with
            // a CSV line as text.
            for (int i = 0; i < q.record().count(); ++i)
                row << (q.value(i).typeId() == QMetaType::Double
                            ? QString::number(q.value(i).toDouble(), 'g', QLocale::FloatingPointShortest)
                            : q.value(i).toString());
            rows.push_back(row);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("analyst-read"));
    return rows;
}

// Gives each test a fresh accounts table and an empty folder for the outputs. data and train build
// argument lists that a test extends with its own options, run starts the tool on them, and the
// test then checks exit code, stderr and the files. The tool opens the database file from its own
// process, so changes made through db.Exec must be committed before run is called.
class SarnovelAnalystTest : public ::testing::Test {
protected:
    /// 40 accounts in two groups; x and y on very different scales, z with
    /// NULLs in records 6, 13, 20, ... (key a06 first).
    SarnovelAnalystTest()
    {
        std::vector<std::vector<QVariant>> rows;
        // Record 5 gets id 50, x 1000 + 37 * 5 = 1185, y 0.5 and z 3 + 0.25 * 2 = 3.5; record 6
        // gets id 60, x 222, y 0.01 and a NULL z. The id is ten times the record number, so a test
        // can tell a key from a record number. Several expected messages below are worked out from
        // these formulas and change with them.
        for (int i = 1; i <= 40; ++i) {
            const int g = i % 2;
            const double x = 1000.0 * g + 37.0 * (i % 7);
            const double y = 0.5 * g + 0.01 * (i % 5);
            const QVariant z = i % 7 == 6 ? QVariant() : QVariant(3.0 * g + 0.25 * (i % 3));
            rows.push_back({QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0')), i * 10, x, y, z});
        }
        db.CreateTable(QStringLiteral("accounts"), {"name TEXT", "id INTEGER PRIMARY KEY", "x REAL", "y REAL", "z REAL"},
                       rows);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList data(const QString& table = QStringLiteral("accounts")) const
    {
        return {"--database", db.FileName(), "--table", table};
    }
    // The fixed seed makes runs on the same records comparable byte for byte, and with --quiet
    // stderr can be compared whole. The map has 4 x 3 = 12 neurons, a size that the tests below
    // use as plain numbers.
    QStringList train(const QString& fields, const QString& table = QStringLiteral("accounts")) const
    {
        return QStringList{"train"} + data(table) +
               QStringList{"--fields", fields, "--xdim", "4", "--ydim", "3", "--clusters", "3", "--epochs", "400",
                           "--train-epoch", "300", "--radius", "2,0.5", "--seed", "11", "--quiet"};
    }
    ToolRun run(const QStringList& args, const std::function<void()>& childSetup = {}) const
    {
        // Just the server test writes this file; in the other tests the path names no file, which
        // keeps the user's own aliases out of the run.
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env, childSetup);
    }

    QTemporaryDir dir;
    TestDatabase db;
};

// i % 7 == 6 holds for records 6, 13, 20, 27 and 34, which makes five, and record 6 has key 60.
const char* const kNullWarning =
    "sarnovel: warning: 5 of 40 records have a NULL in an input field, read as 0 (the first: key 60); "
    "--nulls skip leaves them out\n";

// The accounts' x spans thousands, y and z a few units: unscaled runs on
// them are warned of.
const QString kRangeXY = QStringLiteral("the ranges of the input fields differ by more than 100 times: x spans 1222 "
                                        "(0 .. 1222), y spans 0.54 (0 .. 0.54); --scale z puts them on one scale");
// x reaches 1222 at record 13 (1000 + 37 * 6) and y 0.54 at record 9 (0.5 + 0.01 * 4); both start
// at 0. 1222 / 0.54 is about 2263, well over the 100 times named in the text.
const std::string kRangeWarningXY = "sarnovel: warning: " + kRangeXY.toStdString() + "\n";
// The span of x is a parameter because its largest value, 1222, occurs just in records whose z is
// NULL (13 and 27). When those are left out the largest is 1185, from record 5. z reaches 3.5 in
// either case.
std::string rangeWarningXZ(int x)
{
    return "sarnovel: warning: the ranges of the input fields differ by more than 100 times: x spans " +
           std::to_string(x) + " (0 .. " + std::to_string(x) +
           "), z spans 3.5 (0 .. 3.5); --scale z puts them on one scale\n";
}

TEST_F(SarnovelAnalystTest, HelpListsEveryOptionWithItsExplanationAndDefault)
{
    struct Case {
        const char* command;
        TToolCommand id;
    };
    for (const Case& c : {Case{"train", TToolCommand::Train}, Case{"map", TToolCommand::Map},
                          Case{"cell", TToolCommand::Cell}}) {
        SCOPED_TRACE(c.command);
        const ToolRun help = run({"help", c.command});
        // --help has to win over the rest of the line: no table or field is given and x is no
        // database of the test, yet the run must succeed with the same text.
        const ToolRun flag = run({c.command, "--database", "x", "--help"});
        ASSERT_EQ(help.exitCode, 0);
        EXPECT_EQ(flag.exitCode, 0);
        EXPECT_TRUE(help.err.isEmpty());
        EXPECT_EQ(help.out, flag.out);
        const QStringList lines = QString::fromUtf8(help.out).split(QLatin1Char('\n'));
        // The groups in their order, each option once, in a group, with a default.
        int group = -1, seen = 0;
        const QStringList groups = {"Data:", "Map:", "Schedule:", "Outputs:"};
        QStringList listed;
        for (const QString& line : lines) {
            if (groups.contains(line)) {
                // group starts at -1, so the first heading passes. After that the index must grow,
                // which fails a heading that comes twice or out of order.
                EXPECT_GT(groups.indexOf(line), group) << line.toStdString();
                group = groups.indexOf(line);
                continue;
            }
            if (!line.startsWith(QStringLiteral("  --")))
                continue;
            EXPECT_GE(group, 0);
            // mid(2) cuts the indent and section keeps what stands before the first space, so a
            // line "  --fields ..." gives "--fields".
            listed << line.mid(2).section(QLatin1Char(' '), 0, 0);
            EXPECT_TRUE(line.contains(QStringLiteral(" [default: "))) << line.toStdString();
            EXPECT_TRUE(line.endsWith(QLatin1Char(']'))) << line.toStdString();
            ++seen;
        }
        // Comparing ordered lists catches an option that is missing from the help, listed twice or
        // in another place than ToolOptionNames has it.
        EXPECT_EQ(listed, ToolOptionNames(c.id));
        // Keeps the comparison above from passing on two lists that are empty or nearly so.
        EXPECT_GT(seen, 5);
    }
    const QString train = QString::fromUtf8(run({"train", "--help"}).out);
    EXPECT_TRUE(train.contains(QStringLiteral("An epoch is one training step: one record drawn at random")));
    EXPECT_TRUE(train.contains(QStringLiteral("--normalized scales each record's vector to unit length")));

    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, (ToolVersion() + QLatin1Char('\n')).toUtf8());
    EXPECT_TRUE(version.out.startsWith("sarnovel 0."));
    const ToolRun overview = run({"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    EXPECT_EQ(overview.out, run({"help"}).out);
    const ToolRun unknown = run({"help", "fit"});
    // Exit code 2 stands for a fault in the command line; the runs below that fail on their data
    // or outputs give 1.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, QByteArray("sarnovel: unknown command 'fit'\n"));
}

// The assignments place every record where the report counts it, with the
// keys in the report's order, and their distances average to the
// quantization error.
TEST_F(SarnovelAnalystTest, AssignmentsAgreeWithTheReportsHitsAndKeys)
{
    const ToolRun r = run(train("x,y") + QStringList{"--key", "id", "--report", path("r.json"), "--assignments",
                                                      path("a.csv"), "--codebook", path("c.csv"), "--save-map",
                                                      path("m.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err.toStdString(), kRangeWarningXY);
    const QJsonObject report = readJson(path("r.json"));
    const std::vector<QStringList> rows = readCsv(path("a.csv"));
    // The header and one line for each of the 40 accounts.
    ASSERT_EQ(rows.size(), 41u);
    EXPECT_EQ(rows[0], (QStringList{"id", "record", "column", "row", "neuron", "cluster", "distance"}));
    std::map<int, QStringList> keysOf;
    double sum = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const QStringList& row = rows[i];
        // The lines must come in record order, and record i has the key 10 * i.
        EXPECT_EQ(row[0], QString::number(10 * static_cast<int>(i)));
        EXPECT_EQ(row[1].toInt(), static_cast<int>(i));
        const int n = row[4].toInt();
        // Neurons are numbered row by row on a map 4 wide: neuron 6 lies in column 2, row 1.
        EXPECT_EQ(row[2].toInt(), n % 4);
        EXPECT_EQ(row[3].toInt(), n / 4);
        EXPECT_EQ(row[5].toInt(), report["neurons"][n]["cluster"].toInt());
        // Keys are collected in the order of the records, so the comparison below also checks the
        // order within a neuron and not just which keys it has.
        keysOf[n] << row[0];
        sum += row[6].toDouble();
    }
    const QJsonArray neurons = report["neurons"].toArray();
    for (int n = 0; n < neurons.size(); ++n) {
        QStringList keys;
        for (const QJsonValue& k : neurons[n]["keys"].toArray())
            keys << k.toString();
        // For a neuron without records keysOf[n] creates an empty list, which must equal the
        // report's empty list.
        EXPECT_EQ(keysOf[n], keys) << "neuron " << n;
    }
    // Compared within a few units in the last place, since the sum here need not round as the
    // tool's own does.
    EXPECT_DOUBLE_EQ(sum / 40, report["quantizationError"].toDouble());

    // The codebook holds the map stream's weights and the report's planes.
    const std::vector<double> w = mapWeights(ReadFileBytes(path("m.bin")));
    const std::vector<QStringList> book = readCsv(path("c.csv"));
    ASSERT_EQ(w.size(), 2u * 12u);
    ASSERT_EQ(book.size(), 13u);
    EXPECT_EQ(book[0], (QStringList{"neuron", "column", "row", "cluster", "hits", "umatrix", "x", "y"}));
    for (int n = 0; n < 12; ++n) {
        const QStringList& line = book[static_cast<std::size_t>(n) + 1];
        EXPECT_EQ(line[0].toInt(), n);
        EXPECT_EQ(line[3].toInt(), neurons[n]["cluster"].toInt());
        EXPECT_EQ(line[4].toInt(), neurons[n]["hits"].toInt());
        // Exact equality of doubles is meant: the numbers in the CSV need enough digits to read
        // back as the same values. The same goes for the weights below.
        EXPECT_EQ(line[5].toDouble(), neurons[n]["umatrix"].toDouble());
        EXPECT_EQ(line[6].toDouble(), w[static_cast<std::size_t>(n)]) << "neuron " << n;
        // Field y's twelve weights follow those of x, so they start at element 12.
        EXPECT_EQ(line[7].toDouble(), w[12 + static_cast<std::size_t>(n)]) << "neuron " << n;
    }
}

// The written table holds the assignments' rows; a second run without
// --replace is refused and leaves it; --replace rewrites it.
TEST_F(SarnovelAnalystTest, WrittenTableEqualsTheAssignmentsAndIsNotOverwrittenUnasked)
{
    // The table name holds a space and double quotes, so the run works only if the tool quotes it
    // as an SQL identifier. In the SELECT below the inner quotes are doubled for the same reason.
    const QStringList args = train("x,y") + QStringList{"--key", "id", "--assignments", path("a.csv"),
                                                         "--write-table", "result \"one\""};
    const ToolRun first = run(args);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const std::vector<QStringList> csv = readCsv(path("a.csv"));
    const QString select = QStringLiteral("SELECT * FROM \"result \"\"one\"\"\" ORDER BY rowid");
    const std::vector<QStringList> table = tableRows(db.FileName(), select);
    // The CSV has a header line that the table lacks, so row i of the table belongs to line i + 1
    // of the file.
    ASSERT_EQ(table.size() + 1, csv.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_EQ(table[i], csv[i + 1]) << "row " << i;
    const std::vector<QStringList> types =
        tableRows(db.FileName(), QStringLiteral("SELECT name, type FROM pragma_table_info('result \"one\"')"));
    ASSERT_EQ(types.size(), 7u);
    EXPECT_EQ(types[0], (QStringList{"id", "INTEGER"}));
    EXPECT_EQ(types[6], (QStringList{"distance", "REAL"}));

    const QByteArray before = ReadFileBytes(db.FileName());
    WriteFileBytes(path("a.csv"), "previous");
    // This run trains on x alone, so its results would differ from the first run's. Together with
    // the marker text in a.csv this makes a table or file that was rewritten despite the refusal
    // show up in the byte comparisons below.
    const ToolRun again = run(train("x") + QStringList{"--key", "id", "--assignments", path("a.csv"),
                                                       "--write-table", "result \"one\""});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err.toStdString(),
              QStringLiteral("sarnovel: Table 'result \"one\"' already exists in database '%1'; give '--replace' to "
                             "replace it\n")
                  .arg(db.FileName())
                  .toStdString());
    // The whole file is compared, not just the table, so a change elsewhere in the database is
    // found as well.
    EXPECT_EQ(ReadFileBytes(db.FileName()), before);
    EXPECT_EQ(ReadFileBytes(path("a.csv")), "previous");

    const ToolRun replaced = run(train("x") + QStringList{"--key", "id", "--assignments", path("a.csv"),
                                                          "--write-table", "result \"one\"", "--replace"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    // Table and file must agree again, now on the results of the run with x alone, which shows
    // that the old rows are gone and not added to.
    const std::vector<QStringList> csv2 = readCsv(path("a.csv"));
    const std::vector<QStringList> table2 = tableRows(db.FileName(), select);
    ASSERT_EQ(table2.size() + 1, csv2.size());
    for (std::size_t i = 0; i < table2.size(); ++i)
        EXPECT_EQ(table2[i], csv2[i + 1]) << "row " << i;
    // The source table is what it was.
    EXPECT_EQ(tableRows(db.FileName(), QStringLiteral("SELECT count(*) FROM accounts")).front().front(), "40");
}

// A write that fails part of the way leaves the database file as it was,
// byte for byte, and writes no other output.
TEST_F(SarnovelAnalystTest, FailingTableWriteLeavesTheDatabaseByteIdentical)
{
    db.Exec({QStringLiteral("CREATE VIEW outcome AS SELECT id FROM accounts")});
    const QByteArray before = ReadFileBytes(db.FileName());
    const QStringList base = train("x,y") + QStringList{"--key", "id", "--assignments", path("a.csv")};

    // A view holds the name. Without --replace the run is refused because the name is taken; with
    // it the run gets as far as the replacement, which fails on a view, hence the other message.
    // Both errors stand at the start of stderr with no range warning before them, so they must
    // come before the ranges are reported.
    const ToolRun view = run(base + QStringList{"--write-table", "outcome"});
    EXPECT_EQ(view.exitCode, 1);
    EXPECT_EQ(view.err.toStdString(),
              QStringLiteral("sarnovel: 'outcome' already exists in database '%1' as a view\n").arg(db.FileName()).toStdString());
    const ToolRun replace = run(base + QStringList{"--write-table", "outcome", "--replace"});
    EXPECT_EQ(replace.exitCode, 1);
    EXPECT_TRUE(replace.err.startsWith(
        QStringLiteral("sarnovel: Cannot write table 'outcome' into database '%1': ").arg(db.FileName()).toUtf8()))
        << replace.err.toStdString();
    EXPECT_EQ(ReadFileBytes(db.FileName()), before);

    // Files may not grow: the database's new pages cannot be written.
    const qint64 limit = before.size();
    // The limit is set in the child alone and equals the database's present size, so the small CSV
    // can still be written while the new table cannot. Past the limit the kernel sends SIGXFSZ,
    // which would kill the tool; ignored, a setting that survives exec, it leaves a failed write
    // that the tool can report.
    const ToolRun full = run(base + QStringList{"--write-table", "fresh"}, [limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(full.exitCode, 1);
    // Here the range warning comes first: the name is free, so the run goes through the records
    // and fails only when the table is written.
    EXPECT_TRUE(full.err.startsWith(
        QString::fromStdString(kRangeWarningXY).toUtf8() +
        QStringLiteral("sarnovel: Cannot write table 'fresh' into database '%1': ").arg(db.FileName()).toUtf8()))
        << full.err.toStdString();
    EXPECT_EQ(ReadFileBytes(db.FileName()), before);
    // The assignments would have fitted under the limit, so their absence shows that a failed
    // table write holds back the other outputs too.
    EXPECT_FALSE(QFileInfo::exists(path("a.csv")));
}

TEST_F(SarnovelAnalystTest, FileThatCannotBeWrittenLeavesTheDatabaseUntouched)
{
    // The table would be written last, after every file is staged.
    TFullFolder folder(path("full"));
    // Without the right to mount there is no full file system to test on, so the test is skipped
    // with the reason.
    if (!folder.Ok())
        GTEST_SKIP() << folder.Reason().toStdString();
    // Has to happen before the run, so that the tool finds no space for its first output there.
    folder.Fill();
    const QByteArray before = ReadFileBytes(db.FileName());
    const ToolRun r = run(train("x,y") + QStringList{"--key", "id", "--write-table", "fresh", "--assignments",
                                                      path("full") + "/a.csv"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
    EXPECT_EQ(ReadFileBytes(db.FileName()), before);
}

TEST_F(SarnovelAnalystTest, NullsAreCountedAndThePolicyApplies)
{
    // zero: today's map, with a warning and the count in the report.
    const ToolRun zero = run(train("x,z") + QStringList{"--key", "id", "--report", path("zero.json"),
                                                         "--save-map", path("zero.map")});
    ASSERT_EQ(zero.exitCode, 0);
    EXPECT_EQ(zero.err.toStdString(), kNullWarning + rangeWarningXZ(1222));
    const QJsonObject nulls = readJson(path("zero.json"))["nulls"].toObject();
    // Records count from 1 and the key is given as text: record 6 has the id 60.
    EXPECT_EQ(nulls, (QJsonObject{{"policy", "zero"}, {"records", 5}, {"firstRecord", 6}, {"firstKey", "60"}}));
    EXPECT_EQ(readJson(path("zero.json"))["records"].toInt(), 40);

    // skip: the map of a table without those records.
    db.Exec({QStringLiteral("CREATE TABLE complete AS SELECT * FROM accounts WHERE z IS NOT NULL ORDER BY id")});
    // Same fields and seed as the run before. The table complete, made above, holds the same 35
    // records in the same order, so it shows what skipping should give.
    const ToolRun skip = run(train("x,z") + QStringList{"--key", "id", "--nulls", "skip", "--report",
                                                         path("skip.json"), "--save-map", path("skip.map")});
    ASSERT_EQ(skip.exitCode, 0) << skip.err.toStdString();
    EXPECT_EQ(skip.err.toStdString(),
              "sarnovel: warning: 5 of 40 records have a NULL in an input field, left out (the first: key 60)\n" +
                  rangeWarningXZ(1185));
    const ToolRun complete = run(train("x,z", "complete") + QStringList{"--key", "id", "--save-map", path("c.map"),
                                                                       "--report", path("c.json")});
    ASSERT_EQ(complete.exitCode, 0);
    EXPECT_EQ(complete.err.toStdString(), rangeWarningXZ(1185));
    // Equal bytes mean that the skipped records leave no trace, neither in the values nor in the
    // random draws that pick records.
    EXPECT_EQ(ReadFileBytes(path("skip.map")), ReadFileBytes(path("c.map")));
    EXPECT_EQ(readJson(path("skip.json"))["records"].toInt(), 35);
    // Shows that the policy matters for this data; otherwise the equality above would prove
    // little.
    EXPECT_NE(ReadFileBytes(path("skip.map")), ReadFileBytes(path("zero.map")));

    // fail: refused with the count and the first key, nothing written.
    const ToolRun fail = run(train("x,z") + QStringList{"--key", "id", "--nulls", "fail", "--report", path("f.json")});
    EXPECT_EQ(fail.exitCode, 1);
    EXPECT_EQ(fail.err.toStdString(), "sarnovel: 5 of 40 records have a NULL in an input field (the first: key 60); "
                                      "--nulls fail refuses them\n");
    EXPECT_FALSE(QFileInfo::exists(path("f.json")));

    // Without a key the record number is named; without NULLs nothing is said.
    const ToolRun nokey = run(train("z") + QStringList{"--nulls", "fail"});
    // No --key is given, so the message falls back to the record number, 6 and not 60.
    EXPECT_EQ(nokey.err.toStdString(), "sarnovel: 5 of 40 records have a NULL in an input field (the first: "
                                       "record 6); --nulls fail refuses them\n");
    const ToolRun clean = run(train("x,y") + QStringList{"--nulls", "fail", "--report", path("clean.json")});
    EXPECT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.err.toStdString(), kRangeWarningXY);
    // firstRecord and firstKey are left out when no record has a NULL; the policy is still named
    // because the option was given.
    EXPECT_EQ(readJson(path("clean.json"))["nulls"].toObject(), (QJsonObject{{"policy", "fail"}, {"records", 0}}));
}

// Scaling by the tool is training on a table that holds the scaled values.
TEST_F(SarnovelAnalystTest, ScaledTrainingEqualsTrainingOnAScaledTable)
{
    for (const char* method : {"z", "range"}) {
        SCOPED_TRACE(method);
        const QString m = QString::fromLatin1(method);
        // The fields are given with a space after the comma, so this run also checks that names
        // are trimmed. The scaling, map, settings, report and codebook are all kept for the
        // comparisons that follow.
        const ToolRun r = run(train("x, y") + QStringList{"--key", "id", "--scale", m, "--save-scaling",
                                                          path(m + ".scaling"), "--save-map", path(m + ".map"),
                                                          "--save-settings", path(m + ".set"), "--report",
                                                          path(m + ".json"), "--codebook", path(m + ".csv")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject file = readJson(path(m + ".scaling"));
        EXPECT_EQ(file["scaling"].toString(), m);
        // The report repeats the fields of the scaling file unchanged, so a reader of the report
        // alone can undo the scaling.
        EXPECT_EQ(readJson(path(m + ".json"))["scaling"].toObject()["fields"], file["fields"]);
        const QJsonArray fields = file["fields"].toArray();
        ASSERT_EQ(fields.size(), 2);

        // The scaling is the fields' statistics over all 40 records.
        std::vector<std::vector<double>> values(2);
        for (const QStringList& row : tableRows(db.FileName(), QStringLiteral("SELECT x, y FROM accounts ORDER BY id")))
            for (int f = 0; f < 2; ++f)
                values[f].push_back(row[f].toDouble());
        std::vector<double> offset(2), divisor(2);
        for (int f = 0; f < 2; ++f) {
            offset[f] = fields[f]["offset"].toDouble();
            divisor[f] = fields[f]["divisor"].toDouble();
            const auto [lo, hi] = std::minmax_element(values[f].begin(), values[f].end());
            double mean = 0, ss = 0;
            // For z the offset is the mean and the divisor the sample standard deviation, the
            // squares' sum over 39 for 40 records. For range they are the smallest value and the
            // span, so x gets offset 0 and divisor 1222.
            for (double v : values[f])
                mean += v / 40;
            for (double v : values[f])
                ss += (v - mean) * (v - mean);
            const double expectOffset = m == QLatin1String("z") ? mean : *lo;
            const double expectDivisor = m == QLatin1String("z") ? std::sqrt(ss / 39) : *hi - *lo;
            // The tolerance is relative, but at least 1e-12: with range both offsets are 0, and a
            // purely relative one would shrink to nothing.
            EXPECT_NEAR(offset[f], expectOffset, 1e-12 * std::max(1.0, std::abs(expectOffset)));
            EXPECT_NEAR(divisor[f], expectDivisor, 1e-12 * expectDivisor);
        }

        const QString table = QStringLiteral("scaled_") + m;
        std::vector<std::vector<QVariant>> rows;
        const std::vector<QStringList> raw = tableRows(db.FileName(), QStringLiteral("SELECT id, x, y FROM accounts ORDER BY id"));
        // Scales with the offsets and divisors read from the file and not with the statistics
        // worked out above, which may differ in the last digits. The map bytes below can be equal
        // only when both trainings see the same doubles.
        for (const QStringList& row : raw)
            rows.push_back({row[0].toInt(), (row[1].toDouble() - offset[0]) / divisor[0],
                            (row[2].toDouble() - offset[1]) / divisor[1]});
        db.CreateTable(table, {"id INTEGER PRIMARY KEY", "x REAL", "y REAL"}, rows);
        const ToolRun plain = run(train("x,y", table) + QStringList{"--key", "id", "--save-map", path(m + ".plain")});
        ASSERT_EQ(plain.exitCode, 0) << plain.err.toStdString();
        EXPECT_EQ(ReadFileBytes(path(m + ".map")), ReadFileBytes(path(m + ".plain")));

        // The codebook gives the weights in the fields' own units.
        const std::vector<double> w = mapWeights(ReadFileBytes(path(m + ".map")));
        const std::vector<QStringList> book = readCsv(path(m + ".csv"));
        // Columns 6 and 7 of the codebook hold x and y; the line after the header is neuron 0.
        // Exact equality needs the same arithmetic as the tool's, weight times divisor plus
        // offset, in that order.
        for (int n = 0; n < 12; ++n)
            for (int f = 0; f < 2; ++f)
                EXPECT_EQ(book[n + 1][6 + f].toDouble(), w[f * 12 + n] * divisor[f] + offset[f]);

        // A saved map with its scaling maps the records as training did.
        const ToolRun mapped = run(QStringList{"map"} + data() +
                                   QStringList{"--load-map", path(m + ".map"), "--load-settings", path(m + ".set"),
                                               "--load-scaling", path(m + ".scaling"), "--clusters", "3", "--report",
                                               path(m + ".again.json")});
        ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
        QJsonObject a = readJson(path(m + ".json")), b = readJson(path(m + ".again.json"));
        // The command differs by nature, and training is an entry of the train report alone. All
        // that remains, such as the map's hash, the neurons with their keys and the scaling, must
        // be equal.
        a.remove("command");
        a.remove("training");
        b.remove("command");
        EXPECT_EQ(a, b);
    }
}

TEST_F(SarnovelAnalystTest, ScalingFaultsAreRefusedWithTheirNames)
{
    // level is 7.5 in every record, so its range is 7.5 - 7.5 = 0, which cannot serve as a
    // divisor.
    db.Exec({QStringLiteral("CREATE TABLE flat AS SELECT id, x, 7.5 AS level FROM accounts")});
    const ToolRun flat = run(train("x,level", "flat") + QStringList{"--scale", "range", "--report", path("r.json")});
    EXPECT_EQ(flat.exitCode, 1);
    EXPECT_EQ(flat.err, QByteArray("sarnovel: Field level cannot be scaled: it has the same value in every record\n"));
    EXPECT_FALSE(QFileInfo::exists(path("r.json")));

    ASSERT_EQ(run(train("x,y") + QStringList{"--scale", "z", "--save-scaling", path("s.json"), "--save-map",
                                              path("m.bin"), "--save-settings", path("s.bin")})
                  .exitCode,
              0);
    // This parses as JSON, but has a divisor of 0 and just one field. The expected message calls
    // the file no scaling file at all, so its content must be judged before its fields are
    // compared with the map's.
    WriteFileBytes(path("bad.json"), "{\"scaling\": \"z\", \"fields\": [{\"field\": \"x\", \"offset\": 1, \"divisor\": 0}]}");
    // Swaps the field name y for z in an otherwise good file. accounts does have a column z, so a
    // check that the field exists would not catch this; the names must be compared with the input
    // fields of the settings.
    WriteFileBytes(path("other.json"), QByteArray(ReadFileBytes(path("s.json"))).replace("\"y\"", "\"z\""));
    const QStringList load = {"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--clusters", "3"};
    const ToolRun bad = run(QStringList{"map"} + data() + load + QStringList{"--load-scaling", path("bad.json")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err.toStdString(), QStringLiteral("sarnovel: File '%1' is not a scaling file\n").arg(path("bad.json")).toStdString());
    const ToolRun other = run(QStringList{"map"} + data() + load + QStringList{"--load-scaling", path("other.json")});
    EXPECT_EQ(other.exitCode, 1);
    EXPECT_EQ(other.err.toStdString(),
              QStringLiteral("sarnovel: File '%1' scales the fields x,z, but the input fields are x,y\n")
                  .arg(path("other.json"))
                  .toStdString());
}

TEST_F(SarnovelAnalystTest, NewCommandLineFaultsExitWithTwo)
{
    // The arguments in base are complete and valid, so in the cases built on it the added option
    // is the one fault.
    const QStringList base = train("x,y") + QStringList{"--report", path("r.json")};
    struct Case {
        QStringList args;
        const char* message;
    };
    // The two --write-table cases guard the source records from being overwritten. ACCOUNTS must
    // be recognized as accounts, since SQLite ignores case in table names, and a source table must
    // also be found when it is named inside the text of --sql, there in quotes.
    const std::vector<Case> cases = {
        {base + QStringList{"--replace"}, "option '--replace' needs '--write-table'"},
        {base + QStringList{"--save-scaling", path("s.json")}, "option '--save-scaling' needs '--scale z' or '--scale range'"},
        {base + QStringList{"--scale", "log"}, "invalid value 'log' for option '--scale': expected one of none, z, range"},
        {base + QStringList{"--nulls", "mean"}, "invalid value 'mean' for option '--nulls': expected one of zero, skip, fail"},
        {base + QStringList{"--write-table", "ACCOUNTS", "--replace"},
         "invalid value 'ACCOUNTS' for option '--write-table': a table the records come from"},
        {QStringList{"train", "--database", db.FileName(), "--sql", "SELECT * FROM \"accounts\" WHERE x > 0",
                     "--fields", "x", "--write-table", "accounts"},
         "invalid value 'accounts' for option '--write-table': a table the records come from"},
        {QStringList{"cell"} + data() + QStringList{"--load-map", "m", "--load-settings", "s", "--x", "0", "--y", "0",
                                                    "--scale", "z"},
         "unknown option '--scale' for command 'cell'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        // The whole of stderr is compared, so a fault must be reported alone, without a range
        // warning before it.
        EXPECT_EQ(r.err.toStdString(), std::string("sarnovel: ") + c.message + "\n");
        EXPECT_FALSE(QFileInfo::exists(path("r.json")));
    }
    // The key is named Row and the assignments have a column row. The clash must be seen although
    // the case differs, since SQLite would take both for the same column name in a table.
    db.Exec({QStringLiteral("CREATE TABLE keyed AS SELECT id AS \"Row\", x FROM accounts")});
    const ToolRun clash = run(train("x", "keyed") + QStringList{"--key", "Row", "--assignments", path("a.csv")});
    EXPECT_EQ(clash.exitCode, 2);
    EXPECT_EQ(clash.err, QByteArray("sarnovel: the key field Row has the name of a column of the assignments "
                                    "(record, column, row, neuron, cluster, distance)\n"));
}

// Names are trimmed; a text that is no number names its field and record.
TEST_F(SarnovelAnalystTest, MessagesNameTheFieldAndTheRecord)
{
    // v has no declared type, so SQLite keeps the text 'n/a' beside the integers as it was
    // inserted.
    db.Exec({QStringLiteral("CREATE TABLE mixed (k TEXT, v)"),
             QStringLiteral("INSERT INTO mixed VALUES ('one', 1), ('two', 'n/a'), ('three', 3)")});
    // The name is given as " v " and must come out as v in the message. With a key the record is
    // named by its value, two; the run below has none and names record 2, counted from 1.
    const ToolRun keyed = run(QStringList{"train"} + data("mixed") + QStringList{"--fields", " v ", "--key", "k"});
    EXPECT_EQ(keyed.exitCode, 1);
    EXPECT_EQ(keyed.err, QByteArray("sarnovel: Field v of the record with key two holds 'n/a', which is not a number\n"));
    const ToolRun plain = run(QStringList{"train"} + data("mixed") + QStringList{"--fields", "v"});
    EXPECT_EQ(plain.err, QByteArray("sarnovel: Field v of record 2 holds 'n/a', which is not a number\n"));
}

// cell --output writes the listing that stdout gets, and only there.
TEST_F(SarnovelAnalystTest, CellOutputFileHoldsTheListing)
{
    ASSERT_EQ(run(train("x,y") + QStringList{"--key", "id", "--save-map", path("m.bin"), "--save-settings", path("s.bin")}).exitCode, 0);
    // id is not among the columns asked for, yet the listing starts with it: the key field from
    // the saved settings comes first. The map is trained with --key id for this.
    const QStringList cell = QStringList{"cell"} + data() +
                             QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--x", "0",
                                         "--y", "0", "--columns", "name, x"};
    const ToolRun out = run(cell);
    ASSERT_EQ(out.exitCode, 0) << out.err.toStdString();
    EXPECT_TRUE(out.out.startsWith("id,name,x\r\n"));
    const ToolRun file = run(cell + QStringList{"--output", path("cell.csv")});
    ASSERT_EQ(file.exitCode, 0) << file.err.toStdString();
    EXPECT_TRUE(file.out.isEmpty());
    // Both runs use the same arguments but for --output, so the file must hold the same bytes as
    // the first run's stdout.
    EXPECT_EQ(ReadFileBytes(path("cell.csv")), out.out);
}

// Without the new options nothing of the run changes: no new report entry,
// nothing on stderr, the components' own map (checked against the library
// in SarnovelToolTest).
TEST_F(SarnovelAnalystTest, RunWithoutTheNewOptionsIsAsBefore)
{
    const ToolRun r = run(train("x,y") + QStringList{"--report", path("r.json")});
    ASSERT_EQ(r.exitCode, 0);
    // The one thing said is the warning of the fields' ranges, which the
    // report repeats.
    EXPECT_EQ(r.err.toStdString(), kRangeWarningXY);
    const QJsonObject report = readJson(path("r.json"));
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. It has neither
    // "nulls" nor "scaling", which appear only when their options are used or, for nulls, when a
    // NULL is met.
    EXPECT_EQ(report.keys(), (QStringList{"cancelled", "command", "correction", "epoch", "mapSha256", "neurons",
                                          "quantizationError", "records", "settings", "topographicError", "training",
                                          "warnings"}));
    // The report holds the bare text; the prefix "sarnovel: warning: " belongs to stderr.
    EXPECT_EQ(report["warnings"].toArray(), QJsonArray{kRangeXY});
}

TEST_F(SarnovelAnalystTest, WriteTableOnAServerThroughAnAlias)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    std::vector<std::vector<QVariant>> rows;
    // tableRows gives reals in their shortest exact form, so turning the text back into a double
    // loses nothing and the server gets the same values as the SQLite table.
    for (const QStringList& row : tableRows(db.FileName(), QStringLiteral("SELECT id, x, y FROM accounts ORDER BY id")))
        rows.push_back({row[0].toInt(), row[1].toDouble(), row[2].toDouble()});
    ServerTestTable source(alias, "sarnovel_accounts", {"id BIGINT PRIMARY KEY", "x DOUBLE PRECISION", "y DOUBLE PRECISION"},
                           rows);
    // The result table is dropped with a test table of the same name.
    ServerTestTable result(alias, "sarnovel_result", {"dummy INTEGER"}, {});
    // Dropped at once because the tool, run without --replace, refuses a name that is taken. The
    // object lives on, and its destructor drops the table that the tool makes under this name.
    QSqlQuery(TDatabaseAliases::Instance().Database(alias)).exec(QStringLiteral("DROP TABLE ") + result.Name());
    // The tool is another process and does not see the aliases registered in this one. run points
    // it to this file, where the server is called "Server".
    WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));

    QStringList args = train("x,y") + QStringList{"--key", "id", "--assignments", path("a.csv"), "--write-table",
                                                   result.Name()};
    // train builds its arguments for the SQLite file. The option, its value and the table name are
    // swapped in place, each at its first occurrence, and the other arguments stay as they are.
    args.replace(args.indexOf("--database"), "--alias");
    args.replace(args.indexOf(db.FileName()), "Server");
    args.replace(args.indexOf("accounts"), source.Name());
    const ToolRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
    // A server returns rows in no fixed order, so they are sorted by the record number to line up
    // with the CSV.
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY record").arg(result.Name())));
    const std::vector<QStringList> csv = readCsv(path("a.csv"));
    std::size_t i = 1;
    // i starts at 1 to pass over the CSV's header. It can end at csv.size() only when the table
    // has as many rows as the file has records, so missing rows are caught after the loop and
    // extra ones inside it.
    for (; q.next(); ++i) {
        ASSERT_LT(i, csv.size());
        QStringList row;
        for (int c = 0; c < 6; ++c)
            row << q.value(c).toString();
        // The distance is formatted here, not left to the conversion of QVariant, to match the
        // shortest form in the CSV.
        row << QString::number(q.value(6).toDouble(), 'g', QLocale::FloatingPointShortest);
        EXPECT_EQ(row, csv[i]);
    }
    EXPECT_EQ(i, csv.size());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT data_type FROM information_schema.columns WHERE table_name = '%1' "
                                      "ORDER BY ordinal_position")
                           .arg(result.Name())));
    ASSERT_TRUE(q.next());
    // The result's key column takes the type of the source's key, BIGINT, rather than a type of
    // the tool's own choice.
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("bigint"));

    // The table now exists, so the same arguments must be refused. The message names the alias as
    // the tool knows it, "Server", where the SQLite test expects the file's path.
    const ToolRun again = run(args);
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err.toStdString(), QStringLiteral("sarnovel: Table '%1' already exists in database alias "
                                                      "'Server'; give '--replace' to replace it\n")
                                           .arg(result.Name())
                                           .toStdString());
}

} // namespace
