#pragma once
// The dataset layer: a cursor over records held in memory once the dataset
// is open, typed fields, filter expressions evaluated by our own code, data
// links for data-aware controls.

#include "Classes.h"
#include "StringLists.h"
#include "SysUtils.h"
#include "Variants.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

/// Field type codes of the framework.
enum TFieldType : std::uint8_t {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftLargeint = 25,
};

class TDataSet;
class TDataSource;

/// One column of a dataset, read at the dataset's current record.
class TField {
public:
    virtual ~TField();

    const QString& FieldName() const { return FFieldName; }
    /// 1-based position in the dataset's Fields.
    int FieldNo() const { return FFieldNo; }
    TFieldType DataType() const { return FDataType; }
    TDataSet* DataSet() const { return FDataSet; }

    bool IsNull() const;
    /// The value as a double: an empty numeric field reads 0, a Boolean 1 or
    /// 0; text that is no number raises EConvertError
    /// "'%s' is not a valid floating point value".
    double AsFloat() const;
    /// The value as an integer (reals are rounded); same errors as AsFloat.
    std::int64_t AsInteger() const;
    QString AsString() const;
    TVariant AsVariant() const;

protected:
    TField(TDataSet* dataSet, const QString& name, TFieldType type, int fieldNo);

private:
    friend class TDataSet;
    TDataSet* FDataSet;
    QString FFieldName;
    TFieldType FDataType;
    int FFieldNo;
};

class TStringField : public TField { public: using TField::TField; };
class TNumericField : public TField { public: using TField::TField; };
class TIntegerField : public TNumericField { public: using TNumericField::TNumericField; };
class TSmallintField : public TIntegerField { public: using TIntegerField::TIntegerField; };
class TWordField : public TIntegerField { public: using TIntegerField::TIntegerField; };
class TAutoIncField : public TIntegerField { public: using TIntegerField::TIntegerField; };
class TLargeintField : public TNumericField { public: using TNumericField::TNumericField; };
class TFloatField : public TNumericField { public: using TNumericField::TNumericField; };
class TCurrencyField : public TFloatField { public: using TFloatField::TFloatField; };
class TBooleanField : public TField { public: using TField::TField; };
class TDateTimeField : public TField { public: using TField::TField; };
class TDateField : public TDateTimeField { public: using TDateTimeField::TDateTimeField; };

/// A cursor over records held in memory once the dataset is open.
///
/// Record order is fixed while the dataset stays open. With Filtered true
/// only the records that satisfy Filter are visible, counted and reachable.
class TDataSet : public TComponent {
    Q_OBJECT
public:
    explicit TDataSet(TComponent* AOwner = nullptr);
    ~TDataSet() override;

    bool Active() const;
    void setActive(bool value);
    void Open();
    void Close();

    void First();
    void Last();
    void Next();
    void Prior();
    /// Moves Distance records (negative moves back); stops on the last or the
    /// first record; returns the distance actually moved. Constant time.
    int MoveBy(int Distance);
    bool Eof() const;
    bool Bof() const;
    /// 1-based number of the current record among the visible ones, 0 when
    /// there is none.
    int RecNo() const;
    /// Number of visible records.
    int RecordCount() const;

    int FieldCount() const;
    /// The field at Index (0-based); raises "List index out of bounds (%d)".
    TField* Fields(int Index) const;
    /// The field of that name, compared without regard to letter case; nil
    /// when absent.
    TField* FindField(const QString& FieldName) const;
    /// As FindField, but raises EDatabaseError "Field '%s' not found".
    TField* FieldByName(const QString& FieldName) const;
    void GetFieldNames(TStrings& List) const;

    const QString& Filter() const;
    /// Parses the expression; raises EDatabaseError for one that does not
    /// parse or names an unknown field (while open), changing nothing.
    void setFilter(const QString& value);
    bool Filtered() const;
    void setFiltered(bool value);

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

protected:
    // Record storage for subclasses: InternalOpen fills the columns.
    virtual void InternalOpen() = 0;
    virtual void InternalClose();

private:
    friend class TField;
    friend class TDataLink;
    struct Private;
    std::unique_ptr<Private> d;
};

/// Connects data-aware controls to a dataset.
class TDataSource : public TComponent {
    Q_OBJECT
public:
    explicit TDataSource(TComponent* AOwner = nullptr);
    ~TDataSource() override;
    TDataSet* DataSet() const;
    void setDataSet(TDataSet* value);

private:
    friend class TDataLink;
    QPointer<TDataSet> FDataSet;
};

/// What a data-aware control is told. While the dataset's controls are
/// disabled nothing is sent; the EnableControls that closes the outermost
/// bracket sends one DataSetChanged when anything happened meanwhile.
class TDataLink {
public:
    TDataLink();
    virtual ~TDataLink();
    TDataSource* DataSource() const;
    void setDataSource(TDataSource* value);
    TDataSet* DataSet() const;

protected:
    /// The dataset opened or closed.
    virtual void ActiveChanged() {}
    /// The visible records changed (filter, open, a change while disabled).
    virtual void DataSetChanged() {}
    /// The cursor moved by Distance records.
    virtual void DataSetScrolled(int /*Distance*/) {}

private:
    friend class TDataSet;
    QPointer<TDataSource> FDataSource;
};
