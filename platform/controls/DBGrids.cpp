/*
 * Shows a dataset in a table view by copying the text of its records into a model, and moves the
 * dataset's cursor when the user picks or edits a cell. The data link leads into fRefresh, which
 * reads the records again, or fScrolled, which only moves the current row. In the other direction,
 * currentChanged and fSetCell turn a grid row into a distance for MoveBy. FRefreshing and FSyncing
 * keep the two directions from setting each other off. Rows count from 0 and RecNo from 1, so row
 * and record always differ by one.
 */
#include "controls/DBGrids.h"

#include "controls/Forms.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QKeyEvent>

class TDBGrid::Link : public TDataLink {
public:
    explicit Link(TDBGrid* grid) : FGrid(grid) {}

protected:
    void ActiveChanged() override { FGrid->fRefresh(); }
    void DataSetChanged() override { FGrid->fRefresh(); }
    // A moved cursor changes no text, so no record is read again here.
    void DataSetScrolled(int /*Distance*/) override { FGrid->fScrolled(); }

private:
    TDBGrid* FGrid;
};

/// The texts of the rows as last read from the dataset; painting never
/// touches the dataset, so the grid can repaint while others move its cursor.
class TDBGrid::Model : public QAbstractTableModel {
public:
    explicit Model(TDBGrid* grid) : QAbstractTableModel(grid), FGrid(grid) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FRows.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(FFields.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Both roles give the same text, so a cell editor opens with what the cell shows.
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return QVariant();
        return FRows[static_cast<std::size_t>(index.row())].value(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return QVariant();
        if (orientation == Qt::Horizontal)
            return FTitles.value(section);
        // An FCurrent of -1 equals no section, so without a current record no row is marked.
        return section == FCurrent ? QStringLiteral("\u25B8") : QString();
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (FEditable.value(index.column()))
            f |= Qt::ItemIsEditable;
        return f;
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole)
            return false;
        // FRows is not touched here: the edit goes to the dataset, and the model takes its texts
        // from there through reset or setRow.
        return FGrid->fSetCell(index.row(), index.column(), value.toString());
    }

    void reset(std::vector<QStringList> rows, QStringList fields, QStringList titles, QList<bool> editable)
    {
        // All four lists change inside one reset, so the view never pairs new rows with old
        // columns. The reset also drops the view's current index, which fSyncCurrent sets again.
        beginResetModel();
        FRows = std::move(rows);
        FFields = std::move(fields);
        FTitles = std::move(titles);
        FEditable = std::move(editable);
        endResetModel();
    }
    void setRow(int row, const QStringList& texts)
    {
        // Callers pass RecNo - 1, so a RecNo of 0 arrives as -1 and is ignored.
        if (row < 0 || row >= static_cast<int>(FRows.size()))
            return;
        FRows[static_cast<std::size_t>(row)] = texts;
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    void setCurrent(int row)
    {
        const int old = FCurrent;
        // Stored before the signals, because the view answers them by asking headerData again.
        // Going from row 2 to row 5 repaints both headers, one losing the mark and one gaining it.
        FCurrent = row;
        if (old >= 0 && old < rowCount())
            emit headerDataChanged(Qt::Vertical, old, old);
        if (row >= 0 && row < rowCount())
            emit headerDataChanged(Qt::Vertical, row, row);
    }
    const QStringList& fields() const { return FFields; }
    QString text(int row, int column) const
    {
        if (row < 0 || row >= static_cast<int>(FRows.size()))
            return QString();
        return FRows[static_cast<std::size_t>(row)].value(column);
    }

private:
    TDBGrid* FGrid;
    std::vector<QStringList> FRows;
    QStringList FFields;
    QStringList FTitles;
    QList<bool> FEditable;
    // The marked row, or -1 for none; it may exceed the rows after a shorter reset, hence the
    // checks in setCurrent.
    int FCurrent = -1;
};

TDBGrid::TDBGrid(QWidget* parent)
    : TWinControlOf<QTableView>(parent), FLink(std::make_unique<Link>(this)), FModel(new Model(this))
{
    setModel(FModel);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(17);
    verticalHeader()->setFixedWidth(12);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setFixedHeight(18);
    setWordWrap(false);
}

TDBGrid::~TDBGrid()
{
    // The link goes first, while the widget and its model still exist; the model is freed later
    // with the other child objects.
    FLink.reset();
}

TDataSource* TDBGrid::DataSource() const { return FLink->DataSource(); }

void TDBGrid::setDataSource(TDataSource* value)
{
    FLink->setDataSource(value);
    fRefresh();
}

void TDBGrid::AddColumn(const QString& FieldName, const QString& Title, int Width)
{
    FColumns.push_back(TColumn{FieldName, Title, Width});
    fRefresh();
}

QFont TDBGrid::TitleFont() const { return horizontalHeader()->font(); }

void TDBGrid::setTitleFont(const QFont& value) { horizontalHeader()->setFont(value); }

int TDBGrid::RowCount() const { return FModel->rowCount(); }

QString TDBGrid::CellText(int Row, int Column) const { return FModel->text(Row, Column); }

void TDBGrid::fApplyWidths()
{
    // Only columns from AddColumn carry a width. When the columns come from the dataset's fields,
    // FColumns is empty and the loop does nothing.
    for (int i = 0; i < static_cast<int>(FColumns.size()) && i < FModel->columnCount(); ++i)
        setColumnWidth(i, FColumns[static_cast<std::size_t>(i)].Width);
}

void TDBGrid::fRefresh()
{
    // The walk below moves the dataset's cursor, and notifications caused by it must not start
    // another walk.
    if (FRefreshing)
        return;
    TDataSet* ds = FLink->DataSet();
    QStringList fields;
    QStringList titles;
    if (!FColumns.empty()) {
        for (const TColumn& c : FColumns) {
            fields << c.FieldName;
            titles << (c.Title.isEmpty() ? c.FieldName : c.Title);
        }
    } else if (ds) {
        for (int i = 0; i < ds->FieldCount(); ++i)
            fields << ds->Fields(i)->FieldName();
        titles = fields;
    }
    if (!ds || !ds->Active()) {
        // A closed dataset still shows its titles, with no rows and nothing editable.
        FModel->reset({}, fields, titles, QList<bool>(fields.size(), false));
        fApplyWidths();
        return;
    }
    std::vector<TField*> columns;
    QList<bool> editable;
    for (const QString& name : fields) {
        TField* f = ds->FindField(name);
        // A name without a field keeps its place as a null pointer, so texts and titles stay
        // aligned; its cells are empty and read-only.
        columns.push_back(f);
        editable << (f != nullptr && ds->CanModify());
    }
    // Reads whichever record the cursor is on, so the dataset must be positioned before each call.
    auto texts = [&columns] {
        QStringList row;
        for (TField* f : columns)
            row << (f ? f->AsString() : QString());
        return row;
    };
    // An edited record stays where it is: only its row is read again.
    if (ds->State() == dsEdit) {
        FModel->setRow(ds->RecNo() - 1, texts());
        return;
    }
    FRefreshing = true;
    std::vector<QStringList> rows;
    // Must be read before the walk, which leaves the cursor at the end.
    const int current = ds->RecNo();
    try {
        rows.reserve(static_cast<std::size_t>(ds->RecordCount()));
        for (ds->First(); !ds->Eof(); ds->Next())
            rows.push_back(texts());
        // Returns to the starting record: with current 5, First and then MoveBy(4). A current of 0
        // or 1 stays on the first record.
        ds->First();
        if (current > 1)
            ds->MoveBy(current - 1);
    } catch (...) {
        // Left set, the flag would make every later refresh and scroll return at once.
        FRefreshing = false;
        throw;
    }
    FRefreshing = false;
    FModel->reset(std::move(rows), fields, titles, editable);
    fApplyWidths();
    fSyncCurrent();
}

void TDBGrid::fScrolled()
{
    if (!FRefreshing)
        fSyncCurrent();
}

void TDBGrid::fSyncCurrent()
{
    TDataSet* ds = FLink->DataSet();
    const int row = ds && ds->Active() ? ds->RecNo() - 1 : -1;
    FModel->setCurrent(row);
    // setCurrentIndex calls currentChanged before it returns; the flag stops that call from moving
    // the dataset in turn.
    FSyncing = true;
    // Keeps the user's column across record moves; without a valid current cell it starts at
    // column 0.
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    if (row >= 0 && FModel->columnCount() > 0)
        setCurrentIndex(FModel->index(row, column));
    else
        setCurrentIndex(QModelIndex());
    FSyncing = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    if (FSyncing || FRefreshing || !current.isValid())
        return;
    TDataSet* ds = FLink->DataSet();
    if (!ds || !ds->Active() || ds->ControlsDisabled())
        return;
    // With RecNo 3 and a click on row 5, the distance is 5 - 2 = 3 records forward.
    const int distance = current.row() - (ds->RecNo() - 1);
    if (distance != 0)
        RunEvent([&] { ds->MoveBy(distance); });
    // A move refused (a pending edit the database would not take) leaves the
    // current row where the record is.
    if (ds->RecNo() - 1 != current.row())
        fSyncCurrent();
}

bool TDBGrid::fSetCell(int Row, int Column, const QString& Text)
{
    TDataSet* ds = FLink->DataSet();
    // Checked again although flags() already limits editing, because those flags date from the
    // last refresh.
    if (!ds || !ds->Active() || ds->ControlsDisabled() || !ds->CanModify())
        return false;
    // The name comes from the model, since FColumns is empty when the grid shows the dataset's own
    // fields.
    TField* field = Column < FModel->fields().size() ? ds->FindField(FModel->fields()[Column]) : nullptr;
    if (!field)
        return false;
    // RunEvent reports an exception and returns normally, so only this flag, set as the last step,
    // tells success from failure.
    bool done = false;
    RunEvent([&] {
        const int distance = Row - (ds->RecNo() - 1);
        // The edit must land on the record of the edited row, so the cursor goes there before
        // Edit.
        if (distance != 0)
            ds->MoveBy(distance);
        ds->Edit();
        field->setAsString(Text);
        ds->Post();
        done = true;
    });
    // Reached when setAsString or Post threw after Edit; the dataset then still holds unposted
    // values that the model lacks.
    if (!done && ds->Active() && ds->State() == dsEdit) {
        // Show the record as it stands in the dataset, edited.
        QStringList row;
        for (const QString& name : FModel->fields()) {
            TField* f = ds->FindField(name);
            row << (f ? f->AsString() : QString());
        }
        FModel->setRow(ds->RecNo() - 1, row);
    }
    return done;
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    TDataSet* ds = FLink->DataSet();
    // While a cell editor is open, Escape belongs to it and closes only the editor. Otherwise it
    // cancels the pending record edit, and the view does not see the key.
    if (event->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState && ds && ds->Active()
        && ds->State() == dsEdit) {
        RunEvent([ds] { ds->Cancel(); });
        return;
    }
    QTableView::keyPressEvent(event);
}
