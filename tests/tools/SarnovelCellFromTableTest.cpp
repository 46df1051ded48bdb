// cell --from-table: the records of a cell read from the table map
// --write-table wrote, joined by key to the records, print the bytes the
// cell of a mapping prints; a table that is not such a table, and rows that
// no longer join back to their records, are refused.

#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

/// 40 clients in three groups; the names hold commas and quotes, b is NULL
/// in every ninth record.
std::vector<std::vector<QVariant>> clientRows()
{
    // Record i gets the key 10 * i, so a record number and its key are never the same number and a
    // mix-up of the two shows. Record 7, for example, is {70, c7, 10.6, 2.7, 0}: its group is 7 %
    // 3 = 1, a is 10 + 0.3 * 2 and b is 2 + 0.7. Later tests rely on this rule when they delete id
    // 70 to lose record 7.
    std::vector<std::vector<QVariant>> rows;
    for (int i = 1; i <= 40; ++i) {
        const int g = i % 3;
        // The fourth record becomes O"Neil, 4: its comma and its quote both need quoting in CSV
        // output, so a listing that skips this differs from one that does it.
        const QString name = i % 4 == 0 ? QStringLiteral("O\"Neil, %1").arg(i) : QStringLiteral("c%1").arg(i);
        rows.push_back({i * 10, name, 10.0 * g + 0.3 * (i % 5), i % 9 == 0 ? QVariant() : QVariant(2.0 * g + 0.1 * i),
                        0.5 * (i % 7)});
    }
    return rows;
}

/// The first value of a statement on an SQLite file, through a connection
/// of its own.
QString sqliteValue(const QString& file, const QString& sql)
{
    // Declared outside the inner block, so that the result outlives the connection that fetched
    // it.
    QString value;
    {
        // The block ends the life of the query and the connection handle before removeDatabase is
        // called. Qt warns that the connection is still in use, and leaves queries on it invalid,
        // if either is alive at that point.
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cell-from-table"));
        c.setDatabaseName(file);
        if (c.open()) {
            QSqlQuery q(c);
            // A failed statement gives its error text instead of a value, so a comparison in a
            // test fails with the reason in view. No row gives an empty string, as does a file
            // that cannot be opened.
            value = !q.exec(sql) ? q.lastError().text() : q.next() ? q.value(0).toString() : QString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cell-from-table"));
    return value;
}

// The order has to match the cells of each row of clientRows(): key, name, a, b, c.
const QStringList kClientColumns = {"id INTEGER PRIMARY KEY", "name TEXT", "a REAL", "b REAL", "c REAL"};

// Runs the tool as separate processes that share nothing but the SQLite file of db and the files
// in dir. A test first calls train(), which leaves m.model, m.map and m.set there, then has map
// write a table, and then lists cells from it. GoogleTest builds a new fixture for each test, so
// tables and files do not carry over from one test to the next, though they do between the rounds
// of a loop inside one.
class SarnovelCellFromTableTest : public ::testing::Test {
protected:
    SarnovelCellFromTableTest() { db.CreateTable(QStringLiteral("clients"), kClientColumns, clientRows()); }

    QString path(const QString& name) const { return dir.filePath(name); }
    ToolRun run(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const
    {
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    /// Trains a small map on `table`, keyed by `key`, and keeps it as a model
    /// and as map and settings files.
    void train(const QString& table, const QString& key, const QString& grid)
    {
        // The file names are fixed, so another call replaces the map of the call before. The 4 x 3
        // size is what the loops over x and y and the range 0..3 in a refusal message count on.
        const ToolRun t = run({"train", "--database", db.FileName(), "--table", table, "--key", key, "--fields",
                               "a,b,c", "--xdim", "4", "--ydim", "3", "--grid", grid, "--epochs", "300", "--seed", "5",
                               "--clusters", "3", "--quiet", "--save-model", path("m.model"), "--save-map",
                               path("m.map"), "--save-settings", path("m.set")});
        // ASSERT needs a function returning void, and it leaves train() alone: the calling test
        // goes on after a failure here.
        ASSERT_EQ(t.exitCode, 0) << t.err.toStdString();
    }
    /// Every cell's listing by mapping and from the table, compared; returns
    /// how many cells hold records.
    int compareEveryCell(const QStringList& data, const QStringList& saved, const QString& written,
                         const QStringList& columns)
    {
        // The function returns a value, so its checks have to be EXPECT; ASSERT would not compile
        // in it.
        int filled = 0;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                SCOPED_TRACE(QStringLiteral("cell %1, %2").arg(x).arg(y).toStdString());
                // Both runs share this argument list and differ in --from-table alone, so a
                // difference in output comes from where the cell's records were found.
                const QStringList cell = QStringList{"cell"} + data + saved +
                                         QStringList{"--x", QString::number(x), "--y", QString::number(y)} + columns;
                const ToolRun mapped = run(cell);
                const ToolRun listed = run(cell + QStringList{"--from-table", written});
                EXPECT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
                EXPECT_EQ(listed.exitCode, 0) << listed.err.toStdString();
                EXPECT_EQ(listed.err, "");
                EXPECT_EQ(listed.out, mapped.out);
                // The first line is taken as the heading, so a second one means at least one
                // record. The count is made on the mapped listing, which does not depend on the
                // written table.
                if (mapped.out.count('\n') > 1)
                    ++filled;
            }
        return filled;
    }

    QTemporaryDir dir;
    TestDatabase db;
};

// One way of writing the table and listing from it: the grid, how map writes, what the saved map
// is loaded from and which columns are asked for.
struct TCellCase {
    const char* name;
    const char* grid;
    /// map --stream writes the table, batch by batch.
    bool streamed;
    /// The map and settings files instead of the model.
    bool files;
    // Complete arguments, --columns included; an empty list leaves the option out.
    QStringList columns;
};

TEST_F(SarnovelCellFromTableTest, ListsTheBytesOfTheMappedCell)
{
    // The options are mixed across four cases instead of crossed in full: both grids, both forms
    // of the saved map, and a streamed table on hex with the map and settings files.
    const std::vector<TCellCase> cases = {
        {"rect, the key alone", "rect", false, false, {}},
        {"rect, columns with commas and quotes, the key again", "rect", false, true, {"--columns", "name,a,id"}},
        {"hex, a column with NULLs", "hex", false, false, {"--columns", "b,name"}},
        {"hex, a streamed table", "hex", true, true, {"--columns", "c,name"}},
    };
    for (const TCellCase& c : cases) {
        SCOPED_TRACE(c.name);
        train(QStringLiteral("clients"), QStringLiteral("id"), QString::fromLatin1(c.grid));
        const QStringList data = {"--database", db.FileName(), "--table", "clients"};
        const QStringList saved = c.files ? QStringList{"--load-map", path("m.map"), "--load-settings", path("m.set")}
                                          : QStringList{"--model", path("m.model")};
        // The cases share one database and the table name cells, so from the second case on
        // --replace has to take the place of the table the case before it wrote.
        QStringList map = QStringList{"map"} + data + saved +
                          QStringList{"--clusters", "3", "--write-table", "cells", "--replace", "--quiet"};
        if (c.streamed)
            map << "--stream";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A batch of 7 splits the 40 records into six parts, the last of 5, so the streamed table
        // is put together from several batches. The variable goes to the map run; the listings run
        // in the plain environment.
        env.insert(QStringLiteral("SARNOVEL_STREAM_BATCH"), QStringLiteral("7"));
        const ToolRun mapped = run(map, env);
        ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
        // Covers all 12 cells. The bounds below ask for 2 to 11 filled ones, so that listings with
        // records and listings without any are both compared.
        const int filled = compareEveryCell(data, saved, QStringLiteral("cells"), c.columns);
        // Some cells hold records and some none.
        EXPECT_GT(filled, 1);
        EXPECT_LT(filled, 12);
    }
}

// Names that would end the SQL text if they were written into it unquoted:
// the written table's, the key column's and a listed column's.
TEST_F(SarnovelCellFromTableTest, HostileNamesAreQuoted)
{
    std::vector<std::vector<QVariant>> rows = clientRows();
    // CreateTable is given names already quoted as SQL, with the inner quote doubled, while the
    // tool is given the bare names: "k""ey" here is k"ey in the call to train(). The fixture's own
    // clients table is in the same database and is what the statements hidden in the names aim at.
    db.CreateTable(QStringLiteral("\"odd\"\"; DROP TABLE clients; --\""),
                   {"\"k\"\"ey\" INTEGER PRIMARY KEY", "\"na me'\" TEXT", "a REAL", "b REAL", "c REAL"}, rows);
    train(QStringLiteral("odd\"; DROP TABLE clients; --"), QStringLiteral("k\"ey"), QStringLiteral("rect"));
    const QStringList data = {"--database", db.FileName(), "--table", "odd\"; DROP TABLE clients; --"};
    const QStringList saved = {"--model", path("m.model")};
    const QString written = QStringLiteral("cells\"); DELETE FROM clients; --");
    const ToolRun mapped = run(QStringList{"map"} + data + saved + QStringList{"--write-table", written, "--quiet"});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
    EXPECT_GT(compareEveryCell(data, saved, written, {"--columns", "na me',a"}), 1);
    // A DROP that took effect would give an error text here and a DELETE would give 0, so 40 rules
    // out both.
    EXPECT_EQ(sqliteValue(db.FileName(), QStringLiteral("SELECT count(*) FROM clients")), "40");
}

// What cannot be listed from the table is refused with what is wrong, and
// nothing is printed.
TEST_F(SarnovelCellFromTableTest, RefusesWhatIsNotAWrittenTable)
{
    train(QStringLiteral("clients"), QStringLiteral("id"), QStringLiteral("rect"));
    const QStringList data = {"--database", db.FileName(), "--table", "clients"};
    const ToolRun mapped = run(QStringList{"map"} + data +
                               QStringList{"--model", path("m.model"), "--write-table", "cells", "--quiet"});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
    // Each object is wrong in one way: partial lacks distance, rekeyed has all the map's columns
    // but calls the key code, and cells_place is an index. The words column and row are quoted
    // because they are SQL keywords.
    db.Exec({"CREATE TABLE partial AS SELECT id, record, \"column\", \"row\", neuron, cluster FROM cells",
             "CREATE TABLE rekeyed AS SELECT id AS code, record, \"column\", \"row\", neuron, cluster, distance "
             "FROM cells",
             "CREATE INDEX cells_place ON cells (\"column\", \"row\")"});
    const QString where = QStringLiteral("database '") + db.FileName() + QStringLiteral("'");
    // One refused call: options are added to the cell command, and message is the text between the
    // "sarnovel: " prefix and the line end. Status 2 goes with options that are wrong in
    // themselves or together, status 1 with what is found amiss in the database.
    struct TRefusal {
        const char* table;
        QStringList options;
        int status;
        QString message;
    };
    // The clients table has an id column, so its message lists the six columns of the map and not
    // the key, whereas rekeyed has those six and fails on the key alone.
    const std::vector<TRefusal> refusals = {
        {"nowhere", {}, 1, "Table 'nowhere' not found in " + where + ": give the table that 'map --write-table' wrote"},
        {"clients", {}, 1,
         "Table 'clients' in " + where +
             " is not one that 'map --write-table' wrote: it has no columns record, column, row, neuron, cluster, "
             "distance"},
        {"partial", {}, 1,
         "Table 'partial' in " + where + " is not one that 'map --write-table' wrote: it has no column distance"},
        {"rekeyed", {}, 1,
         "Table 'rekeyed' in " + where +
             " is not one that 'map --write-table' wrote: it has no column id (the key field)"},
        {"cells_place", {}, 1,
         "'cells_place' in " + where + " is an index, not a table that 'map --write-table' wrote"},
        {"cells", {"--columns", "name,nope"}, 1, "Field 'nope' not found"},
        {"cells", {"--nulls", "skip"}, 2,
         "options '--from-table' and '--nulls' exclude each other: the table holds the cells the mapping gave"},
        {"cells", {"--x", "4"}, 2, "invalid value '4' for option '--x': out of range 0..3"},
    };
    for (const TRefusal& r : refusals) {
        SCOPED_TRACE(r.message.toStdString());
        QStringList args = QStringList{"cell"} + data + QStringList{"--model", path("m.model")} + r.options;
        // A case that brings its own --x keeps it, so the option is not given twice. The value 4
        // is one past the last column of a map 4 wide.
        if (!r.options.contains("--x"))
            args << "--x" << "0";
        args << "--y" << "0" << "--from-table" << r.table << "--output" << path("cell.csv");
        const ToolRun refused = run(args);
        EXPECT_EQ(refused.exitCode, r.status);
        EXPECT_EQ(refused.err.toStdString(), "sarnovel: " + r.message.toStdString() + "\n");
        EXPECT_EQ(refused.out, "");
        // The path is the same for all cases, so a file left by one refusal would also show in
        // those after it.
        EXPECT_FALSE(QFileInfo::exists(path("cell.csv")));
    }

    // Settings without a key field give no key to join by.
    const ToolRun keyless = run({"train", "--database", db.FileName(), "--table", "clients", "--fields", "a,b,c",
                                 "--xdim", "4", "--ydim", "3", "--epochs", "100", "--quiet", "--save-map",
                                 path("k.map"), "--save-settings", path("k.set")});
    ASSERT_EQ(keyless.exitCode, 0) << keyless.err.toStdString();
    // The cells table does hold an id column, so the refusal comes from the settings, which were
    // saved by a training run without --key.
    const ToolRun refused = run(QStringList{"cell"} + data +
                                QStringList{"--load-map", path("k.map"), "--load-settings", path("k.set"), "--x",
                                            "0", "--y", "0", "--columns", "name", "--from-table", "cells"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.err, "sarnovel: option '--from-table' finds the records of the cell by their key, and the "
                           "settings name no key field; list the cell without '--from-table'\n");
}

// Rows that no longer join back to one record each: a record gone since
// the table was written, and a key that names two records.
TEST_F(SarnovelCellFromTableTest, RefusesRowsThatDoNotJoinBack)
{
    std::vector<std::vector<QVariant>> rows = clientRows();
    // This becomes record 41, with the key 100 that record 10 already has. The id column of twins
    // is declared without PRIMARY KEY, since the duplicate could not be inserted otherwise.
    rows.push_back({100, QStringLiteral("twin"), 10.6, 20.0, 1.5});
    db.CreateTable(QStringLiteral("twins"), {"id INTEGER", "name TEXT", "a REAL", "b REAL", "c REAL"}, rows);
    train(QStringLiteral("twins"), QStringLiteral("id"), QStringLiteral("rect"));
    const QStringList data = {"--database", db.FileName(), "--table", "twins"};
    const ToolRun mapped = run(QStringList{"map"} + data +
                               QStringList{"--model", path("m.model"), "--write-table", "cells", "--quiet"});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();

    // The cell the table gives a record.
    const auto cellOf = [&](int record) {
        const QString where = QStringLiteral(" FROM cells WHERE record = %1").arg(record);
        return QStringList{"--x", sqliteValue(db.FileName(), QStringLiteral("SELECT \"column\"") + where), "--y",
                           sqliteValue(db.FileName(), QStringLiteral("SELECT \"row\"") + where)};
    };
    // Asking for the twin's own cell makes sure that the listing meets the key 100.
    const QStringList twin = cellOf(41);
    const ToolRun doubled = run(QStringList{"cell"} + data +
                                QStringList{"--model", path("m.model"), "--from-table", "cells"} + twin);
    EXPECT_EQ(doubled.exitCode, 1);
    EXPECT_EQ(doubled.err, "sarnovel: Key field id is not unique: 100 names more than one record, so the rows of "
                           "table 'cells' cannot be joined back to theirs; list the cell without '--from-table'\n");
    EXPECT_EQ(doubled.out, "");

    const QStringList gone = cellOf(7);
    // Takes away record 7, whose key is 7 * 10. The cells table is not written again, so its row
    // for that record stays behind with nothing to join to.
    db.Exec({"DELETE FROM twins WHERE id = 70"});
    const ToolRun missing = run(QStringList{"cell"} + data +
                                QStringList{"--model", path("m.model"), "--from-table", "cells"} + gone);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.toStdString(),
              "sarnovel: Table 'cells' in database '" + db.FileName().toStdString() + "' puts record 7 in cell (" +
                  gone[1].toStdString() + ", " + gone[3].toStdString() +
                  "), but no record has its key: the table was written from other records, or they changed since; "
                  "list the cell without '--from-table'\n");
    EXPECT_EQ(missing.out, "");
}

// On PostgreSQL the table written through the alias lists the cells the
// mapping of the server's records gives, in their order by key.
TEST_F(SarnovelCellFromTableTest, ListsTheMappedCellOnPostgres)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    // The map is trained on the local SQLite copy of the same records; the server's table is used
    // for mapping and listing alone.
    train(QStringLiteral("clients"), QStringLiteral("id"), QStringLiteral("hex"));
    std::vector<std::vector<QVariant>> rows = clientRows();
    // Inserted out of key order: the records are read by key.
    std::reverse(rows.begin(), rows.end());
    ServerTestTable table(alias, "sarnovel_cells_src",
                          {"id integer primary key", "name text", "a double precision", "b double precision",
                           "c double precision"},
                          rows);
    // The tool knows the server under the name Server, through this file and the environment made
    // from it. Each run against the server therefore has to be given env.
    WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
    // Built on the name the table object reports, as are the other uses of the source table, and
    // not on the literal passed to its constructor.
    const QString written = table.Name() + QStringLiteral("_cells");
    const QStringList data = {"--alias", "Server", "--table", table.Name()};
    const QStringList saved = {"--model", path("m.model")};
    const ToolRun mapped =
        run(QStringList{"map"} + data + saved + QStringList{"--write-table", written, "--replace", "--quiet"}, env);
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
    // compareEveryCell() runs the tool in the system environment, without the alias file, so the
    // same comparison is written out here with env.
    int filled = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(QStringLiteral("cell %1, %2").arg(x).arg(y).toStdString());
            const QStringList cell = QStringList{"cell"} + data + saved +
                                     QStringList{"--x", QString::number(x), "--y", QString::number(y), "--columns",
                                                 "name,b"};
            const ToolRun byMapping = run(cell, env);
            const ToolRun fromTable = run(cell + QStringList{"--from-table", written}, env);
            EXPECT_EQ(byMapping.exitCode, 0) << byMapping.err.toStdString();
            EXPECT_EQ(fromTable.exitCode, 0) << fromTable.err.toStdString();
            EXPECT_EQ(fromTable.out, byMapping.out);
            filled += byMapping.out.count('\n') > 1 ? 1 : 0;
        }
    // At least two filled cells, as two empty listings would agree without showing anything about
    // the join or the order.
    EXPECT_GT(filled, 1);
    const ToolRun missing = run(QStringList{"cell"} + data + saved +
                                    QStringList{"--x", "0", "--y", "0", "--from-table", table.Name() + "_none"},
                                env);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.toStdString(), "sarnovel: Table '" + table.Name().toStdString() +
                                             "_none' not found in database alias 'Server': give the table that 'map "
                                             "--write-table' wrote\n");
    // The written table was created by the tool's process, so the test drops it itself, over a
    // connection of its own under the test's alias and not the name Server.
    QSqlQuery(TDatabaseAliases::Instance().Database(alias)).exec(QStringLiteral("DROP TABLE ") + written);
}

} // namespace
