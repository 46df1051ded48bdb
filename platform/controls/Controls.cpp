/*
 * Implements controls without any widget: bounds, colour inheritance, message handling, menus and
 * the drawing surface. A message goes from Perform to Dispatch, which looks up its handler by
 * number; the default button handlers end in OnMouseDown. SetBounds stores the values, then calls
 * BoundsChanged and last the host's callback, so the surface already has its new size when the
 * host hears of it. Parent and child links are weak and express no ownership, and colour changes
 * run down them recursively.
 */
#include "controls/Controls.h"

#include <algorithm>
#include <limits>

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

TWMMouse TWMMouse::FromMessage(const TMessage& m)
{
    TWMMouse mouse;
    mouse.Msg = m.Msg;
    mouse.Keys = static_cast<std::int32_t>(m.WParam);
    // Only the low 32 bits carry the position.
    const auto packed = static_cast<std::uint32_t>(m.LParam);
    // The signed 16-bit cast restores negative positions: 0xFFFB becomes -5.
    mouse.XPos = static_cast<std::int16_t>(packed & 0xFFFFu);
    mouse.YPos = static_cast<std::int16_t>(packed >> 16);
    mouse.Result = m.Result;
    return mouse;
}

void TWMMouse::ToMessage(TMessage& m) const
{
    // Only Result travels back; a handler's changes to keys or position do not reach the message.
    m.Result = Result;
}

std::intptr_t MakeMouseLParam(int X, int Y)
{
    // Out-of-range values stop at the limits, 40000 becoming 32767. The last cast to unsigned
    // keeps a negative X from spilling sign bits into the Y half: (-1, 2) packs to 0x0002FFFF.
    const auto clamp16 = [](int v) {
        return static_cast<std::uint16_t>(static_cast<std::int16_t>(
            std::clamp(v, int(std::numeric_limits<std::int16_t>::min()), int(std::numeric_limits<std::int16_t>::max()))));
    };
    return static_cast<std::intptr_t>(static_cast<std::uint32_t>(clamp16(X))
                                      | (static_cast<std::uint32_t>(clamp16(Y)) << 16));
}

// ---------------------------------------------------------------------------
// Pop-up menu
// ---------------------------------------------------------------------------

void TMenuItem::Click()
{
    if (FEnabled && FOnClick)
        FOnClick(this);
}

TMenuItem* TPopupMenu::Add(const QString& Caption, TNotifyEvent OnClick)
{
    // The menu owns the item as its component, while FItems only refers to it weakly. An item
    // destroyed elsewhere leaves an empty slot that Count still includes.
    auto* item = new TMenuItem(this);
    item->setCaption(Caption);
    item->setOnClick(std::move(OnClick));
    FItems.emplace_back(item);
    return item;
}

TMenuItem* TPopupMenu::Items(int Index) const
{
    if (Index < 0 || Index >= Count())
        return nullptr;
    // Can be null even for a valid index, when the item has been destroyed, so callers must test
    // the result.
    return FItems[static_cast<std::size_t>(Index)].data();
}

// ---------------------------------------------------------------------------
// TControl
// ---------------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), FFont(new TFont(this))
{
    // These bindings are defaults: a descendant replaces one by binding the same number again in
    // its own constructor, which runs later.
    BindMouseMessage(WM_LBUTTONDOWN, &TControl::WMLButtonDown);
    BindMouseMessage(WM_RBUTTONDOWN, &TControl::WMRButtonDown);
    BindMouseMessage(WM_MBUTTONDOWN, &TControl::WMMButtonDown);
}

TControl::~TControl()
{
    // The QObject part is still alive here, so the weak pointer in the parent's list still
    // compares equal to this and can be removed. This control's children are not deleted by this
    // step; they lose their parent and keep their colour.
    if (TControl* parent = FParent.data()) {
        auto& siblings = parent->FChildren;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    // Clamped before the comparison, so asking for width -5 on a control already 0 wide counts as
    // no change.
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // Equal bounds end here without callbacks, which also stops a host that writes the same bounds
    // back from looping.
    if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight)
        return;
    FLeft = ALeft;
    FTop = ATop;
    FWidth = AWidth;
    FHeight = AHeight;
    BoundsChanged();
    if (FBoundsNotify)
        FBoundsNotify();
}

void TControl::setParent(TControl* value)
{
    if (value == FParent.data())
        return;
    // Walks up from the new parent; meeting this control would mean a cycle, and the request is
    // then silently ignored. Endless recursion in the colour update is avoided this way.
    for (TControl* p = value; p != nullptr; p = p->Parent()) {
        if (p == this)
            return; // a control cannot lie inside itself
    }
    if (TControl* old = FParent.data()) {
        auto& siblings = old->FChildren;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    FParent = value;
    if (value != nullptr)
        value->FChildren.emplace_back(this);
    // Runs after the link is stored, because it reads the colour from FParent. With a null parent
    // the last colour stays.
    fParentColorChanged();
}

void TControl::setColor(TColor value)
{
    // Cleared even when the colour is unchanged, so setting the parent's current colour still
    // detaches the control from later changes.
    FParentColor = false;
    if (FColor == value)
        return;
    FColor = value;
    // Iterates over a copy, since a child's invalidate callback may add or remove children. The
    // weak pointers in it turn null for children destroyed along the way.
    for (const auto& child : std::vector<QPointer<TControl>>(FChildren)) {
        if (TControl* c = child.data())
            c->fParentColorChanged();
    }
    Invalidate();
}

void TControl::setParentColor(bool value)
{
    FParentColor = value;
    // With false this returns early and the present colour is kept.
    fParentColorChanged();
}

void TControl::fParentColorChanged()
{
    // Following the parent bypasses setColor, as the parent's colour is not
    // this control's own choice; the control is only asked to redraw later.
    if (!FParentColor || FParent.isNull() || FParent->Color() == FColor)
        return;
    // The new colour is stored before the children are told, as they read it from here. A child
    // that has its own colour, or already has this one, ends the recursion on its branch.
    FColor = FParent->Color();
    for (const auto& child : std::vector<QPointer<TControl>>(FChildren)) {
        if (TControl* c = child.data())
            c->fParentColorChanged();
    }
    Invalidate();
}

void TControl::setFont(TFont* value)
{
    // The values are copied into the control's own font; the caller's object is not kept, and null
    // leaves the font as it is.
    if (value != nullptr)
        FFont->Assign(*value);
}

// Only computes the rectangle; the caller applies it with SetBounds. With alBottom and height 20,
// a client area of 0, 0, 300, 200 gives 0, 180, 300, 200.
TRect TControl::AlignedBounds(const TRect& ParentClient) const
{
    const TRect& p = ParentClient;
    switch (FAlign) {
    case alTop: return Rect(p.Left, p.Top, p.Right, p.Top + FHeight);
    case alBottom: return Rect(p.Left, p.Bottom - FHeight, p.Right, p.Bottom);
    case alLeft: return Rect(p.Left, p.Top, p.Left + FWidth, p.Bottom);
    case alRight: return Rect(p.Right - FWidth, p.Top, p.Right, p.Bottom);
    case alClient: return p;
    case alNone: break;
    }
    return Rect(FLeft, FTop, FLeft + FWidth, FTop + FHeight);
}

void TControl::Dispatch(TMessage& Message)
{
    const auto it = FHandlers.find(Message.Msg);
    if (it == FHandlers.end()) {
        DefaultHandler(Message);
        return;
    }
    // A copy: the handler may rebind its own message while it runs.
    const auto handler = it->second;
    handler(Message);
}

std::intptr_t TControl::Perform(std::uint32_t Msg, std::uintptr_t WParam, std::intptr_t LParam)
{
    TMessage m;
    m.Msg = Msg;
    m.WParam = WParam;
    m.LParam = LParam;
    // Handlers run before this returns, and Result stays 0 unless one sets it.
    Dispatch(m);
    return m.Result;
}

void TControl::Repaint() {}

void TControl::Invalidate()
{
    if (FInvalidateNotify)
        FInvalidateNotify();
}

void TControl::BindMessage(std::uint32_t Msg, std::function<void(TMessage&)> Handler)
{
    // One handler per number: binding replaces the earlier one instead of chaining to it.
    FHandlers[Msg] = std::move(Handler);
}

void TControl::DefaultHandler(TMessage&) {}

void TControl::WMLButtonDown(TWMMouse& Message)
{
    fMouseDown(mbLeft, Message);
}

void TControl::WMRButtonDown(TWMMouse& Message)
{
    fMouseDown(mbRight, Message);
}

void TControl::WMMButtonDown(TWMMouse& Message)
{
    fMouseDown(mbMiddle, Message);
}

void TControl::fMouseDown(TMouseButton Button, const TWMMouse& Message)
{
    if (FOnMouseDown)
        FOnMouseDown(this, Button, Message.Keys, Message.XPos, Message.YPos);
}

// ---------------------------------------------------------------------------
// TGraphicControl
// ---------------------------------------------------------------------------

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

TGraphicControl::~TGraphicControl() = default;

void TGraphicControl::fSetSurfaceNotify(std::function<void()> notify)
{
    FSurface.Canvas().fSetSurfaceNotify(std::move(notify));
}

void TGraphicControl::BoundsChanged()
{
    // A pure move ends here: the surface is kept and no repaint is requested.
    if (FSurface.Width() == Width() && FSurface.Height() == Height())
        return;
    // The area a resize adds shows the control's colour, whatever brush the
    // drawing code left on the canvas.
    TBrush& brush = FSurface.Canvas().Brush();
    const TColor saved = brush.Color;
    // The control's colour is lent to the brush for the SetSize call only, and the saved one is
    // put back afterwards so that later drawing is unaffected.
    brush.Color = Color();
    FSurface.SetSize(Width(), Height());
    brush.Color = saved;
    // Asked for after the resize, so that a host's next Paint draws at the new size.
    Invalidate();
}
