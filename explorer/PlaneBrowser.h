#pragma once
// The planes of a computed database map side by side, each with its legend,
// linked to the records of the selected cell.

#include "DBtoSOM.h"
#include "MapPlanes.h"

#include <QPoint>
#include <QStringList>
#include <QWidget>

#include <memory>

class QTableView;

/// Shows every plane of a computed database map (the U-matrix, the hits, the
/// clusters, then each input field's value plane and its codebook plane, in
/// the order of CollectMapPlanes), several side by side, a legend under each
/// (the colour scale with its lowest and highest value, in the fields' own
/// units); a table of records; and the selected cell's figures (its hits and
/// each plane's value there).
///
/// The selection is linked everywhere: a click on a cell of any plane, or an
/// arrow key while a plane has the focus, selects that cell in every plane
/// (the database map's selected cell, shown by its ring) and the table lists
/// the records mapped to it. Selecting a row of the table, or a key typed by
/// the user (selectKey), lights that record's cell.
class PlaneBrowser : public QWidget {
    Q_OBJECT
public:
    explicit PlaneBrowser(QWidget* parent = nullptr);
    ~PlaneBrowser() override;

    /// Shows the planes of dbsom (computed; not owned: it must outlive the
    /// browser or be followed by clear()). records holds the same records as
    /// dbsom's dataset, in the same order, with their values as read (not
    /// scaled): record r of dbsom's NodeRecords is row r of records. It is
    /// read, never filtered. planes is CollectMapPlanes of dbsom. columns
    /// are the table's columns (empty: every field of records). Selects the
    /// database map's selected cell. Switches the database map's AutoFilter
    /// off, so that selecting a cell filters nothing.
    void setMap(TDBSOM* dbsom, TDataSet* records, const TMapPlanes& planes, const QStringList& columns = {});
    /// Shows no map (before a training, and while one runs).
    void clear();
    bool hasMap() const;

    /// The planes' titles (TPlaneData::Title) in their order, and those that
    /// are shown (every plane at first). Unknown titles are ignored.
    QStringList planeTitles() const;
    QStringList shownPlanes() const;
    void setShownPlanes(const QStringList& titles);

    /// The width the planes are drawn at (0 without a map): at first wide
    /// enough for some 10 pixels a cell, between 180 and 480, times the
    /// zoom. zoom(steps) makes them 1.25 times wider per step (narrower for
    /// a negative one), between 80 and 1600 pixels; Ctrl++ and Ctrl+- do
    /// the same. The zoom is kept for the next map.
    int planeWidth() const;
    void zoom(int steps);

    /// The selected cell; (-1, -1) without a map.
    QPoint selectedCell() const;
    /// Selects cell (x, y), clamped to the grid, in every plane and lists
    /// its records.
    void selectCell(int x, int y);
    /// Selects row `record` of records and lights its cell; false, changing
    /// nothing, for a record that does not exist.
    bool selectRecord(int record);
    /// Finds the first record whose key field (the database map's KeyField)
    /// reads `key` and selects it as selectRecord does; false, changing
    /// nothing, when no record has that key or the map has no key field.
    bool selectKey(const QString& key);

    /// The records table.
    QTableView* recordsView() const;
    /// The selected cell's figures as shown: "Cell (x, y)", "Hits: n", then
    /// "TITLE: value" for every plane (values as the legends write them,
    /// "-" where the plane has none at that cell).
    QStringList cellFigures() const;
    /// The widget that draws the plane of that title (a SarnovelMapView, or
    /// a CodebookPlaneView for a codebook plane); nullptr for an unknown one.
    QWidget* planeView(const QString& title) const;

signals:
    /// The selected cell changed, by any of the ways above.
    void cellSelected(int x, int y);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Selects cell (x, y), clamped, in the database map (every bound view
    /// repaints), redraws the codebook planes and the figures; relist: the
    /// table lists the cell's records (unless it lists all of them).
    void fSelect(int x, int y, bool relist);
    /// Lists the selected cell's records, or every record; keepRecord, when
    /// listed, stays the current row.
    void fList(int keepRecord);
    /// Makes the row of `record` the table's current, selected row, without
    /// taking that for the user's selection.
    void fSetCurrentRecord(int record);
    /// Places the shown plane boxes in as many columns as the width holds.
    void fLayoutBoxes();

    class Private;
    std::unique_ptr<Private> d;
};
