// Training a database map on a worker thread.
#include "qt/SarnovelTrainer.h"
#include "qt/SarnovelMapEvents.h"
#include "qt/SarnovelMapView.h"

#include "controls/ControlHost.h"

#include "TrainingFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Far beyond any run here; only there so that a broken run fails the test
// instead of hanging it.
constexpr int Patience = 120000;

/// Runs the event loop until the trainer raised finished, cancelled or
/// failed; false when none came.
bool WaitForEnd(SarnovelTrainer& trainer)
{
    // The loop is also the context object of the connections, so they end with it and `quit`
    // cannot touch the dead locals later. An end raised before these connects would be missed, so
    // the tests let no event loop run past the end of a run before they call this.
    QEventLoop loop;
    bool ended = false;
    const auto quit = [&] {
        ended = true;
        loop.quit();
    };
    QObject::connect(&trainer, &SarnovelTrainer::finished, &loop, quit);
    QObject::connect(&trainer, &SarnovelTrainer::cancelled, &loop, quit);
    QObject::connect(&trainer, &SarnovelTrainer::failed, &loop, quit);
    // The timer quits the loop without setting `ended`, which is how a timeout comes back as
    // false.
    QTimer::singleShot(Patience, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}

} // namespace

TEST(SarnovelTrainerTest, BackgroundRunEqualsForegroundRunWhileTheEventLoopRuns)
{
    // The reference run on this thread. The seed is set right before Train, so both runs start
    // from the same generator state.
    TrainingFixture foreground(600);
    RandSeed = 21;
    foreground.Som.Train();
    foreground.Som.Compute();

    TrainingFixture background(600);
    QThread* const gui = QThread::currentThread();
    // Atomic because the step callback writes it on the worker while this thread is running too.
    std::atomic<bool> trainedOffTheGuiThread{true};
    std::atomic<int> ticks{0};
    QSemaphore ticked;
    bool waited = true;
    // Step 100 waits until the caller's event loop has ticked a timer three
    // times: a run that blocked that loop could never get past it.
    background.Som.setAfterTrainStep([&](TObject*) {
        if (QThread::currentThread() == gui)
            trainedOffTheGuiThread = false;
        // The callback runs inside the training step, so the worker itself sleeps here. A timeout
        // clears `waited` and lets the run go on, so the test ends with a failed expectation.
        if (background.Som.Epoch() == 100 && !ticked.tryAcquire(3, Patience))
            waited = false;
    });
    QTimer timer;
    // The ticks come only from this thread's event loop, so the permits that step 100 needs cannot
    // appear while that loop stands still.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        ticked.release();
    });
    timer.start(0);

    SarnovelTrainer trainer;
    std::vector<int> epochs;
    bool progressOnGuiThread = true;
    // A connect without a receiver calls the lambda directly on the thread that emits. The thread
    // check therefore tells where the trainer raises progress, and `epochs` is filled on that same
    // thread.
    QObject::connect(&trainer, &SarnovelTrainer::progress, [&](int epoch, double) {
        epochs.push_back(epoch);
        if (QThread::currentThread() != gui)
            progressOnGuiThread = false;
    });
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    QSignalSpy cancelled(&trainer, &SarnovelTrainer::cancelled);
    QSignalSpy failed(&trainer, &SarnovelTrainer::failed);

    // The foreground run has moved the generator on. Without the same seed again the maps would
    // differ even if both runs were right.
    RandSeed = 21;
    trainer.start(&background.Som);
    EXPECT_TRUE(trainer.isRunning());
    ASSERT_TRUE(WaitForEnd(trainer));
    timer.stop();

    EXPECT_TRUE(waited);
    EXPECT_TRUE(trainedOffTheGuiThread);
    EXPECT_GE(ticks.load(), 3);
    EXPECT_TRUE(progressOnGuiThread);
    // The message of a failed run is added to the output. `first()` needs a non-empty list, hence
    // the check.
    ASSERT_EQ(finished.count(), 1) << (failed.isEmpty() ? "" : failed.first().at(0).toString().toStdString());
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_FALSE(trainer.isRunning());
    EXPECT_FALSE(background.Query->ControlsDisabled());
    // One progress signal for each of the 600 steps, numbered 0 to 599 in order: none lost,
    // doubled or merged.
    ASSERT_EQ(epochs.size(), 600u);
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(epochs[i], i);

    EXPECT_TRUE(background.Som.Computed());
    // The map must match byte for byte, not just within a tolerance, which holds only if both runs
    // made the same draws and the same steps in the same order.
    EXPECT_EQ(background.MapBytes(), foreground.MapBytes());
    EXPECT_EQ(background.SettingsBytes(), foreground.SettingsBytes());
    EXPECT_EQ(background.Som.NodeRecords(), foreground.Som.NodeRecords());
    for (int n = 0; n < foreground.Map->NodeCount(); ++n)
        EXPECT_EQ(background.Som.NodeCluster(n), foreground.Som.NodeCluster(n)) << "neuron " << n;
    EXPECT_EQ(RandSeed, [&] {
        // The generator ends where the foreground run left it.
        TrainingFixture again(600);
        RandSeed = 21;
        again.Som.Train();
        again.Som.Compute();
        return RandSeed;
    }());
}

TEST(SarnovelTrainerTest, CancelStopsTheRunAfterItsStep)
{
    // 5000 steps leave the run far from its end when the cancel comes at step 20.
    TrainingFixture f(5000);
    QSemaphore resume;
    bool resumed = true;
    int earlierCalls = 0;
    bool paused = false;
    // Step 20 of the run waits for the caller, so that the cancel lands at a
    // known step.
    f.Som.setAfterTrainStep([&](TObject*) {
        ++earlierCalls;
        // `paused` makes the wait happen once. The second Train below passes epoch 20 again with
        // no permit left, and would block this thread there until Patience ran out.
        if (f.Som.Epoch() == 20 && !paused) {
            paused = true;
            resumed = resume.tryAcquire(1, Patience);
        }
    });
    SarnovelTrainer trainer;
    int last = -1;
    QObject::connect(&trainer, &SarnovelTrainer::progress, [&](int epoch, double) {
        last = epoch;
        // Progress of step 19 reaches this thread while the worker runs into its wait in step 20.
        // The cancel must be set before the release, or the worker could get beyond step 20 first.
        if (epoch == 19) {
            trainer.cancel();
            resume.release();
        }
    });
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    QSignalSpy cancelled(&trainer, &SarnovelTrainer::cancelled);
    QSignalSpy failed(&trainer, &SarnovelTrainer::failed);

    RandSeed = 8;
    trainer.start(&f.Som);
    ASSERT_TRUE(WaitForEnd(trainer));

    EXPECT_TRUE(resumed);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_FALSE(trainer.isRunning());
    // Step 20 was already under way when the cancel came, so it is completed and still reported:
    // both the epoch and the last progress are 20, and the records are not mapped.
    EXPECT_EQ(f.Som.Epoch(), 20);
    EXPECT_EQ(last, 20);
    EXPECT_FALSE(f.Som.Computed());
    EXPECT_FALSE(f.Query->ControlsDisabled());

    // The run gave the database map its own callback back, and nothing else.
    earlierCalls = 0;
    // A direct run of 30 steps on this thread, without the trainer. The 30 calls show that the
    // callback set at the top is in place again.
    f.Som.setEpochCounter(30);
    f.Som.Train();
    // Delivers any progress still queued, so that `last` staying at 20 shows that the trainer no
    // longer listens to the map.
    QCoreApplication::processEvents();
    EXPECT_EQ(earlierCalls, 30);
    EXPECT_EQ(last, 20);
}

TEST(SarnovelTrainerTest, SecondStartIsRefused)
{
    TrainingFixture f(5000);
    QSemaphore resume;
    f.Som.setAfterTrainStep([&](TObject*) {
        // Holds the worker in its first step, so the run is certainly still going while the other
        // starts are tried.
        if (f.Som.Epoch() == 0)
            resume.tryAcquire(1, Patience);
    });
    SarnovelTrainer trainer;
    SarnovelTrainer other;
    QSignalSpy otherFailed(&other, &SarnovelTrainer::failed);
    RandSeed = 8;
    trainer.start(&f.Som);

    // A refused start throws in the caller. The lambda turns that into text, and gives "started"
    // when nothing was thrown, so a wrong outcome shows up as a plain string difference.
    const auto refusal = [](SarnovelTrainer& t, TDBSOM* som) {
        try {
            t.start(som);
        } catch (const Exception& e) {
            return e.Message();
        }
        return QStringLiteral("started");
    };
    EXPECT_EQ(refusal(trainer, &f.Som),
              QStringLiteral("A training run is already going; wait until it finishes or cancel it"));
    // `other` has never run, so this refusal has to come from knowledge the trainers share about
    // the map, not from the state of one trainer.
    EXPECT_EQ(refusal(other, &f.Som), QStringLiteral("The database map is being trained by another trainer"));
    EXPECT_FALSE(other.isRunning());
    EXPECT_EQ(refusal(other, nullptr), QStringLiteral("No database map to train"));

    // The cancel is set while the worker still waits in step 0, so the run ends after that step
    // and the epoch stays 0.
    trainer.cancel();
    resume.release();
    ASSERT_TRUE(WaitForEnd(trainer));
    EXPECT_EQ(f.Som.Epoch(), 0);
    // The refusals were thrown to the caller and must not be raised as `failed` as well.
    EXPECT_EQ(otherFailed.count(), 0);

    // Once the run has ended, the map can be trained again, also by another.
    f.Som.setAfterTrainStep({});
    // 40 steps are numbered 0 to 39, hence the epoch of 39 at the end.
    f.Som.setEpochCounter(40);
    QSignalSpy finished(&other, &SarnovelTrainer::finished);
    other.start(&f.Som);
    ASSERT_TRUE(WaitForEnd(other));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(f.Som.Epoch(), 39);
}

namespace {

// One way to break a fixture before training, with the exact text that `failed` must carry. `name`
// becomes part of the test's name, so it may hold only letters and digits and must be unique in
// the table.
struct FailureCase {
    const char* name;
    void (*spoil)(TrainingFixture&);
    const char* message;
    bool mapUntouched; ///< the failure comes before the map is rebuilt
};

// The spoilers capture nothing, which lets them convert to the plain function pointer in
// FailureCase.
const FailureCase failureCases[] = {
    {"NoDataset", [](TrainingFixture& f) { f.Som.setDataSet(nullptr); }, "Train dataset is not assigned", true},
    {"NoMap",
     [](TrainingFixture& f) {
         // The fixture's pointer is cleared along with the map so that it does not dangle. As
         // `mapUntouched` is false for this case, the test does not ask for MapBytes afterwards.
         delete f.Map;
         f.Map = nullptr;
     },
     "SOM is not assigned", false},
    {"FieldMissing",
     [](TrainingFixture& f) { f.Som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("nosuch")}); },
     "Field nosuch not found", true},
    {"KeyFieldMissing", [](TrainingFixture& f) { f.Som.setKeyField(QStringLiteral("nosuch")); },
     "Key field nosuch not found", false},
};

// TEST_P needs a fixture class of its own, since GoogleTest does not let one suite mix it with the
// plain TEST cases above.
class SarnovelTrainerFailureTest : public ::testing::TestWithParam<FailureCase> {};

} // namespace

TEST_P(SarnovelTrainerFailureTest, FailedCarriesTheComponentsMessage)
{
    const FailureCase& c = GetParam();
    TrainingFixture f(50);
    // Taken before the spoiler runs, because that may delete the map.
    const QByteArray before = f.MapBytes();
    c.spoil(f);
    SarnovelTrainer trainer;
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    QSignalSpy cancelled(&trainer, &SarnovelTrainer::cancelled);
    QSignalSpy failed(&trainer, &SarnovelTrainer::failed);
    RandSeed = 6;
    // Unlike a refused start, these faults must not throw here: they are found in the run and
    // arrive as the `failed` signal, which WaitForEnd needs the event loop to see.
    trainer.start(&f.Som);
    ASSERT_TRUE(WaitForEnd(trainer));

    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().at(0).toString(), QString::fromUtf8(c.message));
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_FALSE(trainer.isRunning());
    EXPECT_FALSE(f.Som.Computed());
    EXPECT_FALSE(f.Query->ControlsDisabled());
    if (c.mapUntouched) {
        EXPECT_EQ(f.MapBytes(), before);
    }

    // A failed run leaves the trainer ready for the next one.
    TrainingFixture good(20);
    // The same trainer is used again, now with an intact fixture, so anything left over from the
    // failed run would show here.
    QSignalSpy goodFinished(&trainer, &SarnovelTrainer::finished);
    trainer.start(&good.Som);
    ASSERT_TRUE(WaitForEnd(trainer));
    EXPECT_EQ(goodFinished.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Failures, SarnovelTrainerFailureTest, ::testing::ValuesIn(failureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(SarnovelTrainerTest, MapEventsReachTheCallerQueuedDuringABackgroundRun)
{
    TrainingFixture f(80);
    SarnovelMapEvents events(&f.Som);
    QThread* const gui = QThread::currentThread();
    std::vector<int> steps;
    bool onGuiThread = true;
    QStringList order;
    // A receiver in the caller's thread: the worker's signals are queued to it.
    QObject receiver;
    QObject::connect(&events, &SarnovelMapEvents::trainingStep, &receiver, [&](int epoch, double) {
        steps.push_back(epoch);
        // Once one step arrives on another thread the flag stays false, whatever the later ones
        // do.
        onGuiThread = onGuiThread && QThread::currentThread() == gui;
    });
    QObject::connect(&events, &SarnovelMapEvents::trained, &receiver, [&] { order << QStringLiteral("trained"); });
    QObject::connect(&events, &SarnovelMapEvents::computed, &receiver, [&] { order << QStringLiteral("computed"); });
    SarnovelTrainer trainer;
    // `finished` goes into the same list as the map's events. It has to come last, so when
    // WaitForEnd returns the earlier events must have been delivered already.
    QObject::connect(&trainer, &SarnovelTrainer::finished, &receiver, [&] { order << QStringLiteral("finished"); });
    RandSeed = 12;
    trainer.start(&f.Som);
    ASSERT_TRUE(WaitForEnd(trainer));
    EXPECT_TRUE(onGuiThread);
    ASSERT_EQ(steps.size(), 80u);
    EXPECT_EQ(steps.back(), 79);
    EXPECT_EQ(order, (QStringList{QStringLiteral("trained"), QStringLiteral("computed"), QStringLiteral("finished")}));
}

namespace {

/// A map that notes the thread of every winner search and, at one search of
/// the mapping (after `steps` searches of the training), waits until the
/// caller's event loop has ticked a timer three times.
class ThreadNotingMap : public TSOMap {
public:
    // Only a reference to the semaphore is kept, so it must outlive the last Compute of this map.
    // The tests declare it before the fixture.
    ThreadNotingMap(int steps, QSemaphore& ticked) : TSOMap(nullptr), FSteps(steps), FTicked(ticked) {}
    void Compute() override
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++SearchesOnGuiThread;
        // With 120 steps this is search 160, the 40th of the 90 records, so the wait falls in the
        // middle of the mapping with work left on both sides.
        if (++Searches == FSteps + 40)
            Waited = FTicked.tryAcquire(3, Patience);
        TSOMap::Compute();
    }
    // The test's timer reads the count on its own thread while the worker raises it, so it has to
    // be atomic.
    std::atomic<int> Searches{0};
    std::atomic<int> SearchesOnGuiThread{0};
    std::atomic<bool> Waited{false};

private:
    int FSteps;
    QSemaphore& FTicked;
};

/// A fixture whose map is a ThreadNotingMap of the same grid.
void UseThreadNotingMap(TrainingFixture& f, ThreadNotingMap* map)
{
    delete f.Map;
    f.Map = map;
    // 6 by 5 gives the 30 neurons that the test loops over, and 6 is the row width in its cell
    // index.
    map->setXDim(6);
    map->setYDim(5);
    map->setGridType(gtHexagonal);
    f.Som.setSOMap(map);
}

/// A database map that replaces Compute; notes the thread it ran on.
class OwnComputeDBSOM : public TDBSOM {
public:
    void Compute() override
    {
        OnGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        ++Calls;
        TDBSOM::Compute();
    }
    // Plain fields are enough, as Compute is expected on the thread that reads them. OnGuiThread
    // keeps only the latest call, so it is read together with `Calls`.
    bool OnGuiThread = false;
    int Calls = 0;
};

} // namespace

TEST(SarnovelTrainerTest, RecordsAreMappedOnTheWorkerWhileTheEventLoopRuns)
{
    constexpr int epochs = 120;
    QSemaphore unused;
    TrainingFixture foreground(epochs);
    UseThreadNotingMap(foreground, new ThreadNotingMap(epochs, unused));
    RandSeed = 33;
    foreground.Som.Train();
    // The foreground Compute also stops at search 160, but no event loop ticks during it. The
    // three permits are therefore given beforehand, and without them it would block until Patience
    // ran out.
    unused.release(3);
    foreground.Som.Compute();

    QSemaphore ticked;
    TrainingFixture background(epochs);
    auto* map = new ThreadNotingMap(epochs, ticked);
    UseThreadNotingMap(background, map);
    background.Som.setAutoFilter(true);
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticked.release(); });
    timer.start(0);
    SarnovelTrainer trainer;
    // A cancel while the records are mapped comes after the last step.
    QObject::connect(&timer, &QTimer::timeout, &trainer, [&] {
        // The steps take searches 1 to 120, so a higher count means that the mapping has begun.
        // From then on each tick cancels again, and the run must still end in `finished`.
        if (map->Searches.load() > epochs)
            trainer.cancel();
    });
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    QSignalSpy cancelled(&trainer, &SarnovelTrainer::cancelled);
    QSignalSpy failed(&trainer, &SarnovelTrainer::failed);
    RandSeed = 33;
    trainer.start(&background.Som);
    ASSERT_TRUE(WaitForEnd(trainer));
    timer.stop();

    ASSERT_EQ(finished.count(), 1) << (failed.isEmpty() ? "" : failed.first().at(0).toString().toStdString());
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_TRUE(map->Waited.load());
    // Every step and every record: 90 of them, each searched once.
    EXPECT_EQ(map->Searches.load(), epochs + 90);
    EXPECT_EQ(map->SearchesOnGuiThread.load(), 0);
    EXPECT_TRUE(background.Som.Computed());
    EXPECT_EQ(background.MapBytes(), foreground.MapBytes());
    EXPECT_EQ(background.Som.NodeRecords(), foreground.Som.NodeRecords());
    EXPECT_EQ(background.Som.NodeKeys(), foreground.Som.NodeKeys());
    EXPECT_EQ(background.Som.UMatrix(), foreground.Som.UMatrix());
    for (int n = 0; n < 30; ++n)
        EXPECT_EQ(background.Som.NodeCluster(n), foreground.Som.NodeCluster(n)) << "neuron " << n;
    // The end step set the selected cell's filter again, on this thread.
    EXPECT_FALSE(background.Query->ControlsDisabled());
    EXPECT_TRUE(background.Query->Filtered());
    // Cells are numbered row by row: column 4 of row 3 is 3 * 6 + 4 = 22. The filtered query must
    // show as many records as that cell's list holds.
    EXPECT_EQ(background.Query->RecordCount(),
              static_cast<int>(background.Som.NodeRecords()[static_cast<std::size_t>(background.Som.VizSelY() * 6
                                                                                     + background.Som.VizSelX())]
                                   .size()));
}

TEST(SarnovelTrainerTest, ACancelWithTheLastStepStillFinishes)
{
    TrainingFixture f(60);
    QSemaphore reached;
    QSemaphore resume;
    f.Som.setAfterTrainStep([&](TObject*) {
        // Epoch 59 is the last of 60. `reached` tells the test that the worker is inside that
        // step, and `resume` keeps it there until the cancel is set.
        if (f.Som.Epoch() == 59) {
            reached.release();
            resume.tryAcquire(1, Patience);
        }
    });
    SarnovelTrainer trainer;
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    QSignalSpy cancelled(&trainer, &SarnovelTrainer::cancelled);
    RandSeed = 4;
    trainer.start(&f.Som);
    // Blocks this thread without an event loop, so the training must get through all 60 steps
    // without any help from the caller's loop.
    ASSERT_TRUE(reached.tryAcquire(1, Patience));
    trainer.cancel();
    resume.release();
    ASSERT_TRUE(WaitForEnd(trainer));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_TRUE(f.Som.Computed());
}

TEST(SarnovelTrainerTest, ADescendantsOwnComputeRunsOnTheCallersThread)
{
    TestDatabase db(QStringLiteral("pts"), {QStringLiteral("id INTEGER"), QStringLiteral("x REAL")},
                    {{1, 0.5}, {2, 1.5}, {3, 7.0}, {4, 8.0}});
    auto* som = new OwnComputeDBSOM;
    // Declared after the database and before the trainer, so the trainer goes first, then the
    // database map, then the database it reads from.
    const std::unique_ptr<OwnComputeDBSOM> owner(som);
    auto* map = new TSOMap(nullptr);
    map->setXDim(3);
    map->setYDim(2);
    som->setSOMap(map);
    som->setDataSet(db.Open(QStringLiteral("SELECT * FROM pts")));
    som->setInputFieldNames({QStringLiteral("x")});
    som->setNumberOfClusters(2);
    som->setTrainEpoch(10);
    som->setEpochCounter(20);
    SarnovelTrainer trainer;
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    trainer.start(som);
    ASSERT_TRUE(WaitForEnd(trainer));
    EXPECT_EQ(finished.count(), 1);
    // Exactly one call, and on this thread: a replaced Compute is neither skipped in favour of a
    // mapping on the worker nor run a second time.
    EXPECT_EQ(som->Calls, 1);
    EXPECT_TRUE(som->OnGuiThread);
    EXPECT_TRUE(som->Computed());
}

TEST(SarnovelTrainerTest, AMapViewIgnoresClicksWhileItsMapIsTrained)
{
    TrainingFixture f(200);
    f.Som.setAutoFilter(true);
    RandSeed = 17;
    // A complete run on this thread first, so that the view has a computed map and a selected cell
    // to keep.
    f.Som.Train();
    f.Som.Compute();
    SarnovelMapView view;
    view.setDataField(QStringLiteral("HitMap"));
    view.setDBSOM(&f.Som);
    view.resize(view.sizeHint());
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* host = view.findChild<TControlHost*>();
    ASSERT_NE(host, nullptr);
    QSignalSpy clicked(&view, &SarnovelMapView::cellClicked);
    // The middle of the cell in column 4 of row 3 (an odd row, shifted by
    // half a cell), in the host's coordinates.
    const auto cellMiddle = [&](int col, int row) {
        // Six columns plus the half-cell shift of odd rows make the width 6.5 cells. In a host of
        // 650 by 500, column 4 of row 3 lies at x = (4 + 0.5 + 0.5) * 100 = 500 and y = 3.5 * 100
        // = 350.
        const double cw = host->width() / 6.5;
        const double ch = host->height() / 5.0;
        return QPoint(static_cast<int>((col + 0.5 + (row % 2) * 0.5) * cw), static_cast<int>((row + 0.5) * ch));
    };
    const int selX = f.Som.VizSelX();
    const int selY = f.Som.VizSelY();
    // If this cell were selected already, the checks after both clicks would prove nothing.
    ASSERT_FALSE(selX == 4 && selY == 3);

    QSemaphore reached;
    QSemaphore resume;
    f.Som.setAfterTrainStep([&](TObject*) {
        if (f.Som.Epoch() == 10) {
            reached.release();
            resume.tryAcquire(1, Patience);
        }
    });
    SarnovelTrainer trainer;
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    trainer.start(&f.Som);
    // From here the worker is held in step 10, so the first click certainly falls within the run.
    ASSERT_TRUE(reached.tryAcquire(1, Patience));
    EXPECT_TRUE(SarnovelTrainer::isRunningOn(&f.Som));
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, cellMiddle(4, 3));
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(f.Som.VizSelX(), selX);
    EXPECT_EQ(f.Som.VizSelY(), selY);
    resume.release();
    ASSERT_TRUE(WaitForEnd(trainer));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(SarnovelTrainer::isRunningOn(&f.Som));

    // Once the run has ended, the same click selects and filters.
    QTest::mouseClick(host, Qt::LeftButton, Qt::NoModifier, cellMiddle(4, 3));
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.first(), (QList<QVariant>{4, 3}));
    EXPECT_EQ(f.Som.VizSelX(), 4);
    EXPECT_EQ(f.Som.VizSelY(), 3);
    EXPECT_EQ(f.Query->RecordCount(), static_cast<int>(f.Som.NodeRecords()[3 * 6 + 4].size()));
}
