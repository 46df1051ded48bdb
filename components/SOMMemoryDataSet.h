#pragma once
// A dataset whose records a program builds in memory: the scaled copy of the
// records that the components train and map on (ScaledDataSet in
// SOMScaling.h), and the one-column sets the field statistics read.

#include "db/DB.h"

#include <QString>

#include <cstdint>
#include <vector>

/// One column of a TMemoryDataSet, given row by row.
struct TMemoryColumn {
    QString Name;
    /// ftFloat for reals; an integer type keeps Ints exact; any other type
    /// is held as text.
    TFieldType Type = ftFloat;
    std::vector<double> Num;          ///< reals, and integers as doubles
    std::vector<std::int64_t> Ints;   ///< integer types only
    std::vector<QString> Text;        ///< text types only
    std::vector<std::uint8_t> Nulls;  ///< 1 where the value is null
};

/// A read-only dataset over columns handed over before it opens. Every
/// column must hold the same number of rows.
class TMemoryDataSet : public TDataSet {
    Q_OBJECT
public:
    explicit TMemoryDataSet(TComponent* AOwner = nullptr);
    /// Takes the columns for the next Open; rows is their common length.
    void SetColumns(std::vector<TMemoryColumn> columns, int rows);

    /// A column holding every value of field `field` of `source` as its
    /// class stores it (same type, same text), record by record from the
    /// first; leaves the cursor after the last record.
    static TMemoryColumn CopyColumn(TDataSet& source, TField& field);

protected:
    void InternalOpen() override;

private:
    std::vector<TMemoryColumn> FColumns;
    int FRows = 0;
};
