/*
 * Keeps a table in memory as one set of arrays per column and moves a cursor over the rows a
 * filter leaves visible. Open() has the subclass hand over its columns, applies the filter and
 * only then commits them; fields read the arrays at the cursor's row. Moves refresh the cached row
 * number before the links are notified, so handlers see the new record. Edits write straight into
 * the arrays, with a copy of the old row kept for Cancel(). A move or filter change posts a
 * pending edit first, whereas Close() discards it.
 */
#include "DB.h"

#include "DBInternal.h"
#include "FilterExpr.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

enum Event { evActive, evChanged, evScrolled };

[[noreturn]] void closedDataSet()
{
    throw EDatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

[[noreturn]] void notAFloat(const QString& text)
{
    throw EConvertError(Format("'%s' is not a valid floating point value", {text}));
}

} // namespace

struct TDataSet::Private {
    bool active = false;
    std::vector<TColumnData> columns;
    int rowCount = 0;
    // What InternalOpen handed over, until Open commits it.
    std::vector<TColumnData> pendingColumns;
    int pendingRows = 0;
    // Tells whether SetRecords() was called at all; if InternalOpen() did not call it, the dataset
    // opens with no rows.
    bool pendingSet = false;

    // Row numbers of the visible records, in record order; the cursor is an
    // index into it, so every positioning is constant time. While every
    // record is visible (no filter in force, or one that keeps them all) the
    // list is not kept: position and row are the same.
    std::vector<int> visible;
    bool allVisible = false;
    int visibleCount() const { return allVisible ? rowCount : static_cast<int>(visible.size()); }
    int rowAt(int p) const { return allVisible ? p : visible[static_cast<std::size_t>(p)]; }
    // Between 0 and visibleCount() - 1, or -1 when there is no current record.
    int pos = -1;
    // Kept apart from pos because standing on the last record is not yet the end: eof is set by
    // trying to move past it, by Last(), or by having no records. The same goes for bof at the
    // other end.
    bool bof = true;
    bool eof = true;

    std::vector<std::unique_ptr<TField>> fields;

    QString filterText;
    // Starts as the parsed empty text rather than null, so Open() and setFiltered() can call
    // Select() without a check.
    std::shared_ptr<const TFilterExpression> filter = TFilterExpression::Parse(QString());
    bool filtered = false;

    int disableCount = 0;
    bool changedWhileDisabled = false;
    // Whether the dataset was open when the outermost DisableControls() ran; EnableControls()
    // compares it with the state then to decide if the links must hear of an opening or closing.
    bool activeAtDisable = false;

    // Not owned. Sources and datasets point at each other, and whichever is destroyed first clears
    // the other's pointer.
    std::vector<TDataSource*> sources;

    // Editing: the row being edited, its values as they were at the first
    // change (one entry per column, empty until then) and which columns the
    // edit set.
    bool editing = false;
    int editRow = -1;
    struct Saved {
        double num = 0.0;
        std::int64_t integer = 0;
        QString text;
        std::uint8_t null = 0;
    };
    std::vector<Saved> saved;
    std::vector<std::uint8_t> modified;
};

// ---------------------------------------------------------------- TField

TField::TField(TDataSet* dataSet, const QString& name, TFieldType type, int fieldNo)
    : FDataSet(dataSet), FFieldName(name), FDataType(type), FFieldNo(fieldNo)
{
}

TField::~TField() = default;

// The common entry to a field's data, and the place where use on a closed dataset is refused.
// Field numbers start at 1, column indexes at 0.
const TColumnData& TField::column() const
{
    if (!FDataSet->d->active)
        closedDataSet();
    return FDataSet->d->columns[FFieldNo - 1];
}

int TField::row() const
{
    const auto& d = *FDataSet->d;
    // The position counts visible records, so rowAt() must turn it into a row of the columns; -1
    // means there is no current record.
    return d.pos < 0 ? -1 : d.rowAt(d.pos);
}

bool TField::IsNull() const
{
    const TColumnData& c = column();
    const int r = row();
    return r < 0 || c.isNull(r);
}

double TField::fAsFloatSlow() const
{
    const TColumnData& c = column();
    const int r = row();
    const bool text = dbinternal::StorageOf(c.type) == dbinternal::Storage::Text;
    // A missing number reads as 0.0, but a missing text raises the same error as an empty one,
    // since there is nothing to convert.
    if (r < 0 || c.isNull(r)) {
        if (text)
            notAFloat(QString());
        return 0.0;
    }
    // Integer columns keep a double beside each value, so this serves both kinds of number.
    if (!text)
        return c.num[r];
    double v = 0.0;
    if (!dbinternal::TextToDouble(c.text[r], v))
        notAFloat(c.text[r]);
    return v;
}

std::int64_t TField::AsInteger() const
{
    const TColumnData& c = column();
    const int r = row();
    const dbinternal::Storage storage = dbinternal::StorageOf(c.type);
    if ((r < 0 || c.isNull(r)) && storage != dbinternal::Storage::Text)
        return 0;
    // Taken from the integer array because a double cannot hold every 64-bit value:
    // 9007199254740993 would come back as 9007199254740992.
    if (storage == dbinternal::Storage::Int)
        return c.ints[r];
    std::int64_t i = 0;
    // Text that is a whole number is converted directly and keeps all its digits. Other text goes
    // on through AsFloat() and is rounded; null text also gets that far, and AsFloat() raises for
    // it.
    if (storage == dbinternal::Storage::Text && r >= 0 && !c.isNull(r) && dbinternal::TextToInt64(c.text[r], i))
        return i;
    // The range test below is written as a negated "less than" so that NaN, which compares false
    // with everything, is refused as well.
    const double v = AsFloat();
    // 2^63 itself is out of range; the largest double below it is not.
    if (!(std::fabs(v) < 9223372036854775808.0))
        throw EConvertError(Format("'%s' is not a valid integer value", {dbinternal::FloatToText(v)}));
    return Round(v);
}

QString TField::AsString() const
{
    const TColumnData& c = column();
    const int r = row();
    if (r < 0 || c.isNull(r))
        return QString();
    const dbinternal::Storage storage = dbinternal::StorageOf(c.type);
    if (storage == dbinternal::Storage::Text)
        return c.text[r];
    // Texts made from numbers are cached per row. The cache is sized at the first request, and a
    // null string marks a row whose text has not been made yet, so an edit only has to put a null
    // string back.
    if (c.shown.size() != c.rowCount())
        c.shown.assign(c.rowCount(), QString());
    QString& text = c.shown[static_cast<std::size_t>(r)];
    if (!text.isNull())
        return text;
    if (storage == dbinternal::Storage::Int)
        text = QString::number(c.ints[r]);
    else if (c.type == ftBoolean)
        text = c.num[r] != 0.0 ? QStringLiteral("True") : QStringLiteral("False");
    else if (dbinternal::IsDateType(c.type))
        text = dbinternal::SerialToText(c.num[r], c.type);
    else
        text = dbinternal::FloatToText(c.num[r]);
    return text;
}

QString TField::ExactText() const
{
    const TColumnData& c = column();
    const int r = row();
    // The exact texts may cover fewer rows than the column has, or none, hence the size check; a
    // null entry means there is none for this row and the ordinary text is used.
    if (r >= 0 && static_cast<std::size_t>(r) < c.exact.size() && !c.exact[r].isNull() && !c.isNull(r))
        return c.exact[r];
    return AsString();
}

TVariant TField::AsVariant() const
{
    const TColumnData& c = column();
    const int r = row();
    if (r < 0 || c.isNull(r))
        return TVariant::Null();
    switch (dbinternal::StorageOf(c.type)) {
    case dbinternal::Storage::Int:
        return TVariant(c.ints[r]);
    case dbinternal::Storage::Real:
        if (c.type == ftBoolean)
            return TVariant(c.num[r] != 0.0);
        return TVariant(c.num[r]);
    case dbinternal::Storage::Text:
        break;
    }
    return TVariant(c.text[r]);
}

// ---------------------------------------------------------------- TDataSet

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner), d(std::make_unique<Private>()) {}

TDataSet::~TDataSet()
{
    // A subclass closes in its own destructor (InternalClose is its
    // business); here only the links hear that the records are gone.
    if (d->active) {
        d->active = false;
        // Notifications held back by DisableControls() would otherwise never reach the links, as
        // no EnableControls() can follow.
        d->disableCount = 0;
        fSyncRow();
        fNotify(evActive);
    }
    // The sources may outlive the dataset, so they must not keep pointing at it.
    for (TDataSource* s : d->sources)
        s->FDataSet = nullptr;
}

// Types without a case of their own get a string field. The number passed on is the 1-based one
// from which the field later finds its column.
std::unique_ptr<TField> TDataSet::fCreateField(TDataSet* ds, const QString& name, TFieldType type, int no)
{
    switch (type) {
    case ftSmallint: return std::unique_ptr<TField>(new TSmallintField(ds, name, type, no));
    case ftInteger: return std::unique_ptr<TField>(new TIntegerField(ds, name, type, no));
    case ftWord: return std::unique_ptr<TField>(new TWordField(ds, name, type, no));
    case ftAutoInc: return std::unique_ptr<TField>(new TAutoIncField(ds, name, type, no));
    case ftLargeint: return std::unique_ptr<TField>(new TLargeintField(ds, name, type, no));
    case ftFloat:
    case ftBCD: return std::unique_ptr<TField>(new TFloatField(ds, name, type, no));
    case ftCurrency: return std::unique_ptr<TField>(new TCurrencyField(ds, name, type, no));
    case ftBoolean: return std::unique_ptr<TField>(new TBooleanField(ds, name, type, no));
    case ftDate: return std::unique_ptr<TField>(new TDateField(ds, name, type, no));
    case ftTime:
    case ftDateTime: return std::unique_ptr<TField>(new TDateTimeField(ds, name, type, no));
    default: return std::unique_ptr<TField>(new TStringField(ds, name, type, no));
    }
}

bool TDataSet::Active() const { return d->active; }

void TDataSet::setActive(bool value)
{
    if (value)
        Open();
    else
        Close();
}

void TDataSet::SetRecords(std::vector<TColumnData>& columns, int rowCount)
{
    // The caller's columns are moved from, not copied. They wait here while the live ones stay
    // untouched until Open() has run the filter over them.
    d->pendingColumns = std::move(columns);
    d->pendingRows = rowCount;
    d->pendingSet = true;
}

// InternalOpen() and the filter both run before the live members change, so an exception from
// either leaves the dataset closed. If the filter fails, InternalClose() undoes the InternalOpen()
// that had succeeded.
void TDataSet::Open()
{
    if (d->active)
        return;
    d->pendingColumns.clear();
    d->pendingRows = 0;
    d->pendingSet = false;
    try {
        InternalOpen();
    } catch (...) {
        d->pendingColumns.clear();
        d->pendingSet = false;
        throw;
    }
    std::vector<TColumnData> columns = std::move(d->pendingColumns);
    const int rows = d->pendingSet ? d->pendingRows : 0;
    d->pendingColumns.clear();
    d->pendingSet = false;

    std::vector<int> visible;
    try {
        if (d->filtered)
            visible = d->filter->Select(columns, rows);
    } catch (...) {
        InternalClose();
        throw;
    }

    // Keep the field objects when the columns are the same as before, so
    // that a field pointer survives closing and reopening the same query.
    bool same = d->fields.size() == columns.size();
    for (std::size_t i = 0; same && i < columns.size(); ++i)
        same = d->fields[i]->FieldName() == columns[i].name && d->fields[i]->DataType() == columns[i].type;
    if (!same) {
        std::vector<std::unique_ptr<TField>> fields;
        fields.reserve(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i)
            fields.push_back(fCreateField(this, columns[i].name, columns[i].type, static_cast<int>(i) + 1));
        // Pointers to the former fields end here, so callers must fetch their fields again after
        // opening with different columns.
        d->fields = std::move(fields);
    }

    d->columns = std::move(columns);
    // Has to be set before fSetVisible(), which compares the filter's result with it, and before
    // visibleCount(), which returns it when nothing is hidden.
    d->rowCount = rows;
    fSetVisible(std::move(visible), !d->filtered);
    d->pos = d->visibleCount() == 0 ? -1 : 0;
    d->bof = true;
    d->eof = d->visibleCount() == 0;
    d->active = true;
    for (std::size_t i = 0; i < d->fields.size(); ++i) {
        TField& field = *d->fields[i];
        const TColumnData& column = d->columns[i];
        const bool numbers = dbinternal::StorageOf(column.type) != dbinternal::Storage::Text;
        // Fields get raw pointers into the column arrays and so depend on those buffers staying in
        // place. FNum is null for text columns, and FNull is null while the column has no null
        // flags. Close() resets both.
        field.FNum = numbers ? column.num.data() : nullptr;
        field.FNull = numbers && !column.nulls.empty() ? column.nulls.data() : nullptr;
    }
    fSyncRow();
    fNotify(evActive);
}

void TDataSet::Close()
{
    if (!d->active)
        return;
    // A pending edit is dropped, not posted. This must happen while the columns still exist,
    // because Cancel() writes the old values back into them.
    Cancel();
    InternalClose();
    d->active = false;
    d->columns.clear();
    // clear() alone keeps the capacity; this asks for the memory back, which matters after a large
    // result.
    d->columns.shrink_to_fit();
    d->rowCount = 0;
    d->visible.clear();
    d->visible.shrink_to_fit();
    d->allVisible = false;
    d->pos = -1;
    d->bof = true;
    d->eof = true;
    // The field objects themselves stay, so that the next Open() can use them again, but their
    // pointers into the freed arrays must go.
    for (const auto& field : d->fields) {
        field->FNum = nullptr;
        field->FNull = nullptr;
    }
    fSyncRow();
    fNotify(evActive);
}

// To be called after setNull(), since the null array may have appeared or moved. A null FNum marks
// a text column, which keeps no such pointer.
void TDataSet::fSyncNulls(std::size_t column)
{
    TField& field = *d->fields[column];
    const TColumnData& c = d->columns[column];
    if (field.FNum != nullptr)
        field.FNull = c.nulls.empty() ? nullptr : c.nulls.data();
}

void TDataSet::fSyncRow()
{
    // Holds a row of the columns, not a position: with rows 2, 5 and 9 visible, position 1 gives
    // 5. It must be refreshed after changes to the position, the visible rows or the active state.
    FCurRow = d->active && d->pos >= 0 ? d->rowAt(d->pos) : -1;
}

void TDataSet::InternalClose() {}

void TDataSet::First()
{
    if (!d->active)
        closedDataSet();
    fCheckBrowseMode();
    // The flags are reset even if the cursor already stands on the first record, but links hear of
    // it only when the position changes.
    const int old = d->pos;
    d->pos = d->visibleCount() == 0 ? -1 : 0;
    d->bof = true;
    d->eof = d->visibleCount() == 0;
    fSyncRow();
    if (d->pos != old)
        fNotify(evScrolled, d->pos - old);
}

void TDataSet::Last()
{
    if (!d->active)
        closedDataSet();
    fCheckBrowseMode();
    const int old = d->pos;
    // Without visible records this yields -1, the value for no current record, so no special case
    // is needed.
    d->pos = d->visibleCount() - 1;
    d->eof = true;
    d->bof = d->visibleCount() == 0;
    fSyncRow();
    if (d->pos != old)
        fNotify(evScrolled, d->pos - old);
}

void TDataSet::Next() { MoveBy(1); }

void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int Distance)
{
    if (!d->active)
        closedDataSet();
    if (d->editing) [[unlikely]]
        fCheckBrowseMode();
    // Computed in 64 bits so that an extreme Distance cannot overflow before it is cut down to the
    // range of records.
    const std::int64_t n = d->visibleCount();
    if (n == 0) {
        d->bof = d->eof = true;
        return 0;
    }
    if (Distance == 0)
        return 0;
    const std::int64_t pos = d->pos;
    std::int64_t moved = 0;
    if (Distance > 0) {
        // On position 3 of 5 records a move by 4 is cut to 1: the cursor lands on the last record,
        // and eof is set because 1 is less than 4. A move by 1 gets there too but leaves eof
        // false.
        moved = std::min<std::int64_t>(Distance, n - 1 - pos);
        d->bof = false;
        d->eof = moved < Distance;
    } else {
        // Both numbers are zero or negative, so the larger one is the shorter way. From position
        // 3, a move by -4 is cut to -3 and sets bof, while a move by -3 reaches the first record
        // with bof false.
        moved = std::max<std::int64_t>(Distance, -pos);
        d->eof = false;
        d->bof = moved > Distance;
    }
    d->pos = static_cast<int>(pos + moved);
    fSyncRow();
    if (moved != 0)
        fNotify(evScrolled, static_cast<int>(moved));
    return static_cast<int>(moved);
}

// A closed dataset counts as at its end, so a loop that runs until Eof() stops at once instead of
// raising.
bool TDataSet::Eof() const { return !d->active || d->eof; }

bool TDataSet::Bof() const { return !d->active || d->bof; }

// Counted from 1 among the visible records, not the stored rows; 0 stands for no current record or
// a closed dataset.
int TDataSet::RecNo() const { return d->active && d->pos >= 0 ? d->pos + 1 : 0; }

int TDataSet::RecordCount() const { return d->active ? d->visibleCount() : 0; }

void TDataSet::Prefetch(int Distance) const
{
    if (!d->active || Distance < 0 || Distance >= d->visibleCount())
        return;
    const auto row = static_cast<std::size_t>(d->rowAt(Distance));
    for (const TColumnData& c : d->columns) {
        if (!c.num.empty())
            __builtin_prefetch(c.num.data() + row);
        if (!c.nulls.empty())
            __builtin_prefetch(c.nulls.data() + row);
    }
}

int TDataSet::FieldCount() const { return static_cast<int>(d->fields.size()); }

TField* TDataSet::Fields(int Index) const
{
    if (Index < 0 || Index >= FieldCount())
        throw Exception(Format("List index out of bounds (%d)", {Index}));
    return d->fields[Index].get();
}

TField* TDataSet::FindField(const QString& FieldName) const
{
    // Of several fields with the same name the first is found. The fields outlive Close(), so this
    // also works on a dataset that has been closed.
    for (const auto& f : d->fields)
        if (f->FieldName().compare(FieldName, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField* TDataSet::FieldByName(const QString& FieldName) const
{
    TField* f = FindField(FieldName);
    if (!f)
        throw EDatabaseError(Format("Field '%s' not found", {FieldName}));
    return f;
}

void TDataSet::GetFieldNames(TStrings& List) const
{
    List.Clear();
    for (const auto& f : d->fields)
        List.Add(f->FieldName());
}

const QString& TDataSet::Filter() const { return d->filterText; }

void TDataSet::setFilter(const QString& value)
{
    // Parsed before anything changes, so a syntax error leaves the previous filter in place.
    auto expr = TFilterExpression::Parse(value);
    if (d->active) {
        fCheckBrowseMode();
        // Binding checks the field names even when the filter is not in
        // force, so that a wrong name is reported where it was written.
        std::vector<int> rows = expr->Select(d->columns, d->filtered ? d->rowCount : 0);
        d->filterText = value;
        d->filter = std::move(expr);
        if (d->filtered)
            fApplyVisible(std::move(rows));
        return;
    }
    // With the dataset closed there are no columns to check the names against; a wrong name shows
    // up once the filter is applied to an open dataset.
    d->filterText = value;
    d->filter = std::move(expr);
}

bool TDataSet::Filtered() const { return d->filtered; }

void TDataSet::setFiltered(bool value)
{
    if (value == d->filtered)
        return;
    if (!d->active) {
        d->filtered = value;
        return;
    }
    fCheckBrowseMode();
    std::vector<int> rows;
    // Select() may raise, so it runs before the flag changes; after an error the dataset is still
    // unfiltered.
    if (value)
        rows = d->filter->Select(d->columns, d->rowCount);
    d->filtered = value;
    fApplyVisible(std::move(rows), !value);
}

void TDataSet::fSetVisible(std::vector<int> rows, bool all)
{
    // A filter that keeps every record needs no list either (the rows it
    // keeps rise, so as many as there are rows means all of them).
    d->allVisible = all || static_cast<int>(rows.size()) == d->rowCount;
    if (d->allVisible)
        rows = {};
    d->visible = std::move(rows);
}

void TDataSet::fApplyVisible(std::vector<int> rows, bool all)
{
    fSetVisible(std::move(rows), all);
    // The cursor goes to the first visible record and does not follow the one it stood on, which
    // the new filter may have hidden.
    d->pos = d->visibleCount() == 0 ? -1 : 0;
    d->bof = true;
    d->eof = d->visibleCount() == 0;
    fSyncRow();
    fNotify(evChanged);
}

void TDataSet::DisableControls()
{
    // Calls nest: the outermost one records the state, the inner ones just count.
    if (d->disableCount++ == 0) {
        d->changedWhileDisabled = false;
        d->activeAtDisable = d->active;
    }
}

void TDataSet::EnableControls()
{
    if (d->disableCount == 0)
        return;
    // However many changes were held back, the links get one evChanged, preceded by evActive if
    // the dataset was opened or closed in between. One that was closed and opened again counts as
    // merely changed.
    if (--d->disableCount > 0 || !d->changedWhileDisabled)
        return;
    d->changedWhileDisabled = false;
    if (d->active != d->activeAtDisable)
        fNotify(evActive);
    fNotify(evChanged);
}

bool TDataSet::ControlsDisabled() const { return d->disableCount > 0; }

void TDataSet::fNotify(int event, int distance)
{
    if (d->disableCount > 0) {
        // Kind and distance of the event are not kept, so a scroll made while disabled arrives
        // later as a general change.
        d->changedWhileDisabled = true;
        return;
    }
    // A handler may attach or detach links (or free them); take a snapshot
    // and check before each call that the link is still attached here.
    std::vector<TDataLink*> links;
    for (TDataSource* s : d->sources)
        links.insert(links.end(), s->FDataLinks.begin(), s->FDataLinks.end());
    for (TDataLink* link : links) {
        // Compares pointers without following them, so a link that a handler has freed in the
        // meantime is skipped without being touched.
        const bool attached = std::any_of(d->sources.begin(), d->sources.end(), [link](TDataSource* s) {
            return std::find(s->FDataLinks.begin(), s->FDataLinks.end(), link) != s->FDataLinks.end();
        });
        if (!attached)
            continue;
        switch (event) {
        case evActive: link->ActiveChanged(); break;
        case evChanged: link->DataSetChanged(); break;
        default: link->DataSetScrolled(distance); break;
        }
    }
}

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource()
{
    if (FDataSet) {
        auto& v = FDataSet->d->sources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    // The links are not owned and may live on, so they must forget this source.
    for (TDataLink* link : FDataLinks)
        link->FDataSource = nullptr;
}

TDataSet* TDataSource::DataSet() const { return FDataSet; }

void TDataSource::setDataSet(TDataSet* value)
{
    if (value == FDataSet)
        return;
    // Read before the switch, since afterwards the old dataset is no longer known here.
    const bool wasActive = FDataSet && FDataSet->Active();
    if (FDataSet) {
        auto& v = FDataSet->d->sources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSet = value;
    if (value)
        value->d->sources.push_back(this);
    if ((value && value->Active()) != wasActive) {
        // Works on a copy and checks membership before each call, because a handler may detach or
        // free links while the loop runs.
        const std::vector<TDataLink*> links = FDataLinks;
        for (TDataLink* link : links)
            if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
                link->ActiveChanged();
    }
}

// ---------------------------------------------------------------- TDataLink

TDataLink::TDataLink() = default;

TDataLink::~TDataLink()
{
    if (FDataSource) {
        auto& v = FDataSource->FDataLinks;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

TDataSource* TDataLink::DataSource() const { return FDataSource; }

void TDataLink::setDataSource(TDataSource* value)
{
    if (value == FDataSource)
        return;
    // Active() goes through FDataSource to its dataset, so the old answer must be taken before the
    // source changes.
    const bool wasActive = Active();
    if (FDataSource) {
        auto& v = FDataSource->FDataLinks;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSource = value;
    if (value)
        value->FDataLinks.push_back(this);
    if (Active() != wasActive)
        ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

bool TDataLink::Active() const
{
    TDataSet* ds = DataSet();
    return ds && ds->Active();
}

// ---------------------------------------------------------------- editing

namespace {

[[noreturn]] void notEditing()
{
    throw EDatabaseError(QStringLiteral("Dataset not in edit or insert mode"));
}

} // namespace

TDataSetState TDataSet::State() const
{
    if (!d->active)
        return dsInactive;
    return d->editing ? dsEdit : dsBrowse;
}

// Read-only unless a subclass says otherwise. One that allows editing needs its own InternalPost()
// too, or Edit() would succeed and Post() would raise.
bool TDataSet::CanModify() const { return false; }

void TDataSet::InternalEdit() {}

void TDataSet::InternalPost() { throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset")); }

void TDataSet::Edit()
{
    if (!d->active)
        closedDataSet();
    if (d->editing)
        return;
    if (!CanModify())
        throw EDatabaseError(QStringLiteral("Cannot modify a read-only dataset"));
    if (FCurRow < 0)
        throw EDatabaseError(QStringLiteral("Cannot edit: the dataset has no current record"));
    // Called before the state changes, so a subclass can refuse by raising and the dataset stays
    // in browse mode.
    InternalEdit();
    d->editing = true;
    d->editRow = FCurRow;
    // The old values are copied at the first change, not here, so an edit that changes nothing
    // copies nothing.
    d->saved.clear();
    d->modified.assign(d->columns.size(), 0);
}

void TDataSet::Post()
{
    if (!d->active || !d->editing)
        notEditing();
    // A failed post leaves everything as edited, so that the user can
    // correct the value or cancel.
    InternalPost();
    // The new values are in the columns already, so just the bookkeeping goes. The filter is not
    // applied again: a record that no longer matches stays visible until the filter is next
    // applied.
    d->editing = false;
    d->editRow = -1;
    d->saved.clear();
    d->modified.clear();
    fNotify(evChanged);
}

void TDataSet::Cancel()
{
    if (!d->active || !d->editing)
        return;
    // The copy is empty when no field was set, and then there is nothing to put back. Otherwise it
    // holds the whole row, so all columns are restored, changed or not.
    if (!d->saved.empty()) {
        const int r = d->editRow;
        for (std::size_t i = 0; i < d->columns.size(); ++i) {
            TColumnData& c = d->columns[i];
            const Private::Saved& v = d->saved[i];
            c.setNull(static_cast<std::size_t>(r), v.null);
            switch (dbinternal::StorageOf(c.type)) {
            case dbinternal::Storage::Int:
                c.ints[r] = v.integer;
                c.num[r] = v.num;
                break;
            case dbinternal::Storage::Real: c.num[r] = v.num; break;
            case dbinternal::Storage::Text: c.text[r] = v.text; break;
            }
            // Drops the cached text of the edited value, so that AsString() makes it anew from the
            // restored one.
            if (c.shown.size() == c.rowCount())
                c.shown[r] = QString();
            fSyncNulls(i);
        }
    }
    d->editing = false;
    d->editRow = -1;
    d->saved.clear();
    d->modified.clear();
    fNotify(evChanged);
}

bool TDataSet::FieldModified(const TField& Field) const
{
    // Setting a field to the value it already had counts as a modification. After Post() or
    // Cancel() the answer is false, as is that for a field of another dataset.
    const std::size_t i = static_cast<std::size_t>(Field.FieldNo() - 1);
    return d->editing && Field.DataSet() == this && i < d->modified.size() && d->modified[i] != 0;
}

// If Post() raises, the exception passes through the caller, so the move or filter change that
// asked for it does not take place.
void TDataSet::fCheckBrowseMode()
{
    if (d->editing)
        Post();
}

// Callers must have checked that an edit is under way and converted the value. The storage of the
// column decides which argument is used: integer, num or text; the other two are ignored.
void TDataSet::fSetFieldValue(const TField& field, bool isNull, double num, std::int64_t integer, const QString& text)
{
    const int r = d->editRow;
    // The first change of an edit saves the whole row, so later changes to the same field do not
    // overwrite the original values.
    if (d->saved.empty()) {
        d->saved.resize(d->columns.size());
        for (std::size_t i = 0; i < d->columns.size(); ++i) {
            const TColumnData& c = d->columns[i];
            Private::Saved& v = d->saved[i];
            v.null = c.isNull(static_cast<std::size_t>(r));
            switch (dbinternal::StorageOf(c.type)) {
            case dbinternal::Storage::Int:
                v.integer = c.ints[r];
                v.num = c.num[r];
                break;
            case dbinternal::Storage::Real: v.num = c.num[r]; break;
            case dbinternal::Storage::Text: v.text = c.text[r]; break;
            }
        }
    }
    const std::size_t i = static_cast<std::size_t>(field.FieldNo() - 1);
    TColumnData& c = d->columns[i];
    c.setNull(static_cast<std::size_t>(r), isNull);
    fSyncNulls(i);
    switch (dbinternal::StorageOf(c.type)) {
    case dbinternal::Storage::Int:
        c.ints[r] = isNull ? 0 : integer;
        // The double must follow the integer, because AsFloat() reads it for integer columns as
        // well.
        c.num[r] = static_cast<double>(c.ints[r]);
        break;
    case dbinternal::Storage::Real: c.num[r] = isNull ? 0.0 : num; break;
    case dbinternal::Storage::Text: c.text[r] = isNull ? QString() : text; break;
    }
    if (c.shown.size() == c.rowCount())
        c.shown[r] = QString();
    // A value set here is no longer the database's (nor after Cancel).
    if (static_cast<std::size_t>(r) < c.exact.size())
        c.exact[r] = QString();
    d->modified[i] = 1;
}

void TField::setAsString(const QString& value)
{
    const TColumnData& c = column();
    if (!FDataSet->d->editing)
        notEditing();
    // An empty text means null for every type, text columns included.
    if (value.isEmpty()) {
        FDataSet->fSetFieldValue(*this, true, 0.0, 0, QString());
        return;
    }
    double num = 0.0;
    std::int64_t integer = 0;
    switch (dbinternal::StorageOf(c.type)) {
    case dbinternal::Storage::Text: FDataSet->fSetFieldValue(*this, false, 0.0, 0, value); return;
    case dbinternal::Storage::Int:
        if (!dbinternal::TextToInt64(value, integer))
            throw EConvertError(Format("'%s' is not a valid integer value", {value}));
        break;
    case dbinternal::Storage::Real:
        if (c.type == ftBoolean) {
            bool b = false;
            if (!dbinternal::TextToBoolean(value, b))
                throw EConvertError(Format("'%s' is not a valid boolean value", {value}));
            num = b ? 1.0 : 0.0;
        } else if (dbinternal::IsDateType(c.type)) {
            bool hasTime = false;
            if (!dbinternal::TextToSerial(value.trimmed(), num, hasTime))
                throw EConvertError(Format("'%s' is not a valid date and time", {value}));
            // A date field drops the time of day: 45000.75 is stored as 45000.
            if (c.type == ftDate)
                num = std::floor(num);
        } else if (!dbinternal::TextToDouble(value, num)) {
            notAFloat(value);
        }
        break;
    }
    FDataSet->fSetFieldValue(*this, false, num, integer, QString());
}

void TField::setAsFloat(double value)
{
    const TColumnData& c = column();
    if (!FDataSet->d->editing)
        notEditing();
    switch (dbinternal::StorageOf(c.type)) {
    case dbinternal::Storage::Text:
        FDataSet->fSetFieldValue(*this, false, 0.0, 0, dbinternal::FloatToText(value));
        return;
    case dbinternal::Storage::Int:
        // Refuses NaN as well as values beyond 64 bits, for which rounding has no valid result.
        if (!(std::fabs(value) < 9223372036854775808.0))
            throw EConvertError(Format("'%s' is not a valid integer value", {dbinternal::FloatToText(value)}));
        FDataSet->fSetFieldValue(*this, false, 0.0, Round(value), QString());
        return;
    case dbinternal::Storage::Real:
        // Booleans are stored as exactly 1.0 or 0.0, so 2.5 becomes 1.0.
        if (c.type == ftBoolean)
            value = value != 0.0 ? 1.0 : 0.0;
        FDataSet->fSetFieldValue(*this, false, value, 0, QString());
        return;
    }
}

void TField::setAsVariant(const TVariant& value)
{
    if (value.IsNull()) {
        Clear();
        return;
    }
    // A double goes in directly and is spared the way through text. Other kinds pass through
    // setAsString(), with its parsing and its rule that empty text is null.
    if (value.kind() == TVariant::vtDouble) {
        setAsFloat(value.AsDouble());
        return;
    }
    setAsString(value.AsString());
}

void TField::Clear()
{
    // Called for its check alone, so that a closed dataset is reported as closed rather than as
    // not being edited.
    column();
    if (!FDataSet->d->editing)
        notEditing();
    FDataSet->fSetFieldValue(*this, true, 0.0, 0, QString());
}

TVariant TField::OldValue() const
{
    const TColumnData& c = column();
    const auto& d = *FDataSet->d;
    // Until the first change there is no saved copy, and the current value is still the old one.
    if (!d.editing || d.saved.empty())
        return AsVariant();
    const auto& v = d.saved[static_cast<std::size_t>(FFieldNo - 1)];
    if (v.null)
        return TVariant::Null();
    switch (dbinternal::StorageOf(c.type)) {
    case dbinternal::Storage::Int: return TVariant(v.integer);
    case dbinternal::Storage::Real:
        if (c.type == ftBoolean)
            return TVariant(v.num != 0.0);
        return TVariant(v.num);
    case dbinternal::Storage::Text: break;
    }
    return TVariant(v.text);
}
