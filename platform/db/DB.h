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

/// What a dataset is doing: closed, showing records, or editing the current
/// record.
enum TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit };

class TDataSet;
class TDataSource;
class TDataLink;
struct TColumnData;

/// One column of a dataset, read at the dataset's current record.
///
/// Fields belong to their dataset, which makes them when it opens. Closing
/// keeps them (names and types stay readable, values do not); reopening
/// keeps the same objects when the columns came back with the same names
/// and types, and replaces them otherwise.
///
/// Reading a value of a closed dataset raises EDatabaseError "Cannot
/// perform this operation on a closed dataset". An open dataset without a
/// current record (no visible records) reads as null.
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
    /// 0, a date or time the days since 1899-12-30; text that is no number
    /// (an empty text too) raises EConvertError
    /// "'%s' is not a valid floating point value".
    double AsFloat() const;
    /// The value as an integer (reals are rounded, halves to even); same
    /// errors as AsFloat.
    std::int64_t AsInteger() const;
    /// The value as text: "" for null, "True"/"False" for Booleans, the
    /// shortest exact decimal for reals, "yyyy-MM-dd" for dates and
    /// "yyyy-MM-dd hh:mm:ss" for date-times.
    QString AsString() const;
    /// The value as the database gave it: AsString, but the database's own
    /// text for a value the field holds only approximately (a date-time or
    /// real read from text, a PostgreSQL numeric, time stamp or uuid whose
    /// text AsString does not give back), so that it can be written back
    /// unchanged.
    QString ExactText() const;
    /// Null, a Boolean, an integer (integer fields), a double (reals,
    /// currencies, dates as days since 1899-12-30) or a string.
    TVariant AsVariant() const;

    // Writing a value: only while the dataset edits the record (see
    // TDataSet::Edit), else EDatabaseError "Dataset not in edit or insert
    // mode". The value is converted to the field's type first; one that does
    // not convert raises EConvertError and changes nothing.
    /// Text as typed: "" makes the field null; numeric fields read it as
    /// AsFloat does ("'%s' is not a valid floating point value", for integer
    /// fields "'%s' is not a valid integer value"), Booleans take
    /// True/False/1/0, dates "yyyy-MM-dd[ hh:mm:ss]".
    void setAsString(const QString& value);
    /// A real; integer fields take it rounded (halves to even).
    void setAsFloat(double value);
    /// Null, or any other value through its text.
    void setAsVariant(const TVariant& value);
    /// Makes the field null.
    void Clear();
    /// The value the record had when editing began; outside editing the
    /// current value.
    TVariant OldValue() const;

protected:
    TField(TDataSet* dataSet, const QString& name, TFieldType type, int fieldNo);

private:
    friend class TDataSet;
    const TColumnData& column() const;
    int row() const;
    double fAsFloatSlow() const;
    TDataSet* FDataSet;
    QString FFieldName;
    TFieldType FDataType;
    int FFieldNo;
    // While the dataset is open and the column holds numbers: its values and
    // null flags (nil while no value is null), so that AsFloat on the hot
    // path is two loads.
    const double* FNum = nullptr;
    const std::uint8_t* FNull = nullptr;
};

// The field classes. Fields are made by their dataset only; their class tells
// the kind of value (the numeric family is TNumericField and its descendants).
#define SARNOVEL_FIELD_CLASS(Name, Base) \
    class Name : public Base {           \
        friend class TDataSet;           \
                                         \
    protected:                           \
        using Base::Base;                \
    };

SARNOVEL_FIELD_CLASS(TStringField, TField)
SARNOVEL_FIELD_CLASS(TNumericField, TField)
SARNOVEL_FIELD_CLASS(TIntegerField, TNumericField)
SARNOVEL_FIELD_CLASS(TSmallintField, TIntegerField)
SARNOVEL_FIELD_CLASS(TWordField, TIntegerField)
SARNOVEL_FIELD_CLASS(TAutoIncField, TIntegerField)
SARNOVEL_FIELD_CLASS(TLargeintField, TNumericField)
SARNOVEL_FIELD_CLASS(TFloatField, TNumericField)
SARNOVEL_FIELD_CLASS(TCurrencyField, TFloatField)
SARNOVEL_FIELD_CLASS(TBooleanField, TField)
SARNOVEL_FIELD_CLASS(TDateTimeField, TField)
SARNOVEL_FIELD_CLASS(TDateField, TDateTimeField)
#undef SARNOVEL_FIELD_CLASS

/// A cursor over records held in memory once the dataset is open.
///
/// Record order is fixed while the dataset stays open. With Filtered true
/// only the records that satisfy Filter are visible, counted and reachable;
/// the cursor moves over an index of the visible records, so every
/// positioning takes constant time.
///
/// Filter language (evaluated here over the cached records, never passed
/// to a database): comparisons `field op value` or `value op field` with op
/// one of = <> (also !=) < > <= >=, the value a number (`12`, `-1.5`, `2e3`) or a
/// string literal in single quotes with an embedded quote doubled
/// (`'O''Brien'`); the comparisons combined with AND, OR, NOT (in falling
/// precedence NOT, AND, OR) and parentheses. Field names and the keywords
/// are matched without regard to letter case; a name that is no plain word
/// is written in brackets or double quotes (`[net income]`, `"net income"`;
/// the closing character doubled inside stands for itself; see
/// QuoteFilterName). NOTs and parentheses nest at most 256 deep. A numeric,
/// Boolean or date field compared with a string literal compares as
/// numbers (the literal read as a number, for Booleans also 'True'/'False',
/// for dates a date); a literal that cannot be read so matches no record,
/// and NOT of such a comparison matches every non-null one. A text field
/// compared with a number compares as numbers where the text is one.
/// Text compares by character codes, letter case counting. A comparison
/// with a null value is unknown: neither it nor its NOT matches, as in
/// SQL; the one exception is an equality with the empty string literal
/// (`key=''`), which a null value satisfies, since a null reads as the
/// empty string. An empty (or blank) Filter shows every record.
///
/// Data links (see TDataLink) hear of opening and closing, of changes of
/// the visible records and of cursor moves, except while controls are
/// disabled.
class TDataSet : public TComponent {
    Q_OBJECT
    Q_PROPERTY(bool Active READ Active WRITE setActive)
    Q_PROPERTY(QString Filter READ Filter WRITE setFilter)
    Q_PROPERTY(bool Filtered READ Filtered WRITE setFiltered)
public:
    explicit TDataSet(TComponent* AOwner = nullptr);
    ~TDataSet() override;

    bool Active() const;
    /// true opens, false closes.
    void setActive(bool value);
    /// Fetches the records and puts the cursor on the first visible one.
    /// Does nothing when already open. When fetching fails, or Filtered is
    /// set and Filter names a field the records lack, the error passes
    /// through and the dataset stays closed, its fields as they were.
    void Open();
    /// Frees the records; the fields stay (see TField). Does nothing when
    /// closed.
    void Close();

    /// Moves to the first visible record; Bof becomes true, Eof true only
    /// when there is none.
    void First();
    /// Moves to the last visible record; Eof becomes true.
    void Last();
    /// One record forward; on the last record it stays and sets Eof.
    void Next();
    /// One record back; on the first record it stays and sets Bof.
    void Prior();
    /// Moves Distance records (negative moves back); stops on the last or the
    /// first record; returns the distance actually moved. A forward move cut
    /// short sets Eof, a backward one Bof. Constant time.
    int MoveBy(int Distance);
    /// True after a forward move was cut short at the last record, after
    /// Last, and whenever there is no visible record or the dataset is closed.
    bool Eof() const;
    /// True after First, after a backward move cut short at the first
    /// record, and whenever there is no visible record or the dataset is
    /// closed.
    bool Bof() const;
    /// 1-based number of the current record among the visible ones, 0 when
    /// there is none.
    int RecNo() const;
    /// Number of visible records (0 when closed).
    int RecordCount() const;
    /// A hint that the record Distance records after the first visible one
    /// will be read soon: its numeric values are fetched into the processor's
    /// cache. Changes nothing; a closed dataset or a distance outside the
    /// visible records is ignored.
    void Prefetch(int Distance) const;

    int FieldCount() const;
    /// The field at Index (0-based); raises "List index out of bounds (%d)".
    TField* Fields(int Index) const;
    /// The field of that name, compared without regard to letter case; nil
    /// when absent.
    TField* FindField(const QString& FieldName) const;
    /// As FindField, but raises EDatabaseError "Field '%s' not found".
    TField* FieldByName(const QString& FieldName) const;
    /// Replaces the list's contents by the field names in field order.
    void GetFieldNames(TStrings& List) const;

    const QString& Filter() const;
    /// Parses the expression; raises EDatabaseError for one that does not
    /// parse or (while open) names an unknown field, changing nothing. While
    /// open and filtered the new expression is applied at once and the
    /// cursor goes to the first visible record.
    void setFilter(const QString& value);
    bool Filtered() const;
    /// Switching on while open applies Filter (an unknown field in it raises
    /// EDatabaseError and Filtered stays false); switching off shows every
    /// record. Either way the cursor goes to the first visible record. The
    /// same value again changes nothing.
    void setFiltered(bool value);

    /// Opens a bracket (they nest) in which data links are told nothing.
    void DisableControls();
    /// Closes a bracket; closing the outermost one tells the links, once,
    /// what happened meanwhile: ActiveChanged when the dataset was opened or
    /// closed in between, then DataSetChanged when anything happened at
    /// all. An EnableControls without a DisableControls does nothing.
    void EnableControls();
    bool ControlsDisabled() const;

    // Editing. A dataset whose CanModify is true lets the current record be
    // edited: Edit starts, the fields' setters change the cached record (read
    // back at once), Post writes it through InternalPost and Cancel puts the
    // old values back. Moving the cursor, changing the filter or
    // DisableControls do not end an edit on their own; the movements First,
    // Last, Next, Prior and MoveBy, setFilter and setFiltered post it first
    // (an error of the post passes through and the move does not happen);
    // Close cancels it.

    /// dsInactive while closed, dsEdit between Edit and a successful Post or a
    /// Cancel, dsBrowse otherwise.
    TDataSetState State() const;
    /// Whether the records can be edited; false here.
    virtual bool CanModify() const;
    /// Starts editing the current record; while already editing nothing
    /// happens. Raises "Cannot perform this operation on a closed dataset",
    /// EDatabaseError "Cannot modify a read-only dataset" when CanModify is
    /// false, and "Cannot edit: the dataset has no current record".
    void Edit();
    /// Writes the edited record through InternalPost and goes back to
    /// dsBrowse; links hear DataSetChanged. A post that fails passes its
    /// error on and leaves the record in dsEdit with the values as edited.
    /// Outside editing raises "Dataset not in edit or insert mode".
    void Post();
    /// Puts back the values the record had at Edit and goes back to dsBrowse;
    /// links hear DataSetChanged. Outside editing does nothing.
    void Cancel();
    /// While editing: whether the field's value was set since Edit.
    bool FieldModified(const TField& Field) const;

protected:
    /// Checks that the current record may be edited; raises to refuse.
    /// Called by Edit once CanModify said yes. Does nothing here.
    virtual void InternalEdit();
    /// Writes the record being edited (its fields read the new values,
    /// OldValue the old ones) to wherever the records come from; raises on
    /// failure. Here: EDatabaseError "Cannot modify a read-only dataset".
    virtual void InternalPost();

    /// Fetches the records and hands them over with SetRecords; an error
    /// raised here leaves the dataset closed.
    virtual void InternalOpen() = 0;
    /// Releases what InternalOpen acquired besides the records.
    virtual void InternalClose();
    /// For InternalOpen: takes over the columns (moved from; every column
    /// holds rowCount values of the storage its type needs, see
    /// DBInternal.h).
    void SetRecords(std::vector<TColumnData>& columns, int rowCount);

private:
    friend class TField;
    friend class TDataLink;
    friend class TDataSource;
    static std::unique_ptr<TField> fCreateField(TDataSet* dataSet, const QString& name, TFieldType type,
                                                int fieldNo);
    /// Shows the rows (all of them when `all`), cursor on the first.
    void fApplyVisible(std::vector<int> rows, bool all = false);
    void fSetVisible(std::vector<int> rows, bool all);
    void fNotify(int event, int distance = 0);
    /// Keeps FCurRow in step with the cursor; called wherever it moves.
    void fSyncRow();
    /// Points the field of a column at its null flags again after they
    /// were made (a column without nulls keeps none).
    void fSyncNulls(std::size_t column);
    /// Posts a record being edited; called before the cursor or the visible
    /// records change.
    void fCheckBrowseMode();
    /// Stores a converted value into the current record of the field's
    /// column, saving the record's old values at the first change.
    void fSetFieldValue(const TField& field, bool isNull, double num, std::int64_t integer, const QString& text);
    struct Private;
    std::unique_ptr<Private> d;
    /// Storage row of the current record, -1 when there is none.
    int FCurRow = -1;
};

inline double TField::AsFloat() const
{
    const int r = FDataSet->FCurRow;
    if (FNum != nullptr && r >= 0 && (FNull == nullptr || FNull[r] == 0))
        return FNum[r];
    return fAsFloatSlow();
}

/// Connects data-aware controls to a dataset.
class TDataSource : public TComponent {
    Q_OBJECT
public:
    explicit TDataSource(TComponent* AOwner = nullptr);
    ~TDataSource() override;
    TDataSet* DataSet() const;
    /// Attaches the source (and its links) to the dataset, detaching it
    /// from the previous one; the links hear ActiveChanged when the
    /// dataset's Active differs from the previous one's.
    void setDataSet(TDataSet* value);

private:
    friend class TDataLink;
    friend class TDataSet;
    QPointer<TDataSet> FDataSet;
    std::vector<TDataLink*> FDataLinks;
};

/// What a data-aware control is told. While the dataset's controls are
/// disabled nothing is sent; the EnableControls that closes the outermost
/// bracket sends one DataSetChanged when anything happened meanwhile.
/// A link detaches itself when destroyed; a destroyed data source or
/// dataset reads as nil.
class TDataLink {
public:
    TDataLink();
    virtual ~TDataLink();
    TDataSource* DataSource() const;
    void setDataSource(TDataSource* value);
    TDataSet* DataSet() const;
    /// Whether the linked dataset exists and is open.
    bool Active() const;

protected:
    /// The dataset opened or closed.
    virtual void ActiveChanged() {}
    /// The visible records changed (filter, open, a change while disabled).
    virtual void DataSetChanged() {}
    /// The cursor moved by Distance records.
    virtual void DataSetScrolled(int /*Distance*/) {}

private:
    friend class TDataSet;
    friend class TDataSource;
    QPointer<TDataSource> FDataSource;
};
