/*
 * Connects registered component classes and property editors to an inspector. Registration calls
 * reach the designer through one file-wide pointer that an install scope sets, so they work only
 * while such a scope is open. Lookup turns a selection and a property name into an editor: the
 * property's meta-type becomes an interned description, the registrations are filtered and ranked
 * against it, and a default editor stands in when none fits. Editors reach components through Qt's
 * meta-object system and hold them weakly, so a component may be destroyed while its editor lives.
 */
#include "DesignIntf.h"

#include "SysUtils.h"

#include <QVariant>

#include <algorithm>
#include <map>

// ---------------------------------------------------------------------------
// Property types
// ---------------------------------------------------------------------------

namespace {

TTypeInfo DescribeType(QMetaType Type)
{
    switch (Type.id()) {
    case QMetaType::QString:
        return {tkString, QStringLiteral("string")};
    case QMetaType::QStringList:
        return {tkClass, QStringLiteral("TStrings")};
    case QMetaType::Int:
        return {tkInteger, QStringLiteral("Integer")};
    case QMetaType::Double:
        return {tkFloat, QStringLiteral("Double")};
    case QMetaType::Bool:
        return {tkEnumeration, QStringLiteral("Boolean")};
    default:
        break;
    }
    QString name = QString::fromLatin1(Type.name());
    // Qt names a pointer type with its asterisk, so "TSOMap*" has to be cut to "TSOMap" to give
    // the class name.
    if (Type.flags() & QMetaType::PointerToQObject) {
        name.remove(QLatin1Char('*'));
        return {tkClass, name.trimmed()};
    }
    if (Type.flags() & QMetaType::IsEnumeration) {
        // "DBtoSOM::TGridType" is TGridType to the author.
        const qsizetype scope = name.lastIndexOf(QLatin1String("::"));
        return {tkEnumeration, scope < 0 ? name : name.mid(scope + 2)};
    }
    return {tkUnknown, name};
}

} // namespace

PTypeInfo TypeInfoOf(QMetaType Type)
{
    // Interned so that the same type always has the same description, which
    // lives as long as the process.
    static std::map<int, std::unique_ptr<TTypeInfo>> known;
    // The first lookup of an id inserts a null entry, filled just below. Each description has its
    // own allocation, so pointers already handed out stay valid as the map grows.
    auto& entry = known[Type.id()];
    if (!entry)
        entry = std::make_unique<TTypeInfo>(DescribeType(Type));
    return entry.get();
}

// ---------------------------------------------------------------------------
// TPropertyEditor
// ---------------------------------------------------------------------------

TPropertyEditor::TPropertyEditor(QList<TComponent*> Components, const QMetaProperty& Property)
    : FProperty(Property)
{
    // A component destroyed later leaves a null slot instead of shortening the list, so indexes
    // keep their meaning and the loops over it test for null.
    FComponents.reserve(Components.size());
    for (TComponent* c : Components)
        FComponents.emplace_back(c);
}

TPropertyEditor::~TPropertyEditor() = default;

TPropertyAttributes TPropertyEditor::GetAttributes()
{
    return {paMultiSelect, paRevertable};
}

QString TPropertyEditor::GetValue()
{
    return GetStrValue();
}

void TPropertyEditor::SetValue(const QString& Value)
{
    // Converting once, before the loop, means rejected text changes no component: for an Integer
    // property "12" becomes the int 12, while "abc" raises.
    QVariant converted(Value);
    if (!converted.convert(FProperty.metaType()))
        throw Exception(QStringLiteral("Invalid property value"));
    for (const auto& c : FComponents) {
        if (c)
            FProperty.write(c.data(), converted);
    }
}

void TPropertyEditor::GetValues(const TGetStrProc&) {}

void TPropertyEditor::Edit() {}

bool TPropertyEditor::AllEqual()
{
    // Without a live first component there is no value to compare with, and the answer is true; a
    // component lost at a later position counts as a difference.
    if (FComponents.empty() || !FComponents[0])
        return true;
    const QVariant first = FProperty.read(FComponents[0].data());
    for (std::size_t i = 1; i < FComponents.size(); ++i) {
        if (!FComponents[i] || FProperty.read(FComponents[i].data()) != first)
            return false;
    }
    return true;
}

int TPropertyEditor::GetEditLimit()
{
    return 255;
}

QString TPropertyEditor::GetName() const
{
    return QString::fromLatin1(FProperty.name());
}

TComponent* TPropertyEditor::GetComponent(int Index) const
{
    if (Index < 0 || Index >= PropCount())
        throw Exception(Format(QStringLiteral("List index out of bounds (%d)"), {Index}));
    return FComponents[static_cast<std::size_t>(Index)].data();
}

PTypeInfo TPropertyEditor::GetPropType() const
{
    return PropTypeInfo(FProperty);
}

QString TPropertyEditor::GetStrValue() const
{
    return GetStrValueAt(0);
}

QString TPropertyEditor::GetStrValueAt(int Index) const
{
    TComponent* c = GetComponent(Index);
    // A destroyed component reads as an empty string, which callers cannot tell from a property
    // that is really empty.
    return c ? FProperty.read(c).toString() : QString();
}

void TPropertyEditor::SetStrValue(const QString& Value)
{
    // Passes the string to the property as it is, without the conversion check that SetValue makes
    // first.
    for (const auto& c : FComponents) {
        if (c)
            FProperty.write(c.data(), Value);
    }
}

// ---------------------------------------------------------------------------
// TStringProperty
// ---------------------------------------------------------------------------

TPropertyAttributes TStringProperty::GetAttributes()
{
    return {paMultiSelect, paRevertable};
}

QString TStringProperty::GetValue()
{
    return GetStrValue();
}

void TStringProperty::SetValue(const QString& Value)
{
    SetStrValue(Value);
}

bool TStringProperty::AllEqual()
{
    // Compares text, so a destroyed component equals one holding an empty string. Unlike the base
    // version, this raises when there are no components, because GetStrValue asks for index 0.
    const QString first = GetStrValue();
    for (int i = 1; i < PropCount(); ++i) {
        if (GetStrValueAt(i) != first)
            return false;
    }
    return true;
}

int TStringProperty::GetEditLimit()
{
    return 255;
}

// ---------------------------------------------------------------------------
// TDesigner
// ---------------------------------------------------------------------------

namespace {

// Changed only by TInstallScope; null whenever no installation is running.
TDesigner* installingDesigner = nullptr;

TDesigner& InstallingOrRaise()
{
    if (!installingDesigner)
        throw Exception(QStringLiteral("No designer is installing a package"));
    return *installingDesigner;
}

// Compares contents, not addresses, and null matches nothing. Since enumeration names lose their
// scope, A::TGridType and B::TGridType count as the same type here.
bool SameType(PTypeInfo a, PTypeInfo b)
{
    return a && b && a->Kind == b->Kind && a->Name == b->Name;
}

/// Number of ancestors of a class; -1 for "every class".
int Depth(const QMetaObject* mo)
{
    // Starting at -1 gives -1 for a null class, 0 for QObject and 1 for its direct subclass, so a
    // registration for a specific class outranks one for every class.
    int depth = -1;
    for (; mo; mo = mo->superClass())
        ++depth;
    return depth;
}

} // namespace

TDesigner::TDesigner() = default;
TDesigner::~TDesigner() = default;

TDesigner* TDesigner::Installing()
{
    return installingDesigner;
}

// Saving the previous designer lets installations nest, provided the scopes end in the reverse
// order of their creation.
TDesigner::TInstallScope::TInstallScope(TDesigner* Designer) : FPrevious(installingDesigner)
{
    installingDesigner = Designer;
}

TDesigner::TInstallScope::~TInstallScope()
{
    installingDesigner = FPrevious;
}

void TDesigner::AddComponents(const QString& Page, const std::vector<TComponentClass>& ComponentClasses)
{
    auto page = std::find_if(FPages.begin(), FPages.end(), [&](const TPage& p) { return p.Name == Page; });
    if (page == FPages.end()) {
        FPages.push_back({Page, {}});
        // Adding a page may reallocate the vector, so the iterator is taken again instead of
        // reusing the old one.
        page = std::prev(FPages.end());
    }
    for (const TComponentClass& cls : ComponentClasses) {
        // The search covers all pages, including this one, so a class listed twice in the same
        // call is added once. A new page remains even if this leaves it empty.
        if (PageOf(cls.ClassName()).isEmpty())
            page->Classes.push_back(cls);
    }
}

void TDesigner::AddPropertyEditor(const TPropertyEditorRegistration& Registration)
{
    // Order matters: GetPropertyEditor settles ties in favour of the later entry.
    FEditors.push_back(Registration);
}

QStringList TDesigner::Pages() const
{
    QStringList names;
    for (const TPage& p : FPages)
        names << p.Name;
    return names;
}

std::vector<TComponentClass> TDesigner::PageComponents(const QString& Page) const
{
    for (const TPage& p : FPages) {
        if (p.Name == Page)
            return p.Classes;
    }
    return {};
}

QString TDesigner::PageOf(const QString& ClassName) const
{
    for (const TPage& p : FPages) {
        for (const TComponentClass& cls : p.Classes) {
            if (cls.ClassName() == ClassName)
                return p.Name;
        }
    }
    return {};
}

TComponent* TDesigner::CreateComponent(const QString& ClassName, TComponent* AOwner) const
{
    for (const TPage& p : FPages) {
        for (const TComponentClass& cls : p.Classes) {
            if (cls.ClassName() == ClassName)
                return cls.Create(AOwner);
        }
    }
    return nullptr;
}

std::unique_ptr<TPropertyEditor> TDesigner::GetPropertyEditor(const QList<TComponent*>& Selection,
                                                              const QString& PropertyName) const
{
    if (Selection.isEmpty() || !Selection.first())
        return nullptr;
    const QMetaObject* firstClass = Selection.first()->metaObject();
    // This lookup is case-sensitive, although the names given in registrations are matched without
    // regard to case further down.
    const int index = firstClass->indexOfProperty(PropertyName.toLatin1().constData());
    if (index < 0)
        return nullptr;
    const QMetaProperty property = firstClass->property(index);
    // Sharing the name is not enough: the meta-type must agree too. A property that is int in one
    // selected class and double in another gets no editor.
    for (TComponent* c : Selection) {
        if (!c)
            return nullptr;
        const int i = c->metaObject()->indexOfProperty(property.name());
        if (i < 0 || c->metaObject()->property(i).metaType() != property.metaType())
            return nullptr;
    }

    const PTypeInfo type = PropTypeInfo(property);
    const TPropertyEditorRegistration* best = nullptr;
    // Pairs compare left to right, so a name match outweighs any class depth: a named editor for
    // every class ranks (1, -1) and beats an unnamed one for a class at depth 3, which ranks (0,
    // 3).
    auto rank = [](const TPropertyEditorRegistration& r) {
        return std::pair(r.PropertyName.isEmpty() ? 0 : 1, Depth(r.ComponentClass));
    };
    for (const TPropertyEditorRegistration& r : FEditors) {
        if (!SameType(r.PropertyType, type))
            continue;
        if (!r.PropertyName.isEmpty() && r.PropertyName.compare(PropertyName, Qt::CaseInsensitive) != 0)
            continue;
        // One selected component outside the registered class rules the editor out for the whole
        // selection.
        if (r.ComponentClass
            && !std::all_of(Selection.begin(), Selection.end(),
                            [&](TComponent* c) { return c->metaObject()->inherits(r.ComponentClass); }))
            continue;
        // Accepting equal ranks while walking in registration order lets a later package override
        // an earlier editor.
        if (!best || rank(r) >= rank(*best))
            best = &r;
    }

    // The fallback looks at the kind: only tkString gets the string editor, so a string list,
    // being tkClass, gets the base one.
    std::unique_ptr<TPropertyEditor> editor;
    if (best)
        editor = best->EditorClass.Create(Selection, property);
    else if (type->Kind == tkString)
        editor = std::make_unique<TStringProperty>(Selection, property);
    else
        editor = std::make_unique<TPropertyEditor>(Selection, property);
    // Attributes come from the editor itself, so it has to be created before it can be turned down
    // for a multiple selection.
    if (Selection.size() > 1 && !editor->GetAttributes().Contains(paMultiSelect))
        return nullptr;
    return editor;
}

QStringList TDesigner::ValueList(TPropertyEditor& Editor)
{
    const TPropertyAttributes attributes = Editor.GetAttributes();
    QStringList values;
    // Without paValueList the editor's GetValues is not called at all.
    if (!attributes.Contains(paValueList))
        return values;
    Editor.GetValues([&](const QString& S) { values << S; });
    if (attributes.Contains(paSortList)) {
        // A stable sort keeps the editor's own order for values differing only in case: "B", "a",
        // "A" becomes "a", "A", "B".
        std::stable_sort(values.begin(), values.end(), [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
    }
    return values;
}

QImage TDesigner::PaletteBitmap(const QString& ClassName)
{
    return QImage(QStringLiteral(":/") + ClassName.toUpper());
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void RegisterComponents(const QString& Page, std::initializer_list<TComponentClass> ComponentClasses)
{
    // The designer is looked up before anything is stored, so a call outside an installation
    // raises and changes nothing.
    InstallingOrRaise().AddComponents(Page, std::vector<TComponentClass>(ComponentClasses));
}

void RegisterPropertyEditor(PTypeInfo PropertyType, const QMetaObject* ComponentClass,
                            const QString& PropertyName, const TPropertyEditorClass& EditorClass)
{
    InstallingOrRaise().AddPropertyEditor({PropertyType, ComponentClass, PropertyName, EditorClass});
}
