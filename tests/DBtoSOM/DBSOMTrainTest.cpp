// TDBSOM: construction, field binding, the training schedule and its
// effect on the dataset, on real SQLite tables.
#include "DBtoSOM.h"

#include "DBSOMFixtures.h"
#include "TestDatabase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace {

/// The rows of the table "bank": x and y reals, z an integer, grp 'a' for
/// the first eight rows and 'b' for the other twelve; id counts from 1.
struct BankRow {
    double x;
    double y;
    int z;
    const char* grp;
};

std::vector<BankRow> BankRows()
{
    std::vector<BankRow> rows;
    // x grows by at least 1 from row to row, so its value alone identifies a row. The reals are
    // multiples of 0.25 and therefore exact as doubles.
    for (int i = 0; i < 20; ++i)
        rows.push_back({1.5 * i + 0.25 * (i % 3), 100.0 - 3.0 * i + 0.5 * (i % 4), (i * 7) % 5, i < 8 ? "a" : "b"});
    return rows;
}

// Turns the rows into insert values in the column order of the fixture's table. The null id leaves
// the numbering to AUTOINCREMENT.
std::vector<std::vector<QVariant>> BankValues(const std::vector<BankRow>& rows)
{
    std::vector<std::vector<QVariant>> values;
    for (const BankRow& r : rows)
        values.push_back({QVariant(), r.x, r.y, r.z, QString::fromLatin1(r.grp)});
    return values;
}

// Sets up a 4 x 3 map bound to an open query on the bank table, with x and y as inputs. Nothing is
// trained yet: the map still has its initial input dimension, and the field table is resolved by
// the first Train.
class TDBSOMTrainTest : public ::testing::Test {
protected:
    TDBSOMTrainTest()
        : rows(BankRows()),
          db(QStringLiteral("bank"),
             {QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"), QStringLiteral("x REAL"), QStringLiteral("y REAL"),
              QStringLiteral("z INTEGER"), QStringLiteral("grp TEXT")},
             BankValues(rows))
    {
        query = db.Open(QStringLiteral("SELECT * FROM bank ORDER BY id"));
        map = new TSOMap;
        map->setXDim(4);
        map->setYDim(3);
        som.setSOMap(map);
        som.setDataSet(query);
        som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y")});
    }

    /// Filters the query to the eight rows of group 'a'.
    void FilterToGroupA()
    {
        query->setFilter(QStringLiteral("grp = 'a'"));
        query->setFiltered(true);
        ASSERT_EQ(8, query->RecordCount());
    }

    std::vector<BankRow> rows;
    TestDatabase db;
    TQuery* query = nullptr;
    TSOMap* map = nullptr; // freed by som
    // Declared last and so destroyed first, while the map, the query and the database are still
    // there.
    TDBSOM som;
};

} // namespace

// ---------------------------------------------------------------------------
// Construction and field binding
// ---------------------------------------------------------------------------

TEST_F(TDBSOMTrainTest, NewDatabaseMapHasTheDocumentedDefaults)
{
    TDBSOM som;
    EXPECT_EQ(nullptr, som.SOMap());
    EXPECT_EQ(nullptr, som.DataSet());
    EXPECT_EQ(0, som.InputFields().Count());
    EXPECT_EQ(0, som.FieldCount());
    EXPECT_EQ(vmMax, som.VisualizeMode());
    EXPECT_TRUE(som.KeyField().isEmpty());
    EXPECT_FALSE(som.AutoFilter());
    EXPECT_EQ(itRandom, som.InitializeType());
    EXPECT_EQ(0.2, som.TrainRateInit());
    EXPECT_EQ(0.05, som.TrainRateEnd());
    EXPECT_EQ(10.0, som.NeighborhoodInit());
    EXPECT_EQ(0.2, som.NeighborhoodEnd());
    EXPECT_EQ(ttLinear, som.TrainType());
    EXPECT_EQ(5000, som.TrainEpoch());
    EXPECT_EQ(10000, som.EpochCounter());
    EXPECT_EQ(0, som.Epoch());
    EXPECT_EQ(10, som.NumberOfClusters());
    EXPECT_FALSE(som.AfterTrainStep());
    EXPECT_FALSE(som.AfterFiltering());
    EXPECT_EQ(0, som.VizSelX());
    EXPECT_EQ(0, som.VizSelY());
    EXPECT_EQ(0.0, som.Correction());
    EXPECT_EQ(0.0, som.DeltaTrainRate());
    EXPECT_EQ(0.0, som.DeltaNeighborhood());
    EXPECT_FALSE(som.Computed());
}

TEST_F(TDBSOMTrainTest, DestroyingTheDatabaseMapFreesItsMap)
{
    auto* som = new TDBSOM;
    QPointer<TSOMap> map = new TSOMap;
    som->setSOMap(map);
    delete som;
    EXPECT_TRUE(map.isNull());

    // A map freed first is simply gone; so is a map freed by a common owner.
    TComponent owner;
    // The map is deleted while the owner still holds both objects, so it must leave the owner and
    // clear the pointer in the database map; otherwise one of them would delete it again.
    auto* other = new TDBSOM(&owner);
    auto* early = new TSOMap(&owner);
    other->setSOMap(early);
    delete early;
    EXPECT_EQ(nullptr, other->SOMap());

    // An owner that frees the database map first frees the map with it.
    auto* form = new TComponent;
    auto* owned = new TDBSOM(form);
    QPointer<TSOMap> sibling = new TSOMap(form);
    owned->setSOMap(sibling);
    delete form;
    EXPECT_TRUE(sibling.isNull());
}

TEST_F(TDBSOMTrainTest, AssigningInputFieldsCopiesTheListAndBuildsTheTable)
{
    TDBSOM som;
    // No dataset is bound, so the unknown name is accepted here; names are looked up at Train.
    TStringList names(QStringList{QStringLiteral("x"), QStringLiteral("nosuch"), QStringLiteral("y")});
    som.setInputFields(names);
    names.setStrings(0, QStringLiteral("changed"));
    names.Add(QStringLiteral("more"));

    EXPECT_EQ((QStringList{QStringLiteral("x"), QStringLiteral("nosuch"), QStringLiteral("y")}), som.InputFieldNames());
    ASSERT_EQ(3, som.FieldCount());
    ASSERT_EQ(3u, som.SOMFields().size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(som.InputFieldNames()[i], som.SOMFields()[i].FieldName);
        // InputIndex is the position in the name list. FieldIndex stays 0 until Train finds the
        // field in the dataset.
        EXPECT_EQ(i, som.SOMFields()[i].InputIndex);
        EXPECT_EQ(0, som.SOMFields()[i].FieldIndex);
    }

    som.setInputFieldNames({});
    EXPECT_EQ(0, som.FieldCount());
    EXPECT_TRUE(som.SOMFields().empty());
}

TEST_F(TDBSOMTrainTest, InPlaceEditWaitsForAssignmentOrTrain)
{
    // InputFields() gives access to the live list; an edit through it does not touch the field
    // table, which still has the two entries from the fixture's constructor.
    som.InputFields().Add(QStringLiteral("z"));
    EXPECT_EQ(2, som.FieldCount());

    // Assigning the live list to itself rebuilds the table from it.
    som.setInputFields(som.InputFields());
    EXPECT_EQ(3, som.FieldCount());

    som.InputFields().Clear();
    som.InputFields().Add(QStringLiteral("Y")); // names resolve without regard to case
    EXPECT_EQ(3, som.FieldCount());
    // With no steps to run, Train still resolves the names and sizes the map, which is what this
    // test needs.
    som.setEpochCounter(0);
    som.Train();
    ASSERT_EQ(1, som.FieldCount());
    EXPECT_EQ(QStringLiteral("Y"), som.SOMFields()[0].FieldName);
    // FieldNo counts from 1 and the table stores positions from 0: y is the third column, so 3 - 1
    // = 2.
    EXPECT_EQ(query->FindField(QStringLiteral("y"))->FieldNo() - 1, som.SOMFields()[0].FieldIndex);
    EXPECT_EQ(1, map->InputDim());
}

TEST_F(TDBSOMTrainTest, FillInputsCopiesTheCurrentRecordByPosition)
{
    som.setEpochCounter(0);
    som.Train(); // resolves x and y and sizes the map for them
    query->First();
    // Five records on from the first is rows[5], with x = 8.0 and y = 85.5.
    query->MoveBy(5);
    som.FillInputs();
    EXPECT_EQ(rows[5].x, map->Inputs(0));
    EXPECT_EQ(rows[5].y, map->Inputs(1));

    // Without a dataset there is nothing to read from.
    som.setDataSet(nullptr);
    EXPECT_EQ(QStringLiteral("Train dataset is not assigned"), MessageOf([&] { som.FillInputs(); }));
    EXPECT_EQ(rows[5].x, map->Inputs(0));

    // An empty table writes nothing.
    map->setInputs(0, -7.0);
    // The dataset is still unassigned here. With no field to read it is not asked for, so
    // FillInputs returns without an error.
    som.setInputFieldNames({});
    som.FillInputs();
    EXPECT_EQ(-7.0, map->Inputs(0));

    som.setSOMap(nullptr);
    EXPECT_EQ(QStringLiteral("SOM is not assigned"), MessageOf([&] { som.FillInputs(); }));
    // Once detached, the map is no longer freed by som, so the test deletes it.
    delete map;
}

TEST_F(TDBSOMTrainTest, AvailableFieldListsHoldTheNumericFieldsInFieldOrder)
{
    // Text, date and datetime columns must be left out of the lists, while the auto-increment,
    // boolean and currency fields count as numeric.
    TestDatabase db(QStringLiteral("t"),
                    {QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"), QStringLiteral("name TEXT"),
                     QStringLiteral("born DATE"), QStringLiteral("qty INTEGER"), QStringLiteral("price REAL"),
                     QStringLiteral("active BOOLEAN"), QStringLiteral("amount DECIMAL(10,2)"),
                     QStringLiteral("stamp DATETIME"), QStringLiteral("small SMALLINT"), QStringLiteral("big BIGINT")},
                    {{QVariant(), "Anna", "1990-04-01", 3, 2.5, 1, 10.25, "2024-05-31 13:45:00", 7, 5000000000LL},
                     {QVariant(), "Boris", "1985-12-24", 4, 3.5, 0, 99.99, "2024-06-01 08:00:00", 8, 1LL}});
    TQuery* query = db.Open(QStringLiteral("SELECT * FROM t"));
    // The expected types as the dataset layer gives them.
    ASSERT_EQ(ftAutoInc, query->FieldByName(QStringLiteral("id"))->DataType());
    ASSERT_EQ(ftCurrency, query->FieldByName(QStringLiteral("amount"))->DataType());
    ASSERT_EQ(ftBoolean, query->FieldByName(QStringLiteral("active"))->DataType());
    ASSERT_EQ(ftDate, query->FieldByName(QStringLiteral("born"))->DataType());

    TDBSOM som;
    som.setDataSet(query);
    const QStringList expected{QStringLiteral("id"),     QStringLiteral("qty"),   QStringLiteral("price"),
                               QStringLiteral("active"), QStringLiteral("amount"), QStringLiteral("small"),
                               QStringLiteral("big")};
    // Each call returns a list that the caller must free, hence the unique_ptr.
    std::unique_ptr<TStringList> train(som.GetAvailableTrainFields());
    std::unique_ptr<TStringList> vis(som.GetAvailableVisFields());
    EXPECT_EQ(expected, train->toStringList());
    EXPECT_EQ(expected, vis->toStringList());
}

TEST_F(TDBSOMTrainTest, AvailableFieldListsWithoutDataSet)
{
    TDBSOM som;
    // The two lists differ without a dataset: the training list raises, the visualisation list
    // comes back empty. The delete frees the list should no exception come.
    EXPECT_EQ(QStringLiteral("Train DataSet is not assigned"), MessageOf([&] { delete som.GetAvailableTrainFields(); }));
    std::unique_ptr<TStringList> vis(som.GetAvailableVisFields());
    EXPECT_EQ(0, vis->Count());
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

TEST_F(TDBSOMTrainTest, MissingFieldAtTrainLeavesDataSetAndMapAsTheyWere)
{
    som.setEpochCounter(5);
    som.Train();
    ASSERT_EQ(4, som.Epoch());
    som.setAutoFilter(true);
    FilterToGroupA();
    const std::vector<double> before = AllWeights(*map);

    som.setInputFieldNames({QStringLiteral("y"), QStringLiteral("nosuch"), QStringLiteral("x")});
    EXPECT_EQ(QStringLiteral("Field nosuch not found"), MessageOf([&] { som.Train(); }));

    EXPECT_FALSE(query->ControlsDisabled());
    EXPECT_TRUE(query->Filtered());
    EXPECT_EQ(QStringLiteral("grp = 'a'"), query->Filter());
    EXPECT_EQ(8, query->RecordCount());
    // Train had already reset the counter when the lookup failed, unlike the refusals in the next
    // test, which leave it at 4.
    EXPECT_EQ(0, som.Epoch());
    // The map is resized only after the names are resolved, so the three names leave it at 2
    // inputs.
    EXPECT_EQ(2, map->InputDim());
    EXPECT_EQ(before, AllWeights(*map));
    // Entries before the missing one are resolved; the rest keep what the
    // table held (entry 1 its old position of y, the new entry 2 zero).
    const int yIndex = query->FindField(QStringLiteral("y"))->FieldNo() - 1;
    EXPECT_EQ(yIndex, som.SOMFields()[0].FieldIndex);
    EXPECT_EQ(yIndex, som.SOMFields()[1].FieldIndex);
    EXPECT_EQ(0, som.SOMFields()[2].FieldIndex);
}

TEST_F(TDBSOMTrainTest, RefusalsBeforeAnythingChanges)
{
    som.setEpochCounter(5);
    som.Train();
    som.Compute();
    ASSERT_TRUE(som.Computed());
    som.setAutoFilter(true);
    FilterToGroupA();
    const std::vector<double> before = AllWeights(*map);

    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString message;
    };
    // TrainEpoch divides the fall of the rate and the radius, so 0 and negative values are refused
    // before the schedule is computed.
    const Case cases[] = {
        {"no map", [&] { som.setSOMap(nullptr); }, QStringLiteral("SOM is not assigned")},
        {"no dataset", [&] { som.setDataSet(nullptr); }, QStringLiteral("Train dataset is not assigned")},
        {"TrainEpoch 0", [&] { som.setTrainEpoch(0); }, QStringLiteral("TrainEpoch value 0 out of bounds")},
        {"TrainEpoch -3", [&] { som.setTrainEpoch(-3); }, QStringLiteral("TrainEpoch value -3 out of bounds")},
    };
    for (const Case& c : cases) {
        for (const bool continuing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (continuing ? " ContinueTrain" : " Train"));
            c.arrange();
            EXPECT_EQ(c.message, MessageOf([&] { continuing ? som.ContinueTrain() : som.Train(); }));
            EXPECT_EQ(4, som.Epoch());
            EXPECT_TRUE(som.Computed());
            EXPECT_FALSE(query->ControlsDisabled());
            EXPECT_TRUE(query->Filtered());
            EXPECT_EQ(before, AllWeights(*map));
            // Undoes whatever the case changed. Detaching did not free the map, so the same
            // pointer can be set again; 5000 is the default TrainEpoch.
            som.setSOMap(map);
            som.setDataSet(query);
            som.setTrainEpoch(5000);
        }
    }
}

TEST_F(TDBSOMTrainTest, DataSetWithoutRecordsIsRefusedWithTheDataSetRestored)
{
    const std::vector<double> before = AllWeights(*map);
    query->setFilter(QStringLiteral("grp = 'none'"));
    query->setFiltered(true);
    ASSERT_EQ(0, query->RecordCount());

    for (const bool continuing : {false, true}) {
        SCOPED_TRACE(continuing ? "ContinueTrain" : "Train");
        EXPECT_EQ(QStringLiteral("Train dataset has no records"),
                  MessageOf([&] { continuing ? som.ContinueTrain() : som.Train(); }));
        EXPECT_FALSE(query->ControlsDisabled());
        EXPECT_TRUE(query->Filtered());
        // Still the map's initial input dimension: the record count is checked before the map is
        // resized for x and y.
        EXPECT_EQ(1, map->InputDim());
        EXPECT_EQ(before, AllWeights(*map));
        EXPECT_EQ(0, som.Epoch());
    }

    // The names are resolved first: a missing field is the error reported.
    som.setInputFieldNames({QStringLiteral("nosuch")});
    EXPECT_EQ(QStringLiteral("Field nosuch not found"), MessageOf([&] { som.Train(); }));
}

TEST_F(TDBSOMTrainTest, NoInputFieldsIsRefusedByTheMap)
{
    som.setAutoFilter(true);
    FilterToGroupA();
    const std::vector<double> before = AllWeights(*map);
    som.setInputFieldNames({});
    // The message comes from the map's InputDim, which is given the number of names, here 0. With
    // AutoFilter on, a run that fails at this point must still leave the filter and the controls
    // as they were.
    EXPECT_EQ(QStringLiteral("InpDim value 0 out of bounds"), MessageOf([&] { som.Train(); }));
    EXPECT_FALSE(query->ControlsDisabled());
    EXPECT_TRUE(query->Filtered());
    EXPECT_EQ(before, AllWeights(*map));
}

TEST_F(TDBSOMTrainTest, ContinueTrainWithAShorterInputVectorStopsAtTheFirstStep)
{
    som.setEpochCounter(10);
    som.Train();
    const std::vector<double> before = AllWeights(*map);
    // ContinueTrain keeps the map as it is, so three names meet a map with inputs 0 and 1. Storing
    // the third value fails before the first correction, and Epoch stays at 9.
    som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    som.setEpochCounter(20);
    EXPECT_EQ(QStringLiteral("Input index 2 out of bounds"), MessageOf([&] { som.ContinueTrain(); }));
    EXPECT_FALSE(query->ControlsDisabled());
    EXPECT_EQ(9, som.Epoch());
    EXPECT_EQ(before, AllWeights(*map));
}

// ---------------------------------------------------------------------------
// Steps, cancelling, continuing
// ---------------------------------------------------------------------------

TEST_F(TDBSOMTrainTest, CompleteRunReportsEveryStepAndContinueTrainAddsOne)
{
    std::vector<int> seen;
    std::vector<double> corrections;
    som.setAfterTrainStep([&](TObject* sender) {
        EXPECT_EQ(&som, sender);
        EXPECT_TRUE(query->ControlsDisabled());
        seen.push_back(som.Epoch());
        corrections.push_back(som.Correction());
        EXPECT_EQ(map->Correction(), som.Correction());
    });
    som.setEpochCounter(1);
    som.Train();
    som.Compute();
    ASSERT_TRUE(som.Computed());
    seen.clear();
    corrections.clear();
    som.setEpochCounter(100);
    som.Train();

    ASSERT_EQ(100u, seen.size());
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(i, seen[i]);
    EXPECT_EQ(99, som.Epoch());
    EXPECT_EQ(corrections.back(), som.Correction());
    EXPECT_GT(som.Correction(), 0.0);
    EXPECT_FALSE(som.Computed());
    EXPECT_FALSE(query->ControlsDisabled());
    // Compared exactly, so the operations must be done in this order. The rate changes by about
    // -0.00003 per step and the radius by about -0.00196.
    EXPECT_EQ(-(0.2 - 0.05) / 5000, som.DeltaTrainRate());
    EXPECT_EQ(-(10.0 - 0.2) / 5000, som.DeltaNeighborhood());

    seen.clear();
    // The loop starts again at Epoch itself and runs to EpochCounter - 1, here from 99 to 99, so
    // continuing a complete run adds one step.
    som.ContinueTrain();
    EXPECT_EQ(std::vector<int>{99}, seen);
    EXPECT_EQ(99, som.Epoch());
}

TEST_F(TDBSOMTrainTest, CancelFromTheHandlerEndsTheRunAfterThatStep)
{
    std::vector<int> seen;
    som.setAfterTrainStep([&](TObject*) {
        seen.push_back(som.Epoch());
        // The size test tells the first run from the continued one, which reports step 9 again as
        // its first; without it that run would be cancelled as well.
        if (som.Epoch() == 9 && seen.size() == 10)
            som.CancelTrain();
    });
    som.setEpochCounter(100);
    som.CancelTrain(); // a request before the run has no effect on it
    som.Train();
    ASSERT_EQ(10u, seen.size());
    EXPECT_EQ(9, seen.back());
    EXPECT_EQ(9, som.Epoch());

    seen.clear();
    som.ContinueTrain();
    ASSERT_EQ(91u, seen.size());
    EXPECT_EQ(9, seen.front());
    EXPECT_EQ(10, seen[1]);
    EXPECT_EQ(99, seen.back());
    EXPECT_EQ(99, som.Epoch());
}

TEST_F(TDBSOMTrainTest, EpochCounterZeroRebuildsTheMapWithoutSteps)
{
    som.setEpochCounter(10);
    som.Train();
    ASSERT_EQ(9, som.Epoch());
    const std::vector<double> trained = AllWeights(*map);

    int calls = 0;
    som.setAfterTrainStep([&](TObject*) { ++calls; });
    // Not above Epoch: ContinueTrain does nothing.
    som.setEpochCounter(9);
    som.ContinueTrain();
    EXPECT_EQ(0, calls);
    EXPECT_EQ(9, som.Epoch());
    EXPECT_EQ(trained, AllWeights(*map));

    som.setEpochCounter(0);
    som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    som.Train();
    EXPECT_EQ(0, calls);
    EXPECT_EQ(0, som.Epoch());
    EXPECT_EQ(3, map->InputDim());
    // A random start gives weights r * 0.1 - 0.05 with r from 0 up to 1; training would pull them
    // towards field values such as y = 100 and out of that range.
    for (const double w : AllWeights(*map)) {
        EXPECT_GE(w, -0.05);
        EXPECT_LT(w, 0.05);
    }
}

// ---------------------------------------------------------------------------
// Schedules, observed from the handler through the map
// ---------------------------------------------------------------------------

namespace {
// What the handler sees after a step. e is worked out from the step number; the other three are
// read from the map and the database map.
struct StepSeen {
    int e;         // the counter the step's rate and radius came from
    double alpha;
    double radius;
    double correction;
};
} // namespace

// Adds a recording run to the fixture: the after-step handler reads the rate and radius from the
// map, so the tests see the schedule as it was applied.
class TDBSOMScheduleTest : public TDBSOMTrainTest {
protected:
    /// Trains and returns what every step used; step i used e = i - 1 (0
    /// for the first two).
    std::vector<StepSeen> Run()
    {
        std::vector<StepSeen> steps;
        // Epoch is moved on after a step has taken its rate, so step i works with i - 1, and step
        // 0 with the starting value 0.
        som.setAfterTrainStep([&](TObject*) {
            const int i = som.Epoch();
            steps.push_back({i == 0 ? 0 : i - 1, map->Alpha(), map->Neighborhood(), som.Correction()});
        });
        som.Train();
        // The handler refers to the local vector, so it must be removed before this function
        // returns.
        som.setAfterTrainStep(nullptr);
        return steps;
    }
};

TEST_F(TDBSOMScheduleTest, LinearScheduleFallsToItsFloors)
{
    som.setEpochCounter(5003);
    const std::vector<StepSeen> steps = Run();
    ASSERT_EQ(5003u, steps.size());
    // The first two steps both use e = 0.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0.2, steps[i].alpha);
        EXPECT_EQ(10.0, steps[i].radius);
    }
    EXPECT_EQ(1, steps[2].e);
    EXPECT_LT(steps[2].alpha, 0.2);

    EXPECT_EQ(2500, steps[2501].e);
    EXPECT_EQ(0.125, steps[2501].alpha);
    EXPECT_GT(steps[5000].alpha, 0.05); // e = 4999
    EXPECT_EQ(0.05, steps[5001].alpha); // e = 5000: 0.04999999999999999 floored
    EXPECT_EQ(0.05, steps[5002].alpha);
    // The radius at e = 5000 lies just above its floor; the floor holds from 5001.
    EXPECT_EQ(0.20000000000000107, steps[5001].radius);
    EXPECT_EQ(0.2, steps[5002].radius);
}

TEST_F(TDBSOMScheduleTest, BackProportionalRateOnA25By20Map)
{
    // 25 x 20 gives 500 neurons, so the rate 500 x 0.2 / (500 + e) becomes 100 / (500 + e) and has
    // halved at e = 500.
    map->setXDim(25);
    map->setYDim(20);
    som.setTrainType(ttBackProportional);
    som.setEpochCounter(502);
    const std::vector<StepSeen> steps = Run();
    ASSERT_EQ(502u, steps.size());
    for (const StepSeen& s : steps)
        EXPECT_EQ(100.0 / (500 + s.e), s.alpha) << "e = " << s.e;
    EXPECT_EQ(0.2, steps[0].alpha);
    EXPECT_EQ(0.1, steps[501].alpha); // e = 500
    // The radius follows the linear fall with either rate schedule.
    EXPECT_EQ(500 * (-(10.0 - 0.2) / 5000) + 10.0, steps[501].radius);
}

TEST_F(TDBSOMScheduleTest, RateStartingBelowItsFloorStaysAtTheFloor)
{
    // With the start below the end, the rate climbs by 0.0008 per step: at e = 49, the last value
    // used, it is 0.0492 and still lifted to 0.05. Past e = 50 it would exceed 0.05, since the
    // floor bounds it from below alone.
    som.setTrainRateInit(0.01);
    som.setTrainRateEnd(0.05);
    som.setTrainEpoch(50);
    som.setEpochCounter(51); // e stays at or below TrainEpoch
    const std::vector<StepSeen> steps = Run();
    ASSERT_EQ(51u, steps.size());
    for (const StepSeen& s : steps)
        EXPECT_EQ(0.05, s.alpha) << "e = " << s.e;
}

TEST_F(TDBSOMScheduleTest, NegativeRadiusEndsCorrection)
{
    // The radius is 1.3 - 0.23e: 0.15 at e = 5, -0.08 at e = 6, and held at -1.0 from e = 10.
    som.setNeighborhoodInit(1.3);
    som.setNeighborhoodEnd(-1.0);
    som.setTrainEpoch(10);
    som.setEpochCounter(30);
    std::vector<std::vector<double>> weights;
    std::vector<StepSeen> steps;
    som.setAfterTrainStep([&](TObject*) {
        const int i = som.Epoch();
        steps.push_back({i == 0 ? 0 : i - 1, map->Alpha(), map->Neighborhood(), som.Correction()});
        weights.push_back(AllWeights(*map));
    });
    som.Train();
    ASSERT_EQ(30u, steps.size());
    int corrected = 0;
    int frozen = 0;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        // A neuron is skipped when its distance exceeds three times the radius. With a negative
        // radius that holds even for the winner at distance 0, so no weight moves.
        if (steps[i].radius < 0) {
            ++frozen;
            EXPECT_EQ(0.0, steps[i].correction) << "step " << i;
            EXPECT_EQ(weights[i - 1], weights[i]) << "step " << i;
        } else {
            ++corrected;
            EXPECT_GT(steps[i].correction, 0.0) << "step " << i;
        }
    }
    // Steps 1 to 6; step 0 also uses e = 0 but lies outside the loop. Steps 7 to 29 are the 23
    // frozen ones.
    EXPECT_EQ(6, corrected); // e = 0 .. 5
    EXPECT_EQ(23, frozen);
    EXPECT_EQ(-1.0, steps.back().radius);
    EXPECT_EQ(0.0, som.Correction());
}

// ---------------------------------------------------------------------------
// Initialisation from samples, the dataset during a run
// ---------------------------------------------------------------------------

TEST_F(TDBSOMTrainTest, SamplesGiveRawFieldValuesAlsoOnANormalizedMap)
{
    for (const bool normalized : {false, true}) {
        SCOPED_TRACE(normalized ? "normalized" : "plain");
        map->setNormalized(normalized);
        som.setInitializeType(itSamples);
        som.setEpochCounter(0);
        som.Train();
        std::set<int> drawn;
        for (int n = 0; n < map->NodeCount(); ++n) {
            const double x = map->Weights(0, n);
            const double y = map->Weights(1, n);
            // Exact equality works because the records are copied unscaled, even when the map is
            // normalized, and their values are exact as doubles.
            const auto it = std::find_if(rows.begin(), rows.end(), [&](const BankRow& r) { return r.x == x && r.y == y; });
            ASSERT_NE(rows.end(), it) << "neuron " << n << " holds (" << x << ", " << y << ")";
            drawn.insert(static_cast<int>(it - rows.begin()));
        }
        EXPECT_GT(drawn.size(), 3u);
    }
}

TEST_F(TDBSOMTrainTest, AutoFilterTrainsOnEveryRecordAndFiltersAgainAfterwards)
{
    FilterToGroupA();
    som.setAutoFilter(true);
    som.setEpochCounter(200);
    std::set<double> inputs;
    som.setAfterTrainStep([&](TObject*) {
        EXPECT_FALSE(query->Filtered());
        EXPECT_EQ(20, query->RecordCount());
        inputs.insert(map->Inputs(0));
    });
    som.Train();
    // Group b begins at row 8 with x = 12.5, above the 10.75 of the last row of group a, so x
    // alone shows which group was drawn.
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [&](double x) { return x >= rows[8].x; }))
        << "no record of group b was drawn";
    EXPECT_TRUE(query->Filtered());
    EXPECT_EQ(QStringLiteral("grp = 'a'"), query->Filter());
    EXPECT_EQ(8, query->RecordCount());
    EXPECT_FALSE(query->ControlsDisabled());

    // Without AutoFilter the run sees the filtered records only.
    som.setAutoFilter(false);
    inputs.clear();
    som.setAfterTrainStep([&](TObject*) {
        EXPECT_TRUE(query->Filtered());
        inputs.insert(map->Inputs(0));
    });
    som.Train();
    for (const double x : inputs)
        EXPECT_LT(x, rows[8].x);
}

TEST_F(TDBSOMTrainTest, ExceptionFromTheHandlerLeavesTheLastCompletedStep)
{
    som.setEpochCounter(1);
    som.Train();
    som.Compute();
    ASSERT_TRUE(som.Computed());
    FilterToGroupA();
    som.setAutoFilter(true);
    som.setEpochCounter(50);
    std::vector<double> weightsAtStop;
    double correctionAtStop = -1;
    som.setAfterTrainStep([&](TObject*) {
        // Thrown from the handler of the fifth step, when the step itself is complete: its
        // weights, correction and number stay.
        if (som.Epoch() == 4) {
            weightsAtStop = AllWeights(*map);
            correctionAtStop = som.Correction();
            throw Exception(QStringLiteral("stop here"));
        }
    });
    EXPECT_EQ(QStringLiteral("stop here"), MessageOf([&] { som.Train(); }));
    EXPECT_EQ(4, som.Epoch());
    EXPECT_EQ(correctionAtStop, som.Correction());
    EXPECT_EQ(weightsAtStop, AllWeights(*map));
    // The run had already changed the map, so the earlier Compute no longer counts.
    EXPECT_FALSE(som.Computed());
    EXPECT_FALSE(query->ControlsDisabled());
    EXPECT_TRUE(query->Filtered());
    EXPECT_EQ(8, query->RecordCount());
}

TEST_F(TDBSOMTrainTest, DataSetFreedByTheHandlerEndsTheRun)
{
    auto* doomed = new TQuery;
    doomed->setDatabaseName(db.Alias());
    doomed->SQL().Add(QStringLiteral("SELECT * FROM bank"));
    doomed->Open();
    som.setDataSet(doomed);
    som.setEpochCounter(20);
    som.setAfterTrainStep([&](TObject*) {
        // The step is complete by then. The next one finds the dataset gone, so the run ends with
        // the error and Epoch stays at 2; ending the run must not touch the freed query.
        if (som.Epoch() == 2)
            delete doomed;
    });
    EXPECT_EQ(QStringLiteral("Train dataset is not assigned"), MessageOf([&] { som.Train(); }));
    EXPECT_EQ(2, som.Epoch());
}

// ---------------------------------------------------------------------------
// Reproducibility against a plain reading of the algorithms
// ---------------------------------------------------------------------------

namespace {


struct RunSettings {
    const char* what;
    int xdim;
    int ydim;
    TGridType grid;
    bool normalized;
    TInitType init;
    TTrainType train;
    double rateInit;
    double rateEnd;
    double radiusInit;
    double radiusEnd;
    int trainEpoch;
    int epochCounter;
};

/// One training run computed directly from the descriptions of the map and
/// the schedule, with nothing of the code under test: returns the weights,
/// component first.
std::vector<double> PlainRun(const RunSettings& s, const std::vector<std::vector<double>>& records)
{
    PlainGenerator g; // RandSeed 0 when Train starts
    const int dim = static_cast<int>(records[0].size());
    const int nodes = s.xdim * s.ydim;
    const int count = static_cast<int>(records.size());
    std::vector<std::vector<double>> w;

    const auto createSOM = [&] {
        // Component by component, then neuron by neuron: the order of the draws decides which
        // weight gets which random number.
        w.assign(dim, std::vector<double>(nodes));
        double sum = 0;
        for (int c = 0; c < dim; ++c)
            for (int n = 0; n < nodes; ++n) {
                w[c][n] = g.Real() * 0.1 - 0.05;
                sum += w[c][n] * w[c][n];
            }
        // One norm over the whole weight matrix, not one per neuron.
        const double norm = std::sqrt(sum);
        if (s.normalized)
            for (auto& row : w)
                for (double& v : row)
                    v = v / norm;
    };
    // Both fills count. The first is overwritten, but it uses up random numbers: with 3 inputs and
    // 12 neurons 36 draws are gone before the second starts. Leaving it out would shift each later
    // draw.
    createSOM(); // the InputDim setter
    createSOM(); // and once more
    if (s.init == itSamples)
        for (int n = 0; n < nodes; ++n) {
            // One draw per neuron replaces its whole weight vector with a raw record, after the
            // normalization, which therefore does not affect the samples.
            const int k = g.Int(count);
            for (int c = 0; c < dim; ++c)
                w[c][n] = records[k][c];
        }

    const auto gridDistance = [&](int a, int b) {
        // Taking the lower index first makes dy zero or positive, which the steps below rely on.
        const int p = std::min(a, b), q = std::max(a, b);
        const int x1 = p % s.xdim, y1 = p / s.xdim, x2 = q % s.xdim, y2 = q / s.xdim;
        const int dy = y2 - y1;
        if (s.grid == gtRectangle)
            return std::max(std::abs(x1 - x2), dy);
        // Hexagonal grid: moving dy rows reaches a span of dy + 1 columns without a sideways step.
        // L and R bound that span; columns outside it cost one step each. On width 4 from neuron 3
        // (column 3, row 0) to neuron 4 (column 0, row 1): dy = 1, L = 0, R = 1, distance 1 + 2 =
        // 3.
        int L = x2 - dy / 2;
        // Odd rows sit half a cell to the right, so the span moves one column left between an odd
        // first row and an even second one.
        if (y2 % 2 == 0 && y1 % 2 == 1)
            L -= 1;
        const int R = L + dy;
        if (x1 < L)
            return dy + (L - x1);
        if (x1 <= R)
            return dy;
        return dy + (x1 - R);
    };

    const double deltaRate = -(s.rateInit - s.rateEnd) / s.trainEpoch;
    const double deltaRadius = -(s.radiusInit - s.radiusEnd) / s.trainEpoch;
    // Lags one behind the step number from step 1 on, which is why the first two steps share e =
    // 0.
    int epoch = 0;
    for (int i = 0; i <= s.epochCounter - 1; ++i) {
        std::vector<double> in = records[g.Int(count)];
        if (s.normalized) {
            double sum = 0;
            for (double v : in)
                sum += v * v;
            // Unlike the weights, an input is scaled by its own length; a zero vector is left as
            // it is to avoid dividing by zero.
            const double len = std::sqrt(sum);
            if (len != 0)
                for (double& v : in)
                    v = v / len;
        }
        int winner = 0;
        double best = 0;
        for (int n = 0; n < nodes; ++n) {
            double d = 0;
            for (int c = 0; c < dim; ++c)
                d += (in[c] - w[c][n]) * (in[c] - w[c][n]);
            if (n == 0 || d < best) {
                best = d;
                winner = n;
            }
        }
        const int e = epoch;
        double alpha;
        if (s.train == ttLinear) {
            alpha = e * deltaRate + s.rateInit;
            if (alpha < s.rateEnd)
                alpha = s.rateEnd;
        } else {
            // This schedule has no floor: rateEnd is not used.
            alpha = nodes * s.rateInit / (nodes + e);
        }
        double radius = e * deltaRadius + s.radiusInit;
        if (radius < s.radiusEnd)
            radius = s.radiusEnd;
        for (int n = 0; n < nodes; ++n) {
            const int d = gridDistance(winner, n);
            // Neurons beyond three radii are left out; their factor would be below exp(-9), about
            // 0.0001.
            if (d > 3 * radius)
                continue;
            for (int c = 0; c < dim; ++c) {
                // The test compares the weights exactly, so the order of the operations is part of
                // the result; an algebraically equal form could round differently.
                const double delta = std::exp(-((d / radius) * (d / radius))) * alpha * (in[c] - w[c][n]);
                w[c][n] = w[c][n] + delta;
            }
        }
        epoch = i;
    }
    std::vector<double> flat;
    for (const auto& row : w)
        flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

/// FNV-1a over the bits of the weights.
std::uint64_t Checksum(const std::vector<double>& weights)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const double v : weights) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, 8);
        // Takes the bytes from the lowest up by shifting, so the sum does not depend on the byte
        // order of the machine.
        for (int i = 0; i < 8; ++i) {
            h ^= (bits >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

} // namespace

TEST_F(TDBSOMTrainTest, RunsAreReproducibleAndMatchAPlainComputation)
{
    const RunSettings cases[] = {
        {"hexagonal, random start, linear", 4, 3, gtHexagonal, false, itRandom, ttLinear, 0.3, 0.02, 3.0, 0.5, 40, 60},
        {"rectangular, normalized, samples, back-proportional", 5, 2, gtRectangle, true, itSamples,
         ttBackProportional, 0.25, 0.05, 2.0, 0.3, 30, 50},
    };
    std::vector<std::vector<double>> records;
    for (const BankRow& r : rows)
        records.push_back({r.x, r.y, static_cast<double>(r.z)});

    for (const RunSettings& s : cases) {
        SCOPED_TRACE(s.what);
        map->setXDim(s.xdim);
        map->setYDim(s.ydim);
        map->setGridType(s.grid);
        map->setNormalized(s.normalized);
        som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
        som.setInitializeType(s.init);
        som.setTrainType(s.train);
        som.setTrainRateInit(s.rateInit);
        som.setTrainRateEnd(s.rateEnd);
        som.setNeighborhoodInit(s.radiusInit);
        som.setNeighborhoodEnd(s.radiusEnd);
        som.setTrainEpoch(s.trainEpoch);
        som.setEpochCounter(s.epochCounter);

        std::vector<std::vector<double>> runs;
        // The second run starts from a trained map, so equal weights also show that Train rebuilds
        // the map and carries nothing over.
        for (int run = 0; run < 2; ++run) {
            // Train draws from this global seed, so it is reset before each run; PlainRun starts
            // its generator at 0 too.
            RandSeed = 0;
            som.Train();
            runs.push_back(AllWeights(*map));
        }
        const std::vector<double> expected = PlainRun(s, records);
        EXPECT_EQ(runs[0], runs[1]);
        // The checksum also tells 0.0 from -0.0, which == does not; the loop below names the first
        // weight that differs.
        EXPECT_EQ(Checksum(expected), Checksum(runs[0]));
        ASSERT_EQ(expected.size(), runs[0].size());
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_EQ(expected[k], runs[0][k]) << "weight " << k;
    }
}

TEST_F(TDBSOMScheduleTest, BackProportionalDivisionByZeroIsRefusedBeforeAnyStep)
{
    // A settings stream can carry a negative step counter; on this 4 x 3
    // map the rate 12 x init / (12 + e) then divides by zero at e = -12.
    som.setEpochCounter(3);
    som.Train();
    struct Case {
        std::int32_t epoch;
        std::int32_t epochCounter;
        bool refused;
    };
    // The steps run from epoch to epochCounter - 1 and each uses the number before it, the first
    // one its own. For -13 and -10 that is steps -13, -12, -11 with e = -13, -13, -12. The case
    // from -20 to -14 stops at e = -16, and the one from -11 starts past the zero.
    const Case cases[] = {
        {-12, 5, true},    // the first step
        {-20, 0, true},    // e runs -20 .. -2
        {-13, -10, true},  // e = -13, -13, -12: the last step
        {-20, -14, false}, // e runs -20 .. -16
        {-11, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.epoch);
        TMemoryStream saved;
        som.SaveToStream(saved);
        QByteArray bytes = saved.Bytes();
        // Epoch lies behind one byte and two doubles, at 1 + 8 + 8 = 17, with EpochCounter right
        // after it. Copying the integers as they lie in memory fits the stream on a little-endian
        // machine.
        std::memcpy(bytes.data() + 17, &c.epoch, 4);
        std::memcpy(bytes.data() + 21, &c.epochCounter, 4);
        TMemoryStream patched(bytes);
        som.LoadFromStream(patched);
        som.setTrainType(ttBackProportional);
        ASSERT_EQ(som.Epoch(), c.epoch);
        const std::vector<double> before = AllWeights(*map);
        int steps = 0;
        som.setAfterTrainStep([&](TObject*) { ++steps; });
        bool raised = false;
        try {
            som.ContinueTrain();
        } catch (const EZeroDivide& e) {
            raised = true;
            EXPECT_EQ(e.Message(), QStringLiteral("Floating point division by zero"));
        }
        som.setAfterTrainStep(nullptr);
        EXPECT_EQ(raised, c.refused);
        if (c.refused) {
            // The whole range is checked in advance: even when the zero comes at the last step,
            // none of the steps before it has run.
            EXPECT_EQ(steps, 0);
            EXPECT_EQ(AllWeights(*map), before);
            EXPECT_EQ(som.Epoch(), c.epoch);
        } else {
            EXPECT_GT(steps, 0);
            // Below e = -12 the rate is negative, for instance 12 x 0.2 / (12 - 20) = -0.3, but
            // the weights stay finite.
            for (double w : AllWeights(*map))
                EXPECT_TRUE(std::isfinite(w));
        }
        EXPECT_FALSE(query->ControlsDisabled());
    }
}
