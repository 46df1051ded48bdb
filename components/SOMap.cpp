// TSOMap: the map's data, its building and random initialisation, the winner
// search, the neighbourhood correction and the map's stream.
#include "DBtoSOM.h"
#include "SOMapInternal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace {

constexpr int MinDim = 1;
constexpr int MaxDim = 200;

// The hot loops run across neurons, a vector of W neurons at a time. Every
// lane is one neuron and does exactly the operations of the per-neuron code,
// so the results are the same bits at every vector width. Each kernel is
// compiled twice: for the baseline instruction set (two lanes) and for AVX2
// (four lanes); the one the CPU runs is chosen at start. Neither
// fuses a multiply and an add: -ffp-contract=off forbids contraction. (An
// AVX-512 build of eight lanes was measured no faster here: the loops are
// bound by the loads, the stores and the cache, not by the width.)
//
// The vector helpers are always inlined into the build that uses them, so
// no vector ever crosses a call between builds of other instruction sets.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef double V2 __attribute__((vector_size(16)));
typedef std::int64_t V2i __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef std::int64_t V4i __attribute__((vector_size(32)));

template <class V>
struct TVec;
template <>
struct TVec<V2> {
    using Mask = V2i;
    static constexpr int W = 2;
};
template <>
struct TVec<V4> {
    using Mask = V4i;
    static constexpr int W = 4;
};

/// x in every lane.
template <class V>
[[gnu::always_inline]] inline V fSplat(double x)
{
    V v;
#pragma GCC unroll 8
    for (int k = 0; k < TVec<V>::W; ++k)
        v[k] = x;
    return v;
}

/// 0, 1, ..., W-1: the index of each lane, as doubles (exact).
template <class V>
[[gnu::always_inline]] inline V fLaneIndex()
{
    V v;
#pragma GCC unroll 8
    for (int k = 0; k < TVec<V>::W; ++k)
        v[k] = k;
    return v;
}

template <class V>
[[gnu::always_inline]] inline V fLoad(const double* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void fStore(double* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

/// a[k] = the squared distances of neurons n + Wk .. n + Wk + W-1 to `in`,
/// each summed over c = 0 .. dim-1 in that order. K vectors at a time keep
/// K independent sums in flight while the components stream past, enough
/// to hide the latency of the additions.
template <int K, class V>
[[gnu::always_inline]] inline void fBlockDistances(const std::vector<double>* rows, int dim, const double* in, int n,
                                                   V (&a)[K])
{
    constexpr int W = TVec<V>::W;
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        a[k] = fSplat<V>(0.0);
    for (int c = 0; c < dim; ++c) {
        const double* w = rows[c].data() + n;
        const V vx = fSplat<V>(in[c]);
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            const V d = vx - fLoad<V>(w + W * k);
            a[k] = a[k] + d * d;
        }
    }
}

/// Each lane's smallest distance so far and the first index of it: with a
/// strict "<" over growing indices, a lane keeps the first of equal values.
template <class V>
struct TLaneMin {
    V best = fSplat<V>(HUGE_VAL);
    V bestIndex = fSplat<V>(-1.0);
    V index = fLaneIndex<V>();
    [[gnu::always_inline]] void take(const V& a)
    {
        const typename TVec<V>::Mask less = a < best;
        best = less ? a : best;
        bestIndex = less ? index : bestIndex;
        index += fSplat<V>(TVec<V>::W);
    }
};

/// Each lane's two smallest finite distances with the first index of each,
/// and whether a NaN was met.
template <class V>
struct TLaneTwo {
    V b1 = fSplat<V>(HUGE_VAL);
    V b2 = b1;
    V i1 = fSplat<V>(-1.0);
    V i2 = i1;
    V index = fLaneIndex<V>();
    typename TVec<V>::Mask nan = {};
    [[gnu::always_inline]] void take(const V& a)
    {
        const typename TVec<V>::Mask less1 = a < b1;
        const typename TVec<V>::Mask less2 = a < b2;
        nan |= a != a;
        b2 = less1 ? b1 : (less2 ? a : b2);
        i2 = less1 ? i1 : (less2 ? index : i2);
        b1 = less1 ? a : b1;
        i1 = less1 ? index : i1;
        index += fSplat<V>(TVec<V>::W);
    }
};

/// The K W neurons from n on into the lanes, in index order; the neuron
/// `except` reads NaN, which never wins a comparison.
template <int K, class V, class Lanes>
[[gnu::always_inline]] inline void fTakeBlock(Lanes& lanes, const std::vector<double>* rows, int dim, const double* in,
                                              int n, int except = -1)
{
    constexpr int W = TVec<V>::W;
    V a[K];
    fBlockDistances<K, V>(rows, dim, in, n, a);
    if (static_cast<unsigned>(except - n) < static_cast<unsigned>(W * K)) [[unlikely]] {
        const V excluded = fSplat<V>(except - n);
        const V nans = fSplat<V>(std::nan(""));
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k)
            a[k] = fLaneIndex<V>() + fSplat<V>(W * k) == excluded ? nans : a[k];
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        lanes.take(a[k]);
}

/// Blocks of KMax, two and one vectors of neurons from 0 on into the lanes;
/// returns where the scalar rest begins. KMax = 8 sums fill half the
/// sixteen vector registers.
template <class V, int KMax, class Lanes>
[[gnu::always_inline]] inline int fTakeBlocks(Lanes& lanes, const std::vector<double>* rows, int dim, const double* in,
                                              int count, int except = -1)
{
    constexpr int W = TVec<V>::W;
    int n = 0;
    for (; n + KMax * W <= count; n += KMax * W)
        fTakeBlock<KMax, V>(lanes, rows, dim, in, n, except);
    for (; n + 2 * W <= count; n += 2 * W)
        fTakeBlock<2, V>(lanes, rows, dim, in, n, except);
    for (; n + W <= count; n += W)
        fTakeBlock<1, V>(lanes, rows, dim, in, n, except);
    return n;
}

/// The squared distance of neuron n, summed as the vector code sums it.
[[gnu::always_inline]] inline double fDistance(const std::vector<double>* rows, int dim, const double* in, int n)
{
    double sum = 0.0;
    for (int c = 0; c < dim; ++c) {
        const double d = in[c] - rows[c][static_cast<std::size_t>(n)];
        sum += d * d;
    }
    return sum;
}

/// The neuron n in 0 .. count-1 other than `except` (-1: none excluded)
/// nearest to `in`, by dist(n) = the sum over c = 0 .. dim-1, in that order,
/// of (in[c] - rows[c][n])^2. The result is the one of the sequential scan
/// "if (d < best)" that starts from the first candidate: that candidate when
/// its distance is NaN or no distance lies below infinity, otherwise the
/// lowest index of the smallest distance (NaN never wins). -1 when there is
/// no candidate.
///
/// Each lane keeps its own running minimum and index with the same strict
/// "<", so a lane holds the first index of its smallest value, and the lanes
/// are combined with ties to the lower index. Only comparisons differ from
/// the sequential scan, never a sum.
template <class V, int KMax>
[[gnu::always_inline]] inline int fNearestBody(const std::vector<double>* rows, int dim, const double* in, int count,
                                               int except)
{
    const int first = except == 0 ? 1 : 0;
    if (first >= count)
        return -1;
    if (std::isnan(fDistance(rows, dim, in, first)))
        return first;

    TLaneMin<V> lanes;
    int n = fTakeBlocks<V, KMax>(lanes, rows, dim, in, count, except);
    double value = HUGE_VAL;
    int winner = -1;
    for (int k = 0; k < TVec<V>::W; ++k) {
        if (lanes.bestIndex[k] < 0.0)
            continue;
        const int i = static_cast<int>(lanes.bestIndex[k]);
        if (winner < 0 || lanes.best[k] < value || (lanes.best[k] == value && i < winner)) {
            value = lanes.best[k];
            winner = i;
        }
    }
    // The rest lies above every index seen so far: a strict "<" keeps order.
    for (; n < count; ++n) {
        if (n == except)
            continue;
        const double sum = fDistance(rows, dim, in, n);
        if (sum < value) {
            value = sum;
            winner = n;
        }
    }
    return winner < 0 ? first : winner;
}

/// The pair (d, i) goes into the two lexicographically smallest (value,
/// index) pairs seen so far; an index below 0 is an empty place.
[[gnu::always_inline]] inline void fKeepTwo(double d, int i, double& d1, int& i1, double& d2, int& i2)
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

/// fNearestBody(rows, dim, in, count, -1) and, from the same distances, the
/// squared distance of that winner and fNearestBody(..., winner), the
/// runner-up.
///
/// Each lane keeps its two smallest finite distances with the first index
/// of each (strict "<" while the indices grow); the global pair lies among
/// them. Whenever the rules for NaN or for no finite distance would decide
/// (a NaN met, no finite winner or runner-up), the answer is taken from
/// fNearestBody itself, so it is always the same.
template <class V, int KMax>
[[gnu::always_inline]] inline int fNearestTwoBody(const std::vector<double>* rows, int dim, const double* in,
                                                  int count, double& distance, int& second)
{
    TLaneTwo<V> lanes;
    int n = fTakeBlocks<V, KMax>(lanes, rows, dim, in, count);
    bool sawNaN = false;
    double d1 = HUGE_VAL;
    double d2 = HUGE_VAL;
    int w1 = -1;
    int w2 = -1;
    for (int k = 0; k < TVec<V>::W; ++k) {
        sawNaN = sawNaN || lanes.nan[k] != 0;
        if (lanes.i1[k] >= 0.0)
            fKeepTwo(lanes.b1[k], static_cast<int>(lanes.i1[k]), d1, w1, d2, w2);
        if (lanes.i2[k] >= 0.0)
            fKeepTwo(lanes.b2[k], static_cast<int>(lanes.i2[k]), d1, w1, d2, w2);
    }
    // The rest lies above every index seen so far.
    for (; n < count; ++n) {
        const double sum = fDistance(rows, dim, in, n);
        if (std::isnan(sum))
            sawNaN = true;
        else if (sum < HUGE_VAL)
            fKeepTwo(sum, n, d1, w1, d2, w2);
    }
    if (sawNaN || w1 < 0) {
        const int winner = fNearestBody<V, KMax>(rows, dim, in, count, -1);
        distance = winner >= 0 ? fDistance(rows, dim, in, winner) : 0.0;
        second = winner >= 0 ? fNearestBody<V, KMax>(rows, dim, in, count, winner) : -1;
        return winner;
    }
    distance = d1;
    second = w2 >= 0 ? w2 : fNearestBody<V, KMax>(rows, dim, in, count, w1);
    return w1;
}

/// One vector of neurons from n on, component by component: w += f * (in[c]
/// - w); |delta| into the running maximum m.
template <int K, class V>
[[gnu::always_inline]] inline void fCorrectBlock(double* const* row, int dim, const double* in, const double* fa, int n,
                                                 V& m0, V& m1)
{
    constexpr int W = TVec<V>::W;
    typename TVec<V>::Mask absMask; // every bit but the sign
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k)
        absMask[k] = INT64_MAX;
    V f[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k)
        f[k] = fLoad<V>(fa + n + W * k);
    for (int c = 0; c < dim; ++c) {
        double* w = row[c] + n;
        const V vx = fSplat<V>(in[c]);
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            V wk = fLoad<V>(w + W * k);
            const V d = f[k] * (vx - wk);
            wk = wk + d;
            fStore<V>(w + W * k, wk);
            const V a = (V)((typename TVec<V>::Mask)d & absMask);
            if (k % 2 == 0)
                m0 = a > m0 ? a : m0;
            else
                m1 = a > m1 ? a : m1;
        }
    }
}

/// For every run [runs[2k], runs[2k+1]] of neurons and every component c:
/// w += fa[n] * (in[c] - w), w = rows[c][n]. Returns the largest |delta|, 0
/// if none (a NaN delta never counts, as with ">"). The largest value does
/// not depend on the order in which it is met, so running maxima per lane
/// are kept over all runs and combined once at the end.
///
/// Four vectors of neurons at a time keep their factors in registers while
/// the components stream past, so each weight costs one load, three
/// operations and one store besides the maximum.
template <class V>
[[gnu::always_inline]] inline double fCorrectRunsBody(std::vector<double>* rows, int dim, const double* in,
                                                      const double* fa, const std::int32_t* runs, int runCount)
{
    constexpr int W = TVec<V>::W;
    double* row[MaxDim];
    for (int c = 0; c < dim; ++c)
        row[c] = rows[c].data();
    V m0 = fSplat<V>(0.0);
    V m1 = m0;
    double corr = 0.0;
    for (int r = 0; r < runCount; ++r) {
        const int end = runs[2 * r + 1] + 1;
        int n = runs[2 * r];
        for (; n + 4 * W <= end; n += 4 * W)
            fCorrectBlock<4, V>(row, dim, in, fa, n, m0, m1);
        for (; n + W <= end; n += W)
            fCorrectBlock<1, V>(row, dim, in, fa, n, m0, m1);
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
    for (int k = 0; k < W; ++k) {
        if (m0[k] > corr)
            corr = m0[k];
        if (m1[k] > corr)
            corr = m1[k];
    }
    return corr;
}

// The two builds of each kernel, and the one this CPU runs.
#define SARNOVEL_KERNELS(suffix, V, KMax, target)                                                                      \
    target int fNearest##suffix(const std::vector<double>* rows, int dim, const double* in, int count, int except)     \
    {                                                                                                                  \
        return fNearestBody<V, KMax>(rows, dim, in, count, except);                                                    \
    }                                                                                                                  \
    target int fNearestTwo##suffix(const std::vector<double>* rows, int dim, const double* in, int count,             \
                                   double& distance, int& second)                                                      \
    {                                                                                                                  \
        return fNearestTwoBody<V, KMax>(rows, dim, in, count, distance, second);                                       \
    }                                                                                                                  \
    target double fCorrectRuns##suffix(std::vector<double>* rows, int dim, const double* in, const double* fa,        \
                                       const std::int32_t* runs, int runCount)                                         \
    {                                                                                                                  \
        return fCorrectRunsBody<V>(rows, dim, in, fa, runs, runCount);                                                 \
    }
SARNOVEL_KERNELS(Baseline, V2, 8, )
SARNOVEL_KERNELS(Avx2, V4, 8, __attribute__((target("avx2"))))
#undef SARNOVEL_KERNELS

struct TKernels {
    int (*Nearest)(const std::vector<double>*, int, const double*, int, int);
    int (*NearestTwo)(const std::vector<double>*, int, const double*, int, double&, int&);
    double (*CorrectRuns)(std::vector<double>*, int, const double*, const double*, const std::int32_t*, int);
};

constexpr TKernels kKernels[] = {
    {fNearestBaseline, fNearestTwoBaseline, fCorrectRunsBaseline},
    {fNearestAvx2, fNearestTwoAvx2, fCorrectRunsAvx2},
};

somkernels::TLevel fSupportedLevel()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return somkernels::TLevel::Avx2;
    return somkernels::TLevel::Baseline;
}

const somkernels::TLevel gSupported = fSupportedLevel();
std::atomic<const TKernels*> gKernels{&kKernels[static_cast<int>(gSupported)]};

const TKernels& fKernels()
{
    return *gKernels.load(std::memory_order_relaxed);
}

int fNearest(const std::vector<double>* rows, int dim, const double* in, int count, int except)
{
    return fKernels().Nearest(rows, dim, in, count, except);
}

int fNearestTwo(const std::vector<double>* rows, int dim, const double* in, int count, double& distance, int& second)
{
    return fKernels().NearestTwo(rows, dim, in, count, distance, second);
}

double fCorrectRuns(std::vector<double>* rows, int dim, const double* in, const double* fa, const std::int32_t* runs,
                    int runCount)
{
    return fKernels().CorrectRuns(rows, dim, in, fa, runs, runCount);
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
    FFactorTable.resize(2 * static_cast<std::size_t>(FXDim + FYDim) - 1);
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
        && FFactorTable.size() == 2 * static_cast<std::size_t>(FXDim + FYDim) - 1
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
    // The table holds it mirrored, centre[k] = centre[-k] = factor(k), so
    // that every stretch of a row below is one forward copy.
    double* centre = FFactorTable.data() + maxDist;
    for (int d = 0; d <= cut; ++d) {
        double f;
        if (plain) {
            f = FAlpha; // the winner's (input - weight) x Alpha, same product
        } else {
            const double q = d / radius;
            f = std::exp(-(q * q)) * FAlpha;
        }
        centre[d] = f;
        centre[-d] = f;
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
        // Factors fall off by one table step per column outside [lo, hi]:
        // column x lies dy + (lo - x) steps away on the left, dy + (x - hi)
        // on the right.
        double* out = fa + y * FXDim;
        const int leftEnd = std::min(lo - 1, xb);
        int x = xa;
        if (x <= leftEnd) {
            std::copy(centre + x - lo - dy, centre + leftEnd + 1 - lo - dy, out + x);
            x = leftEnd + 1;
        }
        const int midEnd = std::min(hi, xb);
        if (x <= midEnd) {
            std::fill(out + x, out + midEnd + 1, centre[dy]);
            x = midEnd + 1;
        }
        if (x <= xb)
            std::copy(centre + dy + x - hi, centre + dy + xb + 1 - hi, out + x);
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

namespace somkernels {

TLevel Supported()
{
    return gSupported;
}

TLevel Active()
{
    return static_cast<TLevel>(gKernels.load() - kKernels);
}

void SetActive(TLevel level)
{
    if (level > gSupported)
        level = gSupported;
    gKernels.store(&kKernels[static_cast<int>(level)]);
}

} // namespace somkernels
