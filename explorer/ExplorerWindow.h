#pragma once
// The main window of Sarnovel Explorer: a source (an SQLite file or an
// alias, a table or a SELECT), its fields, the training settings, a training
// run on a worker thread, the planes of the trained map and its report, the
// model file and the tool's exports.

#include "Options.h"
#include "SourceFields.h"

#include <QMainWindow>
#include <QStringList>

#include <memory>

class PlaneBrowser;
class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;
class SarnovelTrainer;
class TToolRun;

class ExplorerWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit ExplorerWindow(QWidget* parent = nullptr);
    ~ExplorerWindow() override;

    /// Errors go to a message box (the default) or, in batch mode, only to
    /// lastError and errorShown (a run from the command line, nobody there
    /// to close a box).
    void setBatchMode(bool batch);
    /// The message of the last error shown ("" before any).
    QString lastError() const;

    // The source. Each returns false, showing the error, when it fails;
    // what was open before stays open then.
    bool openDatabase(const QString& file);
    bool openAlias(const QString& alias);
    /// The tables and views of the open database, sorted.
    QStringList tables() const;
    bool selectTable(const QString& table);
    bool selectQuery(const QString& sql);
    /// The data options of the current source (no fields yet).
    const TToolOptions& source() const;
    bool hasSource() const;
    const TSourceFields& sourceFields() const;
    /// The databases opened from files, the latest first (at most 8).
    QStringList recentDatabases() const;

    // The fields to train on and the key.
    QStringList trainFields() const;
    /// Ticks exactly these fields; false, changing nothing, for a name that
    /// is no numeric field of the source.
    bool setTrainFields(const QStringList& fields);
    /// The key field ("" for none).
    QString keyField() const;
    bool setKeyField(const QString& field);

    /// Fills the settings with the tool's automatic choices for the ticked
    /// fields and the key.
    bool applyAutomaticChoices();
    /// The training run the window would start: the source, fields, key and
    /// every setting, as `sarnovel train` with those options written out.
    TToolOptions trainOptions() const;

    // Training.
    bool startTraining();
    void cancelTraining();
    bool isTraining() const;
    /// The run whose map is shown (nil before the first).
    TToolRun* run() const;
    PlaneBrowser* planeBrowser() const;
    /// The report pane's text.
    QString reportText() const;

    // The model and the exports, each through the tool's code, so the bytes
    // are the tool's.
    bool saveModel(const QString& file);
    bool openModel(const QString& file);
    bool exportAssignments(const QString& file);
    bool exportTable(const QString& name, bool replace);
    /// Whether a table or view of that name exists in the source's database.
    bool tableExists(const QString& name) const;
    bool exportFigures(const QString& folder);
    bool exportHtml(const QString& file);

signals:
    void sourceChanged();
    /// After each training step: the steps done so far and the step's correction.
    void trainingProgress(int steps, double correction);
    void trainingFinished();
    void trainingCancelled();
    void trainingFailed(const QString& message);
    void errorShown(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fBuildMenus();
    QWidget* fBuildSourcePane();
    QWidget* fBuildSettingsPane();
    void fSetTabOrder();
    void fShowError(const QString& message);
    bool fOpenSource(const TToolOptions& source);
    void fFillFields();
    void fFillKeys(const QString& keep);
    void fFieldsChanged();
    void fUpdateEnabled();
    /// Shows the run's map and report; the run becomes the one shown.
    void fShow(std::unique_ptr<TToolRun> run);
    void fRememberDatabase(const QString& file);
    void fFillRecent();
    void fTrainingEnded();
    bool fWriteOutputs(const TToolOptions& outputs, const QString& done);

    void fActOpenDatabase();
    void fActOpenAlias();
    void fActOpenModel();
    void fActSaveModel();
    void fActExportAssignments();
    void fActExportTable();
    void fActExportFigures();
    void fActExportHtml();

    bool FBatch = false;
    QString FLastError;
    TToolOptions FSource;
    bool FHasSource = false;
    QString FDatabaseAlias; ///< the alias the tables are listed through
    TSourceFields FFields;
    bool FFilling = false;

    std::unique_ptr<TToolRun> FRun;
    std::unique_ptr<TToolRun> FPending;
    SarnovelTrainer* FTrainer = nullptr;

    // Menus and actions.
    QMenu* FRecentMenu = nullptr;
    QAction* FActOpenDatabase = nullptr;
    QAction* FActOpenAlias = nullptr;
    QAction* FActOpenModel = nullptr;
    QAction* FActSaveModel = nullptr;
    QAction* FActQuit = nullptr;
    QAction* FActTrain = nullptr;
    QAction* FActCancel = nullptr;
    QAction* FActAuto = nullptr;
    QAction* FActExportAssignments = nullptr;
    QAction* FActExportTable = nullptr;
    QAction* FActExportFigures = nullptr;
    QAction* FActExportHtml = nullptr;

    // Source and fields.
    QLabel* FSourceLabel = nullptr;
    QComboBox* FTables = nullptr;
    QPlainTextEdit* FQuery = nullptr;
    QPushButton* FRunQuery = nullptr;
    QTableWidget* FFieldTable = nullptr;
    QComboBox* FKey = nullptr;

    // Settings.
    QSpinBox* FXDim = nullptr;
    QSpinBox* FYDim = nullptr;
    QComboBox* FGrid = nullptr;
    QComboBox* FInit = nullptr;
    QComboBox* FScale = nullptr;
    QComboBox* FNulls = nullptr;
    QComboBox* FSchedule = nullptr;
    QDoubleSpinBox* FRateInit = nullptr;
    QDoubleSpinBox* FRateEnd = nullptr;
    QDoubleSpinBox* FRadiusInit = nullptr;
    QDoubleSpinBox* FRadiusEnd = nullptr;
    QSpinBox* FTrainEpoch = nullptr;
    QSpinBox* FEpochs = nullptr;
    QSpinBox* FClusters = nullptr;
    QSpinBox* FRestarts = nullptr;
    QLineEdit* FSeed = nullptr;
    QPushButton* FAutoButton = nullptr;
    QWidget* FSettingsBox = nullptr;
    QWidget* FSourceBox = nullptr;

    // The run.
    QPushButton* FTrainButton = nullptr;
    QPushButton* FCancelButton = nullptr;
    QProgressBar* FProgress = nullptr;
    QLabel* FEpochLabel = nullptr;
    QTabWidget* FTabs = nullptr;
    PlaneBrowser* FBrowser = nullptr;
    QPlainTextEdit* FReport = nullptr;
};

/// Installs the explorer's translation for the default locale (QLocale(),
/// the system's unless QLocale::setDefault changed it), and Qt's own for the
/// standard dialogs when it is there. Returns whether the explorer's own was
/// found (English needs none).
bool InstallExplorerTranslation(QObject* parent);
