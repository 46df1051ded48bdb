// The figures' names, sizes and layout: no drawing here, so that sarnovel
// checks them before training without Qt GUI.
#include "FigureLayout.h"

#include "Figures.h"
#include "Planes.h"

#include <QDir>

#include <algorithm>
#include <set>
#include <cmath>

namespace {

using M = TFigureMeasures;

// Negative input counts as 0, so digits(-1) is 1. Callers pass the highest index, not the count:
// 10 rows give digits(9) = 1, 11 rows give digits(10) = 2.
int digits(int n)
{
    int d = 1;
    for (n = std::max(n, 0); n >= 10; n /= 10)
        ++d;
    return d;
}

// FigureLayout gives these kinds one more legend row below the colour bar.
bool hasEmptyCells(TPlaneKind kind)
{
    return kind == TPlaneKind::Hits || kind == TPlaneKind::Values;
}

/// A value written with `decimals` digits after the point, "-0" as "0".
QString fixed(double v, int decimals)
{
    // Rounding can leave a signed zero: -0.004 with 2 decimals gives "-0.00", which reads back as
    // 0 and so loses its sign.
    QString text = QString::number(v, 'f', decimals);
    if (text.startsWith(QLatin1Char('-')) && text.toDouble() == 0)
        text.remove(0, 1);
    return text;
}

} // namespace

// The PNG and SVG of each plane come in pairs, in the order of MapPlaneFileNames, with the
// overview's pair last.
QStringList FigureFilePaths(const QString& dir, const QStringList& fields)
{
    const QDir folder(dir);
    QStringList paths;
    for (const QString& name : MapPlaneFileNames(fields))
        paths << folder.filePath(name + QStringLiteral(".png")) << folder.filePath(name + QStringLiteral(".svg"));
    paths << folder.filePath(QStringLiteral("overview.png")) << folder.filePath(QStringLiteral("overview.svg"));
    return paths;
}

// Picks the 0-based row or column numbers to write along an edge so that labels don't overlap; the
// last one always gets a label. With count 20, pitch 20 and labelWidth 30, the step grows to 2 and
// the result is 0, 2, ... 16, 19. `pitch` must be positive, or the search for a step would not
// end.
std::vector<int> EdgeLabels(int count, int pitch, int labelWidth)
{
    if (count <= 0)
        return {};
    const int last = count - 1;
    // 1, 2, 5, 10, 20, 50, ...
    qint64 step = 1;
    for (qint64 power = 1; step * pitch < labelWidth; power *= 10)
        for (const int m : {1, 2, 5})
            if (step * pitch < labelWidth)
                step = m * power;
    std::vector<int> labels;
    // A label too near the last one is dropped: in the example, 18 lies only 20 pixels before 19.
    // 0 stays even then, so two columns still give 0 and 1.
    for (qint64 n = 0; n < last; n += step)
        if (n == 0 || (last - n) * pitch >= labelWidth)
            labels.push_back(static_cast<int>(n));
    labels.push_back(last);
    return labels;
}

// Returns ascending multiples of a step of 1, 2 or 5 times a power of ten that lie in the range.
// For 0 to 7 with maxTicks 5, raw is 1.75, the step 2 and the ticks 0, 2, 4, 6.
std::vector<double> NiceTicks(double lo, double hi, int maxTicks, bool integral)
{
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return {};
    if (!(hi > lo))
        return {lo};
    // The difference of two finite ends can overflow to infinity, as from -1e308 to 1e308; no step
    // can be derived then.
    if (!std::isfinite(hi - lo))
        return {lo, hi};
    maxTicks = std::max(maxTicks, 2);
    const double raw = (hi - lo) / (maxTicks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    // Holds when raw is above 5 magnitudes: a raw of 7 gives a step of 10.
    double step = 10 * magnitude;
    // The small tolerance keeps a raw that rounding put just above 2 from jumping to 5.
    for (const double m : {1.0, 2.0, 5.0})
        if (m * magnitude >= raw * (1 - 1e-12)) {
            step = m * magnitude;
            break;
        }
    // Without this, 0 to 2 hits with ten ticks would get a step of 0.5; with it the ticks are 0,
    // 1, 2.
    if (integral)
        step = std::max(step, 1.0);
    // The tolerance of 1e-9 steps keeps a tick that falls on an end of the range when the division
    // is slightly off.
    const double first = std::ceil(lo / step - 1e-9);
    const double last = std::floor(hi / step + 1e-9);
    std::vector<double> ticks;
    // Each tick is multiplied out from k, so errors don't add up. The size limit also ends the
    // loop when k is so large that adding 1 no longer changes it. The test against 0 turns -0.0
    // into 0.0.
    for (double k = first; k <= last && ticks.size() < static_cast<std::size_t>(maxTicks) + 1; ++k)
        ticks.push_back(k * step == 0 ? 0.0 : k * step);
    // A range can hold no multiple of its step: 0.3 to 0.9 with maxTicks 2 gets step 1, so the two
    // ends serve as ticks.
    if (ticks.empty())
        return {lo, hi};
    return ticks;
}

// Returns one label per tick, in order. Plain decimals and a shared power of ten are both tried,
// and six significant digits are the fallback. The first two ticks stand for the spacing of all.
QStringList TickLabels(const std::vector<double>& ticks)
{
    if (ticks.empty())
        return {};
    double largest = 0;
    for (const double t : ticks)
        largest = std::max(largest, std::abs(t));
    if (!std::isfinite(largest))
        largest = 0;
    const int power = largest > 0 ? static_cast<int>(std::floor(std::log10(largest))) : 0;
    const auto general = [&] {
        QStringList labels;
        for (const double t : ticks)
            labels << QString::number(t, 'g', 6).replace(QStringLiteral("e+"), QStringLiteral("e"));
        return labels;
    };
    // The step decides the digits; one tick alone shows up to six.
    const double step = ticks.size() > 1 ? std::abs(ticks[1] - ticks[0]) : 0.0;
    if (!(std::isfinite(step) && step > 0))
        return general();
    // A step of 0.05 gives -2, so plain labels get two decimals. The tolerance keeps an exact
    // power of ten from falling to the next lower one.
    const int stepPower = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    // All exponent labels share the largest tick's power, so they compare at a glance: 0, 500000,
    // 1000000 become "0", "0.5e6", "1.0e6".
    const auto make = [&](bool exponent) {
        QStringList labels;
        for (const double t : ticks) {
            if (t == 0)
                labels << QStringLiteral("0");
            else if (exponent)
                labels << fixed(t / std::pow(10.0, power), std::clamp(power - stepPower, 0, 8)) + QLatin1Char('e') +
                              QString::number(power);
            else
                labels << fixed(t, std::clamp(-stepPower, 0, 10));
        }
        return labels;
    };
    // Usable when every label is short and no two are alike.
    const auto usable = [&](const QStringList& labels) {
        // Comparing neighbours is enough for ticks in ascending order, since labels that round
        // alike are then adjacent.
        for (qsizetype i = 0; i < labels.size(); ++i)
            if (labels[i].size() > M::MaxTickChars || (i > 0 && labels[i] == labels[i - 1]))
                return false;
        return true;
    };
    const bool preferExponent = largest >= 1e6 || (largest > 0 && largest < 1e-4);
    for (const bool exponent : {preferExponent, !preferExponent}) {
        const QStringList labels = make(exponent);
        if (usable(labels))
            return labels;
    }
    return general();
}

// Places everything in pixels already multiplied by `zoom`: row labels, plane and legend from left
// to right. `clusters` matters only for the Clusters kind, `tickChars` only for the others.
TFigureLayout FigureLayout(int xdim, int ydim, TGridType grid, TPlaneKind kind, int tickChars, int clusters,
                           int zoom)
{
    const int z = zoom;
    TFigureLayout l;
    l.Zoom = z;
    const QSize plane = PlaneBitmapSize(xdim, ydim, grid) * z;
    l.PlaneWidth = plane.width();
    l.PlaneHeight = plane.height();
    const int rowLabels = digits(ydim - 1) * M::AxisChar * z;
    l.PlaneX = (M::Margin + M::RowGap) * z + rowLabels;
    l.PlaneY = (M::Margin + M::TitleBand + M::ColumnBand) * z;
    // Pitch and label width both scale with z, so the same columns are labelled at every zoom.
    l.Columns = EdgeLabels(xdim, 20 * z, (digits(xdim - 1) * M::AxisChar + 4) * z);
    l.Rows = EdgeLabels(ydim, (grid == gtRectangle ? 20 : 15) * z, (M::AxisFont + 2) * z);

    l.LegendX = l.PlaneX + l.PlaneWidth + M::LegendGap * z;
    l.LegendY = l.PlaneY;
    l.BarHeight = std::max(l.PlaneHeight, M::MinLegendHeight * z);
    int legendWidth = 0, legendHeight = 0;
    if (kind == TPlaneKind::Clusters) {
        clusters = std::max(clusters, 1);
        // At least a dozen entries to a column, even beside a small map.
        l.EntriesPerColumn = std::max(12, l.BarHeight / (M::Entry * z));
        // Rounded up: 30 clusters at 12 to a column need 3 columns.
        const int columns = (clusters + l.EntriesPerColumn - 1) / l.EntriesPerColumn;
        // The digits are those of the highest number counted from 0, so 10 clusters need one and
        // 11 need two.
        l.EntryColumnWidth = (M::Swatch + M::EntryGap + (8 + digits(clusters - 1)) * M::LegendChar + M::EntryColumnGap) * z;
        legendWidth = columns * l.EntryColumnWidth;
        legendHeight = std::min(clusters, l.EntriesPerColumn) * M::Entry * z;
    } else {
        legendWidth = (M::BarWidth + M::Tick + M::TickGap + tickChars * M::LegendChar) * z;
        legendHeight = l.BarHeight;
        if (hasEmptyCells(kind)) {
            legendWidth = std::max(legendWidth, (M::Swatch + M::EntryGap + 10 * M::LegendChar) * z);
            legendHeight += (2 * M::EntryGap + M::Entry) * z;
        }
    }
    l.Width = std::max(l.LegendX + legendWidth + M::Margin * z, M::MinWidth * z);
    l.Height = l.PlaneY + std::max(l.PlaneHeight, legendHeight) + M::Margin * z;
    return l;
}

// Every cell takes the largest width and height among the figures, so each one fits any cell.
TOverviewGrid FigureOverviewGrid(const std::vector<TFigureLayout>& figures)
{
    TOverviewGrid g;
    const int count = static_cast<int>(figures.size());
    if (count == 0)
        return g;
    g.Columns = OverviewColumns(count);
    for (const TFigureLayout& f : figures) {
        g.CellWidth = std::max(g.CellWidth, f.Width);
        g.CellHeight = std::max(g.CellHeight, f.Height);
    }
    const int rows = (count + g.Columns - 1) / g.Columns;
    // Widened before multiplying, so an oversized overview reaches the check in CheckFigureSize as
    // its true size instead of overflowing int.
    g.Width = qint64(g.Columns) * g.CellWidth;
    g.Height = qint64(rows) * g.CellHeight;
    return g;
}

// Lays out three fixed planes and two per field, 11 for 4 fields, and raises EUsageError when
// their overview exceeds the limits.
void CheckFigureSize(int xdim, int ydim, TGridType grid, const QStringList& fields, int clusters, int zoom)
{
    // The tick labels are not known before training: their longest form
    // is reserved, so the figures drawn are never larger than checked.
    std::vector<TFigureLayout> figures;
    for (const TPlaneKind kind : {TPlaneKind::UMatrix, TPlaneKind::Hits, TPlaneKind::Clusters})
        figures.push_back(FigureLayout(xdim, ydim, grid, kind, M::MaxTickChars, clusters, zoom));
    for (const TPlaneKind kind : {TPlaneKind::Values, TPlaneKind::Codebook})
        for (qsizetype f = 0; f < fields.size(); ++f)
            figures.push_back(FigureLayout(xdim, ydim, grid, kind, M::MaxTickChars, clusters, zoom));
    const TOverviewGrid all = FigureOverviewGrid(figures);
    // The area is multiplied only once both sides are within their limit.
    if (all.Width > MaxPictureSide || all.Height > MaxPictureSide || all.Width * all.Height > MaxPictureArea)
        throw EUsageError(Format("the figure overview of %d planes at --zoom %d would be %d x %d pixels, more than %d "
                                 "on a side or %d in all; give a smaller --zoom or map",
                                 {static_cast<int>(figures.size()), zoom, all.Width, all.Height, MaxPictureSide,
                                  MaxPictureArea}));
}

namespace {

/// HSV (each 0 .. 1) to 0xRRGGBB, rounded to the nearest of 256 steps.
std::uint32_t hsvColour(double h, double s, double v)
{
    // The hue wraps at 1, and its sixth of the circle selects which channels take v, p and the
    // ramp q or t. Hue 1/3 at full s and v gives 0x00FF00.
    const double sector = std::fmod(h, 1.0) * 6;
    const int i = static_cast<int>(sector);
    const double f = sector - i;
    const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r = v, g = t, b = p;
    switch (i % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    const auto byte = [](double c) { return static_cast<std::uint32_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    return byte(r) << 16 | byte(g) << 8 | byte(b);
}

} // namespace

// Colours are built in a fixed order, so cluster i keeps its colour whatever `count` is.
std::vector<std::uint32_t> ClusterColours(int count)
{
    static const std::uint32_t tableau[10] = {0x4E79A7, 0xF28E2B, 0xE15759, 0x76B7B2, 0x59A14F,
                                              0xEDC948, 0xB07AA1, 0xFF9DA7, 0x9C755F, 0xBAB0AC};
    std::vector<std::uint32_t> colours;
    std::set<std::uint32_t> used;
    for (int i = 0; i < count && i < 10; ++i) {
        colours.push_back(tableau[i]);
        used.insert(tableau[i]);
    }
    // k counts attempts, not colours, as some are skipped. The golden ratio step spreads the hues,
    // while value cycles through 0.9, 0.7, 0.5 and saturation drops after every third k: k = 4
    // gets saturation 0.6 and value 0.7.
    for (long k = 0; static_cast<int>(colours.size()) < count; ++k) {
        const double hue = std::fmod(0.1 + k * 0.6180339887498949, 1.0);
        const double saturation = 0.85 - 0.25 * static_cast<double>(k / 3 % 3);
        const double value = 0.9 - 0.2 * static_cast<double>(k % 3);
        const std::uint32_t c = hsvColour(hue, saturation, value);
        if (c != 0xFFFFFFu && used.insert(c).second)
            colours.push_back(c);
    }
    return colours;
}

std::vector<double> PlaneTicks(const TPlaneData& plane, int room)
{
    // Hits are counts, so their ticks must be whole numbers.
    return NiceTicks(plane.MinValue, plane.MaxValue, std::clamp(room, 2, 10), plane.Kind == TPlaneKind::Hits);
}
