#pragma once
// The QWidget that shows a graphic control on screen: it displays the
// control's surface, follows its bounds and turns Qt mouse presses into the
// control's button-down messages.

#include "controls/Controls.h"

#include <QPointer>
#include <QWidget>

class TControlHost : public QWidget {
    Q_OBJECT
public:
    /// Shows Control (not owned) at its bounds inside parent. The widget is
    /// resized with the control and the control with the widget; with an
    /// Align other than alNone it follows the parent widget's client area.
    explicit TControlHost(TGraphicControl* Control, QWidget* parent = nullptr);
    ~TControlHost() override;

    TGraphicControl* Control() const { return FControl.data(); }

    /// The key-state flags (MK_...) of buttons held and Shift / Ctrl.
    static std::int32_t KeysOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fFollowControl();
    void fAlignInParent();
    void fShowPopupMenu(const QPoint& globalPos);

    QPointer<TGraphicControl> FControl;
    bool FNeedsPaint = true;  ///< the control is to paint before it is shown
    bool FPainting = false;   ///< inside paintEvent: drawing needs no new update
    bool FSyncing = false;    ///< bounds are being copied one way
};
