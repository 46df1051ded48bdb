// The drawing half of the report figures, linked into sarnovel-pictures
// only. Each figure is described once as a scene (cells, lines, boxes and
// text at pixel positions of FigureLayout) and the scene is drawn twice:
// with QPainter into an image for PNG, and as SVG text written here.
#include "Figures.h"

#include "FigureLayout.h"
#include "Output.h"
#include "Planes.h"

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <set>
#include <vector>

#include <zlib.h>

namespace {

using M = TFigureMeasures;

// These constants leave the alpha byte at zero, while rgb() returns colours with alpha 0xFF. Both
// draw alike because QColor::fromRgb and colour() disregard alpha, so comparing raw QRgb values
// would tell equal colours apart.
constexpr QRgb kBackground = 0xFFFFFFu;
constexpr QRgb kInk = 0x000000u;
constexpr QRgb kOutline = 0x555555u;
constexpr QRgb kBoundary = 0x1A1A1Au;
/// "No records": white crossed by diagonals of a cool grey. No palette has
/// either colour (white is none's, and the grey is neither grey nor on the
/// colour scale, where red + blue = 254), so the pattern stands apart from
/// every colour of a plane.
constexpr QRgb kHatch = 0x9AA0A6u;

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

QRgb rgb(double r, double g, double b)
{
    // Clamps after rounding, because qRgb keeps only the low 8 bits of each channel and a 256
    // would wrap to 0.
    const auto c = [](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); };
    return qRgb(c(r), c(g), c(b));
}

/// Anchors at 0, 0.1, ..., 1, linearly in between.
QRgb anchored(const QRgb (&anchors)[11], double v)
{
    const double x = v * 10;
    // The clamp to 9 serves v = 1: x is 10, i stays 9 and t becomes 1, which gives the last anchor
    // without reading past the array. For v = 0.25, x is 2.5, so the colour lies halfway between
    // anchors 2 and 3.
    const int i = std::clamp(static_cast<int>(std::floor(x)), 0, 9);
    const double t = x - i;
    const QRgb a = anchors[i], b = anchors[i + 1];
    return rgb(qRed(a) + (qRed(b) - qRed(a)) * t, qGreen(a) + (qGreen(b) - qGreen(a)) * t,
               qBlue(a) + (qBlue(b) - qBlue(a)) * t);
}

constexpr QRgb kViridis[11] = {0x440154, 0x482475, 0x414487, 0x355F8D, 0x2A788E, 0x21918C,
                               0x22A884, 0x44BF70, 0x7AD151, 0xBDDF26, 0xFDE725};
constexpr QRgb kCividis[11] = {0x00224E, 0x123570, 0x3B496C, 0x575D6D, 0x707173, 0x8A8779,
                               0xA69D75, 0xC4B56C, 0xE4CF5B, 0xF6E13E, 0xFEE838};

/// The colour of a scaled value v of 0 .. 1 (clamped).
QRgb paletteColour(TFigurePalette palette, double v)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also lands
    // on 0 and never reaches the conversion to int in anchored().
    if (!(v >= 0))
        v = 0;
    if (v > 1)
        v = 1;
    switch (palette) {
    case TFigurePalette::Viridis: return anchored(kViridis, v);
    case TFigurePalette::Cividis: return anchored(kCividis, v);
    // Runs from a light 245 at v = 0 to a dark 25 at v = 1, so it reaches neither pure white nor
    // pure black.
    case TFigurePalette::Gray: return rgb(245 - 220 * v, 245 - 220 * v, 245 - 220 * v);
    // Leaves the switch for the formula below, which gives (0, 127, 254) at v = 0, (127, 254, 127)
    // at 0.5 and (254, 127, 0) at 1.
    case TFigurePalette::Spec: break;
    }
    // The display control's colour scale, without its 200 steps.
    return rgb(254 * v, v <= 0.5 ? 254 * (v + 0.5) : 254 * (1.5 - v), 254 * (1 - v));
}

std::vector<QRgb> clusterColours(int count)
{
    std::vector<QRgb> colours;
    for (const std::uint32_t c : ClusterColours(count))
        colours.push_back(c);
    return colours;
}

// ---------------------------------------------------------------------------
// The scene
// ---------------------------------------------------------------------------

struct TCell {
    int Col = 0, Row = 0;
    // When set, Colour stays 0 and means nothing; both renderers test Empty first and use the
    // hatch instead.
    bool Empty = false;
    QRgb Colour = 0;
    double Value = 0;
};

// Which point of the text TText::X names. The PNG side turns it into a left edge by measuring the
// text, the SVG side passes it on as text-anchor.
enum class TAnchor { Start, Middle, End };

struct TText {
    // X follows Anchor and Y is the baseline, not the top of the text. Like Size, they are final
    // pixels with the zoom already applied.
    double X = 0, Y = 0;
    int Size = 0;
    bool Bold = false;
    TAnchor Anchor = TAnchor::Start;
    QString Text;
    // Only the pointer is kept, so it must name a string that outlives the scene; buildScene and
    // its helpers pass literals. It goes into the SVG unescaped.
    const char* Class = "";
};

struct TLine {
    // Doubles, because a tick's height on the colour bar is rarely a whole pixel.
    double X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    int Width = 1;
    QRgb Colour = kInk;
    // Not just an SVG class: both renderers also choose the line ends by it, flat for "tick" and
    // round for the others.
    const char* Class = "";
    QString Cells; ///< the two cells a boundary parts, "c,r c,r"
};

/// A box with an outline: a legend swatch or the colour bar.
struct TBox {
    // The inner area only. The outline is painted around it, one zoomed pixel wide on each side.
    QRect Box;
    bool Empty = false; ///< the "no records" pattern
    bool Bar = false;   ///< the palette from low (bottom) to high (top)
    QRgb Colour = 0;
    // Stays -1 for the colour bar and the "no records" swatch; only cluster swatches write it to
    // the SVG.
    int Cluster = -1;
};

// Everything both renderers need for one figure, in final pixels. buildScene fills it and the
// renderers only read it, which lets the worker threads use it without locks. Within each list the
// order is the drawing order; the lists themselves are painted as cells, boxes, lines, then texts,
// so that boundaries and labels end up on top.
struct TScene {
    TFigureLayout L;
    TGridType Grid = gtRectangle;
    TFigurePalette Palette = TFigurePalette::Spec;
    QString FileName, Title;
    double MinValue = 0, MaxValue = 0;
    std::vector<TCell> Cells;
    std::vector<TLine> Lines;
    std::vector<TBox> Boxes;
    std::vector<TText> Texts;
};

/// The corners of a cell, as the display control lays the cells out.
/// A rectangular grid's cell.
QRect cellRect(const TScene& s, int col, int row)
{
    const int z = s.L.Zoom;
    // A QRect this wide covers the pixels x to x + 20z - 1, so neighbouring cells abut without
    // sharing a pixel column.
    return QRect(s.L.PlaneX + 20 * col * z, s.L.PlaneY + 20 * row * z, 20 * z, 20 * z);
}

// Gives the corners clockwise, in an order addClusterBoundaries indexes by number, so the two must
// change together. A rectangle starts at the top left, a hexagon at its top corner. Neighbouring
// cells share exact corner coordinates, so a boundary drawn from one cell's corners also fits the
// other.
QPolygon cellPolygon(const TScene& s, int col, int row)
{
    const int z = s.L.Zoom;
    if (s.Grid == gtRectangle) {
        const int x = s.L.PlaneX + 20 * col * z, y = s.L.PlaneY + 20 * row * z, side = 20 * z;
        QPolygon p;
        p << QPoint(x, y) << QPoint(x + side, y) << QPoint(x + side, y + side) << QPoint(x, y + side);
        return p;
    }
    // Hexagons are 20 wide and 20 high but their rows are only 15 apart, so each row reaches 5
    // into the next. Odd rows are shifted right by half a cell, which makes the slanted edges
    // meet.
    const int x = s.L.PlaneX + (20 * col + (row % 2 != 0 ? 10 : 0)) * z;
    const int y = s.L.PlaneY + 15 * row * z;
    QPolygon p;
    p << QPoint(x + 10 * z, y) << QPoint(x + 20 * z, y + 5 * z) << QPoint(x + 20 * z, y + 15 * z)
      << QPoint(x + 10 * z, y + 20 * z) << QPoint(x, y + 15 * z) << QPoint(x, y + 5 * z);
    return p;
}

// The centre is 10 below the row's top on both grids, since both kinds of cell are 20 high; only
// the row pitch differs. Row 2 of a hexagonal grid at zoom 1 has its centre at PlaneY + 15 * 2 +
// 10 = PlaneY + 40.
double rowCentre(const TScene& s, int row)
{
    return s.L.PlaneY + ((s.Grid == gtRectangle ? 20 : 15) * row + 10) * s.L.Zoom;
}

void addBoundary(TScene& s, int c1, int r1, int c2, int r2, QPoint a, QPoint b)
{
    // The line is centred on the shared edge, so its width of two zoomed pixels covers one in each
    // cell. The casts are needed because brace initialisation refuses to narrow int to double.
    s.Lines.push_back({double(a.x()), double(a.y()), double(b.x()), double(b.y()), 2 * s.L.Zoom, kBoundary,
                       "cluster-boundary", Format("%d,%d %d,%d", {c1, r1, c2, r2})});
}

/// A dark line on each edge between neighbouring cells of different
/// clusters.
void addClusterBoundaries(TScene& s, int xdim, int ydim, const std::vector<double>& clusters)
{
    // Values lie row by row. Cluster numbers are compared as stored, also for cells without
    // records.
    const auto cluster = [&](int c, int r) { return clusters[static_cast<std::size_t>(r * xdim + c)]; };
    for (int r = 0; r < ydim; ++r)
        for (int c = 0; c < xdim; ++c) {
            // Each cell looks only to its right and to the row below, so an edge shared by two
            // cells is examined once and no boundary is drawn twice.
            const QPolygon p = cellPolygon(s, c, r);
            if (s.Grid == gtRectangle) {
                // Corners: top left, top right, bottom right, bottom left.
                if (c + 1 < xdim && cluster(c, r) != cluster(c + 1, r))
                    addBoundary(s, c, r, c + 1, r, p[1], p[2]);
                // The bottom edge, from the bottom left to the bottom right corner.
                if (r + 1 < ydim && cluster(c, r) != cluster(c, r + 1))
                    addBoundary(s, c, r, c, r + 1, p[3], p[2]);
                continue;
            }
            // Corners: top, upper right, lower right, bottom, lower left,
            // upper left. The next row is shifted half a cell the other way.
            if (c + 1 < xdim && cluster(c, r) != cluster(c + 1, r))
                addBoundary(s, c, r, c + 1, r, p[1], p[2]);
            // The last row has no cells below it; its right-hand neighbours have been handled by
            // now.
            if (r + 1 >= ydim)
                continue;
            // On an even row the cells below are c - 1 and c, on an odd row c and c + 1, because
            // odd rows sit half a cell to the right. Cell (3, 2) thus touches (2, 3) and (3, 3),
            // while cell (3, 1) touches (3, 2) and (4, 2).
            const int left = r % 2 == 0 ? c - 1 : c, right = r % 2 == 0 ? c : c + 1;
            // The lower left edge. Only column 0 of an even row has no neighbour here.
            if (left >= 0 && cluster(c, r) != cluster(left, r + 1))
                addBoundary(s, c, r, left, r + 1, p[4], p[3]);
            // The lower right edge. Only the last column of an odd row has no neighbour here.
            if (right < xdim && cluster(c, r) != cluster(right, r + 1))
                addBoundary(s, c, r, right, r + 1, p[3], p[2]);
        }
}

// The one source of fonts for measuring and for drawing, so that elided titles and aligned labels
// fit what is painted. The size is in pixels, not points, which keeps it independent of the
// device's resolution. The family must match the one in svgHeader.
QFont textFont(int size, bool bold)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

// Adds one legend row: a swatch and its label. The box arrives by value with its kind and colour
// set; only its position is filled in here. The swatch of 12 is centred in the row of 16, so it
// starts 2 below top, and the label starts 12 + 4 to the right of x, all times the zoom.
void addEntry(TScene& s, int x, int top, TBox box, const QString& label)
{
    const int z = s.L.Zoom;
    box.Box = QRect(x, top + (M::Entry - M::Swatch) / 2 * z, M::Swatch * z, M::Swatch * z);
    s.Boxes.push_back(box);
    s.Texts.push_back({double(x + (M::Swatch + M::EntryGap) * z), double(top + 12 * z), M::LegendFont * z, false,
                       TAnchor::Start, label, "legend-label"});
}

// Turns one plane into a scene. The layout is computed twice, because the figure's width depends
// on the longest tick label, the labels on the ticks, and the ticks on the bar's height: the first
// pass supplies that height, the second the final positions.
TScene buildScene(const TMapPlanes& planes, const TPlaneData& plane, int zoom, TFigurePalette palette)
{
    const int z = zoom;
    const bool continuous = plane.Kind != TPlaneKind::Clusters;
    // The bar's height does not depend on the labels; up to 10 ticks fill
    // it, at least 16 pixels apart.
    const TFigureLayout probe =
        FigureLayout(planes.XDim, planes.YDim, planes.Grid, plane.Kind, 0, planes.Clusters, zoom);
    std::vector<double> ticks;
    QStringList labels;
    int tickChars = 0;
    if (continuous) {
        // Both the bar's height and the 16 pixels grow with the zoom, so the number of ticks does
        // not depend on it. A bar of 120 pixels at zoom 1 has room for 120 / 16 = 7 ticks.
        ticks = PlaneTicks(plane, probe.BarHeight / (16 * z));
        labels = TickLabels(ticks);
        for (const QString& l : labels)
            tickChars = std::max(tickChars, static_cast<int>(l.size()));
    }

    TScene s;
    // The final layout, now with the real label length. All coordinates below must come from this
    // one, not from probe.
    s.L = FigureLayout(planes.XDim, planes.YDim, planes.Grid, plane.Kind, tickChars, planes.Clusters, zoom);
    s.Grid = planes.Grid;
    s.Palette = palette;
    s.FileName = plane.FileName;
    s.Title = plane.Title;
    s.MinValue = plane.MinValue;
    s.MaxValue = plane.MaxValue;
    const TFigureLayout& l = s.L;

    // Asks for at least one colour even when there are no clusters, since categories.size() - 1
    // below would wrap around on an empty list.
    const std::vector<QRgb> categories =
        continuous ? std::vector<QRgb>() : clusterColours(std::max(planes.Clusters, 1));
    const double range = plane.MaxValue - plane.MinValue;
    // A plane whose values are all equal has no range to divide by; it takes the middle of the
    // palette. With a range of 10 to 30, the value 15 becomes 0.25.
    const auto scaled = [&](double v) { return range > 0 ? (v - plane.MinValue) / range : 0.5; };
    bool anyEmpty = false;
    s.Cells.reserve(plane.Values.size());
    for (std::size_t n = 0; n < plane.Values.size(); ++n) {
        TCell cell;
        // The values lie row by row: with XDim 10, index 23 is column 3 of row 2.
        cell.Col = static_cast<int>(n) % planes.XDim;
        cell.Row = static_cast<int>(n) / planes.XDim;
        cell.Value = plane.Values[n];
        // Whether a cell has records is decided by Filled and not by its value, so a real value of
        // 0 is still coloured.
        cell.Empty = plane.Filled[n] <= 0;
        anyEmpty = anyEmpty || cell.Empty;
        if (!cell.Empty) {
            if (continuous) {
                cell.Colour = paletteColour(palette, scaled(cell.Value));
            } else {
                // Negative values are raised to 0 before the conversion, because converting a
                // negative double to an unsigned type is undefined. Numbers past the end take the
                // last colour.
                const auto k = static_cast<std::size_t>(std::max(0.0, cell.Value));
                cell.Colour = categories[std::min(k, categories.size() - 1)];
            }
        }
        s.Cells.push_back(cell);
    }
    // Only these two kinds show the cluster borders. The clusters are looked up among the sibling
    // planes, so without a cluster plane no lines are added.
    if (plane.Kind == TPlaneKind::UMatrix || plane.Kind == TPlaneKind::Hits) {
        for (const TPlaneData& p : planes.Planes)
            if (p.Kind == TPlaneKind::Clusters)
                addClusterBoundaries(s, planes.XDim, planes.YDim, p.Values);
    }

    // The title, cut to the figure's width when it is longer.
    const QFont titleFont = textFont(M::TitleFont * z, true);
    const QString title = QFontMetricsF(titleFont).elidedText(plane.Title, Qt::ElideRight,
                                                              l.Width - 2 * M::Margin * z);
    s.Texts.push_back({double(M::Margin * z), double((M::Margin + 15) * z), M::TitleFont * z, true, TAnchor::Start,
                       title, "title"});
    // Centred on the cells of even rows; on a hexagonal grid the odd rows lie half a cell further
    // right.
    for (const int c : l.Columns)
        s.Texts.push_back({double(l.PlaneX + (20 * c + 10) * z), double(l.PlaneY - 4 * z), M::AxisFont * z, false,
                           TAnchor::Middle, QString::number(c), "col-label"});
    // The baseline goes 3.5 below the row's centre, about half the height of a digit in the size
    // 10 font, so that the number looks vertically centred.
    for (const int r : l.Rows)
        s.Texts.push_back({double(l.PlaneX - M::RowGap * z), rowCentre(s, r) + 3.5 * z, M::AxisFont * z, false,
                           TAnchor::End, QString::number(r), "row-label"});

    if (continuous) {
        TBox bar;
        bar.Box = QRect(l.LegendX, l.LegendY, M::BarWidth * z, l.BarHeight);
        bar.Bar = true;
        s.Boxes.push_back(bar);
        // The ticks start at the bar's inner edge and cross its outline; they show there because
        // lines are drawn after boxes.
        const int tickX = l.LegendX + M::BarWidth * z;
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            const double v = range > 0 ? scaled(ticks[i]) : 0.5;
            // Pixels grow downwards but values upwards, so v is subtracted from the bottom: on a
            // bar 200 high, v = 0.25 lies 150 below its top.
            const double y = l.LegendY + l.BarHeight - v * l.BarHeight;
            s.Lines.push_back({double(tickX), y, double(tickX + M::Tick * z), y, z, kInk, "tick", QString()});
            s.Texts.push_back({double(tickX + (M::Tick + M::TickGap) * z), y + 4 * z, M::LegendFont * z, false,
                               TAnchor::Start, labels[static_cast<int>(i)], "tick-label"});
        }
        // The entry explains the hatch and appears only when a cell of this plane uses it, in the
        // space below the bar.
        if (anyEmpty) {
            TBox none;
            none.Empty = true;
            addEntry(s, l.LegendX, l.LegendY + l.BarHeight + 2 * M::EntryGap * z, none, QStringLiteral("no records"));
        }
    } else {
        for (int k = 0; k < static_cast<int>(categories.size()); ++k) {
            TBox swatch;
            swatch.Colour = categories[static_cast<std::size_t>(k)];
            swatch.Cluster = k;
            // Fills the legend column by column: with 8 entries per column, cluster 10 goes to
            // column 1, row 2. The integer division must come before the multiplication by the
            // column width.
            addEntry(s, l.LegendX + k / l.EntriesPerColumn * l.EntryColumnWidth,
                     l.LegendY + k % l.EntriesPerColumn * M::Entry * z, swatch, Format("cluster %d", {k}));
        }
    }
    return s;
}

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

QImage newImage(int width, int height)
{
    // Qt reports a failed allocation only as a null image, on which painting would do nothing,
    // hence the check. The pixels start uninitialised, so each caller must fill the image. Both
    // deflateStrip and the copy into the overview rely on this format's 4 bytes per pixel.
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        throw Exception(Format("Cannot allocate a picture of %d x %d pixels", {width, height}));
    return image;
}

void appendBigEndian(QByteArray& out, quint32 v)
{
    // PNG fields and the zlib checksum are stored with the highest byte first. Shifting gives that
    // order on any machine.
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// Writes length, type, data and checksum. The length counts the data alone, but the checksum also
// covers the 4 type bytes, hence size + 4.
void appendChunk(QByteArray& png, const char* type, const char* data, qsizetype size)
{
    appendBigEndian(png, static_cast<quint32>(size));
    // Kept as an offset, not a pointer, because the appends that follow may move the array's
    // memory.
    const qsizetype start = png.size();
    png.append(type, 4);
    png.append(data, size);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + start), static_cast<uInt>(size + 4));
    appendBigEndian(png, static_cast<quint32>(crc));
}

/// Rows per separately compressed strip of a PNG.
constexpr int kStripRows = 128;

/// One strip of the image data: each row filtered by "up" (the difference to
/// the row above, which leaves little of the figures' flat colours), then
/// deflated on its own and flushed to a byte boundary, or finished when it
/// is the last strip. Returns the raw deflate bytes and the Adler-32 sum of
/// the filtered rows.
std::pair<QByteArray, uLong> deflateStrip(const QImage& image, int first, int last)
{
    const int width = image.width();
    // Each row is 1 filter byte plus 3 bytes per pixel. row holds the plain pixels, above the
    // plain pixels of the previous row, and line the filtered bytes that are compressed. above
    // starts as zeros, which is what PNG prescribes for the row over the first one.
    std::vector<Bytef> row(static_cast<std::size_t>(width) * 3 + 1), above(row.size(), 0), line(row.size());
    z_stream z{};
    // Negative window bits ask for raw deflate data without a zlib header or trailer. Only so can
    // the strips be joined; pngBytes adds one header and one trailer around them all.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception(QStringLiteral("Cannot start compressing a picture"));
    QByteArray out;
    uLong adler = adler32(0, nullptr, 0);
    std::vector<Bytef> buffer(1 << 16);
    // Runs deflate until it leaves room in the buffer. A completely filled buffer may mean that
    // more output is waiting, so the loop goes round again. On return the input has been consumed
    // and line may be overwritten.
    const auto pump = [&](int flush) {
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<qsizetype>(buffer.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    // A decoder knows nothing of strips and undoes the filter against the true row above. The
    // strip starting at row 128 therefore has to begin with the pixels of row 127, not with zeros.
    if (first > 0) {
        const QRgb* prior = reinterpret_cast<const QRgb*>(image.constScanLine(first - 1));
        for (int x = 0; x < width; ++x) {
            above[1 + 3 * std::size_t(x)] = Bytef(qRed(prior[x]));
            above[2 + 3 * std::size_t(x)] = Bytef(qGreen(prior[x]));
            above[3 + 3 * std::size_t(x)] = Bytef(qBlue(prior[x]));
        }
    }
    for (int y = first; y < last; ++y) {
        // Read through constScanLine, which never detaches, as several threads share the image.
        const QRgb* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            row[1 + 3 * std::size_t(x)] = Bytef(qRed(pixels[x]));
            row[2 + 3 * std::size_t(x)] = Bytef(qGreen(pixels[x]));
            row[3 + 3 * std::size_t(x)] = Bytef(qBlue(pixels[x]));
        }
        // The filter type, which precedes the pixels of each row.
        line[0] = 2; // up
        // Differences are taken modulo 256: 10 under 250 gives 16, and the decoder gets 16 + 250 =
        // 266, which is 10 again. A row equal to the one above becomes all zeros.
        for (std::size_t i = 1; i < row.size(); ++i)
            line[i] = Bytef(row[i] - above[i]);
        // The current row becomes the next one's predecessor without copying; the old buffer is
        // overwritten in the next round.
        std::swap(row, above);
        // zlib's checksum is over the uncompressed stream, which here means the filtered rows with
        // their filter bytes.
        adler = adler32(adler, line.data(), static_cast<uInt>(line.size()));
        z.next_in = line.data();
        z.avail_in = static_cast<uInt>(line.size());
        pump(Z_NO_FLUSH);
    }
    // A sync flush ends on a whole byte without marking the end of the stream, so another strip
    // can follow directly. Only the strip that reaches the bottom may finish; a decoder would stop
    // at an earlier end mark.
    pump(last == image.height() ? Z_FINISH : Z_SYNC_FLUSH);
    deflateEnd(&z);
    return {out, adler};
}

/// The image as an 8-bit RGB PNG. The strips are compressed side by side
/// and joined into one zlib stream; the bytes depend on the image alone.
QByteArray pngBytes(const QImage& image)
{
    const int height = image.height();
    std::vector<std::future<std::pair<QByteArray, uLong>>> strips;
    // The tasks hold a reference to the image, which outlives them: the futures of std::async wait
    // for their tasks, at the latest when strips is destroyed.
    for (int y = 0; y < height; y += kStripRows)
        strips.push_back(std::async(std::launch::async, deflateStrip, std::cref(image), y,
                                    std::min(height, y + kStripRows)));
    QByteArray data("\x78\x9c", 2); // deflate, 32K window, default level
    uLong adler = adler32(0, nullptr, 0);
    const qsizetype rowBytes = qsizetype(image.width()) * 3 + 1;
    for (std::size_t i = 0; i < strips.size(); ++i) {
        // Taken in index order, so the strips are joined from top to bottom whichever finishes
        // first. An exception thrown in a strip comes out here.
        auto [bytes, stripAdler] = strips[i].get();
        // The last strip may be shorter: 300 rows make strips of 128, 128 and 44.
        const int rows = std::min(height, int(i + 1) * kStripRows) - int(i) * kStripRows;
        // Combining two checksums needs the uncompressed length of the second part, hence the
        // exact number of rows.
        adler = adler32_combine(adler, stripAdler, static_cast<z_off_t>(rowBytes * rows));
        data += bytes;
    }
    appendBigEndian(data, static_cast<quint32>(adler));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBigEndian(header, static_cast<quint32>(image.width()));
    appendBigEndian(header, static_cast<quint32>(height));
    // The length is given because the literal contains zero bytes, at which a plain append would
    // stop.
    header.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no interlace
    appendChunk(png, "IHDR", header.constData(), header.size());
    // Splits the data into chunks of at most 1 MiB. The borders need not match the strips, as
    // decoders read consecutive IDAT chunks as one stream.
    constexpr qsizetype kChunk = qsizetype(1) << 20;
    for (qsizetype at = 0; at < data.size(); at += kChunk)
        appendChunk(png, "IDAT", data.constData() + at, std::min(kChunk, data.size() - at));
    appendChunk(png, "IEND", nullptr, 0);
    return png;
}

/// The "no records" pattern: pixel (x, y) grey where (x + y) mod 6z < z.
QBrush hatchBrush(int z)
{
    // The pattern repeats every 6z pixels in both directions, so one tile of that size joins
    // itself without a seam. The brush is laid out from the image's origin and not from each cell,
    // so the diagonals run on across neighbouring empty cells.
    const int side = M::Hatch * z;
    QImage tile(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            tile.setPixel(x, y, 0xFF000000u | ((x + y) % side < z ? kHatch : kBackground));
    return QBrush(tile);
}

void fillBox(QPainter& p, const TScene& s, const TBox& b, const QBrush& hatch)
{
    const int z = s.L.Zoom;
    // The outline is a larger filled rectangle; what follows paints over its inside and leaves a
    // rim of z pixels.
    p.fillRect(b.Box.adjusted(-z, -z, z, z), QColor::fromRgb(kOutline));
    if (b.Empty) {
        p.fillRect(b.Box, hatch);
    } else if (b.Bar) {
        const int h = b.Box.height();
        // One pixel row at a time from the top, where the value is 1, to the bottom, where it is
        // 0. In a bar 101 high, row 25 gets 0.75. A height of 1 would divide by zero and takes
        // 0.5.
        for (int y = 0; y < h; ++y)
            p.fillRect(QRect(b.Box.x(), b.Box.y() + y, b.Box.width(), 1),
                       QColor::fromRgb(paletteColour(s.Palette, h > 1 ? (h - 1.0 - y) / (h - 1.0) : 0.5)));
    } else {
        p.fillRect(b.Box, QColor::fromRgb(b.Colour));
    }
}

// Draws the scene into an image of its own, which lets several threads run it at once. The order
// of the loops must match svgBody, or the PNG and the SVG would overlap differently.
QImage renderPng(const TScene& s)
{
    QImage image = newImage(s.L.Width, s.L.Height);
    image.fill(QColor::fromRgb(kBackground));
    QPainter p(&image);
    const QBrush hatch = hatchBrush(s.L.Zoom);
    // Without this, drawPolygon would outline each hexagon and spill over its neighbours.
    p.setPen(Qt::NoPen);
    for (const TCell& c : s.Cells) {
        const QBrush brush = c.Empty ? hatch : QBrush(QColor::fromRgb(c.Colour));
        if (s.Grid == gtRectangle) {
            p.fillRect(cellRect(s, c.Col, c.Row), brush);
        } else {
            p.setBrush(brush);
            p.drawPolygon(cellPolygon(s, c.Col, c.Row));
        }
    }
    for (const TBox& b : s.Boxes)
        fillBox(p, s, b, hatch);
    // Switched on only after the cells and boxes: smoothed cell edges would let the background
    // show through between neighbours and add many blended colours.
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    for (const TLine& line : s.Lines) {
        // Round ends close the corners where boundary segments meet, while flat ends keep a tick
        // at its exact length. The string_view makes this a comparison of text and not of
        // pointers.
        p.setPen(QPen(QColor::fromRgb(line.Colour), line.Width, Qt::SolidLine,
                      line.Class == std::string_view("tick") ? Qt::FlatCap : Qt::RoundCap));
        p.drawLine(QLineF(line.X1, line.Y1, line.X2, line.Y2));
    }
    p.setPen(QColor::fromRgb(kInk));
    for (const TText& t : s.Texts) {
        const QFont font = textFont(t.Size, t.Bold);
        p.setFont(font);
        const double width = QFontMetricsF(font).horizontalAdvance(t.Text);
        // drawText expects the left end of the baseline, so middle and end anchors are shifted
        // back by half or all of the measured width.
        const double x = t.Anchor == TAnchor::Start ? t.X : t.Anchor == TAnchor::Middle ? t.X - width / 2 : t.X - width;
        p.drawText(QPointF(x, t.Y), t.Text);
    }
    // Ends the painting before the image is handed out.
    p.end();
    return image;
}

// ---------------------------------------------------------------------------
// SVG
// ---------------------------------------------------------------------------

QByteArray num(double v)
{
    // Twelve significant digits drop binary rounding noise, so 0.1 + 0.2 is written as 0.3. Enough
    // for coordinates; data values go through shortest().
    return QByteArray::number(v, 'g', 12);
}

/// The shortest form that reads back as the same double.
QByteArray shortest(double v)
{
    return QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
}

QByteArray colour(QRgb c)
{
    // Drops the alpha byte and pads with zeros, since leading zeros matter in a hex colour:
    // 0x00224E becomes "#00224e".
    return QByteArray("#") + QByteArray::number(c & 0xFFFFFFu, 16).rightJustified(6, '0');
}

/// Text for XML character data and attribute values; characters that XML
/// cannot hold become U+FFFD.
QByteArray xmlText(const QString& text)
{
    QString out;
    // Goes by whole code points, so that a character outside the basic plane is tested once and
    // not as two surrogates.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
        // These continue the loop, not the switch, and so skip the append at its end.
        case U'&': out += QStringLiteral("&amp;"); continue;
        case U'<': out += QStringLiteral("&lt;"); continue;
        case U'>': out += QStringLiteral("&gt;"); continue;
        case U'"': out += QStringLiteral("&quot;"); continue;
        default: break;
        }
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                             (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
        const char32_t kept = allowed ? c : U'\uFFFD';
        out += QString::fromUcs4(&kept, 1);
    }
    return out.toUtf8();
}

// The hatch of hatchBrush as vector shapes. Within a tile the grey is where x + y is below z, the
// corner triangle, or between 6z and 7z, the band along the other diagonal. The id must be unique
// in a document, so this is written once per file, also in the overview.
QByteArray svgDefs(int z)
{
    const QByteArray side = QByteArray::number(M::Hatch * z), band = QByteArray::number(z);
    return "<defs><pattern id=\"no-records\" patternUnits=\"userSpaceOnUse\" width=\"" + side + "\" height=\"" +
           side + "\"><rect width=\"" + side + "\" height=\"" + side + "\" fill=\"" + colour(kBackground) +
           "\"/><polygon points=\"0,0 " + band + ",0 0," + band + "\" fill=\"" + colour(kHatch) +
           "\"/><polygon points=\"0," + side + " " + side + ",0 " + side + "," + band + " " + band + "," + side +
           "\" fill=\"" + colour(kHatch) + "\"/></pattern></defs>\n";
}

// Opens the document with its background and leaves the svg element open; the caller must append
// the closing tag. The font family is set on the root, and the texts inherit it.
QByteArray svgHeader(qint64 width, qint64 height)
{
    const QByteArray w = QByteArray::number(width), h = QByteArray::number(height);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w +
           "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"DejaVu Sans\">\n<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"" +
           colour(kBackground) + "\"/>\n";
}

/// The figure as an SVG group, in the figure's own coordinates.
QByteArray svgBody(const TScene& s)
{
    const int z = s.L.Zoom;
    // The file name is part of the id because overview.svg holds the bodies of all figures, and
    // equal ids there would let one bar take another's gradient.
    const QByteArray gradient = "bar-" + xmlText(s.FileName);
    QByteArray svg;
    svg.reserve(static_cast<qsizetype>(s.Cells.size()) * 120 + 4096);
    svg += "<g class=\"figure\" data-plane=\"" + xmlText(s.FileName) + "\" data-title=\"" + xmlText(s.Title) +
           "\" data-min=\"" + shortest(s.MinValue) + "\" data-max=\"" + shortest(s.MaxValue) + "\">\n";
    for (const TBox& b : s.Boxes)
        if (b.Bar) {
            // Runs from y = 1 to y = 0, so that offset 0, the low end, lies at the bottom as in
            // fillBox.
            svg += "<defs><linearGradient id=\"" + gradient + "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
            // Stops every 0.05 hit each palette anchor, which lie 0.1 apart, and the bend of the
            // Spec scale at 0.5. The linear blending in between therefore follows paletteColour up
            // to rounding.
            for (int i = 0; i <= 20; ++i)
                svg += "<stop offset=\"" + num(i / 20.0) + "\" stop-color=\"" +
                       colour(paletteColour(s.Palette, i / 20.0)) + "\"/>";
            svg += "</linearGradient></defs>\n";
        }
    for (const TCell& c : s.Cells) {
        if (s.Grid == gtRectangle) {
            const QRect r = cellRect(s, c.Col, c.Row);
            svg += "<rect x=\"" + QByteArray::number(r.x()) + "\" y=\"" + QByteArray::number(r.y()) +
                   "\" width=\"" + QByteArray::number(r.width()) + "\" height=\"" + QByteArray::number(r.height()) +
                   "\"";
        } else {
            const QPolygon p = cellPolygon(s, c.Col, c.Row);
            svg += "<polygon points=\"";
            for (int i = 0; i < p.size(); ++i)
                svg += (i ? " " : "") + QByteArray::number(p[i].x()) + "," + QByteArray::number(p[i].y());
            svg += "\"";
        }
        svg += c.Empty ? QByteArray(" class=\"cell empty\" fill=\"url(#no-records)\"")
                       : " class=\"cell\" fill=\"" + colour(c.Colour) + "\"";
        svg += " data-col=\"" + QByteArray::number(c.Col) + "\" data-row=\"" + QByteArray::number(c.Row) + "\"";
        // An empty cell gets no data-value, so its stored number cannot be mistaken for a measured
        // one.
        if (!c.Empty)
            svg += " data-value=\"" + shortest(c.Value) + "\"";
        svg += "/>\n";
    }
    for (const TBox& b : s.Boxes) {
        // The outline again as a larger rectangle under the box, as in fillBox.
        const QRect o = b.Box.adjusted(-z, -z, z, z);
        svg += "<rect x=\"" + QByteArray::number(o.x()) + "\" y=\"" + QByteArray::number(o.y()) + "\" width=\"" +
               QByteArray::number(o.width()) + "\" height=\"" + QByteArray::number(o.height()) + "\" fill=\"" +
               colour(kOutline) + "\"/>";
        svg += "<rect x=\"" + QByteArray::number(b.Box.x()) + "\" y=\"" + QByteArray::number(b.Box.y()) +
               "\" width=\"" + QByteArray::number(b.Box.width()) + "\" height=\"" +
               QByteArray::number(b.Box.height()) + "\"";
        if (b.Bar)
            svg += " class=\"colour-bar\" fill=\"url(#" + gradient + ")\"";
        else if (b.Empty)
            svg += " class=\"swatch empty\" fill=\"url(#no-records)\"";
        else
            svg += " class=\"swatch\" fill=\"" + colour(b.Colour) + "\" data-cluster=\"" +
                   QByteArray::number(b.Cluster) + "\"";
        svg += "/>\n";
    }
    for (const TLine& l : s.Lines) {
        svg += "<line class=\"" + QByteArray(l.Class) + "\" x1=\"" + num(l.X1) + "\" y1=\"" + num(l.Y1) +
               "\" x2=\"" + num(l.X2) + "\" y2=\"" + num(l.Y2) + "\" stroke=\"" + colour(l.Colour) +
               "\" stroke-width=\"" + QByteArray::number(l.Width) + "\" stroke-linecap=\"" +
               (l.Class == std::string_view("tick") ? "butt" : "round") + "\"";
        // Only boundaries name their two cells; ticks leave this empty.
        if (!l.Cells.isEmpty())
            svg += " data-cells=\"" + l.Cells.toLatin1() + "\"";
        svg += "/>\n";
    }
    for (const TText& t : s.Texts) {
        svg += "<text class=\"" + QByteArray(t.Class) + "\" x=\"" + num(t.X) + "\" y=\"" + num(t.Y) +
               "\" font-size=\"" + QByteArray::number(t.Size) + "\"";
        if (t.Bold)
            svg += " font-weight=\"bold\"";
        if (t.Anchor != TAnchor::Start)
            svg += t.Anchor == TAnchor::Middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
        svg += " fill=\"" + colour(kInk) + "\">" + xmlText(t.Text) + "</text>\n";
    }
    svg += "</g>\n";
    return svg;
}

// What a worker returns for one figure. Body is the SVG group without header and definitions, kept
// so that the overview can reuse it.
struct TDrawn {
    QByteArray Png, Svg, Body;
};

} // namespace

// Builds all scenes first, since the overview's grid needs every figure's size, then draws and
// encodes each figure in its own task, and finally joins the overview and hands over the files in
// plane order. Without planes it adds nothing.
void AddFigureFiles(TOutputFiles& outputs, const TMapPlanes& planes, const QString& dir, int zoom,
                    TFigurePalette palette)
{
    std::vector<TScene> scenes;
    std::vector<TFigureLayout> layouts;
    for (const TPlaneData& plane : planes.Planes) {
        scenes.push_back(buildScene(planes, plane, zoom, palette));
        layouts.push_back(scenes.back().L);
    }
    if (scenes.empty())
        return;
    const TOverviewGrid grid = FigureOverviewGrid(layouts);
    QImage overview = newImage(static_cast<int>(grid.Width), static_cast<int>(grid.Height));
    // Figures smaller than a grid cell and unused cells leave pixels that nothing else would set.
    overview.fill(QColor::fromRgb(kBackground));
    // Each figure is copied into its own cell of the overview from its
    // thread: the pixels are taken once here, so no thread detaches them.
    uchar* const pixels = overview.bits();
    // The stride is asked for instead of computed, since Qt may pad its image rows.
    const qsizetype lineBytes = overview.bytesPerLine();

    // Drawing and encoding dominate and every figure is drawn on its own,
    // so they run side by side; the bytes do not depend on it.
    std::vector<std::future<TDrawn>> drawn;
    // Figure 5 in a grid of 3 columns goes to column 2, row 1. The loop that writes overview.svg
    // repeats this calculation and must agree with it.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const int x = static_cast<int>(i) % grid.Columns * grid.CellWidth;
        const int y = static_cast<int>(i) / grid.Columns * grid.CellHeight;
        // A pointer into scenes, valid because the vector no longer grows once the tasks start.
        const TScene* scene = &scenes[i];
        // The tasks write to the overview without a lock, because each figure fits in its own grid
        // cell and no two share a pixel. If something throws here, drawn is destroyed before
        // overview and scenes, as it was declared after them, and its futures wait for the running
        // tasks.
        drawn.push_back(std::async(std::launch::async, [=] {
            TDrawn d;
            const QImage image = renderPng(*scene);
            for (int row = 0; row < image.height(); ++row)
                std::memcpy(pixels + (y + row) * lineBytes + x * 4, image.constScanLine(row),
                            static_cast<std::size_t>(image.width()) * 4);
            d.Png = pngBytes(image);
            d.Body = svgBody(*scene);
            d.Svg = svgHeader(scene->L.Width, scene->L.Height) + svgDefs(zoom) + d.Body + "</svg>\n";
            return d;
        }));
    }
    std::vector<TDrawn> figures;
    // Waits for every task and passes on its exception. Only after this loop is the overview's
    // image complete.
    for (auto& f : drawn)
        figures.push_back(f.get());

    QByteArray all = svgHeader(grid.Width, grid.Height) + svgDefs(zoom);
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const int x = static_cast<int>(i) % grid.Columns * grid.CellWidth;
        const int y = static_cast<int>(i) / grid.Columns * grid.CellHeight;
        // The body keeps its own coordinates; the group moves it as a whole, hatch included, just
        // as the pixels are copied for the PNG.
        all += "<g transform=\"translate(" + QByteArray::number(x) + "," + QByteArray::number(y) + ")\">\n" +
               figures[i].Body + "</g>\n";
    }
    all += "</svg>\n";

    const QDir folder(dir);
    for (std::size_t i = 0; i < figures.size(); ++i) {
        // The bytes are moved out, which is fine only because the overview uses Body alone.
        outputs.Add(folder.filePath(scenes[i].FileName + QStringLiteral(".png")), std::move(figures[i].Png));
        outputs.Add(folder.filePath(scenes[i].FileName + QStringLiteral(".svg")), std::move(figures[i].Svg));
    }
    outputs.Add(folder.filePath(QStringLiteral("overview.png")), pngBytes(overview));
    outputs.Add(folder.filePath(QStringLiteral("overview.svg")), std::move(all));
}
