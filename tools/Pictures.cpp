// The drawing half of the tool's pictures, linked into sarnovel-pictures
// only (see PictureLauncher.cpp for the program without it).
#include "Planes.h"

#include "Output.h"
#include "SOMColourScale.h"

#include <QBuffer>
#include <QDir>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>

#include <cstring>
#include <future>
#include <vector>

namespace {

using L = TOverviewLayout;

/// One plane as drawn, with the value image it was drawn from.
struct TPlane {
    QString Title;
    QString FileName;
    QImage Image; ///< enlarged
    std::vector<double> Values;
    std::vector<std::int32_t> Filled;
    double MinValue = 0.0;
    double MaxValue = 0.0;
};

QImage newImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        throw Exception(Format("Cannot allocate a picture of %d x %d pixels", {width, height}));
    return image;
}

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Exception(Format("Cannot encode a picture of %d x %d pixels as PNG", {image.width(), image.height()}));
    return bytes;
}

QByteArray csvBytes(const TPlane& plane, int xdim)
{
    QByteArray csv = CsvRecord({QStringLiteral("column"), QStringLiteral("row"), QStringLiteral("value")});
    for (std::size_t n = 0; n < plane.Values.size(); ++n) {
        const int index = static_cast<int>(n);
        const QString value = plane.Filled[n] > 0
                                  ? QString::number(plane.Values[n], 'g', QLocale::FloatingPointShortest)
                                  : QString();
        csv += CsvRecord({QString::number(index % xdim), QString::number(index / xdim), value});
    }
    return csv;
}

/// The colour that the display control gives a scaled value v of 0 .. 1,
/// quantised to its 200 steps.
QRgb scaleColour(double v, TVisualizeType type)
{
    const TColor c = SOMCellColour(v, 0.0, 1.0, 200, type);
    return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

QString rangeText(double v)
{
    return QString::number(v, 'g', 6);
}

QImage overview(const std::vector<TPlane>& planes, TVisualizeType type)
{
    const QSize plane = planes.front().Image.size();
    const QSize size = OverviewSize(plane, static_cast<int>(planes.size()));
    QImage image = newImage(size.width(), size.height());
    image.fill(Qt::white);

    const int columns = OverviewColumns(static_cast<int>(planes.size()));
    const int panelWidth = std::max(plane.width(), L::MinPanelWidth);
    const int panelHeight = L::Title + plane.height() + L::BarGap + L::Bar + L::Labels;

    std::vector<QRgb> bar(static_cast<std::size_t>(panelWidth));
    for (int x = 0; x < panelWidth; ++x)
        bar[static_cast<std::size_t>(x)] = scaleColour(panelWidth > 1 ? x / (panelWidth - 1.0) : 0.0, type);

    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(L::FontPixels);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const TPlane& p = planes[i];
        const int x = L::Gap + static_cast<int>(i) % columns * (panelWidth + L::Gap);
        const int y = L::Gap + static_cast<int>(i) / columns * (panelHeight + L::Gap);
        painter.drawText(QRect(x, y, panelWidth, L::Title), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(p.Title, Qt::ElideRight, panelWidth));
        painter.drawImage(x + (panelWidth - plane.width()) / 2, y + L::Title, p.Image);
        const int barTop = y + L::Title + plane.height() + L::BarGap;
        for (int row = barTop; row < barTop + L::Bar; ++row)
            std::memcpy(reinterpret_cast<QRgb*>(image.scanLine(row)) + x, bar.data(), bar.size() * sizeof(QRgb));
        const QRect labels(x, barTop + L::Bar, panelWidth, L::Labels);
        painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, rangeText(p.MinValue));
        painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, rangeText(p.MaxValue));
    }
    painter.end();
    return image;
}

QtMessageHandler gStartupHandler = nullptr;

/// Start-up notes about the environment (no XDG_RUNTIME_DIR, say) are no
/// concern of the run and would break the rule that a good run prints
/// nothing; critical and fatal messages still go out.
void quietStartup(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        gStartupHandler(type, context, message);
}

/// Each pixel of source as a scale x scale block.
QImage EnlargeImage(const QImage& source, int scale)
{
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    if (scale == 1)
        return image;
    QImage big = newImage(image.width() * scale, image.height() * scale);
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(big.scanLine(y * scale));
        for (int x = 0; x < image.width(); ++x)
            std::fill_n(to + x * scale, scale, from[x]);
        for (int k = 1; k < scale; ++k)
            std::memcpy(big.scanLine(y * scale + k), to, static_cast<std::size_t>(big.bytesPerLine()));
    }
    return big;
}

} // namespace

std::unique_ptr<QCoreApplication> CreateToolApplication(int& argc, char** argv, bool drawing)
{
    if (!drawing)
        return std::make_unique<QCoreApplication>(argc, argv);
    // The pictures are drawn into images only: no platform but offscreen is
    // needed, and another (xcb without a display) would abort the run. Nor
    // are the tool's arguments Qt's: a value such as "-platform" or
    // "-reverse" would change how Qt starts or draws, so the application
    // sees the program's name alone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int guiArgc = 1;
    static char* guiArgv[] = {argv[0], nullptr};
    (void)argc;
    gStartupHandler = qInstallMessageHandler(quietStartup);
    auto app = std::make_unique<QGuiApplication>(guiArgc, guiArgv);
    qInstallMessageHandler(gStartupHandler);
    return app;
}

void AddPlaneFiles(TOutputFiles& outputs, TDBSOM& dbsom, const QString& dir, int scale, TVisualizeType type)
{
    const QStringList fields = dbsom.InputFieldNames();
    const QStringList dataFields = PlaneDataFields(fields);
    const QStringList names = PlaneFileNames(fields);
    const QString mode = dbsom.VisualizeMode() == vmAvg ? QStringLiteral("avg") : QStringLiteral("max");

    std::vector<TPlane> planes;
    for (int i = 0; i < dataFields.size(); ++i) {
        // A control of its own per plane, as on a form; it leaves the
        // registry again when it goes.
        TSOMVisualizer control;
        control.setDataField(dataFields[i]);
        control.setVisualizeType(type);
        control.setDBSOM(&dbsom);
        control.Compute();

        TPlane plane;
        plane.Title = i < 3 ? dataFields[i] : Format("%s (%s)", {dataFields[i], mode});
        plane.FileName = names[i];
        plane.Image = EnlargeImage(control.Bitmap().Image(), scale);
        plane.Values = control.Values();
        plane.Filled = control.Filled();
        plane.MinValue = control.MinValue();
        plane.MaxValue = control.MaxValue();
        planes.push_back(std::move(plane));
    }

    // Encoding dominates the cost and every picture encodes on its own, so
    // they are encoded side by side; the bytes do not depend on it.
    std::vector<const QImage*> pictures;
    for (const TPlane& p : planes)
        pictures.push_back(&p.Image);
    const QImage all = overview(planes, type);
    pictures.push_back(&all);
    std::vector<std::future<QByteArray>> encoded;
    for (const QImage* picture : pictures)
        encoded.push_back(std::async(std::launch::async, [picture] { return pngBytes(*picture); }));

    const QDir folder(dir);
    const int xdim = dbsom.SOMap()->XDim();
    std::vector<std::pair<QString, QByteArray>> files;
    for (std::size_t i = 0; i < planes.size(); ++i) {
        files.emplace_back(folder.filePath(planes[i].FileName + QStringLiteral(".png")), encoded[i].get());
        files.emplace_back(folder.filePath(planes[i].FileName + QStringLiteral(".csv")), csvBytes(planes[i], xdim));
    }
    files.emplace_back(folder.filePath(QStringLiteral("overview.png")), encoded.back().get());
    for (auto& [path, bytes] : files)
        outputs.Add(path, std::move(bytes));
}
