// TSOMVisualizer: binding to a database map, cell geometry and hit testing,
// drawing the cells into the off-screen bitmap, painting with the selection
// mark and the labels.
#include "DBtoSOM.h"
#include "SOMColourScale.h"

#include <algorithm>

namespace {

// Bitmap pixels of one cell: squares of kCell, hexagons kCell wide and high
// whose rows lie kHexPitch apart (each overlapping the next by 5 pixels).
constexpr int kCell = 20;
constexpr int kHalfCell = 10;
// A hexagon's slanted top and bottom are 5 pixels high each, so rows 20 - 5 = 15 apart interlock.
// The corner offsets in fDrawCell are written out as numbers and must change together with these
// constants.
constexpr int kHexPitch = 15;

int fRound(double value)
{
    return static_cast<int>(Round(value));
}

} // namespace

TSOMVisualizer::TSOMVisualizer(TComponent* AOwner) : TGraphicControl(AOwner)
{
    FBitmap = std::make_unique<TBitmap>();
    FBitmap->setHeight(100);
    FBitmap->setWidth(128);
    setHeight(100);
    setWidth(128);
    FColorSteps = 200;
    // Gives Paint a plain background to show until the first Compute draws the cells.
    TCanvas& canvas = FBitmap->Canvas();
    canvas.Brush().Color = Color();
    canvas.FillRect(Rect(0, 0, FBitmap->Width(), FBitmap->Height()));
    BindMouseMessage(WM_LBUTTONDOWN, &TSOMVisualizer::fLeftButtonClick);
}

// Signs off from the map that is still bound, so that it does not keep a pointer to a destroyed
// control.
TSOMVisualizer::~TSOMVisualizer()
{
    FBitmap.reset();
    if (TDBSOM* som = FDBSOM.data())
        som->fDelVisualizer(this);
}

TSOMap* TSOMVisualizer::fMap() const
{
    TDBSOM* som = FDBSOM.data();
    return som != nullptr ? som->SOMap() : nullptr;
}

// Only clears the pointer and does not call fDelVisualizer, so afterwards neither the destructor
// nor fSetDBSOM calls back into the old map.
void TSOMVisualizer::DetachDBSOM()
{
    FDBSOM = nullptr;
}

// ---------------------------------------------------------------------------
// Binding, geometry and hit testing
// ---------------------------------------------------------------------------

void TSOMVisualizer::fSetDBSOM(TDBSOM* Value)
{
    // Leaves the old map before joining the new one, so binding the same map again removes the
    // control and then adds it once. No values are fetched here; that waits for Compute.
    if (TDBSOM* old = FDBSOM.data())
        old->fDelVisualizer(this);
    FDBSOM = Value;
    if (Value != nullptr)
        Value->fAddVisualizer(this);
}

// Gives the centre of cell (X, Y) in pixels of the control, not of the bitmap. It does not test
// for a missing map, so callers must do so first.
void TSOMVisualizer::fCalcCellCenter(int X, int Y, int& CX, int& CY) const
{
    const TSOMap* map = fMap();
    const double width = Width();
    const double height = Height();
    CY = fRound((Y + 0.5) * height / map->YDim());
    if (map->GridType() == gtRectangle) {
        CX = fRound((X + 0.5) * width / map->XDim());
        return;
    }
    // The extra half cell leaves room for the shift of the odd rows. With a width of 205 and 20
    // columns cw is 10, so column 3 is centred at 35 in an even row and at 40 in an odd one.
    const double cw = width / (map->XDim() + 0.5);
    CX = fRound((X + 0.5) * cw);
    if (Y % 2 != 0)
        CX += fRound(cw / 2);
}

// The inverse of fCalcCellCenter: it divides the control into the same cells, so a click selects
// the cell whose mark is then drawn around it. Hexagons are treated as upright boxes, without
// regard to their slanted edges.
void TSOMVisualizer::fCalcClickCoords(int x, int y)
{
    TSOMap* map = fMap();
    // A control without area has no cells to hit (and the cell size would
    // be zero).
    if (map == nullptr || Width() <= 0 || Height() <= 0)
        return;
    TDBSOM* som = FDBSOM.data();
    const double ch = static_cast<double>(Height()) / map->YDim();
    int selX = 0;
    // Subtracting 0.5 makes rounding to the nearest pick the cell that contains the point: with
    // rows 10 pixels high, y = 37 gives 3.2 and so row 3.
    int selY = fRound(y / ch - 0.5);
    if (map->GridType() == gtRectangle) {
        const double cw = static_cast<double>(Width()) / map->XDim();
        selX = fRound(x / cw - 0.5);
    } else {
        const double cw = Width() / (map->XDim() + 0.5);
        // The row has to be known before the column because of the shift. With cw = 10, x = 32 is
        // column 2 in an odd row (2.2) but column 3 in an even one (2.7).
        if (selY % 2 != 0)
            selX = fRound((x - cw / 2) / cw - 0.5);
        else
            selX = fRound(x / cw - 0.5);
    }
    // Points in the half-cell margins of a hexagonal grid, or outside the control, go to the
    // nearest edge cell.
    if (selX > map->XDim() - 1)
        selX = map->XDim() - 1;
    if (selX < 0)
        selX = 0;
    if (selY > map->YDim() - 1)
        selY = map->YDim() - 1;
    if (selY < 0)
        selY = 0;
    // The selection is stored in the map object, not in this control, so each visualizer bound to
    // it reads the same cell. Both fields are set before fVisSel is called.
    som->FVizSelX = selX;
    som->FVizSelY = selY;
    som->fVisSel(selX, selY);
}

void TSOMVisualizer::fLeftButtonClick(TWMMouse& Message)
{
    // Copied because the message is handed to the inherited handler before the keys are tested a
    // second time.
    const std::int32_t keys = Message.Keys;
    // Only a plain left press selects; with Shift, Ctrl or another button
    // held the press is passed on without touching the selection.
    if (keys == MK_LBUTTON)
        fCalcClickCoords(Message.XPos, Message.YPos);
    TGraphicControl::WMLButtonDown(Message);
    // Fires for any of the three buttons, also with Shift or Ctrl held, and after the selection
    // has moved, so a handler can read the new cell.
    if ((keys & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) != 0 && FOnMouseClick)
        FOnMouseClick(this);
}

// ---------------------------------------------------------------------------
// Value image and bitmap
// ---------------------------------------------------------------------------

void TSOMVisualizer::Compute()
{
    TSOMap* map = fMap();
    // Without a computed map the previous picture, values and labels stay as they are.
    if (map == nullptr || !FDBSOM->Computed())
        return;
    const int nodes = map->NodeCount();
    FValues.resize(static_cast<std::size_t>(nodes), 0.0);
    FFilled.resize(static_cast<std::size_t>(nodes), 0);
    TDBSOM* som = FDBSOM.data();
    // These three names are reserved and compared with exact case; any other text is taken as the
    // name of a field. Each call fills the same two arrays and the value range that fDrawCell
    // colours by.
    if (FDataField == QLatin1String("UMatrix"))
        som->CreateUMatrixValuesImage(FFilled.data(), nodes, FValues.data(), nodes, FMinValue, FMaxValue);
    else if (FDataField == QLatin1String("HitMap"))
        som->CreateHitMapValuesImage(FFilled.data(), nodes, FValues.data(), nodes, FMinValue, FMaxValue);
    else if (FDataField == QLatin1String("Clusters"))
        som->CreateClustersImage(FFilled.data(), nodes, FValues.data(), nodes, FMinValue, FMaxValue);
    else
        som->CreateValuesImage(FDataField, FFilled.data(), nodes, FValues.data(), nodes, FMinValue, FMaxValue);
    fCreateBitmap();
    // A field image lets the message loop run; the binding may be gone.
    if (TSOMap* current = fMap())
        FLabels.resize(static_cast<std::size_t>(current->XDim()) * static_cast<std::size_t>(current->YDim()));
    Paint();
}

// Redraws the whole bitmap from the stored FValues and FFilled without asking the map for new
// values, so a change of colour or type can use it directly. It does not put the result on screen;
// callers follow it with Paint.
void TSOMVisualizer::fCreateBitmap()
{
    TCanvas& canvas = FBitmap->Canvas();
    canvas.Brush().Color = Color();
    canvas.FillRect(Rect(0, 0, FBitmap->Width(), FBitmap->Height()));
    TSOMap* map = fMap();
    if (map == nullptr)
        return;
    const int nodes = map->NodeCount();
    // The map may have grown since the last Compute; the bitmap then stays blank rather than
    // reading past the arrays.
    if (FValues.size() < static_cast<std::size_t>(nodes) || FFilled.size() < static_cast<std::size_t>(nodes))
        return;
    if (map->GridType() == gtRectangle) {
        FBitmap->setHeight(map->YDim() * kCell);
        FBitmap->setWidth(map->XDim() * kCell);
    } else {
        // The last row needs its full 20 pixels, the others 15: 20 rows give 20 * 15 + 5 = 305.
        // The width has half a cell more for the odd rows, 410 for 20 columns.
        FBitmap->setHeight(map->YDim() * kHexPitch + kCell - kHexPitch);
        FBitmap->setWidth(map->XDim() * kCell + kHalfCell);
    }
    for (int n = 0; n < nodes; ++n)
        fDrawCell(n);
}

// Needs a bound map and arrays that reach n; fCreateBitmap checks both before its loop.
void TSOMVisualizer::fDrawCell(int n)
{
    const TSOMap* map = fMap();
    TCanvas& canvas = FBitmap->Canvas();
    TColor colour = Color();
    // A cell that is not filled keeps the control's own colour and so looks like background.
    if (FFilled[static_cast<std::size_t>(n)] > 0)
        colour = SOMCellColour(FValues[static_cast<std::size_t>(n)], FMinValue, FMaxValue, FColorSteps,
                               FVisualizeType);
    canvas.Brush().Color = colour;
    // The outline takes the fill colour, so neighbouring hexagons show no border lines.
    canvas.Pen().Color = colour;

    if (map->GridType() == gtRectangle) {
        const int c = n % map->XDim();
        const int r = n / map->XDim();
        canvas.FillRect(Rect(kCell * c, kCell * r, kCell * c + kCell, kCell * r + kCell));
        return;
    }
    const int c = map->NodeX(n);
    const int r = map->NodeY(n);
    const int x0 = kCell * c + (r % 2 != 0 ? kHalfCell : 0);
    const int y0 = kHexPitch * r;
    // Corners run clockwise from the top. The lowest one, at y0 + 20, reaches 5 pixels into the
    // next row and fits between two hexagons there.
    canvas.Polygon({Point(x0 + 10, y0), Point(x0 + 20, y0 + 5), Point(x0 + 20, y0 + 15), Point(x0 + 10, y0 + 20),
                    Point(x0, y0 + 15), Point(x0, y0 + 5)});
}

void TSOMVisualizer::fSetColor(TColor Value)
{
    TGraphicControl::setColor(Value);
    fCreateBitmap();
    Paint();
}

void TSOMVisualizer::fSetVizType(TVisualizeType Value)
{
    FVisualizeType = Value;
    fCreateBitmap();
    Paint();
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

void TSOMVisualizer::Paint()
{
    TGraphicControl::Paint();
    // The bitmap has a fixed size per cell and is stretched to the control, so resizing needs no
    // new bitmap. The mark and labels are drawn afterwards on the control itself, which keeps them
    // unstretched and lets the selection move without redrawing cells.
    Canvas().StretchDraw(Rect(0, 0, Width(), Height()), *FBitmap);
    fDrawSel();
}

void TSOMVisualizer::fDrawSel()
{
    const TSOMap* map = fMap();
    if (map == nullptr)
        return;
    TCanvas& canvas = Canvas();
    int cx = 0;
    int cy = 0;
    fCalcCellCenter(FDBSOM->VizSelX(), FDBSOM->VizSelY(), cx, cy);
    // A white ring between two black ones stays visible on both light and dark cells, and the
    // clear brush lets the cell's colour show through.
    canvas.Pen().Color = clWhite;
    canvas.Brush().Style = bsClear;
    canvas.Ellipse(cx - 3, cy - 3, cx + 3, cy + 3);
    canvas.Pen().Color = clBlack;
    canvas.Ellipse(cx - 2, cy - 2, cx + 2, cy + 2);
    canvas.Ellipse(cx - 4, cy - 4, cx + 4, cy + 4);

    canvas.setFont(*Font());
    const int xdim = map->XDim();
    // The map can change size after the labels were sized, so the loop stops at the smaller of the
    // two counts.
    const std::size_t cells = std::min(static_cast<std::size_t>(xdim) * static_cast<std::size_t>(map->YDim()),
                                       FLabels.size());
    for (std::size_t n = 0; n < cells; ++n) {
        if (FLabels[n].isEmpty())
            continue;
        int lx = 0;
        int ly = 0;
        fCalcCellCenter(static_cast<int>(n) % xdim, static_cast<int>(n) / xdim, lx, ly);
        canvas.TextRect(Rect(0, 0, Width(), Height()), lx, ly, FLabels[n]);
    }
    // Runs on every paint while a map is bound, not only after a change. A handler that sets a
    // label, the colour or the type would call Paint again from inside this one.
    if (FOnChange)
        FOnChange(this);
}

// ---------------------------------------------------------------------------
// Labels and value
// ---------------------------------------------------------------------------

QString TSOMVisualizer::fGetLabels(int X, int Y) const
{
    // Without a map the indices are not checked and the label is empty.
    const TSOMap* map = fMap();
    if (map == nullptr)
        return QString();
    if (X < 0 || X >= map->XDim())
        throw Exception(QStringLiteral("X index is out of bounds"));
    if (Y < 0 || Y >= map->YDim())
        throw Exception(QStringLiteral("Y index is out of bounds"));
    const std::size_t index = static_cast<std::size_t>(X) + static_cast<std::size_t>(Y) * map->XDim();
    return index < FLabels.size() ? FLabels[index] : QString();
}

void TSOMVisualizer::fSetLabels(int X, int Y, const QString& Value)
{
    const TSOMap* map = fMap();
    if (map == nullptr)
        return;
    if (X < 0 || X >= map->XDim())
        throw Exception(QStringLiteral("X index is out of bounds"));
    if (Y < 0 || Y >= map->YDim())
        throw Exception(QStringLiteral("Y index is out of bounds"));
    // Labels are kept by cell number, row after row: (3, 2) is 43 on a map 20 wide. If the width
    // changes to 30, the same entry belongs to (13, 1).
    const std::size_t index = static_cast<std::size_t>(X) + static_cast<std::size_t>(Y) * map->XDim();
    // The map grew since the last Compute: the labels grow with it rather
    // than lose the text.
    if (index >= FLabels.size())
        FLabels.resize(static_cast<std::size_t>(map->XDim()) * static_cast<std::size_t>(map->YDim()));
    FLabels[index] = Value;
    Paint();
}

// Returns 0.0 when there is no map, no values or no such cell, so a caller cannot tell these from
// a real 0.
double TSOMVisualizer::fGetValue() const
{
    const TSOMap* map = fMap();
    if (map == nullptr || FValues.empty())
        return 0.0;
    // The stored selection or FValues may date from a map of another size, hence the range check
    // on the result.
    const long long index = static_cast<long long>(FDBSOM->VizSelY()) * map->XDim() + FDBSOM->VizSelX();
    if (index < 0 || index >= static_cast<long long>(FValues.size()))
        return 0.0;
    return FValues[static_cast<std::size_t>(index)];
}
