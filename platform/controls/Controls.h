#pragma once
// Controls: position and size, colour with the parent-colour rule, font,
// pop-up menu, alignment, mouse messages dispatched by number, and the
// graphic control that draws on a surface of its own. Free of Qt Widgets;
// a QWidget shows a control through TControlHost (ControlHost.h).

#include "Classes.h"
#include "graphics/Graphics.h"

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr std::uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr std::uint32_t WM_MBUTTONDOWN = 0x0207;

/// Key-state flags of a mouse message.
constexpr std::int32_t MK_LBUTTON = 1;
constexpr std::int32_t MK_RBUTTON = 2;
constexpr std::int32_t MK_SHIFT = 4;
constexpr std::int32_t MK_CONTROL = 8;
constexpr std::int32_t MK_MBUTTON = 16;

/// A message as dispatched: its number, two parameters and the result.
struct TMessage {
    std::uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
};

/// A mouse message: the key-state flags and the position in client pixels
/// (16-bit signed, packed into LParam as low word X, high word Y).
struct TWMMouse {
    std::uint32_t Msg = 0;
    std::int32_t Keys = 0;
    std::int16_t XPos = 0;
    std::int16_t YPos = 0;
    std::intptr_t Result = 0;

    static TWMMouse FromMessage(const TMessage& m);
    void ToMessage(TMessage& m) const;
};

/// LParam of a mouse message at (X, Y); positions outside the 16-bit range
/// are clamped to it.
std::intptr_t MakeMouseLParam(int X, int Y);

// ---------------------------------------------------------------------------
// Pop-up menu
// ---------------------------------------------------------------------------

/// One command of a pop-up menu.
class TMenuItem : public TComponent {
    Q_OBJECT
public:
    explicit TMenuItem(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
    QString Caption() const { return FCaption; }
    void setCaption(const QString& value) { FCaption = value; }
    bool Enabled() const { return FEnabled; }
    void setEnabled(bool value) { FEnabled = value; }
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void setOnClick(TNotifyEvent value) { FOnClick = std::move(value); }
    /// Raises OnClick with the item as sender, when enabled.
    void Click();

private:
    QString FCaption;
    bool FEnabled = true;
    TNotifyEvent FOnClick;
};

/// The menu a control shows on a right-button press. It owns its items.
class TPopupMenu : public TComponent {
    Q_OBJECT
public:
    explicit TPopupMenu(TComponent* AOwner = nullptr) : TComponent(AOwner) {}
    /// Creates an item owned by the menu, appended at the end.
    TMenuItem* Add(const QString& Caption, TNotifyEvent OnClick = {});
    int Count() const { return static_cast<int>(FItems.size()); }
    /// Item Index, or nil outside 0 .. Count - 1.
    TMenuItem* Items(int Index) const;

private:
    std::vector<QPointer<TMenuItem>> FItems;
};

// ---------------------------------------------------------------------------
// TControl
// ---------------------------------------------------------------------------

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };

enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };

/// The mouse-down event: sender, button, key-state flags (MK_...), position.
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, std::int32_t Keys, int X, int Y)>;

/// A visual control: bounds in its parent's pixels, a background colour, a
/// font, an optional pop-up menu, an alignment, and handlers bound to
/// message numbers. The parent (a control, not the owner) only lends its
/// colour: while ParentColor is set, Color follows the parent's colour.
class TControl : public TComponent {
    Q_OBJECT
    Q_PROPERTY(int Left READ Left WRITE setLeft)
    Q_PROPERTY(int Top READ Top WRITE setTop)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(int Height READ Height WRITE setHeight)

public:
    /// 0, 0, 0 x 0; Color clWindow with ParentColor set; no parent.
    explicit TControl(TComponent* AOwner = nullptr);
    ~TControl() override;

    int Left() const { return FLeft; }
    void setLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
    int Top() const { return FTop; }
    void setTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
    int Width() const { return FWidth; }
    void setWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
    int Height() const { return FHeight; }
    void setHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
    /// Moves and sizes the control; negative sizes count as 0.
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    /// (0, 0, Width, Height).
    TRect GetClientRect() const { return Rect(0, 0, FWidth, FHeight); }
    TRect ClientRect() const { return GetClientRect(); }

    /// The control whose colour this one follows while ParentColor is set.
    TControl* Parent() const { return FParent.data(); }
    /// Sets the parent; with ParentColor the colour is taken from it at once.
    void setParent(TControl* value);

    TColor Color() const { return FColor; }
    /// Stores the colour and clears ParentColor; children that follow this
    /// control's colour take it too. Descendants that redraw override it and
    /// call this version.
    virtual void setColor(TColor value);
    bool ParentColor() const { return FParentColor; }
    /// Setting it takes the parent's colour at once (without setColor).
    void setParentColor(bool value);

    TFont* Font() const { return FFont; }
    /// Copies the font.
    void setFont(TFont* value);
    TPopupMenu* PopupMenu() const { return FPopupMenu.data(); }
    void setPopupMenu(TPopupMenu* value) { FPopupMenu = value; }
    TAlign Align() const { return FAlign; }
    void setAlign(TAlign value) { FAlign = value; }
    /// The bounds this control takes inside a parent client area by its
    /// Align (alNone keeps the current bounds).
    TRect AlignedBounds(const TRect& ParentClient) const;

    const TMouseEvent& OnMouseDown() const { return FOnMouseDown; }
    void setOnMouseDown(TMouseEvent value) { FOnMouseDown = std::move(value); }

    /// Delivers a message to the handler bound to its number, or to
    /// DefaultHandler when none is.
    void Dispatch(TMessage& Message);
    /// Builds a message, dispatches it and returns its Result.
    std::intptr_t Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam);

    /// Redraws the control now (on its own surface).
    virtual void Repaint();
    /// Asks the host to redraw the control when it next paints; without a
    /// host nothing happens until Repaint.
    void Invalidate();

    /// Host support: told after every change of the bounds.
    void fSetBoundsNotify(std::function<void()> notify) { FBoundsNotify = std::move(notify); }
    /// Host support: told when the control asks to be redrawn later.
    void fSetInvalidateNotify(std::function<void()> notify) { FInvalidateNotify = std::move(notify); }

protected:
    /// Binds a handler to a message number, replacing the one bound before.
    /// A handler that extends the inherited one calls it by name.
    void BindMessage(std::uint32_t Msg, std::function<void(TMessage&)> Handler);
    /// Binds a handler that takes the message as a mouse message.
    template <class C>
    void BindMouseMessage(std::uint32_t Msg, void (C::*Handler)(TWMMouse&))
    {
        C* self = static_cast<C*>(this);
        BindMessage(Msg, [self, Handler](TMessage& m) {
            TWMMouse mouse = TWMMouse::FromMessage(m);
            (self->*Handler)(mouse);
            mouse.ToMessage(m);
        });
    }
    /// Messages without a handler end here; does nothing.
    virtual void DefaultHandler(TMessage& Message);

    // The handlers of the button-down messages: raise OnMouseDown.
    void WMLButtonDown(TWMMouse& Message);
    void WMRButtonDown(TWMMouse& Message);
    void WMMButtonDown(TWMMouse& Message);

    /// Called after the bounds changed.
    virtual void BoundsChanged() {}

private:
    void fParentColorChanged();
    void fMouseDown(TMouseButton Button, const TWMMouse& Message);

    int FLeft = 0;
    int FTop = 0;
    int FWidth = 0;
    int FHeight = 0;
    TColor FColor = clWindow;
    bool FParentColor = true;
    QPointer<TControl> FParent;
    std::vector<QPointer<TControl>> FChildren;
    TFont* FFont; // owned (QObject child)
    QPointer<TPopupMenu> FPopupMenu;
    TAlign FAlign = alNone;
    TMouseEvent FOnMouseDown;
    std::map<std::uint32_t, std::function<void(TMessage&)>> FHandlers;
    std::function<void()> FBoundsNotify;
    std::function<void()> FInvalidateNotify;
};

// ---------------------------------------------------------------------------
// TGraphicControl
// ---------------------------------------------------------------------------

/// A control that draws on a surface of its own, as large as the control,
/// through Canvas; drawing shows at once in the control's host. A resize
/// keeps the surface's content in the top-left corner and fills the new
/// area with Color.
class TGraphicControl : public TControl {
    Q_OBJECT
public:
    explicit TGraphicControl(TComponent* AOwner = nullptr);
    ~TGraphicControl() override;

    TCanvas& Canvas() { return FSurface.Canvas(); }
    /// The surface as drawn so far.
    const QImage& Surface() { return FSurface.Image(); }

    /// Draws the control on its canvas; this version draws nothing.
    virtual void Paint() {}
    /// Paint.
    void Repaint() override { Paint(); }

    /// Host support: told after every drawing operation on the surface.
    void fSetSurfaceNotify(std::function<void()> notify);

protected:
    void BoundsChanged() override;

private:
    TBitmap FSurface;
};
