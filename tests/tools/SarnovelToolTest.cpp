// The sarnovel tool, run as a separate process on generated SQLite tables.

#include "DBtoSOM.h"
#include "db/Aliases.h"
#include "db/Query.h"
#include "ServerTable.h"
#include "TestSupport.h"
#include "ToolProcess.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

QJsonObject readJson(const QString& path)
{
    // Bytes that are not a JSON object give an empty object, not an error, so a missing or broken
    // report shows up in the tests as absent values: 0, an empty string or an empty array.
    return QJsonDocument::fromJson(ReadFileBytes(path)).object();
}

QString sha256(const QByteArray& bytes)
{
    // toHex gives lowercase digits, and the reports' mapSha256 is compared with this text as it
    // stands.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

/// Runs SQL on an SQLite file through a connection of its own.
void execSql(const QString& file, const QStringList& statements)
{
    // The inner block destroys the query and the database handle before removeDatabase, which must
    // not be called while a connection of that name is still in use. The ASSERT lines end only
    // this helper; the calling test goes on after a failure.
    const QString name = QStringLiteral("sarnovel-tool-test");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery q(db);
        for (const QString& s : statements)
            ASSERT_TRUE(q.exec(s)) << s.toStdString() << ": " << q.lastError().text().toStdString();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

/// Grid steps between two cells of a hexagonal grid whose odd rows are
/// shifted right by half a cell, found by a breadth-first search.
int hexSteps(int xdim, int ydim, int from, int to)
{
    // -1 marks a cell not reached yet. The search visits cells in order of distance, so the first
    // value written to a cell is its shortest.
    std::vector<int> dist(xdim * ydim, -1);
    std::deque<int> queue{from};
    dist[from] = 0;
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        const int x = n % xdim, y = n / xdim;
        // In an odd row the cell at x touches columns x and x + 1 of the rows above and below, in
        // an even row x - 1 and x. In a 3 x 2 grid, cell 0 therefore touches 1 and 3, and cell 5
        // is three steps away, for example over 1 and 4.
        const int shift = y % 2 == 1 ? 0 : -1; // columns touched in the rows above and below
        const int next[6][2] = {{x - 1, y},         {x + 1, y},         {x + shift, y - 1},
                                {x + shift + 1, y - 1}, {x + shift, y + 1}, {x + shift + 1, y + 1}};
        for (const auto& c : next) {
            // Checked on column and row before the index is formed: column -1 of row 1 would
            // otherwise become the last cell of row 0.
            if (c[0] < 0 || c[0] >= xdim || c[1] < 0 || c[1] >= ydim)
                continue;
            const int m = c[1] * xdim + c[0];
            if (dist[m] < 0) {
                dist[m] = dist[n] + 1;
                queue.push_back(m);
            }
        }
    }
    return dist[to];
}

// A diagonal move counts as one step, so the distance is the larger of the column and row
// differences. From cell 0 to cell 5 with three columns that is max(2, 1) = 2, where the hexagonal
// grid needs 3.
int rectSteps(int xdim, int from, int to)
{
    return std::max(std::abs(from % xdim - to % xdim), std::abs(from / xdim - to / xdim));
}

/// A map stream written field by field as the map's stream format lays it out.
QByteArray mapStreamBytes(int xdim, int ydim, TGridType grid, bool normalized, double correction,
                          const std::vector<std::vector<double>>& weights)
{
    QByteArray bytes;
    QDataStream s(&bytes, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, so the byte order has to be set before
    // the first value goes in.
    s.setByteOrder(QDataStream::LittleEndian);
    s.setFloatingPointPrecision(QDataStream::DoublePrecision);
    // The casts fix each field's width whatever the type of the C++ value. Together they make a
    // header of 8 + 8 + 1 + 4 + 8 + 4 + 1 + 4 + 4 = 42 bytes, the size that
    // SameSeedGivesIdenticalMapAndReport counts on too.
    s << 0.125 << correction << quint8(grid) << qint32(weights.size()) << 1.5 << qint32(xdim * ydim)
      << quint8(normalized ? 1 : 0) << qint32(xdim) << qint32(ydim);
    // The weights go out input by input, each with its value for every neuron in turn, so
    // weights[c][n] is input c of neuron n and each inner vector needs xdim * ydim entries.
    for (const auto& component : weights)
        for (double w : component)
            s << w;
    return bytes;
}

class SarnovelToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath(QStringLiteral("points.sqlite"));
        QStringList sql = {QStringLiteral(
            "CREATE TABLE points (id TEXT PRIMARY KEY, a REAL, b REAL, c REAL, label TEXT, grp INTEGER)")};
        // Three well-separated groups with a little deterministic spread.
        const double centres[3][3] = {{0, 0, 0}, {10, 0, 5}, {0, 10, -5}};
        // The second and third labels contain a comma and double quotes, and the last record's
        // label a line break: the characters that make a CSV field need quoting.
        const char* labels[3] = {"north", "south, east", "say \"hi\""};
        // Groups take turns, so each has 20 records and record 'pNN' belongs to group (NN - 1) %
        // 3. Other tests rebuild grp from the id that way.
        for (int i = 0; i < 60; ++i) {
            const int g = i % 3;
            // The spread is at most 1 in a, 1.5 in b and 1 in c, against centres that lie 10 apart
            // in a or b, so the groups cannot overlap. For i = 1, a is 10 + (7 % 5) * 0.25 = 10.5.
            const double a = centres[g][0] + (i * 7 % 5) * 0.25;
            const double b = centres[g][1] + (i * 11 % 7) * 0.25;
            const double c = centres[g][2] + (i * 13 % 3) * 0.5;
            const QString label = i == 59 ? QStringLiteral("two\nlines") : QString::fromUtf8(labels[g]);
            // The number is padded to two digits, giving p01 to p60. The arg() calls are chained,
            // so a label holding text such as %6 would be changed by the call after it; the labels
            // here have none.
            sql << QStringLiteral("INSERT INTO points VALUES ('p%1', %2, %3, %4, '%5', %6)")
                       .arg(i + 1, 2, 10, QLatin1Char('0'))
                       .arg(a)
                       .arg(b)
                       .arg(c)
                       .arg(QString(label).replace(QLatin1Char('\''), QStringLiteral("''")))
                       .arg(g);
        }
        execSql(db, sql);
    }

    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QStringList data() const { return {QStringLiteral("--database"), db, QStringLiteral("--table"), QStringLiteral("points")}; }

    /// A small, quick training of the points table.
    QStringList trainArgs(const QString& seed) const
    {
        // The first seven entries, from "train" to the field list, must stay in front:
        // BuildsTheMapAsAProgramUsingTheLibraryDoes cuts them off with mid(7). Other tests find an
        // option or its value by indexOf and replace it, so each is a list entry of its own.
        return QStringList{QStringLiteral("train")} + data() +
               QStringList{"--fields", "a,b,c", "--key", "id", "--xdim", "4", "--ydim", "3", "--grid", "hex",
                           "--radius", "2,0.5", "--train-epoch", "200", "--epochs", "300", "--clusters", "3",
                           "--seed", seed, "--quiet"};
    }

    QProcessEnvironment environment() const
    {
        return ToolEnvironment(path("aliases.ini"));
    }

    /// Runs the tool; `childSetup` runs in the child before the tool starts.
    ToolRun run(const QStringList& args, const std::function<void()>& childSetup = {}) const
    {
        return RunToolProcess(QStringLiteral(SARNOVEL_TOOL_PATH), args, environment(), childSetup);
    }

    QTemporaryDir dir;
    // The path of the SQLite file, not an open connection: execSql and the tool each open the file
    // for themselves.
    QString db;
};

TEST_F(SarnovelToolTest, SameSeedGivesIdenticalMapAndReport)
{
    // Two separate processes, so nothing held in memory can carry over from one run to the next.
    for (const char* run1 : {"1", "2"}) {
        const QString tag = QString::fromLatin1(run1);
        const ToolRun r = run(trainArgs(QStringLiteral("7")) +
                              QStringList{"--save-map", path("m") + tag, "--report", path("r") + tag});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    const QByteArray map1 = ReadFileBytes(path("m1"));
    // The 42-byte header is followed by one 8-byte double for each of 3 inputs and 12 neurons, 330
    // bytes in all.
    ASSERT_EQ(map1.size(), 42 + 8 * 3 * 12);
    EXPECT_EQ(map1, ReadFileBytes(path("m2")));
    // The runs write to differently named files, so equal reports also mean that a report does not
    // contain the names of its outputs.
    EXPECT_EQ(ReadFileBytes(path("r1")), ReadFileBytes(path("r2")));
    EXPECT_EQ(readJson(path("r1"))["mapSha256"].toString(), sha256(map1));
}

TEST_F(SarnovelToolTest, AnotherSeedGivesAnotherMap)
{
    ASSERT_EQ(run(trainArgs(QStringLiteral("7")) + QStringList{"--save-map", path("m7"), "--report", path("r7")}).exitCode, 0);
    ASSERT_EQ(run(trainArgs(QStringLiteral("8")) + QStringList{"--save-map", path("m8"), "--report", path("r8")}).exitCode, 0);
    // The counterpart of the test before: without it, a tool that ignored --seed and trained the
    // same way each time would pass that one.
    EXPECT_NE(ReadFileBytes(path("m7")), ReadFileBytes(path("m8")));
    EXPECT_NE(readJson(path("r7"))["mapSha256"], readJson(path("r8"))["mapSha256"]);
    EXPECT_EQ(readJson(path("r8"))["training"].toObject()["seed"].toInteger(), 8);
}

/// What a program sets on the components, in the order it sets them.
struct LibrarySettings {
    // The initial values stand for the tool's own defaults, because the "defaults" case compares
    // an untouched object with a run that gives none of these options. A default changed in the
    // tool has to be changed here too.
    std::uint32_t seed = 0;
    bool normalized = false;
    int xdim = 20, ydim = 20;
    TGridType grid = gtRectangle;
    TVisualizeMode visualize = vmMax;
    QString key;
    TInitType init = itRandom;
    double rateInit = 0.2, rateEnd = 0.05, radiusInit = 10, radiusEnd = 0.2;
    TTrainType schedule = ttLinear;
    int trainEpoch = 5000, epochs = 10000, clusters = 10;
};

// The tool's map and settings are the ones a program gets that builds the
// components in the documented order: seed, map properties, database map
// properties, Train, Compute. Left-out options take the documented defaults.
TEST_F(SarnovelToolTest, BuildsTheMapAsAProgramUsingTheLibraryDoes)
{
    // The alias lets the components in this process open the same SQLite file that the tool is
    // given by path.
    TDatabaseAlias alias;
    alias.DatabaseName = db;
    TDatabaseAliases::Instance().Register(QStringLiteral("tool-test-points"), alias);

    // The same choices as trainArgs, whose options this case passes to the tool; a change in one
    // has to be made in the other.
    LibrarySettings hex;
    hex.seed = 7;
    hex.xdim = 4;
    hex.ydim = 3;
    hex.grid = gtHexagonal;
    hex.key = QStringLiteral("id");
    hex.radiusInit = 2;
    hex.radiusEnd = 0.5;
    hex.trainEpoch = 200;
    hex.epochs = 300;
    hex.clusters = 3;
    // Apart from the rectangular grid, each value differs from the default, so an option that the
    // tool dropped would have a chance to change the map or the settings.
    LibrarySettings other;
    other.seed = 123456;
    other.normalized = true;
    other.xdim = 5;
    other.ydim = 4;
    other.visualize = vmAvg;
    other.key = QStringLiteral("label");
    other.init = itSamples;
    other.rateInit = 0.3;
    other.rateEnd = 0.01;
    other.radiusInit = 3;
    other.radiusEnd = 0.25;
    other.schedule = ttBackProportional;
    other.trainEpoch = 100;
    other.epochs = 150;
    other.clusters = 2;
    struct Case {
        const char* name;
        QStringList options;
        LibrarySettings settings;
    };
    // mid(7) leaves out the command, the data source and the field list of trainArgs, since the
    // loop below adds these for each case and the tool refuses an option given twice.
    const Case cases[] = {
        {"defaults", {}, LibrarySettings()},
        {"hexagonal", trainArgs(QStringLiteral("7")).mid(7), hex},
        {"every option",
         {"--seed", "123456", "--normalized", "--xdim", "5", "--ydim", "4", "--grid", "rect", "--visualize", "avg",
          "--key", "label", "--init", "samples", "--rate", "0.3,0.01", "--radius", "3,0.25", "--schedule",
          "backprop", "--train-epoch", "100", "--epochs", "150", "--clusters", "2"},
         other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun r = run(QStringList{"train"} + data() + QStringList{"--fields", "a,b,c"} + c.options +
                              QStringList{"--save-map", path("tool.map"), "--save-settings", path("tool.set")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

        const LibrarySettings& l = c.settings;
        TQuery query;
        query.setDatabaseName(QStringLiteral("tool-test-points"));
        query.SQL().Add(QStringLiteral("SELECT * FROM points"));
        query.Open();
        // The generator is global to the process and the previous case has already drawn from it,
        // so each case has to start it anew before the map is built.
        RandSeed = l.seed;
        auto* map = new TSOMap;
        map->setNormalized(l.normalized);
        map->setXDim(l.xdim);
        map->setYDim(l.ydim);
        map->setGridType(l.grid);
        // Declared after the query, so it is destroyed before the data set it points to.
        TDBSOM dbsom;
        dbsom.setSOMap(map);
        dbsom.setDataSet(&query);
        dbsom.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        dbsom.setVisualizeMode(l.visualize);
        dbsom.setKeyField(l.key);
        dbsom.setAutoFilter(false);
        dbsom.setInitializeType(l.init);
        dbsom.setTrainRateInit(l.rateInit);
        dbsom.setTrainRateEnd(l.rateEnd);
        dbsom.setNeighborhoodInit(l.radiusInit);
        dbsom.setNeighborhoodEnd(l.radiusEnd);
        dbsom.setTrainType(l.schedule);
        dbsom.setTrainEpoch(l.trainEpoch);
        dbsom.setEpochCounter(l.epochs);
        dbsom.setNumberOfClusters(l.clusters);
        dbsom.Train();
        dbsom.Compute();
        // Both streams are taken after Compute, so they hold the state at the end of the whole
        // sequence. The comparison is byte for byte: one setting stored differently is enough to
        // fail it.
        TMemoryStream mapStream, settingsStream;
        map->SaveToStream(mapStream);
        dbsom.SaveToStream(settingsStream);

        EXPECT_EQ(mapStream.Bytes(), ReadFileBytes(path("tool.map")));
        EXPECT_EQ(settingsStream.Bytes(), ReadFileBytes(path("tool.set")));
    }
    TDatabaseAliases::Instance().Unregister(QStringLiteral("tool-test-points"));
}

TEST_F(SarnovelToolTest, SavedMapAndSettingsReproduceTheReport)
{
    const ToolRun trained = run(trainArgs(QStringLiteral("3")) + QStringList{"--save-map", path("m.bin"),
                                                                            "--save-settings", path("s.bin"),
                                                                            "--report", path("train.json")});
    ASSERT_EQ(trained.exitCode, 0) << trained.err.toStdString();
    // The second run gets no --fields and no --key; both have to come from the saved settings.
    // --clusters is given again with the same value.
    const ToolRun mapped = run(QStringList{"map"} + data() +
                               QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"),
                                           "--clusters", "3", "--report", path("map.json")});
    ASSERT_EQ(mapped.exitCode, 0) << mapped.err.toStdString();

    QJsonObject train = readJson(path("train.json"));
    QJsonObject map = readJson(path("map.json"));
    // take() removes the entry as well as returning it. Once the command and the training section,
    // which only a training run has, are gone, the two reports must be equal in everything else,
    // neurons included.
    EXPECT_EQ(train.take(QStringLiteral("command")).toString(), QStringLiteral("train"));
    EXPECT_EQ(map.take(QStringLiteral("command")).toString(), QStringLiteral("map"));
    EXPECT_TRUE(train.take(QStringLiteral("training")).isObject());
    EXPECT_FALSE(map.contains(QStringLiteral("training")));
    EXPECT_EQ(train, map);

    // The report speaks of what was trained.
    EXPECT_EQ(train["epoch"].toInt(), 299);
    // The step checked above counts from 0, so 300 steps end at 299.
    EXPECT_EQ(train["records"].toInt(), 60);
    EXPECT_EQ(train["settings"].toObject()["key"].toString(), QStringLiteral("id"));
    const QJsonArray neurons = train["neurons"].toArray();
    ASSERT_EQ(neurons.size(), 12);
    int hits = 0;
    for (const QJsonValue& n : neurons) {
        hits += n["hits"].toInt();
        // Each record that hits a neuron must add its key there, and the sum below shows that the
        // 60 records are counted once each, with none lost.
        EXPECT_EQ(n["keys"].toArray().size(), n["hits"].toInt());
    }
    EXPECT_EQ(hits, 60);
}

TEST_F(SarnovelToolTest, CellListingAgreesWithHitsAndKeys)
{
    ASSERT_EQ(run(trainArgs(QStringLiteral("5")) + QStringList{"--save-map", path("m.bin"), "--save-settings",
                                                              path("s.bin"), "--report", path("r.json")})
                  .exitCode,
              0);
    const QJsonArray neurons = readJson(path("r.json"))["neurons"].toArray();
    int emptyCells = 0;
    for (const QJsonValue& n : neurons) {
        // The report's column goes to --x and its row to --y. Swapped, the rows and columns of the
        // 4 x 3 map would name other cells.
        const ToolRun cell = run(QStringList{"cell"} + data() +
                                 QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--x",
                                             QString::number(n["column"].toInt()), "--y",
                                             QString::number(n["row"].toInt()), "--columns", "grp"});
        ASSERT_EQ(cell.exitCode, 0) << cell.err.toStdString();
        // Splitting at the line feed leaves the carriage return on each line and one empty piece
        // after the last. It works here because neither ids nor grp can contain a line break,
        // unlike the labels.
        QList<QByteArray> lines = cell.out.split('\n');
        ASSERT_EQ(lines.takeLast(), QByteArray()); // the last record ends with CR LF
        ASSERT_EQ(lines.takeFirst(), QByteArray("id,grp\r"));
        const QJsonArray keys = n["keys"].toArray();
        ASSERT_EQ(lines.size(), n["hits"].toInt());
        for (int i = 0; i < lines.size(); ++i) {
            // Keys and lines are compared place by place, so the listing must have the records in
            // the order of the report. Id p05 gives number 5 and grp (5 - 1) % 3 = 1.
            const QString id = keys[i].toString();
            const int number = id.mid(1).toInt();
            EXPECT_EQ(QString::fromUtf8(lines[i]), QStringLiteral("%1,%2\r").arg(id).arg((number - 1) % 3));
        }
        // Counts cells without hits, for which the checks above have required a header and no
        // lines.
        emptyCells += n["hits"].toInt() == 0;
    }
    EXPECT_GT(emptyCells, 0); // twelve neurons, three groups: some cells stay empty
}

TEST_F(SarnovelToolTest, CellListingQuotesFieldsAsCsv)
{
    ASSERT_EQ(run(trainArgs(QStringLiteral("5")) + QStringList{"--save-map", path("m.bin"), "--save-settings",
                                                              path("s.bin"), "--report", path("r.json")})
                  .exitCode,
              0);
    struct Case {
        const char* key;
        QByteArray line;
    };
    // The lines follow from SetUp: p02 has a = 10.5, p03 has 1 and p60 has 0.75. A quote inside a
    // field is doubled, and the line break in p60 stays as a bare line feed within the quotes,
    // while records end with CR LF.
    const Case cases[] = {
        {"p01", "p01,0,north\r\n"},
        {"p02", "p02,10.5,\"south, east\"\r\n"},
        {"p03", "p03,1,\"say \"\"hi\"\"\"\r\n"},
        {"p60", "p60,0.75,\"two\nlines\"\r\n"},
    };
    const QJsonArray neurons = readJson(path("r.json"))["neurons"].toArray();
    for (const Case& c : cases) {
        // Training decides where a record lands, so the cell is looked up in the report. -1
        // remains when no neuron lists the key.
        int column = -1, row = -1;
        for (const QJsonValue& n : neurons)
            if (n["keys"].toArray().contains(QString::fromLatin1(c.key))) {
                column = n["column"].toInt();
                row = n["row"].toInt();
            }
        ASSERT_GE(column, 0) << c.key;
        const ToolRun cell = run(QStringList{"cell"} + data() +
                                 QStringList{"--load-map", path("m.bin"), "--load-settings", path("s.bin"), "--x",
                                             QString::number(column), "--y", QString::number(row), "--columns",
                                             "a,label"});
        ASSERT_EQ(cell.exitCode, 0) << cell.err.toStdString();
        // The key field comes first although --columns does not name it; the loaded settings
        // supply it.
        EXPECT_TRUE(cell.out.startsWith("id,a,label\r\n"));
        // Other records can share the cell, so the line is searched for in the whole output, which
        // also copes with the line break inside p60.
        EXPECT_TRUE(cell.out.contains(c.line)) << c.key << ": " << cell.out.toStdString();
    }
}

// Quantization and topographic error of a fixed map, against the same
// measures computed here from the records and the weights.
TEST_F(SarnovelToolTest, QualityMeasuresMatchAnIndependentComputation)
{
    // The record (0, 0) has no direction and so covers the case in which normalizing must leave
    // the values alone.
    const double records[][2] = {{0.2, 0.1}, {0.9, 0.8}, {0.5, 0.45}, {0.0, 0.0}, {0.95, 0.1},
                                 {0.1, 0.9}, {0.55, 0.5}, {0.3, 0.35}, {0.8, 0.05}, {0.45, 0.9}};
    QStringList sql = {QStringLiteral("CREATE TABLE fixed (a REAL, b REAL)")};
    for (const auto& r : records)
        sql << QStringLiteral("INSERT INTO fixed VALUES (%1, %2)").arg(r[0]).arg(r[1]);
    execSql(db, sql);

    // Neurons whose nearest rivals often lie across the map: 0 and 5 sit
    // close together at opposite corners of the 3 x 2 grid.
    const std::vector<std::vector<double>> weights = {{0.1, 0.5, 0.9, 0.45, 0.7, 0.15},
                                                      {0.1, 0.4, 0.1, 0.9, 0.6, 0.2}};
    struct Case {
        const char* name;
        TGridType grid;
        bool normalized;
    };
    const Case cases[] = {{"rect", gtRectangle, false}, {"hex", gtHexagonal, false}, {"hex-norm", gtHexagonal, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString mapFile = path("fixed.map");
        // The correction 0.0625 is a power of two and thus exact in binary, so the report can be
        // compared with it for equality below.
        WriteFileBytes(mapFile, mapStreamBytes(3, 2, c.grid, c.normalized, 0.0625, weights));
        const ToolRun r = run(QStringList{"map", "--database", db, "--sql", "SELECT a, b FROM fixed", "--load-map",
                                          mapFile, "--fields", "a,b", "--clusters", "1", "--report",
                                          path("fixed.json")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QJsonObject report = readJson(path("fixed.json"));

        double distanceSum = 0;
        int farApart = 0;
        std::vector<int> hits(6, 0);
        for (const auto& rec : records) {
            double x[2] = {rec[0], rec[1]};
            const double len = std::sqrt(x[0] * x[0] + x[1] * x[1]);
            // Only the record is scaled to length 1; the weights are used as they are in the file.
            // The test for 0 avoids a division that would turn every distance into NaN.
            if (c.normalized && len != 0) {
                x[0] /= len;
                x[1] /= len;
            }
            // Squared distances rank the neurons as the distances do, so the root is taken only
            // for the winner. Record (0.2, 0.1), not normalized, has 0.01 to neuron 0 and 0.0125
            // to neuron 5, which makes them first and second.
            std::vector<double> d(6);
            for (int n = 0; n < 6; ++n)
                d[n] = (x[0] - weights[0][n]) * (x[0] - weights[0][n]) + (x[1] - weights[1][n]) * (x[1] - weights[1][n]);
            // The strict comparison keeps the lower index when two neurons are equally near.
            int best = 0;
            for (int n = 1; n < 6; ++n)
                if (d[n] < d[best])
                    best = n;
            // The search for the second must start from a neuron other than the winner, or nothing
            // could beat the starting value.
            int second = best == 0 ? 1 : 0;
            for (int n = 0; n < 6; ++n)
                if (n != best && d[n] < d[second])
                    second = n;
            distanceSum += std::sqrt(d[best]);
            const int steps = c.grid == gtHexagonal ? hexSteps(3, 2, best, second) : rectSteps(3, best, second);
            // Adds 1 when the two nearest neurons are not neighbours on the grid. For record (0.2,
            // 0.1) they are cells 0 and 5, two steps apart on the rectangular grid and three on
            // the hexagonal one, so it counts on both.
            farApart += steps > 1;
            ++hits[best];
        }
        const int count = std::size(records);
        // Some records but not all must be far apart, or a tool that reported a constant 0 or 1 as
        // topographic error would pass.
        ASSERT_GT(farApart, 0);
        ASSERT_LT(farApart, count);
        EXPECT_DOUBLE_EQ(report["quantizationError"].toDouble(), distanceSum / count);
        EXPECT_DOUBLE_EQ(report["topographicError"].toDouble(), static_cast<double>(farApart) / count);
        EXPECT_EQ(report["records"].toInt(), count);
        EXPECT_EQ(report["correction"].toDouble(), 0.0625);
        const QJsonArray neurons = report["neurons"].toArray();
        ASSERT_EQ(neurons.size(), 6);
        for (int n = 0; n < 6; ++n)
            EXPECT_EQ(neurons[n]["hits"].toInt(), hits[n]) << "neuron " << n;
    }
}

TEST_F(SarnovelToolTest, CommandLineFaultsExitWithTwoAndWriteNothing)
{
    const QString report = path("r.json");
    const QString map = path("m.bin");
    // Faulty runs should name outputs where they can, so that the missing files checked below say
    // something. Neither file exists beforehand.
    const QStringList outputs = {"--report", report, "--save-map", map};
    const QStringList base = QStringList{"train"} + data() + QStringList{"--fields", "a,b"} + outputs;
    struct Case {
        QStringList args;
        QString message;
    };
    // Each case has one message, which fixes what is checked first. base already has --fields, so
    // --fields=a,,b is reported as given twice and not for its empty name. --quiet after --key is
    // not taken as its value, while -1 after --seed is, and fails on the range.
    const std::vector<Case> cases = {
        {{}, "missing command (train, map or cell); see 'sarnovel --help'"},
        {{"fit"}, "unknown command 'fit'"},
        {base + QStringList{"--bogus", "1"}, "unknown option '--bogus'"},
        {base + QStringList{"--x", "1"}, "unknown option '--x' for command 'train'"},
        {base + QStringList{"stray"}, "unexpected argument 'stray'"},
        {base + QStringList{"--xdim"}, "missing value for option '--xdim'"},
        {base + QStringList{"--key", "--quiet"}, "missing value for option '--key'"},
        {base + QStringList{"--xdim", "ten"}, "invalid value 'ten' for option '--xdim': not an integer"},
        {base + QStringList{"--xdim", "0"}, "invalid value '0' for option '--xdim': out of range 1..200"},
        {base + QStringList{"--ydim", "201"}, "invalid value '201' for option '--ydim': out of range 1..200"},
        {base + QStringList{"--xdim", "4", "--xdim", "5"}, "option '--xdim' given twice"},
        {base + QStringList{"--grid", "tri"}, "invalid value 'tri' for option '--grid': expected one of rect, hex"},
        {base + QStringList{"--init", "zero"},
         "invalid value 'zero' for option '--init': expected one of random, samples, pca"},
        {base + QStringList{"--schedule", "cosine"},
         "invalid value 'cosine' for option '--schedule': expected one of linear, backprop"},
        {base + QStringList{"--visualize", "min"}, "invalid value 'min' for option '--visualize': expected one of max, avg"},
        {base + QStringList{"--rate", "0.2"}, "invalid value '0.2' for option '--rate': expected INIT,END"},
        {base + QStringList{"--rate", "0.2,abc"}, "invalid value '0.2,abc' for option '--rate': 'abc' is not a number"},
        {base + QStringList{"--rate", "1.5,0.1"}, "invalid value '1.5,0.1' for option '--rate': out of range 0..1"},
        {base + QStringList{"--radius", "inf,1"}, "invalid value 'inf,1' for option '--radius': 'inf' is not a finite number"},
        {base + QStringList{"--seed", "-1"}, "invalid value '-1' for option '--seed': out of range 0..4294967295"},
        {base + QStringList{"--train-epoch", "0"},
         "invalid value '0' for option '--train-epoch': out of range 1..2147483647"},
        {base + QStringList{"--epochs", "-5"}, "invalid value '-5' for option '--epochs': out of range 0..2147483647"},
        {base + QStringList{"--clusters", "0"}, "invalid value '0' for option '--clusters': out of range 1..2147483647"},
        {base + QStringList{"--xdim", "4", "--ydim", "3", "--clusters", "13"},
         "invalid value '13' for option '--clusters': more than the 12 neurons of the map"},
        {base + QStringList{"--xdim", "3", "--ydim", "3"},
         "the default of 10 clusters is more than the 9 neurons of the map; give '--clusters'"},
        {base + QStringList{"--quiet=yes"}, "option '--quiet' takes no value"},
        {base + QStringList{"--fields=a,,b"}, "option '--fields' given twice"},
        {QStringList{"train", "--database", db, "--alias", "x", "--table", "points", "--fields", "a"},
         "options '--database' and '--alias' exclude each other"},
        {QStringList{"train", "--database", db, "--fields", "a"}, "missing option '--sql' or '--table'"},
        {QStringList{"train"} + data() + outputs, "missing option '--fields'"},
        {QStringList{"train"} + data() + QStringList{"--fields", "a,,b"} + outputs,
         "invalid value 'a,,b' for option '--fields': empty name in the list"},
        {QStringList{"train"} + data() + QStringList{"--fields", "a", "--save-map", report, "--report", report},
         QStringLiteral("invalid value '%1' for option '--report': the same file as '--save-map'").arg(report)},
        {QStringList{"map"} + data() + QStringList{"--load-map", map}, "missing option '--fields'"},
        {QStringList{"map"} + data() + QStringList{"--fields", "a", "--report", report},
         "missing option '--load-map'"},
        {QStringList{"cell"} + data() + QStringList{"--load-map", map, "--load-settings", map, "--x", "0"},
         "missing option '--y'"},
        {QStringList{"cell"} + data() + QStringList{"--load-map", map, "--load-settings", map, "--x", "-1", "--y", "0"},
         "invalid value '-1' for option '--x': out of range 0..199"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        // NormalExit tells a refusal from a crash, for which the exit code alone would mean
        // nothing.
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.toStdString(), ("sarnovel: " + c.message + QLatin1Char('\n')).toStdString());
        EXPECT_TRUE(r.out.isEmpty());
        // The same path serves as --load-map in some cases although no such file exists, so those
        // faults must be found before any map is read.
        EXPECT_FALSE(QFileInfo::exists(report));
        EXPECT_FALSE(QFileInfo::exists(map));
    }
}

TEST_F(SarnovelToolTest, DatabaseAndComponentErrorsExitWithOneAndWriteNothing)
{
    // A saved map of three inputs and its settings, for the commands that load them.
    ASSERT_EQ(run(trainArgs(QStringLiteral("1")) + QStringList{"--save-map", path("m.bin"), "--save-settings", path("s.bin")}).exitCode, 0);
    const QByteArray savedMap = ReadFileBytes(path("m.bin"));
    // Eight bytes are one weight: the header still reads correctly and promises one value more
    // than the file holds.
    WriteFileBytes(path("short.bin"), savedMap.left(savedMap.size() - 8));
    execSql(db, {QStringLiteral("CREATE TABLE empty (a REAL, b REAL)")});
    // And one without a key field.
    ASSERT_EQ(run(QStringList{"train"} + data() +
                  QStringList{"--fields", "a,b,c", "--xdim", "2", "--ydim", "2", "--clusters", "1", "--epochs", "10",
                              "--save-map", path("nokey.map"), "--save-settings", path("nokey.set")})
                  .exitCode,
              0);

    const QString report = path("r.json");
    const QString newMap = path("new.bin");
    // New names, because m.bin has to stay readable for the later cases and its presence would
    // make the check for unwritten maps useless.
    const QStringList outputs = {"--report", report, "--save-map", newMap};
    const QStringList train = QStringList{"train"} + data() + outputs;
    const QStringList load = {"--load-map", path("m.bin"), "--load-settings", path("s.bin")};
    const QString missingDb = path("missing.sqlite");
    struct Case {
        QStringList args;
        QString message;
    };
    // These command lines are well formed; what is wrong shows only when the database, a table, a
    // record or a saved file is looked at. That is why the expected code is 1 and not 2.
    const std::vector<Case> cases = {
        {QStringList{"train", "--database", missingDb, "--table", "points", "--fields", "a"} + outputs,
         QStringLiteral("Database file '%1' does not exist").arg(missingDb)},
        {QStringList{"train", "--alias", "nowhere", "--table", "points", "--fields", "a"} + outputs,
         "Database alias 'nowhere' is not defined"},
        {QStringList{"train", "--database", db, "--table", "nope", "--fields", "a"} + outputs,
         QStringLiteral("SQL error on database '%1': no such table: nope Unable to execute statement").arg(db)},
        {QStringList{"train", "--database", db, "--sql", "DELETE FROM points", "--fields", "a"} + outputs,
         QStringLiteral("SQL statement on database '%1' returns no records").arg(db)},
        {train + QStringList{"--fields", "a,zz"}, "Field zz not found; the numeric fields are: a, b, c, grp"},
        {train + QStringList{"--fields", "a", "--key", "zz"}, "Key field zz not found"},
        {QStringList{"train", "--database", db, "--sql", "SELECT label FROM points WHERE grp = 0", "--fields",
                     "label"} + outputs,
         "Field label of record 1 holds 'north', which is not a number"},
        {QStringList{"train", "--database", db, "--table", "empty", "--fields", "a"} + outputs,
         "Train dataset has no records"},
        {QStringList{"train", "--database", db, "--table", "points", "--fields", "a", "--report",
                     path("no/such/folder/r.json")},
         QStringLiteral("Cannot create file '%1': folder '%2' does not exist")
             .arg(path("no/such/folder/r.json"), path("no/such/folder"))},
        {QStringList{"map"} + data() + QStringList{"--load-map", path("m.bin"), "--fields", "a,b", "--report", report},
         "The map has 3 inputs, but the field list names 2"},
        {QStringList{"map"} + data() + QStringList{"--load-map", path("short.bin"), "--fields", "a,b,c", "--report", report},
         QStringLiteral("File '%1' is not a complete map").arg(path("short.bin"))},
        {QStringList{"map"} + data() + QStringList{"--load-map", path("none.bin"), "--fields", "a,b,c", "--report", report},
         QStringLiteral("Cannot read file '%1': No such file or directory").arg(path("none.bin"))},
        {QStringList{"map"} + data() + QStringList{"--load-map", path("m.bin"), "--load-settings", path("m.bin"), "--report", report},
         QStringLiteral("File '%1' is a map stream, not a settings stream").arg(path("m.bin"))},
        {QStringList{"cell"} + data() + load + QStringList{"--x", "0", "--y", "0", "--columns", "zz"},
         "Field 'zz' not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(), ("sarnovel: " + c.message + QLatin1Char('\n')).toStdString());
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_FALSE(QFileInfo::exists(report));
        EXPECT_FALSE(QFileInfo::exists(newMap));
    }

    // A cell outside the loaded map is a command-line fault.
    const ToolRun outside = run(QStringList{"cell"} + data() + load + QStringList{"--x", "4", "--y", "0"});
    // The map has 4 columns, so the limit is now 3. Without a map the tool can only check against
    // 0..199, which lets 4 pass at first.
    EXPECT_EQ(outside.exitCode, 2);
    EXPECT_EQ(outside.err, QByteArray("sarnovel: invalid value '4' for option '--x': out of range 0..3\n"));
    EXPECT_TRUE(outside.out.isEmpty());
    // So is a listing of nothing.
    const ToolRun nothing = run(QStringList{"cell"} + data() +
                                QStringList{"--load-map", path("nokey.map"), "--load-settings", path("nokey.set"),
                                            "--x", "0", "--y", "0"});
    // Neither the settings nor the command line names a column, so the fault is one of usage
    // although the settings had to be loaded to find it.
    EXPECT_EQ(nothing.exitCode, 2);
    EXPECT_EQ(nothing.err,
              QByteArray("sarnovel: Nothing to list: the settings name no key field and no --columns are given\n"));
    EXPECT_TRUE(nothing.out.isEmpty());
}

TEST_F(SarnovelToolTest, TableNameIsQuotedAsAnIdentifier)
{
    // Within a quoted SQL identifier a double quote is written twice, so the table is called odd
    // "name"; x. The tool receives this plain name; put into a statement unquoted, its semicolon
    // would end the statement early.
    execSql(db, {QStringLiteral("CREATE TABLE \"odd \"\"name\"\"; x\" (a REAL)"),
                 QStringLiteral("INSERT INTO \"odd \"\"name\"\"; x\" VALUES (1), (2), (3)")});
    const ToolRun r = run({"train", "--database", db, "--table", "odd \"name\"; x", "--fields", "a", "--xdim", "2",
                           "--ydim", "1", "--clusters", "1", "--epochs", "10", "--report", path("r.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The three rows show that the table was really read, not just that no error came up.
    EXPECT_EQ(readJson(path("r.json"))["records"].toInt(), 3);
}

TEST_F(SarnovelToolTest, AliasFromTheAliasesFileAndSqlText)
{
    WriteFileBytes(path("aliases.ini"), QStringLiteral("[Points]\nDriver=QSQLITE\nDatabase=%1\n").arg(db).toUtf8());
    // The alias is found because environment() points the tool at the file just written. grp = 1
    // holds for every third of the 60 records, hence 20.
    const ToolRun r = run({"train", "--alias", "Points", "--sql", "SELECT a, b FROM points WHERE grp = 1",
                           "--fields", "a,b", "--xdim", "3", "--ydim", "2", "--clusters", "2", "--epochs", "50",
                           "--report", path("r.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readJson(path("r.json"))["records"].toInt(), 20);
}

TEST_F(SarnovelToolTest, NoProgressWhenStderrIsNotATerminal)
{
    QStringList args = trainArgs(QStringLiteral("2"));
    // --quiet would silence the run by itself, and the test would then show nothing about the
    // missing terminal.
    args.removeAll(QStringLiteral("--quiet"));
    const ToolRun r = run(args + QStringList{"--report", path("r.json")});
    ASSERT_EQ(r.exitCode, 0);
    // Nothing but the closing summary line, whose figures are the report's.
    const QJsonObject report = readJson(path("r.json"));
    // The two errors are read from the report and formatted with six significant digits, so the
    // text follows the actual result. Comparing the whole of stderr is what rules out progress
    // lines.
    const QString summary =
        QStringLiteral("sarnovel: train: 60 records used, 0 skipped (NULLs); map 4 x 3 hex; quantization error %1, "
                       "topographic error %2; clusters 3; wrote %3\n")
            .arg(QString::number(report["quantizationError"].toDouble(), 'g', 6),
                 QString::number(report["topographicError"].toDouble(), 'g', 6), path("r.json"));
    EXPECT_EQ(r.err.toStdString(), summary.toStdString());
    EXPECT_TRUE(r.out.isEmpty());
}

/// A pseudo-terminal whose other end becomes the tool's stderr.
class Terminal {
public:
    Terminal()
    {
        // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
        // O_CLOEXEC keeps this end out of child processes, which should get only what attach()
        // gives them.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // An early return leaves slave at -1, so ok() is false; the destructor closes whichever
        // end was opened.
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        // Without O_NONBLOCK the loop in read() would hang in its last call, waiting for bytes
        // that may never come.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // This end stays open here even after the tool has ended, so the master does not report a
        // hang-up while the test is still reading.
        slave = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Terminal()
    {
        if (slave >= 0)
            ::close(slave);
        if (master >= 0)
            ::close(master);
    }
    bool ok() const { return master >= 0 && slave >= 0; }
    /// Makes the terminal the stderr of the process when it starts.
    void attach(QProcess& p) const
    {
        // The number is copied into the lambda, which runs later, in the child between fork and
        // exec. dup2 clears close-on-exec on its copy, so stderr survives the exec although slave
        // itself does not.
        const int fd = slave;
        p.setChildProcessModifier([fd] { ::dup2(fd, STDERR_FILENO); });
    }
    /// Reads what has arrived, waiting up to `waitMs` for the first bytes.
    QByteArray read(int waitMs)
    {
        pollfd pfd{master, POLLIN, 0};
        // A timeout and a failed poll both give an empty result, so callers can treat empty as
        // nothing arrived.
        if (::poll(&pfd, 1, waitMs) <= 0)
            return {};
        QByteArray got;
        char buf[4096];
        ssize_t n;
        // Drains what is there now: the non-blocking read returns -1 once the buffer is empty. A
        // message may arrive in pieces, so one call need not return a whole line.
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            got.append(buf, n);
        return got;
    }

private:
    int master = -1;
    int slave = -1;
};

TEST_F(SarnovelToolTest, NoProgressOnATerminalWhenQuiet)
{
    Terminal tty;
    ASSERT_TRUE(tty.ok());
    QProcess p;
    p.setProcessEnvironment(environment());
    tty.attach(p);
    p.start(QStringLiteral(SARNOVEL_TOOL_PATH), trainArgs(QStringLiteral("2")));
    // Waiting without reading the terminal is enough, since the run should write nothing to it.
    // What it did write would be waiting by the time of read(0), which therefore needs no delay.
    ASSERT_TRUE(p.waitForFinished(300000));
    ASSERT_EQ(p.exitCode(), 0);
    EXPECT_EQ(tty.read(0), QByteArray());
}

TEST_F(SarnovelToolTest, CtrlCEndsTrainingAfterTheStepAndStillWritesTheOutputs)
{
    Terminal tty;
    ASSERT_TRUE(tty.ok());
    QStringList args = trainArgs(QStringLiteral("4"));
    args.removeAll(QStringLiteral("--quiet"));
    // Far more steps than could ever finish: only the interrupt ends the run.
    args.replace(args.indexOf(QStringLiteral("--epochs")) + 1, QStringLiteral("2000000000"));
    args << "--save-map" << path("m.bin") << "--save-settings" << path("s.bin") << "--report" << path("r.json");

    QProcess p;
    p.setProcessEnvironment(environment());
    tty.attach(p);
    p.start(QStringLiteral(SARNOVEL_TOOL_PATH), args);
    ASSERT_TRUE(p.waitForStarted());
    // Pieces are collected because the text searched for may be split between two reads.
    QByteArray progress;
    while (!progress.contains("step ")) {
        // Up to a minute for each piece; an empty one means that no progress came, and the ASSERT
        // then ends the test instead of looping forever.
        const QByteArray got = tty.read(60000);
        ASSERT_FALSE(got.isEmpty()) << "no progress line on the terminal";
        progress += got;
    }
    EXPECT_TRUE(progress.contains("/2000000000 [")) << progress.toStdString();
    EXPECT_TRUE(progress.contains(" rate ")) << progress.toStdString();
    EXPECT_TRUE(progress.contains(" radius ")) << progress.toStdString();
    EXPECT_TRUE(progress.contains(" correction ")) << progress.toStdString();
    EXPECT_TRUE(progress.contains(" left ")) << progress.toStdString();
    // The signal goes straight to the process, because the terminal is only its stderr and not the
    // one that controls it. A progress line has been seen by now, so the training is under way.
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGINT), 0);
    ASSERT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    // 130 is 128 + 2, the shell's convention for an end by SIGINT. The process still exits by
    // itself, which is what NormalExit above checks.
    EXPECT_EQ(p.exitCode(), 130);

    const QJsonObject report = readJson(path("r.json"));
    EXPECT_TRUE(report["cancelled"].toBool());
    const int epoch = report["epoch"].toInt();
    EXPECT_GE(epoch, 0);
    // Steps count from 0, so a run through all 2000000000 would end at 1999999999; anything lower
    // was cut short.
    EXPECT_LT(epoch, 1999999999);
    EXPECT_EQ(report["records"].toInt(), 60);
    // The hash ties the report to the map saved in the same interrupted run.
    EXPECT_EQ(report["mapSha256"].toString(), sha256(ReadFileBytes(path("m.bin"))));
    // The saved settings carry the step at which the run stopped.
    const QByteArray settings = ReadFileBytes(path("s.bin"));
    ASSERT_GE(settings.size(), 25);
    // The step is read as four little-endian bytes at offset 17 of the settings stream, so a
    // change to the fields before it moves this offset. The stream keeps its own reference to the
    // bytes, which makes the temporary from mid() usable.
    QDataStream s(settings.mid(17, 4));
    s.setByteOrder(QDataStream::LittleEndian);
    // The start value cannot equal the reported step, which is at least 0, so a read that failed
    // to set it would not pass unnoticed.
    qint32 savedEpoch = -1;
    s >> savedEpoch;
    EXPECT_EQ(savedEpoch, epoch);
}

/// The previous outputs of a run, and the check that a failed run left
/// them as they were, with nothing else beside them.
struct PreviousOutputs {
    QString folder;
    QString map;
    QString report;

    explicit PreviousOutputs(const QString& dir)
        : folder(dir), map(dir + QStringLiteral("/m.bin")), report(dir + QStringLiteral("/r.json"))
    {
        // Short texts that no run would produce, so any replacement of a file shows in its
        // content.
        WriteFileBytes(map, "previous map");
        WriteFileBytes(report, "previous report");
    }
    QStringList args() const { return {"--save-map", map, "--report", report}; }
    // others names files that the test itself expects in the folder besides the two outputs.
    void expectUnchanged(const QStringList& others = {}) const
    {
        EXPECT_EQ(ReadFileBytes(map).toStdString(), "previous map");
        EXPECT_EQ(ReadFileBytes(report).toStdString(), "previous report");
        QStringList expected = QStringList{"m.bin", "r.json"} + others;
        // entryList returns names in sorted order, so the expected list has to be sorted before
        // the two are joined and compared. QDir::Hidden includes dot files, which would reveal a
        // temporary file left behind.
        expected.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(),
                  expected.join(", ").toStdString());
    }
};

TEST_F(SarnovelToolTest, WriteThatFailsFailsTheRunAndKeepsThePreviousFiles)
{
    // Outputs of this run: a map below the limit below, a report above it.
    ASSERT_EQ(run(trainArgs(QStringLiteral("3")) + QStringList{"--save-map", path("size.bin"), "--report",
                                                                 path("size.json")})
                  .exitCode,
              0);
    // The map has 330 bytes and fits. The two ASSERT lines make sure that the report does not;
    // otherwise the run below would fail on the wrong file or not at all.
    const qint64 limit = 1024;
    ASSERT_LT(QFileInfo(path("size.bin")).size(), limit);
    ASSERT_GT(QFileInfo(path("size.json")).size(), limit);

    QDir(dir.path()).mkdir(QStringLiteral("out"));
    const PreviousOutputs previous(path("out"));
    // Files may not grow beyond the limit: the write of the report fails with
    // EFBIG as it would on a full disk, after the map was written.
    const ToolRun r = run(trainArgs(QStringLiteral("3")) + previous.args(), [] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Must stay equal to limit above. Exceeding the size raises SIGXFSZ, which kills a process
        // by default; ignored, it lets the write return EFBIG. Both the ignored signal and the
        // limit outlast the exec and so apply to the tool.
        const rlimit size{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &size);
    });
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 1);
    // The error names the report, so the map had already been written in full. The old map must be
    // there all the same: no output may replace its predecessor until all of them have been
    // written.
    EXPECT_EQ(r.err.toStdString(), "sarnovel: Cannot write file '" + previous.report.toStdString() + "': File too large\n");
    previous.expectUnchanged();
}

TEST_F(SarnovelToolTest, FullDiskFailsTheRunAndKeepsThePreviousFiles)
{
    const QString full = path("full");
    QDir(dir.path()).mkdir(QStringLiteral("full"));
    TFullFolder folder(full);
    // A machine may not allow such a folder to be set up; the test is then skipped with the reason
    // instead of failing.
    if (!folder.Ok())
        GTEST_SKIP() << folder.Reason().toStdString();
    // Written before Fill(), because afterwards there is no room for them.
    const PreviousOutputs previous(full);
    folder.Fill();
    const ToolRun r = run(trainArgs(QStringLiteral("3")) + previous.args());
    EXPECT_EQ(r.status, QProcess::NormalExit);
    EXPECT_EQ(r.exitCode, 1);
    // Here the map is named, since it is the first output written and already finds no space.
    EXPECT_EQ(r.err.toStdString(),
              "sarnovel: Cannot write file '" + previous.map.toStdString() + "': No space left on device\n");
    // filler is the file that takes up the space, the only one allowed beside the old outputs.
    previous.expectUnchanged({"filler"});
}

TEST_F(SarnovelToolTest, MapFileWithANonFiniteWeightIsRefused)
{
    // The stored maps are found from the path of this source file as the compiler saw it, so the
    // source tree has to be present where the test runs.
    const QString stored = QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/data/");
    struct Case {
        const char* file;
        const char* what;
    };
    // Both counts in the messages start at 0: the second neuron is neuron 1, and the first weight
    // of a neuron is weight 0.
    const Case cases[] = {
        {"nan-weight.map", "weight 0 of neuron 1"},
        {"infinite-weight.map", "weight 1 of neuron 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString map = stored + QString::fromLatin1(c.file);
        ASSERT_TRUE(QFileInfo::exists(map));
        const ToolRun r = run(QStringList{"map"} + data() +
                              QStringList{"--load-map", map, "--fields", "a,b", "--clusters", "1", "--report",
                                          path("r.json")});
        EXPECT_EQ(r.status, QProcess::NormalExit);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err.toStdString(), "sarnovel: File '" + map.toStdString() + "' is not a usable map: " + c.what +
                                           " is not a finite number\n");
        EXPECT_FALSE(QFileInfo::exists(path("r.json")));
    }
}

} // namespace

namespace {

/// The rows of the fixture's points table, read back from its file.
std::vector<std::vector<QVariant>> pointRows(const QString& file)
{
    // The inner block ends the query and the handle before removeDatabase, as in execSql. The
    // checks are EXPECT because an ASSERT cannot be used in a function that returns a value.
    std::vector<std::vector<QVariant>> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("points-copy"));
        db.setDatabaseName(file);
        EXPECT_TRUE(db.open());
        QSqlQuery q(db);
        // id is a text key, so rowid is separate from it and follows the order of insertion.
        // Copying in that order matters, since training depends on the order of the records.
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT id, a, b, c, label, grp FROM points ORDER BY rowid")));
        while (q.next())
            rows.push_back({q.value(0), q.value(1), q.value(2), q.value(3), q.value(4), q.value(5)});
    }
    QSqlDatabase::removeDatabase(QStringLiteral("points-copy"));
    return rows;
}

} // namespace

TEST_F(SarnovelToolTest, ServerTableGivesTheSameRunAsTheSQLiteFile)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    ServerTestTable table(alias, "sarnovel_points",
                          {"id TEXT PRIMARY KEY", "a DOUBLE PRECISION", "b DOUBLE PRECISION", "c DOUBLE PRECISION",
                           "label TEXT", "grp INTEGER"},
                          pointRows(db));
    WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));

    const ToolRun lite = run(trainArgs("5") + QStringList{"--save-map", path("lite.map"), "--report", path("lite.json")});
    ASSERT_EQ(lite.exitCode, 0) << lite.err.toStdString();
    QStringList args = trainArgs("5");
    // Three entries of the list are exchanged by value: the option, the file and the table name.
    // Everything else, the seed included, stays the same, so the source is the only difference
    // between the runs.
    args.replace(args.indexOf("--database"), "--alias");
    args.replace(args.indexOf(db), "Server");
    args.replace(args.indexOf("points"), table.Name());
    const ToolRun server = run(args + QStringList{"--save-map", path("server.map"), "--report", path("server.json")});
    ASSERT_EQ(server.exitCode, 0) << server.err.toStdString();
    // The doubles have to survive the way through the server without change, since a difference in
    // the last bit of one weight would break the equality.
    EXPECT_EQ(ReadFileBytes(path("server.map")), ReadFileBytes(path("lite.map")));
    // Equal reports also mean that a report says nothing about the source it was made from.
    EXPECT_EQ(readJson(path("server.json")), readJson(path("lite.json")));
}

TEST_F(SarnovelToolTest, ServerThatClosesTheConnectionWhileReadingFailsTheRun)
{
    const QString alias = PostgresTestAlias();
    SKIP_WITHOUT_POSTGRES(alias);
    ServerTestTable table(alias, "sarnovel_closing", {"a DOUBLE PRECISION", "b DOUBLE PRECISION"},
                          {{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}});
    WriteFileBytes(path("aliases.ini"), ServerTestTable::AliasFileSection(alias, "Server"));
    // The statement ends its own server process while the rows are read.
    const ToolRun r = run({"train", "--alias", "Server", "--sql",
                           "SELECT a, b, pg_terminate_backend(pg_backend_pid()) AS gone FROM " + table.Name(),
                           "--fields", "a,b", "--xdim", "2", "--ydim", "2", "--clusters", "2", "--epochs", "10",
                           "--save-map", path("m.map"), "--report", path("r.json")});
    // Only the start of the message is checked below, because the rest depends on how the lost
    // connection is reported. What matters is that the rows read before it do not pass for a
    // complete table.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("sarnovel: ")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("m.map")));
    EXPECT_FALSE(QFile::exists(path("r.json")));
}

TEST_F(SarnovelToolTest, TerminationDuringTrainingWritesNothing)
{
    QStringList args = trainArgs(QStringLiteral("6"));
    // With this many steps the run cannot finish before the signal, so the state check below fails
    // only when the tool has stopped on an error.
    args.replace(args.indexOf(QStringLiteral("--epochs")) + 1, QStringLiteral("2000000000"));
    args << "--save-map" << path("m.bin") << "--report" << path("r.json");
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral(SARNOVEL_TOOL_PATH), args);
    ASSERT_TRUE(p.waitForStarted());
    // Training has begun once the run is past opening the data; a fixed
    // pause is enough, since the run cannot end by itself.
    QThread::msleep(500);
    ASSERT_EQ(p.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    // QProcess reports death by a signal as CrashExit. SIGTERM thus ends the tool at once, unlike
    // SIGINT, after which it still writes its outputs and exits with 130.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    // The fixture's database must be the only file left, hidden ones included, so a temporary
    // output would be noticed too.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"points.sqlite"});
}
