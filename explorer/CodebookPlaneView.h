#pragma once
// A codebook plane (the neurons' weights for one field) drawn as the display
// control draws a plane: the same cells, colour scale and selection ring,
// so that it sits beside the map views and reads like them.

#include "DBtoSOM.h"
#include "MapPlanes.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class CodebookPlaneView : public QWidget {
    Q_OBJECT
public:
    explicit CodebookPlaneView(QWidget* parent = nullptr);
    ~CodebookPlaneView() override;

    /// Draws plane (on the grid of planes) over its MinValue .. MaxValue on
    /// the colour scale; the ring marks dbsom's selected cell (not owned;
    /// none without it).
    void setPlane(const TMapPlanes& planes, const TPlaneData& plane, TDBSOM* dbsom);

    /// The cells, 20 pixels a cell as the display control's bitmap.
    QImage cells() const;
    /// Where the cells are drawn: the largest centred rectangle of the
    /// cells' aspect.
    QRect planeRect() const;

    /// The cells' size.
    QSize sizeHint() const override;
    /// A quarter of it.
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int w) const override;

signals:
    /// A left click on cell (x, y).
    void cellClicked(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void fDrawCells(const TPlaneData& plane);
    /// The centre of cell (x, y) in a plane drawn w x h, and the cell under
    /// (px, py) of it, clamped to the grid: the display control's geometry.
    void fCellCentre(int x, int y, int w, int h, int& cx, int& cy) const;
    void fCellAt(int px, int py, int w, int h, int& x, int& y) const;
    QSize fCellsSize() const;

    TBitmap FCells;
    QPointer<TDBSOM> FDBSOM;
    int FXDim = 0;
    int FYDim = 0;
    TGridType FGrid = gtRectangle;
};
