/*
 * Paints one value per map cell and turns clicks back into cell coordinates. setPlane draws the
 * cells once into the bitmap FCells at a fixed cell size; paintEvent then only stretches that
 * bitmap into planeRect and adds the selection ring. Mouse clicks take the same rectangle, and
 * fCellAt reverses the geometry that fCellCentre uses for the ring. These parts must stay in step,
 * or the ring and the clicks drift away from the cells drawn.
 */
#include "CodebookPlaneView.h"
#include "PlaneColours.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The display control's cell sizes: squares of kCell, hexagons kCell wide
// and high with rows kHexPitch apart.
constexpr int kCell = 20;
constexpr int kHalfCell = 10;
constexpr int kHexPitch = 15;

int fRound(double value)
{
    return static_cast<int>(Round(value));
}

} // namespace

CodebookPlaneView::CodebookPlaneView(QWidget* parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    FCells.Canvas().Brush().Color = clWindow;
    // A bitmap of one pixel gives paintEvent something to stretch before the first setPlane.
    FCells.SetSize(1, 1);
}

CodebookPlaneView::~CodebookPlaneView() = default;

void CodebookPlaneView::setPlane(const TMapPlanes& planes, const TPlaneData& plane, TDBSOM* dbsom)
{
    FDBSOM = dbsom;
    // The grid's size and type must be set before fDrawCells, which reads them from the members.
    // The plane itself is not kept: its values live on only as colours in FCells.
    FXDim = planes.XDim;
    FYDim = planes.YDim;
    FGrid = planes.Grid;
    fDrawCells(plane);
    updateGeometry();
    update();
}

QSize CodebookPlaneView::fCellsSize() const
{
    if (FXDim <= 0 || FYDim <= 0)
        return QSize(1, 1);
    if (FGrid == gtRectangle)
        return QSize(FXDim * kCell, FYDim * kCell);
    // Odd rows are shifted by half a cell, which adds 10 to the width, and the last row shows its
    // full height. A grid of 3 x 2 gives 3 x 20 + 10 = 70 by 2 x 15 + 5 = 35.
    return QSize(FXDim * kCell + kHalfCell, FYDim * kHexPitch + kCell - kHexPitch);
}

void CodebookPlaneView::fDrawCells(const TPlaneData& plane)
{
    const QSize size = fCellsSize();
    TCanvas& canvas = FCells.Canvas();
    canvas.Brush().Style = bsSolid;
    canvas.Brush().Color = clWindow;
    FCells.SetSize(size.width(), size.height());
    canvas.FillRect(Rect(0, 0, size.width(), size.height()));
    const int nodes = FXDim * FYDim;
    // With too few values or flags the loop would read past their end, so the plane stays bare
    // background.
    if (static_cast<int>(plane.Values.size()) < nodes || static_cast<int>(plane.Filled.size()) < nodes)
        return;
    for (int n = 0; n < nodes; ++n) {
        const std::size_t i = static_cast<std::size_t>(n);
        // A neuron without a filled value takes the background colour and looks like a gap.
        const TColor colour = plane.Filled[i] > 0
                                  ? PlaneCellColour(plane.Values[i], plane.MinValue, plane.MaxValue, vtColor)
                                  : clWindow;
        canvas.Brush().Color = colour;
        canvas.Pen().Color = colour;
        const int c = n % FXDim;
        const int r = n / FXDim;
        if (FGrid == gtRectangle) {
            canvas.FillRect(Rect(kCell * c, kCell * r, kCell * c + kCell, kCell * r + kCell));
            continue;
        }
        // With 3 cells a row, n = 4 is column 1 of row 1: x0 = 20 + 10 = 30 and y0 = 15. Rows are
        // 15 apart but hexagons 20 high, so neighbouring rows interlock.
        const int x0 = kCell * c + (r % 2 != 0 ? kHalfCell : 0);
        const int y0 = kHexPitch * r;
        canvas.Polygon({Point(x0 + 10, y0), Point(x0 + 20, y0 + 5), Point(x0 + 20, y0 + 15), Point(x0 + 10, y0 + 20),
                        Point(x0, y0 + 15), Point(x0, y0 + 5)});
    }
    canvas.fFlush();
}

QImage CodebookPlaneView::cells() const
{
    return const_cast<TBitmap&>(FCells).Image();
}

QRect CodebookPlaneView::planeRect() const
{
    const QSize b = fCellsSize();
    // The smaller scale keeps the whole plane visible: cells of 70 x 35 in a widget of 210 x 70
    // scale by 2 to 140 x 70, leaving 35 pixels on each side. The min() calls below stop rounding
    // from passing the widget's edge.
    const double scale = std::min(static_cast<double>(width()) / b.width(), static_cast<double>(height()) / b.height());
    const int w = std::min(width(), static_cast<int>(std::lround(b.width() * scale)));
    const int h = std::min(height(), static_cast<int>(std::lround(b.height() * scale)));
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

QSize CodebookPlaneView::sizeHint() const { return fCellsSize(); }

QSize CodebookPlaneView::minimumSizeHint() const
{
    const QSize b = fCellsSize();
    return QSize(std::max(1, b.width() / 4), std::max(1, b.height() / 4));
}

bool CodebookPlaneView::hasHeightForWidth() const { return true; }

int CodebookPlaneView::heightForWidth(int w) const
{
    // fCellsSize gives at least 1 x 1 for an empty grid, so the division has no zero divisor.
    const QSize b = fCellsSize();
    return static_cast<int>(std::lround(static_cast<double>(w) * b.height() / b.width()));
}

void CodebookPlaneView::fCellCentre(int x, int y, int w, int h, int& cx, int& cy) const
{
    cy = fRound((y + 0.5) * h / FYDim);
    if (FGrid == gtRectangle) {
        cx = fRound((x + 0.5) * w / FXDim);
        return;
    }
    // The half cell of the shifted rows counts in the width. For 3 cells in w = 70, cw is 70 / 3.5
    // = 20, and cell (1, 1) has cx = 30 + 10 = 40.
    const double cw = w / (FXDim + 0.5);
    cx = fRound((x + 0.5) * cw);
    if (y % 2 != 0)
        cx += fRound(cw / 2);
}

void CodebookPlaneView::fCellAt(int px, int py, int w, int h, int& x, int& y) const
{
    // Rows are treated as equal bands, so the slanted edges of hexagons are not followed. With h =
    // 35 and 2 rows, py = 20 gives 20 / 17.5 - 0.5 = 0.64, which is row 1.
    const double ch = static_cast<double>(h) / FYDim;
    y = fRound(py / ch - 0.5);
    if (FGrid == gtRectangle) {
        x = fRound(px / (static_cast<double>(w) / FXDim) - 0.5);
    } else {
        const double cw = w / (FXDim + 0.5);
        x = y % 2 != 0 ? fRound((px - cw / 2) / cw - 0.5) : fRound(px / cw - 0.5);
    }
    // Clicks in the gap beside a shifted row go to the nearest cell: px = 4 in an odd row with cw
    // = 20 gives -0.8, rounds to -1 and becomes 0. FXDim and FYDim must be positive here, which
    // mousePressEvent checks first.
    x = std::clamp(x, 0, FXDim - 1);
    y = std::clamp(y, 0, FYDim - 1);
}

void CodebookPlaneView::paintEvent(QPaintEvent*)
{
    const QRect area = planeRect();
    if (area.isEmpty())
        return;
    // Everything is drawn into an image of the plane's size, so ring coordinates count from the
    // plane's corner and not the widget's. The canvas ends with its block, before the painter uses
    // the image.
    QImage image(area.size(), QImage::Format_RGB32);
    {
        TCanvas canvas(&image);
        canvas.StretchDraw(Rect(0, 0, area.width(), area.height()), FCells);
        TDBSOM* som = FDBSOM.data();
        // The selection is read anew at each paint, so a changed selection shows after the next
        // repaint. FDBSOM turns null when the map is destroyed, and then no ring is drawn.
        if (som != nullptr && FXDim > 0 && FYDim > 0) {
            // The display control's ring: white between two black ones.
            int cx = 0;
            int cy = 0;
            fCellCentre(som->VizSelX(), som->VizSelY(), area.width(), area.height(), cx, cy);
            canvas.Pen().Color = clWhite;
            canvas.Brush().Style = bsClear;
            canvas.Ellipse(cx - 3, cy - 3, cx + 3, cy + 3);
            canvas.Pen().Color = clBlack;
            canvas.Ellipse(cx - 2, cy - 2, cx + 2, cy + 2);
            canvas.Ellipse(cx - 4, cy - 4, cx + 4, cy + 4);
        }
    }
    QPainter painter(this);
    painter.drawImage(area.topLeft(), image);
}

void CodebookPlaneView::mousePressEvent(QMouseEvent* event)
{
    const QRect area = planeRect();
    const QPoint pos = event->position().toPoint();
    if (event->button() != Qt::LeftButton || FXDim <= 0 || FYDim <= 0 || !area.contains(pos)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint at = pos - area.topLeft();
    int x = 0;
    int y = 0;
    fCellAt(at.x(), at.y(), area.width(), area.height(), x, y);
    emit cellClicked(x, y);
}
