// Controls: bounds and surface, the parent-colour rule, alignment, message
// dispatch, and the QWidget host that shows a control and feeds it presses.
#include "controls/ControlHost.h"
#include "controls/Controls.h"
#include "controls/Forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <stdexcept>

namespace {

/// A graphic control that records what reaches it.
class TProbeControl : public TGraphicControl {
public:
    explicit TProbeControl(TComponent* owner = nullptr) : TGraphicControl(owner)
    {
        // Only the left button is bound here, so the other buttons show the handling of the base
        // class.
        BindMouseMessage(WM_LBUTTONDOWN, &TProbeControl::LeftDown);
    }
    // The count tells a real Paint from the host merely showing the surface again, and the colour
    // tells which Paint the pixels come from.
    void Paint() override
    {
        ++Paints;
        Canvas().Brush().Color = PaintColour;
        Canvas().FillRect(GetClientRect());
    }
    // Counts the writes that pass through the virtual setter, so that a test can tell them from a
    // colour taken over from the parent.
    void setColor(TColor value) override
    {
        ++ColorWrites;
        TGraphicControl::setColor(value);
    }

    int Paints = 0;
    int ColorWrites = 0;
    TColor PaintColour = clRed;
    std::vector<TWMMouse> Presses;
    std::vector<std::uint32_t> Unhandled;
    std::function<void()> OnLeft;

protected:
    // Keeps the number of a message that no handler took and passes it no further.
    void DefaultHandler(TMessage& m) override { Unhandled.push_back(m.Msg); }

private:
    // Records the press before calling the hook, so a hook that throws leaves the press on record
    // but skips the inherited handling, and with it OnMouseDown.
    void LeftDown(TWMMouse& m)
    {
        Presses.push_back(m);
        if (OnLeft)
            OnLeft();
        TGraphicControl::WMLButtonDown(m); // the inherited handling
    }
};

} // namespace

TEST(TControlTest, MouseMessagesCarryKeysAndSignedClientPositions)
{
    TProbeControl c;
    std::vector<std::tuple<TMouseButton, int, int, int>> downs;
    c.setOnMouseDown([&](TObject* sender, TMouseButton b, std::int32_t keys, int x, int y) {
        EXPECT_EQ(&c, sender);
        downs.emplace_back(b, keys, x, y);
    });
    // The position travels as two 16-bit halves, and -5 must come back negative: read as unsigned
    // it would be 65531.
    c.Perform(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MakeMouseLParam(-5, 300));
    ASSERT_EQ(1u, c.Presses.size());
    EXPECT_EQ(WM_LBUTTONDOWN, c.Presses[0].Msg);
    EXPECT_EQ(MK_LBUTTON | MK_SHIFT, c.Presses[0].Keys);
    EXPECT_EQ(-5, c.Presses[0].XPos);
    EXPECT_EQ(300, c.Presses[0].YPos);
    // Cutting off the high bits instead of clamping would turn 40000 into -25536 and -40000 into
    // 25536.
    c.Perform(WM_RBUTTONDOWN, MK_RBUTTON, MakeMouseLParam(40000, -40000)); // clamped to 16 bits
    // Nothing handles this number, so it must end in DefaultHandler, and be the only message
    // there.
    c.Perform(0x0400, 0, 0);
    ASSERT_EQ(2u, downs.size());
    EXPECT_EQ(std::make_tuple(mbLeft, MK_LBUTTON | MK_SHIFT, -5, 300), downs[0]);
    EXPECT_EQ(std::make_tuple(mbRight, MK_RBUTTON, 32767, -32768), downs[1]);
    EXPECT_EQ(std::vector<std::uint32_t>({0x0400}), c.Unhandled);
}

TEST(TControlTest, ColourFollowsTheParentUntilItIsSet)
{
    TControl parent;
    EXPECT_EQ(clWindow, parent.Color());
    TProbeControl child;
    TProbeControl grandchild;
    parent.setColor(RGB(1, 1, 1));
    // The parent already has its colour here, so the child must take it over on being attached,
    // and the grandchild in turn from the child.
    child.setParent(&parent);
    grandchild.setParent(&child);
    EXPECT_EQ(RGB(1, 1, 1), child.Color());
    EXPECT_EQ(RGB(1, 1, 1), grandchild.Color());
    parent.setColor(RGB(2, 2, 2));
    EXPECT_EQ(RGB(2, 2, 2), child.Color());
    EXPECT_EQ(RGB(2, 2, 2), grandchild.Color());
    // Following the parent does not pass through the colour writer.
    EXPECT_EQ(0, child.ColorWrites);

    // An own colour ends the following: the grandchild now takes its colour from the child, and
    // the parent's next change stops at the child.
    child.setColor(RGB(3, 3, 3));
    EXPECT_FALSE(child.ParentColor());
    EXPECT_EQ(RGB(3, 3, 3), grandchild.Color());
    parent.setColor(RGB(4, 4, 4));
    EXPECT_EQ(RGB(3, 3, 3), child.Color());
    // Following again takes up the parent's present colour at once, without waiting for its next
    // change, and hands it on to the grandchild.
    child.setParentColor(true);
    EXPECT_EQ(RGB(4, 4, 4), child.Color());
    EXPECT_EQ(RGB(4, 4, 4), grandchild.Color());

    {
        TControl gone;
        // The parent dies first at the end of this block and must clear the child's pointer to it.
        child.setParent(&gone);
    }
    EXPECT_EQ(nullptr, child.Parent());
    // The grandchild's parent is the child, so this would close a loop. The call does not throw;
    // the parent simply stays null.
    child.setParent(&grandchild); // a cycle is refused
    EXPECT_EQ(nullptr, child.Parent());
}

TEST(TControlTest, AlignedBounds)
{
    TControl c;
    c.SetBounds(5, 6, 30, 20);
    const TRect parent = Rect(0, 0, 200, 100);
    // Computed from the control's own 30 x 20 and the parent's 200 x 100: alBottom starts at 100 -
    // 20 = 80, alRight at 200 - 30 = 170. The same control serves all cases, so none of them may
    // change its stored size.
    const std::pair<TAlign, TRect> cases[] = {
        {alNone, Rect(5, 6, 35, 26)},     {alTop, Rect(0, 0, 200, 20)},    {alBottom, Rect(0, 80, 200, 100)},
        {alLeft, Rect(0, 0, 30, 100)},    {alRight, Rect(170, 0, 200, 100)}, {alClient, parent}};
    for (const auto& [align, expected] : cases) {
        c.setAlign(align);
        EXPECT_EQ(expected, c.AlignedBounds(parent)) << int(align);
    }
}

TEST(TGraphicControlTest, SurfaceFollowsTheSizeKeepingItsContent)
{
    TProbeControl c;
    c.setColor(clBlue);
    c.SetBounds(0, 0, 4, 3);
    c.Paint();
    c.Canvas().Brush().Color = clLime; // whatever brush drawing left behind
    // Growing from 4 x 3 to 6 x 4 keeps the red pixels, (3, 2) being the last of them. The new
    // column and row take the control's colour, blue, and not the lime of the brush.
    c.SetBounds(0, 0, 6, 4);
    EXPECT_EQ(6, c.Surface().width());
    EXPECT_EQ(clRed, c.Canvas().Pixels(3, 2));
    EXPECT_EQ(clBlue, c.Canvas().Pixels(4, 2));
    EXPECT_EQ(clBlue, c.Canvas().Pixels(0, 3));
    // A negative width becomes 0, and painting on the empty surface must do nothing rather than
    // fail.
    c.setWidth(-1);
    EXPECT_EQ(0, c.Width());
    EXPECT_NO_THROW(c.Paint());
}

TEST(TControlHostTest, ShowsTheSurfaceAndRepaintsWhenTheControlDraws)
{
    TProbeControl c;
    c.SetBounds(3, 4, 20, 10);
    QWidget window;
    window.resize(100, 100);
    TControlHost host(&c, &window);
    window.show();
    EXPECT_EQ(QRect(3, 4, 20, 10), host.geometry());
    QImage shown = host.grab().toImage();
    EXPECT_EQ(1, c.Paints); // the first showing paints the control
    EXPECT_EQ(clRed, QRgbToColor(shown.pixel(5, 5)));

    // Drawing on the canvas shows without another Paint.
    c.Canvas().Brush().Color = clBlue;
    // Only the 2 x 2 corner turns blue; (5, 5) stays red, which shows that the earlier painting
    // was kept.
    c.Canvas().FillRect(Rect(0, 0, 2, 2));
    shown = host.grab().toImage();
    EXPECT_EQ(1, c.Paints);
    EXPECT_EQ(clBlue, QRgbToColor(shown.pixel(1, 1)));
    EXPECT_EQ(clRed, QRgbToColor(shown.pixel(5, 5)));

    // Bounds go both ways.
    c.SetBounds(10, 10, 30, 15);
    EXPECT_EQ(QRect(10, 10, 30, 15), host.geometry());
    // The other direction: the widget's new size is written back to the control.
    host.resize(40, 12);
    EXPECT_EQ(40, c.Width());
    EXPECT_EQ(12, c.Height());
    c.PaintColour = clLime;
    shown = host.grab().toImage();
    EXPECT_EQ(2, c.Paints); // a resize asks for a new Paint
    // (39, 11) is the last pixel of the 40 x 12 surface, so the new Paint covered the enlarged
    // area too.
    EXPECT_EQ(clLime, QRgbToColor(shown.pixel(39, 11)));

    c.setAlign(alClient);
    window.resize(120, 90);
    // Delivers any events still waiting in the queue before the sizes are read.
    QApplication::sendPostedEvents();
    EXPECT_EQ(120, c.Width());
    EXPECT_EQ(90, c.Height());
}

TEST(TControlHostTest, MousePressesBecomeMessagesWithKeyFlags)
{
    TProbeControl c;
    c.SetBounds(0, 0, 50, 50);
    TControlHost host(&c);
    host.show();
    std::vector<std::pair<TMouseButton, std::int32_t>> downs;
    c.setOnMouseDown([&](TObject*, TMouseButton b, std::int32_t keys, int, int) { downs.emplace_back(b, keys); });
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
    QTest::mouseClick(&host, Qt::LeftButton, Qt::ShiftModifier, QPoint(7, 9));
    QTest::mouseClick(&host, Qt::LeftButton, Qt::ControlModifier, QPoint(7, 9));
    QTest::mouseClick(&host, Qt::MiddleButton, Qt::NoModifier, QPoint(1, 1));
    // A click is a press and a release, but only presses count. The middle click is missing here
    // because the probe binds the left button alone; OnMouseDown sees all four.
    ASSERT_EQ(3u, c.Presses.size());
    EXPECT_EQ(MK_LBUTTON, c.Presses[0].Keys);
    EXPECT_EQ(7, c.Presses[0].XPos);
    EXPECT_EQ(9, c.Presses[0].YPos);
    EXPECT_EQ(MK_LBUTTON | MK_SHIFT, c.Presses[1].Keys);
    EXPECT_EQ(MK_LBUTTON | MK_CONTROL, c.Presses[2].Keys);
    ASSERT_EQ(4u, downs.size());
    EXPECT_EQ(std::make_pair(mbMiddle, MK_MBUTTON), downs[3]);

    // Another button already down.
    QTest::mousePress(&host, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    // The right button is still held, so the left press must carry both flags. The right press
    // itself adds nothing to Presses.
    QTest::mousePress(&host, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(&host, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    QTest::mouseRelease(&host, Qt::RightButton, Qt::NoModifier, QPoint(2, 2));
    ASSERT_EQ(4u, c.Presses.size());
    EXPECT_EQ(MK_LBUTTON | MK_RBUTTON, c.Presses[3].Keys);
    EXPECT_EQ(MK_LBUTTON | MK_RBUTTON | MK_SHIFT | MK_CONTROL | MK_MBUTTON,
              TControlHost::KeysOf(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton,
                                   Qt::ShiftModifier | Qt::ControlModifier));
}

TEST(TControlHostTest, ErrorsOfAHandlerGoToTheApplication)
{
    TProbeControl c;
    c.SetBounds(0, 0, 20, 20);
    TControlHost host(&c);
    host.show();
    // Qt does not support exceptions leaving an event handler, so the host has to catch this one
    // and hand it to the application object.
    c.OnLeft = [] { throw std::runtime_error("refused"); };
    std::vector<std::string> errors;
    Application.OnException = [&](const std::exception& e) { errors.emplace_back(e.what()); };
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // Application outlives this test, while the handler refers to the local list, so it must be
    // taken off again.
    Application.OnException = nullptr;
    EXPECT_EQ(std::vector<std::string>({"refused"}), errors);
}

TEST(TControlHostTest, RightPressShowsThePopupMenu)
{
    TProbeControl c;
    c.SetBounds(0, 0, 40, 40);
    TPopupMenu menu;
    int chosen = 0;
    menu.Add(QStringLiteral("First"));
    TMenuItem* second = menu.Add(QStringLiteral("Second"), [&](TObject* sender) {
        EXPECT_EQ(menu.Items(1), sender);
        ++chosen;
    });
    c.setPopupMenu(&menu);
    TControlHost host(&c);
    host.show();
    QTest::mouseClick(&host, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    // The menu is made as a child of the host and is still there after the click, so showing it
    // must not block until a choice is made.
    auto* shown = host.findChild<QMenu*>();
    ASSERT_NE(nullptr, shown);
    ASSERT_EQ(2, shown->actions().size());
    EXPECT_EQ(QStringLiteral("First"), shown->actions()[0]->text());
    shown->actions()[1]->trigger();
    EXPECT_EQ(1, chosen);
    // A disabled item ignores Click, so the count stays at 1; an index past the last item gives
    // null.
    second->setEnabled(false);
    second->Click();
    EXPECT_EQ(1, chosen);
    EXPECT_EQ(nullptr, menu.Items(2));
}

TEST(TControlHostTest, ControlDestroyedFirstLeavesAnEmptyHost)
{
    auto* c = new TProbeControl;
    c->SetBounds(0, 0, 10, 10);
    TControlHost host(c);
    host.show();
    // The host must forget the control as it dies; otherwise the grab and the click below would
    // reach a deleted object.
    delete c;
    EXPECT_EQ(nullptr, host.Control());
    EXPECT_NO_THROW(host.grab());
    QTest::mouseClick(&host, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
}
