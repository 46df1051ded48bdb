#pragma once
// The designer interface: what a form designer offers a component package
// and asks of it. A package's Register procedures put component classes on
// palette pages (RegisterComponents) and attach property editors to
// properties, chosen by property type, component class and property name
// (RegisterPropertyEditor). The designer's property inspector then creates an
// editor for each inspected property and asks it for the text to show, the
// drop-down values and, for a dialog property, to run its dialog.

#include "Classes.h"

#include <QImage>
#include <QList>
#include <QMetaProperty>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

class TStrings;

// ---------------------------------------------------------------------------
// Property attributes
// ---------------------------------------------------------------------------

/// What an editor tells the inspector about its property; the value is the
/// attribute's bit in a TPropertyAttributes set.
enum TPropertyAttribute : std::uint8_t {
    paValueList = 0,     ///< offers a drop-down list of values (GetValues)
    paSubProperties = 1, ///< has properties of its own to expand
    paDialog = 2,        ///< shows an ellipsis button that calls Edit
    paMultiSelect = 3,   ///< shown when several components are selected
    paAutoUpdate = 4,    ///< takes every keystroke as a new value
    paSortList = 5,      ///< the inspector sorts the drop-down list
    paReadOnly = 6,      ///< the text cannot be edited
    paRevertable = 7,    ///< can be reverted to the inherited value
};

/// A set of attributes, bit n standing for the attribute of value n.
class TPropertyAttributes {
public:
    constexpr TPropertyAttributes() = default;
    constexpr TPropertyAttributes(std::initializer_list<TPropertyAttribute> Attributes)
    {
        for (TPropertyAttribute a : Attributes)
            FBits = static_cast<std::uint8_t>(FBits | (1u << a));
    }
    constexpr bool Contains(TPropertyAttribute Attribute) const { return (FBits >> Attribute) & 1u; }
    /// The set as its bits (41 for value list, multi-select and sorted list).
    constexpr int Bits() const { return FBits; }
    friend constexpr bool operator==(TPropertyAttributes, TPropertyAttributes) = default;

private:
    std::uint8_t FBits = 0;
};

// ---------------------------------------------------------------------------
// Property types
// ---------------------------------------------------------------------------

enum TTypeKind : std::uint8_t { tkUnknown, tkInteger, tkEnumeration, tkFloat, tkString, tkClass };

/// The designer's description of a property type: its kind and its name.
struct TTypeInfo {
    TTypeKind Kind = tkUnknown;
    QString Name;
};
using PTypeInfo = const TTypeInfo*;

/// The designer's type of a Qt meta-type; the same type always gives the
/// same pointer. QString is "string" (tkString); QStringList is "TStrings"
/// (tkClass), since a string-list property of a component shows through the
/// meta-object system as a QStringList; int is "Integer" (tkInteger), double
/// "Double" (tkFloat), bool "Boolean" (tkEnumeration); an enumeration known
/// to the meta-object system (Q_ENUM) has its own name without scope
/// (tkEnumeration); a pointer to a QObject class has the class's name
/// (tkClass). Anything else keeps its Qt type name, as tkUnknown.
PTypeInfo TypeInfoOf(QMetaType Type);

/// The type of a component's meta-property, as TypeInfoOf.
inline PTypeInfo PropTypeInfo(const QMetaProperty& Property) { return TypeInfoOf(Property.metaType()); }

/// The type to register an editor for: TypeInfo<QString>() is "string",
/// TypeInfo<TStrings>() is "TStrings".
template <typename T>
PTypeInfo TypeInfo()
{
    if constexpr (std::is_base_of_v<TStrings, T>)
        return TypeInfoOf(QMetaType::fromType<QStringList>());
    else
        return TypeInfoOf(QMetaType::fromType<T>());
}

// ---------------------------------------------------------------------------
// Property editors
// ---------------------------------------------------------------------------

/// Called once per drop-down value.
using TGetStrProc = std::function<void(const QString& S)>;

/// Edits one property of the selected components. The designer creates an
/// editor for each inspected property and frees it; an editor keeps no state
/// of its own between calls.
///
/// The base editor shows the value of the first selected component as text
/// (enumerations by their names) and accepts text that converts to the
/// property's type. It offers no values and no dialog.
class TPropertyEditor {
public:
    /// An editor of Property for Components (at least one; each has the
    /// property).
    TPropertyEditor(QList<TComponent*> Components, const QMetaProperty& Property);
    virtual ~TPropertyEditor();
    TPropertyEditor(const TPropertyEditor&) = delete;
    TPropertyEditor& operator=(const TPropertyEditor&) = delete;

    // Virtual operations, in slot order.

    /// Multi-select and revertable.
    virtual TPropertyAttributes GetAttributes();
    /// The first selected component's value as text.
    virtual QString GetValue();
    /// Converts the text to the property's type and writes it into every
    /// selected component; text that does not convert raises "Invalid
    /// property value" and nothing is written.
    virtual void SetValue(const QString& Value);
    /// Calls Proc once per value the property offers; none here.
    virtual void GetValues(const TGetStrProc& Proc);
    /// Runs the property's dialog; none here.
    virtual void Edit();
    /// True when every selected component holds the first one's value.
    virtual bool AllEqual();
    /// Longest text the inspector lets the author type.
    virtual int GetEditLimit();

    /// The property's name.
    QString GetName() const;
    /// Number of selected components.
    int PropCount() const { return static_cast<int>(FComponents.size()); }
    /// Selected component Index (0 is the first selected); raises "List
    /// index out of bounds (%d)" outside 0 .. PropCount - 1. A component
    /// destroyed meanwhile reads nil.
    TComponent* GetComponent(int Index) const;
    /// The property's type (see TypeInfoOf).
    PTypeInfo GetPropType() const;
    const QMetaProperty& Property() const { return FProperty; }

protected:
    /// The value of the first selected component converted to a string.
    QString GetStrValue() const;
    /// The value of selected component Index converted to a string.
    QString GetStrValueAt(int Index) const;
    /// Writes the string into the property of every selected component.
    void SetStrValue(const QString& Value);

private:
    std::vector<QPointer<TComponent>> FComponents;
    QMetaProperty FProperty;
};

/// The editor of a string property: shows and accepts the text as it is.
class TStringProperty : public TPropertyEditor {
public:
    using TPropertyEditor::TPropertyEditor;
    /// Multi-select and revertable.
    TPropertyAttributes GetAttributes() override;
    QString GetValue() override;
    void SetValue(const QString& Value) override;
    /// True when every selected component holds the same text.
    bool AllEqual() override;
    /// 255 characters.
    int GetEditLimit() override;
};

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

/// A component class a designer can put on a form.
struct TComponentClass {
    const QMetaObject* MetaObject = nullptr;
    /// Creates a component of the class owned by AOwner.
    TComponent* (*Create)(TComponent* AOwner) = nullptr;
    QString ClassName() const { return QString::fromLatin1(MetaObject->className()); }
};

template <typename T>
TComponentClass ComponentClass()
{
    return {&T::staticMetaObject, [](TComponent* AOwner) -> TComponent* { return new T(AOwner); }};
}

/// A property-editor class: creates an editor for a selection and a property.
struct TPropertyEditorClass {
    const std::type_info* Type = nullptr;
    std::unique_ptr<TPropertyEditor> (*Create)(QList<TComponent*> Components, const QMetaProperty& Property) = nullptr;
};

template <typename T>
TPropertyEditorClass PropertyEditorClass()
{
    return {&typeid(T), [](QList<TComponent*> Components, const QMetaProperty& Property) -> std::unique_ptr<TPropertyEditor> {
                return std::make_unique<T>(std::move(Components), Property);
            }};
}

/// One registered property editor.
struct TPropertyEditorRegistration {
    PTypeInfo PropertyType = nullptr;
    /// Nil: components of every class.
    const QMetaObject* ComponentClass = nullptr;
    /// Empty: properties of every name.
    QString PropertyName;
    TPropertyEditorClass EditorClass;
};

/// What a form designer learns from the packages it installs: the component
/// palette and the property editors. It answers the inspector's questions
/// from them.
class TDesigner {
public:
    TDesigner();
    ~TDesigner();
    TDesigner(const TDesigner&) = delete;
    TDesigner& operator=(const TDesigner&) = delete;

    /// The designer installing a package now (see TInstallScope), or nil.
    static TDesigner* Installing();

    /// Makes Designer the one that RegisterComponents and
    /// RegisterPropertyEditor add to, for the life of the scope; the
    /// previous one is restored on every exit.
    class TInstallScope {
    public:
        explicit TInstallScope(TDesigner* Designer);
        ~TInstallScope();
        TInstallScope(const TInstallScope&) = delete;
        TInstallScope& operator=(const TInstallScope&) = delete;

    private:
        TDesigner* FPrevious;
    };

    /// Appends classes to a page (created at the end of the pages when
    /// new); a class already on a page stays where it is.
    void AddComponents(const QString& Page, const std::vector<TComponentClass>& ComponentClasses);
    void AddPropertyEditor(const TPropertyEditorRegistration& Registration);

    /// The palette pages, in the order they were created.
    QStringList Pages() const;
    /// The classes of a page, in registration order; none for an unknown page.
    std::vector<TComponentClass> PageComponents(const QString& Page) const;
    /// The page a class is on, or empty when it is on none.
    QString PageOf(const QString& ClassName) const;
    /// Every property editor registered, in registration order.
    const std::vector<TPropertyEditorRegistration>& PropertyEditors() const { return FEditors; }

    /// Creates a component of a class on the palette, owned by AOwner; nil
    /// for a class on no page.
    TComponent* CreateComponent(const QString& ClassName, TComponent* AOwner) const;

    /// The editor the inspector shows for property PropertyName of the
    /// selected components. Among the registered editors whose property type
    /// is the property's, whose component class (when given) every selected
    /// component inherits, and whose property name (when given) is the
    /// property's without regard to case, one given for a name wins over one
    /// given for every name, then the one for the most derived class, then
    /// the later registration. Without one, strings get TStringProperty and
    /// everything else TPropertyEditor. Nil when nothing is selected, when a
    /// selected component lacks the property, or when several are selected
    /// and the editor is not multi-select.
    std::unique_ptr<TPropertyEditor> GetPropertyEditor(const QList<TComponent*>& Selection,
                                                       const QString& PropertyName) const;

    /// The drop-down list the inspector shows for an editor: the values of
    /// GetValues when it has paValueList (none otherwise), sorted without
    /// regard to case when it has paSortList.
    static QStringList ValueList(TPropertyEditor& Editor);

    /// The palette picture of a class: the image resource named after the
    /// class in capitals (":/TDBSOM" for TDBSOM); null when there is none.
    static QImage PaletteBitmap(const QString& ClassName);

private:
    struct TPage {
        QString Name;
        std::vector<TComponentClass> Classes;
    };
    std::vector<TPage> FPages;
    std::vector<TPropertyEditorRegistration> FEditors;
};

/// Puts component classes on a palette page of the designer installing a
/// package. Outside an installation raises "No designer is installing a
/// package".
void RegisterComponents(const QString& Page, std::initializer_list<TComponentClass> ComponentClasses);

/// Attaches an editor class to the properties of type PropertyType, of
/// components of ComponentClass (nil: every class) and named PropertyName
/// (empty: every name), in the designer installing a package. Outside an
/// installation raises "No designer is installing a package".
void RegisterPropertyEditor(PTypeInfo PropertyType, const QMetaObject* ComponentClass,
                            const QString& PropertyName, const TPropertyEditorClass& EditorClass);
