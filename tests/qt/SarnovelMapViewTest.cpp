// The map view widget: its size in layouts (the plane's aspect kept, so
// that the cells are not distorted), its size hints, real mouse clicks on
// cells, and its plane property.
#include "DBSOMFixtures.h"
#include "qt/SarnovelMapView.h"

#include "controls/ControlHost.h"
#include "controls/Forms.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>
#include <functional>
#include <memory>

namespace {

/// One record in every cell (c, r) with c + r even: neighbouring cells of a
/// row, and of a column on a rectangular map, differ on the hit map.
std::vector<CellRecord> Checkerboard(int xdim, int ydim)
{
    // Ids run from 1 along the rows; a 5 by 4 map gets ten records, and the other ten cells stay
    // empty.
    std::vector<CellRecord> records;
    int id = 1;
    for (int r = 0; r < ydim; ++r)
        for (int c = 0; c < xdim; ++c)
            if ((c + r) % 2 == 0) {
                records.push_back({id, QStringLiteral("r%1").arg(id), c, r});
                ++id;
            }
    return records;
}

/// A checkerboard mapping, computed, shown on a view's hit map over blue.
struct ShownMapping {
    // The mapping is computed on construction, so a view bound later has a finished plane to show.
    ShownMapping(int xdim, int ydim, TGridType grid) : M(xdim, ydim, grid, Checkerboard(xdim, ydim))
    {
        M.ComputeAll();
    }
    void Bind(SarnovelMapView& view)
    {
        // Colour and field are set before the map, so they are already in place when the view is
        // bound. Blue also keeps empty cells distinct from the window background that Measure
        // looks for.
        view.setColor(Qt::blue);
        view.setDataField(QStringLiteral("HitMap"));
        view.setDBSOM(&M.Som);
    }
    GridMapping M;
};

// Goes through the separate channels because the two colour types need not share a byte order.
// qRgb also sets full alpha, which is what pixels of an RGB32 image return.
QRgb Rgb(TColor c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// The host is the child widget that takes the mouse, so click positions are worked out in its
// pixels. The result is null if the view has no such child.
TControlHost* HostOf(SarnovelMapView& view) { return view.findChild<TControlHost*>(); }

/// What a grab of the view shows: where the plane is drawn (the pixels that
/// are not the view's background) and how wide a cell's colour runs along a
/// row through the cell's middle and down a column.
struct DrawnPlane {
    // Bounding rectangle of the drawn pixels; it stays empty if the grab shows background alone.
    QRect Area;
    int CellRun = 0;
    int CellColumnRun = 0;
};

// Finds the plane in a grab of the view, maps the middle of the given cell into it, and walks
// outwards from there while the colour stays the same. The cell must differ in colour from its
// neighbours, which Checkerboard provides; down a column that holds for rectangular maps only.
DrawnPlane Measure(SarnovelMapView& view, TGridType grid, int col, int row)
{
    const QImage img = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = view.palette().color(QPalette::Window).rgb();
    DrawnPlane d;
    // Uniting one-pixel rectangles grows Area to the bounds of everything that is not background.
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != background)
                d.Area |= QRect(x, y, 1, 1);
    if (d.Area.isEmpty())
        return d;
    // The size hint is the size of the unscaled bitmap, so the ratios give the drawn scale. A 100
    // by 80 bitmap drawn at 250 by 200 has a scale of 2.5 both ways, and bitmap column 50 lands
    // 125 pixels from the left of Area.
    const QSize bitmap = view.sizeHint();
    const double sx = static_cast<double>(d.Area.width()) / bitmap.width();
    const double sy = static_cast<double>(d.Area.height()) / bitmap.height();
    const TPoint mid = BitmapCellMiddle(grid, col, row);
    const int px = d.Area.left() + static_cast<int>(mid.X * sx);
    const int py = d.Area.top() + static_cast<int>(mid.Y * sy);
    const QRgb colour = img.pixel(px, py);
    int left = px, right = px, top = py, bottom = py;
    while (left > 0 && img.pixel(left - 1, py) == colour)
        --left;
    while (right + 1 < img.width() && img.pixel(right + 1, py) == colour)
        ++right;
    while (top > 0 && img.pixel(px, top - 1) == colour)
        --top;
    while (bottom + 1 < img.height() && img.pixel(px, bottom + 1) == colour)
        ++bottom;
    // Both ends belong to the run, hence the extra one.
    d.CellRun = right - left + 1;
    d.CellColumnRun = bottom - top + 1;
    return d;
}

/// Ways to put a view into a window: the window is resized to `size`.
struct LayoutCase {
    const char* name;
    QSize size;
    std::function<void(QWidget& window, SarnovelMapView* view)> place;
};

// The cases limit the plane from different sides. With a plane of 100 by 80, a window 600 by 260
// runs out of height first, while one 180 by 520 runs out of width. The grid and the splitter add
// neighbours that compete for the space.
const LayoutCase kLayouts[] = {
    {"wide vbox", QSize(600, 260),
     [](QWidget& w, SarnovelMapView* v) {
         auto* l = new QVBoxLayout(&w);
         l->addWidget(v);
     }},
    {"tall vbox", QSize(180, 520),
     [](QWidget& w, SarnovelMapView* v) {
         auto* l = new QVBoxLayout(&w);
         l->addWidget(new QLabel(QStringLiteral("Hits"), &w));
         l->addWidget(v);
     }},
    {"grid", QSize(520, 420),
     [](QWidget& w, SarnovelMapView* v) {
         auto* l = new QGridLayout(&w);
         l->addWidget(new QLabel(QStringLiteral("Map"), &w), 0, 0);
         // The view spans both rows of the second column, beside the label and the editor.
         l->addWidget(v, 0, 1, 2, 1);
         l->addWidget(new QTextEdit(&w), 1, 0);
     }},
    {"splitter", QSize(700, 300),
     [](QWidget& w, SarnovelMapView* v) {
         auto* l = new QVBoxLayout(&w);
         auto* s = new QSplitter(Qt::Horizontal, &w);
         s->addWidget(new QTextEdit(s));
         s->addWidget(v);
         l->addWidget(s);
     }},
};

} // namespace

// Runs every layout with both grid types. The scale is taken from the drawn height and then used
// to predict the cell's width, so stretching one direction alone makes the check fail.
TEST(SarnovelMapViewTest, LayoutsKeepTheCellsAspect)
{
    for (const TGridType grid : {gtRectangle, gtHexagonal}) {
        for (const LayoutCase& c : kLayouts) {
            SCOPED_TRACE(testing::Message() << c.name << (grid == gtRectangle ? " rect" : " hex"));
            // Declared before the window, so the window and its view are destroyed first, while
            // the map still exists.
            ShownMapping m(5, 4, grid);
            QWidget window;
            // Created without a parent; placing it in the layout hands ownership to the window.
            auto* view = new SarnovelMapView;
            c.place(window, view);
            m.Bind(*view);
            window.resize(c.size);
            window.show();
            // Layout and painting take place while events are processed; measuring earlier could
            // see old geometry.
            QCoreApplication::processEvents();

            // Cell (2, 0) holds a record while (1, 0) and (3, 0) do not, so its colour run ends at
            // the cell's sides.
            const DrawnPlane d = Measure(*view, grid, 2, 0);
            ASSERT_FALSE(d.Area.isEmpty());
            // The plane is as large as the view allows in one direction...
            EXPECT_TRUE(std::abs(d.Area.width() - view->width()) <= 1
                        || std::abs(d.Area.height() - view->height()) <= 1)
                << d.Area.width() << "x" << d.Area.height() << " in " << view->width() << "x" << view->height();
            // ...and a cell is as wide, measured in pixels, as the plane's
            // drawn height says it is at that scale (one bitmap pixel of
            // rounding allowed).
            const double sy = static_cast<double>(d.Area.height()) / view->sizeHint().height();
            // A cell is 20 bitmap pixels wide. If a 100 by 80 plane were stretched to 500 by 160,
            // sy would be 2 and the expected width 40 with a tolerance of 3, but the run would
            // measure about 100.
            EXPECT_NEAR(d.CellRun, 20 * sy, 1 + sy) << "drawn height scale " << sy;
            // Hexagon rows overlap, and the cells below are shifted by half a cell, so a column
            // run says nothing about cell height there.
            if (grid == gtRectangle) {
                EXPECT_NEAR(d.CellColumnRun, 20 * sy, 1 + sy);
            }
        }
    }
}

TEST(SarnovelMapViewTest, SizeHintIsThePlanesBitmap)
{
    SarnovelMapView unbound;
    // Before a map is bound the view reports a fixed default size, but it already announces that
    // its height depends on its width.
    EXPECT_EQ(QSize(128, 100), unbound.sizeHint());
    EXPECT_TRUE(unbound.hasHeightForWidth());
    EXPECT_TRUE(unbound.sizePolicy().hasHeightForWidth());

    // Five hexagon columns need 5.5 cells of 20 pixels, giving 110, because odd rows are shifted
    // by half a cell. The height follows the bitmap's ratio: 130 * 40 / 200 is 26, and 55 * 65 /
    // 110 is 32.5, which is expected as 33.
    const std::tuple<TGridType, int, int, QSize, int, int> cases[] = {
        // grid, xdim, ydim, bitmap, a width, its height
        {gtRectangle, 5, 4, QSize(100, 80), 250, 200},
        {gtHexagonal, 5, 4, QSize(110, 65), 220, 130},
        {gtHexagonal, 5, 4, QSize(110, 65), 55, 33},
        {gtRectangle, 10, 2, QSize(200, 40), 130, 26},
    };
    for (const auto& [grid, xdim, ydim, bitmap, w, h] : cases) {
        SCOPED_TRACE(testing::Message() << xdim << "x" << ydim);
        ShownMapping m(xdim, ydim, grid);
        SarnovelMapView view;
        m.Bind(view);
        EXPECT_EQ(bitmap, view.sizeHint());
        EXPECT_EQ(QSize(view.visualizer()->Bitmap().Width(), view.visualizer()->Bitmap().Height()), view.sizeHint());
        EXPECT_EQ(h, view.heightForWidth(w));
        EXPECT_EQ(bitmap.height(), view.heightForWidth(bitmap.width()));
        // A minimum wider than the bitmap would keep a layout from showing the plane at its
        // natural size.
        EXPECT_LE(view.minimumSizeHint().width(), bitmap.width());
    }
}

TEST(SarnovelMapViewTest, ANewMapSizeReachesTheLayout)
{
    ShownMapping small(5, 4, gtRectangle);
    ShownMapping wide(10, 2, gtRectangle);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Without margins the layout's hint equals the view's, so the two can be compared directly.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new SarnovelMapView;
    layout->addWidget(view);
    small.Bind(*view);
    EXPECT_EQ(QSize(100, 80), layout->sizeHint());
    // The layout has been asked for its hint already and may have cached it. Binding another map
    // must therefore tell the layout that the geometry changed, or it would go on reporting 100 by
    // 80.
    wide.Bind(*view);
    EXPECT_EQ(QSize(200, 40), view->sizeHint());
    EXPECT_EQ(QSize(200, 40), layout->sizeHint());
}

namespace {

// Clicks near the edges catch an offset or scaling error that a click in the middle would still
// forgive.
enum class Where { Middle, TopLeftEdge, BottomRightEdge };

struct ClickCase {
    TGridType grid;
    int x;
    int y;
    Where where;
};

/// A point of cell (x, y) in host pixels, as the control tells cells apart:
/// columns cw wide (odd hexagon rows shifted by half a cell), rows ch high.
QPoint CellPoint(const ClickCase& c, const QSize& host, int xdim, int ydim)
{
    // For a hexagonal map with a host 110 pixels wide and 5 columns, cw is 20. Cell (4, 1) lies in
    // a shifted row, so it starts at 90 and ends at 110, exactly the host's right edge.
    const double ch = static_cast<double>(host.height()) / ydim;
    const double cw = c.grid == gtRectangle ? static_cast<double>(host.width()) / xdim
                                            : host.width() / (xdim + 0.5);
    const double x0 = c.x * cw + (c.grid == gtHexagonal && c.y % 2 != 0 ? cw / 2 : 0.0);
    const double y0 = c.y * ch;
    switch (c.where) {
    case Where::Middle: return QPoint(static_cast<int>(x0 + cw / 2), static_cast<int>(y0 + ch / 2));
    // Fractional edges are rounded so that the point falls inside the cell: a left edge at 82.4
    // gives pixel 83, and a right edge at 102.4 gives 101.
    case Where::TopLeftEdge: return QPoint(static_cast<int>(std::floor(x0)) + 1, static_cast<int>(std::floor(y0)) + 1);
    case Where::BottomRightEdge:
        return QPoint(static_cast<int>(std::ceil(x0 + cw)) - 2, static_cast<int>(std::ceil(y0 + ch)) - 2);
    }
    return {};
}

} // namespace

TEST(SarnovelMapViewTest, AClickOnACellReportsThatCell)
{
    // The hexagon cases cover shifted odd rows at both ends of a row as well as an unshifted even
    // row, where a missing or misplaced half-cell shift would pick the neighbour.
    const ClickCase cases[] = {
        {gtRectangle, 3, 2, Where::Middle},      {gtRectangle, 1, 3, Where::TopLeftEdge},
        {gtRectangle, 4, 0, Where::BottomRightEdge}, {gtRectangle, 0, 1, Where::BottomRightEdge},
        {gtHexagonal, 2, 1, Where::Middle},      {gtHexagonal, 4, 3, Where::TopLeftEdge},
        {gtHexagonal, 0, 3, Where::BottomRightEdge}, {gtHexagonal, 4, 1, Where::BottomRightEdge},
        {gtHexagonal, 1, 2, Where::TopLeftEdge},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.grid == gtRectangle ? "rect " : "hex ") << c.x << "," << c.y << " at "
                                        << static_cast<int>(c.where));
        ShownMapping m(5, 4, c.grid);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLabel(QStringLiteral("Hits"), &window));
        auto* view = new SarnovelMapView;
        layout->addWidget(view);
        m.Bind(*view);
        window.resize(430, 380);
        window.show();
        QCoreApplication::processEvents();
        ASSERT_NE(nullptr, window.windowHandle());

        // Both spies are attached before the setters run, to show that selecting from code raises
        // cellSelected but not cellClicked.
        QSignalSpy clicked(view, &SarnovelMapView::cellClicked);
        QSignalSpy selected(view, &SarnovelMapView::cellSelected);
        // Start from another cell (not the first one, selected already):
        // the database map's setters select.
        const int fromX = c.x >= 2 ? 1 : 3;
        const int fromY = c.y >= 2 ? 1 : 2;
        m.M.Som.setVizSelX(fromX);
        m.M.Som.setVizSelY(fromY);
        ASSERT_FALSE(selected.isEmpty());
        // Two setters may raise more than one signal; the last one must carry the complete
        // starting cell.
        EXPECT_EQ((QList<QVariant>{fromX, fromY}), selected.takeLast());
        selected.clear();
        EXPECT_EQ(0, clicked.count());

        TControlHost* host = HostOf(*view);
        ASSERT_NE(nullptr, host);
        const QPoint local = CellPoint(c, host->size(), 5, 4);
        // A point outside the host would send the click to another widget and make the counts
        // below meaningless.
        ASSERT_TRUE(host->rect().contains(local));
        // Through the window system: the press reaches the widget under it.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, host->mapTo(&window, local));

        // One click must give one signal of either kind, even though both coordinates change; a
        // signal for every coordinate would fail here.
        ASSERT_EQ(1, clicked.count());
        EXPECT_EQ((QList<QVariant>{c.x, c.y}), clicked.at(0));
        ASSERT_EQ(1, selected.count());
        EXPECT_EQ((QList<QVariant>{c.x, c.y}), selected.at(0));
        // The selection has to reach the map itself and not stay in the view.
        EXPECT_EQ(c.x, m.M.Som.VizSelX());
        EXPECT_EQ(c.y, m.M.Som.VizSelY());

        // The same cell again is a click, not a new selection.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, host->mapTo(&window, local));
        EXPECT_EQ(2, clicked.count());
        EXPECT_EQ(1, selected.count());
    }
}

TEST(SarnovelMapViewTest, OnlyAPlainLeftClickIsACellClick)
{
    ShownMapping m(5, 4, gtRectangle);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new SarnovelMapView;
    layout->addWidget(view);
    m.Bind(*view);
    window.resize(300, 260);
    window.show();
    QCoreApplication::processEvents();
    QSignalSpy clicked(view, &SarnovelMapView::cellClicked);
    QSignalSpy selected(view, &SarnovelMapView::cellSelected);
    TControlHost* host = HostOf(*view);
    // Three pixels in from the bottom right corner lies in the last cell, (4, 3). The selection
    // starts at (0, 0), so a click wrongly accepted would be noticed.
    const QPoint p = host->mapTo(&window, QPoint(host->width() - 3, host->height() - 3));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, p);
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier, p);
    EXPECT_EQ(0, clicked.count());
    EXPECT_EQ(0, selected.count());
    EXPECT_EQ(0, m.M.Som.VizSelX());
    // The plain click at the same point proves that it hits a cell, so the zero counts above come
    // from the modifier and the button.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, p);
    ASSERT_EQ(1, clicked.count());
    EXPECT_EQ((QList<QVariant>{4, 3}), clicked.at(0));
}

TEST(SarnovelMapViewTest, SettingThePlaneRedraws)
{
    ShownMapping m(5, 4, gtHexagonal);
    SarnovelMapView view;
    m.Bind(view);
    // At its hinted size the view draws at scale 1, so bitmap coordinates can be used directly as
    // pixel positions in the grab.
    view.resize(view.sizeHint());
    view.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(DBtoSOM::vtGrayScale, view.plane());

    // Cell (2, 0) holds one record, (1, 0) none (drawn in Color).
    const TPoint filled = BitmapCellMiddle(gtHexagonal, 2, 0);
    const TSOMVisualizer& v = *view.visualizer();
    // The expected colour is worked out from the cell's value scaled between the plane's limits,
    // and the same scaled value serves both colour schemes.
    const double scaled = ScaledCellValue(v.Values()[2], v.MinValue(), v.MaxValue());
    const QImage grey = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Rgb(ExpectedCellColour(scaled, vtGrayScale)), grey.pixel(filled.X, filled.Y));

    // Set by name through the property system, as a form does; the value must arrive at the
    // visualizer as well as the view.
    ASSERT_TRUE(view.setProperty("plane", QVariant::fromValue(DBtoSOM::vtColor)));
    EXPECT_EQ(DBtoSOM::vtColor, view.plane());
    EXPECT_EQ(DBtoSOM::vtColor, view.visualizer()->VisualizeType());
    const QImage colour = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(Rgb(ExpectedCellColour(scaled, vtColor)), colour.pixel(filled.X, filled.Y));
    // Guards the test itself: if both schemes gave the same colour here, the checks above could
    // pass without a redraw.
    EXPECT_NE(grey.pixel(filled.X, filled.Y), colour.pixel(filled.X, filled.Y));

    // An empty cell takes the view's own colour, not one from the scheme, so it is still blue
    // after the change and turns red with setColor.
    const TPoint empty = BitmapCellMiddle(gtHexagonal, 1, 0);
    EXPECT_EQ(qRgb(0, 0, 255), colour.pixel(empty.X, empty.Y));
    view.setColor(Qt::red);
    EXPECT_EQ(QColor(Qt::red), view.color());
    EXPECT_EQ(qRgb(255, 0, 0), view.grab().toImage().pixel(empty.X, empty.Y));
}

TEST(SarnovelMapViewTest, TheDataFieldPicksThePlane)
{
    ShownMapping m(5, 4, gtRectangle);
    SarnovelMapView view;
    m.Bind(view);
    EXPECT_EQ(QStringLiteral("HitMap"), view.dataField());
    // Kept as a copy, because the visualizer's values change when the field does.
    const std::vector<double> hits = view.visualizer()->Values();
    view.setDataField(QStringLiteral("UMatrix"));
    EXPECT_EQ(QStringLiteral("UMatrix"), view.visualizer()->DataField());
    EXPECT_NE(hits, view.visualizer()->Values());

    // A field the dataset lacks: the error goes to the application, the
    // view keeps the former plane.
    std::vector<QString> errors;
    // The handler belongs to the global Application and refers to a local vector, so it is removed
    // again before that vector goes out of scope.
    Application.OnException = [&](const std::exception& e) { errors.push_back(QString::fromUtf8(e.what())); };
    view.setDataField(QStringLiteral("nosuchfield"));
    Application.OnException = nullptr;
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(QStringLiteral("Field nosuchfield is not exists"), errors[0]);
    // The view remembers the requested name although loading it failed, and its size is still that
    // of the former plane.
    EXPECT_EQ(QStringLiteral("nosuchfield"), view.dataField());
    EXPECT_EQ(QSize(100, 80), view.sizeHint());
    // Called directly, refresh passes the error on.
    try {
        // The failing name is still set, so a direct call meets the same error, but throws it to
        // the caller and bypasses the handler.
        view.refresh();
        ADD_FAILURE() << "refresh gave no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ("Field nosuchfield is not exists", e.what());
    }
}

// Destroys the two sides in either order. Neither may keep a dangling pointer to the other.
TEST(SarnovelMapViewTest, TheViewOutlivesItsDatabaseMapAndTheOtherWayRound)
{
    auto view = std::make_unique<SarnovelMapView>();
    {
        ShownMapping m(5, 4, gtRectangle);
        m.Bind(*view);
        EXPECT_EQ(&m.M.Som, view->dbsom());
    }
    // The view must drop its reference when the map is destroyed. Refreshing it then raises no
    // error and leaves the size of the last plane unchanged.
    EXPECT_EQ(nullptr, view->dbsom());
    view->refresh();
    EXPECT_EQ(QSize(100, 80), view->sizeHint());

    ShownMapping m(5, 4, gtRectangle);
    m.Bind(*view);
    // Here the view goes first while still bound, so it has to take itself off the map's list of
    // controls.
    view.reset();
    m.M.Som.setVizSelX(3); // repaints the registered controls: none is left
    EXPECT_EQ(3, m.M.Som.VizSelX());
}
