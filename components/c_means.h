#pragma once
// Unit c_means: crisp c-means clustering of records that the component pulls
// one at a time through a callback, without ever holding them itself.

#include "Classes.h"
#include "Streams.h"
#include "SysUtils.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

/// Supplies record RecNo (0-based): the callee writes its values into the
/// first DegreeOfRecord elements of Values, which is the component's own
/// buffer of exactly that length.
using TGetRecordProc = std::function<void(std::int32_t RecNo, std::vector<double>& Values)>;

/// Partitions NumberOfRecords records of DegreeOfRecord values into
/// NumberOfClusters clusters; every record belongs to the centre nearest in
/// squared Euclidean distance (ties to the lower cluster index).
///
/// Learn seeds centre c with record c, assigns the remaining records online
/// (running means), then repeats passes over all records, replacing every
/// centre by the mean of its members after each pass, until no record
/// changes cluster or MaxIteration passes (the seeding pass included) ran.
/// Analize then answers the nearest centre of any vector.
class TCMeansClustering : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int NumberOfClusters READ NumberOfClusters WRITE setNumberOfClusters)
    Q_PROPERTY(int NumberOfRecords READ NumberOfRecords WRITE setNumberOfRecords)
    Q_PROPERTY(int DegreeOfRecord READ DegreeOfRecord WRITE setDegreeOfRecord)
    Q_PROPERTY(int MaxIteration READ MaxIteration WRITE setMaxIteration)

public:
    /// All four dimensions 1, one zero centre of weight 1, no callback.
    explicit TCMeansClustering(TComponent* AOwner = nullptr);
    ~TCMeansClustering() override;

    /// Runs the clustering. Raises "Number of records must be over number of
    /// clusters" when NumberOfClusters > NumberOfRecords and "GetRecordProc
    /// is not assigned" without a callback; both before anything changes.
    /// An exception from a callback or from OnAfterIteration leaves at once,
    /// keeping the centres, weights and assignments reached so far.
    void Learn();
    /// Index of the centre nearest to the first DegreeOfRecord of Count
    /// values; reads no record and changes nothing. Fewer than
    /// DegreeOfRecord values raise "Analize needs %d values".
    std::int32_t Analize(const double* Values, int Count) const;
    std::int32_t Analize(const std::vector<double>& Values) const;
    /// Squared Euclidean distance over the first DegreeOfRecord components
    /// (no square root). Learn and Analize call it with a centre as A and the
    /// vector as B; a descendant may change the metric.
    virtual double CalcDist(const double* A, const double* B) const;

    /// Writes DegreeOfRecord, MaxIteration, NumberOfClusters, NumberOfRecords
    /// and the last chosen cluster (32-bit each), then per cluster its size,
    /// its weight and its centre: 20 + clusters x (8 + 8 x degree) bytes.
    void SaveToStream(TStream& Stream);
    /// Reads what SaveToStream wrote and resizes the component for it. A
    /// count below 1 raises the message of its setter; a stream that ends
    /// early, or whose known size cannot hold the clusters its header
    /// announces, raises "C-means stream is truncated". Values no run can
    /// leave are refused too: more than 10 000 000 records ("C-means
    /// stream holds %d records, more than %d"), a negative cluster size
    /// ("C-means stream holds cluster size %d"), a weight below 1 ("C-means
    /// stream holds cluster weight %d"). Weights saturate at 2^31 - 1.
    /// On any error the component is unchanged (the stream position is not
    /// restored); only Exception is raised, also when memory runs out.
    void LoadFromStream(TStream& Stream);

    // Published properties. The three dimension setters resize every array
    // and reset all weights to 1, also when the value does not change.

    /// Below 1 raises "Number of clusters must be over 0", nothing changes.
    int NumberOfClusters() const { return FNumberOfClusters; }
    void setNumberOfClusters(int value) { fSetNOC(value); }
    /// Below 1 raises "Number of records must be over 0".
    int NumberOfRecords() const { return FNumberOfRecords; }
    void setNumberOfRecords(int value) { fSetNOR(value); }
    /// Below 1 raises "Degree of records must be over 0".
    int DegreeOfRecord() const { return FDegreeOfRecord; }
    void setDegreeOfRecord(int value) { fSetDOR(value); }
    /// Passes of Learn at most, the seeding pass included; below 1 raises
    /// "Max Iteration must be over 0". Resizes nothing.
    int MaxIteration() const { return FMaxIteration; }
    void setMaxIteration(int value) { fSetMaxIteration(value); }
    const TGetRecordProc& GetRecordProc() const { return FGetRecordProc; }
    void setGetRecordProc(TGetRecordProc value) { FGetRecordProc = std::move(value); }
    /// Called after every pass, before the stop test.
    const TNotifyEvent& OnAfterIteration() const { return FOnAfterIteration; }
    void setOnAfterIteration(TNotifyEvent value) { FOnAfterIteration = std::move(value); }

    // Read access to the learned state.
    const std::vector<std::vector<double>>& Centers() const { return FCenters; }
    const std::vector<std::int32_t>& Counts() const { return FCounts; }
    const std::vector<std::int32_t>& ClusterSizes() const { return FClusterSizes; }
    /// Number of the current (or last) pass: 0 for the seeding pass.
    int Iteration() const { return FIteration; }
    int LastCluster() const { return FLastCluster; }
    /// Cluster of every record as found by the passes p with p mod 2 = Index
    /// (0 or 1, unchecked).
    const std::vector<std::int32_t>& Assignments(int Index) const { return FAssignments[Index]; }

private:
    void fSetNOC(int value);
    void fSetNOR(int value);
    void fSetDOR(int value);
    void fSetMaxIteration(int value);
    /// Sizes every array for the current dimensions, keeping the values that
    /// exist before and after; every weight becomes 1.
    void fInit();
    /// Assigns the record in FRecordBuffer to its nearest centre and moves
    /// that centre to the running mean.
    void fProcess();
    /// Recomputes every centre as the mean of its members of this pass;
    /// true when no record changed cluster between the last two passes.
    bool fIsStop();
    std::int32_t fNearest(const double* Values) const;
    void fGetRecord(std::int32_t RecNo);

    std::vector<std::vector<double>> FCenters;
    std::vector<std::int32_t> FCounts;
    std::int32_t FNumberOfClusters = 0;
    std::int32_t FNumberOfRecords = 0;
    std::int32_t FDegreeOfRecord = 0;
    TGetRecordProc FGetRecordProc;
    TNotifyEvent FOnAfterIteration;
    std::vector<double> FRecordBuffer;
    std::int32_t FMaxIteration = 0;
    std::int32_t FIteration = 0;
    std::array<std::vector<std::int32_t>, 2> FAssignments;
    std::int32_t FLastCluster = 0;
    std::vector<std::int32_t> FClusterSizes;
};
