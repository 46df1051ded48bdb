// The bank map window, driven offscreen: training and the epoch reports,
// selection by arrow keys and clicks, the cluster box, the field box, bad
// input, a missing database and editing in the grid.
#include "SampleBanks.h"
#include "TestSupport.h"
#include "som.h"

#include "controls/ControlHost.h"
#include "controls/Forms.h"
#include "db/Aliases.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace {

// The suite shares one sample database file, while each test gets its own window, alias and error
// list. Open must come before Run, Press and the other helpers that reach through frm, since frm
// is null until then. Exceptions that reach Application end up in errors, so a test can either
// compare their exact text or require that there are none.
class TfrmMainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Written once and shared by every test here, so a test that edits records must work on a
        // copy of the file.
        FDir = new QTemporaryDir;
        WriteSampleBankDatabase(FDir->filePath("banks.sqlite"));
    }
    static void TearDownTestSuite()
    {
        delete FDir;
        FDir = nullptr;
    }

    void SetUp() override
    {
        // The alias has to exist before the window is made, because the window's query is already
        // open when Open returns.
        UseDatabase(FDir->filePath("banks.sqlite"));
        // The lambda holds this fixture's address, so TearDown has to remove it before the fixture
        // goes away.
        Application.OnException = [this](const std::exception& e) { errors << QString::fromUtf8(e.what()); };
        // Gives each test the same random sequence, whichever tests ran before it.
        RandSeed = 0;
    }
    void TearDown() override
    {
        // The window goes first, while the handler and the alias it was opened with are still in
        // place.
        frm.reset();
        Application.OnException = nullptr;
        TDatabaseAliases::Instance().Unregister("SiteBanki");
    }

    void UseDatabase(const QString& file)
    {
        // Calling this again before Open points the same alias name at another file; the missing
        // database and grid edit tests rely on that.
        TDatabaseAlias alias;
        alias.DatabaseName = file;
        TDatabaseAliases::Instance().Register("SiteBanki", alias);
    }

    TfrmMain& Open()
    {
        // If frm still holds a window, the new one is built before the old one is freed.
        frm = std::make_unique<TfrmMain>();
        frm->show();
        // Without an active window QApplication::focusWidget() is null, and the key tests would
        // not reach the box they mean.
        QApplication::setActiveWindow(frm.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(frm.get()));
        return *frm;
    }

    /// Trains through the button on an X x Y map.
    void Run(int x, int y, int trainEpoch, int epochs)
    {
        frm->seXDim->setValue(x);
        frm->seYDim->setValue(y);
        frm->seTrainEpoch->setValue(trainEpoch);
        frm->seEpoch->setValue(epochs);
        // Training runs to its end inside Click, so its results can be checked straight after.
        frm->btnTrain->Click();
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        ASSERT_TRUE(frm->DBSOM1->Computed());
    }

    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Keys go where a user's would, to the widget with the focus, and to the window itself
        // when nothing has it.
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : frm.get(), key, modifiers);
    }

    // Neurons are numbered row by row: on a map 5 wide, column 3 of row 2 is 2 * 5 + 3 = 13.
    int Cell() const { return frm->DBSOM1->VizSelY() * frm->SOMap1->XDim() + frm->DBSOM1->VizSelX(); }

    QStringList GridBanks() const
    {
        QStringList names;
        for (int r = 0; r < frm->DBGrid1->RowCount(); ++r)
            names << frm->DBGrid1->CellText(r, 0);
        return names;
    }

    /// The names of the banks mapped to neuron n, in record order, read from
    /// the database file itself.
    QStringList CellBanks(int n)
    {
        // The table is read on the first call and kept for the rest of the test, so names changed
        // later in the file are not seen.
        if (FNames.empty()) {
            {
                // The inner scope destroys the query and the connection object before
                // removeDatabase, which Qt requires; otherwise it warns that the connection is
                // still in use. The connection has its own name to stay apart from the window's.
                QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "frm-test");
                c.setDatabaseName(FDir->filePath("banks.sqlite"));
                EXPECT_TRUE(c.open());
                QSqlQuery q(c);
                EXPECT_TRUE(q.exec("SELECT regno, banc FROM banki1"));
                while (q.next())
                    FNames[q.value(0).toString()] = q.value(1).toString();
            }
            QSqlDatabase::removeDatabase("frm-test");
        }
        QStringList names;
        // Keys keep the node's order, so the comparison with the grid checks the order of the rows
        // too. A key that is absent from the table makes at() throw.
        for (const QString& key : frm->DBSOM1->NodeKeys()[static_cast<std::size_t>(n)])
            names << FNames.at(key);
        return names;
    }

    /// The grid and the four value boxes show the selected cell.
    void ExpectCellShown()
    {
        const int n = Cell();
        TDBSOM* som = frm->DBSOM1;
        EXPECT_EQ(GridBanks(), CellBanks(n)) << "cell " << n;
        // Five decimals are shown whatever the value, so a cell with 3 records reads 3.00000 in
        // the hit box.
        EXPECT_EQ(frm->stUMatrix->Caption(), Format("%4.5f", {som->UMatrix()[static_cast<std::size_t>(n)]}));
        EXPECT_EQ(frm->stHitMap->Caption(),
                  Format("%4.5f", {static_cast<double>(som->NodeRecords()[static_cast<std::size_t>(n)].size())}));
        EXPECT_EQ(frm->stClusters->Caption(), Format("%4.5f", {static_cast<double>(som->NodeCluster(n))}));
        const auto& records = som->NodeRecords()[static_cast<std::size_t>(n)];
        // An empty cell has no rows to take a maximum from, so the fourth box is checked only when
        // there are records and the first of them is not 0.
        if (!records.empty() && records.front() != 0) {
            // The largest bactiv_n of the cell's banks, which the query now shows.
            double largest = -1e300;
            TDataSet* q = frm->Query1;
            // This walk leaves the query at its end, which is why the grid is compared before it.
            for (q->First(); !q->Eof(); q->Next())
                largest = std::max(largest, q->FieldByName("bactiv_n")->AsFloat());
            EXPECT_EQ(frm->stComp->Caption(), Format("%4.5f", {largest}));
        }
    }

    /// The pure white pixels of a display: only the selection mark has them.
    static std::vector<QPoint> WhitePixels(TSOMVisualizer* v)
    {
        std::vector<QPoint> points;
        const QImage& image = v->Surface();
        // The mask drops the alpha byte, so only red, green and blue decide whether a pixel is
        // white.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF)
                    points.emplace_back(x, y);
        return points;
    }

    static QPoint CellCenter(TSOMVisualizer* v, int X, int Y, int xdim, int ydim)
    {
        // Odd rows are shifted right by half a cell, so the width holds xdim + 0.5 cells. With a
        // display 110 by 80 and a map of 5 by 4, a cell is 20 wide, and the centre of cell (1, 1)
        // is x = 30 + 10 = 40, y = 1.5 * 80 / 4 = 30.
        const double cw = v->Width() / (xdim + 0.5);
        int cx = static_cast<int>(Round((X + 0.5) * cw));
        if (Y % 2 != 0)
            cx += static_cast<int>(Round(cw / 2));
        return QPoint(cx, static_cast<int>(Round((Y + 0.5) * v->Height() / ydim)));
    }

    // Static because it spans the suite; deleting it in TearDownTestSuite also removes the
    // directory from disk.
    static QTemporaryDir* FDir;
    // Bank names by regno, filled by the first CellBanks call.
    std::map<QString, QString> FNames;
    std::unique_ptr<TfrmMain> frm;
    // Messages of the exceptions that reached Application, oldest first.
    QStringList errors;
};

QTemporaryDir* TfrmMainTest::FDir = nullptr;

TEST_F(TfrmMainTest, StartsWithTheStoredControlsAndAnOpenQuery)
{
    TfrmMain& f = Open();
    EXPECT_EQ(f.Caption(), "SOM analize");
    EXPECT_EQ(f.size(), QSize(576 - 8, 455 - 27));
    EXPECT_EQ(f.btnTrain->Caption(), "Пуск");
    EXPECT_TRUE(f.btnTrain->isEnabled());
    // No step has been reported yet, so both labels still show their own names; the bad rate test
    // uses this as a sign that training never began.
    EXPECT_EQ(f.stEpoch->Caption(), "stEpoch");
    EXPECT_EQ(f.stCorrection->Caption(), "stCorrection");
    EXPECT_EQ(f.seNumberOfClusters->Value(), 10);
    EXPECT_EQ(f.seTrainEpoch->Value(), 0);
    EXPECT_EQ(f.edtNeighborhoodInit->Text(), "15");
    EXPECT_EQ(f.DBGrid1->geometry(), QRect(4, 344, 561, 80));
    EXPECT_EQ(f.DBGrid1->columnWidth(0), 338);
    EXPECT_EQ(f.DBGrid1->model()->headerData(1, Qt::Horizontal).toString(), "Город");
    EXPECT_TRUE(f.Query1->Active());
    EXPECT_EQ(f.DBGrid1->RowCount(), kSampleBankCount);
    // The field box lists the numeric fields and shows the first; the first
    // display keeps its stored field.
    EXPECT_EQ(f.cbFields->Items().mid(0, 3), (QStringList{"regno", "filials", "workers"}));
    EXPECT_EQ(f.cbFields->Text(), "regno");
    EXPECT_EQ(f.SOMVisualizer1->DataField(), "bactiv_n");
    EXPECT_TRUE(errors.isEmpty());
    // Tab order through the parameters box: the spin boxes, the rate and
    // radius boxes, the epoch boxes, the start button, then the grid.
    QStringList chain;
    QWidget* w = f.seXDim;
    // The focus chain is a ring, so the limit of 200 steps ends the walk when fewer than ten
    // widgets qualify. Widgets without a tab order, or that Tab passes over, are skipped.
    for (int i = 0; i < 200 && chain.size() < 10; ++i, w = w->nextInFocusChain())
        if (TabOrderOf(w) >= 0 && (w->focusPolicy() & Qt::TabFocus))
            chain << w->objectName();
    EXPECT_EQ(chain.join(' ').toStdString(), "seXDim seYDim edtTrainRateInit edtTrainRateEnd edtNeighborhoodInit "
                                             "edtNeighborhoodEnd seTrainEpoch seEpoch btnTrain DBGrid1");
}

TEST_F(TfrmMainTest, TrainingDrawsThePlanesAndReportsEveryTenthStep)
{
    TfrmMain& f = Open();
    std::vector<TSOMVisualizer*> displays = {f.SOMVisualizer1, f.SOMVisualizer2, f.SOMVisualizer3, f.SOMVisualizer4};
    QStringList shown;
    double correctionAt90 = -1;
    bool buttonDisabled = true;
    // The window's own handler is kept and called first, so the captions read below are those it
    // has just set.
    const TNotifyEvent stored = f.DBSOM1->AfterTrainStep();
    f.DBSOM1->setAfterTrainStep([&](TObject* sender) {
        stored(sender);
        // Stays true only if the button was disabled at every single step.
        buttonDisabled = buttonDisabled && !f.btnTrain->isEnabled();
        // Repeated captions are dropped, which reduces the 95 steps to the ten different texts
        // expected below.
        if (shown.isEmpty() || shown.back() != f.stEpoch->Caption())
            shown << f.stEpoch->Caption();
        // Step 90 is the last one reported; the steps after it must leave the correction label
        // alone, so the value is caught here.
        if (f.DBSOM1->Epoch() == 90)
            correctionAt90 = f.DBSOM1->Correction();
    });
    // 95 is deliberately no multiple of ten: the label has to stay at 90 after the last step.
    Run(6, 5, 50, 95);
    EXPECT_EQ(shown, (QStringList{"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}));
    EXPECT_EQ(f.stEpoch->Caption(), "90");
    EXPECT_EQ(f.stCorrection->Caption(), Format("%2.5f", {correctionAt90}));
    EXPECT_TRUE(buttonDisabled);
    EXPECT_TRUE(f.btnTrain->isEnabled());
    for (TSOMVisualizer* v : displays) {
        std::set<QRgb> colours;
        const QImage image = v->Bitmap().Image();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                colours.insert(image.pixel(x, y) & 0xFFFFFF);
        // A plane left in a plain background would have too few colours to pass.
        EXPECT_GT(colours.size(), 3u) << v->Name().toStdString();
        // The host shows the control's surface.
        EXPECT_EQ(f.findChild<TControlHost*>(v->Name() + "Host")->grab().toImage().convertToFormat(QImage::Format_RGB32),
                  v->Surface().convertToFormat(QImage::Format_RGB32));
    }
    ExpectCellShown();
}

TEST_F(TfrmMainTest, ArrowKeysMoveTheSelectionAndStopAtTheEdges)
{
    TfrmMain& f = Open();
    Run(5, 4, 50, 300);
    // A fixed starting corner keeps the table below independent of the cell selected after
    // training.
    f.DBSOM1->setVizSelX(0);
    f.DBSOM1->setVizSelY(0);
    // The arrows are sent to the button and not to a display, and must move the selection all the
    // same.
    f.btnTrain->setFocus();
    const struct {
        Qt::Key key;
        // The cell expected after the key. On this map of 5 by 4 the columns end at 4 and the rows
        // at 3, so the first two steps and the second Right and Down at those limits must change
        // nothing.
        int x, y;
    } steps[] = {{Qt::Key_Left, 0, 0},  {Qt::Key_Up, 0, 0},    {Qt::Key_Right, 1, 0}, {Qt::Key_Right, 2, 0},
                 {Qt::Key_Right, 3, 0}, {Qt::Key_Right, 4, 0}, {Qt::Key_Right, 4, 0}, {Qt::Key_Down, 4, 1},
                 {Qt::Key_Down, 4, 2},  {Qt::Key_Down, 4, 3},  {Qt::Key_Down, 4, 3},  {Qt::Key_Left, 3, 3}};
    for (const auto& s : steps) {
        Press(s.key);
        EXPECT_EQ(f.DBSOM1->VizSelX(), s.x);
        EXPECT_EQ(f.DBSOM1->VizSelY(), s.y);
        ExpectCellShown();
    }
    // A spin box with the focus steps as well.
    f.seXDim->setFocus();
    // One key press does two things: the selection goes up from row 3 to row 2, and the box counts
    // from 5 to 6.
    Press(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(f.DBSOM1->VizSelY(), 2);
    EXPECT_EQ(f.seXDim->Value(), 6);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(TfrmMainTest, ClickInAnyDisplaySelectsTheCellInAllFour)
{
    TfrmMain& f = Open();
    Run(5, 4, 50, 300);
    std::vector<TSOMVisualizer*> displays = {f.SOMVisualizer1, f.SOMVisualizer2, f.SOMVisualizer3, f.SOMVisualizer4};
    // One cell for each display, two in odd rows and two in even ones, so the half-cell shift is
    // tested in both directions.
    const QPoint cells[] = {{1, 1}, {3, 2}, {2, 3}, {4, 0}};
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const QPoint cell = cells[i];
        // The display itself is not the widget; its host receives the mouse and is found by the
        // display's name with Host added.
        QTest::mouseClick(f.findChild<TControlHost*>(displays[i]->Name() + "Host"), Qt::LeftButton, Qt::NoModifier,
                          CellCenter(displays[i], cell.x(), cell.y(), 5, 4));
        EXPECT_EQ(f.DBSOM1->VizSelX(), cell.x());
        EXPECT_EQ(f.DBSOM1->VizSelY(), cell.y());
        ExpectCellShown();
        // The mark must appear in the displays that were not clicked as well.
        for (TSOMVisualizer* v : displays) {
            const QPoint centre = CellCenter(v, cell.x(), cell.y(), 5, 4);
            const std::vector<QPoint> white = WhitePixels(v);
            ASSERT_FALSE(white.empty()) << v->Name().toStdString();
            // Every white pixel has to lie near the centre, at most 24 pixels of horizontal and
            // vertical distance together, so a second mark farther away fails too.
            for (const QPoint& p : white)
                EXPECT_LE((p - centre).manhattanLength(), 24) << v->Name().toStdString();
        }
    }
}

TEST_F(TfrmMainTest, ClusterBoxReclustersAtOnceAndKeepsTheLastGoodClusters)
{
    TfrmMain& f = Open();
    Run(5, 5, 50, 300);
    f.seNumberOfClusters->setFocus();
    f.seNumberOfClusters->selectAll();
    // No Enter follows: the typed digit alone must bring the new clustering.
    QTest::keyClicks(QApplication::focusWidget(), "3");
    EXPECT_EQ(f.DBSOM1->NumberOfClusters(), 3);
    std::set<int> used;
    for (int n = 0; n < 25; ++n)
        used.insert(f.DBSOM1->NodeCluster(n));
    // The set is sorted, so its last element is the highest cluster number; three clusters are
    // numbered 0 to 2.
    EXPECT_LE(*used.rbegin(), 2);
    EXPECT_GE(used.size(), 2u);

    f.seNumberOfClusters->selectAll();
    // Typed key by key, the text is 1 before it is 10, and the assertion below requires that
    // neither raises an error.
    QTest::keyClicks(QApplication::focusWidget(), "10");
    EXPECT_EQ(f.DBSOM1->NumberOfClusters(), 10);
    // A deep copy, so that later drawing cannot alter the picture used for comparison.
    const QImage shown = f.SOMVisualizer2->Bitmap().Image().copy();
    std::vector<int> clusters;
    for (int n = 0; n < 25; ++n)
        clusters.push_back(f.DBSOM1->NodeCluster(n));
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    // The digit is added to the 10 already there. 100 clusters are more than the 25 neurons of
    // this map, so the request is refused and the picture and clusters of 10 remain.
    QTest::keyClicks(QApplication::focusWidget(), "0"); // 100
    EXPECT_EQ(errors, QStringList{"Number of records must be over number of clusters"});
    EXPECT_EQ(f.SOMVisualizer2->Bitmap().Image(), shown);
    for (int n = 0; n < 25; ++n)
        EXPECT_EQ(f.DBSOM1->NodeCluster(n), clusters[static_cast<std::size_t>(n)]);
}

TEST_F(TfrmMainTest, RateThatIsNoNumberStopsBeforeTraining)
{
    TfrmMain& f = Open();
    f.seTrainEpoch->setValue(50);
    f.seEpoch->setValue(100);
    // Differs from the stored 15, so the assignment made before the failure can be seen.
    f.edtNeighborhoodInit->setText("7");
    f.edtTrainRateInit->setText("abc");
    f.btnTrain->Click();
    EXPECT_EQ(errors, QStringList{"'abc' is not a valid floating point value"});
    EXPECT_TRUE(f.btnTrain->isEnabled());
    EXPECT_FALSE(f.DBSOM1->Computed());
    EXPECT_EQ(f.DBSOM1->Epoch(), 0);
    EXPECT_EQ(f.stEpoch->Caption(), "stEpoch");
    // The boxes read before the bad one are assigned; the rest keep theirs.
    EXPECT_EQ(f.DBSOM1->NeighborhoodInit(), 7.0);
    EXPECT_EQ(f.DBSOM1->NeighborhoodEnd(), 0.5);
    EXPECT_EQ(f.DBSOM1->TrainRateInit(), 0.2);
    // Still the stored count and not the 100 typed above, because the epoch boxes come after the
    // bad rate.
    EXPECT_EQ(f.DBSOM1->EpochCounter(), 20000);
}

TEST_F(TfrmMainTest, MissingDatabaseOpensTheWindowWithAMessageAndNoStart)
{
    const QString missing = FDir->filePath("missing.sqlite");
    UseDatabase(missing);
    TfrmMain& f = Open();
    EXPECT_FALSE(f.btnTrain->isEnabled());
    EXPECT_FALSE(f.Query1->Active());
    EXPECT_TRUE(f.DatabaseError().startsWith("The database alias SiteBanki (database: " + missing
                                             + ") cannot be opened:\nDatabase file '" + missing
                                             + "' of alias 'SiteBanki' does not exist\n\nDefine the alias in "))
        << f.DatabaseError().toStdString();
    // Open has returned while the box is still visible, so showing the message must not block the
    // caller.
    auto* box = f.findChild<QMessageBox*>("DatabaseErrorBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), f.DatabaseError());
    // Without data an automatic run has to return quietly, with no training and no exception.
    f.AutoRun();
    EXPECT_FALSE(f.DBSOM1->Computed());
    EXPECT_EQ(f.DBGrid1->RowCount(), 0);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(TfrmMainTest, AutoRunFillsTheEpochBoxesWithTheStoredCounts)
{
    TfrmMain& f = Open();
    f.seXDim->setValue(6);
    f.seYDim->setValue(4);
    f.AutoRun();
    EXPECT_EQ(f.seTrainEpoch->Value(), 5000);
    EXPECT_EQ(f.seEpoch->Value(), 20000);
    EXPECT_TRUE(f.DBSOM1->Computed());
    // Steps count from 0, so 20000 of them end at 19999, and the last tenth step reported is
    // 19990.
    EXPECT_EQ(f.stEpoch->Caption(), "19990");
}

TEST_F(TfrmMainTest, FieldBoxTakesAnItemPickedOrTypedExactly)
{
    TfrmMain& f = Open();
    const QImage blank = f.SOMVisualizer1->Bitmap().Image().copy();
    f.cbFields->setFocus();
    f.cbFields->lineEdit()->selectAll();
    // The partial names on the way match no item; the field changes once the text is complete.
    QTest::keyClicks(f.cbFields->lineEdit(), "deposfiz_n");
    EXPECT_EQ(f.SOMVisualizer1->DataField(), "deposfiz_n");
    EXPECT_EQ(f.SOMVisualizer1->Bitmap().Image(), blank); // nothing computed yet
    // The text is now deposfiz_nx, which is no item, so the last valid field stays in use.
    QTest::keyClicks(f.cbFields->lineEdit(), "x");
    EXPECT_EQ(f.SOMVisualizer1->DataField(), "deposfiz_n");

    Run(5, 4, 50, 200);
    const QImage before = f.SOMVisualizer1->Bitmap().Image().copy();
    f.cbFields->setItemIndex(f.cbFields->Items().indexOf("gosobl"));
    f.cbFields->setFocus();
    Press(Qt::Key_Down); // picks the item after it
    const QString picked = f.cbFields->Items().at(f.cbFields->Items().indexOf("gosobl") + 1);
    EXPECT_EQ(f.SOMVisualizer1->DataField(), picked);
    // Choosing a field redraws the trained map at once, without another run.
    EXPECT_NE(f.SOMVisualizer1->Bitmap().Image(), before);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(TfrmMainTest, GridEditIsWrittenToTheTableAndARefusedOneCanBeCancelled)
{
    // This test writes to the table, so it uses a copy and leaves the suite's file as it was.
    QTemporaryDir dir;
    const QString file = dir.filePath("banks.sqlite");
    ASSERT_TRUE(QFile::copy(FDir->filePath("banks.sqlite"), file));
    UseDatabase(file);
    TfrmMain& f = Open();
    // Read before the edit, to find the same row later over a separate connection.
    const QString regno = f.Query1->FieldByName("regno")->AsString();
    const QString old = f.DBGrid1->CellText(0, 0);
    QAbstractItemModel* model = f.DBGrid1->model();
    ASSERT_TRUE(model->flags(model->index(0, 0)) & Qt::ItemIsEditable);
    // The apostrophe would break an update that pasted the name into its SQL unquoted, and the
    // other characters check that text beyond ASCII survives.
    EXPECT_TRUE(model->setData(model->index(0, 0), "Банк «Д'Артаньян»"));
    EXPECT_EQ(f.DBGrid1->CellText(0, 0), "Банк «Д'Артаньян»");
    // Reads the file over its own connection, so it returns what was really written and not what
    // the window's query holds in memory.
    auto stored = [&] {
        QString name;
        {
            QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "grid-test");
            c.setDatabaseName(file);
            EXPECT_TRUE(c.open());
            QSqlQuery q(c);
            EXPECT_TRUE(q.exec("SELECT banc FROM banki1 WHERE regno = " + regno));
            EXPECT_TRUE(q.next());
            name = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase("grid-test");
        return name;
    };
    EXPECT_EQ(stored(), "Банк «Д'Артаньян»");

    // banc is NOT NULL: the post fails, the record stays as edited.
    EXPECT_FALSE(model->setData(model->index(0, 0), ""));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("SQL error on database alias 'SiteBanki': NOT NULL constraint failed"))
        << errors[0].toStdString();
    EXPECT_EQ(f.Query1->State(), dsEdit);
    EXPECT_EQ(f.DBGrid1->CellText(0, 0), "");
    f.DBGrid1->setFocus();
    // Escape drops the refused edit, and the record returns to the name posted before it.
    QTest::keyClick(f.DBGrid1, Qt::Key_Escape);
    EXPECT_EQ(f.Query1->State(), dsBrowse);
    EXPECT_EQ(f.DBGrid1->CellText(0, 0), "Банк «Д'Артаньян»");
    EXPECT_EQ(stored(), "Банк «Д'Артаньян»");
    EXPECT_NE(old, stored());
}

TEST_F(TfrmMainTest, WindowFreedWithAPendingEditRunsNoHandler)
{
    // Freeing the window moves the focus out of the box being edited, which
    // writes its pending text back; by then the components the handlers
    // reach are gone. Each box's handler is counted, and still run, so that
    // a call after the window's destruction shows here and under the
    // address sanitizer.
    struct PendingEdit {
        const char* what;
        // Returns the control under test, while edit gives it the focus and leaves a change in it
        // that is not yet settled.
        QWidget* (*box)(TfrmMain&);
        void (*edit)(TfrmMain&);
    };
    const PendingEdit edits[] = {
        {"cluster count emptied", [](TfrmMain& f) -> QWidget* { return f.seNumberOfClusters; },
         [](TfrmMain& f) {
             f.seNumberOfClusters->setFocus();
             f.seNumberOfClusters->selectAll();
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
             EXPECT_EQ(f.seNumberOfClusters->Text(), "");
         }},
        {"field name typed", [](TfrmMain& f) -> QWidget* { return f.cbFields; },
         [](TfrmMain& f) {
             f.cbFields->setFocus();
             f.cbFields->lineEdit()->selectAll();
             QTest::keyClicks(f.cbFields->lineEdit(), "deposfiz_n");
             EXPECT_EQ(f.cbFields->Text(), "deposfiz_n");
             // Typing the full name does not select the item, so text and index still disagree
             // when the window is freed.
             EXPECT_EQ(f.cbFields->ItemIndex(), -1);
         }},
    };
    for (const PendingEdit& e : edits) {
        SCOPED_TRACE(e.what);
        TfrmMain& f = Open();
        int afterFree = 0;
        bool freed = false;
        // Generic because the two boxes have different types; the stored handler is wrapped, not
        // replaced, so it does its usual work before the window is freed.
        const auto count = [&](auto* control) {
            const TNotifyEvent stored = control->OnChange();
            control->setOnChange([&afterFree, &freed, stored](TObject* sender) {
                if (freed)
                    ++afterFree;
                stored(sender);
            });
        };
        count(f.seNumberOfClusters);
        count(f.cbFields);
        e.edit(f);
        QWidget* focus = QApplication::focusWidget();
        // The focus may sit on an inner editor of the box, so a descendant counts as well.
        ASSERT_TRUE(focus == e.box(f) || e.box(f)->isAncestorOf(focus));
        // Becomes null when the component is destroyed, which proves that it went with the window.
        const QPointer<TDBSOM> som = f.DBSOM1;
        // Set before the reset, so that calls made during the destruction are counted too.
        freed = true;
        frm.reset();
        // Delivers events still queued, in case one of them would call a handler late.
        QApplication::processEvents();
        EXPECT_TRUE(som.isNull());
        EXPECT_EQ(afterFree, 0);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        errors.clear();
    }
}

} // namespace
