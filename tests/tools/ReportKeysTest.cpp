// The report's key lists written into its text from the neurons' lists: the
// same bytes as the JSON writer gives for the same lists held as arrays, for
// keys of every UTF-16 code unit, surrogate pairs and lone halves, text that
// looks like the place-holding marks, and neurons with no keys at all.
#include "DBtoSOM.h"
#include "SOMMemoryDataSet.h"
#include "Report.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

namespace {

/// Every code unit alone, then the strings a writer of JSON gets wrong most
/// easily.
QStringList HostileKeys()
{
    QStringList keys;
    for (int u = 0; u <= 0xFFFF; ++u)
        keys << QString(QChar(static_cast<char16_t>(u)));
    keys << QString() << QStringLiteral("\"") << QStringLiteral("\\\"") << QStringLiteral("a,b\r\nc")
         << QString::fromUtf8("\xF0\x9F\x98\x80") // a pair
         << QString(QChar(0xDC00)) + QChar(0xD800) // halves the wrong way round
         << QString(QChar(0xD800)) + QLatin1Char('x') << QStringLiteral("\u0001keys of neuron 3")
         << QStringLiteral("\"keys\": \"\\u0001keys of neuron 2\"") << QString(3000, QChar(0x00E9));
    return keys;
}

struct KeyedMapping {
    TComponent Owner;
    TDBSOM Som;
    TSOMap* Map = new TSOMap(nullptr);
    TMemoryDataSet* Data = new TMemoryDataSet(&Owner);

    explicit KeyedMapping(const QStringList& keys)
    {
        TMemoryColumn name;
        name.Name = QStringLiteral("name");
        name.Type = ftString;
        TMemoryColumn a;
        a.Name = QStringLiteral("a");
        TMemoryColumn b;
        b.Name = QStringLiteral("b");
        for (qsizetype r = 0; r < keys.size(); ++r) {
            name.Text.push_back(keys[r]);
            name.Nulls.push_back(0);
            // Two tight groups in one corner: most neurons stay empty.
            a.Num.push_back(static_cast<double>(r % 2) + static_cast<double>(r % 97) * 1e-4);
            b.Num.push_back(static_cast<double>(r % 2) - static_cast<double>(r % 89) * 1e-4);
            a.Nulls.push_back(0);
            b.Nulls.push_back(0);
        }
        std::vector<TMemoryColumn> columns;
        columns.push_back(std::move(name));
        columns.push_back(std::move(a));
        columns.push_back(std::move(b));
        Data->SetColumns(std::move(columns), static_cast<int>(keys.size()));
        Data->Open();
        RandSeed = 3;
        Map->setXDim(6);
        Map->setYDim(5);
        Som.setSOMap(Map);
        Som.setDataSet(Data);
        Som.setInputFieldNames({QStringLiteral("a"), QStringLiteral("b")});
        Som.setKeyField(QStringLiteral("name"));
        Som.setNumberOfClusters(3);
        Som.setEpochCounter(300);
        Som.setTrainEpoch(200);
        Som.Train();
        Som.Compute();
    }
    QByteArray Report(TReportKeys keys, const std::vector<QStringList>* lists)
    {
        const TMapQuality quality = MeasureMapQuality(Som);
        return ReportText(BuildReport(QStringLiteral("map"), Som, quality, QByteArray("map"), std::nullopt, false, keys),
                          lists);
    }
};

TEST(ReportKeysTest, KeysWrittenIntoTheTextGiveTheBytesOfTheKeysHeldAsArrays)
{
    const QStringList keys = HostileKeys();
    KeyedMapping m(keys);
    int empty = 0;
    qsizetype listed = 0;
    for (const QStringList& list : m.Som.NodeKeys()) {
        empty += list.isEmpty() ? 1 : 0;
        listed += list.size();
    }
    ASSERT_GT(empty, 0);
    ASSERT_LT(empty, static_cast<int>(m.Som.NodeKeys().size()));
    ASSERT_EQ(listed, keys.size());

    const QByteArray asArrays = m.Report(TReportKeys::InObject, nullptr);
    const QByteArray inText = m.Report(TReportKeys::InText, &m.Som.NodeKeys());
    EXPECT_EQ(inText.size(), asArrays.size());
    EXPECT_TRUE(inText == asArrays);
    // And it reads back as the lists themselves.
    const QJsonArray neurons = QJsonDocument::fromJson(inText).object().value(QStringLiteral("neurons")).toArray();
    ASSERT_EQ(neurons.size(), static_cast<qsizetype>(m.Som.NodeKeys().size()));
    for (qsizetype n = 0; n < neurons.size(); ++n) {
        const QJsonArray read = neurons[n].toObject().value(QStringLiteral("keys")).toArray();
        ASSERT_EQ(read.size(), m.Som.NodeKeys()[static_cast<std::size_t>(n)].size()) << n;
    }
}

TEST(ReportKeysTest, ListsThatDoNotMatchTheMarksAreRefused)
{
    KeyedMapping m({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    const TMapQuality quality = MeasureMapQuality(m.Som);
    const QJsonObject report =
        BuildReport(QStringLiteral("map"), m.Som, quality, QByteArray("map"), std::nullopt, false, TReportKeys::InText);
    const std::vector<QStringList> none;
    EXPECT_EQ(MessageOf([&] { ReportText(report, &none); }),
              QStringLiteral("The report's key lists do not match its neurons"));
}

} // namespace
