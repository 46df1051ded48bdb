// Layout of the input-fields dialog and how it ends.

#include "DesignFixtures.h"

#include "StringLists.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

/// The widget that Tab moves the focus to from w.
QWidget* NextTabStop(QWidget* w)
{
    for (QWidget* next = w->nextInFocusChain(); next != w; next = next->nextInFocusChain()) {
        // Qt's focus chain also holds widgets that Tab skips and the inner parts of w, such as a
        // list's viewport; neither is a stop of its own.
        if ((next->focusPolicy() & Qt::TabFocus) && !w->isAncestorOf(next))
            return next;
    }
    // The chain is a ring, so the loop ends on coming back to w, which is then the only stop.
    return w;
}

} // namespace

TEST(TfrmDBSOMInputFieldsEditDlgTest, HasTheDocumentedLayout)
{
    TfrmDBSOMInputFieldsEditDlg dialog;
    EXPECT_EQ(QStringLiteral("Input Fields editor"), dialog.windowTitle());
    EXPECT_EQ(QSize(289, 307), dialog.size());
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()); // fixed size
    // The mask removes the hint bits that share the flags value, leaving just the window type to
    // compare.
    EXPECT_EQ(Qt::Tool, dialog.windowFlags() & Qt::WindowType_Mask);
    EXPECT_EQ(11, dialog.font().pixelSize());

    EXPECT_EQ(QRect(8, 4, 273, 261), dialog.clbAvailableFields->geometry());
    EXPECT_EQ(13, dialog.clbAvailableFields->ItemHeight());
    const struct {
        QPushButton* button;
        const char* caption;
        QRect geometry;
    } buttons[] = {{dialog.btnOk, "Ok", QRect(43, 276, 75, 25)}, {dialog.btnCancel, "Cancel", QRect(171, 276, 75, 25)}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(QLatin1String(b.caption), b.button->text());
        EXPECT_EQ(b.geometry, b.button->geometry());
        // Qt lets Enter press a default or auto-default button of a dialog, so both settings have
        // to be off for Enter to leave this one open.
        EXPECT_FALSE(b.button->isDefault());
        EXPECT_FALSE(b.button->autoDefault());
    }
    EXPECT_EQ(dialog.btnOk, NextTabStop(dialog.clbAvailableFields));
    EXPECT_EQ(dialog.btnCancel, NextTabStop(dialog.btnOk));
    // Tab closes the circle from Cancel back to the list, which makes these three the only stops.
    EXPECT_EQ(dialog.clbAvailableFields, NextTabStop(dialog.btnCancel));
    // Creating a dialog does not set this global pointer, so code must not expect to reach an open
    // dialog through it.
    EXPECT_EQ(nullptr, frmDBSOMInputFieldsEditDlg);
}

TEST(TfrmDBSOMInputFieldsEditDlgTest, ButtonsAndTheCloseButtonEndWithTheirModalResults)
{
    // The close button gives the same result as Cancel, so a caller that acts only on 1 treats
    // both as a refusal.
    const std::pair<std::function<void(TfrmDBSOMInputFieldsEditDlg&)>, int> endings[] = {
        {[](TfrmDBSOMInputFieldsEditDlg& d) { QTest::mouseClick(d.btnOk, Qt::LeftButton); }, 1},
        {[](TfrmDBSOMInputFieldsEditDlg& d) { QTest::mouseClick(d.btnCancel, Qt::LeftButton); }, 2},
        {[](TfrmDBSOMInputFieldsEditDlg& d) { d.close(); }, 2},
    };
    for (const auto& [end, result] : endings) {
        SCOPED_TRACE(result);
        TfrmDBSOMInputFieldsEditDlg dialog;
        // Set up before ShowModal, which returns only after the driver's action has ended the
        // dialog.
        DialogDriver driver(end);
        EXPECT_EQ(result, dialog.ShowModal());
        EXPECT_TRUE(driver.Ran());
    }
}

TEST(TfrmDBSOMInputFieldsEditDlgTest, EnterAndEscDoNotEndTheDialog)
{
    TfrmDBSOMInputFieldsEditDlg dialog;
    TStringList fields({QStringLiteral("X1"), QStringLiteral("X2")});
    dialog.clbAvailableFields->setItems(fields);
    // Starts as false, so the test also fails if the handler never runs.
    bool openAfterKeys = false;
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& d) {
        d.clbAvailableFields->setFocus();
        // Return and the keypad's Enter are different keys in Qt and are tried separately. Esc
        // goes to the list and to the dialog itself, since either could act on it.
        QTest::keyClick(d.clbAvailableFields, Qt::Key_Return);
        QTest::keyClick(d.clbAvailableFields, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(d.clbAvailableFields, Qt::Key_Escape);
        QTest::keyClick(&d, Qt::Key_Escape);
        // Read before Cancel is clicked, as the dialog is hidden after that in any case.
        openAfterKeys = d.isVisible();
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(2, dialog.ShowModal());
    EXPECT_TRUE(openAfterKeys);
}

TEST(TfrmDBSOMInputFieldsEditDlgTest, ShowsCentredOnTheScreen)
{
    TfrmDBSOMInputFieldsEditDlg dialog;
    QPoint centre;
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& d) {
        // Taken while the dialog is on screen and with the window frame included, since the frame
        // counts towards the centring.
        centre = d.frameGeometry().center();
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    });
    dialog.ShowModal();
    const QPoint screenCentre = dialog.screen()->availableGeometry().center();
    // Integer centres can be off by rounding. The length adds both axes, so one pixel on one axis
    // passes, while one pixel on each gives 2 and fails.
    EXPECT_LE((centre - screenCentre).manhattanLength(), 1);
    EXPECT_NE(QPoint(450, 166), dialog.pos());
}

TEST(TfrmDBSOMInputFieldsEditDlgTest, SpaceTogglesTheCheckMarkOfTheCurrentItem)
{
    TfrmDBSOMInputFieldsEditDlg dialog;
    TStringList fields({QStringLiteral("X1"), QStringLiteral("X2")});
    dialog.clbAvailableFields->setItems(fields);
    QList<bool> ticks;
    DialogDriver driver([&](TfrmDBSOMInputFieldsEditDlg& d) {
        d.clbAvailableFields->setFocus();
        // Space acts on the current row, so choosing row 1 must tick X2 and leave X1 alone.
        d.clbAvailableFields->setCurrentRow(1);
        QTest::keyClick(d.clbAvailableFields, Qt::Key_Space);
        ticks = {d.clbAvailableFields->Checked(0), d.clbAvailableFields->Checked(1)};
        QTest::mouseClick(d.btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(1, dialog.ShowModal());
    EXPECT_EQ((QList<bool>{false, true}), ticks);
}
