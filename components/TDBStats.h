#pragma once
// Unit TDBStats: descriptive statistics of one numeric field of a dataset
// over a range of its records.

#include "Classes.h"
#include "db/DB.h"

#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>

/// Mean, sum, sum of squares, extremes, sample and population deviation and
/// variance, total variance, norm, skewness and kurtosis of the field
/// DataField of DataSet over the records LowerBound .. UpperBound - 1
/// (0-based; see GetRange). The values are copied once into a store inside
/// the component and every statistic is computed from there in extended
/// precision, one at a time on demand or all at once with caching
/// (GetAllStats).
///
/// The store holds 100 000 doubles inside the object (about 800 kB, zeroed at
/// construction): create instances on the heap. The component does not hear
/// of the dataset's destruction; DataSet then reads nil and every getter 0.
class TDBStatistics : public TComponent {
    Q_OBJECT
    Q_PROPERTY(TDataSet* DataSet READ DataSet WRITE setDataSet)
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
    Q_PROPERTY(int LowerBound READ LowerBound WRITE setLowerBound)
    Q_PROPERTY(int UpperBound READ UpperBound WRITE setUpperBound)

public:
    /// Capacity of the store: no range is longer.
    static constexpr int MaxValues = 100000;

    explicit TDBStatistics(TComponent* AOwner = nullptr);
    ~TDBStatistics() override;

    /// Normalises the bounds in place against the record count N captured
    /// when DataSet was assigned: LowerBound at least 1 (the first record,
    /// position 0, never counts), UpperBound below 1 becomes LowerBound + 1,
    /// swapped bounds are exchanged, a LowerBound past N becomes 1,
    /// UpperBound at most N and at most LowerBound + 100 000. Returns
    /// UpperBound - LowerBound: 0 .. 100 000, or -1 when N is 0.
    int GetRange();
    /// Copies the field's values of the range into the store, letting the
    /// application process pending messages before every record. Opens a
    /// closed dataset for the walk and closes it again on every exit; an
    /// open one is left where the walk ended. Float, currency, integer and
    /// large-integer fields are read as doubles; a field of any other class
    /// reads nothing: the range's values read as 0.0, as a null does. Without a
    /// dataset it does nothing. A DataField the dataset lacks raises the
    /// dataset's field-not-found error and the values stay unfilled.
    void FillArray();
    /// Computes and caches all thirteen statistics (filling first when
    /// needed); from then on the getters return the cached values until
    /// DataSet or DataField is assigned. Processes pending messages three
    /// times (twice when all values are equal). With no values in the range
    /// it computes nothing. All values equal: every deviation, variance,
    /// skewness and kurtosis is 0.
    void GetAllStats();

    // The statistics over the first GetRange() stored values. Without a
    // dataset each returns 0; otherwise it fills when needed and, unless
    // GetAllStats has cached it, computes it afresh. A range without values
    // gives 0 for every statistic; one value gives a sample variance and
    // deviation of 0; all-equal values give 0 for every deviation, variance,
    // skewness and kurtosis. No statistic is NaN for finite values.
    long double GetMean();
    long double GetSum();
    long double GetSumOfSquares();
    long double GetMinValue();
    long double GetMaxValue();
    /// Sample standard deviation (divisor n - 1).
    long double GetStdDev();
    long double GetPopnStdDev();
    /// Sample variance: total variance / (n - 1).
    long double GetVariance();
    /// Population variance: total variance / n.
    long double GetPopnVariance();
    /// Sum of squared deviations from the mean, S2 - S1^2 / n.
    long double GetTotalVariance();
    /// Euclidean length of the values, the square root of S2.
    long double GetNorm();
    /// Third central moment over the second to the power 3/2.
    long double GetSkew();
    /// Fourth central moment over the square of the second (not minus 3).
    long double GetKurtosis();

    // Published properties.

    /// Assigning forgets the stored values and statistics and captures the
    /// dataset's record count (opening a closed dataset for the count and
    /// closing it again); an error while opening or counting is swallowed
    /// and the previous count kept.
    TDataSet* DataSet() const { return FDataSet; }
    void setDataSet(TDataSet* value) { SetDataSet(value); }
    /// Assigning forgets the stored values and statistics; the name is
    /// checked only when the values are read.
    const QString& DataField() const { return FDataField; }
    void setDataField(const QString& value) { SetDataField(value); }
    /// Plain values: changing them later keeps the stored values and any
    /// cached statistics.
    int LowerBound() const { return FLowerBound; }
    void setLowerBound(int value) { FLowerBound = value; }
    int UpperBound() const { return FUpperBound; }
    void setUpperBound(int value) { FUpperBound = value; }

    // Read access to the state.
    bool Filled() const { return FFilled; }
    bool Calculated() const { return FCalculated; }
    /// Stored value Index (0 .. MaxValues - 1), unchecked.
    double Values(int Index) const { return FValues[static_cast<std::size_t>(Index)]; }

private:
    void SetDataSet(TDataSet* Value);
    void SetDataField(const QString& Value);

    /// False without a dataset; fills the store when needed.
    bool fPrepare();
    long double fSum(int n) const;
    long double fSumOfSquares(int n) const;
    long double fMinValue(int n) const;
    long double fMaxValue(int n) const;
    bool fAllEqual(int n) const;
    long double fTotalVariance(int n) const;
    long double fVariance(int n) const;
    long double fPopnVariance(int n) const;
    /// Skewness and kurtosis from one pass over the central moments; both 0
    /// when the values do not spread.
    void fMoments(int n, long double& Skew, long double& Kurtosis) const;

    std::int32_t FRecordCount = 0;
    std::array<double, MaxValues> FValues{};
    bool FFilled = false;
    bool FCalculated = false;
    long double FMean = 0;
    long double FSum = 0;
    long double FSumOfSquares = 0;
    long double FMinValue = 0;
    long double FMaxValue = 0;
    long double FStdDev = 0;
    long double FPopnStdDev = 0;
    long double FVariance = 0;
    long double FPopnVariance = 0;
    long double FTotalVariance = 0;
    long double FNorm = 0;
    long double FSkew = 0;
    long double FKurtosis = 0;
    std::int32_t FLowerBound = 0;
    std::int32_t FUpperBound = 0;
    QPointer<TDataSet> FDataSet;
    QString FDataField;
};
