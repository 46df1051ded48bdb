#pragma once
// Command line of the sarnovel tool: the three commands, their options and
// the checks that every value gets before anything is opened or written.

#include "DBtoSOM.h"
#include "Nulls.h"
#include "Scaling.h"
#include "SysUtils.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

/// A command line that cannot be used: unknown option, missing or unparsable
/// value, value out of range. The tool prints the message and exits with 2.
class EUsageError : public Exception {
public:
    using Exception::Exception;
};

enum class TToolCommand { Help, Version, Train, Map, Cell };

/// The colours of the figures: the display control's own colour scale
/// ("spec"), viridis, cividis or grey.
enum class TFigurePalette { Spec, Viridis, Cividis, Gray };

/// Everything the command line says. A setting left out stays empty
/// (std::nullopt) so that the components' own defaults apply.
struct TToolOptions {
    TToolCommand Command = TToolCommand::Help;
    /// For Help: the command whose options to show (Help: the overview).
    TToolCommand HelpCommand = TToolCommand::Help;

    // Where the records come from: exactly one of each pair.
    QString Database; ///< an SQLite file
    QString Alias;    ///< a registered database alias
    QString Sql;      ///< SQL text
    QString Table;    ///< a table name, quoted as an identifier

    std::optional<QStringList> Fields;
    std::optional<QString> Key;

    std::optional<int> XDim;
    std::optional<int> YDim;
    std::optional<TGridType> GridType;
    /// --size auto: the sides from the records (see AutoMapSize).
    bool SizeAuto = false;
    bool Normalized = false;
    std::optional<TInitType> InitializeType;
    std::optional<TTrainType> TrainType;
    std::optional<double> TrainRateInit, TrainRateEnd;
    std::optional<double> NeighborhoodInit, NeighborhoodEnd;
    std::optional<int> TrainEpoch;
    std::optional<int> EpochCounter;
    std::optional<int> NumberOfClusters;
    /// --clusters auto: the number chosen by the Davies-Bouldin index
    /// (NumberOfClusters stays empty).
    bool ClustersAuto = false;
    /// --restarts: c-means runs over the neurons, the best one kept.
    int ClusterRestarts = 1;
    /// --auto: the choices it made for the options not given, in the words
    /// of those options ("--size auto", "--scale z", ...), to be said before
    /// the run; RadiusAuto: the radius goes from half the map's larger side
    /// to 1 once the size is known.
    bool Auto = false;
    QStringList AutoChoices;
    bool RadiusAuto = false;
    std::optional<TVisualizeMode> VisualizeMode;
    std::uint32_t Seed = 0;

    QString SaveMap, SaveSettings, Report;
    QString LoadMap, LoadSettings;
    /// The model file: written by train, read by map and cell in place of
    /// the map, settings and scaling files.
    QString SaveModel, Model;
    int X = 0, Y = 0;
    std::optional<QStringList> Columns;
    bool Quiet = false;
    /// --stream: map reads and maps the records batch by batch, never all
    /// at once; train counts the records, fetches only those the training
    /// draws and writes the map and settings streams (no per-record outputs).
    bool Stream = false;
    /// --stream-above N: train (a --table) and map (an SQLite --table) run
    /// as with --stream when the table holds more than N records and no
    /// option asks for what --stream does not give; 0: never.
    std::int64_t StreamAbove = 10000000;

    /// Pictures of the map: the folder (empty: none), the whole-pixel
    /// enlargement and the grey scale instead of the colour scale.
    QString Planes;
    int Zoom = 1;
    bool Gray = false;

    /// Figures for reports (the folder, empty: none) and their palette; the
    /// interactive page (empty: none) and the columns it lists per record.
    QString Figures;
    TFigurePalette Palette = TFigurePalette::Spec;
    QString Html;
    std::optional<QStringList> HtmlColumns;

    /// What a NULL input value does; how the input fields are scaled, and
    /// the files that keep that scaling.
    TNullPolicy Nulls = TNullPolicy::Zero;
    bool NullsGiven = false;
    TScaleMethod Scale = TScaleMethod::None;
    bool ScaleGiven = false;
    QString SaveScaling, LoadScaling;

    /// The result of every record (CSV file, database table) and of every
    /// neuron; cell's listing into a file instead of stdout.
    QString Assignments, WriteTable, Codebook, Output;
    /// cell only: the table --write-table wrote, whose rows say the cell of
    /// each record, so that none is mapped again.
    QString FromTable;
    bool Replace = false;
    /// map only: the table the server writes when it maps the records itself.
    QString InDatabase;

    /// The SELECT that the data options ask for: the --sql text as given, or
    /// every column of the --table, its name quoted as an SQL identifier.
    QString SelectText() const;
};

/// Parses the arguments after the program name. Raises EUsageError with one
/// line naming the option and the value for every fault: an unknown command
/// or option, an option the command does not take, an option given twice, a
/// missing or unparsable value, a value out of range, a required option left
/// out, two options that exclude each other, an output file named twice or
/// also named as an input, --model with --load-map, --load-settings or
/// --load-scaling, --zoom without --planes or --figures, --gray without
/// --planes, --palette without --figures, --html-columns without --html, --replace
/// without --write-table, a --write-table naming the table the records come
/// from. "--help" anywhere, or "help [COMMAND]", gives Help; "--version"
/// gives Version.
TToolOptions ParseToolOptions(const QStringList& arguments);

/// The check of ParseToolOptions that no output file is named twice or also
/// as an input, for options made otherwise; raises its EUsageError.
void CheckDistinctToolFiles(const TToolOptions& options);

/// Why `train --stream` cannot run with these options (the message of its
/// refusal, exit status 2), or empty when it can.
QString TrainStreamRefusal(const TToolOptions& options);

/// The usage text printed by `sarnovel --help`: every command in short.
QString ToolUsage();

/// The help of one command: its use, then every option it takes, grouped
/// (data, map, schedule, outputs), each with one line of explanation and
/// its default.
QString ToolCommandHelp(TToolCommand command);

/// The names of the options a command takes, as the help lists them.
QStringList ToolOptionNames(TToolCommand command);

/// "sarnovel VERSION".
QString ToolVersion();

/// Where an output file lands: its folder with every link resolved, then
/// its own name, since a link at that name is replaced and not followed.
QString WrittenFilePlace(const QString& path);
/// Where an input file is read: every link followed.
QString ReadFilePlace(const QString& path);
