#pragma once
// Training a database map on a worker thread.

#include "DBtoSOM.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class TDBSOMComputeSteps;

/// Trains a TDBSOM on a worker thread and then computes it, so that the
/// caller's event loop keeps running during the training steps and the
/// mapping of the records. The map's bits equal those of a foreground
/// Train() followed by Compute().
///
/// Where each part runs. Train and the mapping of the records (the winner
/// search, the U-matrix, the clusters) run on the worker thread: they read
/// the dataset's records from the memory a TQuery holds them in once open
/// (no database connection is used, so none is shared between threads), and
/// the dataset's controls stay disabled until the run has ended. What
/// touches widgets runs on the caller's thread once the mapping is done:
/// the display controls bound to the database map recompute and repaint
/// and, with AutoFilter, the dataset is filtered to the selected cell and
/// AfterFiltering is raised. A descendant of TDBSOM may replace Compute;
/// its Compute runs whole on the caller's thread.
///
/// While a run is going (from start until finished, cancelled or failed is
/// raised) the caller must not touch the database map, its map or its
/// dataset (no reads, no Refresh, Close, NextBatch or filter changes), must
/// not free any of them, and must not draw from the process-wide random
/// generator (RandSeed, Random): the training draws its records from it, and
/// the result would no longer equal a foreground run. A SarnovelMapView
/// ignores clicks on the map for that time. The database map's
/// AfterTrainStep callback is called on the worker thread during the run;
/// it must do only what is safe there (the signals of a SarnovelMapEvents
/// are: they reach receivers of other threads queued). A second start on a
/// trainer that runs, or on a database map that another trainer runs, is
/// refused.
class SarnovelTrainer : public QObject {
    Q_OBJECT
public:
    explicit SarnovelTrainer(QObject* parent = nullptr);
    /// Cancels a run that is going and waits for its worker thread.
    ~SarnovelTrainer() override;

    /// Starts Train on a worker thread and returns at once; the mapping
    /// follows there, the controls' part of Compute on this object's thread.
    /// Raises Exception "A training run is already
    /// going; wait until it finishes or cancel it" while this trainer runs,
    /// "The database map is being trained by another trainer" when another
    /// one runs dbsom, and "No database map to train" for nil; nothing
    /// starts then. The database map's own errors ("SOM is not assigned",
    /// "Train dataset is not assigned", "Field %s not found", ...) come
    /// through failed.
    void start(TDBSOM* dbsom);
    /// Asks the run to stop after its current training step; the run then
    /// raises cancelled (not finished, and nothing is computed). The map
    /// keeps the steps done so far. A request that comes after the last step
    /// (while the records are mapped) is too late: that run finishes. Does
    /// nothing when no run is going.
    void cancel();
    /// True from start until finished, cancelled or failed is raised.
    bool isRunning() const;
    /// True while some trainer runs dbsom.
    static bool isRunningOn(const TDBSOM* dbsom);

signals:
    /// After every training step: the step's Epoch and Correction, queued to
    /// this object's thread.
    void progress(int epoch, double correction);
    /// Trained and computed.
    void finished();
    /// The run stopped on cancel.
    void cancelled();
    /// Train or Compute raised; message is the exception's message.
    void failed(const QString& message);

private:
    /// On this object's thread once the worker is done; error is what the
    /// worker's part raised ("" for none).
    void fWorkerEnded(const QString& error, bool hasError);
    /// The training ran to its last step (cancel came too late or never).
    static bool fTrainingComplete(const TDBSOM& dbsom);

    QPointer<TDBSOM> FDBSOM;
    const TDBSOM* FClaimed = nullptr; ///< the map this trainer keeps others from
    QThread* FThread = nullptr;
    std::atomic<bool> FCancel{false};
    bool FRunning = false;
    bool FControlsHeld = false;
    /// The two halves of Compute when the worker maps; nil when Compute runs
    /// whole on this thread.
    std::unique_ptr<TDBSOMComputeSteps> FSteps;
};
