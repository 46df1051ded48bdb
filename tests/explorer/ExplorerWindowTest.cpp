// Sarnovel Explorer's window on real SQLite files: the source and its
// fields, a training run on the worker thread and its cancel, the map equal
// to the tool's, the model and the exports, the Russian captions.
#include "ExplorerWindow.h"
#include "PlaneBrowser.h"
#include "SourceFields.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"
#include "ToolRun.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QScrollBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace {

// Milliseconds, as QSignalSpy::wait takes them, so two minutes. A wait ends as soon as its signal
// arrives; the whole time passes only when the expected signal does not come, and the test then
// fails instead of hanging.
constexpr int Wait = 120000; // a generous bound on a run that takes well under a second

/// 90 records in three groups: id unique, code repeats, a and b real (b
/// NULL in every 15th record), n integer, note text.
std::vector<std::vector<QVariant>> groupRows()
{
    // The rows follow from i alone, so tests can call this again and compute their expected values
    // from it. For i = 14: g is 2, id 15, code "c0", n is 518 % 11 = 1, and b is NULL because 14 %
    // 15 is 14. The NULLs fall on i = 14, 29, 44, 59, 74 and 89, which leaves 84 complete records.
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < 90; ++i) {
        const int g = i % 3;
        // The sine moves a by at most 2 around 0, 10 or 20, and the cosine moves b by at most 1
        // around 0, -4 or -8. The three groups therefore never overlap in either field, and a map
        // trained on a and b has real structure to find.
        const double a = g * 10.0 + std::sin(i * 0.7) * 2.0;
        const double b = g * -4.0 + std::cos(i * 1.3);
        rows.push_back({i + 1, QStringLiteral("c%1").arg(i % 7), a, i % 15 == 14 ? QVariant() : QVariant(b),
                        (i * 37) % 11, QStringLiteral("note %1").arg(g)});
    }
    return rows;
}

// Gives each test a fresh database and a shown window in batch mode, with helpers that drive the
// window and the command line tool on the same records. Most tests open pts, set values in the
// window's own controls, train, and then compare what the window holds or writes with the tool's
// output or with values worked out from groupRows.
class ExplorerWindowTest : public ::testing::Test {
protected:
    // The recent files live in settings of this process alone: ctest runs
    // the tests of this file side by side, each in a process of its own.
    static void SetUpTestSuite()
    {
        // All of this has to come before the first QSettings object, since setPath does not affect
        // objects that exist already. Both formats are redirected, so the window's settings land
        // in the temporary folder whichever of the two it uses.
        QStandardPaths::setTestModeEnabled(true);
        settingsDir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
    }
    static void TearDownTestSuite() { settingsDir.reset(); }
    static inline std::unique_ptr<QTemporaryDir> settingsDir;

    void SetUp() override
    {
        // The tests of one process share the settings folder, so the list of recent databases left
        // by an earlier test is dropped before the new window can read it.
        QSettings().clear();
        db = std::make_unique<TestDatabase>(
            "pts", QStringList{"id INTEGER", "code TEXT", "a REAL", "b REAL", "n INTEGER", "note TEXT"}, groupRows());
        // A view beside the table, to show that views are listed too. The condition a > 5 drops
        // the whole first group, whose a is at most 2, and keeps the 60 records of the other two.
        db->Exec({"CREATE VIEW big AS SELECT id, a FROM pts WHERE a > 5"});
        window = std::make_unique<ExplorerWindow>();
        // In batch mode an error is only kept in lastError() and signalled by errorShown; without
        // it a message box opens as well.
        window->setBatchMode(true);
        window->show();
    }
    void TearDown() override
    {
        // The window goes first, while the database it has open still exists. The temporary folder
        // is a member and outlives both.
        window.reset();
        db.reset();
    }

    /// Opens pts, ticks a and b, keeps the suggested key (id).
    void openPoints(const QStringList& fields = {"a", "b"})
    {
        // ASSERT_ macros return from the function they stand in, so a helper that uses them must
        // return void.
        ASSERT_TRUE(window->openDatabase(db->FileName())) << window->lastError().toStdString();
        ASSERT_TRUE(window->selectTable("pts")) << window->lastError().toStdString();
        ASSERT_TRUE(window->setTrainFields(fields)) << window->lastError().toStdString();
    }

    void train()
    {
        // The spy is connected before the start so that no signal can be missed. The wait runs the
        // event loop, which the window needs to receive the results of its worker thread. A run
        // that is cancelled sends no trainingFinished, so this helper suits only runs that are
        // meant to complete.
        QSignalSpy finished(window.get(), &ExplorerWindow::trainingFinished);
        ASSERT_TRUE(window->startTraining()) << window->lastError().toStdString();
        ASSERT_TRUE(finished.wait(Wait)) << window->lastError().toStdString();
        ASSERT_NE(window->run(), nullptr);
    }

    /// The map stream of the shown run, as `--save-map` writes it.
    QByteArray mapBytes()
    {
        // The counter gives each call a file of its own, shown-1.map, shown-2.map and so on, so a
        // test may take the bytes before and after a step. SaveMap is the one output asked for.
        // There must be a shown run: run() is used without a check.
        const QString file = dir.filePath(QStringLiteral("shown-%1.map").arg(++files));
        TToolOptions o;
        o.SaveMap = file;
        window->run()->WriteOutputs(o);
        return ReadFileBytes(file);
    }

    /// `sarnovel train` on the same records with these further arguments.
    ToolRun tool(const QStringList& args)
    {
        // The database file and the table are fixed here, so callers pass only the training and
        // output arguments. Tests that compare bytes with the window must have pts open there.
        QStringList all = {"train", "--database", db->FileName(), "--table", "pts", "--quiet"};
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), all + args, QProcessEnvironment::systemEnvironment());
    }

    // Finds a control by its object name. The names used in these tests are thus a contract with
    // the window: renaming a control there gives a null pointer here, and most callers use the
    // result unchecked.
    template <class T> T* child(const char* name) { return window->findChild<T*>(QLatin1String(name)); }

    // Members are destroyed in reverse order, so the folder, declared first, is the last to go,
    // after the database and the window.
    QTemporaryDir dir;
    int files = 0;
    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<ExplorerWindow> window;
};

/// The options of a training run written out as the tool's arguments.
QStringList writtenOut(const TToolOptions& o)
{
    // Seventeen significant digits are enough to read back exactly the same double. Qt's default
    // of six would turn 1/3 into 0.333333, and the tool would then train with another rate or
    // radius than the window and give a different map.
    auto real = [](double v) { return QString::number(v, 'g', 17); };
    // The optional values are dereferenced unchecked, so the options must be filled in completely,
    // as trainOptions() returns them. The last branch of each choice below takes every value not
    // named before it: an enumerator added later would silently be written as "random", "none",
    // "zero" or the like until it gets a branch here.
    QStringList args = {"--fields", o.Fields->join(','), "--xdim", QString::number(*o.XDim), "--ydim",
                        QString::number(*o.YDim), "--grid", *o.GridType == gtHexagonal ? "hex" : "rect"};
    // The key alone may be absent, when the user picks none; the argument is then left out
    // altogether.
    if (o.Key)
        args << "--key" << *o.Key;
    args << "--init" << (*o.InitializeType == itLinear ? "pca" : *o.InitializeType == itSamples ? "samples" : "random");
    args << "--scale" << (o.Scale == TScaleMethod::ZScore ? "z" : o.Scale == TScaleMethod::Range ? "range" : "none");
    args << "--nulls" << (o.Nulls == TNullPolicy::Skip ? "skip" : o.Nulls == TNullPolicy::Fail ? "fail" : "zero");
    args << "--schedule" << (*o.TrainType == ttLinear ? "linear" : "backprop");
    args << "--rate" << real(*o.TrainRateInit) + ',' + real(*o.TrainRateEnd);
    args << "--radius" << real(*o.NeighborhoodInit) + ',' + real(*o.NeighborhoodEnd);
    args << "--train-epoch" << QString::number(*o.TrainEpoch) << "--epochs" << QString::number(*o.EpochCounter);
    args << "--clusters" << (o.ClustersAuto ? QStringLiteral("auto") : QString::number(*o.NumberOfClusters));
    args << "--restarts" << QString::number(o.ClusterRestarts) << "--seed" << QString::number(o.Seed);
    return args;
}

} // namespace

// ---------------------------------------------------------------- the source

TEST_F(ExplorerWindowTest, DescribesEveryFieldOfTheSource)
{
    // Calls the field description directly, without the window, on a query over the whole table.
    TQuery* q = db->Open("SELECT * FROM pts");
    const TSourceFields f = DescribeSourceFields(*q);
    EXPECT_EQ(f.Records, 90);
    struct Expected {
        const char* name;
        const char* type;
        bool numeric, unique;
        int nulls;
    };
    // The facts follow from groupRows: code has only seven values, n eleven and note three, so
    // none of them is unique, while a differs in every record. The field b holds six NULLs and is
    // expected not to be unique.
    const Expected expected[] = {{"id", "integer", true, true, 0},   {"code", "text", false, false, 0},
                                 {"a", "real", true, true, 0},       {"b", "real", true, false, 6},
                                 {"n", "integer", true, false, 0},   {"note", "text", false, false, 0}};
    ASSERT_EQ(f.Fields.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(f.Fields[i].Name.toStdString(), expected[i].name);
        EXPECT_EQ(f.Fields[i].Type.toStdString(), expected[i].type);
        EXPECT_EQ(f.Fields[i].Numeric, expected[i].numeric);
        EXPECT_EQ(f.Fields[i].Unique, expected[i].unique);
        EXPECT_EQ(f.Fields[i].Nulls, expected[i].nulls);
    }
    // The ranges as the values read: numbers for numbers, texts for texts.
    EXPECT_EQ(f.Fields[0].Min, "1");
    EXPECT_EQ(f.Fields[0].Max, "90");
    EXPECT_EQ(f.Fields[1].Min, "c0");
    EXPECT_EQ(f.Fields[1].Max, "c6");
    // The field n shows that numbers are compared as numbers: its values run from 0 to 10, and
    // compared as texts the largest would be "9".
    EXPECT_EQ(f.Fields[4].Min, "0");
    EXPECT_EQ(f.Fields[4].Max, "10");
    // The limits of a are computed again from the same rows and written with 15 significant
    // digits, the form the description uses; another precision would give other texts and fail the
    // comparison.
    double low = 1e9, high = -1e9;
    for (const auto& row : groupRows()) {
        low = std::min(low, row[2].toDouble());
        high = std::max(high, row[2].toDouble());
    }
    EXPECT_EQ(f.Fields[2].Min, QString::number(low, 'g', 15));
    EXPECT_EQ(f.Fields[2].Max, QString::number(high, 'g', 15));
    EXPECT_EQ(f.NumericNames(), QStringList({"id", "a", "b", "n"}));
    // The unique fields come first and the rest after them, each part in the order of the columns.
    // That is why a stands before code here although code is the earlier column.
    EXPECT_EQ(f.KeyCandidates(), QStringList({"id", "a", "code", "b", "n", "note"}));
}

TEST_F(ExplorerWindowTest, OpensADatabaseAndShowsTheFieldsOfATable)
{
    ASSERT_TRUE(window->openDatabase(db->FileName()));
    EXPECT_EQ(window->tables(), QStringList({"big", "pts"}));
    auto* tables = child<QComboBox>("tables");
    ASSERT_NE(tables, nullptr);
    EXPECT_EQ(tables->count(), 2);
    // Opening a database only lists its tables; there is a source only once a table or a statement
    // has been chosen.
    EXPECT_FALSE(window->hasSource());
    EXPECT_EQ(window->recentDatabases(), QStringList({QFileInfo(db->FileName()).absoluteFilePath()}));

    ASSERT_TRUE(window->selectTable("pts"));
    auto* fields = child<QTableWidget>("fields");
    ASSERT_EQ(fields->rowCount(), 6);
    // name, type, NULLs, min, max; check boxes on the numeric fields alone
    EXPECT_EQ(fields->item(3, 0)->text(), "b");
    EXPECT_EQ(fields->item(3, 1)->text(), "real");
    EXPECT_EQ(fields->item(3, 2)->text(), "6");
    EXPECT_EQ(fields->item(0, 3)->text(), "1");
    EXPECT_EQ(fields->item(0, 4)->text(), "90");
    // The rows follow the columns of pts: 0, 2, 3 and 4 are id, a, b and n, while 1 and 5 are the
    // texts code and note.
    for (int row : {0, 2, 3, 4})
        EXPECT_TRUE(fields->item(row, 0)->flags() & Qt::ItemIsUserCheckable) << row;
    for (int row : {1, 5})
        EXPECT_FALSE(fields->item(row, 0)->flags() & Qt::ItemIsUserCheckable) << row;

    // The unique fields first, marked, then the others, then none; the
    // first unique one is suggested.
    auto* key = child<QComboBox>("key");
    QStringList items;
    for (int i = 0; i < key->count(); ++i)
        items << key->itemText(i);
    EXPECT_EQ(items, QStringList({"id (unique)", "a (unique)", "code", "b", "n", "note", "(none)"}));
    EXPECT_EQ(window->keyField(), "id");

    // A tick on a check box is a training field.
    fields->item(2, 0)->setCheckState(Qt::Checked);
    // Nothing is ticked when a table is opened, so the one tick made here is the whole list.
    EXPECT_EQ(window->trainFields(), QStringList({"a"}));
}

TEST_F(ExplorerWindowTest, OpensADatabaseAlias)
{
    // A source opened by alias keeps the alias and leaves Database empty. The refused alias at the
    // end must not touch this state, so the good alias is checked once more after the failure.
    ASSERT_TRUE(window->openAlias(db->Alias())) << window->lastError().toStdString();
    EXPECT_EQ(window->tables(), QStringList({"big", "pts"}));
    ASSERT_TRUE(window->selectTable("big"));
    EXPECT_EQ(window->source().Alias, db->Alias());
    EXPECT_TRUE(window->source().Database.isEmpty());
    EXPECT_EQ(window->sourceFields().NumericNames(), QStringList({"id", "a"}));
    EXPECT_FALSE(window->openAlias("no-such-alias"));
    EXPECT_EQ(window->lastError(), "Database alias 'no-such-alias' is not defined");
    EXPECT_EQ(window->source().Alias, db->Alias());
}

TEST_F(ExplorerWindowTest, RemembersTheLastEightDatabasesLatestFirst)
{
    QStringList opened;
    for (int i = 0; i < 10; ++i) {
        // Ten files are needed to overflow a list of eight. Each copy has a path of its own, and
        // the list is kept by absolute path. The expected list is built by prepending, so copy9 is
        // at index 0 and copy6 at index 3.
        const QString copy = dir.filePath(QStringLiteral("copy%1.sqlite").arg(i));
        ASSERT_TRUE(QFile::copy(db->FileName(), copy));
        ASSERT_TRUE(window->openDatabase(copy));
        opened.prepend(QFileInfo(copy).absoluteFilePath());
    }
    // opening one again brings it to the top, once
    ASSERT_TRUE(window->openDatabase(opened[3]));
    // After the move the order is 6, 9, 8, 7, 5, 4, 3, 2, 1, 0, and the first eight end with
    // copy2. Were the reopened file added a second time instead of moved, copy2 would be pushed
    // out and copy6 would appear twice.
    opened.move(3, 0);
    EXPECT_EQ(window->recentDatabases(), opened.mid(0, 8));
    // and a new window offers the same list in its menu
    ExplorerWindow next;
    // This window never opened a file itself, so what its menu shows can only have come from the
    // stored settings. Triggering the second entry must open copy9, which proves that the entries
    // are wired to their own paths.
    QMenu* recent = nullptr;
    for (QMenu* m : next.findChildren<QMenu*>())
        if (m->title() == "&Recent")
            recent = m;
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->actions().size(), 8);
    EXPECT_TRUE(recent->actions()[0]->text().endsWith(opened[0]));
    recent->actions()[1]->trigger();
    EXPECT_EQ(next.source().Database, opened[1]);
}

TEST_F(ExplorerWindowTest, TakesTheUsersOwnSelect)
{
    ASSERT_TRUE(window->openDatabase(db->FileName()));
    ASSERT_TRUE(window->selectQuery("SELECT code, a * 2 AS a2 FROM pts WHERE b IS NULL"));
    // The records with a NULL in b have i = 14, 29, 44, 59, 74 and 89. Their i % 7 is 0, 1, 2, 3,
    // 4 and 5, so code, which repeats in the full table, is unique in this result.
    EXPECT_EQ(window->sourceFields().Records, 6);
    ASSERT_EQ(window->sourceFields().Fields.size(), 2u);
    EXPECT_EQ(window->sourceFields().NumericNames(), QStringList({"a2"}));
    EXPECT_EQ(window->source().Sql, "SELECT code, a * 2 AS a2 FROM pts WHERE b IS NULL");
    EXPECT_TRUE(window->source().Table.isEmpty());
    // Both are unique among these six; the first is suggested.
    EXPECT_EQ(window->keyField(), "code");
}

TEST_F(ExplorerWindowTest, NamesTheCauseOfEveryRefusalAndKeepsWhatWasOpen)
{
    ASSERT_TRUE(window->openDatabase(db->FileName()));
    ASSERT_TRUE(window->selectTable("pts"));
    const QString missing = db->Dir() + "/missing.sqlite";
    struct Case {
        const char* what;
        std::function<bool()> act;
        QString message;
    };
    // An empty message means that the text is not compared in the loop; two of those errors are
    // checked after it by a fragment. The order matters for the last case: it is refused for want
    // of fields only because the cases before it ticked nothing. In particular, {"a", "zz"} must
    // not leave a ticked when zz is refused.
    const Case cases[] = {
        {"missing file", [&] { return window->openDatabase(missing); },
         QStringLiteral("Database file '%1' does not exist").arg(missing)},
        {"unknown table", [&] { return window->selectTable("nope"); }, QString()},
        {"bad SQL", [&] { return window->selectQuery("SELECT nonsense FROM pts"); }, QString()},
        {"unknown field", [&] { return window->setTrainFields({"a", "zz"}); },
         "Field zz not found; the numeric fields are: id, a, b, n"},
        {"text field", [&] { return window->setTrainFields({"note"}); },
         "Field note is not numeric; the numeric fields are: id, a, b, n"},
        {"no fields", [&] { return window->startTraining(); }, "Tick at least one numeric field to train on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new spy for each case starts from zero, so a count of one means that this refusal was
        // reported exactly once.
        QSignalSpy shown(window.get(), &ExplorerWindow::errorShown);
        EXPECT_FALSE(c.act());
        ASSERT_EQ(shown.count(), 1);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(window->lastError(), c.message);
        }
        // what was open stays open
        EXPECT_EQ(window->source().Table, "pts");
        EXPECT_EQ(window->sourceFields().Fields.size(), 6u);
        EXPECT_TRUE(window->trainFields().isEmpty());
    }
    // The table's and the statement's errors are the dataset layer's own.
    EXPECT_FALSE(window->selectTable("nope"));
    EXPECT_NE(window->lastError().indexOf("nope"), -1) << window->lastError().toStdString();
    EXPECT_FALSE(window->selectQuery("SELECT nonsense FROM pts"));
    EXPECT_NE(window->lastError().indexOf("nonsense"), -1) << window->lastError().toStdString();
}

TEST_F(ExplorerWindowTest, ShowsAnErrorInAMessageBoxOutsideBatchMode)
{
    window->setBatchMode(false);
    const QString missing = db->Dir() + "/missing.sqlite";
    EXPECT_FALSE(window->openDatabase(missing));
    // The box must not block: openDatabase has already returned false while the box is still on
    // the screen. A box run in a loop of its own would hold the test at that call, with nobody to
    // close it.
    auto* box = window->findChild<QMessageBox*>("errorBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), QStringLiteral("Database file '%1' does not exist").arg(missing));
    box->close();
}

// ---------------------------------------------------------------- training

TEST_F(ExplorerWindowTest, FillsTheSettingsWithTheToolsAutomaticChoices)
{
    openPoints();
    const TToolOptions o = window->trainOptions();
    // The expected values come from the same function the tool uses, given the window's source,
    // fields and key. They are not written out as numbers, so a change in the automatic rules
    // needs no change here.
    TToolOptions given = window->source();
    given.Command = TToolCommand::Train;
    given.Fields = QStringList({"a", "b"});
    given.Key = QStringLiteral("id");
    const TToolOptions chosen = ToolAutoOptions(given);
    EXPECT_EQ(o.XDim, chosen.XDim);
    EXPECT_EQ(o.YDim, chosen.YDim);
    EXPECT_EQ(*o.InitializeType, itLinear);
    EXPECT_EQ(o.Scale, TScaleMethod::ZScore);
    EXPECT_EQ(o.Nulls, TNullPolicy::Skip);
    EXPECT_TRUE(o.ClustersAuto);
    EXPECT_EQ(o.ClusterRestarts, 10);
    EXPECT_EQ(o.NeighborhoodInit, chosen.NeighborhoodInit);
    EXPECT_EQ(child<QSpinBox>("clusters")->text(), "auto");

    // An edit by hand stays until the fields change or the button is pressed.
    child<QSpinBox>("xdim")->setValue(3);
    // The edited value must be seen to hold first; otherwise the check after
    // applyAutomaticChoices() would also pass for a window that ignores edits.
    EXPECT_EQ(*window->trainOptions().XDim, 3);
    ASSERT_TRUE(window->applyAutomaticChoices());
    EXPECT_EQ(window->trainOptions().XDim, chosen.XDim);
    child<QSpinBox>("xdim")->setValue(3);
    // Changing the fields overwrites the hand-set 3, because the automatic choices are made for
    // the fields that are ticked.
    ASSERT_TRUE(window->setTrainFields({"a", "b", "n"}));
    given.Fields = QStringList({"a", "b", "n"});
    EXPECT_EQ(window->trainOptions().XDim, ToolAutoOptions(given).XDim);
}

TEST_F(ExplorerWindowTest, TrainsTheSameMapAsTheTool)
{
    openPoints();
    child<QSpinBox>("epochs")->setValue(3000);
    child<QSpinBox>("trainEpoch")->setValue(1500);
    window->findChild<QLineEdit*>("seed")->setText("7");
    train();
    const QByteArray shown = mapBytes();
    ASSERT_FALSE(shown.isEmpty());

    const QString file = dir.filePath("tool.map");
    // The options are read back from the window and handed to the tool in full, so both run with
    // equal values, the seed 7 included. Equal bytes then mean that the window's worker thread
    // trains exactly as the tool does.
    const ToolRun r = tool(writtenOut(window->trainOptions()) << "--save-map" << file);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFileBytes(file), shown);

    // The automatic choices are the tool's --auto.
    window->applyAutomaticChoices();
    // The seed is set again, so the comparison does not depend on whether the automatic choices
    // touch it. The tool gets no epochs here: the window must have replaced the 3000 and 1500 set
    // by hand above, or the two maps would differ.
    window->findChild<QLineEdit*>("seed")->setText("7");
    train();
    const QString autoFile = dir.filePath("auto.map");
    const ToolRun a = tool({"--fields", "a,b", "--key", "id", "--auto", "--seed", "7", "--save-map", autoFile});
    ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
    EXPECT_EQ(ReadFileBytes(autoFile), mapBytes());

    EXPECT_TRUE(window->planeBrowser()->hasMap());
    EXPECT_NE(window->reportText().indexOf("Quantization error: "), -1);
    EXPECT_NE(window->reportText().indexOf("\"mapSha256\""), -1);
}

TEST_F(ExplorerWindowTest, ShowsProgressStaysResponsiveAndDisablesTheInputs)
{
    openPoints();
    child<QSpinBox>("epochs")->setValue(40000);
    child<QSpinBox>("trainEpoch")->setValue(20000);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    // A timer of zero interval fires on each turn of the event loop. If the training held the main
    // thread, ticks would still be 0 when the progress arrives. The start value of -1 also fails
    // the later check when no progress is signalled at all.
    ticker.start(0);
    QSignalSpy progress(window.get(), &ExplorerWindow::trainingProgress);
    QSignalSpy finished(window.get(), &ExplorerWindow::trainingFinished);
    int ticksAtProgress = -1;
    bool checked = false, disabledDuring = false;
    // The controls are looked at once, at the first progress signal, when the run is surely under
    // way. The lambda refers to locals of the test, so the run must end before the test returns,
    // as the wait below ensures.
    QObject::connect(window.get(), &ExplorerWindow::trainingProgress, [&](int, double) {
        // the timer's ticks up to the latest step shown, the last before the run ends
        ticksAtProgress = ticks;
        if (!checked) {
            checked = true;
            disabledDuring = !child<QSpinBox>("xdim")->isEnabled() && !child<QComboBox>("tables")->isEnabled() &&
                             !window->findChild<QAction*>("train")->isEnabled() &&
                             window->findChild<QAction*>("cancelTraining")->isEnabled();
        }
    });
    ASSERT_TRUE(window->startTraining());
    EXPECT_TRUE(window->isTraining());
    EXPECT_FALSE(window->startTraining()); // one run at a time
    ASSERT_TRUE(finished.wait(Wait));
    EXPECT_GT(ticksAtProgress, 0); // the event loop ran while the map trained
    EXPECT_TRUE(disabledDuring);
    ASSERT_FALSE(progress.isEmpty());
    // The last step is always reported, whatever steps are skipped before it; otherwise the bar
    // would stop short of its maximum of 40000.
    EXPECT_EQ(progress.last().at(0).toInt(), 40000);
    auto* bar = child<QProgressBar>("progressBar");
    EXPECT_EQ(bar->maximum(), 40000);
    EXPECT_EQ(bar->value(), 40000);
    EXPECT_TRUE(child<QSpinBox>("xdim")->isEnabled());
    EXPECT_FALSE(window->findChild<QAction*>("cancelTraining")->isEnabled());
}

TEST_F(ExplorerWindowTest, ACancelledTrainingLeavesTheMapAsItWas)
{
    openPoints();
    child<QSpinBox>("epochs")->setValue(2000);
    child<QSpinBox>("trainEpoch")->setValue(1000);
    train();
    // The address is kept, not only the contents: after the cancel the window must still hold this
    // very run, not an equal one made anew.
    TToolRun* before = window->run();
    const QByteArray map = mapBytes();
    const QString report = window->reportText();

    // Far more epochs than can pass before the first progress signal is handled, so the cancel
    // comes in the middle of the run. With a small number the run could finish first, and the wait
    // for trainingCancelled would fail.
    child<QSpinBox>("epochs")->setValue(50000000);
    QSignalSpy cancelled(window.get(), &ExplorerWindow::trainingCancelled);
    bool asked = false;
    // Connected only after the first training, which would otherwise be cancelled too. The flag
    // asks for the cancel once, although more progress signals may still arrive.
    QObject::connect(window.get(), &ExplorerWindow::trainingProgress, [&](int, double) {
        if (!asked) {
            asked = true;
            window->findChild<QAction*>("cancelTraining")->trigger(); // Esc
        }
    });
    ASSERT_TRUE(window->startTraining());
    ASSERT_TRUE(cancelled.wait(Wait));
    EXPECT_FALSE(window->isTraining());
    EXPECT_EQ(window->run(), before);
    EXPECT_EQ(mapBytes(), map);
    EXPECT_EQ(window->reportText(), report);
    EXPECT_EQ(child<QLabel>("epochLabel")->text(), "Training cancelled");
    EXPECT_EQ(window->findChild<QAction*>("cancelTraining")->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(window->findChild<QAction*>("train")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
}

// ---------------------------------------------------------------- model and exports

TEST_F(ExplorerWindowTest, AModelSavedAndOpenedAgainGivesTheSameMap)
{
    openPoints();
    child<QSpinBox>("epochs")->setValue(2000);
    child<QSpinBox>("trainEpoch")->setValue(1000);
    train();
    const QByteArray map = mapBytes();
    const QString model = dir.filePath("pts.model");
    ASSERT_TRUE(window->saveModel(model)) << window->lastError().toStdString();
    const QString assignments = dir.filePath("trained.csv");
    ASSERT_TRUE(window->exportAssignments(assignments));

    // A second window shares nothing with the first but the files, so an equal result must come
    // from the saved model. It needs the same source open before the model, because the model is
    // applied to that source's records.
    ExplorerWindow other;
    other.setBatchMode(true);
    ASSERT_TRUE(other.openDatabase(db->FileName()));
    ASSERT_TRUE(other.selectTable("pts"));
    ASSERT_TRUE(other.openModel(model)) << other.lastError().toStdString();
    ASSERT_NE(other.run(), nullptr);
    // A mapping run writes no map stream: its report names the map by its hash.
    EXPECT_EQ(other.run()->Report().value("mapSha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(map, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(other.run()->Report().value("mapSha256"), window->run()->Report().value("mapSha256"));
    const QString mapped = dir.filePath("mapped.csv");
    ASSERT_TRUE(other.exportAssignments(mapped));
    // Equal files mean that each record lands in the same cell and the same cluster data is
    // written, whether the map was trained or read back.
    EXPECT_EQ(ReadFileBytes(mapped), ReadFileBytes(assignments));
    EXPECT_TRUE(other.planeBrowser()->hasMap());

    // A damaged model is refused with the tool's message; the map stays.
    const QString damaged = dir.filePath("damaged.model");
    WriteFileBytes(damaged, "{ not json");
    // The run on display is noted before the damaged file is tried, to show that a refused model
    // does not clear or replace it.
    TToolRun* shown = other.run();
    EXPECT_FALSE(other.openModel(damaged));
    EXPECT_TRUE(other.lastError().startsWith(QStringLiteral("Model file '%1' is damaged").arg(damaged)))
        << other.lastError().toStdString();
    EXPECT_EQ(other.run(), shown);
}

TEST_F(ExplorerWindowTest, ExportsAreTheToolsBytes)
{
    openPoints();
    child<QSpinBox>("epochs")->setValue(2000);
    child<QSpinBox>("trainEpoch")->setValue(1000);
    // A fixed number of clusters and a single restart take the other branch of writtenOut, where
    // --clusters gets a number instead of "auto".
    child<QSpinBox>("clusters")->setValue(4);
    child<QSpinBox>("restarts")->setValue(1);
    train();
    const QString csv = dir.filePath("w.csv"), html = dir.filePath("w.html");
    ASSERT_TRUE(window->exportAssignments(csv));
    ASSERT_TRUE(window->exportHtml(html));
    const QString toolCsv = dir.filePath("t.csv"), toolHtml = dir.filePath("t.html");
    const ToolRun r = tool(writtenOut(window->trainOptions()) << "--assignments" << toolCsv << "--html" << toolHtml);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(ReadFileBytes(csv), ReadFileBytes(toolCsv));
    // Guards against two empty files passing as equal.
    EXPECT_FALSE(ReadFileBytes(csv).isEmpty());
    EXPECT_EQ(ReadFileBytes(html), ReadFileBytes(toolHtml));
    const QString figures = dir.filePath("w-figures"), toolFigures = dir.filePath("t-figures");
    ASSERT_TRUE(window->exportFigures(figures)) << window->lastError().toStdString();
    const ToolRun f = tool(writtenOut(window->trainOptions()) << "--figures" << toolFigures);
    ASSERT_EQ(f.exitCode, 0) << f.err.toStdString();
    const QStringList names = QDir(toolFigures).entryList(QDir::Files, QDir::Name);
    EXPECT_TRUE(names.contains("overview.svg"));
    // The lists of names are compared before the contents, since the loop below goes through the
    // tool's names only and would not notice an extra file written by the window.
    EXPECT_EQ(QDir(figures).entryList(QDir::Files, QDir::Name), names);
    for (const QString& name : names)
        EXPECT_EQ(ReadFileBytes(figures + '/' + name), ReadFileBytes(toolFigures + '/' + name)) << name.toStdString();

    // The table: written once, refused again unless replaced, the rows the
    // assignments' own.
    EXPECT_FALSE(window->tableExists("cells"));
    ASSERT_TRUE(window->exportTable("cells", false)) << window->lastError().toStdString();
    EXPECT_TRUE(window->tableExists("cells"));
    // The second argument permits replacing. The refusal without it is told by the message, and
    // the same name then succeeds with true.
    EXPECT_FALSE(window->exportTable("cells", false));
    EXPECT_NE(window->lastError().indexOf("Table 'cells' already exists"), -1) << window->lastError().toStdString();
    ASSERT_TRUE(window->exportTable("cells", true)) << window->lastError().toStdString();
    // A separate named connection reads the file as another program would. The query lives in the
    // inner block so that it is gone before the connection is, and the handle is reset before
    // removeDatabase, which warns and breaks the connection if a copy is still in use.
    QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "explorer-check");
    {
        check.setDatabaseName(db->FileName());
        ASSERT_TRUE(check.open());
        QSqlQuery q(check);
        ASSERT_TRUE(q.exec("SELECT count(*) FROM cells"));
        ASSERT_TRUE(q.next());
        // Six of the 90 records have a NULL in b and are skipped. The count also shows that the
        // second export replaced the rows: appending would give 168.
        EXPECT_EQ(q.value(0).toInt(), 84); // the records without a NULL
        check.close();
    }
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase("explorer-check");
}

// ---------------------------------------------------------------- language

TEST_F(ExplorerWindowTest, ShowsTheRussianCaptionsUnderARussianLocale)
{
    // The default locale is global to the process. It is changed only while the translation is
    // chosen and the window built, and put back before the first assertion that could leave the
    // test.
    const QLocale was;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QObject holder;
    const bool installed = InstallExplorerTranslation(&holder);
    ExplorerWindow russian;
    QLocale::setDefault(was);
    ASSERT_TRUE(installed);
    const QList<QAction*> menus = russian.menuBar()->actions();
    ASSERT_GE(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QString::fromUtf8("&Файл"));
    EXPECT_EQ(menus[2]->text(), QString::fromUtf8("&Экспорт"));
    EXPECT_EQ(russian.findChild<QSpinBox*>("xdim")->toolTip(), QString::fromUtf8("нейронов в строке (1..200)"));
    EXPECT_EQ(russian.findChild<QPushButton*>("trainButton")->text(), QString::fromUtf8("Обучить"));
    // the plane browser's captions too
    QStringList boxes;
    // The captions are collected first, so that a failure prints what the boxes really say.
    for (QCheckBox* box : russian.planeBrowser()->findChildren<QCheckBox*>())
        boxes << box->text();
    EXPECT_TRUE(boxes.contains(QString::fromUtf8("Все записи"))) << boxes.join(", ").toStdString();
    // The longer captions widen the left pane instead of hiding its foot
    // behind a sideways scroll bar.
    russian.resize(1440, 1000);
    russian.show();
    // Whether a scroll bar shows is settled by the layout, which is only final once the window is
    // on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&russian));
    auto* left = russian.findChild<QScrollArea*>("sourceAndSettings");
    ASSERT_NE(left, nullptr);
    EXPECT_FALSE(left->horizontalScrollBar()->isVisible());
    // and the English ones once the translators are gone
    for (QTranslator* t : holder.findChildren<QTranslator*>())
        QCoreApplication::removeTranslator(t);
    ExplorerWindow english;
    EXPECT_EQ(english.menuBar()->actions()[0]->text(), "&File");
}

// ---------------------------------------------------------------- linked selection

namespace {

/// The ids of the records in each cell, from the assignments file.
std::map<std::pair<int, int>, QStringList> cellsOf(const QByteArray& csv)
{
    std::map<std::pair<int, int>, QStringList> cells;
    const QList<QByteArray> lines = csv.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].trimmed().split(',');
        if (f.size() < 4)
            continue;
        cells[{f[2].toInt(), f[3].toInt()}] << QString::fromUtf8(f[0]);
    }
    return cells;
}

} // namespace

TEST_F(ExplorerWindowTest, AClickOnAPlaneListsItsRecordsAndAKeyLightsItsCell)
{
    openPoints();
    child<QSpinBox>("epochs")->setValue(2000);
    child<QSpinBox>("trainEpoch")->setValue(1000);
    train();
    const QString csv = dir.filePath("cells.csv");
    ASSERT_TRUE(window->exportAssignments(csv));
    // The assignments file serves as the independent answer: what the browser lists after a click
    // is compared with it, not with the browser's own data.
    const auto cells = cellsOf(ReadFileBytes(csv));
    ASSERT_FALSE(cells.empty());

    PlaneBrowser* browser = window->planeBrowser();
    QWidget* umatrix = browser->planeView("UMatrix");
    ASSERT_NE(umatrix, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::sendPostedEvents(); // the planes' layout
    ASSERT_TRUE(umatrix->isVisible());

    QSignalSpy selected(browser, &PlaneBrowser::cellSelected);
    // Cells at a quarter and at three quarters of the plane, so that the
    // second click changes the cell whatever the map's size.
    for (const QPoint at : {QPoint(umatrix->width() / 4, umatrix->height() / 4),
                            QPoint(umatrix->width() * 3 / 4, umatrix->height() * 3 / 4)}) {
        // The view draws through a control of its own inside it.
        QWidget* target = umatrix->childAt(at) ? umatrix->childAt(at) : umatrix;
        // The point is given in the view's coordinates and must be converted to those of the
        // control that takes the click. In a view 400 by 300 the two clicks fall at (100, 75) and
        // (300, 225).
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(umatrix, at));
        const QPoint cell = browser->selectedCell();
        SCOPED_TRACE(QStringLiteral("cell (%1, %2)").arg(cell.x()).arg(cell.y()).toStdString());
        ASSERT_GE(cell.x(), 0);
        EXPECT_EQ(window->run()->DBSOM().VizSelX(), cell.x());
        EXPECT_EQ(window->run()->DBSOM().VizSelY(), cell.y());
        QAbstractItemModel* records = browser->recordsView()->model();
        QStringList ids;
        for (int r = 0; r < records->rowCount(); ++r)
            ids << records->index(r, 0).data().toString();
        // A click may hit a cell that holds no record. Such a cell is missing from the map, and
        // the list must then be empty. For the others the order of the keys has to match the file
        // as well.
        const auto it = cells.find({cell.x(), cell.y()});
        EXPECT_EQ(ids, it == cells.end() ? QStringList() : it->second);
    }
    // One signal for each click, counted before the keys below are selected.
    EXPECT_EQ(selected.count(), 2);

    // Every record's key lights the cell the assignments put it in.
    for (const auto& [cell, ids] : cells) {
        // One key speaks for each cell, the last one listed. Cells appear in the map only with at
        // least one record, so last() always has something to return.
        ASSERT_TRUE(browser->selectKey(ids.last()));
        EXPECT_EQ(browser->selectedCell(), QPoint(cell.first, cell.second)) << ids.last().toStdString();
    }
}

// ---------------------------------------------------------------- keyboard and captions

TEST_F(ExplorerWindowTest, EveryActionHasAShortcutOrAMnemonic)
{
    int actions = 0;
    QList<QMenu*> menus;
    for (QAction* top : window->menuBar()->actions())
        menus << top->menu();
    // The list grows while it is walked, so submenus found on the way are visited in their turn.
    // The loop goes by index and reads the size again each time; iterators would not survive the
    // appending.
    for (int i = 0; i < menus.size(); ++i)
        for (QAction* a : menus[i]->actions())
            if (a->menu())
                menus << a->menu();
    for (QMenu* menu : menus) {
        SCOPED_TRACE(menu->title().toStdString());
        EXPECT_TRUE(menu->title().contains('&'));
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || a->menu())
                continue;
            ++actions;
            EXPECT_TRUE(!a->shortcut().isEmpty() || a->text().contains('&')) << a->text().toStdString();
        }
    }
    // Keeps the test from passing on empty menus, where the loop above would check nothing.
    EXPECT_GE(actions, 12);
    // Shortcuts are not given twice.
    QStringList seen;
    // All actions of the window are searched, including those in no menu. Qt runs neither of two
    // enabled actions that share a shortcut in the same window, so a duplicate would make both
    // keys dead.
    for (QAction* a : window->findChildren<QAction*>())
        if (!a->shortcut().isEmpty()) {
            EXPECT_FALSE(seen.contains(a->shortcut().toString())) << a->shortcut().toString().toStdString();
            seen << a->shortcut().toString();
        }
}

TEST(ExplorerTranslationTest, EveryCaptionHasItsRussianText)
{
    // The unit has no data folder of its own: the path is cleaned, not walked.
    QFile ts(QDir::cleanPath(QStringLiteral(SARNOVEL_TEST_DATA_DIR "/../../../explorer/translations/sarnovel-explorer_ru.ts")));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ts.readAll());
    // In Qt's translation files "unfinished" marks a text that is not yet accepted, and "vanished"
    // or "obsolete" one whose source caption is gone. All the counts must be zero, and the lower
    // bound on messages keeps an empty file from passing.
    EXPECT_EQ(text.count("type=\"unfinished\""), 0);
    EXPECT_EQ(text.count("<translation></translation>"), 0);
    EXPECT_EQ(text.count("type=\"vanished\"") + text.count("type=\"obsolete\""), 0);
    EXPECT_GE(text.count("<message"), 150);
}

TEST_F(ExplorerWindowTest, WriteTableAsksForTheNameAndReplacesOnlyAfterAConfirmation)
{
    openPoints();
    child<QSpinBox>("epochs")->setValue(1000);
    child<QSpinBox>("trainEpoch")->setValue(500);
    train();
    // A table of the same name with a single known row tells the two answers apart: after No its 7
    // must still be there, and after Yes the table must hold the 84 exported records.
    db->Exec({"CREATE TABLE cells (x INTEGER)", "INSERT INTO cells VALUES (7)"});
    auto count = [this](const QString& sql) {
        QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "explorer-count");
        c.setDatabaseName(db->FileName());
        // Stays -1 when the file cannot be opened or the statement fails, which no expected value
        // equals. The query's scope ends before the connection is closed and removed, so the same
        // connection name can be used again by the next call.
        int n = -1;
        if (c.open()) {
            QSqlQuery q(c);
            if (q.exec(sql) && q.next())
                n = q.value(0).toInt();
        }
        c.close();
        c = QSqlDatabase();
        QSqlDatabase::removeDatabase("explorer-count");
        return n;
    };
    // Answers the dialogs as they come: the name, then the question.
    auto answer = [](const QString& name, QMessageBox::StandardButton reply) {
        // The dialogs run event loops of their own inside trigger(), so the answers must be queued
        // beforehand and fire within those loops. The lambdas copy the name and the reply, because
        // answer() has returned by the time they run.
        QTimer::singleShot(0, [=] {
            auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(input, nullptr);
            input->setTextValue(name);
            // Queued before accept(), so that it fires in the loop of the question that follows
            // the name. Queued after trigger() returns, it would come too late, as the question
            // would wait for a click for ever.
            QTimer::singleShot(0, [=] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                EXPECT_EQ(box->text(), "The table cells exists already. Replace it?");
                box->button(reply)->click();
            });
            input->accept();
        });
    };
    QAction* write = window->findChild<QAction*>("exportTable");
    answer("cells", QMessageBox::No);
    write->trigger();
    EXPECT_EQ(count("SELECT x FROM cells"), 7); // left as it was
    answer("cells", QMessageBox::Yes);
    write->trigger();
    EXPECT_EQ(count("SELECT count(*) FROM cells"), 84);
    // Replacing the table cells must leave the source table with all its records.
    EXPECT_EQ(count("SELECT count(*) FROM pts"), 90);
}
