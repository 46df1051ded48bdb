// Colours, the canvas's drawing operations pixel by pixel, and bitmaps.
#include "graphics/Graphics.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPalette>

#include <set>

namespace {

/// A bitmap of the size, filled with the colour.
void Fresh(TBitmap& b, int w, int h, TColor fill = clWhite)
{
    // Set before the size, because SetSize fills new area with the brush colour of that moment.
    // The brush keeps this colour afterwards, and pixels the bitmap already had would not be
    // refilled.
    b.Canvas().Brush().Color = fill;
    b.SetSize(w, h);
}

/// The pixels of the bitmap as one character each: the key colours by
/// their letter, anything else as '?'.
std::vector<std::string> Picture(TBitmap& b, const std::vector<std::pair<TColor, char>>& keys)
{
    // One string for each row, top row first, so that an expected value reads like the picture
    // itself.
    std::vector<std::string> rows;
    for (int y = 0; y < b.Height(); ++y) {
        std::string row;
        for (int x = 0; x < b.Width(); ++x) {
            const TColor p = b.Canvas().Pixels(x, y);
            char c = '?';
            for (const auto& [colour, letter] : keys)
                if (colour == p)
                    c = letter;
            row += c;
        }
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(TColorTest, RGBPutsRedInTheLowByteAndTakesEachIntensityModulo256)
{
    EXPECT_EQ(0x030201, RGB(1, 2, 3));
    EXPECT_EQ(RGB(255, 0, 0), clRed);
    EXPECT_EQ(RGB(0, 0, 255), clBlue);
    EXPECT_EQ(0xFF0000, clBlue);
    EXPECT_EQ(RGB(255, 255, 255), clWhite);
    EXPECT_EQ(RGB(0, 0, 0), clBlack);
    EXPECT_EQ(RGB(1, 2, 3), RGB(257, 258, 259));
    // -1 wraps to 255 and 256 to 0, so no intensity spills into its neighbour's byte.
    EXPECT_EQ(RGB(255, 0, 0), RGB(-1, 256, 0));
    EXPECT_EQ(1, GetRValue(RGB(1, 2, 3)));
    EXPECT_EQ(2, GetGValue(RGB(1, 2, 3)));
    EXPECT_EQ(3, GetBValue(RGB(1, 2, 3)));
}

TEST(TColorTest, SystemColoursFollowTheApplicationPalette)
{
    EXPECT_EQ(static_cast<TColor>(0x80000005u), clWindow);
    EXPECT_EQ(static_cast<TColor>(0x8000000Fu), clBtnFace);
    EXPECT_EQ(static_cast<TColor>(0x80000008u), clWindowText);
    // The palette belongs to the whole application, so it is put back below for the tests that
    // follow.
    const QPalette saved = QGuiApplication::palette();
    QPalette p = saved;
    p.setColor(QPalette::Base, QColor(1, 2, 3));
    p.setColor(QPalette::Text, QColor(4, 5, 6));
    p.setColor(QPalette::Button, QColor(7, 8, 9));
    QGuiApplication::setPalette(p);
    EXPECT_EQ(RGB(1, 2, 3), ColorToRGB(clWindow));
    EXPECT_EQ(RGB(4, 5, 6), ColorToRGB(clWindowText));
    EXPECT_EQ(RGB(7, 8, 9), ColorToRGB(clBtnFace));
    // Drawing resolves the colour when it draws.
    TBitmap b;
    Fresh(b, 2, 2, clWindow);
    // The bitmap holds the resolved colour, not the system colour's number.
    EXPECT_EQ(RGB(1, 2, 3), b.Canvas().Pixels(1, 1));
    QGuiApplication::setPalette(saved);
    EXPECT_EQ(RGB(10, 20, 30), ColorToRGB(RGB(10, 20, 30)));
    // For a colour that is not a system colour, the bits above the low 24 are dropped.
    EXPECT_EQ(RGB(10, 20, 30), ColorToRGB(RGB(10, 20, 30) | 0x3000000));
}

TEST(TCanvasTest, FillRectLeavesTheRightAndBottomEdges)
{
    TBitmap b;
    Fresh(b, 6, 5);
    b.Canvas().Brush().Color = clBlue;
    // Covers x 1 to 3 and y 1 to 2, that is 3 x 2 pixels: column 4 and row 3 stay white.
    b.Canvas().FillRect(Rect(1, 1, 4, 3));
    EXPECT_EQ(Picture(b, {{clWhite, '.'}, {clBlue, 'B'}}),
              std::vector<std::string>({"......", ".BBB..", ".BBB..", "......", "......"}));
    // The colour is set after the style on purpose: choosing a colour must not turn a clear brush
    // solid again.
    b.Canvas().Brush().Style = bsClear;
    b.Canvas().Brush().Color = clRed;
    b.Canvas().FillRect(Rect(0, 0, 6, 5));
    EXPECT_EQ(clWhite, b.Canvas().Pixels(0, 0));
}

TEST(TCanvasTest, PolygonFilledWithTheBrushOutlinedWithThePen)
{
    TBitmap b;
    Fresh(b, 7, 7);
    TCanvas& c = b.Canvas();
    c.Brush().Color = clBlue;
    c.Pen().Color = clRed;
    // Unlike the edges of FillRect, the corner points themselves are drawn: the outline runs from
    // 1 to 5 both ways around a 3 x 3 inside. The last side closes without repeating the first
    // point.
    c.Polygon({Point(1, 1), Point(5, 1), Point(5, 5), Point(1, 5)});
    EXPECT_EQ(Picture(b, {{clWhite, '.'}, {clBlue, 'B'}, {clRed, 'R'}}),
              std::vector<std::string>({".......", ".RRRRR.", ".RBBBR.", ".RBBBR.", ".RBBBR.", ".RRRRR.", "......."}));
    c.Brush().Style = bsClear;
    c.Brush().Color = clLime;
    c.Pen().Color = clBlack;
    c.Polygon({Point(1, 1), Point(5, 1), Point(5, 5), Point(1, 5)});
    EXPECT_EQ(clBlue, c.Pixels(3, 3)); // nothing filled
    EXPECT_EQ(clBlack, c.Pixels(5, 3));
}

TEST(TCanvasTest, NoAntialiasingOnSlopes)
{
    TBitmap b;
    Fresh(b, 30, 30);
    TCanvas& c = b.Canvas();
    c.Brush().Color = clBlue;
    c.Pen().Color = clRed;
    c.Polygon({Point(15, 0), Point(29, 7), Point(29, 22), Point(15, 29), Point(0, 22), Point(0, 7)});
    c.Brush().Style = bsClear;
    c.Ellipse(3, 3, 27, 20);
    // Collects the distinct colours of the whole bitmap; a smoothed edge would add mixed ones to
    // the three expected.
    std::set<TColor> seen;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x)
            seen.insert(c.Pixels(x, y));
    EXPECT_EQ(seen, std::set<TColor>({clWhite, clBlue, clRed}));
}

TEST(TCanvasTest, EllipseFitsItsBoxRightAndBottomExcluded)
{
    TBitmap b;
    Fresh(b, 12, 12);
    TCanvas& c = b.Canvas();
    c.Pen().Color = clBlack;
    c.Brush().Color = clBlue;
    c.Ellipse(1, 2, 10, 11);
    // The starting values lie outside the 12 x 12 bitmap, so an ellipse that drew nothing fails
    // the checks below.
    int minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            if (c.Pixels(x, y) != clWhite) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    // The box (1, 2, 10, 11) gives columns 1 to 9 and rows 2 to 10. Row 6 is the middle one, where
    // the outline touches both sides.
    EXPECT_EQ(1, minX);
    EXPECT_EQ(9, maxX);
    EXPECT_EQ(2, minY);
    EXPECT_EQ(10, maxY);
    EXPECT_EQ(clBlue, c.Pixels(5, 6)); // filled with the brush
    EXPECT_EQ(clBlack, c.Pixels(1, 6));
    EXPECT_EQ(clBlack, c.Pixels(9, 6));

    // Wipes the first ellipse while the brush is still solid; with bsClear, FillRect would leave
    // it standing.
    c.Brush().Color = clWhite;
    c.FillRect(Rect(0, 0, 12, 12));
    c.Brush().Style = bsClear;
    c.Ellipse(1, 2, 10, 11);
    EXPECT_EQ(clWhite, c.Pixels(5, 6)); // bsClear: only the outline
    EXPECT_EQ(clBlack, c.Pixels(1, 6));
}

TEST(TCanvasTest, TextRectPutsTheTextTopLeftAtThePointAndClips)
{
    TBitmap b;
    Fresh(b, 60, 30);
    TCanvas& c = b.Canvas();
    c.Font().setColor(clRed);
    c.Font().setSize(12);
    c.Brush().Style = bsClear;
    // Full block characters fill their cells, so the red pixels show where the text begins. Eight
    // of them at this size run past x = 40, which leaves the clipping to end them.
    const QString blocks(8, QChar(0x2588));
    c.TextRect(Rect(0, 0, 40, 30), 10, 5, blocks);
    int minX = 99, maxX = -1, minY = 99;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x) {
            const TColor p = c.Pixels(x, y);
            ASSERT_TRUE(p == clRed || p == clWhite) << x << "," << y; // no background box, no blending
            if (p == clRed) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
            }
        }
    // The small margins leave room for the font's own spacing to the left of and above the glyph.
    EXPECT_GE(minX, 10);
    EXPECT_LE(minX, 11);
    EXPECT_GE(minY, 5);
    EXPECT_LE(minY, 9);
    EXPECT_EQ(39, maxX); // clipped at the rectangle's right edge

    // A solid brush fills the clipping rectangle first.
    c.Brush().Style = bsSolid;
    c.Brush().Color = clBlue;
    // The empty text leaves only the background: columns 45 to 59 and rows 0 to 9 turn blue, and
    // row 10 lies just outside.
    c.TextRect(Rect(45, 0, 60, 10), 45, 0, QString());
    EXPECT_EQ(clBlue, c.Pixels(45, 0));
    EXPECT_EQ(clBlue, c.Pixels(59, 9));
    EXPECT_EQ(clWhite, c.Pixels(59, 10));
}

TEST(TCanvasTest, StretchDrawCopiesOrScalesTheWholeBitmap)
{
    TBitmap src;
    Fresh(src, 2, 2);
    src.Canvas().Brush().Color = clRed;
    src.Canvas().FillRect(Rect(0, 0, 1, 1));
    src.Canvas().Brush().Color = clBlue;
    src.Canvas().FillRect(Rect(1, 1, 2, 2));
    TBitmap dst;
    Fresh(dst, 6, 5, clBlack);
    // The target is 4 x 4, so each source pixel becomes a sharp 2 x 2 block, with no blending in
    // between.
    dst.Canvas().StretchDraw(Rect(1, 1, 5, 5), src);
    EXPECT_EQ(Picture(dst, {{clWhite, '.'}, {clBlue, 'B'}, {clRed, 'R'}, {clBlack, 'k'}}),
              std::vector<std::string>({"kkkkkk", "kRR..k", "kRR..k", "k..BBk", "k..BBk"}));
    // A target of the source's own size is a plain copy, one pixel to one.
    dst.Canvas().StretchDraw(Rect(4, 0, 6, 2), src);
    EXPECT_EQ(clRed, dst.Canvas().Pixels(4, 0));
    EXPECT_EQ(clBlue, dst.Canvas().Pixels(5, 1));
}

TEST(TCanvasTest, EveryDrawingOperationRaisesOnChange)
{
    TBitmap src;
    Fresh(src, 2, 2);
    TBitmap b;
    Fresh(b, 10, 10);
    int changes = 0;
    // Attached after Fresh, so its filling is not counted. Five calls must give five changes: a
    // TextRect that both fills and writes reports once.
    b.Canvas().OnChange = [&](TObject*) { ++changes; };
    b.Canvas().FillRect(Rect(0, 0, 2, 2));
    b.Canvas().Polygon({Point(0, 0), Point(3, 0), Point(3, 3)});
    b.Canvas().Ellipse(0, 0, 4, 4);
    b.Canvas().TextRect(Rect(0, 0, 5, 5), 0, 0, QStringLiteral("a"));
    b.Canvas().StretchDraw(Rect(0, 0, 4, 4), src);
    EXPECT_EQ(5, changes);
}

TEST(TBitmapTest, ResizeKeepsTheTopLeftAndFillsTheNewAreaWithTheBrushColour)
{
    TBitmap b;
    EXPECT_EQ(0, b.Width());
    b.setHeight(3); // one side 0: no image yet, the height is kept
    EXPECT_EQ(3, b.Height());
    b.Canvas().Brush().Color = clRed;
    // Only now are both sides above 0, so the 2 x 3 image is made here, all red.
    b.setWidth(2);
    b.Canvas().Brush().Color = clBlue;
    b.Canvas().FillRect(Rect(1, 1, 2, 2));
    b.Canvas().Brush().Color = clLime;
    // The old 2 x 3 pixels stay at the top left, and the two new columns and the fourth row turn
    // lime.
    b.SetSize(4, 4);
    EXPECT_EQ(Picture(b, {{clRed, 'R'}, {clBlue, 'B'}, {clLime, 'L'}}),
              std::vector<std::string>({"RRLL", "RBLL", "RRLL", "LLLL"}));
    b.SetSize(2, 2);
    EXPECT_EQ(Picture(b, {{clRed, 'R'}, {clBlue, 'B'}}), std::vector<std::string>({"RR", "RB"}));
    // The negative width counts as 0, which drops the image. Drawing then does nothing, and Pixels
    // gives -1, which no RGB value can equal.
    b.SetSize(-3, 2);
    EXPECT_EQ(0, b.Width());
    EXPECT_TRUE(b.Image().isNull());
    EXPECT_NO_THROW(b.Canvas().FillRect(Rect(0, 0, 2, 2)));
    EXPECT_EQ(-1, b.Canvas().Pixels(0, 0));
}
