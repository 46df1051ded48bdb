// The database map's settings stream: exact bytes, round trips, short
// streams and the settings that cannot be stored.
#include "DBtoSOM.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Little-endian encoders written out by hand, independent of the stream class.
void PutByte(QByteArray& bytes, std::uint8_t v)
{
    bytes.append(static_cast<char>(v));
}

void PutInt(QByteArray& bytes, std::int32_t v)
{
    // Shifting the unsigned image avoids sign bits: -3 becomes 0xFFFFFFFD and is written as FD FF
    // FF FF.
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((u >> (8 * i)) & 0xFF));
}

void PutDouble(QByteArray& bytes, double v)
{
    // memcpy takes the bit pattern without breaking the aliasing rules, so a double is stored bit
    // for bit: 1.0 is 0x3FF0000000000000 and goes out as six zero bytes, F0, 3F.
    std::uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i)
        bytes.append(static_cast<char>((u >> (8 * i)) & 0xFF));
}

/// Every stored setting of a database map.
struct Settings {
    // The initial values are those a new database map is expected to have; Configured() replaces
    // each of them so that a field left unread shows up.
    bool AutoFilter = false;
    double DeltaNeighborhood = 0.0;
    double DeltaTrainRate = 0.0;
    std::int32_t Epoch = 0;
    std::int32_t EpochCounter = 10000;
    QStringList InputFields;
    QString KeyField;
    double NeighborhoodEnd = 0.2;
    double NeighborhoodInit = 10.0;
    std::int32_t TrainEpoch = 5000;
    double TrainRateEnd = 0.05;
    double TrainRateInit = 0.2;
    TTrainType TrainType = ttLinear;
    TVisualizeMode VisualizeMode = vmMax;
    std::int32_t VizSelX = 0;
    std::int32_t VizSelY = 0;
};

/// The stream of a database map with these settings, field by field.
QByteArray Encode(const Settings& s)
{
    QByteArray b;
    PutByte(b, s.AutoFilter ? 1 : 0);
    PutDouble(b, s.DeltaNeighborhood);
    PutDouble(b, s.DeltaTrainRate);
    PutInt(b, s.Epoch);
    PutInt(b, s.EpochCounter);
    // No count precedes the names. Each is closed by CR LF and the key length follows directly, so
    // the bytes of that length must never look like one more name; an empty list adds nothing.
    for (const QString& name : s.InputFields)
        b.append(name.toUtf8()).append("\r\n");
    // The length counts UTF-8 bytes, not characters: the four-letter Cyrillic key of the
    // round-trip test is stored with length 8.
    const QByteArray key = s.KeyField.toUtf8();
    PutInt(b, static_cast<std::int32_t>(key.size()));
    b.append(key);
    PutDouble(b, s.NeighborhoodEnd);
    PutDouble(b, s.NeighborhoodInit);
    PutInt(b, s.TrainEpoch);
    PutDouble(b, s.TrainRateEnd);
    PutDouble(b, s.TrainRateInit);
    PutByte(b, s.TrainType);
    PutByte(b, s.VisualizeMode);
    PutInt(b, s.VizSelX);
    PutInt(b, s.VizSelY);
    return b;
}

// Takes the settings through the getters, so a load is judged by what the object reports and not
// by saving it again.
Settings Read(const TDBSOM& som)
{
    Settings s;
    s.AutoFilter = som.AutoFilter();
    s.DeltaNeighborhood = som.DeltaNeighborhood();
    s.DeltaTrainRate = som.DeltaTrainRate();
    s.Epoch = som.Epoch();
    s.EpochCounter = som.EpochCounter();
    s.InputFields = som.InputFieldNames();
    s.KeyField = som.KeyField();
    s.NeighborhoodEnd = som.NeighborhoodEnd();
    s.NeighborhoodInit = som.NeighborhoodInit();
    s.TrainEpoch = som.TrainEpoch();
    s.TrainRateEnd = som.TrainRateEnd();
    s.TrainRateInit = som.TrainRateInit();
    s.TrainType = som.TrainType();
    s.VisualizeMode = som.VisualizeMode();
    s.VizSelX = som.VizSelX();
    s.VizSelY = som.VizSelY();
    return s;
}

void ExpectSettings(const Settings& expected, const Settings& actual, const std::string& where)
{
    // The trace names the failing case. The checks go on after a failure, and the doubles are
    // compared exactly because the stream keeps their bits.
    SCOPED_TRACE(where);
    EXPECT_EQ(expected.AutoFilter, actual.AutoFilter);
    EXPECT_EQ(expected.DeltaNeighborhood, actual.DeltaNeighborhood);
    EXPECT_EQ(expected.DeltaTrainRate, actual.DeltaTrainRate);
    EXPECT_EQ(expected.Epoch, actual.Epoch);
    EXPECT_EQ(expected.EpochCounter, actual.EpochCounter);
    EXPECT_EQ(expected.InputFields, actual.InputFields);
    EXPECT_EQ(expected.KeyField, actual.KeyField);
    EXPECT_EQ(expected.NeighborhoodEnd, actual.NeighborhoodEnd);
    EXPECT_EQ(expected.NeighborhoodInit, actual.NeighborhoodInit);
    EXPECT_EQ(expected.TrainEpoch, actual.TrainEpoch);
    EXPECT_EQ(expected.TrainRateEnd, actual.TrainRateEnd);
    EXPECT_EQ(expected.TrainRateInit, actual.TrainRateInit);
    EXPECT_EQ(expected.TrainType, actual.TrainType);
    EXPECT_EQ(expected.VisualizeMode, actual.VisualizeMode);
    EXPECT_EQ(expected.VizSelX, actual.VizSelX);
    EXPECT_EQ(expected.VizSelY, actual.VizSelY);
}

QByteArray Save(TDBSOM& som)
{
    TMemoryStream stream;
    som.SaveToStream(stream);
    return stream.Bytes();
}

void Load(TDBSOM& som, const QByteArray& bytes)
{
    TMemoryStream stream(bytes);
    som.LoadFromStream(stream);
}

/// Settings that differ from the defaults in every stored field.
Settings Configured()
{
    Settings s;
    s.AutoFilter = true;
    // These two are not what the rates, radii and TrainEpoch below would give: (0.5 - 7.25) / 1200
    // is -0.005625, not -0.00196. A load that recomputed them would therefore fail the comparison.
    s.DeltaNeighborhood = -0.00196;
    s.DeltaTrainRate = -3e-05;
    s.Epoch = 37;
    s.EpochCounter = 2500;
    s.InputFields = {QStringLiteral("sactiv_n"), QStringLiteral("bactiv_n")};
    s.KeyField = QStringLiteral("regno");
    s.NeighborhoodEnd = 0.5;
    s.NeighborhoodInit = 7.25;
    s.TrainEpoch = 1200;
    s.TrainRateEnd = 0.01;
    s.TrainRateInit = 0.3;
    s.TrainType = ttBackProportional;
    s.VisualizeMode = vmAvg;
    s.VizSelX = 12;
    // A negative value checks that the sign survives the four bytes.
    s.VizSelY = -3;
    return s;
}

} // namespace

TEST(TDBSOMStreamTest, NewDatabaseMapWritesTheDefaultSettingsIn75Bytes)
{
    TDBSOM som;
    QByteArray expected;
    PutByte(expected, 0);
    PutDouble(expected, 0.0);
    PutDouble(expected, 0.0);
    PutInt(expected, 0);
    PutInt(expected, 10000);
    PutInt(expected, 0); // empty key field, no input fields before it
    PutDouble(expected, 0.2);
    PutDouble(expected, 10.0);
    PutInt(expected, 5000);
    PutDouble(expected, 0.05);
    PutDouble(expected, 0.2);
    PutByte(expected, 0);
    PutByte(expected, 0);
    PutInt(expected, 0);
    PutInt(expected, 0);

    const QByteArray bytes = Save(som);
    // 25 bytes up to EpochCounter, 4 for the key length, 36 for the radii, TrainEpoch and rates, 2
    // for the enums and 8 for the selected cell.
    EXPECT_EQ(75, bytes.size());
    EXPECT_EQ(expected, bytes);
}

TEST(TDBSOMStreamTest, InputFieldsAndKeyFieldTakeTheirSegments)
{
    TDBSOM som;
    som.setInputFieldNames({QStringLiteral("sactiv_n"), QStringLiteral("bactiv_n")});
    som.setKeyField(QStringLiteral("regno"));
    TDBSOM fresh;
    const QByteArray plain = Save(fresh);

    const QByteArray bytes = Save(som);
    // Two names of 8 bytes with CR LF take 20 and the key takes 5; the key's length field is
    // already among the 75.
    ASSERT_EQ(75 + 20 + 5, bytes.size());
    EXPECT_EQ(plain.left(25), bytes.left(25));
    EXPECT_EQ(QByteArray("sactiv_n\r\nbactiv_n\r\n"), bytes.mid(25, 20));
    // The size is given because the literal holds zero bytes, at the first of which a plain
    // conversion would stop.
    EXPECT_EQ(QByteArray("\x05\x00\x00\x00", 4), bytes.mid(45, 4));
    EXPECT_EQ(QByteArray("regno"), bytes.mid(49, 5));
    // Behind the key nothing but the position changes: byte 29 of the plain stream moves by 20 + 5
    // to byte 54.
    EXPECT_EQ(plain.mid(29), bytes.mid(54));
}

TEST(TDBSOMStreamTest, LoadReadsHandWrittenBytesAndSaveWritesThemBack)
{
    const Settings settings = Configured();
    const QByteArray bytes = Encode(settings);

    TDBSOM som;
    // Both differ from the defaults 10 and itRandom, so a load that reset them would be noticed.
    som.setNumberOfClusters(4);
    som.setInitializeType(itSamples);
    Load(som, bytes);
    ExpectSettings(settings, Read(som), "loaded");
    // Loading fills the list in place: the field table is not rebuilt.
    EXPECT_EQ(0, som.FieldCount());
    // Not stored: the values of the database map loaded into stay.
    EXPECT_EQ(4, som.NumberOfClusters());
    EXPECT_EQ(itSamples, som.InitializeType());

    EXPECT_EQ(bytes, Save(som));

    // The second map starts from defaults, so the settings it shows must have come through the
    // bytes just saved.
    TDBSOM fresh;
    Load(fresh, Save(som));
    ExpectSettings(settings, Read(fresh), "fresh");
    EXPECT_EQ(10, fresh.NumberOfClusters());
    EXPECT_EQ(itRandom, fresh.InitializeType());
}

TEST(TDBSOMStreamTest, RoundTripRecoversEveryNameAndKeyField)
{
    struct Case {
        const char* what;
        QStringList names;
        QString key;
    };
    // The key lengths probe how a length is told from a name. 2572 is stored as 0C 0A 00 00, one
    // short of the CR LF pair; 0x0A0D00 starts with a zero byte, which no name may hold, so the CR
    // LF after it ends nothing. 16777215 is the largest length whose fourth byte is still zero.
    const Case cases[] = {
        {"nothing", {}, QString()},
        {"one-byte name, empty key", {QStringLiteral("x")}, QString()},
        {"empty name first", {QString(), QStringLiteral("ab")}, QStringLiteral("k")},
        {"empty name last", {QStringLiteral("ab"), QString()}, QString(256, QLatin1Char('k'))},
        {"one-byte names, key of 256", {QStringLiteral("a"), QStringLiteral("b")}, QString(256, QLatin1Char('k'))},
        {"two-byte name", {QStringLiteral("ab")}, QString(2572, QLatin1Char('k'))},
        {"non-ASCII", {QStringLiteral("Ünïcode"), QStringLiteral("поле")}, QStringLiteral("ключ")},
        {"key of 0x0A0D00", {QStringLiteral("a")}, QString(0x0A0D00, QLatin1Char('k'))},
        {"longest key", {QStringLiteral("z")}, QString(16777215, QLatin1Char('k'))},
    };
    for (const Case& c : cases) {
        Settings settings = Configured();
        settings.InputFields = c.names;
        settings.KeyField = c.key;

        TDBSOM source;
        // Loading the hand-written bytes sets Epoch and both deltas without a training run.
        Load(source, Encode(settings));
        TMemoryStream stream;
        source.SaveToStream(stream);
        ASSERT_EQ(Encode(settings), stream.Bytes()) << c.what;
        // Whatever follows in the same stream (a map, say) is not consumed.
        stream.Write("TAIL", 4);

        TDBSOM target;
        // The save left the position at the end, where TAIL was appended; the load starts over
        // from the first byte and must stop right before TAIL.
        stream.setPosition(0);
        target.LoadFromStream(stream);
        ExpectSettings(settings, Read(target), c.what);
        char tail[4] = {};
        EXPECT_EQ(4, stream.Read(tail, 4)) << c.what;
        EXPECT_EQ(0, std::memcmp(tail, "TAIL", 4)) << c.what;
    }
}

TEST(TDBSOMStreamTest, StreamThatEndsEarlyKeepsTheFieldsItDoesNotHold)
{
    Settings previous;
    previous.AutoFilter = false;
    previous.DeltaNeighborhood = 1.5;
    previous.DeltaTrainRate = 2.5;
    previous.Epoch = 3;
    previous.EpochCounter = 4;
    previous.InputFields = {QStringLiteral("old")};
    previous.KeyField = QStringLiteral("oldkey");
    previous.NeighborhoodEnd = 5.5;
    previous.NeighborhoodInit = 6.5;
    previous.TrainEpoch = 7;
    previous.TrainRateEnd = 8.5;
    previous.TrainRateInit = 9.5;
    previous.TrainType = ttLinear;
    previous.VisualizeMode = vmMax;
    previous.VizSelX = 10;
    previous.VizSelY = 11;
    const Settings stored = Configured(); // names "sactiv_n", "bactiv_n"; key "regno"
    const QByteArray full = Encode(stored);
    // The offsets below hold for a stream of exactly this length: 75 + 20 + 5.
    ASSERT_EQ(100, full.size());

    // Tries each prefix from 0 to 99 bytes. VizSelY ends at byte 100, so it is never complete here
    // and keeps its previous value, which is why it has no line below.
    for (int cut = 0; cut < full.size(); ++cut) {
        TDBSOM som;
        // A full load of other values first makes a kept number or name distinguishable from one
        // reset to its default.
        Load(som, Encode(previous));
        Load(som, full.left(cut));

        // A field is taken only when all of its bytes are there.
        const auto has = [cut](int end) { return cut >= end; };
        Settings expected = previous;
        if (has(1)) expected.AutoFilter = stored.AutoFilter;
        if (has(9)) expected.DeltaNeighborhood = stored.DeltaNeighborhood;
        if (has(17)) expected.DeltaTrainRate = stored.DeltaTrainRate;
        if (has(21)) expected.Epoch = stored.Epoch;
        if (has(25)) expected.EpochCounter = stored.EpochCounter;
        // The names are taken only whole, with the key length that ends them.
        if (has(49)) expected.InputFields = stored.InputFields;
        // With 49 to 53 bytes the length has arrived but not the whole key: the names are new, the
        // key is still the old one.
        if (has(54)) expected.KeyField = stored.KeyField;
        if (has(62)) expected.NeighborhoodEnd = stored.NeighborhoodEnd;
        if (has(70)) expected.NeighborhoodInit = stored.NeighborhoodInit;
        if (has(74)) expected.TrainEpoch = stored.TrainEpoch;
        if (has(82)) expected.TrainRateEnd = stored.TrainRateEnd;
        if (has(90)) expected.TrainRateInit = stored.TrainRateInit;
        if (has(91)) expected.TrainType = stored.TrainType;
        if (has(92)) expected.VisualizeMode = stored.VisualizeMode;
        if (has(96)) expected.VizSelX = stored.VizSelX;
        ExpectSettings(expected, Read(som), "cut at " + std::to_string(cut));
    }
}

TEST(TDBSOMStreamTest, SaveRefusesWhatCouldNotBeReadBackAndWritesNothing)
{
    struct Case {
        const char* what;
        QStringList names;
        QString key;
        QString message;
    };
    const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // The number in a name's message is its zero-based position in the list, so the second name is
    // reported as 1. The length 0x0A0D01 is stored as 01 0D 0A 00 and would pass for a name of one
    // byte; 16777216 no longer has a zero fourth byte to mark it as a length.
    const Case cases[] = {
        {"CR in a name", {QStringLiteral("ok"), QStringLiteral("a\rb")}, QString(),
         QStringLiteral("Input field name 1 holds a CR, LF or NUL character")},
        {"LF in a name", {QStringLiteral("a\nb")}, QString(),
         QStringLiteral("Input field name 0 holds a CR, LF or NUL character")},
        {"NUL in a name", {QStringLiteral("ok"), QStringLiteral("ok"), nul}, QString(),
         QStringLiteral("Input field name 2 holds a CR, LF or NUL character")},
        // Lengths whose first bytes are CR LF would read back as an empty name.
        {"key length 0x0A0D", {}, QString(0x0A0D, QLatin1Char('k')),
         QStringLiteral("Key field length 2573 cannot be stored")},
        {"key length 0x10A0D", {}, QString(0x10A0D, QLatin1Char('k')),
         QStringLiteral("Key field length 68109 cannot be stored")},
        {"key length 0x0A0D01", {}, QString(0x0A0D01, QLatin1Char('k')),
         QStringLiteral("Key field length 658689 cannot be stored")},
        {"key over 16777215", {}, QString(16777216, QLatin1Char('k')),
         QStringLiteral("Key field length 16777216 cannot be stored")},
    };
    for (const Case& c : cases) {
        TDBSOM som;
        som.setInputFieldNames(c.names);
        som.setKeyField(c.key);
        // The stream already holds three bytes and stands behind them, so even one byte written
        // before the refusal would change the content or the position.
        TMemoryStream stream(QByteArray("XYZ"));
        stream.setPosition(3);
        try {
            som.SaveToStream(stream);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(c.message, e.Message()) << c.what;
        }
        EXPECT_EQ(QByteArray("XYZ"), stream.Bytes()) << c.what;
        EXPECT_EQ(3, stream.Position()) << c.what;
        EXPECT_EQ(c.names, som.InputFieldNames()) << c.what;
        EXPECT_EQ(c.key, som.KeyField()) << c.what;
    }
}
