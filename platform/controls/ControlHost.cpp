/*
 * Shows a graphic control in a Qt widget and keeps the two in step. Drawing on the surface only
 * schedules a copy to the screen, while an invalidation also makes the next paintEvent run Paint
 * first. Bounds travel in both directions, with FSyncing stopping the echo, and button presses are
 * sent to the control through Perform. The control is held by a weak pointer and may vanish before
 * the widget, so the event handlers test it before use.
 */
#include "controls/ControlHost.h"

#include "controls/Forms.h"

#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <exception>

TControlHost::TControlHost(TGraphicControl* Control, QWidget* parent) : QWidget(parent), FControl(Control)
{
    // Qt no longer clears the background, so paintEvent has to cover the widget itself, even when
    // the control is gone.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (Control == nullptr)
        return;
    // Drawing done by Paint is copied to the screen in the same paintEvent; without the test, each
    // such paint would schedule another.
    Control->fSetSurfaceNotify([this] {
        if (!FPainting)
            update();
    });
    Control->fSetInvalidateNotify([this] {
        FNeedsPaint = true;
        update();
    });
    Control->fSetBoundsNotify([this] { fFollowControl(); });
    // The control's own bounds are applied first; alignment may then replace them through the
    // bounds callback set above.
    fFollowControl();
    if (parent != nullptr)
        parent->installEventFilter(this);
    fAlignInParent();
}

TControlHost::~TControlHost()
{
    // The callbacks capture this widget, so a control that outlives it must not keep them.
    if (TGraphicControl* c = FControl.data()) {
        c->fSetSurfaceNotify({});
        c->fSetInvalidateNotify({});
        c->fSetBoundsNotify({});
    }
}

// The result combines flags: the left button held with Ctrl gives 1 | 8 = 9.
std::int32_t TControlHost::KeysOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    std::int32_t keys = 0;
    if (buttons & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (buttons & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton)
        keys |= MK_MBUTTON;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

void TControlHost::fFollowControl()
{
    TGraphicControl* c = FControl.data();
    if (c == nullptr || FSyncing)
        return;
    // setGeometry can deliver move and resize events before it returns; the flag keeps them from
    // writing half-applied bounds back to the control.
    FSyncing = true;
    setGeometry(c->Left(), c->Top(), c->Width(), c->Height());
    FSyncing = false;
}

void TControlHost::fAlignInParent()
{
    TGraphicControl* c = FControl.data();
    QWidget* p = parentWidget();
    if (c == nullptr || p == nullptr || c->Align() == alNone)
        return;
    const TRect r = c->AlignedBounds(Rect(0, 0, p->width(), p->height()));
    // SetBounds reaches the widget through the bounds callback and fFollowControl, so FSyncing
    // must not be set here. An alTop control 20 high in a 300 x 200 parent becomes 0, 0, 300 x 20.
    c->SetBounds(r.Left, r.Top, r.Width(), r.Height());
}

bool TControlHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fAlignInParent();
    return QWidget::eventFilter(watched, event);
}

void TControlHost::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    TGraphicControl* c = FControl.data();
    if (c == nullptr) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    if (FNeedsPaint) {
        // Cleared before Paint, so that an Invalidate made while painting sets it again and is not
        // lost.
        FNeedsPaint = false;
        FPainting = true;
        try {
            c->Paint();
        } catch (const std::exception& e) {
            // Cleared before the error is handled, so that drawing done meanwhile still schedules
            // an update.
            FPainting = false;
            Application.HandleException(e);
        }
        FPainting = false;
        // Paint may have destroyed the control, which would leave c dangling for the copy below.
        if (FControl.isNull())
            return;
    }
    painter.drawImage(QPoint(0, 0), c->Surface());
}

void TControlHost::mousePressEvent(QMouseEvent* event)
{
    // A weak pointer rather than a raw one, because the message handler may destroy the control
    // before the menu test further down.
    QPointer<TGraphicControl> c = FControl;
    if (c.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    std::uint32_t msg = 0;
    switch (event->button()) {
    case Qt::LeftButton: msg = WM_LBUTTONDOWN; break;
    case Qt::RightButton: msg = WM_RBUTTONDOWN; break;
    case Qt::MiddleButton: msg = WM_MBUTTONDOWN; break;
    default: QWidget::mousePressEvent(event); return;
    }
    const QPoint pos = event->position().toPoint();
    // Exceptions must not cross Qt's event loop: they go to the
    // application's error display, as an unhandled error of a message does.
    try {
        c->Perform(msg, static_cast<std::uintptr_t>(KeysOf(event->buttons(), event->modifiers())),
                   MakeMouseLParam(pos.x(), pos.y()));
    } catch (const std::exception& e) {
        Application.HandleException(e);
    }
    event->accept();
    // The menu comes after the message, so an OnMouseDown handler can still set or replace it for
    // this press.
    if (msg == WM_RBUTTONDOWN && !c.isNull() && c->PopupMenu() != nullptr)
        fShowPopupMenu(event->globalPosition().toPoint());
}

void TControlHost::fShowPopupMenu(const QPoint& globalPos)
{
    // Relies on the caller having checked that both the control and its menu exist.
    TPopupMenu* menu = FControl->PopupMenu();
    auto* qmenu = new QMenu(this);
    // popup returns while the menu is still open, so the menu has to live on the heap and delete
    // itself on closing.
    qmenu->setAttribute(Qt::WA_DeleteOnClose);
    for (int i = 0; i < menu->Count(); ++i) {
        QPointer<TMenuItem> item = menu->Items(i);
        if (item.isNull())
            continue;
        QAction* action = qmenu->addAction(item->Caption());
        action->setEnabled(item->Enabled());
        // The item is captured weakly: if it is destroyed while the menu is open, choosing it does
        // nothing.
        connect(action, &QAction::triggered, this, [item] {
            if (item.isNull())
                return;
            try {
                item->Click();
            } catch (const std::exception& e) {
                Application.HandleException(e);
            }
        });
    }
    qmenu->popup(globalPos);
}

void TControlHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    TGraphicControl* c = FControl.data();
    if (c == nullptr || FSyncing)
        return;
    // SetBounds calls back into fFollowControl, which returns at once while the flag is set. Only
    // the size is taken from the widget here; moveEvent does the same for the position.
    FSyncing = true;
    c->SetBounds(c->Left(), c->Top(), width(), height());
    FSyncing = false;
}

void TControlHost::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    TGraphicControl* c = FControl.data();
    if (c == nullptr || FSyncing)
        return;
    FSyncing = true;
    c->SetBounds(x(), y(), c->Width(), c->Height());
    FSyncing = false;
}
