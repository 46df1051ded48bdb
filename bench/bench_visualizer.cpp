// Timing of the display control on a 100 x 100 hexagonal map (a bitmap of
// 2 010 x 1 505 pixels) shown in 800 x 600 controls.
//
// Visualizer/Compute: TSOMVisualizer::Compute of the U-matrix: the value
// image, all 10 000 hexagons drawn into the bitmap, one paint.
// Visualizer/Redraw: the VisualizeType writer: the 10 000 hexagons drawn
// again and one paint, without fetching the image.
// Visualizer/Paint: one paint of a control: the stretch, the mark, no labels.
// Visualizer/Select: selecting a cell of the database map with four
// registered controls; no cell is drawn (checked before the timing: the
// bitmaps' canvases see no drawing), each control stretches its bitmap once.
#include "BenchSupport.h"
#include "DBtoSOM.h"
#include "db/Query.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kSide = 100;

/// A computed database map of a 100 x 100 hexagonal map (random weights)
/// over 2 000 generated records of three fields, with four controls.
struct Scene {
    Scene()
    {
        const QString file = dir.filePath(QStringLiteral("vis.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("vis-fill"));
            db.setDatabaseName(file);
            db.open();
            QSqlQuery q(db);
            q.exec(QStringLiteral("CREATE TABLE t (id INTEGER, f0 REAL, f1 REAL, f2 REAL)"));
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO t VALUES (?, ?, ?, ?)"));
            for (int i = 0; i < 2000; ++i) {
                q.addBindValue(i + 1);
                q.addBindValue(Random() - 0.5);
                q.addBindValue(Random() - 0.5);
                q.addBindValue(Random() - 0.5);
                q.exec();
            }
            db.commit();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("vis-fill"));
        RegisterBenchAlias(QStringLiteral("visbench"), file);

        query = std::make_unique<TQuery>();
        query->setDatabaseName(QStringLiteral("visbench"));
        query->SQL().Add(QStringLiteral("SELECT * FROM t"));
        query->Open();
        auto* map = new TSOMap(nullptr);
        map->setXDim(kSide);
        map->setYDim(kSide);
        map->setInputDim(3);
        map->setGridType(gtHexagonal);
        som.setSOMap(map);
        som.setDataSet(query.get());
        som.setInputFieldNames({QStringLiteral("f0"), QStringLiteral("f1"), QStringLiteral("f2")});
        som.setNumberOfClusters(2);
        const QString planes[] = {QStringLiteral("UMatrix"), QStringLiteral("HitMap"), QStringLiteral("Clusters"),
                                  QStringLiteral("f0")};
        for (const QString& plane : planes) {
            auto control = std::make_unique<TSOMVisualizer>();
            control->SetBounds(0, 0, 800, 600);
            control->setDataField(plane);
            control->setVisualizeType(vtColor);
            control->setDBSOM(&som);
            controls.push_back(std::move(control));
        }
        som.Compute();
    }

    QTemporaryDir dir;
    std::unique_ptr<TQuery> query;
    TDBSOM som; // frees the map
    std::vector<std::unique_ptr<TSOMVisualizer>> controls;
};

Scene* gScene = nullptr;

void BM_Compute(benchmark::State& state)
{
    TSOMVisualizer& control = *gScene->controls[0];
    for (auto _ : state)
        control.Compute();
    state.counters["cells"] = kSide * kSide;
}

void BM_Redraw(benchmark::State& state)
{
    TSOMVisualizer& control = *gScene->controls[0];
    for (auto _ : state)
        control.setVisualizeType(vtColor);
}

void BM_Paint(benchmark::State& state)
{
    TSOMVisualizer& control = *gScene->controls[0];
    for (auto _ : state)
        control.Paint();
}

void BM_Select(benchmark::State& state)
{
    int x = 0;
    for (auto _ : state) {
        x = (x + 37) % kSide;
        gScene->som.setVizSelX(x);
    }
    state.counters["controls"] = static_cast<double>(gScene->controls.size());
}

/// Selecting must not touch any bitmap; stops the program if it does.
void CheckSelectionDrawsNoCell()
{
    int drawings = 0;
    for (auto& control : gScene->controls)
        control->Bitmap().Canvas().OnChange = [&drawings](TObject*) { ++drawings; };
    gScene->som.setVizSelX(5);
    gScene->som.setVizSelY(7);
    for (auto& control : gScene->controls)
        control->Bitmap().Canvas().OnChange = nullptr;
    if (drawings != 0) {
        std::fprintf(stderr, "a selection drew %d times into the bitmaps\n", drawings);
        std::exit(1);
    }
}

} // namespace

BENCHMARK(BM_Compute)->Name("Visualizer/Compute")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Redraw)->Name("Visualizer/Redraw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint)->Name("Visualizer/Paint")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Select)->Name("Visualizer/Select")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::unique_ptr<Scene> scene;
    return RunBenchmarks(argc, argv, [&] {
        scene = std::make_unique<Scene>();
        gScene = scene.get();
        CheckSelectionDrawsNoCell();
    });
}
