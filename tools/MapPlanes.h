#pragma once
// The planes of a computed database map as numbers, in the fields' own
// units: what the figures draw and the page shows. Needs no drawing.

#include "DBtoSOM.h"
#include "Scaling.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

enum class TPlaneKind { UMatrix, Hits, Clusters, Values, Codebook };

/// One plane: a value per neuron in neuron order, Filled[n] > 0 where the
/// neuron has one (the U-matrix, the clusters and a codebook have one
/// everywhere; hits and field values only where records fell), and the range
/// the plane is drawn over.
struct TPlaneData {
    TPlaneKind Kind = TPlaneKind::UMatrix;
    /// "UMatrix", "HitMap", "Clusters", or the input field's name.
    QString Name;
    /// "UMatrix", "HitMap", "Clusters", "FIELD (max)" or "FIELD (avg)" as
    /// the database map's visualise mode has it, "FIELD (codebook)".
    QString Title;
    /// A file name without extension, safe and unique among the planes.
    QString FileName;
    /// The input field of a Values or Codebook plane, -1 otherwise.
    int Field = -1;
    std::vector<double> Values;
    std::vector<std::int32_t> Filled;
    double MinValue = 0.0;
    double MaxValue = 0.0;
};

struct TMapPlanes {
    int XDim = 0;
    int YDim = 0;
    TGridType Grid = gtRectangle;
    int Clusters = 0;
    QStringList Fields;
    /// The U-matrix, hits, clusters, each field's value plane in input
    /// order, then each field's codebook plane.
    std::vector<TPlaneData> Planes;
};

/// The file names of the planes of CollectMapPlanes, in its order: the
/// names of PlaneFileNames for the first 3 + fields planes, then
/// "FIELD.codebook" made safe and unique in the same way.
QStringList MapPlaneFileNames(const QStringList& fields);

/// Every plane of a computed database map. A field's values and range and
/// its codebook weights are given back in the field's own units when the
/// scaling is active (the database map sees the scaled values); the codebook
/// holds the same numbers as the codebook CSV. The database map's errors
/// pass through.
TMapPlanes CollectMapPlanes(TDBSOM& dbsom, const TScaling& scaling);
