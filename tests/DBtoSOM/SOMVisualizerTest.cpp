// The display control: binding, cell geometry and hit testing, the drawn
// cells and their colours, the selection mark, labels, Value and OnChange.
#include "DBSOMFixtures.h"
#include "TestSupport.h"
#include "controls/ControlHost.h"
#include "controls/Forms.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMetaProperty>
#include <QTest>

#include <functional>
#include <tuple>

namespace {

/// One record in each listed cell of a grid map (values 0), named by id.
std::vector<CellRecord> OnePer(const std::vector<std::pair<int, int>>& cells)
{
    // Ids run from 1 in the order of the list. A cell listed twice gets two records with different
    // ids, which is how the hit map tests reach counts above 1: {{1, 0}, {1, 0}} puts 2 records in
    // cell (1, 0).
    std::vector<CellRecord> records;
    int id = 1;
    for (const auto& [c, r] : cells) {
        records.push_back({id, QStringLiteral("r%1").arg(id), c, r});
        ++id;
    }
    return records;
}

/// Delivers a left-button press at (x, y) with the key flags.
void Press(TControl& control, int x, int y, std::int32_t keys = MK_LBUTTON)
{
    // The message goes straight to the control with no window in between, so an exception from the
    // handler reaches the caller, and (x, y) may lie outside the control, as in the clamping
    // tests.
    control.Perform(WM_LBUTTONDOWN, static_cast<std::uintptr_t>(keys), MakeMouseLParam(x, y));
}

// Reads the off-screen bitmap, which holds the cells alone. The selection mark and the labels are
// found on the surface instead, so comparing the two tells a cell's colour from what was painted
// over it.
TColor BitmapPixel(TSOMVisualizer& control, TPoint p)
{
    return QRgbToColor(control.Bitmap().Image().pixel(p.X, p.Y));
}

// Reads what the last paint left on the control: the stretched bitmap with the mark and the labels
// over it.
TColor SurfacePixel(TSOMVisualizer& control, int x, int y)
{
    return QRgbToColor(control.Surface().pixel(x, y));
}

/// A control as large as its bitmap, so that the stretch copies it pixel
/// for pixel.
void FitToBitmap(TSOMVisualizer& control)
{
    // The bitmap takes its size from the grid at Compute, so call this after Compute. Paint raises
    // OnChange on a bound control, so a test that counts changes installs its counter afterwards.
    control.SetBounds(0, 0, control.Bitmap().Width(), control.Bitmap().Height());
    control.Paint();
}

/// The selection mark around (cx, cy) on the control's surface: walking
/// out from the centre in each direction, the cell colour, then black, white
/// and black, then no mark.
void ExpectRingsAt(TSOMVisualizer& control, int cx, int cy, TColor cell)
{
    // The cell colour passed in must not be black, because black would merge with the mark's inner
    // ring and shift the sequence checked below.
    SCOPED_TRACE(testing::Message() << "rings at " << cx << "," << cy);
    EXPECT_EQ(cell, SurfacePixel(control, cx, cy));
    const int dirs[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& d : dirs) {
        std::vector<TColor> seen;
        // Runs of the same colour collapse to one entry, so the widths of the rings do not matter:
        // cell, cell, black, white, black gives four entries. Six steps are enough to leave the
        // centre and cross the three rings.
        for (int step = 0; step <= 6; ++step) {
            const TColor p = SurfacePixel(control, cx + d[0] * step, cy + d[1] * step);
            if (seen.empty() || seen.back() != p)
                seen.push_back(p);
        }
        ASSERT_GE(seen.size(), 4u) << "direction " << d[0] << "," << d[1];
        EXPECT_EQ(cell, seen[0]);
        EXPECT_EQ(clBlack, seen[1]);
        EXPECT_EQ(clWhite, seen[2]);
        EXPECT_EQ(clBlack, seen[3]);
        if (seen.size() > 4) {
            EXPECT_NE(clBlack, seen[4]);
        }
    }
}

// Looks along the row of the centre, 4 pixels to either side, which takes in the white ring 3
// pixels out. The answer means something only where the cells themselves are neither pure black
// nor pure white, so callers paint with vtColor.
bool HasRingPixels(TSOMVisualizer& control, int cx, int cy)
{
    for (int dx = -4; dx <= 4; ++dx) {
        const TColor p = SurfacePixel(control, cx + dx, cy);
        if (p == clWhite || p == clBlack)
            return true;
    }
    return false;
}

/// Binds som to the table and the kind of map of a GridMapping of its own
/// grid map, as GridMapping does for its database map.
void BindToGridTable(TDBSOM& som, GridMapping& m, int xdim, int ydim, TGridType grid)
{
    som.setSOMap(MakeGridMap(xdim, ydim, grid));
    som.setDataSet(m.Query);
    som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
    som.setKeyField(QStringLiteral("name"));
    // A single cluster makes the two ends of the Clusters plane's range equal, a case the range
    // test relies on.
    som.setNumberOfClusters(1);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and binding
// ---------------------------------------------------------------------------

TEST(TSOMVisualizerTest, NewControlIsA128By100AreaOfItsColour)
{
    TSOMVisualizer control;
    EXPECT_EQ(128, control.Width());
    EXPECT_EQ(100, control.Height());
    EXPECT_EQ(clWindow, control.Color());
    EXPECT_EQ(128, control.Bitmap().Width());
    EXPECT_EQ(100, control.Bitmap().Height());
    const QImage& image = control.Bitmap().Image();
    // Every ninth pixel is a sample of the whole area. Color() gives back clWindow as it was set,
    // while the image holds real colours, hence ColorToRGB on the expected side.
    for (int y = 0; y < 100; y += 9)
        for (int x = 0; x < 128; x += 9)
            ASSERT_EQ(ColorToRGB(clWindow), QRgbToColor(image.pixel(x, y)));
    EXPECT_EQ(nullptr, control.DBSOM());
    EXPECT_TRUE(control.DataField().isEmpty());
    EXPECT_EQ(vtGrayScale, control.VisualizeType());
    EXPECT_EQ(0.0, control.Value());
}

TEST(TSOMVisualizerTest, PublishedPropertiesInTheirOrder)
{
    TSOMVisualizer control;
    // propertyOffset() is the index of the first property the class declares itself, so inherited
    // ones stay out of the list. The comparison is of the order as well as the names: moving a
    // declaration fails the test.
    const QMetaObject* meta = control.metaObject();
    QStringList own;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        own << QString::fromLatin1(meta->property(i).name());
    EXPECT_EQ(own, QStringList({"PopupMenu", "Font", "Align", "Color", "DataField", "VisualizeType", "DBSOM"}));
}

TEST(TSOMVisualizerTest, BindingRegistersMovesToTheEndAndDeregisters)
{
    TDBSOM som;
    TDBSOM other;
    // On the heap, so that it can be deleted further down while the database map it is bound to
    // still exists.
    auto* a = new TSOMVisualizer;
    a->setName(QStringLiteral("A"));
    TSOMVisualizer b;
    b.setName(QStringLiteral("B"));
    // A reference to the live list, so the counts below follow each binding without being fetched
    // again.
    const TStrings& registry = TDBSOMTestAccess::Visualizers(som);

    a->setDBSOM(&som);
    b.setDBSOM(&som);
    ASSERT_EQ(2, registry.Count());
    // The entry's text is the name the control had when it was bound, and its object is the
    // control itself.
    EXPECT_EQ(QStringLiteral("A"), registry.Strings(0));
    EXPECT_EQ(a, registry.Objects(0));
    EXPECT_EQ(&b, registry.Objects(1));

    // The same database map again: out and in, so A now comes last.
    a->setDBSOM(&som);
    ASSERT_EQ(2, registry.Count());
    EXPECT_EQ(&b, registry.Objects(0));
    EXPECT_EQ(a, registry.Objects(1));

    // Another database map: leaves the first registry, joins the second.
    b.setDBSOM(&other);
    EXPECT_EQ(1, registry.Count());
    EXPECT_EQ(a, registry.Objects(0));
    EXPECT_EQ(1, TDBSOMTestAccess::Visualizers(other).Count());

    b.setDBSOM(nullptr);
    EXPECT_EQ(nullptr, b.DBSOM());
    EXPECT_EQ(0, TDBSOMTestAccess::Visualizers(other).Count());

    // Destroying a bound control has to take it out of the registry; otherwise the database map
    // would keep a dangling pointer and repaint through it.
    delete a;
    EXPECT_EQ(0, registry.Count());
}

TEST(TSOMVisualizerTest, RegistryOrderDecidesTheOrderOfRepaints)
{
    // OnChange ends a paint of a bound control, so the order of these events is the order in which
    // the registry is walked. Binding a a second time moves it behind b.
    GridMapping m(3, 3, gtRectangle, OnePer({{0, 0}}));
    std::vector<QString> order;
    TSOMVisualizer a;
    TSOMVisualizer b;
    a.setOnChange([&](TObject*) { order.push_back(QStringLiteral("A")); });
    b.setOnChange([&](TObject*) { order.push_back(QStringLiteral("B")); });
    a.setDBSOM(&m.Som);
    b.setDBSOM(&m.Som);
    a.setDBSOM(&m.Som);
    m.Som.setVizSelX(1);
    // Exactly two entries: one selection change paints each control once, and the three bindings
    // before it raised no event.
    EXPECT_EQ(order, std::vector<QString>({"B", "A"}));
}

TEST(TSOMVisualizerTest, DatabaseMapDestroyedFirstLeavesTheControlUnbound)
{
    // Declared outside the block below so that it outlives the database map; the map's destructor
    // has to clear the control's pointer.
    TSOMVisualizer control;
    int clicks = 0;
    control.setOnMouseClick([&](TObject*) { ++clicks; });
    {
        TDBSOM som;
        som.setSOMap(MakeGridMap(4, 4, gtRectangle));
        control.setDBSOM(&som);
    }
    EXPECT_EQ(nullptr, control.DBSOM());
    // With the pointer cleared, the press has no cell to select but still raises OnMouseClick, and
    // Value falls back to 0.
    Press(control, 10, 10);
    EXPECT_EQ(1, clicks);
    EXPECT_EQ(0.0, control.Value());
}

// ---------------------------------------------------------------------------
// Cell geometry and hit testing
// ---------------------------------------------------------------------------

TEST(TSOMVisualizerTest, RectangularClicksGoToTheNearestColumnTiesToEven)
{
    // The cells are 200 / 10 = 20 wide and 100 / 5 = 20 high. The expected column is x / 20 - 0.5
    // rounded to the nearest integer, ties to even, then clamped to 0 .. 9.
    GridMapping m(10, 5, gtRectangle, {});
    TSOMVisualizer control;
    control.SetBounds(0, 0, 200, 100);
    control.setDBSOM(&m.Som);
    const auto columnAt = [&](int x) {
        Press(control, x, 50);
        return m.Som.VizSelX();
    };
    // x = 20 gives 0.5, a tie that goes to the even column 0; x = 21 gives 0.55 and so column 1.
    for (int x = 0; x <= 20; ++x)
        EXPECT_EQ(0, columnAt(x)) << "x = " << x;
    for (int x = 21; x <= 39; ++x)
        EXPECT_EQ(1, columnAt(x)) << "x = " << x;
    // x = 40 gives 1.5, a tie again, but here the even neighbour is the higher column, 2. Borders
    // therefore do not all fall to the same side.
    EXPECT_EQ(2, columnAt(40));
    EXPECT_EQ(9, columnAt(199));
    // Beyond the edges the result is clamped: 500 gives 24.5, rounded to 24 and cut to 9, and -50
    // gives -3, raised to 0.
    EXPECT_EQ(9, columnAt(500));
    EXPECT_EQ(0, columnAt(-50));

    // Rows are 20 high: 20 and 60 lie on borders and go to the even row.
    const std::pair<int, int> rows[] = {{0, 0}, {20, 0}, {21, 1}, {60, 2}, {61, 3}, {99, 4}, {300, 4}, {-9, 0}};
    // x = 30 is the middle of column 1, so the column has to stay 1 whatever the row. y = 60 gives
    // 2.5 and goes to row 2; y = 61 gives 2.55 and goes to row 3.
    for (const auto& [y, row] : rows) {
        Press(control, 30, y);
        EXPECT_EQ(row, m.Som.VizSelY()) << "y = " << y;
        EXPECT_EQ(1, m.Som.VizSelX());
    }
}

TEST(TSOMVisualizerTest, HexagonalClicksShiftOddRowsByHalfACell)
{
    // A hexagonal row needs half a cell more than its columns, so 210 / 10.5 = 20 is the cell
    // width, and odd rows start 10 pixels further right. y = 10 falls in row 0 and y = 35 in row
    // 1.
    GridMapping m(10, 4, gtHexagonal, {});
    TSOMVisualizer control;
    control.SetBounds(0, 0, 210, 100); // cw = 20, ch = 25
    control.setDBSOM(&m.Som);
    struct Case {
        int y, x, col, row;
    };
    std::vector<Case> cases;
    for (int x = 0; x <= 20; ++x)
        cases.push_back({10, x, 0, 0});
    for (int x = 21; x <= 39; ++x)
        cases.push_back({10, x, 1, 0});
    for (int x = 0; x <= 30; ++x)
        cases.push_back({35, x, 0, 1}); // left of the shifted first cell: -1, clamped
    // The tie in row 1 lies at x = 30: (30 - 10) / 20 - 0.5 = 0.5 goes to column 0, while x = 31
    // gives 0.55 and column 1.
    cases.push_back({35, 31, 1, 1});
    // At the right end x = 209 in row 0 gives 9.95, which rounds to 10 and is clamped to 9. In the
    // shifted row 1 the same x gives 9.45 and needs no clamping.
    for (int x = 199; x <= 209; ++x) {
        cases.push_back({10, x, 9, 0});
        cases.push_back({35, x, 9, 1});
    }
    // The row's parity before clamping decides the shift: y = -20 gives row
    // -1 (odd, clamped to 0), so x = 25 lands in column 0 where row 0 itself
    // gives column 1.
    cases.push_back({-20, 25, 0, 0});
    // y = 0 gives -0.5, a tie that goes to row 0. That row is even, so there is no shift, and 25 /
    // 20 - 0.5 = 0.75 rounds to column 1.
    cases.push_back({0, 25, 1, 0});
    for (const Case& c : cases) {
        Press(control, c.x, c.y);
        EXPECT_EQ(c.col, m.Som.VizSelX()) << "x = " << c.x << ", y = " << c.y;
        EXPECT_EQ(c.row, m.Som.VizSelY()) << "x = " << c.x << ", y = " << c.y;
    }

    GridMapping three(10, 3, gtHexagonal, {});
    TSOMVisualizer shortOne;
    shortOne.SetBounds(0, 0, 210, 75); // ch = 25, rows 0 .. 2
    shortOne.setDBSOM(&three.Som);
    // 90 / 25 - 0.5 = 3.1 makes row 3, so the odd shift applies and (25 - 10) / 20 - 0.5 = 0.25
    // gives column 0. Had the clamped row 2 decided, the column would be 1.
    Press(shortOne, 25, 90); // row 3 (odd) before it is clamped to the even row 2
    EXPECT_EQ(0, three.Som.VizSelX());
    EXPECT_EQ(2, three.Som.VizSelY());
}

TEST(TSOMVisualizerTest, CellCentres)
{
    // A centre lies at (col + 0.5) * cw, plus cw / 2 in an odd hexagonal row, and (row + 0.5) *
    // ch, rounded. On 210 x 155 with 10 rows ch is 15.5, so row 9 is at 9.5 * 15.5 = 147.25, which
    // becomes 147.
    struct Case {
        TGridType grid;
        int xdim, ydim, width, height, col, row;
        TPoint centre;
    };
    const Case cases[] = {
        {gtRectangle, 10, 5, 200, 100, 0, 0, {10, 10}},
        {gtRectangle, 10, 5, 200, 100, 1, 0, {30, 10}},
        {gtRectangle, 10, 5, 200, 100, 0, 1, {10, 30}},
        {gtHexagonal, 10, 10, 210, 155, 0, 0, {10, 8}},
        {gtHexagonal, 10, 10, 210, 155, 1, 0, {30, 8}},
        {gtHexagonal, 10, 10, 210, 155, 2, 0, {50, 8}},
        {gtHexagonal, 10, 10, 210, 155, 0, 1, {20, 23}},
        {gtHexagonal, 10, 10, 210, 155, 1, 1, {40, 23}},
        {gtHexagonal, 10, 10, 210, 155, 2, 1, {60, 23}},
        {gtHexagonal, 10, 10, 210, 155, 0, 9, {20, 147}},
        // 25 x 20 at bitmap size: cw 20 puts the centres on the hexagons'
        // middles across, ch 15.25 puts them 2 above to 2 below them.
        {gtHexagonal, 25, 20, 510, 305, 24, 19, {500, 297}},
        {gtHexagonal, 25, 20, 510, 305, 3, 2, {70, 38}},
    };
    for (const Case& c : cases) {
        // There is no data set and no Compute here: the centre follows from the grid and the
        // control's size alone.
        TDBSOM som;
        som.setSOMap(MakeGridMap(c.xdim, c.ydim, c.grid));
        TSOMVisualizer control;
        control.SetBounds(0, 0, c.width, c.height);
        control.setDBSOM(&som);
        EXPECT_EQ(c.centre, TSOMVisualizerTestAccess::CellCenter(control, c.col, c.row))
            << c.col << "," << c.row << " on " << c.width << "x" << c.height;
    }
}

TEST(TSOMVisualizerTest, ShiftCtrlOrAnotherButtonSelectsNothingButStillClicks)
{
    GridMapping m(10, 5, gtRectangle, {});
    TSOMVisualizer control;
    control.SetBounds(0, 0, 200, 100);
    control.setDBSOM(&m.Som);
    int clicks = 0;
    int paints = 0;
    control.setOnMouseClick([&](TObject* sender) {
        EXPECT_EQ(&control, sender);
        ++clicks;
    });
    control.setOnChange([&](TObject*) { ++paints; });
    // Each entry holds the left button together with something more. A cell is selected only when
    // MK_LBUTTON is the one flag set.
    const std::int32_t held[] = {MK_LBUTTON | MK_SHIFT, MK_LBUTTON | MK_CONTROL, MK_LBUTTON | MK_RBUTTON,
                                 MK_LBUTTON | MK_MBUTTON, MK_LBUTTON | MK_SHIFT | MK_CONTROL};
    for (const std::int32_t keys : held) {
        Press(control, 150, 70, keys);
        EXPECT_EQ(0, m.Som.VizSelX()) << "keys " << keys;
        EXPECT_EQ(0, m.Som.VizSelY()) << "keys " << keys;
    }
    EXPECT_EQ(5, clicks);
    // OnChange ends a paint, so no event means that the refused presses did not repaint.
    EXPECT_EQ(0, paints);
    Press(control, 150, 70);
    // 150 / 20 - 0.5 = 7 and 70 / 20 - 0.5 = 3. The selection was at (0, 0) until now, so the five
    // presses before at the same point really left it alone.
    EXPECT_EQ(7, m.Som.VizSelX());
    EXPECT_EQ(3, m.Som.VizSelY());
    EXPECT_EQ(6, clicks);
    // The press changes both coordinates of the selection, yet the control paints once, not once
    // for each coordinate.
    EXPECT_EQ(1, paints);
}

TEST(TSOMVisualizerTest, PressOnAnUnboundControlOrWithoutAMapOnlyClicks)
{
    TSOMVisualizer unbound;
    int clicks = 0;
    unbound.setOnMouseClick([&](TObject*) { ++clicks; });
    EXPECT_NO_THROW(Press(unbound, 10, 10));
    EXPECT_EQ(1, clicks);

    // Bound to a database map that has no SOM, so there is no grid to find a cell in. The handler
    // must stop before it divides the control into cells, and still raise the click.
    TDBSOM noMap;
    TSOMVisualizer bound;
    bound.setDBSOM(&noMap);
    bound.setOnMouseClick([&](TObject*) { ++clicks; });
    EXPECT_NO_THROW(Press(bound, 100, 90));
    EXPECT_EQ(2, clicks);
    EXPECT_EQ(0, noMap.VizSelX());
    EXPECT_EQ(0, noMap.VizSelY());
    // The missing map does not prevent the registration; the control is in the list all the same.
    EXPECT_EQ(1, TDBSOMTestAccess::Visualizers(noMap).Count());
}

TEST(TSOMVisualizerTest, RejectedFilterPassesOutWithTheSelectionWrittenAndNoClick)
{
    // The key field is replaced after ComputeAll, so computing works with the real one and only
    // the filter made by the press meets the unknown name.
    GridMapping m(4, 4, gtRectangle, OnePer({{2, 1}}));
    m.ComputeAll();
    m.Som.setAutoFilter(true);
    m.Som.setKeyField(QStringLiteral("nosuchfield"));
    TSOMVisualizer control;
    control.SetBounds(0, 0, 80, 80);
    control.setDBSOM(&m.Som);
    int clicks = 0;
    control.setOnMouseClick([&](TObject*) { ++clicks; });
    // (50, 30) on cells of 20 x 20 is cell (2, 1). The order inside the press shows in what
    // remains: the selection is written first, then the filter fails, and OnMouseClick, which
    // comes last, is not reached.
    EXPECT_THROW(Press(control, 50, 30), EDatabaseError);
    EXPECT_EQ(2, m.Som.VizSelX());
    EXPECT_EQ(1, m.Som.VizSelY());
    EXPECT_EQ(0, clicks);
    // The failure must not leave the data set's controls disabled, or whatever shows its records
    // would stop following them.
    EXPECT_FALSE(m.Query->ControlsDisabled());

    // Through the window: the error reaches the application's error display.
    TControlHost host(&control);
    host.show();
    std::vector<QString> errors;
    // Errors must not travel through Qt's event loop, so the host hands them to this handler
    // instead of letting them out of mouseClick.
    Application.OnException = [&](const std::exception& e) { errors.push_back(QString::fromUtf8(e.what())); };
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, QPoint(10, 70));
    // The handler captures the local vector by reference and would outlive it, so it is removed
    // before the test ends.
    Application.OnException = nullptr;
    ASSERT_EQ(1u, errors.size());
    // (10, 70) is cell (0, 3). Here too the selection was written before the error.
    EXPECT_EQ(0, m.Som.VizSelX());
    EXPECT_EQ(3, m.Som.VizSelY());
}

TEST(TSOMVisualizerTest, MousePressesInTheWindowSelect)
{
    GridMapping m(10, 5, gtRectangle, {});
    TSOMVisualizer control;
    control.SetBounds(0, 0, 200, 100);
    control.setDBSOM(&m.Som);
    TControlHost host(&control);
    host.show();
    int clicks = 0;
    control.setOnMouseClick([&](TObject*) { ++clicks; });

    // The same rules as for Press, now through real window events: the host has to turn Qt's
    // modifiers into the key flags. Shift and Ctrl suppress the selection, but both presses count
    // as clicks.
    QTest::mouseClick(&host, Qt::LeftButton, Qt::ShiftModifier, QPoint(150, 70));
    QTest::mouseClick(&host, Qt::LeftButton, Qt::ControlModifier, QPoint(150, 70));
    EXPECT_EQ(0, m.Som.VizSelX());
    EXPECT_EQ(2, clicks);
    QTest::mouseClick(&host, Qt::RightButton, Qt::NoModifier, QPoint(150, 70));
    EXPECT_EQ(0, m.Som.VizSelX());
    EXPECT_EQ(2, clicks); // the right button's message is not the control's
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, QPoint(150, 70));
    EXPECT_EQ(7, m.Som.VizSelX());
    EXPECT_EQ(3, m.Som.VizSelY());
    EXPECT_EQ(3, clicks);
}

// ---------------------------------------------------------------------------
// Bitmap and colours
// ---------------------------------------------------------------------------

TEST(TSOMVisualizerTest, BitmapSizeFollowsTheGrid)
{
    // Cells are drawn 20 pixels wide. Rectangular rows are 20 high; hexagonal rows are 15 apart
    // with 5 more for the last, and the shifted rows add 10 to the width. 25 x 20 hexagons thus
    // need 25 * 20 + 10 = 510 by 20 * 15 + 5 = 305.
    const std::tuple<TGridType, int, int, int, int> cases[] = {
        {gtHexagonal, 25, 20, 510, 305}, {gtRectangle, 25, 20, 500, 400},
        {gtHexagonal, 1, 1, 30, 20},     {gtRectangle, 3, 7, 60, 140}};
    for (const auto& [grid, xdim, ydim, width, height] : cases) {
        GridMapping m(xdim, ydim, grid, OnePer({{0, 0}}));
        m.ComputeAll();
        TSOMVisualizer control;
        control.setDataField(QStringLiteral("UMatrix"));
        control.setDBSOM(&m.Som);
        // The bitmap takes this size at Compute; until then it keeps the initial 128 x 100.
        control.Compute();
        EXPECT_EQ(width, control.Bitmap().Width()) << xdim << "x" << ydim;
        EXPECT_EQ(height, control.Bitmap().Height()) << xdim << "x" << ydim;
    }
}

TEST(TSOMVisualizerTest, ScaledValuesGiveTheDocumentedColours)
{
    // Under vmAvg a cell shows its record's value and the range is 0 .. 1
    // (the smallest and largest cell means).
    std::vector<CellRecord> records = {
        {1, "a", 0, 0, 0.0}, {2, "b", 1, 0, 0.25}, {3, "c", 2, 0, 0.3333}, {4, "d", 3, 0, 0.5}, {5, "e", 4, 0, 1.0}};
    struct Expected {
        int col;
        TColor colour;
        TColor grey;
    };
    // Grey is 254 * (1 - v). In colour red rises as 254 * v, blue falls as 254 * (1 - v), and
    // green climbs from 127 to 254 at v = 0.5 and falls back to 127. For v = 0.25 that is 63.5,
    // 190.5 and 190.5, and halves go to the even number: (64, 190, 190).
    const Expected expected[] = {
        {0, RGB(0, 127, 254), RGB(254, 254, 254)}, {1, RGB(64, 190, 190), RGB(190, 190, 190)},
        {2, RGB(85, 212, 169), RGB(169, 169, 169)}, {3, RGB(127, 254, 127), RGB(127, 127, 127)},
        {4, RGB(254, 127, 0), RGB(0, 0, 0)}};
    for (const TGridType grid : {gtRectangle, gtHexagonal}) {
        GridMapping m(5, 2, grid, records);
        m.Som.setVisualizeMode(vmAvg);
        m.ComputeAll();
        TSOMVisualizer control;
        control.setDataField(QStringLiteral("v"));
        control.setDBSOM(&m.Som);
        control.Compute();
        for (const Expected& e : expected) {
            EXPECT_EQ(e.grey, BitmapPixel(control, BitmapCellMiddle(grid, e.col, 0))) << "col " << e.col;
            // The helper is checked against the same written-out colours, because later tests take
            // their expected values from it.
            EXPECT_EQ(e.grey, ExpectedCellColour(records[static_cast<std::size_t>(e.col)].value.toDouble(), vtGrayScale));
        }
        // No Compute is needed here: changing the type redraws the bitmap from the values already
        // held.
        control.setVisualizeType(vtColor);
        for (const Expected& e : expected) {
            EXPECT_EQ(e.colour, BitmapPixel(control, BitmapCellMiddle(grid, e.col, 0))) << "col " << e.col;
            EXPECT_EQ(e.colour, ExpectedCellColour(records[static_cast<std::size_t>(e.col)].value.toDouble(), vtColor));
        }
    }
}

TEST(TSOMVisualizerTest, ValuesOutsideTheRangeAndEqualEnds)
{
    // The map starts without records and the rows are inserted by SQL, one for each column, with
    // the last number as the value v.
    GridMapping m(5, 1, gtHexagonal, {});
    m.Db.Exec({"INSERT INTO pts VALUES (1, 'a', 0, 0, -2)", "INSERT INTO pts VALUES (2, 'b', 1, 0, 0.25)",
               "INSERT INTO pts VALUES (3, 'c', 2, 0, 0.5)", "INSERT INTO pts VALUES (4, 'd', 3, 0, 0.75)",
               "INSERT INTO pts VALUES (5, 'e', 4, 0, 3)"});
    // The open query does not show rows inserted behind it, so it is reopened before the map reads
    // it.
    m.Query->Close();
    m.Query->Open();
    // This variant can report a forced range in place of the computed one. That is the way to get
    // values outside the range, since the smallest and largest cell means would otherwise enclose
    // them.
    TRangeDBSOM som;
    BindToGridTable(som, m, 5, 1, gtHexagonal);
    som.setVisualizeMode(vmAvg);
    som.Compute();
    TSOMVisualizer control;
    control.setDBSOM(&som);
    control.setDataField(QStringLiteral("v"));
    control.setVisualizeType(vtColor);

    struct Case {
        double min, max;
        TColor cells[5];
    };
    const TColor low = RGB(0, 127, 254);
    const TColor high = RGB(254, 127, 0);
    const Case cases[] = {
        // -2 below and 3 above 0.25 .. 0.75 paint like the ends.
        {0.25, 0.75, {low, low, RGB(127, 254, 127), high, high}},
        // Equal ends: the values are not scaled; 0 or less is the low end,
        // 1 or more the high end.
        {5.0, 5.0, {low, RGB(64, 190, 190), RGB(127, 254, 127), RGB(190, 190, 64), high}},
    };
    // In the order of the columns. For the range 0.25 .. 0.75 the value 0.5 scales to (0.5 - 0.25)
    // / 0.5 = 0.5, the middle colour, while -2 scales to -4.5 and 3 to 5.5, which are cut to the
    // ends.
    const double values[] = {-2, 0.25, 0.5, 0.75, 3};
    for (const Case& c : cases) {
        som.ForceRange = true;
        som.ForcedMin = c.min;
        som.ForcedMax = c.max;
        control.Compute();
        for (int col = 0; col < 5; ++col) {
            EXPECT_EQ(c.cells[col], BitmapPixel(control, BitmapCellMiddle(gtHexagonal, col, 0)))
                << "col " << col << ", range " << c.min << " .. " << c.max;
            // The scaling helper has to agree with the written-out colours too, equal ends
            // included, as other tests build on it.
            EXPECT_EQ(c.cells[col], ExpectedCellColour(ScaledCellValue(values[col], c.min, c.max), vtColor));
        }
    }

    // One cluster: range 0 .. 0 and every cell 0, all at the low end.
    control.setDataField(QStringLiteral("Clusters"));
    // With equal ends the cell's 0 is used without scaling, and 0 is the low end.
    control.Compute();
    for (int col = 0; col < 5; ++col)
        EXPECT_EQ(low, BitmapPixel(control, BitmapCellMiddle(gtHexagonal, col, 0)));
}

TEST(TSOMVisualizerTest, UnfilledCellsOutlinesAndUncoveredStripsInTheControlColour)
{
    const TColor background = RGB(10, 20, 30);
    // Hit map of 4 x 3 with records in some cells: 1, 2 or 3 of them.
    std::vector<CellRecord> records = OnePer({{0, 0}, {1, 0}, {1, 0}, {3, 0}, {3, 0}, {3, 0}, {2, 1}, {3, 2}});
    // The counts are 1, 2 and 3 in cells (0, 0), (1, 0) and (3, 0), and 1 in (2, 1) and (3, 2).
    // The other cells have no records.
    GridMapping m(4, 3, gtHexagonal, records);
    m.ComputeAll();
    TSOMVisualizer control;
    control.setDBSOM(&m.Som);
    control.setDataField(QStringLiteral("HitMap"));
    control.setColor(background);
    control.setVisualizeType(vtColor);
    control.Compute();

    // Nodes are numbered row by row, so cell (2, 1) is node 1 * 4 + 2 = 6. The hit map's range
    // starts at 0, not at the smallest count: one record scales to 1 / 3 and three to 1.
    const auto cellColour = [&](int col, int row) {
        const auto& hits = m.Som.NodeRecords()[static_cast<std::size_t>(row * 4 + col)];
        if (hits.empty())
            return background;
        return ExpectedCellColour(ScaledCellValue(static_cast<double>(hits.size()), 0.0, 3.0), vtColor);
    };
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(cellColour(col, row), BitmapPixel(control, BitmapCellMiddle(gtHexagonal, col, row)))
                << col << "," << row;
    EXPECT_EQ(background, BitmapPixel(control, BitmapCellMiddle(gtHexagonal, 0, 1))); // no records

    // Each hexagon is outlined in its own fill colour: its vertices, and its
    // right edge where no later cell of the row draws over it.
    EXPECT_EQ(cellColour(0, 0), BitmapPixel(control, {10, 0}));
    EXPECT_EQ(cellColour(0, 0), BitmapPixel(control, {0, 10}));
    // Column 3 of an even row ends at x = 80, and no column 4 follows to draw over that edge. Rows
    // are 15 apart, so row 2 starts at y = 30.
    EXPECT_EQ(cellColour(3, 0), BitmapPixel(control, {80, 10}));
    EXPECT_EQ(cellColour(3, 2), BitmapPixel(control, {80, 30 + 10}));
    // Shared edges show the later cell.
    EXPECT_EQ(cellColour(1, 0), BitmapPixel(control, {20, 10}));
    // x = 70 is shared by (2, 1) and (3, 1). The later one has no records, so its outline in the
    // background colour replaces the edge of the filled cell before it.
    EXPECT_EQ(cellColour(3, 1), BitmapPixel(control, {70, 25}));

    // Uncovered: the strip after each even row, the one before each odd
    // row, the corner triangles along the top and the bottom.
    EXPECT_EQ(background, BitmapPixel(control, {85, 10}));
    EXPECT_EQ(background, BitmapPixel(control, {89, 40}));
    EXPECT_EQ(background, BitmapPixel(control, {5, 25}));
    EXPECT_EQ(background, BitmapPixel(control, {1, 0}));
    EXPECT_EQ(background, BitmapPixel(control, {19, 1}));
    EXPECT_EQ(background, BitmapPixel(control, {1, 49}));
    EXPECT_EQ(background, BitmapPixel(control, {79, 49}));

    // Rectangles: no outline, the right and bottom edges belong to the
    // next cell.
    GridMapping r(2, 2, gtRectangle, OnePer({{0, 0}, {0, 0}, {1, 1}}));
    // The counts are 2 in (0, 0) and 1 in (1, 1), so in the default grey scale they scale to 1 and
    // 0.5, which is black and (127, 127, 127).
    r.ComputeAll();
    TSOMVisualizer rect;
    rect.setDBSOM(&r.Som);
    rect.setDataField(QStringLiteral("HitMap"));
    rect.setColor(background);
    rect.Compute();
    // Cell (0, 0) covers the pixels 0 .. 19 in both directions, and pixel 20 already belongs to
    // the next cell.
    EXPECT_EQ(RGB(0, 0, 0), BitmapPixel(rect, {19, 19}));
    EXPECT_EQ(background, BitmapPixel(rect, {20, 19}));
    EXPECT_EQ(background, BitmapPixel(rect, {19, 20}));
    EXPECT_EQ(RGB(127, 127, 127), BitmapPixel(rect, {20, 20}));
}

TEST(TSOMVisualizerTest, ColorAndVisualizeTypeWritersRebuildDataFieldWaitsForCompute)
{
    GridMapping m(3, 2, gtRectangle, OnePer({{0, 0}, {1, 0}, {1, 0}}));
    m.ComputeAll();
    TControl parent;
    parent.setColor(RGB(1, 2, 3));
    TSOMVisualizer control;
    control.setParent(&parent);
    // Until a colour is set on the control itself it shows its parent's.
    EXPECT_EQ(RGB(1, 2, 3), control.Color());
    control.setDBSOM(&m.Som);
    control.setDataField(QStringLiteral("HitMap"));
    control.Compute();
    // Fitted before the counter is installed, so the paint made here is not counted. From now on
    // bitmap and surface coordinates are the same.
    FitToBitmap(control);
    int changes = 0;
    control.setOnChange([&](TObject*) { ++changes; });
    // Cell (2, 1) has no records and therefore shows the control's own colour, which makes it the
    // probe for the background.
    const TPoint empty = BitmapCellMiddle(gtRectangle, 2, 1);
    EXPECT_EQ(RGB(1, 2, 3), BitmapPixel(control, empty));

    control.setColor(RGB(200, 0, 0));
    EXPECT_EQ(RGB(200, 0, 0), BitmapPixel(control, empty));
    EXPECT_EQ(RGB(200, 0, 0), SurfacePixel(control, empty.X, empty.Y)); // painted at once
    // Setting the colour rebuilds the bitmap and paints, and does so once.
    EXPECT_EQ(1, changes);

    // The colour no longer follows the parent once it was set.
    parent.setColor(RGB(4, 5, 6));
    EXPECT_EQ(RGB(200, 0, 0), control.Color());

    // A colour taken from the parent is drawn only at the next rebuild,
    // which the VisualizeType writer makes even for the same type.
    control.setParentColor(true);
    EXPECT_EQ(RGB(4, 5, 6), control.Color());
    EXPECT_EQ(RGB(200, 0, 0), BitmapPixel(control, empty));
    control.setVisualizeType(vtGrayScale);
    EXPECT_EQ(RGB(4, 5, 6), BitmapPixel(control, empty));
    EXPECT_EQ(2, changes);

    // Cell (1, 0) has 2 records, the largest count, so it sits at the high end: black in grey,
    // (254, 127, 0) in colour.
    const TPoint two = BitmapCellMiddle(gtRectangle, 1, 0);
    EXPECT_EQ(RGB(0, 0, 0), BitmapPixel(control, two));
    control.setVisualizeType(vtColor);
    EXPECT_EQ(RGB(254, 127, 0), BitmapPixel(control, two));
    EXPECT_EQ(3, changes);

    // A new plane name alone changes nothing until Compute.
    const QImage before = control.Bitmap().Image().copy();
    control.setDataField(QStringLiteral("UMatrix"));
    EXPECT_EQ(before, control.Bitmap().Image());
    EXPECT_EQ(3, changes);
    control.Compute();
    EXPECT_NE(before, control.Bitmap().Image());
    EXPECT_EQ(4, changes);
}

TEST(TSOMVisualizerTest, ComputeErrorsLeaveBitmapLabelsAndScreen)
{
    GridMapping m(3, 2, gtRectangle, OnePer({{0, 0}, {1, 0}}));
    m.ComputeAll();
    TSOMVisualizer control;
    control.setDBSOM(&m.Som);
    control.setDataField(QStringLiteral("HitMap"));
    control.Compute();
    // The label and its paint come before the counter and the copies, so both copies and the count
    // describe the state the failing calls must preserve.
    control.setLabels(1, 1, QStringLiteral("x"));
    int changes = 0;
    control.setOnChange([&](TObject*) { ++changes; });
    const QImage bitmap = control.Bitmap().Image().copy();
    const QImage screen = control.Surface().copy();

    control.setDataField(QStringLiteral("nosuch"));
    EXPECT_EQ("Field nosuch is not exists", MessageText([&] { control.Compute(); }));
    // Two different failures: first a plane name that is neither a built-in plane nor a field,
    // then a valid field with no data set to read it from.
    control.setDataField(QStringLiteral("v"));
    m.Som.setDataSet(nullptr);
    EXPECT_EQ("Visualize dataset is not assigned", MessageText([&] { control.Compute(); }));
    // Checked after both errors: a Compute that fails must do so before it touches the bitmap, the
    // labels or the surface.
    EXPECT_EQ(bitmap, control.Bitmap().Image());
    EXPECT_EQ(screen, control.Surface());
    EXPECT_EQ(QStringLiteral("x"), control.Labels(1, 1));
    EXPECT_EQ(0, changes);
}

TEST(TSOMVisualizerTest, ComputeBeforeTheDatabaseMapComputedDoesNothing)
{
    // The map is bound but ComputeAll is not called, so there are no values to draw. The control's
    // Compute then returns without an error and without a paint.
    GridMapping m(3, 2, gtRectangle, OnePer({{0, 0}}));
    TSOMVisualizer control;
    control.setDBSOM(&m.Som);
    control.setDataField(QStringLiteral("HitMap"));
    int changes = 0;
    control.setOnChange([&](TObject*) { ++changes; });
    control.Compute();
    // A rebuilt bitmap would be 3 * 20 = 60 wide; 128 is the initial size.
    EXPECT_EQ(128, control.Bitmap().Width());
    EXPECT_EQ(0, changes);
    EXPECT_EQ(0.0, control.Value());
}

// ---------------------------------------------------------------------------
// Painting: selection mark, labels, Value, OnChange
// ---------------------------------------------------------------------------

TEST(TSOMVisualizerTest, ClickMarksTheCellInEveryRegisteredControl)
{
    std::vector<CellRecord> records;
    for (int i = 0; i < 12; ++i)
        records.push_back({i + 1, QStringLiteral("n%1").arg(i), i % 6, i % 5});
    // The twelve records fall in twelve different cells of the 30.
    GridMapping m(6, 5, gtHexagonal, records);
    // Both controls are bound before ComputeAll, because that is what makes the database map
    // compute and paint them as well.
    TSOMVisualizer a;
    TSOMVisualizer b;
    a.setDataField(QStringLiteral("UMatrix"));
    b.setDataField(QStringLiteral("UMatrix"));
    a.setVisualizeType(vtColor);
    b.setVisualizeType(vtColor);
    a.setDBSOM(&m.Som);
    b.setDBSOM(&m.Som);
    m.ComputeAll();
    FitToBitmap(a);      // 130 x 80: pixel for pixel
    b.SetBounds(0, 0, 260, 160); // twice as large
    b.Paint();
    TControlHost host(&a);
    host.show();

    // The colour the cell must have by the map's own U-matrix and its range, worked out apart from
    // the control.
    const auto expectedAt = [&](int col, int row) {
        const int n = row * 6 + col;
        return ExpectedCellColour(ScaledCellValue(m.Som.UMatrix()[static_cast<std::size_t>(n)], m.Som.UMatrixMin(),
                                                  m.Som.UMatrixMax()),
                                  vtColor);
    };
    // The selection starts at cell (0, 0), so the mark is there before the click and its removal
    // can be checked afterwards.
    const TPoint before = TSOMVisualizerTestAccess::CellCenter(a, 0, 0);
    EXPECT_TRUE(HasRingPixels(a, before.X, before.Y));

    // Bitmap drawing during the selection: none.
    int bitmapDrawings = 0;
    // Installed after the bitmaps were built, so it counts only drawing caused by the selection.
    // Moving the mark has to repaint the surface from the finished bitmap, not redraw the cells.
    a.Bitmap().Canvas().OnChange = [&](TObject*) { ++bitmapDrawings; };
    b.Bitmap().Canvas().OnChange = [&](TObject*) { ++bitmapDrawings; };

    const TPoint target = TSOMVisualizerTestAccess::CellCenter(a, 3, 3);
    // The click goes to a's window alone; b gets the new mark through the registry of the database
    // map they share.
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, QPoint(target.X, target.Y));
    ASSERT_EQ(3, m.Som.VizSelX());
    ASSERT_EQ(3, m.Som.VizSelY());
    EXPECT_EQ(0, bitmapDrawings);

    ExpectRingsAt(a, target.X, target.Y, expectedAt(3, 3));
    // The centre depends on the control's size: cell (3, 3) is at (80, 56) in a and at (160, 112)
    // in b. The rings are looked for within the same 6 pixels in both, so the mark does not grow
    // with the control.
    const TPoint inB = TSOMVisualizerTestAccess::CellCenter(b, 3, 3);
    ExpectRingsAt(b, inB.X, inB.Y, expectedAt(3, 3));
    // The former mark is gone: only the stretched cells remain there.
    EXPECT_FALSE(HasRingPixels(a, before.X, before.Y));
    // At the size of the bitmap the surface and the bitmap agree pixel for pixel wherever no mark
    // or label lies.
    EXPECT_EQ(BitmapPixel(a, before), SurfacePixel(a, before.X, before.Y));

    // The host shows what the control painted.
    const QImage shown = host.grab().toImage();
    // The white ring lies 3 pixels from the centre.
    EXPECT_EQ(clWhite, QRgbToColor(shown.pixel(target.X - 3, target.Y)));
    EXPECT_EQ(a.Surface().pixel(60, 40), shown.pixel(60, 40));
}

TEST(TSOMVisualizerTest, OnChangeEndsEveryPaintOfABoundControl)
{
    GridMapping m(4, 4, gtRectangle, OnePer({{0, 0}, {2, 2}}));
    TSOMVisualizer control;
    control.SetBounds(0, 0, 80, 80);
    control.setDataField(QStringLiteral("HitMap"));
    int changes = 0;
    // No RGB colour is negative, so the start value cannot be taken for a colour that was read.
    TColor ringSeen = -1;
    control.setOnChange([&](TObject* sender) {
        EXPECT_EQ(&control, sender);
        ++changes;
        const TPoint c = TSOMVisualizerTestAccess::CellCenter(control, m.Som.VizSelX(), m.Som.VizSelY());
        // Read inside the event on purpose: the surface must already be complete, mark included,
        // when a handler runs and perhaps draws over it.
        ringSeen = SurfacePixel(control, c.X - 3, c.Y);
    });
    control.Paint(); // unbound: no event
    EXPECT_EQ(0, changes);
    control.setDBSOM(&m.Som);
    m.ComputeAll(); // Compute of the control paints once, the database map paints again
    EXPECT_EQ(2, changes);
    EXPECT_EQ(clWhite, ringSeen); // the mark is drawn when the event comes
    // One paint for each cause from here on: a selection change, a label and a direct Paint add
    // one event apiece.
    m.Som.setVizSelX(2);
    EXPECT_EQ(3, changes);
    control.setLabels(1, 1, QStringLiteral("a"));
    EXPECT_EQ(4, changes);
    control.Paint();
    EXPECT_EQ(5, changes);
}

TEST(TSOMVisualizerTest, LabelsAtTheCellCentreClippedByTheControl)
{
    GridMapping m(4, 3, gtRectangle, OnePer({{0, 0}}));
    m.ComputeAll();
    TSOMVisualizer control;
    control.SetBounds(0, 0, 160, 90);
    control.setDBSOM(&m.Som);
    control.setDataField(QStringLiteral("HitMap"));
    control.Compute();
    control.Font()->setColor(RGB(0, 0, 255)); // pure red, not used by the cells
    control.Font()->setSize(10);
    int changes = 0;
    control.setOnChange([&](TObject*) { ++changes; });

    const auto redBox = [&] {
        // The box starts inside out, so a surface without the label's colour leaves Left at 1 <<
        // 20 and fails the upper bounds below instead of passing. Right and Bottom are one past
        // the last pixel found.
        TRect box{1 << 20, 1 << 20, -1, -1};
        const QImage& s = control.Surface();
        for (int y = 0; y < s.height(); ++y)
            for (int x = 0; x < s.width(); ++x)
                if (QRgbToColor(s.pixel(x, y)) == RGB(0, 0, 255)) {
                    box.Left = std::min(box.Left, x);
                    box.Top = std::min(box.Top, y);
                    box.Right = std::max(box.Right, x + 1);
                    box.Bottom = std::max(box.Bottom, y + 1);
                }
        return box;
    };

    // Full blocks: glyphs without side bearings that touch one another.
    const QString blocks = QString(2, QChar(0x2588));
    control.setLabels(1, 1, blocks);
    EXPECT_EQ(1, changes);
    const TPoint c = TSOMVisualizerTestAccess::CellCenter(control, 1, 1); // (60, 45)
    TRect box = redBox();
    // The centre is the label's top left corner, not its middle. The few pixels of tolerance allow
    // for the font's own spacing.
    EXPECT_GE(box.Left, c.X);
    EXPECT_LE(box.Left, c.X + 3);
    EXPECT_GE(box.Top, c.Y);
    EXPECT_LE(box.Top, c.Y + 5);
    EXPECT_EQ(blocks, control.Labels(1, 1));

    // A long label in the last cell runs over the neighbouring cells up to
    // the control's edge.
    control.setLabels(1, 1, QString());
    // The last cell's centre is at x = 140, which leaves 20 pixels to the edge, far fewer than
    // twelve blocks need.
    const QString longer = QString(12, QChar(0x2588));
    control.setLabels(3, 2, longer);
    box = redBox();
    const TPoint last = TSOMVisualizerTestAccess::CellCenter(control, 3, 2);
    EXPECT_GE(box.Left, last.X);
    // Right is exclusive, so 160 means that the label fills the control's last pixel column, cut
    // off there.
    EXPECT_EQ(160, box.Right);

    // Labels survive Compute.
    control.Compute();
    EXPECT_EQ(longer, control.Labels(3, 2));
    EXPECT_EQ(160, redBox().Right);
}

TEST(TSOMVisualizerTest, LabelIndicesOutsideTheGridAreRefused)
{
    GridMapping m(4, 3, gtRectangle, OnePer({{0, 0}}));
    m.ComputeAll();
    TSOMVisualizer control;
    control.setDBSOM(&m.Som);
    control.setDataField(QStringLiteral("HitMap"));
    control.Compute();
    control.setLabels(0, 0, QStringLiteral("kept"));
    int changes = 0;
    control.setOnChange([&](TObject*) { ++changes; });
    // The grid is 4 x 3, so 4 and 3 are the first indices past the end. With (-1, 3) both are
    // wrong and the message names X, which fixes the order of the two checks.
    const std::tuple<int, int, std::string> cases[] = {{4, 0, "X index is out of bounds"},
                                                       {-1, 0, "X index is out of bounds"},
                                                       {-1, 3, "X index is out of bounds"},
                                                       {0, 3, "Y index is out of bounds"},
                                                       {0, -1, "Y index is out of bounds"}};
    for (const auto& [x, y, message] : cases) {
        EXPECT_EQ(message, MessageText([&] { control.setLabels(x, y, QStringLiteral("new")); })) << x << "," << y;
        // Reading refuses the same indices with the same messages as writing.
        EXPECT_EQ(message, MessageText([&] { (void)control.Labels(x, y); })) << x << "," << y;
    }
    // A refused label must not cause a paint either.
    EXPECT_EQ(0, changes);
    EXPECT_EQ(QStringLiteral("kept"), control.Labels(0, 0));

    // Unbound: reading gives nothing, writing does nothing.
    TSOMVisualizer unbound;
    int unboundChanges = 0;
    unbound.setOnChange([&](TObject*) { ++unboundChanges; });
    EXPECT_NO_THROW(unbound.setLabels(9, 9, QStringLiteral("x")));
    EXPECT_TRUE(unbound.Labels(9, 9).isEmpty());
    EXPECT_EQ(0, unboundChanges);
}

TEST(TSOMVisualizerTest, ValueIsThePlaneValueAtTheSelection)
{
    GridMapping m(4, 3, gtRectangle, OnePer({{0, 0}, {2, 1}, {2, 1}, {3, 2}}));
    m.ComputeAll();
    TSOMVisualizer control;
    control.setDBSOM(&m.Som);
    control.setDataField(QStringLiteral("HitMap"));
    m.Som.setVizSelX(2);
    m.Som.setVizSelY(1);
    EXPECT_EQ(0.0, control.Value()); // not computed yet
    control.Compute();
    EXPECT_EQ(2.0, control.Value());
    // Value looks the selection up in the values kept from the last Compute, so it follows a new
    // selection without another Compute.
    m.Som.setVizSelX(3);
    m.Som.setVizSelY(2);
    EXPECT_EQ(1.0, control.Value());
    // The row is still 2, so this is cell (1, 2), which has no records.
    m.Som.setVizSelX(1);
    EXPECT_EQ(0.0, control.Value());

    // After the map grew the selection may lie beyond the values of the
    // last Compute: 0, and the labels grow to the new grid.
    m.Map->setXDim(8);
    // Cell (7, 2) of the wider grid is node 2 * 8 + 7 = 23, past the 4 * 3 = 12 values the control
    // holds. Value has to check this before it reads.
    m.Som.setVizSelX(7);
    m.Som.setVizSelY(2);
    EXPECT_EQ(0.0, control.Value());
    // The labels are checked against the present grid and not against the last Compute, so (7, 2)
    // is valid already.
    EXPECT_TRUE(control.Labels(7, 2).isEmpty());
    control.setLabels(7, 2, QStringLiteral("far"));
    EXPECT_EQ(QStringLiteral("far"), control.Labels(7, 2));
}

// ---------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------

TEST(TSOMVisualizerTest, TrainedHexagonalMapInFourControls)
{
    TrainedHexMapping t;
    const QString planes[] = {QStringLiteral("UMatrix"), QStringLiteral("HitMap"), QStringLiteral("Clusters"),
                              QStringLiteral("f1")};
    // The database map keeps pointers to the controls, so they must not move when the vector
    // grows. Declared after t, they are also destroyed before it.
    std::vector<std::unique_ptr<TSOMVisualizer>> controls;
    for (const QString& plane : planes) {
        auto control = std::make_unique<TSOMVisualizer>();
        control->setDataField(plane);
        // The colour scale and a dark background: no cell shows the mark's
        // black or white.
        control->setColor(RGB(10, 20, 30));
        control->setVisualizeType(vtColor);
        // The bitmap size of a 25 x 20 hexagonal grid, so that the surface can be compared with
        // the bitmap pixel for pixel.
        control->SetBounds(0, 0, 510, 305);
        control->setDBSOM(&t.Som);
        controls.push_back(std::move(control));
    }
    t.Som.Compute(); // recomputes and repaints every registered control

    const int nodes = t.Map->NodeCount();
    for (std::size_t i = 0; i < controls.size(); ++i) {
        TSOMVisualizer& control = *controls[i];
        SCOPED_TRACE(planes[i].toStdString());
        ASSERT_EQ(510, control.Bitmap().Width());
        ASSERT_EQ(305, control.Bitmap().Height());
        // The expected planes are fetched from the database map directly, so what a control drew
        // is compared with the source values, not with its own copy.
        std::vector<std::int32_t> filled(static_cast<std::size_t>(nodes));
        std::vector<double> values(static_cast<std::size_t>(nodes));
        double min = 0;
        double max = 0;
        // The case numbers follow the order of planes; a plane inserted there needs a case here.
        switch (i) {
        case 0: t.Som.CreateUMatrixValuesImage(filled.data(), nodes, values.data(), nodes, min, max); break;
        case 1: t.Som.CreateHitMapValuesImage(filled.data(), nodes, values.data(), nodes, min, max); break;
        case 2: t.Som.CreateClustersImage(filled.data(), nodes, values.data(), nodes, min, max); break;
        default:
            t.Som.CreateValuesImage(QStringLiteral("f1"), filled.data(), nodes, values.data(), nodes, min, max);
        }
        // With equal ends the values would not be scaled, and the comparison below would say
        // little.
        ASSERT_LT(min, max);
        int empty = 0;
        // Every seventh node is a sample. 7 and 25 have no common factor, so the samples move
        // through all the columns and do not stay in a few.
        for (int n = 0; n < nodes; n += 7) {
            const int col = n % 25;
            const int row = n / 25;
            const TColor expected =
                filled[static_cast<std::size_t>(n)] > 0
                    ? ExpectedCellColour(ScaledCellValue(values[static_cast<std::size_t>(n)], min, max),
                                         control.VisualizeType())
                    : ColorToRGB(control.Color());
            empty += filled[static_cast<std::size_t>(n)] > 0 ? 0 : 1;
            EXPECT_EQ(expected, BitmapPixel(control, BitmapCellMiddle(gtHexagonal, col, row)))
                << "cell " << col << "," << row;
        }
        if (i == 1) {
            EXPECT_GT(empty, 0); // the hit map has empty cells to show
        }
    }

    // A click in one window marks the cell in all four and Value reads it.
    TControlHost host(controls[0].get());
    host.show();
    // The cells are 20 x 15.25. 150 / 15.25 - 0.5 = 9.34 gives row 9, an odd one, and (255 - 10) /
    // 20 - 0.5 = 11.75 gives column 12.
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, QPoint(255, 150));
    const int x = t.Som.VizSelX();
    const int y = t.Som.VizSelY();
    EXPECT_EQ(12, x);
    EXPECT_EQ(9, y);
    const TPoint c = TSOMVisualizerTestAccess::CellCenter(*controls[0], x, y);
    for (auto& control : controls) {
        // The cell colour handed over is the one read from the surface; the next check ties it to
        // the bitmap, so the rings are not merely compared with themselves.
        ExpectRingsAt(*control, c.X, c.Y, SurfacePixel(*control, c.X, c.Y));
        EXPECT_EQ(BitmapPixel(*control, {c.X, c.Y}), SurfacePixel(*control, c.X, c.Y));
    }
    // Each control's Value must be its own plane's number for the one shared selection: the
    // U-matrix height, the count of records and the cluster.
    EXPECT_EQ(t.Som.UMatrix()[static_cast<std::size_t>(y * 25 + x)], controls[0]->Value());
    EXPECT_EQ(static_cast<double>(t.Som.NodeRecords()[static_cast<std::size_t>(y * 25 + x)].size()),
              controls[1]->Value());
    EXPECT_EQ(static_cast<double>(t.Som.NodeCluster(y * 25 + x)), controls[2]->Value());
}
