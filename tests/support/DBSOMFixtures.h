#pragma once
// Fixtures for the database map's tests: access to its unit-private
// operations, a small display control that records what is asked of it, and
// maps whose weights place known records on known neurons.

#include "DBtoSOM.h"
#include "TestDatabase.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

/// Every weight of the map, component first (the order of the map's stream).
std::vector<double> AllWeights(const TSOMap& map);

/// Reaches the operations of TDBSOM that only the display control may call,
/// and its private helpers.
class TDBSOMTestAccess {
public:
    static void AddVisualizer(TDBSOM& som, TComponent* control) { som.fAddVisualizer(control); }
    static void DelVisualizer(TDBSOM& som, TComponent* control) { som.fDelVisualizer(control); }
    static void VisSel(TDBSOM& som, int x, int y) { som.fVisSel(x, y); }
    static double NodeDist(TDBSOM& som, int a, int b) { return som.fCalcEuclidianNodeDist(a, b); }
    static void GetVectorW(TDBSOM& som, int n, std::vector<double>& values) { som.fGetVectorW(n, values); }
    static const TStrings& Visualizers(const TDBSOM& som) { return som.FVisualizers; }
    static const std::vector<std::int32_t>& Clusters(const TDBSOM& som) { return som.FClusters; }
    /// Writes the selection fields directly, as a display control's click does.
    static void SetSelection(TDBSOM& som, int x, int y)
    {
        som.FVizSelX = x;
        som.FVizSelY = y;
    }
};

/// A display control for tests. Every call it receives is appended to a
/// shared log as "<name>.Compute", "<name>.Paint(x,y)" (the selection seen
/// while painting) or "<name>.Detach". Compute fetches the value image of
/// its plane the way the real control does, when the database map is
/// computed. Hooks run after the call was logged.
class TTestVisualizer : public TComponent, public ISOMVisualizer {
public:
    TTestVisualizer(std::vector<QString>* log, const QString& name, TComponent* owner = nullptr);
    /// Deregisters from the database map it is bound to.
    ~TTestVisualizer() override;

    /// Deregisters from the former database map, registers with the new one.
    void setDBSOM(TDBSOM* value);
    void setDataField(const QString& value) { FDataField = value; }

    QString DataField() const override { return FDataField; }
    void Compute() override;
    void Paint() override;
    TDBSOM* DBSOM() const override { return FDBSOM; }
    void DetachDBSOM() override;
    /// Forgets the database map without deregistering, as a careless control
    /// would before it is destroyed.
    void DropBinding() { FDBSOM = nullptr; }

    std::vector<std::int32_t> Filled;
    std::vector<double> Values;
    double MinValue = 0.0;
    double MaxValue = 0.0;
    std::function<void()> OnCompute;
    std::function<void()> OnPaint;

private:
    std::vector<QString>* FLog;
    QString FDataField;
    TDBSOM* FDBSOM = nullptr; // plain, as the real control's: detaching must clear it
};

/// A map of XDim x YDim neurons of two components whose neuron in column c
/// and row r has the weights (c, r), so that a record with the inputs (c, r)
/// is won by exactly that neuron and the U-matrix distances are known.
/// The map has no owner: hand it to a database map, whose destructor frees it.
TSOMap* MakeGridMap(int xdim, int ydim, TGridType grid);

/// Euclidean distance between the weight vectors of two neurons, computed
/// from the map's weights independently of the database map.
double WeightDistance(const TSOMap& map, int a, int b);

/// One record of a mapping table: its keys, the cell whose neuron wins it
/// on a grid map, and a value for field planes (QVariant() is NULL).
struct CellRecord {
    int id;
    QString name;
    int col;
    int row;
    QVariant value = 0.0;
};

/// A database map bound to a grid map (MakeGridMap, inputs "a" and "b") and
/// to the open query "SELECT * FROM pts ORDER BY id" over the table
/// pts (id INTEGER, name TEXT, a REAL, b REAL, v REAL) holding the records,
/// where a and b are the record's column and row. KeyField is "name" and
/// NumberOfClusters 1, so that Compute succeeds on any map size.
struct GridMapping {
    /// valueDecl declares the column v.
    GridMapping(int xdim, int ydim, TGridType grid, const std::vector<CellRecord>& records,
                const QString& valueDecl = QStringLiteral("v REAL"));
    /// Runs Compute and returns the number of records mapped.
    int ComputeAll();

    TestDatabase Db;
    TDBSOM Som; // frees Map
    TSOMap* Map;
    TQuery* Query;
};

/// The "name" values of the records the dataset shows, in order.
QStringList VisibleNames(TDataSet& ds);

/// Reaches the cell geometry of a display control.
class TSOMVisualizerTestAccess {
public:
    /// The centre of cell (x, y) in control pixels.
    static TPoint CellCenter(const TSOMVisualizer& control, int x, int y)
    {
        TPoint p;
        control.fCalcCellCenter(x, y, p.X, p.Y);
        return p;
    }
};

/// A database map whose field images, once filled by the database map,
/// report the range ForcedMin .. ForcedMax instead of their own while
/// ForceRange is set; shows how a control treats values outside the range.
class TRangeDBSOM : public TDBSOM {
public:
    bool ForceRange = false;
    double ForcedMin = 0.0;
    double ForcedMax = 0.0;
    void CreateValuesImage(const QString& FieldName, std::int32_t* Filled, int FilledCount, double* Values,
                           int ValuesCount, double& MinValue, double& MaxValue) override;
};

/// The colour word of a scaled cell value (any real) on the grey or the
/// colour scale, worked out from the documented formulas: quantised to
/// steps of 1/200, clamped to 0 .. 1, intensities of at most 254 rounded
/// half to even.
TColor ExpectedCellColour(double scaled, TVisualizeType type);

/// The scaled value of a cell: (v - min) / (max - min), or v itself when
/// the two ends are equal.
double ScaledCellValue(double v, double min, double max);

/// The pixel in the middle of cell (col, row) of a control's bitmap.
TPoint BitmapCellMiddle(TGridType grid, int col, int row);

/// A 25 x 20 hexagonal map trained (RandSeed 11, 3 000 steps) on 400
/// generated records of the table recs (id INTEGER, f0 REAL, f1 REAL, f2
/// INTEGER) in three groups, with f0 .. f2 as input fields, key field "id"
/// and 6 clusters, then computed.
struct TrainedHexMapping {
    TrainedHexMapping();

    TestDatabase Db;
    TDBSOM Som; // frees Map
    TSOMap* Map;
    TQuery* Query;
};
