// The input-fields editor: the dialog it shows for a database map and what
// Ok, Cancel and closing do to the map's InputFields.

#include "DesignFixtures.h"

#include "DBtoSOM.h"
#include "SOMComponentsEditors.h"
#include "TestDatabase.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

/// A database map on a table with the numeric fields X1, X2, X3 around a
/// text field T, and the package installed.
struct InputFieldsForm {
    // The numeric fields become dialog rows 0, 1 and 2, the indexes the tests pass to setChecked.
    // T sits between them so that a row differs from a table column: X2 is column 2 but row 1.
    TestDatabase Db{{QStringLiteral("CREATE TABLE t (X1 INTEGER, T TEXT, X2 REAL, X3 INTEGER)"),
                     QStringLiteral("INSERT INTO t VALUES (1, 'a', 2.5, 3)")}};
    InstalledPackage Package;
    // Members are destroyed in reverse order, so Owner goes before Package and Db, and the maps it
    // owns never outlive the database they read.
    TComponent Owner;
    TDBSOM* DBSOM = new TDBSOM(&Owner);

    explicit InputFieldsForm(const QStringList& inputFields, bool withDataSet = true)
    {
        if (withDataSet)
            DBSOM->setDataSet(Db.Open(QStringLiteral("SELECT * FROM t")));
        // Set even without a data set, so a test can check that the names survive when there is
        // nothing to look them up in.
        DBSOM->setInputFieldNames(inputFields);
    }

    /// Presses the property's ellipsis button: Edit of the inspector's editor.
    void Edit(const QList<TComponent*>& selection = {})
    {
        // An empty selection stands for the form's own map. A default argument could not name
        // DBSOM, since it is a member.
        auto editor = Package.Designer.GetPropertyEditor(selection.isEmpty() ? QList<TComponent*>{DBSOM} : selection,
                                                         QStringLiteral("InputFields"));
        // A failed ASSERT leaves only this function: the calling test is marked as failed but runs
        // on, so it still has to check that the dialog appeared.
        ASSERT_NE(nullptr, editor);
        editor->Edit();
    }
};

// Copies the rows out while the dialog is open. It is freed by the time Edit returns, so tests
// compare the copies afterwards.
QStringList Items(const TCheckListBox& list)
{
    QStringList items;
    for (int i = 0; i < list.Count(); ++i)
        items << list.Items(i);
    return items;
}

// Entry i belongs to entry i of Items, which lets a test read the two lists side by side.
QList<bool> Ticks(const TCheckListBox& list)
{
    QList<bool> ticks;
    for (int i = 0; i < list.Count(); ++i)
        ticks << list.Checked(i);
    return ticks;
}

} // namespace

TEST(TDBSOMInputFieldsPropertyTest, ShowsTheNumericFieldsWithTheInputFieldsTickedAndOkTakesTheDataSetOrder)
{
    InputFieldsForm form({QStringLiteral("X3"), QStringLiteral("X1")});
    QStringList shown;
    QList<bool> ticked;
    // The driver has to exist before Edit is called, because Edit does not return until the dialog
    // ends. The handler runs while the dialog is open and must end it, or the test would hang.
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& dialog) {
        shown = Items(*dialog.clbAvailableFields);
        ticked = Ticks(*dialog.clbAvailableFields);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    form.Edit();
    // Without this check a dialog that never opened would only show up as empty lists below,
    // hiding the real cause.
    ASSERT_TRUE(driver.Ran());
    EXPECT_EQ((QStringList{QStringLiteral("X1"), QStringLiteral("X2"), QStringLiteral("X3")}), shown);
    EXPECT_EQ((QList<bool>{true, false, true}), ticked);
    // The map started with X3, X1. Ok walks the rows from top to bottom, and rows 0 and 2 are
    // ticked, so the result is X1, X3.
    EXPECT_EQ((QStringList{QStringLiteral("X1"), QStringLiteral("X3")}), form.DBSOM->InputFieldNames());
    EXPECT_EQ(nullptr, driver.Dialog()); // freed
}

TEST(TDBSOMInputFieldsPropertyTest, OkChangesTheListInPlaceWithoutRebuildingTheFieldTable)
{
    InputFieldsForm form({QStringLiteral("X3"), QStringLiteral("X1")});
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& dialog) {
        // Row 1 is X2; the other two rows are already ticked from the map's names.
        dialog.clbAvailableFields->setChecked(1, true);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    form.Edit();
    EXPECT_EQ((QStringList{QStringLiteral("X1"), QStringLiteral("X2"), QStringLiteral("X3")}),
              form.DBSOM->InputFieldNames());
    // The field table still has its two entries in their old order, although the name list now has
    // three. Code that reads SOMFields after an edit cannot assume that it matches
    // InputFieldNames.
    ASSERT_EQ(2, form.DBSOM->FieldCount());
    EXPECT_EQ(QStringLiteral("X3"), form.DBSOM->SOMFields()[0].FieldName);
    EXPECT_EQ(QStringLiteral("X1"), form.DBSOM->SOMFields()[1].FieldName);
}

TEST(TDBSOMInputFieldsPropertyTest, TicksWithoutRegardToCaseAndKeepsTheDataSetsSpelling)
{
    InputFieldsForm form({QStringLiteral("x2")});
    QList<bool> ticked;
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& dialog) {
        ticked = Ticks(*dialog.clbAvailableFields);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    form.Edit();
    EXPECT_EQ((QList<bool>{false, true, false}), ticked);
    // Ok stores the text of the ticked row, not the name that ticked it, so x2 comes back as X2
    // even though the user changed nothing.
    EXPECT_EQ(QStringList{QStringLiteral("X2")}, form.DBSOM->InputFieldNames());
}

TEST(TDBSOMInputFieldsPropertyTest, OkDropsNamesOfTextFieldsAndOfFieldsThatAreGone)
{
    InputFieldsForm form({QStringLiteral("T"), QStringLiteral("Gone"), QStringLiteral("X3")});
    QStringList shown;
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& dialog) {
        shown = Items(*dialog.clbAvailableFields);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    form.Edit();
    EXPECT_EQ((QStringList{QStringLiteral("X1"), QStringLiteral("X2"), QStringLiteral("X3")}), shown);
    // The list is rebuilt from ticked rows, so a name without a row cannot survive: T is not
    // numeric and Gone is no column of the table.
    EXPECT_EQ(QStringList{QStringLiteral("X3")}, form.DBSOM->InputFieldNames());
}

TEST(TDBSOMInputFieldsPropertyTest, OkWithNothingTickedEmptiesTheList)
{
    InputFieldsForm form({QStringLiteral("X1"), QStringLiteral("X3")});
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& dialog) {
        for (int i = 0; i < dialog.clbAvailableFields->Count(); ++i)
            dialog.clbAvailableFields->setChecked(i, false);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    form.Edit();
    // An empty result is a valid choice after Ok and is stored; it is not taken for a cancelled
    // dialog.
    EXPECT_TRUE(form.DBSOM->InputFieldNames().isEmpty());
}

TEST(TDBSOMInputFieldsPropertyTest, CancelAndClosingChangeNothingWhateverWasTicked)
{
    const std::pair<const char*, std::function<void(TfrmDBSOMInputFieldsEditDlg&)>> endings[] = {
        {"Cancel", [](TfrmDBSOMInputFieldsEditDlg& d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }},
        {"close button", [](TfrmDBSOMInputFieldsEditDlg& d) { d.close(); }},
    };
    for (const auto& [what, end] : endings) {
        SCOPED_TRACE(what);
        // Each name would show a write: Ok would drop Gone, respell x1 and reorder the rest. With
        // the ticks changed below, rows 1 and 2 are on, so Ok would have stored X2, X3.
        InputFieldsForm form({QStringLiteral("X3"), QStringLiteral("Gone"), QStringLiteral("x1")});
        DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& dialog) {
            dialog.clbAvailableFields->setChecked(0, false);
            dialog.clbAvailableFields->setChecked(1, true);
            end(dialog);
        });
        form.Edit();
        ASSERT_TRUE(driver.Ran());
        EXPECT_EQ((QStringList{QStringLiteral("X3"), QStringLiteral("Gone"), QStringLiteral("x1")}),
                  form.DBSOM->InputFieldNames());
        EXPECT_EQ(nullptr, driver.Dialog());
    }
}

TEST(TDBSOMInputFieldsPropertyTest, WithoutDataSetNoDialogIsShown)
{
    InputFieldsForm form({QStringLiteral("X1")}, false);
    // Ends a dialog that should not appear, so that a wrong one fails the test instead of blocking
    // it.
    DialogDriver driver([](TfrmDBSOMInputFieldsEditDlg& dialog) { dialog.close(); });
    form.Edit();
    // No modal loop ran, so pending events are handled here; a dialog that was only queued would
    // otherwise open after the check and go unnoticed.
    QApplication::processEvents();
    EXPECT_FALSE(driver.Ran());
    EXPECT_EQ(QStringList{QStringLiteral("X1")}, form.DBSOM->InputFieldNames());
}

TEST(TDBSOMInputFieldsPropertyTest, SeveralSelectedShowAndChangeOnlyTheFirst)
{
    InputFieldsForm form({QStringLiteral("X2")});
    auto* second = new TDBSOM(&form.Owner);
    // Both maps use the same data set, so their differing names are the only thing that can tell
    // whose ticks are shown.
    second->setDataSet(form.DBSOM->DataSet());
    second->setInputFieldNames({QStringLiteral("X1")});
    QList<bool> ticked;
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& dialog) {
        ticked = Ticks(*dialog.clbAvailableFields);
        dialog.clbAvailableFields->setChecked(2, true);
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
    });
    form.Edit({form.DBSOM, second});
    // Only X2, the first map's name, is ticked. Merging the selection would have ticked X1 as
    // well.
    EXPECT_EQ((QList<bool>{false, true, false}), ticked);
    EXPECT_EQ((QStringList{QStringLiteral("X2"), QStringLiteral("X3")}), form.DBSOM->InputFieldNames());
    // Ticking row 2 adds X3 to the first map only; the second keeps its own list, although it was
    // part of the selection.
    EXPECT_EQ(QStringList{QStringLiteral("X1")}, second->InputFieldNames());
}
