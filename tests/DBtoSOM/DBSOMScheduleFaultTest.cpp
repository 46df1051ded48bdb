// TDBSOM's linear schedule held between its initial and end values: a rate or
// radius set to rise stays at its end value before and past TrainEpoch, the
// weights stay bounded, and ordinary falling schedules train exactly as a
// plain computation of the documented steps.
#include "DBtoSOM.h"

#include "TestDatabase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace {

/// 30 records of three fields spread over a few hundred units.
std::vector<std::vector<double>> Records()
{
    std::vector<std::vector<double>> records;
    for (int i = 0; i < 30; ++i)
        records.push_back({2.5 * i + 0.75 * (i % 4), 300.0 - 7.0 * i + 1.5 * (i % 5), static_cast<double>((i * 11) % 7)});
    return records;
}

std::vector<std::vector<QVariant>> Rows(const std::vector<std::vector<double>>& records)
{
    std::vector<std::vector<QVariant>> rows;
    for (const auto& r : records)
        rows.push_back({QVariant(), r[0], r[1], r[2]});
    return rows;
}

/// A database map on a 4 x 3 map over the records of the table "pts".
class ScheduleFixture {
public:
    ScheduleFixture()
        : records(Records()),
          db(QStringLiteral("pts"),
             {QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"), QStringLiteral("a REAL"),
              QStringLiteral("b REAL"), QStringLiteral("c REAL")},
             Rows(records))
    {
        map = new TSOMap;
        map->setXDim(4);
        map->setYDim(3);
        som.setSOMap(map);
        som.setDataSet(db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id")));
        som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    }

    std::vector<double> Weights() const
    {
        std::vector<double> w;
        for (int c = 0; c < map->InputDim(); ++c)
            for (int n = 0; n < map->NodeCount(); ++n)
                w.push_back(map->Weights(c, n));
        return w;
    }

    std::vector<std::vector<double>> records;
    TestDatabase db;
    TSOMap* map = nullptr; // freed by som
    TDBSOM som;
};

struct ScheduleCase {
    const char* what;
    double rateInit;
    double rateEnd;
    double radiusInit;
    double radiusEnd;
    int trainEpoch;
    int epochCounter;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.what; }

class TDBSOMScheduleHoldTest : public ::testing::TestWithParam<ScheduleCase> {};

/// The value the schedule gives at counter e, worked out case by case: a
/// value that rises is at its end from the first step; one that falls goes
/// down by (init - end) / TrainEpoch per step and rests on its end from
/// TrainEpoch on.
void ExpectScheduled(double seen, double init, double end, int trainEpoch, int e, const char* what)
{
    SCOPED_TRACE(::testing::Message() << what << " at e = " << e);
    ASSERT_TRUE(std::isfinite(seen));
    EXPECT_GE(seen, std::min(init, end));
    EXPECT_LE(seen, std::max(init, end));
    if (init <= end) {
        EXPECT_EQ(end, seen);
        return;
    }
    if (e == 0)
        EXPECT_EQ(init, seen);
    else if (e > trainEpoch)
        EXPECT_EQ(end, seen);
    else
        EXPECT_NEAR(init - (init - end) * e / trainEpoch, seen, 1e-12);
}

TEST_P(TDBSOMScheduleHoldTest, RateAndRadiusStayBetweenTheirInitialAndEndValues)
{
    const ScheduleCase& c = GetParam();
    ScheduleFixture f;
    f.som.setTrainRateInit(c.rateInit);
    f.som.setTrainRateEnd(c.rateEnd);
    f.som.setNeighborhoodInit(c.radiusInit);
    f.som.setNeighborhoodEnd(c.radiusEnd);
    f.som.setTrainEpoch(c.trainEpoch);
    f.som.setEpochCounter(c.epochCounter);

    struct Seen {
        int e;
        double alpha;
        double radius;
    };
    std::vector<Seen> steps;
    f.som.setAfterTrainStep([&](TObject*) {
        const int i = f.som.Epoch();
        steps.push_back({i == 0 ? 0 : i - 1, f.map->Alpha(), f.map->Neighborhood()});
    });
    RandSeed = 3;
    f.som.Train();
    ASSERT_EQ(static_cast<std::size_t>(c.epochCounter), steps.size());

    // Steps before, at and well past TrainEpoch: e runs 0, 0, 1, ..., so the
    // step with index k used e = k - 1.
    const int te = c.trainEpoch;
    for (int k : {0, 1, 2, te / 2 + 1, te, te + 1, te + 2, 2 * te + 1, c.epochCounter - 1}) {
        const Seen& s = steps[static_cast<std::size_t>(k)];
        ExpectScheduled(s.alpha, c.rateInit, c.rateEnd, te, s.e, "rate");
        ExpectScheduled(s.radius, c.radiusInit, c.radiusEnd, te, s.e, "radius");
    }
    for (const Seen& s : steps) {
        ASSERT_LE(s.alpha, std::max(c.rateInit, c.rateEnd)) << "e = " << s.e;
        ASSERT_LE(s.radius, std::max(c.radiusInit, c.radiusEnd)) << "e = " << s.e;
    }

    // A rate of at most 1 moves a weight part of the way to the record, so
    // each component stays within the range of the records and of the
    // random start (-0.05 .. 0.05).
    const std::vector<double> w = f.Weights();
    const int nodes = f.map->NodeCount();
    for (int comp = 0; comp < 3; ++comp) {
        double lo = -0.05, hi = 0.05;
        for (const auto& r : f.records) {
            lo = std::min(lo, r[comp]);
            hi = std::max(hi, r[comp]);
        }
        for (int n = 0; n < nodes; ++n) {
            const double v = w[static_cast<std::size_t>(comp * nodes + n)];
            ASSERT_TRUE(std::isfinite(v)) << "component " << comp << ", neuron " << n;
            EXPECT_GE(v, lo) << "component " << comp << ", neuron " << n;
            EXPECT_LE(v, hi) << "component " << comp << ", neuron " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, TDBSOMScheduleHoldTest,
    ::testing::Values(
        // The tool's --rate 0.05,0.5: past TrainEpoch the rate went on
        // rising into the tens and the weights overflowed.
        ScheduleCase{"rising rate", 0.05, 0.5, 3.0, 0.5, 10, 3000},
        ScheduleCase{"rising radius", 0.3, 0.05, 0.5, 3.0, 10, 3000},
        ScheduleCase{"both rising", 0.1, 0.9, 1.0, 4.0, 20, 2000},
        ScheduleCase{"ordinary", 0.3, 0.05, 3.0, 0.5, 100, 400},
        ScheduleCase{"ordinary with a negative radius end", 0.2, 0.05, 1.3, -1.0, 10, 60},
        ScheduleCase{"constant", 0.1, 0.1, 2.0, 2.0, 10, 100}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) {
        std::string name;
        bool upper = true;
        for (const char* p = info.param.what; *p; ++p) {
            if (*p == ' ') {
                upper = true;
                continue;
            }
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
            upper = false;
        }
        return name;
    });


TEST(TDBSOMScheduleReferenceTest, LongFallingRunEqualsAPlainComputation)
{
    // A rectangular 5 x 4 map, random start, linear schedule that reaches
    // its floors at step 400 and then runs 2 600 steps more.
    const int xdim = 5, ydim = 4, nodes = xdim * ydim, dim = 3;
    const double rateInit = 0.35, rateEnd = 0.03, radiusInit = 4.0, radiusEnd = 0.4;
    const int trainEpoch = 400, epochCounter = 3000;

    ScheduleFixture f;
    f.map->setXDim(xdim);
    f.map->setYDim(ydim);
    f.map->setGridType(gtRectangle);
    f.som.setTrainRateInit(rateInit);
    f.som.setTrainRateEnd(rateEnd);
    f.som.setNeighborhoodInit(radiusInit);
    f.som.setNeighborhoodEnd(radiusEnd);
    f.som.setTrainEpoch(trainEpoch);
    f.som.setEpochCounter(epochCounter);
    RandSeed = 77;
    f.som.Train();
    const std::vector<double> trained = f.Weights();

    // The same run step by step: the map is made twice (by the InputDim
    // setter and by Train), each step draws a record, finds the first
    // nearest neuron and pulls the neurons within three radii towards the
    // record by rate x exp(-(d / radius)^2).
    PlainGenerator g{77};
    std::vector<double> w(static_cast<std::size_t>(dim * nodes));
    for (int made = 0; made < 2; ++made)
        for (double& v : w)
            v = g.Real() * 0.1 - 0.05;
    const double deltaRate = -(rateInit - rateEnd) / trainEpoch;
    const double deltaRadius = -(radiusInit - radiusEnd) / trainEpoch;
    const int count = static_cast<int>(f.records.size());
    int epoch = 0;
    for (int i = 0; i < epochCounter; ++i) {
        const std::vector<double>& in = f.records[static_cast<std::size_t>(g.Int(count))];
        int winner = 0;
        double best = 0;
        for (int n = 0; n < nodes; ++n) {
            double d = 0;
            for (int c = 0; c < dim; ++c) {
                const double diff = in[static_cast<std::size_t>(c)] - w[static_cast<std::size_t>(c * nodes + n)];
                d += diff * diff;
            }
            if (n == 0 || d < best) {
                best = d;
                winner = n;
            }
        }
        double alpha = epoch * deltaRate + rateInit;
        if (alpha < rateEnd)
            alpha = rateEnd;
        double radius = epoch * deltaRadius + radiusInit;
        if (radius < radiusEnd)
            radius = radiusEnd;
        for (int n = 0; n < nodes; ++n) {
            const int d = std::max(std::abs(n % xdim - winner % xdim), std::abs(n / xdim - winner / xdim));
            if (d > 3 * radius)
                continue;
            for (int c = 0; c < dim; ++c) {
                double& v = w[static_cast<std::size_t>(c * nodes + n)];
                v = v + std::exp(-((d / radius) * (d / radius))) * alpha * (in[static_cast<std::size_t>(c)] - v);
            }
        }
        epoch = i;
    }

    ASSERT_EQ(w.size(), trained.size());
    for (std::size_t k = 0; k < w.size(); ++k)
        ASSERT_EQ(w[k], trained[k]) << "weight " << k;
    EXPECT_EQ(rateEnd, f.map->Alpha());
    EXPECT_EQ(radiusEnd, f.map->Neighborhood());
}

} // namespace
