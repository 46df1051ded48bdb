/*
 * Round trips through the stream classes check raw byte layout, position handling and failure
 * behaviour. Values go in through WriteValue or Write, the position is moved back, and ReadValue
 * fetches them again. The same typed calls run over memory, over a QIODevice and over a file on
 * disk. Failures differ by call: ReadValue reports a short count, while ReadBuffer and opening a
 * missing file raise Exception.
 */
#include "Streams.h"
#include "SysUtils.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(TStreamTest, MemoryStreamWritesLittleEndianFieldsAndReadsThemBack)
{
    TMemoryStream s;
    s.WriteValue(std::int32_t{400});
    s.WriteValue(0.5);
    s.WriteValue(std::uint8_t{1});
    ASSERT_EQ(s.Size(), 13);
    // 400 is 0x190, so its low byte 90 comes first; 4 + 8 + 1 bytes make the 13 checked above.
    const QByteArray expected = QByteArray::fromHex("90010000" "000000000000e03f" "01");
    EXPECT_EQ(s.Bytes(), expected);

    // Writing left the position at the end, so reading without this would find nothing.
    s.setPosition(0);
    std::int32_t i = 0;
    double d = 0;
    std::uint8_t b = 0;
    EXPECT_EQ(s.ReadValue(i), 4);
    EXPECT_EQ(s.ReadValue(d), 8);
    EXPECT_EQ(s.ReadValue(b), 1);
    EXPECT_EQ(i, 400);
    EXPECT_EQ(d, 0.5);
    EXPECT_EQ(b, 1);
}

TEST(TStreamTest, ShortReadReturnsTheCountAndKeepsTheMissingBytes)
{
    TMemoryStream s(QByteArray::fromHex("0102"));
    // All bits of -1 are set, so a partial copy of 01 02 would show as a changed value.
    std::int32_t v = -1;
    EXPECT_EQ(s.ReadValue(v), 2);
    EXPECT_EQ(v, -1);
    double d = 7.0;
    // The short read used up both bytes, so nothing is left here.
    EXPECT_EQ(s.ReadValue(d), 0);
    EXPECT_EQ(d, 7.0);
}

TEST(TStreamTest, WritingInTheMiddleOverwritesAndGrows)
{
    TMemoryStream s(QByteArray("abcdef"));
    // Bytes 4 and 5 are overwritten and Z extends the stream to 7, so two back from the end is 5.
    s.setPosition(4);
    EXPECT_EQ(s.Write("XYZ", 3), 3);
    EXPECT_EQ(s.Bytes(), QByteArray("abcdXYZ"));
    EXPECT_EQ(s.Position(), 7);
    EXPECT_EQ(s.Seek(-2, soEnd), 5);
}

TEST(TStreamTest, ReadBufferRaisesOnShortStream)
{
    TMemoryStream s(QByteArray("ab"));
    char buf[4];
    try {
        s.ReadBuffer(buf, 4);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Stream read error"));
    }
}

TEST(TStreamTest, DeviceAdapterMovesRawBytes)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    TIODeviceStream s(&buffer);
    s.WriteValue(std::int32_t{-2});
    EXPECT_EQ(buffer.data(), QByteArray::fromHex("feffffff"));
    EXPECT_EQ(s.Size(), 4);
    s.setPosition(0);
    std::int32_t v = 0;
    EXPECT_EQ(s.ReadValue(v), 4);
    EXPECT_EQ(v, -2);
}

TEST(TStreamTest, FileStreamCreatesReadsAndNamesAMissingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("map.bin"));
    {
        TFileStream out(path, fmCreate);
        out.WriteValue(3.25);
    }
    {
        TFileStream in(path, fmOpenRead);
        double d = 0;
        EXPECT_EQ(in.ReadValue(d), 8);
        EXPECT_EQ(d, 3.25);
        EXPECT_EQ(in.Size(), 8);
    }
    const QString missing = dir.filePath(QStringLiteral("none.bin"));
    try {
        TFileStream in(missing, fmOpenRead);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(missing)) << e.what();
    }
    // Opening for reading must not create the file as a side effect.
    EXPECT_FALSE(QFile::exists(missing));
}
