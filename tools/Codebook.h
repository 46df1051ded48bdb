#pragma once
// The neurons' weights as a table, for analysts who read the map itself.

#include "DBtoSOM.h"
#include "Scaling.h"

#include <QByteArray>

/// RFC 4180 CSV, UTF-8: a header "neuron,column,row,cluster,hits,umatrix"
/// followed by the input fields' names, then one line per neuron in neuron
/// order with its weights (in the fields' own units when scaling is active)
/// in the shortest form that reads back as the same double. Needs a
/// completed Compute.
QByteArray CodebookCsv(TDBSOM& dbsom, const TScaling& scaling);
