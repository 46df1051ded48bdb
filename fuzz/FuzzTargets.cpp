/*
 * Each check feeds raw bytes to one reader or writer and returns an empty string when its rules
 * hold, or a sentence naming the broken one. A refusal by Exception is mostly a normal outcome;
 * typical rules are that it leaves the earlier state alone and that accepted data writes back
 * unchanged. The checks share one SQLite table, opened through one query, which InitFuzzTargets
 * builds on first use and each check asks for before anything else. As that query is shared,
 * ComputedMap and the filter check reset its filter before they rely on its records.
 */
#include "FuzzTargets.h"

#include "Files.h"
#include "HtmlPage.h"
#include "MapPlanes.h"
#include "SOMMemoryDataSet.h"
#include "Nulls.h"
#include "SOMModel.h"

#include "DBtoSOM.h"
#include "Streams.h"
#include "SysUtils.h"
#include "c_means.h"
#include "db/Aliases.h"
#include "db/DBInternal.h"
#include "db/Query.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

const QString kAlias = QStringLiteral("sarnovel-fuzz");

// Work that one input may cause is bounded, so that a fuzzer finds faults
// rather than slow inputs.
constexpr std::int64_t kMaxTrainSteps = 200;
constexpr std::int64_t kMaxLearnValues = 20000;

QByteArray bytesOf(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The written bytes stand for a component's state when two states are compared. An Exception from
// SaveToStream passes through, and the settings checks catch it to recognise values that cannot be
// written.
template <typename T>
QByteArray saved(T& component)
{
    TMemoryStream s;
    component.SaveToStream(s);
    return s.Bytes();
}

/// Whether what a component wrote loads into a fresh one and writes back
/// the same.
template <typename T>
bool reloadsAsItself(const QByteArray& written)
{
    // A refusal by the fresh component is not caught here, so it leaves the check as an Exception
    // rather than as a message.
    T again;
    TMemoryStream copy(written);
    again.LoadFromStream(copy);
    return saved(again) == written;
}

// Copies the bytes because offsets such as 17 and 29 are not aligned for a 32-bit read. The value
// is taken in the machine's byte order, and the caller must ensure that offset + 4 lies within b.
std::int32_t int32At(const QByteArray& b, int offset)
{
    std::int32_t v = 0;
    std::memcpy(&v, b.constData() + offset, 4);
    return v;
}

// The database file lies in dir, so dir has to outlive the query; members are destroyed in reverse
// order, which keeps that rule.
struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<TQuery> query;
};

// Null until makeFixture runs, which is how InitFuzzTargets knows whether the table still has to
// be built.
Fixture* gFixture = nullptr;

// A failed setup statement ends the process, since the checks would mean nothing over a partly
// filled table.
void exec(QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        qFatal("fuzz fixture: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
}

// A small table with every kind of column the filter language compares:
// integers, reals, text, Booleans, dates, nulls, a name with a blank.
void makeFixture()
{
    gFixture = new Fixture;
    const QString file = gFixture->dir.filePath(QStringLiteral("fuzz.db"));
    {
        // The inner block destroys db before removeDatabase is called; Qt expects no handle to a
        // connection to be left when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz-setup"));
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("fuzz fixture: cannot create %s", qPrintable(file));
        exec(db, QStringLiteral("CREATE TABLE pts (id INTEGER, name TEXT, a REAL, b REAL, v INTEGER, "
                                "ok BOOLEAN, day DATE, \"reg no\" TEXT)"));
        for (int i = 0; i < 12; ++i) {
            // Row 3 has a NULL name and row 5 a NULL v. The other names contain a quote, so row 2
            // holds r2's, and from row 3 on v exceeds 32 bits: 3 * 1000000007 is 3000000021.
            const QString name = i == 3 ? QStringLiteral("NULL") : QStringLiteral("'r%1''s'").arg(i);
            const QString v = i == 5 ? QStringLiteral("NULL") : QString::number(i * 1000000007LL);
            // The integer division i / 4 and the remainder i % 4 spread the rows over twelve
            // distinct points: row 6 has a = 1.0 and b = 1.25. The days run from 10 to 21, so %7
            // always gives two digits.
            exec(db, QStringLiteral("INSERT INTO pts VALUES (%1, %2, %3, %4, %5, %6, '2024-01-%7', 'k%1')")
                         .arg(i)
                         .arg(name)
                         .arg(0.5 * (i % 4))
                         .arg(1.25 * (i / 4))
                         .arg(v)
                         .arg(i % 2)
                         .arg(10 + i));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fuzz-setup"));
    TDatabaseAlias alias;
    alias.Driver = QStringLiteral("QSQLITE");
    alias.DatabaseName = file;
    TDatabaseAliases::Instance().Register(kAlias, alias);
    gFixture->query = std::make_unique<TQuery>();
    gFixture->query->setDatabaseName(kAlias);
    gFixture->query->SQL().Add(QStringLiteral("SELECT * FROM pts ORDER BY id"));
    gFixture->query->Open();
}

/// A trained and computed database map over the fixture's table.
struct ComputedMap {
    ComputedMap()
    {
        // The query is shared: a previous input may have left it filtered
        // to a cell.
        gFixture->query->setFiltered(false);
        gFixture->query->setFilter(QString());
        // The generator is global, so a fixed seed keeps the training from depending on the inputs
        // that ran before.
        RandSeed = 7;
        auto* map = new TSOMap;
        map->setXDim(3);
        map->setYDim(3);
        map->setGridType(gtHexagonal);
        dbsom.setSOMap(map);
        dbsom.setDataSet(gFixture->query.get());
        dbsom.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
        dbsom.setKeyField(QStringLiteral("name"));
        dbsom.setNumberOfClusters(2);
        dbsom.setEpochCounter(30);
        dbsom.Train();
        dbsom.Compute();
    }
    TDBSOM dbsom; // frees the map
};

} // namespace

void InitFuzzTargets()
{
    if (gFixture != nullptr)
        return;
    // Qt's SQL drivers need an application object. QCoreApplication keeps references to argc and
    // argv, hence the statics; a host that already made an application keeps its own.
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "sarnovel-fuzz";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    makeFixture();
}

std::string CheckMapStream(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    const QByteArray input = bytesOf(data, size);
    RandSeed = 1;
    TSOMap map;
    map.setXDim(3);
    map.setYDim(2);
    map.setInputDim(2);
    // The map has a known shape before the load, so that a refused stream has something it could
    // damage and these bytes can reveal it.
    const QByteArray before = saved(map);
    TMemoryStream stream(input);
    try {
        map.LoadFromStream(stream);
    } catch (const Exception&) {
        if (saved(map) != before)
            return "a refused map stream changed the map";
        return {};
    }
    const QByteArray after = saved(map);
    // Complete: header and every weight present, nothing more, the stored
    // count and flags in the form the map writes them.
    if (input.size() >= 42) {
        // The input dimension is read at 17, the node count at 29, a flag byte at 33 and the two
        // grid sides at 34 and 38; weights of 8 bytes follow from 42. A 3 by 2 map with 2 inputs
        // thus takes 42 + 8 * 2 * 6 = 138 bytes.
        const std::int64_t dim = int32At(input, 17);
        const std::int64_t nodes = static_cast<std::int64_t>(int32At(input, 34)) * int32At(input, 38);
        // A stored count that disagrees with the grid sides, or a flag above 1, would be written
        // back in another form, so such inputs are not held to byte equality.
        const bool canonical = int32At(input, 29) == nodes && static_cast<std::uint8_t>(input[33]) <= 1;
        if (canonical && input.size() == 42 + 8 * dim * nodes && after != input)
            return "a complete map stream does not write back as itself";
    }
    if (!reloadsAsItself<TSOMap>(after))
        return "a loaded map does not load back as itself";
    return {};
}

/// Whether every field of the settings came from the stream: two database
/// maps that differ in every field before loading agree after it.
bool settingsComplete(const QByteArray& input)
{
    TDBSOM a, b;
    // These values only have to differ from the defaults that a keeps; neither map is ever
    // trained.
    b.setAutoFilter(true);
    b.setInputFieldNames({QStringLiteral("zz")});
    b.setKeyField(QStringLiteral("zzkey"));
    b.setNeighborhoodEnd(-1.0);
    b.setNeighborhoodInit(-2.0);
    b.setTrainEpoch(-3);
    b.setTrainRateEnd(-4.0);
    b.setTrainRateInit(-5.0);
    b.setTrainType(ttBackProportional);
    b.setVisualizeMode(vmAvg);
    b.setEpochCounter(-6);
    TMemoryStream sa(input), sb(input);
    a.LoadFromStream(sa);
    b.LoadFromStream(sb);
    // The fields without a setter (per-step changes, Epoch, the selection)
    // start at 0 in both: the last of them is there when the written form
    // is as long as the input and every input byte was read.
    try {
        const QByteArray written = saved(a);
        // Equal output alone would not do: the fields that start at 0 in both maps agree even when
        // the stream ends before them, so the lengths are compared too.
        return written == saved(b) && written.size() == input.size() && sa.Position() == input.size();
    } catch (const Exception&) {
        return false;
    }
}

std::string CheckSettingsStream(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    const QByteArray input = bytesOf(data, size);
    ComputedMap fixture;
    TDBSOM& dbsom = fixture.dbsom;
    TMemoryStream stream(input);
    // Unlike the map stream, this load is not wrapped in a try: an Exception here is not accepted
    // as a refusal.
    dbsom.LoadFromStream(stream);
    QByteArray after;
    try {
        after = saved(dbsom);
    } catch (const Exception&) {
        // A loaded name the writer refuses (a NUL inside it): nothing to
        // compare, but the map must still work.
    }
    // An empty result marks settings that could not be written, which have no bytes to compare.
    if (!after.isEmpty()) {
        // The writer normalises the flag byte and text that is no UTF-8.
        QByteArray normal = input;
        // A first byte of 7, for example, is expected back as 1.
        if (!normal.isEmpty())
            normal[0] = static_cast<char>(input[0] != 0 ? 1 : 0);
        // The test covers the whole input, numbers included. The bytes of the double 1.0 contain
        // 0xF0 followed by 0x3F, which is no UTF-8, so such an input skips the exact comparison
        // but still has to reload as itself.
        const bool utf8 = QString::fromUtf8(input).toUtf8() == input;
        if (utf8 && after != normal && settingsComplete(input))
            return "a complete settings stream does not write back as itself";
        if (!reloadsAsItself<TDBSOM>(after))
            return "loaded settings do not load back as themselves";
    }
    // Whatever was loaded, the map trains on and maps with it, or refuses
    // with an Exception. Stored rates may be any double, so weights may
    // overflow; a division by zero of the back-proportional rate, though,
    // is always refused before the first step.
    const std::int64_t first = dbsom.Epoch();
    // The last epoch is inclusive. Widening to 64 bits before subtracting keeps extreme loaded
    // values from overflowing here and in the step limit below.
    const std::int64_t last = static_cast<std::int64_t>(dbsom.EpochCounter()) - 1;
    const std::int64_t zeroAt = -static_cast<std::int64_t>(dbsom.SOMap()->NodeCount());
    // The run must pass the epoch equal to minus the node count. With 9 nodes, first = -12 and
    // last = 20, zeroAt is -9 and lies within -12 .. 19, so a refusal is due; from first = 0 it is
    // never reached. The last epoch counts only when it is also the first.
    const bool divides = dbsom.TrainType() != ttLinear && first <= last && zeroAt >= first
                         && zeroAt <= std::max(first, last - 1);
    // Long runs are skipped rather than shortened, because changing the loaded counter would also
    // change the case under test.
    if (last - first < kMaxTrainSteps && dbsom.TrainEpoch() >= 1) {
        bool refused = false, other = false;
        try {
            dbsom.ContinueTrain();
        } catch (const EZeroDivide&) {
            refused = true;
        } catch (const Exception&) {
            // Another Exception may stop the run before it gets to the division, so it neither
            // proves nor breaks the rule about dividing by zero.
            other = true;
        }
        if (divides && !refused && !other)
            return "a run that divides by zero was not refused";
    }
    // The outcome is not examined: Compute may succeed or refuse with an Exception, but nothing
    // else may happen.
    try {
        dbsom.Compute();
    } catch (const Exception&) {
    }
    return {};
}

std::string CheckCMeansStream(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    const QByteArray input = bytesOf(data, size);
    // Fills whatever length it is given with sines times 10, so it serves any degree a stream may
    // load, and the same record number gives the same values each time.
    const auto record = [](std::int32_t recNo, std::vector<double>& values) {
        for (std::size_t j = 0; j < values.size(); ++j)
            values[j] = std::sin(recNo * 0.7 + static_cast<double>(j)) * 10.0;
    };
    TCMeansClustering cm;
    cm.setNumberOfClusters(2);
    cm.setNumberOfRecords(5);
    cm.setDegreeOfRecord(3);
    cm.setMaxIteration(4);
    cm.setGetRecordProc(record);
    // Learning before the load gives the clustering centres and assignments that a refused stream
    // must leave alone.
    cm.Learn();
    const QByteArray before = saved(cm);
    const std::size_t assigned = cm.Assignments(0).size();
    TMemoryStream stream(input);
    try {
        cm.LoadFromStream(stream);
    } catch (const Exception&) {
        // The assignments are compared by size as well, so that a refusal which drops them is
        // noticed even if the saved bytes agree.
        if (saved(cm) != before || cm.Assignments(0).size() != assigned)
            return "a refused c-means stream changed the clustering";
        return {};
    }
    const QByteArray after = saved(cm);
    // Only an input read to its end must match; with bytes left over, the shorter written form
    // could not equal it.
    if (stream.Position() == input.size() && after != input)
        return "a complete c-means stream does not write back as itself";

    // Sized by the loaded degree, not by the 3 set above, since the stream may have changed it.
    const std::vector<double> zeros(static_cast<std::size_t>(cm.DegreeOfRecord()), 0.0);
    const int nearest = cm.Analize(zeros);
    if (nearest < 0 || nearest >= cm.NumberOfClusters())
        return "Analize named no cluster";

    const std::int64_t work = static_cast<std::int64_t>(cm.NumberOfRecords()) * cm.DegreeOfRecord();
    // The product is taken in 64 bits because both factors come from the stream. A load of 5000
    // records of degree 4 gives exactly 20000 values and is still learned; more values, or more
    // clusters than records, end the check here.
    if (work > kMaxLearnValues || cm.NumberOfClusters() > cm.NumberOfRecords())
        return {};
    // Replaces the loaded iteration limit, which could be huge.
    cm.setMaxIteration(2);
    cm.Learn();
    // The record values stay within -10 .. 10, so finite centres can be demanded whatever the
    // stream held.
    for (const auto& centre : cm.Centers())
        for (double v : centre)
            if (!std::isfinite(v))
                return "Learn left a centre that is not finite";
    for (std::int32_t count : cm.Counts())
        if (count < 1)
            return "Learn left a weight below 1";
    return {};
}

std::string CheckFilterText(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    TQuery& q = *gFixture->query;
    const QString previous = QStringLiteral("id > 2");
    q.setFiltered(false);
    q.setFilter(previous);
    // Counted while the filter is off, so this is the whole table and not the records with id > 2.
    const int all = q.RecordCount();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        // A bad text has to be refused at this call: switching the filter on and walking the
        // records happen outside the try, so a later error would leave the check as an exception.
        q.setFilter(text);
    } catch (const EDatabaseError& e) {
        if (q.Filter() != previous)
            return "a refused filter replaced the previous one";
        if (!e.Message().startsWith(QStringLiteral("Invalid filter expression \"")))
            return "a refused filter gave a message of another form";
        return {};
    }
    q.setFiltered(true);
    // The count and the walk with the cursor are two separate routes to the same number, and both
    // must agree.
    const int shown = q.RecordCount();
    int walked = 0;
    for (q.First(); !q.Eof(); q.Next())
        ++walked;
    // Switched off before the verdict, so that the shared query is left unfiltered on either
    // return.
    q.setFiltered(false);
    if (shown < 0 || shown > all || walked != shown)
        return "a filter showed records it cannot have";
    return {};
}

std::string CheckToolFiles(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    if (size == 0)
        return {};
    // The first byte picks the kind of file and the rest is its content: 4 means a map, 7 means
    // settings. An input of one byte tests an empty file.
    const QByteArray file = bytesOf(data + 1, size - 1);
    const QString path = QStringLiteral("input");
    if (data[0] % 2 == 0) {
        TSOMap map;
        try {
            LoadMapFileBytes(map, file, path);
        } catch (const Exception&) {
            return {};
        }
        // The tool's loader is held to a stricter rule than the plain stream: whatever it accepts
        // must write back byte for byte, without exceptions for flags or counts.
        if (MapStreamBytes(map) != file)
            return "the tool took a map file that is not complete";
        for (int c = 0; c < map.InputDim(); ++c)
            for (int n = 0; n < map.NodeCount(); ++n)
                if (!std::isfinite(map.Weights(c, n)))
                    return "the tool took a map with a weight that is not finite";
        return {};
    }
    // The settings are loaded over a map that is already trained and computed, rather than into an
    // empty one.
    ComputedMap fixture;
    try {
        LoadSettingsFileBytes(fixture.dbsom, file, path);
    } catch (const Exception&) {
        return {};
    }
    if (SettingsStreamBytes(fixture.dbsom) != file)
        return "the tool took a settings file that is not complete";
    return {};
}

std::string CheckModelFile(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    TSOMModel model;
    try {
        model = TSOMModel::FromBytes(bytesOf(data, size), QStringLiteral("input"));
    } catch (const Exception&) {
        return {};
    }
    // The comparison starts from the written form, not from the input, so a file that is accepted
    // but normalised on reading passes as long as its second form is stable.
    const QByteArray written = model.ToBytes();
    try {
        if (TSOMModel::FromBytes(written, QStringLiteral("written")).ToBytes() != written)
            return "a model that was read writes bytes that read back otherwise";
    } catch (const Exception& e) {
        // A refusal is a normal outcome for the input but a fault for bytes that the model itself
        // has written.
        return "a model that was read writes bytes that are refused: " + e.Message().toStdString();
    }
    TSOMap map;
    try {
        // Reading the model does not promise a usable map, so a refusal is accepted here; a map
        // that does load must reproduce the stored stream exactly.
        model.LoadMap(map, QStringLiteral("input"));
        if (MapStreamBytes(map) != model.MapStream)
            return "a model's map stream loaded without being complete";
    } catch (const Exception&) {
    }
    ComputedMap fixture;
    try {
        model.LoadSettings(fixture.dbsom, QStringLiteral("input"));
    } catch (const Exception&) {
    }
    return {};
}

namespace {

/// Everything the fixture's database holds, read through a connection of
/// its own.
QString fixtureContents()
{
    const QString name = QStringLiteral("fuzz-check");
    QString contents;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(TDatabaseAliases::Instance().Alias(kAlias).DatabaseName);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            qFatal("fuzz fixture: cannot read the database back");
        QSqlQuery q(db);
        // The schema is read as well as the rows, so that a table created or altered by a query
        // shows up even when pts is untouched.
        for (const QString& sql : {QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"),
                                   QStringLiteral("SELECT * FROM pts ORDER BY rowid")}) {
            if (!q.exec(sql))
                return QStringLiteral("unreadable: ") + q.lastError().text();
            while (q.next())
                for (int i = 0; i < q.record().count(); ++i)
                    contents += q.value(i).toString() + QLatin1Char('|');
            contents += QLatin1Char('\n');
        }
    }
    QSqlDatabase::removeDatabase(name);
    return contents;
}

} // namespace

std::string CheckSqlText(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype second = dbinternal::SecondStatementStart(text);
    // -1 is the lowest result allowed, and a position equal to the text's length still counts as
    // inside.
    if (second < -1 || second > text.size())
        return "a second statement was placed outside the text";
    // Being static, this is read only on the first call, before that call runs its text; later
    // inputs are all compared with the same untouched state.
    static const QString before = fixtureContents();
    // Stays at -1 when the text does not open, which ends the check after the database comparison.
    int records = -1;
    bool fields = false;
    {
        // The query is confined to this block, so it is destroyed before the contents are read
        // again.
        TQuery q;
        q.setDatabaseName(kAlias);
        q.SQL().Add(text);
        try {
            q.Open();
            records = q.RecordCount();
            // The wrapped select below names a and b, so only texts that yield both columns go on
            // to it.
            fields = q.FindField(QStringLiteral("a")) && q.FindField(QStringLiteral("b"));
        } catch (const Exception&) {
        }
    }
    if (fixtureContents() != before)
        return "a query that is not live changed the database";
    // The tool's texts come from its command line, which holds no NUL (where
    // SQLite stops reading).
    if (records < 0 || !fields || text.contains(QChar(0)))
        return {};
    TQuery wrapped;
    wrapped.setDatabaseName(kAlias);
    // Leaving out records with NULLs can only shrink the result, so a text that opened by itself
    // must also open wrapped and give at most as many records.
    wrapped.SQL().Add(SkipNullsSelect(QString(), text, {QStringLiteral("a"), QStringLiteral("b")}));
    try {
        wrapped.Open();
    } catch (const Exception& e) {
        return "the text wrapped to leave out NULLs was refused: " + e.Message().toStdString();
    }
    if (wrapped.RecordCount() > records)
        return "the text wrapped to leave out NULLs gave more records";
    return {};
}

std::string CheckHtmlPage(const std::uint8_t* data, std::size_t size)
{
    InitFuzzTargets();
    // Zero characters divide the input into title, column name and record texts: T, note, x, y
    // gives the title T, the column note and the texts x and y. Splitting an empty text still
    // gives one empty part, so takeFirst has something to take.
    QStringList parts = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
                            .split(QChar(0));
    const QString title = parts.takeFirst();
    QString column = parts.isEmpty() ? QStringLiteral("note") : parts.takeFirst();
    // The key column is already called name, so an empty or clashing column name gets a prefix to
    // keep the two apart.
    if (column.isEmpty() || column.compare(QStringLiteral("name"), Qt::CaseInsensitive) == 0)
        column.prepend(QStringLiteral("c "));
    if (parts.isEmpty())
        parts << QString();

    ComputedMap fixture;
    const int rows = gFixture->query->RecordCount();
    TMemoryColumn keys{QStringLiteral("name"), ftString, {}, {}, {}, {}};
    TMemoryColumn notes{column, ftString, {}, {}, {}, {}};
    QStringList given;
    for (int r = 0; r < rows; ++r) {
        // The texts repeat in turn when there are fewer of them than rows, so x and y alternate
        // over the table's 12 records.
        const QString& text = parts[r % parts.size()];
        keys.Text.push_back(text);
        keys.Nulls.push_back(0);
        // U+2028 is legal inside a JSON string but long counted as a line end in JavaScript, so
        // each listed value carries one through the page.
        notes.Text.push_back(text + QStringLiteral("\u2028"));
        notes.Nulls.push_back(0);
        given << text;
    }
    TMemoryDataSet source;
    source.SetColumns({keys, notes}, rows);
    source.Open();
    const TMapPlanes planes = CollectMapPlanes(fixture.dbsom, TScaling{});
    // The input holds only pointers to the map, planes and source, so these locals must live until
    // HtmlPageBytes returns.
    THtmlPageInput in;
    in.DBSOM = &fixture.dbsom;
    in.Planes = &planes;
    in.Source = &source;
    in.Columns = {column};
    in.Title = title;
    const QByteArray page = HtmlPageBytes(in);

    const QByteArray lower = page.toLower();
    // The page has two script elements of its own, so any further tag must come from the data.
    // Counting in the lower-case copy catches mixed spellings, which HTML treats alike.
    if (lower.count("</script") != 2 || lower.count("<script") != 2)
        return "a record's text ends or opens a script element";
    // Within a script element a comment opener can change where HTML parsers see the element end,
    // so it is ruled out even in the data.
    if (page.contains("<!--"))
        return "a record's text opens a comment";
    const QByteArray open = "<script type=\"application/json\" id=\"map-data\">";
    const qsizetype from = page.indexOf(open);
    // The data is cut at the first closing tag after the opening one, just as a browser would end
    // it.
    const qsizetype end = page.indexOf("</script", from);
    if (from < 0 || end < 0)
        return "no data element";
    QJsonParseError error{};
    const QJsonObject blob =
        QJsonDocument::fromJson(page.mid(from + open.size(), end - from - open.size()), &error).object();
    if (error.error != QJsonParseError::NoError)
        return "the data does not parse: " + error.errorString().toStdString();
    const QJsonObject records = blob[QStringLiteral("records")].toObject();
    QStringList back;
    for (const QJsonValue& v : records[QStringLiteral("key")].toArray())
        back << v.toString();
    // Comparing whole lists also catches a key that is lost, added or out of order.
    if (back != given)
        return "the keys do not come back as given";
    // Only one column was asked for, so its values are the first inner array.
    const QJsonArray listed = records[QStringLiteral("values")].toArray().at(0).toArray();
    for (int r = 0; r < rows; ++r)
        if (listed.at(r).toString() != given[r] + QStringLiteral("\u2028"))
            return "a listed value does not come back as given";
    if (records[QStringLiteral("columns")].toArray().at(0).toString() != column)
        return "the column's name does not come back as given";
    if (blob[QStringLiteral("title")].toString() != title)
        return "the title does not come back as given";
    const qsizetype titleStart = page.indexOf("<title>"), titleEnd = page.indexOf("</title>");
    // The 7 skips the opening title tag itself; an angle bracket in the title must arrive escaped.
    if (titleStart < 0 || titleEnd < titleStart || page.mid(titleStart + 7, titleEnd - titleStart - 7).contains('<'))
        return "the title's markup reaches the page";
    return {};
}
