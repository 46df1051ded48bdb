#pragma once
// The colour scale of the display control, for whatever draws a plane the
// way it does (the figures' legends, the explorer's codebook planes).

#include "DBtoSOM.h"

/// The colour of a cell of value `value` on a plane drawn over
/// minValue .. maxValue: the value scaled into that range (taken as it is
/// when the ends are equal), quantised to 1 / steps and clamped to 0 .. 1
/// (NaN gives 0); then grey 254 (1 - v), or red 254 v, green 254 (v + 0.5)
/// up to the middle and 254 (1.5 - v) above it, blue 254 (1 - v), each
/// rounded to the nearest whole number.
TColor SOMCellColour(double value, double minValue, double maxValue, int steps, TVisualizeType type);
