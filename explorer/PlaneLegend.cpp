#include "PlaneLegend.h"
#include "PlaneColours.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The bar: a continuous run of the scale from the lowest value at the left
// edge to the highest at the right; with patches, one equal patch each.
class LegendBar final : public QWidget {
public:
    LegendBar(double min, double max, int patches, QWidget* parent)
        : QWidget(parent), FMin(min), FMax(max), FPatches(patches)
    {
        setFixedHeight(12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const int w = width();
        const int h = height();
        for (int x = 0; x < w; ++x) {
            double v = FMin;
            if (FPatches > 0)
                v = FMin + std::min(FPatches - 1, x * FPatches / w);
            else if (w > 1)
                v = FMin + (FMax - FMin) * x / (w - 1);
            painter.setPen(PlaneCellQColor(v, FMin, FMax, vtColor));
            painter.drawLine(x, 0, x, h - 1);
        }
    }

private:
    double FMin;
    double FMax;
    int FPatches;
};

// Clusters beyond this many are shown as a continuous scale.
constexpr int kMostPatches = 40;

} // namespace

QString PlaneNumber(double value, const TPlaneData& plane)
{
    // A value brought back from the scaled units (value * divisor + offset)
    // can miss a round number by a rounding step: 0 comes back as 4e-16.
    // Beside the plane's own magnitude such a remainder is written as 0.
    const double magnitude = std::max(std::abs(plane.MinValue), std::abs(plane.MaxValue));
    if (std::abs(value) < magnitude * 1e-12)
        value = 0.0;
    return QString::number(value, 'g', 6);
}

PlaneLegend::PlaneLegend(const TPlaneData& plane, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto* marks = new QHBoxLayout;
    marks->setContentsMargins(0, 0, 0, 0);
    marks->setSpacing(0);
    const auto addMark = [&](const QString& text, Qt::Alignment alignment, int stretch) {
        auto* label = new QLabel(text, this);
        label->setAlignment(alignment);
        marks->addWidget(label, stretch);
        FMarks.append(label);
    };
    int patches = 0;
    if (plane.Kind == TPlaneKind::Clusters && std::isfinite(plane.MinValue) && std::isfinite(plane.MaxValue)) {
        const long long lo = std::llround(plane.MinValue);
        const long long hi = std::llround(plane.MaxValue);
        if (hi >= lo && hi - lo < kMostPatches)
            patches = static_cast<int>(hi - lo + 1);
    }
    FBar = new LegendBar(plane.MinValue, plane.MaxValue, patches, this);
    layout->addWidget(FBar);
    if (patches > 0) {
        for (int i = 0; i < patches; ++i)
            addMark(PlaneNumber(plane.MinValue + i, plane), Qt::AlignHCenter, 1);
    } else {
        addMark(PlaneNumber(plane.MinValue, plane), Qt::AlignLeft, 0);
        marks->addStretch(1);
        addMark(PlaneNumber(plane.MaxValue, plane), Qt::AlignRight, 0);
    }
    layout->addLayout(marks);
}

PlaneLegend::~PlaneLegend() = default;

QStringList PlaneLegend::marks() const
{
    QStringList texts;
    for (const QLabel* label : FMarks)
        texts.append(label->text());
    return texts;
}
