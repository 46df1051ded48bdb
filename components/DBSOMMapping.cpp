// TDBSOM: mapping records to neurons, the U-matrix, neuron clustering, the
// value images, the selected cell with its auto-filter, and the registry of
// display controls.
#include "DBtoSOM.h"
#include "DBSOMComputeInternal.h"

#include "TDBStats.h"
#include "c_means.h"
#include "db/FilterExpr.h"

#include <QCryptographicHash>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <typeinfo>

namespace {

/// The registered controls as guarded pointers, so that a walk survives a
/// control that a callback destroys or deregisters on the way.
std::vector<QPointer<QObject>> fSnapshot(const TStrings& registry)
{
    std::vector<QPointer<QObject>> out;
    out.reserve(static_cast<std::size_t>(registry.Count()));
    for (int i = 0; i < registry.Count(); ++i)
        out.emplace_back(registry.Objects(i));
    return out;
}

/// The control behind a snapshot entry while it is alive and still
/// registered; nil otherwise.
ISOMVisualizer* fLiveControl(const TStrings& registry, const QPointer<QObject>& entry)
{
    QObject* object = entry.data();
    if (object == nullptr || registry.IndexOfObject(object) < 0)
        return nullptr;
    return dynamic_cast<ISOMVisualizer*>(object);
}

/// Has every registered control (or, with a field name, only those showing
/// that field) fetch its image again and repaint. A control that a callback
/// destroys or deregisters is skipped from then on.
void fRecomputeControls(const TStrings& registry, const QString& onlyField = QString())
{
    const auto controls = fSnapshot(registry);
    for (const auto& entry : controls) {
        ISOMVisualizer* control = fLiveControl(registry, entry);
        if (control == nullptr || (!onlyField.isEmpty() && control->DataField() != onlyField))
            continue;
        control->Compute();
        if (fLiveControl(registry, entry) != nullptr)
            control->Paint();
    }
}

/// Runs body, then finish on every exit. When body fails, that failure is
/// the one raised and a failure of finish is dropped.
template <class Body, class Finish>
void fRunThenFinish(Body&& body, const Finish& finish)
{
    try {
        body();
    } catch (...) {
        try {
            finish();
        } catch (...) {
            // The original failure is the one the caller needs to see.
        }
        throw;
    }
    finish();
}

/// A key value as a literal of the filter language: quoted, inner quotes
/// doubled.
QString fQuoted(const QString& value)
{
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar ch : value) {
        out += ch;
        if (ch == QLatin1Char('\''))
            out += QLatin1Char('\'');
    }
    out += QLatin1Char('\'');
    return out;
}

/// A piece of work handed to the thread pool; the caller owns it.
class TPoolTask : public QRunnable {
public:
    TPoolTask(std::function<void()> work, QSemaphore* done) : FWork(std::move(work)), FDone(done)
    {
        setAutoDelete(false);
    }
    void run() override
    {
        FWork();
        FDone->release();
    }
    void runHere() { FWork(); }

private:
    std::function<void()> FWork;
    QSemaphore* FDone;
};

/// Parts of a piece of work run on the global thread pool while the caller
/// does something else; Finish runs the parts no pool thread has taken yet
/// and waits for the others. Parts must not throw.
class TParallelRun {
public:
    TParallelRun() = default;
    TParallelRun(const TParallelRun&) = delete;
    TParallelRun& operator=(const TParallelRun&) = delete;
    ~TParallelRun() { Finish(); }
    void Start(int parts, std::function<void(int)> work)
    {
        FWork = std::move(work);
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int part = 0; part < parts; ++part) {
            FTasks.push_back(std::make_unique<TPoolTask>([this, part] { FWork(part); }, &FDone));
            pool->start(FTasks.back().get());
        }
    }
    void Finish()
    {
        QThreadPool* pool = QThreadPool::globalInstance();
        int started = 0;
        for (auto& task : FTasks) {
            if (pool->tryTake(task.get()))
                task->runHere();
            else
                ++started;
        }
        FDone.acquire(started);
        FTasks.clear();
    }

private:
    std::function<void(int)> FWork;
    QSemaphore FDone;
    std::vector<std::unique_ptr<TPoolTask>> FTasks;
};

/// The threads a mapping may use: the global thread pool's limit.
int fMappingThreads()
{
    return std::max(1, QThreadPool::globalInstance()->maxThreadCount());
}

/// Neuron RecNo's weight vector into Values, the record a clustering of the
/// neurons reads.
void fNeuronWeights(const TSOMap& map, std::int32_t RecNo, std::vector<double>& Values)
{
    if (RecNo < 0 || RecNo >= map.NodeCount())
        throw Exception(QStringLiteral("Neuron number is out of bounds"));
    const int dim = map.InputDim();
    if (Values.size() < static_cast<std::size_t>(dim))
        Values.resize(static_cast<std::size_t>(dim));
    for (int k = 0; k < dim; ++k)
        Values[static_cast<std::size_t>(k)] = map.WeightRow(k)[RecNo];
}

/// One c-means run of `clusters` clusters over the neurons, fed in the order
/// `order` gives (empty: neuron order), at most 1000 passes; the cluster of
/// every neuron (c-means' own label) and the run's objective: the summed
/// squared distance of each neuron to its cluster's centre, in neuron order.
std::vector<std::int32_t> fClusterRun(int nodes, int dim, int clusters, const std::vector<std::int32_t>& order,
                                      const TGetRecordProc& getRecord, double& objective)
{
    const auto clustering = std::make_unique<TCMeansClustering>(nullptr);
    clustering->setNumberOfClusters(clusters);
    clustering->setNumberOfRecords(nodes);
    clustering->setDegreeOfRecord(dim);
    if (order.empty())
        clustering->setGetRecordProc(getRecord);
    else
        clustering->setGetRecordProc([&order, &getRecord](std::int32_t RecNo, std::vector<double>& Values) {
            getRecord(order[static_cast<std::size_t>(RecNo)], Values);
        });
    clustering->setMaxIteration(1000);
    clustering->Learn();

    std::vector<double> work(static_cast<std::size_t>(dim));
    std::vector<std::int32_t> result(static_cast<std::size_t>(nodes));
    objective = 0.0;
    for (int i = 0; i < nodes; ++i) {
        getRecord(i, work);
        const std::int32_t c = clustering->Analize(work);
        result[static_cast<std::size_t>(i)] = c;
        objective += clustering->CalcDist(clustering->Centers()[static_cast<std::size_t>(c)].data(), work.data());
    }
    return result;
}

/// The order in which restart `restart` (> 0) feeds the neurons: a shuffle
/// drawn from its own generator (splitmix64 seeded from the seed and the
/// restart), so that it touches no other random state and is the same on
/// every platform.
std::vector<std::int32_t> fRestartOrder(int nodes, std::uint32_t seed, int restart)
{
    std::uint64_t state = (static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint32_t>(restart);
    auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    std::vector<std::int32_t> order(static_cast<std::size_t>(nodes));
    for (int i = 0; i < nodes; ++i)
        order[static_cast<std::size_t>(i)] = i;
    for (int i = nodes - 1; i > 0; --i) {
        const auto j = static_cast<int>(next() % static_cast<std::uint64_t>(i + 1));
        std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
    }
    return order;
}

/// The cluster of every neuron of the map: `restarts` c-means runs (restart 0
/// in neuron order, the others in the orders fRestartOrder gives), the run
/// of the lowest objective kept, the earliest on a tie. Its labels are kept
/// as that run's c-means gave them.
std::vector<std::int32_t> fClustersOf(int nodes, int dim, int clusters, int restarts, std::uint32_t seed,
                                      const TGetRecordProc& getRecord, double& objective)
{
    std::vector<std::int32_t> best = fClusterRun(nodes, dim, clusters, {}, getRecord, objective);
    for (int r = 1; r < restarts; ++r) {
        double value = 0.0;
        std::vector<std::int32_t> run =
            fClusterRun(nodes, dim, clusters, fRestartOrder(nodes, seed, r), getRecord, value);
        if (value < objective) {
            objective = value;
            best = std::move(run);
        }
    }
    return best;
}

/// The neurons' clustering run on the thread pool while the records are
/// mapped: it reads nothing but the weights, which mapping does not change.
/// The result (or the failure) is taken at the point where the clustering
/// would otherwise run.
class TClusterJob {
public:
    TClusterJob(const TSOMap& map, int clusters, int restarts, std::uint32_t seed)
    {
        const int nodes = map.NodeCount();
        const int dim = map.InputDim();
        FTask = std::make_unique<TPoolTask>(
            [this, &map, nodes, dim, clusters, restarts, seed] {
                try {
                    FClusters = fClustersOf(nodes, dim, clusters, restarts, seed,
                                            [&map](std::int32_t RecNo, std::vector<double>& Values) {
                                                fNeuronWeights(map, RecNo, Values);
                                            },
                                            FObjective);
                } catch (...) {
                    FFailure = std::current_exception();
                }
            },
            &FDone);
        QThreadPool::globalInstance()->start(FTask.get());
    }
    TClusterJob(const TClusterJob&) = delete;
    TClusterJob& operator=(const TClusterJob&) = delete;
    /// Waits for the job (an unused one too: it reads the map).
    ~TClusterJob() { fWait(); }
    /// The clusters and their objective, or the clustering's exception.
    std::vector<std::int32_t> Take(double& objective)
    {
        fWait();
        if (FFailure)
            std::rethrow_exception(FFailure);
        objective = FObjective;
        return std::move(FClusters);
    }

private:
    void fWait()
    {
        if (!FTask)
            return;
        if (QThreadPool::globalInstance()->tryTake(FTask.get()))
            FTask->runHere();
        else
            FDone.acquire();
        FTask.reset();
    }
    QSemaphore FDone;
    std::unique_ptr<TPoolTask> FTask;
    std::vector<std::int32_t> FClusters;
    double FObjective = 0.0;
    std::exception_ptr FFailure;
};

} // namespace

// ---------------------------------------------------------------------------
// Record mapping and planes
// ---------------------------------------------------------------------------

struct TDBSOM::TCodebookResults {
    int XDim = 0, YDim = 0, GridType = 0, InputDim = 0;
    std::int32_t Clusters = 0, Restarts = 0;
    std::uint32_t Seed = 0;
    QByteArray Weights; ///< the SHA-256 of the weights' bits, component by component
    std::vector<double> UMatrix;
    double UMatrixMin = 0.0, UMatrixMax = 0.0;
    std::vector<std::int32_t> NodeClusters;
    double Objective = 0.0;

    static QByteArray WeightsOf(const TSOMap& map)
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        const auto bytes = static_cast<qsizetype>(static_cast<std::size_t>(map.NodeCount()) * sizeof(double));
        for (int k = 0; k < map.InputDim(); ++k)
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(map.WeightRow(k)), bytes));
        return hash.result();
    }
    /// The same grid, clustering and weights (bit for bit, as far as their
    /// digest tells).
    bool Matches(const TSOMap& map, std::int32_t clusters, std::int32_t restarts, std::uint32_t seed) const
    {
        return map.XDim() == XDim && map.YDim() == YDim && map.GridType() == GridType && map.InputDim() == InputDim &&
               clusters == Clusters && restarts == Restarts && seed == Seed && WeightsOf(map) == Weights;
    }
};

bool TDBSOM::fMappingComplete() const
{
    if (!FComputed || FSOMap.isNull())
        return false;
    const auto n = static_cast<std::size_t>(FSOMap->NodeCount());
    return FNodeRecords.size() == n && FNodeKeys.size() == n && FUMatrix.size() == n;
}

double TDBSOM::fCalcEuclidianNodeDist(int Index1, int Index2)
{
    if (FSOMap.isNull())
        throw Exception(QStringLiteral("SOM is not assigned"));
    const int nodes = FSOMap->NodeCount();
    if (Index1 < 0 || Index1 >= nodes)
        throw Exception(Format(QStringLiteral("Index No1( %d) out of bounds"), {Index1}));
    if (Index2 < 0 || Index2 >= nodes)
        throw Exception(Format(QStringLiteral("Index No2( %d) out of bounds"), {Index2}));
    double sum = 0.0;
    const int dim = FSOMap->InputDim();
    for (int k = 0; k < dim; ++k) {
        const double* row = FSOMap->WeightRow(k);
        const double d = row[Index1] - row[Index2];
        sum += d * d;
    }
    return std::sqrt(sum);
}

QPointer<TDataSet> TDBSOM::fComputeBegin()
{
    if (FSOMap.isNull())
        throw Exception(QStringLiteral("SOM is not assigned"));
    if (FDataSet.isNull())
        throw Exception(QStringLiteral("Visualize dataset is not assigned"));
    QPointer<TDataSet> guard(FDataSet.data());
    guard->DisableControls();
    return guard;
}

void TDBSOM::fComputeEnd(const QPointer<TDataSet>& guard)
{
    // A dataset that a callback freed is left alone.
    if (guard.isNull())
        return;
    guard->EnableControls();
    if (FAutoFilter)
        fVisSel(FVizSelX, FVizSelY);
}

void TDBSOM::Compute()
{
    const QPointer<TDataSet> guard = fComputeBegin();
    // The end step runs on every exit; when the body already failed, that
    // failure is the one reported.
    fRunThenFinish(
        [&] {
            fComputePlanes();
            fRecomputeControls(FVisualizers);
        },
        [&] { fComputeEnd(guard); });
}

void TDBSOM::fComputePlanes()
{
    TDataSet* const ds = FDataSet.data();
    if (FAutoFilter)
        ds->setFiltered(false);
    ds->First();

    fResolveFields();
    TField* keyField = nullptr;
    if (!FKeyField.isEmpty()) {
        keyField = ds->FindField(FKeyField);
        if (keyField == nullptr)
            throw Exception(Format(QStringLiteral("Key field %s not found"), {FKeyField}));
    }

    TSOMap* const som = FSOMap.data();
    const int nodes = som->NodeCount();
    // Lists of the previous mapping are emptied in place when the map
    // kept its size, so a repeated Compute reuses their storage.
    if (FNodeRecords.size() == static_cast<std::size_t>(nodes)) {
        for (auto& list : FNodeRecords)
            list.clear();
    } else {
        FNodeRecords.assign(static_cast<std::size_t>(nodes), {});
    }
    if (FNodeKeys.size() == static_cast<std::size_t>(nodes)) {
        for (auto& list : FNodeKeys)
            list.clear();
    } else {
        FNodeKeys.assign(static_cast<std::size_t>(nodes), {});
    }
    FMaxHits = 0;
    FWinnerDistances.clear();
    FRunnersUp.clear();

    ds->First();
    const int count = ds->RecordCount();
    // With none of the operations replaced, the records are mapped in
    // batches on the machine's cores (the neurons' clustering beside
    // them), with the very results of the record-by-record loop.
    const bool batched = typeid(*this) == typeid(TDBSOM) && typeid(*som) == typeid(TSOMap);
    // The U-matrix and the clusters depend on the weights alone: mapping
    // batch after batch on one codebook works them out once.
    const std::shared_ptr<const TCodebookResults> known =
        batched && FCodebookResults && FCodebookResults->Matches(*som, FNumberOfClusters, FClusterRestarts, FClusterSeed)
            ? FCodebookResults
            : nullptr;
    std::unique_ptr<TClusterJob> clusterJob;
    // (Not worth a thread for a small map.)
    if (batched && !known && fMappingThreads() > 1 && nodes >= 64 && nodes >= FNumberOfClusters)
        clusterJob = std::make_unique<TClusterJob>(*som, FNumberOfClusters, FClusterRestarts, FClusterSeed);
    if (batched) {
        fMapBatched(count, keyField);
    } else {
        for (int r = 0; r < count; ++r) {
            FillInputs();
            som->Compute();
            const int winner = som->Winner();
            // A replaced winner search must still name a neuron of this map.
            if (winner < 0 || winner >= nodes)
                throw Exception(Format(QStringLiteral("Node index %d out of bounds"), {winner}));
            const auto w = static_cast<std::size_t>(winner);
            auto& records = FNodeRecords[w];
            records.push_back(r);
            if (static_cast<int>(records.size()) > FMaxHits)
                FMaxHits = static_cast<int>(records.size());
            if (keyField != nullptr)
                FNodeKeys[w].append(keyField->AsString());
            ds->Next();
        }
    }

    // U-matrix: the summed distances to the neighbours that the grid type
    // admits, in a fixed order (a hexagonal grid uses the same six on
    // every row, whatever its parity).
    const int X = som->XDim();
    const int Y = som->YDim();
    const bool rect = som->GridType() == gtRectangle;
    FUMatrix.assign(static_cast<std::size_t>(nodes), 0.0);
    if (known) {
        FUMatrix = known->UMatrix;
        FUMatrixMin = known->UMatrixMin;
        FUMatrixMax = known->UMatrixMax;
    }
    for (int i = 0; !known && i < nodes; ++i) {
        const int x = som->NodeX(i);
        const int y = som->NodeY(i);
        const bool up = y > 0;
        const bool down = y < Y - 1;
        const bool left = x > 0;
        const bool right = x < X - 1;
        double sum = 0.0;
        if (rect && up && left)
            sum += fCalcEuclidianNodeDist(i, i - X - 1);
        if (up)
            sum += fCalcEuclidianNodeDist(i, i - X);
        if (up && right)
            sum += fCalcEuclidianNodeDist(i, i - X + 1);
        if (left)
            sum += fCalcEuclidianNodeDist(i, i - 1);
        if (right)
            sum += fCalcEuclidianNodeDist(i, i + 1);
        if (rect && down && left)
            sum += fCalcEuclidianNodeDist(i, i + X - 1);
        if (down)
            sum += fCalcEuclidianNodeDist(i, i + X);
        if (down && right)
            sum += fCalcEuclidianNodeDist(i, i + X + 1);
        FUMatrix[static_cast<std::size_t>(i)] = sum;
        if (i == 0) {
            FUMatrixMin = sum;
            FUMatrixMax = sum;
        }
        if (sum > FUMatrixMax)
            FUMatrixMax = sum;
        if (sum < FUMatrixMin)
            FUMatrixMin = sum;
    }

    FComputed = true;
    if (known) {
        FClusters = known->NodeClusters;
        FClusterObjective = known->Objective;
    } else if (clusterJob) {
        FClusters = clusterJob->Take(FClusterObjective);
    } else {
        fCreateClusters();
    }
    if (batched && !known) {
        auto results = std::make_shared<TCodebookResults>();
        results->XDim = X;
        results->YDim = Y;
        results->GridType = som->GridType();
        results->InputDim = som->InputDim();
        results->Clusters = FNumberOfClusters;
        results->Restarts = FClusterRestarts;
        results->Seed = FClusterSeed;
        results->Weights = TCodebookResults::WeightsOf(*som);
        results->UMatrix = FUMatrix;
        results->UMatrixMin = FUMatrixMin;
        results->UMatrixMax = FUMatrixMax;
        results->NodeClusters = FClusters;
        results->Objective = FClusterObjective;
        FCodebookResults = std::move(results);
    }
}

void TDBSOMComputeSteps::Map()
{
    FGuard = FDBSOM.fComputeBegin();
    FBegun = true;
    FDBSOM.fComputePlanes();
    FMapped = true;
}

void TDBSOMComputeSteps::Show()
{
    if (!FBegun)
        return;
    FBegun = false;
    const auto end = [this] { FDBSOM.fComputeEnd(FGuard); };
    if (!FMapped) {
        // The mapping's own failure is the one its caller reports.
        try {
            end();
        } catch (...) {
        }
        return;
    }
    fRunThenFinish([this] { fRecomputeControls(FDBSOM.FVisualizers); }, end);
}

void TDBSOM::fMapBatched(int count, TField* keyField)
{
    TSOMap* const som = FSOMap.data();
    TDataSet* const ds = FDataSet.data();
    const int dim = som->InputDim();
    const auto stride = static_cast<std::size_t>(dim);
    const int threads = fMappingThreads();
    // A batch of a large map holds enough searches to share out among the
    // threads (16 records per neuron, at most 8192 records). A batch is shared
    // out only from 2^20 distances on, which that reaches from 256 neurons;
    // a smaller map is searched on this thread, batch by batch, and batches
    // of 256 records keep the memory beside a large table low.
    const int nodes = som->NodeCount();
    const int batch = std::min(nodes >= 256 ? 16 * std::min(nodes, 512) : 256, std::max(count, 1));

    struct TBatch {
        int start = 0;
        int placed = 0; // records whose inputs were read
        int keyed = 0;  // records whose key was read as well
        std::exception_ptr failure;
        std::vector<double> inputs;
        std::vector<std::int32_t> winners;
        std::vector<double> distances; // with KeepFit
        std::vector<std::int32_t> seconds;
        std::vector<QString> keys;
    };
    TBatch batches[2];
    for (TBatch& b : batches) {
        b.inputs.resize(static_cast<std::size_t>(batch) * stride);
        b.winners.resize(static_cast<std::size_t>(batch));
        if (FKeepFit) {
            b.distances.resize(static_cast<std::size_t>(batch));
            b.seconds.resize(static_cast<std::size_t>(batch));
        }
        b.keys.resize(keyField != nullptr ? static_cast<std::size_t>(batch) : 0);
    }

    // The inputs are read record by record, as the loop would read them,
    // normalised in the map's input vector as its Compute would do. A
    // failure ends the batch where the loop would have stopped: the records
    // read before it are still placed (and, when only the key could not be
    // read, the record itself), then the failure is passed on.
    const auto read = [&](TBatch& b, int start) {
        b.start = start;
        b.placed = 0;
        b.keyed = 0;
        b.failure = nullptr;
        const int size = std::min(batch, count - start);
        try {
            for (int i = 0; i < size; ++i) {
                FillInputs();
                if (som->FNormalized)
                    som->Normalize(som->FInputs.data());
                std::memcpy(b.inputs.data() + static_cast<std::size_t>(i) * stride, som->FInputs.data(),
                            stride * sizeof(double));
                b.placed = i + 1;
                if (keyField != nullptr)
                    b.keys[static_cast<std::size_t>(i)] = keyField->AsString();
                b.keyed = i + 1;
                ds->Next();
            }
        } catch (...) {
            b.failure = std::current_exception();
        }
    };
    const bool keepFit = FKeepFit;
    if (keepFit) {
        FWinnerDistances.reserve(static_cast<std::size_t>(count));
        FRunnersUp.reserve(static_cast<std::size_t>(count));
    }
    const auto search = [som, stride, keepFit](TBatch& b, int from, int to) {
        for (int i = from; i < to; ++i) {
            const double* input = b.inputs.data() + static_cast<std::size_t>(i) * stride;
            const auto k = static_cast<std::size_t>(i);
            if (keepFit) {
                int second = -1;
                b.winners[k] = som->NearestTwo(input, b.distances[k], second);
                b.seconds[k] = second;
            } else {
                b.winners[k] = som->Nearest(input);
            }
        }
    };
    // A list grows to the size its share of the records placed so far
    // promises for the whole count (but at most twice its room), so that on a
    // large table the lists keep little unused room, as doubling would.
    std::vector<std::int32_t> batchHits(static_cast<std::size_t>(nodes), 0);
    const auto room = [count](std::size_t size, std::size_t capacity, std::size_t need, std::int64_t placed) {
        const double expected = static_cast<double>(need) * count / static_cast<double>(placed);
        const auto likely = static_cast<std::size_t>(expected * 1.01) + 16;
        return std::clamp(likely, need, std::max(need, 2 * std::max(size, capacity)));
    };
    const auto place = [&](TBatch& b) {
        std::fill(batchHits.begin(), batchHits.end(), 0);
        for (int i = 0; i < b.placed; ++i)
            ++batchHits[static_cast<std::size_t>(b.winners[static_cast<std::size_t>(i)])];
        const std::int64_t placed = static_cast<std::int64_t>(b.start) + b.placed;
        for (std::size_t n = 0; n < batchHits.size(); ++n) {
            if (batchHits[n] == 0)
                continue;
            auto& records = FNodeRecords[n];
            const std::size_t need = records.size() + static_cast<std::size_t>(batchHits[n]);
            if (need > records.capacity())
                records.reserve(room(records.size(), records.capacity(), need, placed));
            if (keyField != nullptr) {
                QStringList& keys = FNodeKeys[n];
                const auto keysNeed = static_cast<std::size_t>(keys.size()) + static_cast<std::size_t>(batchHits[n]);
                if (keysNeed > static_cast<std::size_t>(keys.capacity()))
                    keys.reserve(static_cast<qsizetype>(
                        room(static_cast<std::size_t>(keys.size()), static_cast<std::size_t>(keys.capacity()), keysNeed,
                             placed)));
            }
        }
        for (int i = 0; i < b.placed; ++i) {
            const auto w = static_cast<std::size_t>(b.winners[static_cast<std::size_t>(i)]);
            auto& records = FNodeRecords[w];
            records.push_back(b.start + i);
            if (static_cast<int>(records.size()) > FMaxHits)
                FMaxHits = static_cast<int>(records.size());
            if (keyField != nullptr && i < b.keyed)
                FNodeKeys[w].append(std::move(b.keys[static_cast<std::size_t>(i)]));
            if (keepFit) {
                FWinnerDistances.push_back(b.distances[static_cast<std::size_t>(i)]);
                FRunnersUp.push_back(b.seconds[static_cast<std::size_t>(i)]);
            }
        }
        if (b.placed > 0)
            som->FWinner = b.winners[static_cast<std::size_t>(b.placed - 1)];
        if (b.failure)
            std::rethrow_exception(b.failure);
    };

    if (count <= 0)
        return;
    // While the pool searches the winners of one batch, this thread reads the
    // next; a batch is placed once its winners are all known.
    int current = 0;
    read(batches[0], 0);
    for (;;) {
        TBatch& b = batches[current];
        // Parts of at least 2^19 distances each, so that handing one to a
        // thread costs little beside it.
        const std::int64_t distances = static_cast<std::int64_t>(b.placed) * som->NodeCount();
        const int parts = threads > 1 ? static_cast<int>(std::min<std::int64_t>(4 * threads, distances >> 19)) : 1;
        TParallelRun run;
        if (parts > 1)
            run.Start(parts, [&b, &search, parts](int part) {
                search(b, static_cast<int>(static_cast<std::int64_t>(b.placed) * part / parts),
                       static_cast<int>(static_cast<std::int64_t>(b.placed) * (part + 1) / parts));
            });
        else
            search(b, 0, b.placed);
        const bool more = !b.failure && b.start + b.placed < count;
        if (more)
            read(batches[1 - current], b.start + b.placed);
        run.Finish();
        place(b);
        if (!more)
            return;
        current = 1 - current;
    }
}

// ---------------------------------------------------------------------------
// Neuron clustering
// ---------------------------------------------------------------------------

void TDBSOM::fSetNClusters(int value)
{
    if (value < 1)
        throw Exception(QStringLiteral("Number of clusters must be over 0"));
    FNumberOfClusters = value;
    if (!fMappingComplete())
        return;
    fCreateClusters();
    fRecomputeControls(FVisualizers, QStringLiteral("Clusters"));
}

void TDBSOM::fCreateClusters()
{
    if (FSOMap.isNull())
        throw Exception(QStringLiteral("SOM is not assigned"));
    // Built aside and swapped in, so FClusters is never left half-filled.
    double objective = 0.0;
    FClusters = fClustersOf(FSOMap->NodeCount(), FSOMap->InputDim(), FNumberOfClusters, FClusterRestarts, FClusterSeed,
                            [this](std::int32_t RecNo, std::vector<double>& Values) { fGetVectorW(RecNo, Values); },
                            objective);
    FClusterObjective = objective;
}

void TDBSOM::setClusterRestarts(int value)
{
    if (value < 1)
        throw Exception(QStringLiteral("Number of clustering restarts must be over 0"));
    FClusterRestarts = value;
}

double TDBSOM::DaviesBouldinIndex(bool weightByHits) const
{
    if (!fMappingComplete() || FClusters.size() != static_cast<std::size_t>(FSOMap->NodeCount()))
        throw Exception(QStringLiteral("SOM is not computed"));
    const TSOMap& map = *FSOMap;
    const int nodes = map.NodeCount();
    const int dim = map.InputDim();
    int labels = 0;
    for (std::int32_t c : FClusters)
        labels = std::max(labels, c + 1);
    auto weightOf = [&](int i) {
        return weightByHits ? static_cast<double>(FNodeRecords[static_cast<std::size_t>(i)].size()) : 1.0;
    };
    // Centroids of the members, then each cluster's mean distance to its own.
    std::vector<std::vector<double>> centre(static_cast<std::size_t>(labels), std::vector<double>(static_cast<std::size_t>(dim)));
    std::vector<double> size(static_cast<std::size_t>(labels));
    for (int i = 0; i < nodes; ++i) {
        const auto c = static_cast<std::size_t>(FClusters[static_cast<std::size_t>(i)]);
        const double w = weightOf(i);
        size[c] += w;
        for (int k = 0; k < dim; ++k)
            centre[c][static_cast<std::size_t>(k)] += w * map.WeightRow(k)[i];
    }
    std::vector<std::size_t> used;
    for (std::size_t c = 0; c < centre.size(); ++c) {
        if (size[c] <= 0.0)
            continue;
        used.push_back(c);
        for (double& v : centre[c])
            v /= size[c];
    }
    std::vector<double> scatter(centre.size());
    for (int i = 0; i < nodes; ++i) {
        const auto c = static_cast<std::size_t>(FClusters[static_cast<std::size_t>(i)]);
        double d = 0.0;
        for (int k = 0; k < dim; ++k) {
            const double e = map.WeightRow(k)[i] - centre[c][static_cast<std::size_t>(k)];
            d += e * e;
        }
        scatter[c] += weightOf(i) * std::sqrt(d);
    }
    for (std::size_t c : used)
        scatter[c] /= size[c];
    // Fewer than two clusters with members leave nothing to compare.
    if (used.size() < 2)
        return std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (std::size_t a : used) {
        double worst = 0.0;
        for (std::size_t b : used) {
            if (a == b)
                continue;
            double d = 0.0;
            for (int k = 0; k < dim; ++k) {
                const double e = centre[a][static_cast<std::size_t>(k)] - centre[b][static_cast<std::size_t>(k)];
                d += e * e;
            }
            d = std::sqrt(d);
            const double ratio = d > 0.0 ? (scatter[a] + scatter[b]) / d : std::numeric_limits<double>::infinity();
            worst = std::max(worst, ratio);
        }
        sum += worst;
    }
    return sum / static_cast<double>(used.size());
}

void TDBSOM::fGetVectorW(std::int32_t RecNo, std::vector<double>& Values)
{
    if (FSOMap.isNull())
        throw Exception(QStringLiteral("SOM is not assigned"));
    fNeuronWeights(*FSOMap, RecNo, Values);
}

int TDBSOM::fGetCluster(int Index) const
{
    if (!fMappingComplete() || Index < 0 || Index >= static_cast<int>(FClusters.size()))
        return -1;
    return FClusters[static_cast<std::size_t>(Index)];
}

// ---------------------------------------------------------------------------
// Value images
// ---------------------------------------------------------------------------

namespace {

/// The checks every image operation makes before it writes anything: a map,
/// a complete mapping, and room for one entry per neuron.
void fCheckImage(bool hasMap, bool complete, int nodes, int filledCount, int valuesCount)
{
    if (!hasMap)
        throw Exception(QStringLiteral("SOM is not assigned"));
    if (!complete)
        throw Exception(QStringLiteral("SOM is not computed"));
    if (filledCount < nodes || valuesCount < nodes)
        throw Exception(Format(QStringLiteral("Value image needs %d entries"), {nodes}));
}

} // namespace

void TDBSOM::CreateUMatrixValuesImage(std::int32_t* Filled, int FilledCount, double* Values,
                                      int ValuesCount, double& MinValue, double& MaxValue)
{
    const int nodes = FSOMap.isNull() ? 0 : FSOMap->NodeCount();
    fCheckImage(!FSOMap.isNull(), fMappingComplete(), nodes, FilledCount, ValuesCount);
    MinValue = FUMatrixMin;
    MaxValue = FUMatrixMax;
    for (int i = 0; i < nodes; ++i) {
        Values[i] = FUMatrix[static_cast<std::size_t>(i)];
        Filled[i] = 1;
    }
}

void TDBSOM::CreateHitMapValuesImage(std::int32_t* Filled, int FilledCount, double* Values,
                                     int ValuesCount, double& MinValue, double& MaxValue)
{
    const int nodes = FSOMap.isNull() ? 0 : FSOMap->NodeCount();
    fCheckImage(!FSOMap.isNull(), fMappingComplete(), nodes, FilledCount, ValuesCount);
    MaxValue = FMaxHits;
    MinValue = 0;
    for (int i = 0; i < nodes; ++i) {
        const auto hits = FNodeRecords[static_cast<std::size_t>(i)].size();
        Values[i] = static_cast<double>(hits);
        Filled[i] = hits > 0 ? 1 : 0;
    }
}

void TDBSOM::CreateClustersImage(std::int32_t* Filled, int FilledCount, double* Values,
                                 int ValuesCount, double& MinValue, double& MaxValue)
{
    const int nodes = FSOMap.isNull() ? 0 : FSOMap->NodeCount();
    // A mapping whose clustering never succeeded for this map size has no
    // cluster plane to show.
    const bool clustered = FClusters.size() == static_cast<std::size_t>(nodes);
    fCheckImage(!FSOMap.isNull(), fMappingComplete() && clustered, nodes, FilledCount, ValuesCount);
    for (int i = 0; i < nodes; ++i) {
        Values[i] = FClusters[static_cast<std::size_t>(i)];
        Filled[i] = 1;
    }
    MinValue = 0;
    MaxValue = FNumberOfClusters - 1;
}

void TDBSOM::CreateValuesImage(const QString& FieldName, std::int32_t* Filled, int FilledCount,
                               double* Values, int ValuesCount, double& MinValue, double& MaxValue)
{
    const int nodes = FSOMap.isNull() ? 0 : FSOMap->NodeCount();
    fCheckImage(!FSOMap.isNull(), fMappingComplete(), nodes, FilledCount, ValuesCount);
    if (FDataSet.isNull())
        throw Exception(QStringLiteral("Visualize dataset is not assigned"));
    if (FDataSet->FindField(FieldName) == nullptr)
        throw Exception(Format(QStringLiteral("Field %s is not exists"), {FieldName}));

    TDataSet* const ds = FDataSet.data();
    const QPointer<TDataSet> guard(ds);
    ds->DisableControls();
    const bool wasFiltered = ds->Filtered();
    // Filter state and controls come back on every exit; EnableControls runs
    // even when re-applying the filter fails.
    const auto finish = [this, &guard, wasFiltered]() {
        if (guard.isNull())
            return;
        try {
            if (FAutoFilter)
                guard->setFiltered(wasFiltered);
        } catch (...) {
            guard->EnableControls();
            throw;
        }
        guard->EnableControls();
    };
    fRunThenFinish([&] {
        // Without the cell filter the records are numbered as Compute saw them.
        if (FAutoFilter)
            ds->setFiltered(false);
        ds->First();
        {
            const auto stats = std::make_unique<TDBStatistics>(nullptr);
            stats->setDataSet(ds);
            stats->setDataField(FieldName);
            stats->setUpperBound(ds->RecordCount());
            MaxValue = static_cast<double>(stats->GetMaxValue());
            MinValue = static_cast<double>(stats->GetMinValue());
        }
        const bool average = FVisualizeMode == vmAvg;
        if (average)
            MaxValue = MinValue;

        // Looked up again: the statistics may have reopened the dataset.
        TField* const field = ds->FieldByName(FieldName);

        // The records are read once each, in record order, and every value is
        // folded into its neuron. Each neuron's list is ascending, so its
        // values are combined in the same order as when reaching them one by
        // one from the first record, while the dataset is read sequentially.
        const int count = ds->RecordCount();
        std::vector<std::int32_t> owner(static_cast<std::size_t>(count), -1);
        for (int i = 0; i < nodes; ++i) {
            for (const std::int32_t r : FNodeRecords[static_cast<std::size_t>(i)]) {
                if (r < count)
                    owner[static_cast<std::size_t>(r)] = i;
            }
        }
        std::vector<std::int32_t> counted(static_cast<std::size_t>(nodes), 0);
        for (int i = 0; i < nodes; ++i) {
            Filled[i] = FNodeRecords[static_cast<std::size_t>(i)].empty() ? 0 : 1;
            Values[i] = average ? 0.0 : MinValue;
        }
        // A null has no numeric meaning: it takes no part in the maximum and
        // does not count towards the mean.
        const auto fold = [&](int i, const TVariant& v) {
            if (v.IsNull())
                return;
            ++counted[static_cast<std::size_t>(i)];
            if (average)
                Values[i] = (TVariant(Values[i]) + v).AsDouble();
            else if (TVariant(Values[i]).Compare(v) < 0)
                Values[i] = v.AsDouble();
        };
        TVariant last; // the last record's value; null without records
        ds->First();
        for (int r = 0; r < count; ++r) {
            const std::int32_t i = owner[static_cast<std::size_t>(r)];
            if (i >= 0 || r == count - 1) {
                const TVariant v = field->AsVariant();
                if (i >= 0)
                    fold(i, v);
                if (r == count - 1)
                    last = v;
            }
            ds->Next();
        }
        // Numbers past the end (the dataset lost records since Compute) end
        // a neuron's list; moving there stops on the last record.
        for (int i = 0; i < nodes; ++i) {
            for (const std::int32_t r : FNodeRecords[static_cast<std::size_t>(i)]) {
                if (r >= count)
                    fold(i, last);
            }
        }

        if (average) {
            for (int i = 0; i < nodes; ++i) {
                const int n = counted[static_cast<std::size_t>(i)];
                Values[i] = n > 0 ? Values[i] / n : MinValue;
                if (Values[i] > MaxValue)
                    MaxValue = Values[i];
                if (Values[i] < MinValue)
                    MinValue = Values[i];
            }
        }
    }, finish);
}

// ---------------------------------------------------------------------------
// Selection, auto-filter and the registry of display controls
// ---------------------------------------------------------------------------

void TDBSOM::fSetVizSelX(int value)
{
    if (FSOMap.isNull())
        throw Exception(QStringLiteral("SOM is not assigned"));
    if (value < 0)
        value = 0;
    if (value > FSOMap->XDim() - 1)
        value = FSOMap->XDim() - 1;
    FVizSelX = value;
    fVisSel(FVizSelX, FVizSelY);
}

void TDBSOM::fSetVizSelY(int value)
{
    if (FSOMap.isNull())
        throw Exception(QStringLiteral("SOM is not assigned"));
    if (value < 0)
        value = 0;
    if (value > FSOMap->YDim() - 1)
        value = FSOMap->YDim() - 1;
    FVizSelY = value;
    fVisSel(FVizSelX, FVizSelY);
}

void TDBSOM::fVisSel(int X, int Y)
{
    if (FSOMap.isNull())
        throw Exception(QStringLiteral("SOM is not assigned"));
    // A selection read from a stream may lie outside the current grid.
    const int xdim = FSOMap->XDim();
    const int ydim = FSOMap->YDim();
    X = X > xdim - 1 ? xdim - 1 : X;
    X = X < 0 ? 0 : X;
    Y = Y > ydim - 1 ? ydim - 1 : Y;
    Y = Y < 0 ? 0 : Y;
    FVizSelX = X;
    FVizSelY = Y;

    const auto controls = fSnapshot(FVisualizers);
    for (const auto& entry : controls) {
        if (ISOMVisualizer* control = fLiveControl(FVisualizers, entry))
            control->Paint();
    }

    if (!FAutoFilter || FKeyField.isEmpty())
        return;
    // No mapping for the current grid: nothing to filter by.
    if (FNodeKeys.size() != static_cast<std::size_t>(FSOMap->NodeCount()))
        return;

    const QStringList& keys = FNodeKeys[static_cast<std::size_t>(Y * xdim + X)];
    // A key field that is no plain word is quoted so that the filter parses.
    const QString keyName = QuoteFilterName(FKeyField);
    QString expression;
    for (const QString& key : keys) {
        if (!expression.isEmpty())
            expression += QStringLiteral(" OR ");
        expression += keyName;
        expression += QLatin1Char('=');
        expression += fQuoted(key);
    }
    if (expression.isEmpty())
        expression = keyName + QStringLiteral("= 0") + QStringLiteral(" AND ") + keyName
                     + QStringLiteral(" <> 0");

    if (FDataSet.isNull())
        throw Exception(QStringLiteral("Visualize dataset is not assigned"));
    TDataSet* const ds = FDataSet.data();
    ds->DisableControls();
    try {
        ds->setFilter(expression);
        ds->setFiltered(true);
    } catch (...) {
        ds->EnableControls();
        throw;
    }
    ds->EnableControls();

    if (FAfterFiltering)
        FAfterFiltering(this);
}

void TDBSOM::fAddVisualizer(TComponent* Visualizer)
{
    if (Visualizer == nullptr || dynamic_cast<ISOMVisualizer*>(Visualizer) == nullptr)
        return;
    if (FVisualizers.IndexOfObject(Visualizer) >= 0)
        return;
    FVisualizers.AddObject(Visualizer->Name(), Visualizer);
    // A control destroyed without deregistering leaves the registry here;
    // only the pointer is compared, the object is already half gone.
    connect(Visualizer, &QObject::destroyed, this, [this](QObject* gone) {
        const int index = FVisualizers.IndexOfObject(gone);
        if (index >= 0)
            FVisualizers.Delete(index);
    });
}

void TDBSOM::fDelVisualizer(TComponent* Visualizer)
{
    const int index = FVisualizers.IndexOfObject(Visualizer);
    if (index < 0)
        return;
    FVisualizers.Delete(index);
    disconnect(Visualizer, &QObject::destroyed, this, nullptr);
}

void TDBSOM::fDetachVisualizers()
{
    while (FVisualizers.Count() > 0) {
        QObject* object = FVisualizers.Objects(FVisualizers.Count() - 1);
        FVisualizers.Delete(FVisualizers.Count() - 1);
        disconnect(object, &QObject::destroyed, this, nullptr);
        if (auto* control = dynamic_cast<ISOMVisualizer*>(object))
            control->DetachDBSOM();
    }
}
