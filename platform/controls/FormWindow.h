#pragma once
// A top-level window built from a stored description: caption, outer
// bounds, colour, font, key preview, and the create and key-down events.

#include "Classes.h"
#include "graphics/Graphics.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

/// Shift, Alt and Ctrl held with a key (ssShift | ssCtrl ...).
using TShiftState = std::uint8_t;
constexpr TShiftState ssShift = 1;
constexpr TShiftState ssAlt = 2;
constexpr TShiftState ssCtrl = 4;

/// The key-down event: sender, the virtual key code (37..40 the arrow keys,
/// 'A'..'Z', '0'..'9', VK_RETURN 13, ...; a handler that sets it to 0 keeps
/// the key from the focused control) and the shift state.
using TKeyEvent = std::function<void(TObject* Sender, std::uint16_t& Key, TShiftState Shift)>;

/// The virtual key code of a Qt key, 0 for keys without one.
std::uint16_t VirtualKeyOf(int QtKey);

/// A top-level window. Its components (the non-visual ones and the display
/// controls) are owned by ComponentOwner, which the window frees first when
/// it is destroyed, before its widgets.
class TForm : public QWidget {
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    QString Caption() const { return windowTitle(); }
    void setCaption(const QString& value) { setWindowTitle(value); }

    /// Outer bounds, frame included. The client area is the outer size less
    /// a classic window frame: a 4-pixel border on every side and a 19-pixel
    /// caption bar (kFrameBorder, kCaptionHeight).
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    static constexpr int kFrameBorder = 4;
    static constexpr int kCaptionHeight = 19;

    /// The background colour (system colours resolved through the palette).
    void setColor(TColor value);
    TColor Color() const { return FColor; }

    /// With KeyPreview the window's OnKeyDown sees every key pressed in it
    /// before the focused control does.
    bool KeyPreview() const { return FKeyPreview; }
    void setKeyPreview(bool value) { FKeyPreview = value; }
    const TKeyEvent& OnKeyDown() const { return FOnKeyDown; }
    void setOnKeyDown(TKeyEvent value) { FOnKeyDown = std::move(value); }
    const TNotifyEvent& OnCreate() const { return FOnCreate; }
    void setOnCreate(TNotifyEvent value) { FOnCreate = std::move(value); }

    /// The owner of the window's components.
    TComponent* ComponentOwner() const { return FComponents; }

    /// Builds Qt's focus chain from the tab orders of the controls: within a
    /// parent by TabOrder (controls without one after the others, in creation
    /// order), a control followed by its own children.
    void ApplyTabOrder();

protected:
    /// Runs OnCreate; a descendant calls it once its components are loaded.
    void DoCreate();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TComponent* FComponents;
    TColor FColor = clBtnFace;
    bool FKeyPreview = false;
    TKeyEvent FOnKeyDown;
    TNotifyEvent FOnCreate;
};
