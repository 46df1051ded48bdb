#pragma once
// Fixtures of the design-time tests: the package installed as a designer
// installs it, the editor the inspector makes for a property, and a driver
// that works the input-fields dialog while it runs modally.

#include "DesignIntf.h"
#include "fmDBSOMInputFieldsEditDlg.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

/// A designer with libSarnovel loaded through QLibrary and its package
/// entry called, as a form designer installs the package.
struct InstalledPackage {
    InstalledPackage();
    QLibrary Library;
    TDesigner Designer;
};

/// The editor the designer's inspector makes for one property of one
/// component; fails the test when there is none.
std::unique_ptr<TPropertyEditor> EditorFor(const TDesigner& designer, TComponent* component, const char* property);

/// Runs Action on the input-fields dialog as soon as it is shown modally,
/// from a timer of the event loop that the dialog runs. Action must end the
/// dialog (press a button, close it).
class DialogDriver : public QObject {
public:
    explicit DialogDriver(std::function<void(TfrmDBSOMInputFieldsEditDlg& Dialog)> Action);
    /// Whether a dialog was shown.
    bool Ran() const { return FRan; }
    /// The dialog that was shown; nil once it is freed.
    TfrmDBSOMInputFieldsEditDlg* Dialog() const { return FDialog; }

private:
    void poll();
    std::function<void(TfrmDBSOMInputFieldsEditDlg&)> FAction;
    QTimer FTimer;
    bool FRan = false;
    QPointer<TfrmDBSOMInputFieldsEditDlg> FDialog;
};
