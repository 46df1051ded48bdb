#pragma once
// The pieces that the tool's train and map runs are made of, shared by the
// commands (Commands.cpp) and the run in steps (ToolRun.cpp). Internal to
// the tool.

#include "Assignments.h"
#include "MapPlanes.h"
#include "Nulls.h"
#include "Options.h"
#include "Report.h"
#include "Scaling.h"

#include "DBtoSOM.h"
#include "SOMModel.h"
#include "SOMPca.h"

#include <QByteArray>
#include <QDir>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TOutputFiles;

namespace ToolSteps {

/// How the neurons were clustered, for the report and the stderr line.
struct TClusterChoice {
    bool Auto = false;
    int Restarts = 1;
    int Low = 2, High = 0;
    std::vector<double> Indexes; ///< Davies-Bouldin of k = Low .. High
    int Chosen = 0;
    double Objective = 0.0;
};

/// The records of a run: as read (with --nulls skip, without the records
/// holding a NULL) and as the components see them (scaled when asked).
struct TRunData {
    TDataSet* Source = nullptr;
    TDataSet* Data = nullptr;
    TNullFacts Nulls;
    TScaling Scaling;
    /// Said on stderr once every check has passed, before the work starts.
    QStringList Warnings;
    /// The table of --write-table, as checked before the work starts.
    TTableTarget Target;
};

/// A model file and the scaling it holds, as the run uses them.
struct TModelRun {
    TSOMModel Model;
    TScaling Scaling;
};

/// A --planes folder the run made goes again when the run fails.
class TMadeFolder {
public:
    explicit TMadeFolder(const QString& dir, bool made) : FDir(made ? dir : QString()) {}
    ~TMadeFolder()
    {
        if (!FDir.isEmpty())
            QDir().rmdir(FDir);
    }
    void Keep() { FDir.clear(); }
    TMadeFolder(const TMadeFolder&) = delete;
    TMadeFolder& operator=(const TMadeFolder&) = delete;

private:
    QString FDir;
};

/// The planes of a computed map in the fields' own units, collected on
/// first use: the figures and the page share them.
class TSharedPlanes {
public:
    TSharedPlanes(TDBSOM& dbsom, const TScaling& scaling) : FDBSOM(dbsom), FScaling(scaling) {}
    const TMapPlanes& Get()
    {
        if (!FPlanes)
            FPlanes = CollectMapPlanes(FDBSOM, FScaling);
        return *FPlanes;
    }

private:
    TDBSOM& FDBSOM;
    const TScaling& FScaling;
    std::optional<TMapPlanes> FPlanes;
};

/// What a saved map and settings give a database map, before Compute.
struct TLoaded {
    TComponent Owner;
    TDataSet* Data = nullptr;
    TRunData Run;
    std::unique_ptr<TDBSOM> DBSOM;
};

/// The size --size auto chose and what it chose it from.
struct TAutoSize {
    TSOMPca Pca;
    TSOMapSize Size;
};

void checkClusters(int clusters, int nodes, bool given);
void checkAutoClusters(const TToolOptions& o, int nodes);
TClusterChoice chooseClusters(const TToolOptions& o, TDBSOM& dbsom, QString* said = nullptr);
void addClusterFacts(QJsonObject& report, const TClusterChoice& c);
void addRangeWarning(TRunData& d, const TToolOptions& o, const QStringList& fields);
void printWarnings(const QStringList& messages);
TRunData prepareData(const TToolOptions& o, TComponent* owner, const QStringList& fields, const QString& key,
                     const TSOMap* loaded = nullptr, const TModelRun* model = nullptr);
void checkTrainedWeights(TDBSOM& dbsom);
void checkFit(TDBSOM& dbsom, const TRunData& d, const TMapQuality* quality, qint64 firstRecord = 0);
void addRunFacts(QJsonObject& report, const TToolOptions& o, const TRunData& d);
QStringList writtenNames(const TToolOptions& o);
void printSummary(const char* command, TDBSOM& dbsom, const TRunData& d, TNullPolicy nulls,
                  const TMapQuality& quality, const QStringList& written);
void checkAssignmentKey(const TToolOptions& o, const QString& key);
void checkRecordOutputs(const TToolOptions& o, const QString& key, TRunData& d);
void keepFitFor(const TToolOptions& o, TDBSOM& dbsom);
void addRecordOutputs(TOutputFiles& outputs, const TToolOptions& o, TDBSOM& dbsom, const TRunData& d);
void checkHtmlColumns(const TToolOptions& o, const TRunData& d);
QByteArray htmlPage(const char* command, const TToolOptions& o, TDBSOM& dbsom, const TRunData& d,
                    const TMapPlanes& planes, const QJsonObject& report);
void loadSavedMap(TLoaded& loaded, const TToolOptions& o, std::optional<int> clusters,
                  const TModelRun* model = nullptr);
void checkPlaneFiles(const TToolOptions& o, const QStringList& fields);
void checkFigureFiles(const TToolOptions& o, const QStringList& fields);
int clusterBound(const TToolOptions& o, int clusters, int nodes);
TVisualizeType planesScale(const TToolOptions& o);
QByteArray modelBytes(const TToolOptions& o, TDBSOM& dbsom, const QByteArray& mapStream, const TRunData& run,
                      int clusters, const TMapQuality& quality, bool cancelled);
TModelRun readModel(const TToolOptions& o);
TToolOptions modelOptions(const TToolOptions& o, const TSOMModel& m);
TAutoSize chooseSize(const TToolOptions& o, TDataSet* data);
QString sizeLine(const TAutoSize& a, const TSOMap& map);
QJsonObject sizeReport(const TAutoSize& a, const TSOMap& map);
QStringList setUpTraining(const TToolOptions& o, TDBSOM& dbsom, int clusters);
bool trainWithProgress(const TToolOptions& o, TDBSOM& dbsom, const std::function<void()>& before);

/// The in-memory runs of train and map (not --stream, not --in-database),
/// made of the steps of TToolRun.
int RunTrainInMemory(const TToolOptions& o);
int RunMapInMemory(const TToolOptions& given);

} // namespace ToolSteps
