#pragma once
// Figures of a computed map for reports: each plane with its title, the
// column and row numbers along its edges and a legend, as PNG and SVG, and
// an overview of them all. Drawn by sarnovel-pictures (Figures.cpp); the
// bitmaps of --planes stay the display control's own.

#include "MapPlanes.h"
#include "Options.h"

#include <QString>
#include <QStringList>

class TOutputFiles;

/// Every file that the figures of these fields make in dir: NAME.png and
/// NAME.svg for each plane of MapPlaneFileNames, then overview.png and
/// overview.svg.
QStringList FigureFilePaths(const QString& dir, const QStringList& fields);

/// Raises EUsageError when the overview of the figures (the largest of
/// them) of a map of this size with these fields and at most `clusters`
/// clusters would be larger than MaxPictureSide on a side or MaxPictureArea
/// in all at this zoom. The longest tick labels are assumed.
void CheckFigureSize(int xdim, int ydim, TGridType grid, const QStringList& fields, int clusters, int zoom);

/// Draws the figures of planes at zoom in palette and queues their files
/// (FigureFilePaths) in outputs. Raises Exception when the drawing module
/// cannot be loaded.
void AddFigureFiles(TOutputFiles& outputs, const TMapPlanes& planes, const QString& dir, int zoom,
                    TFigurePalette palette);
