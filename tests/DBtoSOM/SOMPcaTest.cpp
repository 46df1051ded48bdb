// The principal components of a database map's input vectors, the linear
// initialisation they span and the map size chosen from them.
#include "SOMPca.h"

#include "DBSOMFixtures.h"
#include "TestDatabase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

/// A table "pts" of the given (x, y) rows, read in id order.
struct PointTable {
    explicit PointTable(const std::vector<std::pair<double, double>>& points)
        : db(QStringLiteral("pts"),
             {QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT"), QStringLiteral("x REAL"), QStringLiteral("y REAL")},
             values(points))
    {
        query = db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id"));
    }
    static std::vector<std::vector<QVariant>> values(const std::vector<std::pair<double, double>>& points)
    {
        std::vector<std::vector<QVariant>> v;
        for (const auto& [x, y] : points)
            v.push_back({QVariant(), x, y});
        return v;
    }
    TestDatabase db;
    TQuery* query = nullptr;
};

/// Four records at the corners of a 6 x 2 rectangle centred on (10, 20): the
/// covariance is diag(9, 1), e1 = (1, 0), e2 = (0, 1), the extents -3..3 and
/// -1..1.
const std::vector<std::pair<double, double>> Plane = {{7, 19}, {13, 19}, {7, 21}, {13, 21}};
/// Four records on the line y = 2x: mean (1.5, 3), e1 = (1, 2)/sqrt 5 with
/// eigenvalue 1.25 * 5, e2 = (2, -1)/sqrt 5 with eigenvalue 0; the
/// projections on e1 run from -1.5 sqrt 5 to 1.5 sqrt 5.
const std::vector<std::pair<double, double>> Line = {{0, 0}, {1, 2}, {2, 4}, {3, 6}};

std::vector<double> Flat(const std::vector<std::pair<double, double>>& points)
{
    std::vector<double> rows;
    for (const auto& [x, y] : points) {
        rows.push_back(x);
        rows.push_back(y);
    }
    return rows;
}

/// Trains a 3 x 2 map of the given grid on the points with itLinear and no
/// training step, so that the weights are the initial ones.
std::vector<double> LinearStart(const std::vector<std::pair<double, double>>& points, TGridType grid,
                                int xdim = 3, int ydim = 2)
{
    PointTable t(points);
    TDBSOM som;
    auto* map = new TSOMap;
    map->setXDim(xdim);
    map->setYDim(ydim);
    map->setGridType(grid);
    som.setSOMap(map);
    som.setDataSet(t.query);
    som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y")});
    som.setInitializeType(itLinear);
    som.setEpochCounter(0);
    som.Train();
    return AllWeights(*map);
}

void ExpectNear(const std::vector<double>& expected, const std::vector<double>& actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], actual[i], 1e-12) << "value " << i;
}

} // namespace

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------

TEST(SOMPcaTest, PlaneGivesItsAxesEigenvaluesAndExtents)
{
    const TSOMPca p = ComputeSOMPca(Flat(Plane), 2);
    EXPECT_EQ(4, p.Records);
    ExpectNear({10, 20}, p.Mean);
    ExpectNear({9, 0, 0, 1}, p.Covariance);
    EXPECT_NEAR(9.0, p.Eigenvalue[0], 1e-12);
    EXPECT_NEAR(1.0, p.Eigenvalue[1], 1e-12);
    ExpectNear({1, 0}, p.Eigenvector[0]);
    ExpectNear({0, 1}, p.Eigenvector[1]);
    EXPECT_NEAR(-3.0, p.Low[0], 1e-12);
    EXPECT_NEAR(3.0, p.High[0], 1e-12);
    EXPECT_NEAR(-1.0, p.Low[1], 1e-12);
    EXPECT_NEAR(1.0, p.High[1], 1e-12);
}

TEST(SOMPcaTest, LineGivesItsDirectionAndAZeroSecondEigenvalueWithFixedSigns)
{
    const double r5 = std::sqrt(5.0);
    const TSOMPca p = ComputeSOMPca(Flat(Line), 2);
    ExpectNear({1.5, 3.0}, p.Mean);
    EXPECT_NEAR(6.25, p.Eigenvalue[0], 1e-12);
    EXPECT_NEAR(0.0, p.Eigenvalue[1], 1e-12);
    ExpectNear({1 / r5, 2 / r5}, p.Eigenvector[0]);
    ExpectNear({2 / r5, -1 / r5}, p.Eigenvector[1]); // largest component positive
    EXPECT_NEAR(-1.5 * r5, p.Low[0], 1e-12);
    EXPECT_NEAR(1.5 * r5, p.High[0], 1e-12);
    EXPECT_NEAR(0.0, p.Low[1], 1e-12);
    EXPECT_NEAR(0.0, p.High[1], 1e-12);
    // Mirrored data: the same direction, not its negative.
    std::vector<double> mirrored = Flat(Line);
    for (double& v : mirrored)
        v = -v;
    const TSOMPca m = ComputeSOMPca(mirrored, 2);
    ExpectNear({1 / r5, 2 / r5}, m.Eigenvector[0]);
}

TEST(SOMPcaTest, ThreeInputsFindTheTwoLargestOfThreeEigenvalues)
{
    // x spread 2, y spread 0.5, z spread 1 about the mean (1, 2, 3).
    std::vector<double> rows;
    for (int s : {-1, 1}) {
        rows.insert(rows.end(), {1 + 2.0 * s, 2, 3});
        rows.insert(rows.end(), {1, 2 + 0.5 * s, 3});
        rows.insert(rows.end(), {1, 2, 3 + 1.0 * s});
    }
    const TSOMPca p = ComputeSOMPca(rows, 3);
    EXPECT_NEAR(8.0 / 6, p.Eigenvalue[0], 1e-12);
    EXPECT_NEAR(2.0 / 6, p.Eigenvalue[1], 1e-12);
    ExpectNear({1, 0, 0}, p.Eigenvector[0]);
    ExpectNear({0, 0, 1}, p.Eigenvector[1]);
}

TEST(SOMPcaTest, EdgeCasesHaveTheirDocumentedResults)
{
    struct Case {
        const char* name;
        std::vector<double> rows;
        int dim;
        std::vector<double> mean, e1, e2;
        double l1, low1, high1;
    };
    const Case cases[] = {
        {"no records", {}, 2, {0, 0}, {1, 0}, {0, 1}, 0, 0, 0},
        {"one record", {4, 5}, 2, {4, 5}, {1, 0}, {0, 1}, 0, 0, 0},
        {"all equal", {4, 5, 4, 5, 4, 5}, 2, {4, 5}, {1, 0}, {0, 1}, 0, 0, 0},
        {"one input", {1, 3, 5}, 1, {3}, {1}, {0}, 8.0 / 3, -2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSOMPca p = ComputeSOMPca(c.rows, c.dim);
        ExpectNear(c.mean, p.Mean);
        ExpectNear(c.e1, p.Eigenvector[0]);
        ExpectNear(c.e2, p.Eigenvector[1]);
        EXPECT_NEAR(c.l1, p.Eigenvalue[0], 1e-12);
        EXPECT_EQ(0.0, p.Eigenvalue[1]);
        EXPECT_NEAR(c.low1, p.Low[0], 1e-12);
        EXPECT_NEAR(c.high1, p.High[0], 1e-12);
        EXPECT_EQ(0.0, p.Low[1]);
        EXPECT_EQ(0.0, p.High[1]);
    }
}

TEST(SOMPcaTest, InputsPcaReadsTheRecordsAsTheMapSeesThem)
{
    PointTable t(Plane);
    TDBSOM som;
    auto* map = new TSOMap;
    som.setSOMap(map);
    som.setDataSet(t.query);
    som.setInputFieldNames({QStringLiteral("y"), QStringLiteral("x")});
    const TSOMPca p = InputsPca(som);
    EXPECT_EQ(2, map->InputDim());
    ExpectNear({20, 10}, p.Mean); // in the order of the field list
    EXPECT_NEAR(9.0, p.Eigenvalue[0], 1e-12);
    ExpectNear({0, 1}, p.Eigenvector[0]);

    // A normalised map sees unit vectors.
    map->setNormalized(true);
    const TSOMPca n = InputsPca(som);
    double mean = 0;
    for (const auto& [x, y] : Plane)
        mean += y / std::hypot(x, y);
    EXPECT_NEAR(mean / 4, n.Mean[0], 1e-12);

    som.setInputFieldNames({QStringLiteral("nope")});
    EXPECT_EQ(QStringLiteral("Field nope not found"), MessageOf([&] { InputsPca(som); }));
}

// ---------------------------------------------------------------------------
// Linear initialisation
// ---------------------------------------------------------------------------

TEST(SOMPcaTest, LinearStartSpansTheHandComputedWeights)
{
    // Weights component first: x of neurons 0..5, then y. Neuron n is in
    // column n % 3, row n / 3.
    struct Case {
        const char* name;
        const std::vector<std::pair<double, double>>* points;
        TGridType grid;
        int xdim, ydim;
        std::vector<double> weights;
    };
    const Case cases[] = {
        // a = -3, 0, 3 along the rows, b = -1, 1 down the columns.
        {"plane, rectangular", &Plane, gtRectangle, 3, 2, {7, 10, 13, 7, 10, 13, 19, 19, 19, 21, 21, 21}},
        // Row 1 lies half a cell right: a = -3 + 6 x / 2.5 for x = 0, 1, 2
        // and 0.5, 1.5, 2.5.
        {"plane, hexagonal", &Plane, gtHexagonal, 3, 2,
         {7, 9.4, 11.8, 8.2, 10.6, 13, 19, 19, 19, 21, 21, 21}},
        // A 2 x 3 map: the first direction runs down the columns (the longer
        // side), the second along the rows.
        {"plane, taller than wide", &Plane, gtRectangle, 2, 3, {7, 7, 10, 10, 13, 13, 19, 21, 19, 21, 19, 21}},
        // The line: both rows on it, at its ends and its middle.
        {"line, rectangular", &Line, gtRectangle, 3, 2, {0, 1.5, 3, 0, 1.5, 3, 0, 3, 6, 0, 3, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectNear(c.weights, LinearStart(*c.points, c.grid, c.xdim, c.ydim));
    }
}

TEST(SOMPcaTest, LinearStartDrawsNothingAndRepeatsBitForBit)
{
    // The start does not depend on the seed, and the training steps after it
    // draw what they draw after a random start: the generator is left where
    // the random start leaves it.
    auto run = [](TInitType init, std::uint32_t seed, std::vector<double>* weights) {
        PointTable t(Plane);
        TDBSOM som;
        auto* map = new TSOMap;
        map->setXDim(3);
        map->setYDim(2);
        som.setSOMap(map);
        som.setDataSet(t.query);
        som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y")});
        som.setInitializeType(init);
        som.setEpochCounter(0);
        RandSeed = seed;
        som.Train();
        if (weights)
            *weights = AllWeights(*map);
        return Random();
    };
    std::vector<double> a, b;
    const double nextLinear = run(itLinear, 7, &a);
    EXPECT_EQ(run(itRandom, 7, nullptr), nextLinear);
    run(itLinear, 12345, &b);
    EXPECT_EQ(a, b);
}

TEST(SOMPcaTest, TrainedFromTheLinearStartTheSameSeedGivesTheSameMap)
{
    auto train = [](TGridType grid) {
        PointTable t(Line);
        TDBSOM som;
        auto* map = new TSOMap;
        map->setXDim(4);
        map->setYDim(3);
        map->setGridType(grid);
        som.setSOMap(map);
        som.setDataSet(t.query);
        som.setInputFieldNames({QStringLiteral("x"), QStringLiteral("y")});
        som.setInitializeType(itLinear);
        som.setEpochCounter(50);
        som.setTrainEpoch(50);
        RandSeed = 3;
        som.Train();
        return AllWeights(*map);
    };
    for (TGridType grid : {gtRectangle, gtHexagonal}) {
        const std::vector<double> first = train(grid);
        EXPECT_EQ(first, train(grid));
        // Trained on a line, every neuron stays on it: y = 2x.
        for (std::size_t n = 0; n < first.size() / 2; ++n)
            EXPECT_NEAR(2 * first[n], first[first.size() / 2 + n], 1e-9);
    }
}

// ---------------------------------------------------------------------------
// Map size
// ---------------------------------------------------------------------------

TEST(SOMPcaTest, AutoSizeFollowsTheRecordsAndTheMainDirections)
{
    auto pca = [](int records, double l1, double l2) {
        TSOMPca p;
        p.Records = records;
        p.Eigenvalue[0] = l1;
        p.Eigenvalue[1] = l2;
        return p;
    };
    struct Case {
        const char* name;
        TSOMPca pca;
        TGridType grid;
        int xdim, ydim;
    };
    const Case cases[] = {
        // N = 5 sqrt 400 = 100, r = sqrt(16 / 1) = 4: 20 x 5.
        {"long, rectangular", pca(400, 16, 1), gtRectangle, 20, 5},
        // r = 4 * sqrt(3)/2: sqrt(346.4) = 18.6, sqrt(28.87) = 5.37.
        {"long, hexagonal", pca(400, 16, 1), gtHexagonal, 19, 5},
        {"round, rectangular", pca(400, 2, 2), gtRectangle, 10, 10},
        // sqrt(86.6) = 9.31, sqrt(115.5) = 10.75.
        {"round, hexagonal", pca(400, 2, 2), gtHexagonal, 9, 11},
        // N = 5 sqrt 5 = 11.2: sqrt(11.2) = 3.34 each.
        {"five records", pca(5, 1, 1), gtRectangle, 3, 3},
        {"five records on a line", pca(5, 1, 0), gtRectangle, 11, 1},
        {"all equal", pca(5, 0, 0), gtRectangle, 3, 3},
        {"one record", pca(1, 0, 0), gtRectangle, 2, 2},
        {"no records", pca(0, 0, 0), gtRectangle, 1, 1},
        // N = 5 sqrt(4e6) = 10000; r = 100 takes the rows to the clamp.
        {"huge and long", pca(4000000, 10000, 1), gtRectangle, 200, 10},
        {"huge and round", pca(2000000000, 1, 1), gtRectangle, 200, 200},
        {"a huge line", pca(100000, 1, 0), gtRectangle, 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TSOMapSize size = AutoMapSize(c.pca, c.grid);
        EXPECT_EQ(c.xdim, size.XDim);
        EXPECT_EQ(c.ydim, size.YDim);
    }
}
