// TDBSOM: construction, field binding, training schedule and the settings
// stream. Mapping, clustering, value images and the selection live in
// DBSOMMapping.cpp.
#include "DBtoSOM.h"
#include "SOMPca.h"

#include <QByteArray>

#include <algorithm>

namespace {

/// Runs body with the dataset in its training state: attached controls
/// disabled and, with autoFilter, the filter switched off so that every
/// record can be drawn. The state is restored on every exit; a dataset freed
/// meanwhile (by an event handler) is left alone.
template <typename Body>
void RunOnDataSet(TDataSet* dataSet, bool autoFilter, Body body)
{
    QPointer<TDataSet> guard(dataSet);
    bool wasFiltered = false;
    dataSet->DisableControls();
    const auto restore = [&] {
        if (!guard)
            return;
        guard->EnableControls();
        if (autoFilter)
            guard->setFiltered(wasFiltered);
    };
    try {
        wasFiltered = dataSet->Filtered();
        if (autoFilter)
            dataSet->setFiltered(false);
        body();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// The input-field segment of the stream is a run of CR LF terminated names
// with nothing after the last one; the key-field length follows directly.
// A line is told from the length by what comes first at its start: a
// completed CR LF means a name (names hold no NUL), a zero byte means the
// length (its top byte is zero for lengths up to 16 777 215).
constexpr char CR = '\r';
constexpr char LF = '\n';

/// Whether the four little-endian bytes of a key-field length read back as
/// the length and not as a name line.
bool ReadsAsKeyLength(std::int32_t length)
{
    const auto u = static_cast<std::uint32_t>(length);
    char prev = 0;
    for (int i = 0; i < 4; ++i) {
        const char b = static_cast<char>((u >> (8 * i)) & 0xFF);
        if (b == 0)
            return true;
        if (prev == CR && b == LF)
            return false;
        prev = b;
    }
    return false;
}

/// Reads one fixed-width field. A field whose bytes do not all arrive (the
/// stream ends early) keeps its previous value instead of a mix of bytes.
template <typename T>
void ReadField(TStream& Stream, T& field)
{
    T value = field;
    if (Stream.ReadValue(value) == static_cast<std::int64_t>(sizeof(T)))
        field = value;
}

void ReadFlag(TStream& Stream, bool& field)
{
    std::uint8_t value = field ? 1 : 0;
    ReadField(Stream, value);
    field = value != 0;
}

template <typename Enum>
void ReadEnum(TStream& Stream, Enum& field)
{
    auto value = static_cast<std::uint8_t>(field);
    ReadField(Stream, value);
    field = static_cast<Enum>(value);
}

} // namespace

bool IsNumericFieldType(TFieldType type)
{
    switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftAutoInc:
    case ftLargeint:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TDBSOM::TDBSOM(TComponent* AOwner)
    : TComponent(AOwner)
{
    FNeighborhoodInit = 10.0;
    FNeighborhoodEnd = 0.2;
    FTrainRateInit = 0.2;
    FTrainRateEnd = 0.05;
    FEpochCounter = 10000;
    FTrainEpoch = 5000;
    fSetNClusters(10);
}

TDBSOM::~TDBSOM()
{
    FInputFields.Clear();
    FSOMFields.clear();
    FFieldCount = 0;
    // The database map frees the map it drives; a map already destroyed
    // elsewhere reads as nil here.
    if (TSOMap* map = FSOMap.data()) {
        FSOMap = nullptr;
        delete map;
    }
    fDetachVisualizers();
    FVisualizers.Clear();
}

// ---------------------------------------------------------------------------
// Field binding
// ---------------------------------------------------------------------------

void TDBSOM::fSetFields(const TStrings& value)
{
    FInputFields.Assign(value);
    fAssignFields();
}

QStringList TDBSOM::InputFieldNames() const
{
    return FInputFields.toStringList();
}

void TDBSOM::setInputFieldNames(const QStringList& names)
{
    const TStringList list(names);
    fSetFields(list);
}

void TDBSOM::fAssignFields()
{
    const int count = FInputFields.Count();
    // Entries that survive keep their FieldIndex; new ones start at 0.
    FSOMFields.resize(static_cast<std::size_t>(count));
    FFieldCount = count;
    for (int i = 0; i < count; ++i) {
        FSOMFields[i].FieldName = FInputFields.Strings(i);
        FSOMFields[i].InputIndex = i;
    }
}

void TDBSOM::fResolveFields()
{
    for (TSOMFields& entry : FSOMFields) {
        const TField* field = FDataSet->FindField(entry.FieldName);
        if (!field)
            throw Exception(Format(QStringLiteral("Field %s not found"), {entry.FieldName}));
        entry.FieldIndex = field->FieldNo() - 1;
    }
}

void TDBSOM::FillInputs()
{
    TSOMap* map = FSOMap.data();
    if (!map)
        throw Exception(QStringLiteral("SOM is not assigned"));
    const TDataSet* dataSet = FDataSet.data();
    // Callers test the dataset; a direct call without one must not crash.
    if (!dataSet && !FSOMFields.empty())
        throw Exception(QStringLiteral("Train dataset is not assigned"));
    for (const TSOMFields& entry : FSOMFields)
        map->setInputs(entry.InputIndex, dataSet->Fields(entry.FieldIndex)->AsFloat());
}

TStringList* TDBSOM::GetAvailableTrainFields()
{
    if (!FDataSet)
        throw Exception(QStringLiteral("Train DataSet is not assigned"));
    return GetAvailableVisFields();
}

TStringList* TDBSOM::GetAvailableVisFields()
{
    auto* list = new TStringList;
    const TDataSet* dataSet = FDataSet.data();
    if (!dataSet)
        return list;
    try {
        for (int i = 0; i < dataSet->FieldCount(); ++i) {
            const TField* field = dataSet->Fields(i);
            if (IsNumericFieldType(field->DataType()))
                list->Add(field->FieldName());
        }
    } catch (...) {
        delete list;
        throw;
    }
    return list;
}

// ---------------------------------------------------------------------------
// Training
// ---------------------------------------------------------------------------

void TDBSOM::fCheckTrainable() const
{
    if (!FSOMap)
        throw Exception(QStringLiteral("SOM is not assigned"));
    if (!FDataSet)
        throw Exception(QStringLiteral("Train dataset is not assigned"));
    // The per-step changes divide by TrainEpoch.
    if (FTrainEpoch < 1)
        throw Exception(Format(QStringLiteral("TrainEpoch value %d out of bounds"), {FTrainEpoch}));
}

void TDBSOM::Train()
{
    fCheckTrainable();
    FComputed = false;
    TDataSet* dataSet = FDataSet.data();
    RunOnDataSet(dataSet, FAutoFilter, [&] {
        FEpoch = 0;
        fAssignFields();
        fResolveFields();
        const std::int32_t count = fDrawCount(*dataSet);
        if (count == 0)
            throw Exception(QStringLiteral("Train dataset has no records"));

        TSOMap* map = FSOMap.data();
        map->setInputDim(FFieldCount);
        map->CreateSOM();

        if (FInitializeType == itSamples) {
            // Raw field values of one drawn record per neuron; no scaling,
            // even on a normalised map.
            const int nodeCount = map->NodeCount();
            for (int n = 0; n < nodeCount; ++n) {
                dataSet->First();
                dataSet->MoveBy(fDrawnRow(Random(count)));
                for (int j = 0; j < FFieldCount; ++j)
                    map->FWeights[j][n] = dataSet->Fields(FSOMFields[j].FieldIndex)->AsFloat();
            }
        } else if (FInitializeType == itLinear) {
            LinearInitialize(*map, ComputeSOMPca(fCollectInputs(), FFieldCount));
        }

        FCancelled = false;
        fTrain();
    });
}

void TDBSOM::ContinueTrain()
{
    fCheckTrainable();
    FComputed = false;
    TDataSet* dataSet = FDataSet.data();
    RunOnDataSet(dataSet, FAutoFilter, [&] {
        dataSet->First();
        fResolveFields();
        if (fDrawCount(*dataSet) == 0)
            throw Exception(QStringLiteral("Train dataset has no records"));
        FCancelled = false;
        fTrain();
    });
}

void TDBSOM::CancelTrain()
{
    FCancelled = true;
}

namespace {

/// The linear schedule's value at step counter e: it moves from Init by Delta
/// per step and is held between Init and End. A value set to rise (Init below
/// End) would otherwise grow without bound past TrainEpoch and overflow the
/// weights; it is End at every step, as the floor gives it before TrainEpoch.
/// A falling value never exceeds Init for e >= 0, so only the floor acts.
double ScheduleValue(double Init, double Delta, double End, std::int32_t e)
{
    double value = e * Delta + Init;
    if (value < End)
        value = End;
    const double high = std::max(Init, End);
    if (value > high)
        value = high;
    return value;
}

} // namespace

void TDBSOM::fTrain()
{
    FDeltaTrainRate = -(FTrainRateInit - FTrainRateEnd) / FTrainEpoch;
    FDeltaNeighborhood = -(FNeighborhoodInit - FNeighborhoodEnd) / FTrainEpoch;

    const std::int32_t first = FEpoch;
    // The bound is taken once, as the step count of the run.
    const std::int64_t last = static_cast<std::int64_t>(FEpochCounter) - 1;
    // The back-proportional rate divides by NodeCount + e, which a negative
    // step counter (read from a stream) can make 0. Steps use e = first,
    // first, first + 1, ..., last - 1; the run is refused before any step.
    if (FTrainType != ttLinear && first <= last && FSOMap) {
        const std::int64_t zeroAt = -static_cast<std::int64_t>(FSOMap->NodeCount());
        if (zeroAt >= first && zeroAt <= std::max<std::int64_t>(first, last - 1))
            throw EZeroDivide(QStringLiteral("Floating point division by zero"));
    }
    for (std::int64_t i = first; i <= last; ++i) {
        // An event handler may have freed the dataset or the map.
        TDataSet* dataSet = FDataSet.data();
        if (!dataSet)
            throw Exception(QStringLiteral("Train dataset is not assigned"));
        const std::int32_t count = fDrawCount(*dataSet);
        dataSet->First();
        dataSet->MoveBy(fDrawnRow(Random(count)));
        FillInputs();
        // The record the next step will most likely draw is fetched into the
        // cache while this step runs: on a large table its values would
        // otherwise come from main memory. The generator is left as it was.
        const std::uint32_t seed = RandSeed;
        const std::int32_t next = Random(count);
        if (FPlanCount == 0)
            dataSet->Prefetch(next);
        else if (const auto at = std::lower_bound(FPlanRecords.begin(), FPlanRecords.end(), next);
                 at != FPlanRecords.end() && *at == next)
            dataSet->Prefetch(static_cast<int>(at - FPlanRecords.begin()));
        RandSeed = seed;
        TSOMap* map = FSOMap.data();
        if (!map)
            throw Exception(QStringLiteral("SOM is not assigned"));
        map->Compute();

        // Rate and radius come from the counter before it advances, so the
        // first two steps of a run from 0 both use e = 0.
        const std::int32_t e = FEpoch;
        if (FTrainType == ttLinear) {
            map->FAlpha = ScheduleValue(FTrainRateInit, FDeltaTrainRate, FTrainRateEnd, e);
        } else {
            const int nodeCount = map->NodeCount();
            map->FAlpha = nodeCount * FTrainRateInit
                          / static_cast<double>(static_cast<std::int64_t>(nodeCount) + e);
        }
        map->FNeighborhood = ScheduleValue(FNeighborhoodInit, FDeltaNeighborhood, FNeighborhoodEnd, e);

        map->Train();
        FEpoch = static_cast<std::int32_t>(i);
        FCorrection = map->FCorrection;
        if (FAfterTrainStep)
            FAfterTrainStep(this);
        if (FCancelled)
            break;
    }
}

std::int32_t TDBSOM::fDrawCount(const TDataSet& dataSet) const
{
    return FPlanCount > 0 ? FPlanCount : dataSet.RecordCount();
}

int TDBSOM::fDrawnRow(std::int32_t record) const
{
    if (FPlanCount == 0)
        return record;
    const auto at = std::lower_bound(FPlanRecords.begin(), FPlanRecords.end(), record);
    if (at == FPlanRecords.end() || *at != record)
        throw Exception(Format(QStringLiteral("Record %d of the training records was not fetched"), {record}));
    return static_cast<int>(at - FPlanRecords.begin());
}

void TDBSOM::setRecordPlan(std::int32_t RecordCount, std::vector<std::int32_t> Records)
{
    FPlanCount = std::max<std::int32_t>(0, RecordCount);
    FPlanRecords = FPlanCount > 0 ? std::move(Records) : std::vector<std::int32_t>{};
}

std::vector<std::int32_t> TDBSOM::DrawnRecords(std::int32_t RecordCount) const
{
    const TSOMap* map = FSOMap.data();
    if (!map)
        throw Exception(QStringLiteral("SOM is not assigned"));
    if (FInitializeType == itLinear)
        throw Exception(QStringLiteral("Training with itLinear initialization reads every record"));
    std::vector<std::int32_t> drawn;
    if (RecordCount <= 0)
        return drawn;
    const std::uint32_t saved = RandSeed;
    // The draws of Train in its order: the map's weights, drawn by the same
    // calls on a map of the same shape (whose own construction does not
    // count), then one record per neuron with itSamples, then one per step
    // (the look-ahead of each step leaves the generator as it was).
    std::int64_t nodes = 0;
    {
        TSOMap shape;
        shape.setNormalized(map->Normalized());
        shape.setXDim(map->XDim());
        shape.setYDim(map->YDim());
        shape.setGridType(map->GridType());
        RandSeed = saved;
        shape.setInputDim(FInputFields.Count());
        shape.CreateSOM();
        nodes = shape.NodeCount();
    }
    if (FInitializeType == itSamples)
        for (std::int64_t n = 0; n < nodes; ++n)
            drawn.push_back(Random(RecordCount));
    for (std::int64_t i = 0; i < FEpochCounter; ++i)
        drawn.push_back(Random(RecordCount));
    RandSeed = saved;
    std::sort(drawn.begin(), drawn.end());
    drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    return drawn;
}

// ---------------------------------------------------------------------------
// Settings stream
// ---------------------------------------------------------------------------

void TDBSOM::SaveToStream(TStream& Stream)
{
    // Refuse what could not be read back before writing a single byte.
    for (int i = 0; i < FInputFields.Count(); ++i) {
        const QString& name = FInputFields.Strings(i);
        if (name.contains(QChar(CR)) || name.contains(QChar(LF)) || name.contains(QChar(0)))
            throw Exception(Format(QStringLiteral("Input field name %d holds a CR, LF or NUL character"), {i}));
    }
    const QByteArray key = FKeyField.toUtf8();
    if (key.size() > 16777215 || !ReadsAsKeyLength(static_cast<std::int32_t>(key.size())))
        throw Exception(Format(QStringLiteral("Key field length %d cannot be stored"), {key.size()}));

    Stream.WriteValue(static_cast<std::uint8_t>(FAutoFilter ? 1 : 0));
    Stream.WriteValue(FDeltaNeighborhood);
    Stream.WriteValue(FDeltaTrainRate);
    Stream.WriteValue(FEpoch);
    Stream.WriteValue(FEpochCounter);
    for (int i = 0; i < FInputFields.Count(); ++i) {
        QByteArray line = FInputFields.Strings(i).toUtf8();
        line.append(CR);
        line.append(LF);
        Stream.Write(line.constData(), line.size());
    }
    Stream.WriteValue(static_cast<std::int32_t>(key.size()));
    if (!key.isEmpty())
        Stream.Write(key.constData(), key.size());
    Stream.WriteValue(FNeighborhoodEnd);
    Stream.WriteValue(FNeighborhoodInit);
    Stream.WriteValue(FTrainEpoch);
    Stream.WriteValue(FTrainRateEnd);
    Stream.WriteValue(FTrainRateInit);
    Stream.WriteValue(static_cast<std::uint8_t>(FTrainType));
    Stream.WriteValue(static_cast<std::uint8_t>(FVisualizeMode));
    Stream.WriteValue(FVizSelX);
    Stream.WriteValue(FVizSelY);
}

void TDBSOM::LoadFromStream(TStream& Stream)
{
    ReadFlag(Stream, FAutoFilter);
    ReadField(Stream, FDeltaNeighborhood);
    ReadField(Stream, FDeltaTrainRate);
    ReadField(Stream, FEpoch);
    ReadField(Stream, FEpochCounter);

    // Input-field names, then the key-field length that ends them.
    QStringList names;
    QByteArray line;
    bool gotLength = false;
    char keyBytes[4] = {0, 0, 0, 0};
    for (;;) {
        char b = 0;
        if (Stream.Read(&b, 1) != 1)
            break;
        if (line.size() < 4 && b == 0) {
            // The key-field length: the bytes of this line so far are its
            // first bytes.
            const int have = static_cast<int>(line.size());
            std::copy(line.constData(), line.constData() + have, keyBytes);
            keyBytes[have] = 0;
            const int rest = 3 - have;
            gotLength = rest == 0 || Stream.Read(keyBytes + have + 1, rest) == rest;
            break;
        }
        if (b == LF && line.endsWith(CR)) {
            line.chop(1);
            names.append(QString::fromUtf8(line));
            line.clear();
            continue;
        }
        line.append(b);
    }
    // The names are taken only whole: a stream that ends before the length
    // that closes them leaves the list as it was.
    if (gotLength)
        FInputFields.setStringList(names);
    if (!gotLength)
        return;

    std::uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | static_cast<std::uint8_t>(keyBytes[i]);
    const auto length = static_cast<std::int32_t>(u);
    if (length > 0) {
        // Read in pieces so that a foreign stream claiming a long key does
        // not make us allocate it up front.
        QByteArray key;
        char chunk[4096];
        std::int64_t remaining = length;
        while (remaining > 0) {
            const std::int64_t want = std::min<std::int64_t>(remaining, sizeof chunk);
            const std::int64_t got = Stream.Read(chunk, want);
            key.append(chunk, static_cast<qsizetype>(got));
            remaining -= got;
            if (got < want)
                break;
        }
        if (remaining > 0)
            return; // the key is cut short; it and everything after keep their values
        FKeyField = QString::fromUtf8(key);
    } else {
        FKeyField.clear();
    }

    ReadField(Stream, FNeighborhoodEnd);
    ReadField(Stream, FNeighborhoodInit);
    ReadField(Stream, FTrainEpoch);
    ReadField(Stream, FTrainRateEnd);
    ReadField(Stream, FTrainRateInit);
    ReadEnum(Stream, FTrainType);
    ReadEnum(Stream, FVisualizeMode);
    ReadField(Stream, FVizSelX);
    ReadField(Stream, FVizSelY);
}
