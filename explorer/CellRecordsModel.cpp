/*
 * Maps table rows to record numbers and reads each cell's text from the dataset at the moment a
 * view asks for it. setDataSet comes first, since it fixes the columns and empties the listing;
 * setRecords or showAll then chooses the rows. FAll decides how a row is read: as the record
 * number itself, or as an index into FRows. Reading moves the dataset's cursor, so other users of
 * the same dataset see it change place.
 */
#include "CellRecordsModel.h"

#include <exception>

CellRecordsModel::CellRecordsModel(QObject* parent) : QAbstractTableModel(parent) {}

CellRecordsModel::~CellRecordsModel() = default;

void CellRecordsModel::setDataSet(TDataSet* records, const QStringList& columns)
{
    beginResetModel();
    FRecords = records;
    FFields.clear();
    FHeaders.clear();
    FRows.clear();
    // With FAll false and FRows empty the model has no rows until setRecords or showAll is called.
    FAll = false;
    if (records != nullptr) {
        const int count = records->FieldCount();
        const auto add = [&](int i) {
            FFields.push_back(i);
            FHeaders.append(records->Fields(i)->FieldName());
        };
        if (columns.isEmpty()) {
            for (int i = 0; i < count; ++i)
                add(i);
        } else {
            // Columns follow the order of the names asked for, not the dataset's; the break takes
            // the first field of that name.
            for (const QString& name : columns)
                for (int i = 0; i < count; ++i)
                    if (records->Fields(i)->FieldName().compare(name, Qt::CaseInsensitive) == 0) {
                        add(i);
                        break;
                    }
        }
    }
    endResetModel();
}

void CellRecordsModel::setRecords(const std::vector<std::int32_t>& records)
{
    beginResetModel();
    FRows = records;
    FAll = false;
    endResetModel();
}

void CellRecordsModel::showAll()
{
    beginResetModel();
    FRows.clear();
    FAll = true;
    endResetModel();
}

void CellRecordsModel::clear()
{
    setDataSet(nullptr, {});
}

int CellRecordsModel::fRecordCount() const
{
    // FRecords is a QPointer and turns null when the dataset is destroyed, so the count falls to 0
    // instead of reading a dead object.
    const TDataSet* records = FRecords.data();
    return records != nullptr ? records->RecordCount() : 0;
}

int CellRecordsModel::recordAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return -1;
    return FAll ? row : FRows[static_cast<std::size_t>(row)];
}

int CellRecordsModel::rowOf(int record) const
{
    if (FAll)
        return record >= 0 && record < fRecordCount() ? record : -1;
    // A linear search: a record listed twice gives its first row.
    for (std::size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i] == record)
            return static_cast<int>(i);
    return -1;
}

int CellRecordsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || FRecords.isNull())
        return 0;
    return FAll ? fRecordCount() : static_cast<int>(FRows.size());
}

int CellRecordsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FFields.size());
}

QVariant CellRecordsModel::data(const QModelIndex& index, int role) const
{
    TDataSet* records = FRecords.data();
    if (role != Qt::DisplayRole || records == nullptr || !index.isValid() || index.column() >= columnCount())
        return QVariant();
    const int record = recordAt(index.row());
    const int field = FFields[static_cast<std::size_t>(index.column())];
    // FRows and FFields are snapshots; the dataset may have fewer records or fields by now.
    if (record < 0 || record >= records->RecordCount() || field >= records->FieldCount())
        return QVariant();
    try {
        // MoveBy is constant time: go there from wherever the cursor is.
        const int current = records->RecNo() - 1;
        // A RecNo of 0 means no current record, so counting starts from the first one. Otherwise
        // the move is relative: at RecNo 5, current is 4 and record 7 needs MoveBy(3).
        if (current < 0) {
            records->First();
            records->MoveBy(record);
        } else if (current != record) {
            records->MoveBy(record - current);
        }
        const TField* f = records->Fields(field);
        return f->IsNull() ? QString() : f->AsString();
    } catch (const std::exception&) {
        // An error while reading leaves the cell empty, as an exception must not pass through the
        // view's paint code.
        return QVariant();
    }
}

QVariant CellRecordsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < FHeaders.size() ? QVariant(FHeaders[section]) : QVariant();
    // Row headers count the rows shown from 1; they are not record numbers.
    return section + 1;
}
