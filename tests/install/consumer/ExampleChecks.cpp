// Checks, from inside the program, what the library example of README.md
// computed against the installed library on a small bank table. The example
// is the program's main; these checks start with its application object:
// they fill the bank table the example opens, wait until its background
// training has ended, check the map and the window, and end the program
// (status 0 when every check holds, 1 otherwise, the failures on stderr).

#include "DBtoSOM.h"
#include "SysUtils.h"
#include "qt/SarnovelMapView.h"
#include "qt/SarnovelTrainer.h"

#include <QApplication>
#include <QMetaEnum>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

static_assert(sizeof(TGridType) == 1 && sizeof(TVisualizeMode) == 1 && sizeof(TVisualizeType) == 1
              && sizeof(TTrainType) == 1 && sizeof(TInitType) == 1);

namespace {

constexpr int Banks = 60;

int failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

/// The columns of banki1 that the example reads: regno, sobsactiv, bancactiv, sumactiv.
bool MakeBanks(const QString& file)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE TABLE banki1 (regno INTEGER, sobsactiv REAL, bancactiv REAL, sumactiv REAL)"));
            db.transaction();
            for (int i = 0; ok && i < Banks; ++i) {
                q.prepare(QStringLiteral("INSERT INTO banki1 VALUES (?, ?, ?, ?)"));
                q.addBindValue(1000 + i);
                q.addBindValue((i % 7) * 10.0 + i * 0.25);
                q.addBindValue((i % 5) * 3.0 - i * 0.5);
                q.addBindValue(500.0 + (i % 11) * 40.0);
                ok = q.exec();
            }
            db.commit();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    return ok;
}

/// Ends the program with the outcome of the checks.
void Finish()
{
    if (failures == 0)
        std::printf("consumer: the example's map is trained and shown\n");
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    QCoreApplication::exit(failures == 0 ? 0 : 1);
}

void CheckTrainedMap(SarnovelMapView* view)
{
    TDBSOM* dbsom = view->dbsom();
    TSOMap* map = dbsom ? dbsom->SOMap() : nullptr;
    Check(dbsom && map, "the view shows no database map with a map");
    if (!dbsom || !map)
        return Finish();
    Check(dbsom->Computed(), "the records were not mapped");
    Check(dbsom->Epoch() == dbsom->EpochCounter() - 1, "the training did not run all its steps");
    Check(map->NodeCount() == 25 * 20, "the map is not 25 x 20");
    int hits = 0;
    int keys = 0;
    for (int n = 0; n < map->NodeCount(); ++n) {
        hits += static_cast<int>(dbsom->NodeRecords()[n].size());
        keys += static_cast<int>(dbsom->NodeKeys()[n].size());
    }
    Check(hits == Banks, "not every bank lies on a neuron");
    Check(keys == Banks, "not every bank's key is kept");
    Check(view->visualizer()->Values().size() == static_cast<std::size_t>(map->NodeCount()),
          "the view did not draw the computed plane");
    Check(view->isVisible(), "the window with the view is not shown");

    // The enumerations by name, through the meta-object system.
    Check(map->property("GridType").toString() == QLatin1String("gtHexagonal"), "GridType does not read as gtHexagonal");
    Check(QMetaEnum::fromType<TTrainType>().valueToKey(ttBackProportional) == QByteArray("ttBackProportional"),
          "TTrainType has no names");
    Check(QVariant::fromValue(vmAvg).toString() == QLatin1String("vmAvg"), "TVisualizeMode has no names");
    Finish();
}

/// Waits, from the event loop, for the example's window and its trainer.
void WatchTheExample()
{
    SarnovelTrainer* trainer = nullptr;
    SarnovelMapView* view = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!trainer)
            trainer = w->findChild<SarnovelTrainer*>();
        if (!view)
            view = w->findChild<SarnovelMapView*>();
    }
    if (!trainer || !view) {
        Check(false, "the example shows no window with a map view and a trainer");
        return Finish();
    }
    if (!trainer->isRunning())
        return CheckTrainedMap(view);
    QObject::connect(trainer, &SarnovelTrainer::finished, view, [view] { CheckTrainedMap(view); });
    QObject::connect(trainer, &SarnovelTrainer::cancelled, view, [] {
        Check(false, "the training was cancelled");
        Finish();
    });
    QObject::connect(trainer, &SarnovelTrainer::failed, view, [](const QString& message) {
        std::fprintf(stderr, "consumer: the training failed: %s\n", qPrintable(message));
        ++failures;
        Finish();
    });
}

/// Runs as the example's QApplication is made, before its main goes on.
void StartChecks()
{
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || !MakeBanks(args.at(1))) {
        std::fprintf(stderr, "consumer: cannot write the bank table (usage: consumer DATABASE.sqlite)\n");
        std::exit(1);
    }
    // The first pass of the event loop comes after the example has set up
    // its window and started the training.
    QTimer::singleShot(0, &WatchTheExample);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartChecks)
