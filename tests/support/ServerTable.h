#pragma once
// A table made on a database server for one test.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

/// Creates a real table (visible to other connections and processes) on the
/// server that a database alias names, fills it with the rows (values bound
/// as parameters, QVariant() is NULL) and drops it in the destructor. The
/// table's name is the given stem with the process id appended, so that
/// tests running in parallel do not meet.
class ServerTestTable {
public:
    ServerTestTable(const QString& alias, const QString& stem, const QStringList& columns,
                    const std::vector<std::vector<QVariant>>& rows);
    ~ServerTestTable();
    ServerTestTable(const ServerTestTable&) = delete;
    ServerTestTable& operator=(const ServerTestTable&) = delete;

    const QString& Name() const { return FName; }

    /// The lines of an aliases file that define the alias under `name`
    /// with the same server, database, user and password source, for a
    /// process that reads its own aliases file.
    static QByteArray AliasFileSection(const QString& alias, const QString& name);

private:
    QString FAlias;
    QString FName;
};

/// The first value of a statement on the alias's server as text, empty when
/// it gives no row, or "error: " and the driver's text.
QString ServerValue(const QString& alias, const QString& sql);

/// The columns of a server table, each with its type, in their order:
/// "id integer, x double precision".
QString ServerColumns(const QString& alias, const QString& table);
