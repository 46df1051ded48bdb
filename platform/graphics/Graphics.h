#pragma once
// Colours, pens, brushes, fonts, bitmaps and the canvas that draws on them.
// Built on QImage and QPainter without antialiasing, so that every pixel a
// drawing operation sets is exactly predictable.

#include "Classes.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QPainter;

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

/// The framework's colour word: red in the low byte, then green, then blue
/// ($00BBGGRR). A word with the high bit set names a system colour by the
/// index in its low byte ($80000005 is the window background); ColorToRGB
/// resolves it through the application's palette.
using TColor = std::int32_t;

/// The colour word of the intensities, each taken modulo 256.
constexpr TColor RGB(int R, int G, int B)
{
    return static_cast<TColor>((static_cast<std::uint32_t>(R) & 0xFFu)
                               | ((static_cast<std::uint32_t>(G) & 0xFFu) << 8)
                               | ((static_cast<std::uint32_t>(B) & 0xFFu) << 16));
}

constexpr TColor GetRValue(TColor c) { return c & 0xFF; }
constexpr TColor GetGValue(TColor c) { return (c >> 8) & 0xFF; }
constexpr TColor GetBValue(TColor c) { return (c >> 16) & 0xFF; }

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;

/// System colours: the high bit and the index of the colour.
constexpr TColor SystemColor(int index) { return static_cast<TColor>(0x80000000u | static_cast<std::uint32_t>(index)); }
constexpr TColor clMenu = SystemColor(4);
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowFrame = SystemColor(6);
constexpr TColor clMenuText = SystemColor(7);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);

/// The plain RGB word of a colour: system colours are looked up in the
/// application's palette (a light default palette when there is no GUI
/// application); an unknown system index gives black. Plain colours lose
/// anything above the low three bytes.
TColor ColorToRGB(TColor Color);

/// The Qt colour of a colour word (system colours resolved).
QRgb ColorToQRgb(TColor Color);

/// The colour word of a Qt pixel (alpha dropped).
TColor QRgbToColor(QRgb pixel);

// ---------------------------------------------------------------------------
// Points and rectangles
// ---------------------------------------------------------------------------

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

/// A rectangle from (Left, Top) up to, but not including, (Right, Bottom).
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

constexpr TPoint Point(int X, int Y) { return TPoint{X, Y}; }
constexpr TRect Rect(int Left, int Top, int Right, int Bottom) { return TRect{Left, Top, Right, Bottom}; }

// ---------------------------------------------------------------------------
// Pen, brush, font
// ---------------------------------------------------------------------------

enum TPenStyle : std::uint8_t { psSolid, psClear };
enum TBrushStyle : std::uint8_t { bsSolid, bsClear };

/// The pen that outlines figures: one pixel wide and black by default.
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
};

/// The brush that fills figures: solid white by default; bsClear fills
/// nothing.
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

enum TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

/// A text font. Size is in points at 96 pixels per inch (8 points are 11
/// pixels), so that text has the same pixel size on every device; the
/// default is "DejaVu Sans", 8 points, clWindowText, no style.
class TFont : public QObject {
    Q_OBJECT
public:
    explicit TFont(QObject* parent = nullptr);

    QString Name() const { return FName; }
    void setName(const QString& value);
    int Size() const { return FSize; }
    void setSize(int value);
    TColor Color() const { return FColor; }
    void setColor(TColor value);
    /// A combination of TFontStyle flags.
    int Style() const { return FStyle; }
    void setStyle(int value);
    /// Copies name, size, colour and style.
    void Assign(const TFont& Source);

    /// Raised after any change, with the font as sender.
    TNotifyEvent OnChange;

private:
    void fChanged();
    QString FName;
    int FSize = 8;
    TColor FColor = clWindowText;
    int FStyle = 0;
};

// ---------------------------------------------------------------------------
// Canvas and bitmap
// ---------------------------------------------------------------------------

class TBitmap;

/// Draws on an image with the current Pen, Brush and Font. Operations on an
/// empty image do nothing. Every drawing operation ends by raising OnChange.
class TCanvas {
public:
    /// A canvas drawing on *surface (not owned; it must outlive the canvas).
    explicit TCanvas(QImage* surface);
    ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen& Pen() { return FPen; }
    TBrush& Brush() { return FBrush; }
    TFont& Font() { return FFont; }
    /// Assigns the font (the canvas keeps its own copy).
    void setFont(const TFont& value) { FFont.Assign(value); }

    /// Fills the rectangle, right and bottom edges excluded, with the brush
    /// colour; with bsClear nothing is drawn.
    void FillRect(const TRect& Rect);
    /// Fills the polygon with the brush (unless bsClear) and outlines it with
    /// the pen, the outline passing through the pixels of the vertices.
    void Polygon(const TPoint* Points, int Count);
    void Polygon(std::initializer_list<TPoint> Points) { Polygon(Points.begin(), static_cast<int>(Points.size())); }
    /// The ellipse inscribed in the box from (X1, Y1) to (X2, Y2), right and
    /// bottom edges excluded: outlined with the pen, filled with the brush
    /// unless bsClear.
    void Ellipse(int X1, int Y1, int X2, int Y2);
    /// Writes Text with its top-left corner at (X, Y) in the font's colour,
    /// clipped to Rect. Unless the brush is bsClear, Rect is first filled
    /// with the brush colour.
    void TextRect(const TRect& Rect, int X, int Y, const QString& Text);
    /// Copies the whole bitmap into Rect, scaling it to fit (nearest pixel).
    void StretchDraw(const TRect& Rect, TBitmap& Graphic);

    /// The colour word of one pixel; -1 outside the image.
    TColor Pixels(int X, int Y);

    /// Raised after every drawing operation, with no sender.
    TNotifyEvent OnChange;

    /// Ends any open painting so that the image may be read, copied or
    /// resized; the next drawing operation resumes.
    void fFlush();
    /// Called after OnChange for every drawing operation; for the owner of
    /// the surface (a control tells its host to show the new content).
    void fSetSurfaceNotify(std::function<void()> notify) { FSurfaceNotify = std::move(notify); }

private:
    QPainter* fBegin();
    void fApplyPen(QPainter& p);
    void fApplyBrush(QPainter& p);
    void fChanged();

    QImage* FSurface;
    std::unique_ptr<QPainter> FPainter;
    TPen FPen;
    TBrush FBrush;
    TFont FFont;
    std::function<void()> FSurfaceNotify;
};

/// An off-screen image with its canvas; 0 x 0 after construction.
class TBitmap {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    /// Resizing keeps the old image in the top-left corner and fills the new
    /// area with the canvas's brush colour. Negative sizes count as 0.
    void setWidth(int value) { SetSize(value, FHeight); }
    void setHeight(int value) { SetSize(FWidth, value); }
    void SetSize(int AWidth, int AHeight);
    TCanvas& Canvas() { return FCanvas; }

    /// The image as drawn so far (painting in progress is finished first).
    const QImage& Image();

private:
    int FWidth = 0;
    int FHeight = 0;
    QImage FImage; ///< null while either size is 0
    TCanvas FCanvas;
};
