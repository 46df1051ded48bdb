// Timing of the map's winner search and correction against two plain loops:
// PlainLoop, the per-component loop of the documented steps (CalcDist per
// neuron, exp per corrected component), and CarefulLoop, the loop a careful
// programmer would write (the grid distance and one exp per neuron within
// the cut-off, the factor times the rate kept for its components). All three
// give the same bits. Avx2Loop is the straightforward AVX2 loop of the
// careful arithmetic: four neurons per vector, one vector at a time. The
// map itself is timed with each vector build its CPU runs (TSOMap@baseline,
// TSOMap@avx2; plain TSOMap is the one it chooses).
#include "AllocationCounter.h"
#include "BenchSupport.h"
#include "DBtoSOM.h"
#include "SOMapInternal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

/// The straightforward loops over one copy of a map's arrays.
struct PlainMap {
    int xDim, yDim, inputDim, nodeCount;
    bool hex;
    // Indexed component first, then neuron: w[c][n]. One component's weights for neighbouring
    // neurons therefore lie side by side, which lets Avx2Map load four neurons at once.
    std::vector<std::vector<double>> w;
    std::vector<double> in;
    int winner = 0;
    double alpha = 0, radius = 0, correction = 0;

    // Copies the weights, so later training here leaves the map untouched. inputDim must stay
    // declared before w and in, since members initialise in declaration order and both take their
    // size from it. Winner, alpha and radius are not copied; the caller sets them.
    explicit PlainMap(const TSOMap& m)
        : xDim(m.XDim()), yDim(m.YDim()), inputDim(m.InputDim()), nodeCount(m.NodeCount()),
          hex(m.GridType() == gtHexagonal), w(static_cast<std::size_t>(inputDim)),
          in(static_cast<std::size_t>(inputDim))
    {
        for (int c = 0; c < inputDim; ++c)
            w[c].assign(m.WeightRow(c), m.WeightRow(c) + nodeCount);
    }

    double calcDist(int n) const
    {
        double sum = 0.0;
        for (int c = 0; c < inputDim; ++c) {
            const double d = in[c] - w[c][n];
            sum += d * d;
        }
        return sum;
    }

    void compute()
    {
        double best = calcDist(0);
        winner = 0;
        for (int n = 1; n < nodeCount; ++n) {
            const double d = calcDist(n);
            // The strict comparison keeps the lowest index on a tie. Every version of the search
            // must do the same, or the winners could differ.
            if (d < best) {
                best = d;
                winner = n;
            }
        }
    }

    // Grid distance between two neurons numbered row by row. Ordering the indices first puts p in
    // the same or an earlier row, so dy is never negative. Square grids take the larger of the row
    // and column offsets.
    int coreDst(int a, int b) const
    {
        const int p = std::min(a, b), q = std::max(a, b);
        const int x1 = p % xDim, y1 = p / xDim, x2 = q % xDim, y2 = q / xDim;
        const int dy = y2 - y1;
        if (!hex)
            return std::max(std::abs(x1 - x2), dy);
        // On the hexagonal grid, L to R are the columns of row y1 that dy steps from q can reach;
        // each column outside costs one step more. With xDim 25, neurons 27 (column 2, row 1) and
        // 55 (column 5, row 2) give dy 1, L = 5 - 0 - 1 = 4 and R = 5, so the distance is 1 + (4 -
        // 2) = 3.
        const int L = x2 - dy / 2 - ((y2 % 2 == 0 && y1 % 2 == 1) ? 1 : 0);
        const int R = L + dy;
        if (x1 < L)
            return dy + (L - x1);
        if (x1 <= R)
            return dy;
        return dy + (x1 - R);
    }

    void correctNeuron(int n)
    {
        if (radius < 0)
            return;
        const int d = coreDst(winner, n);
        // The limit itself is still corrected: radius 4 keeps distance 12 and drops 13.
        if (radius > 0 && d > 3 * radius)
            return;
        for (int c = 0; c < inputDim; ++c) {
            // At distance 4 with radius 4 and alpha 0.05 the factor is exp(-1) * 0.05, about
            // 0.0184, so the weight moves about 1.8% of the way to the input.
            const double delta = std::exp(-(d / radius) * (d / radius)) * alpha * (in[c] - w[c][n]);
            w[c][n] += delta;
            if (std::fabs(delta) > correction)
                correction = std::fabs(delta);
        }
    }

    // Uses whatever winner is already set, so compute() or the caller must have chosen one.
    // correction restarts at zero and ends as the largest absolute weight change of this pass.
    void train()
    {
        correction = 0;
        for (int n = 0; n < nodeCount; ++n)
            correctNeuron(n);
    }

    /// One exp per neuron within the cut-off; (exp x alpha) x difference is
    /// the documented product evaluated left to right.
    void carefulTrain()
    {
        correction = 0;
        if (radius < 0)
            return;
        for (int n = 0; n < nodeCount; ++n) {
            const int d = coreDst(winner, n);
            if (radius > 0 && d > 3 * radius)
                continue;
            const double q = d / radius;
            const double f = std::exp(-q * q) * alpha;
            for (int c = 0; c < inputDim; ++c) {
                double& wc = w[c][n];
                const double delta = f * (in[c] - wc);
                wc += delta;
                if (std::fabs(delta) > correction)
                    correction = std::fabs(delta);
            }
        }
    }
};

// GCC vector extension types of 32 bytes: four doubles, and four 64-bit integers for masking their
// bits.
typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t V4i __attribute__((vector_size(32)));

/// The careful loops written for AVX2 the straightforward way: one vector of
/// four neurons at a time, the rest one by one. Same bits as PlainMap.
struct Avx2Map : PlainMap {
    using PlainMap::PlainMap;
    // Sized after the inherited constructor has set nodeCount. Keeping it as a member spares
    // carefulTrain() an allocation per call.
    std::vector<double> factors = std::vector<double>(static_cast<std::size_t>(nodeCount));

    // Hides the base version rather than overriding it, so it runs only when called through the
    // Avx2Map type, as the templates below do. The CPU must support AVX2. The attribute does not
    // add FMA, whose single rounding could change the last bits.
    __attribute__((target("avx2"))) void compute()
    {
        double best = HUGE_VAL;
        winner = -1;
        int n = 0;
        for (; n + 4 <= nodeCount; n += 4) {
            V4 sum = {0, 0, 0, 0};
            for (int c = 0; c < inputDim; ++c) {
                V4 wv;
                // memcpy serves as an unaligned load, since the vector's storage need not start on
                // a 32-byte boundary.
                std::memcpy(&wv, w[c].data() + n, sizeof wv);
                const V4 d = in[c] - wv;
                sum = sum + d * d;
            }
            // Checking the lanes in index order, with the same strict comparison, keeps the lowest
            // index on ties. The winner < 0 test accepts neuron 0 whatever its distance.
            for (int k = 0; k < 4; ++k)
                if (winner < 0 || sum[k] < best) {
                    best = sum[k];
                    winner = n + k;
                }
        }
        // Handles up to three leftover neurons. The grids used here have 500 and 10000, both
        // multiples of four, so the vector loop covers them entirely.
        for (; n < nodeCount; ++n) {
            const double d = calcDist(n);
            if (winner < 0 || d < best) {
                best = d;
                winner = n;
            }
        }
    }

    __attribute__((target("avx2"))) void carefulTrain()
    {
        correction = 0;
        if (radius < 0)
            return;
        for (int n = 0; n < nodeCount; ++n) {
            const int d = coreDst(winner, n);
            const double q = d / radius;
            // Neurons beyond the cut-off get factor 0 instead of being skipped, so the loop below
            // needs no branch: their delta is zero and their finite weights keep their value.
            factors[n] = radius > 0 && d > 3 * radius ? 0.0 : std::exp(-q * q) * alpha;
        }
        // Every bit set except the sign bit, so the AND below yields absolute values.
        const V4i absMask = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
        V4 m = {0, 0, 0, 0};
        int n = 0;
        for (; n + 4 <= nodeCount; n += 4) {
            V4 f;
            std::memcpy(&f, factors.data() + n, sizeof f);
            for (int c = 0; c < inputDim; ++c) {
                V4 wv;
                std::memcpy(&wv, w[c].data() + n, sizeof wv);
                const V4 delta = f * (in[c] - wv);
                wv = wv + delta;
                std::memcpy(w[c].data() + n, &wv, sizeof wv);
                const V4 a = (V4)((V4i)delta & absMask);
                // Lane-by-lane maximum. The four lanes are folded into correction after the
                // leftover loop; the order does not matter for a maximum.
                m = a > m ? a : m;
            }
        }
        for (; n < nodeCount; ++n)
            for (int c = 0; c < inputDim; ++c) {
                const double delta = factors[n] * (in[c] - w[c][n]);
                w[c][n] += delta;
                if (std::fabs(delta) > correction)
                    correction = std::fabs(delta);
            }
        for (int k = 0; k < 4; ++k)
            if (m[k] > correction)
                correction = m[k];
    }
};

/// Inputs cycling through a few vectors near the weights, so the winner
/// wanders over the map.
struct Inputs {
    std::vector<std::vector<double>> vectors;
    std::size_t next = 0;
    Inputs(int dim, int count)
    {
        // A fixed seed gives each benchmark and both sides of a comparison the same sequence.
        RandSeed = 4242;
        for (int i = 0; i < count; ++i) {
            std::vector<double> v;
            for (int c = 0; c < dim; ++c)
                v.push_back(Random() * 0.1 - 0.05);
            vectors.push_back(std::move(v));
        }
    }
    // Wraps around, so with 64 vectors the 65th call returns the first again. count must not be
    // zero.
    const std::vector<double>& take() { return vectors[next++ % vectors.size()]; }
};

struct Fixture {
    TSOMap map;
    Fixture(int x, int y, int dim, double radius)
    {
        RandSeed = 1;
        map.setXDim(x);
        map.setYDim(y);
        map.setInputDim(dim);
        map.setGridType(gtHexagonal);
        map.setAlpha(0.05);
        map.setNeighborhood(radius);
        // Train alone corrects around this winner in the middle of the map.
        const int centre = (y / 2) * x + x / 2;
        // Feeding a neuron its own weights makes its distance zero, so Compute picks it unless a
        // lower-numbered neuron matches exactly. For 25x20 the centre is 10 * 25 + 12 = 262.
        for (int c = 0; c < dim; ++c)
            map.setInputs(c, map.Weights(c, centre));
        map.Compute();
    }
};

// opStep is the search followed by the correction; the runners get it by excluding only the other
// two values.
enum Op { opCompute, opTrain, opStep };

void RunMap(benchmark::State& state, int x, int y, double radius, Op op, somkernels::TLevel level)
{
    // Holds the level active on entry, which is put back at the end so that one benchmark's choice
    // does not leak into the next.
    const somkernels::TLevel widest = somkernels::Active();
    somkernels::SetActive(level);
    Fixture f(x, y, 14, radius);
    Inputs inputs(14, 64);
    // Read after the setup, so the counter covers only the timed loop. It is a total over all
    // iterations, not a figure per iteration.
    const long before = AllocationCount();
    for (auto _ : state) {
        const std::vector<double>& v = inputs.take();
        for (int c = 0; c < 14; ++c)
            f.map.setInputs(c, v[c]);
        if (op != opTrain)
            f.map.Compute();
        if (op != opCompute)
            f.map.Train();
        benchmark::DoNotOptimize(f.map.Correction());
    }
    state.counters["allocs"] = static_cast<double>(AllocationCount() - before);
    somkernels::SetActive(widest);
}

template <class Map>
void RunLoop(benchmark::State& state, int x, int y, double radius, Op op, bool careful)
{
    Fixture f(x, y, 14, radius);
    Map p(f.map);
    // Taken from the map because the Train benchmark never calls compute() and still needs a valid
    // winner.
    p.winner = f.map.Winner();
    p.alpha = f.map.Alpha();
    p.radius = radius;
    Inputs inputs(14, 64);
    for (auto _ : state) {
        const std::vector<double>& v = inputs.take();
        for (int c = 0; c < 14; ++c)
            p.in[c] = v[c];
        if (op != opTrain)
            p.compute();
        if (op != opCompute) {
            if (careful)
                p.carefulTrain();
            else
                p.train();
        }
        benchmark::DoNotOptimize(p.correction);
    }
}

void Register()
{
    struct Size {
        const char* name;
        int x, y;
        double radius;
    };
    // Radius 12.5 on 25x20 cuts nothing off: the limit is 37.5 and the farthest two neurons are 34
    // apart. Radius 4 stops at 12, so it shows what skipping distant neurons saves.
    const Size sizes[] = {{"25x20/r4", 25, 20, 4.0}, {"25x20/r12.5", 25, 20, 12.5}, {"100x100/r4", 100, 100, 4.0},
                          {"100x100/r12.5", 100, 100, 12.5}};
    const std::pair<const char*, Op> ops[] = {{"Compute", opCompute}, {"Train", opTrain}, {"Step", opStep}};
    const std::pair<const char*, somkernels::TLevel> levels[] = {{"baseline", somkernels::TLevel::Baseline},
                                                                 {"avx2", somkernels::TLevel::Avx2}};
    for (const Size& s : sizes) {
        for (auto [opName, op] : ops) {
            const std::string suffix = std::string(opName) + "/" + s.name;
            benchmark::RegisterBenchmark(("TSOMap/" + suffix).c_str(), RunMap, s.x, s.y, s.radius, op,
                                         somkernels::Supported());
            for (const auto& [levelName, level] : levels)
                if (level <= somkernels::Supported())
                    benchmark::RegisterBenchmark(("TSOMap@" + std::string(levelName) + "/" + suffix).c_str(), RunMap,
                                                 s.x, s.y, s.radius, op, level);
            benchmark::RegisterBenchmark(("PlainLoop/" + suffix).c_str(), RunLoop<PlainMap>, s.x, s.y, s.radius, op,
                                         false);
            // The careful variant differs only in training, so a Compute entry would time the same
            // code as PlainLoop.
            if (op != opCompute)
                benchmark::RegisterBenchmark(("CarefulLoop/" + suffix).c_str(), RunLoop<PlainMap>, s.x, s.y, s.radius,
                                             op, true);
            if (__builtin_cpu_supports("avx2"))
                benchmark::RegisterBenchmark(("Avx2Loop/" + suffix).c_str(), RunLoop<Avx2Map>, s.x, s.y, s.radius,
                                             op, true);
        }
    }
}

/// Both sides must compute the same thing: a few steps on each, compared
/// weight by weight.
template <class Map = PlainMap>
bool SameResults(int x, int y, double radius, bool careful)
{
    Fixture f(x, y, 14, radius);
    Map p(f.map);
    p.winner = f.map.Winner();
    p.alpha = f.map.Alpha();
    p.radius = radius;
    Inputs inputs(14, 64);
    // Weights carry over between steps, so a difference in one step can spread into later ones.
    // Alpha and radius were copied once, so both sides must keep them constant.
    for (int step = 0; step < 20; ++step) {
        const std::vector<double>& v = inputs.take();
        for (int c = 0; c < 14; ++c) {
            f.map.setInputs(c, v[c]);
            p.in[c] = v[c];
        }
        f.map.Compute();
        f.map.Train();
        p.compute();
        if (careful)
            p.carefulTrain();
        else
            p.train();
    }
    for (int c = 0; c < 14; ++c)
        for (int n = 0; n < p.nodeCount; ++n)
            if (f.map.Weights(c, n) != p.w[c][n])
                return false;
    return f.map.Winner() == p.winner && f.map.Correction() == p.correction;
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before anything is timed, so a mismatch ends the program without results. The CPU test
    // must come before the Avx2Map checks, as those instructions would fault on a CPU without
    // them.
    if (!SameResults(25, 20, 4.0, false) || !SameResults(100, 100, 12.5, false) || !SameResults(25, 20, 12.5, true)
        || !SameResults(100, 100, 4.0, true)
        || (__builtin_cpu_supports("avx2")
            && (!SameResults<Avx2Map>(25, 20, 12.5, true) || !SameResults<Avx2Map>(100, 100, 4.0, true)))) {
        std::fprintf(stderr, "the map and the plain loops disagree\n");
        return 1;
    }
    Register();
    return RunBenchmarks(argc, argv);
}
