#pragma once
// The records of a dataset listed by record number: some of them (those of
// a cell) or every one, with chosen fields as columns. Values are read from
// the dataset when shown (NULL shows empty); the dataset is moved, never
// filtered.

#include "db/DB.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

#include <vector>

class CellRecordsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CellRecordsModel(QObject* parent = nullptr);
    ~CellRecordsModel() override;

    /// The dataset read (not owned) and its fields shown, by name (empty:
    /// every field; names the dataset lacks are left out). Lists nothing.
    void setDataSet(TDataSet* records, const QStringList& columns);
    /// Lists these record numbers (0-based rows of the dataset), in order.
    void setRecords(const std::vector<std::int32_t>& records);
    /// Lists every record of the dataset.
    void showAll();
    /// Lists nothing and forgets the dataset.
    void clear();
    bool listsAll() const { return FAll; }

    /// The record shown in row `row`, -1 for none; the row that shows
    /// `record`, -1 when it is not listed.
    int recordAt(int row) const;
    int rowOf(int record) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    int fRecordCount() const;

    QPointer<TDataSet> FRecords;
    std::vector<int> FFields; ///< positions in the dataset's Fields
    QStringList FHeaders;
    std::vector<std::int32_t> FRows;
    bool FAll = false;
};
