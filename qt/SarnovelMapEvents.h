#pragma once
// Qt signals for the events of a database map.

#include "DBtoSOM.h"

#include <QObject>
#include <QPointer>

#include <memory>

/// Raises Qt signals for the events of a TDBSOM, beside its callbacks.
///
/// The constructor chains the AfterTrainStep and AfterFiltering callbacks
/// the database map has at that moment: each is still called first, with
/// the database map as sender, and the signal follows it (an exception from
/// the earlier callback passes through and the signal is not raised). A
/// callback set on the database map afterwards replaces the chain, so set
/// callbacks before making this object. Once this object is destroyed, the
/// chain only forwards to the earlier callbacks.
///
/// The signals are raised on the thread that runs the database map's
/// operation: with SarnovelTrainer, the training signals come from its
/// worker thread and reach receivers of other threads queued.
class SarnovelMapEvents : public QObject {
    Q_OBJECT
public:
    /// Does nothing for a nil database map.
    explicit SarnovelMapEvents(TDBSOM* dbsom, QObject* parent = nullptr);
    ~SarnovelMapEvents() override;

signals:
    /// After every training step (and after the earlier AfterTrainStep):
    /// the database map's Epoch and Correction of that step.
    void trainingStep(int epoch, double correction);
    /// After the last step of a run (Epoch at EpochCounter - 1), following
    /// its trainingStep. A cancelled run or one that fails raises none.
    void trained();
    /// When a Compute has mapped the records and built the planes and the
    /// clusters, as the database map refreshes its bound controls: controls
    /// bound before this object was made are refreshed before it, those
    /// bound later after it; the auto-filter of that Compute follows. A
    /// Compute that fails before its planes are complete raises none.
    void computed();
    /// After the dataset was filtered to the selected cell (x, y), following
    /// the earlier AfterFiltering.
    void filtered(int x, int y);

private:
    class Probe;
    QPointer<TDBSOM> FDBSOM;
    std::unique_ptr<Probe> FProbe;
};
