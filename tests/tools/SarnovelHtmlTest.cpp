// The interactive page of --html: the file the tool writes (its data, the
// escaping of hostile text, the record limit, the refusals), and the page
// itself in a real headless browser, driven by mouse and keyboard events and
// checked against the report, assignments and codebook of the same run.

#include "CaseNames.h"
#include "HeadlessBrowser.h"
#include "HtmlPage.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <vector>

// Readable failures: gtest would print a QString as its bytes.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Both texts contain the sequences an HTML parser acts on inside a script element: `</script` ends
// it and `<!--` changes how what follows is read. Neither holds a comma or a double quote, so the
// key passes through readCsv and the column name through the comma list of --html-columns
// unchanged.
constexpr char kHostileKey[] = "</script><!--k7";
constexpr char kHostileColumn[] = "</script><!--n";
// pageData finds the data by this exact text, so it must match the tag in the page byte for byte,
// down to the order of the attributes.
constexpr char kDataOpen[] = "<script type=\"application/json\" id=\"map-data\">";

/// One generated record of the fixture table.
struct TRecord {
    // The members follow the order of the table columns that SetUp declares; the vector index of a
    // record is its record number less one.
    QString Key;
    double A = 0, B = 0;
    QVariant Name; ///< text or NULL
    int C = 0;
    QString Note;
};

/// 600 records in six groups laid out as the cells of a 3 x 2 map, so that
/// each cell holds about a hundred records (two pages of the listing).
std::vector<TRecord> makeRecords()
{
    // Everything derives from i, so the tests can work out expected values without asking the
    // tool. For i = 4 the group is 4, A is 10 + 0.6 = 10.6 and B is 10 + 0.7 = 10.7. The jitter is
    // at most 1.0 against a spacing of 10, so the groups stay well apart.
    std::vector<TRecord> records;
    for (int i = 0; i < 600; ++i) {
        TRecord r;
        const int g = i % 6;
        // Index 6, the seventh record, carries the hostile key; the others are padded to three
        // digits, from r001 to r600.
        r.Key = i == 6 ? QString::fromLatin1(kHostileKey) : QStringLiteral("r%1").arg(i + 1, 3, 10, QLatin1Char('0'));
        r.A = (g % 3) * 10.0 + (i * 7 % 11) * 0.1;
        r.B = (g / 3) * 10.0 + (i * 13 % 9) * 0.1;
        // 389 has no common factor with 600, so names do not repeat and their order differs from
        // record order: i = 1 gives n389 and i = 2 gives n178. Indexes 3, 40, 77 and so on have
        // NULL instead, to test how it is shown and sorted.
        r.Name = i % 37 == 3 ? QVariant() : QVariant(QStringLiteral("n%1").arg((i * 389) % 600, 3, 10, QLatin1Char('0')));
        // The values repeat after 97 records, so records 0 and 582, both of group 0, have C = 0.
        // Such ties let the sort checks see whether record order is kept among equals.
        r.C = (i * 71) % 97;
        // The note is markup on purpose: put into the page as HTML it would lose its tags in
        // textContent, while shown as text it keeps them.
        r.Note = QStringLiteral("<b>v%1</b>").arg(i + 1);
        records.push_back(r);
    }
    return records;
}

QJsonObject readJson(const QString& path)
{
    // A missing or malformed file ends up as an empty object here, so it shows as failed
    // comparisons in the caller and not as a parse error.
    return QJsonDocument::fromJson(ReadFileBytes(path)).object();
}

/// The lines of a CSV file without quoted fields, each split at commas.
std::vector<QStringList> readCsv(const QString& path)
{
    std::vector<QStringList> rows;
    const QString text = QString::fromUtf8(ReadFileBytes(path));
    // Skipping empty parts drops the empty string that split leaves after the last line end;
    // without that the callers would index into a row with no fields.
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows.push_back(line.split(QLatin1Char(',')));
    return rows;
}

/// The data blob of a page, parsed.
QJsonObject pageData(const QByteArray& page)
{
    // The checks in this function are EXPECT and not ASSERT because a function that returns a
    // value cannot use gtest's fatal assertions.
    const qsizetype from = page.indexOf(kDataOpen);
    EXPECT_GE(from, 0);
    const qsizetype start = from + static_cast<qsizetype>(std::strlen(kDataOpen));
    // The data ends at the first closing tag after the opening one, just as it does for a browser.
    // A `</script` left unescaped in a key would cut the JSON short here and show up as a parse
    // error.
    const qsizetype end = page.indexOf("</script", start);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(page.mid(start, end - start), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return doc.object();
}

// Gives each test a fresh folder, table and tool command line. The tests run the tool as a
// separate process, then read back the files it wrote and compare them with one another and with
// the in-memory records from which the table was filled.
class SarnovelHtmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an
        // unusable folder or a null db.
        ASSERT_TRUE(work.isValid());
        records = makeRecords();
        // Values are listed in the order of the column declarations below, and rows in the order
        // of records. The tests rely on this when they take a record number less one as an index
        // into records.
        std::vector<std::vector<QVariant>> rows;
        for (const TRecord& r : records)
            rows.push_back({r.Key, r.A, r.B, r.Name, r.C, r.Note});
        // The last column name is in double quotes because it is not a plain SQL identifier.
        db = std::make_unique<TestDatabase>(
            QStringLiteral("items"),
            QStringList{"id TEXT", "a REAL", "b REAL", "name TEXT", "c INTEGER",
                        QStringLiteral("\"%1\" TEXT").arg(QString::fromLatin1(kHostileColumn))},
            rows);
    }

    QString path(const QString& name) const { return work.filePath(name); }

    // The map is 3 x 2 to match the six groups of makeRecords. The fixed seed matters wherever a
    // test compares two separate training runs, since they must reach the same map.
    QStringList train(const QString& grid) const
    {
        return {"train",    "--database", db->FileName(), "--table", "items",   "--key",   "id",
                "--fields", "a,b",        "--xdim",       "3",       "--ydim",  "2",       "--grid",
                grid,       "--radius",   "2,0.5",        "--epochs", "400",    "--clusters", "3",
                "--seed",   "3",          "--quiet"};
    }

    QStringList columns() const
    {
        // The order given here is the order of the value arrays in the page and of the listing's
        // columns after the key.
        return {"--html-columns", QStringLiteral("name,c,%1").arg(QString::fromLatin1(kHostileColumn))};
    }

    ToolRun run(const QStringList& args) const
    {
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, QProcessEnvironment::systemEnvironment());
    }

    QTemporaryDir work;
    std::vector<TRecord> records;
    std::unique_ptr<TestDatabase> db;
};

TEST_F(SarnovelHtmlTest, HostileTextStaysInsideTheDataBlob)
{
    // The hostile texts enter by two routes in one run: the key as a cell value and the column
    // name through the option as well as the table.
    const ToolRun r = run(train("hex") + QStringList{"--html", path("page.html")} + columns());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray page = ReadFileBytes(path("page.html"));
    // The data element and the script element are the only ones closed.
    EXPECT_EQ(page.count("</script"), 2);
    EXPECT_EQ(page.count("<!--"), 0);
    EXPECT_EQ(page.count("<script"), 2);
    const QJsonObject data = pageData(page);
    const QJsonObject recordsData = data[QStringLiteral("records")].toObject();
    ASSERT_EQ(recordsData[QStringLiteral("key")].toArray().size(), 600);
    // Values are stored column by column, so values[2][0] below is the third requested column for
    // the first record.
    ASSERT_EQ(recordsData[QStringLiteral("values")].toArray().size(), 3);
    // The key must also come back whole after JSON parsing: escaping may change the bytes in the
    // file but not the text they stand for.
    EXPECT_EQ(recordsData[QStringLiteral("key")].toArray()[6].toString(), QString::fromLatin1(kHostileKey));
    EXPECT_EQ(recordsData[QStringLiteral("columns")].toArray()[2].toString(), QString::fromLatin1(kHostileColumn));
    EXPECT_EQ(recordsData[QStringLiteral("values")].toArray()[2].toArray()[0].toString(), QStringLiteral("<b>v1</b>"));
    // Nothing outside the file: no address, no source or style sheet fetched.
    for (const char* outside : {"http:", "https:", "src=", "url(", "@import"})
        EXPECT_FALSE(page.contains(outside)) << outside;
}

TEST_F(SarnovelHtmlTest, PageHoldsTheRunsReportAndRecordsWithoutReportFile)
{
    // Two runs with the same training arguments, one with --report and one without, show that the
    // page carries the report whether or not a report file is asked for.
    const ToolRun withReport = run(train("rect") + QStringList{"--html", path("a.html"), "--report", path("r.json")});
    ASSERT_EQ(withReport.exitCode, 0) << withReport.err.toStdString();
    QStringList quiet = train("rect");
    // Despite its name this list is the one without --quiet, because the closing message on the
    // error stream is checked below.
    quiet.removeAll(QStringLiteral("--quiet"));
    const ToolRun alone = run(quiet + QStringList{"--html", path("b.html")});
    ASSERT_EQ(alone.exitCode, 0) << alone.err.toStdString();
    EXPECT_TRUE(alone.err.contains("; wrote " + path("b.html").toUtf8() + "\n")) << alone.err.toStdString();

    QJsonObject report = readJson(path("r.json"));
    // take() also removes the neurons from report. The page's own report object does not have
    // them, so without this step the two comparisons below would fail.
    const QJsonArray neurons = report.take(QStringLiteral("neurons")).toArray();
    const QJsonObject a = pageData(ReadFileBytes(path("a.html")));
    EXPECT_EQ(a[QStringLiteral("report")].toObject(), report);
    EXPECT_EQ(pageData(ReadFileBytes(path("b.html")))[QStringLiteral("report")].toObject(), report);

    // The planes, the hits and the records agree with the report.
    EXPECT_EQ(a[QStringLiteral("xdim")].toInt(), 3);
    EXPECT_EQ(a[QStringLiteral("grid")].toString(), QStringLiteral("rect"));
    // Tests in this file address planes by their index in this list, for example 4 for "b (max)",
    // and count on seven of them: three for the map, then a maximum and a codebook plane for each
    // of the two fields.
    QStringList titles;
    for (const QJsonValue& p : a[QStringLiteral("planes")].toArray())
        titles << p[QStringLiteral("title")].toString();
    EXPECT_EQ(titles, (QStringList{"UMatrix", "HitMap", "Clusters", "a (max)", "b (max)", "a (codebook)", "b (codebook)"}));
    const QJsonArray umatrix = a[QStringLiteral("planes")].toArray()[0][QStringLiteral("values")].toArray();
    const QJsonArray hits = a[QStringLiteral("hits")].toArray();
    const QJsonObject recs = a[QStringLiteral("records")].toObject();
    ASSERT_EQ(neurons.size(), 6);
    // Counts records per neuron from the page's record list, giving a second source for the hits
    // apart from the page's own hits array.
    std::vector<int> perCell(6, 0);
    for (const QJsonValue& n : recs[QStringLiteral("neuron")].toArray())
        ++perCell[static_cast<std::size_t>(n.toInt())];
    for (int n = 0; n < 6; ++n) {
        // Exact equality of doubles is meant: page and report must both write the number with
        // enough digits to read back the same value.
        EXPECT_EQ(umatrix[n].toDouble(), neurons[n][QStringLiteral("umatrix")].toDouble()) << n;
        EXPECT_EQ(hits[n].toInt(), neurons[n][QStringLiteral("hits")].toInt()) << n;
        EXPECT_EQ(perCell[static_cast<std::size_t>(n)], neurons[n][QStringLiteral("hits")].toInt()) << n;
    }
    EXPECT_EQ(recs[QStringLiteral("total")].toInt(), 600);
    EXPECT_EQ(recs[QStringLiteral("embedded")].toInt(), 600);
    // No --html-columns was given, so both arrays are present but empty; the keys and neurons are
    // still embedded.
    EXPECT_EQ(recs[QStringLiteral("columns")].toArray(), QJsonArray());
    EXPECT_EQ(recs[QStringLiteral("values")].toArray(), QJsonArray());

    // `map` on the saved map writes its page too.
    ASSERT_EQ(run(train("rect") + QStringList{"--save-map", path("m.map"), "--save-settings", path("m.set")}).exitCode, 0);
    // No key, fields or grid size is passed, so this run takes them from the saved files. Only
    // column c is requested, which makes it values[0] in the check below.
    const ToolRun mapped = run({"map", "--database", db->FileName(), "--table", "items", "--load-map", path("m.map"),
                                "--load-settings", path("m.set"), "--clusters", "3", "--html", path("m.html"), "--html-columns", "c",
                                "--quiet"});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();
    const QJsonObject m = pageData(ReadFileBytes(path("m.html")));
    EXPECT_EQ(m[QStringLiteral("report")][QStringLiteral("command")].toString(), QStringLiteral("map"));
    // Column first, then record: the value of c for the second record, 71 by the formula in
    // makeRecords.
    EXPECT_EQ(m[QStringLiteral("records")][QStringLiteral("values")].toArray()[0].toArray()[1].toInt(), records[1].C);
}

// A cluster has one colour in the page and in the report figures of the
// same run, also beyond the first ten.
TEST_F(SarnovelHtmlTest, ClustersLookAsInTheFigures)
{
    // Thirteen clusters need at least that many cells, so the grid grows from 3 x 2 to 5 x 4,
    // which is 20 cells. Each option's value is the list entry right after its name, hence the +
    // 1.
    QStringList args = train("hex");
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--clusters")));
    ASSERT_GE(at, 0);
    args[at + 1] = QStringLiteral("13");
    args[args.indexOf(QStringLiteral("--xdim")) + 1] = QStringLiteral("5");
    args[args.indexOf(QStringLiteral("--ydim")) + 1] = QStringLiteral("4");
    const ToolRun r = run(args + QStringList{"--html", path("page.html"), "--figures", path("figures")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // Maps cluster number to fill colour. Where several elements carry the same cluster number,
    // the last one read decides.
    std::map<int, QString> figure;
    QXmlStreamReader xml(ReadFileBytes(path("figures/clusters.svg")));
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.attributes().hasAttribute(QLatin1String("data-cluster")))
            figure[xml.attributes().value(QLatin1String("data-cluster")).toInt()] =
                xml.attributes().value(QLatin1String("fill")).toString().toLower();
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // The position in this array is the cluster number. Both sizes are checked to be 13 first, and
    // a number absent from the figure would read as an empty string below and fail the comparison.
    const QJsonArray page = pageData(ReadFileBytes(path("page.html")))[QStringLiteral("clusterColours")].toArray();
    ASSERT_EQ(page.size(), 13);
    ASSERT_EQ(figure.size(), std::size_t(13));
    QSet<QString> distinct;
    for (int k = 0; k < 13; ++k) {
        EXPECT_EQ(page[k].toString().toLower(), figure[k]) << k;
        distinct.insert(figure[k]);
    }
    // Agreement alone would also hold if both sides reused colours in the same way, so the colours
    // must differ from each other too.
    EXPECT_EQ(distinct.size(), 13);
}

TEST_F(SarnovelHtmlTest, RefusalsLeaveNoPage)
{
    // Err is the whole expected error output, compared exactly, so any extra warning or progress
    // line fails the case.
    struct Case {
        const char* Name;
        QStringList Args;
        int Exit;
        std::string Err;
    };
    const QString page = path("page.html");
    const QString picture = path("umatrix.png");
    const QStringList mapArgs = {"map", "--database", db->FileName(), "--table", "items", "--load-map",
                                 path("m.map"), "--load-settings", path("m.set"), "--clusters", "3", "--quiet"};
    // This has to run before the UPDATE below, so that the map is trained on complete data and the
    // cases with `map` have files to load. It writes no page, so the page checks in the loop start
    // from an absent file.
    ASSERT_EQ(run(train("hex") + QStringList{"--save-map", path("m.map"), "--save-settings", path("m.set")}).exitCode, 0);
    // Read before the work starts: a NULL warning (printed just before
    // training) never comes out.
    db->Exec({"UPDATE items SET a = NULL WHERE id = 'r001'"});
    // The expected exit code separates two kinds of refusal: 1 where the table lacks a requested
    // field, 2 where the options themselves do not fit together.
    const std::vector<Case> cases = {
        {"missing column on train", train("hex") + QStringList{"--html", page, "--html-columns", "name,nosuch"}, 1,
         "sarnovel: Field 'nosuch' not found\n"},
        {"missing column on map", mapArgs + QStringList{"--html", page, "--html-columns", "nosuch"}, 1,
         "sarnovel: Field 'nosuch' not found\n"},
        {"columns without page", train("hex") + QStringList{"--html-columns", "name"}, 2,
         "sarnovel: option '--html-columns' needs '--html'\n"},
        {"page on the report", train("hex") + QStringList{"--html", page, "--report", page}, 2,
         "sarnovel: invalid value '" + page.toStdString() + "' for option '--html': the same file as '--report'\n"},
        {"page among the pictures", train("hex") + QStringList{"--planes", work.path(), "--html", picture}, 2,
         "sarnovel: invalid value '" + picture.toStdString() +
             "' for option '--html': the same file as 'umatrix.png' of '--planes'\n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = run(c.Args);
        EXPECT_EQ(r.exitCode, c.Exit) << c.Name;
        EXPECT_EQ(r.err.toStdString(), c.Err) << c.Name;
        EXPECT_FALSE(QFile::exists(page)) << c.Name;
        // In the last case this also shows that the refusal comes before the planes are written,
        // since --planes points at the same folder.
        EXPECT_FALSE(QFile::exists(picture)) << c.Name;
    }
}

/// Reads the numbers of a codebook CSV by neuron: column name -> value.
std::vector<std::map<QString, QString>> readCodebook(const QString& file)
{
    const std::vector<QStringList> rows = readCsv(file);
    std::vector<std::map<QString, QString>> book;
    // Row 0 is the header and supplies the map keys, so the data starts at 1 and neuron n is found
    // at book[n].
    for (std::size_t i = 1; i < rows.size(); ++i) {
        std::map<QString, QString> line;
        for (int c = 0; c < rows[0].size(); ++c)
            line[rows[0][c]] = rows[i][c];
        book.push_back(line);
    }
    return book;
}

// Adds a browser to the fixture, with the grid type as test parameter. The helpers act through
// mouse events and read the result back from the page with scripts, so the tests compare what a
// user would see.
class SarnovelHtmlBrowserTest : public SarnovelHtmlTest, public ::testing::WithParamInterface<const char*> {
protected:
    /// The rows the listing shows now: each a list of its cells' texts.
    std::string shownRows(THeadlessBrowser& b)
    {
        // textContent gives the literal text of a cell, so a note that had been taken as markup
        // would come back without its `<b>` tags and differ from the record.
        const QJsonArray rows = b.Evaluate(QStringLiteral(
            "[...document.querySelectorAll('#records tbody tr')].map(tr => [...tr.cells].map(td => td.textContent))"))
                                    .toArray();
        std::string out;
        for (const QJsonValue& row : rows) {
            QStringList cells;
            for (const QJsonValue& c : row.toArray())
                cells << c.toString();
            // One line per row, for example `r002|n389|71|<b>v2</b>` for the second record.
            // expectedRow in the test builds the same form, so whole listings can be compared as
            // one string.
            out += cells.join(QLatin1Char('|')).toStdString() + "\n";
        }
        return out;
    }

    /// Clicks the element that matches a selector at its centre, scrolled
    /// into view first as a user would.
    void clickOn(THeadlessBrowser& b, const QString& selector)
    {
        // The selector becomes a JavaScript string literal by way of JSON: `#next` is written as
        // the array `["#next"]` and loses its first and last character, leaving `"#next"`. This
        // also escapes the quotes in selectors such as the one for column heads. The box is
        // measured after scrolling because its coordinates are relative to the viewport.
        const QJsonObject box = b.Evaluate(QStringLiteral("(() => { const e = document.querySelector(%1); "
                                                          "e.scrollIntoView({block: 'nearest'}); const r = e"
                                                          ".getBoundingClientRect(); return {x: r.left + r.width / 2, "
                                                          "y: r.top + r.height / 2}; })()")
                                               .arg(QString::fromUtf8(QJsonDocument(QJsonArray{selector}).toJson(
                                                   QJsonDocument::Compact)).mid(1).chopped(1)))
                                    .toObject();
        b.Click(box[QStringLiteral("x")].toDouble(), box[QStringLiteral("y")].toDouble());
    }

    // Asks the page itself where a cell lies, so the tests need no knowledge of the hexagonal or
    // rectangular layout. The point is in viewport coordinates, as the mouse calls need.
    QJsonObject centre(THeadlessBrowser& b, int plane, int c, int r)
    {
        return b.Evaluate(QStringLiteral("sarnovelPage.cellCenter(%1, %2, %3)").arg(plane).arg(c).arg(r)).toObject();
    }

    /// Every page of the listing, going on with the Next button.
    std::string allRows(THeadlessBrowser& b)
    {
        // Reading begins at the page shown now and leaves the listing on its last page. A
        // comparison with all rows therefore holds only if the listing was at its first page when
        // called.
        std::string rows = shownRows(b);
        // A hidden pager or a disabled button marks the end. The limit of 20 pages keeps a button
        // that never becomes disabled from looping forever.
        for (int pages = 1; pages < 20 && !b.Evaluate(QStringLiteral("document.getElementById('next').disabled || "
                                          "document.getElementById('pager').hidden"))
                    .toBool(); ++pages) {
            clickOn(b, QStringLiteral("#next"));
            rows += shownRows(b);
        }
        return rows;
    }

    /// Where each plane's marks (the ring) lie, in CSS pixels relative to the
    /// plane, next to where the cell is drawn.
    /// The ring's line is 4.5 pixels wide, drawn half outside the outline,
    /// with a pixel of smoothing.
    static constexpr double kRingSlack = 3.5;

    // The slack follows from the line: half of 4.5 is 2.25 pixels outside the outline, plus 1 for
    // smoothing makes 3.25, just under 3.5.
    void expectRingAt(THeadlessBrowser& b, int c, int r, const char* when)
    {
        // Finds the bounding box of all pixels that are not fully transparent on each marks
        // canvas; anything drawn there besides the ring would widen it. Dividing by k turns canvas
        // pixels into CSS pixels, and x1 + 1 is the right edge of the last pixel. A canvas with no
        // mark keeps the start values and fails by a wide margin.
        const QJsonArray boxes = b.Evaluate(QStringLiteral(R"((() => {
            return [...document.querySelectorAll('canvas.marks')].map((cv, p) => {
              const ctx = cv.getContext('2d'), px = ctx.getImageData(0, 0, cv.width, cv.height).data;
              let x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
              for (let y = 0; y < cv.height; ++y) for (let x = 0; x < cv.width; ++x)
                if (px[(y * cv.width + x) * 4 + 3] > 0) { x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y); }
              const k = cv.width / cv.getBoundingClientRect().width, box = cv.getBoundingClientRect();
              const c = sarnovelPage.cellCenter(p, %1, %2);
              return {x0: x0 / k, y0: y0 / k, x1: (x1 + 1) / k, y1: (y1 + 1) / k,
                      cx: c.x - box.left, cy: c.y - box.top, half: 10 * sarnovelPage.scale(p)};
            });
          })())")
                                                .arg(c)
                                                .arg(r))
                                    .toArray();
        // This ends only the helper, not the calling test, which goes on with its next check.
        ASSERT_EQ(boxes.size(), 7) << when;
        for (int p = 0; p < boxes.size(); ++p) {
            const QJsonObject o = boxes[p].toObject();
            const double cx = o[QStringLiteral("cx")].toDouble(), cy = o[QStringLiteral("cy")].toDouble();
            const double half = o[QStringLiteral("half")].toDouble();
            // The ring follows the cell's outline: its box is the cell's, but
            // for the width of the line.
            EXPECT_NEAR(o[QStringLiteral("x0")].toDouble(), cx - half, kRingSlack) << when << " plane " << p;
            EXPECT_NEAR(o[QStringLiteral("x1")].toDouble(), cx + half, kRingSlack) << when << " plane " << p;
            EXPECT_NEAR(o[QStringLiteral("y0")].toDouble(), cy - half, kRingSlack) << when << " plane " << p;
            EXPECT_NEAR(o[QStringLiteral("y1")].toDouble(), cy + half, kRingSlack) << when << " plane " << p;
        }
    }
};

TEST_P(SarnovelHtmlBrowserTest, HoverClickSortPageAndFindAsTheRunSays)
{
    // Placed before the training run, so nothing is computed where there is no browser to look at
    // the result.
    SKIP_WITHOUT_BROWSER();
    const QString grid = QString::fromLatin1(GetParam());
    const ToolRun r = run(train(grid) + columns() +
                          QStringList{"--html", path("page.html"), "--report", path("r.json"), "--assignments",
                                      path("a.csv"), "--codebook", path("c.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject report = readJson(path("r.json"));
    const QJsonArray neurons = report[QStringLiteral("neurons")].toArray();
    const auto book = readCodebook(path("c.csv"));
    const std::vector<QStringList> assigned = readCsv(path("a.csv"));
    // The code below picks the fields by position, record at 1 and neuron at 4, so a changed
    // column order must stop the test here.
    ASSERT_EQ(assigned[0], (QStringList{"id", "record", "column", "row", "neuron", "cluster", "distance"}));
    std::map<int, std::vector<int>> cellRecords; // neuron -> record indexes, in record order
    std::map<QString, int> cellOfKey;
    // Record numbers in the file start at 1 and indexes into records at 0, hence the - 1. Row 0 is
    // the header.
    for (std::size_t i = 1; i < assigned.size(); ++i) {
        cellRecords[assigned[i][4].toInt()].push_back(assigned[i][1].toInt() - 1);
        cellOfKey[assigned[i][0]] = assigned[i][4].toInt();
    }

    THeadlessBrowser b({1280, 900});
    const QString url = QUrl::fromLocalFile(path("page.html")).toString();
    b.Open(url);
    // All later steps measure or click drawn cells, so a page that has not set its drawn mark ends
    // the test here.
    ASSERT_EQ(b.Evaluate(QStringLiteral("document.body.dataset.drawn")).toString(), QStringLiteral("1"));

    // Hovering: every cell, each in another plane, shows the run's figures.
    for (int n = 0; n < 6; ++n) {
        // Neurons are numbered row by row: n = 5 is column 2, row 1. The planes visited are 0, 3,
        // 6, 2, 5 and 1, all different; plane 4 is left for the click further down.
        const int c = n % 3, row = n / 3, plane = (n * 3) % 7;
        const QJsonObject at = centre(b, plane, c, row);
        b.MouseMove(at[QStringLiteral("x")].toDouble(), at[QStringLiteral("y")].toDouble());
        // A hidden tooltip gives an empty list, so a hover that shows nothing fails on the missing
        // column and row. The data attributes are read because they hold the values themselves and
        // not text rounded for display.
        const QJsonArray shown = b.Evaluate(QStringLiteral(
            "document.getElementById('tooltip').hidden ? [] : "
            "[...document.querySelectorAll('#tooltip tr')].map(tr => [tr.dataset.name, tr.dataset.value])")).toArray();
        std::map<QString, QString> tip;
        for (const QJsonValue& pair : shown)
            tip[pair[0].toString()] = pair[1].toString();
        const QJsonObject neuron = neurons[n].toObject();
        EXPECT_EQ(tip[QStringLiteral("column")], QString::number(c)) << n;
        EXPECT_EQ(tip[QStringLiteral("row")], QString::number(row)) << n;
        EXPECT_EQ(tip[QStringLiteral("hits")].toInt(), neuron[QStringLiteral("hits")].toInt()) << n;
        EXPECT_EQ(tip[QStringLiteral("cluster")].toInt(), neuron[QStringLiteral("cluster")].toInt()) << n;
        EXPECT_EQ(tip[QStringLiteral("umatrix")].toDouble(), neuron[QStringLiteral("umatrix")].toDouble()) << n;
        for (const char* field : {"a", "b"}) {
            const QString f = QString::fromLatin1(field);
            EXPECT_EQ(tip[f + QStringLiteral(" (codebook)")].toDouble(), book[n].at(f).toDouble()) << n << field;
            // The value plane (max): the largest value among the cell's records.
            double largest = -1e300;
            // The expected maximum comes from the fixture's own records and the assignments file,
            // independent of the plane the page draws.
            for (int i : cellRecords[n])
                largest = std::max(largest, f == QLatin1String("a") ? records[i].A : records[i].B);
            // A cell without records has no maximum, and the tooltip must leave the value empty
            // instead of showing a number.
            if (cellRecords[n].empty())
                EXPECT_EQ(tip[f + QStringLiteral(" (max)")], QString()) << n << field;
            else
                EXPECT_NEAR(tip[f + QStringLiteral(" (max)")].toDouble(), largest, 1e-9) << n << field;
        }
    }

    // Clicking the fullest cell rings it in every plane and lists its records.
    int fullest = 0;
    for (int n = 1; n < 6; ++n)
        if (cellRecords[n].size() > cellRecords[fullest].size())
            fullest = n;
    // The reference stays valid although operator[] may still add cells to the map, because
    // std::map does not move its elements.
    const std::vector<int>& mine = cellRecords[fullest];
    ASSERT_GT(mine.size(), 50u) << "the fixture should fill a cell beyond one page";
    const int fc = fullest % 3, fr = fullest / 3;
    const QJsonObject at = centre(b, 4, fc, fr);
    b.Click(at[QStringLiteral("x")].toDouble(), at[QStringLiteral("y")].toDouble());
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('cell-title').dataset.cell")).toString(),
              QStringLiteral("%1,%2").arg(fc).arg(fr));
    expectRingAt(b, fc, fr, "after the click");
    // Adding 49 before dividing by 50 rounds up: 100 records make 2 pages and 101 make 3. The
    // range 1 to 50 can be fixed in the text because the cell is known to hold more than 50.
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('page-info').textContent")).toString(),
              QStringLiteral("page 1 of %1 (1\u201350 of %2)").arg((mine.size() + 49) / 50).arg(mine.size()));
    EXPECT_EQ(b.Evaluate(QStringLiteral("[...document.querySelectorAll('#records th')].map(th => th.textContent)"))
                  .toArray(),
              (QJsonArray{"id", "name", "c", QString::fromLatin1(kHostileColumn)}));
    // Takes a record index and gives the line shownRows should produce for it, with the word NULL
    // standing for a missing name.
    const auto expectedRow = [&](int i) {
        const TRecord& rec = records[static_cast<std::size_t>(i)];
        return QStringList{rec.Key, rec.Name.isNull() ? QStringLiteral("NULL") : rec.Name.toString(),
                           QString::number(rec.C), rec.Note}
                   .join(QLatin1Char('|'))
                   .toStdString() +
               "\n";
    };
    {
        std::string expected;
        for (int i : mine)
            expected += expectedRow(i);
        EXPECT_EQ(allRows(b), expected);
    }

    // Sorting by a column head: c ascending, then descending (ties in record
    // order); name ascending with the NULLs last.
    struct Sort {
        // Column is the number in the head's data-column, where 0 is the key, 1 the name and 2 is
        // c.
        int Column;
        int Clicks;
        std::function<bool(int, int)> Before;
    };
    const auto byC = [&](int x, int y) { return records[x].C != records[y].C ? records[x].C < records[y].C : x < y; };
    // Not simply the reverse of byC: ties still go by rising record index, so record 0 comes
    // before 582 in both directions.
    const auto byCDown = [&](int x, int y) { return records[x].C != records[y].C ? records[x].C > records[y].C : x < y; };
    // If just one name is NULL, x goes first exactly when y is the NULL one. Two NULLs both read
    // as empty strings, count as equal and fall back to record order.
    const auto byName = [&](int x, int y) {
        const QVariant& p = records[x].Name;
        const QVariant& q = records[y].Name;
        if (p.isNull() != q.isNull())
            return q.isNull();
        return p.toString() != q.toString() ? p.toString() < q.toString() : x < y;
    };
    // The entries build on one another: the second is one more click on the head already sorted
    // by, which turns it to descending. Their order must not change.
    for (const Sort& s : {Sort{2, 1, byC}, Sort{2, 1, byCDown}, Sort{1, 1, byName}}) {
        for (int k = 0; k < s.Clicks; ++k)
            clickOn(b, QStringLiteral("#records th[data-column=\"%1\"]").arg(s.Column));
        std::vector<int> order = mine;
        std::stable_sort(order.begin(), order.end(), s.Before);
        std::string expected;
        for (int i : order)
            expected += expectedRow(i);
        // The previous allRows left the listing on its last page, so this also checks that sorting
        // returns to the first page; otherwise the leading rows would be missing.
        EXPECT_EQ(allRows(b), expected) << "column " << s.Column;
    }

    // The key box: the hostile key finds its record, its cell and its ring.
    const QString key = QString::fromLatin1(kHostileKey);
    const int keyCell = cellOfKey.at(key);
    // The click gives the box the keyboard focus that TypeText needs.
    clickOn(b, QStringLiteral("#key-box"));
    b.TypeText(key);
    b.PressKey(QStringLiteral("Enter"));
    // The message counts records from 1, so index 6 reads as record 7.
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('key-message').textContent")).toString(),
              QStringLiteral("record 7: cell column %1, row %2").arg(keyCell % 3).arg(keyCell / 3));
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('cell-title').dataset.cell")).toString(),
              QStringLiteral("%1,%2").arg(keyCell % 3).arg(keyCell / 3));
    // The first cell of the marked row is the key, which shows that the listing displays the page
    // holding the record and not merely its cell.
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.querySelector('#records tr.found td').textContent")).toString(), key);
    expectRingAt(b, keyCell % 3, keyCell / 3, "after the key");
    // Selecting the old key makes the typed text replace it instead of being added to it.
    b.Evaluate(QStringLiteral("document.getElementById('key-box').select()"));
    b.TypeText(QStringLiteral("nope"));
    b.PressKey(QStringLiteral("Enter"));
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('key-message').textContent")).toString(),
              QStringLiteral("No record has the id 'nope'"));

    // The side panel: the run's fit and settings.
    EXPECT_EQ(b.Evaluate(QStringLiteral("Number(document.getElementById('qe').dataset.value)")).toDouble(),
              report[QStringLiteral("quantizationError")].toDouble());
    EXPECT_EQ(b.Evaluate(QStringLiteral("Number(document.getElementById('te').dataset.value)")).toDouble(),
              report[QStringLiteral("topographicError")].toDouble());
    // All 600 records are embedded, so nothing is left out and the note stays hidden.
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('limit-note').hidden")).toBool(), true);

    // A screenshot to look at, with a cell ringed and hovered.
    const QJsonObject hover = centre(b, 0, 1, 0);
    b.MouseMove(hover[QStringLiteral("x")].toDouble(), hover[QStringLiteral("y")].toDouble());
    // Kept in the working folder (build/tests under ctest).
    const QByteArray png = b.Screenshot();
    const QImage image = QImage::fromData(png, "PNG");
    // The picture must have the window's size given at the start, one image pixel to each CSS
    // pixel.
    ASSERT_EQ(image.size(), QSize(1280, 900));
    // Taking every third pixel both ways gives about 128,000 samples. A blank page, or one with
    // only text and lines in a few shades, should stay below the limit on colours.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 50) << "a page drawn with its planes has many colours";
    // The grid in the name keeps the two parameter runs from overwriting each other's picture.
    QFile file(QDir::current().absoluteFilePath(QStringLiteral("html-%1.png").arg(grid)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png);

    // Checked last so that script errors raised by any of the steps above are included.
    EXPECT_EQ(b.ConsoleErrors(), QStringList());
    // The page may load nothing but itself, whatever was clicked or typed. This complements the
    // search for outside references in its text.
    for (const QString& requested : b.RequestedUrls())
        EXPECT_EQ(requested, url);
}

INSTANTIATE_TEST_SUITE_P(Grids, SarnovelHtmlBrowserTest, ::testing::Values("hex", "rect"), NamedByPrintedCase());

TEST_F(SarnovelHtmlTest, BeyondTheRecordLimitThePageSaysWhatIsLeftOut)
{
    // Three records too many is enough to tell the two cells apart below, where one loses two
    // records and the other one.
    const int total = HtmlRecordLimit + 3;
    // The ids run from 1 to total and a is 1 for odd ids and 0 for even ones, so the 2 x 1 map
    // used here can give each value its own cell.
    db->Exec({"DROP TABLE items", "CREATE TABLE items (id INTEGER, a REAL)",
              QStringLiteral("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < %1) "
                             "INSERT INTO items SELECT i, i % 2 FROM s")
                  .arg(total)});
    const ToolRun r = run({"train", "--database", db->FileName(), "--table", "items", "--key", "id", "--fields", "a",
                           "--xdim", "2", "--ydim", "1", "--epochs", "50", "--clusters", "2", "--quiet", "--html",
                           path("page.html")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject data = pageData(ReadFileBytes(path("page.html")));
    const QJsonObject recs = data[QStringLiteral("records")].toObject();
    EXPECT_EQ(recs[QStringLiteral("total")].toInt(), total);
    EXPECT_EQ(recs[QStringLiteral("embedded")].toInt(), HtmlRecordLimit);
    EXPECT_EQ(recs[QStringLiteral("key")].toArray().size(), HtmlRecordLimit);
    EXPECT_EQ(recs[QStringLiteral("neuron")].toArray().size(), HtmlRecordLimit);
    // The page keeps the first records in table order, so the last embedded key equals the limit
    // itself.
    EXPECT_EQ(recs[QStringLiteral("key")].toArray().last().toString(), QString::number(HtmlRecordLimit));

    // The checks on the file come first so that they run even where no browser is found.
    SKIP_WITHOUT_BROWSER();
    THeadlessBrowser b;
    b.Open(QUrl::fromLocalFile(path("page.html")).toString());
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('limit-note').textContent")).toString(),
              QStringLiteral("This page holds the first %1 of the %2 records (at most %1); the other 3 are left out: "
                             "sarnovel cell lists the records of any cell.")
                  .arg(HtmlRecordLimit)
                  .arg(total));
    // The last record is one of those left out: the box says where to look.
    b.Evaluate(QStringLiteral("document.getElementById('key-box').focus()"));
    b.TypeText(QString::number(total));
    b.PressKey(QStringLiteral("Enter"));
    EXPECT_EQ(b.Evaluate(QStringLiteral("document.getElementById('key-message').textContent")).toString(),
              QStringLiteral("No record has the id '%1' among the %2 records of this page (sarnovel cell lists the "
                             "others)")
                  .arg(total)
                  .arg(HtmlRecordLimit));
    // The cell of an odd id lists those in the page and names the others.
    b.Evaluate(QStringLiteral("document.getElementById('key-box').value = ''"));
    // Id 1 is odd and among the embedded records, so finding it opens the cell of the odd ids. The
    // box still has the focus and was emptied by script just before.
    b.TypeText(QStringLiteral("1"));
    b.PressKey(QStringLiteral("Enter"));
    const QString cell = b.Evaluate(QStringLiteral("document.getElementById('cell-title').dataset.cell")).toString();
    const QString note = b.Evaluate(QStringLiteral("document.getElementById('cell-note').textContent")).toString();
    // The count of 2 depends on HtmlRecordLimit being even: with a limit of 10, ids 11, 12 and 13
    // would be left out, and 11 and 13 are odd. The x comes from the part of data-cell before the
    // comma, and y is 0 because the map has one row.
    EXPECT_EQ(note, QStringLiteral("2 of them are not in this page, which holds the first %1 records of %2; "
                                   "sarnovel cell --x %3 --y 0 lists them all.")
                        .arg(HtmlRecordLimit)
                        .arg(total)
                        .arg(cell.section(QLatin1Char(','), 0, 0)));
    EXPECT_EQ(b.ConsoleErrors(), QStringList());
}

} // namespace
