// The plane browser: its planes and legends, the linked selection (real
// clicks on cells, arrow keys, table rows, keys), the records of the
// selected cell, its figures, and letting go of the database map.
#include "CaseNames.h"
#include "CellRecordsModel.h"
#include "CodebookPlaneView.h"
#include "DBSOMFixtures.h"
#include "PlaneBrowser.h"
#include "PlaneColours.h"
#include "PlaneLegend.h"
#include "TrainingFixture.h"

#include "controls/ControlHost.h"
#include "qt/SarnovelMapView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <memory>
#include <ostream>

namespace {

const QStringList kTitles{QStringLiteral("UMatrix"),      QStringLiteral("HitMap"),
                          QStringLiteral("Clusters"),     QStringLiteral("x (max)"),
                          QStringLiteral("y (max)"),      QStringLiteral("x (codebook)"),
                          QStringLiteral("y (codebook)")};

/// The middle of cell (x, y) of a plane drawn over `area`: squares of
/// area / dims, or hexagons (xdim + 0.5 across, odd rows shifted by half).
QPoint CellMiddle(QSize area, int xdim, int ydim, TGridType grid, int x, int y)
{
    const double ch = static_cast<double>(area.height()) / ydim;
    const int cy = static_cast<int>(std::lround((y + 0.5) * ch));
    if (grid == gtRectangle)
        return QPoint(static_cast<int>(std::lround((x + 0.5) * area.width() / xdim)), cy);
    const double cw = area.width() / (xdim + 0.5);
    return QPoint(static_cast<int>(std::lround((x + 0.5 + (y % 2 != 0 ? 0.5 : 0.0)) * cw)), cy);
}

/// Where a plane widget draws its cells, in its own coordinates.
QRect DrawnArea(QWidget* view)
{
    if (auto* codebook = qobject_cast<CodebookPlaneView*>(view))
        return codebook->planeRect();
    const TControlHost* host = view->findChild<TControlHost*>();
    return host != nullptr ? host->geometry() : QRect();
}

/// The middle of cell (x, y) of a plane widget, in its coordinates.
QPoint MiddleIn(QWidget* view, const TMapPlanes& planes, int x, int y)
{
    const QRect area = DrawnArea(view);
    return area.topLeft() + CellMiddle(area.size(), planes.XDim, planes.YDim, planes.Grid, x, y);
}

/// A real left click on the middle of cell (x, y) of a plane, sent to the
/// widget under the pointer.
void ClickCell(QWidget* view, const TMapPlanes& planes, int x, int y)
{
    const QPoint at = MiddleIn(view, planes, x, y);
    QWidget* target = view->childAt(at);
    if (target == nullptr)
        target = view;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(view, at));
}

/// The pixels of a grab that are pure black or pure white (the ring's
/// colours: no cell of the colour scale has either), in the square of half
/// side 5 around `centre`, as a mask of 'b', 'w' and '.'.
QString RingMask(const QImage& image, QPoint centre)
{
    QString mask;
    for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx) {
            const QRgb p = image.pixel(centre.x() + dx, centre.y() + dy) & 0xFFFFFF;
            mask += p == 0x000000 ? QLatin1Char('b') : p == 0xFFFFFF ? QLatin1Char('w') : QLatin1Char('.');
        }
    return mask;
}

QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

/// What the screen shows of a widget once the pending repaints are done
/// (a grab paints afresh; this is what the last repaint left).
QImage OnScreen(QWidget* w)
{
    QApplication::processEvents();
    const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
    return w->screen()
        ->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

/// The texts of one column of the table, top to bottom.
QStringList Column(QTableView* table, int column)
{
    QStringList texts;
    const QAbstractItemModel* model = table->model();
    for (int r = 0; r < model->rowCount(); ++r)
        texts.append(model->index(r, column).data().toString());
    return texts;
}

QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

/// A 4 x 3 rectangular grid map: cell (c, r) holds one record, or two where
/// c + r is odd; record 7's value is NULL.
std::vector<CellRecord> RectRecords()
{
    std::vector<CellRecord> records;
    int id = 1;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 1 + (c + r) % 2; ++k) {
                records.push_back({id, QStringLiteral("r%1").arg(id), c, r, id == 7 ? QVariant() : QVariant(id * 0.5)});
                ++id;
            }
    return records;
}

/// A computed database map shown in a browser on screen: the trained 6 x 5
/// hexagonal fixture, or the 4 x 3 rectangular grid map of RectRecords.
struct ShownBrowser {
    explicit ShownBrowser(TGridType grid = gtHexagonal, const QStringList& columns = {})
    {
        if (grid == gtHexagonal) {
            F = std::make_unique<TrainingFixture>();
            RandSeed = 20261221;
            F->Som.Train();
            F->Som.Compute();
            Som = &F->Som;
            Query = F->Query;
        } else {
            G = std::make_unique<GridMapping>(4, 3, gtRectangle, RectRecords());
            G->ComputeAll();
            Som = &G->Som;
            Query = G->Query;
        }
        Planes = CollectMapPlanes(*Som, TScaling());
        B.setMap(Som, Query, Planes, columns);
        B.resize(1000, 900);
        B.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&B));
    }
    /// The cell with the most records that is not `avoid` (and in an odd
    /// row, shifted on a hexagonal map, with oddRow).
    QPoint BusiestCell(QPoint avoid = QPoint(-1, -1), bool oddRow = false) const
    {
        QPoint best(-1, -1);
        std::size_t most = 0;
        const auto& nodes = Som->NodeRecords();
        for (int n = 0; n < static_cast<int>(nodes.size()); ++n) {
            const QPoint cell(n % Planes.XDim, n / Planes.XDim);
            if (cell != avoid && (!oddRow || cell.y() % 2 != 0) && nodes[static_cast<std::size_t>(n)].size() > most) {
                most = nodes[static_cast<std::size_t>(n)].size();
                best = cell;
            }
        }
        return best;
    }
    /// The cell that holds record `record`.
    QPoint CellOf(int record) const
    {
        const auto& nodes = Som->NodeRecords();
        for (int n = 0; n < static_cast<int>(nodes.size()); ++n)
            for (const int r : nodes[static_cast<std::size_t>(n)])
                if (r == record)
                    return QPoint(n % Planes.XDim, n / Planes.XDim);
        return QPoint(-1, -1);
    }
    QStringList KeysOf(QPoint cell) const
    {
        return Som->NodeKeys()[static_cast<std::size_t>(cell.y() * Planes.XDim + cell.x())];
    }
    /// The table's keys, as listed.
    QStringList ListedKeys()
    {
        const QAbstractItemModel* model = B.recordsView()->model();
        for (int c = 0; c < model->columnCount(); ++c)
            if (model->headerData(c, Qt::Horizontal).toString() == Som->KeyField())
                return Column(B.recordsView(), c);
        ADD_FAILURE() << "no key column";
        return {};
    }
    QPoint Selection() const { return QPoint(Som->VizSelX(), Som->VizSelY()); }

    std::unique_ptr<TrainingFixture> F;
    std::unique_ptr<GridMapping> G;
    TDBSOM* Som = nullptr;
    TDataSet* Query = nullptr;
    TMapPlanes Planes;
    PlaneBrowser B;
};

} // namespace

// ---------------------------------------------------------------------------
// The planes
// ---------------------------------------------------------------------------

TEST(PlaneBrowserPlanesTest, ShowsEveryPlaneInOrderBoundToTheDatabaseMap)
{
    ShownBrowser s;
    EXPECT_TRUE(s.B.hasMap());
    EXPECT_EQ(s.B.planeTitles(), kTitles);
    EXPECT_EQ(s.B.shownPlanes(), kTitles);
    const QStringList fields{QStringLiteral("UMatrix"), QStringLiteral("HitMap"), QStringLiteral("Clusters"),
                             QStringLiteral("x"), QStringLiteral("y")};
    for (int i = 0; i < kTitles.size(); ++i) {
        SCOPED_TRACE(kTitles[i].toStdString());
        QWidget* view = s.B.planeView(kTitles[i]);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
        auto* mapView = qobject_cast<SarnovelMapView*>(view);
        if (i < fields.size()) {
            ASSERT_NE(mapView, nullptr);
            EXPECT_EQ(mapView->dataField(), fields[i]);
            EXPECT_EQ(mapView->plane(), vtColor);
            EXPECT_EQ(mapView->dbsom(), s.Som);
        } else {
            EXPECT_EQ(mapView, nullptr);
            EXPECT_NE(qobject_cast<CodebookPlaneView*>(view), nullptr);
        }
        // The cells keep their aspect: 6 hexagons and a half across, rows
        // 15 of 20 pixels apart, 130 x 80 in all.
        const QRect area = DrawnArea(view);
        EXPECT_NEAR(static_cast<double>(area.width()) / area.height(), 130.0 / 80.0, 0.02);
    }
    EXPECT_EQ(s.B.planeView(QStringLiteral("bogus")), nullptr);
    EXPECT_EQ(TDBSOMTestAccess::Visualizers(*s.Som).Count(), 5);
    EXPECT_FALSE(s.Som->AutoFilter());
}

// A codebook plane drawn from the U-matrix's numbers gives the very bitmap
// the display control draws for the U-matrix: same cells, same colours.
TEST(PlaneBrowserPlanesTest, CodebookViewDrawsCellsAsTheDisplayControl)
{
    ShownBrowser s;
    TPlaneData uMatrix = s.Planes.Planes[0];
    ASSERT_EQ(uMatrix.Kind, TPlaneKind::UMatrix);
    uMatrix.Kind = TPlaneKind::Codebook;
    CodebookPlaneView view;
    view.setPlane(s.Planes, uMatrix, s.Som);
    auto* mapView = qobject_cast<SarnovelMapView*>(s.B.planeView(QStringLiteral("UMatrix")));
    ASSERT_NE(mapView, nullptr);
    const QImage expected = mapView->visualizer()->Bitmap().Image().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = view.cells().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), QSize(130, 80));
    EXPECT_TRUE(drawn == expected);

    // And the browser's codebook plane is the weights on that scale.
    auto* codebook = qobject_cast<CodebookPlaneView*>(s.B.planeView(QStringLiteral("y (codebook)")));
    ASSERT_NE(codebook, nullptr);
    const TPlaneData& weights = s.Planes.Planes[6];
    const QImage cells = codebook->cells();
    for (int n = 0; n < s.Planes.XDim * s.Planes.YDim; ++n) {
        const int x = n % s.Planes.XDim;
        const int y = n / s.Planes.XDim;
        const QPoint middle(20 * x + 10 + (y % 2 != 0 ? 10 : 0), 15 * y + 10);
        EXPECT_EQ(cells.pixel(middle) & 0xFFFFFF,
                  PlaneCellQColor(weights.Values[static_cast<std::size_t>(n)], weights.MinValue, weights.MaxValue,
                                  vtColor)
                          .rgb()
                      & 0xFFFFFF)
            << "cell " << x << ", " << y;
    }
}

TEST(PlaneBrowserPlanesTest, LegendsShowTheScaleWithItsLowestAndHighestValue)
{
    ShownBrowser s;
    for (const TPlaneData& plane : s.Planes.Planes) {
        SCOPED_TRACE(plane.Title.toStdString());
        QWidget* view = s.B.planeView(plane.Title);
        ASSERT_NE(view, nullptr);
        auto* legend = view->parentWidget()->findChild<PlaneLegend*>();
        ASSERT_NE(legend, nullptr);
        ASSERT_TRUE(legend->isVisible());
        const QStringList expected = plane.Kind == TPlaneKind::Clusters
                                         ? QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}
                                         : QStringList{QString::number(plane.MinValue, 'g', 6),
                                                       QString::number(plane.MaxValue, 'g', 6)};
        EXPECT_EQ(legend->marks(), expected);
        EXPECT_LT(plane.MinValue, plane.MaxValue);
        const QImage bar = Grab(legend->bar());
        const int mid = bar.height() / 2;
        EXPECT_EQ(bar.pixel(0, mid) & 0xFFFFFF,
                  PlaneCellQColor(plane.MinValue, plane.MinValue, plane.MaxValue, vtColor).rgb() & 0xFFFFFF);
        EXPECT_EQ(bar.pixel(bar.width() - 1, mid) & 0xFFFFFF,
                  PlaneCellQColor(plane.MaxValue, plane.MinValue, plane.MaxValue, vtColor).rgb() & 0xFFFFFF);
        if (plane.Kind == TPlaneKind::Clusters) {
            // One patch per cluster: the middle one is cluster 1's colour.
            EXPECT_EQ(bar.pixel(bar.width() / 2, mid) & 0xFFFFFF,
                      PlaneCellQColor(1.0, plane.MinValue, plane.MaxValue, vtColor).rgb() & 0xFFFFFF);
        }
    }
}

TEST(PlaneBrowserPlanesTest, LegendsWriteARoundingRemainderAsZero)
{
    struct Case {
        double Min, Max;
        QStringList Marks;
    };
    // A z-scaled 0 brought back as -4.4e-16 beside values up to 19.5; a
    // plane of tiny values keeps them.
    const Case cases[] = {{-4.440892098500626e-16, 19.5, {"0", "19.5"}},
                          {1e-20, 3e-20, {"1e-20", "3e-20"}},
                          {-2.5, 1e-13, {"-2.5", "0"}},
                          {-2.5, 1e-11, {"-2.5", "1e-11"}}};
    for (const Case& c : cases) {
        TPlaneData plane;
        plane.Kind = TPlaneKind::Values;
        plane.MinValue = c.Min;
        plane.MaxValue = c.Max;
        EXPECT_EQ(PlaneLegend(plane).marks(), c.Marks) << c.Min << " " << c.Max;
    }
}

TEST(PlaneBrowserPlanesTest, ShownPlanesHidesTheOthersAndIgnoresUnknownTitles)
{
    ShownBrowser s;
    s.B.setShownPlanes({QStringLiteral("y (codebook)"), QStringLiteral("bogus"), QStringLiteral("HitMap")});
    EXPECT_EQ(s.B.shownPlanes(), (QStringList{QStringLiteral("HitMap"), QStringLiteral("y (codebook)")}));
    EXPECT_EQ(s.B.planeTitles(), kTitles);
    for (const QString& title : kTitles) {
        const bool shown = title == QLatin1String("HitMap") || title == QLatin1String("y (codebook)");
        EXPECT_EQ(s.B.planeView(title)->isVisible(), shown) << title.toStdString();
    }
    s.B.setShownPlanes(kTitles);
    for (const QString& title : kTitles)
        EXPECT_TRUE(s.B.planeView(title)->isVisible()) << title.toStdString();
}

TEST(PlaneBrowserPlanesTest, PlaneBoxesWrapToTheWidth)
{
    ShownBrowser s;
    const auto rowsUsed = [&] {
        QList<int> tops;
        for (const QString& title : kTitles) {
            const int top = s.B.planeView(title)->parentWidget()->y();
            if (!tops.contains(top))
                tops.append(top);
        }
        return tops.size();
    };
    EXPECT_EQ(rowsUsed(), 2); // 1000 pixels hold 4 or 5 planes of 180
    s.B.resize(320, 900);
    QApplication::processEvents();
    EXPECT_EQ(rowsUsed(), 7);
    s.B.resize(1900, 900);
    QApplication::processEvents();
    EXPECT_EQ(rowsUsed(), 1);
}

TEST(PlaneBrowserPlanesTest, PlanesGrowWithTheMapAndZoomKeepingTheirAspect)
{
    ShownBrowser s;
    // 6.5 hexagons across need less than the narrowest start.
    EXPECT_EQ(s.B.planeWidth(), 180);
    QWidget* view = s.B.planeView(QStringLiteral("UMatrix"));
    QWidget* codebook = s.B.planeView(QStringLiteral("x (codebook)"));
    const double aspect = static_cast<double>(view->height()) / view->width();

    // Ctrl++ on a plane, twice; Ctrl+- once.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(s.B.planeWidth(), 281);
    QTest::keyClick(view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(s.B.planeWidth(), 225);
    for (QWidget* w : {view, codebook}) {
        EXPECT_EQ(w->width(), 225);
        EXPECT_NEAR(static_cast<double>(w->height()) / w->width(), aspect, 0.01);
    }
    // A click still lands on the cell under the pointer.
    const QPoint target = s.BusiestCell();
    ClickCell(codebook, s.Planes, target.x(), target.y());
    EXPECT_EQ(s.B.selectedCell(), target);
    EXPECT_EQ(Sorted(s.ListedKeys()), Sorted(s.KeysOf(target)));
    // The zoom stays within its bounds.
    s.B.zoom(-40);
    EXPECT_EQ(s.B.planeWidth(), 80);
    s.B.zoom(40);
    EXPECT_EQ(s.B.planeWidth(), 1600);

    // A wider map starts wider: 10 pixels a cell, up to 480.
    TrainingFixture wide;
    wide.Map->setXDim(30);
    wide.Map->setYDim(4);
    wide.Map->setGridType(gtRectangle);
    RandSeed = 5;
    wide.Som.setNumberOfClusters(2);
    wide.Som.Train();
    wide.Som.Compute();
    PlaneBrowser fresh;
    fresh.setMap(&wide.Som, wide.Query, CollectMapPlanes(wide.Som, TScaling()));
    EXPECT_EQ(fresh.planeWidth(), 300);
    wide.Map->setXDim(60);
    wide.Som.Train();
    wide.Som.Compute();
    fresh.setMap(&wide.Som, wide.Query, CollectMapPlanes(wide.Som, TScaling()));
    EXPECT_EQ(fresh.planeWidth(), 480);
}

// ---------------------------------------------------------------------------
// The linked selection
// ---------------------------------------------------------------------------

struct ClickCase {
    TGridType Grid;
    const char* Clicked;
    const char* Other;
};

void PrintTo(const ClickCase& c, std::ostream* os)
{
    *os << (c.Grid == gtHexagonal ? "hex " : "rect ") << c.Clicked << " then " << c.Other;
}

class PlaneBrowserClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(PlaneBrowserClickTest, ClickSelectsTheCellEverywhereAndListsItsRecords)
{
    ShownBrowser s(GetParam().Grid);
    const QPoint start = s.Selection();
    const QPoint cell = s.BusiestCell(start, true);
    ASSERT_GE(cell.x(), 0);
    QSignalSpy selected(&s.B, &PlaneBrowser::cellSelected);
    QWidget* clicked = s.B.planeView(QString::fromLatin1(GetParam().Clicked));
    QWidget* other = s.B.planeView(QString::fromLatin1(GetParam().Other));
    ASSERT_NE(clicked, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(RingMask(Grab(other), MiddleIn(other, s.Planes, cell.x(), cell.y())).count(QLatin1Char('b')), 0);

    ClickCell(clicked, s.Planes, cell.x(), cell.y());

    EXPECT_EQ(s.Selection(), cell);
    EXPECT_EQ(s.B.selectedCell(), cell);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), cell.x());
    EXPECT_EQ(selected.at(0).at(1).toInt(), cell.y());
    // The table lists exactly the cell's records.
    EXPECT_EQ(Sorted(s.ListedKeys()), Sorted(s.KeysOf(cell)));
    EXPECT_EQ(s.B.recordsView()->model()->columnCount(), s.Query->FieldCount());
    // The ring is in the other plane at the cell, and no longer where it was,
    // on the screen too.
    const QImage grab = Grab(other);
    EXPECT_TRUE(OnScreen(other) == grab);
    const QString ring = RingMask(grab, MiddleIn(other, s.Planes, cell.x(), cell.y()));
    EXPECT_GT(ring.count(QLatin1Char('b')), 8);
    EXPECT_GT(ring.count(QLatin1Char('w')), 4);
    EXPECT_EQ(RingMask(grab, MiddleIn(other, s.Planes, start.x(), start.y())).count(QLatin1Char('b')), 0);
    // Drawn as the display control draws it: the same ring in both planes.
    EXPECT_EQ(RingMask(Grab(clicked), MiddleIn(clicked, s.Planes, cell.x(), cell.y())), ring);
    // Every cell of a row is hit where it is drawn.
    for (int x = 0; x < s.Planes.XDim; ++x) {
        ClickCell(clicked, s.Planes, x, 1);
        EXPECT_EQ(s.B.selectedCell(), QPoint(x, 1));
    }
    // Nothing was filtered.
    EXPECT_FALSE(s.Query->Filtered());
    EXPECT_EQ(s.Query->RecordCount(), s.F != nullptr ? 90 : 18);
}

INSTANTIATE_TEST_SUITE_P(Planes, PlaneBrowserClickTest,
                         ::testing::Values(ClickCase{gtHexagonal, "HitMap", "y (codebook)"},
                                           ClickCase{gtHexagonal, "x (codebook)", "UMatrix"},
                                           ClickCase{gtHexagonal, "Clusters", "x (max)"},
                                           ClickCase{gtRectangle, "a (codebook)", "HitMap"},
                                           ClickCase{gtRectangle, "UMatrix", "b (codebook)"}),
                         NamedByPrintedCase());

struct ArrowCase {
    TGridType Grid;
    const char* Plane;
};

void PrintTo(const ArrowCase& c, std::ostream* os) { *os << (c.Grid == gtHexagonal ? "hex " : "rect ") << c.Plane; }

class PlaneBrowserArrowTest : public ::testing::TestWithParam<ArrowCase> {};

TEST_P(PlaneBrowserArrowTest, ArrowKeysMoveTheSelectionAndStopAtTheEdges)
{
    ShownBrowser s(GetParam().Grid);
    const int xdim = s.Planes.XDim;
    const int ydim = s.Planes.YDim;
    QWidget* view = s.B.planeView(QString::fromLatin1(GetParam().Plane));
    ASSERT_NE(view, nullptr);
    // The focus comes with a click on the plane, as the user gives it.
    s.B.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.B));
    ClickCell(view, s.Planes, 0, 0);
    ASSERT_EQ(QApplication::focusWidget(), view);

    struct Step {
        QPoint From;
        Qt::Key Key;
        QPoint To;
    };
    const Step steps[] = {
        {{2, 1}, Qt::Key_Right, {3, 1}},
        {{2, 1}, Qt::Key_Left, {1, 1}},
        {{2, 1}, Qt::Key_Up, {2, 0}},
        {{2, 1}, Qt::Key_Down, {2, 2}},
        {{0, 1}, Qt::Key_Left, {0, 1}},
        {{xdim - 1, 1}, Qt::Key_Right, {xdim - 1, 1}},
        {{1, 0}, Qt::Key_Up, {1, 0}},
        {{1, ydim - 1}, Qt::Key_Down, {1, ydim - 1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.From.x() << "," << step.From.y() << " key " << step.Key);
        s.B.selectCell(step.From.x(), step.From.y());
        QSignalSpy selected(&s.B, &PlaneBrowser::cellSelected);
        QTest::keyClick(QApplication::focusWidget(), step.Key);
        EXPECT_EQ(s.B.selectedCell(), step.To);
        EXPECT_EQ(s.Selection(), step.To);
        EXPECT_EQ(selected.count(), step.To == step.From ? 0 : 1);
        EXPECT_EQ(Sorted(s.ListedKeys()), Sorted(s.KeysOf(step.To)));
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, PlaneBrowserArrowTest,
                         ::testing::Values(ArrowCase{gtHexagonal, "HitMap"}, ArrowCase{gtHexagonal, "x (codebook)"},
                                           ArrowCase{gtRectangle, "UMatrix"}, ArrowCase{gtRectangle, "a (codebook)"}),
                         NamedByPrintedCase());

TEST(PlaneBrowserSelectionTest, SelectingARowLightsItsCellAndKeepsTheList)
{
    ShownBrowser s;
    QTableView* table = s.B.recordsView();
    const QPoint cell = s.BusiestCell();
    s.B.selectCell(cell.x(), cell.y());
    const QStringList listed = Column(table, 0);
    ASSERT_GE(listed.size(), 2);
    // A row of the cell's own list: the cell stays, so does the list.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(1, 0)).center());
    EXPECT_EQ(s.B.selectedCell(), cell);
    EXPECT_EQ(Column(table, 0), listed);
    EXPECT_EQ(table->currentIndex().row(), 1);

    // Every record listed: a row of another cell lights that cell, by
    // click and by the keyboard, and the list stays every record.
    s.B.findChild<QCheckBox*>(QStringLiteral("allRecords"))->setChecked(true);
    ASSERT_EQ(table->model()->rowCount(), 90);
    const int record = s.Som->NodeRecords()[static_cast<std::size_t>(s.BusiestCell(cell).y() * s.Planes.XDim
                                                                      + s.BusiestCell(cell).x())]
                           .front();
    QSignalSpy selected(&s.B, &PlaneBrowser::cellSelected);
    table->scrollTo(table->model()->index(record, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualRect(table->model()->index(record, 0)).center());
    EXPECT_EQ(s.B.selectedCell(), s.BusiestCell(cell));
    EXPECT_EQ(selected.count(), 1);
    EXPECT_EQ(table->model()->rowCount(), 90);
    EXPECT_EQ(table->currentIndex().row(), record);

    const int below = record + 1;
    ASSERT_LT(below, 90);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), below);
    const auto& nodes = s.Som->NodeRecords();
    QPoint belowCell(-1, -1);
    for (int n = 0; n < static_cast<int>(nodes.size()); ++n)
        for (const int r : nodes[static_cast<std::size_t>(n)])
            if (r == below)
                belowCell = QPoint(n % s.Planes.XDim, n / s.Planes.XDim);
    EXPECT_EQ(s.B.selectedCell(), belowCell);
    EXPECT_EQ(table->model()->rowCount(), 90);
    EXPECT_EQ(table->model()->index(below, 0).data().toString(), QString::number(below + 1));
}

TEST(PlaneBrowserSelectionTest, AllRecordsListsEveryRecordInOrderAndBack)
{
    ShownBrowser s;
    QTableView* table = s.B.recordsView();
    const QPoint cell = s.BusiestCell();
    s.B.selectCell(cell.x(), cell.y());
    auto* all = s.B.findChild<QCheckBox*>(QStringLiteral("allRecords"));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->text(), QStringLiteral("All records"));
    all->click();
    QStringList ids;
    for (int id = 1; id <= 90; ++id)
        ids.append(QString::number(id));
    EXPECT_EQ(Column(table, 0), ids);
    EXPECT_EQ(table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("x"));
    EXPECT_EQ(s.B.selectedCell(), cell);
    // Keys and other cells selected meanwhile leave every record listed,
    // the current row where it is.
    ASSERT_TRUE(s.B.selectKey(QStringLiteral("42")));
    EXPECT_EQ(Column(table, 0), ids);
    EXPECT_EQ(table->currentIndex().row(), 41);
    const QPoint other = s.BusiestCell(s.CellOf(41));
    s.B.selectCell(other.x(), other.y());
    EXPECT_EQ(s.B.selectedCell(), other);
    EXPECT_EQ(Column(table, 0), ids);
    EXPECT_EQ(table->currentIndex().row(), 41);
    s.B.selectCell(cell.x(), cell.y());
    all->click();
    EXPECT_EQ(Sorted(Column(table, 0)), Sorted(s.KeysOf(cell)));
}

TEST(PlaneBrowserSelectionTest, TableShowsTheChosenColumnsAndNullEmpty)
{
    ShownBrowser s(gtRectangle, {QStringLiteral("v"), QStringLiteral("bogus"), QStringLiteral("NAME")});
    const QAbstractItemModel* model = s.B.recordsView()->model();
    ASSERT_EQ(model->columnCount(), 2);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("v"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("name"));
    // Records 6 and 7 (ids 7 and 8: NULL and 4) share a cell.
    ASSERT_TRUE(s.B.selectRecord(6));
    ASSERT_EQ(s.B.selectedCell(), s.CellOf(7));
    EXPECT_EQ(Column(s.B.recordsView(), 1), (QStringList{QStringLiteral("r7"), QStringLiteral("r8")}));
    EXPECT_EQ(Column(s.B.recordsView(), 0), (QStringList{QString(), QStringLiteral("4")}));
    EXPECT_TRUE(model->index(0, 0).data().isValid());
    EXPECT_EQ(s.B.recordsView()->currentIndex().row(), 0);
}

TEST(PlaneBrowserSelectionTest, SelectKeyFindsTheRecordOrSaysNoneHasIt)
{
    ShownBrowser s;
    QTableView* table = s.B.recordsView();
    auto* key = s.B.findChild<QLineEdit*>(QStringLiteral("key"));
    auto* message = s.B.findChild<QLabel*>(QStringLiteral("keyMessage"));
    ASSERT_NE(key, nullptr);
    ASSERT_NE(message, nullptr);
    const QPoint start = s.BusiestCell();
    s.B.selectCell(start.x(), start.y());
    const QStringList listed = Column(table, 0);

    struct Case {
        const char* Typed;
        bool Found;
    };
    for (const Case c : {Case{"999", false}, Case{"x7", false}, Case{"7", true}, Case{"88", true}}) {
        SCOPED_TRACE(c.Typed);
        s.B.selectCell(start.x(), start.y());
        const QString typed = QString::fromLatin1(c.Typed);
        EXPECT_EQ(s.B.selectKey(typed), c.Found);
        // The same through the key box and Enter.
        s.B.selectCell(start.x(), start.y());
        key->clear();
        QTest::keyClicks(key, typed);
        QTest::keyClick(key, Qt::Key_Return);
        if (!c.Found) {
            EXPECT_EQ(message->text(), QStringLiteral("No record has the key %1").arg(typed));
            EXPECT_EQ(s.B.selectedCell(), start);
            EXPECT_EQ(Column(table, 0), listed);
            continue;
        }
        EXPECT_EQ(message->text(), QString());
        // Records are in id order: key k is record k - 1.
        const int record = typed.toInt() - 1;
        QPoint cell(-1, -1);
        const auto& nodes = s.Som->NodeRecords();
        for (int n = 0; n < static_cast<int>(nodes.size()); ++n)
            for (const int r : nodes[static_cast<std::size_t>(n)])
                if (r == record)
                    cell = QPoint(n % s.Planes.XDim, n / s.Planes.XDim);
        EXPECT_EQ(s.B.selectedCell(), cell);
        EXPECT_EQ(QPoint(s.Som->VizSelX(), s.Som->VizSelY()), cell);
        EXPECT_EQ(Sorted(Column(table, 0)), Sorted(s.KeysOf(cell)));
        EXPECT_EQ(table->currentIndex().data().toString(), typed);
    }
    // selectRecord outside the records changes nothing.
    s.B.selectCell(start.x(), start.y());
    EXPECT_FALSE(s.B.selectRecord(90));
    EXPECT_FALSE(s.B.selectRecord(-1));
    EXPECT_EQ(s.B.selectedCell(), start);
    // Keys are matched whole.
    {
        ShownBrowser rect(gtRectangle);
        EXPECT_FALSE(rect.B.selectKey(QStringLiteral("r")));
        ASSERT_TRUE(rect.B.selectKey(QStringLiteral("r1")));
        EXPECT_EQ(rect.B.selectedCell(), rect.CellOf(0));
        EXPECT_EQ(rect.B.recordsView()->currentIndex().siblingAtColumn(1).data().toString(), QStringLiteral("r1"));
    }
    // Without a key field there is nothing to find.
    s.Som->setKeyField(QString());
    EXPECT_FALSE(s.B.selectKey(QStringLiteral("7")));
    EXPECT_EQ(s.B.selectedCell(), start);
}

TEST(PlaneBrowserSelectionTest, CellFiguresAreTheHitsAndEveryPlanesValue)
{
    ShownBrowser s;
    auto* figures = s.B.findChild<QLabel*>(QStringLiteral("cellFigures"));
    ASSERT_NE(figures, nullptr);
    const TPlaneData& hits = s.Planes.Planes[1];
    int emptyCells = 0;
    for (int y = 0; y < s.Planes.YDim; ++y)
        for (int x = 0; x < s.Planes.XDim; ++x) {
            SCOPED_TRACE(testing::Message() << "cell " << x << ", " << y);
            s.B.selectCell(x, y);
            const std::size_t n = static_cast<std::size_t>(y * s.Planes.XDim + x);
            const int count = hits.Filled[n] > 0 ? static_cast<int>(hits.Values[n]) : 0;
            QStringList expected{QStringLiteral("Cell (%1, %2)").arg(x).arg(y), QStringLiteral("Hits: %1").arg(count)};
            for (const TPlaneData& plane : s.Planes.Planes)
                expected.append(plane.Title + QStringLiteral(": ")
                                + (plane.Filled[n] > 0 ? QString::number(plane.Values[n], 'g', 6)
                                                       : QStringLiteral("-")));
            EXPECT_EQ(s.B.cellFigures(), expected);
            EXPECT_EQ(figures->text(), expected.join(QLatin1Char('\n')));
            if (count == 0) {
                ++emptyCells;
                EXPECT_EQ(s.B.cellFigures()[3], QStringLiteral("HitMap: -"));
            }
        }
    // The trained map leaves cells between its groups empty.
    EXPECT_GT(emptyCells, 0);
    // Clamped to the grid.
    s.B.selectCell(99, -3);
    EXPECT_EQ(s.B.selectedCell(), QPoint(s.Planes.XDim - 1, 0));
}

TEST(PlaneBrowserSelectionTest, NeverFiltersTheDataset)
{
    ShownBrowser s;
    s.Som->setAutoFilter(true);
    s.B.setMap(s.Som, s.Query, s.Planes);
    EXPECT_FALSE(s.Som->AutoFilter());
    const QPoint cell = s.BusiestCell(s.Selection());
    ClickCell(s.B.planeView(QStringLiteral("HitMap")), s.Planes, cell.x(), cell.y());
    ASSERT_EQ(s.B.selectedCell(), cell);
    EXPECT_TRUE(s.B.selectKey(QStringLiteral("5")));
    EXPECT_FALSE(s.Query->Filtered());
    EXPECT_EQ(s.Query->RecordCount(), 90);
}

// ---------------------------------------------------------------------------
// Letting go of the map
// ---------------------------------------------------------------------------

TEST(PlaneBrowserClearTest, ClearUnbindsEveryViewSoThatTheMapCanBeRebuilt)
{
    ShownBrowser s;
    ASSERT_EQ(TDBSOMTestAccess::Visualizers(*s.Som).Count(), 5);
    s.B.clear();
    EXPECT_EQ(TDBSOMTestAccess::Visualizers(*s.Som).Count(), 0);
    EXPECT_FALSE(s.B.hasMap());
    EXPECT_EQ(s.B.selectedCell(), QPoint(-1, -1));
    EXPECT_TRUE(s.B.planeTitles().isEmpty());
    EXPECT_TRUE(s.B.cellFigures().isEmpty());
    EXPECT_EQ(s.B.recordsView()->model()->rowCount(), 0);
    EXPECT_TRUE(s.B.findChildren<SarnovelMapView*>().isEmpty());
    EXPECT_TRUE(s.B.findChildren<CodebookPlaneView*>().isEmpty());
    EXPECT_FALSE(s.B.selectKey(QStringLiteral("7")));

    // Trained again (a new size), shown again.
    s.F->Map->setXDim(5);
    s.Som->Train();
    s.Som->Compute();
    s.B.setMap(s.Som, s.Query, CollectMapPlanes(*s.Som, TScaling()));
    EXPECT_EQ(TDBSOMTestAccess::Visualizers(*s.Som).Count(), 5);
    EXPECT_EQ(s.B.planeTitles(), kTitles);
    s.B.selectCell(9, 9);
    EXPECT_EQ(s.B.selectedCell(), QPoint(4, 4));
}

// One picture of a browser on the trained map, for looking at.
TEST(PlaneBrowserPictureTest, GrabOfABrowserOnATrainedMap)
{
    ShownBrowser s;
    const QPoint cell = s.BusiestCell();
    s.B.selectCell(cell.x(), cell.y());
    const QImage image = Grab(&s.B);
    EXPECT_EQ(image.size(), QSize(1000, 900));
    EXPECT_TRUE(image.save(QStringLiteral("/tmp/plane-browser.png")));
}
