/*
 * Copies fields out of another dataset into plain column vectors and serves such vectors as the
 * records of a dataset of its own. SetColumns stores the columns and the row count, and
 * InternalOpen lays them out for SetRecords when the dataset opens, so the columns must be set
 * before that. StorageOf picks which vectors a column type uses, both in copying and in opening.
 */
#include "SOMMemoryDataSet.h"

#include "db/DBInternal.h"

TMemoryDataSet::TMemoryDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

void TMemoryDataSet::SetColumns(std::vector<TMemoryColumn> columns, int rows)
{
    FColumns = std::move(columns);
    FRows = rows;
}

TMemoryColumn TMemoryDataSet::CopyColumn(TDataSet& source, TField& field)
{
    TMemoryColumn c;
    c.Name = field.FieldName();
    c.Type = field.DataType();
    const auto storage = dbinternal::StorageOf(c.Type);
    const int rows = source.RecordCount();
    c.Nulls.reserve(static_cast<std::size_t>(rows));
    source.First();
    for (int r = 0; r < rows; ++r, source.Next()) {
        // A null still pushes a placeholder value below, so index r means the same record in every
        // vector filled.
        const bool null = field.IsNull();
        c.Nulls.push_back(null ? 1 : 0);
        switch (storage) {
        case dbinternal::Storage::Int:
            c.Ints.push_back(null ? 0 : field.AsInteger());
            c.Num.push_back(null ? 0.0 : field.AsFloat());
            break;
        case dbinternal::Storage::Real:
            c.Num.push_back(null ? 0.0 : field.AsFloat());
            break;
        case dbinternal::Storage::Text:
            c.Text.push_back(null ? QString() : field.AsString());
            break;
        }
    }
    return c;
}

void TMemoryDataSet::InternalOpen()
{
    std::vector<TColumnData> columns;
    columns.reserve(FColumns.size());
    for (const TMemoryColumn& m : FColumns) {
        TColumnData c;
        c.name = m.Name;
        c.type = m.Type;
        c.nulls = m.Nulls;
        // Resizing fits each vector to FRows: with 3 rows and 2 flags, the third row becomes null,
        // and surplus entries are cut off.
        c.nulls.resize(static_cast<std::size_t>(FRows), 1);
        const auto rows = static_cast<std::size_t>(FRows);
        switch (dbinternal::StorageOf(m.Type)) {
        case dbinternal::Storage::Int:
            c.ints = m.Ints;
            c.ints.resize(rows, 0);
            c.num = m.Num;
            c.num.resize(rows, 0.0);
            break;
        case dbinternal::Storage::Real:
            c.num = m.Num;
            c.num.resize(rows, 0.0);
            break;
        case dbinternal::Storage::Text:
            c.text = m.Text;
            c.text.resize(rows);
            break;
        }
        columns.push_back(std::move(c));
    }
    SetRecords(columns, FRows);
}
