// TDBSOM::DrawnRecords works out, before any record is read, the records a
// training run draws; setRecordPlan trains on a dataset that holds only
// those. Both are checked against the run that reads every record.
#include "DBtoSOM.h"

#include "Streams.h"
#include "TestDatabase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <set>
#include <vector>

namespace {

/// One training set-up: map shape, initialization, schedule, steps, seed.
struct DrawCase {
    const char* name;
    int xdim, ydim;
    TGridType grid;
    bool normalized;
    TInitType init;
    TTrainType schedule;
    int epochs;
    std::uint32_t seed;
};

class DrawnRecordsTest : public ::testing::TestWithParam<DrawCase> {
protected:
    /// 300 records; "rec" holds the record number, a and b the inputs.
    DrawnRecordsTest()
    {
        std::vector<std::vector<QVariant>> rows;
        for (int r = 0; r < kRecords; ++r)
            rows.push_back({r, r, 0.01 * ((r * 37) % 101), 0.5 * ((r * 11) % 17)});
        db.CreateTable(QStringLiteral("t"), {"id INTEGER PRIMARY KEY", "rec INTEGER", "a REAL", "b REAL"}, rows);
    }

    /// A database map on a map built as the case says, the generator seeded
    /// first.
    void setUp(TDBSOM& dbsom, const DrawCase& c, const QStringList& fields)
    {
        RandSeed = c.seed;
        auto* map = new TSOMap;
        map->setNormalized(c.normalized);
        map->setXDim(c.xdim);
        map->setYDim(c.ydim);
        map->setGridType(c.grid);
        dbsom.setSOMap(map);
        dbsom.setInputFieldNames(fields);
        dbsom.setInitializeType(c.init);
        dbsom.setTrainType(c.schedule);
        dbsom.setEpochCounter(c.epochs);
        dbsom.setTrainEpoch(std::max(1, c.epochs / 2));
    }

    static QByteArray mapBytes(TDBSOM& dbsom)
    {
        TMemoryStream s;
        dbsom.SOMap()->SaveToStream(s);
        return s.Bytes();
    }

    static constexpr int kRecords = 300;
    TestDatabase db;
};

TEST_P(DrawnRecordsTest, TheWorkedOutRecordsAreTheOnesTrainingDraws)
{
    const DrawCase& c = GetParam();
    // The steps' records as the dataset stands after each step; the
    // initial samples as the weights of field "rec" after a run of no
    // steps, which holds their record numbers.
    TDBSOM dbsom;
    setUp(dbsom, c, {"rec", "a"});
    const std::vector<std::int32_t> drawn = dbsom.DrawnRecords(kRecords);
    TQuery* query = db.Open(QStringLiteral("SELECT * FROM t"));
    dbsom.setDataSet(query);
    std::set<std::int32_t> seen;
    dbsom.setAfterTrainStep([&](TObject*) { seen.insert(query->FieldByName("rec")->AsInteger()); });
    dbsom.Train();
    if (c.init == itSamples) {
        TDBSOM samples;
        setUp(samples, c, {"rec", "a"});
        samples.setEpochCounter(0);
        samples.setDataSet(query);
        samples.Train();
        for (int n = 0; n < samples.SOMap()->NodeCount(); ++n)
            seen.insert(static_cast<std::int32_t>(samples.SOMap()->Weights(0, n)));
    }
    EXPECT_EQ(std::vector<std::int32_t>(seen.begin(), seen.end()), drawn);
    EXPECT_LT(drawn.size(), static_cast<std::size_t>(kRecords));
}

TEST_P(DrawnRecordsTest, TrainingOnTheDrawnRecordsAloneGivesTheSameMap)
{
    const DrawCase& c = GetParam();
    TDBSOM whole;
    setUp(whole, c, {"a", "b"});
    whole.setDataSet(db.Open(QStringLiteral("SELECT * FROM t")));
    whole.Train();

    TDBSOM planned;
    setUp(planned, c, {"a", "b"});
    const std::uint32_t seed = RandSeed;
    const std::vector<std::int32_t> drawn = planned.DrawnRecords(kRecords);
    EXPECT_EQ(RandSeed, seed);
    QStringList ranks;
    for (const std::int32_t r : drawn)
        ranks << QString::number(r);
    planned.setDataSet(db.Open(QStringLiteral("SELECT * FROM t WHERE rec IN (%1) ORDER BY rec").arg(ranks.join(','))));
    planned.setRecordPlan(kRecords, drawn);
    planned.Train();
    EXPECT_EQ(mapBytes(planned), mapBytes(whole));
    EXPECT_EQ(planned.Epoch(), whole.Epoch());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawnRecordsTest,
    ::testing::Values(DrawCase{"RectRandomLinear", 6, 5, gtRectangle, false, itRandom, ttLinear, 120, 0},
                      DrawCase{"HexSamplesLinear", 5, 4, gtHexagonal, false, itSamples, ttLinear, 90, 7},
                      DrawCase{"RectSamplesBackprop", 4, 6, gtRectangle, true, itSamples, ttBackProportional, 150, 12345},
                      DrawCase{"HexRandomBackprop", 7, 3, gtHexagonal, true, itRandom, ttBackProportional, 60, 4000000000u}),
    [](const ::testing::TestParamInfo<DrawCase>& info) { return std::string(info.param.name); });

TEST(DrawnRecords, ARecordOutsideThePlanIsRefusedAndLinearInitializationReadsEveryRecord)
{
    TestDatabase db(QStringLiteral("t"), {"a REAL"}, {{1.0}, {2.0}, {3.0}});
    TDBSOM dbsom;
    auto* map = new TSOMap;
    map->setXDim(2);
    map->setYDim(2);
    dbsom.setSOMap(map);
    dbsom.setInputFieldNames({"a"});
    dbsom.setEpochCounter(50);
    dbsom.setDataSet(db.Open(QStringLiteral("SELECT * FROM t")));
    RandSeed = 1;
    // Three held records stand for 3 of 1000: the draws soon leave them.
    dbsom.setRecordPlan(1000, {0, 1, 2});
    const QString message = MessageOf([&] { dbsom.Train(); });
    EXPECT_TRUE(message.startsWith(QStringLiteral("Record "))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral(" of the training records was not fetched"))) << message.toStdString();

    dbsom.setInitializeType(itLinear);
    EXPECT_EQ(MessageOf([&] { dbsom.DrawnRecords(1000); }),
              QStringLiteral("Training with itLinear initialization reads every record"));
}

} // namespace
