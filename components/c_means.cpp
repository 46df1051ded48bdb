#include "c_means.h"

#include <cstddef>
#include <limits>
#include <new>

namespace {

const char* const kTruncated = "C-means stream is truncated";

// The per-record arrays are not in the stream, so nothing bounds a stored
// record count but plausibility: a run of more records than this would not
// have been fed through a callback.
constexpr std::int32_t kMaxStreamRecords = 10'000'000;

void raise(const char* message)
{
    throw Exception(QString::fromUtf8(message));
}

// Header counts are validated with the setters' own messages.
void checkCount(std::int32_t value, const char* message)
{
    if (value < 1)
        raise(message);
}

} // namespace

TCMeansClustering::TCMeansClustering(TComponent* AOwner) : TComponent(AOwner)
{
    FNumberOfClusters = 1;
    FNumberOfRecords = 1;
    FDegreeOfRecord = 1;
    FMaxIteration = 1;
    fInit();
}

TCMeansClustering::~TCMeansClustering() = default;

void TCMeansClustering::fSetNOC(int value)
{
    checkCount(value, "Number of clusters must be over 0");
    FNumberOfClusters = value;
    fInit();
}

void TCMeansClustering::fSetNOR(int value)
{
    checkCount(value, "Number of records must be over 0");
    FNumberOfRecords = value;
    fInit();
}

void TCMeansClustering::fSetDOR(int value)
{
    checkCount(value, "Degree of records must be over 0");
    FDegreeOfRecord = value;
    fInit();
}

void TCMeansClustering::fSetMaxIteration(int value)
{
    checkCount(value, "Max Iteration must be over 0");
    FMaxIteration = value;
}

void TCMeansClustering::fInit()
{
    const auto clusters = static_cast<std::size_t>(FNumberOfClusters);
    const auto degree = static_cast<std::size_t>(FDegreeOfRecord);
    const auto records = static_cast<std::size_t>(FNumberOfRecords);
    // std::vector::resize keeps the surviving elements and zero-fills new ones.
    FCenters.resize(clusters);
    FCounts.resize(clusters);
    for (std::size_t c = 0; c < clusters; ++c) {
        FCenters[c].resize(degree);
        FCounts[c] = 1;
    }
    FRecordBuffer.resize(degree);
    FClusterSizes.resize(clusters);
    FAssignments[0].resize(records);
    FAssignments[1].resize(records);
}

void TCMeansClustering::fGetRecord(std::int32_t RecNo)
{
    FGetRecordProc(RecNo, FRecordBuffer);
    // The callee gets the buffer itself; should it resize it, the length is
    // put back so that no later loop over DegreeOfRecord reads past the end.
    if (FRecordBuffer.size() != static_cast<std::size_t>(FDegreeOfRecord))
        FRecordBuffer.resize(static_cast<std::size_t>(FDegreeOfRecord));
}

double TCMeansClustering::CalcDist(const double* A, const double* B) const
{
    double sum = 0.0;
    for (std::int32_t j = 0; j < FDegreeOfRecord; ++j) {
        const double d = A[j] - B[j];
        sum += d * d;
    }
    return sum;
}

std::int32_t TCMeansClustering::fNearest(const double* Values) const
{
    std::int32_t best = 0;
    double bestDist = CalcDist(FCenters[0].data(), Values);
    for (std::int32_t c = 1; c < FNumberOfClusters; ++c) {
        const double d = CalcDist(FCenters[c].data(), Values);
        if (d < bestDist) {
            bestDist = d;
            best = c;
        }
    }
    return best;
}

void TCMeansClustering::fProcess()
{
    const std::int32_t b = fNearest(FRecordBuffer.data());
    FLastCluster = b;
    const std::int32_t e = FCounts[b];
    const double weight = static_cast<double>(e);
    std::vector<double>& centre = FCenters[b];
    for (std::int32_t j = 0; j < FDegreeOfRecord; ++j)
        centre[j] = (weight * centre[j] + FRecordBuffer[j]) / (weight + 1.0);
    // Saturates rather than overflowing after 2^31 - 1 records.
    FCounts[b] = e < std::numeric_limits<std::int32_t>::max() ? e + 1 : e;
}

bool TCMeansClustering::fIsStop()
{
    const int k = FIteration % 2;
    for (std::int32_t c = 0; c < FNumberOfClusters; ++c) {
        FClusterSizes[c] = 0;
        for (double& v : FCenters[c])
            v = 0.0;
    }
    bool unchanged = true;
    for (std::int32_t r = 0; r < FNumberOfRecords; ++r) {
        fGetRecord(r);
        if (FAssignments[0][r] != FAssignments[1][r])
            unchanged = false;
        const std::int32_t c = FAssignments[k][r];
        std::vector<double>& centre = FCenters[c];
        for (std::int32_t j = 0; j < FDegreeOfRecord; ++j)
            centre[j] += FRecordBuffer[j];
        ++FClusterSizes[c];
    }
    // A cluster without members keeps the zero vector.
    for (std::int32_t c = 0; c < FNumberOfClusters; ++c) {
        const std::int32_t size = FClusterSizes[c];
        if (size <= 0)
            continue;
        for (double& v : FCenters[c])
            v /= static_cast<double>(size);
    }
    return unchanged;
}

void TCMeansClustering::Learn()
{
    if (FNumberOfClusters > FNumberOfRecords)
        raise("Number of records must be over number of clusters");
    if (!FGetRecordProc)
        raise("GetRecordProc is not assigned");

    // Seeding pass: record c seeds centre c, the rest are assigned online.
    FIteration = 0;
    for (std::int32_t c = 0; c < FNumberOfClusters; ++c) {
        fGetRecord(c);
        std::vector<double>& centre = FCenters[c];
        for (std::int32_t j = 0; j < FDegreeOfRecord; ++j)
            centre[j] = FRecordBuffer[j];
        FAssignments[0][c] = c;
    }
    for (std::int32_t r = FNumberOfClusters; r < FNumberOfRecords; ++r) {
        fGetRecord(r);
        fProcess();
        FAssignments[0][r] = FLastCluster;
    }
    if (FOnAfterIteration)
        FOnAfterIteration(this);

    for (std::int32_t p = 1; p < FMaxIteration; ++p) {
        FIteration = p;
        std::vector<std::int32_t>& assignments = FAssignments[p % 2];
        for (std::int32_t r = 0; r < FNumberOfRecords; ++r) {
            fGetRecord(r);
            fProcess();
            assignments[r] = FLastCluster;
        }
        if (FOnAfterIteration)
            FOnAfterIteration(this);
        if (fIsStop())
            return;
    }
}

std::int32_t TCMeansClustering::Analize(const double* Values, int Count) const
{
    if (Values == nullptr || Count < FDegreeOfRecord)
        throw Exception(Format(QStringLiteral("Analize needs %d values"), {FDegreeOfRecord}));
    return fNearest(Values);
}

std::int32_t TCMeansClustering::Analize(const std::vector<double>& Values) const
{
    const int count = Values.size() > static_cast<std::size_t>(FDegreeOfRecord)
                          ? FDegreeOfRecord
                          : static_cast<int>(Values.size());
    return Analize(Values.data(), count);
}

void TCMeansClustering::SaveToStream(TStream& Stream)
{
    Stream.WriteValue(FDegreeOfRecord);
    Stream.WriteValue(FMaxIteration);
    Stream.WriteValue(FNumberOfClusters);
    Stream.WriteValue(FNumberOfRecords);
    Stream.WriteValue(FLastCluster);
    for (std::int32_t c = 0; c < FNumberOfClusters; ++c) {
        Stream.WriteValue(FClusterSizes[c]);
        Stream.WriteValue(FCounts[c]);
        for (std::int32_t j = 0; j < FDegreeOfRecord; ++j)
            Stream.WriteValue(FCenters[c][j]);
    }
}

void TCMeansClustering::LoadFromStream(TStream& Stream)
{
    // Everything is read and checked into locals first, so that a bad stream
    // leaves the component as it was.
    std::int32_t degree = 0, maxIteration = 0, clusters = 0, records = 0, lastCluster = 0;
    if (Stream.ReadValue(degree) != 4 || Stream.ReadValue(maxIteration) != 4
        || Stream.ReadValue(clusters) != 4 || Stream.ReadValue(records) != 4
        || Stream.ReadValue(lastCluster) != 4)
        raise(kTruncated);
    checkCount(degree, "Degree of records must be over 0");
    checkCount(maxIteration, "Max Iteration must be over 0");
    checkCount(clusters, "Number of clusters must be over 0");
    checkCount(records, "Number of records must be over 0");
    if (records > kMaxStreamRecords)
        throw Exception(Format(QStringLiteral("C-means stream holds %d records, more than %d"),
                               {records, kMaxStreamRecords}));

    // A stream that knows its size must hold every cluster block; refusing a
    // short one here keeps a corrupt header from allocating its claimed size.
    const std::int64_t blockSize = 8 + 8 * static_cast<std::int64_t>(degree);
    const std::int64_t size = Stream.Size();
    if (size >= 0) {
        const std::int64_t remaining = size - Stream.Position();
        if (remaining < 0 || clusters > remaining / blockSize)
            raise(kTruncated);
    }

    // For a stream of unknown size the values grow only as bytes arrive.
    std::vector<std::int32_t> sizes, counts;
    std::vector<double> centres;
    for (std::int32_t c = 0; c < clusters; ++c) {
        std::int32_t clusterSize = 0, count = 0;
        if (Stream.ReadValue(clusterSize) != 4 || Stream.ReadValue(count) != 4)
            raise(kTruncated);
        // A size counts members; a weight starts at 1 and only grows (a
        // weight of -1 would divide by zero in the next Learn).
        if (clusterSize < 0)
            throw Exception(Format(QStringLiteral("C-means stream holds cluster size %d"), {clusterSize}));
        if (count < 1)
            throw Exception(Format(QStringLiteral("C-means stream holds cluster weight %d"), {count}));
        sizes.push_back(clusterSize);
        counts.push_back(count);
        for (std::int32_t j = 0; j < degree; ++j) {
            double v = 0.0;
            if (Stream.ReadValue(v) != 8)
                raise(kTruncated);
            centres.push_back(v);
        }
    }

    // The per-record arrays are the one large allocation; it is made before
    // anything changes, so that running out of memory leaves the component
    // as it was. fInit then finds them at their size.
    std::array<std::vector<std::int32_t>, 2> assignments;
    try {
        for (int k = 0; k < 2; ++k) {
            assignments[k].reserve(static_cast<std::size_t>(records));
            assignments[k] = FAssignments[k];
            assignments[k].resize(static_cast<std::size_t>(records));
        }
    } catch (const std::bad_alloc&) {
        throw Exception(Format(QStringLiteral("Not enough memory for %d records"), {records}));
    }
    FAssignments.swap(assignments);

    FDegreeOfRecord = degree;
    FMaxIteration = maxIteration;
    FNumberOfClusters = clusters;
    FNumberOfRecords = records;
    FLastCluster = lastCluster;
    fInit();
    std::size_t at = 0;
    for (std::int32_t c = 0; c < clusters; ++c) {
        FClusterSizes[c] = sizes[c];
        FCounts[c] = counts[c];
        for (std::int32_t j = 0; j < degree; ++j)
            FCenters[c][j] = centres[at++];
    }
}
