#include "DBSOMFixtures.h"

#include <cmath>

TTestVisualizer::TTestVisualizer(std::vector<QString>* log, const QString& name, TComponent* owner)
    : TComponent(owner), FLog(log)
{
    setName(name);
}

TTestVisualizer::~TTestVisualizer()
{
    if (FDBSOM != nullptr)
        TDBSOMTestAccess::DelVisualizer(*FDBSOM, this);
}

void TTestVisualizer::setDBSOM(TDBSOM* value)
{
    if (FDBSOM != nullptr)
        TDBSOMTestAccess::DelVisualizer(*FDBSOM, this);
    FDBSOM = value;
    if (FDBSOM != nullptr)
        TDBSOMTestAccess::AddVisualizer(*FDBSOM, this);
}

void TTestVisualizer::Compute()
{
    if (FLog != nullptr)
        FLog->push_back(Name() + QStringLiteral(".Compute"));
    if (FDBSOM != nullptr && FDBSOM->SOMap() != nullptr && FDBSOM->Computed()) {
        const int nodes = FDBSOM->SOMap()->NodeCount();
        Filled.assign(static_cast<std::size_t>(nodes), 0);
        Values.assign(static_cast<std::size_t>(nodes), 0.0);
        if (FDataField == QLatin1String("UMatrix"))
            FDBSOM->CreateUMatrixValuesImage(Filled.data(), nodes, Values.data(), nodes, MinValue, MaxValue);
        else if (FDataField == QLatin1String("HitMap"))
            FDBSOM->CreateHitMapValuesImage(Filled.data(), nodes, Values.data(), nodes, MinValue, MaxValue);
        else if (FDataField == QLatin1String("Clusters"))
            FDBSOM->CreateClustersImage(Filled.data(), nodes, Values.data(), nodes, MinValue, MaxValue);
        else
            FDBSOM->CreateValuesImage(FDataField, Filled.data(), nodes, Values.data(), nodes, MinValue,
                                      MaxValue);
    }
    if (OnCompute)
        OnCompute();
}

void TTestVisualizer::Paint()
{
    if (FLog != nullptr) {
        const int x = FDBSOM != nullptr ? FDBSOM->VizSelX() : -1;
        const int y = FDBSOM != nullptr ? FDBSOM->VizSelY() : -1;
        FLog->push_back(QStringLiteral("%1.Paint(%2,%3)").arg(Name()).arg(x).arg(y));
    }
    if (OnPaint)
        OnPaint();
}

void TTestVisualizer::DetachDBSOM()
{
    if (FLog != nullptr)
        FLog->push_back(Name() + QStringLiteral(".Detach"));
    FDBSOM = nullptr;
}

TSOMap* MakeGridMap(int xdim, int ydim, TGridType grid)
{
    auto* map = new TSOMap(nullptr);
    map->setXDim(xdim);
    map->setYDim(ydim);
    map->setInputDim(2);
    map->setGridType(grid);
    for (int n = 0; n < map->NodeCount(); ++n) {
        map->setWeights(0, n, n % xdim);
        map->setWeights(1, n, n / xdim);
    }
    return map;
}

double WeightDistance(const TSOMap& map, int a, int b)
{
    double sum = 0.0;
    for (int k = 0; k < map.InputDim(); ++k) {
        const double d = map.Weights(k, a) - map.Weights(k, b);
        sum += d * d;
    }
    return std::sqrt(sum);
}

namespace {

std::vector<std::vector<QVariant>> CellRows(const std::vector<CellRecord>& records)
{
    std::vector<std::vector<QVariant>> rows;
    for (const CellRecord& r : records)
        rows.push_back({r.id, r.name, static_cast<double>(r.col), static_cast<double>(r.row), r.value});
    return rows;
}

} // namespace

GridMapping::GridMapping(int xdim, int ydim, TGridType grid, const std::vector<CellRecord>& records,
                         const QString& valueDecl)
    : Db(QStringLiteral("pts"),
         {QStringLiteral("id INTEGER"), QStringLiteral("name TEXT"), QStringLiteral("a REAL"),
          QStringLiteral("b REAL"), valueDecl},
         CellRows(records)),
      Map(MakeGridMap(xdim, ydim, grid)),
      Query(Db.Open(QStringLiteral("SELECT * FROM pts ORDER BY id")))
{
    Som.setSOMap(Map);
    Som.setDataSet(Query);
    Som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
    Som.setKeyField(QStringLiteral("name"));
    Som.setNumberOfClusters(1);
}

int GridMapping::ComputeAll()
{
    Som.Compute();
    int mapped = 0;
    for (const auto& list : Som.NodeRecords())
        mapped += static_cast<int>(list.size());
    return mapped;
}

QStringList VisibleNames(TDataSet& ds)
{
    QStringList names;
    TField* field = ds.FieldByName(QStringLiteral("name"));
    for (ds.First(); !ds.Eof(); ds.Next())
        names << field->AsString();
    return names;
}
