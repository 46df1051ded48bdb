// --write-table on the PostgreSQL cluster of scripts/test, in memory and
// streamed: the table holds the assignments' rows exactly (keys of every
// kind, distances bit for bit) in the columns and types the table has always
// had, and a write that fails part of the way leaves the previous table.

#include "ServerTable.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

/// The records of a CSV text, each a list of its fields.
std::vector<QStringList> csvRecords(const QByteArray& bytes)
{
    // The parser walks the text once, and quoted is its only state beyond the field and record
    // being built. A record is stored when its line feed is read, so the text has to end in one
    // for the last record to count.
    const QString text = QString::fromUtf8(bytes);
    std::vector<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one: "a""b" gives a"b, with ++i stepping
            // over the second. The bound on i + 1 lets a quote that ends the text close the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"')
                field += text[++i];
            else if (c == u'"')
                quoted = false;
            else
                field += c;
        } else if (c == u'"') {
            // The quote itself is not kept. From here commas and line breaks are part of the
            // field, which the text key of the first test needs, since it holds both.
            quoted = true;
        } else if (c == u',') {
            record << field;
            field.clear();
        } else if (c == u'\n') {
            record << field;
            field.clear();
            records.push_back(record);
            record.clear();
        } else if (c != u'\r') {
            // A carriage return outside quotes is dropped, so lines ending in CR LF and in LF read
            // alike. Inside quotes it stays, as it belongs to the value.
            field += c;
        }
    }
    return records;
}

/// The assignments' values past the key, the distance as the bits of the
/// double its text reads as, in the form serverRows gives.
QString expectedRows(const QByteArray& csv)
{
    const std::vector<QStringList> records = csvRecords(csv);
    QStringList rows;
    // Record 0 is the header, so the values start at 1.
    for (std::size_t i = 1; i < records.size(); ++i) {
        // The six fields are counted from the end, so the result does not depend on the key before
        // them. The key is checked apart, by a join on the server.
        QStringList r = records[i].mid(records[i].size() - 6);
        bool ok = false;
        const double distance = r.back().toDouble(&ok);
        EXPECT_TRUE(ok) << r.back().toStdString();
        // Comparing bits finds a difference in the last place that rounded text could hide. The
        // copy through memcpy reads them without breaking the aliasing rules.
        quint64 bits = 0;
        std::memcpy(&bits, &distance, sizeof bits);
        // Padding to 16 digits matches the server's hex, which writes two digits for each of the 8
        // bytes, highest byte first: 0.5 is 3fe0000000000000 on both sides.
        r.back() = QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0'));
        rows << r.join(QLatin1Char('|'));
    }
    return rows.join(QLatin1Char('\n'));
}

// Gives the whole table as one text, to be compared with expectedRows in a single check. The order
// by record is needed because a table has no order of its own. concat_ws leaves out a NULL, so a
// row with one comes out a field short and does not match.
QString serverRows(const QString& alias, const QString& table)
{
    return ServerValue(alias, QStringLiteral("SELECT string_agg(concat_ws('|', record, \"column\", \"row\", neuron, "
                                             "cluster, encode(float8send(distance), 'hex')), E'\\n' ORDER BY record) "
                                             "FROM %1")
                                  .arg(table));
}

// Gives its tests a temporary folder for the alias file, model and CSV files, and two ways to the
// same cluster: the test's own statements use alias, while the tool is told the name "Server" from
// the alias file.
class SarnovelWriteTableServerTest : public ::testing::Test {
protected:
    // The alias file is written after the check for a cluster, since its section is built from the
    // alias found there. It must exist before the first run.
    void SetUp() override
    {
        alias = PostgresTestAlias();
        SKIP_WITHOUT_POSTGRES(alias);
        WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // batch goes to ToolEnvironment as it is. The streamed run of the first test passes 7 and the
    // failing runs pass 6; the others keep 0.
    ToolRun run(const QStringList& args, int batch = 0) const
    {
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"), batch);
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    // A small map of 4 by 3 neurons with a fixed seed keeps training short and repeatable. The
    // fields x and y are columns that both tests' source tables have.
    static QStringList schedule()
    {
        return {"--fields", "x,y", "--xdim", "4", "--ydim", "3", "--clusters", "3", "--epochs", "200", "--seed", "3",
                "--quiet"};
    }

    QString alias;
    QTemporaryDir dir;
};

// The table written in memory and streamed (map --stream) holds every
// assignment exactly: the keys join back to their records, the other values
// and the distances' bits are the assignments', the columns and types are
// the ones the table has always had.
TEST_F(SarnovelWriteTableServerTest, TheTableHoldsTheAssignmentsExactly)
{
    // written is apart from type because the two can be spelled differently: numeric(25,0) comes
    // back as numeric, and timestamp under its full name.
    struct Case {
        const char* type;
        const char* value; // SQL of the key of record i
        const char* written;
    };
    // The text key holds what a bulk copy or a CSV could mangle: a tab, backslashes, a line feed,
    // a carriage return, \N (the NULL mark of COPY's text format), a comma and quotes. The numeric
    // keys have 25 digits, more than a double holds, and the timestamps use microseconds: record 1
    // is 10:00:01.123457.
    const Case cases[] = {
        {"integer", "i * 7", "integer"},
        {"double precision", "0.1 * i + 1.0 / 3.0", "double precision"},
        {"text", "'k ' || i || E'\\t\\\\x\\n\\r\\\\N,\"q\"'", "text"},
        {"numeric(25,0)", "1234567890123456789012300 + i", "numeric"},
        {"timestamp", "timestamp '2024-01-01 10:00:00' + i * interval '1.123457 second'",
         "timestamp without time zone"},
    };
    // These two start with a placeholder column and are replaced in every case, so a run that left
    // its table alone would still show dummy in the column check.
    ServerTestTable memory(alias, "sarnovel_copy_memory", {"dummy integer"}, {});
    ServerTestTable streamed(alias, "sarnovel_copy_streamed", {"dummy integer"}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ServerTestTable source(alias, "sarnovel_copy_source",
                               {"id integer PRIMARY KEY", QStringLiteral("k ") + c.type, "x double precision",
                                "y double precision"},
                               {});
        // Counting what the INSERT returns gives a single value to check: 40 if the rows went in.
        ASSERT_EQ(ServerValue(alias, QStringLiteral("WITH n AS (INSERT INTO %1 SELECT i, %2, 1.5 * i + 1.0 / 7.0, "
                                                    "0.3 * mod(i, 7) FROM generate_series(1, 40) i RETURNING 1) "
                                                    "SELECT count(*) FROM n")
                                         .arg(source.Name(), QString::fromLatin1(c.value))),
                  "40");
        const QStringList table = {"--alias", "Server", "--table", source.Name(), "--key", "k"};
        // Training happens once per case. Both map runs then read the same model.json, which is
        // what makes their results comparable byte for byte.
        const ToolRun trained = run(QStringList{"train"} + table + schedule() +
                                    QStringList{"--save-model", path("model.json")});
        ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
        const ToolRun inMemory = run(QStringList{"map"} + table +
                                     QStringList{"--model", path("model.json"), "--quiet", "--assignments",
                                                 path("memory.csv"), "--write-table", memory.Name(), "--replace"});
        ASSERT_EQ(inMemory.exitCode, 0) << inMemory.err.toStdString();
        const ToolRun mapped = run(QStringList{"map"} + table +
                                       QStringList{"--model", path("model.json"), "--stream", "--quiet",
                                                   "--assignments", path("stream.csv"), "--write-table",
                                                   streamed.Name(), "--replace"},
                                   7);
        ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();

        // Once the two CSV files are known to be equal, one expected text serves for both tables.
        const QByteArray csv = ReadFileBytes(path("memory.csv"));
        EXPECT_EQ(ReadFileBytes(path("stream.csv")), csv);
        const QString expected = expectedRows(csv);
        // 40 rows joined by line feeds hold 39 of them. Line feeds inside the text keys do not
        // count, as expectedRows has dropped the key.
        EXPECT_EQ(expected.count(QLatin1Char('\n')), 39);
        for (const ServerTestTable* written : {&memory, &streamed}) {
            SCOPED_TRACE(written->Name().toStdString());
            EXPECT_EQ(serverRows(alias, written->Name()), expected);
            EXPECT_EQ(ServerColumns(alias, written->Name()),
                      QStringLiteral("k ") + QString::fromLatin1(c.written) +
                          QStringLiteral(", record integer, column integer, row integer, neuron integer, cluster "
                                         "integer, distance double precision"));
            // A key changed on the way finds no partner and lowers the first number; a key written
            // twice raises it above the second.
            EXPECT_EQ(ServerValue(alias, QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT k) FROM %1 JOIN %2 "
                                                        "USING (k)")
                                             .arg(source.Name(), written->Name())),
                      "40 40");
        }
    }
}

// A write the server stops part of the way (here a check that the new
// table is given as it is created) leaves the table it was to replace as it
// was, and no file.
TEST_F(SarnovelWriteTableServerTest, AFailurePartOfTheWayKeepsTheOldTable)
{
    ServerTestTable source(alias, "sarnovel_copy_fail", {"id integer PRIMARY KEY", "x double precision",
                                                         "y double precision"},
                           {});
    ASSERT_EQ(ServerValue(alias, QStringLiteral("WITH n AS (INSERT INTO %1 SELECT i, 1.5 * i, 0.3 * mod(i, 7) "
                                                "FROM generate_series(1, 40) i RETURNING 1) SELECT count(*) FROM n")
                                     .arg(source.Name())),
              "40");
    // The single row 5 is the mark by which the old table is known again after the failed runs.
    ServerTestTable kept(alias, "sarnovel_copy_kept", {"dummy integer"}, {{QVariant(5)}});
    // The model is trained before the trigger exists, so only the map runs below meet it.
    const ToolRun trained = run(QStringList{"train", "--alias", "Server", "--table", source.Name(), "--key", "id"} +
                                schedule() + QStringList{"--save-model", path("model.json")});
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();

    // Records past 20 break the check; only a table of this test's name gets it.
    const QString trigger = kept.Name() + QStringLiteral("_check");
    // The function runs inside the transaction of the command that fired it, so the new table has
    // its check before any row arrives. object_identity includes the schema, hence the pattern
    // '%.' before the name. The ALTER TABLE it executes fires the trigger again; the test on the
    // command tag ends that at once.
    const QString made = ServerValue(
        alias, QStringLiteral("CREATE FUNCTION %1() RETURNS event_trigger LANGUAGE plpgsql AS $$ DECLARE c record; "
                              "BEGIN FOR c IN SELECT * FROM pg_event_trigger_ddl_commands() LOOP IF c.command_tag = "
                              "'CREATE TABLE' AND c.object_identity LIKE '%.%2' THEN EXECUTE 'ALTER TABLE ' || "
                              "c.object_identity || ' ADD CONSTRAINT early CHECK (record <= 20)'; END IF; END LOOP; "
                              "END $$")
                   .arg(trigger, kept.Name()));
    // A CREATE returns no row, so an empty value means success here, and the text is printed
    // otherwise.
    ASSERT_EQ(made, QString()) << made.toStdString();
    const QString armed = ServerValue(
        alias, QStringLiteral("CREATE EVENT TRIGGER %1 ON ddl_command_end EXECUTE FUNCTION %1()").arg(trigger));
    ASSERT_EQ(armed, QString()) << armed.toStdString();
    // A destructor does the dropping so that it also happens when an assertion leaves the test
    // early. An event trigger acts on the whole database and would otherwise stay for later tests.
    // The trigger goes before the function because it depends on it.
    struct TDrop {
        QString alias, trigger;
        ~TDrop()
        {
            QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
            q.exec(QStringLiteral("DROP EVENT TRIGGER IF EXISTS %1").arg(trigger));
            q.exec(QStringLiteral("DROP FUNCTION IF EXISTS %1()").arg(trigger));
        }
    } drop{alias, trigger};

    // The second round relies on the first having left the old table in place, as both aim at the
    // same one.
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "streamed" : "in memory");
        const ToolRun failed =
            run(QStringList{"map", "--alias", "Server", "--table", source.Name(), "--model", path("model.json"),
                            "--quiet", "--assignments", path("a.csv"), "--write-table", kept.Name(), "--replace"} +
                    (stream ? QStringList{"--stream"} : QStringList()),
                6);
        EXPECT_EQ(failed.exitCode, 1);
        // The text after this prefix comes from the server, so only the constraint's name is
        // looked for in it.
        const QString prefix =
            QStringLiteral("sarnovel: Cannot write table '%1' into database alias 'Server': ").arg(kept.Name());
        EXPECT_TRUE(QString::fromUtf8(failed.err).startsWith(prefix)) << failed.err.toStdString();
        EXPECT_TRUE(failed.err.contains("violates check constraint \"early\"")) << failed.err.toStdString();
        // The old column and its row together show that the replacement was undone as a whole:
        // neither an empty table nor the new columns are left.
        EXPECT_EQ(ServerColumns(alias, kept.Name()), "dummy integer");
        EXPECT_EQ(ServerValue(alias, "SELECT string_agg(dummy::text, ',') FROM " + kept.Name()), "5");
        EXPECT_FALSE(QFileInfo::exists(path("a.csv")));
    }
}

} // namespace
