// What the package's property editors answer to the designer's inspector.

#include "DesignFixtures.h"

#include "DBtoSOM.h"
#include "SOMComponentsEditors.h"
#include "TDBStats.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

namespace {

/// The form a designer edits: components owned by one owner, created in
/// the order a form file creates them.
struct Form {
    /// Numeric B and A around a text Title, in this field order.
    TestDatabase Db{{QStringLiteral("CREATE TABLE t (B INTEGER, Title TEXT, A REAL)"),
                     QStringLiteral("INSERT INTO t VALUES (1, 'one', 1.5)")}};
    // Owns the map, the display and the statistics. It is declared after Db, so it is destroyed
    // first and the components go while the database still exists.
    TComponent Owner;
    TQuery* Query = nullptr;
    TDBSOM* DBSOM = nullptr;
    TSOMVisualizer* Visualizer = nullptr;
    TDBStatistics* Statistics = nullptr;

    // Without a dataset Query stays null and is still passed on; when bound is false the display
    // has no map to take names from.
    Form(bool withDataSet, bool bound)
    {
        if (withDataSet)
            Query = Db.Open(QStringLiteral("SELECT * FROM t"));
        DBSOM = new TDBSOM(&Owner);
        DBSOM->setDataSet(Query);
        Visualizer = new TSOMVisualizer(&Owner);
        if (bound)
            Visualizer->setDBSOM(DBSOM);
        Statistics = new TDBStatistics(&Owner);
        Statistics->setDataSet(Query);
    }
};

} // namespace

struct ValueListCase {
    // Also becomes the test's name, so it must be unique and made of plain words and spaces.
    const char* what;
    bool withDataSet;
    bool bound;
    const char* property; ///< "Visualizer.DataField" and the like
    QStringList sorted;   ///< as the inspector shows it
    QStringList raw;      ///< as GetValues gives it
};

class SOMComponentsEditorsValueListTest : public ::testing::TestWithParam<ValueListCase> {};

TEST_P(SOMComponentsEditorsValueListTest, OffersTheDocumentedNamesSortedByTheDesigner)
{
    const ValueListCase& c = GetParam();
    // Declared first so that it outlives the form and the editor made from it.
    InstalledPackage package;
    Form form(c.withDataSet, c.bound);
    // The text is split at the first dot: DBSOM.KeyField selects the map component and its
    // KeyField property. An owner that is neither Visualizer nor DBSOM means the statistics
    // component.
    const QString spec = QLatin1String(c.property);
    const QString owner = spec.section(QLatin1Char('.'), 0, 0);
    TComponent* component = owner == QLatin1String("Visualizer") ? static_cast<TComponent*>(form.Visualizer)
                            : owner == QLatin1String("DBSOM")    ? static_cast<TComponent*>(form.DBSOM)
                                                                 : static_cast<TComponent*>(form.Statistics);
    auto editor = EditorFor(package.Designer, component, spec.section(QLatin1Char('.'), 1).toLatin1().constData());
    ASSERT_NE(nullptr, editor);
    // 41 is 1 + 8 + 32, so exactly three attribute bits are set, the same for each of these
    // properties.
    EXPECT_EQ(41, editor->GetAttributes().Bits());
    EXPECT_EQ(c.sorted, TDesigner::ValueList(*editor));
    QStringList raw;
    // The editor hands over its names one at a time, in its own order; sorting is left to the
    // designer's ValueList above.
    editor->GetValues([&](const QString& s) { raw << s; });
    EXPECT_EQ(c.raw, raw);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SOMComponentsEditorsValueListTest,
    ::testing::Values(
        ValueListCase{"numeric fields and the planes", true, true, "Visualizer.DataField",
                      {"A", "B", "Clusters", "HitMap", "UMatrix"}, {"B", "A", "HitMap", "UMatrix", "Clusters"}},
        ValueListCase{"the planes alone without a dataset", false, true, "Visualizer.DataField",
                      {"Clusters", "HitMap", "UMatrix"}, {"HitMap", "UMatrix", "Clusters"}},
        ValueListCase{"nothing without a database map", true, false, "Visualizer.DataField", {}, {}},
        ValueListCase{"every field for the key", true, true, "DBSOM.KeyField", {"A", "B", "Title"},
                      {"B", "Title", "A"}},
        ValueListCase{"no key fields without a dataset", false, true, "DBSOM.KeyField", {}, {}},
        ValueListCase{"every field for statistics", true, true, "Statistics.DataField", {"A", "B", "Title"},
                      {"B", "Title", "A"}},
        ValueListCase{"no statistics fields without a dataset", false, true, "Statistics.DataField", {}, {}}),
    [](const auto& info) {
        // GoogleTest allows no spaces in test names, so the words are joined in camel case:
        // "numeric fields and the planes" becomes NumericFieldsAndThePlanes.
        QString name = QLatin1String(info.param.what);
        QString camel;
        for (const QString& word : name.split(QLatin1Char(' ')))
            camel += word.left(1).toUpper() + word.mid(1);
        return camel.toStdString();
    });

TEST(SOMComponentsEditorsTest, InputFieldsShowTheirTypeNameAndADialogButton)
{
    InstalledPackage package;
    Form form(true, true);
    // Two names are set, yet the value shown below must remain the type name and not list them.
    form.DBSOM->setInputFieldNames({QStringLiteral("A"), QStringLiteral("B")});
    auto editor = EditorFor(package.Designer, form.DBSOM, "InputFields");
    ASSERT_NE(nullptr, editor);
    EXPECT_NE(nullptr, dynamic_cast<TDBSOMInputFieldsProperty*>(editor.get()));
    // 12 is 4 + 8, so two attribute bits are set, of which only the 8 is shared with the field
    // name editors.
    EXPECT_EQ(12, editor->GetAttributes().Bits());
    EXPECT_EQ(QStringLiteral("(TStrings)"), editor->GetValue());
    EXPECT_TRUE(TDesigner::ValueList(*editor).isEmpty());
}

TEST(SOMComponentsEditorsTest, FieldNameEditorsShowAndAcceptTheTextAsAStringProperty)
{
    InstalledPackage package;
    Form form(true, true);
    // Its key field is never set, so the two selected components differ until SetValue writes to
    // both.
    TDBSOM* second = new TDBSOM(&form.Owner);
    form.DBSOM->setKeyField(QStringLiteral("B"));
    auto editor = package.Designer.GetPropertyEditor({form.DBSOM, second}, QStringLiteral("KeyField"));
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ(QStringLiteral("B"), editor->GetValue());
    EXPECT_FALSE(editor->AllEqual());
    EXPECT_EQ(255, editor->GetEditLimit());
    editor->SetValue(QStringLiteral("Title"));
    EXPECT_EQ(QStringLiteral("Title"), form.DBSOM->KeyField());
    EXPECT_EQ(QStringLiteral("Title"), second->KeyField());
    EXPECT_TRUE(editor->AllEqual());
}

TEST(SOMComponentsEditorsTest, SeveralSelectedTakeTheValueListOfTheFirst)
{
    InstalledPackage package;
    // Two separate forms, both with a map but only one with a dataset, so the length of the list
    // tells which component it came from.
    Form withData(true, true);
    Form without(false, true);
    auto editor = package.Designer.GetPropertyEditor({without.Visualizer, withData.Visualizer},
                                                     QStringLiteral("DataField"));
    ASSERT_NE(nullptr, editor);
    EXPECT_EQ((QStringList{QStringLiteral("Clusters"), QStringLiteral("HitMap"), QStringLiteral("UMatrix")}),
              TDesigner::ValueList(*editor));
    auto reversed = package.Designer.GetPropertyEditor({withData.Visualizer, without.Visualizer},
                                                       QStringLiteral("DataField"));
    ASSERT_NE(nullptr, reversed);
    // The two numeric fields and the three planes; with the other component first there were only
    // the planes.
    EXPECT_EQ(5, TDesigner::ValueList(*reversed).size());
}

TEST(SOMComponentsEditorsTest, ValueListFollowsTheDataSetAtEveryDropDown)
{
    InstalledPackage package;
    Form form(false, true);
    auto editor = EditorFor(package.Designer, form.DBSOM, "KeyField");
    ASSERT_NE(nullptr, editor);
    EXPECT_TRUE(TDesigner::ValueList(*editor).isEmpty());
    // The dataset arrives after the editor was made, and the same editor must offer its field:
    // names are gathered at each request and not kept from the first.
    form.DBSOM->setDataSet(form.Db.Open(QStringLiteral("SELECT A FROM t")));
    EXPECT_EQ(QStringList{QStringLiteral("A")}, TDesigner::ValueList(*editor));
}
