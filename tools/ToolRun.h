#pragma once
// A train or map run of the tool in its steps, so that a program (the
// explorer) can train and map on a worker thread between them and write the
// tool's outputs afterwards, as often as it likes, with the tool's own code.

#include "DBtoSOM.h"
#include "MapPlanes.h"
#include "Options.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>

/// One run. `sarnovel train` is Prepare, Train (with its progress line),
/// Compute, Computed and WriteOutputs; `sarnovel map` the same without Train.
class TToolRun {
public:
    /// train (options.Command Train): checks the options, opens the records,
    /// applies the NULL policy and the scaling, chooses the size, builds the
    /// map and the database map with every setting and sets RandSeed, exactly
    /// as `sarnovel train` does before its first step. map (Command Map, with
    /// --model or --load-map and --load-settings): opens the records and
    /// loads the map as `sarnovel map` does before it maps. Prints nothing;
    /// raises what the tool raises up to there (EUsageError where the tool
    /// exits with 2). Streamed and in-database runs are refused.
    static std::unique_ptr<TToolRun> Prepare(const TToolOptions& options);
    virtual ~TToolRun();

    const TToolOptions& Options() const;
    /// train: ready to Train, then Compute; map: ready to Compute.
    TDBSOM& DBSOM();
    /// The records as read (not scaled), in the order of DBSOM's dataset:
    /// record r of its NodeRecords is row r here.
    TDataSet* Records();
    /// What the tool says before the first step, each line without its
    /// "sarnovel: ": AutoChoices the lines it leaves out with --quiet, the
    /// --auto choices in the words of their options ("auto: --size auto
    /// --scale z ...") and the size line of --size auto; Warnings those it
    /// always says ("warning: ...").
    QStringList AutoChoices() const;
    QStringList Warnings() const;

    /// After Compute (and Train before it; cancelled: the training stopped
    /// before its last step): the checks of the trained weights and of the
    /// fit, and the choice of clusters (--clusters auto), as the tool makes
    /// them, saying nothing. Raises the tool's messages. Once per run.
    void Computed(bool cancelled);

    /// Writes the outputs that `outputs` names (SaveModel, SaveMap,
    /// SaveSettings, Report, Assignments, WriteTable with Replace, Codebook,
    /// Figures with Palette and Zoom, Html with HtmlColumns; every other
    /// member is ignored; a map run saves no map, settings or model), all
    /// of them or none, with the same bytes as the tool's run with those
    /// options. Makes the tool's checks of them first (files, the table,
    /// the page's columns, the figures' size) and raises its messages.
    void WriteOutputs(const TToolOptions& outputs);
    /// The report's object, as --report writes it (after Computed).
    QJsonObject Report();
    /// Every plane, in the fields' own units (after Computed).
    const TMapPlanes& Planes();

protected:
    TToolRun();

private:
    friend struct TToolRunAccess;
    struct TState;
    std::unique_ptr<TState> d;
};

/// The options `--auto` makes of `given` (its data options, fields and key),
/// with every choice explicit: XDim and YDim from the records as --size auto
/// chooses them, InitializeType pca, Scale z, Nulls skip, ClustersAuto,
/// ClusterRestarts 10, the radius from half the larger side to 1, and the
/// components' defaults for every other training setting. As with --auto,
/// what `given` sets stays as given (a ClusterRestarts of 1 counts as not
/// given). Training with them gives the same map as `sarnovel train --auto`
/// with `given`, and the same model file but for its time. Opens the
/// records to choose the size; raises the tool's messages.
TToolOptions ToolAutoOptions(const TToolOptions& given);
