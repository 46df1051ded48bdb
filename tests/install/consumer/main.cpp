// Runs the library examples of README.md against the installed library on a
// small bank table and checks what they computed. Exit status 0 when every
// check holds, 1 otherwise (the failures on stderr).

#include "DBtoSOM.h"
#include "SOMMemoryDataSet.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <cmath>
#include <cstdio>
#include <type_traits>

/// The README's examples; owner owns what they create.
void ReadmeExample(TComponent* owner);
// The examples return nothing: main finds what they made with findChild on the owner, so they must
// hang their objects under it, directly or deeper.
void ReadmeScalingExample(TComponent* owner);

// Stops the build at compile time if the installed headers give one of these enumerations a size
// other than one byte.
static_assert(sizeof(TGridType) == 1 && sizeof(TVisualizeMode) == 1 && sizeof(TVisualizeType) == 1
              && sizeof(TTrainType) == 1 && sizeof(TInitType) == 1);

namespace {

constexpr int Banks = 60;

int failures = 0;

// Counts a failure and goes on, so a caller that needs the checked pointer must still test it
// before using it.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

/// The columns of banki1 that the examples read: regno, sobsactiv, bancactiv, sumactiv.
bool MakeBanks(const QString& file)
{
    bool ok = false;
    {
        // The connection and the query live in this inner block because removeDatabase needs them
        // gone first; the name "setup" keeps the connection apart from the default one.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            // Fails if the file already holds a banki1 table; ok then stays false, the loop is
            // skipped and the program ends with status 1.
            ok = q.exec(QStringLiteral("CREATE TABLE banki1 (regno INTEGER, sobsactiv REAL, bancactiv REAL, sumactiv REAL)"));
            db.transaction();
            for (int i = 0; ok && i < Banks; ++i) {
                q.prepare(QStringLiteral("INSERT INTO banki1 VALUES (?, ?, ?, ?)"));
                // Row i = 12, for example, is regno 1012 with 5 * 10 + 3 = 53, 2 * 3 - 6 = 0 and
                // 500 + 1 * 40 = 540.
                q.addBindValue(1000 + i);
                q.addBindValue((i % 7) * 10.0 + i * 0.25);
                // One bank without its figure: the scaling example leaves it out.
                q.addBindValue(i == 7 ? QVariant() : QVariant((i % 5) * 3.0 - i * 0.5));
                q.addBindValue(500.0 + (i % 11) * 40.0);
                ok = q.exec();
            }
            db.commit();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the database is opened, since Qt loads its SQL drivers as plugins.
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer DATABASE.sqlite\n");
        return 2;
    }
    if (!MakeBanks(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "consumer: cannot write the bank table\n");
        return 1;
    }

    // Declared outside the try block so that the example's objects outlive the call and can be
    // checked below.
    TComponent owner;
    try {
        ReadmeExample(&owner);
    } catch (const Exception& e) {
        std::fprintf(stderr, "consumer: the example raised: %s\n", e.what());
        return 1;
    }

    auto* dbsom = owner.findChild<TDBSOM*>();
    auto* map = owner.findChild<TSOMap*>();
    Check(dbsom && map, "the example made no database map and map");
    if (!dbsom || !map)
        return 1;
    Check(dbsom->Computed(), "the records were not mapped");
    Check(map->NodeCount() == 25 * 20, "the map is not 25 x 20");
    // Adds up the record and key lists of all neurons. The bank with the NULL counts here too: 60
    // are expected, against 59 in the scaling example.
    int hits = 0;
    int keys = 0;
    for (int n = 0; n < map->NodeCount(); ++n) {
        hits += static_cast<int>(dbsom->NodeRecords()[n].size());
        keys += static_cast<int>(dbsom->NodeKeys()[n].size());
    }
    Check(hits == Banks, "not every bank lies on a neuron");
    Check(keys == Banks, "not every bank's key is kept");

    // The enumerations by name, through the meta-object system.
    Check(map->property("GridType").toString() == QLatin1String("gtHexagonal"), "GridType does not read as gtHexagonal");
    Check(QMetaEnum::fromType<TTrainType>().valueToKey(ttBackProportional) == QByteArray("ttBackProportional"),
          "TTrainType has no names");
    Check(QVariant::fromValue(vmAvg).toString() == QLatin1String("vmAvg"), "TVisualizeMode has no names");

    // The scaling example: the map trained on the z-scores of the banks
    // without a NULL, each scaled field of mean 0 and sample deviation 1.
    TComponent scalingOwner;
    try {
        ReadmeScalingExample(&scalingOwner);
    } catch (const Exception& e) {
        std::fprintf(stderr, "consumer: the scaling example raised: %s\n", e.what());
        return 1;
    }
    // The separate owner keeps this search from finding the database map of the first example.
    auto* scaled = scalingOwner.findChild<TMemoryDataSet*>();
    auto* scaledMap = scalingOwner.findChild<TDBSOM*>();
    Check(scaled && scaledMap && scaledMap->Computed(), "the scaling example mapped no scaled records");
    if (!scaled || !scaledMap)
        return 1;
    // 60 - 1 = 59: the row i = 7 has no bancactiv.
    const int complete = Banks - 1;
    Check(scaled->RecordCount() == complete, "the scaled copy does not hold exactly the banks without a NULL");
    for (const char* name : {"sobsactiv", "bancactiv"}) {
        // The field reads the current record, so one pointer serves both passes; each pass must
        // rewind with First.
        TField* field = scaled->FieldByName(QString::fromLatin1(name));
        double sum = 0, squares = 0;
        scaled->First();
        for (int r = 0; r < complete; ++r, scaled->Next())
            sum += field->AsFloat();
        const double mean = sum / complete;
        scaled->First();
        for (int r = 0; r < complete; ++r, scaled->Next())
            squares += (field->AsFloat() - mean) * (field->AsFloat() - mean);
        // Dividing by 58, not 59, makes this the sample deviation. Values scaled with the
        // population deviation would give sqrt(59 / 58), about 1.0086, and fail.
        Check(std::abs(mean) < 1e-9 && std::abs(std::sqrt(squares / (complete - 1)) - 1) < 1e-9,
              "a scaled field is not of mean 0 and deviation 1");
    }
    int scaledHits = 0;
    for (int n = 0; n < scaledMap->SOMap()->NodeCount(); ++n)
        scaledHits += static_cast<int>(scaledMap->NodeRecords()[n].size());
    Check(scaledHits == complete, "not every scaled bank lies on a neuron");

    if (failures == 0)
        std::printf("consumer: %d banks mapped on %d neurons\n", hits, map->NodeCount());
    return failures == 0 ? 0 : 1;
}
