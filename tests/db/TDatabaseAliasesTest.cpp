/*
 * Runs the alias registry from parsing an aliases file to opening a connection, and compares the
 * exact error texts on the way. Aliases come from a file or from Register, and lookups by name
 * then yield either the stored settings or an open connection. Failures are caught through
 * MessageOf, which returns the exception's message. The registry is shared by all tests, so the
 * fixture reloads the default file at the end of each. Tests that point SARNOVEL_ALIASES elsewhere
 * must also put the variable back.
 */
#include "TestDatabase.h"
#include "TestSupport.h"

#include "db/Aliases.h"
#include "db/Query.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The alias files are written into the folder of the test database, so a relative entry such as
// Database=test.db resolves to the three-row file made here.
class TDatabaseAliasesTest : public ::testing::Test {
protected:
    ~TDatabaseAliasesTest() override
    {
        // Back to the aliases of the default file for the tests that follow.
        aliases.ReloadDefaultFile();
    }

    // The default permissions equal mode 0644, which suits files without a password; a file that
    // holds one needs the narrower set passed in. An existing file of the same name is truncated
    // and then given the new permissions.
    QString writeFile(const QString& name, const QByteArray& text,
                      QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ReadGroup | QFileDevice::ReadOther)
    {
        const QString path = QDir(db.Dir()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        QFile::setPermissions(path, perms);
        return path;
    }

    TestDatabase db{"t", {"k INTEGER"}, {{1}, {2}, {3}}};
    TDatabaseAliases& aliases = TDatabaseAliases::Instance();
};

TEST_F(TDatabaseAliasesTest, LoadsAliasesFromAFile)
{
    // The text mixes what the parser has to accept: CRLF and LF line ends, both comment signs,
    // blanks round the equals sign and keys in any case. The semicolon inside Options belongs to
    // the value and starts no comment.
    const QString file = writeFile("aliases.ini",
                                   "; test aliases\r\n"
                                   "\r\n"
                                   "[FileBank]\r\n"
                                   "Database = test.db\r\n"
                                   "# a server\n"
                                   "[FileServer]\n"
                                   "driver=QPSQL\n"
                                   "Host=db.example.org\n"
                                   "Port=5433\n"
                                   "Database=stock\n"
                                   "User=reader\n"
                                   "PasswordEnv=FILE_SERVER_PASSWORD\n"
                                   "connecttimeout = 3\n"
                                   "Options=connect_timeout=5;sslmode=require\n");
    aliases.LoadFromFile(file);
    // Lookup ignores case, so filebank finds the section written as FileBank.
    const TDatabaseAlias bank = aliases.Alias("filebank");
    EXPECT_EQ(bank.Driver, "QSQLITE");
    EXPECT_EQ(bank.DatabaseName, db.FileName()); // relative to the file's folder
    // The section gives neither a driver nor a timeout, so QSQLITE and 10 seconds are the
    // defaults.
    EXPECT_EQ(bank.ConnectTimeout, 10);
    const TDatabaseAlias server = aliases.Alias("FileServer");
    EXPECT_EQ(server.Driver, "QPSQL");
    EXPECT_EQ(server.HostName, "db.example.org");
    EXPECT_EQ(server.Port, 5433);
    EXPECT_EQ(server.DatabaseName, "stock");
    EXPECT_EQ(server.UserName, "reader");
    EXPECT_EQ(server.PasswordEnv, "FILE_SERVER_PASSWORD");
    // The alias's own timeout and the connect_timeout inside Options are stored separately: 3
    // here, while the options text keeps its 5.
    EXPECT_EQ(server.ConnectTimeout, 3);
    EXPECT_EQ(server.ConnectOptions, "connect_timeout=5;sslmode=require");
    // Names keeps the spelling of the file and also lists the alias the test database registered
    // in code.
    EXPECT_TRUE(aliases.Names().contains("FileBank"));
    EXPECT_TRUE(aliases.Names().contains(db.Alias()));

    TQuery q;
    q.setDatabaseName("FileBank");
    q.SQL().setText("SELECT k FROM t");
    q.Open();
    EXPECT_EQ(q.RecordCount(), 3);
}

TEST_F(TDatabaseAliasesTest, DefaultFileComesFromTheEnvironment)
{
    const QString file = writeFile("env.ini", "[EnvAlias]\nDatabase=test.db\n");
    // qgetenv returns an empty array both for an unset and for an empty variable, so whether it
    // was set is recorded separately.
    const QByteArray saved = qgetenv("SARNOVEL_ALIASES");
    const bool wasSet = qEnvironmentVariableIsSet("SARNOVEL_ALIASES");
    qputenv("SARNOVEL_ALIASES", file.toLocal8Bit());
    // The name follows the variable as soon as it changes, but the registry has to be told to
    // reload before it uses the new file.
    EXPECT_EQ(TDatabaseAliases::DefaultFileName(), file);
    aliases.ReloadDefaultFile();
    EXPECT_TRUE(aliases.IsDefined("envalias"));
    EXPECT_EQ(aliases.Alias("EnvAlias").DatabaseName, db.FileName());
    qunsetenv("SARNOVEL_ALIASES");
    // The folder in front depends on the machine and user, so the check covers just the end of the
    // path.
    EXPECT_TRUE(TDatabaseAliases::DefaultFileName().endsWith("/sarnovel/aliases.ini"));
    if (wasSet)
        qputenv("SARNOVEL_ALIASES", saved);
}

TEST_F(TDatabaseAliasesTest, SyntaxErrorsNameFileAndLineAndChangeNothing)
{
    // This alias is loaded first so that each failing file below can be shown to leave the earlier
    // contents in place.
    aliases.LoadFromFile(writeFile("good.ini", "[Kept]\nDatabase=test.db\n"));
    struct Case {
        const char* text;
        int line;
        const char* what;
    };
    // Alias names and keys are compared without regard to case, so [A] repeats [a], and port
    // repeats Port. The numeric cases lie on both sides of the allowed ranges, such as 3601
    // seconds against a limit of 3600. The last case has a secret on a malformed line, and the
    // message describes the line without quoting it.
    const Case cases[] = {
        {"[a]\nDriver=QSQLITE\nnonsense line\n", 3, "line is neither [alias], key=value nor a comment"},
        {"Driver=QSQLITE\n", 1, "key 'Driver' outside an alias section"},
        {"; fine\n[a\n", 2, "alias header without closing ']'"},
        {"[ ]\n", 1, "empty alias name"},
        {"[a]\n[A]\n", 2, "alias 'A' defined twice"},
        {"[a]\nColour=red\n", 2, "unknown key 'Colour'"},
        {"[a]\nPort=1\nport=2\n", 3, "key 'Port' given twice"},
        {"[a]\nPort=http\n", 2, "Port is not a number from 1 to 65535"},
        {"[a]\nPort=70000\n", 2, "Port is not a number from 1 to 65535"},
        {"[a]\nConnectTimeout=soon\n", 2, "ConnectTimeout is not a number of seconds from 0 to 3600"},
        {"[a]\nConnectTimeout=-1\n", 2, "ConnectTimeout is not a number of seconds from 0 to 3600"},
        {"[a]\nConnectTimeout=3601\n", 2, "ConnectTimeout is not a number of seconds from 0 to 3600"},
        {"[a]\nConnectTimeout=1.5\n", 2, "ConnectTimeout is not a number of seconds from 0 to 3600"},
        {"[a]\n = x\n", 2, "key missing before '='"},
        {"[a]\nDriver=\n", 2, "empty Driver"},
        {"[a]\nPassword secret\n", 2, "line is neither [alias], key=value nor a comment"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString file = writeFile("bad.ini", c.text);
        EXPECT_EQ(MessageOf([&] { aliases.LoadFromFile(file); }),
                  QString("Error in database aliases file '%1' at line %2: %3").arg(file).arg(c.line).arg(c.what));
        EXPECT_TRUE(aliases.IsDefined("Kept"));
        // In many cases the section [a] was already read when a later line failed. It must still
        // not appear, because a file is taken over as a whole or not at all.
        EXPECT_FALSE(aliases.IsDefined("a"));
    }
    // A file asked for by name must exist; its absence is an error of its own, without a line
    // number.
    const QString missing = QDir(db.Dir()).filePath("none.ini");
    EXPECT_EQ(MessageOf([&] { aliases.LoadFromFile(missing); }),
              "Database aliases file '" + missing + "' does not exist");
}

TEST_F(TDatabaseAliasesTest, DefaultFileWithAnErrorIsReportedAtEveryLookup)
{
    const QString file = writeFile("broken.ini", "[x]\nbroken\n");
    const QByteArray saved = qgetenv("SARNOVEL_ALIASES");
    const bool wasSet = qEnvironmentVariableIsSet("SARNOVEL_ALIASES");
    qputenv("SARNOVEL_ALIASES", file.toLocal8Bit());
    // The reload itself raises nothing although the file is broken; the error appears when a name
    // is looked up.
    aliases.ReloadDefaultFile();
    const QString expected = "Error in database aliases file '" + file
                             + "' at line 2: line is neither [alias], key=value nor a comment";
    EXPECT_EQ(MessageOf([&] { aliases.IsDefined("x"); }), expected);
    // The second call guards against a registry that reports the error once and afterwards merely
    // answers that the alias is unknown.
    EXPECT_EQ(MessageOf([&] { aliases.IsDefined("x"); }), expected);
    EXPECT_TRUE(aliases.IsDefined(db.Alias())); // registered in code: no file needed
    // This has to happen before the fixture's destructor reloads the default file, or the registry
    // would go back to the broken one and later tests would fail on their lookups.
    if (wasSet)
        qputenv("SARNOVEL_ALIASES", saved);
    else
        qunsetenv("SARNOVEL_ALIASES");
}

TEST_F(TDatabaseAliasesTest, PasswordInAFileOthersMayReadIsRefused)
{
    const QByteArray text = "[Secret]\nDriver=QPSQL\nUser=me\nPassword=hunter2\n";
    const QString file = writeFile("secret.ini", text);
    const QString message = MessageOf([&] { aliases.LoadFromFile(file); });
    EXPECT_EQ(message, "Database aliases file '" + file
                           + "' holds a password (line 4) but other users may read it; make it readable by its "
                             "owner only (chmod 600) or use PasswordEnv");
    EXPECT_FALSE(message.contains("hunter2"));
    EXPECT_FALSE(aliases.IsDefined("Secret"));

    // Path and text stay the same and just the permissions change, so they alone decide between
    // refusal and acceptance.
    writeFile("secret.ini", text, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    aliases.LoadFromFile(file);
    EXPECT_EQ(aliases.Alias("Secret").Password, "hunter2");
}

TEST_F(TDatabaseAliasesTest, ConnectionErrorsNeverShowThePassword)
{
    TDatabaseAlias server;
    server.Driver = "QPSQL";
    server.HostName = "127.0.0.1";
    server.Port = 1; // nothing listens there
    server.DatabaseName = "nodb";
    server.UserName = "nobody";
    server.Password = "hunter2";
    // Limits the wait in case the attempt is not refused at once.
    server.ConnectOptions = "connect_timeout=2";
    aliases.Register("Refusing", server);
    const QString message = MessageOf([&] { aliases.Database("Refusing"); });
    // The text after this prefix comes from the driver and varies, so it is searched for the
    // password but not compared.
    EXPECT_TRUE(message.startsWith("Cannot connect to database alias 'Refusing': ")) << message.toStdString();
    EXPECT_FALSE(message.contains("hunter2"));
    aliases.Unregister("Refusing");
}

TEST_F(TDatabaseAliasesTest, ServerThatNeverAnswersTimesOutNamingTheAlias)
{
    // A socket that listens on a free port of 127.0.0.1: the kernel
    // completes the connection, and nothing ever reads or answers.
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel to pick a free one in bind;
    // getsockname then reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without listen the kernel would refuse the connection at once, and the timeout would never
    // be reached.
    ASSERT_EQ(listen(silent, 8), 0);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The port is held in network byte order and must be converted before it is written as text. A
    // timeout of 1 second keeps the test short.
    const QString file = writeFile("silent.ini", QString("[Silent]\nDriver=QPSQL\nHost=127.0.0.1\nPort=%1\n"
                                                         "Database=nodb\nUser=nobody\nConnectTimeout=1\n")
                                                     .arg(ntohs(address.sin_port))
                                                     .toUtf8());
    aliases.LoadFromFile(file);
    // The lookup uses lower case, yet the message must show the alias as the file spells it.
    const QString message = MessageOf([&] { aliases.Database("silent"); });
    EXPECT_TRUE(message.startsWith("Database alias 'Silent' did not answer within its ConnectTimeout of 1 s: "))
        << message.toStdString();
    // Qt keeps connections in a global list by name, here with the alias in lower case. A failed
    // attempt must take its entry out again.
    EXPECT_FALSE(QSqlDatabase::contains("sarnovel-alias:silent")); // no connection kept
    // The socket has to stay open until the attempt is over; closed earlier, it would turn the
    // silence into a refusal.
    close(silent);
}

TEST_F(TDatabaseAliasesTest, ConnectionErrors)
{
    struct Case {
        TDatabaseAlias alias;
        QString message;
    };
    // Each alias has a different defect. The one with the unknown driver also names no database,
    // which shows that the driver is checked first; the one with the unset variable names a valid
    // file, so the variable is all that can fail.
    TDatabaseAlias noDriver;
    noDriver.Driver = "QNOSUCH";
    TDatabaseAlias noEnv;
    noEnv.DatabaseName = db.FileName();
    noEnv.PasswordEnv = "SARNOVEL_TEST_UNSET_VARIABLE";
    TDatabaseAlias noFile;
    TDatabaseAlias folder;
    folder.DatabaseName = db.Dir();
    const Case cases[] = {
        {noDriver, "Qt SQL driver 'QNOSUCH' of database alias 'Broken' is not installed"},
        {noEnv, "Environment variable 'SARNOVEL_TEST_UNSET_VARIABLE' named by PasswordEnv of database alias "
                "'Broken' is not set"},
        {noFile, "Database alias 'Broken' names no database file"},
        {folder, "Database file '" + db.Dir() + "' of alias 'Broken' is not a file"},
    };
    // Makes the result independent of the environment the tests are started in.
    qunsetenv("SARNOVEL_TEST_UNSET_VARIABLE");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // Registering a name again replaces its definition, so the loop needs no Unregister
        // between cases.
        aliases.Register("Broken", c.alias);
        EXPECT_EQ(MessageOf([&] { aliases.Database("Broken"); }), c.message);
    }
    aliases.Unregister("Broken");
    // For an undefined name both Database and Alias raise an error, whereas IsDefined simply
    // returns false.
    EXPECT_EQ(MessageOf([&] { aliases.Database("Broken"); }), "Database alias 'Broken' is not defined");
    EXPECT_EQ(MessageOf([&] { aliases.Alias("Broken"); }), "Database alias 'Broken' is not defined");
    // A name made of blanks counts as empty.
    EXPECT_EQ(MessageOf([&] { aliases.Register("  ", TDatabaseAlias()); }), "Database alias name is empty");
}

TEST_F(TDatabaseAliasesTest, PasswordFromTheNamedEnvironmentVariable)
{
    TDatabaseAlias alias;
    alias.DatabaseName = db.FileName();
    alias.PasswordEnv = "SARNOVEL_TEST_ALIAS_PASSWORD";
    qputenv("SARNOVEL_TEST_ALIAS_PASSWORD", "pw");
    aliases.Register("WithEnv", alias);
    // SQLite makes no use of the password, so this shows that a set variable lets the connection
    // open, not that the value reaches a server.
    EXPECT_TRUE(aliases.Database("WithEnv").isOpen());
    aliases.Unregister("WithEnv");
    qunsetenv("SARNOVEL_TEST_ALIAS_PASSWORD");
}

TEST_F(TDatabaseAliasesTest, AliasRegisteredInCodeWinsOverTheFile)
{
    // The file's section differs from this name in case alone, so the two collide. The code's
    // definition stays even though the file is loaded later, and the file's other alias is still
    // taken.
    TDatabaseAlias alias;
    alias.DatabaseName = db.FileName();
    aliases.Register("Both", alias);
    aliases.LoadFromFile(writeFile("both.ini", "[both]\nDatabase=elsewhere.db\n[OnlyFile]\nDatabase=test.db\n"));
    EXPECT_EQ(aliases.Alias("Both").DatabaseName, db.FileName());
    EXPECT_TRUE(aliases.IsDefined("OnlyFile"));
    aliases.Unregister("Both");
    // Unregistering does not bring the file's definition of the same name to light.
    EXPECT_FALSE(aliases.IsDefined("Both"));
}

} // namespace
