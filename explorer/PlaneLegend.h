#pragma once
// The legend under a plane: its colour scale as a bar, the lowest and the
// highest value under its ends; for the clusters one patch per cluster with
// its number under it.

#include "MapPlanes.h"

#include <QStringList>
#include <QWidget>

class QLabel;

class PlaneLegend : public QWidget {
    Q_OBJECT
public:
    /// The legend of plane (the clusters are numbered from its MinValue to
    /// its MaxValue).
    explicit PlaneLegend(const TPlaneData& plane, QWidget* parent = nullptr);
    ~PlaneLegend() override;

    /// The numbers written under the bar, left to right.
    QStringList marks() const;
    /// The bar (the colour scale drawn).
    QWidget* bar() const { return FBar; }

private:
    QWidget* FBar = nullptr;
    QList<QLabel*> FMarks;
};

/// A number of plane as the legends and the cell's figures write it: six
/// significant digits; a remainder below 1e-12 of the plane's largest
/// magnitude is written as 0.
QString PlaneNumber(double value, const TPlaneData& plane);
