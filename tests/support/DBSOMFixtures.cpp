/*
 * Builds small databases, maps and a recording visualizer for tests around TDBSOM, and works out
 * the expected cell colours and positions on its own. Both mappings follow one path: rows go into
 * Db, Query reads them, and Som ties Query to Map. GridMapping places the weights by hand and
 * leaves Compute to ComputeAll, while TrainedHexMapping trains and computes in its constructor.
 * The visualizer writes its calls to a log that several can share, which makes their order
 * testable.
 */
#include "DBSOMFixtures.h"

#include <algorithm>
#include <cmath>

// A null log turns the recording off. Otherwise the log must outlive the visualizer, which keeps
// only the pointer. The name starts each log entry.
TTestVisualizer::TTestVisualizer(std::vector<QString>* log, const QString& name, TComponent* owner)
    : TComponent(owner), FLog(log)
{
    setName(name);
}

TTestVisualizer::~TTestVisualizer()
{
    // Takes itself off the list so that the database map keeps no pointer to a dead visualizer.
    if (FDBSOM != nullptr)
        TDBSOMTestAccess::DelVisualizer(*FDBSOM, this);
}

void TTestVisualizer::setDBSOM(TDBSOM* value)
{
    // The old database map is left before the new one is joined. Null only leaves.
    if (FDBSOM != nullptr)
        TDBSOMTestAccess::DelVisualizer(*FDBSOM, this);
    FDBSOM = value;
    if (FDBSOM != nullptr)
        TDBSOMTestAccess::AddVisualizer(*FDBSOM, this);
}

void TTestVisualizer::Compute()
{
    // Logged ahead of the checks, so a call shows up even when there is nothing to compute yet.
    if (FLog != nullptr)
        FLog->push_back(Name() + QStringLiteral(".Compute"));
    if (FDBSOM != nullptr && FDBSOM->SOMap() != nullptr && FDBSOM->Computed()) {
        const int nodes = FDBSOM->SOMap()->NodeCount();
        Filled.assign(static_cast<std::size_t>(nodes), 0);
        Values.assign(static_cast<std::size_t>(nodes), 0.0);
        // These three names choose derived images; any other text is passed on as a field name.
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
    // Only forgets the pointer, without DelVisualizer, so the destructor and setDBSOM will not go
    // back to that database map.
    FDBSOM = nullptr;
}

TSOMap* MakeGridMap(int xdim, int ydim, TGridType grid)
{
    auto* map = new TSOMap(nullptr);
    map->setXDim(xdim);
    map->setYDim(ydim);
    map->setInputDim(2);
    map->setGridType(grid);
    // Each neuron's weights are its own column and row. With xdim 6, neuron 22 gets 22 % 6 = 4 and
    // 22 / 6 = 3.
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
    // The order of the values must match the column list in GridMapping: col fills a, row fills b.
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
    // No training is needed, as a and b hold the same column and row numbers as the map's weights.
    Som.setSOMap(Map);
    Som.setDataSet(Query);
    Som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
    Som.setKeyField(QStringLiteral("name"));
    Som.setNumberOfClusters(1);
}

int GridMapping::ComputeAll()
{
    // The sum over all cells lets a test compare it with the number of records it put in.
    Som.Compute();
    int mapped = 0;
    for (const auto& list : Som.NodeRecords())
        mapped += static_cast<int>(list.size());
    return mapped;
}

QStringList VisibleNames(TDataSet& ds)
{
    QStringList names;
    // The field is looked up once and follows the cursor. The dataset is left at its end.
    TField* field = ds.FieldByName(QStringLiteral("name"));
    for (ds.First(); !ds.Eof(); ds.Next())
        names << field->AsString();
    return names;
}

void TRangeDBSOM::CreateValuesImage(const QString& FieldName, std::int32_t* Filled, int FilledCount, double* Values,
                                    int ValuesCount, double& MinValue, double& MaxValue)
{
    // Filled and Values stay those of the base class; only the range is replaced.
    TDBSOM::CreateValuesImage(FieldName, Filled, FilledCount, Values, ValuesCount, MinValue, MaxValue);
    if (ForceRange) {
        MinValue = ForcedMin;
        MaxValue = ForcedMax;
    }
}

namespace {

int HalfEven(double x)
{
    // The default rounding mode rounds halves to the even neighbour.
    return static_cast<int>(std::nearbyint(x));
}

} // namespace

TColor ExpectedCellColour(double scaled, TVisualizeType type)
{
    // NaN counts as 0. The value is then rounded to steps of 1/200 and cut to 0..1: 0.333 gives 67
    // / 200 = 0.335, which in grey is 254 * 0.665, rounded to 169.
    double v = std::isnan(scaled) ? 0.0 : std::clamp(scaled, -1.0, 2.0);
    v = std::nearbyint(v * 200.0) / 200.0;
    v = std::clamp(v, 0.0, 1.0);
    int r, g, b;
    if (type == vtGrayScale) {
        r = g = b = HalfEven(254.0 * (1.0 - v));
    } else {
        // From low to high the colour runs from (0, 127, 254) over (127, 254, 127) to (254, 127,
        // 0).
        r = HalfEven(254.0 * v);
        g = HalfEven(v <= 0.5 ? 254.0 * (v + 0.5) : 254.0 * (1.5 - v));
        b = HalfEven(254.0 * (1.0 - v));
    }
    // Red sits in the lowest byte.
    return r | (g << 8) | (b << 16);
}

double ScaledCellValue(double v, double min, double max)
{
    // A flat range would divide by zero, so the value is passed through unscaled.
    return max != min ? (v - min) / (max - min) : v;
}

TPoint BitmapCellMiddle(TGridType grid, int col, int row)
{
    if (grid == gtRectangle)
        return TPoint{20 * col + 10, 20 * row + 10};
    // Hexagonal rows are 15 pixels apart and odd ones shift by 10: column 4 of row 3 gives (100,
    // 55).
    return TPoint{20 * col + 10 + (row % 2 != 0 ? 10 : 0), 15 * row + 10};
}

namespace {

std::vector<std::vector<QVariant>> GeneratedRecs()
{
    // Three loose groups of records, so that the trained map has clear
    // cluster borders and a varied hit map.
    std::vector<std::vector<QVariant>> rows;
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // Unsigned overflow wraps, so the fixed seed yields the same records on every run. The 16
        // bits taken give a value from 0 up to but not including 1.
        seed = seed * 1103515245u + 12345u;
        return static_cast<double>((seed >> 8) & 0xFFFF) / 65536.0;
    };
    for (int i = 0; i < 400; ++i) {
        const int group = i % 3;
        // Group 0 has f0 in 0..2 and f1 in 6..8; group 2 has f0 in 8..10 and f1 in 0..2.
        const double f0 = group * 4.0 + next() * 2.0;
        const double f1 = (2 - group) * 3.0 + next() * 2.0;
        const int f2 = static_cast<int>(next() * 50.0) + group * 20;
        rows.push_back({i + 1, f0, f1, f2});
    }
    return rows;
}

} // namespace

TrainedHexMapping::TrainedHexMapping()
    : Db(QStringLiteral("recs"),
         {QStringLiteral("id INTEGER"), QStringLiteral("f0 REAL"), QStringLiteral("f1 REAL"),
          QStringLiteral("f2 INTEGER")},
         GeneratedRecs()),
      Map(new TSOMap(nullptr)),
      Query(Db.Open(QStringLiteral("SELECT * FROM recs ORDER BY id")))
{
    Map->setXDim(25);
    Map->setYDim(20);
    Map->setGridType(gtHexagonal);
    Som.setSOMap(Map);
    Som.setDataSet(Query);
    Som.setInputFieldNames({QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")});
    Som.setKeyField(QStringLiteral("id"));
    Som.setNumberOfClusters(6);
    Som.setTrainEpoch(1500);
    Som.setEpochCounter(3000);
    // Set right before Train, which makes the trained map repeatable.
    RandSeed = 11;
    Som.Train();
    Som.Compute();
}

std::vector<double> AllWeights(const TSOMap& map)
{
    std::vector<double> w;
    // Component by component: weight c of neuron n is at c * NodeCount + n.
    for (int c = 0; c < map.InputDim(); ++c)
        for (int n = 0; n < map.NodeCount(); ++n)
            w.push_back(map.Weights(c, n));
    return w;
}
