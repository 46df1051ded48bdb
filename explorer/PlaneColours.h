#pragma once
// The colour scales of the planes, as the display control draws its cells:
// shared by the codebook planes and the legends so that all of them read the
// same as the map views beside them.

#include "DBtoSOM.h"

#include <QColor>

/// The colour of a cell of value `value` on a plane drawn over min .. max:
/// the value scaled into the range (unscaled when the ends are equal),
/// quantised to 1/200 and clamped to 0 .. 1; grey 254 (1 - v), or red 254 v,
/// green 254 (v + 0.5) up to the middle and 254 (1.5 - v) above, blue
/// 254 (1 - v).
TColor PlaneCellColour(double value, double min, double max, TVisualizeType type);

/// The same colour as a Qt colour.
QColor PlaneCellQColor(double value, double min, double max, TVisualizeType type);
