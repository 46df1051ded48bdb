/*
 * Builds a fixed-size check-list window in code and runs it modally. The constructor makes the
 * list and the two buttons; the caller fills the list, calls ShowModal and reads the ticks after
 * it returns. The buttons end the dialog through done() with their own result and the close button
 * through reject(), while keyPressEvent takes Esc before QDialog can turn it into a reject.
 */
#include "fmDBSOMInputFieldsEditDlg.h"

#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

TfrmDBSOMInputFieldsEditDlg* frmDBSOMInputFieldsEditDlg = nullptr;

namespace {

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left, int top, int result,
                        QDialog* dialog)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, 75, 25);
    // A dialog makes its first auto-default button the default one, which
    // would let Enter end it.
    button->setAutoDefault(false);
    button->setDefault(false);
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    return button;
}

} // namespace

TfrmDBSOMInputFieldsEditDlg::TfrmDBSOMInputFieldsEditDlg(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                          | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmDBSOMInputFieldsEditDlg"));
    setWindowTitle(QStringLiteral("Input Fields editor"));
    // 8 points at 96 pixels per inch.
    QFont font(QStringLiteral("MS Sans Serif"));
    // 8 x 96 / 72 is 10.67, rounded to 11 pixels.
    font.setPixelSize(11);
    setFont(font);
    setGeometry(450, 166, 289, 307);
    setFixedSize(289, 307);

    clbAvailableFields = new TCheckListBox(this);
    clbAvailableFields->setObjectName(QStringLiteral("clbAvailableFields"));
    clbAvailableFields->setGeometry(8, 4, 273, 261);
    clbAvailableFields->setItemHeight(13);
    btnOk = MakeButton(this, "btnOk", QStringLiteral("Ok"), 43, 276, mrOk, this);
    btnCancel = MakeButton(this, "btnCancel", QStringLiteral("Cancel"), 171, 276, mrCancel, this);
    setTabOrder(clbAvailableFields, btnOk);
    setTabOrder(btnOk, btnCancel);
    clbAvailableFields->setFocus();
}

TfrmDBSOMInputFieldsEditDlg::~TfrmDBSOMInputFieldsEditDlg() = default;

int TfrmDBSOMInputFieldsEditDlg::ShowModal()
{
    // The window is made first so that its frame counts in the centring.
    create();
    // Without any screen the window stays where the constructor put it.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    return exec();
}

void TfrmDBSOMInputFieldsEditDlg::reject()
{
    // The inherited reject() would end with QDialog::Rejected, which is 0 and so equals mrNone,
    // not mrCancel.
    done(mrCancel);
}

void TfrmDBSOMInputFieldsEditDlg::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Accepting the event keeps the key from travelling on to a parent widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
