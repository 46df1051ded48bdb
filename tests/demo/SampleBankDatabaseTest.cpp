// The sample bank database: deterministic content, the columns and value
// rules the demo's query relies on, and the alias that falls back to it.
#include "SampleBanks.h"
#include "TestSupport.h"

#include "db/Aliases.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace {

/// Runs a query on a file through a connection of its own and returns every
/// row, values joined by '|'.
QStringList Rows(const QString& file, const QString& sql)
{
    QStringList rows;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "sample-test");
        c.setDatabaseName(file);
        EXPECT_TRUE(c.open());
        QSqlQuery q(c);
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < q.record().count(); ++i)
                values << q.value(i).toString();
            rows << values.join('|');
        }
    }
    QSqlDatabase::removeDatabase("sample-test");
    return rows;
}

TEST(SampleBankDatabaseTest, TheSameSeedGivesTheSameTable)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a/banks.sqlite"); // folders are made
    const QString b = dir.filePath("b.sqlite");
    const QString c = dir.filePath("c.sqlite");
    WriteSampleBankDatabase(a);
    WriteSampleBankDatabase(b);
    WriteSampleBankDatabase(c, kSampleBankSeed + 1);
    const QString all = "SELECT * FROM banki1 ORDER BY regno";
    const QStringList rowsA = Rows(a, all);
    ASSERT_EQ(rowsA.size(), kSampleBankCount);
    EXPECT_EQ(rowsA, Rows(b, all));
    EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
    EXPECT_NE(rowsA, Rows(c, all));
    // Written again in place: replaced, same content, no temporary left.
    WriteSampleBankDatabase(a);
    EXPECT_EQ(Rows(a, all), rowsA);
    EXPECT_EQ(QDir(dir.filePath("a")).entryList(QDir::Files), QStringList{"banks.sqlite"});
}

TEST(SampleBankDatabaseTest, HoldsWhatTheDemoQueryNeeds)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("banks.sqlite");
    WriteSampleBankDatabase(file);
    const QStringList amounts = {"sumactiv", "sobsactiv", "bancactiv", "deposfiz", "deposyur", "privlresb",
                                 "ssudarub", "ssudausd", "sredstvvb", "megfilmone", "budget", "pribil",
                                 "cards", "gosobl", "sredstv_du"};
    QStringList checks;
    for (const QString& a : amounts)
        checks << "sum(typeof(" + a + ") <> 'real')";
    EXPECT_EQ(Rows(file, "SELECT " + checks.join(',') + " FROM banki1"),
              QStringList{QStringList(amounts.size(), "0").join('|')});
    EXPECT_EQ(Rows(file, "SELECT count(*), count(DISTINCT regno), count(DISTINCT banc), sum(sumactiv = 0), "
                         "sum(banc LIKE '%''%') > 0, sum(pribil < 0) > 0, count(DISTINCT city) > 20 FROM banki1"),
              QStringList{"600|600|600|0|1|1|1"});
    // Russian names and cities, Moscow the most common.
    EXPECT_EQ(Rows(file, "SELECT city FROM banki1 GROUP BY city ORDER BY count(*) DESC LIMIT 1"),
              QStringList{"Москва"});
    EXPECT_EQ(Rows(file, "SELECT count(*) FROM banki1 WHERE banc GLOB '*[А-Яа-я]*'"), QStringList{"600"});
    // The profiles show: some banks live on household deposits, some on
    // state bonds, some on the budget or trust management.
    for (const char* column : {"deposfiz", "gosobl", "budget", "sredstv_du", "bancactiv", "ssudausd"})
        EXPECT_EQ(Rows(file, QString("SELECT count(*) > 10 FROM banki1 WHERE %1 / sumactiv > 0.3").arg(column)),
                  QStringList{"1"})
            << column;
}

TEST(SampleBankDatabaseTest, UnwritableFolderIsReportedWithoutAFile)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = dir.filePath("file/banks.sqlite");
    EXPECT_EQ(MessageOf([&] { WriteSampleBankDatabase(target); }),
              "Cannot write the sample bank database '" + target + "': cannot create its folder");
    EXPECT_FALSE(QFile::exists(target));
}

TEST(SampleBankDatabaseTest, SiteBankiFallsBackToTheSampleOnlyWhenUndefined)
{
    QTemporaryDir dir;
    const QString aliases = dir.filePath("aliases.ini");
    const QByteArray oldEnv = qgetenv("SARNOVEL_ALIASES");
    qputenv("SARNOVEL_ALIASES", aliases.toUtf8());
    TDatabaseAliases& registry = TDatabaseAliases::Instance();
    registry.Unregister("SiteBanki");
    registry.ReloadDefaultFile();

    // No aliases file: the sample.
    RegisterSampleBankAlias();
    EXPECT_EQ(registry.Alias("SiteBanki").DatabaseName, SampleBankDatabasePath());
    EXPECT_TRUE(SampleBankDatabasePath().endsWith("/sarnovel/banks.sqlite"));
    registry.Unregister("SiteBanki");

    // The file defines it: left as the file says.
    QFile f(aliases);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[SiteBanki]\nDriver=QSQLITE\nDatabase=other.sqlite\n");
    f.close();
    registry.ReloadDefaultFile();
    RegisterSampleBankAlias();
    EXPECT_EQ(registry.Alias("SiteBanki").DatabaseName, dir.filePath("other.sqlite"));

    registry.Unregister("SiteBanki");
    qputenv("SARNOVEL_ALIASES", oldEnv);
    if (oldEnv.isEmpty())
        qunsetenv("SARNOVEL_ALIASES");
    registry.ReloadDefaultFile();
}

// The sample is made to look like a real banking system: balance sheets that
// add up, the largest banks in the capital, banks spread over the cities
// much as their size would have them.
class SampleBankShapeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        FDir = new QTemporaryDir;
        WriteSampleBankDatabase(File());
    }
    static void TearDownTestSuite()
    {
        delete FDir;
        FDir = nullptr;
    }
    static QString File() { return FDir->filePath("banks.sqlite"); }
    static QTemporaryDir* FDir;
};

QTemporaryDir* SampleBankShapeTest::FDir = nullptr;

TEST_F(SampleBankShapeTest, AssetAndLiabilityLinesAddUpToAtMostTheTotal)
{
    const QStringList groups[] = {
        {"bancactiv", "ssudarub", "ssudausd", "sredstvvb", "gosobl"},   // assets
        {"sobsactiv", "deposfiz", "deposyur", "privlresb", "budget"}, // liabilities
    };
    for (const QStringList& lines : groups) {
        SCOPED_TRACE(lines.join(',').toStdString());
        // Every bank: no line below 0, the lines together not above sumactiv.
        const QStringList over = Rows(File(), "SELECT regno FROM banki1 WHERE " + lines.join(" + ")
                                                  + " > sumactiv OR min(" + lines.join(", ") + ") < 0");
        EXPECT_EQ(over, QStringList{}) << over.join(' ').toStdString();
        // The lines are most of the balance sheet, not a token part of it.
        EXPECT_EQ(Rows(File(), "SELECT avg((" + lines.join(" + ") + ") / sumactiv) > 0.5 FROM banki1"),
                  QStringList{"1"});
    }
}

TEST_F(SampleBankShapeTest, TheLargestBanksAreMostlyMoscows)
{
    const QStringList top = Rows(File(), "SELECT city FROM banki1 ORDER BY sumactiv DESC LIMIT 10");
    ASSERT_EQ(top.size(), 10);
    EXPECT_EQ(top.front(), "Москва");
    EXPECT_GE(top.count("Москва"), 8) << top.join(' ').toStdString();
}

TEST_F(SampleBankShapeTest, CitiesHoldBanksByTheirSize)
{
    std::map<QString, int> banks;
    for (const QString& row : Rows(File(), "SELECT city, count(*) FROM banki1 GROUP BY city")) {
        const QStringList parts = row.split('|');
        banks[parts[0]] = parts[1].toInt();
    }
    const int moscow = banks["Москва"];
    const int petersburg = banks["Санкт-Петербург"];
    // Moscow by far the most, about half of all banks.
    EXPECT_GE(moscow, kSampleBankCount * 2 / 5);
    EXPECT_LE(moscow, kSampleBankCount * 3 / 5);
    EXPECT_GE(moscow, 4 * petersburg);
    // Then St Petersburg, ahead of every regional city.
    const QStringList centres = {"Екатеринбург", "Новосибирск", "Казань",    "Нижний Новгород", "Самара",
                                 "Ростов-на-Дону", "Уфа",        "Красноярск", "Пермь",           "Воронеж",
                                 "Волгоград",    "Краснодар",   "Омск",       "Челябинск"};
    int inCentres = 0, elsewhere = 0, otherCities = 0;
    for (const auto& [city, count] : banks) {
        if (city == "Москва" || city == "Санкт-Петербург")
            continue;
        EXPECT_GT(petersburg, count) << city.toStdString();
        if (centres.contains(city)) {
            inCentres += count;
        } else {
            elsewhere += count;
            ++otherCities;
        }
    }
    // Then the large regional centres: more banks each than a smaller city.
    ASSERT_GT(otherCities, 0);
    EXPECT_GT(inCentres * otherCities, 2 * elsewhere * centres.size())
        << inCentres << " banks in " << centres.size() << " centres, " << elsewhere << " in " << otherCities
        << " other cities";
}

} // namespace
