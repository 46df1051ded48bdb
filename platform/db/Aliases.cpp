/*
 * Turns a name into an open Qt SQL connection, from settings that are registered in code or read
 * from an ini-style file. A lookup tries the entries set in code first and reads the default file
 * when they lack the name. The lower-cased name is both the key of the map and the tail of the Qt
 * connection name, so a replaced or removed entry can have its connection closed with it. For one
 * write, a second class borrows the shared connection of a server, but for an SQLite file opens a
 * writable connection of its own and removes it when destroyed.
 */
#include "Aliases.h"

#include "DBInternal.h"
#include "SysUtils.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QStandardPaths>

namespace {

const QString kSqlite = QStringLiteral("QSQLITE");
const QString kMemory = QStringLiteral(":memory:");

// Whether driver options name a password ("password=..." or "sslpassword =
// ..."; libpq allows blanks around '=').
bool optionsHoldPassword(const QString& options)
{
    static const QRegularExpression password(QStringLiteral("password\\s*="),
                                              QRegularExpression::CaseInsensitiveOption);
    return password.match(options).hasMatch();
}

// Being noreturn, it lets the parser run straight on after a failed check: what follows can rely
// on the check having passed.
[[noreturn]] void fileError(const QString& file, int line, const QString& what)
{
    throw EDatabaseError(Format("Error in database aliases file '%s' at line %d: %s", {file, line, what}));
}

} // namespace

TDatabaseAliases& TDatabaseAliases::Instance()
{
    static TDatabaseAliases instance;
    return instance;
}

// The prefix keeps these names apart from other connections in Qt's process-wide list. The key
// must be in lower case already, so that "Banks" and "BANKS" both end up at
// "sarnovel-alias:banks".
QString TDatabaseAliases::connectionName(const QString& key) { return QStringLiteral("sarnovel-alias:") + key; }

void TDatabaseAliases::dropConnection(const QString& key)
{
    const QString conn = connectionName(key);
    if (!QSqlDatabase::contains(conn))
        return;
    {
        // The handle sits in a block of its own because Qt wants no QSqlDatabase copy alive when
        // removeDatabase() runs. Passing false keeps database() from opening a closed connection
        // just to close it.
        QSqlDatabase db = QSqlDatabase::database(conn, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(conn);
}

void TDatabaseAliases::Register(const QString& Name, const TDatabaseAlias& Alias)
{
    if (Name.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Database alias name is empty"));
    const QString key = Name.toLower();
    // Without this the next Database() call would find the old connection still open under the
    // same name and return it with the old parameters.
    dropConnection(key);
    // Storing fromFile as false also takes over an entry that came from the file: reading the file
    // again no longer removes it.
    FEntries[key] = Entry{Name, Alias, false};
}

void TDatabaseAliases::Unregister(const QString& Name)
{
    const QString key = Name.toLower();
    if (FEntries.erase(key))
        dropConnection(key);
}

const TDatabaseAliases::Entry* TDatabaseAliases::find(const QString& Name)
{
    const QString key = Name.toLower();
    auto it = FEntries.find(key);
    // An alias set in code is answered before the file is touched, so an error in the file does
    // not get in its way.
    if (it != FEntries.end() && !it->second.fromFile)
        return &it->second;
    ensureFileLoaded();
    // Loading may have added or erased entries, hence the second search. The pointer returned aims
    // into the map and holds until that entry is erased, for instance by Unregister() or by
    // another load.
    it = FEntries.find(key);
    return it == FEntries.end() ? nullptr : &it->second;
}

bool TDatabaseAliases::IsDefined(const QString& Name) { return find(Name) != nullptr; }

QStringList TDatabaseAliases::Names()
{
    // The list needs the file even when aliases are registered in code, so an error in the file is
    // raised here where find() might have got by without it.
    ensureFileLoaded();
    QStringList names;
    for (const auto& [key, entry] : FEntries)
        names << entry.name;
    names.sort(Qt::CaseInsensitive);
    return names;
}

TDatabaseAlias TDatabaseAliases::Alias(const QString& Name)
{
    const Entry* e = find(Name);
    if (!e)
        throw EDatabaseError(Format("Database alias '%s' is not defined", {Name}));
    return e->alias;
}

QString TDatabaseAliases::DefaultFileName()
{
    const QString env = qEnvironmentVariable("SARNOVEL_ALIASES");
    // A variable that is set but empty counts as not set.
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/sarnovel/aliases.ini");
}

void TDatabaseAliases::ensureFileLoaded()
{
    if (FFileLoaded)
        return;
    const QString file = DefaultFileName();
    // Stays unloaded on an error, so that every lookup reports it again
    // instead of quietly finding no aliases.
    if (QFileInfo::exists(file))
        LoadFromFile(file);
    // Set for a missing file too, so a file created later goes unnoticed until ReloadDefaultFile()
    // or LoadFromFile() is called.
    FFileLoaded = true;
}

void TDatabaseAliases::dropFileAliases()
{
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        if (it->second.fromFile) {
            // The connection goes first, while the iterator still gives the key; erase() then
            // returns the next entry, which is why the loop header has no increment.
            dropConnection(it->first);
            it = FEntries.erase(it);
        } else {
            ++it;
        }
    }
}

void TDatabaseAliases::ReloadDefaultFile()
{
    dropFileAliases();
    FFileLoaded = false;
}

void TDatabaseAliases::LoadFromFile(const QString& FileName)
{
    QFile f(FileName);
    if (!f.exists())
        throw EDatabaseError(Format("Database aliases file '%s' does not exist", {FileName}));
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(Format("Cannot read database aliases file '%s': %s", {FileName, f.errorString()}));
    // Splitting at the line feed leaves a carriage return at the end of lines from Windows;
    // trimmed() below takes it off.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    f.close();

    // The spellings the branches below compare with. A new key needs an entry here and a branch of
    // its own: the last else takes whatever is left as Options, so without a branch its value
    // would land in ConnectOptions.
    static const QStringList keys = {QStringLiteral("Driver"), QStringLiteral("Database"), QStringLiteral("Host"),
                                     QStringLiteral("Port"), QStringLiteral("User"), QStringLiteral("Password"),
                                     QStringLiteral("PasswordEnv"), QStringLiteral("ConnectTimeout"),
                                     QStringLiteral("Options")};
    std::map<QString, Entry> parsed;
    // Points into the map; std::map does not move its entries on insertion, so the pointer stays
    // good while sections are added.
    Entry* current = nullptr;
    QSet<QString> seenKeys;
    int passwordLine = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        const QString t = lines[i].trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
            continue;
        if (t.startsWith(QLatin1Char('['))) {
            if (!t.endsWith(QLatin1Char(']')))
                fileError(FileName, lineNo, QStringLiteral("alias header without closing ']'"));
            const QString name = t.mid(1, t.size() - 2).trimmed();
            if (name.isEmpty())
                fileError(FileName, lineNo, QStringLiteral("empty alias name"));
            const QString key = name.toLower();
            if (parsed.count(key))
                fileError(FileName, lineNo, Format("alias '%s' defined twice", {name}));
            current = &parsed[key];
            current->name = name;
            current->fromFile = true;
            // Keys may not repeat within one section, but the next section may use them again.
            seenKeys.clear();
            continue;
        }
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq < 0)
            fileError(FileName, lineNo, QStringLiteral("line is neither [alias], key=value nor a comment"));
        // The first '=' divides the line, so "Options=sslmode=require" gives the key "Options" and
        // the value "sslmode=require".
        const QString keyText = t.left(eq).trimmed();
        const QString value = t.mid(eq + 1).trimmed();
        if (keyText.isEmpty())
            fileError(FileName, lineNo, QStringLiteral("key missing before '='"));
        if (!current)
            fileError(FileName, lineNo, Format("key '%s' outside an alias section", {keyText}));
        qsizetype k = -1;
        for (qsizetype j = 0; j < keys.size(); ++j)
            if (keys[j].compare(keyText, Qt::CaseInsensitive) == 0)
                k = j;
        if (k < 0)
            fileError(FileName, lineNo, Format("unknown key '%s'", {keyText}));
        // From here on the key has the spelling of the list, not of the file, so "PORT" and "port"
        // in one section count as the same key given twice.
        const QString& key = keys[k];
        if (seenKeys.contains(key))
            fileError(FileName, lineNo, Format("key '%s' given twice", {key}));
        seenKeys.insert(key);
        TDatabaseAlias& a = current->alias;
        if (key == QLatin1String("Driver")) {
            if (value.isEmpty())
                fileError(FileName, lineNo, QStringLiteral("empty Driver"));
            a.Driver = value;
        } else if (key == QLatin1String("Database")) {
            a.DatabaseName = value;
        } else if (key == QLatin1String("Host")) {
            a.HostName = value;
        } else if (key == QLatin1String("Port")) {
            bool ok = false;
            // toInt() clears ok for empty text and for numbers too large for an int, so "Port=" is
            // refused as well.
            const int port = value.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                fileError(FileName, lineNo, QStringLiteral("Port is not a number from 1 to 65535"));
            a.Port = port;
        } else if (key == QLatin1String("User")) {
            a.UserName = value;
        } else if (key == QLatin1String("Password")) {
            a.Password = value;
            // The first such line is kept for the message. It counts even when the value is empty.
            if (!passwordLine)
                passwordLine = lineNo;
        } else if (key == QLatin1String("PasswordEnv")) {
            a.PasswordEnv = value;
        } else if (key == QLatin1String("ConnectTimeout")) {
            bool ok = false;
            const int seconds = value.toInt(&ok);
            if (!ok || seconds < 0 || seconds > 3600)
                fileError(FileName, lineNo, QStringLiteral("ConnectTimeout is not a number of seconds from 0 to 3600"));
            a.ConnectTimeout = seconds;
        } else {
            a.ConnectOptions = value;
            // A driver option can carry a password too (libpq's password=).
            if (!passwordLine && optionsHoldPassword(value))
                passwordLine = lineNo;
        }
    }

    if (passwordLine) {
        // Permissions matter only once a password was seen; a file that uses PasswordEnv alone may
        // be readable by others.
        const QFileDevice::Permissions p = QFile::permissions(FileName);
        if (p & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
            throw EDatabaseError(Format("Database aliases file '%s' holds a password (line %d) but other users may "
                                        "read it; make it readable by its owner only (chmod 600) or use PasswordEnv",
                                        {FileName, passwordLine}));
        // Whoever may change the file may point its Host at a server of
        // their own and be sent the password.
        if (p & (QFileDevice::WriteGroup | QFileDevice::WriteOther))
            throw EDatabaseError(Format("Database aliases file '%s' holds a password (line %d) but other users may "
                                        "change it; make it writable by its owner only (chmod 600) or use PasswordEnv",
                                        {FileName, passwordLine}));
    }

    // An entry "Database=banks.db" in /home/u/aliases.ini becomes /home/u/banks.db. Storing the
    // absolute path makes the alias independent of later changes of the working directory. Server
    // database names and ":memory:" are no paths and stay as written.
    const QDir dir = QFileInfo(FileName).absoluteDir();
    for (auto& [key, entry] : parsed) {
        TDatabaseAlias& a = entry.alias;
        if (a.Driver.compare(kSqlite, Qt::CaseInsensitive) == 0 && !a.DatabaseName.isEmpty()
            && a.DatabaseName != kMemory && QDir::isRelativePath(a.DatabaseName))
            a.DatabaseName = dir.absoluteFilePath(a.DatabaseName);
    }

    // Commit: the file's aliases replace those of any file read before; an
    // alias registered in code keeps its place.
    dropFileAliases();
    for (auto& [key, entry] : parsed)
        if (!FEntries.count(key))
            FEntries.emplace(key, std::move(entry));
    // Needed after a direct call too: otherwise the next lookup would load the default file and
    // drop the aliases just read.
    FFileLoaded = true;
}

// Returns the alias's open connection or builds one. Checks that need no connection run before
// addDatabase(), so their exceptions leave nothing to remove. Qt ties a connection to the thread
// that created it, so the shared handle must stay on that thread.
QSqlDatabase TDatabaseAliases::Database(const QString& Name)
{
    const Entry* e = find(Name);
    if (!e)
        throw EDatabaseError(Format("Database alias '%s' is not defined", {Name}));
    const QString key = Name.toLower();
    const QString conn = connectionName(key);
    if (QSqlDatabase::contains(conn)) {
        QSqlDatabase db = QSqlDatabase::database(conn, false);
        if (db.isOpen())
            return db;
    }
    // A connection that is registered but closed is removed and set up afresh, which also reads
    // the PasswordEnv variable again.
    dropConnection(key);

    const TDatabaseAlias& a = e->alias;
    const QString& alias = e->name;
    if (!QSqlDatabase::isDriverAvailable(a.Driver))
        throw EDatabaseError(Format("Qt SQL driver '%s' of database alias '%s' is not installed", {a.Driver, alias}));
    QString password = a.Password;
    if (!a.PasswordEnv.isEmpty()) {
        // Tests for being set, not for having content: a variable set to an empty text is accepted
        // and means connecting without a password.
        if (!qEnvironmentVariableIsSet(a.PasswordEnv.toLocal8Bit().constData()))
            throw EDatabaseError(Format("Environment variable '%s' named by PasswordEnv of database alias '%s' is not set",
                                        {a.PasswordEnv, alias}));
        password = qEnvironmentVariable(a.PasswordEnv.toLocal8Bit().constData());
    }
    const bool sqlite = a.Driver.compare(kSqlite, Qt::CaseInsensitive) == 0;
    QString options = a.ConnectOptions;
    if (sqlite) {
        if (a.DatabaseName.isEmpty())
            throw EDatabaseError(Format("Database alias '%s' names no database file", {alias}));
        if (a.DatabaseName != kMemory) {
            // Checked here and opened read-only as well: opening must never
            // leave an empty database behind in place of a mistyped one.
            const QFileInfo info(a.DatabaseName);
            if (!info.exists())
                throw EDatabaseError(
                    Format("Database file '%s' of alias '%s' does not exist", {a.DatabaseName, alias}));
            if (!info.isFile())
                throw EDatabaseError(Format("Database file '%s' of alias '%s' is not a file", {a.DatabaseName, alias}));
            // Whatever the options say: an entry that merely contains the
            // name is no option to Qt's driver.
            options = dbinternal::SqliteReadOnlyOptions(options);
        }
    }
    // The driver's own name for the connect timeout; a server that stops
    // answering would otherwise hold the caller for ever.
    QString timeoutOption;
    if (a.Driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0)
        timeoutOption = QStringLiteral("connect_timeout");
    else if (a.Driver.compare(QLatin1String("QMYSQL"), Qt::CaseInsensitive) == 0
             || a.Driver.compare(QLatin1String("QMARIADB"), Qt::CaseInsensitive) == 0)
        timeoutOption = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT");
    // An option the alias names itself wins. For other drivers timeoutOption is empty, so
    // ConnectTimeout has no effect on them.
    const bool timeoutSet = !timeoutOption.isEmpty() && a.ConnectTimeout > 0
                            && !options.contains(timeoutOption, Qt::CaseInsensitive);
    if (timeoutSet) {
        // With QPSQL, "sslmode=require" and a timeout of 10 this gives
        // "sslmode=require;connect_timeout=10".
        const QString option = timeoutOption + QLatin1Char('=') + QString::number(a.ConnectTimeout);
        options = options.isEmpty() ? option : options + QLatin1Char(';') + option;
    }

    QString error;
    QElapsedTimer elapsed;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(a.Driver, conn);
        db.setDatabaseName(a.DatabaseName);
        if (!a.HostName.isEmpty())
            db.setHostName(a.HostName);
        if (a.Port > 0)
            db.setPort(a.Port);
        if (!a.UserName.isEmpty())
            db.setUserName(a.UserName);
        if (!password.isEmpty())
            db.setPassword(password);
        if (!options.isEmpty())
            db.setConnectOptions(options);
        // Started right before open(), so that the time measures the connection attempt alone.
        // With a limit of 10 s, a failure after 10000 ms or more is reported as a timeout, one
        // after 40 ms as a plain connection error.
        elapsed.start();
        if (db.open()) {
            // libpq prints the server's notices on stderr; the caller gets
            // errors through exceptions and has no use for the chatter.
            if (db.driverName().compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0)
                dbinternal::QuietPostgresNotices(db);
            return db;
        }
        // Copied out of the block because the handle must be gone before removeDatabase() runs.
        error = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(conn);
    // Told apart by the time it took: the driver's own text for a timeout
    // differs between drivers and languages.
    if (timeoutSet && elapsed.elapsed() >= qint64(a.ConnectTimeout) * 1000)
        throw EDatabaseError(Format("Database alias '%s' did not answer within its ConnectTimeout of %d s: %s",
                                    {alias, a.ConnectTimeout, error}));
    throw EDatabaseError(Format("Cannot connect to database alias '%s': %s", {alias, error}));
}

TWritableConnection::TWritableConnection(const QString& alias, const QString& connectionName, const QString& place)
{
    const auto refused = [&place](const QString& reason) {
        return EDatabaseError(Format("Cannot open %s for writing: %s", {place, reason}));
    };
    // Asked for even when the alias is an SQLite one: an unknown alias or a missing driver raises
    // here, with the message of Database() and not the "for writing" one.
    FDb = TDatabaseAliases::Instance().Database(alias);
    // FName stays empty on this path, which tells close() to leave the shared connection alone.
    if (FDb.driverName() != QLatin1String("QSQLITE"))
        return;
    const TDatabaseAlias a = TDatabaseAliases::Instance().Alias(alias);
    // A second connection to ":memory:" would get an empty database of its own, so the shared one
    // has to serve.
    if (a.DatabaseName == QLatin1String(":memory:"))
        return;
    // Checked again because Database() returns an already open connection without looking at the
    // file, and a writable SQLite connection would create a missing one.
    if (!QFileInfo(a.DatabaseName).isFile())
        throw refused(Format("the file '%s' does not exist", {a.DatabaseName}));
    // A name in FName marks the connection as ours to remove. It must not be in use elsewhere,
    // since addDatabase() replaces a connection of the same name.
    FName = connectionName;
    FDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), FName);
    FDb.setDatabaseName(a.DatabaseName);
    QString options = dbinternal::SqliteWritableOptions(a.ConnectOptions);
    // Another run writing the same file holds its lock for the length of
    // its write; wait for it rather than fail at once.
    bool timeoutGiven = false;
    for (const QString& o : dbinternal::SqliteOptions(options))
        timeoutGiven = timeoutGiven || o.startsWith(QLatin1String("QSQLITE_BUSY_TIMEOUT"));
    // With no options given the result is "QSQLITE_BUSY_TIMEOUT=60000"; otherwise it is appended
    // after a ';'.
    if (!timeoutGiven)
        options += (options.isEmpty() ? QString() : QStringLiteral(";"))
                   + QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(SqliteBusyTimeoutMs);
    FDb.setConnectOptions(options);
    if (!FDb.open()) {
        // The text is read first because close() resets the handle. close() is called by hand
        // since a destructor does not run for an object whose constructor throws.
        const QString error = FDb.lastError().text();
        close();
        throw refused(error);
    }
}

TWritableConnection::~TWritableConnection() { close(); }

void TWritableConnection::close()
{
    if (FName.isEmpty())
        return;
    FDb.close();
    // Lets go of our own handle before removeDatabase(), as Qt requires. Clearing the name
    // afterwards makes a second close() do nothing.
    FDb = QSqlDatabase();
    QSqlDatabase::removeDatabase(FName);
    FName.clear();
}

