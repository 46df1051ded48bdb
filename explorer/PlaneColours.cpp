/*
 * Turns a cell value into a colour through SOMCellColour with a fixed step count; the Qt variant
 * unpacks the red, green and blue parts of that same TColor.
 */
#include "PlaneColours.h"

#include "SOMColourScale.h"

namespace {

// The display control's quantisation of the scale.
constexpr int kColourSteps = 200;

} // namespace

TColor PlaneCellColour(double value, double min, double max, TVisualizeType type)
{
    return SOMCellColour(value, min, max, kColourSteps, type);
}

QColor PlaneCellQColor(double value, double min, double max, TVisualizeType type)
{
    const TColor c = PlaneCellColour(value, min, max, type);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
