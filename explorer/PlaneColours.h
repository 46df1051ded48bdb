#pragma once
// The colour scales of the planes, as the display control draws its cells:
// shared by the codebook planes and the legends so that all of them read the
// same as the map views beside them.

#include "DBtoSOM.h"

#include <QColor>

/// The colour of a cell of value `value` on a plane drawn over min .. max,
/// as the display control gives it with its 200 steps (SOMCellColour).
TColor PlaneCellColour(double value, double min, double max, TVisualizeType type);

/// The same colour as a Qt colour.
QColor PlaneCellQColor(double value, double min, double max, TVisualizeType type);
