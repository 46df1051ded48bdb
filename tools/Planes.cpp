/*
 * Works out the file names, folder state and picture sizes for a map's planes, without drawing or
 * writing a picture. PlaneFilePaths builds on PlaneFileNames, which cleans each field through
 * safeFileName and then settles clashes; CheckPictureSize chains PlaneBitmapSize, OverviewSize and
 * OverviewColumns. The functions share no state, and CheckPlanesFolder alone touches the disk.
 * Refusals are reported as exceptions.
 */
#include "Planes.h"

#include "Options.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <climits>

namespace {

constexpr int kMaxNameLength = 100;

using L = TOverviewLayout;

QString safeFileName(const QString& field)
{
    QString name;
    int length = 0;
    // Walks code points rather than UTF-16 units, so a character stored as a surrogate pair counts
    // once and the length cut never splits it.
    for (const char32_t c : field.toUcs4()) {
        if (length == kMaxNameLength)
            break;
        const bool keep = QChar::isLetterOrNumber(c) || c == U'-' || c == U'_' || c == U'.';
        name += keep ? QString::fromUcs4(&c, 1) : QStringLiteral("_");
        ++length;
    }
    // A field named ".." becomes "_.", so no result can stand for the current or parent folder.
    if (name.startsWith(QLatin1Char('.')))
        name[0] = QLatin1Char('_');
    if (name.isEmpty())
        name = QStringLiteral("_");
    return name;
}

} // namespace

QStringList PlaneDataFields(const QStringList& fields)
{
    return QStringList{QStringLiteral("UMatrix"), QStringLiteral("HitMap"), QStringLiteral("Clusters")} + fields;
}

QStringList PlaneFileNames(const QStringList& fields)
{
    QStringList names = {QStringLiteral("umatrix"), QStringLiteral("hitmap"), QStringLiteral("clusters")};
    QSet<QString> taken;
    for (const QString& n : names)
        taken.insert(n);
    // Reserved because PlaneFilePaths puts overview.png beside the planes.
    taken.insert(QStringLiteral("overview"));
    for (const QString& field : fields) {
        const QString base = safeFileName(field);
        QString name = base;
        // Fields "Hits", "hits" and "hits_2" give "Hits", "hits_2" and "hits_2_2". The suffix
        // follows the length cut, so a name can exceed kMaxNameLength.
        for (int k = 2; taken.contains(name.toCaseFolded()); ++k)
            name = base + QLatin1Char('_') + QString::number(k);
        taken.insert(name.toCaseFolded());
        names << name;
    }
    return names;
}

QStringList PlaneFilePaths(const QString& dir, const QStringList& fields)
{
    const QDir folder(dir);
    QStringList paths;
    for (const QString& name : PlaneFileNames(fields))
        paths << folder.filePath(name + QStringLiteral(".png")) << folder.filePath(name + QStringLiteral(".csv"));
    paths << folder.filePath(QStringLiteral("overview.png"));
    return paths;
}

bool CheckPlanesFolder(const QString& dir)
{
    QFileInfo info(dir);
    bool made = false;
    // A dangling link counts as not existing, yet no folder is made for it; the first check below
    // refuses it.
    if (!info.exists() && !info.isSymLink()) {
        const QFileInfo parent(info.absolutePath());
        if (parent.isDir()) {
            if (!QDir().mkdir(dir))
                throw Exception(Format("Cannot create folder '%s'", {dir}));
            made = true;
            // QFileInfo caches what it read, so without this the checks below could still see the
            // folder as missing.
            info.refresh();
        }
    }
    if (!info.exists())
        throw Exception(Format("Cannot create files in folder '%s': it does not exist", {dir}));
    if (!info.isDir())
        throw Exception(Format("Cannot create files in folder '%s': it is not a folder", {dir}));
    if (!info.isWritable())
        throw Exception(Format("Cannot create files in folder '%s': it is not writable", {dir}));
    return made;
}

QSize PlaneBitmapSize(int xdim, int ydim, TGridType grid)
{
    if (grid == gtRectangle)
        return QSize(xdim * 20, ydim * 20);
    return QSize(xdim * 20 + 10, ydim * 15 + 5);
}

int OverviewColumns(int count)
{
    int columns = 1;
    while (columns * columns < count)
        ++columns;
    return columns;
}

QSize OverviewSize(QSize plane, int count)
{
    const qint64 columns = OverviewColumns(count);
    // Rounds up: 5 planes of 200 x 200 take 3 columns and 2 rows of 200 x 256 panels, 640 x 542
    // pixels in all.
    const qint64 rows = (count + columns - 1) / columns;
    const qint64 panelWidth = std::max(plane.width(), L::MinPanelWidth);
    const qint64 panelHeight = L::Title + qint64(plane.height()) + L::BarGap + L::Bar + L::Labels;
    const qint64 width = columns * panelWidth + (columns + 1) * L::Gap;
    const qint64 height = rows * panelHeight + (rows + 1) * L::Gap;
    // Saturated: the size check refuses anything this large.
    return QSize(static_cast<int>(std::min<qint64>(width, INT_MAX)), static_cast<int>(std::min<qint64>(height, INT_MAX)));
}

void CheckPictureSize(int xdim, int ydim, TGridType grid, int count, int scale)
{
    const QSize plane = PlaneBitmapSize(xdim, ydim, grid) * scale;
    const QSize all = OverviewSize(plane, count);
    // Both limits matter: 20000 x 20000 passes the side test but exceeds the area limit of
    // 268435456.
    if (all.width() > MaxPictureSide || all.height() > MaxPictureSide ||
        qint64(all.width()) * all.height() > MaxPictureArea)
        throw EUsageError(Format("the overview of %d planes at --zoom %d would be %d x %d pixels, more than %d on a "
                                 "side or %d in all",
                                 {count, scale, all.width(), all.height(), MaxPictureSide, MaxPictureArea}));
}

