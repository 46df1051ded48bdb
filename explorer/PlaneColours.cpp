#include "PlaneColours.h"

namespace {

// The display control's quantisation of the scale.
constexpr int kColourSteps = 200;

int fRound(double value)
{
    return static_cast<int>(Round(value));
}

} // namespace

TColor PlaneCellColour(double value, double min, double max, TVisualizeType type)
{
    double v = value;
    if (max != min)
        v = (v - min) / (max - min);
    // Bounded before the rounding so that it stays in range (NaN counts as
    // below), clamped to 0 .. 1 after.
    if (!(v >= -1.0))
        v = -1.0;
    if (v > 2.0)
        v = 2.0;
    v = static_cast<double>(Round(v * kColourSteps)) / kColourSteps;
    if (!(v >= 0.0))
        v = 0.0;
    if (v > 1.0)
        v = 1.0;
    double red;
    double green;
    double blue;
    if (type == vtGrayScale) {
        red = green = blue = 254 * (1 - v);
    } else {
        red = 254 * v;
        green = v <= 0.5 ? 254 * (v + 0.5) : 254 * (1 - v + 0.5);
        blue = 254 * (1 - v);
    }
    return RGB(fRound(red), fRound(green), fRound(blue));
}

QColor PlaneCellQColor(double value, double min, double max, TVisualizeType type)
{
    const TColor c = PlaneCellColour(value, min, max, type);
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}
