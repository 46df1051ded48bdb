/*
 * Implements a window with virtual key codes, outer bounds, a background colour, a focus chain and
 * a key handler that runs before the focused control. Each window filters the events of the whole
 * application from construction to destruction, so eventFilter has to sort out what concerns it.
 * The focus chain is built from tab orders stored on the controls, so ApplyTabOrder must run after
 * the controls exist and have their orders.
 */
#include "controls/FormWindow.h"

#include "controls/StdCtrls.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <vector>

std::uint16_t VirtualKeyOf(int QtKey)
{
    // Qt gives these keys their ASCII codes, which are the virtual key codes too: Key_A is 65.
    if ((QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) || (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9))
        return static_cast<std::uint16_t>(QtKey);
    // Relies on Qt numbering the function keys in sequence: F1 gives 112, F5 gives 116.
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24)
        return static_cast<std::uint16_t>(112 + (QtKey - Qt::Key_F1));
    switch (QtKey) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; here it is Tab again, and the shift state tells
    // them apart.
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    default: return 0;
    }
}

TForm::TForm(QWidget* parent) : QWidget(parent), FComponents(new TComponent(nullptr))
{
    FComponents->setParent(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setColor(clBtnFace);
    // Needs the QApplication to exist before any form is created.
    qApp->installEventFilter(this);
}

TForm::~TForm()
{
    qApp->removeEventFilter(this);
    // Components first: they refer to widgets (through their hosts) and the
    // widgets to them only through guarded pointers.
    delete FComponents;
    FComponents = nullptr;
}

void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    // An outer size of 300 by 200 gives a client area of 292 by 173; sizes smaller than the frame
    // end at 0.
    resize(std::max(0, AWidth - 2 * kFrameBorder), std::max(0, AHeight - 2 * kFrameBorder - kCaptionHeight));
    move(ALeft, ATop);
}

void TForm::setColor(TColor value)
{
    FColor = value;
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor::fromRgb(ColorToQRgb(value)));
    setPalette(p);
    // Qt fills the background of top-level windows by itself, but that of a form placed inside a
    // parent only with this set.
    setAutoFillBackground(true);
}

void TForm::DoCreate()
{
    if (FOnCreate)
        RunEvent([this] { FOnCreate(this); });
}

namespace {

void chain(QWidget* parent, std::vector<QWidget*>& order)
{
    std::vector<QWidget*> children;
    for (QObject* o : parent->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow())
            children.push_back(w);
    // Controls without an order (-1) go last, and the stable sort keeps equal ones in child order:
    // 2, -1, 0 becomes 0, 2, -1.
    std::stable_sort(children.begin(), children.end(), [](const QWidget* a, const QWidget* b) {
        const int ta = TabOrderOf(a);
        const int tb = TabOrderOf(b);
        if ((ta < 0) != (tb < 0))
            return tb < 0;
        return ta < tb;
    });
    for (QWidget* w : children) {
        if (TabOrderOf(w) >= 0 && (w->focusPolicy() & Qt::TabFocus))
            order.push_back(w);
        // Descends even when the control itself takes no focus, so the contents of a group box
        // still join the chain.
        chain(w, order);
    }
}

} // namespace

void TForm::ApplyTabOrder()
{
    std::vector<QWidget*> order;
    chain(this, order);
    // Links neighbours from front to back, as setTabOrder requires; fewer than two controls leave
    // nothing to link.
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    // Comes first because the filter sees every event of the application.
    if (event->type() != QEvent::KeyPress || !FKeyPreview || !FOnKeyDown)
        return QWidget::eventFilter(watched, event);
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || (target != this && !isAncestorOf(target)))
        return QWidget::eventFilter(watched, event);
    // A key the focused control ignores travels up to its parents; the
    // window sees it once, where it starts: at the focus widget, or at a
    // widget it was sent to directly that is no parent of the focus widget.
    QWidget* focus = QApplication::focusWidget();
    if (focus && target != focus && target->isAncestorOf(focus))
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    std::uint16_t code = VirtualKeyOf(key->key());
    // A result of 0 means "taken" at the end, so a key without a code must leave here or it would
    // be swallowed.
    if (code == 0)
        return QWidget::eventFilter(watched, event);
    TShiftState shift = 0;
    if (key->modifiers() & Qt::ShiftModifier)
        shift |= ssShift;
    if (key->modifiers() & Qt::AltModifier)
        shift |= ssAlt;
    if (key->modifiers() & Qt::ControlModifier)
        shift |= ssCtrl;
    RunEvent([&] { FOnKeyDown(this, code, shift); });
    // The handler gets code by reference; setting it to 0 returns true, which stops the event. If
    // the handler throws before that, the key travels on.
    return code == 0;
}
