#pragma once
// The layout of the report figures in pixels, and their colour-bar ticks:
// computed without drawing, so that the sizes are checked before training
// and the two renderings (PNG and SVG) share every coordinate.

#include "MapPlanes.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

/// The measures of a figure at zoom 1; every one is multiplied by the zoom.
/// Text widths are reserved per character (Char...), enough for DejaVu Sans
/// digits, letters of the labels and '-' / '.', which the labels keep to.
struct TFigureMeasures {
    static constexpr int Margin = 10;
    static constexpr int TitleFont = 14;
    static constexpr int TitleBand = 22;
    static constexpr int AxisFont = 10;
    static constexpr int AxisChar = 7;
    static constexpr int ColumnBand = 14;
    static constexpr int RowGap = 4;
    static constexpr int LegendGap = 14;
    static constexpr int BarWidth = 14;
    static constexpr int Tick = 4;
    static constexpr int TickGap = 3;
    static constexpr int LegendFont = 11;
    static constexpr int LegendChar = 8;
    static constexpr int MinLegendHeight = 120;
    static constexpr int Entry = 16;
    static constexpr int Swatch = 12;
    static constexpr int EntryGap = 4;
    static constexpr int EntryColumnGap = 10;
    static constexpr int MinWidth = 200;
    static constexpr int Hatch = 6;
    /// The longest tick label TickLabels makes.
    static constexpr int MaxTickChars = 18;
};

/// Where everything of one figure goes, in pixels at its zoom.
struct TFigureLayout {
    int Zoom = 1;
    int Width = 0, Height = 0;
    int PlaneX = 0, PlaneY = 0, PlaneWidth = 0, PlaneHeight = 0;
    /// The colour bar (continuous planes) or the first legend entry.
    int LegendX = 0, LegendY = 0;
    /// The colour bar's height; the "no records" entry lies below it.
    int BarHeight = 0;
    /// Cluster legend entries per column and the width of a column.
    int EntriesPerColumn = 1, EntryColumnWidth = 0;
    /// Labelled columns and rows, 0 and the last always among them.
    std::vector<int> Columns, Rows;
};

/// The layout of a figure of a plane of this kind. tickChars is the length
/// of its longest tick label (continuous planes), clusters the number of
/// clusters (the cluster plane's legend).
TFigureLayout FigureLayout(int xdim, int ydim, TGridType grid, TPlaneKind kind, int tickChars, int clusters,
                           int zoom);

/// The overview's grid: OverviewColumns(count) columns of cells as large as
/// the largest figure.
struct TOverviewGrid {
    int Columns = 1, CellWidth = 0, CellHeight = 0;
    qint64 Width = 0, Height = 0;
};
TOverviewGrid FigureOverviewGrid(const std::vector<TFigureLayout>& figures);

/// The numbers to label along an edge of `count` cells `pitch` pixels apart
/// when a label needs `labelWidth` pixels: every cell when there is room,
/// otherwise every 2nd, 5th, 10th, 20th, ...; always 0 and count - 1.
std::vector<int> EdgeLabels(int count, int pitch, int labelWidth);

/// Ticks at "nice" values (1, 2 or 5 times a power of ten apart) within
/// lo .. hi, at most maxTicks of them; whole numbers only when integral.
/// lo == hi gives that one value.
std::vector<double> NiceTicks(double lo, double hi, int maxTicks, bool integral);

/// The labels of ticks: as few digits as the step between them needs,
/// an exponent written "e-7" / "e6" for very small or large values, never
/// "-0", at most TFigureMeasures::MaxTickChars characters.
QStringList TickLabels(const std::vector<double>& ticks);

/// Clearly distinct colours (0xRRGGBB) for `count` clusters: Tableau 10,
/// then hues a golden angle apart at three saturations and values, none
/// repeated and none white. The figures and the page share them.
std::vector<std::uint32_t> ClusterColours(int count);

/// The ticks of a plane's colour bar with room for `room` of them: up to
/// 10, at nice values, whole numbers on the hit map.
std::vector<double> PlaneTicks(const TPlaneData& plane, int room);
