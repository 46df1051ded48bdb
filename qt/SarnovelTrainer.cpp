#include "SarnovelTrainer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QThread>

#include <exception>

namespace {

// The database maps that a trainer runs, so that two trainers never train
// one map at once. Touched only by start and the end of a run.
QMutex runningMutex;
QSet<const TDBSOM*> runningMaps;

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

    FThread = QThread::create([this, dbsom, earlier] {
        QString error;
        bool hasError = false;
        try {
            dbsom->Train();
        } catch (const Exception& e) {
            error = e.Message();
            hasError = true;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            hasError = true;
        }
        dbsom->setAfterTrainStep(earlier);
        QMetaObject::invokeMethod(
            this, [this, error, hasError] { fTrainingEnded(error, hasError); }, Qt::QueuedConnection);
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

void SarnovelTrainer::fTrainingEnded(const QString& error, bool hasError)
{
    FThread->wait();
    delete FThread;
    FThread = nullptr;
    TDBSOM* dbsom = FDBSOM.data();
    if (FControlsHeld && dbsom && dbsom->DataSet())
        dbsom->DataSet()->EnableControls();
    FControlsHeld = false;

    const auto end = [this] {
        FRunning = false;
        releaseMap(FClaimed);
        FClaimed = nullptr;
    };
    if (hasError) {
        end();
        emit failed(error);
        return;
    }
    if (dbsom == nullptr) {
        end();
        emit failed(QStringLiteral("The database map was freed during the training run"));
        return;
    }
    if (FCancel.load()) {
        end();
        emit cancelled();
        return;
    }
    try {
        dbsom->Compute();
    } catch (const Exception& e) {
        end();
        emit failed(e.Message());
        return;
    } catch (const std::exception& e) {
        end();
        emit failed(QString::fromUtf8(e.what()));
        return;
    }
    end();
    emit finished();
}
