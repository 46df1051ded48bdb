#pragma once
// A QWidget that shows one plane of a database map through a display
// control (TSOMVisualizer) it owns. It fits in any layout: its size hint is
// the plane's bitmap, and whatever size it is given, the plane is drawn at
// the largest size that keeps the bitmap's aspect (centred), so that the
// cells, squares or hexagons, are never distorted.

#include "DBtoSOM.h"

#include <QColor>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <memory>

class TControlHost;

class SarnovelMapView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(DBtoSOM::TVisualizeType plane READ plane WRITE setPlane)
    Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    explicit SarnovelMapView(QWidget* parent = nullptr);
    ~SarnovelMapView() override;

    /// The database map shown (not owned). Binding it shows its plane at
    /// once when the map is computed; an error of that goes to the
    /// application's error display.
    TDBSOM* dbsom() const;
    void setDBSOM(TDBSOM* dbsom);
    /// The display control, owned by the view.
    TSOMVisualizer* visualizer() const;

    /// The visualizer's VisualizeType: grey or colour scale. Redraws.
    DBtoSOM::TVisualizeType plane() const;
    void setPlane(DBtoSOM::TVisualizeType plane);
    /// The visualizer's DataField: "HitMap", "UMatrix", "Clusters" or a
    /// field of the dataset. Redraws when the database map is computed.
    QString dataField() const;
    void setDataField(const QString& field);
    /// The visualizer's Color: the background of cells without a value.
    QColor color() const;
    void setColor(const QColor& color);

    /// The bitmap's size: 20 pixels a cell.
    QSize sizeHint() const override;
    /// The bitmap at a quarter of its size.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    /// The height that keeps the bitmap's aspect at width w.
    int heightForWidth(int w) const override;

    /// Fetches the plane from the database map again and redraws, after the
    /// map was trained or computed. Errors of the database map pass through.
    void refresh();

signals:
    /// A plain left click on a cell, after the visualizer selected it. While
    /// a SarnovelTrainer runs the database map, clicks are ignored.
    void cellClicked(int x, int y);
    /// The database map's selected cell changed (a click or its setters).
    void cellSelected(int x, int y);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class SarnovelMapViewVisualizer;
    friend class SarnovelMapViewHost;

    /// Called by the visualizer after each paint: notes a new selection and
    /// a bitmap of a new size.
    void fPainted();
    /// Called by the host after a plain left press it passed on.
    void fClicked();
    /// The bitmap's size (at least 1 x 1).
    QSize fBitmapSize() const;
    /// Places the host at the largest centred rectangle of the bitmap's
    /// aspect.
    void fPlaceHost();
    /// refresh(), errors to the application's error display.
    void fRefreshReporting();

    std::unique_ptr<TSOMVisualizer> FVisualizer;
    TControlHost* FHost = nullptr;
    QSize FBitmapSeen;
    bool FHaveSelection = false;
    int FSelX = 0;
    int FSelY = 0;
};
