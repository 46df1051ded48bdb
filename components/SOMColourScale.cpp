#include "SOMColourScale.h"

TColor SOMCellColour(double value, double minValue, double maxValue, int steps, TVisualizeType type)
{
    double v = value;
    if (maxValue != minValue)
        v = (v - minValue) / (maxValue - minValue);
    // Anything outside 0 .. 1 ends clamped to it below; bounding it here
    // first keeps the rounding in range (NaN counts as below).
    if (!(v >= -1.0))
        v = -1.0;
    if (v > 2.0)
        v = 2.0;
    v = static_cast<double>(Round(v * steps)) / steps;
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
    return RGB(static_cast<int>(Round(red)), static_cast<int>(Round(green)), static_cast<int>(Round(blue)));
}
