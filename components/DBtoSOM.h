#pragma once
// Unit DBtoSOM: the self-organizing map (TSOMap), the database map that binds
// it to a dataset (TDBSOM), the contract of the display controls that a
// database map refreshes, and the display control itself (TSOMVisualizer).

#include "Classes.h"
#include "Streams.h"
#include "StringLists.h"
#include "SysUtils.h"
#include "controls/Controls.h"
#include "db/DB.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TDBSOM;
struct TSOMPca;
TSOMPca InputsPca(TDBSOM& DBSOM);

// Enumerations, each stored in one byte in memory and in streams. They live
// in a namespace only so that Qt's meta-object system knows their names
// (QVariant, QMetaEnum, property editors); the using declarations keep them
// usable by their plain names.
namespace DBtoSOM {
Q_NAMESPACE
enum TGridType : std::uint8_t { gtRectangle = 0, gtHexagonal = 1 };
Q_ENUM_NS(TGridType)
enum TVisualizeMode : std::uint8_t { vmMax = 0, vmAvg = 1 };
Q_ENUM_NS(TVisualizeMode)
enum TVisualizeType : std::uint8_t { vtGrayScale = 0, vtColor = 1 };
Q_ENUM_NS(TVisualizeType)
enum TTrainType : std::uint8_t { ttLinear = 0, ttBackProportional = 1 };
Q_ENUM_NS(TTrainType)
enum TInitType : std::uint8_t { itRandom = 0, itSamples = 1, itLinear = 2 };
Q_ENUM_NS(TInitType)
} // namespace DBtoSOM

using DBtoSOM::TGridType;
using DBtoSOM::gtRectangle;
using DBtoSOM::gtHexagonal;
using DBtoSOM::TVisualizeMode;
using DBtoSOM::vmMax;
using DBtoSOM::vmAvg;
using DBtoSOM::TVisualizeType;
using DBtoSOM::vtGrayScale;
using DBtoSOM::vtColor;
using DBtoSOM::TTrainType;
using DBtoSOM::ttLinear;
using DBtoSOM::ttBackProportional;
using DBtoSOM::TInitType;
using DBtoSOM::itRandom;
using DBtoSOM::itSamples;
using DBtoSOM::itLinear;

// ---------------------------------------------------------------------------
// TSOMap
// ---------------------------------------------------------------------------

/// One self-organizing map: XDim x YDim neurons on a rectangular or
/// hexagonal grid (odd rows shifted right by half a cell), a weight vector of
/// InputDim components per neuron and one input vector.
///
/// Neurons are numbered row-major: neuron n lies in column n mod XDim and
/// row n div XDim. Weights are stored component first (Weights[c][n]) so that
/// one component of all neurons is contiguous.
class TSOMap : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Normalized READ Normalized WRITE setNormalized)
    Q_PROPERTY(int XDim READ XDim WRITE setXDim)
    Q_PROPERTY(int YDim READ YDim WRITE setYDim)
    Q_PROPERTY(int InputDim READ InputDim WRITE setInputDim)
    Q_PROPERTY(DBtoSOM::TGridType GridType READ GridType WRITE setGridType)
    Q_PROPERTY(double Alpha READ Alpha WRITE setAlpha)
    Q_PROPERTY(double Neighborhood READ Neighborhood WRITE setNeighborhood)

public:
    /// A 20 x 20 rectangular map of one component with random weights in
    /// [-0.05, 0.05); Alpha, Neighborhood, Correction and Winner 0.
    explicit TSOMap(TComponent* AOwner = nullptr);
    ~TSOMap() override;

    // Virtual operations, in slot order. Every internal use goes through the
    // virtual table, so an override changes the operations that call it.

    /// Sizes the input vector (existing components kept, new ones 0) and the
    /// weights, draws one random number per weight in component-major order
    /// and, when Normalized, divides all weights by their joint norm (an
    /// all-zero matrix stays zero). Winner, Alpha, Neighborhood and
    /// Correction are kept. Called by the constructor, which in C++ always
    /// runs this version, never a descendant's override.
    virtual void CreateSOM();
    /// Grid steps between neurons a and b; raises "Node index %d out of
    /// bounds" for the first index outside the map (a tested first).
    virtual int CalcCoreDst(int a, int b);
    /// Squared Euclidean distance between the input vector and neuron n;
    /// n is not checked.
    virtual double CalcDist(int n);
    /// Moves neuron n towards the input by exp(-(d/Neighborhood)^2) x Alpha
    /// of the difference, d its grid distance to the winner, up to 3 radii;
    /// raises FCorrection to the largest |delta|. A negative Neighborhood
    /// changes nothing; 0 corrects the winner alone, by Alpha. Raises "Node
    /// index %d out of bounds" for a winner (left from a larger map) or an n
    /// outside the map, before changing anything.
    virtual void CorrectNeuron(int n);
    /// Normalises the input in place when Normalized (a zero vector stays),
    /// then finds the winner; ties go to the lowest index. Allocates nothing.
    virtual void Compute();
    /// Sets Correction to 0, then corrects every neuron around the winner of
    /// the last Compute (CorrectNeuron for n = 0, 1, ...). Allocates nothing.
    virtual void Train();
    /// Writes the 42-byte header and the weights, component first.
    virtual void SaveToStream(TStream& Stream);
    /// Reads a map written by SaveToStream and rebuilds the map for it.
    /// Header fields whose bytes are missing keep their current values,
    /// missing weights keep the fresh random ones. A header with XDim, YDim
    /// or InputDim outside 1..200 or a GridType other than 0 or 1 raises the
    /// setter's message and leaves the map unchanged; the stored NodeCount is
    /// not used.
    virtual void LoadFromStream(TStream& Stream);

    // Published properties. The five dimension setters rebuild the map with
    // fresh random weights, also when the value does not change.
    bool Normalized() const { return FNormalized; }
    void setNormalized(bool value) { fSetNormalize(value); }
    /// 1..200, else "XDim value %d out of bounds" and nothing changes.
    int XDim() const { return FXDim; }
    void setXDim(int value) { fSetXDim(value); }
    /// 1..200, else "YDim value %d out of bounds".
    int YDim() const { return FYDim; }
    void setYDim(int value) { fSetYDim(value); }
    /// 1..200, else "InpDim value %d out of bounds".
    int InputDim() const { return FInputDim; }
    void setInputDim(int value) { fSetInpDim(value); }
    /// gtRectangle or gtHexagonal; any other value raises "GridType value %d
    /// out of bounds" and nothing changes.
    TGridType GridType() const { return FGridType; }
    void setGridType(TGridType value) { fSetGridType(value); }
    double Alpha() const { return FAlpha; }
    void setAlpha(double value) { FAlpha = value; }
    double Neighborhood() const { return FNeighborhood; }
    void setNeighborhood(double value) { FNeighborhood = value; }

    // Public, not published.
    int XWin() const { return fGetXWin(); }
    int YWin() const { return fGetYWin(); }
    /// Component Index of the input vector; "Input index %d out of bounds".
    double Inputs(int Index) const { return fGetInputs(Index); }
    void setInputs(int Index, double value) { fSetInputs(Index, value); }
    /// Column and row of neuron Index; "Node index %d out of bounds".
    int NodeX(int Index) const { return fGetNodeX(Index); }
    int NodeY(int Index) const { return fGetNodeY(Index); }

    // Live members that the other classes of the unit read without checks.
    int NodeCount() const { return FNodeCount; }
    int Winner() const { return FWinner; }
    double Correction() const { return FCorrection; }
    /// Component c of neuron n, unchecked.
    double Weights(int c, int n) const { return FWeights[c][n]; }
    void setWeights(int c, int n, double value) { FWeights[c][n] = value; }
    /// The contiguous row of component c (NodeCount values).
    const double* WeightRow(int c) const { return FWeights[c].data(); }
    /// The neuron nearest to Input (InputDim values, taken as they stand,
    /// not normalised) other than Except (-1 excludes none), by this class's
    /// squared distance (not an override of CalcDist); ties go to the lowest
    /// index, NaN distances never win, and when the first candidate's
    /// distance is NaN or none is below infinity the first candidate is the
    /// answer, as in Compute's scan. -1 when no neuron is left. Changes
    /// nothing, so several threads may call it at once.
    int Nearest(const double* Input, int Except = -1) const;
    /// Nearest(Input) from one pass over the neurons that also gives the
    /// winner's squared distance (summed over the components in order) and
    /// the runner-up Nearest(Input, winner) (-1 on a one-neuron map).
    int NearestTwo(const double* Input, double& Distance, int& Second) const;
    /// Scales Input (InputDim values) in place to unit length, as Compute
    /// does with the input vector of a normalised map; a zero vector stays.
    void Normalize(double* Input) const;

private:
    friend class TDBSOM;
    friend class TSOMVisualizer;

    void fSetNormalize(bool value);
    void fSetXDim(int value);
    void fSetYDim(int value);
    void fSetInpDim(int value);
    void fSetGridType(TGridType value);
    int fGetXWin() const;
    int fGetYWin() const;
    double fGetInputs(int Index) const;
    void fSetInputs(int Index, double value);
    int fGetNodeX(int Index) const;
    int fGetNodeY(int Index) const;

    TGridType FGridType = gtRectangle;
    bool FNormalized = false;
    std::int32_t FWinner = 0;
    std::int32_t FXDim = 0;
    std::int32_t FYDim = 0;
    std::int32_t FNodeCount = 0;
    std::vector<double> FInputs;
    std::int32_t FInputDim = 0;
    std::vector<std::vector<double>> FWeights;
    double FAlpha = 0.0;
    double FNeighborhood = 0.0;
    double FCorrection = 0.0;

    // Fast Compute and Train for a plain TSOMap (no operation overridden).
    // They give the same bits as the per-neuron operations; the scratch
    // below is sized by CreateSOM so that neither allocates.
    bool fFastPathReady() const;
    void fComputeFast();
    void fTrainFast();
    std::vector<double> FFactorBuf;    ///< per neuron: factor x Alpha of this pass
    std::vector<double> FFactorTable;  ///< per grid distance: factor x Alpha
    std::vector<std::int32_t> FSpans;  ///< first/last neuron of each run to correct
};

// ---------------------------------------------------------------------------
// Display-control contract
// ---------------------------------------------------------------------------

/// What a database map needs of a display control registered with it: the
/// plane it shows, recomputing that plane, repainting it, and the database
/// map it is bound to. TSOMVisualizer implements it; the registry holds the
/// control as a TComponent that also implements this interface.
class ISOMVisualizer {
public:
    virtual ~ISOMVisualizer();
    /// The plane name ("HitMap", "UMatrix", "Clusters") or a field name.
    virtual QString DataField() const = 0;
    /// Fetches the plane's value image from the database map and draws it.
    virtual void Compute() = 0;
    /// Redraws the drawn plane with the selection mark.
    virtual void Paint() = 0;
    /// The database map the control is bound to (nil once it is destroyed).
    virtual TDBSOM* DBSOM() const = 0;
    /// Called by a database map that is being destroyed while the control is
    /// still registered: the control forgets it (DBSOM reads nil afterwards)
    /// and must not call back into it, not even to deregister.
    virtual void DetachDBSOM() = 0;
};

// ---------------------------------------------------------------------------
// TDBSOM
// ---------------------------------------------------------------------------

/// One bound input field of a database map.
struct TSOMFields {
    QString FieldName;
    std::int32_t FieldIndex = 0; ///< FieldNo - 1 at the last resolution
    std::int32_t InputIndex = 0; ///< component of the map's input vector
};

/// True for the field types a database map trains on and maps (type codes
/// 2..7, 14 and 25: the integers, booleans, reals, currency and the
/// auto-increment), the fields GetAvailableTrainFields lists.
bool IsNumericFieldType(TFieldType type);

/// Connects a TSOMap to a dataset: trains it on the records, maps every
/// record to its winner, derives the planes, clusters the neurons, fills
/// value images for display, filters the dataset to the selected cell and
/// streams its settings. Its destructor frees the map that SOMap refers to.
class TDBSOM : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TSOMap* SOMap READ SOMap WRITE setSOMap)
    Q_PROPERTY(TDataSet* DataSet READ DataSet WRITE setDataSet)
    Q_PROPERTY(QStringList InputFields READ InputFieldNames WRITE setInputFieldNames)
    Q_PROPERTY(DBtoSOM::TVisualizeMode VisualizeMode READ VisualizeMode WRITE setVisualizeMode)
    Q_PROPERTY(QString KeyField READ KeyField WRITE setKeyField)
    Q_PROPERTY(bool AutoFilter READ AutoFilter WRITE setAutoFilter)
    Q_PROPERTY(DBtoSOM::TInitType InitializeType READ InitializeType WRITE setInitializeType)
    Q_PROPERTY(double TrainRateInit READ TrainRateInit WRITE setTrainRateInit)
    Q_PROPERTY(double TrainRateEnd READ TrainRateEnd WRITE setTrainRateEnd)
    Q_PROPERTY(double NeighborhoodInit READ NeighborhoodInit WRITE setNeighborhoodInit)
    Q_PROPERTY(double NeighborhoodEnd READ NeighborhoodEnd WRITE setNeighborhoodEnd)
    Q_PROPERTY(DBtoSOM::TTrainType TrainType READ TrainType WRITE setTrainType)
    Q_PROPERTY(int TrainEpoch READ TrainEpoch WRITE setTrainEpoch)
    Q_PROPERTY(int EpochCounter READ EpochCounter WRITE setEpochCounter)
    Q_PROPERTY(int Epoch READ Epoch)
    Q_PROPERTY(int NumberOfClusters READ NumberOfClusters WRITE setNumberOfClusters)

public:
    /// Schedule defaults: TrainRateInit 0.2, TrainRateEnd 0.05,
    /// NeighborhoodInit 10, NeighborhoodEnd 0.2, TrainEpoch 5000, EpochCounter
    /// 10000, NumberOfClusters 10; no map, no dataset, no input fields.
    explicit TDBSOM(TComponent* AOwner = nullptr);
    /// Frees the map that SOMap refers to (unless it is already gone) and
    /// unbinds the registered display controls (they are not freed).
    ~TDBSOM() override;

    // Virtual operations, in slot order.

    // The four value images write one value and one Filled flag (1: the cell
    // has a value) per neuron into caller-owned arrays of at least NodeCount
    // entries, plus the range. Each raises, before writing anything, "SOM is
    // not assigned" without a map, "SOM is not computed" unless the last
    // Compute finished for the map's current size (training starts anew),
    // and "Value image needs %d entries" (NodeCount) for shorter arrays.

    /// The field's largest value per neuron (vmMax; floored at the field's
    /// minimum) or its mean (vmAvg), the range from a TDBStatistics of the
    /// field, which leaves the first record out. A null value counts neither
    /// in the maximum nor in the mean; a cell of records that are all null
    /// shows MinValue with Filled 1; an empty cell shows MinValue with Filled
    /// 0. Also raises "Visualize dataset is not assigned" and "Field %s is not
    /// exists" before touching the dataset. With AutoFilter the cell filter
    /// is off while reading and restored after; controls are disabled
    /// meanwhile and enabled on every exit. Record numbers past the end of
    /// the dataset (records lost since Compute) read its last record.
    virtual void CreateValuesImage(const QString& FieldName, std::int32_t* Filled, int FilledCount,
                                   double* Values, int ValuesCount, double& MinValue, double& MaxValue);
    /// The U-matrix and its range; every cell filled.
    virtual void CreateUMatrixValuesImage(std::int32_t* Filled, int FilledCount, double* Values,
                                          int ValuesCount, double& MinValue, double& MaxValue);
    /// Records per neuron, range 0 .. MaxHits; empty cells not filled.
    virtual void CreateHitMapValuesImage(std::int32_t* Filled, int FilledCount, double* Values,
                                         int ValuesCount, double& MinValue, double& MaxValue);
    /// The cluster of each neuron from the last clustering that succeeded,
    /// range 0 .. NumberOfClusters - 1 (the current number); every cell
    /// filled. "SOM is not computed" too when no clustering succeeded for
    /// the map's current size.
    virtual void CreateClustersImage(std::int32_t* Filled, int FilledCount, double* Values,
                                     int ValuesCount, double& MinValue, double& MaxValue);
    /// Copies the current record's input fields into the map's input
    /// vector, by the field positions of the last resolution (no name
    /// lookup). Raises "SOM is not assigned" without a map, "Train dataset
    /// is not assigned" without a dataset (unless the table is empty: an
    /// empty table writes nothing), and the map's "Input index %d out of
    /// bounds" when its input vector is shorter than the field table.
    virtual void FillInputs();
    /// A new run: rebuilds the field table from InputFields, resolves it
    /// ("Field %s not found"), sizes the map to the fields ("InpDim value %d
    /// out of bounds" for none or more than 200) and rebuilds it, seeds it
    /// from drawn records with itSamples or spans it over the records' two
    /// main directions with itLinear (see LinearInitialize in SOMPca.h; no
    /// random draw beyond the map's rebuild), then trains EpochCounter steps from
    /// Epoch 0. Before anything changes it raises "SOM is not assigned",
    /// "Train dataset is not assigned" and "TrainEpoch value %d out of
    /// bounds" (below 1); after resolution, before the map is touched,
    /// "Train dataset has no records". The dataset's controls are disabled
    /// and, with AutoFilter, its filter is off during the run; both are
    /// restored on every exit. An exception from a step (or AfterTrainStep)
    /// leaves the map, Epoch and Correction of the last completed step.
    virtual void Train();
    /// Asks a running training to stop after its current step; a run that
    /// starts later clears the request.
    virtual void CancelTrain();
    /// Carries on from Epoch with the map and the field table as they are
    /// (names resolved again); same checks and dataset handling as Train.
    /// Does no step when Epoch is above EpochCounter - 1. With the
    /// back-proportional schedule, an Epoch (read from a stream) that would
    /// make NodeCount + e zero at some step raises EZeroDivide "Floating
    /// point division by zero" before the first step.
    virtual void ContinueTrain();
    /// The record numbers that Train, started now (with the generator as it
    /// stands), would draw from a dataset of RecordCount records: one per
    /// neuron with itSamples and one per step, sorted and without repeats.
    /// They depend on the map's size, the field list, InitializeType and
    /// EpochCounter only, never on the values. The generator is left as it
    /// was. Raises "Training with itLinear initialization reads every
    /// record" for itLinear and "SOM is not assigned" without a map.
    std::vector<std::int32_t> DrawnRecords(std::int32_t RecordCount) const;
    /// Trains on a dataset that holds only some records of a larger one:
    /// the dataset's record i stands for record Records[i] (ascending) of
    /// RecordCount. Train and ContinueTrain then draw from RecordCount and
    /// read the drawn record from its place in the dataset; drawing a
    /// record that is not held raises "Record %d of the training records
    /// was not fetched". An empty plan (RecordCount 0) trains on the
    /// dataset itself.
    void setRecordPlan(std::int32_t RecordCount, std::vector<std::int32_t> Records);
    /// Maps every record the dataset shows (all of them with AutoFilter) to
    /// its winner: record numbers and, with KeyField, key values per neuron,
    /// MaxHits, the U-matrix; then clusters the neurons, recomputes and
    /// repaints every registered control and, with AutoFilter, filters the
    /// dataset to the selected cell again. Raises "SOM is not assigned" and
    /// "Visualize dataset is not assigned" before touching the dataset;
    /// "Field %s not found" and "Key field %s not found" leave the previous
    /// planes. A clustering failure ("Number of records must be over number
    /// of clusters") comes after the planes were rebuilt, with the mapping
    /// complete and the controls not refreshed. Controls are disabled while
    /// mapping and, like the cell filter, restored on every exit; when that
    /// end step fails after an earlier failure, the earlier one is reported.
    virtual void Compute();
    /// Writes the settings (not the map): AutoFilter, the per-step changes,
    /// Epoch, EpochCounter, the input-field names as CR LF lines, the key
    /// field's byte count and UTF-8 bytes, the schedule, VisualizeMode and
    /// the selected cell. Refuses, before writing anything, an input-field
    /// name holding CR, LF or NUL ("Input field name %d holds a CR, LF or NUL
    /// character") and a key field whose length could not be told from a
    /// name when read back: over 16 777 215 bytes or with CR LF as its first
    /// length bytes, such as 2573 ("Key field length %d cannot be stored").
    virtual void SaveToStream(TStream& Stream);
    /// Reads what SaveToStream wrote; the names fill InputFields in place
    /// (the field table is not rebuilt). A stream that ends early leaves
    /// every field whose bytes are missing as it was; the names are taken
    /// only whole, so one that ends inside them keeps the old list.
    /// Triggers nothing else.
    virtual void LoadFromStream(TStream& Stream);

    /// Names of the dataset's numeric fields (type codes 2..7, 14, 25); the
    /// caller owns the list. Raises "Train DataSet is not assigned".
    TStringList* GetAvailableTrainFields();
    /// The same list; empty without a dataset.
    TStringList* GetAvailableVisFields();

    // Published properties.
    TSOMap* SOMap() const { return FSOMap; }
    void setSOMap(TSOMap* value) { FSOMap = value; }
    TDataSet* DataSet() const { return FDataSet; }
    void setDataSet(TDataSet* value) { FDataSet = value; }
    /// The live owned list: editing it in place does not rebuild the field
    /// table (that happens at the next assignment or Train).
    TStrings& InputFields() { return fGetFields(); }
    /// Copies the names and rebuilds the field table.
    void setInputFields(const TStrings& value) { fSetFields(value); }
    QStringList InputFieldNames() const;
    void setInputFieldNames(const QStringList& names);
    TVisualizeMode VisualizeMode() const { return FVisualizeMode; }
    void setVisualizeMode(TVisualizeMode value) { FVisualizeMode = value; }
    const QString& KeyField() const { return FKeyField; }
    void setKeyField(const QString& value) { FKeyField = value; }
    bool AutoFilter() const { return FAutoFilter; }
    void setAutoFilter(bool value) { FAutoFilter = value; }
    TInitType InitializeType() const { return FInitializeType; }
    void setInitializeType(TInitType value) { FInitializeType = value; }
    double TrainRateInit() const { return FTrainRateInit; }
    void setTrainRateInit(double value) { FTrainRateInit = value; }
    double TrainRateEnd() const { return FTrainRateEnd; }
    void setTrainRateEnd(double value) { FTrainRateEnd = value; }
    double NeighborhoodInit() const { return FNeighborhoodInit; }
    void setNeighborhoodInit(double value) { FNeighborhoodInit = value; }
    double NeighborhoodEnd() const { return FNeighborhoodEnd; }
    void setNeighborhoodEnd(double value) { FNeighborhoodEnd = value; }
    TTrainType TrainType() const { return FTrainType; }
    void setTrainType(TTrainType value) { FTrainType = value; }
    int TrainEpoch() const { return FTrainEpoch; }
    void setTrainEpoch(int value) { FTrainEpoch = value; }
    int EpochCounter() const { return FEpochCounter; }
    void setEpochCounter(int value) { FEpochCounter = value; }
    int Epoch() const { return FEpoch; }
    int NumberOfClusters() const { return FNumberOfClusters; }
    /// Below 1 raises "Number of clusters must be over 0"; re-clusters when
    /// the mapping is complete.
    void setNumberOfClusters(int value) { fSetNClusters(value); }
    /// The c-means runs that cluster the neurons (not published: the
    /// settings stream does not keep them), default 1. Run 0 feeds the
    /// neurons in their order; run r > 0 in an order shuffled by a
    /// generator of its own seeded from ClusterSeed and r. The run of the
    /// lowest ClusterObjective is kept (the earliest on a tie), its labels
    /// as its c-means gave them. Below 1 raises "Number of clustering
    /// restarts must be over 0". Takes effect at the next clustering.
    int ClusterRestarts() const { return FClusterRestarts; }
    void setClusterRestarts(int value);
    std::uint32_t ClusterSeed() const { return FClusterSeed; }
    void setClusterSeed(std::uint32_t value) { FClusterSeed = value; }
    /// Of the kept run: the squared distances of each neuron to its
    /// cluster's centre, summed in neuron order.
    double ClusterObjective() const { return FClusterObjective; }
    /// The Davies-Bouldin index of the neurons' current clusters (lower is
    /// better): for each cluster with members the largest (S_a + S_b) /
    /// d(a, b) over the others, averaged, where S is the mean Euclidean
    /// distance of the members to their centroid and d the distance between
    /// centroids. Infinity with fewer than two clusters that have members.
    /// With weightByHits every neuron counts as often as it won a record
    /// (centroids, S), so neurons that won none, which lie between groups,
    /// take no part and a cluster of only such neurons is left out.
    /// "SOM is not computed" without a complete mapping.
    double DaviesBouldinIndex(bool weightByHits = false) const;
    const TNotifyEvent& AfterTrainStep() const { return FAfterTrainStep; }
    void setAfterTrainStep(TNotifyEvent value) { FAfterTrainStep = std::move(value); }
    /// Raised, with this database map as sender, after a selection filtered
    /// the dataset.
    const TNotifyEvent& AfterFiltering() const { return FAfterFiltering; }
    void setAfterFiltering(TNotifyEvent value) { FAfterFiltering = std::move(value); }

    // Public, not published.
    /// The selected cell. The setters clamp to the grid, then repaint every
    /// registered control and, with AutoFilter, filter the dataset to the
    /// cell's records (see fVisSel). Without a map they raise "SOM is not
    /// assigned" and change nothing.
    int VizSelX() const { return FVizSelX; }
    void setVizSelX(int value) { fSetVizSelX(value); }
    int VizSelY() const { return FVizSelY; }
    void setVizSelY(int value) { fSetVizSelY(value); }
    /// Cluster of neuron Index, or -1 (out of range, not computed).
    int NodeCluster(int Index) const { return fGetCluster(Index); }
    double Correction() const { return FCorrection; }

    // Read access to the planes and the field table.
    int FieldCount() const { return FFieldCount; }
    const std::vector<TSOMFields>& SOMFields() const { return FSOMFields; }
    bool Computed() const { return FComputed; }
    const std::vector<std::vector<std::int32_t>>& NodeRecords() const { return FNodeRecords; }
    const std::vector<QStringList>& NodeKeys() const { return FNodeKeys; }
    int MaxHits() const { return FMaxHits; }
    /// With KeepFit set, Compute keeps for every record, in record order,
    /// the squared distance to its winner and its runner-up neuron (the
    /// nearest other than the winner, -1 on a one-neuron map), found in the
    /// winner search itself. Only the built-in mapping keeps them: when a
    /// descendant replaces a step, or KeepFit is off, both stay empty.
    bool KeepFit() const { return FKeepFit; }
    void setKeepFit(bool value) { FKeepFit = value; }
    const std::vector<double>& WinnerDistances() const { return FWinnerDistances; }
    const std::vector<std::int32_t>& RunnersUp() const { return FRunnersUp; }
    const std::vector<double>& UMatrix() const { return FUMatrix; }
    double UMatrixMin() const { return FUMatrixMin; }
    double UMatrixMax() const { return FUMatrixMax; }
    double DeltaTrainRate() const { return FDeltaTrainRate; }
    double DeltaNeighborhood() const { return FDeltaNeighborhood; }

private:
    friend class TSOMVisualizer;
    /// Test support: reaches the unit-private operations that a display
    /// control uses (registration, selection) and the private helpers.
    friend class TDBSOMTestAccess;
    friend class TDBSOMComputeSteps;
    friend TSOMPca InputsPca(TDBSOM& DBSOM);

    /// Every record's input vector as the map sees it, one after the other
    /// (SOMPca.cpp); leaves the dataset on its first record.
    std::vector<double> fCollectInputs();

    TStrings& fGetFields() { return FInputFields; }
    void fSetFields(const TStrings& value);
    void fAssignFields();
    /// Looks every entry of the field table up in the dataset and stores its
    /// position; raises "Field %s not found" (earlier entries updated).
    void fResolveFields();
    /// The checks that precede every run: map, dataset, TrainEpoch >= 1.
    void fCheckTrainable() const;
    void fTrain();
    /// The records draws are made from, and the dataset position of a drawn
    /// record (-1 when a plan does not hold it), with the record plan.
    std::int32_t fDrawCount(const TDataSet& dataSet) const;
    int fDrawnRow(std::int32_t record) const;
    void fSetNClusters(int value);
    /// Clusters the neurons' weight vectors with a temporary c-means of
    /// NumberOfClusters clusters (at most 1000 passes); FClusters changes
    /// only when the clustering succeeds.
    void fCreateClusters();
    /// The weights of neuron RecNo into Values (grown to InputDim when
    /// shorter); "Neuron number is out of bounds" outside the map.
    void fGetVectorW(std::int32_t RecNo, std::vector<double>& Values);
    int fGetCluster(int Index) const;
    void fSetVizSelX(int value);
    void fSetVizSelY(int value);
    /// Selects cell (X, Y), clamped to the grid: repaints every registered
    /// control; with AutoFilter, a KeyField and a mapping of the current
    /// size, sets the dataset's filter to the cell's keys (KeyField='key'
    /// joined by " OR ", quotes doubled; an empty cell gets "KeyField= 0 AND
    /// KeyField <> 0"), switches Filtered on and raises AfterFiltering. A
    /// filter the dataset rejects passes its error on, controls enabled
    /// again, without AfterFiltering. "SOM is not assigned" without a map;
    /// "Visualize dataset is not assigned" when it would filter without one.
    void fVisSel(int X, int Y);
    /// Registers a control that implements ISOMVisualizer, once, under its
    /// Name; anything else is ignored. A registered control that is destroyed
    /// leaves the registry by itself.
    void fAddVisualizer(TComponent* Visualizer);
    /// Removes a registered control; an unknown one is ignored.
    void fDelVisualizer(TComponent* Visualizer);
    /// Unbinds every registered control; called by the destructor.
    void fDetachVisualizers();
    /// True when the last Compute finished and its planes still fit the map
    /// (one entry per neuron of the map's current size).
    bool fMappingComplete() const;
    /// Compute's checks, then the dataset's controls disabled; the guard
    /// watches the dataset for the end step.
    QPointer<TDataSet> fComputeBegin();
    /// Compute's work between its checks and the repaint: the records
    /// mapped, the U-matrix, the clusters. Touches no registered control.
    void fComputePlanes();
    /// Compute's end step: the dataset's controls enabled again and, with
    /// AutoFilter, the selected cell's filter set again.
    void fComputeEnd(const QPointer<TDataSet>& guard);
    double fCalcEuclidianNodeDist(int Index1, int Index2);
    /// Compute's mapping of `count` records from the current one on, for a
    /// plain TDBSOM and TSOMap: batches of records read in order, their
    /// winners searched on the thread pool, placed in order. Same lists,
    /// keys, MaxHits and map state as the record-by-record loop, also when
    /// reading a record fails.
    void fMapBatched(int count, TField* keyField);

    std::int32_t FFieldCount = 0;
    std::vector<TSOMFields> FSOMFields;
    TStringList FInputFields;
    QPointer<TSOMap> FSOMap;
    QPointer<TDataSet> FDataSet;
    TVisualizeMode FVisualizeMode = vmMax;
    std::vector<std::vector<std::int32_t>> FNodeRecords;
    std::int32_t FMaxHits = 0;
    bool FKeepFit = false;
    std::vector<double> FWinnerDistances;
    std::vector<std::int32_t> FRunnersUp;
    std::vector<double> FUMatrix;
    double FUMatrixMax = 0.0;
    double FUMatrixMin = 0.0;
    std::vector<std::int32_t> FClusters;
    std::int32_t FNumberOfClusters = 0;
    std::int32_t FClusterRestarts = 1;
    std::uint32_t FClusterSeed = 0;
    double FClusterObjective = 0.0;
    /// What the last Compute found from the weights alone (the U-matrix and
    /// the clusters), with what it depends on: a Compute on the same codebook
    /// takes it from here instead of working it out again.
    struct TCodebookResults;
    std::shared_ptr<const TCodebookResults> FCodebookResults;
    TInitType FInitializeType = itRandom;
    double FTrainRateInit = 0.0;
    double FTrainRateEnd = 0.0;
    double FDeltaTrainRate = 0.0;
    double FNeighborhoodInit = 0.0;
    double FNeighborhoodEnd = 0.0;
    double FDeltaNeighborhood = 0.0;
    TTrainType FTrainType = ttLinear;
    std::int32_t FTrainEpoch = 0;
    std::int32_t FEpochCounter = 0;
    std::int32_t FEpoch = 0;
    double FCorrection = 0.0;
    bool FCancelled = false;
    std::int32_t FPlanCount = 0;
    std::vector<std::int32_t> FPlanRecords;
    TStringList FVisualizers;
    QString FKeyField;
    bool FAutoFilter = false;
    std::vector<QStringList> FNodeKeys;
    std::int32_t FVizSelX = 0;
    std::int32_t FVizSelY = 0;
    bool FComputed = false;
    TNotifyEvent FAfterTrainStep;
    TNotifyEvent FAfterFiltering;
};

// ---------------------------------------------------------------------------
// TSOMVisualizer
// ---------------------------------------------------------------------------

/// Shows one plane of a database map as a grid of cells, one per neuron:
/// 20 x 20 squares on a rectangular map, interlocking hexagons 20 wide and 20
/// high with rows 15 pixels apart on a hexagonal one. The cells are drawn
/// once into an off-screen bitmap (by Compute and the Color and VisualizeType
/// writers); Paint stretches that bitmap over the control, marks the database
/// map's selected cell with a white ring between two black ones, writes the
/// cell labels and raises OnChange. A left-button press without Shift, Ctrl
/// or another button selects the cell under the pointer in the database map.
///
/// Cell n (column n mod XDim, row n div XDim) is coloured from its value
/// scaled into the plane's range (unscaled when the two ends are equal),
/// quantised to multiples of 0.005 and clamped to 0 .. 1: grey 254 x (1 - v)
/// on the grey scale; red 254 v, green 254 (v + 0.5) up to the middle and
/// 254 (1.5 - v) above, blue 254 (1 - v) on the colour scale. A cell without
/// a value shows Color.
class TSOMVisualizer : public TGraphicControl, public ISOMVisualizer {
    Q_OBJECT
    Q_PROPERTY(TPopupMenu* PopupMenu READ PopupMenu WRITE setPopupMenu)
    Q_PROPERTY(TFont* Font READ Font WRITE setFont)
    Q_PROPERTY(TAlign Align READ Align WRITE setAlign)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
    Q_PROPERTY(DBtoSOM::TVisualizeType VisualizeType READ VisualizeType WRITE setVisualizeType)
    Q_PROPERTY(TDBSOM* DBSOM READ DBSOM WRITE setDBSOM)

public:
    /// A 128 x 100 control with a 128 x 100 bitmap of Color (clWindow until
    /// set or taken from the parent); unbound, DataField empty, vtGrayScale,
    /// no value image and no labels.
    explicit TSOMVisualizer(TComponent* AOwner = nullptr);
    /// Frees the bitmap and leaves the registry of its database map.
    ~TSOMVisualizer() override;

    /// Fetches the value image of DataField ("UMatrix", "HitMap", "Clusters",
    /// otherwise a dataset field) from the database map, draws it into the
    /// bitmap, sizes the labels to the grid (existing ones kept) and paints.
    /// Does nothing unbound, without a map or before the database map has
    /// computed. The database map's errors pass through ("Field %s is not
    /// exists", "Visualize dataset is not assigned"); the value arrays are
    /// then resized already, the bitmap, labels and screen unchanged.
    void Compute() override;
    /// Stretches the bitmap over the control, then, when bound to a database
    /// map with a map, draws the selection mark and the labels and raises
    /// OnChange.
    void Paint() override;

    // Published properties (PopupMenu, Font and Align as inherited).
    /// Writing always rebuilds the bitmap and paints, also for the same
    /// colour. A colour taken from the parent is drawn at the next rebuild.
    void setColor(TColor value) override { fSetColor(value); }
    /// Plain store; shown from the next Compute on.
    QString DataField() const override { return FDataField; }
    void setDataField(const QString& value) { FDataField = value; }
    /// Writing always rebuilds the bitmap and paints.
    TVisualizeType VisualizeType() const { return FVisualizeType; }
    void setVisualizeType(TVisualizeType value) { fSetVizType(value); }
    /// Leaves the registry of the former database map and joins that of the
    /// new one (at its end, also when it is the same); nothing is redrawn.
    TDBSOM* DBSOM() const override { return FDBSOM.data(); }
    void setDBSOM(TDBSOM* value) { fSetDBSOM(value); }
    /// Raised with the control as sender after every press of the left,
    /// right or middle button that the control handled.
    const TNotifyEvent& OnMouseClick() const { return FOnMouseClick; }
    void setOnMouseClick(TNotifyEvent value) { FOnMouseClick = std::move(value); }
    /// Raised with the control as sender at the end of every paint of a
    /// control bound to a database map with a map.
    const TNotifyEvent& OnChange() const { return FOnChange; }
    void setOnChange(TNotifyEvent value) { FOnChange = std::move(value); }

    // Public, not published.
    /// The text of cell (X, Y), drawn with its top-left corner at the cell's
    /// centre. Unbound or without a map: reading gives "" and writing does
    /// nothing. Otherwise X outside 0 .. XDim - 1 raises "X index is out of
    /// bounds", then Y outside 0 .. YDim - 1 "Y index is out of bounds",
    /// with the label unchanged and nothing painted. Writing paints. A cell
    /// beyond the labels of the last Compute (the map grew since) reads ""
    /// and, on writing, the labels grow to the grid.
    QString Labels(int X, int Y) const { return fGetLabels(X, Y); }
    void setLabels(int X, int Y, const QString& value) { fSetLabels(X, Y, value); }
    /// The plane's unscaled value at the database map's selected cell; 0
    /// unbound, without a map, before the first Compute, or when the cell
    /// lies beyond the values of the last Compute.
    double Value() const { return fGetValue(); }

    /// The off-screen image of the cells, as last drawn.
    TBitmap& Bitmap() { return *FBitmap; }
    /// The value image of the last Compute: a value and a Filled flag per
    /// neuron (empty before the first Compute) and the range it was drawn in.
    const std::vector<double>& Values() const { return FValues; }
    const std::vector<std::int32_t>& Filled() const { return FFilled; }
    double MinValue() const { return FMinValue; }
    double MaxValue() const { return FMaxValue; }

    void DetachDBSOM() override;

private:
    friend class TSOMVisualizerTestAccess;

    void fSetDBSOM(TDBSOM* Value);
    void fCalcCellCenter(int X, int Y, int& CX, int& CY) const;
    void fCalcClickCoords(int x, int y);
    void fLeftButtonClick(TWMMouse& Message);
    void fSetColor(TColor Value);
    void fSetVizType(TVisualizeType Value);
    void fCreateBitmap();
    void fDrawCell(int n);
    void fDrawSel();
    QString fGetLabels(int X, int Y) const;
    void fSetLabels(int X, int Y, const QString& Value);
    double fGetValue() const;
    /// The map of the bound database map, or nil.
    TSOMap* fMap() const;

    std::unique_ptr<TBitmap> FBitmap;
    QPointer<TDBSOM> FDBSOM;
    QString FDataField;
    std::vector<QString> FLabels;
    TNotifyEvent FOnMouseClick;
    TNotifyEvent FOnChange;
    std::vector<double> FValues;
    std::vector<std::int32_t> FFilled;
    double FMaxValue = 0.0;
    double FMinValue = 0.0;
    TVisualizeType FVisualizeType = vtGrayScale;
    std::int32_t FColorSteps = 0;
};
