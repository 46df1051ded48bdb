#include "SarnovelTrainer.h"

#include "DBSOMComputeInternal.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <cstdint>
#include <exception>
#include <typeinfo>

namespace {

// The database maps that a trainer runs, so that two trainers never train
// one map at once. Touched only by start and the end of a run.
QMutex runningMutex;
QSet<const TDBSOM*> runningMaps;

/// The message of the exception being handled.
QString currentMessage()
{
    try {
        throw;
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

bool claimMap(const TDBSOM* dbsom)
{
    QMutexLocker lock(&runningMutex);
    if (runningMaps.contains(dbsom))
        return false;
    runningMaps.insert(dbsom);
    return true;
}

void releaseMap(const TDBSOM* dbsom)
{
    QMutexLocker lock(&runningMutex);
    runningMaps.remove(dbsom);
}

} // namespace

SarnovelTrainer::SarnovelTrainer(QObject* parent) : QObject(parent) {}

SarnovelTrainer::~SarnovelTrainer()
{
    if (FThread == nullptr)
        return;
    // The queued end of the run dies with this object; finish it here.
    FCancel = true;
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    if (FControlsHeld && FDBSOM && FDBSOM->DataSet())
        FDBSOM->DataSet()->EnableControls();
    // A mapping the worker began ends here, controls and filter as Compute
    // leaves them; nobody is left to hear of a failure.
    if (FSteps && FDBSOM) {
        try {
            FSteps->Show();
        } catch (...) {
        }
    }
    FSteps.reset();
    releaseMap(FClaimed);
}

void SarnovelTrainer::start(TDBSOM* dbsom)
{
    if (FRunning)
        throw Exception(QStringLiteral("A training run is already going; wait until it finishes or cancel it"));
    if (dbsom == nullptr)
        throw Exception(QStringLiteral("No database map to train"));
    if (!claimMap(dbsom))
        throw Exception(QStringLiteral("The database map is being trained by another trainer"));

    FDBSOM = dbsom;
    FClaimed = dbsom;
    FCancel = false;
    FRunning = true;
    // The worker's Train disables and enables the dataset's controls too;
    // holding one bracket open here keeps the notification that ends it on
    // this thread, where the grids and other data-aware widgets live.
    FControlsHeld = dbsom->DataSet() != nullptr;
    if (FControlsHeld)
        dbsom->DataSet()->DisableControls();

    const TNotifyEvent earlier = dbsom->AfterTrainStep();
    dbsom->setAfterTrainStep([this, dbsom, earlier](TObject* sender) {
        if (earlier)
            earlier(sender);
        const int epoch = dbsom->Epoch();
        const double correction = dbsom->Correction();
        QMetaObject::invokeMethod(
            this, [this, epoch, correction] { emit progress(epoch, correction); }, Qt::QueuedConnection);
        // The database map's own flag is not safe to set from another
        // thread; the request reaches it here, on the worker.
        if (FCancel.load())
            dbsom->CancelTrain();
    });

    // A database map that may replace Compute is computed whole on this
    // thread; the mapping of a plain one runs on the worker.
    FSteps = typeid(*dbsom) == typeid(TDBSOM) ? std::make_unique<TDBSOMComputeSteps>(*dbsom) : nullptr;
    TDBSOMComputeSteps* const steps = FSteps.get();
    FThread = QThread::create([this, dbsom, earlier, steps] {
        QString error;
        bool hasError = false;
        try {
            dbsom->Train();
        } catch (...) {
            error = currentMessage();
            hasError = true;
        }
        dbsom->setAfterTrainStep(earlier);
        if (!hasError && steps != nullptr && fTrainingComplete(*dbsom)) {
            try {
                steps->Map();
            } catch (...) {
                error = currentMessage();
                hasError = true;
            }
        }
        QMetaObject::invokeMethod(
            this, [this, error, hasError] { fWorkerEnded(error, hasError); }, Qt::QueuedConnection);
    });
    FThread->start();
}

void SarnovelTrainer::cancel()
{
    if (FRunning)
        FCancel = true;
}

bool SarnovelTrainer::isRunning() const
{
    return FRunning;
}

bool SarnovelTrainer::isRunningOn(const TDBSOM* dbsom)
{
    QMutexLocker lock(&runningMutex);
    return runningMaps.contains(dbsom);
}

bool SarnovelTrainer::fTrainingComplete(const TDBSOM& dbsom)
{
    // A run stopped by cancel ends before its last step; a request that
    // came with the last step or later leaves the training complete.
    return static_cast<std::int64_t>(dbsom.Epoch()) >= static_cast<std::int64_t>(dbsom.EpochCounter()) - 1;
}

void SarnovelTrainer::fWorkerEnded(const QString& error, bool hasError)
{
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    TDBSOM* dbsom = FDBSOM.data();
    // Released before the controls' part of Compute, so that its own end
    // step is the one that lets the dataset's controls hear of the run.
    if (FControlsHeld && dbsom && dbsom->DataSet())
        dbsom->DataSet()->EnableControls();
    FControlsHeld = false;
    const std::unique_ptr<TDBSOMComputeSteps> steps = std::move(FSteps);

    enum { Finished, Cancelled, Failed } outcome = Finished;
    QString message = error;
    if (dbsom == nullptr) {
        outcome = Failed;
        message = QStringLiteral("The database map was freed during the training run");
    } else if (steps) {
        // Also after a failed mapping: the controls come back and the
        // mapping's failure is the one reported.
        try {
            steps->Show();
        } catch (...) {
            if (!hasError) {
                hasError = true;
                message = currentMessage();
            }
        }
        if (hasError)
            outcome = Failed;
        else if (!fTrainingComplete(*dbsom))
            outcome = Cancelled;
    } else if (hasError) {
        outcome = Failed;
    } else if (!fTrainingComplete(*dbsom)) {
        outcome = Cancelled;
    } else {
        try {
            dbsom->Compute();
        } catch (...) {
            outcome = Failed;
            message = currentMessage();
        }
    }

    FRunning = false;
    releaseMap(FClaimed);
    FClaimed = nullptr;
    switch (outcome) {
    case Finished: emit finished(); break;
    case Cancelled: emit cancelled(); break;
    case Failed: emit failed(message); break;
    }
}
