// Pictures of the map from the sarnovel tool (--planes), run as a separate
// process on a generated SQLite table and compared with display controls
// drawn here on the same saved map.

#include "CaseNames.h"
#include "DBtoSOM.h"
#include "Streams.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <ostream>
#include <sys/resource.h>
#include <vector>

namespace {

// The points table holds NULLs in its input fields; the tool says so.
const std::string kNullWarning =
    "sarnovel: warning: 4 of 60 records have a NULL in an input field, read as 0 (the first: key p05); "
    "--nulls skip leaves them out\n";

// The overview's layout, as the tool documents it.
constexpr int kGap = 10, kTitle = 20, kBarGap = 6, kBar = 12, kLabels = 18, kMinPanel = 200;

// A file that is missing or is no PNG gives a null image, whose size is 0 x 0, so the size checks
// in the tests report it. Converting to RGB32 puts pictures from disk and pictures from the
// control in one format before their pixels are compared.
QImage readPng(const QString& path)
{
    QImage image(path, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

/// The files of the pictures of planes with these file names, sorted.
QStringList pictureFiles(const QStringList& names)
{
    // The overview has no CSV, so n planes make 2n + 1 files: the six planes of kNames give 13.
    QStringList files = {QStringLiteral("overview.png")};
    for (const QString& n : names)
        files << n + QStringLiteral(".png") << n + QStringLiteral(".csv");
    // Sorted because the tests compare whole listings as text, where the order counts.
    files.sort();
    return files;
}

/// Pixels darker than mid-grey (text on the white overview).
int darkPixels(const QImage& image)
{
    // qGray weighs the three channels into one brightness from 0 to 255, so coloured pixels are
    // judged by brightness too.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < 128;
    return n;
}

// Returns -1 for pictures of different sizes, so a test that expects 0 fails instead of reading
// outside the smaller one. Two null images have equal sizes and give 0, which is why callers check
// the size of the PNG first.
int pixelsDiffering(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    // The mask drops the top byte, which carries no colour in RGB32.
    return n;
}

/// One plane's value image, fetched from the database map directly.
struct ValueImage {
    // An entry above 0 marks a neuron that has a value; for the others the tool is expected to
    // leave the CSV field empty.
    std::vector<std::int32_t> filled;
    std::vector<double> values;
    double min = 0, max = 0;
};

// Picks the call by plane name: three names stand for computed planes, and any other is taken as
// the name of a data field. The vectors are sized to the node count first, because the calls write
// through raw pointers.
ValueImage valueImage(TDBSOM& som, const QString& plane)
{
    const int n = som.SOMap()->NodeCount();
    ValueImage v;
    // The filler -7 is not above 0, so a neuron that the call leaves untouched counts as one
    // without a value.
    v.filled.assign(n, -7);
    v.values.assign(n, -7);
    if (plane == QLatin1String("UMatrix"))
        som.CreateUMatrixValuesImage(v.filled.data(), n, v.values.data(), n, v.min, v.max);
    else if (plane == QLatin1String("HitMap"))
        som.CreateHitMapValuesImage(v.filled.data(), n, v.values.data(), n, v.min, v.max);
    else if (plane == QLatin1String("Clusters"))
        som.CreateClustersImage(v.filled.data(), n, v.values.data(), n, v.min, v.max);
    else
        som.CreateValuesImage(plane, v.filled.data(), n, v.values.data(), n, v.min, v.max);
    return v;
}

/// The colour the display control gives a scaled value on the colour scale,
/// worked out from its documented formula for the two ends.
QRgb colourEnd(bool high, bool gray)
{
    // The grey scale runs from near white for the minimum to black for the maximum, so larger
    // values are darker; the colour scale runs from blue to orange.
    if (gray)
        return high ? qRgb(0, 0, 0) : qRgb(254, 254, 254);
    return high ? qRgb(254, 127, 0) : qRgb(0, 127, 254);
}

// Each test gets its own work folder and its own points table, so files saved by one test cannot
// reach another. Tests build argument lists with data() and train(), start the tool with run(),
// and use reload() when they need the saved map in this process to draw the expected picture
// themselves.
class SarnovelPlanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so no test runs with an
        // unusable folder.
        ASSERT_TRUE(work.isValid());
        std::vector<std::vector<QVariant>> rows;
        // Three groups with a little deterministic spread; c is missing in
        // a few records.
        const double centres[3][3] = {{0, 0, 0}, {10, 0, 5}, {0, 10, -5}};
        // Everything follows from i, so the table is the same in each run. For i = 4 the group is
        // 1, a is 10 + 3 * 0.25 = 10.75, b is 0 + 2 * 0.25 = 0.5 and c is NULL. The remainder 4
        // modulo 17 occurs at i = 4, 21, 38 and 55, which are the 4 of 60 records in kNullWarning;
        // changing the rows means changing that text.
        for (int i = 0; i < 60; ++i) {
            const int g = i % 3;
            // Keys are padded to two digits and count from 1, so i = 4 gives p05, the key that the
            // warning names.
            rows.push_back({QStringLiteral("p%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                            centres[g][0] + (i * 7 % 5) * 0.25, centres[g][1] + (i * 11 % 7) * 0.25,
                            i % 17 == 4 ? QVariant() : QVariant(centres[g][2] + (i * 13 % 3) * 0.5)});
        }
        db = std::make_unique<TestDatabase>(QStringLiteral("points"),
                                            QStringList{"id TEXT PRIMARY KEY", "a REAL", "b REAL", "c REAL"}, rows);
    }

    // Only builds the name; nothing is created, so a test can also use it for a file that must not
    // exist.
    QString path(const QString& name) const { return work.filePath(name); }

    /// A folder for pictures below the work folder, created.
    QString folder(const QString& name) const
    {
        // mkpath also succeeds when the folder is already there.
        QDir(work.path()).mkpath(name);
        return path(name);
    }

    QStringList data() const { return {"--database", db->FileName(), "--table", "points"}; }

    // The fixed seed makes two trainings with the same arguments comparable byte for byte, which
    // the tests that train twice rely on. --quiet does not silence warnings: the NULL warning is
    // still expected on stderr.
    QStringList train(const QString& grid, int xdim, int ydim, int clusters) const
    {
        return QStringList{"train"} + data() +
               QStringList{"--fields", "a,b,c",           "--key",     "id",     "--xdim",  QString::number(xdim),
                           "--ydim",   QString::number(ydim), "--grid", grid,   "--radius", "3,0.5",
                           "--train-epoch", "200", "--epochs", "300", "--clusters", QString::number(clusters),
                           "--seed", "5", "--quiet"};
    }

    /// Runs the tool with no display and no platform named, as on a server.
    ToolRun run(const QStringList& args, const std::function<void()>& childSetup = {}) const
    {
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        // childSetup is empty by default; the test of failing writes uses it to limit the file
        // size of the tool's process alone.
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env, childSetup);
    }

    /// The database map that `sarnovel map` builds on the saved files.
    std::unique_ptr<TDBSOM> reload(const QString& mapFile, const QString& settingsFile, int clusters)
    {
        // The random state is a global, so it is set before the map is built; otherwise the result
        // could depend on what ran earlier in this process.
        RandSeed = 0;
        auto* map = new TSOMap;
        TMemoryStream mapStream(ReadFileBytes(mapFile));
        map->LoadFromStream(mapStream);
        auto som = std::make_unique<TDBSOM>();
        som->setSOMap(map);
        som->setDataSet(db->Open(QStringLiteral("SELECT * FROM \"points\"")));
        TMemoryStream settingsStream(ReadFileBytes(settingsFile));
        // The settings are read once the map and the data set are in place, and the cluster count
        // is set after them, so that the count given by the caller is the one in force. Compute
        // comes last because it works on all of these.
        som->LoadFromStream(settingsStream);
        som->setInputFieldNames(som->InputFieldNames());
        som->setAutoFilter(false);
        som->setNumberOfClusters(clusters);
        som->Compute();
        return som;
    }

    // Members are destroyed in reverse order, so the database object goes before the folder is
    // removed.
    QTemporaryDir work;
    std::unique_ptr<TestDatabase> db;
};

// kPlanes and kNames run in parallel: entry i of the first is the name the display control knows,
// entry i of the second the base name of the plane's files. Both must keep the same order.
const QStringList kPlanes = {"UMatrix", "HitMap", "Clusters", "a", "b", "c"};
const QStringList kNames = {"umatrix", "hitmap", "clusters", "a", "b", "c"};

struct DrawCase {
    const char* grid;
    int xdim, ydim;
    int width, height; ///< of the control's bitmap
    const char* visualize;
};

// googletest finds this overload through the argument's namespace, so it has to stay beside
// DrawCase. The bitmap size is left out because it follows from the grid and its dimensions.
void PrintTo(const DrawCase& c, std::ostream* os)
{
    *os << c.grid << ' ' << c.xdim << 'x' << c.ydim << ' ' << c.visualize;
}

class SarnovelPlanesDrawTest : public SarnovelPlanesTest, public ::testing::WithParamInterface<DrawCase> {};

// Every picture is the bitmap that a display control bound to the same map
// draws, every CSV the plane's value image; `train` and `map` on its saved
// files give the same files.
TEST_P(SarnovelPlanesDrawTest, PicturesAreTheBitmapsOfTheDisplayControl)
{
    const DrawCase& c = GetParam();
    // A map cannot be split into more clusters than it has neurons, so the 1 x 1 case asks for
    // one.
    const int clusters = std::min(3, c.xdim * c.ydim);
    const QString trained = folder("trained"), mapped = folder("mapped");
    const ToolRun t = run(train(c.grid, c.xdim, c.ydim, clusters) +
                          QStringList{"--visualize", c.visualize, "--save-map", path("m.bin"), "--save-settings",
                                      path("s.bin"), "--planes", trained});
    ASSERT_EQ(t.exitCode, 0) << t.err.toStdString();
    // Only the 25 x 20 map, with 500 neurons for 60 records, exceeds the limit and gets this
    // second warning; the maps of 12 and 1 neurons expect an empty addition.
    const std::string oversized = c.xdim * c.ydim <= 60 ? std::string()
                                                        : "sarnovel: warning: the map has " +
                                                              std::to_string(c.xdim * c.ydim) +
                                                              " neurons for 60 records, so many neurons stay empty; "
                                                              "a smaller --xdim and --ydim fit the records better\n";
    EXPECT_EQ(t.err.toStdString(), kNullWarning + oversized);
    EXPECT_TRUE(t.out.isEmpty());
    const ToolRun m = run(QStringList{"map"} + data() +
                          QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--clusters",
                                      QString::number(clusters), "--planes", mapped, "--quiet"});
    ASSERT_EQ(m.exitCode, 0) << m.err.toStdString();
    // Even for the 500-neuron map only the NULL warning is expected here: the advice on map size
    // belongs to training, not to the use of a loaded map.
    EXPECT_EQ(m.err.toStdString(), kNullWarning);

    // The listing is checked first, so the loops below can rely on each expected file being there.
    ASSERT_EQ(FileListing(FilesBelow(trained)), FileListing(pictureFiles(kNames)));
    for (const QString& f : FilesBelow(trained))
        EXPECT_EQ(ReadFileBytes(trained + '/' + f), ReadFileBytes(mapped + '/' + f)) << f.toStdString();

    std::unique_ptr<TDBSOM> som = reload(path("m.bin"), path("s.bin"), clusters);
    // reload() does not set the mode, so it has to come out of the settings file. This shows that
    // --visualize was saved, and that the pictures drawn below use the same mode as the tool.
    ASSERT_EQ(som->VisualizeMode(), QLatin1String(c.visualize) == QLatin1String("avg") ? vmAvg : vmMax);
    for (int i = 0; i < kPlanes.size(); ++i) {
        SCOPED_TRACE(kPlanes[i].toStdString());
        // A fresh control for each plane, so no state carries over from the plane before. The
        // field, scale and map are all set before Compute draws the bitmap.
        TSOMVisualizer control;
        control.setDataField(kPlanes[i]);
        control.setVisualizeType(vtColor);
        control.setDBSOM(som.get());
        control.Compute();
        const QImage drawn = control.Bitmap().Image().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(drawn.size(), QSize(c.width, c.height));

        const QImage png = readPng(trained + '/' + kNames[i] + ".png");
        ASSERT_EQ(png.size(), QSize(c.width, c.height));
        EXPECT_EQ(pixelsDiffering(png, drawn), 0);

        const ValueImage image = valueImage(*som, kPlanes[i]);
        const QList<QByteArray> lines = ReadFileBytes(trained + '/' + kNames[i] + ".csv").split('\n');
        // For the 4 x 3 map this is 12 + 2 = 14 pieces, because the line end after the last record
        // leaves an empty piece at the end.
        ASSERT_EQ(lines.size(), c.xdim * c.ydim + 2); // header, records, nothing after the last CR LF
        EXPECT_EQ(lines.front(), "column,row,value\r");
        EXPECT_EQ(lines.back(), "");
        int unfilled = 0;
        for (int n = 0; n < c.xdim * c.ydim; ++n) {
            QByteArray line = lines[n + 1];
            ASSERT_TRUE(line.endsWith('\r'));
            line.chop(1);
            const QList<QByteArray> f = line.split(',');
            ASSERT_EQ(f.size(), 3) << line.toStdString();
            // Neurons are numbered row by row from 0: on the 4 x 3 map neuron 6 is column 2, row
            // 1.
            EXPECT_EQ(f[0].toInt(), n % c.xdim);
            EXPECT_EQ(f[1].toInt(), n / c.xdim);
            if (image.filled[n] > 0) {
                bool ok = false;
                // The comparison is exact, with no tolerance, so the CSV must hold enough digits
                // to read back the very same double.
                EXPECT_EQ(f[2].toDouble(&ok), image.values[n]) << "neuron " << n;
                EXPECT_TRUE(ok);
            } else {
                EXPECT_EQ(f[2], "") << "neuron " << n;
                ++unfilled;
            }
        }
        // The U-matrix has a value for each neuron, even one that no record falls on, so no field
        // may be empty there.
        if (kPlanes[i] == QLatin1String("UMatrix")) {
            EXPECT_EQ(unfilled, 0);
        }
    }
}

// A neuron is 20 pixels wide. On a hex grid the shifted rows add 10 to the width and each row
// after the first adds 15 to the height: 25 x 20 gives 25 * 20 + 10 = 510 by 20 + 19 * 15 = 305.
// On the rect grid 4 x 3 gives 80 x 60. The cases cover a map larger than the data, the averaging
// mode and the smallest possible map.
INSTANTIATE_TEST_SUITE_P(Grids, SarnovelPlanesDrawTest,
                         ::testing::Values(DrawCase{"hex", 25, 20, 510, 305, "max"},
                                           DrawCase{"rect", 4, 3, 80, 60, "avg"},
                                           DrawCase{"hex", 1, 1, 30, 20, "max"}),
                         NamedByPrintedCase());

// --zoom K turns each pixel into a K x K block, --gray draws the grey scale;
// the values do not change.
TEST_F(SarnovelPlanesTest, ZoomEnlargesByWholePixelsAndGrayUsesTheGreyScale)
{
    const QString plain = folder("plain"), big = folder("big");
    ASSERT_EQ(run(train("hex", 6, 5, 3) +
                  QStringList{"--save-map", path("m.bin"), "--save-settings", path("s.bin"), "--planes", plain})
                  .exitCode,
              0);
    const QStringList load = {"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--clusters", "3"};
    // The enlarged grey pictures come from the saved map, the plain ones from training, so the CSV
    // comparison below covers both a change of options and a change of command.
    const ToolRun r = run(QStringList{"map"} + data() + load + QStringList{"--planes", big, "--zoom", "3", "--gray"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    std::unique_ptr<TDBSOM> som = reload(path("m.bin"), path("s.bin"), 3);
    for (int i = 0; i < kPlanes.size(); ++i) {
        SCOPED_TRACE(kPlanes[i].toStdString());
        TSOMVisualizer control;
        control.setDataField(kPlanes[i]);
        control.setVisualizeType(vtGrayScale);
        control.setDBSOM(som.get());
        control.Compute();
        const QImage drawn = control.Bitmap().Image().convertToFormat(QImage::Format_RGB32);
        const QImage png = readPng(big + '/' + kNames[i] + ".png");
        // The 6 x 5 hex map is 6 * 20 + 10 = 130 by 20 + 4 * 15 = 80 pixels before the zoom.
        ASSERT_EQ(png.size(), QSize(130 * 3, 80 * 3));
        // Integer division leads each enlarged pixel back to its source: (4, 7) in the PNG must
        // equal (1, 2) in the control's bitmap.
        int wrong = 0;
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x)
                wrong += (png.pixel(x, y) & 0xFFFFFF) != (drawn.pixel(x / 3, y / 3) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0);
        // Grey: every pixel has equal red, green and blue.
        int coloured = 0;
        for (int y = 0; y < png.height(); ++y)
            for (int x = 0; x < png.width(); ++x)
                coloured += qRed(png.pixel(x, y)) != qGreen(png.pixel(x, y)) || qGreen(png.pixel(x, y)) != qBlue(png.pixel(x, y));
        EXPECT_EQ(coloured, 0);
        EXPECT_EQ(ReadFileBytes(big + '/' + kNames[i] + ".csv"), ReadFileBytes(plain + '/' + kNames[i] + ".csv"));
    }
}

// planes counts the three computed planes plus one for each field, and columns is the smallest
// number whose square reaches it: 4 planes need 2 columns, 6 need 3 and 10 need 4. scale is kept
// as text because it goes to --zoom as it stands.
struct OverviewCase {
    const char* fields;
    const char* names; ///< of the field planes' files
    int planes, columns, rows;
    const char* scale;
    bool gray;
};

void PrintTo(const OverviewCase& c, std::ostream* os)
{
    *os << "--fields " << c.fields << " --zoom " << c.scale << (c.gray ? " --gray" : "");
}

class SarnovelPlanesOverviewTest : public SarnovelPlanesTest, public ::testing::WithParamInterface<OverviewCase> {};

// The overview holds every plane, pixel for pixel, at its place in rows of
// the smallest square number of columns, each over a colour bar of the scale.
TEST_P(SarnovelPlanesOverviewTest, OverviewHoldsEveryPlaneOverAColourBar)
{
    const OverviewCase& c = GetParam();
    const QString out = folder("out");
    QStringList args = QStringList{"train"} + data() +
                       QStringList{"--fields", c.fields, "--xdim", "7", "--ydim", "4", "--grid", "hex", "--epochs",
                                   "100", "--clusters", "2", "--planes", out, "--zoom", c.scale};
    if (c.gray)
        args << "--gray";
    const ToolRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    const int scale = QByteArray(c.scale).toInt();
    // The 7 x 4 hex map is 7 * 20 + 10 = 150 by 20 + 3 * 15 = 65 pixels at zoom 1.
    const QSize plane(150 * scale, 65 * scale);
    // At zoom 1 the plane is narrower than the minimum, so the panel is 200 wide and the plane
    // sits (200 - 150) / 2 = 25 pixels in; at zoom 2 the panel is as wide as the plane, 300.
    const int panelWidth = std::max(plane.width(), kMinPanel);
    const int panelHeight = kTitle + plane.height() + kBarGap + kBar + kLabels;
    const QImage overview = readPng(out + "/overview.png");
    // Gaps lie between the panels and around the edge, hence one more than there are columns or
    // rows. Four planes at zoom 1 have panels of 200 x 121, which gives 2 * 210 + 10 = 430 by 2 *
    // 131 + 10 = 272.
    ASSERT_EQ(overview.size(), QSize(c.columns * (panelWidth + kGap) + kGap, c.rows * (panelHeight + kGap) + kGap));

    const QStringList names = QStringList{"umatrix", "hitmap", "clusters"} + QString::fromLatin1(c.names).split(',');
    ASSERT_EQ(FileListing(FilesBelow(out)), FileListing(pictureFiles(names)));
    ASSERT_EQ(names.size(), c.planes);
    for (int i = 0; i < c.planes; ++i) {
        SCOPED_TRACE(names[i].toStdString());
        // Panels fill row by row: with 3 columns, plane 5 stands in column 2 of row 1.
        const int x = kGap + i % c.columns * (panelWidth + kGap);
        const int y = kGap + i / c.columns * (panelHeight + kGap);
        const QImage png = readPng(out + '/' + names[i] + ".png");
        ASSERT_EQ(png.size(), plane);
        EXPECT_EQ(pixelsDiffering(overview.copy(x + (panelWidth - plane.width()) / 2, y + kTitle, plane.width(),
                                                plane.height()),
                                  png),
                  0);
        // Samples the middle line of the bar, away from its upper and lower edges. The bar spans
        // the whole panel, not just the plane, so its ends are at x and x + panelWidth - 1.
        const int barY = y + kTitle + plane.height() + kBarGap + kBar / 2;
        EXPECT_EQ(overview.pixel(x, barY) & 0xFFFFFF, colourEnd(false, c.gray) & 0xFFFFFF);
        EXPECT_EQ(overview.pixel(x + panelWidth - 1, barY) & 0xFFFFFF, colourEnd(true, c.gray) & 0xFFFFFF);
        // Text in the title band above the plane and in the label band below
        // the bar: the minimum at the left, the maximum at the right.
        EXPECT_GT(darkPixels(overview.copy(x, y, panelWidth, kTitle)), 0);
        const int labelsY = y + kTitle + plane.height() + kBarGap + kBar;
        EXPECT_GT(darkPixels(overview.copy(x, labelsY, panelWidth / 3, kLabels)), 0);
        EXPECT_GT(darkPixels(overview.copy(x + panelWidth - panelWidth / 3, labelsY, panelWidth / 3, kLabels)), 0);
    }
}

// The last case repeats fields. File names that differ only in case count as equal, so A after a
// becomes A_2 and the next a becomes a_3; the files then stay apart on file systems that ignore
// case.
INSTANTIATE_TEST_SUITE_P(Layouts, SarnovelPlanesOverviewTest,
                         ::testing::Values(OverviewCase{"a", "a", 4, 2, 2, "1", false},
                                           OverviewCase{"a,b,c", "a,b,c", 6, 3, 2, "2", true},
                                           OverviewCase{"a,b,c,A,b,c,a", "a,b,c,A_2,b_2,c_2,a_3", 10, 4, 3, "1",
                                                        false}),
                         NamedByPrintedCase());

// Field names that are no safe file names get safe ones, documented, inside
// the folder; nothing is written anywhere else.
TEST_F(SarnovelPlanesTest, UnsafeFieldNamesStayInTheFolder)
{
    // Longer than the 100 characters that the tool keeps of a name, as the expected list shows.
    const QString longName(120, QLatin1Char('x'));
    // Covers path separators, leading dots, a control character, names already taken by other
    // pictures, and letters outside ASCII, which must survive. a/b and a_b both turn into a_b, so
    // the second gets a number. Overview clashes with overview.png although the case differs.
    const QStringList fields = {"../up", "a/b", "a_b", "..", ".hidden", "tab\there", "back\\slash",
                                "umatrix", "Overview", QString::fromUtf8("сумма"), longName};
    const QStringList columns = {"a", "b", "c", "a", "b", "c", "a", "b", "c", "a", "b"};
    QStringList select;
    // Each awkward name becomes an alias of a real column, such as a AS "../up", so the tool meets
    // it as an ordinary field name.
    for (int i = 0; i < fields.size(); ++i)
        select << columns[i] + " AS \"" + fields[i] + '"';
    // The folder lies two levels down, so that a name which climbed out with ../ would still land
    // below the work folder and show up in the listings.
    QDir(work.path()).mkpath("deep/out");
    const QString out = path("deep/out");
    const ToolRun r = run(QStringList{"train", "--database", db->FileName(), "--sql",
                                      "SELECT id, " + select.join(", ") + " FROM points", "--fields", fields.join(','),
                                      "--xdim", "4", "--ydim", "3", "--epochs", "50", "--clusters", "2", "--planes",
                                      out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList names = {"umatrix", "hitmap", "clusters", "_._up", "a_b", "a_b_2", "_.", "_hidden", "tab_here",
                               "back_slash", "umatrix_2", "Overview_2", QString::fromUtf8("сумма"),
                               QString(100, QLatin1Char('x'))};
    QStringList expected;
    for (const QString& f : pictureFiles(names))
        expected << "out/" + f;
    EXPECT_EQ(FileListing(FilesBelow(path("deep"))), FileListing(expected));
    // 14 names make 29 files, and the work folder may hold nothing else, at any level.
    EXPECT_EQ(FilesBelow(work.path()).size(), 2 * names.size() + 1);
    // The field planes are drawn, not the U-matrix a name might suggest.
    EXPECT_NE(ReadFileBytes(out + "/umatrix_2.csv"), ReadFileBytes(out + "/umatrix.csv"));
    EXPECT_EQ(ReadFileBytes(out + "/umatrix_2.csv"), ReadFileBytes(out + "/a_b.csv")); // both column b
}

// A run with --planes writes the same map, settings and report as one
// without.
TEST_F(SarnovelPlanesTest, PicturesLeaveTheOtherOutputsAsTheyWere)
{
    const QStringList args = train("hex", 5, 4, 3);
    ASSERT_EQ(run(args + QStringList{"--save-map", path("m1"), "--save-settings", path("s1"), "--report", path("r1")})
                  .exitCode,
              0);
    ASSERT_EQ(run(args + QStringList{"--save-map", path("m2"), "--save-settings", path("s2"), "--report", path("r2"),
                                     "--planes", folder("out")})
                  .exitCode,
              0);
    for (const char* f : {"m", "s", "r"}) {
        const QByteArray one = ReadFileBytes(path(QString::fromLatin1(f) + '1'));
        // Two empty results would compare equal and prove nothing.
        EXPECT_FALSE(one.isEmpty());
        EXPECT_EQ(one, ReadFileBytes(path(QString::fromLatin1(f) + '2'))) << f;
    }
}

TEST_F(SarnovelPlanesTest, BadPicturesOptionsWriteNothing)
{
    // Saves a valid map and settings for the cell and map cases, so those fail for the option
    // under test and not for a missing input.
    ASSERT_EQ(run(train("rect", 2, 2, 1) + QStringList{"--save-map", path("m.bin"), "--save-settings", path("s.bin")})
                  .exitCode,
              0);
    const QString out = folder("out");
    const QString report = path("r.json");
    // A folder is made for the pictures, but not its parent.
    const QString missing = path("missing") + "/planes";
    WriteFileBytes(path("file"), "not a folder");
    // Most cases ask for a report as well: if it exists afterwards, the tool began to write before
    // it had checked the picture options.
    const QStringList base = train("rect", 2, 2, 1) + QStringList{"--report", report};
    const QStringList load = {"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--clusters", "1"};
    struct Case {
        QStringList args;
        int exitCode;
        QString message;
    };
    // Exit code 2 stands for a command line that is wrong in itself, 1 for a folder that cannot be
    // used. The oversized case follows from the layout: a 200 x 200 hex plane at zoom 10 is 40100
    // x 30050, a panel 40100 x 30106, and three columns by two rows give 3 * 40110 + 10 = 120340
    // by 2 * 30116 + 10 = 60242.
    const std::vector<Case> cases = {
        {base + QStringList{"--planes", out, "--zoom", "0"}, 2, "invalid value '0' for option '--zoom': out of range 1..10"},
        {base + QStringList{"--planes", out, "--zoom", "11"}, 2,
         "invalid value '11' for option '--zoom': out of range 1..10"},
        {base + QStringList{"--planes", out, "--zoom", "two"}, 2,
         "invalid value 'two' for option '--zoom': not an integer"},
        {base + QStringList{"--gray"}, 2, "option '--gray' needs '--planes'"},
        {base + QStringList{"--zoom", "2"}, 2, "option '--zoom' needs '--planes' or '--figures'"},
        {base + QStringList{"--planes", ""}, 2, "invalid value '' for option '--planes': empty"},
        {QStringList{"cell"} + data() + QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"),
                                                    "--x", "0", "--y", "0", "--planes", out},
         2, "unknown option '--planes' for command 'cell'"},
        {train("rect", 2, 2, 1) + QStringList{"--report", out + "/hitmap.csv", "--planes", out}, 2,
         QStringLiteral("invalid value '%1' for option '--report': the same file as 'hitmap.csv' of '--planes'")
             .arg(out + "/hitmap.csv")},
        {train("hex", 200, 200, 3) + QStringList{"--report", report, "--planes", out, "--zoom", "10"}, 2,
         "the overview of 6 planes at --zoom 10 would be 120340 x 60242 pixels, more than 32767 on a side or "
         "268435456 in all"},
        {base + QStringList{"--planes", missing}, 1,
         QStringLiteral("Cannot create files in folder '%1': it does not exist").arg(missing)},
        {base + QStringList{"--planes", path("file")}, 1,
         QStringLiteral("Cannot create files in folder '%1': it is not a folder").arg(path("file"))},
        {QStringList{"map"} + data() + load + QStringList{"--report", report, "--planes", missing}, 1,
         QStringLiteral("Cannot create files in folder '%1': it does not exist").arg(missing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // The message must be the whole of stderr. The NULL warning is absent, so the run has to
        // stop before it reports on the records.
        EXPECT_EQ(r.err.toStdString(), ("sarnovel: " + c.message + '\n').toStdString());
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(report));
        EXPECT_EQ(FileListing(FilesBelow(out)), "");
    }
}

// A picture that cannot be written fails the run after everything was
// drawn; every previous file keeps its content and no temporary file stays.
TEST_F(SarnovelPlanesTest, WriteThatFailsKeepsThePreviousPictures)
{
    // A first run with the same arguments measures the files, so the limit below adapts to their
    // real sizes instead of relying on fixed numbers.
    const QString sizes = folder("sizes");
    const QStringList args = train("hex", 3, 2, 2);
    ASSERT_EQ(run(args + QStringList{"--planes", sizes}).exitCode, 0);
    qint64 largestPlaneFile = 0;
    for (const QString& f : FilesBelow(sizes))
        if (f != QLatin1String("overview.png"))
            largestPlaneFile = std::max(largestPlaneFile, QFileInfo(sizes + '/' + f).size());
    const qint64 limit = largestPlaneFile + 1;
    // The limit can only single out the overview if that is larger than each other file; otherwise
    // the test would prove nothing, so it stops here.
    ASSERT_GT(QFileInfo(sizes + "/overview.png").size(), limit);

    const QString out = folder("out");
    WriteFileBytes(out + "/umatrix.png", "previous picture");
    WriteFileBytes(out + "/overview.png", "previous overview");
    // Files may not grow beyond the limit: only the overview, written last,
    // is too large.
    const ToolRun r = run(args + QStringList{"--planes", out}, [limit] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG, whose text is the "File
        // too large" expected below, instead of killing the process. Both the ignored signal and
        // the limit outlast the start of the program.
        const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(),
              kNullWarning + "sarnovel: Cannot write file '" + (out + "/overview.png").toStdString() + "': File too large\n");
    // The new umatrix.png was within the limit and still did not replace the old one, so no file
    // may be put in place until all of them have been written.
    EXPECT_EQ(FileListing(FilesBelow(out)), "overview.png | umatrix.png");
    EXPECT_EQ(ReadFileBytes(out + "/umatrix.png"), "previous picture");
    EXPECT_EQ(ReadFileBytes(out + "/overview.png"), "previous overview");
}

} // namespace

// The tool links no GUI library; a run that draws is handed to its helper
// program beside it. Without the helper such a run fails clearly, and every
// other run does not need it.
TEST_F(SarnovelPlanesTest, DrawingNeedsTheHelperProgramAndNothingElseDoes)
{
    const QString alone = folder("alone");
    const QString tool = alone + QStringLiteral("/sarnovel");
    // Only the tool itself is copied, and QFile::copy keeps the permissions, so the copy can be
    // run but has no helper beside it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(SARNOVEL_TOOL_PATH), tool));
    const QString report = path("r.json");
    // Calls RunToolProcess directly because run() is tied to the tool at its usual place.
    const ToolRun plain =
        RunToolProcess(tool, train("hex", 3, 2, 2) + QStringList{"--report", report}, QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(report));

    const QString out = folder("out");
    const ToolRun drawing =
        RunToolProcess(tool, train("hex", 3, 2, 2) + QStringList{"--planes", out}, QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(drawing.exitCode, 1);
    // Only the start of the message is compared: the first path is known from the copy's place,
    // the second one is left open.
    EXPECT_TRUE(drawing.err.startsWith("sarnovel: Cannot find sarnovel-pictures, which draws the pictures, at '" +
                                       tool.toUtf8() + "-pictures' or '"))
        << drawing.err.toStdString();
    EXPECT_EQ(FileListing(FilesBelow(out)), "");
}
