// Report figures from the sarnovel tool (--figures, --palette), run as a
// separate process on a generated SQLite table: the SVG is read back as XML
// and its cells, labels and legend checked against the map's own numbers
// (the --codebook CSV, the --planes CSVs) and against the PNG drawn from
// the same layout.

#include "CaseNames.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QPolygon>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

namespace {

// hasValue is kept beside value because a missing data-value also parses to 0, and 0 can be a real
// value, such as cluster 0.
struct SvgCell {
    int col = -1, row = -1;
    QString fill;
    bool empty = false;
    bool hasValue = false;
    double value = 0;
    // Stored in whole pixels, so corners can be compared exactly with line ends and with scaled
    // copies.
    QPolygon points; ///< the corners (a rectangle's four)
};

struct SvgText {
    QString cls, text;
    double x = 0, y = 0;
    int size = 0;
};

// cells holds data-cells as written, for example "1,1 2,2" for the two cells that share the edge.
// neighbourPairs builds its strings in the same form, so the two can be compared as text.
struct SvgLine {
    QString cls, cells;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// cluster stays -1 when the swatch has no data-cluster, because 0 is the number of a real cluster.
struct SvgSwatch {
    QString fill;
    int cluster = -1;
    bool empty = false;
};

/// One figure's SVG as read back.
struct SvgFigure {
    bool wellFormed = false;
    QString error;
    int width = 0, height = 0;
    QStringList planes; ///< data-plane of each figure group
    // Each figure group overwrites these two. After reading the overview they are the range of its
    // last figure, so range checks belong on the single-plane files.
    double min = 0, max = 0;
    // Cells, texts, lines and swatches of all groups go into the same flat lists in document
    // order, without a note of which group they came from.
    std::vector<SvgCell> cells;
    std::vector<SvgText> texts;
    std::vector<SvgLine> lines;
    std::vector<SvgSwatch> swatches;

    // Matches the whole class string and keeps document order, so comparing the result with a list
    // checks count, wording and sequence at once.
    QStringList texts_of(const char* cls) const
    {
        QStringList out;
        for (const SvgText& t : texts)
            if (t.cls == QLatin1String(cls))
                out << t.text;
        return out;
    }
    // Returns the first match, or nullptr when no cell has this position. In the overview a
    // position occurs once per plane, so this would find the first plane's cell. The pointer goes
    // into cells and is good as long as that vector is unchanged.
    const SvgCell* cell(int col, int row) const
    {
        for (const SvgCell& c : cells)
            if (c.col == col && c.row == row)
                return &c;
        return nullptr;
    }
};

// Turns "0,5 10,0" into the points (0,5) and (10,0). Text that is not a whole number becomes 0, so
// a fractional corner shows up as a failed geometry check and not as an error here.
QPolygon readPoints(const QString& text)
{
    QPolygon p;
    for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList xy = pair.split(QLatin1Char(','));
        p << QPoint(xy.value(0).toInt(), xy.value(1).toInt());
    }
    return p;
}

// Walks the document once and sorts the elements into the lists by tag and class. Elements it does
// not know are passed over. On malformed XML it returns what was read up to that point with
// wellFormed false, so tests check that flag before they look at the contents.
SvgFigure readSvg(const QString& path)
{
    SvgFigure f;
    QXmlStreamReader xml(ReadFileBytes(path));
    // atEnd() also becomes true after a parse error, so a broken file ends the loop too.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The attributes are copied here, before the text branch moves the reader on. name is a
        // view into the reader and must not be used after that move.
        const QXmlStreamAttributes a = xml.attributes();
        const QStringView name = xml.name();
        const QString cls = a.value(QLatin1String("class")).toString();
        if (name == QLatin1String("svg")) {
            f.width = a.value(QLatin1String("width")).toInt();
            f.height = a.value(QLatin1String("height")).toInt();
        } else if (name == QLatin1String("g") && cls == QLatin1String("figure")) {
            f.planes << a.value(QLatin1String("data-plane")).toString();
            f.min = a.value(QLatin1String("data-min")).toDouble();
            f.max = a.value(QLatin1String("data-max")).toDouble();
        } else if ((name == QLatin1String("rect") || name == QLatin1String("polygon")) &&
                   cls.startsWith(QLatin1String("cell"))) {
            // The prefix test before this lets in both "cell" and "cell empty". The exact
            // comparison below tells them apart, so the order of the two words in the class
            // matters.
            SvgCell c;
            c.col = a.value(QLatin1String("data-col")).toInt();
            c.row = a.value(QLatin1String("data-row")).toInt();
            c.fill = a.value(QLatin1String("fill")).toString();
            c.empty = cls == QLatin1String("cell empty");
            c.hasValue = a.hasAttribute(QLatin1String("data-value"));
            c.value = a.value(QLatin1String("data-value")).toDouble();
            if (name == QLatin1String("rect")) {
                const int x = a.value(QLatin1String("x")).toInt(), y = a.value(QLatin1String("y")).toInt();
                const int w = a.value(QLatin1String("width")).toInt(), h = a.value(QLatin1String("height")).toInt();
                // The far corners are x + w and y + h, as a polygon in the SVG would give them. A
                // 20 x 20 rectangle at the origin therefore gets the corners 0 and 20, and
                // neighbouring cells have their shared corners in common.
                c.points << QPoint(x, y) << QPoint(x + w, y) << QPoint(x + w, y + h) << QPoint(x, y + h);
            } else {
                c.points = readPoints(a.value(QLatin1String("points")).toString());
            }
            f.cells.push_back(c);
        } else if (name == QLatin1String("rect") && cls.startsWith(QLatin1String("swatch"))) {
            f.swatches.push_back({a.value(QLatin1String("fill")).toString(),
                                  a.hasAttribute(QLatin1String("data-cluster"))
                                      ? a.value(QLatin1String("data-cluster")).toInt()
                                      : -1,
                                  cls == QLatin1String("swatch empty")});
        } else if (name == QLatin1String("line")) {
            f.lines.push_back({cls, a.value(QLatin1String("data-cells")).toString(),
                               a.value(QLatin1String("x1")).toDouble(), a.value(QLatin1String("y1")).toDouble(),
                               a.value(QLatin1String("x2")).toDouble(), a.value(QLatin1String("y2")).toDouble()});
        } else if (name == QLatin1String("text")) {
            SvgText t;
            t.cls = cls;
            t.x = a.value(QLatin1String("x")).toDouble();
            t.y = a.value(QLatin1String("y")).toDouble();
            t.size = a.value(QLatin1String("font-size")).toInt();
            // Moves the reader to the closing tag, which is why the attributes are read first. A
            // child element inside the text counts as an error, so such a label would make
            // wellFormed false.
            t.text = xml.readElementText();
            f.texts.push_back(t);
        }
    }
    // A document that stops too early is an error as well, so wellFormed means that it was read to
    // its proper end.
    f.wellFormed = !xml.hasError();
    f.error = xml.errorString();
    return f;
}

// Converts to one pixel format, so that images from different files can be compared as a whole and
// pixel by pixel. A file that cannot be read gives a null image, which the callers notice by its
// size or by isNull().
QImage readPng(const QString& path)
{
    QImage image(path, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// Drops the alpha byte and pads to six lower-case digits, the form of the SVG fills: red 0, green
// 127, blue 254 gives "#007ffe".
QString hex(QRgb c)
{
    return QStringLiteral("#%1").arg(c & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

QString pixelHex(const QImage& image, QPoint p)
{
    return hex(image.pixel(p));
}

// The corners 0 and 20 give a bounding box whose last pixel is 20, so the centre comes out as
// exactly 10, half of the cell's width.
QPoint centre(const SvgCell& c)
{
    return c.points.boundingRect().center();
}

/// The display control's colour scale, unquantised, from its formula.
QString specColour(double v)
{
    // v runs from 0 to 1. At 0 the channels are 0, 127, 254, or "#007ffe"; at 0.5 they are 127,
    // 254, 127; at 1 they are 254, 127, 0, or "#fe7f00". Green rises to the middle and falls
    // again, while red and blue move in opposite directions.
    const auto c = [](double x) { return static_cast<int>(std::lround(x)); };
    return hex(qRgb(c(254 * v), c(v <= 0.5 ? 254 * (v + 0.5) : 254 * (1.5 - v)), c(254 * (1 - v))));
}

/// Whether a step is 1, 2 or 5 times a power of ten.
bool niceStep(double step)
{
    // The small addition keeps a power of ten whose logarithm comes out a hair too low from
    // falling into the decade below, where m would be 10 and be refused. A step of 0.5 gives power
    // 0.1 and m 5; a step of 0.25 gives m 2.5 and fails. Zero and negative steps fail too, since m
    // is then not a number.
    const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    const double m = step / power;
    return std::abs(m - 1) < 1e-6 || std::abs(m - 2) < 1e-6 || std::abs(m - 5) < 1e-6;
}

// The order is that of the figures in the overview, and tests use the positions: 3 to 5 are the
// fields' value planes and 6 to 8 their codebook planes. Inserting a name shifts those indexes.
const QStringList kNames = {"umatrix", "hitmap",     "clusters",   "a",         "b",
                            "c",       "a.codebook", "b.codebook", "c.codebook"};
// Runs parallel to kNames: the title at an index belongs to the plane at the same index.
const QStringList kTitles = {"UMatrix", "HitMap",         "Clusters",       "a (max)",       "b (max)",
                             "c (max)", "a (codebook)",   "b (codebook)",   "c (codebook)"};

// Gives each test its own temporary folder and table, so names such as "figures" or "m.bin" can be
// used again in every test. Tests build an argument list with train() or saved(), add their own
// options and pass it to run().
class SarnovelFiguresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        // Three groups; c is on a scale of thousands, b of tenths.
        std::vector<std::vector<QVariant>> rows;
        // One line per group, one column per field a, b, c.
        const double centres[3][3] = {{0, 0, 1000}, {10, 0.5, 2000}, {0, 1, 3000}};
        for (int i = 0; i < 60; ++i) {
            const int g = i % 3;
            // The remainders spread the records around their group's centre in a fixed pattern, so
            // the table is the same on every run. For i = 4 the group is 1, a = 10 + 3 * 0.25 =
            // 10.75 and b = 0.5 + 2 * 0.01 = 0.52.
            const double a = centres[g][0] + (i * 7 % 5) * 0.25, b = centres[g][1] + (i * 11 % 7) * 0.01;
            const double c = centres[g][2] + (i * 13 % 9) * 20;
            rows.push_back({QStringLiteral("p%1").arg(i + 1, 2, 10, QLatin1Char('0')), a, b, c});
            // The true range of each field is collected while the rows are made, and the tick test
            // later holds the figures against it.
            ranges[0].first = std::min(ranges[0].first, a), ranges[0].second = std::max(ranges[0].second, a);
            ranges[1].first = std::min(ranges[1].first, b), ranges[1].second = std::max(ranges[1].second, b);
            ranges[2].first = std::min(ranges[2].first, c), ranges[2].second = std::max(ranges[2].second, c);
        }
        db = std::make_unique<TestDatabase>(QStringLiteral("points"),
                                            QStringList{"id TEXT PRIMARY KEY", "a REAL", "b REAL", "c REAL"}, rows);
    }

    QString path(const QString& name) const { return work.filePath(name); }

    QStringList data() const { return {"--database", db->FileName(), "--table", "points"}; }

    // Complete arguments for a training run. The fixed seed and schedule keep a test's map the
    // same from run to run, and --quiet keeps the summary away from tests that don't read it.
    // Callers append their options at the end.
    QStringList train(const QString& grid, int xdim, int ydim, int clusters) const
    {
        return QStringList{"train"} + data() +
               QStringList{"--fields", "a,b,c",  "--key",    "id",     "--xdim",  QString::number(xdim),
                           "--ydim",   QString::number(ydim), "--grid", grid,   "--radius", "3,0.5",
                           "--epochs", "200",    "--clusters", QString::number(clusters), "--seed", "5",
                           "--scale",  "z",      "--quiet"};
    }

    /// Trains once and keeps the map and settings for `map` runs.
    QStringList saved(const QString& grid, int xdim, int ydim, int clusters)
    {
        // The scaling is saved with the map because training ran on z-scores and the later runs
        // load it again. A second call in the same test would write to the same three files.
        const ToolRun t = run(train(grid, xdim, ydim, clusters) +
                              QStringList{"--save-map", path("m.bin"), "--save-settings", path("s.bin"),
                                          "--save-scaling", path("z.txt")});
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
        // After a failure the arguments are still returned and the runs that use them go on.
        EXPECT_EQ(t.exitCode, 0) << t.err.toStdString();
        return QStringList{"map"} + data() +
               QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--load-scaling",
                           path("z.txt"), "--clusters", QString::number(clusters), "--quiet"};
    }

    ToolRun run(const QStringList& args) const
    {
        // Without these variables the tool gets neither a display nor a chosen platform plugin
        // from the caller's session, so the figures have to be drawn without a screen, as on a
        // build server.
        QProcessEnvironment env = ToolEnvironment(path("aliases.ini"));
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }

    QTemporaryDir work;
    std::unique_ptr<TestDatabase> db;
    // Starts inverted, so that the first record sets both ends.
    std::pair<double, double> ranges[3] = {{1e300, -1e300}, {1e300, -1e300}, {1e300, -1e300}};
};

// A grid to train, together with the spacing its column numbers are expected to have.
struct LayoutCase {
    const char* grid;
    int xdim, ydim;
    int columnStep; ///< between labelled columns
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. A case prints as "rect 4x3" instead of as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.grid << ' ' << c.xdim << 'x' << c.ydim;
}

class SarnovelFiguresLayoutTest : public SarnovelFiguresTest, public ::testing::WithParamInterface<LayoutCase> {};

// Every plane has a PNG and an SVG of the same size with its title, every
// cell once in the control's geometry, and the column and row numbers at
// the cells they name; the overview holds them all.
TEST_P(SarnovelFiguresLayoutTest, EveryPlaneHasTitleCellsAndEdgeNumbers)
{
    const LayoutCase& c = GetParam();
    const QString out = path("figures"); // made by the run
    QStringList args = train(c.grid, c.xdim, c.ydim, 2) + QStringList{"--figures", out};
    // The summary on standard error is what the next check reads, so --quiet has to go.
    args.removeAll(QStringLiteral("--quiet"));
    const ToolRun r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The summary names the folder among what the run wrote.
    EXPECT_TRUE(r.err.endsWith("; wrote " + out.toUtf8() + "/\n") ||
                r.err.contains("; wrote " + out.toUtf8() + "/\nsarnovel: hint"))
        << r.err.toStdString();

    // The overview pair and two files for each of the nine planes make 20 files. The listing is
    // compared as a whole, so a stray extra file fails as a missing one does.
    QStringList expected = {"overview.png", "overview.svg"};
    for (const QString& n : kNames)
        expected << n + ".png" << n + ".svg";
    expected.sort();
    ASSERT_EQ(FileListing(FilesBelow(out)), FileListing(expected));

    // Inside this test the name hides the helper function hex().
    const bool hex = QLatin1String(c.grid) == QLatin1String("hex");
    for (int i = 0; i < kNames.size(); ++i) {
        SCOPED_TRACE(kNames[i].toStdString());
        const SvgFigure f = readSvg(out + '/' + kNames[i] + ".svg");
        ASSERT_TRUE(f.wellFormed) << f.error.toStdString();
        EXPECT_EQ(f.texts_of("title"), QStringList{kTitles[i]});
        EXPECT_EQ(f.planes, QStringList{kNames[i]});
        // Ties the two formats together: the PNG has as many pixels as the SVG declares units.
        EXPECT_EQ(readPng(out + '/' + kNames[i] + ".png").size(), QSize(f.width, f.height));

        // Each cell once, 20 x 20 squares or the control's hexagons, odd
        // rows half a cell to the right.
        ASSERT_EQ(f.cells.size(), std::size_t(c.xdim * c.ydim));
        // Positions are measured from cell 0,0, which leaves the margins, title and labels around
        // the grid free to change.
        const SvgCell* origin = f.cell(0, 0);
        ASSERT_NE(origin, nullptr);
        const QPoint o = origin->points.boundingRect().topLeft();
        for (int row = 0; row < c.ydim; ++row)
            for (int col = 0; col < c.xdim; ++col) {
                // The number of cells is already known to be columns times rows, so finding one at
                // every position also proves that there are no duplicates.
                const SvgCell* cell = f.cell(col, row);
                ASSERT_NE(cell, nullptr) << col << ',' << row;
                const QRect box = cell->points.boundingRect();
                // Hexagon rows are 15 apart although a cell is 20 high, because the points of one
                // row reach between those of the next. Cell 2,3 lies at 40 + 10 = 50 across and 45
                // down; on the rectangular grid it lies at 40 and 60.
                const QPoint at = hex ? o + QPoint(20 * col + (row % 2) * 10, 15 * row) : o + QPoint(20 * col, 20 * row);
                EXPECT_EQ(box.topLeft(), at) << col << ',' << row;
                EXPECT_EQ(cell->points.size(), hex ? 6 : 4);
                // QRect's right and bottom lie one short of the corner.
                EXPECT_EQ(box.size(), QSize(21, 21));
            }

        // Column numbers above the first row's cells, row numbers left of
        // the first column: 0 and the last always, in even steps between.
        std::vector<int> columns, rows;
        // Labels are collected in document order. The checks on front, back and differences below
        // therefore also require the numbers to be written in ascending order.
        for (const SvgText& t : f.texts) {
            if (t.cls == QLatin1String("col-label")) {
                columns.push_back(t.text.toInt());
                const SvgCell* top = f.cell(t.text.toInt(), 0);
                ASSERT_NE(top, nullptr) << t.text.toStdString();
                EXPECT_EQ(t.x, centre(*top).x()) << t.text.toStdString();
                EXPECT_LT(t.y, top->points.boundingRect().top());
            } else if (t.cls == QLatin1String("row-label")) {
                rows.push_back(t.text.toInt());
                const SvgCell* left = f.cell(0, t.text.toInt());
                ASSERT_NE(left, nullptr) << t.text.toStdString();
                // On the rectangular grid the label's x may reach the cell's left edge but not one
                // unit past it; the hexagonal grid gets half a cell more.
                EXPECT_LT(t.x, left->points.boundingRect().left() + (hex ? 10 : 0) + 1);
                const QRect box = left->points.boundingRect();
                EXPECT_GT(t.y, box.top());
                EXPECT_LT(t.y, box.bottom());
            }
        }
        // Needed before the code below takes the last but one entry, whose index would wrap around
        // in a shorter list.
        ASSERT_GE(columns.size(), 2u);
        EXPECT_EQ(columns.front(), 0);
        EXPECT_EQ(columns.back(), c.xdim - 1);
        // Stops before the last label, whose distance from its neighbour may differ from the step.
        for (std::size_t k = 1; k + 1 < columns.size(); ++k)
            EXPECT_EQ(columns[k] - columns[k - 1], c.columnStep);
        // The last is never crowded by the one before it.
        const int lastGap = columns.back() - columns[columns.size() - 2];
        // With 104 columns and step 2 the last label is 103. A label at 102 would leave a gap of
        // 1, below the required 2 / 2 + 1 = 2, so it has to be dropped; 100 leaves a gap of 3,
        // which is also under the upper limit of 4.
        EXPECT_GE(lastGap, c.columnStep == 1 ? 1 : c.columnStep / 2 + 1);
        EXPECT_LT(lastGap, 2 * c.columnStep);
        if (c.columnStep == 1) {
            EXPECT_EQ(columns.size(), std::size_t(c.xdim));
        }
        // Unlike the columns, every row is expected to have its number, with none left out.
        ASSERT_EQ(rows.size(), std::size_t(c.ydim));
        for (int k = 0; k < c.ydim; ++k)
            EXPECT_EQ(rows[std::size_t(k)], k);
    }

    const SvgFigure all = readSvg(out + "/overview.svg");
    ASSERT_TRUE(all.wellFormed) << all.error.toStdString();
    EXPECT_EQ(all.planes, kNames);
    // The overview's cells are counted over all planes: 9 * 4 * 3 = 108 for the smallest case.
    EXPECT_EQ(all.cells.size(), std::size_t(kNames.size() * c.xdim * c.ydim));
    EXPECT_EQ(all.texts_of("title"), kTitles);
    const QImage overview = readPng(out + "/overview.png");
    EXPECT_EQ(overview.size(), QSize(all.width, all.height));
    // The first figure sits at the overview's top left, pixel for pixel.
    const QImage first = readPng(out + "/umatrix.png");
    EXPECT_EQ(overview.copy(0, 0, first.width(), first.height()), first);
}

// Covers both grids, small and wide. The 104 columns are the one case where the column numbers are
// expected to skip, at step 2; the 23 columns of the last case must still all be numbered.
INSTANTIATE_TEST_SUITE_P(Grids, SarnovelFiguresLayoutTest,
                         ::testing::Values(LayoutCase{"rect", 4, 3, 1}, LayoutCase{"hex", 12, 9, 1},
                                           LayoutCase{"rect", 104, 2, 2}, LayoutCase{"hex", 23, 3, 1}),
                         NamedByPrintedCase());

// The colour bars are labelled at 1-2-5 steps inside the plane's range, in
// the fields' own units although the map was trained on z-scores; the hit
// map's ticks are whole numbers.
TEST_F(SarnovelFiguresTest, TicksAreNiceValuesInTheFieldsOwnUnits)
{
    const QString out = path("figures");
    const ToolRun r = run(train("hex", 6, 5, 3) + QStringList{"--figures", out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (int i = 0; i < kNames.size(); ++i) {
        // The key of this figure is a list of swatches, which ClustersAreColouredApartAndOutlined
        // checks.
        if (kNames[i] == QLatin1String("clusters"))
            continue;
        SCOPED_TRACE(kNames[i].toStdString());
        const SvgFigure f = readSvg(out + '/' + kNames[i] + ".svg");
        ASSERT_TRUE(f.wellFormed);
        std::vector<double> ticks;
        for (const QString& label : f.texts_of("tick-label")) {
            bool ok = false;
            ticks.push_back(label.toDouble(&ok));
            EXPECT_TRUE(ok) << label.toStdString();
        }
        ASSERT_GE(ticks.size(), 3u) << "more than the two ends";
        // Allows for rounding in a tick that falls on an end of the range. It is relative to the
        // width of the range, because c is in thousands and b in tenths.
        const double slack = (f.max - f.min) * 1e-9;
        for (std::size_t k = 0; k < ticks.size(); ++k) {
            EXPECT_GE(ticks[k], f.min - slack);
            EXPECT_LE(ticks[k], f.max + slack);
            if (k > 0) {
                // niceStep refuses zero and negative steps, so this also proves that the ticks
                // rise. The next check holds every step to the first one.
                EXPECT_TRUE(niceStep(ticks[k] - ticks[k - 1])) << ticks[k] - ticks[k - 1];
                EXPECT_NEAR(ticks[k] - ticks[k - 1], ticks[1] - ticks[0], 1e-9 * std::abs(ticks[1] - ticks[0]));
            }
        }
        // The cells' values lie in the range shown.
        for (const SvgCell& c : f.cells)
            if (c.hasValue) {
                EXPECT_GE(c.value, f.min - slack);
                EXPECT_LE(c.value, f.max + slack);
            }
        // Positions 3 to 5 in kNames, matched to ranges by i - 3.
        if (i >= 3 && i < 6) {
            // A field's value plane shows its records' values: within the
            // table's range of the field, not on the z-scores.
            const auto [lo, hi] = ranges[i - 3];
            EXPECT_GE(f.min, lo - 1e-9 * std::abs(lo));
            EXPECT_LE(f.max, hi + 1e-9 * std::abs(hi));
            // Rules out a plane left on z-scores, which would span a few units. Field c runs from
            // 1000 to 3160 in the table, so its figure must span more than 1080.
            EXPECT_GT(f.max - f.min, (hi - lo) / 2);
        }
        if (kNames[i] == QLatin1String("hitmap")) {
            for (const double t : ticks)
                EXPECT_EQ(t, std::round(t));
        }
    }
}

// Each field's codebook figure holds the numbers of the --codebook CSV in
// every cell, coloured on the colour scale of the control over their range.
TEST_F(SarnovelFiguresTest, CodebookFiguresHoldTheCodebookNumbers)
{
    const QString out = path("figures");
    const ToolRun r = run(train("rect", 5, 4, 2) + QStringList{"--figures", out, "--codebook", path("cb.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QList<QByteArray> lines = ReadFileBytes(path("cb.csv")).split('\n');
    // A header, 20 neurons, and the empty piece that split() leaves after the final line break.
    ASSERT_EQ(lines.size(), 1 + 20 + 1);
    EXPECT_EQ(lines[0], "neuron,column,row,cluster,hits,umatrix,a,b,c\r");
    for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(field);
        const SvgFigure f = readSvg(out + '/' + kNames[6 + field] + ".svg");
        ASSERT_TRUE(f.wellFormed);
        ASSERT_EQ(f.cells.size(), 20u);
        double lo = 1e300, hi = -1e300;
        for (int n = 0; n < 20; ++n) {
            // The 6 skips the columns from neuron to umatrix in the CSV. That the codebook planes
            // also start at 6 in kNames is a coincidence, so a change to one list does not carry
            // over to the other. trimmed() removes the carriage return that would otherwise stick
            // to the last field.
            const double w = lines[n + 1].trimmed().split(',')[6 + field].toDouble();
            lo = std::min(lo, w);
            hi = std::max(hi, w);
        }
        // Compared without a tolerance: both files must write their numbers with enough digits to
        // read back as the same double.
        EXPECT_EQ(f.min, lo);
        EXPECT_EQ(f.max, hi);
        for (int n = 0; n < 20; ++n) {
            const QList<QByteArray> record = lines[n + 1].trimmed().split(',');
            // The cell is looked up by the column and row in the record, so the order of cells in
            // the SVG does not matter.
            const SvgCell* c = f.cell(record[1].toInt(), record[2].toInt());
            ASSERT_NE(c, nullptr);
            EXPECT_FALSE(c->empty);
            ASSERT_TRUE(c->hasValue);
            EXPECT_EQ(c->value, record[6 + field].toDouble()) << "neuron " << n;
            // The lowest weight maps to 0 and the highest to 1, so the scale stretches over this
            // field's own weights and not over a range shared by all fields.
            EXPECT_EQ(c->fill, specColour((c->value - lo) / (hi - lo))) << "neuron " << n;
        }
    }
}

class SarnovelFiguresGridTest : public SarnovelFiguresTest, public ::testing::WithParamInterface<const char*> {};

// Cells without records (hit map 0, a field's cells whose records are all
// elsewhere) carry the "no records" pattern in SVG and PNG, unlike every
// cell with a value, and the legend names it.
TEST_P(SarnovelFiguresGridTest, EmptyCellsAreDrawnApartAndNamedInTheLegend)
{
    const QString out = path("figures"), planes = path("planes");
    QDir().mkpath(planes);
    const ToolRun r = run(train(GetParam(), 10, 8, 3) + QStringList{"--figures", out, "--planes", planes});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The hit map's CSV of --planes: an empty value for a cell without records.
    std::set<std::pair<int, int>> empty;
    // mid(1) drops the header, and the size check drops the empty piece after the last line break.
    // The columns are column, row, value.
    for (const QByteArray& line : ReadFileBytes(planes + "/hitmap.csv").split('\n').mid(1)) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() == 3 && f[2].isEmpty())
            empty.insert({f[0].toInt(), f[1].toInt()});
    }
    // The 60 records can fill at most 60 of the 80 cells, so at least 20 are empty. Both limits
    // make sure that there are cells of each kind to compare.
    ASSERT_GT(empty.size(), 10u);
    ASSERT_LT(empty.size(), 80u);

    for (const char* name : {"hitmap", "a", "umatrix", "a.codebook"}) {
        SCOPED_TRACE(name);
        // The U-matrix and the codebook have a number for every neuron, whether or not a record
        // landed on it.
        const bool hasEmpty = QByteArray(name) == "hitmap" || QByteArray(name) == "a";
        const SvgFigure f = readSvg(out + '/' + name + ".svg");
        ASSERT_TRUE(f.wellFormed);
        const QImage png = readPng(out + '/' + name + ".png");
        ASSERT_FALSE(png.isNull());
        std::set<std::pair<int, int>> drawnEmpty;
        for (const SvgCell& c : f.cells) {
            const QRect box = c.points.boundingRect();
            // The middle of the cell (inside a hexagon too).
            const QRect middle(box.center() - QPoint(5, 5), QSize(10, 10));
            if (c.empty) {
                drawnEmpty.insert({c.col, c.row});
                EXPECT_EQ(c.fill, "url(#no-records)");
                EXPECT_FALSE(c.hasValue);
                // The set must hold exactly the two pattern colours: both have to occur inside
                // every empty cell, and a blended shade from smoothing would fail.
                std::set<QString> colours;
                for (int y = middle.top(); y <= middle.bottom(); ++y)
                    for (int x = middle.left(); x <= middle.right(); ++x)
                        colours.insert(pixelHex(png, QPoint(x, y)));
                EXPECT_EQ(colours, (std::set<QString>{"#9aa0a6", "#ffffff"})) << c.col << ',' << c.row;
            } else {
                EXPECT_TRUE(c.hasValue);
                // A value painted in one of the pattern's colours could be taken for a cell
                // without records.
                EXPECT_NE(c.fill, "#ffffff");
                EXPECT_NE(c.fill, "#9aa0a6");
                EXPECT_EQ(pixelHex(png, box.center()), c.fill) << c.col << ',' << c.row;
            }
        }
        EXPECT_EQ(f.texts_of("legend-label").contains("no records"), hasEmpty);
        // One swatch for the pattern where it occurs, and none in a figure that has no use for it.
        EXPECT_EQ(std::count_if(f.swatches.begin(), f.swatches.end(), [](const SvgSwatch& s) { return s.empty; }),
                  hasEmpty ? 1 : 0);
        // The hit map is held to the exact cells of the CSV; for field a it is enough that some
        // cells are empty.
        if (QByteArray(name) == "hitmap")
            EXPECT_EQ(drawnEmpty, empty);
        else if (!hasEmpty)
            EXPECT_TRUE(drawnEmpty.empty());
        else
            EXPECT_FALSE(drawnEmpty.empty());
    }
}

/// The neighbouring cells whose shared edge the layout draws: right and
/// below on a rectangular grid; right, lower left and lower right on the
/// hexagonal one (odd rows shifted half a cell right).
std::set<QString> neighbourPairs(bool hex, int xdim, int ydim)
{
    // Each shared edge is entered once, from its upper or left cell. In hexagon row 1, cell 1,1
    // gives 2,1 to the right and 1,2 and 2,2 below; in the unshifted row 0, cell 1,0 gives 2,0,
    // then 0,1 and 1,1.
    std::set<QString> pairs;
    const auto add = [&](int c, int r, int c2, int r2) {
        // Drops neighbours outside the grid. c2 can be -1 at the start of an even hexagon row; r2
        // needs no lower limit because the pairs go only right and down.
        if (c2 >= 0 && c2 < xdim && r2 < ydim)
            pairs.insert(QStringLiteral("%1,%2 %3,%4").arg(c).arg(r).arg(c2).arg(r2));
    };
    for (int r = 0; r < ydim; ++r)
        for (int c = 0; c < xdim; ++c) {
            add(c, r, c + 1, r);
            if (!hex) {
                add(c, r, c, r + 1);
            } else {
                add(c, r, r % 2 ? c : c - 1, r + 1);
                add(c, r, r % 2 ? c + 1 : c, r + 1);
            }
        }
    return pairs;
}

// The cluster figure gives every cluster a colour of its own and lists
// them; the U-matrix and the hit map outline the clusters on the shared
// edges of neighbours in different clusters, in SVG and in the PNG.
TEST_P(SarnovelFiguresGridTest, ClustersAreColouredApartAndOutlined)
{
    const bool hex = QByteArray(GetParam()) == "hex";
    // A small number of clusters and a larger one, so that the colours must stay distinct in a
    // long list too.
    for (const int clusters : {4, 14}) {
        SCOPED_TRACE(clusters);
        const QString out = path(QStringLiteral("figures%1").arg(clusters));
        const ToolRun r = run(train(GetParam(), 9, 7, clusters) + QStringList{"--figures", out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const SvgFigure f = readSvg(out + "/clusters.svg");
        ASSERT_TRUE(f.wellFormed);
        std::map<int, QString> colourOf;
        for (const SvgCell& c : f.cells) {
            ASSERT_TRUE(c.hasValue);
            const int k = static_cast<int>(c.value);
            ASSERT_GE(k, 0);
            ASSERT_LT(k, clusters);
            // The first cell of a cluster sets its colour, and every later one must agree with it.
            if (colourOf.count(k)) {
                EXPECT_EQ(colourOf[k], c.fill);
            }
            colourOf[k] = c.fill;
        }
        QStringList legend, expected;
        std::set<QString> distinct;
        ASSERT_EQ(f.swatches.size(), std::size_t(clusters));
        for (int k = 0; k < clusters; ++k) {
            expected << QStringLiteral("cluster %1").arg(k);
            // Swatches must come in cluster order, since the labels are compared with an ordered
            // list below.
            EXPECT_EQ(f.swatches[std::size_t(k)].cluster, k);
            distinct.insert(f.swatches[std::size_t(k)].fill);
            // A cluster may own no cell on the map. It still has its swatch, but there is no fill
            // to compare it with.
            if (colourOf.count(k)) {
                EXPECT_EQ(f.swatches[std::size_t(k)].fill, colourOf[k]);
            }
        }
        EXPECT_EQ(f.texts_of("legend-label"), expected);
        EXPECT_EQ(distinct.size(), std::size_t(clusters));
        // With a single cluster there would be no boundary, and the outline checks below would
        // prove nothing.
        EXPECT_GE(colourOf.size(), 2u);

        std::set<QString> boundaries;
        const std::set<QString> neighbours = neighbourPairs(hex, 9, 7);
        for (const QString& n : neighbours) {
            const QStringList cells = n.split(' ');
            const SvgCell* a = f.cell(cells[0].section(',', 0, 0).toInt(), cells[0].section(',', 1).toInt());
            const SvgCell* b = f.cell(cells[1].section(',', 0, 0).toInt(), cells[1].section(',', 1).toInt());
            // The values are whole cluster numbers, so comparing them as doubles is exact.
            if (a->value != b->value)
                boundaries.insert(n);
        }
        ASSERT_FALSE(boundaries.empty());
        for (const char* name : {"umatrix", "hitmap"}) {
            SCOPED_TRACE(name);
            const SvgFigure plane = readSvg(out + '/' + name + ".svg");
            const QImage png = readPng(out + '/' + name + ".png");
            std::set<QString> drawn;
            for (const SvgLine& l : plane.lines) {
                // Other lines of the figure are not outlines and must not get into the set.
                if (l.cls != QLatin1String("cluster-boundary"))
                    continue;
                drawn.insert(l.cells);
                // On the edge the two cells share: both ends are corners of
                // both.
                const QStringList cells = l.cells.split(' ');
                for (const QString& cell : cells) {
                    const SvgCell* c = plane.cell(cell.section(',', 0, 0).toInt(), cell.section(',', 1).toInt());
                    ASSERT_NE(c, nullptr) << l.cells.toStdString();
                    EXPECT_TRUE(c->points.contains(QPoint(int(l.x1), int(l.y1)))) << l.cells.toStdString();
                    EXPECT_TRUE(c->points.contains(QPoint(int(l.x2), int(l.y2)))) << l.cells.toStdString();
                }
                // Half way along the edge, away from the corners where other edges meet. A gray
                // level below 80 of 255 means that the dark outline really was painted there.
                const QPoint middle(int((l.x1 + l.x2) / 2), int((l.y1 + l.y2) / 2));
                EXPECT_LT(qGray(png.pixel(middle)), 80) << l.cells.toStdString();
            }
            // Equality works both ways: no boundary is missing, and no line runs between two cells
            // of the same cluster.
            EXPECT_EQ(drawn, boundaries);
        }
        // A field's plane is not outlined.
        const SvgFigure field = readSvg(out + "/a.svg");
        EXPECT_EQ(std::count_if(field.lines.begin(), field.lines.end(),
                                [](const SvgLine& l) { return l.cls == QLatin1String("cluster-boundary"); }),
                  0);
    }
}

INSTANTIATE_TEST_SUITE_P(Grids, SarnovelFiguresGridTest, ::testing::Values("rect", "hex"), NamedByPrintedCase());

// Each palette colours the continuous planes in its own way from low to
// high; none gives the "no records" colours; the cluster colours and the
// --planes bitmaps stay as they are.
TEST_F(SarnovelFiguresTest, EachPaletteHasItsOwnColours)
{
    // The map is trained once and only loaded in the loop, so differences between the runs come
    // from the palette alone.
    const QStringList map = saved("rect", 6, 5, 3);
    struct Case {
        const char* palette;
        const char* low;
        const char* high;
    };
    // The colours expected at the lowest and highest value. The pair for spec is what specColour
    // gives for 0 and 1.
    const Case cases[] = {{"spec", "#007ffe", "#fe7f00"},
                          {"viridis", "#440154", "#fde725"},
                          {"cividis", "#00224e", "#fee838"},
                          {"gray", "#f5f5f5", "#191919"}};
    std::map<QString, std::vector<QString>> fills;
    QString clusterFills;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.palette);
        const QString out = path(QString::fromLatin1(c.palette));
        const QStringList args = map + QStringList{"--figures", out};
        // The spec case leaves the option out, which also proves that it is the default.
        const ToolRun r = run(QByteArray(c.palette) == "spec" ? args : args + QStringList{"--palette", c.palette});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const SvgFigure f = readSvg(out + "/umatrix.svg");
        ASSERT_TRUE(f.wellFormed);
        for (const SvgCell& cell : f.cells) {
            fills[QString::fromLatin1(c.palette)].push_back(cell.fill);
            EXPECT_NE(cell.fill, "#ffffff");
            EXPECT_NE(cell.fill, "#9aa0a6");
            // data-value and data-min must read back as the same double for this to match, as in
            // the codebook test.
            if (cell.value == f.min) {
                EXPECT_EQ(cell.fill, c.low);
            }
            if (cell.value == f.max) {
                EXPECT_EQ(cell.fill, c.high);
            }
            // Compares the red, green and blue digit pairs: a gray has all three alike.
            if (QByteArray(c.palette) == "gray") {
                EXPECT_TRUE(cell.fill.mid(1, 2) == cell.fill.mid(3, 2) && cell.fill.mid(3, 2) == cell.fill.mid(5, 2))
                    << cell.fill.toStdString();
            }
        }
        // The fills of all cells joined in document order, so one comparison covers the whole
        // figure. The first palette supplies the reference for the others.
        QString clusters;
        for (const SvgCell& cell : readSvg(out + "/clusters.svg").cells)
            clusters += cell.fill;
        if (clusterFills.isEmpty())
            clusterFills = clusters;
        EXPECT_EQ(clusters, clusterFills);
    }
    for (const Case& a : cases)
        for (const Case& b : cases)
            if (QByteArray(a.palette) < QByteArray(b.palette)) {
                EXPECT_NE(fills[a.palette], fills[b.palette]) << a.palette << " / " << b.palette;
            }

    const ToolRun bad = run(map + QStringList{"--figures", path("bad"), "--palette", "jet"});
    // Exit code 2 with a single message line, and the folder must not have been made.
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.err.toStdString(),
              "sarnovel: invalid value 'jet' for option '--palette': not one of spec, viridis, cividis, gray\n");
    EXPECT_FALSE(QFileInfo::exists(path("bad")));
}

// --zoom K makes cells, text and the whole figure K times as large; adding
// --figures leaves the --planes bitmaps byte for byte as they were.
TEST_F(SarnovelFiguresTest, ZoomGrowsEverythingAndPlanesStayTheSame)
{
    const QStringList map = saved("hex", 7, 4, 2);
    // alone holds the bitmaps of a run without figures, the reference for the bitmaps written
    // beside figures in planes.
    const QString alone = path("alone"), planes = path("planes"), small = path("small"), big = path("big");
    ASSERT_EQ(run(map + QStringList{"--planes", alone}).exitCode, 0);
    const ToolRun both = run(map + QStringList{"--planes", planes, "--figures", small});
    ASSERT_EQ(both.exitCode, 0) << both.err.toStdString();
    // The names are compared first, so that the loop below can't miss a file that exists in just
    // one of the folders.
    ASSERT_EQ(FileListing(FilesBelow(alone)), FileListing(FilesBelow(planes)));
    for (const QString& f : FilesBelow(alone))
        EXPECT_EQ(ReadFileBytes(alone + '/' + f), ReadFileBytes(planes + '/' + f)) << f.toStdString();

    const ToolRun zoomed = run(map + QStringList{"--figures", big, "--zoom", "3"});
    ASSERT_EQ(zoomed.exitCode, 0) << zoomed.err.toStdString();
    for (const QString& name : {QStringLiteral("umatrix"), QStringLiteral("clusters"), QStringLiteral("overview")}) {
        SCOPED_TRACE(name.toStdString());
        const SvgFigure one = readSvg(small + '/' + name + ".svg"), three = readSvg(big + '/' + name + ".svg");
        ASSERT_TRUE(one.wellFormed && three.wellFormed);
        EXPECT_EQ(three.width, 3 * one.width);
        EXPECT_EQ(three.height, 3 * one.height);
        EXPECT_EQ(readPng(big + '/' + name + ".png").size(), QSize(three.width, three.height));
        // Texts and cells are paired by their position in the document, so the zoom may change
        // neither their number nor their order.
        ASSERT_EQ(one.texts.size(), three.texts.size());
        ASSERT_FALSE(one.texts.empty());
        for (std::size_t i = 0; i < one.texts.size(); ++i) {
            EXPECT_EQ(three.texts[i].text, one.texts[i].text);
            EXPECT_EQ(three.texts[i].size, 3 * one.texts[i].size);
            // At zoom 1 no text may be smaller than 10 units, to stay readable.
            EXPECT_GE(one.texts[i].size, 10);
        }
        ASSERT_EQ(one.cells.size(), three.cells.size());
        for (std::size_t i = 0; i < one.cells.size(); ++i) {
            // Absolute corners are scaled, not sizes, so margins and the gaps between figures have
            // to grow by the same factor.
            QPolygon scaled = one.cells[i].points;
            for (QPoint& p : scaled)
                p *= 3;
            EXPECT_EQ(three.cells[i].points, scaled) << i;
        }
    }
}

// Refused before any work: nothing is written and no folder is left behind.
TEST_F(SarnovelFiguresTest, BadFigureOptionsWriteNothing)
{
    const QString out = path("out");
    const QString report = path("r.json");
    // The parent folder does not exist either. The tool makes the last folder of the path, as the
    // layout test shows, but is expected to refuse when the one above it is absent.
    const QString missing = path("missing") + "/figures";
    WriteFileBytes(path("file"), "not a folder");
    QDir().mkpath(path("planes"));
    // The report is one more output to look for: if it exists after a refusal, the run got too
    // far.
    const QStringList base = train("rect", 3, 2, 2) + QStringList{"--report", report};
    // message is the text after "sarnovel: " and without the line break, both of which the check
    // adds.
    struct Case {
        QStringList args;
        int exitCode;
        QString message;
    };
    // Exit code 2 stands for options that are wrong in themselves or clash with each other, 1 for
    // a folder that can't be used. The clash cases name files that do not exist yet, so the tool
    // has to compare the paths it would write.
    const std::vector<Case> cases = {
        {base + QStringList{"--palette", "gray"}, 2, "option '--palette' needs '--figures'"},
        {base + QStringList{"--planes", path("planes"), "--palette", "gray"}, 2,
         "option '--palette' needs '--figures'"},
        {base + QStringList{"--figures", out, "--palette", "Gray"}, 2,
         "invalid value 'Gray' for option '--palette': not one of spec, viridis, cividis, gray"},
        {base + QStringList{"--figures", ""}, 2, "invalid value '' for option '--figures': empty"},
        {base + QStringList{"--figures", missing}, 1,
         QStringLiteral("Cannot create files in folder '%1': it does not exist").arg(missing)},
        {base + QStringList{"--figures", path("file")}, 1,
         QStringLiteral("Cannot create files in folder '%1': it is not a folder").arg(path("file"))},
        {train("rect", 3, 2, 2) + QStringList{"--codebook", out + "/b.codebook.svg", "--figures", out}, 2,
         QStringLiteral("invalid value '%1' for option '--codebook': the same file as 'b.codebook.svg' of "
                        "'--figures'")
             .arg(out + "/b.codebook.svg")},
        {base + QStringList{"--planes", out, "--figures", out}, 2,
         QStringLiteral("invalid value '%1' for option '--figures': the same file as 'umatrix.png' of '--planes'; "
                        "give the figures another folder")
             .arg(out)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        // Separates a deliberate refusal from a crash, which could leave an exit code as well.
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // The whole of standard error is compared, so a second message or a progress line would
        // fail.
        EXPECT_EQ(r.err.toStdString(), ("sarnovel: " + c.message + '\n').toStdString());
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(report));
        EXPECT_FALSE(QFileInfo::exists(out));
        // This folder exists beforehand, so it is checked for staying empty and not for being
        // absent.
        EXPECT_EQ(FileListing(FilesBelow(path("planes"))), "");
    }

    // Too large an overview is refused before training, for `map` too.
    const ToolRun large = run(train("hex", 150, 150, 3) + QStringList{"--figures", out, "--zoom", "10"});
    EXPECT_EQ(large.exitCode, 2);
    EXPECT_TRUE(large.err.startsWith("sarnovel: the figure overview of 9 planes at --zoom 10 would be "))
        << large.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    // Saving draws no figures, so this training passes, and the refusal has to come from the run
    // that loads the map.
    const QStringList map = saved("hex", 40, 30, 3);
    const ToolRun mapped = run(map + QStringList{"--figures", out, "--zoom", "10"});
    EXPECT_EQ(mapped.exitCode, 2);
    EXPECT_TRUE(mapped.err.startsWith("sarnovel: the figure overview of 9 planes at --zoom 10 would be "))
        << mapped.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

} // namespace
