// train --stream: the records counted, only the drawn ones fetched, and the
// same map and settings streams as the run that reads every record; what
// needs every record is refused before anything is written.

#include "StreamTrain.h"

#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The count must share no factor with 1237, or accountRows would repeat some ids and the primary
// key would refuse them. It is also well above the 800 steps of train(), so a run that fetches
// only what it draws can leave records unread.
constexpr int kRecords = 3000;

/// The records: ids spread and inserted out of order, x on a wide scale, y
/// small, z with NULLs.
std::vector<std::vector<QVariant>> accountRows()
{
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < kRecords; ++i) {
        // i = 0, 1, 2, 3 gives k = 0, 1237, 2474, 711 and so ids 2, 6187, 12372, 3557: rows are
        // inserted in another order than that of id. The largest product, 2999 * 1237 = 3709763,
        // fits an int.
        const int k = (i * 1237) % kRecords; // a permutation of 0 .. kRecords-1
        // g splits the records into three groups that x, y and z follow. For k = 1237, g is 1 and
        // the row is id 6187, x 101.85, y 0.55, z 2.5; z is NULL where k % 13 is 4, in 231 of the
        // 3000 rows.
        const int g = k % 3;
        rows.push_back({k * 5 + 2, 100.0 * g + 0.37 * (k % 11), 0.5 * g + 0.01 * (k % 7),
                        k % 13 == 4 ? QVariant() : QVariant(2.0 * g + 0.25 * (k % 5))});
    }
    return rows;
}

class SarnovelStreamTest : public ::testing::Test {
protected:
    // The table is made in the constructor, not in SetUp, so a derived fixture can override SetUp
    // without calling a base version and still find the accounts.
    SarnovelStreamTest()
    {
        db.CreateTable(QStringLiteral("accounts"), {"id INTEGER PRIMARY KEY", "x REAL", "y REAL", "z REAL"},
                       accountRows());
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    ToolRun run(const QStringList& args) const
    {
        // The environment names aliases.ini whether or not it exists; a test that passes --alias
        // has to write it before calling run().
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    /// A training run on `data` with `extra`, writing the map and settings
    /// into files named after `prefix`.
    QStringList train(const QStringList& data, const QStringList& extra, const QString& prefix) const
    {
        // extra must not repeat an option set here, because the tool refuses an option given
        // twice. expectSameStreams looks for this 6 x 5 size in the summary.
        return QStringList{"train"} + data +
               QStringList{"--fields", "x,y,z", "--xdim", "6", "--ydim", "5", "--epochs", "800", "--save-map",
                           path(prefix + ".map"), "--save-settings", path(prefix + ".settings")} +
               extra;
    }
    /// Trains on `data` without and with --stream and expects the same
    /// streams; returns the number the streamed run says it fetched.
    int expectSameStreams(const QStringList& data, const QStringList& extra, int records)
    {
        // The whole run is quiet because only its files matter. The streamed one is not, since its
        // closing line on stderr carries the count read below.
        const ToolRun whole = run(train(data, extra + QStringList{"--quiet"}, "whole"));
        EXPECT_EQ(whole.exitCode, 0) << whole.err.toStdString();
        const ToolRun streamed = run(train(data, extra + QStringList{"--stream"}, "streamed"));
        EXPECT_EQ(streamed.exitCode, 0) << streamed.err.toStdString();
        const QByteArray map = ReadFileBytes(path("whole.map"));
        // Two empty results would compare equal, so the map must have content before the
        // comparison means anything.
        EXPECT_FALSE(map.isEmpty());
        EXPECT_EQ(ReadFileBytes(path("streamed.map")), map);
        EXPECT_EQ(ReadFileBytes(path("streamed.settings")), ReadFileBytes(path("whole.settings")));
        // Anchored at both ends, so progress or warnings beside the summary fail the match. The
        // paths are escaped because a dot in a folder name is a regex operator, and the last arg()
        // fills %2 and %3 in one pass, so nothing in the first path is taken for a placeholder.
        const QRegularExpression summary(
            QStringLiteral("^sarnovel: train --stream: %1 records counted, the (\\d+) that training draws fetched; "
                           "map 6 x 5 (rect|hex); wrote %2, %3\\n$")
                .arg(records)
                .arg(QRegularExpression::escape(path("streamed.map")), QRegularExpression::escape(path("streamed.settings"))));
        const QRegularExpressionMatch m = summary.match(QString::fromUtf8(streamed.err));
        EXPECT_TRUE(m.hasMatch()) << streamed.err.toStdString();
        // Without a match the result is -1, which a caller's check for a count above 0 catches as
        // well.
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

    // GoogleTest builds a new fixture for each test, so the folder starts empty. The refusal tests
    // compare its whole content, which works because the database file lies elsewhere.
    QTemporaryDir dir;
    TestDatabase db;
};

struct StreamCase {
    const char* name;
    QStringList extra;
};

TEST_F(SarnovelStreamTest, StreamedTrainingWritesTheSameMapAndSettingsOnSqlite)
{
    const QStringList table = {"--database", db.FileName(), "--table", "accounts"};
    // Seed 4000000000 lies above the signed 32-bit maximum of 2147483647 but within the unsigned
    // range, so it would expose a path that handles the seed as a signed number.
    const std::vector<StreamCase> cases = {
        {"rect, random weights, linear schedule", {}},
        {"hex, drawn samples, seed 7", {"--grid", "hex", "--init", "samples", "--seed", "7"}},
        {"back-proportional schedule, seed 3", {"--schedule", "backprop", "--seed", "3", "--key", "id"}},
        {"normalized, samples, seed 4000000000",
         {"--normalized", "--init", "samples", "--seed", "4000000000", "--radius", "3,0.5"}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int fetched = expectSameStreams(table, c.extra, kRecords);
        // A count below kRecords shows that some records stayed unfetched, which equal maps alone
        // would not tell.
        EXPECT_GT(fetched, 0);
        EXPECT_LT(fetched, kRecords);
    }
    SCOPED_TRACE("--sql with its own order");
    // The statement lists the fields in another order than --fields, and id at the end of ORDER BY
    // settles ties in y and z. x > 50 drops group 0, whose x is at most 3.7, and keeps the 2000
    // records of the other two groups.
    const QStringList sql = {"--database", db.FileName(), "--sql",
                             "SELECT z, y, x FROM accounts WHERE x > 50 ORDER BY y DESC, z, id"};
    QSqlQuery q(TDatabaseAliases::Instance().Database(db.Alias()));
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM accounts WHERE x > 50")) && q.next());
    expectSameStreams(sql, {"--seed", "21", "--init", "samples"}, q.value(0).toInt());
}

TEST_F(SarnovelStreamTest, OnlyTheAskedRowsAreFetchedAndReadAsNumbers)
{
    // Records 3 and 7 hold text: read as numbers they would be refused.
    std::vector<std::vector<QVariant>> rows;
    // v is declared without a type, so SQLite stores text and numbers in it as they are given. Row
    // r has v = 1.5 * r and w = r, apart from the text in 3 and 7 and the NULL in 4.
    for (int r = 0; r < 10; ++r)
        rows.push_back({r * 10, r == 3 || r == 7 ? QVariant(QStringLiteral("not a number")) : QVariant(r * 1.5),
                        r == 4 ? QVariant() : QVariant(r)});
    db.CreateTable(QStringLiteral("mixed"), {"id INTEGER PRIMARY KEY", "v", "w INTEGER"}, rows);
    TToolOptions o;
    o.Database = db.FileName();
    o.Table = QStringLiteral("mixed");
    const TStreamSource source = StreamSource(o);
    EXPECT_EQ(CountStreamRecords(source), 10);
    std::int64_t fetched = -1;
    // The indexes count from 0 in the source's order and avoid the text rows. "V" is asked for in
    // capitals and read back as "v", so names have to match without regard to case.
    std::unique_ptr<TMemoryDataSet> data(FetchStreamRecords(source, {"V", "w"}, {0, 2, 4, 9}, nullptr, &fetched));
    EXPECT_EQ(fetched, 4);
    ASSERT_EQ(data->RecordCount(), 4);
    const std::vector<double> v = {0.0, 3.0, 6.0, 13.5};
    data->First();
    // i is the place in the fetched set, not in the table: i = 2 is record 4, with v = 6.0 and a
    // NULL w. Multiples of 1.5 are exact in a double, so plain equality holds.
    for (int i = 0; i < 4; ++i, data->Next()) {
        EXPECT_EQ(data->FieldByName("v")->AsFloat(), v[i]);
        EXPECT_EQ(data->FieldByName("w")->IsNull(), i == 2);
    }
    // The message must give the index asked for, 7, and not 1, the record's place in the fetched
    // set.
    EXPECT_EQ(MessageOf([&] { delete FetchStreamRecords(source, {"v"}, {0, 7}, nullptr); }),
              QStringLiteral("Field v of record 7 holds 'not a number', which is not a number"));
    EXPECT_EQ(MessageOf([&] { delete FetchStreamRecords(source, {"u"}, {0}, nullptr); }),
              QStringLiteral("Field u not found"));
}

TEST_F(SarnovelStreamTest, WhatNeedsEveryRecordIsRefusedAndNothingIsWritten)
{
    const char* mapSaved = "train with --stream --save-map FILE --save-settings FILE, then run 'sarnovel map' on "
                           "the saved map for it";
    struct Refusal {
        QStringList args;
        QString message;
    };
    const std::vector<Refusal> refusals = {
        {{"--init", "pca"}, "option '--init pca' reads every record, which --stream does not do: use --init random or "
                            "--init samples"},
        {{"--auto"}, "option '--auto' chooses from every record, which --stream does not do: train without --stream "
                     "for it"},
        {{"--size", "auto"}, "option '--size auto' chooses from every record, which --stream does not do: train "
                             "without --stream for it"},
        {{"--scale", "z"}, "option '--scale' needs statistics over every record, which --stream does not do: train "
                           "without --stream for it"},
        {{"--nulls", "skip"}, "option '--nulls skip' reads every record, which --stream does not do: --stream reads a "
                              "NULL input value as 0"},
        {{"--nulls", "fail"}, "option '--nulls fail' reads every record, which --stream does not do: --stream reads a "
                              "NULL input value as 0"},
        {{"--clusters", "auto"}, QStringLiteral("option '--clusters auto' needs every record mapped, which --stream "
                                                "does not do: ") + mapSaved},
    };
    std::vector<Refusal> all = refusals;
    for (const char* option : {"--report", "--assignments", "--codebook", "--html", "--save-model"})
        all.push_back({{option, path(QStringLiteral("out") + option)},
                       QStringLiteral("option '%1' needs every record mapped, which --stream does not do: ")
                               .arg(QString::fromLatin1(option)) + mapSaved});
    all.push_back({{"--write-table", "result"},
                   QStringLiteral("option '--write-table' needs every record mapped, which --stream does not do: ") +
                       mapSaved});
    for (const char* folder : {"--planes", "--figures"})
        all.push_back({{folder, path("pictures")},
                       QStringLiteral("option '%1' needs every record mapped, which --stream does not do: ")
                               .arg(QString::fromLatin1(folder)) + mapSaved});
    for (const Refusal& r : all) {
        SCOPED_TRACE(r.args.join(' ').toStdString());
        // train() already asks for a map and a settings file, so the empty folder expected below
        // shows that the refusal left neither behind.
        const ToolRun refused =
            run(train({"--database", db.FileName(), "--table", "accounts"}, r.args + QStringList{"--stream"}, "refused"));
        // 2 is the exit code for a fault in the command line; an unknown field, found only once
        // the data is open, gives 1.
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_EQ(refused.err.toStdString(), ("sarnovel: " + r.message + "\n").toStdString());
        EXPECT_EQ(FilesBelow(dir.path()), QStringList{}) << FileListing(FilesBelow(dir.path()));
    }
}

TEST_F(SarnovelStreamTest, AnUnknownFieldOrKeyIsRefusedAsWithoutStream)
{
    const std::vector<QStringList> cases = {
        {"--fields", "x,yy"},
        {"--fields", "x,y", "--key", "code"},
    };
    for (const QStringList& c : cases) {
        SCOPED_TRACE(c.join(' ').toStdString());
        // Written out instead of taken from train(), which sets --fields itself and would make
        // these cases give it twice.
        const QStringList base = {"train", "--database", db.FileName(), "--table", "accounts", "--save-map",
                                  path("refused.map"), "--quiet"};
        // The run without --stream supplies the expected text, so the two messages cannot drift
        // apart. The prefix check below keeps two empty outputs from passing as equal.
        const ToolRun whole = run(base + c);
        const ToolRun streamed = run(base + c + QStringList{"--stream"});
        EXPECT_EQ(whole.exitCode, 1);
        EXPECT_TRUE(whole.err.startsWith("sarnovel: ")) << whole.err.toStdString();
        EXPECT_EQ(streamed.exitCode, 1);
        EXPECT_EQ(streamed.err.toStdString(), whole.err.toStdString());
        EXPECT_FALSE(QFileInfo::exists(path("refused.map")));
    }
}

/// The accounts on the server, with a primary key, and without one.
class SarnovelStreamServerTest : public SarnovelStreamTest {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running. The alias file has to exist before run(),
        // and its section name is the one the tests pass as --alias Server.
        alias = PostgresTestAlias();
        SKIP_WITHOUT_POSTGRES(alias);
        WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    }
    QString alias;
};

TEST_F(SarnovelStreamServerTest, StreamedTrainingWritesTheSameMapAndSettingsByTheKeyOrder)
{
    const QStringList columns = {"x DOUBLE PRECISION", "y DOUBLE PRECISION", "z DOUBLE PRECISION"};
    // Both tables receive the rows in the permuted order of accountRows, so the order of insertion
    // is not the order of id and a run relying on it could give another map.
    ServerTestTable keyed(alias, "sarnovel_stream_keyed", QStringList{"id BIGINT PRIMARY KEY"} + columns,
                          accountRows());
    ServerTestTable plain(alias, "sarnovel_stream_plain", QStringList{"id BIGINT"} + columns, accountRows());
    {
        SCOPED_TRACE("primary key");
        const int fetched = expectSameStreams({"--alias", "Server", "--table", keyed.Name()},
                                              {"--init", "samples", "--seed", "5"}, kRecords);
        EXPECT_LT(fetched, kRecords);
    }
    {
        // This table declares no primary key, so the stable order has to come from the distinct
        // values of --key id.
        SCOPED_TRACE("--key only");
        expectSameStreams({"--alias", "Server", "--table", plain.Name()},
                          {"--key", "id", "--schedule", "backprop", "--grid", "hex"}, kRecords);
    }
    EXPECT_EQ(FilesBelow(dir.path()).size(), 5); // aliases.ini and the two runs' map and settings
}

TEST_F(SarnovelStreamServerTest, AServerSourceWithoutAStableOrderIsRefused)
{
    ServerTestTable plain(alias, "sarnovel_stream_nokey", {"id BIGINT", "x DOUBLE PRECISION", "y DOUBLE PRECISION",
                                                           "z DOUBLE PRECISION"},
                          accountRows());
    // The id values are distinct here too, but the table declares no key, so the run must be
    // refused rather than guess at one.
    const ToolRun noKey = run(train({"--alias", "Server", "--table", plain.Name()}, {"--stream"}, "refused"));
    EXPECT_EQ(noKey.exitCode, 2);
    EXPECT_EQ(noKey.err.toStdString(),
              QStringLiteral("sarnovel: option '--stream' needs the records of table %1 in an order that stays the "
                             "same: the table has no primary key, so give --key with a column that tells its records "
                             "apart\n")
                  .arg(plain.Name())
                  .toStdString());
    // An --sql source is accepted on SQLite, as the first test shows; against the server it is
    // refused whatever the statement.
    const ToolRun sql = run(train({"--alias", "Server", "--sql", "SELECT * FROM " + plain.Name()}, {"--stream"}, "refused"));
    EXPECT_EQ(sql.exitCode, 2);
    EXPECT_EQ(sql.err.toStdString(), "sarnovel: option '--stream' reads a database server's records by a --table's "
                                     "key; an --sql text has no order that stays the same: give --table\n");
    EXPECT_EQ(FilesBelow(dir.path()), QStringList{QStringLiteral("aliases.ini")});
}

} // namespace
