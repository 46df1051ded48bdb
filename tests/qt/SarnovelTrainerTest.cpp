// Training a database map on a worker thread.
#include "qt/SarnovelTrainer.h"
#include "qt/SarnovelMapEvents.h"

#include "TrainingFixture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Far beyond any run here; only there so that a broken run fails the test
// instead of hanging it.
constexpr int Patience = 120000;

/// Runs the event loop until the trainer raised finished, cancelled or
/// failed; false when none came.
bool WaitForEnd(SarnovelTrainer& trainer)
{
    QEventLoop loop;
    bool ended = false;
    const auto quit = [&] {
        ended = true;
        loop.quit();
    };
    QObject::connect(&trainer, &SarnovelTrainer::finished, &loop, quit);
    QObject::connect(&trainer, &SarnovelTrainer::cancelled, &loop, quit);
    QObject::connect(&trainer, &SarnovelTrainer::failed, &loop, quit);
    QTimer::singleShot(Patience, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}

} // namespace

TEST(SarnovelTrainerTest, BackgroundRunEqualsForegroundRunWhileTheEventLoopRuns)
{
    TrainingFixture foreground(600);
    RandSeed = 21;
    foreground.Som.Train();
    foreground.Som.Compute();

    TrainingFixture background(600);
    QThread* const gui = QThread::currentThread();
    std::atomic<bool> trainedOffTheGuiThread{true};
    std::atomic<int> ticks{0};
    QSemaphore ticked;
    bool waited = true;
    // Step 100 waits until the caller's event loop has ticked a timer three
    // times: a run that blocked that loop could never get past it.
    background.Som.setAfterTrainStep([&](TObject*) {
        if (QThread::currentThread() == gui)
            trainedOffTheGuiThread = false;
        if (background.Som.Epoch() == 100 && !ticked.tryAcquire(3, Patience))
            waited = false;
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        ticked.release();
    });
    timer.start(0);

    SarnovelTrainer trainer;
    std::vector<int> epochs;
    bool progressOnGuiThread = true;
    QObject::connect(&trainer, &SarnovelTrainer::progress, [&](int epoch, double) {
        epochs.push_back(epoch);
        if (QThread::currentThread() != gui)
            progressOnGuiThread = false;
    });
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    QSignalSpy cancelled(&trainer, &SarnovelTrainer::cancelled);
    QSignalSpy failed(&trainer, &SarnovelTrainer::failed);

    RandSeed = 21;
    trainer.start(&background.Som);
    EXPECT_TRUE(trainer.isRunning());
    ASSERT_TRUE(WaitForEnd(trainer));
    timer.stop();

    EXPECT_TRUE(waited);
    EXPECT_TRUE(trainedOffTheGuiThread);
    EXPECT_GE(ticks.load(), 3);
    EXPECT_TRUE(progressOnGuiThread);
    ASSERT_EQ(finished.count(), 1) << (failed.isEmpty() ? "" : failed.first().at(0).toString().toStdString());
    EXPECT_EQ(cancelled.count(), 0);
    EXPECT_FALSE(trainer.isRunning());
    EXPECT_FALSE(background.Query->ControlsDisabled());
    ASSERT_EQ(epochs.size(), 600u);
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(epochs[i], i);

    EXPECT_TRUE(background.Som.Computed());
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
    TrainingFixture f(5000);
    QSemaphore resume;
    bool resumed = true;
    int earlierCalls = 0;
    bool paused = false;
    // Step 20 of the run waits for the caller, so that the cancel lands at a
    // known step.
    f.Som.setAfterTrainStep([&](TObject*) {
        ++earlierCalls;
        if (f.Som.Epoch() == 20 && !paused) {
            paused = true;
            resumed = resume.tryAcquire(1, Patience);
        }
    });
    SarnovelTrainer trainer;
    int last = -1;
    QObject::connect(&trainer, &SarnovelTrainer::progress, [&](int epoch, double) {
        last = epoch;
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
    EXPECT_EQ(f.Som.Epoch(), 20);
    EXPECT_EQ(last, 20);
    EXPECT_FALSE(f.Som.Computed());
    EXPECT_FALSE(f.Query->ControlsDisabled());

    // The run gave the database map its own callback back, and nothing else.
    earlierCalls = 0;
    f.Som.setEpochCounter(30);
    f.Som.Train();
    QCoreApplication::processEvents();
    EXPECT_EQ(earlierCalls, 30);
    EXPECT_EQ(last, 20);
}

TEST(SarnovelTrainerTest, SecondStartIsRefused)
{
    TrainingFixture f(5000);
    QSemaphore resume;
    f.Som.setAfterTrainStep([&](TObject*) {
        if (f.Som.Epoch() == 0)
            resume.tryAcquire(1, Patience);
    });
    SarnovelTrainer trainer;
    SarnovelTrainer other;
    QSignalSpy otherFailed(&other, &SarnovelTrainer::failed);
    RandSeed = 8;
    trainer.start(&f.Som);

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
    EXPECT_EQ(refusal(other, &f.Som), QStringLiteral("The database map is being trained by another trainer"));
    EXPECT_FALSE(other.isRunning());
    EXPECT_EQ(refusal(other, nullptr), QStringLiteral("No database map to train"));

    trainer.cancel();
    resume.release();
    ASSERT_TRUE(WaitForEnd(trainer));
    EXPECT_EQ(f.Som.Epoch(), 0);
    EXPECT_EQ(otherFailed.count(), 0);

    // Once the run has ended, the map can be trained again, also by another.
    f.Som.setAfterTrainStep({});
    f.Som.setEpochCounter(40);
    QSignalSpy finished(&other, &SarnovelTrainer::finished);
    other.start(&f.Som);
    ASSERT_TRUE(WaitForEnd(other));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(f.Som.Epoch(), 39);
}

namespace {

struct FailureCase {
    const char* name;
    void (*spoil)(TrainingFixture&);
    const char* message;
    bool mapUntouched; ///< the failure comes before the map is rebuilt
};

const FailureCase failureCases[] = {
    {"NoDataset", [](TrainingFixture& f) { f.Som.setDataSet(nullptr); }, "Train dataset is not assigned", true},
    {"NoMap",
     [](TrainingFixture& f) {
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

class SarnovelTrainerFailureTest : public ::testing::TestWithParam<FailureCase> {};

} // namespace

TEST_P(SarnovelTrainerFailureTest, FailedCarriesTheComponentsMessage)
{
    const FailureCase& c = GetParam();
    TrainingFixture f(50);
    const QByteArray before = f.MapBytes();
    c.spoil(f);
    SarnovelTrainer trainer;
    QSignalSpy finished(&trainer, &SarnovelTrainer::finished);
    QSignalSpy cancelled(&trainer, &SarnovelTrainer::cancelled);
    QSignalSpy failed(&trainer, &SarnovelTrainer::failed);
    RandSeed = 6;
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
        onGuiThread = onGuiThread && QThread::currentThread() == gui;
    });
    QObject::connect(&events, &SarnovelMapEvents::trained, &receiver, [&] { order << QStringLiteral("trained"); });
    QObject::connect(&events, &SarnovelMapEvents::computed, &receiver, [&] { order << QStringLiteral("computed"); });
    SarnovelTrainer trainer;
    QObject::connect(&trainer, &SarnovelTrainer::finished, &receiver, [&] { order << QStringLiteral("finished"); });
    RandSeed = 12;
    trainer.start(&f.Som);
    ASSERT_TRUE(WaitForEnd(trainer));
    EXPECT_TRUE(onGuiThread);
    ASSERT_EQ(steps.size(), 80u);
    EXPECT_EQ(steps.back(), 79);
    EXPECT_EQ(order, (QStringList{QStringLiteral("trained"), QStringLiteral("computed"), QStringLiteral("finished")}));
}
