#pragma once
// A data grid: the visible records of a dataset as rows, chosen fields as
// titled columns, the current record as the current row, and cell editing
// for datasets that can be modified.

#include "controls/StdCtrls.h"
#include "db/DB.h"

#include <QFont>
#include <QPointer>
#include <QString>
#include <QTableView>

#include <memory>
#include <vector>

/// One column of a TDBGrid: the field it shows, its title and its width.
struct TColumn {
    QString FieldName;
    QString Title;
    int Width = 64;
};

/// Shows the visible records of its data source's dataset, one row each, in
/// record order. Without columns every field is a column. The dataset's
/// current record is the grid's current row (marked in the indicator column
/// on the left); choosing a row moves the dataset there.
///
/// A cell of a dataset whose CanModify is true can be edited: the new text
/// is set through the field's AsString in Edit and posted at once. An error
/// (a value that does not convert, a post the database refuses) goes to
/// Application.HandleException; a refused post leaves the record in edit
/// state, as edited, until it is posted again or Escape cancels it. Nothing
/// can be edited while the dataset's controls are disabled.
class TDBGrid : public TWinControlOf<QTableView> {
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    TDataSource* DataSource() const;
    void setDataSource(TDataSource* value);

    /// Adds a column at the end.
    void AddColumn(const QString& FieldName, const QString& Title, int Width);
    int ColumnCount() const { return static_cast<int>(FColumns.size()); }
    const TColumn& Columns(int Index) const { return FColumns.at(static_cast<std::size_t>(Index)); }

    QFont TitleFont() const;
    void setTitleFont(const QFont& value);

    /// The rows shown and the text of a cell, as the grid displays them.
    int RowCount() const;
    QString CellText(int Row, int Column) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    class Link;
    class Model;
    friend class Link;
    friend class Model;
    void fRefresh();
    void fScrolled();
    void fSyncCurrent();
    bool fSetCell(int Row, int Column, const QString& Text);
    void fApplyWidths();

    std::vector<TColumn> FColumns;
    std::unique_ptr<Link> FLink;
    Model* FModel; // owned as a QObject child
    bool FRefreshing = false;
    bool FSyncing = false;
};
