/*
 * Finds the mean, covariance and two main directions of a set of records, then uses them to lay
 * out a map's starting weights or choose its size. InputsPca prepares the database map, gathers
 * its records as rows in the form the map receives them, and passes them to ComputeSOMPca.
 * LinearInitialize and AutoMapSize read nothing but that result and the map or grid type, so the
 * records must be analysed first.
 */
#include "SOMPca.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

/// Cyclic Jacobi rotations of the symmetric n x n matrix A (row-major) until
/// its off-diagonal part vanishes; V gathers the rotations, so its columns
/// are the eigenvectors and A's diagonal the eigenvalues.
void Jacobi(std::vector<double>& A, std::vector<double>& V, int n)
{
    V.assign(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i)
        V[i * n + i] = 1.0;
    auto at = [n](std::vector<double>& M, int r, int c) -> double& { return M[static_cast<std::size_t>(r) * n + c]; };
    // The cap ends the loop when rounding or a NaN keeps the test below from being met.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0.0, diag = 0.0;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                (r == c ? diag : off) += std::fabs(at(A, r, c));
        // Measured against the diagonal, so the units of the inputs do not matter.
        if (off == 0.0 || off <= 1e-30 * diag)
            return;
        for (int p = 0; p < n - 1; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const double apq = at(A, p, q);
                if (apq == 0.0)
                    continue;
                // Picks the smaller of the two angles that zero A[p][q], at most 45 degrees. A
                // zero apq was skipped because theta divides by it. For a diagonal of 2, 2 and apq
                // = 1, theta is 0, t is 1 and the diagonal becomes 1, 3.
                const double theta = (at(A, q, q) - at(A, p, p)) / (2.0 * apq);
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = at(A, k, p), akq = at(A, k, q);
                    at(A, k, p) = c * akp - s * akq;
                    at(A, k, q) = s * akp + c * akq;
                }
                // The rows must start from the columns just rotated; both passes together keep A
                // symmetric and its eigenvalues unchanged.
                for (int k = 0; k < n; ++k) {
                    const double apk = at(A, p, k), aqk = at(A, q, k);
                    at(A, p, k) = c * apk - s * aqk;
                    at(A, q, k) = s * apk + c * aqk;
                }
                // V takes the column pass only, so its column p keeps belonging to A's diagonal
                // entry p.
                for (int k = 0; k < n; ++k) {
                    const double vkp = at(V, k, p), vkq = at(V, k, q);
                    at(V, k, p) = c * vkp - s * vkq;
                    at(V, k, q) = s * vkp + c * vkq;
                }
            }
        }
    }
}

/// The component of largest magnitude positive; the first of equal ones.
void FixSign(std::vector<double>& v)
{
    // An eigenvector is equally valid negated; a fixed sign keeps the map's orientation
    // reproducible. (-0.8, 0.6) becomes (0.8, -0.6).
    std::size_t big = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[big]))
            big = i;
    if (!v.empty() && v[big] < 0.0)
        for (double& x : v)
            x = -x;
}

} // namespace

// Rows holds InputDim values per record, one record after another; an incomplete last record is
// ignored. With fewer than two records the covariance stays zero and the directions are simply the
// first axes.
TSOMPca ComputeSOMPca(const std::vector<double>& Rows, int InputDim)
{
    TSOMPca pca;
    const int n = InputDim;
    const auto dim = static_cast<std::size_t>(n);
    pca.InputDim = n;
    pca.Records = n > 0 ? static_cast<int>(Rows.size() / dim) : 0;
    pca.Mean.assign(dim, 0.0);
    pca.Covariance.assign(dim * dim, 0.0);
    const int records = pca.Records;
    if (records > 0) {
        for (int r = 0; r < records; ++r)
            for (std::size_t c = 0; c < dim; ++c)
                pca.Mean[c] += Rows[r * dim + c];
        for (double& m : pca.Mean)
            m /= records;
    }
    if (records >= 2) {
        std::vector<double> d(dim);
        for (int r = 0; r < records; ++r) {
            for (std::size_t c = 0; c < dim; ++c)
                d[c] = Rows[r * dim + c] - pca.Mean[c];
            for (std::size_t i = 0; i < dim; ++i)
                for (std::size_t j = i; j < dim; ++j)
                    pca.Covariance[i * dim + j] += d[i] * d[j];
        }
        for (std::size_t i = 0; i < dim; ++i)
            for (std::size_t j = i; j < dim; ++j) {
                // Divides by the record count, not one less: the values 1 and 3 give a variance of
                // 1. The division comes before the mirroring, since only the upper triangle was
                // summed.
                pca.Covariance[i * dim + j] /= records;
                pca.Covariance[j * dim + i] = pca.Covariance[i * dim + j];
            }
    }

    // Jacobi overwrites its matrix, so it works on a copy and pca.Covariance survives.
    std::vector<double> A = pca.Covariance, V;
    Jacobi(A, V, n);
    // The two largest eigenvalues; equal ones keep the axis order.
    std::vector<int> order(dim);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return A[a * dim + a] > A[b * dim + b]; });
    for (int k = 0; k < 2; ++k) {
        // With one input the second direction stays this zero vector, so its projections are 0 and
        // it adds nothing to the weights.
        pca.Eigenvector[k].assign(dim, 0.0);
        if (k >= n)
            continue; // one input: no second direction
        const int col = order[k];
        // Rounding can leave a zero eigenvalue slightly negative.
        pca.Eigenvalue[k] = std::max(0.0, A[col * dim + col]);
        for (std::size_t r = 0; r < dim; ++r)
            pca.Eigenvector[k][r] = V[r * dim + col];
        FixSign(pca.Eigenvector[k]);
    }
    for (int k = 0; k < 2; ++k) {
        for (int r = 0; r < records; ++r) {
            double p = 0.0;
            for (std::size_t c = 0; c < dim; ++c)
                p += (Rows[r * dim + c] - pca.Mean[c]) * pca.Eigenvector[k][c];
            if (r == 0 || p < pca.Low[k])
                pca.Low[k] = p;
            if (r == 0 || p > pca.High[k])
                pca.High[k] = p;
        }
        if (records < 2) {
            pca.Low[k] = 0.0;
            pca.High[k] = 0.0;
        }
    }
    return pca;
}

// Needs the map, dataset and fields set up beforehand, as InputsPca does. Leaves the cursor on the
// first record, wherever it was before.
std::vector<double> TDBSOM::fCollectInputs()
{
    TSOMap* map = FSOMap.data();
    TDataSet* dataSet = FDataSet.data();
    std::vector<double> rows;
    rows.reserve(static_cast<std::size_t>(dataSet->RecordCount()) * FFieldCount);
    std::vector<double> v(static_cast<std::size_t>(FFieldCount));
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
        FillInputs();
        for (int c = 0; c < FFieldCount; ++c)
            v[c] = map->Inputs(c);
        if (map->Normalized())
            map->Normalize(v.data());
        rows.insert(rows.end(), v.begin(), v.end());
    }
    dataSet->First();
    return rows;
}

TSOMPca InputsPca(TDBSOM& DBSOM)
{
    TSOMap* map = DBSOM.SOMap();
    if (!map)
        throw Exception(QStringLiteral("SOM is not assigned"));
    if (!DBSOM.DataSet())
        throw Exception(QStringLiteral("Train dataset is not assigned"));
    DBSOM.fAssignFields();
    DBSOM.fResolveFields();
    // Must precede fCollectInputs, which reads one map input per field.
    map->setInputDim(DBSOM.FieldCount());
    return ComputeSOMPca(DBSOM.fCollectInputs(), DBSOM.FieldCount());
}

void LinearInitialize(TSOMap& Map, const TSOMPca& Pca)
{
    const int xdim = Map.XDim(), ydim = Map.YDim();
    const bool hex = Map.GridType() == gtHexagonal && ydim > 1;
    // The first direction along the longer side.
    const int along = xdim >= ydim ? 0 : 1;
    // Odd hexagonal rows sit half a column to the right, so in a 3 x 2 grid x runs from 0 to 2.5
    // and the last neuron still lands exactly on High.
    const double xSpan = (xdim - 1) + (hex ? 0.5 : 0.0);
    const double ySpan = ydim - 1;
    auto spread = [&](int k, double pos, double span) {
        // A side of one neuron has no span to divide by and takes the middle of the range: Low -1
        // and High 3 give 1.
        const double t = span > 0.0 ? pos / span : 0.5;
        return Pca.Low[k] + t * (Pca.High[k] - Pca.Low[k]);
    };
    for (int n = 0; n < Map.NodeCount(); ++n) {
        const int col = n % xdim, row = n / xdim;
        const double x = col + (hex && row % 2 == 1 ? 0.5 : 0.0);
        const double y = row;
        const double a = along == 0 ? spread(0, x, xSpan) : spread(0, y, ySpan);
        const double b = along == 0 ? spread(1, y, ySpan) : spread(1, x, xSpan);
        for (int c = 0; c < Map.InputDim(); ++c)
            Map.setWeights(c, n, Pca.Mean[c] + a * Pca.Eigenvector[0][c] + b * Pca.Eigenvector[1][c]);
    }
}

// Aims at 5 * sqrt(records) neurons, with sides in proportion to the spreads along the two
// directions. 100 records with eigenvalues 4 and 1 give 50 neurons at ratio 2, so 10 x 5, or 9 x 5
// on a hexagonal grid, whose rows lie closer together.
TSOMapSize AutoMapSize(const TSOMPca& Pca, TGridType Grid)
{
    const double neurons = 5.0 * std::sqrt(static_cast<double>(std::max(Pca.Records, 0)));
    const double l1 = Pca.Eigenvalue[0], l2 = Pca.Eigenvalue[1];
    double x = 0.0, y = 0.0;
    // A single direction of spread gets a single row, which also keeps l2 = 0 out of the division
    // below.
    if (l1 > 0.0 && l2 <= 0.0) {
        x = neurons;
        y = 1.0;
    } else {
        double ratio = l1 > 0.0 ? std::sqrt(l1 / l2) : 1.0;
        if (Grid == gtHexagonal)
            ratio *= std::sqrt(3.0) / 2.0;
        x = std::sqrt(neurons * ratio);
        y = std::sqrt(neurons / ratio);
    }
    // Clamping before the cast keeps the conversion in range; no records give 1 x 1.
    auto side = [](double v) { return static_cast<int>(std::clamp(std::floor(v + 0.5), 1.0, 200.0)); };
    return {side(x), side(y)};
}
