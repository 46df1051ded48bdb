/*
 * Loads the package library and registers its editors with a designer, fetches property editors
 * from it, and works a modal dialog by polling for it from a timer.
 */
#include "DesignFixtures.h"

#include "Package.h"

#include <QApplication>

#include <gtest/gtest.h>

InstalledPackage::InstalledPackage() : Library(QStringLiteral(SARNOVEL_LIBRARY_PATH))
{
    EXPECT_TRUE(Library.load()) << Library.errorString().toStdString();
    auto entry = reinterpret_cast<TPackageRegisterProc>(Library.resolve(SarnovelPackageEntry));
    EXPECT_NE(nullptr, entry) << Library.errorString().toStdString();
    // A missing entry has already failed the test; the check only avoids calling a null pointer.
    if (entry)
        entry(&Designer);
}

std::unique_ptr<TPropertyEditor> EditorFor(const TDesigner& designer, TComponent* component, const char* property)
{
    auto editor = designer.GetPropertyEditor({component}, QString::fromLatin1(property));
    EXPECT_NE(nullptr, editor) << "no editor for " << property;
    return editor;
}

DialogDriver::DialogDriver(std::function<void(TfrmDBSOMInputFieldsEditDlg&)> Action) : FAction(std::move(Action))
{
    FTimer.setInterval(0);
    connect(&FTimer, &QTimer::timeout, this, &DialogDriver::poll);
    FTimer.start();
}

void DialogDriver::poll()
{
    auto* dialog = qobject_cast<TfrmDBSOMInputFieldsEditDlg*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible())
        return;
    // Stopped before the action, whose own event processing could otherwise start it a second
    // time.
    FTimer.stop();
    FRan = true;
    FDialog = dialog;
    FAction(*dialog);
}
