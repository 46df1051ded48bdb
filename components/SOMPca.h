#pragma once
// Principal components of a database map's input vectors: what the linear
// initialisation (itLinear) spans the map with, and what the tool sizes a
// map by.

#include "DBtoSOM.h"

#include <vector>

/// Mean, covariance and the two main directions of a set of input vectors.
///
/// The covariance divides by the number of records (not one less). The sums
/// run in record order, so the same records give the same bits. The
/// eigenvectors come from cyclic Jacobi rotations of the covariance; each has
/// unit length and its component of largest magnitude positive (the first of
/// equal ones). Low/High are the least and greatest projection of a
/// record, taken about the mean, on each direction.
///
/// Defined edge cases:
/// - fewer than 2 records or all records equal: a zero covariance,
///   eigenvalues 0, directions the first two unit axes (e1 = (1, 0, ...),
///   e2 = (0, 1, ...)) and every extent 0; no records gives a zero mean.
/// - one input: e1 = (1); the second direction is the zero vector (0) with
///   eigenvalue 0 and extent 0, so the map spans the line of e1 only.
struct TSOMPca {
    int Records = 0;
    int InputDim = 0;
    std::vector<double> Mean;       ///< InputDim values
    std::vector<double> Covariance; ///< InputDim x InputDim, row-major
    double Eigenvalue[2] = {0.0, 0.0};
    std::vector<double> Eigenvector[2];
    double Low[2] = {0.0, 0.0};
    double High[2] = {0.0, 0.0};
};

/// The components of Records vectors of InputDim values each, stored one
/// record after the other in Rows (Rows.size() == Records * InputDim).
/// InputDim must be at least 1.
TSOMPca ComputeSOMPca(const std::vector<double>& Rows, int InputDim);

/// The components of every record of the database map's dataset, each as
/// the map sees it: the field table is rebuilt from InputFields and resolved
/// ("Field %s not found"), the map sized to the fields, each record's vector
/// filled by FillInputs and, on a Normalized map, scaled to unit length.
/// Sizing the map rebuilds its weights, which draws random numbers: call it
/// before seeding, or on a map that is built anew afterwards. Raises "SOM is
/// not assigned" and "Train dataset is not assigned" as Train does. Leaves
/// the dataset on its first record.
TSOMPca InputsPca(TDBSOM& DBSOM);

/// Sets the weights of every neuron of Map (InputDim == Pca.InputDim) to
/// Mean + a e1 + b e2: a runs linearly from Low to High of the first
/// direction along the map's longer side (the rows when XDim >= YDim), b
/// along the other side for the second direction. On a hexagonal grid the
/// positions are the cells' own, odd rows half a cell to the right, so a
/// runs over 0 .. XDim - 0.5 there. A side of one neuron sits at the middle
/// of its extent. Draws no random numbers.
void LinearInitialize(TSOMap& Map, const TSOMPca& Pca);

/// A map size chosen from the records' components.
struct TSOMapSize {
    int XDim = 1;
    int YDim = 1;
};

/// About 5 sqrt(Records) neurons, the sides in the ratio r = sqrt(l1 / l2)
/// of the two largest eigenvalues, the longer side along the rows (XDim).
/// Rectangular: XDim = sqrt(N r), YDim = sqrt(N / r). Hexagonal rows lie
/// sqrt(3)/2 apart, so for the same extent YDim grows by 2/sqrt(3) and XDim
/// shrinks by as much: XDim = sqrt(N r sqrt(3)/2), YDim = sqrt(N / (r
/// sqrt(3)/2)). Each side is rounded to the nearest integer (halves up) and
/// clamped to 1..200. With l2 = 0 (one direction only) r is unbounded: the
/// rows take the clamp, one row of up to 200 neurons; with l1 = 0 too (all
/// records equal, or fewer than 2) the sides are as for r = 1.
TSOMapSize AutoMapSize(const TSOMPca& Pca, TGridType Grid);
