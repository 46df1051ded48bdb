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
