#pragma once
// Unit fmDBSOMInputFieldsEditDlg: the dialog in which the form author ticks
// the numeric fields that a database map trains on.

#include "CheckLst.h"

#include <QDialog>
#include <QPushButton>

/// "Input Fields editor": a check list of field names above the buttons
/// "Ok" and "Cancel", in a fixed-size tool window of client size 289 x 307
/// that is centred on the screen when shown. Ok ends ShowModal with mrOk,
/// Cancel and the window's close button with mrCancel. Neither button is
/// the default or the cancel button: Enter and Esc do not end the dialog.
class TfrmDBSOMInputFieldsEditDlg : public QDialog {
    Q_OBJECT
public:
    /// Modal results.
    static constexpr int mrNone = 0;
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    explicit TfrmDBSOMInputFieldsEditDlg(QWidget* parent = nullptr);
    ~TfrmDBSOMInputFieldsEditDlg() override;

    /// Centres the window on its screen, shows it modally and returns the
    /// modal result of the button (or close) that ended it.
    int ShowModal();

    TCheckListBox* clbAvailableFields;
    QPushButton* btnOk;
    QPushButton* btnCancel;

public slots:
    /// Ends the dialog with mrCancel (the close button comes here).
    void reject() override;

protected:
    /// Esc is not a cancel key here; everything else as in any dialog.
    void keyPressEvent(QKeyEvent* event) override;
};

/// The unit's form variable; the property editor makes a dialog of its own
/// for every edit and leaves this nil.
extern TfrmDBSOMInputFieldsEditDlg* frmDBSOMInputFieldsEditDlg;
