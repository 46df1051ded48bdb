#pragma once
// A temporary SQLite database for tests, reachable through its own alias.

#include "db/Query.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <vector>

/// Creates an SQLite database file in a fresh temporary folder, fills it and
/// registers a unique database alias for it (Alias()), so that code under
/// test can open TQuery objects on it as it would on a real one.
///
///     TestDatabase db({"CREATE TABLE t (a INTEGER, b TEXT)",
///                      "INSERT INTO t VALUES (1, 'x')"});
///     TQuery* q = db.Open("SELECT * FROM t");   // open, owned by db
///
/// or, with values bound as parameters (QVariant() is NULL):
///
///     TestDatabase db("t", {"a INTEGER", "b TEXT"}, {{1, "x"}, {2, QVariant()}});
///
/// Statements run on a private connection of the fixture; a failing one
/// raises EDatabaseError with the driver's text and the statement. The
/// destructor frees the queries it made, removes the alias (closing its
/// connection) and deletes the folder.
class TestDatabase {
public:
    explicit TestDatabase(const QStringList& statements = {});
    TestDatabase(const QString& table, const QStringList& columns, const std::vector<std::vector<QVariant>>& rows);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    /// The alias registered for the database ("testdb<n>").
    const QString& Alias() const { return FAlias; }
    /// The database file.
    QString FileName() const;
    /// The temporary folder (for files a test wants to put beside it).
    QString Dir() const;

    /// Runs statements on the fixture's connection.
    void Exec(const QStringList& statements);
    /// Creates a table from column declarations ("a INTEGER") and inserts
    /// the rows, values bound as parameters.
    void CreateTable(const QString& table, const QStringList& columns, const std::vector<std::vector<QVariant>>& rows);

    /// A closed query on the alias with the SQL text, owned by the fixture.
    TQuery* NewQuery(const QString& sql);
    /// As NewQuery, opened.
    TQuery* Open(const QString& sql);

private:
    QTemporaryDir FDir;
    QString FAlias;
    QString FConnection;
    std::vector<std::unique_ptr<TQuery>> FQueries;
};

/// 30 rows for a table (k INTEGER, name TEXT, v): k 1..30, name "n" and k,
/// and v, which has no declared type, holding integers up to k 20 and reals
/// after it, so that a batch read meets both kinds of value in one column.
std::vector<std::vector<QVariant>> MixedValueRows();
