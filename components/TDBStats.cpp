/*
 * Computes descriptive statistics over a range of records in one numeric dataset field. Assigning
 * a dataset or field name only drops the two state flags; the first getter that needs values makes
 * fPrepare copy the range into FValues, and the statistics then work on that copy. FFilled says
 * the copy is usable, FCalculated says the cached results are. A single getter recomputes its own
 * figure on each call until GetAllStats has stored the whole set and raised FCalculated. GetRange
 * supplies the number of values to the fill and to the calculations, so both see the same limits.
 */
#include "TDBStats.h"

#include "SysUtils.h"
#include "controls/Forms.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// The classes whose values are read; their descendants (currency, smallint,
// word, auto-increment) count too.
// Large integers are read as doubles (exact up to 2^53), as training reads
// them, so that every field a map trains on can also be measured.
bool isMeasurable(const TField* field)
{
    return dynamic_cast<const TFloatField*>(field) != nullptr
        || dynamic_cast<const TIntegerField*>(field) != nullptr
        || dynamic_cast<const TLargeintField*>(field) != nullptr;
}

// Zero, negative and NaN input all fail the comparison and give 0, so the deviations and the norm
// are not NaN from a bad root.
long double squareRoot(long double v)
{
    return v > 0 ? std::sqrt(v) : 0.0L;
}

/// Closes, on every exit, a dataset that was opened for one operation.
class TCloseGuard {
public:
    TCloseGuard(TDataSet* dataSet, bool opened) : FDataSet(dataSet), FOpened(opened) {}
    ~TCloseGuard()
    {
        if (FOpened && FDataSet)
            FDataSet->Close();
    }
    // A copy would close the same dataset a second time, and too early, when the first of the two
    // went out of scope.
    TCloseGuard(const TCloseGuard&) = delete;
    TCloseGuard& operator=(const TCloseGuard&) = delete;

private:
    // A QPointer turns null when the dataset is destroyed, so the destructor does not call Close
    // on a freed object.
    QPointer<TDataSet> FDataSet;
    bool FOpened;
};

} // namespace

TDBStatistics::TDBStatistics(TComponent* AOwner) : TComponent(AOwner) {}

TDBStatistics::~TDBStatistics() = default;

void TDBStatistics::SetDataSet(TDataSet* Value)
{
    // The flags drop before anything can throw, so values of the previous dataset are not reported
    // for the new one even when opening fails.
    FFilled = false;
    FCalculated = false;
    FDataSet = Value;
    if (Value == nullptr)
        return;
    try {
        // Active() has to be read before Open(), otherwise a dataset that was closed would look as
        // if the caller had opened it and would stay open.
        TCloseGuard guard(Value, !Value->Active());
        Value->Open();
        // The count is taken on assignment; GetRange clamps to this number and does not ask the
        // dataset again.
        FRecordCount = Value->RecordCount();
    } catch (const Exception&) {
        // A dataset that cannot be opened yet is still assigned; its count
        // stays the previous one.
    }
}

void TDBStatistics::SetDataField(const QString& Value)
{
    FFilled = false;
    FCalculated = false;
    FDataField = Value;
}

// Normalises the bounds in place and returns their difference, not an inclusive count: 1 and 10
// give 9. With 20 records, bounds 50 and 60 become 1 and 20 and give 19. With no records they
// become 1 and 0, so the result is -1 and callers must treat every n <= 0 as empty.
int TDBStatistics::GetRange()
{
    const std::int32_t n = FRecordCount;
    if (FLowerBound < 1)
        FLowerBound = 1;
    // The maximum is tested first because adding 1 to it would overflow.
    if (FUpperBound < 1)
        FUpperBound = FLowerBound < std::numeric_limits<std::int32_t>::max() ? FLowerBound + 1 : FLowerBound;
    if (FUpperBound < FLowerBound)
        std::swap(FLowerBound, FUpperBound);
    if (FLowerBound > n)
        FLowerBound = 1;
    if (FUpperBound > n)
        FUpperBound = n;
    // Keeps the indexes used by the statistics below MaxValues, the same limit the fill observes
    // when it writes.
    if (FUpperBound - FLowerBound > MaxValues)
        FUpperBound = FLowerBound + MaxValues;
    return FUpperBound - FLowerBound;
}

void TDBStatistics::FillArray()
{
    TDataSet* const ds = FDataSet;
    if (ds == nullptr)
        return;
    // Called for its effect on the bounds, which the positioning and the walk below rely on.
    GetRange();
    TCloseGuard guard(ds, !ds->Active());
    ds->Open();
    ds->First();
    ds->MoveBy(FLowerBound);
    TField* const field = ds->FieldByName(FDataField);
    // One record more than the range: its value belongs to no statistic and
    // is kept only while the store has room.
    const std::int64_t walk = static_cast<std::int64_t>(FUpperBound) - FLowerBound + 1;
    if (!isMeasurable(field)) {
        // Nothing is read; the range reads as zeros rather than as whatever
        // an earlier field left in the store.
        for (std::int64_t i = 0; i < walk && i < MaxValues; ++i)
            FValues[static_cast<std::size_t>(i)] = 0.0;
    } else {
        for (std::int64_t i = 0; i < walk; ++i) {
            // Handlers run here may destroy the dataset and its fields, so the check that follows
            // must come before field is touched.
            Application.ProcessMessages();
            // A handler that freed or replaced the dataset ends the fill;
            // the values stay unfilled.
            if (FDataSet.data() != ds)
                return;
            // A null counts as a value of 0 and stays in n: 4, null, 8 has a mean of 4, not 6.
            const double value = field->IsNull() ? 0.0 : field->AsFloat();
            if (i < MaxValues)
                FValues[static_cast<std::size_t>(i)] = value;
            ds->Next();
        }
    }
    // Set only after the loop has completed, so an exception or an early return leaves the next
    // getter to fill again.
    FFilled = true;
    FCalculated = false;
}

bool TDBStatistics::fPrepare()
{
    if (FDataSet == nullptr)
        return false;
    if (!FFilled)
        FillArray();
    return true;
}

long double TDBStatistics::fSum(int n) const
{
    long double s = 0;
    for (int i = 0; i < n; ++i)
        s += FValues[static_cast<std::size_t>(i)];
    return s;
}

long double TDBStatistics::fSumOfSquares(int n) const
{
    long double s = 0;
    for (int i = 0; i < n; ++i) {
        const long double x = FValues[static_cast<std::size_t>(i)];
        s += x * x;
    }
    return s;
}

long double TDBStatistics::fMinValue(int n) const
{
    if (n <= 0)
        return 0;
    double m = FValues[0];
    for (int i = 1; i < n; ++i)
        if (FValues[static_cast<std::size_t>(i)] < m)
            m = FValues[static_cast<std::size_t>(i)];
    return m;
}

long double TDBStatistics::fMaxValue(int n) const
{
    if (n <= 0)
        return 0;
    double m = FValues[0];
    for (int i = 1; i < n; ++i)
        if (FValues[static_cast<std::size_t>(i)] > m)
            m = FValues[static_cast<std::size_t>(i)];
    return m;
}

// Compares exactly, without tolerance; zero or one value counts as equal.
bool TDBStatistics::fAllEqual(int n) const
{
    for (int i = 1; i < n; ++i)
        if (FValues[static_cast<std::size_t>(i)] != FValues[0])
            return false;
    return true;
}

// Sum of squared deviations from the mean, the base of both variances. For 2, 4, 4, 4, 5, 5, 7, 9
// the mean is 5 and the result 32. Equal values return early because a rounded mean could leave a
// tiny residue instead of 0.
long double TDBStatistics::fTotalVariance(int n) const
{
    if (n <= 0 || fAllEqual(n))
        return 0;
    // S2 - S1^2/n cancels catastrophically when the values sit far from 0
    // (1e12 + small spreads give 0), so the deviations are summed around
    // the mean instead; the second term corrects the rounding of the mean.
    const long double mean = fSum(n) / n;
    long double sd = 0, sd2 = 0;
    for (int i = 0; i < n; ++i) {
        const long double d = FValues[static_cast<std::size_t>(i)] - mean;
        sd += d;
        sd2 += d * d;
    }
    const long double tv = sd2 - sd * sd / n;
    // Rounding can leave a difference slightly below zero, which no variance may be.
    return tv > 0 ? tv : 0.0L;
}

// Divides by n - 1, so a single value gives 0; fPopnVariance divides by n. A total of 32 over 8
// values gives about 4.57 here and 4 there.
long double TDBStatistics::fVariance(int n) const
{
    return n > 1 ? fTotalVariance(n) / (n - 1) : 0.0L;
}

long double TDBStatistics::fPopnVariance(int n) const
{
    return n > 0 ? fTotalVariance(n) / n : 0.0L;
}

// Skew and kurtosis come from central moments divided by n. For 0, 0, 0, 4 the mean is 1 and the
// moments are 3, 6 and 21, giving a skew of about 1.155 and a kurtosis of 21 / 9, about 2.33.
// Kurtosis is not reduced by 3, so a normal distribution lies near 3.
void TDBStatistics::fMoments(int n, long double& Skew, long double& Kurtosis) const
{
    Skew = 0;
    Kurtosis = 0;
    if (n <= 0 || fAllEqual(n))
        return;
    const long double mean = fSum(n) / n;
    long double m2 = 0, m3 = 0, m4 = 0;
    for (int i = 0; i < n; ++i) {
        const long double d = FValues[static_cast<std::size_t>(i)] - mean;
        const long double d2 = d * d;
        m2 += d2;
        m3 += d2 * d;
        m4 += d2 * d2;
    }
    m2 /= n;
    m3 /= n;
    m4 /= n;
    // Written as a negation so that NaN also leaves here, as does a second moment that underflowed
    // to 0; both outputs then stay 0.
    if (!(m2 > 0))
        return;
    Skew = m3 / (m2 * std::sqrt(m2));
    Kurtosis = m4 / (m2 * m2);
}

long double TDBStatistics::GetMean()
{
    if (!fPrepare())
        return 0;
    // FCalculated is not raised after this, since it vouches for all cached results and only the
    // mean is fresh.
    if (!FCalculated) {
        const int n = GetRange();
        FMean = n > 0 ? fSum(n) / n : 0.0L;
    }
    return FMean;
}

long double TDBStatistics::GetSum()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FSum = fSum(GetRange());
    return FSum;
}

long double TDBStatistics::GetSumOfSquares()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FSumOfSquares = fSumOfSquares(GetRange());
    return FSumOfSquares;
}

long double TDBStatistics::GetMinValue()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FMinValue = fMinValue(GetRange());
    return FMinValue;
}

long double TDBStatistics::GetMaxValue()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FMaxValue = fMaxValue(GetRange());
    return FMaxValue;
}

long double TDBStatistics::GetStdDev()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FStdDev = squareRoot(fVariance(GetRange()));
    return FStdDev;
}

long double TDBStatistics::GetPopnStdDev()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FPopnStdDev = squareRoot(fPopnVariance(GetRange()));
    return FPopnStdDev;
}

long double TDBStatistics::GetVariance()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FVariance = fVariance(GetRange());
    return FVariance;
}

long double TDBStatistics::GetPopnVariance()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FPopnVariance = fPopnVariance(GetRange());
    return FPopnVariance;
}

long double TDBStatistics::GetTotalVariance()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FTotalVariance = fTotalVariance(GetRange());
    return FTotalVariance;
}

long double TDBStatistics::GetNorm()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated)
        FNorm = squareRoot(fSumOfSquares(GetRange()));
    return FNorm;
}

long double TDBStatistics::GetSkew()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated) {
        // fMoments always delivers both figures; the unwanted one goes to a local so that its
        // field is left alone.
        long double kurtosis = 0;
        fMoments(GetRange(), FSkew, kurtosis);
    }
    return FSkew;
}

long double TDBStatistics::GetKurtosis()
{
    if (!fPrepare())
        return 0;
    if (!FCalculated) {
        long double skew = 0;
        fMoments(GetRange(), skew, FKurtosis);
    }
    return FKurtosis;
}

void TDBStatistics::GetAllStats()
{
    if (!fPrepare())
        return;
    const int n = GetRange();
    // No values (also a dataset without records): nothing to compute, and
    // the getters read 0.
    if (n <= 0)
        return;

    const long double s1 = fSum(n);
    const long double s2 = fSumOfSquares(n);
    FMean = s1 / n;
    FSum = s1;
    Application.ProcessMessages();
    FSumOfSquares = s2;
    FMinValue = fMinValue(n);
    FMaxValue = fMaxValue(n);
    if (FMinValue != FMaxValue) {
        const long double tv = fTotalVariance(n);
        FStdDev = squareRoot(n > 1 ? tv / (n - 1) : 0.0L);
        Application.ProcessMessages();
        FPopnStdDev = squareRoot(tv / n);
        // Among ordinary numbers, a minimum that differs from the maximum means at least two
        // values, so n - 1 is not 0.
        FVariance = tv / (n - 1);
        FPopnVariance = tv / n;
        FTotalVariance = tv;
        Application.ProcessMessages();
        fMoments(n, FSkew, FKurtosis);
    } else {
        // The zeros are stored explicitly because the fields may still hold results from an
        // earlier fill.
        FStdDev = 0;
        FPopnStdDev = 0;
        FVariance = 0;
        FPopnVariance = 0;
        FTotalVariance = 0;
        Application.ProcessMessages();
        FSkew = 0;
        FKurtosis = 0;
    }
    FNorm = squareRoot(s2);
    // Raised last, once every field the getters return has been written.
    FCalculated = true;
}
