// The Qt signals of a database map's events, beside its callbacks.
#include "qt/SarnovelMapEvents.h"

#include "TrainingFixture.h"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

/// Appends every signal of an events object to a log, in the order raised.
void LogSignals(SarnovelMapEvents& events, QStringList& log)
{
    // The lambdas hold log by reference and stay connected until the events object is destroyed,
    // so log must exist whenever a signal can be raised.
    QObject::connect(&events, &SarnovelMapEvents::trainingStep, [&log](int epoch, double) {
        log << QStringLiteral("step %1").arg(epoch);
    });
    QObject::connect(&events, &SarnovelMapEvents::trained, [&log] { log << QStringLiteral("trained"); });
    QObject::connect(&events, &SarnovelMapEvents::computed, [&log] { log << QStringLiteral("computed"); });
    QObject::connect(&events, &SarnovelMapEvents::filtered, [&log](int x, int y) {
        log << QStringLiteral("filtered %1,%2").arg(x).arg(y);
    });
}

} // namespace

// Pins the order within a step (the callback, then the signal) and over the run: 120 such pairs,
// then trained, then computed.
TEST(SarnovelMapEventsTest, StepsCarryWhatAfterTrainStepSeesThenTrainedThenComputed)
{
    TrainingFixture f(120);
    QStringList log;
    std::vector<std::pair<int, double>> seen;
    // The callback is installed before the events object attaches, so that object has to keep
    // calling it and not replace it.
    f.Som.setAfterTrainStep([&](TObject* sender) {
        EXPECT_EQ(sender, &f.Som);
        seen.emplace_back(f.Som.Epoch(), f.Som.Correction());
        log << QStringLiteral("callback %1").arg(f.Som.Epoch());
    });
    SarnovelMapEvents events(&f.Som);
    QSignalSpy steps(&events, &SarnovelMapEvents::trainingStep);
    LogSignals(events, log);

    // A fixed seed makes the run repeatable.
    RandSeed = 3;
    f.Som.Train();
    f.Som.Compute();

    ASSERT_EQ(seen.size(), 120u);
    // The loop indexes both lists, so a wrong count must stop the test here.
    ASSERT_EQ(steps.count(), 120);
    QStringList expected;
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(steps.at(i).at(0).toInt(), seen[i].first);
        // The very value the callback read, bit for bit.
        EXPECT_EQ(steps.at(i).at(1).toDouble(), seen[i].second);
        // Epochs are counted from 0, so 120 records give steps 0 to 119.
        expected << QStringLiteral("callback %1").arg(i) << QStringLiteral("step %1").arg(i);
    }
    expected << QStringLiteral("trained") << QStringLiteral("computed");
    EXPECT_EQ(log, expected);
    // Corrections vary over a run: the signal does not repeat one value.
    EXPECT_NE(steps.first().at(1).toDouble(), steps.last().at(1).toDouble());
}

TEST(SarnovelMapEventsTest, FilteredCarriesTheSelectedCellAfterTheEarlierCallback)
{
    TrainingFixture f(60);
    f.Som.setAutoFilter(true);
    QStringList log;
    int earlier = 0;
    f.Som.setAfterFiltering([&](TObject* sender) {
        EXPECT_EQ(sender, &f.Som);
        ++earlier;
        log << QStringLiteral("callback %1,%2").arg(f.Som.VizSelX()).arg(f.Som.VizSelY());
    });
    SarnovelMapEvents events(&f.Som);
    LogSignals(events, log);
    RandSeed = 5;
    f.Som.Train();
    f.Som.Compute(); // filters to the selected cell (0, 0) at its end
    // Compute has already filtered once by itself; its entries are dropped so that just the two
    // setters below are counted.
    log.clear();
    earlier = 0;

    // Every setter filters at once, so the intermediate cell (4, 0) is reported before (4, 2).
    f.Som.setVizSelX(4);
    f.Som.setVizSelY(2);

    EXPECT_EQ(earlier, 2);
    EXPECT_EQ(log, (QStringList{QStringLiteral("callback 4,0"), QStringLiteral("filtered 4,0"),
                                QStringLiteral("callback 4,2"), QStringLiteral("filtered 4,2")}));
    EXPECT_TRUE(f.Query->Filtered());
}

TEST(SarnovelMapEventsTest, ComputeRaisesComputedBeforeItsAutoFilter)
{
    TrainingFixture f(60);
    f.Som.setAutoFilter(true);
    SarnovelMapEvents events(&f.Som);
    QStringList log;
    LogSignals(events, log);
    RandSeed = 5;
    f.Som.Train();
    // Drops the step and trained entries, leaving the log to Compute alone.
    log.clear();
    f.Som.Compute();
    // The computed signal must come before the filter at the end of Compute, so a listener sees it
    // ahead of the first filtered signal.
    EXPECT_EQ(log, (QStringList{QStringLiteral("computed"), QStringLiteral("filtered 0,0")}));
}

TEST(SarnovelMapEventsTest, CancelledRunRaisesStepsButNoTrained)
{
    TrainingFixture f(200);
    // Cancelling from within the callback does not suppress that step's own signal. Epochs 0 to 9
    // therefore give ten signals, and Train returns without raising trained.
    f.Som.setAfterTrainStep([&](TObject*) {
        if (f.Som.Epoch() == 9)
            f.Som.CancelTrain();
    });
    SarnovelMapEvents events(&f.Som);
    QSignalSpy steps(&events, &SarnovelMapEvents::trainingStep);
    QSignalSpy trained(&events, &SarnovelMapEvents::trained);
    RandSeed = 1;
    f.Som.Train();
    EXPECT_EQ(steps.count(), 10);
    EXPECT_EQ(steps.last().at(0).toInt(), 9);
    EXPECT_EQ(trained.count(), 0);
}

TEST(SarnovelMapEventsTest, FailingComputeRaisesNoComputed)
{
    TrainingFixture f(60);
    SarnovelMapEvents events(&f.Som);
    QSignalSpy computed(&events, &SarnovelMapEvents::computed);
    RandSeed = 2;
    f.Som.Train();
    // The field is changed after training, so Train succeeds and the failure arises in Compute.
    f.Som.setKeyField(QStringLiteral("nosuch"));
    try {
        f.Som.Compute();
        FAIL() << "Compute with a missing key field succeeded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Key field nosuch not found"));
    }
    // The exception must reach the caller without the signal having been raised, and the map must
    // not count as computed.
    EXPECT_EQ(computed.count(), 0);
    EXPECT_FALSE(f.Som.Computed());
}

TEST(SarnovelMapEventsTest, ReclusteringIsNoCompute)
{
    TrainingFixture f(60);
    SarnovelMapEvents events(&f.Som);
    QSignalSpy computed(&events, &SarnovelMapEvents::computed);
    RandSeed = 2;
    f.Som.Train();
    f.Som.Compute();
    ASSERT_EQ(computed.count(), 1);
    // Changing the cluster count on a computed map regroups it without a second computed signal.
    f.Som.setNumberOfClusters(2);
    EXPECT_EQ(computed.count(), 1);
}

TEST(SarnovelMapEventsTest, EarlierCallbacksOutliveTheEventsObject)
{
    TrainingFixture f(30);
    f.Som.setAutoFilter(true);
    int steps = 0;
    int filterings = 0;
    f.Som.setAfterTrainStep([&](TObject*) { ++steps; });
    f.Som.setAfterFiltering([&](TObject*) { ++filterings; });
    // The object attaches over both callbacks and is gone before training starts. Afterwards the
    // callbacks must still run, and nothing may call into the destroyed object.
    auto events = std::make_unique<SarnovelMapEvents>(&f.Som);
    events.reset();

    RandSeed = 4;
    f.Som.Train();
    f.Som.Compute();
    f.Som.setVizSelX(1);
    EXPECT_EQ(steps, 30);
    // One filtering comes from the end of Compute and one from setVizSelX.
    EXPECT_EQ(filterings, 2);
}

TEST(SarnovelMapEventsTest, TwoEventsObjectsBothReport)
{
    TrainingFixture f(25);
    SarnovelMapEvents first(&f.Som);
    // The second object attaches over the first, so it has to pass events on for both to report
    // the full 25 steps.
    SarnovelMapEvents second(&f.Som);
    QSignalSpy firstSteps(&first, &SarnovelMapEvents::trainingStep);
    QSignalSpy secondSteps(&second, &SarnovelMapEvents::trainingStep);
    QSignalSpy firstComputed(&first, &SarnovelMapEvents::computed);
    QSignalSpy secondComputed(&second, &SarnovelMapEvents::computed);
    RandSeed = 4;
    f.Som.Train();
    f.Som.Compute();
    EXPECT_EQ(firstSteps.count(), 25);
    EXPECT_EQ(secondSteps.count(), 25);
    EXPECT_EQ(firstComputed.count(), 1);
    EXPECT_EQ(secondComputed.count(), 1);
}

// Two maps are trained from the same seed and the same number of records, and differ just in
// having an events object attached. Equal bytes and node records show that observing neither draws
// random numbers nor alters the calculation.
TEST(SarnovelMapEventsTest, EventsChangeNoBitOfTheMap)
{
    TrainingFixture plain(150);
    RandSeed = 9;
    plain.Som.Train();
    plain.Som.Compute();

    TrainingFixture watched(150);
    SarnovelMapEvents events(&watched.Som);
    // The first run moved the global seed on, so it has to be set again for the runs to match.
    RandSeed = 9;
    watched.Som.Train();
    watched.Som.Compute();

    EXPECT_EQ(watched.MapBytes(), plain.MapBytes());
    EXPECT_EQ(watched.Som.NodeRecords(), plain.Som.NodeRecords());
}
