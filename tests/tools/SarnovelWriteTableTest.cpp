// `--write-table` against hostile and unlucky cases, run as a separate
// process on SQLite files and on the PostgreSQL cluster of scripts/test: the
// records' own table is never replaced, names PostgreSQL would cut are
// refused, keys join back to their records, an unwritable database is found
// before training, signals and write errors leave no hot journal, and
// concurrent writers wait for each other.

#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include "db/Aliases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

/// The first value of a statement on an SQLite file, through a read-only
/// connection of its own (as every later run of the tool reads it); the
/// driver's error text when it fails.
std::string sqliteValue(const QString& file, const QString& sql)
{
    // value lives outside the inner block because the connection and its query must be gone before
    // removeDatabase is called; Qt warns and breaks queries that still use a removed connection.
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("write-table-read"));
        db.setDatabaseName(file);
        // Read-only matters for the checks after a broken write: SQLite cannot roll back a hot
        // journal through such a connection, so a journal left behind shows up here as an error
        // text instead of being quietly repaired.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            value = QStringLiteral("cannot open: ") + db.lastError().text();
        } else {
            QSqlQuery q(db);
            // A failed statement gives a text starting with "error: ", so a comparison with the
            // expected value fails and prints the cause. No row, like a NULL, gives an empty text.
            if (!q.exec(sql))
                value = QStringLiteral("error: ") + q.lastError().text();
            else if (q.next())
                value = q.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("write-table-read"));
    return value.toStdString();
}

/// The first value of a statement on the server.
std::string serverValue(const QString& alias, const QString& sql)
{
    // Uses the test process's own connection for the alias, not the tool's, so it sees only what
    // the tool has committed.
    QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
    if (!q.exec(sql))
        return "error: " + q.lastError().text().toStdString();
    return q.next() ? q.value(0).toString().toStdString() : std::string();
}

// The map has 2 by 2 neurons and 2 clusters, which keeps the many training runs of these tests
// short. The fixed seed makes them repeatable.
QStringList map(const QString& fields)
{
    return {"--fields", fields, "--xdim", "2", "--ydim", "2", "--clusters", "2", "--epochs", "60", "--seed", "3",
            "--quiet"};
}

// Keeps the SQLite database in a folder of its own (db) and the alias file and outputs in another
// (dir), so a test can ask that a failed run left nothing in dir. The helpers build the parts of a
// command line, which the tests join and hand to run.
class SarnovelWriteTableTest : public ::testing::Test {
protected:
    /// banki1: 40 records; z is NULL in record 5, so that a run that gets
    /// past its checks says so on stderr before it trains.
    SarnovelWriteTableTest()
    {
        // Record 8, for example, has x 12, y 0.3 (8 % 7 is 1) and z 0.5 (8 % 3 is 2). Record 5 has
        // x 7.5, y 1.5 and no z. Tests that train on x,y do not touch the NULL.
        std::vector<std::vector<QVariant>> rows;
        for (int i = 1; i <= 40; ++i)
            rows.push_back({i, 1.5 * i, 0.3 * (i % 7), i == 5 ? QVariant() : QVariant(0.25 * (i % 3))});
        db.CreateTable(QStringLiteral("banki1"), {"id INTEGER", "x REAL", "y REAL", "z REAL"}, rows);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    // The options for the records come first and the map's after them; a test appends what it is
    // about, such as --write-table.
    QStringList train(const QStringList& data, const QString& fields = QStringLiteral("x,y")) const
    {
        return QStringList{"train"} + data + map(fields);
    }
    QStringList file(const QString& sql) const { return {"--database", db.FileName(), "--sql", sql}; }
    // The environment names aliases.ini even when a test has not written one, as those on plain
    // SQLite files do not. childSetup is for what must happen in the tool's process rather than in
    // the test, such as giving up root or setting a limit.
    ToolRun run(const QStringList& args, const std::function<void()>& childSetup = {}) const
    {
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env, childSetup);
    }
    // Fills in the file name wherever %1 stands, so a message may name it twice. Other place
    // markers must be filled beforehand; callers that do so pass "%1" as the value of %1 to keep
    // it for this step.
    QString refusal(const QString& message) const
    {
        return QStringLiteral("sarnovel: ") + message.arg(db.FileName()) + QLatin1Char('\n');
    }
    /// The tool's arguments for a server alias "Server" of the test cluster.
    QStringList server(const QString& alias, const QString& sql)
    {
        // Building the arguments also writes the alias file, so it has to happen before the run
        // starts. In the nested calls below it does, because arguments are evaluated before run is
        // entered. A second call replaces the file.
        WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
        return {"--alias", "Server", "--sql", sql};
    }

    QTemporaryDir dir;
    TestDatabase db;
};

// Through a view, a view of a view, or a count that reads no column, the
// statement reads banki1: --replace must not drop it. Another table is
// replaced as asked.
TEST_F(SarnovelWriteTableTest, TableTheQueryReadsIsNeverReplaced)
{
    // outer_v reaches banki1 through two views, and counted gives one row without reading a column
    // of it. other is a copy with its own rows, so reading banki1 does not read it.
    db.Exec({"CREATE VIEW v AS SELECT * FROM banki1", "CREATE VIEW outer_v AS SELECT id, x, y FROM v",
             "CREATE VIEW counted AS SELECT count(*) AS n, 1.5 AS m FROM banki1",
             "CREATE TABLE other AS SELECT * FROM banki1"});
    const QByteArray before = ReadFileBytes(db.FileName());
    struct Case {
        const char* sql;
        const char* fields;
        const char* table;
    };
    // SQLite compares table names without regard to case, so BANKI1 and Banki1 mean the same
    // table, and the message repeats the name as it was typed. In the last case the records come
    // from other, and banki1 is reached only through a view inside a subquery.
    for (const Case& c : {Case{"SELECT * FROM v", "x,y", "banki1"}, Case{"SELECT * FROM OUTER_V", "x,y", "BANKI1"},
                          Case{"SELECT n, m FROM counted", "n,m", "Banki1"},
                          Case{"SELECT * FROM other WHERE id IN (SELECT id FROM v)", "x,y", "banki1"}}) {
        const ToolRun r = run(train(file(c.sql), c.fields) + QStringList{"--write-table", c.table, "--replace"});
        EXPECT_EQ(r.exitCode, 1) << c.sql;
        // The first argument puts "%1" back in its own place while %2 takes the table name;
        // refusal then fills in the file.
        EXPECT_EQ(r.err.toStdString(),
                  refusal(QStringLiteral("Cannot replace table '%2' in database '%1': the records' query reads it")
                              .arg(QStringLiteral("%1"), QString::fromLatin1(c.table)))
                      .toStdString())
            << c.sql;
        // Comparing the bytes is stricter than looking for the table: a write begun and undone in
        // a way that changed the file would show too.
        EXPECT_EQ(ReadFileBytes(db.FileName()), before) << c.sql;
    }
    // Here v reads banki1 only, so other may go. The join on id then finds 40 records, and the
    // column list shows that the old columns x, y and z went with the old table.
    const ToolRun other = run(train(file("SELECT * FROM v")) + QStringList{"--key", "id", "--write-table", "other",
                                                                            "--replace"});
    ASSERT_EQ(other.exitCode, 0) << other.err.toStdString();
    EXPECT_EQ(sqliteValue(db.FileName(), "SELECT count(*) FROM other JOIN banki1 USING (id)"), "40");
    EXPECT_EQ(sqliteValue(db.FileName(), "SELECT group_concat(name) FROM pragma_table_info('other')"),
              "id,record,column,row,neuron,cluster,distance");
}

// The refusals of an existing object name it with the right article.
TEST_F(SarnovelWriteTableTest, ExistingObjectIsNamedWithItsKind)
{
    // The article has to follow the kind of object and not its name: 'outcome' starts with a vowel
    // but is "a view", while 'ix' is "an index".
    db.Exec({"CREATE INDEX ix ON banki1 (x)", "CREATE VIEW outcome AS SELECT id FROM banki1"});
    const QByteArray before = ReadFileBytes(db.FileName());
    for (const auto& [name, message] :
         {std::pair{"ix", "'ix' already exists in database '%1' as an index"},
          std::pair{"outcome", "'outcome' already exists in database '%1' as a view"}}) {
        // No --replace is given, so an object of that name is enough for the refusal.
        const ToolRun r = run(train(file("SELECT * FROM banki1")) + QStringList{"--write-table", name});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(), refusal(QString::fromLatin1(message)).toStdString());
    }
    EXPECT_EQ(ReadFileBytes(db.FileName()), before);
}

// Each key joins back to its record with its own value; the ordinary
// types keep the column types they always had.
TEST_F(SarnovelWriteTableTest, SqliteKeysJoinBackToTheirRecords)
{
    // declared is the type in the source table and written the type expected in the new one. They
    // differ where SQLite's storage class decides: BIGINT becomes INTEGER and DATETIME becomes
    // TEXT.
    struct Case {
        const char* declared;
        const char* written;
    };
    // The index into this array also picks the key in the switch below, so the two must stay in
    // the same order. DATETIME stands twice for its two texts, with whole seconds and with a
    // fraction.
    const Case cases[] = {{"INTEGER", "INTEGER"}, {"BIGINT", "INTEGER"}, {"REAL", "REAL"},
                          {"TEXT", "TEXT"},       {"DATETIME", "TEXT"},  {"DATETIME", "TEXT"}};
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const QString table = QStringLiteral("keys%1").arg(c);
        std::vector<std::vector<QVariant>> rows;
        for (int i = 1; i <= 40; ++i) {
            QVariant key;
            // For record 2 the keys are 14, 9007199254740995, 0.5333..., "key 2", and times of
            // 10:02:00 and 10:00:02.5. With 40 records the minutes and seconds stay below 60 and
            // are padded to two digits.
            switch (c) {
            case 0: key = i * 7; break;
            case 1: key = qlonglong(9007199254740993LL) + i; break; // beyond a double's integers
            case 2: key = 0.1 * i + 1.0 / 3.0; break;
            case 3: key = QStringLiteral("key %1").arg(i); break;
            case 4: key = QStringLiteral("2024-01-01 10:%1:00").arg(i, 2, 10, QLatin1Char('0')); break;
            default: key = QStringLiteral("2024-01-01 10:00:%1.5").arg(i, 2, 10, QLatin1Char('0')); break;
            }
            rows.push_back({key, 1.5 * i, 0.3 * (i % 7)});
        }
        db.CreateTable(table, {QStringLiteral("k ") + cases[c].declared, "x REAL", "y REAL"}, rows);
        // The scaled records are a copy of those read: the keys still join.
        for (const QStringList& scaling : {QStringList(), QStringList{"--scale", "z"}}) {
            // The two runs of a case write different tables, such as keys0_cells and keys0_scaled,
            // because neither is given --replace.
            const QString written = table + (scaling.isEmpty() ? QStringLiteral("_cells") : QStringLiteral("_scaled"));
            const ToolRun r = run(train(file(QStringLiteral("SELECT * FROM ") + table)) + scaling +
                                  QStringList{"--key", "k", "--write-table", written});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            // The join alone would not be enough, as SQLite takes 1 and 1.0 for equal. typeof
            // finds an integer that was stored as a real, and quote compares the values as SQL
            // literals.
            const QString join = QStringLiteral("SELECT count(*) FROM %1 s JOIN %2 w USING (k) "
                                                "WHERE typeof(s.k) = typeof(w.k) AND quote(s.k) = quote(w.k)")
                                     .arg(table, written);
            EXPECT_EQ(sqliteValue(db.FileName(), join), "40") << cases[c].declared << " case " << c;
            // The check of the column's declared type is separate from that of the values, since
            // an SQLite column may hold values of another type than it declares.
            const QString type = QStringLiteral("SELECT type FROM pragma_table_info('%1') WHERE name = 'k'");
            EXPECT_EQ(sqliteValue(db.FileName(), type.arg(written)), cases[c].written);
        }
    }
}

// The server's counterpart of the SQLite test, with types SQLite does not have. The source is read
// through --sql, and the new table must give the key's own type back, not text or a double.
TEST_F(SarnovelWriteTableTest, ServerKeysJoinBackToTheirRecords)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    struct Case {
        const char* type;
        const char* value; // SQL of the key of record i
        const char* written;
    };
    // The bigint keys start just above 2^53 and the numeric ones have 25 digits, so passing either
    // through a double would merge or shift neighbouring keys. The uuid is made from the md5 of
    // the record's number, which keeps the keys distinct and repeatable.
    const Case cases[] = {
        {"integer", "i * 7", "integer"},
        {"bigint", "9007199254740993 + i", "bigint"},
        {"double precision", "0.1 * i + 1.0 / 3.0", "double precision"},
        {"text", "'key ' || i", "text"},
        {"numeric(25,0)", "1234567890123456789012300 + i", "numeric"},
        {"timestamp", "timestamp '2024-01-01 10:00:00' + i * interval '1.123457 second'",
         "timestamp without time zone"},
        {"uuid", "md5(i::text)::uuid", "uuid"},
    };
    for (const Case& c : cases) {
        ServerTestTable source(alias, "sarnovel_keys", {QStringLiteral("k ") + c.type, "x double precision",
                                                        "y double precision"},
                               {});
        // RETURNING 1 makes the INSERT give a row, so success reads as "1" and a failure as the
        // server's error text. The number of rows is settled by the join further down.
        ASSERT_EQ(serverValue(alias, QStringLiteral("INSERT INTO %1 SELECT %2, 1.5 * i, 0.3 * mod(i, 7) "
                                                    "FROM generate_series(1, 40) i RETURNING 1")
                                         .arg(source.Name(), QString::fromLatin1(c.value))),
                  "1");
        // Creating the table first with a placeholder column reserves its name; the run then
        // replaces it, hence --replace.
        ServerTestTable written(alias, "sarnovel_keys_cells", {"dummy integer"}, {});
        const ToolRun r = run(train(server(alias, QStringLiteral("SELECT * FROM ") + source.Name())) +
                              QStringList{"--key", "k", "--write-table", written.Name(), "--replace"});
        ASSERT_EQ(r.exitCode, 0) << c.type << ": " << r.err.toStdString();
        // The first number counts the joined pairs and the second the distinct keys among them.
        // Both are 40 only if each record found one partner: a lost key lowers the first, a
        // repeated one lifts it above the second.
        EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT k) FROM %1 JOIN %2 "
                                                    "USING (k)")
                                         .arg(source.Name(), written.Name())),
                  "40 40")
            << c.type;
        // With NULL as the modifier, format_type leaves out length and precision, so this compares
        // the base type: numeric for a key declared numeric(25,0).
        EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT format_type(atttypid, NULL) FROM pg_attribute WHERE "
                                                    "attrelid = '%1'::regclass AND attname = 'k'")
                                         .arg(written.Name())),
                  c.written);
    }
}

// On the server the statement's relations count, however the name is
// spelled, through views, and where the plan leaves the table out.
TEST_F(SarnovelWriteTableTest, ServerTableTheQueryReadsIsNeverReplaced)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    std::vector<std::vector<QVariant>> rows;
    for (int i = 1; i <= 40; ++i)
        rows.push_back({i, 1.5 * i, 0.3 * (i % 7)});
    // The primary key is needed by the third statement below: without a unique id the planner
    // could not leave the joined table out.
    ServerTestTable source(alias, "sarnovel_src",
                           {"id integer PRIMARY KEY", "x double precision", "y double precision"}, rows);
    ServerTestTable other(alias, "sarnovel_other", {"id integer", "x double precision", "y double precision"}, rows);
    // The table is made only for its name, then dropped so that a view can take that name.
    ServerTestTable view(alias, "sarnovel_srcview", {"dummy integer"}, {});
    QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ") + view.Name()));
    ASSERT_TRUE(q.exec(QStringLiteral("CREATE VIEW %1 AS SELECT * FROM %2").arg(view.Name(), source.Name())));
    // Spells the name as Unicode escapes of four hex digits, so that s becomes \0073. In the
    // U&"..." form the server reads the same table, although the statement's text does not contain
    // its name.
    QString escaped;
    for (const QChar ch : source.Name())
        escaped += QStringLiteral("\\%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
    const QString table = source.Name();
    for (const QString& sql :
         {QStringLiteral("SELECT * FROM U&\"%1\"").arg(escaped), QStringLiteral("SELECT * FROM ") + view.Name(),
          // The planner drops the join (s.id is unique, none of its columns
          // is used); the statement still names the table.
          QStringLiteral("SELECT o.* FROM %1 o LEFT JOIN %2 s ON s.id = o.id").arg(other.Name(), view.Name())}) {
        // The table to write is given in its plain spelling throughout, so the refusal cannot come
        // from comparing it with the text of the statement.
        const ToolRun r = run(train(server(alias, sql)) + QStringList{"--write-table", table, "--replace"});
        EXPECT_EQ(r.exitCode, 1) << sql.toStdString();
        EXPECT_EQ(r.err.toStdString(), QStringLiteral("sarnovel: Cannot replace table '%1' in database alias 'Server': "
                                                      "the records' query reads it\n")
                                           .arg(table)
                                           .toStdString());
        // The count would fail with an error text if the table had been dropped, and with no id, x
        // and y it would not matter: the rows must still be the 40 put in.
        EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM ") + table), "40");
    }
    // The counterpart: this statement reads source through the view and does not touch other, so
    // other is replaced, with one row for each of the 40 records.
    const ToolRun replaced = run(train(server(alias, QStringLiteral("SELECT * FROM ") + view.Name())) +
                                 QStringList{"--write-table", other.Name(), "--replace"});
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err.toStdString();
    EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT count(*) FROM ") + other.Name()), "40");
    // The view has to go while source still exists, because PostgreSQL refuses a plain DROP TABLE
    // of a table that a view depends on.
    q.exec(QStringLiteral("DROP VIEW IF EXISTS ") + view.Name());
}

// PostgreSQL keeps 63 bytes of a name: a longer one would replace the
// table of its first 63 bytes. A Cyrillic letter takes two bytes.
TEST_F(SarnovelWriteTableTest, ServerNamesLongerThanTheServerKeepsAreRefused)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    std::vector<std::vector<QVariant>> rows;
    for (int i = 1; i <= 40; ++i)
        rows.push_back({i, 1.5 * i, 0.3 * (i % 7)});
    ServerTestTable source(alias, "sarnovel_long", {"id integer", "x double precision", "y double precision"}, rows);
    // These names are put together by hand, so the process number keeps test processes that run at
    // the same time apart.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // latin fills the 63 bytes exactly, so the ending "_cells" is cut off whole. cyrillic has far
    // fewer characters but more bytes: with a process number of five digits it has 36 characters
    // and 2 + 5 + 60 = 67 bytes. Counting characters instead of bytes would let it pass.
    const QString latin = (QStringLiteral("t") + pid + QString(63, QLatin1Char('a'))).left(63);
    const QString cyrillic = QStringLiteral("т") + pid + QString(30, QChar(0x044F));
    for (const QString& base : {latin, cyrillic}) {
        const QString longer = base + QStringLiteral("_cells");
        // What the server keeps of it: the name of the table it would replace.
        const QString kept =
            QString::fromStdString(serverValue(alias, QStringLiteral("SELECT '%1'::name").arg(longer)));
        // Makes sure that the server really cuts the name. Otherwise the refusal below would be
        // tested with a name that fits.
        ASSERT_LT(kept.size(), longer.size());
        // The table the server would have replaced.
        QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
        // The quotes keep the name exactly as the server cut it. The column precious is the mark
        // by which the table is known again after the run.
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE \"%1\" (precious integer)").arg(kept)))
            << q.lastError().text().toStdString();
        const ToolRun r = run(train(server(alias, QStringLiteral("SELECT * FROM ") + source.Name())) +
                              QStringList{"--write-table", longer, "--replace"});
        EXPECT_EQ(r.exitCode, 1);
        // The number in the message is the length in UTF-8 bytes of the name as given, before any
        // cut.
        EXPECT_EQ(r.err.toStdString(),
                  QStringLiteral("sarnovel: Name '%1' is %2 bytes long; PostgreSQL keeps only the first 63 bytes of a "
                                 "name (max_identifier_length) in database alias 'Server'; give a shorter name\n")
                      .arg(longer)
                      .arg(longer.toUtf8().size())
                      .toStdString());
        // attnum > 0 leaves out the system columns that each PostgreSQL table has. The inner
        // quotes are part of the name that regclass reads.
        EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT string_agg(attname, ',') FROM pg_attribute WHERE attrelid "
                                                    "= '\"%1\"'::regclass AND attnum > 0")
                                         .arg(kept)),
                  "precious");
        // No ServerTestTable stands behind this table, so the test drops it itself.
        q.exec(QStringLiteral("DROP TABLE \"%1\"").arg(kept));
    }
}

/// In the child: gives up root, so that file permissions hold for it.
void dropRoot()
{
    // Root may write whatever the permission bits say, so the test would prove nothing under it.
    // The group is given up first, because after setuid the process no longer has the right to
    // change it. _exit leaves the child without running the exit handlers it shares with the test
    // process, and 99 differs from the exit code 1 the test expects.
    if (::geteuid() == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(99);
    }
}

// A database that cannot be written is refused before training: the
// warning about the NULL, said once every check has passed, never comes.
TEST_F(SarnovelWriteTableTest, UnwritableDatabaseIsRefusedBeforeTraining)
{
    // Taken before the permissions change, to be compared after each refused run.
    const QString folder = db.Dir();
    const QString name = db.FileName();
    const QByteArray before = ReadFileBytes(name);
    // Field z is used because it holds the NULL. A run that got as far as training would warn
    // about it, and the exact comparison of stderr below would fail.
    const QStringList args = train(file("SELECT * FROM banki1"), "x,z") + QStringList{"--write-table", "cells"};
    struct Case {
        QFileDevice::Permissions folder, file;
        const char* message;
    };
    // A folder needs the execute bit to be entered, so all has it beside the read bit; it has no
    // write bit. The bits are set for owner, group and others alike because the child may run as
    // another user than the owner.
    const auto all = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther |
                     QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const auto read = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const auto write = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    const Case cases[] = {
        // A read-only file.
        {all | write, read, "Cannot write table 'cells' into database '%1': the file '%1' is read-only"},
        // A file that may be written in a folder that may not: no journal.
        {all, read | write,
         "Cannot write table 'cells' into database '%1': the folder '%2' is read-only, and SQLite writes its journal "
         "there"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QFile::setPermissions(folder, c.folder));
        ASSERT_TRUE(QFile::setPermissions(name, c.file));
        const ToolRun r = run(args, dropRoot);
        EXPECT_EQ(r.exitCode, 1);
        // %2 is filled with the folder here and %1 is put back for refusal, which fills in the
        // file in both places of the first message.
        const QString message = QString::fromLatin1(c.message).arg(QStringLiteral("%1"), folder);
        EXPECT_EQ(r.err.toStdString(), refusal(message).toStdString());
        EXPECT_EQ(ReadFileBytes(name), before);
    }
    // The owner gets the write bits back at the end, since files cannot be removed from a folder
    // that may not be written.
    QFile::setPermissions(folder, all | QFileDevice::WriteOwner);
    QFile::setPermissions(name, read | QFileDevice::WriteOwner);
}

// The server's counterpart of the unwritable file: a role that may read the records but not create
// a table must be turned away before training starts.
TEST_F(SarnovelWriteTableTest, ServerUserWithoutCreateIsRefusedBeforeTraining)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    std::vector<std::vector<QVariant>> rows;
    // The same values as in banki1, with z NULL in record 5, so that the warning can tell whether
    // the run got past its checks.
    for (int i = 1; i <= 40; ++i)
        rows.push_back({i, 1.5 * i, 0.3 * (i % 7), i == 5 ? QVariant() : QVariant(0.25 * (i % 3))});
    ServerTestTable source(alias, "sarnovel_readable", {"id integer", "x double precision", "y double precision",
                                                        "z double precision"},
                           rows);
    // Roles belong to the whole cluster and not to one database, so the name carries the process
    // number, and one left over under the same name is dropped first.
    const QString role = QStringLiteral("sarnovel_reader_%1").arg(QCoreApplication::applicationPid());
    QSqlQuery q(TDatabaseAliases::Instance().Database(alias));
    q.exec(QStringLiteral("DROP ROLE IF EXISTS ") + role);
    ASSERT_TRUE(q.exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'reader-pw'").arg(role)));
    // Older PostgreSQL servers let every role create tables in schema public, so the right is
    // taken from PUBLIC. The schema's owner and superusers keep theirs.
    ASSERT_TRUE(q.exec(QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC")));
    ASSERT_TRUE(q.exec(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(source.Name(), role)));
    // Takes the section of the working alias and changes only the user and the variable that holds
    // the password, so host, port and database stay those of the test cluster.
    QByteArray section = ServerTestTable::AliasFileSection(alias, "Reader");
    section.replace("User=" + TDatabaseAliases::Instance().Alias(alias).UserName.toUtf8(), "User=" + role.toUtf8());
    section.replace("PasswordEnv=" + TDatabaseAliases::Instance().Alias(alias).PasswordEnv.toUtf8(),
                    "PasswordEnv=SARNOVEL_READER_PW");
    WriteFileBytes(path("aliases.ini"), section);
    QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
    env.insert(QStringLiteral("SARNOVEL_READER_PW"), QStringLiteral("reader-pw"));
    // Calls RunToolProcess directly because run builds its own environment, which would lack the
    // variable that the Reader section names.
    const ToolRun r = RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH),
                                     train({"--alias", "Reader", "--sql", "SELECT * FROM " + source.Name()}, "x,z") +
                                         QStringList{"--write-table", "cells_of_reader"},
                                     env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith("sarnovel: Cannot write table 'cells_of_reader' into database alias 'Reader': "))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("permission denied for schema public")) << r.err.toStdString();
    // The warning about the NULL comes before training, so its absence shows that the refusal came
    // earlier still.
    EXPECT_FALSE(r.err.contains("have a NULL")) << r.err.toStdString();
    // Looks the name up in the catalog, where a missing table counts 0; selecting from the table
    // itself would be an error.
    EXPECT_EQ(serverValue(alias, "SELECT count(*) FROM pg_class WHERE relname = 'cells_of_reader'"), "0");
    // PostgreSQL does not drop a role that still holds rights on an object, so the grant is taken
    // back first.
    q.exec(QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(source.Name(), role));
    q.exec(QStringLiteral("DROP ROLE ") + role);
}

/// A table large enough that its write takes a while.
void fillLarge(TestDatabase& db, int records)
{
    // The values are scattered by multiplication and remainder, without a random source, so the
    // table is the same each time: record 1 has x 0.919 and y 44 / 997. SQLite's 64-bit integers
    // hold the products. The doubled percent signs become single ones after arg has put in the
    // number of records.
    db.Exec({QStringLiteral("CREATE TABLE large (id INTEGER PRIMARY KEY, x REAL, y REAL)"),
             QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                            "INSERT INTO large SELECT i, (i * 7919 %% 1000) / 1000.0, (i * 104729 %% 997) / 997.0 "
                            "FROM n")
                 .arg(records)
                 .replace(QStringLiteral("%%"), QStringLiteral("%"))});
}

// SIGTERM or Ctrl-C while the rows are written: rolled back, no hot journal,
// the file as it was and readable by every later read-only run.
TEST_F(SarnovelWriteTableTest, SignalDuringTheWriteRollsBack)
{
    fillLarge(db, 200000);
    const QByteArray before = ReadFileBytes(db.FileName());
    const QString journal = db.FileName() + QStringLiteral("-journal");
    // The statuses follow the shell's rule of 128 plus the signal's number: 128 + 15 for SIGTERM
    // and 128 + 2 for SIGINT. The second round uses the same file, so it relies on the first
    // having been rolled back.
    for (const auto& [signal, status] : {std::pair{SIGTERM, 143}, std::pair{SIGINT, 130}}) {
        // The process is started here rather than through run, which returns only with the exit
        // code, because the signal must reach the tool while it is writing.
        QProcess p;
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SARNOVEL_TOOL_PATH),
                train(file("SELECT * FROM large")) +
                    QStringList{"--key", "id", "--write-table", "cells", "--assignments", path("a.csv")});
        ASSERT_TRUE(p.waitForStarted());
        // The rows are being written once the journal exists and the file
        // has grown (the check before training never grows it).
        bool writing = false;
        // The loop also ends when the tool does, so a run that fails early cannot hang the test.
        // The short sleep keeps the chance small that the write is over before it is noticed.
        while (p.state() == QProcess::Running && !writing) {
            writing = QFileInfo::exists(journal) && QFileInfo(db.FileName()).size() > before.size();
            if (!writing)
                QThread::usleep(200);
        }
        ASSERT_TRUE(writing) << "the write ended before the signal could be sent";
        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(120000));
        // NormalExit means that the tool caught the signal, cleaned up and exited by itself; a
        // process killed by the signal would be reported as crashed.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), status);
        EXPECT_EQ(p.readAllStandardError().toStdString(),
                  refusal("Interrupted while writing table 'cells' into database '%1'; nothing was written")
                      .toStdString());
        EXPECT_FALSE(QFileInfo::exists(journal));
        // Hidden files are listed too, so a temporary file left from writing a.csv would be found.
        // No alias file was written in this test, hence the empty list.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(ReadFileBytes(db.FileName()), before);
        // The read-only connection would fail on a hot journal, so the count also shows that the
        // file can be read as it is.
        EXPECT_EQ(sqliteValue(db.FileName(), "SELECT count(*) FROM large"), "200000");
    }
}

// A full disk during the write: the journal that SQLite could not roll
// back itself is rolled back before the tool ends.
TEST_F(SarnovelWriteTableTest, FullDiskDuringTheWriteLeavesNoHotJournal)
{
    fillLarge(db, 100000);
    const QByteArray before = ReadFileBytes(db.FileName());
    // Leaves the file room to grow by 100000 bytes, so the write gets under way before it fails
    // instead of failing at its start.
    const qint64 limit = before.size() + 100000;
    // The limit is set in the child, so the test process keeps its own. SIGXFSZ is ignored because
    // it would by default kill a process that passes the limit. An ignored signal stays ignored in
    // the program started afterwards, so the tool sees a failed write, as on a full disk.
    const ToolRun r = run(train(file("SELECT * FROM large")) + QStringList{"--key", "id", "--write-table", "cells"},
                          [limit] {
                              ::signal(SIGXFSZ, SIG_IGN);
                              // Both the soft and the hard limit are set. They hold for the size
                              // of any file the process writes, the journal included.
                              const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
                              ::setrlimit(RLIMIT_FSIZE, &size);
                          });
    EXPECT_EQ(r.exitCode, 1);
    // refusal ends its text with a line feed; chopping it off leaves a prefix, after which the
    // cause may follow.
    EXPECT_TRUE(r.err.startsWith(refusal("Cannot write table 'cells' into database '%1': ").chopped(1).toUtf8()))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(db.FileName() + QStringLiteral("-journal")));
    // The bytes must match in length too, so the part the file had grown by is gone again.
    EXPECT_EQ(ReadFileBytes(db.FileName()), before);
    EXPECT_EQ(sqliteValue(db.FileName(), "SELECT count(*) FROM large"), "100000");
}

// Eight runs write one file at once: each waits for the others' lock.
TEST_F(SarnovelWriteTableTest, ConcurrentWritersWaitForEachOther)
{
    fillLarge(db, 20000);
    QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
    // QProcess can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 8; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        // Half of them replace one shared table, half write their own.
        const QString table = i % 2 ? QStringLiteral("shared") : QStringLiteral("own%1").arg(i);
        // Odd i share one table and even i have own0, own2, own4 and own6, so the runs compete for
        // the file's lock and, in part, for one table.
        QStringList args = train(file("SELECT * FROM large")) + QStringList{"--key", "id", "--write-table", table};
        // The four runs on the shared table need this, since whichever comes second finds it there
        // already.
        if (i % 2)
            args << "--replace";
        // start does not wait for the tool to end, so the eight processes run side by side;
        // waiting begins only after the last has been started.
        p->start(QStringLiteral(SARNOVEL_TOOL_PATH), args);
        runs.push_back(std::move(p));
    }
    for (int i = 0; i < 8; ++i) {
        // The limit is five minutes for each wait, long enough for a run that has to queue behind
        // the other seven.
        ASSERT_TRUE(runs[i]->waitForFinished(300000));
        EXPECT_EQ(runs[i]->exitCode(), 0) << i << ": " << runs[i]->readAllStandardError().toStdString();
    }
    // 20000 joined records in each table show that none was left half written, and that the shared
    // one holds the rows of one run and not a mixture of several.
    for (const char* table : {"own0", "own2", "own4", "own6", "shared"})
        EXPECT_EQ(sqliteValue(db.FileName(),
                              QStringLiteral("SELECT count(*) FROM large JOIN %1 USING (id)").arg(table)),
                  "20000");
}

// A lock held for longer than the run waits (here 0.2 s, set in the
// alias) is named as the cause.
TEST_F(SarnovelWriteTableTest, LockHeldTooLongIsNamed)
{
    // The section is written by hand because the wait has to be set through the driver's options.
    // Its name, held, is the one the message must give.
    WriteFileBytes(path("aliases.ini"), QStringLiteral("[held]\nDriver=QSQLITE\nDatabase=%1\n"
                                                       "Options=QSQLITE_BUSY_TIMEOUT=200\n")
                                            .arg(db.FileName())
                                            .toUtf8());
    const QByteArray before = ReadFileBytes(db.FileName());
    {
        // The holder has its own block so that it and its query are gone before removeDatabase is
        // called.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("write-table-hold"));
        holder.setDatabaseName(db.FileName());
        ASSERT_TRUE(holder.open());
        QSqlQuery q(holder);
        // BEGIN IMMEDIATE takes the write lock at once but still lets others read. The tool can
        // therefore open the file and look at it, and is stopped only where it needs to write.
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        const ToolRun r = run(train({"--alias", "held", "--table", "banki1"}) + QStringList{"--write-table", "cells"});
        EXPECT_EQ(r.exitCode, 1);
        // The part in brackets is the driver's own text, kept behind the tool's explanation.
        EXPECT_EQ(r.err.toStdString(), "sarnovel: Cannot write table 'cells' into database alias 'held': another "
                                       "connection kept the database locked for longer than this run waits "
                                       "(database is locked Unable to fetch row)\n");
        // The lock is held until the run has ended, then given up without having changed anything.
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("write-table-hold"));
    EXPECT_EQ(ReadFileBytes(db.FileName()), before);
}

// A table that another session creates while the run writes: named so,
// not by the server's unique violation of its catalog.
TEST_F(SarnovelWriteTableTest, ServerTableCreatedMeanwhileIsNamed)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    std::vector<std::vector<QVariant>> rows;
    for (int i = 1; i <= 40; ++i)
        rows.push_back({i, 1.5 * i, 0.3 * (i % 7)});
    ServerTestTable source(alias, "sarnovel_meanwhile", {"id integer", "x double precision", "y double precision"},
                           rows);
    // Made and dropped again so that the name is free, both for the other session's table and for
    // the run.
    ServerTestTable target(alias, "sarnovel_meanwhile_cells", {"dummy integer"}, {});
    // The open transaction belongs to this connection, so the statements of the other session,
    // from BEGIN to COMMIT, must go through it.
    QSqlDatabase conn = TDatabaseAliases::Instance().Database(alias);
    QSqlQuery q(conn);
    ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE ") + target.Name()));
    // Another session's table, not yet committed: the run's CREATE waits for
    // it.
    ASSERT_TRUE(q.exec(QStringLiteral("BEGIN")));
    // Until the commit other sessions cannot see this table, so the tool's look for an existing
    // one finds nothing. Its own CREATE then meets the same name in the catalog and has to wait
    // for the outcome.
    ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE %1 (theirs integer)").arg(target.Name())));
    QProcess p;
    QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
    p.setProcessEnvironment(env);
    // Started without --replace and without waiting for its end, since the test has to commit
    // while the tool is blocked.
    p.start(QStringLiteral(SARNOVEL_TOOL_PATH),
            train(server(alias, QStringLiteral("SELECT * FROM ") + source.Name())) +
                QStringList{"--write-table", target.Name()});
    ASSERT_TRUE(p.waitForStarted());
    bool waiting = false;
    while (p.state() == QProcess::Running && !waiting) {
        QSqlQuery locks(conn);
        // A lock that is not granted is the sign that the tool's CREATE has reached the wait.
        // pg_locks shows the present state of the locks, so it can be polled from inside the open
        // transaction.
        waiting = locks.exec(QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT granted")) && locks.next() &&
                  locks.value(0).toInt() > 0;
        if (!waiting)
            QThread::usleep(1000);
    }
    // The commit comes before the check of waiting, so that a failed check does not leave the
    // transaction open on the shared connection and the tool blocked behind it.
    ASSERT_TRUE(q.exec(QStringLiteral("COMMIT")));
    ASSERT_TRUE(waiting) << p.readAllStandardError().toStdString();
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(p.readAllStandardError().toStdString(),
              QStringLiteral("sarnovel: Table '%1' was created by another session meanwhile in database alias "
                             "'Server'; give '--replace' to replace it, or another name\n")
                  .arg(target.Name())
                  .toStdString());
    // The other session's column is still there, so the run neither replaced the table nor added
    // to it.
    EXPECT_EQ(serverValue(alias, QStringLiteral("SELECT string_agg(attname, ',') FROM pg_attribute WHERE attrelid = "
                                                "'%1'::regclass AND attnum > 0")
                                     .arg(target.Name())),
              "theirs");
}

} // namespace
