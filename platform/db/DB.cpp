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
    bool pendingSet = false;

    // Row numbers of the visible records, in record order; the cursor is an
    // index into it, so every positioning is constant time.
    std::vector<int> visible;
    int pos = -1;
    bool bof = true;
    bool eof = true;

    std::vector<std::unique_ptr<TField>> fields;

    QString filterText;
    std::shared_ptr<const TFilterExpression> filter = TFilterExpression::Parse(QString());
    bool filtered = false;

    int disableCount = 0;
    bool changedWhileDisabled = false;
    bool activeAtDisable = false;

    std::vector<TDataSource*> sources;
};

// ---------------------------------------------------------------- TField

TField::TField(TDataSet* dataSet, const QString& name, TFieldType type, int fieldNo)
    : FDataSet(dataSet), FFieldName(name), FDataType(type), FFieldNo(fieldNo)
{
}

TField::~TField() = default;

const TColumnData& TField::column() const
{
    if (!FDataSet->d->active)
        closedDataSet();
    return FDataSet->d->columns[FFieldNo - 1];
}

int TField::row() const
{
    const auto& d = *FDataSet->d;
    return d.pos < 0 ? -1 : d.visible[d.pos];
}

bool TField::IsNull() const
{
    const TColumnData& c = column();
    const int r = row();
    return r < 0 || c.nulls[r];
}

double TField::fAsFloatSlow() const
{
    const TColumnData& c = column();
    const int r = row();
    const bool text = dbinternal::StorageOf(c.type) == dbinternal::Storage::Text;
    if (r < 0 || c.nulls[r]) {
        if (text)
            notAFloat(QString());
        return 0.0;
    }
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
    if ((r < 0 || c.nulls[r]) && storage != dbinternal::Storage::Text)
        return 0;
    if (storage == dbinternal::Storage::Int)
        return c.ints[r];
    std::int64_t i = 0;
    if (storage == dbinternal::Storage::Text && r >= 0 && !c.nulls[r] && dbinternal::TextToInt64(c.text[r], i))
        return i;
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
    if (r < 0 || c.nulls[r])
        return QString();
    const dbinternal::Storage storage = dbinternal::StorageOf(c.type);
    if (storage == dbinternal::Storage::Text)
        return c.text[r];
    if (c.shown.size() != c.nulls.size())
        c.shown.assign(c.nulls.size(), QString());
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

TVariant TField::AsVariant() const
{
    const TColumnData& c = column();
    const int r = row();
    if (r < 0 || c.nulls[r])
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
        d->disableCount = 0;
        fSyncRow();
        fNotify(evActive);
    }
    for (TDataSource* s : d->sources)
        s->FDataSet = nullptr;
}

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
    d->pendingColumns = std::move(columns);
    d->pendingRows = rowCount;
    d->pendingSet = true;
}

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
        visible = d->filtered ? d->filter->Select(columns, rows) : TFilterExpression::Parse(QString())->Select(columns, rows);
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
        d->fields = std::move(fields);
    }

    d->columns = std::move(columns);
    d->rowCount = rows;
    d->visible = std::move(visible);
    d->pos = d->visible.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->visible.empty();
    d->active = true;
    for (std::size_t i = 0; i < d->fields.size(); ++i) {
        TField& field = *d->fields[i];
        const TColumnData& column = d->columns[i];
        const bool numbers = dbinternal::StorageOf(column.type) != dbinternal::Storage::Text;
        field.FNum = numbers ? column.num.data() : nullptr;
        field.FNull = numbers ? column.nulls.data() : nullptr;
    }
    fSyncRow();
    fNotify(evActive);
}

void TDataSet::Close()
{
    if (!d->active)
        return;
    InternalClose();
    d->active = false;
    d->columns.clear();
    d->columns.shrink_to_fit();
    d->rowCount = 0;
    d->visible.clear();
    d->visible.shrink_to_fit();
    d->pos = -1;
    d->bof = true;
    d->eof = true;
    for (const auto& field : d->fields) {
        field->FNum = nullptr;
        field->FNull = nullptr;
    }
    fSyncRow();
    fNotify(evActive);
}

void TDataSet::fSyncRow()
{
    FCurRow = d->active && d->pos >= 0 ? d->visible[static_cast<std::size_t>(d->pos)] : -1;
}

void TDataSet::InternalClose() {}

void TDataSet::First()
{
    if (!d->active)
        closedDataSet();
    const int old = d->pos;
    d->pos = d->visible.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->visible.empty();
    fSyncRow();
    if (d->pos != old)
        fNotify(evScrolled, d->pos - old);
}

void TDataSet::Last()
{
    if (!d->active)
        closedDataSet();
    const int old = d->pos;
    d->pos = static_cast<int>(d->visible.size()) - 1;
    d->eof = true;
    d->bof = d->visible.empty();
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
    const std::int64_t n = static_cast<std::int64_t>(d->visible.size());
    if (n == 0) {
        d->bof = d->eof = true;
        return 0;
    }
    if (Distance == 0)
        return 0;
    const std::int64_t pos = d->pos;
    std::int64_t moved = 0;
    if (Distance > 0) {
        moved = std::min<std::int64_t>(Distance, n - 1 - pos);
        d->bof = false;
        d->eof = moved < Distance;
    } else {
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

bool TDataSet::Eof() const { return !d->active || d->eof; }

bool TDataSet::Bof() const { return !d->active || d->bof; }

int TDataSet::RecNo() const { return d->active && d->pos >= 0 ? d->pos + 1 : 0; }

int TDataSet::RecordCount() const { return d->active ? static_cast<int>(d->visible.size()) : 0; }

int TDataSet::FieldCount() const { return static_cast<int>(d->fields.size()); }

TField* TDataSet::Fields(int Index) const
{
    if (Index < 0 || Index >= FieldCount())
        throw Exception(Format("List index out of bounds (%d)", {Index}));
    return d->fields[Index].get();
}

TField* TDataSet::FindField(const QString& FieldName) const
{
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
    auto expr = TFilterExpression::Parse(value);
    if (d->active) {
        // Binding checks the field names even when the filter is not in
        // force, so that a wrong name is reported where it was written.
        std::vector<int> rows = expr->Select(d->columns, d->filtered ? d->rowCount : 0);
        d->filterText = value;
        d->filter = std::move(expr);
        if (d->filtered)
            fApplyVisible(std::move(rows));
        return;
    }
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
    std::vector<int> rows = value ? d->filter->Select(d->columns, d->rowCount)
                                  : TFilterExpression::Parse(QString())->Select(d->columns, d->rowCount);
    d->filtered = value;
    fApplyVisible(std::move(rows));
}

void TDataSet::fApplyVisible(std::vector<int> rows)
{
    d->visible = std::move(rows);
    d->pos = d->visible.empty() ? -1 : 0;
    d->bof = true;
    d->eof = d->visible.empty();
    fSyncRow();
    fNotify(evChanged);
}

void TDataSet::DisableControls()
{
    if (d->disableCount++ == 0) {
        d->changedWhileDisabled = false;
        d->activeAtDisable = d->active;
    }
}

void TDataSet::EnableControls()
{
    if (d->disableCount == 0)
        return;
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
        d->changedWhileDisabled = true;
        return;
    }
    // A handler may attach or detach links (or free them); take a snapshot
    // and check before each call that the link is still attached here.
    std::vector<TDataLink*> links;
    for (TDataSource* s : d->sources)
        links.insert(links.end(), s->FDataLinks.begin(), s->FDataLinks.end());
    for (TDataLink* link : links) {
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
    for (TDataLink* link : FDataLinks)
        link->FDataSource = nullptr;
}

TDataSet* TDataSource::DataSet() const { return FDataSet; }

void TDataSource::setDataSet(TDataSet* value)
{
    if (value == FDataSet)
        return;
    const bool wasActive = FDataSet && FDataSet->Active();
    if (FDataSet) {
        auto& v = FDataSet->d->sources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSet = value;
    if (value)
        value->d->sources.push_back(this);
    if ((value && value->Active()) != wasActive) {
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
