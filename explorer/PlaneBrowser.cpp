/*
 * Builds one framed view and legend per plane of a computed map and keeps the views, the record
 * table and the figures label on the same cell. setMap clears what was there, inverts the map's
 * neuron-to-records lists into a record-to-cell table, creates the boxes and ends with a first
 * selection. Clicks, arrow keys, table rows and keys typed by the user all end in fSelect, which
 * moves the map's selected cell, refreshes the list and figures and then emits cellSelected. The
 * Syncing flag stops the signals these updates cause from coming back as new selections. Resizes,
 * zooming and hiding planes end in fLayoutBoxes.
 */
#include "PlaneBrowser.h"
#include "CellRecordsModel.h"
#include "CodebookPlaneView.h"
#include "PlaneLegend.h"

#include "controls/Forms.h"
#include "qt/SarnovelMapView.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace {

// A plane is drawn at least this wide, and wide enough that a cell is some
// 10 pixels across, up to kWidestStart; the user zooms from there. Its
// height keeps the cells' aspect.
constexpr int kPlaneWidth = 180;
// Limits the starting width before the zoom is applied; kNarrowest and kWidest limit the result
// after it.
constexpr int kWidestStart = 480;
constexpr int kCellPixels = 10;
constexpr double kZoomStep = 1.25;
constexpr int kNarrowest = 80;
constexpr int kWidest = 1600;

} // namespace

// One plane on screen. The view and the legend are children of Frame, so deleting Frame frees them
// too; the pointers here own nothing, which is why a box can be copied into the vector.
struct PlaneBox {
    QString Title;
    QFrame* Frame = nullptr;
    SarnovelMapView* MapView = nullptr;
    CodebookPlaneView* Codebook = nullptr;
    PlaneLegend* Legend = nullptr;
    bool Shown = true;

    // setMap fills exactly one of MapView and Codebook, so the one that is not null is the view.
    QWidget* View() const { return MapView != nullptr ? static_cast<QWidget*>(MapView) : Codebook; }
};

// The browser's state. The fields from Som to Selected belong to one map and clear() resets them;
// Zoom and the widgets last as long as the browser.
class PlaneBrowser::Private {
public:
    // A QPointer reads null once its object is deleted, so hasMap() turns false by itself if the
    // map goes first.
    QPointer<TDBSOM> Som;
    QPointer<TDataSet> Records;
    TMapPlanes Planes;
    // In the order of Planes, since setMap adds one box per plane.
    std::vector<PlaneBox> Boxes;
    /// The neuron of every record, -1 for a record no neuron holds.
    std::vector<int> RecordCell;
    QPoint Selected{-1, -1};
    /// Set while the browser itself moves the selection or the table's
    /// current row, so that the echoes are not taken for the user's.
    bool Syncing = false;
    // The column count of the last layout. fLayoutBoxes does nothing when the count is unchanged,
    // and a layout has at least 1 column, so setting 0 here forces the next call to place the
    // boxes again.
    int GridColumns = 0;
    /// The width the planes are drawn at; 0 until a map is shown.
    int PlaneWidth = 0;
    /// The user's zoom, kept from map to map.
    double Zoom = 1.0;

    QSplitter* Splitter = nullptr;
    QScrollArea* Scroll = nullptr;
    QWidget* GridHost = nullptr;
    QGridLayout* Grid = nullptr;
    QTableView* Table = nullptr;
    CellRecordsModel* Model = nullptr;
    QCheckBox* AllRecords = nullptr;
    QLineEdit* Key = nullptr;
    QLabel* KeyMessage = nullptr;
    QLabel* Figures = nullptr;

    // Cells are numbered row by row, as NodeRecords and the planes' values are indexed here. With
    // XDim 10, cell (3, 2) is number 23, and back again 23 % 10 = 3 and 23 / 10 = 2.
    int CellOf(int x, int y) const { return y * Planes.XDim + x; }
};

// Builds the lasting widgets: the scrolled grid of planes above, the records and figures below.
// The planes' own widgets come and go with setMap and clear().
PlaneBrowser::PlaneBrowser(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>())
{
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter);

    d->Scroll = new QScrollArea(splitter);
    d->Scroll->setObjectName(QStringLiteral("planes"));
    d->Scroll->setWidgetResizable(true);
    d->GridHost = new QWidget;
    d->Grid = new QGridLayout(d->GridHost);
    d->Grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The scroll area takes ownership of GridHost, which was created without a parent.
    d->Scroll->setWidget(d->GridHost);
    // The viewport is watched, not the scroll area, because fLayoutBoxes measures the viewport,
    // whose width also changes when a scroll bar appears.
    d->Scroll->viewport()->installEventFilter(this);
    splitter->addWidget(d->Scroll);

    auto* lower = new QWidget(splitter);
    auto* lowerLayout = new QHBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    auto* recordsSide = new QWidget(lower);
    auto* recordsLayout = new QVBoxLayout(recordsSide);
    recordsLayout->setContentsMargins(0, 0, 0, 0);
    auto* keyRow = new QHBoxLayout;
    auto* keyLabel = new QLabel(tr("Key:"), recordsSide);
    d->Key = new QLineEdit(recordsSide);
    d->Key->setObjectName(QStringLiteral("key"));
    keyLabel->setBuddy(d->Key);
    d->KeyMessage = new QLabel(recordsSide);
    d->KeyMessage->setObjectName(QStringLiteral("keyMessage"));
    d->AllRecords = new QCheckBox(tr("All records"), recordsSide);
    d->AllRecords->setObjectName(QStringLiteral("allRecords"));
    keyRow->addWidget(keyLabel);
    keyRow->addWidget(d->Key);
    keyRow->addWidget(d->KeyMessage, 1);
    keyRow->addWidget(d->AllRecords);
    recordsLayout->addLayout(keyRow);
    d->Table = new QTableView(recordsSide);
    d->Table->setObjectName(QStringLiteral("records"));
    d->Model = new CellRecordsModel(this);
    d->Table->setModel(d->Model);
    d->Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->Table->setSelectionMode(QAbstractItemView::SingleSelection);
    d->Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One line a record, rows of one height: nothing is measured, so that
    // listing every record of a large table reads only the rows in sight.
    d->Table->setWordWrap(false);
    d->Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    d->Table->verticalHeader()->setDefaultSectionSize(d->Table->fontMetrics().height() + 6);
    d->Table->horizontalHeader()->setStretchLastSection(true);
    recordsLayout->addWidget(d->Table);
    lowerLayout->addWidget(recordsSide, 1);
    d->Figures = new QLabel(lower);
    d->Figures->setObjectName(QStringLiteral("cellFigures"));
    d->Figures->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    d->Figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    d->Figures->setMinimumWidth(160);
    lowerLayout->addWidget(d->Figures);
    splitter->addWidget(lower);
    // Two thirds for the planes at first.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({600, 300});
    d->Splitter = splitter;

    // Larger and smaller planes: Ctrl++ (or Ctrl+=) and Ctrl+-.
    const auto zoomKey = [this](const QKeySequence& keys, int steps) {
        auto* shortcut = new QShortcut(keys, this);
        // The keys work wherever the focus is inside the browser, including the key field and the
        // table, but not from the rest of the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, steps] { zoom(steps); });
    };
    zoomKey(QKeySequence::ZoomIn, 1);
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Equal), 1);
    zoomKey(QKeySequence::ZoomOut, -1);

    // setModel above created this selection model, so the connection has to come after it. Another
    // setModel would bring a new selection model and leave this connection behind.
    connect(d->Table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (d->Syncing || !current.isValid() || !hasMap())
                    return;
                const int record = d->Model->recordAt(current.row());
                if (record < 0 || record >= static_cast<int>(d->RecordCell.size()))
                    return;
                const int cell = d->RecordCell[static_cast<std::size_t>(record)];
                if (cell < 0)
                    return;
                // No relisting: replacing the rows while the user moves through them would lose
                // the current row.
                fSelect(cell % d->Planes.XDim, cell / d->Planes.XDim, false);
            });
    // The current record is looked up before fList replaces the rows, since a row number means
    // another record in the other listing. Row 2 of a cell's list may be record 57; after ticking
    // the box, record 57 is made current again, not row 2.
    connect(d->AllRecords, &QCheckBox::toggled, this, [this] {
        if (hasMap())
            fList(d->Model->recordAt(d->Table->currentIndex().row()));
    });
    // An empty key just removes the message and leaves the selection alone.
    connect(d->Key, &QLineEdit::returnPressed, this, [this] {
        const QString key = d->Key->text();
        if (key.isEmpty() || selectKey(key))
            d->KeyMessage->clear();
        else
            d->KeyMessage->setText(tr("No record has the key %1").arg(key));
    });
}

// The child widgets are deleted by QWidget's destructor, after d is gone, so whatever needs d has
// to be undone here.
PlaneBrowser::~PlaneBrowser()
{
    clear();
    // The scroll area outlives this part of the browser: no more events.
    d->Scroll->viewport()->removeEventFilter(this);
}

void PlaneBrowser::setMap(TDBSOM* dbsom, TDataSet* records, const TMapPlanes& planes, const QStringList& columns)
{
    // Comes before the checks, so a map that cannot be shown leaves the browser empty rather than
    // showing the previous one.
    clear();
    if (dbsom == nullptr || dbsom->SOMap() == nullptr || planes.XDim <= 0 || planes.YDim <= 0)
        return;
    dbsom->setAutoFilter(false);
    d->Som = dbsom;
    d->Records = records;
    d->Planes = planes;

    const int recordCount = records != nullptr ? records->RecordCount() : 0;
    // Inverts NodeRecords: if neuron 23 lists record 5, RecordCell[5] becomes 23. Records that are
    // not listed keep -1, numbers outside the dataset are skipped, and a record listed twice would
    // keep the later neuron. Without a dataset the vector is empty and no record can be selected.
    d->RecordCell.assign(static_cast<std::size_t>(std::max(0, recordCount)), -1);
    const auto& nodeRecords = dbsom->NodeRecords();
    for (std::size_t n = 0; n < nodeRecords.size(); ++n)
        for (const std::int32_t r : nodeRecords[n])
            if (r >= 0 && r < recordCount)
                d->RecordCell[static_cast<std::size_t>(r)] = static_cast<int>(n);
    d->Model->setDataSet(records, columns);
    // A grid other than gtRectangle is counted half a cell wider, for its shifted rows. 30 columns
    // give 300 pixels on a rectangular grid and 305 otherwise; 10 columns give 100, raised to 180,
    // and 60 give 600, cut to 480.
    const double across = planes.Grid == gtRectangle ? planes.XDim : planes.XDim + 0.5;
    const int fitted = std::clamp(static_cast<int>(std::lround(across * kCellPixels)), kPlaneWidth, kWidestStart);
    // The zoom multiplies the fitted width, so 300 pixels at zoom 1.25 become 375. Zoom itself is
    // not changed when the limits cut the result.
    d->PlaneWidth = std::clamp(static_cast<int>(std::lround(fitted * d->Zoom)), kNarrowest, kWidest);

    for (const TPlaneData& plane : d->Planes.Planes) {
        PlaneBox box;
        box.Title = plane.Title;
        box.Frame = new QFrame(d->GridHost);
        box.Frame->setFrameShape(QFrame::StyledPanel);
        box.Frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* boxLayout = new QVBoxLayout(box.Frame);
        auto* title = new QLabel(plane.Title, box.Frame);
        title->setAlignment(Qt::AlignHCenter);
        boxLayout->addWidget(title);
        QWidget* view = nullptr;
        int height = 0;
        if (plane.Kind == TPlaneKind::Codebook) {
            box.Codebook = new CodebookPlaneView(box.Frame);
            box.Codebook->setPlane(d->Planes, plane, dbsom);
            connect(box.Codebook, &CodebookPlaneView::cellClicked, this, &PlaneBrowser::selectCell);
            view = box.Codebook;
            height = box.Codebook->heightForWidth(d->PlaneWidth);
        } else {
            box.MapView = new SarnovelMapView(box.Frame);
            box.MapView->setPlane(vtColor);
            box.MapView->setDataField(plane.Name);
            box.MapView->setDBSOM(dbsom);
            connect(box.MapView, &SarnovelMapView::cellClicked, this, &PlaneBrowser::selectCell);
            // A selection made on the database map by someone else is
            // followed too; the first view stands for all of them.
            if (d->Boxes.empty())
                connect(box.MapView, &SarnovelMapView::cellSelected, this, [this](int x, int y) {
                    if (!d->Syncing && QPoint(x, y) != d->Selected)
                        fSelect(x, y, true);
                });
            view = box.MapView;
            height = box.MapView->heightForWidth(d->PlaneWidth);
        }
        // Without a focus policy that accepts clicks and Tab, the view would get no arrow keys for
        // eventFilter to handle.
        view->setFocusPolicy(Qt::StrongFocus);
        // The height follows from the width through the view, and is kept at 1 pixel or more.
        view->setFixedSize(d->PlaneWidth, std::max(1, height));
        view->installEventFilter(this);
        boxLayout->addWidget(view, 0, Qt::AlignHCenter);
        box.Legend = new PlaneLegend(plane, box.Frame);
        box.Legend->setFixedWidth(d->PlaneWidth);
        boxLayout->addWidget(box.Legend, 0, Qt::AlignHCenter);
        d->Boxes.push_back(box);
    }
    d->GridColumns = 0;
    fLayoutBoxes();
    // Needs the boxes and the record table in place. Selected is still (-1, -1) here, so the first
    // selection counts as a change and emits cellSelected even when the new map has the same cell
    // selected as the last one.
    fSelect(dbsom->VizSelX(), dbsom->VizSelY(), true);
}

// Also safe to call with no map shown. Zoom, the typed key and the state of the All records box
// are kept for the next map.
void PlaneBrowser::clear()
{
    // The model lets go of the dataset before the rest is taken down.
    d->Model->clear();
    for (PlaneBox& box : d->Boxes) {
        // Unbound before it goes, so that the database map holds no control
        // of this browser from here on.
        if (box.MapView != nullptr)
            box.MapView->setDBSOM(nullptr);
        // Takes the title, view and legend with it, and Qt removes the deleted frame from the grid
        // layout.
        delete box.Frame;
    }
    d->Boxes.clear();
    d->Som = nullptr;
    d->Records = nullptr;
    d->Planes = TMapPlanes();
    d->RecordCell.clear();
    d->Selected = QPoint(-1, -1);
    d->GridColumns = 0;
    d->Figures->clear();
    d->KeyMessage->clear();
}

bool PlaneBrowser::hasMap() const
{
    return !d->Som.isNull() && !d->Boxes.empty();
}

QStringList PlaneBrowser::planeTitles() const
{
    QStringList titles;
    for (const PlaneBox& box : d->Boxes)
        titles.append(box.Title);
    return titles;
}

QStringList PlaneBrowser::shownPlanes() const
{
    QStringList titles;
    for (const PlaneBox& box : d->Boxes)
        if (box.Shown)
            titles.append(box.Title);
    return titles;
}

// The choice lives in the boxes, so it lasts until the next setMap or clear(), which drops them.
void PlaneBrowser::setShownPlanes(const QStringList& titles)
{
    for (PlaneBox& box : d->Boxes)
        box.Shown = titles.contains(box.Title);
    // Hiding a plane need not change the number of columns, and without this reset fLayoutBoxes
    // would return before updating what is visible.
    d->GridColumns = 0;
    fLayoutBoxes();
}

int PlaneBrowser::planeWidth() const
{
    return hasMap() ? d->PlaneWidth : 0;
}

// A step multiplies the width by 1.25, a negative one divides by it: 300 pixels become 375 for 1
// and 240 for -1. At a limit nothing changes.
void PlaneBrowser::zoom(int steps)
{
    if (!hasMap() || steps == 0)
        return;
    const double factor = std::pow(kZoomStep, steps);
    const int width = std::clamp(static_cast<int>(std::lround(d->PlaneWidth * factor)), kNarrowest, kWidest);
    if (width == d->PlaneWidth)
        return;
    // Multiplies by the ratio really reached, not by factor. From 1500 pixels one step asks for
    // 1875 but gets 1600, so Zoom grows by about 1.07; otherwise it would run past what is on
    // screen and the next map would start from a zoom never shown.
    d->Zoom *= static_cast<double>(width) / d->PlaneWidth;
    d->PlaneWidth = width;
    for (const PlaneBox& box : d->Boxes) {
        QWidget* view = box.View();
        const int height = box.MapView != nullptr ? box.MapView->heightForWidth(width)
                                                  : box.Codebook->heightForWidth(width);
        view->setFixedSize(width, std::max(1, height));
        box.Legend->setFixedWidth(width);
        box.Frame->adjustSize();
    }
    d->GridColumns = 0;
    fLayoutBoxes();
}

QPoint PlaneBrowser::selectedCell() const
{
    return hasMap() ? d->Selected : QPoint(-1, -1);
}

void PlaneBrowser::selectCell(int x, int y)
{
    if (!hasMap())
        return;
    fSelect(x, y, true);
}

// A record that no neuron holds is refused as well, like one out of range.
bool PlaneBrowser::selectRecord(int record)
{
    if (!hasMap() || record < 0 || record >= static_cast<int>(d->RecordCell.size()))
        return false;
    const int cell = d->RecordCell[static_cast<std::size_t>(record)];
    if (cell < 0)
        return false;
    // The cell goes first because fSelect may refill the table with that cell's records; the row
    // of this record can be looked up only in the new list.
    fSelect(cell % d->Planes.XDim, cell / d->Planes.XDim, true);
    fSetCurrentRecord(record);
    return true;
}

// Reads the records one after another from the first, so the time grows with the table. The text
// must match exactly, and the dataset's cursor is left where the search moved it.
bool PlaneBrowser::selectKey(const QString& key)
{
    TDataSet* records = d->Records.data();
    if (!hasMap() || records == nullptr || d->Som->KeyField().isEmpty())
        return false;
    // Fetched once: the field reads the value of whichever record the cursor is on.
    const TField* field = records->FindField(d->Som->KeyField());
    if (field == nullptr)
        return false;
    const int count = records->RecordCount();
    try {
        records->First();
        for (int r = 0; r < count; ++r) {
            // Moving before the read, and not for record 0, keeps r equal to the cursor's position
            // and avoids a step past the last record.
            if (r > 0)
                records->Next();
            // A null key matches nothing, not even an empty search text. r can be passed on as it
            // is because the dataset has the map's record order.
            if (!field->IsNull() && field->AsString() == key)
                return selectRecord(r);
        }
    } catch (const std::exception& e) {
        Application.HandleException(e);
    }
    return false;
}

QTableView* PlaneBrowser::recordsView() const
{
    return d->Table;
}

// Builds the lines anew from the map and the planes on each call. fSelect puts them in the label,
// so Selected must be set before it calls this.
QStringList PlaneBrowser::cellFigures() const
{
    if (!hasMap())
        return {};
    const int x = d->Selected.x();
    const int y = d->Selected.y();
    const std::size_t cell = static_cast<std::size_t>(d->CellOf(x, y));
    const auto& nodeRecords = d->Som->NodeRecords();
    // A cell beyond the end of the lists counts as having no hits.
    const qsizetype hits = cell < nodeRecords.size() ? static_cast<qsizetype>(nodeRecords[cell].size()) : 0;
    QStringList lines{tr("Cell (%1, %2)").arg(x).arg(y), tr("Hits: %1").arg(hits)};
    for (const TPlaneData& plane : d->Planes.Planes) {
        // Both vectors are checked for length before they are indexed, so a plane with too few
        // values shows "-" instead of being read out of bounds.
        const bool filled = cell < plane.Filled.size() && cell < plane.Values.size() && plane.Filled[cell] > 0;
        lines.append(tr("%1: %2").arg(plane.Title, filled ? PlaneNumber(plane.Values[cell], plane) : QStringLiteral("-")));
    }
    return lines;
}

QWidget* PlaneBrowser::planeView(const QString& title) const
{
    for (const PlaneBox& box : d->Boxes)
        if (box.Title == title)
            return box.View();
    return nullptr;
}

// Serves the scroll area's viewport (resizes) and the plane views (arrow keys). Other events, and
// other keys, go on as usual.
bool PlaneBrowser::eventFilter(QObject* watched, QEvent* event)
{
    if (!d)
        return QWidget::eventFilter(watched, event);
    if (watched == d->Scroll->viewport() && event->type() == QEvent::Resize) {
        fLayoutBoxes();
        // false lets the viewport handle its own resize as well.
        return false;
    }
    if (event->type() == QEvent::KeyPress && hasMap()) {
        const bool isPlane = std::any_of(d->Boxes.begin(), d->Boxes.end(),
                                         [watched](const PlaneBox& box) { return box.View() == watched; });
        if (isPlane) {
            const auto* key = static_cast<QKeyEvent*>(event);
            int dx = 0;
            int dy = 0;
            switch (key->key()) {
            case Qt::Key_Left: dx = -1; break;
            case Qt::Key_Right: dx = 1; break;
            case Qt::Key_Up: dy = -1; break;
            case Qt::Key_Down: dy = 1; break;
            default: return QWidget::eventFilter(watched, event);
            }
            // selectCell clamps: at an edge the selection stays.
            selectCell(d->Selected.x() + dx, d->Selected.y() + dy);
            // true stops the key here, so that an arrow does not also scroll the area.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The one place where the selected cell moves. x and y may lie outside the grid: on a grid 10
// wide, x = 10 becomes 9 and x = -1 becomes 0.
void PlaneBrowser::fSelect(int x, int y, bool relist)
{
    TDBSOM* som = d->Som.data();
    if (som == nullptr)
        return;
    x = std::clamp(x, 0, d->Planes.XDim - 1);
    y = std::clamp(y, 0, d->Planes.YDim - 1);
    // Between the two setters the map holds the new column with the old row. A cellSelected sent
    // at that moment would pass for someone else's selection if Syncing were not set. Exceptions
    // are caught inside, so that the flag is cleared again afterwards.
    d->Syncing = true;
    try {
        // Repaints every view bound to the database map with the ring.
        som->setVizSelX(x);
        som->setVizSelY(y);
    } catch (const std::exception& e) {
        Application.HandleException(e);
    }
    d->Syncing = false;
    // The codebook views are not bound through setDBSOM as the map views are, so they are asked to
    // repaint here.
    for (const PlaneBox& box : d->Boxes)
        if (box.Codebook != nullptr)
            box.Codebook->update();
    const QPoint cell(x, y);
    const bool changed = cell != d->Selected;
    // Set before the list and the figures, which both read it.
    d->Selected = cell;
    if (relist && !d->AllRecords->isChecked())
        fList(-1);
    d->Figures->setText(cellFigures().join(QLatin1Char('\n')));
    // Last, so that a receiver finds the selection, list and figures already updated. Selecting
    // the same cell again refreshes them but emits nothing.
    if (changed)
        emit cellSelected(x, y);
}

// A negative keepRecord leaves the current row alone; a record that is not in the new list is
// ignored by fSetCurrentRecord.
void PlaneBrowser::fList(int keepRecord)
{
    if (d->AllRecords->isChecked()) {
        d->Model->showAll();
    } else {
        const std::size_t cell = static_cast<std::size_t>(d->CellOf(d->Selected.x(), d->Selected.y()));
        const auto& nodeRecords = d->Som->NodeRecords();
        d->Model->setRecords(cell < nodeRecords.size() ? nodeRecords[cell] : std::vector<std::int32_t>());
    }
    if (keepRecord >= 0)
        fSetCurrentRecord(keepRecord);
}

void PlaneBrowser::fSetCurrentRecord(int record)
{
    const int row = d->Model->rowOf(record);
    if (row < 0)
        return;
    // setCurrentIndex emits currentRowChanged before it returns, and the handler would otherwise
    // call fSelect again.
    d->Syncing = true;
    const QModelIndex index = d->Model->index(row, 0);
    d->Table->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    d->Table->scrollTo(index);
    d->Syncing = false;
}

// Uses the largest size hint among the boxes, hidden ones included, so hiding a plane does not
// shift the column width.
void PlaneBrowser::fLayoutBoxes()
{
    if (d->Boxes.empty())
        return;
    int boxWidth = 0;
    int boxHeight = 0;
    for (const PlaneBox& box : d->Boxes) {
        boxWidth = std::max(boxWidth, box.Frame->sizeHint().width());
        boxHeight = std::max(boxHeight, box.Frame->sizeHint().height());
    }
    // At least one row of planes in sight, whatever the table asks for.
    const QMargins outer = d->Grid->contentsMargins();
    // Done before the check on the column count, because a zoom or a new map can change the height
    // while the count stays the same.
    d->Scroll->setMinimumHeight(boxHeight + outer.top() + outer.bottom() + 2 * d->Scroll->frameWidth());
    const int spacing = d->Grid->horizontalSpacing() >= 0 ? d->Grid->horizontalSpacing() : 6;
    const int room = d->Scroll->viewport()->width() - outer.left() - outer.right();
    // n boxes need n widths and n - 1 gaps, hence the extra spacing in the division. With 620
    // pixels of room, boxes of 200 and a spacing of 6, 626 / 206 gives 3 columns, which take 612
    // pixels. A viewport narrower than one box still gets 1 column.
    const int columns = std::max(1, (room + spacing) / std::max(1, boxWidth + spacing));
    if (columns == d->GridColumns)
        return;
    d->GridColumns = columns;
    // removeWidget takes a frame out of the grid without hiding or deleting it, so the visibility
    // is set separately below.
    for (const PlaneBox& box : d->Boxes)
        d->Grid->removeWidget(box.Frame);
    int placed = 0;
    for (const PlaneBox& box : d->Boxes) {
        box.Frame->setVisible(box.Shown);
        if (!box.Shown)
            continue;
        // placed counts shown boxes only, so hidden planes leave no gaps: with 3 columns the fifth
        // shown box has placed = 4 and goes to row 1, column 1.
        d->Grid->addWidget(box.Frame, placed / columns, placed % columns);
        ++placed;
    }
}
