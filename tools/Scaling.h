#pragma once
// The tool's side of the fields' scaling (which the library computes, applies
// and reads and writes as a file): its place in the run's report.

#include "SOMScaling.h"

#include <QJsonObject>

/// The report's "scaling": the method and per field its offset and divisor.
QJsonObject ScalingReport(const TScaling& scaling);
