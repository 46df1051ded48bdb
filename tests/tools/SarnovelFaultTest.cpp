// The sarnovel tool on hostile and extreme inputs: links planted among its
// outputs, a platform without a display, numbers too large for a map, SQL
// texts ending in comments, NULL keys, too little memory and server tables
// read without an order.

#include "Commands.h"
#include "Nulls.h"
#include "ServerTable.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

QString dataFile(const char* name)
{
    return QStringLiteral(SARNOVEL_TEST_DATA_DIR "/") + QString::fromLatin1(name);
}

/// Twelve records in three groups, keyed p01 .. p12.
std::vector<std::vector<QVariant>> pointRows()
{
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < 12; ++i)
        rows.push_back({QStringLiteral("p%1").arg(i + 1, 2, 10, QLatin1Char('0')), (i % 3) * 5.0 + i * 0.125,
                        (i % 2) * 3.0 - i * 0.25});
    return rows;
}

class SarnovelFaultTest : public ::testing::Test {
protected:
    SarnovelFaultTest() : db("pts", {"id TEXT PRIMARY KEY", "a REAL", "b REAL"}, pointRows()) {}

    QString path(const QString& name) const { return QDir(db.Dir()).filePath(name); }

    QStringList data(const QString& table = QStringLiteral("pts")) const
    {
        return {"--database", db.FileName(), "--table", table};
    }

    QStringList train(const QString& table = QStringLiteral("pts")) const
    {
        return QStringList{"train"} + data(table) +
               QStringList{"--fields", "a,b", "--xdim", "3", "--ydim", "2", "--radius", "2,0.5", "--train-epoch",
                           "100", "--epochs", "150", "--clusters", "2", "--seed", "3", "--quiet"};
    }

    QProcessEnvironment environment() const
    {
        return ToolEnvironment(path(QStringLiteral("aliases.ini")));
    }

    ToolRun run(const QStringList& args, const QProcessEnvironment& env) const
    {
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env);
    }
    ToolRun run(const QStringList& args) const { return run(args, environment()); }

    /// Files in a folder of the test, hidden ones included.
    QStringList filesIn(const QString& folder) const
    {
        return QDir(path(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    TestDatabase db;
};

// ---------------------------------------------------------------------------
// Links among the outputs

struct LinkCase {
    const char* name;
    /// The options that write into folder "out" (relative to the test's folder).
    QStringList (*options)(const QString& out);
    /// Output files in "out" that get a link planted at their name.
    QStringList linked;
    bool cell = false;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class SarnovelLinkTest : public SarnovelFaultTest, public ::testing::WithParamInterface<LinkCase> {};

/// A link planted at an output's name is replaced by the new file: the file
/// it pointed to keeps its bytes, a dangling one creates nothing, and the
/// output is the same as in a folder without links.
TEST_P(SarnovelLinkTest, OutputReplacesALinkAtItsNameAndLeavesItsTargetAlone)
{
    const LinkCase& c = GetParam();
    ASSERT_TRUE(QDir(db.Dir()).mkdir(QStringLiteral("victim")));
    ASSERT_TRUE(QDir(db.Dir()).mkdir(QStringLiteral("out")));
    ASSERT_TRUE(QDir(db.Dir()).mkdir(QStringLiteral("clean")));
    WriteFileBytes(path(QStringLiteral("victim/file")), "precious\n");

    QStringList prefix;
    if (c.cell) {
        // The cell listing needs a saved map first.
        ASSERT_EQ(run(train() + QStringList{"--key", "id", "--save-map", path("m.map"), "--save-settings",
                                            path("m.set")})
                      .exitCode,
                  0);
        prefix = QStringList{"cell"} + data() +
                 QStringList{"--load-map", path("m.map"), "--load-settings", path("m.set"), "--x", "0", "--y", "0",
                             "--columns", "a,b"};
    } else {
        prefix = train() + QStringList{"--key", "id"};
    }
    const ToolRun clean = run(prefix + c.options(path(QStringLiteral("clean"))));
    ASSERT_EQ(clean.exitCode, 0) << clean.err.toStdString();

    // Every other link points at the existing file, the rest nowhere.
    for (int i = 0; i < c.linked.size(); ++i) {
        const QString target = i % 2 == 0 ? QStringLiteral("../victim/file") : QStringLiteral("../victim/made-%1").arg(i);
        ASSERT_TRUE(QFile::link(target, path(QStringLiteral("out/") + c.linked[i])));
    }
    const ToolRun r = run(prefix + c.options(path(QStringLiteral("out"))));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, clean.err);

    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("victim/file"))), QByteArray("precious\n"));
    EXPECT_EQ(filesIn(QStringLiteral("victim")), QStringList{"file"});
    EXPECT_EQ(filesIn(QStringLiteral("out")), filesIn(QStringLiteral("clean")));
    for (const QString& name : c.linked) {
        const QFileInfo written(path(QStringLiteral("out/") + name));
        EXPECT_FALSE(written.isSymLink()) << name.toStdString();
        EXPECT_TRUE(written.isFile()) << name.toStdString();
    }
    for (const QString& name : filesIn(QStringLiteral("clean"))) {
        QByteArray expected = ReadFileBytes(path(QStringLiteral("clean/") + name));
        QByteArray actual = ReadFileBytes(path(QStringLiteral("out/") + name));
        if (name.endsWith(QLatin1String(".json"))) {
            // The report names no paths; compared whole all the same.
            EXPECT_EQ(QJsonDocument::fromJson(actual), QJsonDocument::fromJson(expected)) << name.toStdString();
        } else {
            EXPECT_EQ(actual, expected) << name.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, SarnovelLinkTest,
    ::testing::Values(
        LinkCase{"Planes",
                 [](const QString& out) { return QStringList{"--planes", out}; },
                 {"umatrix.png", "hitmap.csv", "a.png", "overview.png"}},
        LinkCase{"MapSettingsReport",
                 [](const QString& out) {
                     return QStringList{"--save-map", out + "/m.map", "--save-settings", out + "/m.set", "--report",
                                        out + "/r.json"};
                 },
                 {"m.map", "m.set", "r.json"}},
        LinkCase{"RecordOutputs",
                 [](const QString& out) {
                     return QStringList{"--assignments", out + "/a.csv", "--codebook", out + "/c.csv", "--scale", "z",
                                        "--save-scaling", out + "/s.json"};
                 },
                 {"s.json", "a.csv", "c.csv"}},
        LinkCase{"CellListing", [](const QString& out) { return QStringList{"--output", out + "/cell.csv"}; },
                 {"cell.csv"}, true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

/// A link to a folder at an output's name is a link all the same: replaced,
/// the folder left as it was.
TEST_F(SarnovelFaultTest, LinkToAFolderAtAnOutputNameIsReplaced)
{
    ASSERT_TRUE(QDir(db.Dir()).mkdir(QStringLiteral("victim")));
    ASSERT_TRUE(QFile::link(QStringLiteral("victim"), path(QStringLiteral("r.json"))));
    const ToolRun r = run(train() + QStringList{"--report", path(QStringLiteral("r.json"))});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("r.json"))).isSymLink());
    EXPECT_TRUE(QJsonDocument::fromJson(ReadFileBytes(path(QStringLiteral("r.json")))).isObject());
    EXPECT_TRUE(filesIn(QStringLiteral("victim")).isEmpty());
}

/// A stream at an output's name (a pipe, a link to /dev/null) is written
/// into and stays what it is: replacing it by a file would break it for
/// everyone (as root, /dev/null itself).
TEST_F(SarnovelFaultTest, StreamAtAnOutputNameIsWrittenIntoNotReplaced)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), path(QStringLiteral("null"))));
    // The pipe's reader: takes what the tool writes, then the end of it.
    QProcess reader;
    reader.start(QStringLiteral("cat"), {path(QStringLiteral("pipe"))});
    ASSERT_TRUE(reader.waitForStarted());
    const ToolRun r = run(train() + QStringList{"--report", path(QStringLiteral("pipe")), "--save-map",
                                                path(QStringLiteral("null")), "--codebook", path("c.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(reader.waitForFinished(60000));
    EXPECT_TRUE(QJsonDocument::fromJson(reader.readAllStandardOutput()).isObject());

    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(path(QStringLiteral("pipe"))).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("null"))).isSymLink());
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(ReadFileBytes(path("c.csv")).isEmpty());
    // No temporary file is left beside either.
    EXPECT_EQ(filesIn(QStringLiteral(".")).filter(QRegularExpression(QStringLiteral("^(pipe|null)."))), QStringList());
}

/// A folder at the name of one picture fails the run before any file is
/// replaced: the earlier pictures keep their previous bytes.
TEST_F(SarnovelFaultTest, FolderAtAPictureNameLeavesEveryPreviousPicture)
{
    ASSERT_TRUE(QDir(db.Dir()).mkdir(QStringLiteral("out")));
    ASSERT_EQ(run(train() + QStringList{"--planes", path(QStringLiteral("out"))}).exitCode, 0);
    const QStringList before = filesIn(QStringLiteral("out"));
    WriteFileBytes(path(QStringLiteral("out/umatrix.png")), "previous");
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("out/overview.png"))));
    ASSERT_TRUE(QDir(path(QStringLiteral("out"))).mkdir(QStringLiteral("overview.png")));

    const ToolRun r = run(train() + QStringList{"--planes", path(QStringLiteral("out"))});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(),
              "sarnovel: Cannot write file '" + path(QStringLiteral("out/overview.png")).toStdString() +
                  "': Is a directory\n");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/umatrix.png"))), QByteArray("previous"));
    QStringList expected = before;
    expected.removeAll(QStringLiteral("overview.png"));
    EXPECT_EQ(filesIn(QStringLiteral("out")), expected);
}

// ---------------------------------------------------------------------------
// The drawing platform

/// The pictures are drawn offscreen whatever QT_QPA_PLATFORM names: a
/// platform that needs a display it does not have (xcb without DISPLAY) or
/// one that does not exist changes nothing.
TEST_F(SarnovelFaultTest, PicturesAreDrawnOffscreenWhateverThePlatformNamed)
{
    QProcessEnvironment plain = environment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        plain.remove(QString::fromLatin1(name));
    ASSERT_TRUE(QDir(db.Dir()).mkdir(QStringLiteral("offscreen")));
    const ToolRun reference = run(train() + QStringList{"--planes", path(QStringLiteral("offscreen"))}, plain);
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    const QStringList pictures = filesIn(QStringLiteral("offscreen"));
    ASSERT_TRUE(pictures.contains(QStringLiteral("overview.png")));

    for (const char* platform : {"xcb", "wayland", "no-such-platform"}) {
        SCOPED_TRACE(platform);
        const QString folder = QStringLiteral("p-") + QString::fromLatin1(platform);
        ASSERT_TRUE(QDir(db.Dir()).mkdir(folder));
        QProcessEnvironment env = plain;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        const ToolRun r = run(train() + QStringList{"--planes", path(folder)}, env);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        ASSERT_EQ(filesIn(folder), pictures);
        for (const QString& name : pictures)
            EXPECT_EQ(ReadFileBytes(path(folder + QLatin1Char('/') + name)),
                      ReadFileBytes(path(QStringLiteral("offscreen/") + name)))
                << name.toStdString();
    }
}

// ---------------------------------------------------------------------------
// Numbers too large for a map

struct MagnitudeCase {
    const char* name;
    /// Rows of table "big" (id TEXT, a REAL, b REAL); none: the points.
    std::vector<std::vector<QVariant>> rows;
    /// Options after the data and fields; "map" runs on a map trained on the points.
    QStringList options;
    bool map = false;
    bool key = true;
    /// Weight 0 of neuron 0 of the saved map set to this (map only; 0: unchanged).
    double weight = 0;
    const char* message;
};

void PrintTo(const MagnitudeCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::vector<QVariant>> rowsWith(int record, const QVariant& a, const QVariant& b)
{
    std::vector<std::vector<QVariant>> rows = pointRows();
    rows[static_cast<std::size_t>(record)][1] = a;
    rows[static_cast<std::size_t>(record)][2] = b;
    return rows;
}

/// Two records whose values of a are each finite squared, but not their
/// difference.
std::vector<std::vector<QVariant>> apartRows()
{
    std::vector<std::vector<QVariant>> rows = rowsWith(4, 1.2e154, 1.0);
    rows[9][1] = -1.2e154;
    return rows;
}

std::vector<std::vector<QVariant>> hugeRows()
{
    std::vector<std::vector<QVariant>> rows = pointRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i][1] = 1e200 * static_cast<double>(i + 1);
    return rows;
}

class SarnovelMagnitudeTest : public SarnovelFaultTest, public ::testing::WithParamInterface<MagnitudeCase> {};

/// Values, scalings and saved weights whose squared distances would not be
/// finite are refused before the work, with the field and the record; the
/// run writes nothing.
TEST_P(SarnovelMagnitudeTest, RunIsRefusedWithTheFieldAndTheRecord)
{
    const MagnitudeCase& c = GetParam();
    QString table = QStringLiteral("pts");
    if (!c.rows.empty()) {
        db.CreateTable(QStringLiteral("big"), {"id TEXT", "a REAL", "b REAL"}, c.rows);
        table = QStringLiteral("big");
    }
    QStringList args;
    if (c.map) {
        ASSERT_EQ(run(train() + QStringList{"--key", "id", "--save-map", path("m.map"), "--save-settings",
                                            path("m.set")})
                      .exitCode,
                  0);
        if (c.weight != 0) {
            QByteArray bytes = ReadFileBytes(path("m.map"));
            std::memcpy(bytes.data() + 42, &c.weight, sizeof c.weight); // the first weight, little-endian
            WriteFileBytes(path("m.map"), bytes);
        }
        args = QStringList{"map"} + data(table) + QStringList{"--load-map", path("m.map"), "--load-settings", path("m.set")};
    } else {
        args = train(table);
    }
    if (c.key && !c.map)
        args << "--key" << "id";
    args << c.options << "--report" << path("r.json") << "--assignments" << path("a.csv");
    if (!c.map)
        args << "--save-map" << path("out.map");
    const QStringList before = filesIn(QStringLiteral("."));
    const ToolRun r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(), std::string("sarnovel: ") + c.message + "\n");
    EXPECT_EQ(filesIn(QStringLiteral(".")), before);
}

const double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, SarnovelMagnitudeTest,
    ::testing::Values(
        MagnitudeCase{"TinyDivisor", {}, {"--load-scaling", dataFile("tiny-divisor.scaling")}, true, true, 0,
                      "Field a of the record with key p12 holds 11.375, scaled to 1.1375e+301: too large a number "
                      "for the map, whose squared distances would not be finite numbers; check the scaling's offset "
                      "and divisor"},
        MagnitudeCase{"HugeOffset", {}, {"--load-scaling", dataFile("huge-offset.scaling")}, true, true, 0,
                      "Field b of the record with key p01 holds 0, scaled to -1.7e+308: too large a number for "
                      "the map, whose squared distances would not be finite numbers; check the scaling's offset and "
                      "divisor"},
        MagnitudeCase{"HugeValues", hugeRows(), {}, false, true, 0,
                      "Field a of the record with key p12 holds 1.2e+201: too large a number for the map, whose "
                      "squared distances would not be finite numbers; scale the fields (--scale z) or divide them "
                      "down in the query"},
        MagnitudeCase{"HugeValuesWithoutKey", hugeRows(), {}, false, false, 0,
                      "Field a of record 12 holds 1.2e+201: too large a number for the map, whose squared distances "
                      "would not be finite numbers; scale the fields (--scale z) or divide them down in the query"},
        MagnitudeCase{"ValuesApartByMoreThanTheLargestDouble", apartRows(), {}, false, true, 0,
                      "Field a of the record with key p05 holds 1.2e+154: too large a number for the map, whose "
                      "squared distances would not be finite numbers; scale the fields (--scale z) or divide them "
                      "down in the query"},
        MagnitudeCase{"FieldsTogetherBeyondTheLargestDouble", rowsWith(4, 1.2e154, -1.2e154), {}, false, true, 0,
                      "Field b of the record with key p05 holds -1.2e+154: too large a number for the map, whose "
                      "squared distances would not be finite numbers; scale the fields (--scale z) or divide them "
                      "down in the query"},
        MagnitudeCase{"InfiniteValue", rowsWith(6, 1.0, kInf), {}, false, true, 0,
                      "Field b of the record with key p07 holds inf, which is not a finite number"},
        MagnitudeCase{"NegativeInfinityWithoutKey", rowsWith(2, -kInf, 1.0), {"--scale", "z"}, false, false, 0,
                      "Field a of record 3 holds -inf, which is not a finite number"},
        MagnitudeCase{"HugeSavedWeight", {}, {}, true, true, 1e300,
                      "Field a of neuron 0 of the map holds the weight 1e+300: too large a number for the map, whose "
                      "squared distances would not be finite numbers; train the map on smaller numbers"}),
    [](const ::testing::TestParamInfo<MagnitudeCase>& info) { return std::string(info.param.name); });

/// A range wider than the largest double cannot be scaled to 0 .. 1 by an
/// offset and a divisor; the refusal says so instead of calling the values
/// all equal. The z-score of the same values is a number and works.
TEST_F(SarnovelFaultTest, RangeBeyondTheLargestDoubleIsRefusedAsSuch)
{
    std::vector<std::vector<QVariant>> rows = pointRows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i][1] = i % 2 == 0 ? -1e308 : 1e308;
    db.CreateTable(QStringLiteral("wide"), {"id TEXT", "a REAL", "b REAL"}, rows);

    const ToolRun range = run(train(QStringLiteral("wide")) +
                              QStringList{"--scale", "range", "--save-map", path("m.map"), "--report", path("r.json")});
    EXPECT_EQ(range.exitCode, 1);
    EXPECT_EQ(range.err.toStdString(),
              "sarnovel: Field a cannot be scaled by its range: its values run from -1e+308 to 1e+308, a span beyond "
              "the largest number a double holds; divide the field down in the query\n");
    EXPECT_FALSE(QFile::exists(path("m.map")));
    EXPECT_FALSE(QFile::exists(path("r.json")));

    const ToolRun z = run(train(QStringLiteral("wide")) + QStringList{"--scale", "z", "--report", path("r.json")});
    ASSERT_EQ(z.exitCode, 0) << z.err.toStdString();
    const QJsonObject report = QJsonDocument::fromJson(ReadFileBytes(path("r.json"))).object();
    EXPECT_EQ(report["records"].toInt(), 12);
    EXPECT_TRUE(std::isfinite(report["quantizationError"].toDouble()));
}

// ---------------------------------------------------------------------------
// --nulls skip over SQL texts

/// Whatever ends the SQL text (a comment, a ';', a string holding "--"), --nulls skip leaves out the same records and trains the
/// same map as on the table.
TEST_F(SarnovelFaultTest, SkippedNullsWrapEveryEndingOfTheSqlText)
{
    db.CreateTable(QStringLiteral("holes"), {"id TEXT", "a REAL", "b REAL"}, rowsWith(4, QVariant(), 1.0));
    const QStringList common = {"--fields", "a,b", "--key", "id", "--nulls", "skip", "--xdim", "3", "--ydim", "2",
                                "--radius", "2,0.5", "--train-epoch", "100", "--epochs", "150", "--clusters", "2",
                                "--seed", "3", "--quiet"};
    const ToolRun table = run(QStringList{"train", "--database", db.FileName(), "--table", "holes"} + common +
                              QStringList{"--save-map", path("table.map"), "--report", path("table.json")});
    ASSERT_EQ(table.exitCode, 0) << table.err.toStdString();
    const QJsonObject expected = QJsonDocument::fromJson(ReadFileBytes(path("table.json"))).object();
    ASSERT_EQ(expected["records"].toInt(), 11);

    const char* texts[] = {
        "SELECT id, a, b FROM holes -- every record",
        "SELECT id, a, b FROM holes\n-- every record;\n",
        "SELECT id, a, b FROM holes /* every record */",
        "SELECT id, a, b, '-- not a comment;' AS note FROM holes;",
        "SELECT id, a, b, \"b\" AS \"--b\" FROM holes -- \"quoted\" ';",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        QFile::remove(path("sql.map"));
        const ToolRun r = run(QStringList{"train", "--database", db.FileName(), "--sql=" + QString::fromUtf8(text)} +
                              common + QStringList{"--save-map", path("sql.map"), "--report", path("sql.json")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, table.err);
        EXPECT_EQ(ReadFileBytes(path("sql.map")), ReadFileBytes(path("table.map")));
        EXPECT_EQ(QJsonDocument::fromJson(ReadFileBytes(path("sql.json"))).object()["neurons"], expected["neurons"]);
    }
}

TEST(SkipNullsSelect, ClosesTheSubqueryOnItsOwnLineAfterAComment)
{
    EXPECT_EQ(SkipNullsSelect({}, "SELECT a FROM t -- all", {"a"}),
              "SELECT * FROM (SELECT a FROM t -- all\n) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, " ; -- none\n;SELECT a FROM t", {"a"}),
              "SELECT * FROM (SELECT a FROM t) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, "SELECT a FROM t /* open", {"a"}),
              "SELECT * FROM (SELECT a FROM t /* open*/\n) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, "SELECT a FROM t; -- all;", {"a"}),
              "SELECT * FROM (SELECT a FROM t -- all;\n) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, " SELECT a FROM t ; ; ", {"a", "b"}),
              "SELECT * FROM (SELECT a FROM t) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL AND \"b\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, "SELECT ';' AS s FROM t", {"a"}),
              "SELECT * FROM (SELECT ';' AS s FROM t) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    // PostgreSQL's dollar quotes and E'' strings are its own: in SQLite "$$"
    // is a parameter and ELSE'\' a word and a string.
    EXPECT_EQ(SkipNullsSelect({}, "SELECT $x$ -- ; $x$ AS s FROM t;", {"a"}, {}, true),
              "SELECT * FROM (SELECT $x$ -- ; $x$ AS s FROM t) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, "SELECT E'\\' -- ;' AS s FROM t;", {"a"}, {}, true),
              "SELECT * FROM (SELECT E'\\' -- ;' AS s FROM t) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, "SELECT $$, a FROM t /* $$;", {"a"}),
              "SELECT * FROM (SELECT $$, a FROM t /* $$;*/\n) AS \"sarnovel_records\" WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect({}, "SELECT CASE WHEN a > 0 THEN a ELSE'\\' END AS a FROM t; -- ' x", {"a"}),
              "SELECT * FROM (SELECT CASE WHEN a > 0 THEN a ELSE'\\' END AS a FROM t -- ' x\n) AS \"sarnovel_records\" "
              "WHERE \"a\" IS NOT NULL");
    EXPECT_EQ(SkipNullsSelect("t", {}, {"a"}, " ORDER BY \"id\""), "SELECT * FROM \"t\" WHERE \"a\" IS NOT NULL ORDER BY \"id\"");
}

// ---------------------------------------------------------------------------
// A NULL key

/// The first record with a NULL whose key is NULL too is named by its
/// number and said to have a NULL key, in the warning, the refusal and the
/// report.
TEST_F(SarnovelFaultTest, FirstNullRecordWithANullKeyIsNamedByItsNumber)
{
    std::vector<std::vector<QVariant>> rows = rowsWith(2, QVariant(), 1.0);
    rows[2][0] = QVariant();
    rows[7][2] = QVariant();
    db.CreateTable(QStringLiteral("nokey"), {"id TEXT", "a REAL", "b REAL"}, rows);

    const ToolRun zero = run(train(QStringLiteral("nokey")) + QStringList{"--key", "id", "--report", path("r.json")});
    ASSERT_EQ(zero.exitCode, 0) << zero.err.toStdString();
    EXPECT_EQ(zero.err.toStdString(), "sarnovel: warning: 2 of 12 records have a NULL in an input field, read as 0 "
                                      "(the first: record 3, whose key is NULL); --nulls skip leaves them out\n");
    const QJsonObject nulls = QJsonDocument::fromJson(ReadFileBytes(path("r.json"))).object()["nulls"].toObject();
    EXPECT_EQ(nulls["firstRecord"].toInt(), 3);
    EXPECT_TRUE(nulls.contains(QStringLiteral("firstKey")));
    EXPECT_TRUE(nulls["firstKey"].isNull());

    const ToolRun fail = run(train(QStringLiteral("nokey")) +
                             QStringList{"--key", "id", "--nulls", "fail", "--report", path("f.json")});
    EXPECT_EQ(fail.exitCode, 1);
    EXPECT_EQ(fail.err.toStdString(), "sarnovel: 2 of 12 records have a NULL in an input field (the first: record 3, "
                                      "whose key is NULL); --nulls fail refuses them\n");
    EXPECT_FALSE(QFile::exists(path("f.json")));
}

TEST_F(SarnovelFaultTest, ValueThatIsNoNumberInARecordWithANullKeyNamesTheRecord)
{
    db.Exec({"CREATE TABLE words (id TEXT, a, b REAL)", "INSERT INTO words VALUES ('k1', 1.0, 2.0)",
             "INSERT INTO words VALUES (NULL, 'n/a', 3.0)"});
    const ToolRun r = run(QStringList{"train", "--database", db.FileName(), "--table", "words", "--fields", "a,b",
                                      "--key", "id", "--xdim", "2", "--ydim", "1", "--clusters", "1", "--quiet"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.toStdString(),
              "sarnovel: Field a of record 2, whose key is NULL, holds 'n/a', which is not a number\n");
}

// ---------------------------------------------------------------------------
// Out of memory

/// Runs with the address space limited (and one malloc arena, so that the
/// need does not depend on the threads).
ToolRun runLimited(const QStringList& args, QProcessEnvironment env, rlim_t limit)
{
    env.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("1"));
    return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, env, [limit] {
        const rlimit space{limit, limit};
        ::setrlimit(RLIMIT_AS, &space);
    });
}

/// With too little memory for the map, the run says it is out of memory and
/// what it was doing, exits 1 and writes nothing. The limit is the least
/// under which a 2 x 2 map of the same fields runs, far below what a
/// 200 x 200 map of them needs.
TEST_F(SarnovelFaultTest, OutOfMemorySaysSoAndWritesNothing)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit the test could set";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit the test could set";
#endif
#endif
    QStringList columns = {"id INTEGER"};
    QStringList fields;
    for (int f = 0; f < 200; ++f) {
        columns << QStringLiteral("f%1 REAL").arg(f);
        fields << QStringLiteral("f%1").arg(f);
    }
    std::vector<std::vector<QVariant>> rows;
    for (int r = 0; r < 50; ++r) {
        std::vector<QVariant> row{r};
        for (int f = 0; f < 200; ++f)
            row.emplace_back(static_cast<double>(r * f % 7));
        rows.push_back(row);
    }
    db.CreateTable(QStringLiteral("wide"), columns, rows);
    auto args = [&](int dim) {
        return QStringList{"train", "--database", db.FileName(), "--table", "wide", "--fields", fields.join(','),
                           "--xdim", QString::number(dim), "--ydim", QString::number(dim), "--epochs", "10",
                           "--clusters", "2", "--quiet", "--save-map", path("m.map")};
    };
    const rlim_t step = 8u << 20;
    rlim_t limit = 0;
    for (rlim_t l = 64u << 20; l <= (rlim_t{4} << 30); l += step) {
        const ToolRun small = runLimited(args(2), environment(), l);
        if (small.exitCode == 0) {
            limit = l;
            break;
        }
    }
    ASSERT_GT(limit, 0u) << "a 2 x 2 map did not run within 4 GiB of address space";
    ASSERT_TRUE(QFile::remove(path("m.map")));

    const ToolRun big = runLimited(args(200), environment(), limit + step);
    EXPECT_EQ(big.status, QProcess::NormalExit);
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_TRUE(big.err.startsWith("sarnovel: warning: the map has 40000 neurons for 50 records, so many neurons "
                                   "stay empty; a smaller --xdim and --ydim fit the records better\n"
                                   "sarnovel: Out of memory while "))
        << big.err.toStdString();
    EXPECT_TRUE(big.err.endsWith("; a smaller map, fewer input fields or fewer records need less\n"))
        << big.err.toStdString();
    EXPECT_FALSE(big.err.contains("bad_alloc")) << big.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("m.map")));
}

/// What the handler says for each kind of failure, and the status.
TEST(ReportToolFailure, SaysWhatRanOutOfMemoryAndGivesTheStatus)
{
    auto report = [](const std::function<void()>& fail, int& status) {
        std::FILE* err = std::tmpfile();
        try {
            fail();
            status = -1;
        } catch (...) {
            status = ReportToolFailure(err);
        }
        std::rewind(err);
        char buffer[1024] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, err);
        std::fclose(err);
        return std::string(buffer, n);
    };
    int status = 0;
    SetToolActivity(QStringLiteral("training a 200 x 200 map on 200 input fields"));
    EXPECT_EQ(report([] { throw std::bad_alloc(); }, status),
              "sarnovel: Out of memory while training a 200 x 200 map on 200 input fields; a smaller map, fewer input "
              "fields or fewer records need less\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(report([] { throw EUsageError(QStringLiteral("bad option")); }, status), "sarnovel: bad option\n");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(report([] { throw Exception(QStringLiteral("no such table")); }, status), "sarnovel: no such table\n");
    EXPECT_EQ(status, 1);
}

// ---------------------------------------------------------------------------
// Server tables in a stable order

class SarnovelServerOrderTest : public SarnovelFaultTest {
protected:
    /// The points in an order of their own: the heap holds them so.
    static std::vector<std::vector<QVariant>> shuffled()
    {
        const std::vector<std::vector<QVariant>> rows = pointRows();
        std::vector<std::vector<QVariant>> out;
        for (std::size_t i = 0; i < rows.size(); ++i)
            out.push_back(rows[(i * 5 + 3) % rows.size()]);
        return out;
    }

    QStringList server(const QString& table, const QStringList& options) const
    {
        QStringList args = train() + options;
        args.replace(args.indexOf("--database"), "--alias");
        args.replace(args.indexOf(db.FileName()), "Server");
        args.replace(args.indexOf("pts"), table);
        return args;
    }
};

/// A server table is read by --key, or by its primary key without one, so
/// that a run gives the map and the record numbers of the same rows read in
/// that order from an SQLite table.
TEST_F(SarnovelServerOrderTest, TableIsReadByTheKeyOrThePrimaryKey)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    ServerTestTable keyed(alias, "sarnovel_keyed", {"id TEXT PRIMARY KEY", "a DOUBLE PRECISION", "b DOUBLE PRECISION"},
                          shuffled());
    ServerTestTable plain(alias, "sarnovel_plain", {"id TEXT", "a DOUBLE PRECISION", "b DOUBLE PRECISION"}, shuffled());

    const ToolRun lite = run(train() + QStringList{"--save-map", path("lite.map"), "--assignments", path("lite.csv")});
    ASSERT_EQ(lite.exitCode, 0) << lite.err.toStdString();
    const ToolRun liteKey = run(train() + QStringList{"--key", "id", "--save-map", path("litekey.map"), "--assignments",
                                                      path("litekey.csv")});
    ASSERT_EQ(liteKey.exitCode, 0) << liteKey.err.toStdString();

    struct Case {
        QString table;
        QStringList options;
        const char* expected;
    };
    const Case cases[] = {
        {keyed.Name(), {}, "lite"},            // the primary key
        {keyed.Name(), {"--key", "id"}, "litekey"},
        {plain.Name(), {"--key", "ID"}, "litekey"}, // found as the dataset finds it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table.toStdString() + " " + c.options.join(' ').toStdString());
        QFile::remove(path("s.map"));
        const ToolRun r = run(server(c.table, c.options + QStringList{"--save-map", path("s.map"), "--assignments",
                                                                       path("s.csv")}));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
        const QString expected = QString::fromLatin1(c.expected);
        EXPECT_EQ(ReadFileBytes(path("s.map")), ReadFileBytes(path(expected + ".map")));
        QByteArray csv = ReadFileBytes(path("s.csv"));
        if (c.options.contains("ID"))
            csv.replace("ID,record", "id,record");
        EXPECT_EQ(csv, ReadFileBytes(path(expected + ".csv")));
    }
}

/// With --nulls skip the order follows the filter; a table with neither a
/// key nor a primary key is read in the server's order, and the run says so.
TEST_F(SarnovelServerOrderTest, SkippedNullsKeepTheOrderAndNoOrderIsSaid)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    std::vector<std::vector<QVariant>> rows = shuffled();
    rows[4][1] = QVariant();
    const QString missing = rows[4][0].toString();
    ServerTestTable holes(alias, "sarnovel_holes", {"id TEXT", "a DOUBLE PRECISION", "b DOUBLE PRECISION"}, rows);

    const ToolRun skip = run(server(holes.Name(), {"--key", "id", "--nulls", "skip", "--assignments", path("s.csv")}));
    ASSERT_EQ(skip.exitCode, 0) << skip.err.toStdString();
    QStringList keys;
    for (const QByteArray& line : ReadFileBytes(path("s.csv")).split('\n').mid(1))
        if (!line.isEmpty())
            keys << QString::fromUtf8(line.left(line.indexOf(',')));
    QStringList expected;
    for (int i = 1; i <= 12; ++i)
        if (QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')) != missing)
            expected << QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0'));
    EXPECT_EQ(keys, expected);

    const ToolRun unordered = run(server(holes.Name(), {"--report", path("r.json")}));
    ASSERT_EQ(unordered.exitCode, 0) << unordered.err.toStdString();
    EXPECT_EQ(unordered.err.toStdString(),
              "sarnovel: warning: 1 of 12 records have a NULL in an input field, read as 0 (the first: record 5); "
              "--nulls skip leaves them out\n"
              "sarnovel: warning: table " +
                  holes.Name().toStdString() +
                  " has no primary key and no --key is given: its records are read in the order the server returns "
                  "them, which can change from run to run\n");
}

} // namespace
