// The designer's registries and its choice of property editors, the
// property types it reports, and the base editors.

#include "DesignFixtures.h"

#include "DBtoSOM.h"
#include "TDBStats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Editors that tell which registration the designer chose.
struct GenericString : TStringProperty {
    using TStringProperty::TStringProperty;
};
// Like its siblings it adds no behaviour: the type alone tells which registration won. This one is
// registered for TComponent, the ancestor of the component classes used here.
struct ForComponents : TStringProperty {
    using TStringProperty::TStringProperty;
};
struct ForDBSOM : TStringProperty {
    using TStringProperty::TStringProperty;
};
// Registered for one class and one property, the narrowest match, so it must win over an editor
// for the whole class.
struct ForKeyField : TStringProperty {
    using TStringProperty::TStringProperty;
};
// Takes the same class and property as ForKeyField, so only the order of registration can decide
// between the two.
struct ForKeyFieldLater : TStringProperty {
    using TStringProperty::TStringProperty;
};
/// Not shown when several components are selected.
struct SingleOnly : TStringProperty {
    using TStringProperty::TStringProperty;
    // The set lacks the attribute for multiple selection, so the designer offers this editor for
    // one component and answers null for two.
    TPropertyAttributes GetAttributes() override { return {paRevertable}; }
};
/// Offers mixed-case values, sorted or not.
template <bool Sorted>
struct Offering : TStringProperty {
    using TStringProperty::TStringProperty;
    TPropertyAttributes GetAttributes() override
    {
        return Sorted ? TPropertyAttributes{paValueList, paSortList} : TPropertyAttributes{paValueList};
    }
    void GetValues(const TGetStrProc& Proc) override
    {
        // Alpha and alpha are equal when case is ignored, so the sorted list has to keep them next
        // to each other, ahead of beta.
        for (const char* s : {"beta", "Alpha", "gamma", "alpha"})
            Proc(QLatin1String(s));
    }
};

// Compares the exact dynamic type: an editor derived from T does not count, so Is<TStringProperty>
// is false for a ForDBSOM. The null test comes first because typeid on a dereferenced null pointer
// throws.
template <typename T>
bool Is(const std::unique_ptr<TPropertyEditor>& editor)
{
    return editor && typeid(*editor) == typeid(T);
}

} // namespace

TEST(TDesignerTest, MostSpecificRegistrationWinsThenTheLaterOne)
{
    TDesigner designer;
    // Must stay alive for the later registration as well, since RegisterPropertyEditor finds its
    // designer through this scope.
    TDesigner::TInstallScope installing(&designer);
    const PTypeInfo string = TypeInfo<QString>();
    RegisterPropertyEditor(string, nullptr, QString(), PropertyEditorClass<GenericString>());
    RegisterPropertyEditor(string, &TDBSOM::staticMetaObject, QString(), PropertyEditorClass<ForDBSOM>());
    // Registered after the TDBSOM editor on purpose: if the later one simply won, Name on a TDBSOM
    // would get ForComponents. The nearer class has to count before the order does.
    RegisterPropertyEditor(string, &TComponent::staticMetaObject, QString(), PropertyEditorClass<ForComponents>());
    // Spelled in lower case, yet it must match the property KeyField: names are compared without
    // regard to case.
    RegisterPropertyEditor(string, &TDBSOM::staticMetaObject, QStringLiteral("keyfield"),
                           PropertyEditorClass<ForKeyField>());

    TDBSOM dbsom;
    TDBStatistics statistics;
    TSOMap map;
    EXPECT_TRUE(Is<ForKeyField>(designer.GetPropertyEditor({&dbsom}, QStringLiteral("KeyField"))));
    EXPECT_TRUE(Is<ForDBSOM>(designer.GetPropertyEditor({&dbsom}, QStringLiteral("Name"))));
    // The TDBSOM registrations do not fit here. Of the two left, the one for TComponent beats the
    // one without a class, although both cover DataField.
    EXPECT_TRUE(Is<ForComponents>(designer.GetPropertyEditor({&statistics}, QStringLiteral("DataField"))));
    // A TDBSOM and a TDBStatistics share only what is registered for both.
    EXPECT_TRUE(Is<ForComponents>(designer.GetPropertyEditor({&dbsom, &statistics}, QStringLiteral("Name"))));

    RegisterPropertyEditor(string, &TDBSOM::staticMetaObject, QStringLiteral("KeyField"),
                           PropertyEditorClass<ForKeyFieldLater>());
    EXPECT_TRUE(Is<ForKeyFieldLater>(designer.GetPropertyEditor({&dbsom}, QStringLiteral("KeyField"))));
    // The type must match: XDim is no string.
    EXPECT_TRUE(Is<TPropertyEditor>(designer.GetPropertyEditor({&map}, QStringLiteral("XDim"))));
}

TEST(TDesignerTest, DefaultEditorsWithoutRegistrations)
{
    TDesigner designer;
    TDBSOM dbsom;
    // With nothing registered, a string property falls back to TStringProperty and TrainType to
    // the base editor. Asking needs no install scope; only registering does.
    EXPECT_TRUE(Is<TStringProperty>(designer.GetPropertyEditor({&dbsom}, QStringLiteral("KeyField"))));
    EXPECT_TRUE(Is<TPropertyEditor>(designer.GetPropertyEditor({&dbsom}, QStringLiteral("TrainType"))));
}

TEST(TDesignerTest, NoEditorForPropertiesNotSharedOrNotMultiSelect)
{
    TDesigner designer;
    TDesigner::TInstallScope installing(&designer);
    RegisterPropertyEditor(TypeInfo<QString>(), &TDBSOM::staticMetaObject, QStringLiteral("KeyField"),
                           PropertyEditorClass<SingleOnly>());
    TDBSOM a, b;
    TDBStatistics statistics;
    // Null is the answer for an empty selection and for an unknown property; neither raises, so
    // callers have to check the result.
    EXPECT_EQ(nullptr, designer.GetPropertyEditor({}, QStringLiteral("Name")));
    EXPECT_EQ(nullptr, designer.GetPropertyEditor({&a}, QStringLiteral("NoSuchProperty")));
    // Every selected component must have the property: KeyField exists on the map but not on the
    // statistics, so there is nothing to edit for both.
    EXPECT_EQ(nullptr, designer.GetPropertyEditor({&a, &statistics}, QStringLiteral("KeyField")));
    EXPECT_TRUE(Is<SingleOnly>(designer.GetPropertyEditor({&a}, QStringLiteral("KeyField"))));
    EXPECT_EQ(nullptr, designer.GetPropertyEditor({&a, &b}, QStringLiteral("KeyField")));
}

TEST(TDesignerTest, ValueListIsSortedWithoutRegardToCaseOnlyForASortedList)
{
    TDesigner designer;
    TDBSOM dbsom;
    const QMetaProperty key = dbsom.metaObject()->property(dbsom.metaObject()->indexOfProperty("KeyField"));
    // The editors are built by hand rather than by the designer, so ValueList is tested apart from
    // the choice of editor.
    Offering<true> sorted({&dbsom}, key);
    Offering<false> unsorted({&dbsom}, key);
    TStringProperty plain({&dbsom}, key);
    EXPECT_EQ((QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha"), QStringLiteral("beta"),
                           QStringLiteral("gamma")}),
              TDesigner::ValueList(sorted));
    // Without paSortList the values stay in the order in which GetValues passed them to Proc.
    EXPECT_EQ((QStringList{QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("gamma"),
                           QStringLiteral("alpha")}),
              TDesigner::ValueList(unsorted));
    // A plain string editor offers no values, which gives an empty list and no error.
    EXPECT_TRUE(TDesigner::ValueList(plain).isEmpty());
}

TEST(TDesignerTest, PropertyTypesAsTheDesignerNamesThem)
{
    const struct {
        QMetaType type;
        TTypeKind kind;
        const char* name;
    } cases[] = {
        {QMetaType::fromType<QString>(), tkString, "string"},
        {QMetaType::fromType<QStringList>(), tkClass, "TStrings"},
        {QMetaType::fromType<int>(), tkInteger, "Integer"},
        {QMetaType::fromType<double>(), tkFloat, "Double"},
        {QMetaType::fromType<bool>(), tkEnumeration, "Boolean"},
        {QMetaType::fromType<TGridType>(), tkEnumeration, "TGridType"},
        {QMetaType::fromType<TInitType>(), tkEnumeration, "TInitType"},
        {QMetaType::fromType<TSOMap*>(), tkClass, "TSOMap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PTypeInfo info = TypeInfoOf(c.type);
        EXPECT_EQ(c.kind, info->Kind);
        EXPECT_EQ(QLatin1String(c.name), info->Name);
        // Asking twice must return the same pointer, not just an equal description, because type
        // infos are compared by address here and after the loop.
        EXPECT_EQ(info, TypeInfoOf(c.type));
    }
    // A QStringList property is reported as TStrings, so an editor registered for TStrings is
    // found for it. TStringList shares that one type info.
    EXPECT_EQ(TypeInfo<TStrings>(), TypeInfoOf(QMetaType::fromType<QStringList>()));
    EXPECT_EQ(TypeInfo<TStringList>(), TypeInfo<TStrings>());
}

TEST(TDesignerTest, BaseEditorShowsAndTakesEnumerationsByName)
{
    TDesigner designer;
    TSOMap map;
    map.setGridType(gtHexagonal);
    auto editor = designer.GetPropertyEditor({&map}, QStringLiteral("GridType"));
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(QStringLiteral("TGridType"), editor->GetPropType()->Name);
    // The value appears as the enumerator's name, and the same form is taken back: writing
    // gtRectangle changes the map itself.
    EXPECT_EQ(QStringLiteral("gtHexagonal"), editor->GetValue());
    editor->SetValue(QStringLiteral("gtRectangle"));
    EXPECT_EQ(gtRectangle, map.GridType());
}

TEST(TDesignerTest, BaseEditorRefusesTextOfAnotherTypeAndWritesNothing)
{
    TDesigner designer;
    TSOMap a, b;
    a.setXDim(7);
    b.setXDim(9);
    auto editor = designer.GetPropertyEditor({&a, &b}, QStringLiteral("XDim"));
    ASSERT_NE(nullptr, editor);
    // GetValue shows the first component's value even when the others differ; AllEqual is what
    // tells that 7 and 9 disagree.
    EXPECT_EQ(QStringLiteral("7"), editor->GetValue());
    EXPECT_FALSE(editor->AllEqual());
    // The text is converted before anything is written, so a refusal leaves both maps as they were
    // instead of changing the first one only.
    EXPECT_EQ(QStringLiteral("Invalid property value"), MessageOf([&] { editor->SetValue(QStringLiteral("seven")); }));
    EXPECT_EQ(7, a.XDim());
    EXPECT_EQ(9, b.XDim());
    // A valid text goes to every selected component, after which AllEqual is true.
    editor->SetValue(QStringLiteral("12"));
    EXPECT_EQ(12, a.XDim());
    EXPECT_EQ(12, b.XDim());
    EXPECT_TRUE(editor->AllEqual());
}

TEST(TDesignerTest, GetComponentOutsideTheSelectionRaises)
{
    TDesigner designer;
    TDBSOM dbsom;
    auto editor = designer.GetPropertyEditor({&dbsom}, QStringLiteral("KeyField"));
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(&dbsom, editor->GetComponent(0));
    // Valid indexes run from 0 to the number of selected components less one. With one selected, 1
    // is the first to raise, and the message names the index.
    EXPECT_EQ(QStringLiteral("List index out of bounds (1)"), MessageOf([&] { editor->GetComponent(1); }));
    EXPECT_EQ(QStringLiteral("List index out of bounds (-1)"), MessageOf([&] { editor->GetComponent(-1); }));
}

TEST(TDesignerTest, PagesKeepTheOrderOfTheirCreation)
{
    TDesigner designer;
    TDesigner::TInstallScope installing(&designer);
    // The page names run against the alphabet, so a sorted result would differ from one kept in
    // order of creation.
    RegisterComponents(QStringLiteral("Second"), {ComponentClass<TDBStatistics>()});
    RegisterComponents(QStringLiteral("First"), {ComponentClass<TSOMap>(), ComponentClass<TDBStatistics>()});
    // Adds to the page that already exists; it keeps its place in front and no second page of that
    // name appears.
    RegisterComponents(QStringLiteral("Second"), {ComponentClass<TDBSOM>()});
    EXPECT_EQ((QStringList{QStringLiteral("Second"), QStringLiteral("First")}), designer.Pages());
    EXPECT_EQ(QStringLiteral("Second"), designer.PageOf(QStringLiteral("TDBStatistics")));
    EXPECT_EQ(2u, designer.PageComponents(QStringLiteral("Second")).size());
    // Two classes were registered for First, but TDBStatistics was already on Second and stays
    // there, so TSOMap is alone on this page.
    EXPECT_EQ(1u, designer.PageComponents(QStringLiteral("First")).size());
    // An unknown page gives an empty list and does not raise.
    EXPECT_TRUE(designer.PageComponents(QStringLiteral("None")).empty());
}
