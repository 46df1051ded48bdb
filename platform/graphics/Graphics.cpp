/*
 * Colours, fonts, a canvas and a bitmap drawn with QPainter on a QImage. The canvas opens its
 * painter at the first drawing call and keeps it for later ones; fFlush ends it before pixels are
 * read, the image is replaced or the canvas goes away. Pen, brush and font settings are applied
 * anew by the calls that use them, so a fresh painter needs no state carried over. A drawing call
 * that passes its early checks ends in fChanged, which tells the listeners. TBitmap holds the
 * image and a canvas pointing at it, and flushes that canvas before handing the image out.
 */
#include "graphics/Graphics.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QPolygon>

#include <cmath>

// ---------------------------------------------------------------------------
// Colours
// ---------------------------------------------------------------------------

namespace {

// Maps the low byte of a system colour to a palette role; an index not listed gives black.
QColor fPaletteColor(int index)
{
    // Without a GUI application there is no palette to ask; a light default
    // palette is derived from the usual button face.
    const QPalette palette = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr
                                 ? QGuiApplication::palette()
                                 : QPalette(QColor(0xF0, 0xF0, 0xF0));
    switch (index) {
    case 4: return palette.color(QPalette::Window);          // clMenu
    case 5: return palette.color(QPalette::Base);            // clWindow
    case 6: return palette.color(QPalette::Shadow);          // clWindowFrame
    case 7: return palette.color(QPalette::WindowText);      // clMenuText
    case 8: return palette.color(QPalette::Text);            // clWindowText
    case 13: return palette.color(QPalette::Highlight);      // clHighlight
    case 14: return palette.color(QPalette::HighlightedText);// clHighlightText
    case 15: return palette.color(QPalette::Button);         // clBtnFace
    case 16: return palette.color(QPalette::Dark);           // clBtnShadow
    case 17: return palette.color(QPalette::Disabled, QPalette::Text); // clGrayText
    case 18: return palette.color(QPalette::ButtonText);     // clBtnText
    case 20: return palette.color(QPalette::Light);          // clBtnHighlight
    case 23: return palette.color(QPalette::ToolTipText);    // clInfoText
    case 24: return palette.color(QPalette::ToolTipBase);    // clInfoBk
    default: return QColor(0, 0, 0);
    }
}

} // namespace

TColor ColorToRGB(TColor Color)
{
    if (Color >= 0)
        return Color & 0xFFFFFF;
    // A negative value stands for a system colour picked by its low byte: -2147483633 is
    // 0x8000000F, so index 15, the button colour. The palette is asked on every call, so a changed
    // palette shows in the next drawing.
    const QColor c = fPaletteColor(Color & 0xFF);
    return RGB(c.red(), c.green(), c.blue());
}

QRgb ColorToQRgb(TColor Color)
{
    const TColor c = ColorToRGB(Color);
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The alpha of the pixel is dropped.
TColor QRgbToColor(QRgb pixel)
{
    return RGB(qRed(pixel), qGreen(pixel), qBlue(pixel));
}

// ---------------------------------------------------------------------------
// TFont
// ---------------------------------------------------------------------------

TFont::TFont(QObject* parent) : QObject(parent), FName(QStringLiteral("DejaVu Sans")) {}

// Like the other setters, this notifies even when the value stays the same.
void TFont::setName(const QString& value)
{
    FName = value;
    fChanged();
}

void TFont::setSize(int value)
{
    FSize = value;
    fChanged();
}

void TFont::setColor(TColor value)
{
    FColor = value;
    fChanged();
}

void TFont::setStyle(int value)
{
    FStyle = value;
    fChanged();
}

void TFont::Assign(const TFont& Source)
{
    // Assigning a font to itself raises no notification. Otherwise OnChange runs once, after all
    // four values are in place, and the handler of the source is not copied.
    if (&Source == this)
        return;
    FName = Source.FName;
    FSize = Source.FSize;
    FColor = Source.FColor;
    FStyle = Source.FStyle;
    fChanged();
}

void TFont::fChanged()
{
    if (OnChange)
        OnChange(this);
}

// ---------------------------------------------------------------------------
// TCanvas
// ---------------------------------------------------------------------------

TCanvas::TCanvas(QImage* surface) : FSurface(surface) {}

TCanvas::~TCanvas()
{
    fFlush();
}

// Gives the open painter, or null when there is no image to paint on; callers must then draw
// nothing. The pointer holds only until the next fFlush.
QPainter* TCanvas::fBegin()
{
    if (FSurface == nullptr || FSurface->isNull())
        return nullptr;
    if (!FPainter) {
        FPainter = std::make_unique<QPainter>();
        if (!FPainter->begin(FSurface)) {
            // Dropping the failed painter lets the next call try again instead of returning one
            // that is not active.
            FPainter.reset();
            return nullptr;
        }
        FPainter->setRenderHint(QPainter::Antialiasing, false);
        FPainter->setRenderHint(QPainter::TextAntialiasing, false);
        FPainter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    return FPainter.get();
}

void TCanvas::fFlush()
{
    if (FPainter) {
        FPainter->end();
        FPainter.reset();
    }
}

void TCanvas::fApplyPen(QPainter& p)
{
    if (FPen.Style == psClear) {
        p.setPen(Qt::NoPen);
        return;
    }
    // A cosmetic pen: a width of 0 or 1 sets exactly the pixels of the line.
    QPen pen(QColor::fromRgb(ColorToQRgb(FPen.Color)));
    // Qt draws a pen of width 0 one pixel wide, so widths of 1 and below all end up as 0 here.
    pen.setWidth(FPen.Width > 1 ? FPen.Width : 0);
    pen.setCosmetic(true);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
}

void TCanvas::fApplyBrush(QPainter& p)
{
    if (FBrush.Style == bsClear)
        p.setBrush(Qt::NoBrush);
    else
        p.setBrush(QColor::fromRgb(ColorToQRgb(FBrush.Color)));
}

void TCanvas::fChanged()
{
    // The sender is null here, unlike in TFont, so a handler cannot tell from it which canvas
    // changed. The painter is still open while both callbacks run.
    if (OnChange)
        OnChange(nullptr);
    if (FSurfaceNotify)
        FSurfaceNotify();
}

void TCanvas::FillRect(const TRect& Rect)
{
    QPainter* p = fBegin();
    if (p == nullptr)
        return;
    // An empty rectangle or a clear brush paints nothing, yet the change is still reported.
    if (FBrush.Style != bsClear && Rect.Right > Rect.Left && Rect.Bottom > Rect.Top)
        p->fillRect(QRect(Rect.Left, Rect.Top, Rect.Width(), Rect.Height()), QColor::fromRgb(ColorToQRgb(FBrush.Color)));
    fChanged();
}

void TCanvas::Polygon(const TPoint* Points, int Count)
{
    QPainter* p = fBegin();
    if (p == nullptr || Points == nullptr || Count <= 0)
        return;
    // Up to 16 points fit on the stack; larger polygons use the vector, which must live until
    // drawPolygon returns.
    QPoint pts[16];
    std::vector<QPoint> many;
    QPoint* q = pts;
    if (Count > 16) {
        many.resize(static_cast<std::size_t>(Count));
        q = many.data();
    }
    for (int i = 0; i < Count; ++i)
        q[i] = QPoint(Points[i].X, Points[i].Y);
    fApplyPen(*p);
    fApplyBrush(*p);
    p->drawPolygon(q, Count);
    fChanged();
}

// With X1 = 0 and X2 = 10 the box is 9 wide and the outline covers columns 0 to 9, leaving column
// 10 untouched.
void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2)
{
    QPainter* p = fBegin();
    if (p == nullptr)
        return;
    fApplyPen(*p);
    fApplyBrush(*p);
    // An aliased outline covers the pixels from the box's left edge through
    // its right edge, so the box is one pixel smaller to keep Right and
    // Bottom outside.
    p->drawEllipse(QRect(X1, Y1, X2 - X1 - 1, Y2 - Y1 - 1));
    fChanged();
}

void TCanvas::TextRect(const TRect& Rect, int X, int Y, const QString& Text)
{
    QPainter* p = fBegin();
    if (p == nullptr)
        return;
    const QRect clip(Rect.Left, Rect.Top, Rect.Width(), Rect.Height());
    if (FBrush.Style != bsClear && !clip.isEmpty())
        p->fillRect(clip, QColor::fromRgb(ColorToQRgb(FBrush.Color)));
    QFont font(FFont.Name());
    // Points become pixels at 96 per inch: size 10 gives 13.33, rounded to 13. The floor of 1 is
    // needed because Qt refuses pixel sizes of zero or less.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(FFont.Size() * 96.0 / 72.0))));
    font.setBold((FFont.Style() & fsBold) != 0);
    font.setItalic((FFont.Style() & fsItalic) != 0);
    font.setUnderline((FFont.Style() & fsUnderline) != 0);
    font.setStrikeOut((FFont.Style() & fsStrikeOut) != 0);
    font.setStyleStrategy(QFont::NoAntialias);
    // The painter outlives this call, so without save and restore the clip would also cut off
    // later drawing.
    p->save();
    p->setClipRect(clip);
    p->setFont(font);
    p->setPen(QColor::fromRgb(ColorToQRgb(FFont.Color())));
    // The huge box leaves the clip as the only limit on the text, which starts at X, Y even when
    // that point lies outside Rect.
    p->drawText(QRect(X, Y, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
    p->restore();
    fChanged();
}

void TCanvas::StretchDraw(const TRect& Rect, TBitmap& Graphic)
{
    // Fetched before fBegin because Image() flushes the canvas of Graphic. If that were this
    // canvas, a later flush would destroy the painter that p points at.
    const QImage& source = Graphic.Image();
    QPainter* p = fBegin();
    if (p == nullptr || source.isNull())
        return;
    if (Rect.Width() == source.width() && Rect.Height() == source.height())
        p->drawImage(QPoint(Rect.Left, Rect.Top), source);
    else
        p->drawImage(QRect(Rect.Left, Rect.Top, Rect.Width(), Rect.Height()), source);
    fChanged();
}

TColor TCanvas::Pixels(int X, int Y)
{
    if (FSurface == nullptr || !FSurface->valid(X, Y))
        return -1;
    // Ends the painter so that finished drawing is in the image before it is read. Alternating
    // drawing and reading therefore opens a new painter each time.
    fFlush();
    return QRgbToColor(FSurface->pixel(X, Y));
}

// ---------------------------------------------------------------------------
// TBitmap
// ---------------------------------------------------------------------------

TBitmap::TBitmap() : FCanvas(&FImage) {}

TBitmap::~TBitmap()
{
    // Runs before any member is destroyed, so the painter ends while FImage still exists, whatever
    // the order of the members.
    FCanvas.fFlush();
}

void TBitmap::SetSize(int AWidth, int AHeight)
{
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // An unchanged size keeps the picture and does not clear it.
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    FWidth = AWidth;
    FHeight = AHeight;
    // The painter must let go of FImage before it is replaced below. The canvas keeps its pointer,
    // since only the content of FImage changes and not its address.
    FCanvas.fFlush();
    QImage resized;
    if (AWidth > 0 && AHeight > 0)
        resized = QImage(AWidth, AHeight, QImage::Format_RGB32);
    if (!resized.isNull()) {
        // New area takes the current brush colour and the old picture stays at the top left:
        // growing from 10 to 20 columns fills columns 10 to 19, while shrinking crops.
        resized.fill(ColorToQRgb(FCanvas.Brush().Color));
        if (!FImage.isNull()) {
            QPainter p(&resized);
            p.drawImage(QPoint(0, 0), FImage);
        }
    }
    // With a side of 0 this stores a null image, on which the drawing calls do nothing.
    FImage = std::move(resized);
}

// The reference is to the live image, so later drawing or SetSize changes what the caller sees.
const QImage& TBitmap::Image()
{
    FCanvas.fFlush();
    return FImage;
}
