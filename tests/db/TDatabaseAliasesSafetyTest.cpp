// What an alias cannot be made to do: send its password to whoever may change
// the aliases file, or open an SQLite file for writing to a reading query.

#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each test gets its own SQLite database with the rows 1, 2 and 3, while the alias registry is one
// shared instance that outlives the test.
class TDatabaseAliasesSafetyTest : public ::testing::Test {
protected:
    // Whatever a test loaded has to leave the shared registry, or the next test would still see
    // it. Members are destroyed after this body, so the database folder still exists during the
    // reload.
    ~TDatabaseAliasesSafetyTest() override { aliases.ReloadDefaultFile(); }

    // Every call rewrites the same aliases.ini. The wanted mode is set after the text is written,
    // because a mode such as 0400 would refuse the write. The result of the first chmod is not
    // checked, since on the first call the file may not exist yet.
    QString writeFile(const QByteArray& text, mode_t mode)
    {
        const QString path = QDir(db.Dir()).filePath("aliases.ini");
        ::chmod(QFile::encodeName(path).constData(), 0600); // writable again, for a user other than root
        WriteFileBytes(path, text);
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    int rows()
    {
        TQuery* q = db.Open("SELECT count(*) FROM t");
        return q->Fields(0)->AsInteger();
    }

    TestDatabase db{"t", {"k INTEGER"}, {{1}, {2}, {3}}};
    TDatabaseAliases& aliases = TDatabaseAliases::Instance();
};

TEST_F(TDatabaseAliasesSafetyTest, PasswordFileOthersMayReadOrChangeIsRefused)
{
    const QByteArray head = "[Secret]\nDriver=QPSQL\nHost=db.example.org\nUser=me\n";
    // A password counts in each of these spellings: as its own key, inside Options after a
    // semicolon, and inside Options after a blank with spaces round the equals sign.
    const QByteArray secrets[] = {"Password=hunter2\n", "Options=sslmode=disable;password=hunter2\n",
                                  "Options=connect_timeout=3 password = hunter2\n"};
    struct Mode {
        mode_t mode;
        const char* refusal; // nullptr: accepted
    };
    const char* read = "may read it; make it readable by its owner only (chmod 600) or use PasswordEnv";
    const char* change = "may change it; make it writable by its owner only (chmod 600) or use PasswordEnv";
    // The owner's bits do not matter, so 0400 and 0700 pass. Where others may both read and write,
    // as with 0660 and 0666, the message speaks of reading; 0620 grants the group writing alone
    // and so gets the other text.
    const Mode modes[] = {
        {0600, nullptr}, {0400, nullptr}, {0700, nullptr}, {0620, change}, {0602, change}, {0622, change},
        {0420, change},  {0640, read},    {0604, read},    {0660, read},   {0666, read},
    };
    for (const QByteArray& secret : secrets) {
        for (const Mode& m : modes) {
            SCOPED_TRACE(secret.toStdString() + " mode " + QString::number(m.mode, 8).toStdString());
            const QString file = writeFile(head + secret, m.mode);
            const QString message = MessageOf([&] { aliases.LoadFromFile(file); });
            if (!m.refusal) {
                EXPECT_EQ(message, "(no exception)");
                EXPECT_TRUE(aliases.IsDefined("Secret"));
            } else {
                EXPECT_EQ(message, "Database aliases file '" + file
                                       + "' holds a password (line 5) but other users " + m.refusal);
                EXPECT_FALSE(message.contains("hunter2"));
                EXPECT_FALSE(aliases.IsDefined("Secret"));
            }
            // Without this, the alias accepted under 0700 would still be defined when 0620 is
            // refused, and the check that it is absent would fail.
            aliases.ReloadDefaultFile();
        }
    }
    // Without a password, anyone may read and change the file.
    aliases.LoadFromFile(writeFile(head + "PasswordEnv=SECRET_PASSWORD\nOptions=sslmode=require\n", 0666));
    EXPECT_TRUE(aliases.IsDefined("Secret"));
}

TEST_F(TDatabaseAliasesSafetyTest, SqliteFileReadsReadOnlyWhateverTheOptionsSay)
{
    // Several entries merely resemble the read-only option: the name inside a longer word, with a
    // value, with blanks round it, or given twice. The outcome must be the same for each.
    const QString options[] = {
        "",
        "QSQLITE_OPEN_READONLY_NOT",
        "NOT_QSQLITE_OPEN_READONLY",
        "QSQLITE_OPEN_READONLY=0",
        " QSQLITE_OPEN_READONLY ",
        "QSQLITE_BUSY_TIMEOUT=100;QSQLITE_OPEN_READONLY_X",
        "QSQLITE_OPEN_READONLY;QSQLITE_OPEN_READONLY",
        ";;QSQLITE_ENABLE_REGEXP;",
    };
    for (const QString& o : options) {
        SCOPED_TRACE(o.toStdString());
        TDatabaseAlias a;
        a.DatabaseName = db.FileName();
        a.ConnectOptions = o;
        aliases.Register("OptionsAlias", a);
        TQuery q;
        q.setDatabaseName("OptionsAlias");
        // RETURNING makes the DELETE yield rows, so it can be opened like a SELECT although it
        // writes. What stops it is the read-only connection, not the form of the statement.
        q.SQL().setText("DELETE FROM t RETURNING k");
        EXPECT_EQ(MessageOf([&] { q.Open(); }),
                  "SQL error on database alias 'OptionsAlias': attempt to write a readonly database Unable to fetch "
                  "row");
        EXPECT_EQ(rows(), 3);

        // A writable connection of the same alias writes, whatever the
        // options say about reading.
        {
            // The query is declared after the connection and so is destroyed before it, and both
            // are gone before the rows are counted again. Inserting 4 and deleting it leaves three
            // rows for the next options string.
            TWritableConnection writable("OptionsAlias", "options-writer", "database alias 'OptionsAlias'");
            QSqlQuery w(writable.db());
            EXPECT_TRUE(w.exec("INSERT INTO t VALUES (4)")) << w.lastError().text().toStdString();
            EXPECT_TRUE(w.exec("DELETE FROM t WHERE k = 4")) << w.lastError().text().toStdString();
        }
        EXPECT_EQ(rows(), 3);
        aliases.Unregister("OptionsAlias");
    }
}

} // namespace
