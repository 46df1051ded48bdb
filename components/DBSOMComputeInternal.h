#pragma once
// A database map's Compute in two halves, for a caller that maps the
// records on a worker thread while the display controls and the dataset's
// filter stay with the thread that owns the widgets.

#include "DBtoSOM.h"

#include <QPointer>

/// Map followed by Show does what TDBSOM::Compute does, with the same
/// results and the same failures; a descendant that replaces Compute is not
/// consulted. Map disables the dataset's controls (a caller that holds them
/// disabled already keeps every notification back until it is done), maps
/// every record, builds the U-matrix and clusters the neurons; it touches no
/// registered control, so it may run on another thread while the caller
/// leaves the database map, its map and its dataset alone. Show then runs on
/// the controls' thread, also after Map raised: after a complete Map the
/// controls recompute and repaint; in every case the controls are enabled
/// again and, with AutoFilter, the selected cell's filter is set again.
/// When Map raised, that failure is the one to report and Show raises
/// nothing; otherwise Show raises what Compute would.
class TDBSOMComputeSteps {
public:
    explicit TDBSOMComputeSteps(TDBSOM& dbsom) : FDBSOM(dbsom) {}
    void Map();
    void Show();

private:
    TDBSOM& FDBSOM;
    QPointer<TDataSet> FGuard;
    bool FBegun = false;
    bool FMapped = false;
};
