/*
 * Keeps an ordered list of texts, each with an object pointer that is carried along but never
 * freed. Access by index is checked first and throws an Exception when out of range. Text and
 * setText convert between items and lines, and the stream methods add UTF-8 encoding on top of
 * them. Objects are not part of the text, so a list refilled from text or from a QStringList has
 * null pointers throughout.
 */
#include "StringLists.h"

#include "Streams.h"
#include "SysUtils.h"

TStrings::~TStrings() = default;

void TStrings::checkIndex(int Index) const
{
    if (Index < 0 || Index >= Count())
        throw Exception(Format(QStringLiteral("List index out of bounds (%d)"), {Index}));
}

// The reference points into the list's own storage, so copy the text before adding, inserting or
// deleting items.
const QString& TStrings::Strings(int Index) const
{
    checkIndex(Index);
    return FItems[Index].text;
}

void TStrings::setStrings(int Index, const QString& value)
{
    checkIndex(Index);
    FItems[Index].text = value;
}

TObject* TStrings::Objects(int Index) const
{
    checkIndex(Index);
    return FItems[Index].object;
}

void TStrings::setObjects(int Index, TObject* value)
{
    checkIndex(Index);
    FItems[Index].object = value;
}

int TStrings::Add(const QString& S)
{
    return AddObject(S, nullptr);
}

int TStrings::AddObject(const QString& S, TObject* AObject)
{
    FItems.push_back({S, AObject});
    return Count() - 1;
}

void TStrings::Insert(int Index, const QString& S)
{
    // Index may equal Count here, which appends; checkIndex would refuse that.
    if (Index < 0 || Index > Count())
        throw Exception(Format(QStringLiteral("List index out of bounds (%d)"), {Index}));
    FItems.insert(FItems.begin() + Index, Item{S, nullptr});
}

void TStrings::Delete(int Index)
{
    checkIndex(Index);
    FItems.erase(FItems.begin() + Index);
}

void TStrings::Clear()
{
    FItems.clear();
}

void TStrings::Assign(const TStrings& Source)
{
    if (&Source != this)
        FItems = Source.FItems;
}

int TStrings::IndexOf(const QString& S) const
{
    // Searches from the front, so among duplicates, including ones that differ only in case, the
    // first is found.
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].text.compare(S, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// Searching for null finds the first item that has no object.
int TStrings::IndexOfObject(const TObject* AObject) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].object == AObject)
            return i;
    return -1;
}

QString TStrings::Text() const
{
    QString out;
    for (const Item& item : FItems) {
        out += item.text;
        // The last item gets a line end too, which lets setText tell a final empty item from no
        // item. An item that itself contains a line break comes back as several.
        out += QLatin1String("\r\n");
    }
    return out;
}

void TStrings::setText(const QString& value)
{
    FItems.clear();
    qsizetype start = 0;
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        FItems.push_back({value.mid(start, i - start), nullptr});
        // CR LF counts as one line end. For "a\r\n\nb" the CR closes "a" and its LF is skipped,
        // the next LF closes an empty item, and "b" is left for the test after the loop.
        if (c == QLatin1Char('\r') && i + 1 < n && value[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    // Text that ends in a line break adds no extra empty item, and empty text gives an empty list.
    if (start < n)
        FItems.push_back({value.mid(start), nullptr});
}

QStringList TStrings::toStringList() const
{
    QStringList out;
    out.reserve(Count());
    for (const Item& item : FItems)
        out << item.text;
    return out;
}

void TStrings::setStringList(const QStringList& list)
{
    FItems.clear();
    for (const QString& s : list)
        FItems.push_back({s, nullptr});
}

void TStrings::SaveToStream(TStream& Stream) const
{
    const QByteArray bytes = Text().toUtf8();
    Stream.WriteBuffer(bytes.constData(), bytes.size());
}

void TStrings::LoadFromStream(TStream& Stream)
{
    QByteArray bytes;
    char buf[4096];
    for (;;) {
        const std::int64_t got = Stream.Read(buf, sizeof buf);
        if (got <= 0)
            break;
        bytes.append(buf, got);
    }
    // Decoded only once all blocks are joined, because a multi-byte character may be split across
    // two reads.
    setText(QString::fromUtf8(bytes));
}
