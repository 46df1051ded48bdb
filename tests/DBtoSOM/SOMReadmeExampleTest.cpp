// The README's example of scaling and NULLs in a program of one's own: the
// code between the markers below is the README's, line for line (the test
// compares them), and runs on a bank table with one NULL.

#include "DBtoSOM.h"
#include "SOMNullPolicy.h"
#include "SOMScaling.h"
#include "TestDatabase.h"
#include "TestSupport.h"
#include "db/Aliases.h"
#include "db/Query.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void ReadmeScalingExample(TComponent* owner)
{
    // README example begins
    const QStringList fields = {"sobsactiv", "bancactiv"};
    auto* query = new TQuery(owner);
    query->setDatabaseName("SiteBanki");
    query->SQL().Add(SkipNullsSelect("banki1", QString(), fields));   // only the banks without NULLs
    query->Open();
    const TNullFacts facts = ScanInputFields(*query, fields, "regno");   // facts.NullRecords is 0 now

    const TScaling scaling = ComputeScaling(*query, fields, TScaleMethod::ZScore);
    TMemoryDataSet* scaled = ScaledDataSet(*query, scaling, owner);   // the scaled copy, owned by owner

    auto* map = new TSOMap(owner);
    map->setXDim(10);
    map->setYDim(8);
    auto* dbsom = new TDBSOM(owner);
    dbsom->setSOMap(map);
    dbsom->setDataSet(scaled);
    dbsom->setInputFieldNames(fields);
    dbsom->setKeyField("regno");
    dbsom->Train();
    dbsom->Compute();

    // Keep the scaling with the map, and scale new records by it (not by their own statistics).
    const QByteArray file = ScalingFileBytes(scaling);                 // the bytes --save-scaling writes
    const TScaling kept = ParseScalingFile(file, "banks.scaling");   // the name is for its messages
    // README example ends
    EXPECT_EQ(facts.NullRecords, 0);
    EXPECT_EQ(ScalingFileBytes(kept), file);
}

/// The lines of text from the one after `begin` to the one before `end`.
QStringList linesBetween(const QString& text, const QString& begin, const QString& end)
{
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = from < 0 ? -1 : text.indexOf(end, from + begin.size());
    if (to < 0)
        return {};
    return text.mid(from + begin.size(), to - from - begin.size()).split(QLatin1Char('\n'));
}

TEST(SOMReadmeExampleTest, ScalingExampleIsTheReadmesAndTrainsOnTheScaledBanks)
{
    const QString readme = QString::fromUtf8(ReadFileBytes(QStringLiteral(SARNOVEL_TEST_DATA_DIR "/../../../README.md")));
    const qsizetype section = readme.indexOf(QStringLiteral("### Scaling and NULLs in your own program\n"));
    ASSERT_GE(section, 0) << "README.md has no section on scaling and NULLs";
    QStringList example = linesBetween(readme.mid(section), QStringLiteral("```cpp\n"), QStringLiteral("```"));
    while (!example.isEmpty() && (example.front().startsWith(QLatin1String("#include")) || example.front().isEmpty()))
        example.removeFirst();
    QStringList here = linesBetween(QString::fromUtf8(ReadFileBytes(QStringLiteral(__FILE__))),
                                    QStringLiteral("// README example begins\n"), QStringLiteral("    // README example ends"));
    for (QString& line : here)
        line = line.mid(4);
    ASSERT_GT(example.size(), 10);
    EXPECT_EQ(example.join(QLatin1Char('\n')).toStdString(), here.join(QLatin1Char('\n')).toStdString());

    // A bank table as the README's: the eighth bank has no bancactiv.
    constexpr int banks = 40;
    std::vector<std::vector<QVariant>> rows;
    for (int i = 0; i < banks; ++i)
        rows.push_back({1000 + i, (i % 7) * 10.0 + i * 0.25, i == 7 ? QVariant() : QVariant((i % 5) * 3.0 - i * 0.5),
                        500.0 + (i % 11) * 40.0});
    TestDatabase db(QStringLiteral("banki1"), {"regno INTEGER", "sobsactiv REAL", "bancactiv REAL", "sumactiv REAL"},
                    rows);
    TDatabaseAlias alias;
    alias.DatabaseName = db.FileName();
    TDatabaseAliases::Instance().Register(QStringLiteral("SiteBanki"), alias);
    struct Unregister {
        ~Unregister() { TDatabaseAliases::Instance().Unregister(QStringLiteral("SiteBanki")); }
    } unregister;

    TComponent owner;
    ReadmeScalingExample(&owner);
    auto* scaled = owner.findChild<TMemoryDataSet*>();
    auto* dbsom = owner.findChild<TDBSOM*>();
    ASSERT_TRUE(scaled && dbsom);
    EXPECT_TRUE(dbsom->Computed());
    ASSERT_EQ(scaled->RecordCount(), banks - 1);
    for (const QString& name : {QStringLiteral("sobsactiv"), QStringLiteral("bancactiv")}) {
        SCOPED_TRACE(name.toStdString());
        TField* field = scaled->FieldByName(name);
        double sum = 0, squares = 0;
        for (scaled->First(); !scaled->Eof(); scaled->Next())
            sum += field->AsFloat();
        const double mean = sum / (banks - 1);
        for (scaled->First(); !scaled->Eof(); scaled->Next())
            squares += (field->AsFloat() - mean) * (field->AsFloat() - mean);
        EXPECT_NEAR(mean, 0.0, 1e-12);
        EXPECT_NEAR(std::sqrt(squares / (banks - 2)), 1.0, 1e-12);
    }
    int hits = 0;
    for (int n = 0; n < dbsom->SOMap()->NodeCount(); ++n)
        hits += static_cast<int>(dbsom->NodeRecords()[n].size());
    EXPECT_EQ(hits, banks - 1);
}

} // namespace
