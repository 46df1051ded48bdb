#pragma once
// String lists with an object attached to each entry.

#include "Classes.h"

#include <QString>
#include <QStringList>

#include <vector>

class TStream;

/// An ordered list of strings, each with an optional object. The list never
/// owns the objects. IndexOf compares without regard to letter case.
class TStrings {
public:
    virtual ~TStrings();

    int Count() const { return static_cast<int>(FItems.size()); }
    /// The string at Index; raises "List index out of bounds (%d)".
    const QString& Strings(int Index) const;
    void setStrings(int Index, const QString& value);
    TObject* Objects(int Index) const;
    void setObjects(int Index, TObject* value);

    int Add(const QString& S);
    int AddObject(const QString& S, TObject* AObject);
    void Insert(int Index, const QString& S);
    void Delete(int Index);
    void Clear();
    /// Copies the strings and objects of Source.
    void Assign(const TStrings& Source);
    /// Position of S, compared without regard to case; -1 when absent.
    int IndexOf(const QString& S) const;
    int IndexOfObject(const TObject* AObject) const;

    /// The strings as CR LF terminated lines.
    QString Text() const;
    void setText(const QString& value);
    QStringList toStringList() const;
    void setStringList(const QStringList& list);

    /// Writes every string followed by CR LF, as UTF-8.
    void SaveToStream(TStream& Stream) const;
    /// Replaces the list by the lines of the rest of the stream (CR LF, LF or
    /// CR line ends; a last line without terminator counts).
    void LoadFromStream(TStream& Stream);

private:
    struct Item {
        QString text;
        TObject* object = nullptr;
    };
    void checkIndex(int Index) const;
    std::vector<Item> FItems;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    explicit TStringList(const QStringList& list) { setStringList(list); }
};
