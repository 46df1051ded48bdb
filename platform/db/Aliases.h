#pragma once
// Database aliases: names that stand for a Qt Sql connection (a driver and
// its parameters), so that a query names only its alias.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <map>

/// The connection parameters behind one alias.
struct TDatabaseAlias {
    /// The Qt Sql driver: "QSQLITE" (the default), "QPSQL" or any other
    /// installed one.
    QString Driver = QStringLiteral("QSQLITE");
    /// The database: for QSQLITE the file (which must exist; ":memory:" for a
    /// private in-memory database), for servers the database name.
    QString DatabaseName;
    QString HostName;
    /// -1 for the driver's default port.
    int Port = -1;
    QString UserName;
    /// The password itself (kept in memory only, never shown or put into a
    /// message) ...
    QString Password;
    /// ... or the name of the environment variable that holds it, read when
    /// the connection opens; it takes precedence over Password.
    QString PasswordEnv;
    /// Driver options, as QSqlDatabase::setConnectOptions takes them
    /// ("connect_timeout=5;sslmode=require"). The shared connection of a
    /// QSQLITE alias always gets QSQLITE_OPEN_READONLY added unless it is
    /// already one of the ';'-separated entries (trimmed, the exact name, as
    /// Qt's driver reads them): the dataset layer only reads.
    QString ConnectOptions;
    /// Seconds a server may take to answer while the connection opens
    /// (default 10), so that a server that stops answering cannot hang the
    /// caller. Passed to QPSQL as connect_timeout (libpq waits at least 2 s)
    /// and to QMYSQL/QMARIADB as MYSQL_OPT_CONNECT_TIMEOUT, unless
    /// ConnectOptions names that option itself; 0 leaves the wait to the
    /// driver. Not used by QSQLITE.
    int ConnectTimeout = 10;
};

/// The process-wide registry of aliases. Names compare without regard to
/// letter case. An alias is registered in code (Register) or read from the
/// aliases file: the file named by the environment variable
/// SARNOVEL_ALIASES, else `<user configuration folder>/sarnovel/aliases.ini`
/// (on Linux ~/.config/sarnovel/aliases.ini). The file is read the first
/// time a name is looked up that is not registered in code; an alias
/// registered in code wins over one of the same name in the file. A missing
/// file is no error (there are then no aliases from it).
///
/// File format, one entry per line; blank lines and lines starting with ';'
/// or '#' are ignored:
///
///     [SiteBanki]
///     Driver=QSQLITE
///     Database=banks.db
///     [warehouse]
///     Driver=QPSQL
///     Host=db.example.org
///     Port=5432
///     Database=stock
///     User=reader
///     PasswordEnv=WAREHOUSE_PASSWORD
///     ConnectTimeout=5
///     Options=sslmode=require
///
/// Keys (letter case ignored): Driver, Database, Host, Port, User, Password,
/// PasswordEnv, ConnectTimeout, Options. Values run to the end of the line (a ';' in them is
/// no comment); a relative QSQLITE Database is taken from the file's folder. A file that holds a password
/// (Password, or password= among the Options) is refused unless only its
/// owner may read it and change it (chmod 600): "Database aliases file '%s'
/// holds a password (line %d) but other users may read it; ..." or "... may
/// change it; ..." (who may change it may point Host at their own server);
/// PasswordEnv names an environment variable instead. A line that is none of the above, a key outside a
/// section, an unknown or repeated key, a repeated or empty section name or
/// a Port or ConnectTimeout that is no number in its range (1..65535,
/// 0..3600) raise EDatabaseError
/// "Error in database aliases file '<file>' at line <n>: <what>" (the line's
/// text is never quoted, so a password cannot leak into the message).
///
/// One connection per alias, opened on first use and shared by every query
/// on it; it stays open until the alias is removed or replaced.
class TDatabaseAliases {
public:
    static TDatabaseAliases& Instance();

    /// Registers an alias (or replaces one of that name, closing its
    /// connection). An empty name raises EDatabaseError
    /// "Database alias name is empty".
    void Register(const QString& Name, const TDatabaseAlias& Alias);
    /// Forgets an alias registered in code or read from the file, closing its
    /// connection. Unknown names are ignored.
    void Unregister(const QString& Name);
    /// Whether the name is defined (reads the aliases file if needed; a file
    /// with errors raises them).
    bool IsDefined(const QString& Name);
    /// The names defined, in code or in the file, sorted.
    QStringList Names();
    /// The parameters of an alias; raises EDatabaseError "Database alias '%s'
    /// is not defined".
    TDatabaseAlias Alias(const QString& Name);

    /// The aliases file named by SARNOVEL_ALIASES, else the one in the user's
    /// configuration folder.
    static QString DefaultFileName();
    /// Reads the aliases of a file, replacing every alias read from a file
    /// before (aliases registered in code stay). On an error nothing changes.
    /// A file that does not exist raises EDatabaseError "Database aliases
    /// file '%s' does not exist".
    void LoadFromFile(const QString& FileName);
    /// Forgets the aliases read from a file and reads the default file again
    /// at the next lookup (after SARNOVEL_ALIASES changed, say).
    void ReloadDefaultFile();

    /// The open connection of the alias, opened on first use. Raises
    /// EDatabaseError for an unknown alias; "Database file '%s' of alias '%s'
    /// does not exist" for a QSQLITE file that is not there (nothing is
    /// created); "Qt SQL driver '%s' of database alias '%s' is not installed";
    /// "Environment variable '%s' named by PasswordEnv of database alias '%s'
    /// is not set"; "Cannot connect to database alias '%s': <driver text>";
    /// "Database alias '%s' did not answer within its ConnectTimeout of %d s:
    /// <driver text>" when the server kept silent until the timeout.
    /// After an error no connection is kept. A PostgreSQL connection prints
    /// none of the server's notices below WARNING on stderr.
    QSqlDatabase Database(const QString& Name);

private:
    TDatabaseAliases() = default;
    struct Entry {
        QString name;
        TDatabaseAlias alias;
        bool fromFile = false;
    };
    void ensureFileLoaded();
    const Entry* find(const QString& Name);
    void dropConnection(const QString& key);
    /// Forgets the aliases read from a file, closing their connections;
    /// those registered in code stay.
    void dropFileAliases();
    static QString connectionName(const QString& key);

    std::map<QString, Entry> FEntries; // key: the name in lower case
    bool FFileLoaded = false;
};

/// A connection that may write to the database an alias names, for the
/// length of one write. A server alias writes through its own shared
/// connection; an SQLite alias, whose shared connection is read-only, gets
/// a writable connection of its own (named `connectionName`) to its file,
/// which must exist, and that waits up to SqliteBusyTimeoutMs for a lock
/// another connection holds (unless its options set QSQLITE_BUSY_TIMEOUT).
/// Raises EDatabaseError "Cannot open <place> for
/// writing: <reason>", `place` naming the database as the caller's user
/// knows it ("database alias 'banks'", "database 'banks.sqlite'").
class TWritableConnection {
public:
    TWritableConnection(const QString& alias, const QString& connectionName, const QString& place);
    ~TWritableConnection();
    TWritableConnection(const TWritableConnection&) = delete;
    TWritableConnection& operator=(const TWritableConnection&) = delete;
    QSqlDatabase& db() { return FDb; }
    /// How long the SQLite connection waits for another writer's lock.
    static constexpr int SqliteBusyTimeoutMs = 60000;

private:
    void close();
    QSqlDatabase FDb;
    QString FName; ///< the connection of our own, or empty
};

