#pragma once
// Pictures of a computed database map: every plane as the display control
// draws it (PNG) with its values (CSV), and an overview of all planes. The
// names, sizes and checks are here; the drawing is in the picture module
// (Pictures.h), loaded by the first call that draws.

#include "DBtoSOM.h"

#include <QCoreApplication>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class TOutputFiles;

/// Largest whole-pixel enlargement of --scale.
constexpr int MaxPlaneScale = 10;
/// Largest side and largest area of a picture, in pixels: beyond them the
/// raster painter's coordinates and the memory of one image give out.
constexpr int MaxPictureSide = 32767;
constexpr qint64 MaxPictureArea = qint64(1) << 28;

/// The application object of a run. A drawing run gets the picture
/// module's GUI application; every other run gets a core application and
/// never loads Qt GUI.
std::unique_ptr<QCoreApplication> CreateToolApplication(int& argc, char** argv, bool drawing);

/// The planes of a database map with these input fields, in picture order:
/// "UMatrix", "HitMap", "Clusters", then the fields.
QStringList PlaneDataFields(const QStringList& fields);

/// The file name, without extension, of each plane of PlaneDataFields:
/// "umatrix", "hitmap", "clusters", then each field's name made safe as a
/// file name: every character other than a letter, a digit, '-', '_' or '.'
/// becomes '_', a leading '.' becomes '_', an empty name is "_", and the name
/// is cut to 100 characters. A name already taken, ignoring case (by the
/// three planes, by "overview" or by an earlier field), gets "_2", "_3", ...
/// So no name holds a path separator or starts with a dot, and no two files
/// of a run coincide.
QStringList PlaneFileNames(const QStringList& fields);

/// Every file that the pictures of these fields make in dir: NAME.png and
/// NAME.csv for each plane, then overview.png.
QStringList PlaneFilePaths(const QString& dir, const QStringList& fields);

/// Raises Exception "Cannot create files in folder '%s': ..." unless dir is
/// an existing, writable folder; checked before a long training. A missing
/// dir whose parent folder exists is made first (not its parents); the
/// answer says whether it was, so that a failed run can remove it again.
bool CheckPlanesFolder(const QString& dir);

/// The size of the control's bitmap for a map: 20 x 20 pixels per cell on a
/// rectangular grid; XDim x 20 + 10 by YDim x 15 + 5 on a hexagonal one.
QSize PlaneBitmapSize(int xdim, int ydim, TGridType grid);

/// The overview's layout, in pixels. The planes are laid out in rows of
/// OverviewColumns(count), with Gap around and between the panels. A panel is
/// max(plane width, MinPanelWidth) wide: a title band (Title high), the plane
/// centred below it, BarGap, a colour bar (Bar high, the panel's width) and a
/// band with the minimum at the left and the maximum at the right (Labels).
struct TOverviewLayout {
    static constexpr int Gap = 10;
    static constexpr int Title = 20;
    static constexpr int BarGap = 6;
    static constexpr int Bar = 12;
    static constexpr int Labels = 18;
    static constexpr int MinPanelWidth = 200;
    static constexpr int FontPixels = 12;
};

/// The smallest number of columns c with c x c >= count (count >= 1).
int OverviewColumns(int count);

/// The overview's size for `count` planes of `plane` size (already enlarged).
QSize OverviewSize(QSize plane, int count);

/// Raises EUsageError when the overview (the largest picture) of `count`
/// planes of a map enlarged `scale` times would be larger than
/// MaxPictureSide on a side or MaxPictureArea in all.
void CheckPictureSize(int xdim, int ydim, TGridType grid, int count, int scale);

/// Draws every plane of the computed database map with a TSOMVisualizer of
/// its own, bound to dbsom, on the colour scale or the grey scale, enlarges
/// it, and queues in outputs NAME.png, NAME.csv (a header "column,row,value",
/// then one record per neuron in neuron order; the value in the shortest form
/// that reads back as the same double, empty for a cell that has no value)
/// and overview.png. The database map's errors pass through; nothing is
/// queued then. Raises Exception when the picture module cannot be loaded.
void AddPlaneFiles(TOutputFiles& outputs, TDBSOM& dbsom, const QString& dir, int scale, TVisualizeType type);
