#include "qt/SarnovelMapView.h"
#include "qt/SarnovelTrainer.h"

#include "controls/ControlHost.h"
#include "controls/Forms.h"

#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

// The display control of a view: after every paint (its own, a Compute's or
// one the database map asks for when the selection changes) it tells the
// view, which turns that into signals. Nothing of the control is changed.
class SarnovelMapViewVisualizer final : public TSOMVisualizer {
public:
    explicit SarnovelMapViewVisualizer(SarnovelMapView* view) : FView(view) {}
    void Paint() override
    {
        TSOMVisualizer::Paint();
        if (SarnovelMapView* view = FView.data())
            view->fPainted();
    }

private:
    QPointer<SarnovelMapView> FView;
};

// The host of the control inside the view: a plain left press, once the
// control has handled it (and selected the cell under the pointer), is
// reported to the view. While a trainer runs the database map, presses are
// not passed on: selecting would filter the dataset the worker reads.
class SarnovelMapViewHost final : public TControlHost {
public:
    SarnovelMapViewHost(TSOMVisualizer* control, SarnovelMapView* view) : TControlHost(control, view), FView(view) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        QPointer<SarnovelMapView> view = FView;
        if (!view.isNull() && SarnovelTrainer::isRunningOn(view->dbsom())) {
            event->ignore();
            return;
        }
        const bool plainLeft = event->button() == Qt::LeftButton
                               && KeysOf(event->buttons(), event->modifiers()) == MK_LBUTTON;
        TControlHost::mousePressEvent(event);
        if (plainLeft && !view.isNull())
            view->fClicked();
    }

private:
    QPointer<SarnovelMapView> FView;
};

SarnovelMapView::SarnovelMapView(QWidget* parent)
    : QWidget(parent), FVisualizer(std::make_unique<SarnovelMapViewVisualizer>(this))
{
    // The parts beside the plane show the window's background.
    setAutoFillBackground(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    FHost = new SarnovelMapViewHost(FVisualizer.get(), this);
    FHost->setObjectName(QStringLiteral("SarnovelMapViewHost"));
    FBitmapSeen = fBitmapSize();
    fPlaceHost();
}

SarnovelMapView::~SarnovelMapView()
{
    // The host lets go of the control before the control goes.
    delete FHost;
    FHost = nullptr;
    FVisualizer.reset();
}

TDBSOM* SarnovelMapView::dbsom() const { return FVisualizer->DBSOM(); }

void SarnovelMapView::setDBSOM(TDBSOM* dbsom)
{
    FVisualizer->setDBSOM(dbsom);
    // The selection the database map has now is the one shown, not a change.
    FHaveSelection = dbsom != nullptr && dbsom->SOMap() != nullptr;
    FSelX = FHaveSelection ? dbsom->VizSelX() : 0;
    FSelY = FHaveSelection ? dbsom->VizSelY() : 0;
    fRefreshReporting();
}

TSOMVisualizer* SarnovelMapView::visualizer() const { return FVisualizer.get(); }

DBtoSOM::TVisualizeType SarnovelMapView::plane() const { return FVisualizer->VisualizeType(); }

void SarnovelMapView::setPlane(DBtoSOM::TVisualizeType plane)
{
    FVisualizer->setVisualizeType(plane);
}

QString SarnovelMapView::dataField() const { return FVisualizer->DataField(); }

void SarnovelMapView::setDataField(const QString& field)
{
    if (field == FVisualizer->DataField())
        return;
    FVisualizer->setDataField(field);
    fRefreshReporting();
}

QColor SarnovelMapView::color() const
{
    const TColor c = ColorToRGB(FVisualizer->Color());
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

void SarnovelMapView::setColor(const QColor& color)
{
    FVisualizer->setColor(RGB(color.red(), color.green(), color.blue()));
}

QSize SarnovelMapView::fBitmapSize() const
{
    TBitmap& bitmap = FVisualizer->Bitmap();
    return QSize(std::max(1, bitmap.Width()), std::max(1, bitmap.Height()));
}

QSize SarnovelMapView::sizeHint() const { return fBitmapSize(); }

QSize SarnovelMapView::minimumSizeHint() const
{
    const QSize b = fBitmapSize();
    return QSize(std::max(1, b.width() / 4), std::max(1, b.height() / 4));
}

bool SarnovelMapView::hasHeightForWidth() const { return true; }

int SarnovelMapView::heightForWidth(int w) const
{
    const QSize b = fBitmapSize();
    return static_cast<int>(std::lround(static_cast<double>(w) * b.height() / b.width()));
}

void SarnovelMapView::refresh()
{
    TDBSOM* som = dbsom();
    if (som != nullptr && som->SOMap() != nullptr && som->Computed())
        FVisualizer->Compute();
    else
        FVisualizer->Paint();
    FHost->update();
}

void SarnovelMapView::fRefreshReporting()
{
    try {
        refresh();
    } catch (const std::exception& e) {
        Application.HandleException(e);
    }
}

void SarnovelMapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fPlaceHost();
}

void SarnovelMapView::fPlaceHost()
{
    if (FHost == nullptr)
        return;
    const QSize b = fBitmapSize();
    const double scale = std::min(static_cast<double>(width()) / b.width(), static_cast<double>(height()) / b.height());
    const int w = std::min(width(), static_cast<int>(std::lround(b.width() * scale)));
    const int h = std::min(height(), static_cast<int>(std::lround(b.height() * scale)));
    FHost->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void SarnovelMapView::fPainted()
{
    const QSize b = fBitmapSize();
    if (b != FBitmapSeen) {
        FBitmapSeen = b;
        updateGeometry();
        fPlaceHost();
    }
    TDBSOM* som = dbsom();
    if (som == nullptr || som->SOMap() == nullptr)
        return;
    const int x = som->VizSelX();
    const int y = som->VizSelY();
    if (FHaveSelection && x == FSelX && y == FSelY)
        return;
    FHaveSelection = true;
    FSelX = x;
    FSelY = y;
    emit cellSelected(x, y);
}

void SarnovelMapView::fClicked()
{
    TDBSOM* som = dbsom();
    if (som == nullptr || som->SOMap() == nullptr || FHost->width() <= 0 || FHost->height() <= 0)
        return;
    emit cellClicked(som->VizSelX(), som->VizSelY());
}
