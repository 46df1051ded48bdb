// The map core: properties, building, winner search, correction and stream.
#include "DBtoSOM.h"
#include "SOMapInternal.h"
#include "TestSupport.h"

#include <QMetaEnum>
#include <QMetaProperty>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

/// Overrides nothing, so the map runs the per-neuron operations through the
/// virtual slots instead of the fused loops of a plain TSOMap.
class PlainDescendant : public TSOMap {
public:
    using TSOMap::TSOMap;
};

// The result comes back through the base pointer, so one test body can loop over {false, true} and
// put both execution paths through the same assertions.
std::unique_ptr<TSOMap> MakeMap(bool viaSlots)
{
    if (viaSlots)
        return std::make_unique<PlainDescendant>();
    return std::make_unique<TSOMap>();
}

// The label goes into failure messages, where the loop variable alone would not tell which of the
// two paths went wrong.
const char* PathName(bool viaSlots)
{
    return viaSlots ? "virtual slots" : "fused loops";
}

/// Everything a map holds, to show that a failed operation changed nothing.
struct MapState {
    // The defaulted operator== compares member by member with ==, so doubles must agree exactly. A
    // NaN weight would make a state unequal even to itself, so these snapshots only suit maps with
    // finite values.
    int xDim = 0, yDim = 0, inputDim = 0, nodeCount = 0, winner = 0;
    int gridType = 0;
    bool normalized = false;
    double alpha = 0, neighborhood = 0, correction = 0;
    std::vector<double> weights;
    std::vector<double> inputs;
    bool operator==(const MapState&) const = default;
};

// googletest finds this printer by its name and uses it when two states differ. It prints a
// summary instead of up to thousands of weights, so two unequal states can print alike when only
// weights, inputs or learning parameters differ.
void PrintTo(const MapState& s, std::ostream* os)
{
    *os << s.xDim << "x" << s.yDim << "x" << s.inputDim << " grid " << s.gridType << " winner " << s.winner
        << " weights " << s.weights.size();
}

// The matrix is flattened component by component: neuron n of component c lands at c * NodeCount +
// n. With 20 neurons, component 1 of neuron 3 is element 23. DrawnWeights and the weight block of
// the stream use the same order, so the vectors can be compared directly.
std::vector<double> WeightsOf(const TSOMap& m)
{
    std::vector<double> out;
    for (int c = 0; c < m.InputDim(); ++c)
        for (int n = 0; n < m.NodeCount(); ++n)
            out.push_back(m.Weights(c, n));
    return out;
}

// All values come through the public getters and nothing is drawn or computed, so taking a
// snapshot before and after an operation does not disturb what is being tested.
MapState StateOf(const TSOMap& m)
{
    MapState s;
    s.xDim = m.XDim();
    s.yDim = m.YDim();
    s.inputDim = m.InputDim();
    s.nodeCount = m.NodeCount();
    s.winner = m.Winner();
    s.gridType = m.GridType();
    s.normalized = m.Normalized();
    s.alpha = m.Alpha();
    s.neighborhood = m.Neighborhood();
    s.correction = m.Correction();
    s.weights = WeightsOf(m);
    for (int c = 0; c < m.InputDim(); ++c)
        s.inputs.push_back(m.Inputs(c));
    return s;
}

/// Sets the shape; every setter draws a fresh set of weights.
void Shape(TSOMap& m, int xDim, int yDim, int inputDim, TGridType grid, bool normalized)
{
    // The intermediate shapes consume random numbers too: going from the default 20x20x1 to 5x3x2
    // draws 100, 15, 30, 30 and 30 weights. A test that wants to predict later weights must
    // therefore read RandSeed after this call, and must set its own weights after it as well.
    m.setXDim(xDim);
    m.setYDim(yDim);
    m.setInputDim(inputDim);
    m.setGridType(grid);
    m.setNormalized(normalized);
}

/// The weights that `count` draws from the generator state `seed` give,
/// before any normalisation.
std::vector<double> DrawnWeights(std::uint32_t seed, int count)
{
    // The generator state is global. It is put back before returning, so computing an expectation
    // does not shift the draws of the map under test.
    const std::uint32_t saved = RandSeed;
    RandSeed = seed;
    std::vector<double> out;
    // A draw in [0, 1) becomes a weight in [-0.05, 0.05). The tests compare the results with ==,
    // so even an algebraically equal rewrite of this expression could break them in the last bit.
    for (int i = 0; i < count; ++i)
        out.push_back(Random() * 0.1 - 0.05);
    RandSeed = saved;
    return out;
}

QByteArray Saved(TSOMap& m)
{
    TMemoryStream s;
    m.SaveToStream(s);
    return s.Bytes();
}

/// Steps between every cell and `start`, found by walking the adjacency: on
/// a rectangle the eight surrounding cells; on the hexagonal grid (odd rows
/// shifted right) the two row neighbours and, in the rows above and below,
/// columns x and x+1 from an odd row, x-1 and x from an even row.
std::vector<int> GridDistancesFrom(int xDim, int yDim, TGridType grid, int start)
{
    // -1 marks a cell not reached yet; it also serves as the visited flag of the breadth-first
    // walk below.
    std::vector<int> dist(static_cast<std::size_t>(xDim * yDim), -1);
    std::deque<int> queue{start};
    dist[static_cast<std::size_t>(start)] = 0;
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        // Neurons are numbered row by row, so the column is the remainder and the row the quotient
        // of a division by the width.
        const int x = n % xDim;
        const int y = n / xDim;
        std::vector<std::pair<int, int>> next;
        // With diagonal steps allowed, the distance on a rectangle equals the larger of the column
        // and row differences.
        if (grid == gtRectangle) {
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0)
                        next.emplace_back(x + dx, y + dy);
        } else {
            next = {{x - 1, y}, {x + 1, y}};
            // In a grid 9 wide, neuron 9 is column 0 of odd row 1, so left is 0 and the cells
            // above it are neurons 0 and 1. Neuron 18 is column 0 of even row 2, so left is -1 and
            // only column 0, neuron 9, remains above it.
            const int left = (y % 2 == 1) ? x : x - 1;
            for (int dy : {-1, 1}) {
                next.emplace_back(left, y + dy);
                next.emplace_back(left + 1, y + dy);
            }
        }
        for (auto [nx, ny] : next) {
            // The test is made on the coordinates, before they become an index. Column -1 of row 1
            // would otherwise turn into the last cell of row 0 and join the two edges of the grid.
            if (nx < 0 || nx >= xDim || ny < 0 || ny >= yDim)
                continue;
            const auto k = static_cast<std::size_t>(ny * xDim + nx);
            // The queue hands out cells in order of distance, so the first visit already gives the
            // shortest path and later visits can be ignored.
            if (dist[k] < 0) {
                dist[k] = dist[static_cast<std::size_t>(n)] + 1;
                queue.push_back(static_cast<int>(k));
            }
        }
    }
    return dist;
}

/// The learning step done the straightforward way: one neuron after the
/// other, the grid distance from a walk over the cells.
struct ReferenceMap {
    // Members are initialised in the order of declaration. The vectors w and in take their size
    // from inputDim, so inputDim has to stay above them.
    int xDim, yDim, inputDim, nodeCount;
    TGridType grid;
    bool normalized;
    std::vector<std::vector<double>> w;
    std::vector<double> in;
    int winner = 0;
    double correction = 0.0;

    // This copies the map's weights and inputs as they are now. Any setter that redraws the
    // weights afterwards leaves the copy out of step, so it has to be built once the shape is
    // final.
    explicit ReferenceMap(const TSOMap& m)
        : xDim(m.XDim()), yDim(m.YDim()), inputDim(m.InputDim()), nodeCount(m.NodeCount()), grid(m.GridType()),
          normalized(m.Normalized()), w(static_cast<std::size_t>(inputDim)), in(static_cast<std::size_t>(inputDim))
    {
        for (int c = 0; c < inputDim; ++c) {
            in[c] = m.Inputs(c);
            for (int n = 0; n < nodeCount; ++n)
                w[c].push_back(m.Weights(c, n));
        }
    }

    void compute()
    {
        // The input is scaled in place, so train() later moves the weights towards the normalised
        // values and not towards the ones that were set.
        if (normalized) {
            double sum = 0.0;
            for (double v : in)
                sum += v * v;
            const double length = std::sqrt(sum);
            // An all-zero input has no direction; dividing by its length would turn every
            // component into NaN.
            if (length != 0.0)
                for (double& v : in)
                    v /= length;
        }
        // Neuron 0 is accepted unconditionally and later ones only when strictly nearer, so the
        // lowest index wins a tie.
        double best = 0.0;
        for (int n = 0; n < nodeCount; ++n) {
            double d = 0.0;
            for (int c = 0; c < inputDim; ++c)
                d += (in[c] - w[c][n]) * (in[c] - w[c][n]);
            if (n == 0 || d < best) {
                best = d;
                winner = n;
            }
        }
    }

    void train(double alpha, double radius)
    {
        // The reset comes before the early return, so a step with a negative radius reports a
        // correction of 0 and not the value of the step before.
        correction = 0.0;
        if (radius < 0.0)
            return;
        const std::vector<int> dist = GridDistancesFrom(xDim, yDim, grid, winner);
        for (int n = 0; n < nodeCount; ++n) {
            const int d = dist[n];
            // The limit is inclusive. Radius 0.5 gives 1.5, so neurons one step away are corrected
            // and those two steps away are not; radius 1 still includes distance 3.
            if (radius > 0.0 && d > 3.0 * radius)
                continue;
            if (radius == 0.0 && d != 0)
                continue;
            for (int c = 0; c < inputDim; ++c) {
                double delta;
                // Radius 0 needs its own formula: the winner's distance is 0 as well, and 0 / 0
                // would make its weights NaN.
                if (radius == 0.0) {
                    delta = (in[c] - w[c][n]) * alpha;
                } else {
                    const double q = d / radius;
                    // The factors are multiplied from left to right in this order. Regrouping them
                    // may change the last bit, and the results are compared for equality.
                    delta = std::exp(-(q * q)) * alpha * (in[c] - w[c][n]);
                }
                w[c][n] += delta;
                // The reported correction is the largest absolute change of a single weight, over
                // all neurons and components, and not a sum or a mean.
                if (std::fabs(delta) > correction)
                    correction = std::fabs(delta);
            }
        }
    }
};

} // namespace

/// Every test starts from the generator's initial state, so its maps do not
/// depend on the tests run before it.
class TSOMapTest : public ::testing::Test {
protected:
    void SetUp() override { RandSeed = 0; }
};

/// The map's fast loops in each vector build this CPU runs: every build
/// must give the bits of the per-neuron code.
class TSOMapBuildTest : public TSOMapTest, public ::testing::WithParamInterface<somkernels::TLevel> {
protected:
    // A level above the supported one is skipped before it is activated, so its instructions are
    // not executed on a CPU without them. The final assertion confirms that the requested build
    // was really selected; without it a test could pass while exercising a different one.
    void SetUp() override
    {
        TSOMapTest::SetUp();
        if (GetParam() > somkernels::Supported())
            GTEST_SKIP() << "this CPU does not run the build";
        somkernels::SetActive(GetParam());
        ASSERT_EQ(somkernels::Active(), GetParam());
    }
    // The active level outlives the test. Setting it back to the highest supported one keeps later
    // tests from running on whatever level the last parameter chose. TearDown also runs after a
    // skip in SetUp.
    void TearDown() override { somkernels::SetActive(somkernels::Supported()); }
};

// The lambda supplies the readable suffix of each test name. It calls everything that is not
// Baseline "Avx2", so a third level added to the values needs a name of its own here, because
// googletest refuses duplicate names.
INSTANTIATE_TEST_SUITE_P(Builds, TSOMapBuildTest,
                         ::testing::Values(somkernels::TLevel::Baseline, somkernels::TLevel::Avx2),
                         [](const ::testing::TestParamInfo<somkernels::TLevel>& info) {
                             return info.param == somkernels::TLevel::Baseline ? "Baseline" : "Avx2";
                         });

// ---------------------------------------------------------------------------
// Properties and building
// ---------------------------------------------------------------------------

TEST_F(TSOMapTest, NewMapHasFourHundredNeuronsOfOneComponent)
{
    TSOMap m;
    EXPECT_EQ(m.XDim(), 20);
    EXPECT_EQ(m.YDim(), 20);
    EXPECT_EQ(m.InputDim(), 1);
    EXPECT_EQ(m.NodeCount(), 400);
    EXPECT_EQ(m.GridType(), gtRectangle);
    EXPECT_FALSE(m.Normalized());
    EXPECT_EQ(m.Alpha(), 0.0);
    EXPECT_EQ(m.Neighborhood(), 0.0);
    EXPECT_EQ(m.Correction(), 0.0);
    EXPECT_EQ(m.Winner(), 0);
    EXPECT_EQ(m.XWin(), 0);
    EXPECT_EQ(m.YWin(), 0);
    EXPECT_EQ(m.Inputs(0), 0.0);
    // The lower bound is inclusive and the upper one exclusive, as follows from scaling a draw in
    // [0, 1).
    for (int n = 0; n < m.NodeCount(); ++n) {
        EXPECT_GE(m.Weights(0, n), -0.05) << n;
        EXPECT_LT(m.Weights(0, n), 0.05) << n;
    }
}

// The QPointer turns null when the object it watches is destroyed, so the test can see the
// deletion without touching freed memory. The map is created with a bare new because its owner is
// to delete it.
TEST_F(TSOMapTest, OwnerFreesTheMap)
{
    auto owner = std::make_unique<TComponent>();
    QPointer<TSOMap> m = new TSOMap(owner.get());
    EXPECT_EQ(m->Owner(), owner.get());
    owner.reset();
    EXPECT_TRUE(m.isNull());
}

// The setters and getters are held as member pointers, so the range tests run the same steps for
// all three dimensions.
struct DimSetter {
    const char* name;
    void (TSOMap::*set)(int);
    int (TSOMap::*get)() const;
    // The prefix is stored separately because it cannot be built from the name: the message for
    // InputDim says "InpDim".
    const char* messagePrefix;
};

const DimSetter DimSetters[] = {
    {"XDim", &TSOMap::setXDim, &TSOMap::XDim, "XDim value "},
    {"YDim", &TSOMap::setYDim, &TSOMap::YDim, "YDim value "},
    {"InputDim", &TSOMap::setInputDim, &TSOMap::InputDim, "InpDim value "},
};

TEST_F(TSOMapTest, DimensionSettersRejectValuesOutsideTheRange)
{
    for (const DimSetter& s : DimSetters) {
        // 0 and 201 lie directly outside the range 1 to 200, and -3 shows that a negative number
        // is reported with its sign.
        for (int value : {0, 201, -3}) {
            TSOMap m;
            Shape(m, 6, 4, 3, gtHexagonal, false);
            const MapState before = StateOf(m);
            // Read after Shape, which draws weights itself. The comparison below then proves that
            // the range check comes before any draw, so a rejected value leaves the random
            // sequence untouched.
            const std::uint32_t seed = RandSeed;
            EXPECT_EQ(MessageText([&] { (m.*s.set)(value); }),
                      s.messagePrefix + std::to_string(value) + " out of bounds")
                << s.name;
            EXPECT_EQ(StateOf(m), before) << s.name << " " << value;
            EXPECT_EQ(RandSeed, seed) << s.name << " drew weights for " << value;
        }
    }
}

// Both ends of the range belong to it. Besides the getter, the test checks that everything
// depending on the size has followed: the neuron count, the stream and the input vector.
TEST_F(TSOMapTest, DimensionSettersAcceptTheBounds)
{
    for (const DimSetter& s : DimSetters) {
        for (int value : {1, 200}) {
            TSOMap m;
            (m.*s.set)(value);
            EXPECT_EQ((m.*s.get)(), value) << s.name;
            EXPECT_EQ(m.NodeCount(), m.XDim() * m.YDim()) << s.name;
            // A saved map is a header of 42 bytes plus 8 bytes per weight. With XDim 200 and the
            // default YDim 20 that is 42 + 8 * 4000 = 32042.
            EXPECT_EQ(Saved(m).size(), 42 + 8 * m.InputDim() * m.NodeCount()) << s.name;
            // Reading the last component raises an error if the input vector was not resized along
            // with InputDim.
            EXPECT_EQ(m.Inputs(m.InputDim() - 1), 0.0) << s.name;
        }
    }
}

TEST_F(TSOMapTest, GridTypeSetterRejectsAnUnknownValue)
{
    TSOMap m;
    const MapState before = StateOf(m);
    // The two valid grid types have the values 0 and 1, so 2 is the first one outside the
    // enumeration.
    EXPECT_EQ(MessageText([&] { m.setGridType(static_cast<TGridType>(2)); }), "GridType value 2 out of bounds");
    EXPECT_EQ(StateOf(m), before);
}

// Assigning a property its present value is not a shortcut: the map is rebuilt all the same. Code
// that sets properties after training therefore loses the trained weights.
TEST_F(TSOMapTest, EverySetterDrawsNewWeightsEvenForTheSameValue)
{
    const std::pair<const char*, std::function<void(TSOMap&)>> setters[] = {
        {"Normalized", [](TSOMap& m) { m.setNormalized(m.Normalized()); }},
        {"XDim", [](TSOMap& m) { m.setXDim(m.XDim()); }},
        {"YDim", [](TSOMap& m) { m.setYDim(m.YDim()); }},
        {"InputDim", [](TSOMap& m) { m.setInputDim(m.InputDim()); }},
        {"GridType", [](TSOMap& m) { m.setGridType(m.GridType()); }},
    };
    for (const auto& [name, set] : setters) {
        TSOMap m;
        Shape(m, 5, 3, 2, gtHexagonal, false);
        const std::vector<double> before = WeightsOf(m);
        const std::uint32_t seed = RandSeed;
        set(m);
        // The state after the setter is kept before anything else can draw, as it is the end point
        // that the replay below has to reach.
        const std::uint32_t after = RandSeed;
        // One draw per weight, all neurons of component 0 first, and no more.
        EXPECT_EQ(WeightsOf(m), DrawnWeights(seed, 2 * 15)) << name;
        EXPECT_NE(WeightsOf(m), before) << name;
        // Equal weights alone would not reveal a surplus draw at the end. Replaying exactly 30
        // draws from the old state and arriving at the same generator state does.
        RandSeed = seed;
        for (int i = 0; i < 2 * 15; ++i)
            Random();
        EXPECT_EQ(RandSeed, after) << name;
    }
}

TEST_F(TSOMapTest, NormalizedScalesAllWeightsTogetherToUnitLength)
{
    TSOMap m;
    Shape(m, 25, 20, 14, gtHexagonal, false);
    // Taken directly before setNormalized, so DrawnWeights can reproduce the values the map drew
    // before dividing them.
    const std::uint32_t seed = RandSeed;
    m.setNormalized(true);
    const std::vector<double> raw = DrawnWeights(seed, 14 * 500);
    const std::vector<double> w = WeightsOf(m);
    double sum = 0.0;
    for (double v : w)
        sum += v * v;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // One common divisor for the whole matrix, not one per neuron.
    const double scale = w[0] / raw[0];
    for (std::size_t i = 0; i < w.size(); ++i) {
        // A raw weight of 0 stays 0 and its ratio would be 0 / 0, which says nothing about the
        // divisor.
        if (raw[i] == 0.0)
            continue;
        EXPECT_NEAR(w[i] / raw[i], scale, 1e-9 * scale) << i;
    }
    // The squares of all 500 neurons add up to 1, so a single neuron has a length of roughly
    // sqrt(1/500), about 0.045. Normalising each neuron by itself would give 1 here and fail the
    // limit of 0.2.
    double neuron = 0.0;
    for (int c = 0; c < 14; ++c)
        neuron += m.Weights(c, 123) * m.Weights(c, 123);
    EXPECT_LT(std::sqrt(neuron), 0.2);
}

TEST_F(TSOMapTest, NormalizingAnAllZeroMatrixLeavesItZero)
{
    // The state whose next draw is exactly 0.5, which gives the weight 0.
    std::uint32_t inverse = 134775813u;
    // Each pass doubles the number of correct low bits of the inverse modulo 2^32. An odd number
    // is its own inverse modulo 8, so the start has 3 correct bits and the passes give 6, 12, 24
    // and then all 32; the fifth changes nothing.
    for (int i = 0; i < 5; ++i)
        inverse *= 2u - 134775813u * inverse;
    // This solves seed * 134775813 + 1 = 0x80000000 modulo 2^32. Half of the 32-bit range read as
    // a fraction is 0.5, and 0.5 * 0.1 - 0.05 is exactly 0.
    const std::uint32_t seed = (0x80000000u - 1u) * inverse;

    TSOMap m;
    // With one neuron of one component a single draw decides the whole matrix. Each setter draws
    // again, so the prepared state has to be set before each of the two calls.
    Shape(m, 1, 1, 1, gtRectangle, false);
    RandSeed = seed;
    m.setNormalized(false);
    // This checks the premise: if the prepared state did not give a zero weight, the normalised
    // case below would prove nothing.
    ASSERT_EQ(m.Weights(0, 0), 0.0);
    RandSeed = seed;
    m.setNormalized(true);
    EXPECT_EQ(m.Weights(0, 0), 0.0);
}

// The generator state is the only source of variation in a new map. The saved bytes are compared
// too, since == on doubles would not tell 0.0 from -0.0.
TEST_F(TSOMapTest, SameGeneratorStateGivesIdenticalMaps)
{
    auto build = [] {
        auto m = std::make_unique<TSOMap>();
        Shape(*m, 7, 5, 3, gtHexagonal, true);
        return m;
    };
    RandSeed = 0;
    auto first = build();
    RandSeed = 0;
    auto second = build();
    EXPECT_EQ(StateOf(*first), StateOf(*second));
    EXPECT_EQ(Saved(*first), Saved(*second));
}

TEST_F(TSOMapTest, NodeCoordinatesAndTheirIndexErrors)
{
    TSOMap m;
    m.setXDim(25);
    m.setYDim(20);
    // With 25 columns, 26 = 1 * 25 + 1 is column 1 of row 1, and 499 = 19 * 25 + 24 is the last
    // cell.
    EXPECT_EQ(m.NodeX(26), 1);
    EXPECT_EQ(m.NodeY(26), 1);
    EXPECT_EQ(m.NodeX(499), 24);
    EXPECT_EQ(m.NodeY(499), 19);
    for (int index : {500, -1}) {
        const std::string expected = "Node index " + std::to_string(index) + " out of bounds";
        EXPECT_EQ(MessageText([&] { m.NodeX(index); }), expected);
        EXPECT_EQ(MessageText([&] { m.NodeY(index); }), expected);
    }
}

// The values c + 0.5 are exact in binary, so they can be compared with ==. The closing loop shows
// that the rejected 9.0 did not land in a neighbouring component.
TEST_F(TSOMapTest, InputIndexErrorsStoreNothing)
{
    TSOMap m;
    m.setInputDim(3);
    for (int c = 0; c < 3; ++c)
        m.setInputs(c, c + 0.5);
    for (int index : {3, -1}) {
        const std::string expected = "Input index " + std::to_string(index) + " out of bounds";
        EXPECT_EQ(MessageText([&] { m.Inputs(index); }), expected);
        EXPECT_EQ(MessageText([&] { m.setInputs(index, 9.0); }), expected);
    }
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(m.Inputs(c), c + 0.5);
}

// Resizing redraws the weights but carries over the inputs that still fit, and new components
// start at 0.
TEST_F(TSOMapTest, RaisingInputDimKeepsTheFirstInputs)
{
    TSOMap m;
    m.setInputDim(2);
    m.setInputs(0, 1.5);
    m.setInputs(1, -2.0);
    m.setInputDim(3);
    EXPECT_EQ(m.Inputs(0), 1.5);
    EXPECT_EQ(m.Inputs(1), -2.0);
    EXPECT_EQ(m.Inputs(2), 0.0);
    // A component dropped by a smaller size comes back as 0.
    m.setInputDim(1);
    m.setInputDim(2);
    EXPECT_EQ(m.Inputs(0), 1.5);
    EXPECT_EQ(m.Inputs(1), 0.0);
}

TEST_F(TSOMapTest, WinnerCoordinatesFollowTheRowMajorNumbering)
{
    TSOMap m;
    m.setXDim(25);
    m.setYDim(20);
    m.setInputs(0, 0.5);
    // Drawn weights stay below 0.05 in size, so a weight of 0.5 makes neuron 26 the only exact
    // match for the input.
    m.setWeights(0, 26, 0.5);
    m.Compute();
    EXPECT_EQ(m.Winner(), 26);
    EXPECT_EQ(m.XWin(), 1);
    EXPECT_EQ(m.YWin(), 1);
    // The winner survives a rebuild, even one that makes it stale.
    m.setXDim(2);
    EXPECT_EQ(m.Winner(), 26);
    // The coordinates are derived from the stored index and the current width: 26 % 2 = 0 and 26 /
    // 2 = 13. The same winner was column 1 of row 1 while the map was 25 wide.
    EXPECT_EQ(m.XWin(), 0);
    EXPECT_EQ(m.YWin(), 13);
}

// ---------------------------------------------------------------------------
// Grid distance
// ---------------------------------------------------------------------------

TEST_F(TSOMapTest, CalcCoreDstDocumentedCases)
{
    struct Case {
        TGridType grid;
        int a, b, expected;
    };
    // The indices refer to a 9x9 map. On the rectangle, 0 to 20 goes from (0,0) to (2,2), two
    // diagonal steps. On the hexagonal grid, 18 to 2 goes from (0,2) to (2,0): over (0,1) to (1,0)
    // in two steps, then one along the row, three in all.
    const Case cases[] = {
        {gtRectangle, 0, 10, 1}, {gtRectangle, 0, 20, 2}, {gtRectangle, 0, 8, 8}, {gtRectangle, 80, 0, 8},
        {gtRectangle, 4, 4, 0},  {gtHexagonal, 9, 0, 1},  {gtHexagonal, 9, 1, 1}, {gtHexagonal, 9, 2, 2},
        {gtHexagonal, 18, 9, 1}, {gtHexagonal, 18, 10, 2}, {gtHexagonal, 18, 0, 2}, {gtHexagonal, 18, 1, 2},
        {gtHexagonal, 18, 2, 3}, {gtHexagonal, 8, 17, 1}, {gtHexagonal, 8, 16, 1}, {gtHexagonal, 7, 17, 2},
    };
    TSOMap m;
    m.setXDim(9);
    m.setYDim(9);
    for (const Case& c : cases) {
        m.setGridType(c.grid);
        EXPECT_EQ(m.CalcCoreDst(c.a, c.b), c.expected) << c.grid << ": " << c.a << "-" << c.b;
    }
}

TEST_F(TSOMapTest, CalcCoreDstCountsTheStepsOfTheGrid)
{
    // The map's distance is checked for every pair of neurons against the walk over the cells. A
    // start in each row covers odd and even rows, whose neighbours differ on the hexagonal grid,
    // and the second assertion demands the same distance in both directions.
    for (TGridType grid : {gtRectangle, gtHexagonal}) {
        TSOMap m;
        Shape(m, 7, 6, 1, grid, false);
        for (int a = 0; a < m.NodeCount(); ++a) {
            const std::vector<int> steps = GridDistancesFrom(7, 6, grid, a);
            for (int b = 0; b < m.NodeCount(); ++b) {
                EXPECT_EQ(m.CalcCoreDst(a, b), steps[b]) << grid << ": " << a << "-" << b;
                EXPECT_EQ(m.CalcCoreDst(b, a), m.CalcCoreDst(a, b)) << grid << ": " << a << "-" << b;
            }
        }
    }
}

TEST_F(TSOMapTest, CalcCoreDstRejectsIndicesOutsideTheMap)
{
    TSOMap m;
    m.setXDim(5);
    m.setYDim(2);
    // Both arguments are invalid here, as the ten neurons end at index 9. The message names -1, so
    // the first argument is checked first.
    EXPECT_EQ(MessageText([&] { m.CalcCoreDst(-1, 10); }), "Node index -1 out of bounds");
    EXPECT_EQ(MessageText([&] { m.CalcCoreDst(10, 0); }), "Node index 10 out of bounds");
    EXPECT_EQ(MessageText([&] { m.CalcCoreDst(3, 10); }), "Node index 10 out of bounds");
    EXPECT_EQ(MessageText([&] { m.CalcCoreDst(0, -2); }), "Node index -2 out of bounds");
}

// ---------------------------------------------------------------------------
// Winner search
// ---------------------------------------------------------------------------

TEST_F(TSOMapTest, ComputeGivesATieToTheLowestIndex)
{
    struct Case {
        std::vector<std::pair<int, double>> weights; // the others are 0.2
        int winner;
    };
    // The inputs of a new map are 0, so 0.1 and -0.1 both give the squared distance 0.01 and tie,
    // while the others have 0.04. The second case swaps the signs to show that only the index
    // decides. In the case without special weights all ten neurons tie and neuron 0 wins.
    const Case cases[] = {
        {{{3, 0.1}, {7, -0.1}}, 3},
        {{{7, 0.1}, {3, -0.1}}, 3},
        {{{0, -0.1}, {3, 0.1}, {9, 0.1}}, 0},
        {{{9, 0.1}}, 9},
        {{}, 0},
    };
    for (bool viaSlots : {false, true}) {
        for (const Case& c : cases) {
            auto m = MakeMap(viaSlots);
            Shape(*m, 5, 2, 1, gtRectangle, false);
            for (int n = 0; n < 10; ++n)
                m->setWeights(0, n, 0.2);
            for (auto [n, w] : c.weights)
                m->setWeights(0, n, w);
            m->Compute();
            EXPECT_EQ(m->Winner(), c.winner) << PathName(viaSlots);
        }
    }
}

/// The scan of the documented winner search over the neurons other than
/// `except`: the first candidate, replaced by every later one strictly
/// nearer.
int PlainNearest(const TSOMap& m, const std::vector<double>& in, int except)
{
    // -1 is also the answer when no candidate is left, as in a map of one neuron with except set
    // to 0. Passing -1 as except leaves out nobody.
    int best = -1;
    double bestDistance = 0.0;
    for (int n = 0; n < m.NodeCount(); ++n) {
        if (n == except)
            continue;
        double d = 0.0;
        for (int c = 0; c < m.InputDim(); ++c)
            d += (in[c] - m.Weights(c, n)) * (in[c] - m.Weights(c, n));
        // The first candidate is taken even if its distance is NaN. Comparisons with NaN are
        // false, so it then stays the winner, and a later NaN cannot displace a number. The map's
        // search has to reproduce this as well.
        if (best < 0 || d < bestDistance) {
            best = n;
            bestDistance = d;
        }
    }
    return best;
}

/// The squared distance of neuron n, summed over the components in order.
double PlainDistance(const TSOMap& m, const std::vector<double>& in, int n)
{
    double d = 0.0;
    for (int c = 0; c < m.InputDim(); ++c)
        d += (in[c] - m.Weights(c, n)) * (in[c] - m.Weights(c, n));
    return d;
}

TEST_P(TSOMapBuildTest, WinnerSearchMatchesThePlainScanOnTiesAndNonFiniteDistances)
{
    // Weights from a few values make many equal distances, in every lane and
    // block of the search; some neurons read NaN, infinite or overflowing.
    const double values[] = {-0.1, 0.0, 0.1};
    // The square of 1e200 exceeds the range of a double and becomes infinity, so that weight is
    // finite while its distance is not.
    const double odd[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e200};
    // The neuron counts are 1, 2, 15, 16, 17, 40, 500 and 63. They include counts just below, at
    // and just above 16, so a search working in blocks also has to handle incomplete ones.
    const int sizes[][2] = {{1, 1}, {2, 1}, {5, 3}, {4, 4}, {17, 1}, {8, 5}, {25, 20}, {7, 9}};
    // The fixed seed makes the random cases repeatable, so the size, count and trial in a failure
    // message are enough to find the case again.
    std::mt19937 gen(2024);
    int cases = 0;
    for (const auto& size : sizes) {
        for (int oddCount : {0, 1, 3}) {
            for (int trial = 0; trial < 12; ++trial) {
                TSOMap m;
                Shape(m, size[0], size[1], 2, gtRectangle, false);
                const int nodes = m.NodeCount();
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < nodes; ++n)
                        m.setWeights(c, n, values[gen() % 3]);
                for (int k = 0; k < oddCount; ++k)
                    m.setWeights(static_cast<int>(gen() % 2), static_cast<int>(gen() % nodes), odd[gen() % 4]);
                if (oddCount == 3 && trial == 0) // the first neuron NaN
                    m.setWeights(0, 0, std::nan(""));
                if (oddCount == 3 && trial == 1) // no distance below infinity
                    for (int n = 0; n < nodes; ++n)
                        m.setWeights(1, n, HUGE_VAL);
                const std::vector<double> in = {values[gen() % 3], values[gen() % 3]};
                m.setInputs(0, in[0]);
                m.setInputs(1, in[1]);
                m.Compute();
                const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " odd "
                                          + std::to_string(oddCount) + " trial " + std::to_string(trial);
                ASSERT_EQ(m.Winner(), PlainNearest(m, in, -1)) << where;
                // The one-pass search of winner, distance and runner-up.
                double distance = -1.0;
                // Neither starting value is a possible result: a distance is not negative, and -1
                // is the regular answer for a missing runner-up. An output the call did not write
                // would therefore show up.
                int second = -2;
                ASSERT_EQ(m.NearestTwo(in.data(), distance, second), m.Winner()) << where;
                ASSERT_EQ(second, PlainNearest(m, in, m.Winner())) << where;
                const double plain = PlainDistance(m, in, m.Winner());
                // NaN is unequal to itself and its bits may vary, so only the fact that it is NaN
                // is compared. All other distances must agree in every bit.
                if (std::isnan(plain))
                    ASSERT_TRUE(std::isnan(distance)) << where;
                else
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(distance), std::bit_cast<std::uint64_t>(plain)) << where;
                // The list covers no exclusion, both ends, the middle and the winner itself. In a
                // map of one neuron, index 1 lies outside and excludes nobody, while 0 leaves no
                // candidate.
                for (int except : {-1, 0, 1, nodes / 2, nodes - 1, m.Winner()}) {
                    ASSERT_EQ(m.Nearest(in.data(), except), PlainNearest(m, in, except))
                        << where << " except " << except;
                    ++cases;
                }
            }
        }
    }
    // 8 sizes, 3 counts, 12 trials and 6 exclusions make 1728 cases. The check catches loops that
    // were shortened until hardly anything is tested.
    EXPECT_GT(cases, 1000);
}

TEST_F(TSOMapTest, ComputeNormalizesTheInputInPlace)
{
    for (bool viaSlots : {false, true}) {
        for (bool normalized : {true, false}) {
            auto m = MakeMap(viaSlots);
            Shape(*m, 4, 3, 2, gtRectangle, normalized);
            // The input (3, 4) has length 5 and becomes (0.6, 0.8), which neuron 5 matches
            // exactly; unscaled it matches neuron 7. The winner thus shows whether the search used
            // the scaled input. The weights are set after Shape, which would overwrite them.
            m->setWeights(0, 5, 0.6);
            m->setWeights(1, 5, 0.8);
            m->setWeights(0, 7, 3.0);
            m->setWeights(1, 7, 4.0);
            m->setInputs(0, 3.0);
            m->setInputs(1, 4.0);
            m->Compute();
            EXPECT_EQ(m->Inputs(0), normalized ? 0.6 : 3.0) << PathName(viaSlots);
            EXPECT_EQ(m->Inputs(1), normalized ? 0.8 : 4.0) << PathName(viaSlots);
            EXPECT_EQ(m->Winner(), normalized ? 5 : 7) << PathName(viaSlots);
        }
    }
}

TEST_F(TSOMapTest, ComputeLeavesAZeroInputAsItIs)
{
    for (bool viaSlots : {false, true}) {
        auto m = MakeMap(viaSlots);
        Shape(*m, 4, 3, 2, gtHexagonal, true);
        // The inputs are still 0 from construction, so neuron 8 is at distance 0 and wins. Were
        // the input divided by its zero length, all distances would be NaN and the search would
        // stay at neuron 0.
        m->setWeights(0, 8, 0.0);
        m->setWeights(1, 8, 0.0);
        m->Compute();
        EXPECT_EQ(m->Inputs(0), 0.0) << PathName(viaSlots);
        EXPECT_EQ(m->Inputs(1), 0.0) << PathName(viaSlots);
        EXPECT_EQ(m->Winner(), 8) << PathName(viaSlots);
    }
}

// ---------------------------------------------------------------------------
// Correction
// ---------------------------------------------------------------------------

TEST_F(TSOMapTest, TrainCorrectsUpToThreeRadiiAndNoFurther)
{
    // One row of nine neurons with the winner in column 0: neuron d lies d
    // steps away on either grid. A factor of 0 marks an untouched neuron.
    struct Case {
        double radius;
        std::vector<double> factors;
    };
    // Each factor is exp(-(d / radius)^2) for distance d. Radius 2 reaches 3 * 2 = 6 steps, where
    // the factor is exp(-9); the neurons at 7 and 8 steps are left out.
    const Case cases[] = {
        {1.0, {1.0, std::exp(-1.0), std::exp(-4.0), std::exp(-9.0), 0, 0, 0, 0, 0}},
        {0.5, {1.0, std::exp(-4.0), 0, 0, 0, 0, 0, 0, 0}},
        {2.0, {1.0, std::exp(-0.25), std::exp(-1.0), std::exp(-2.25), std::exp(-4.0), std::exp(-6.25), std::exp(-9.0),
               0, 0}},
    };
    const double alpha = 0.375;
    const double input = 0.5;
    for (bool viaSlots : {false, true}) {
        for (TGridType grid : {gtRectangle, gtHexagonal}) {
            for (const Case& c : cases) {
                auto m = MakeMap(viaSlots);
                Shape(*m, 9, 1, 1, grid, false);
                // Next to drawn weights of at most 0.05, a weight of 0.4 is by far the nearest to
                // the input 0.5, which puts the winner in column 0.
                m->setWeights(0, 0, 0.4);
                m->setInputs(0, input);
                m->Compute();
                ASSERT_EQ(m->Winner(), 0);
                const std::vector<double> before = WeightsOf(*m);
                m->setAlpha(alpha);
                m->setNeighborhood(c.radius);
                m->Train();
                double largest = 0.0;
                for (int n = 0; n < 9; ++n) {
                    const double f = c.factors[n];
                    // The product is formed in the same order as in the learning step, since the
                    // weights are compared for equality without a tolerance.
                    const double delta = f * alpha * (input - before[n]);
                    EXPECT_EQ(m->Weights(0, n), f == 0 ? before[n] : before[n] + delta)
                        << PathName(viaSlots) << " radius " << c.radius << " neuron " << n;
                    largest = std::max(largest, std::fabs(delta));
                }
                EXPECT_EQ(m->Correction(), largest) << PathName(viaSlots) << " radius " << c.radius;
            }
        }
    }
}

TEST_F(TSOMapTest, TrainWithoutRateOrWithNegativeRadiusChangesNothing)
{
    // Either a rate of 0 or a negative radius is enough to suppress the step; -0.001 shows that
    // the sign counts and not the size.
    const std::pair<double, double> cases[] = {{0.0, 2.0}, {0.0, 0.0}, {0.5, -1.0}, {0.5, -0.001}};
    for (bool viaSlots : {false, true}) {
        for (auto [alpha, radius] : cases) {
            auto m = MakeMap(viaSlots);
            Shape(*m, 6, 5, 3, gtHexagonal, false);
            for (int c = 0; c < 3; ++c)
                m->setInputs(c, 0.3 * (c + 1));
            m->Compute();
            // One effective step comes first so that Correction is above 0. Only then does the 0.0
            // checked at the end prove that an ineffective step resets it and does not keep the
            // old value.
            m->setAlpha(0.5);
            m->setNeighborhood(1.0);
            m->Train();
            ASSERT_GT(m->Correction(), 0.0);
            const std::vector<double> before = WeightsOf(*m);
            m->setAlpha(alpha);
            m->setNeighborhood(radius);
            m->Train();
            EXPECT_EQ(WeightsOf(*m), before) << PathName(viaSlots) << " " << alpha << " " << radius;
            EXPECT_EQ(m->Correction(), 0.0) << PathName(viaSlots) << " " << alpha << " " << radius;
        }
    }
}

TEST_F(TSOMapTest, TrainMovesTheWinnerByExactlyAlpha)
{
    for (bool viaSlots : {false, true}) {
        // The winner's distance is 0, so its factor is exp(0) = 1 for any positive radius and the
        // radius cancels out. Radius 0 takes the separate formula and has to give the same result.
        for (double radius : {0.0, 0.5, 2.0, 50.0}) {
            auto m = MakeMap(viaSlots);
            Shape(*m, 6, 5, 3, gtHexagonal, false);
            for (int c = 0; c < 3; ++c)
                m->setInputs(c, 1.0 - c);
            m->Compute();
            const int w = m->Winner();
            std::vector<double> before;
            for (int c = 0; c < 3; ++c)
                before.push_back(m->Weights(c, w));
            m->setAlpha(0.25);
            m->setNeighborhood(radius);
            m->Train();
            EXPECT_EQ(m->Winner(), w);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(m->Weights(c, w), before[c] + 0.25 * (m->Inputs(c) - before[c]))
                    << PathName(viaSlots) << " radius " << radius;
        }
    }
}

TEST_F(TSOMapTest, ZeroRadiusCorrectsTheWinnerOnly)
{
    for (bool viaSlots : {false, true}) {
        auto m = MakeMap(viaSlots);
        Shape(*m, 5, 4, 2, gtRectangle, false);
        m->setInputs(0, 0.7);
        m->setInputs(1, -0.2);
        m->Compute();
        const int w = m->Winner();
        const std::vector<double> before = WeightsOf(*m);
        m->setAlpha(0.5);
        m->setNeighborhood(0.0);
        m->Train();
        double largest = 0.0;
        for (int c = 0; c < 2; ++c) {
            for (int n = 0; n < 20; ++n) {
                // WeightsOf stores the 20 neurons of component 0 first, then those of component 1.
                const double old = before[c * 20 + n];
                if (n != w) {
                    EXPECT_EQ(m->Weights(c, n), old) << PathName(viaSlots) << " neuron " << n;
                    continue;
                }
                const double delta = (m->Inputs(c) - old) * 0.5;
                EXPECT_EQ(m->Weights(c, n), old + delta) << PathName(viaSlots);
                largest = std::max(largest, std::fabs(delta));
            }
        }
        EXPECT_EQ(m->Correction(), largest) << PathName(viaSlots);
    }
}

TEST_F(TSOMapTest, TrainAroundAStaleWinnerRaisesAndChangesNothing)
{
    for (bool viaSlots : {false, true}) {
        auto m = MakeMap(viaSlots);
        Shape(*m, 5, 5, 1, gtRectangle, false);
        m->setInputs(0, 0.9);
        // Neuron 24 is the last of the 5x5 map. After setXDim(2) only 10 neurons are left, so the
        // remembered winner points outside the map.
        m->setWeights(0, 24, 0.9);
        m->Compute();
        ASSERT_EQ(m->Winner(), 24);
        m->setXDim(2);
        m->setAlpha(0.5);
        m->setNeighborhood(1.0);
        // Taken after the setters, which change the state themselves, so the comparison covers the
        // failed Train alone.
        const MapState before = StateOf(*m);
        EXPECT_EQ(MessageText([&] { m->Train(); }), "Node index 24 out of bounds") << PathName(viaSlots);
        EXPECT_EQ(StateOf(*m), before) << PathName(viaSlots);
        // A negative radius returns before the distance is asked for.
        m->setNeighborhood(-1.0);
        // MessageText answers "(no exception)" when the call returns normally.
        EXPECT_EQ(MessageText([&] { m->Train(); }), "(no exception)") << PathName(viaSlots);
    }
}

TEST_F(TSOMapTest, CorrectNeuronRejectsANeuronOutsideTheMap)
{
    TSOMap m;
    Shape(m, 5, 2, 2, gtHexagonal, false);
    // With a rate and radius above 0, a correction that did go through would alter weights and
    // Correction, so the unchanged state means something.
    m.setAlpha(0.5);
    m.setNeighborhood(1.0);
    const MapState before = StateOf(m);
    EXPECT_EQ(MessageText([&] { m.CorrectNeuron(10); }), "Node index 10 out of bounds");
    EXPECT_EQ(MessageText([&] { m.CorrectNeuron(-1); }), "Node index -1 out of bounds");
    EXPECT_EQ(StateOf(m), before);
}

// ---------------------------------------------------------------------------
// Overridden operations are used by the ones that call them
// ---------------------------------------------------------------------------

namespace {

/// Distance by index alone: the neuron nearest to `target` wins.
class IndexDistanceMap : public TSOMap {
public:
    // The override ignores weights and inputs, so a winner found by the ordinary distance would
    // give itself away. It also notes the order in which the neurons are asked.
    double CalcDist(int n) override
    {
        calls.push_back(n);
        return std::abs(n - target);
    }
    int target = 7;
    std::vector<int> calls;
};

/// Every neuron is the winner's neighbour.
class FlatGridMap : public TSOMap {
public:
    int CalcCoreDst(int, int) override { return 0; }
};

/// Records the neurons Train asks for; corrects them only while `pass`.
class RecordingMap : public TSOMap {
public:
    // Train is observed through this override. With pass off the base class is not called, so no
    // weight is changed and no correction is recorded.
    void CorrectNeuron(int n) override
    {
        calls.push_back(n);
        if (pass)
            TSOMap::CorrectNeuron(n);
    }
    bool pass = true;
    std::vector<int> calls;
};

// Gives 0 to count - 1 in ascending order, the expected record when each neuron is visited once.
std::vector<int> Iota(int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(i);
    return out;
}

} // namespace

TEST_F(TSOMapTest, ComputeAsksTheOverriddenCalcDist)
{
    IndexDistanceMap m;
    Shape(m, 5, 3, 2, gtRectangle, false);
    // The record starts empty here, so that only the calls made by Compute are counted.
    m.calls.clear();
    m.Compute();
    EXPECT_EQ(m.Winner(), 7);
    EXPECT_EQ(m.calls, Iota(15));
}

TEST_F(TSOMapTest, TrainUsesTheOverriddenCalcCoreDst)
{
    FlatGridMap m;
    Shape(m, 9, 1, 1, gtRectangle, false);
    m.setInputs(0, 0.5);
    // Neuron 0 matches the input exactly and becomes the winner, at one end of the row.
    m.setWeights(0, 0, 0.5);
    m.Compute();
    const std::vector<double> before = WeightsOf(m);
    m.setAlpha(0.25);
    // By real grid distances radius 1 ends after three steps and neurons 4 to 8 would keep their
    // weights. They only move by the full rate if Train uses the overridden distance.
    m.setNeighborhood(1.0);
    m.Train();
    // Neuron 8 lies eight steps away on the grid, but the override says 0.
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ(m.Weights(0, n), before[n] + 1.0 * 0.25 * (0.5 - before[n])) << n;
}

TEST_F(TSOMapTest, TrainAsksTheOverriddenCorrectNeuronForEveryNeuron)
{
    RecordingMap m;
    Shape(m, 4, 3, 2, gtHexagonal, false);
    m.setInputs(0, 0.8);
    m.Compute();
    m.setAlpha(0.5);
    m.setNeighborhood(1.0);
    m.Train();
    // All twelve neurons are asked, whatever their distance from the winner: on this path the cut
    // at three radii is made inside CorrectNeuron and not in Train.
    EXPECT_EQ(m.calls, Iota(12));
    ASSERT_GT(m.Correction(), 0.0);
    const std::vector<double> before = WeightsOf(m);
    m.calls.clear();
    // With the corrections suppressed, the value of the step before would remain visible if Train
    // did not set Correction to 0 on its own.
    m.pass = false;
    m.Train();
    EXPECT_EQ(m.calls, Iota(12));
    EXPECT_EQ(m.Correction(), 0.0);
    EXPECT_EQ(WeightsOf(m), before);
}

// ---------------------------------------------------------------------------
// The fused loops give the bits of the per-neuron loop
// ---------------------------------------------------------------------------

TEST_P(TSOMapBuildTest, LearningStepsMatchThePerNeuronLoopBitForBit)
{
    struct Layout {
        int xDim, yDim, inputDim;
        TGridType grid;
        bool normalized;
    };
    // Beside ordinary grids of both types there are a single column, a single row and a single
    // neuron, where most or all neighbours are missing. Two shapes are normalised, so the scaling
    // of the input is compared too.
    const Layout shapes[] = {
        {9, 7, 3, gtRectangle, false}, {7, 6, 5, gtHexagonal, false}, {25, 20, 14, gtHexagonal, false},
        {13, 11, 4, gtRectangle, true}, {8, 9, 2, gtHexagonal, true}, {1, 9, 3, gtHexagonal, false},
        {11, 1, 3, gtRectangle, false}, {1, 1, 2, gtHexagonal, false},
    };
    int caseNo = 0;
    for (bool viaSlots : {false, true}) {
        for (const Layout& s : shapes) {
            // Three radii reach 0, 1, 9 and 36 steps. The first corrects the winner alone, and the
            // last covers the whole of every grid in the list.
            for (double radius : {0.0, 0.5, 3.0, 12.0}) {
                ++caseNo;
                // Each case gets its own generator state, so its weights do not depend on how many
                // numbers the cases before it drew.
                RandSeed = 1000u + static_cast<std::uint32_t>(caseNo);
                auto m = MakeMap(viaSlots);
                Shape(*m, s.xDim, s.yDim, s.inputDim, s.grid, s.normalized);
                // Built after Shape, so that both sides start from identical weights; from here on
                // each keeps its own.
                ReferenceMap ref(*m);
                std::mt19937 gen(static_cast<unsigned>(caseNo));
                std::uniform_real_distribution<double> value(-0.2, 0.2);
                for (int step = 0; step < 12; ++step) {
                    for (int c = 0; c < s.inputDim; ++c) {
                        const double v = value(gen);
                        m->setInputs(c, v);
                        ref.in[c] = v;
                    }
                    m->Compute();
                    ref.compute();
                    // The rate falls from 0.6 to 0.16 over the twelve steps. The weights are
                    // carried from step to step, so a difference in the last bit persists and is
                    // caught at the first step that shows it.
                    const double alpha = 0.6 - 0.04 * step;
                    m->setAlpha(alpha);
                    m->setNeighborhood(radius);
                    m->Train();
                    ref.train(alpha, radius);

                    const std::string where = std::string(PathName(viaSlots)) + " " + std::to_string(s.xDim) + "x"
                                              + std::to_string(s.yDim) + " grid " + std::to_string(s.grid)
                                              + " radius " + std::to_string(radius) + " step " + std::to_string(step);
                    ASSERT_EQ(m->Winner(), ref.winner) << where;
                    ASSERT_EQ(m->Correction(), ref.correction) << where;
                    for (int c = 0; c < s.inputDim; ++c) {
                        // Inputs are compared as well, because Compute overwrites them when the
                        // map is normalised.
                        ASSERT_EQ(m->Inputs(c), ref.in[c]) << where;
                        for (int n = 0; n < m->NodeCount(); ++n)
                            ASSERT_EQ(m->Weights(c, n), ref.w[c][n]) << where << " component " << c << " neuron " << n;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Stream
// ---------------------------------------------------------------------------

TEST_F(TSOMapTest, NewMapWritesItsExactBytes)
{
    TSOMap m;
    TMemoryStream s;
    m.SaveToStream(s);
    const QByteArray bytes = s.Bytes();
    // 42 bytes of header and 400 weights of 8 bytes each: 42 + 3200 = 3242.
    ASSERT_EQ(bytes.size(), 3242);
    EXPECT_EQ(s.Position(), 3242);
    // The fields follow each other without padding and numbers have their lowest byte first: 0x90,
    // 0x01 is 0x0190 = 400. This gives the offsets used by the tests below: GridType at 16,
    // InputDim at 17, NodeCount at 29, Normalized at 33, XDim at 34 and YDim at 38.
    const unsigned char header[42] = {
        0, 0, 0, 0, 0, 0, 0, 0,    // Alpha
        0, 0, 0, 0, 0, 0, 0, 0,    // Correction
        0,                         // GridType
        1, 0, 0, 0,                // InputDim
        0, 0, 0, 0, 0, 0, 0, 0,    // Neighborhood
        0x90, 0x01, 0, 0,          // NodeCount 400
        0,                         // Normalized
        20, 0, 0, 0,               // XDim
        20, 0, 0, 0,               // YDim
    };
    for (int i = 0; i < 42; ++i)
        EXPECT_EQ(static_cast<unsigned char>(bytes[i]), header[i]) << "byte " << i;
    for (int n = 0; n < 400; ++n) {
        double w;
        // The weights start at byte 42, which is no multiple of 8, so they are copied out and not
        // read through a double pointer.
        std::memcpy(&w, bytes.constData() + 42 + 8 * n, 8);
        EXPECT_EQ(w, m.Weights(0, n)) << n;
        EXPECT_GE(w, -0.05) << n;
        EXPECT_LT(w, 0.05) << n;
    }
}

TEST_F(TSOMapTest, StreamRoundTripRebuildsAMapOfAnotherSize)
{
    TSOMap source;
    Shape(source, 7, 5, 3, gtHexagonal, true);
    for (int c = 0; c < 3; ++c)
        source.setInputs(c, 0.1 * (c + 1));
    source.Compute();
    source.setAlpha(0.25);
    source.setNeighborhood(1.5);
    source.Train();
    ASSERT_GT(source.Correction(), 0.0);
    const QByteArray bytes = Saved(source);
    ASSERT_EQ(bytes.size(), 42 + 8 * 3 * 35);

    // The target differs from the source in every dimension and has a winner and an input of its
    // own, so values kept, replaced and newly added can be told apart.
    TSOMap target;
    target.setInputs(0, 0.75);
    target.setWeights(0, 123, 0.75);
    target.Compute();
    ASSERT_EQ(target.Winner(), 123);
    TMemoryStream s(bytes);
    target.LoadFromStream(s);
    EXPECT_EQ(s.Position(), bytes.size());

    MapState expected = StateOf(source);
    // The winner and the surviving inputs are the target's own.
    expected.winner = 123;
    // Neither inputs nor winner are part of the stream. The target's single input 0.75 survives
    // the growth to three components, and the two new ones are 0.
    expected.inputs = {0.75, 0.0, 0.0};
    EXPECT_EQ(StateOf(target), expected);
    // Saving again gives the same bytes, so loading neither rounds the weights nor rescales them,
    // even though Normalized is true.
    EXPECT_EQ(Saved(target), bytes);
}

TEST_F(TSOMapTest, HeaderOnlyStreamKeepsFreshRandomWeights)
{
    TSOMap source;
    Shape(source, 6, 4, 2, gtHexagonal, false);
    source.setAlpha(0.125);
    // Cut directly behind YDim, so the header is complete and no weight follows.
    const QByteArray header = Saved(source).left(42);

    TSOMap target;
    const std::uint32_t seed = RandSeed;
    TMemoryStream s(header);
    target.LoadFromStream(s);
    EXPECT_EQ(target.XDim(), 6);
    EXPECT_EQ(target.YDim(), 4);
    EXPECT_EQ(target.InputDim(), 2);
    EXPECT_EQ(target.NodeCount(), 24);
    EXPECT_EQ(target.GridType(), gtHexagonal);
    EXPECT_EQ(target.Alpha(), 0.125);
    // The weights equal the first 48 draws after the saved state, 2 components of 24 neurons. The
    // load therefore rebuilds the map once in its final shape, not once per field, which would
    // have used up draws in between.
    EXPECT_EQ(WeightsOf(target), DrawnWeights(seed, 48));
}

TEST_F(TSOMapTest, ShortHeaderKeepsTheFieldsItLacks)
{
    TSOMap source;
    Shape(source, 3, 2, 4, gtHexagonal, false);
    source.setAlpha(0.5);
    // 8 bytes of Alpha, 8 of Correction, 1 of GridType and 4 of InputDim make 21, so the stream
    // ends on a field boundary.
    const QByteArray head = Saved(source).left(21); // Alpha .. InputDim

    TSOMap target;
    Shape(target, 5, 6, 1, gtRectangle, true);
    target.setNeighborhood(2.5);
    const std::uint32_t seed = RandSeed;
    TMemoryStream s(head);
    target.LoadFromStream(s);
    EXPECT_EQ(target.Alpha(), 0.5);
    EXPECT_EQ(target.GridType(), gtHexagonal);
    EXPECT_EQ(target.InputDim(), 4);
    EXPECT_EQ(target.Neighborhood(), 2.5);
    EXPECT_TRUE(target.Normalized());
    EXPECT_EQ(target.XDim(), 5);
    EXPECT_EQ(target.YDim(), 6);
    // The count is the product of the two kept dimensions, 5 * 6, as the stream ended before its
    // own count.
    EXPECT_EQ(target.NodeCount(), 30);
    // Fresh weights for the new shape, normalised as the kept flag says.
    const std::vector<double> raw = DrawnWeights(seed, 4 * 30);
    double sum = 0.0;
    for (double w : WeightsOf(target))
        sum += w * w;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // The first and the last of the 120 weights show the same ratio to their raw draws, so one
    // divisor was applied to the whole matrix.
    EXPECT_NEAR(target.Weights(3, 29) / raw.back(), target.Weights(0, 0) / raw.front(), 1e-9);
}

TEST_F(TSOMapTest, BadHeaderIsRejectedAndTheMapKeepsItsState)
{
    struct Case {
        int offset;
        int width; // 1 or 4
        int value;
        const char* message;
    };
    // Each case damages one field of an otherwise valid stream. 255 in the one-byte GridType must
    // be reported as 255 and not as -1, whereas -5 in a four-byte dimension keeps its sign.
    const Case cases[] = {
        {34, 4, 0, "XDim value 0 out of bounds"},      {34, 4, 201, "XDim value 201 out of bounds"},
        {38, 4, 0, "YDim value 0 out of bounds"},      {38, 4, 201, "YDim value 201 out of bounds"},
        {17, 4, 0, "InpDim value 0 out of bounds"},    {17, 4, 201, "InpDim value 201 out of bounds"},
        {34, 4, -5, "XDim value -5 out of bounds"},    {16, 1, 2, "GridType value 2 out of bounds"},
        {16, 1, 255, "GridType value 255 out of bounds"},
    };
    TSOMap source;
    Shape(source, 4, 3, 2, gtRectangle, false);
    source.setAlpha(0.5);
    source.setNeighborhood(3.0);
    const QByteArray good = Saved(source);
    for (const Case& c : cases) {
        QByteArray bytes = good;
        // For the one-byte field this copies the first byte of the int, which holds the value on a
        // little-endian machine.
        std::memcpy(bytes.data() + c.offset, &c.value, static_cast<std::size_t>(c.width));
        TSOMap target;
        Shape(target, 6, 5, 3, gtHexagonal, true);
        target.setInputs(1, 0.25);
        const MapState before = StateOf(target);
        const std::uint32_t seed = RandSeed;
        TMemoryStream s(bytes);
        EXPECT_EQ(MessageText([&] { target.LoadFromStream(s); }), c.message);
        // Alpha stands before the damaged fields and is valid in the stream, yet the target keeps
        // its own. The header must therefore be checked as a whole before any of it is stored.
        EXPECT_EQ(StateOf(target), before) << c.message;
        EXPECT_EQ(RandSeed, seed) << c.message;
    }
}

TEST_F(TSOMapTest, LoadRebuildsTheCountAndReadsAnyNonZeroFlagAsTrue)
{
    TSOMap source;
    Shape(source, 4, 3, 2, gtHexagonal, false);
    QByteArray bytes = Saved(source);
    const std::int32_t wrongCount = 7;
    // Offset 29 holds the neuron count. The stream now claims 7 where 4 * 3 gives 12; trusting it
    // would also read too few weights.
    std::memcpy(bytes.data() + 29, &wrongCount, 4);
    bytes[33] = 5;

    TSOMap target;
    TMemoryStream s(bytes);
    target.LoadFromStream(s);
    EXPECT_EQ(target.NodeCount(), 12);
    EXPECT_TRUE(target.Normalized());
    // All 24 weights arrive unchanged, although the altered flag says normalised: weights taken
    // from the stream are not scaled.
    EXPECT_EQ(WeightsOf(target), WeightsOf(source));
}

TEST_F(TSOMapTest, EnumerationPropertiesAreKnownByName)
{
    // Designers, QVariant and settings read the enumerations' names.
    TSOMap map;
    TDBSOM som;
    struct Case {
        QObject* object;
        const char* property;
        const char* one; // the name of value 1
    };
    // Value 1 is used in every case because it is not the first enumerator, so a lookup that fell
    // back to 0 would be noticed.
    const Case cases[] = {
        {&map, "GridType", "gtHexagonal"},
        {&som, "VisualizeMode", "vmAvg"},
        {&som, "InitializeType", "itSamples"},
        {&som, "TrainType", "ttBackProportional"},
    };
    for (const Case& c : cases) {
        const QMetaObject* meta = c.object->metaObject();
        // An unknown name gives index -1 and with it an invalid property, which the assertion
        // below reports before anything else is asked of it.
        const QMetaProperty p = meta->property(meta->indexOfProperty(c.property));
        ASSERT_TRUE(p.isValid()) << c.property;
        EXPECT_TRUE(p.isEnumType()) << c.property;
        EXPECT_STREQ(p.enumerator().valueToKey(1), c.one) << c.property;
        // Setting by text works only if the meta-object system can translate the enumerator's name
        // into its value; reading back as a string tests the opposite direction.
        ASSERT_TRUE(c.object->setProperty(c.property, QString::fromLatin1(c.one))) << c.property;
        EXPECT_EQ(c.object->property(c.property).toString(), QString::fromLatin1(c.one)) << c.property;
    }
    // The typed getters confirm that the names reached the objects themselves and not merely a
    // dynamic property of the same name.
    EXPECT_EQ(map.GridType(), gtHexagonal);
    EXPECT_EQ(som.TrainType(), ttBackProportional);
}
