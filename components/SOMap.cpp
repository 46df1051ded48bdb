// TSOMap: the map's data, its building and random initialisation, the winner
// search, the neighbourhood correction and the map's stream.
#include "DBtoSOM.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

constexpr int MinDim = 1;
constexpr int MaxDim = 200;

// The hot loops run across neurons, four at a time. Every lane is one neuron
// and does exactly the operations of the per-neuron code, so the results are
// the same bits. The "avx2" clone is chosen at run time where the CPU has it;
// it implies no fused multiply-add, and -ffp-contract=off forbids contraction.
typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t V4i __attribute__((vector_size(32)));

/// The index of a lane within a vector of four neurons, as doubles (exact).
constexpr V4 kLaneIndex = {0.0, 1.0, 2.0, 3.0};

/// a[k] = the squared distances of neurons n + 4k .. n + 4k + 3 to `in`,
/// each summed over c = 0 .. dim-1 in that order. K vectors at a time keep
/// K independent sums in flight while the components stream past, enough
/// to hide the latency of the additions. Inlined into each caller, so it
/// is compiled for the caller's instruction set.
template <int K>
[[gnu::always_inline]] inline void fBlockDistances(const std::vector<double>* rows, int dim, const double* in, int n,
                                                   V4 (&a)[K])
{
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        a[k] = V4{0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < dim; ++c) {
        const double* w = rows[c].data() + n;
        const V4 vx = {in[c], in[c], in[c], in[c]};
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            V4 wk;
            std::memcpy(&wk, w + 4 * k, sizeof wk);
            const V4 d = vx - wk;
            a[k] = a[k] + d * d;
        }
    }
}

/// Each lane's smallest distance so far and the first index of it: with a
/// strict "<" over growing indices, a lane keeps the first of equal values.
struct TLaneMin {
    V4 best = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    V4 bestIndex = {-1.0, -1.0, -1.0, -1.0};
    V4 index = kLaneIndex;
    [[gnu::always_inline]] void take(const V4& a)
    {
        const V4i less = a < best;
        best = less ? a : best;
        bestIndex = less ? index : bestIndex;
        index += V4{4.0, 4.0, 4.0, 4.0};
    }
};

/// Each lane's two smallest finite distances with the first index of each,
/// and whether a NaN was met.
struct TLaneTwo {
    V4 b1 = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    V4 b2 = b1;
    V4 i1 = {-1.0, -1.0, -1.0, -1.0};
    V4 i2 = i1;
    V4 index = kLaneIndex;
    V4i nan = {0, 0, 0, 0};
    [[gnu::always_inline]] void take(const V4& a)
    {
        const V4i less1 = a < b1;
        const V4i less2 = a < b2;
        nan |= a != a;
        b2 = less1 ? b1 : (less2 ? a : b2);
        i2 = less1 ? i1 : (less2 ? index : i2);
        b1 = less1 ? a : b1;
        i1 = less1 ? index : i1;
        index += V4{4.0, 4.0, 4.0, 4.0};
    }
};

/// The 4K neurons from n on into the lanes, in index order; the neuron
/// `except` reads NaN, which never wins a comparison.
template <int K, class Lanes>
[[gnu::always_inline]] inline void fTakeBlock(Lanes& lanes, const std::vector<double>* rows, int dim, const double* in,
                                              int n, int except = -1)
{
    V4 a[K];
    fBlockDistances<K>(rows, dim, in, n, a);
    if (static_cast<unsigned>(except - n) < 4u * K) [[unlikely]] {
        const double at = except - n;
        const V4 excluded = {at, at, at, at};
        const double nan = std::nan("");
        const V4 nans = {nan, nan, nan, nan};
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            const V4 lane = kLaneIndex + V4{4.0 * k, 4.0 * k, 4.0 * k, 4.0 * k};
            a[k] = lane == excluded ? nans : a[k];
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        lanes.take(a[k]);
}

/// The neuron n in 0 .. count-1 other than `except` (-1: none excluded)
/// nearest to `in`, by dist(n) = the sum over c = 0 .. dim-1, in that order,
/// of (in[c] - rows[c][n])^2. The result is the one of the sequential scan
/// "if (d < best)" that starts from the first candidate: that candidate when
/// its distance is NaN or no distance lies below infinity, otherwise the
/// lowest index of the smallest distance (NaN never wins). -1 when there is
/// no candidate.
///
/// Blocks of neurons keep their sums in registers while the components
/// stream past; each lane then keeps its own running minimum and
/// index with the same strict "<", so a lane holds the first index of its
/// smallest value, and the lanes are combined with ties to the lower index.
/// Only comparisons differ from the sequential scan, never a sum.
__attribute__((target_clones("default", "avx2")))
int fNearest(const std::vector<double>* rows, int dim, const double* in, int count, int except)
{
    const int first = except == 0 ? 1 : 0;
    if (first >= count)
        return -1;
    double d0 = 0.0;
    for (int c = 0; c < dim; ++c) {
        const double d = in[c] - rows[c][static_cast<std::size_t>(first)];
        d0 += d * d;
    }
    if (std::isnan(d0))
        return first;

    const double inf = HUGE_VAL;
    TLaneMin lanes;
    int n = 0;
    for (; n + 32 <= count; n += 32)
        fTakeBlock<8>(lanes, rows, dim, in, n, except);
    for (; n + 16 <= count; n += 16)
        fTakeBlock<4>(lanes, rows, dim, in, n, except);
    const V4& best = lanes.best;
    const V4& bestIndex = lanes.bestIndex;
    double value = inf;
    int winner = -1;
    for (int k = 0; k < 4; ++k) {
        if (bestIndex[k] < 0.0)
            continue;
        const int i = static_cast<int>(bestIndex[k]);
        if (winner < 0 || best[k] < value || (best[k] == value && i < winner)) {
            value = best[k];
            winner = i;
        }
    }
    // The rest lies above every index seen so far: a strict "<" keeps order.
    for (; n < count; ++n) {
        if (n == except)
            continue;
        double sum = 0.0;
        for (int c = 0; c < dim; ++c) {
            const double d = in[c] - rows[c][static_cast<std::size_t>(n)];
            sum += d * d;
        }
        if (sum < value) {
            value = sum;
            winner = n;
        }
    }
    return winner < 0 ? first : winner;
}

/// The squared distance of neuron n, summed as fNearest sums it.
double fDistance(const std::vector<double>* rows, int dim, const double* in, int n)
{
    double sum = 0.0;
    for (int c = 0; c < dim; ++c) {
        const double d = in[c] - rows[c][static_cast<std::size_t>(n)];
        sum += d * d;
    }
    return sum;
}

/// The pair (d, i) goes into the two lexicographically smallest (value,
/// index) pairs seen so far; an index below 0 is an empty place.
inline void fKeepTwo(double d, int i, double& d1, int& i1, double& d2, int& i2)
{
    if (i1 < 0 || d < d1 || (d == d1 && i < i1)) {
        d2 = d1;
        i2 = i1;
        d1 = d;
        i1 = i;
    } else if (i2 < 0 || d < d2 || (d == d2 && i < i2)) {
        d2 = d;
        i2 = i;
    }
}

/// fNearest(rows, dim, in, count, -1) and, from the same distances, the
/// squared distance of that winner and fNearest(..., winner), the runner-up.
///
/// Each lane keeps its two smallest finite distances with the first index
/// of each (strict "<" while the indices grow); the global pair lies among
/// them. Whenever the rules for NaN or for no finite distance would decide
/// (a NaN met, no finite winner or runner-up), the answer is taken from
/// fNearest itself, so it is always the same.
__attribute__((target_clones("default", "avx2")))
int fNearestTwo(const std::vector<double>* rows, int dim, const double* in, int count, double& distance,
                int& second)
{
    const double inf = HUGE_VAL;
    TLaneTwo lanes;
    int n = 0;
    for (; n + 32 <= count; n += 32)
        fTakeBlock<8>(lanes, rows, dim, in, n);
    for (; n + 16 <= count; n += 16)
        fTakeBlock<4>(lanes, rows, dim, in, n);
    const V4& b1 = lanes.b1;
    const V4& b2 = lanes.b2;
    const V4& i1 = lanes.i1;
    const V4& i2 = lanes.i2;
    const V4i& nan = lanes.nan;
    bool sawNaN = false;
    double d1 = inf;
    double d2 = inf;
    int w1 = -1;
    int w2 = -1;
    for (int k = 0; k < 4; ++k) {
        sawNaN = sawNaN || nan[k] != 0;
        if (i1[k] >= 0.0)
            fKeepTwo(b1[k], static_cast<int>(i1[k]), d1, w1, d2, w2);
        if (i2[k] >= 0.0)
            fKeepTwo(b2[k], static_cast<int>(i2[k]), d1, w1, d2, w2);
    }
    // The rest lies above every index seen so far.
    for (; n < count; ++n) {
        const double sum = fDistance(rows, dim, in, n);
        if (std::isnan(sum))
            sawNaN = true;
        else if (sum < inf)
            fKeepTwo(sum, n, d1, w1, d2, w2);
    }
    if (sawNaN || w1 < 0) {
        const int winner = fNearest(rows, dim, in, count, -1);
        distance = winner >= 0 ? fDistance(rows, dim, in, winner) : 0.0;
        second = winner >= 0 ? fNearest(rows, dim, in, count, winner) : -1;
        return winner;
    }
    distance = d1;
    second = w2 >= 0 ? w2 : fNearest(rows, dim, in, count, w1);
    return w1;
}

/// For every run [runs[2k], runs[2k+1]] of neurons and every component c:
/// w += fa[n] * (in[c] - w), w = rows[c][n]. Returns the largest |delta|, 0
/// if none (a NaN delta never counts, as with ">"). The largest value does
/// not depend on the order in which it is met, so running maxima per lane
/// are kept over all runs and combined once at the end.
///
/// Sixteen neurons at a time keep their factors in registers while the
/// components stream past, so each weight costs one load, three operations
/// and one store besides the maximum.
__attribute__((target_clones("default", "avx2")))
double fCorrectRuns(std::vector<double>* rows, int dim, const double* in, const double* fa,
                    const std::int32_t* runs, int runCount)
{
    double* row[MaxDim];
    for (int c = 0; c < dim; ++c)
        row[c] = rows[c].data();
    const V4i absMask = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    V4 m0 = {0, 0, 0, 0};
    V4 m1 = m0;
    double corr = 0.0;
    for (int r = 0; r < runCount; ++r) {
        const int end = runs[2 * r + 1] + 1;
        int n = runs[2 * r];
        for (; n + 16 <= end; n += 16) {
            V4 f0, f1, f2, f3;
            std::memcpy(&f0, fa + n, sizeof f0);
            std::memcpy(&f1, fa + n + 4, sizeof f1);
            std::memcpy(&f2, fa + n + 8, sizeof f2);
            std::memcpy(&f3, fa + n + 12, sizeof f3);
            for (int c = 0; c < dim; ++c) {
                double* w = row[c] + n;
                const V4 vx = {in[c], in[c], in[c], in[c]};
                V4 w0, w1, w2, w3;
                std::memcpy(&w0, w, sizeof w0);
                std::memcpy(&w1, w + 4, sizeof w1);
                std::memcpy(&w2, w + 8, sizeof w2);
                std::memcpy(&w3, w + 12, sizeof w3);
                const V4 d0 = f0 * (vx - w0);
                const V4 d1 = f1 * (vx - w1);
                const V4 d2 = f2 * (vx - w2);
                const V4 d3 = f3 * (vx - w3);
                w0 = w0 + d0;
                w1 = w1 + d1;
                w2 = w2 + d2;
                w3 = w3 + d3;
                std::memcpy(w, &w0, sizeof w0);
                std::memcpy(w + 4, &w1, sizeof w1);
                std::memcpy(w + 8, &w2, sizeof w2);
                std::memcpy(w + 12, &w3, sizeof w3);
                const V4 a0 = (V4)((V4i)d0 & absMask);
                const V4 a1 = (V4)((V4i)d1 & absMask);
                const V4 a2 = (V4)((V4i)d2 & absMask);
                const V4 a3 = (V4)((V4i)d3 & absMask);
                m0 = a0 > m0 ? a0 : m0;
                m1 = a1 > m1 ? a1 : m1;
                m0 = a2 > m0 ? a2 : m0;
                m1 = a3 > m1 ? a3 : m1;
            }
        }
        for (; n + 4 <= end; n += 4) {
            V4 f0;
            std::memcpy(&f0, fa + n, sizeof f0);
            for (int c = 0; c < dim; ++c) {
                double* w = row[c] + n;
                const V4 vx = {in[c], in[c], in[c], in[c]};
                V4 w0;
                std::memcpy(&w0, w, sizeof w0);
                const V4 d0 = f0 * (vx - w0);
                w0 = w0 + d0;
                std::memcpy(w, &w0, sizeof w0);
                const V4 a0 = (V4)((V4i)d0 & absMask);
                m0 = a0 > m0 ? a0 : m0;
            }
        }
        for (; n < end; ++n) {
            const double f = fa[n];
            for (int c = 0; c < dim; ++c) {
                double& w = row[c][n];
                const double delta = f * (in[c] - w);
                w = w + delta;
                const double a = std::fabs(delta);
                if (a > corr)
                    corr = a;
            }
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (m0[k] > corr)
            corr = m0[k];
        if (m1[k] > corr)
            corr = m1[k];
    }
    return corr;
}

[[noreturn]] void fNodeIndexError(int index)
{
    throw Exception(Format(QStringLiteral("Node index %d out of bounds"), {index}));
}

void fCheckDim(const char* format, int value)
{
    if (value < MinDim || value > MaxDim)
        throw Exception(Format(QString::fromLatin1(format), {value}));
}

void fCheckGridType(int value)
{
    if (value != gtRectangle && value != gtHexagonal)
        throw Exception(Format(QStringLiteral("GridType value %d out of bounds"), {value}));
}

} // namespace

TSOMap::TSOMap(TComponent* AOwner) : TComponent(AOwner)
{
    FInputDim = 1;
    FXDim = 20;
    FYDim = 20;
    CreateSOM();
}

TSOMap::~TSOMap() = default;

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

void TSOMap::fSetNormalize(bool value)
{
    FNormalized = value;
    CreateSOM();
}

void TSOMap::fSetXDim(int value)
{
    fCheckDim("XDim value %d out of bounds", value);
    FXDim = value;
    CreateSOM();
}

void TSOMap::fSetYDim(int value)
{
    fCheckDim("YDim value %d out of bounds", value);
    FYDim = value;
    CreateSOM();
}

void TSOMap::fSetInpDim(int value)
{
    fCheckDim("InpDim value %d out of bounds", value);
    FInputDim = value;
    CreateSOM();
}

void TSOMap::fSetGridType(TGridType value)
{
    // Only reachable with a cast, but the distance and the stream rely on
    // the two known values.
    fCheckGridType(static_cast<int>(value));
    FGridType = value;
    CreateSOM();
}

int TSOMap::fGetXWin() const
{
    return FWinner % FXDim;
}

int TSOMap::fGetYWin() const
{
    return FWinner / FXDim;
}

double TSOMap::fGetInputs(int Index) const
{
    if (Index < 0 || Index >= FInputDim)
        throw Exception(Format(QStringLiteral("Input index %d out of bounds"), {Index}));
    return FInputs[static_cast<std::size_t>(Index)];
}

void TSOMap::fSetInputs(int Index, double value)
{
    if (Index < 0 || Index >= FInputDim)
        throw Exception(Format(QStringLiteral("Input index %d out of bounds"), {Index}));
    FInputs[static_cast<std::size_t>(Index)] = value;
}

int TSOMap::fGetNodeX(int Index) const
{
    if (Index < 0 || Index >= FNodeCount)
        fNodeIndexError(Index);
    return Index % FXDim;
}

int TSOMap::fGetNodeY(int Index) const
{
    if (Index < 0 || Index >= FNodeCount)
        fNodeIndexError(Index);
    return Index / FXDim;
}

// ---------------------------------------------------------------------------
// Building the map
// ---------------------------------------------------------------------------

void TSOMap::CreateSOM()
{
    FInputs.resize(static_cast<std::size_t>(FInputDim), 0.0);
    FNodeCount = FXDim * FYDim;
    const auto nodes = static_cast<std::size_t>(FNodeCount);
    FWeights.resize(static_cast<std::size_t>(FInputDim));

    // One draw per weight, all neurons of component 0 first.
    double sum = 0.0;
    for (auto& row : FWeights) {
        row.resize(nodes);
        for (double& w : row) {
            w = Random() * 0.1 - 0.05;
            sum += w * w;
        }
    }
    const double norm = std::sqrt(sum);
    // An all-zero matrix (possible only for a tiny map) has no direction to
    // keep; it stays zero instead of turning into 0/0.
    if (FNormalized && norm != 0.0) {
        for (auto& row : FWeights)
            for (double& w : row)
                w /= norm;
    }

    FFactorBuf.resize(nodes);
    FFactorTable.resize(static_cast<std::size_t>(FXDim + FYDim));
    FSpans.resize(2 * static_cast<std::size_t>(FYDim));
}

// ---------------------------------------------------------------------------
// Winner search and correction
// ---------------------------------------------------------------------------

int TSOMap::CalcCoreDst(int a, int b)
{
    if (a < 0 || a >= FNodeCount)
        fNodeIndexError(a);
    if (b < 0 || b >= FNodeCount)
        fNodeIndexError(b);
    const int p = std::min(a, b);
    const int q = std::max(a, b);
    const int x1 = p % FXDim;
    const int y1 = p / FXDim;
    const int x2 = q % FXDim;
    const int y2 = q / FXDim;
    const int dy = y2 - y1;
    if (FGridType == gtRectangle)
        return std::max(std::abs(x1 - x2), dy);

    // Columns of row y1 reachable from (x2, y2) in dy steps; odd rows are
    // shifted right, so going up from an even row to an odd one starts one
    // column further left.
    const int L = x2 - dy / 2 - ((y2 % 2 == 0 && y1 % 2 == 1) ? 1 : 0);
    const int R = L + dy;
    if (x1 < L)
        return dy + (L - x1);
    if (x1 <= R)
        return dy;
    return dy + (x1 - R);
}

double TSOMap::CalcDist(int n)
{
    double sum = 0.0;
    for (int c = 0; c < FInputDim; ++c) {
        const double d = FInputs[static_cast<std::size_t>(c)] - FWeights[static_cast<std::size_t>(c)][static_cast<std::size_t>(n)];
        sum += d * d;
    }
    return sum;
}

void TSOMap::CorrectNeuron(int n)
{
    if (FNeighborhood < 0.0)
        return;
    const int d = CalcCoreDst(FWinner, n);
    if (FNeighborhood > 0.0 && d > 3.0 * FNeighborhood)
        return;
    // A zero radius corrects the winner alone: the Gaussian's limit is 0
    // everywhere else, and evaluating it would divide by zero.
    const bool plain = FNeighborhood == 0.0;
    if (plain && d != 0)
        return;
    double factor = 0.0;
    if (!plain) {
        const double q = d / FNeighborhood;
        factor = std::exp(-(q * q));
    }
    const auto col = static_cast<std::size_t>(n);
    for (int c = 0; c < FInputDim; ++c) {
        const auto k = static_cast<std::size_t>(c);
        double& w = FWeights[k][col];
        const double delta = plain ? (FInputs[k] - w) * FAlpha : factor * FAlpha * (FInputs[k] - w);
        w = w + delta;
        if (std::fabs(delta) > FCorrection)
            FCorrection = std::fabs(delta);
    }
}

void TSOMap::Compute()
{
    if (FNormalized)
        Normalize(FInputs.data());

    if (fFastPathReady()) {
        fComputeFast();
        return;
    }
    double best = CalcDist(0);
    FWinner = 0;
    for (int n = 1; n < FNodeCount; ++n) {
        const double d = CalcDist(n);
        if (d < best) {
            best = d;
            FWinner = n;
        }
    }
}

void TSOMap::Train()
{
    // A NaN radius takes the per-neuron road, which spreads the NaN exactly
    // as documented.
    if (fFastPathReady() && !std::isnan(FNeighborhood)) {
        fTrainFast();
        return;
    }
    FCorrection = 0.0;
    for (int n = 0; n < FNodeCount; ++n)
        CorrectNeuron(n);
}

void TSOMap::Normalize(double* v) const
{
    double sum = 0.0;
    for (int c = 0; c < FInputDim; ++c)
        sum += v[c] * v[c];
    const double length = std::sqrt(sum);
    if (length != 0.0)
        for (int c = 0; c < FInputDim; ++c)
            v[c] /= length;
}

int TSOMap::Nearest(const double* Input, int Except) const
{
    return fNearest(FWeights.data(), FInputDim, Input, FNodeCount, Except);
}

int TSOMap::NearestTwo(const double* Input, double& Distance, int& Second) const
{
    return fNearestTwo(FWeights.data(), FInputDim, Input, FNodeCount, Distance, Second);
}

bool TSOMap::fFastPathReady() const
{
    // A descendant may have replaced any of the operations the fused loops
    // stand for; it gets the per-neuron calls through its slots instead.
    if (typeid(*this) != typeid(TSOMap))
        return false;
    const auto nodes = static_cast<std::size_t>(FNodeCount);
    return FFactorBuf.size() == nodes
        && FFactorTable.size() == static_cast<std::size_t>(FXDim + FYDim)
        && FSpans.size() == 2 * static_cast<std::size_t>(FYDim)
        && FWeights.size() == static_cast<std::size_t>(FInputDim);
}

void TSOMap::fComputeFast()
{
    FWinner = fNearest(FWeights.data(), FInputDim, FInputs.data(), FNodeCount, -1);
}

void TSOMap::fTrainFast()
{
    FCorrection = 0.0;
    const double radius = FNeighborhood;
    if (radius < 0.0)
        return;
    if (FWinner < 0 || FWinner >= FNodeCount)
        fNodeIndexError(FWinner);

    // Grid distances never exceed XDim + YDim - 1, the last slot of the table.
    const int maxDist = FXDim + FYDim - 1;
    const bool plain = radius == 0.0;
    int cut = 0;
    if (!plain) {
        const double reach = 3.0 * radius;
        cut = reach >= maxDist ? maxDist : static_cast<int>(std::floor(reach));
    }
    // The factor depends on the grid distance alone: one exp per distance.
    double* table = FFactorTable.data();
    for (int d = 0; d <= cut; ++d) {
        if (plain) {
            table[d] = FAlpha; // the winner's (input - weight) x Alpha, same product
        } else {
            const double q = d / radius;
            table[d] = std::exp(-(q * q)) * FAlpha;
        }
    }

    // In every row the neurons within the cut-off form one run of columns:
    // those reached in exactly dy steps, widened by the steps left over.
    const int xw = FWinner % FXDim;
    const int yw = FWinner / FXDim;
    const bool hex = FGridType != gtRectangle;
    double* fa = FFactorBuf.data();
    std::int32_t* spans = FSpans.data();
    int spanCount = 0;
    const int yFirst = std::max(0, yw - cut);
    const int yLast = std::min(FYDim - 1, yw + cut);
    for (int y = yFirst; y <= yLast; ++y) {
        const int dy = std::abs(y - yw);
        int lo;
        int hi;
        if (!hex) {
            lo = xw - dy;
            hi = xw + dy;
        } else if (y < yw) {
            lo = xw - dy / 2 - ((yw % 2 == 0 && y % 2 == 1) ? 1 : 0);
            hi = lo + dy;
        } else {
            hi = xw + dy / 2 + ((y % 2 == 0 && yw % 2 == 1) ? 1 : 0);
            lo = hi - dy;
        }
        const int slack = cut - dy;
        const int xa = std::max(0, lo - slack);
        const int xb = std::min(FXDim - 1, hi + slack);
        if (xa > xb)
            continue;
        // Factors fall off by one table step per column outside [lo, hi].
        double* out = fa + y * FXDim;
        const double* t = table + dy;
        const int leftEnd = std::min(lo - 1, xb);
        int x = xa;
        for (; x <= leftEnd; ++x)
            out[x] = t[lo - x];
        const int midEnd = std::min(hi, xb);
        const double mid = t[0];
        for (; x <= midEnd; ++x)
            out[x] = mid;
        for (; x <= xb; ++x)
            out[x] = t[x - hi];
        const int base = y * FXDim;
        if (spanCount > 0 && spans[2 * spanCount - 1] + 1 == base + xa) {
            spans[2 * spanCount - 1] = base + xb;
        } else {
            spans[2 * spanCount] = base + xa;
            spans[2 * spanCount + 1] = base + xb;
            ++spanCount;
        }
    }

    FCorrection = fCorrectRuns(FWeights.data(), FInputDim, FInputs.data(), fa, spans, spanCount);
}

// ---------------------------------------------------------------------------
// Stream
// ---------------------------------------------------------------------------

void TSOMap::SaveToStream(TStream& Stream)
{
    Stream.WriteValue(FAlpha);
    Stream.WriteValue(FCorrection);
    Stream.WriteValue(static_cast<std::uint8_t>(FGridType));
    Stream.WriteValue(FInputDim);
    Stream.WriteValue(FNeighborhood);
    Stream.WriteValue(FNodeCount);
    Stream.WriteValue(static_cast<std::uint8_t>(FNormalized ? 1 : 0));
    Stream.WriteValue(FXDim);
    Stream.WriteValue(FYDim);
    for (const auto& row : FWeights)
        for (double w : row)
            Stream.WriteValue(w);
}

void TSOMap::LoadFromStream(TStream& Stream)
{
    // The header goes into locals first, each starting from the current
    // value so that a field whose bytes are missing keeps it, and a header
    // that the setters would reject leaves the map untouched.
    double alpha = FAlpha;
    double correction = FCorrection;
    std::uint8_t gridType = static_cast<std::uint8_t>(FGridType);
    std::int32_t inputDim = FInputDim;
    double neighborhood = FNeighborhood;
    std::int32_t nodeCount = FNodeCount;
    std::uint8_t normalized = FNormalized ? 1 : 0;
    std::int32_t xDim = FXDim;
    std::int32_t yDim = FYDim;
    Stream.ReadValue(alpha);
    Stream.ReadValue(correction);
    Stream.ReadValue(gridType);
    Stream.ReadValue(inputDim);
    Stream.ReadValue(neighborhood);
    Stream.ReadValue(nodeCount); // rebuilt from XDim x YDim below
    Stream.ReadValue(normalized);
    Stream.ReadValue(xDim);
    Stream.ReadValue(yDim);

    fCheckDim("XDim value %d out of bounds", xDim);
    fCheckDim("YDim value %d out of bounds", yDim);
    fCheckDim("InpDim value %d out of bounds", inputDim);
    fCheckGridType(gridType);

    FAlpha = alpha;
    FCorrection = correction;
    FGridType = static_cast<TGridType>(gridType);
    FInputDim = inputDim;
    FNeighborhood = neighborhood;
    FNormalized = normalized != 0;
    FXDim = xDim;
    FYDim = yDim;
    CreateSOM();

    // Weights whose bytes are missing keep the random values just drawn.
    for (auto& row : FWeights)
        for (double& w : row)
            Stream.ReadValue(w);
}
