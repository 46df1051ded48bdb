// Writing an edited record of a live query back to its table, on an SQLite
// file and on the PostgreSQL server: a row that another connection changed
// between the read and the post is left alone, and every field is written
// to the table column it reads (whatever its name in the query), or not at
// all when it reads no plain column.
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ServerTable.h"

#include "controls/DBGrids.h"
#include "controls/Forms.h"
#include "db/Aliases.h"
#include "db/Query.h"

#include <QAbstractItemModel>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Server { SQLite, PostgreSQL };

// Qt keeps connections in a registry keyed by name. Both fixtures use this one, so each has to
// remove it before it is added again.
const char* const kWriter = "write-back-test-writer";

using Rows = std::vector<std::string>;

// The starting rows in the form Stored() gives them: the amount 5.0 reads back as "5" and a NULL
// as "null". Tests that loop over cases on one table must return to exactly these rows before the
// next case.
const Rows kOriginal = {"3|О'Кей|Москва|5", "7|Банк «Альфа»|Тверь|null", "9|Третий|Москва|1"};

/// The table banks (regno the primary key) on one server, and a second
/// connection of the test's own: the other user, who changes rows between
/// the query's read and its post, and who reads the table back.
class TQueryWriteBackTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        const std::vector<std::vector<QVariant>> rows = {{3, "О'Кей", "Москва", 5.0},
                                                         {7, "Банк «Альфа»", "Тверь", QVariant()},
                                                         {9, "Третий", "Москва", 1.0}};
        const bool sqlite = GetParam() == Server::SQLite;
        // PostgreSQL's REAL is only four bytes wide, so the eight-byte type is named there;
        // SQLite's REAL already has eight.
        const QStringList columns = {"regno INTEGER PRIMARY KEY", "banc TEXT NOT NULL", "city TEXT",
                                     sqlite ? "amount REAL" : "amount DOUBLE PRECISION"};
        if (sqlite) {
            FSqlite = std::make_unique<TestDatabase>("banks", columns, rows);
            FAlias = FSqlite->Alias();
            FTable = "banks";
            FWriter = QSqlDatabase::addDatabase("QSQLITE", kWriter);
            FWriter.setDatabaseName(FSqlite->FileName());
        } else {
            FAlias = PostgresTestAlias();
            SKIP_WITHOUT_POSTGRES(FAlias);
            FServer = std::make_unique<ServerTestTable>(FAlias, "sarnovel_banks", columns, rows);
            FTable = FServer->Name();
            // Cloning copies the driver and the connection settings but does not open the clone,
            // so both branches rely on the open() below.
            FWriter = QSqlDatabase::cloneDatabase(TDatabaseAliases::Instance().Database(FAlias), kWriter);
        }
        // A fatal failure here keeps the test body from running, while TearDown() still runs.
        ASSERT_TRUE(FWriter.open()) << FWriter.lastError().text().toStdString();
    }

    void TearDown() override
    {
        // The order matters. The queries go first, while their database still exists; then the
        // handle is replaced by an empty one, because removeDatabase() expects no QSqlDatabase to
        // be holding the connection any longer. The test table itself outlives this method and
        // goes with the fixture's members.
        FQueries.clear();
        FWriter.close();
        FWriter = QSqlDatabase();
        QSqlDatabase::removeDatabase(kWriter);
    }

    /// An open live query; "%t" in the SQL stands for the table.
    TQuery* Live(QString sql)
    {
        // Owned locally until it is open, so a query whose Open() throws is freed at once.
        auto q = std::make_unique<TQuery>();
        q->setDatabaseName(FAlias);
        // Every occurrence is replaced, and only in this method's own copy of the text.
        q->SQL().setText(sql.replace("%t", FTable));
        q->setRequestLive(true);
        q->Open();
        // The fixture keeps ownership. The returned pointer stays good until TearDown(), since
        // growth of the vector moves the unique_ptrs and not the queries.
        FQueries.push_back(std::move(q));
        return FQueries.back().get();
    }

    /// Moves to the record of the bank (the key field is the query's first).
    static void Goto(TQuery* q, int regno)
    {
        // A linear scan from the first record that stops with the cursor on the match. It looks at
        // the first field by position, so it also works when a query renames the key, as "regno AS
        // id" does.
        for (q->First(); !q->Eof(); q->Next())
            if (q->Fields(0)->AsInteger() == regno)
                return;
        // Marks the test as failed but returns only from this helper; the caller carries on with
        // the cursor at the end.
        FAIL() << "no record with key " << regno;
    }

    /// Statements of the other user; "%t" stands for the table.
    void Write(const QStringList& statements)
    {
        // Copied by value because replace() changes the string in place. No transaction is opened,
        // so each statement takes effect by itself, before the query posts.
        for (QString sql : statements) {
            QSqlQuery q(FWriter);
            ASSERT_TRUE(q.exec(sql.replace("%t", FTable))) << q.lastError().text().toStdString();
        }
    }

    /// The rows as the other user reads them: regno|banc|city|amount.
    Rows Stored()
    {
        Rows rows;
        QSqlQuery q(FWriter);
        // Sorting by key gives the indexes a meaning: with the original rows, [0] is bank 3, [1]
        // bank 7 and [2] bank 9.
        EXPECT_TRUE(q.exec("SELECT regno, banc, city, amount FROM " + FTable + " ORDER BY regno"))
            << q.lastError().text().toStdString();
        while (q.next()) {
            QStringList row;
            // toString() would turn NULL into an empty string; the word keeps the two apart.
            for (int i = 0; i < 4; ++i)
                row << (q.value(i).isNull() ? QString("null") : q.value(i).toString());
            rows.push_back(row.join('|').toStdString());
        }
        return rows;
    }

    QString FAlias;
    QString FTable;
    QSqlDatabase FWriter;
    std::unique_ptr<TestDatabase> FSqlite;
    std::unique_ptr<ServerTestTable> FServer;
    std::vector<std::unique_ptr<TQuery>> FQueries; // freed before the databases
};

// Reads all four columns plainly with the key first, as Goto() needs, so each field has a table
// column to be written to.
const char* const kQuery = "SELECT regno, banc, city, amount FROM %t ORDER BY regno";

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in its
// messages.
void PrintTo(Server s, std::ostream* os) { *os << (s == Server::SQLite ? "SQLite" : "PostgreSQL"); }

// Becomes the last part of the test's name, so it must be unique per server and free of
// punctuation.
std::string ServerName(const ::testing::TestParamInfo<Server>& info)
{
    return info.param == Server::SQLite ? "SQLite" : "PostgreSQL";
}

// ------------------------------------------------ changed by another user

struct Conflict {
    const char* name;
    int regno;
    const char* field;
    // Given as text for numeric fields too, since the tests assign it with setAsString().
    const char* value;
    QStringList writes; ///< the other user's, between the read and the post
};

// Each case changes the edited field's stored value or removes the row. KeysSwapped goes through
// -1 because the primary key must stay unique at each step: 3 becomes -1, 7 becomes 3, -1 becomes
// 7. Afterwards key 3 exists but belongs to Банк «Альфа», so a post that looked for the key alone
// would rename the wrong bank; the old banc, О'Кей, has to match as well.
const Conflict kConflicts[] = {
    {"EditedFieldChanged", 3, "banc", "Новое имя", {"UPDATE %t SET banc = 'Окей-2' WHERE regno = 3"}},
    {"EditedFieldCleared", 3, "city", "Казань", {"UPDATE %t SET city = NULL WHERE regno = 3"}},
    {"NullOfEditedFieldFilledIn", 7, "amount", "4.5", {"UPDATE %t SET amount = 2 WHERE regno = 7"}},
    {"KeysSwapped",
     3,
     "banc",
     "Новое имя",
     {"UPDATE %t SET regno = -1 WHERE regno = 3", "UPDATE %t SET regno = 3 WHERE regno = 7",
      "UPDATE %t SET regno = 7 WHERE regno = -1"}},
    {"RowDeleted", 3, "banc", "Новое имя", {"DELETE FROM %t WHERE regno = 3"}},
};

TEST_P(TQueryWriteBackTest, RowChangedByAnotherUserIsLeftAloneAndTheEditKept)
{
    for (const Conflict& c : kConflicts) {
        SCOPED_TRACE(c.name);
        // A new query per case, so that it reads the restored rows and not the records of the case
        // before.
        TQuery* q = Live(kQuery);
        Goto(q, c.regno);
        const std::string original = q->FieldByName(c.field)->AsString().toStdString();
        q->Edit();
        q->FieldByName(c.field)->setAsString(c.value);
        Write(c.writes);
        const Rows theirs = Stored();
        // Proves that the other user's statements had an effect; without that, the later
        // comparisons with theirs would show nothing.
        ASSERT_NE(theirs, kOriginal);

        EXPECT_EQ(MessageText([&] { q->Post(); }), "Record changed by another user");
        // A refused post leaves the edit open with the typed value, so the user can still copy it,
        // post again or cancel.
        EXPECT_EQ(q->State(), dsEdit);
        EXPECT_EQ(q->FieldByName(c.field)->AsString().toStdString(), c.value);
        EXPECT_EQ(q->FieldByName("regno")->AsInteger(), c.regno);
        EXPECT_EQ(Stored(), theirs);
        // Posting again changes nothing either; cancelling shows the record
        // as it was read.
        EXPECT_EQ(MessageText([&] { q->Post(); }), "Record changed by another user");
        q->Cancel();
        EXPECT_EQ(q->State(), dsBrowse);
        // Cancel goes back to the value read at Open(), not to the stored one: in
        // EditedFieldChanged the field shows О'Кей while the table holds Окей-2.
        EXPECT_EQ(q->FieldByName(c.field)->AsString().toStdString(), original);
        EXPECT_EQ(Stored(), theirs);

        // Back to the original rows for the next case.
        Write({"DELETE FROM %t", "INSERT INTO %t VALUES (3, 'О''Кей', 'Москва', 5),"
                                 " (7, 'Банк «Альфа»', 'Тверь', NULL), (9, 'Третий', 'Москва', 1)"});
        // Fatal, because the cases that follow would start from the wrong rows.
        ASSERT_EQ(Stored(), kOriginal);
    }
}

TEST_P(TQueryWriteBackTest, ChangesOfOtherColumnsOrRowsAreNoConflict)
{
    TQuery* q = Live(kQuery);
    Goto(q, 3);
    q->Edit();
    q->FieldByName("banc")->setAsString("Новое имя");
    // Touches row 3 only in columns the edit leaves alone. The post must write banc and nothing
    // else: sending the whole record would put back Москва and 5 over Омск and 6.
    Write({"UPDATE %t SET amount = 6, city = 'Омск' WHERE regno = 3",
           "UPDATE %t SET banc = 'Другой' WHERE regno = 7"});
    q->Post();
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Stored(), (Rows{"3|Новое имя|Омск|6", "7|Другой|Тверь|null", "9|Третий|Москва|1"}));

    // A null read is matched as null.
    Goto(q, 7);
    q->Edit();
    // In SQL "amount = NULL" is not true even for a null, so the old value needs a null-aware
    // comparison or this post would find no row.
    q->FieldByName("amount")->setAsString("4.5");
    q->Post();
    EXPECT_EQ(Stored()[1], "7|Другой|Тверь|4.5");

    // The key itself, with another field.
    Goto(q, 9);
    q->Edit();
    // The row has to be found by the key as it was read, 9, while 10 is written as the new one.
    q->FieldByName("regno")->setAsString("10");
    q->FieldByName("city")->Clear();
    q->Post();
    EXPECT_EQ(Stored()[2], "10|Третий|null|1");
}

// ------------------------------------------- columns and their base columns

struct ReadOnlyColumn {
    const char* name;
    const char* sql;
    const char* field;
    const char* value;
};

// Every alias here is also the name of a real column, so writing by field name would go through
// and store a wrong value: in row 3 the amount field shows 10 for a stored 5, and posting 8 would
// overwrite that 5. The key is read plainly in each query, so Edit() itself is allowed.
const ReadOnlyColumn kReadOnly[] = {
    {"FunctionNamedAsItsColumn", "SELECT regno, banc, upper(city) AS city FROM %t ORDER BY regno", "city", "Казань"},
    {"ArithmeticNamedAsItsColumn", "SELECT regno, banc, amount * 2 AS amount FROM %t ORDER BY regno", "amount", "8"},
    {"ConstantNamedAsAColumn", "SELECT regno, 'Москва' AS city, banc FROM %t ORDER BY regno", "city", "Казань"},
};

TEST_P(TQueryWriteBackTest, FieldThatReadsNoPlainColumnCannotBeModified)
{
    for (const ReadOnlyColumn& c : kReadOnly) {
        SCOPED_TRACE(c.name);
        TQuery* q = Live(c.sql);
        Goto(q, 3);
        const std::string original = q->FieldByName(c.field)->AsString().toStdString();
        q->Edit();
        q->FieldByName(c.field)->setAsString(c.value);
        // The refusal comes at Post(), not at Edit() or at the assignment, and it names the field
        // as the query calls it.
        EXPECT_EQ(MessageText([&] { q->Post(); }), "Field '" + std::string(c.field) + "' cannot be modified");
        EXPECT_EQ(q->State(), dsEdit);
        EXPECT_EQ(q->FieldByName(c.field)->AsString().toStdString(), c.value);
        EXPECT_EQ(Stored(), kOriginal);
        q->Cancel();
        EXPECT_EQ(q->FieldByName(c.field)->AsString().toStdString(), original);

        // The plain columns of the same query can still be edited.
        q->Edit();
        q->FieldByName("banc")->setAsString("Новое имя");
        q->Post();
        EXPECT_EQ(Stored()[0], "3|Новое имя|Москва|5");
        // Undone through the other connection, ready for the next case's new query.
        Write({"UPDATE %t SET banc = 'О''Кей' WHERE regno = 3"});
        ASSERT_EQ(Stored(), kOriginal);
    }
}

struct Renamed {
    const char* name;
    const char* sql;
    std::vector<std::pair<const char*, const char*>> edits; ///< field, value
    const char* stored; ///< row 3 afterwards
};

// In NamesSwapped the field banc reads city and the field city reads banc, so Казань must land in
// city and Новое имя in banc. Going by field names would give "3|Казань|Новое имя|5" instead. That
// query renames the key as well, so the row must be found through the column behind id.
const Renamed kRenamed[] = {
    {"CityAsBanc", "SELECT regno, city AS banc FROM %t", {{"banc", "Казань"}}, "3|О'Кей|Казань|5"},
    {"NamesSwapped",
     "SELECT regno AS id, city AS banc, banc AS city FROM %t ORDER BY 1",
     {{"banc", "Казань"}, {"city", "Новое имя"}},
     "3|Новое имя|Казань|5"},
    {"QuotedAlias", "SELECT regno, amount AS \"Сумма\" FROM %t", {{"Сумма", "6.5"}}, "3|О'Кей|Москва|6.5"},
};

TEST_P(TQueryWriteBackTest, RenamedColumnIsWrittenToTheColumnItReads)
{
    for (const Renamed& c : kRenamed) {
        SCOPED_TRACE(c.name);
        TQuery* q = Live(c.sql);
        Goto(q, 3);
        q->Edit();
        // All edits go into one record before the single post, so two renamed fields are written
        // together.
        for (const auto& [field, value] : c.edits)
            q->FieldByName(field)->setAsString(value);
        q->Post();
        EXPECT_EQ(q->State(), dsBrowse);
        // Rows 7 and 9 are compared too, to show that the update reached one row only.
        EXPECT_EQ(Stored(), (Rows{c.stored, kOriginal[1], kOriginal[2]}));
        // Resets all three columns because the cases change different ones.
        Write({"UPDATE %t SET banc = 'О''Кей', city = 'Москва', amount = 5 WHERE regno = 3"});
        ASSERT_EQ(Stored(), kOriginal);
    }
}

TEST_P(TQueryWriteBackTest, KeyThatIsAnExpressionRefusesEdit)
{
    // The expression yields the same numbers as the key, but it is not the column itself, so no
    // row can be identified by it. Unlike a computed field outside the key, this is refused as
    // early as Edit().
    TQuery* q = Live("SELECT regno + 0 AS regno, banc FROM %t");
    EXPECT_EQ(MessageText([&] { q->Edit(); }), "Query on database alias '" + FAlias.toStdString()
                                                  + "' cannot be edited: the key column regno of table "
                                                  + FTable.toStdString() + " is not among the query's columns");
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(Stored(), kOriginal);
}

TEST_P(TQueryWriteBackTest, TableGoneSinceTheReadRefusesEditWithTheDatabasesReason)
{
    TQuery* q = Live(kQuery);
    // On PostgreSQL the rename needs an exclusive lock, so it would wait here if the query's
    // connection still held a transaction open on the table. Both "%t" are replaced, which makes
    // the new name the table's name plus "_gone".
    Write({"ALTER TABLE %t RENAME TO %t_gone"});
    const std::string why = GetParam() == Server::SQLite
                                ? "no such table: " + FTable.toStdString()
                                : "relation \"" + FTable.toStdString() + "\" does not exist";
    EXPECT_EQ(MessageText([&] { q->Edit(); }),
              "Query on database alias '" + FAlias.toStdString() + "' cannot be edited: " + why);
    EXPECT_EQ(q->State(), dsBrowse);
    // After an error inside a transaction PostgreSQL rejects further commands until a rollback, so
    // the edit below also shows that the failed one left no such state behind.
    Write({"ALTER TABLE %t_gone RENAME TO %t"});
    // The connection goes on: the edit works once the table is back.
    q->Edit();
    q->FieldByName("city")->setAsString("Казань");
    q->Post();
    EXPECT_EQ(Stored()[0], "3|О'Кей|Казань|5");
}

// Runs every TEST_P above once per server.
INSTANTIATE_TEST_SUITE_P(Servers, TQueryWriteBackTest, ::testing::Values(Server::SQLite, Server::PostgreSQL),
                         ServerName);

// ------------------------------------------------------------- in the grid

class TQueryWriteBackGridTest : public ::testing::Test {
protected:
    TQueryWriteBackGridTest()
        : db("banks", {"regno INTEGER PRIMARY KEY", "banc TEXT NOT NULL", "city TEXT"},
             {{3, "O'Key", "Moscow"}, {7, "Alfa", "Tver"}})
    {
        // Collects the messages that reach the application's handler, so a test can compare them.
        // The lambda holds this, which is why the destructor has to clear the handler.
        Application.OnException = [this](const std::exception& e) { errors.emplace_back(e.what()); };
    }
    ~TQueryWriteBackGridTest() override { Application.OnException = nullptr; }

    /// The bank's row as stored: banc|city, read through a connection of
    /// the test's own.
    std::string Stored(int regno)
    {
        std::string row;
        {
            // The inner block destroys the query and the handle before removeDatabase() is called,
            // and removing the connection lets the next call add the same name again.
            QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", kWriter);
            c.setDatabaseName(db.FileName());
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            EXPECT_TRUE(q.exec(QString("SELECT banc, city FROM banks WHERE regno = %1").arg(regno)) && q.next());
            row = (q.value(0).toString() + "|" + q.value(1).toString()).toStdString();
        }
        QSqlDatabase::removeDatabase(kWriter);
        return row;
    }

    TestDatabase db;
    std::vector<std::string> errors;
};

TEST_F(TQueryWriteBackGridTest, RefusedPostIsReportedAndTheCellKeepsTheUsersText)
{
    // The key is selected although the grid does not show it, since the post needs it to find the
    // row.
    TQuery* q = db.NewQuery("SELECT regno, banc, upper(city) AS city FROM banks ORDER BY regno");
    q->setRequestLive(true);
    q->Open();
    TDataSource source;
    source.setDataSet(q);
    TDBGrid grid;
    // The model's columns follow these calls and not the query: 0 is banc and 1 is city.
    grid.AddColumn("banc", "Название банка", 200);
    grid.AddColumn("city", "Город", 100);
    grid.setDataSource(&source);
    grid.show();
    QAbstractItemModel* model = grid.model();

    // Another user renames the bank after the grid read it.
    db.Exec({"UPDATE banks SET banc = 'O''Key-2' WHERE regno = 3"});
    // One setData() call both edits and posts. The refusal comes back as false, with the message
    // going to the application's handler.
    EXPECT_FALSE(model->setData(model->index(0, 0), "Новое имя"));
    EXPECT_EQ(errors, std::vector<std::string>{"Record changed by another user"});
    EXPECT_EQ(q->State(), dsEdit);
    EXPECT_EQ(grid.CellText(0, 0).toStdString(), "Новое имя");
    EXPECT_EQ(Stored(3), "O'Key-2|Moscow");
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_EQ(q->State(), dsBrowse);
    // The cell returns to the name the grid read, not to the other user's O'Key-2.
    EXPECT_EQ(grid.CellText(0, 0).toStdString(), "O'Key");

    // A column the query computes: refused, the table unchanged.
    errors.clear();
    EXPECT_EQ(grid.CellText(1, 1).toStdString(), "TVER");
    // Row 1 can be edited only because Escape ended the edit of row 0. Storing by column name
    // would have replaced Tver with Kazan.
    EXPECT_FALSE(model->setData(model->index(1, 1), "Kazan"));
    EXPECT_EQ(errors, std::vector<std::string>{"Field 'city' cannot be modified"});
    EXPECT_EQ(grid.CellText(1, 1).toStdString(), "Kazan");
    EXPECT_EQ(Stored(7), "Alfa|Tver");
    QTest::keyClick(&grid, Qt::Key_Escape);
    EXPECT_EQ(q->State(), dsBrowse);
    EXPECT_EQ(grid.CellText(1, 1).toStdString(), "TVER");
}

} // namespace
