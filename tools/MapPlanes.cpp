/*
 * Gathers the planes of a computed map as one number per neuron, for drawing or listing.
 * CollectMapPlanes works out the file names first, then appends the planes, and each new plane
 * takes the name at its own position. The order of the add calls must therefore match the order
 * MapPlaneFileNames gives: U-matrix, hits, clusters, field values, codebooks. Field values and
 * weights are turned back into the fields' units on the way.
 */
#include "MapPlanes.h"

#include "Planes.h"

#include <algorithm>

QStringList MapPlaneFileNames(const QStringList& fields)
{
    // Fields A and B become A, B, A.codebook, B.codebook; one call for the whole list keeps a
    // codebook name from clashing with a field's.
    QStringList all = fields;
    for (const QString& f : fields)
        all << f + QStringLiteral(".codebook");
    return PlaneFileNames(all);
}

TMapPlanes CollectMapPlanes(TDBSOM& dbsom, const TScaling& scaling)
{
    const TSOMap& map = *dbsom.SOMap();
    TMapPlanes result;
    result.XDim = map.XDim();
    result.YDim = map.YDim();
    result.Grid = map.GridType();
    result.Clusters = dbsom.NumberOfClusters();
    result.Fields = dbsom.InputFieldNames();
    const int nodes = map.NodeCount();
    const QStringList names = MapPlaneFileNames(result.Fields);
    const QString mode = dbsom.VisualizeMode() == vmAvg ? QStringLiteral("avg") : QStringLiteral("max");
    const auto unscale = [&](int field, double v) {
        return scaling.Active() && field < static_cast<int>(scaling.Fields.size()) ? scaling.Unscale(field, v) : v;
    };

    // The reference returned holds until the next add, which may move the vector's elements; the
    // callers keep it within one block or loop pass.
    const auto add = [&](TPlaneKind kind, const QString& name, const QString& title, int field) -> TPlaneData& {
        TPlaneData& p = result.Planes.emplace_back();
        p.Kind = kind;
        p.Name = name;
        p.Title = title;
        p.FileName = names[static_cast<int>(result.Planes.size()) - 1];
        p.Field = field;
        p.Values.assign(static_cast<std::size_t>(nodes), 0.0);
        p.Filled.assign(static_cast<std::size_t>(nodes), 0);
        return p;
    };
    {
        TPlaneData& p = add(TPlaneKind::UMatrix, QStringLiteral("UMatrix"), QStringLiteral("UMatrix"), -1);
        dbsom.CreateUMatrixValuesImage(p.Filled.data(), nodes, p.Values.data(), nodes, p.MinValue, p.MaxValue);
    }
    {
        TPlaneData& p = add(TPlaneKind::Hits, QStringLiteral("HitMap"), QStringLiteral("HitMap"), -1);
        dbsom.CreateHitMapValuesImage(p.Filled.data(), nodes, p.Values.data(), nodes, p.MinValue, p.MaxValue);
    }
    {
        TPlaneData& p = add(TPlaneKind::Clusters, QStringLiteral("Clusters"), QStringLiteral("Clusters"), -1);
        dbsom.CreateClustersImage(p.Filled.data(), nodes, p.Values.data(), nodes, p.MinValue, p.MaxValue);
    }
    for (int f = 0; f < result.Fields.size(); ++f) {
        const QString& field = result.Fields[f];
        TPlaneData& p = add(TPlaneKind::Values, field, Format("%s (%s)", {field, mode}), f);
        dbsom.CreateValuesImage(field, p.Filled.data(), nodes, p.Values.data(), nodes, p.MinValue, p.MaxValue);
        // Runs over every neuron, also those without a value, so Filled and not the number tells
        // which ones count.
        for (double& v : p.Values)
            v = unscale(f, v);
        p.MinValue = unscale(f, p.MinValue);
        p.MaxValue = unscale(f, p.MaxValue);
    }
    for (int f = 0; f < result.Fields.size(); ++f) {
        TPlaneData& p = add(TPlaneKind::Codebook, result.Fields[f], Format("%s (codebook)", {result.Fields[f]}), f);
        for (int n = 0; n < nodes; ++n) {
            p.Values[static_cast<std::size_t>(n)] = f < map.InputDim() ? unscale(f, map.Weights(f, n)) : 0.0;
            p.Filled[static_cast<std::size_t>(n)] = 1;
        }
        const auto [lo, hi] = std::minmax_element(p.Values.begin(), p.Values.end());
        // With no neurons minmax_element returns end, which must not be dereferenced.
        if (lo != p.Values.end()) {
            p.MinValue = *lo;
            p.MaxValue = *hi;
        }
    }
    return result;
}
