/*
 * Ties the whole program together in one window: a source of records, the training settings, the
 * run itself, and the planes, report and exports of the result. openDatabase or openAlias fixes
 * the connection, selectTable or selectQuery the records, ticked fields the input, and
 * startTraining prepares a run in FPending that the trainer works on. When it finishes, the run
 * passes to fShow and becomes FRun, which the planes and exports use. Until then the map shown
 * before stays in place. Errors go through fShowError, and fUpdateEnabled derives from this state
 * what the user may press.
 */
#include "ExplorerWindow.h"

#include "Commands.h"
#include "PlaneBrowser.h"
#include "ToolRun.h"
#include "db/Aliases.h"
#include "qt/SarnovelTrainer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

constexpr int MaxRecent = 8;
const char* const RecentKey = "recentDatabases";

// The columns of the fields table.
enum { ColName, ColType, ColNulls, ColMin, ColMax, ColumnCount };

// A value that the box does not hold leaves the current choice as it was.
void selectData(QComboBox* box, int value)
{
    const int i = box->findData(value);
    if (i >= 0)
        box->setCurrentIndex(i);
}

// With nothing chosen the data is invalid and toInt gives 0.
int currentData(const QComboBox* box)
{
    return box->currentData().toInt();
}

} // namespace

ExplorerWindow::ExplorerWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(tr("Sarnovel Explorer"));
    FTrainer = new SarnovelTrainer(this);

    // The menus come first because fFillRecent needs FRecentMenu; fUpdateEnabled touches actions,
    // panes and buttons alike and so has to wait until the end of the constructor.
    fBuildMenus();

    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 4, 4);
    FSourceBox = fBuildSourcePane();
    leftLayout->addWidget(FSourceBox, 3);
    FSettingsBox = fBuildSettingsPane();
    leftLayout->addWidget(FSettingsBox, 2);

    auto* runRow = new QHBoxLayout;
    FTrainButton = new QPushButton(tr("Train"));
    FTrainButton->setObjectName(QStringLiteral("trainButton"));
    FTrainButton->setToolTip(tr("Train a map with these settings and show its planes (Ctrl+R)"));
    FCancelButton = new QPushButton(tr("Cancel"));
    FCancelButton->setObjectName(QStringLiteral("cancelButton"));
    FCancelButton->setToolTip(tr("Stop the training after its current step; the map shown stays as it was (Esc)"));
    runRow->addWidget(FTrainButton);
    runRow->addWidget(FCancelButton);
    leftLayout->addLayout(runRow);
    FProgress = new QProgressBar;
    FProgress->setObjectName(QStringLiteral("progressBar"));
    // A range of 0..0 would turn the bar into a moving busy indicator, so an idle bar gets 0..1.
    FProgress->setRange(0, 1);
    FProgress->setValue(0);
    leftLayout->addWidget(FProgress);
    FEpochLabel = new QLabel(tr("No training yet"));
    FEpochLabel->setObjectName(QStringLiteral("epochLabel"));
    leftLayout->addWidget(FEpochLabel);

    auto* leftScroll = new QScrollArea;
    leftScroll->setObjectName(QStringLiteral("sourceAndSettings"));
    leftScroll->setWidget(left);
    leftScroll->setWidgetResizable(true);
    // As wide as the panes ask, in whatever language their captions are, so
    // that no sideways scroll bar hides the progress bar.
    leftScroll->setMinimumWidth(std::max(430, left->sizeHint().width() + leftScroll->verticalScrollBar()->sizeHint().width()
                                                  + 2 * leftScroll->frameWidth()));

    FTabs = new QTabWidget;
    FBrowser = new PlaneBrowser;
    FTabs->addTab(FBrowser, tr("&Planes"));
    FReport = new QPlainTextEdit;
    FReport->setObjectName(QStringLiteral("report"));
    FReport->setReadOnly(true);
    FReport->setPlaceholderText(tr("The settings and the fit of the trained map appear here."));
    FTabs->addTab(FReport, tr("Repor&t"));

    auto* splitter = new QSplitter;
    splitter->addWidget(leftScroll);
    splitter->addWidget(FTabs);
    // The left pane keeps its width when the window grows; the extra space goes to the tabs.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
    statusBar()->showMessage(tr("Open a database to begin (Ctrl+O)"));

    connect(FTrainButton, &QPushButton::clicked, this, &ExplorerWindow::startTraining);
    connect(FCancelButton, &QPushButton::clicked, this, &ExplorerWindow::cancelTraining);
    // The bar's maximum is the epoch count that startTraining set, so the label takes its total
    // from there: with 500 epochs the first report, epoch 0, reads as 1 of 500.
    connect(FTrainer, &SarnovelTrainer::progress, this, [this](int epoch, double correction) {
        // Epoch numbers the step just done from 0; the bar counts the steps.
        const int done = epoch + 1;
        FProgress->setValue(done);
        FEpochLabel->setText(tr("Epoch %1 of %2, correction %3")
                                 .arg(done)
                                 .arg(FProgress->maximum())
                                 .arg(QString::number(correction, 'f', 5)));
        emit trainingProgress(done, correction);
    });
    connect(FTrainer, &SarnovelTrainer::finished, this, [this] {
        // The run leaves FPending before anything can fail. If Computed raises, the run is freed
        // with this local and FRun still holds the map shown before.
        std::unique_ptr<TToolRun> trained = std::move(FPending);
        try {
            trained->Computed(false);
        } catch (const std::exception& e) {
            fTrainingEnded();
            const QString message = QString::fromUtf8(e.what());
            fShowError(message);
            emit trainingFailed(message);
            return;
        }
        // The new map is in place and the controls are enabled again before the signal goes out,
        // so a receiver can use run() or start another training at once.
        fShow(std::move(trained));
        fTrainingEnded();
        statusBar()->showMessage(tr("Trained"));
        emit trainingFinished();
    });
    connect(FTrainer, &SarnovelTrainer::cancelled, this, [this] {
        // The run owns the map that was being trained, so it may go only now that the trainer has
        // reported its end. The map on show belongs to FRun and is not touched.
        FPending.reset();
        fTrainingEnded();
        FEpochLabel->setText(tr("Training cancelled"));
        statusBar()->showMessage(tr("Training cancelled"));
        emit trainingCancelled();
    });
    connect(FTrainer, &SarnovelTrainer::failed, this, [this](const QString& message) {
        FPending.reset();
        fTrainingEnded();
        fShowError(message);
        emit trainingFailed(message);
    });

    fFillRecent();
    fSetTabOrder();
    fUpdateEnabled();
    resize(1440, 1000);
}

ExplorerWindow::~ExplorerWindow()
{
    // The trainer waits for its worker; only then may the run go.
    delete FTrainer;
    FTrainer = nullptr;
    // Members are destroyed before the base class deletes the child widgets, so the browser would
    // outlive the map in FRun. Clearing it here makes it let go in time.
    FBrowser->clear();
}

void ExplorerWindow::fBuildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    // The action FActOpenDatabase and the method fActOpenDatabase differ only in the case of their
    // first letter; the other dialog actions are named the same way.
    FActOpenDatabase = file->addAction(tr("&Open database..."), this, &ExplorerWindow::fActOpenDatabase);
    FActOpenDatabase->setShortcut(QKeySequence::Open);
    FRecentMenu = file->addMenu(tr("&Recent"));
    FActOpenAlias = file->addAction(tr("Open &alias..."), this, &ExplorerWindow::fActOpenAlias);
    FActOpenAlias->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    file->addSeparator();
    FActOpenModel = file->addAction(tr("Open &model..."), this, &ExplorerWindow::fActOpenModel);
    FActOpenModel->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    FActSaveModel = file->addAction(tr("&Save model..."), this, &ExplorerWindow::fActSaveModel);
    FActSaveModel->setShortcut(QKeySequence::Save);
    file->addSeparator();
    // Quit closes the window rather than ending the application, so closeEvent gets to cancel a
    // running training.
    FActQuit = file->addAction(tr("&Quit"), this, &QWidget::close);
    FActQuit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* train = menuBar()->addMenu(tr("&Map"));
    FActTrain = train->addAction(tr("&Train"), this, &ExplorerWindow::startTraining);
    FActTrain->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    FActCancel = train->addAction(tr("&Cancel training"), this, &ExplorerWindow::cancelTraining);
    // A disabled action ignores its shortcut, so Esc acts here only while fUpdateEnabled has the
    // action on, which is during training.
    FActCancel->setShortcut(QKeySequence(Qt::Key_Escape));
    FActAuto = train->addAction(tr("&Automatic choices"), this, &ExplorerWindow::applyAutomaticChoices);
    FActAuto->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));

    QMenu* exports = menuBar()->addMenu(tr("E&xport"));
    FActExportAssignments = exports->addAction(tr("&Assignments (CSV)..."), this, &ExplorerWindow::fActExportAssignments);
    FActExportAssignments->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    FActExportTable = exports->addAction(tr("Write &table..."), this, &ExplorerWindow::fActExportTable);
    FActExportTable->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    FActExportFigures = exports->addAction(tr("&Figures..."), this, &ExplorerWindow::fActExportFigures);
    FActExportFigures->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    FActExportHtml = exports->addAction(tr("&HTML page..."), this, &ExplorerWindow::fActExportHtml);
    FActExportHtml->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    for (auto [action, name] : {std::pair{FActOpenDatabase, "openDatabase"}, {FActOpenAlias, "openAlias"},
                                 {FActOpenModel, "openModel"}, {FActSaveModel, "saveModel"}, {FActQuit, "quit"},
                                 {FActTrain, "train"}, {FActCancel, "cancelTraining"}, {FActAuto, "automaticChoices"},
                                 {FActExportAssignments, "exportAssignments"}, {FActExportTable, "exportTable"},
                                 {FActExportFigures, "exportFigures"}, {FActExportHtml, "exportHtml"}})
        action->setObjectName(QLatin1String(name));
}

QWidget* ExplorerWindow::fBuildSourcePane()
{
    auto* box = new QGroupBox(tr("Source"));
    auto* layout = new QVBoxLayout(box);
    FSourceLabel = new QLabel(tr("No database open"));
    FSourceLabel->setObjectName(QStringLiteral("sourceLabel"));
    FSourceLabel->setWordWrap(true);
    layout->addWidget(FSourceLabel);

    auto* tableRow = new QHBoxLayout;
    auto* tableLabel = new QLabel(tr("Ta&ble:"));
    FTables = new QComboBox;
    FTables->setObjectName(QStringLiteral("tables"));
    FTables->setToolTip(tr("every column of this table (the name is quoted, never read as SQL)"));
    tableLabel->setBuddy(FTables);
    tableRow->addWidget(tableLabel);
    tableRow->addWidget(FTables, 1);
    layout->addLayout(tableRow);

    auto* queryLabel = new QLabel(tr("Or a &query:"));
    layout->addWidget(queryLabel);
    FQuery = new QPlainTextEdit;
    FQuery->setObjectName(QStringLiteral("query"));
    FQuery->setPlaceholderText(tr("SELECT ... FROM ..."));
    FQuery->setToolTip(tr("the records of this SQL statement (one SELECT)"));
    // Tab moves on to the next control instead of entering a tab character, which keeps the chain
    // of fSetTabOrder usable from the query box.
    FQuery->setTabChangesFocus(true);
    FQuery->setMaximumHeight(60);
    queryLabel->setBuddy(FQuery);
    layout->addWidget(FQuery);
    FRunQuery = new QPushButton(tr("R&un query"));
    FRunQuery->setObjectName(QStringLiteral("runQuery"));
    FRunQuery->setToolTip(tr("Read the records of the query above"));
    layout->addWidget(FRunQuery);

    FFieldTable = new QTableWidget(0, ColumnCount);
    FFieldTable->setObjectName(QStringLiteral("fields"));
    FFieldTable->setHorizontalHeaderLabels({tr("Field"), tr("Type"), tr("NULLs"), tr("Min"), tr("Max")});
    FFieldTable->verticalHeader()->hide();
    FFieldTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FFieldTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    FFieldTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    FFieldTable->setToolTip(tr("Tick the numeric fields to train on: one component of the map each"));
    FFieldTable->setMinimumHeight(220);
    layout->addWidget(FFieldTable, 1);

    auto* keyRow = new QHBoxLayout;
    auto* keyLabel = new QLabel(tr("&Key:"));
    FKey = new QComboBox;
    FKey->setObjectName(QStringLiteral("key"));
    FKey->setToolTip(tr("the field that names a record in the report, assignments and cell listing"));
    keyLabel->setBuddy(FKey);
    keyRow->addWidget(keyLabel);
    keyRow->addWidget(FKey, 1);
    layout->addLayout(keyRow);

    // activated comes only from a choice made by the user. selectTable and the open methods set
    // the index themselves and so do not start another read.
    connect(FTables, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            selectTable(FTables->itemText(index));
    });
    connect(FRunQuery, &QPushButton::clicked, this, [this] { selectQuery(FQuery->toPlainText()); });
    // itemChanged also comes when the program itself fills or ticks rows, so FFilling shuts it out
    // then. The other columns hold no tick and are ignored.
    connect(FFieldTable, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!FFilling && item->column() == ColName)
            fFieldsChanged();
    });
    return box;
}

QWidget* ExplorerWindow::fBuildSettingsPane()
{
    auto* box = new QGroupBox(tr("Settings"));
    auto* form = new QFormLayout(box);

    // The buddy gives the label's mnemonic its target; the object name is a fixed handle that does
    // not change with the caption's language.
    auto addRow = [form](const QString& label, QWidget* w, const QString& tip, const char* name) {
        w->setToolTip(tip);
        w->setObjectName(QLatin1String(name));
        auto* l = new QLabel(label);
        l->setBuddy(w);
        l->setToolTip(tip);
        form->addRow(l, w);
    };
    // Two widgets on one row: each with its name and tip, the label with its
    // own tip and a mnemonic that takes the first.
    auto addPair = [form](const QString& label, const QString& labelTip, QWidget* a, const char* aName,
                          const QString& aTip, QWidget* b, const char* bName, const QString& bTip) {
        a->setObjectName(QLatin1String(aName));
        b->setObjectName(QLatin1String(bName));
        a->setToolTip(aTip);
        b->setToolTip(bTip);
        auto* l = new QLabel(label);
        l->setBuddy(a);
        l->setToolTip(labelTip);
        auto* w = new QWidget;
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(a);
        row->addWidget(b);
        form->addRow(l, w);
    };
    // A double spin box rounds its value to its decimals, and the usual two would spoil small
    // rates such as 0.001.
    auto reals = [](double low, double high, double step) {
        auto* b = new QDoubleSpinBox;
        b->setDecimals(6);
        b->setRange(low, high);
        b->setSingleStep(step);
        return b;
    };

    FXDim = new QSpinBox;
    FXDim->setRange(1, 200);
    FYDim = new QSpinBox;
    FYDim->setRange(1, 200);
    addPair(tr("Si&ze:"),
            tr("neurons per row and rows of neurons (1..200 each); the automatic choice is about 5 x "
               "sqrt(records) neurons, sides as the data's two main directions"),
            FXDim, "xdim", tr("neurons per row (1..200)"), FYDim, "ydim", tr("rows of neurons (1..200)"));

    FGrid = new QComboBox;
    // Each entry carries its enum value as data. selectData and currentData go by that value, so
    // entries can be reordered or translated without touching the code that reads them.
    FGrid->addItem(tr("rectangular"), int(gtRectangle));
    FGrid->addItem(tr("hexagonal"), int(gtHexagonal));
    addRow(tr("&Grid:"), FGrid, tr("rectangular grid, or hexagonal with odd rows shifted half a cell"), "grid");

    FInit = new QComboBox;
    FInit->addItem(tr("random"), int(itRandom));
    FInit->addItem(tr("samples"), int(itSamples));
    FInit->addItem(tr("pca"), int(itLinear));
    addRow(tr("&Initial weights:"), FInit,
           tr("initial weights: small random numbers, drawn records, or spread along the two main directions"), "init");

    FScale = new QComboBox;
    FScale->addItem(tr("none"), int(TScaleMethod::None));
    FScale->addItem(tr("z-score"), int(TScaleMethod::ZScore));
    FScale->addItem(tr("range 0..1"), int(TScaleMethod::Range));
    addRow(tr("Sca&ling:"), FScale,
           tr("train and map on each input field's z-score or its min-max to 0..1, over the records used"), "scale");

    FNulls = new QComboBox;
    FNulls->addItem(tr("read as 0"), int(TNullPolicy::Zero));
    FNulls->addItem(tr("leave the record out"), int(TNullPolicy::Skip));
    FNulls->addItem(tr("refuse the run"), int(TNullPolicy::Fail));
    addRow(tr("&NULLs:"), FNulls,
           tr("a NULL input value: read as 0 with a warning, leave the record out, or refuse the run"), "nulls");

    FSchedule = new QComboBox;
    FSchedule->addItem(tr("linear"), int(ttLinear));
    FSchedule->addItem(tr("backprop"), int(ttBackProportional));
    addRow(tr("Sc&hedule:"), FSchedule,
           tr("rate falls linearly, or in proportion to 1 / (neurons + epoch)"), "schedule");

    FRateInit = reals(0, 1, 0.01);
    FRateEnd = reals(0, 1, 0.01);
    const QString rateTip = tr("learning rate at the first epoch and its floor (each 0..1)");
    addPair(tr("R&ate:"), rateTip, FRateInit, "rateInit", rateTip, FRateEnd, "rateEnd", rateTip);

    FRadiusInit = reals(-1e6, 1e6, 0.5);
    FRadiusEnd = reals(-1e6, 1e6, 0.5);
    const QString radiusTip = tr("neighbourhood radius in grid steps, first and last (negative: no correction)");
    addPair(tr("Ra&dius:"), radiusTip, FRadiusInit, "radiusInit", radiusTip, FRadiusEnd, "radiusEnd", radiusTip);

    FEpochs = new QSpinBox;
    FEpochs->setRange(0, INT_MAX);
    addRow(tr("&Epochs:"), FEpochs,
           tr("epochs in all; an epoch is one record drawn at random and the map moved towards it"), "epochs");
    FTrainEpoch = new QSpinBox;
    FTrainEpoch->setRange(1, INT_MAX);
    addRow(tr("Train ep&och:"), FTrainEpoch, tr("epochs over which rate and radius go from their first to their last value"),
           "trainEpoch");

    FClusters = new QSpinBox;
    // 40000 is 200 x 200, the neurons of the largest map the size boxes allow. The minimum, 0, is
    // displayed as the special text; trainOptions reads it as a request to choose the number of
    // clusters.
    FClusters->setRange(0, 40000);
    FClusters->setSpecialValueText(tr("auto"));
    addRow(tr("&Clusters:"), FClusters,
           tr("clusters of neurons (1 up to the number of neurons; auto: 2..20 by Davies-Bouldin)"), "clusters");
    FRestarts = new QSpinBox;
    FRestarts->setRange(1, 1000);
    addRow(tr("&Restarts:"), FRestarts,
           tr("c-means runs over the neurons (1..1000), each in its own order, the lowest objective kept"), "restarts");

    FSeed = new QLineEdit;
    // The pattern limits typing to ten digits but not to 32 bits: 9999999999 passes here.
    // startTraining tests the range.
    FSeed->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,10}")), FSeed));
    addRow(tr("&Seed:"), FSeed,
           tr("the random generator's seed (0..4294967295): the same seed gives the same map"), "seed");
    FSeed->setText(QStringLiteral("0"));

    FAutoButton = new QPushButton(tr("Automatic choices"));
    FAutoButton->setObjectName(QStringLiteral("autoButton"));
    FAutoButton->setToolTip(tr("choose from the data: the map size, pca start, z-scores, records with NULLs left out, "
                               "clusters by Davies-Bouldin with 10 restarts and a radius from half the map's larger "
                               "side to 1"));
    form->addRow(FAutoButton);
    connect(FAutoButton, &QPushButton::clicked, this, &ExplorerWindow::applyAutomaticChoices);

    // The components' own defaults until the automatic choices replace them.
    TDBSOM defaults;
    FXDim->setValue(20);
    FYDim->setValue(20);
    FRateInit->setValue(defaults.TrainRateInit());
    FRateEnd->setValue(defaults.TrainRateEnd());
    FRadiusInit->setValue(defaults.NeighborhoodInit());
    FRadiusEnd->setValue(defaults.NeighborhoodEnd());
    FTrainEpoch->setValue(defaults.TrainEpoch());
    FEpochs->setValue(defaults.EpochCounter());
    FClusters->setValue(defaults.NumberOfClusters());
    selectData(FInit, int(defaults.InitializeType()));
    selectData(FSchedule, int(defaults.TrainType()));
    return box;
}

void ExplorerWindow::fSetTabOrder()
{
    // The chain is made pair by pair and mixes widgets of both panes, so it can be set only when
    // all of them exist and sit in the window. A new control needs a place in this list to be
    // reached in visual order.
    const QList<QWidget*> order = {FTables,    FQuery,    FRunQuery,   FFieldTable, FKey,       FXDim,
                                   FYDim,      FGrid,     FInit,       FScale,      FNulls,     FSchedule,
                                   FRateInit,  FRateEnd,  FRadiusInit, FRadiusEnd,  FEpochs,    FTrainEpoch,
                                   FClusters,  FRestarts, FSeed,       FAutoButton, FTrainButton, FCancelButton,
                                   FTabs,      FBrowser,  FReport};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void ExplorerWindow::setBatchMode(bool batch)
{
    // Batch mode holds back just the message box. lastError, the status bar and errorShown still
    // carry the message, so a caller without a user can read what went wrong and is not stopped by
    // a dialog.
    FBatch = batch;
}

QString ExplorerWindow::lastError() const
{
    return FLastError;
}

void ExplorerWindow::fShowError(const QString& message)
{
    // The message stays until the next error replaces it; later success does not clear it here. A
    // caller should therefore go by the return value first and read lastError only after a
    // failure.
    FLastError = message;
    statusBar()->showMessage(message);
    emit errorShown(message);
    if (FBatch)
        return;
    auto* box = new QMessageBox(QMessageBox::Critical, tr("Sarnovel Explorer"), message, QMessageBox::Ok, this);
    // open() returns at once, so the code that reported the error goes on while the box is still
    // up. Nobody keeps the pointer, and the box deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("errorBox"));
    box->open();
}

// ---------------------------------------------------------------- source

bool ExplorerWindow::openDatabase(const QString& file)
{
    // All checks work on locals. The members change only after the last of them, so a file that
    // cannot be read leaves the earlier database, its fields and its table list in use.
    TToolOptions source;
    source.Database = file;
    try {
        // SQLite creates a missing file when it opens one, so without this test a mistyped name
        // would leave an empty database behind.
        if (!QFileInfo(file).isFile())
            throw Exception(tr("Database file '%1' does not exist").arg(file));
        // The alias the tool's code opens the file through, so that the
        // tables are listed on the connection the records are read from.
        TDatabaseAlias alias;
        alias.DatabaseName = QFileInfo(file).absoluteFilePath();
        TDatabaseAliases::Instance().Register(file, alias);
        QSqlDatabase db = TDatabaseAliases::Instance().Database(file);
        // A file that is no SQLite database opens, but every read fails.
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
            throw Exception(tr("Cannot read the database '%1': %2").arg(file, probe.lastError().text()));
    } catch (const std::exception& e) {
        fShowError(QString::fromUtf8(e.what()));
        return false;
    }
    FSource = source;
    // This must be the same string as the one registered above, since it is the key by which
    // tables() and tableExists() find the connection.
    FDatabaseAlias = file;
    // An open database is not yet a source: training and opening a model stay shut off until a
    // table or query has been read. Emptying FFields before fFillFields clears the table of the
    // old records' fields.
    FHasSource = false;
    FFields = {};
    FSourceLabel->setText(tr("Database %1").arg(QFileInfo(file).fileName()));
    FSourceLabel->setToolTip(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()));
    FTables->clear();
    FTables->addItems(tables());
    // Filling an empty combo box selects its first entry, which would look as if that table had
    // been read.
    FTables->setCurrentIndex(-1);
    fFillFields();
    // The absolute path keeps the menu entry valid when the program later starts in another
    // folder.
    fRememberDatabase(QFileInfo(file).absoluteFilePath());
    statusBar()->showMessage(tr("Pick a table or type a query"));
    fUpdateEnabled();
    emit sourceChanged();
    return true;
}

bool ExplorerWindow::openAlias(const QString& name)
{
    try {
        // The connection is asked for only to see whether it can be had. A failure raises here,
        // before any member has changed.
        TDatabaseAliases::Instance().Database(name);
    } catch (const std::exception& e) {
        fShowError(QString::fromUtf8(e.what()));
        return false;
    }
    // A fresh set of options drops the file, table or query of the earlier source, so that only
    // the alias names the database. Aliases do not enter the recent list, which holds files.
    FSource = TToolOptions();
    FSource.Alias = name;
    FDatabaseAlias = name;
    FHasSource = false;
    FFields = {};
    FSourceLabel->setText(tr("Database alias %1").arg(name));
    FSourceLabel->setToolTip(QString());
    FTables->clear();
    FTables->addItems(tables());
    FTables->setCurrentIndex(-1);
    fFillFields();
    fUpdateEnabled();
    emit sourceChanged();
    return true;
}

QStringList ExplorerWindow::tables() const
{
    if (FDatabaseAlias.isEmpty())
        return {};
    // A connection that fails gives an empty list and no message, since the open methods have
    // already tested it and report their own errors.
    try {
        QSqlDatabase db = TDatabaseAliases::Instance().Database(FDatabaseAlias);
        QStringList names = db.tables(QSql::Tables) + db.tables(QSql::Views);
        names.sort(Qt::CaseInsensitive);
        names.removeDuplicates();
        return names;
    } catch (const std::exception&) {
        return {};
    }
}

bool ExplorerWindow::selectTable(const QString& table)
{
    // The new source starts as a copy, so the database or alias carries over, and the query is
    // cleared because table and query exclude each other. FSource takes the copy only if
    // fOpenSource can read it.
    TToolOptions source = FSource;
    source.Table = table;
    source.Sql.clear();
    if (!fOpenSource(source))
        return false;
    // The search is for the exact name; when the list lacks it, findText gives -1 and the box
    // shows no choice.
    FTables->setCurrentIndex(FTables->findText(table));
    return true;
}

bool ExplorerWindow::selectQuery(const QString& sql)
{
    TToolOptions source = FSource;
    // The source gets the trimmed text, so a query of blanks counts as empty. The query box below
    // gets the text as it was given.
    source.Sql = sql.trimmed();
    source.Table.clear();
    if (source.Sql.isEmpty()) {
        fShowError(tr("Type a SELECT statement first"));
        return false;
    }
    if (!fOpenSource(source))
        return false;
    FQuery->setPlainText(sql);
    // The records now come from the query, so no table may appear to be chosen.
    FTables->setCurrentIndex(-1);
    return true;
}

bool ExplorerWindow::fOpenSource(const TToolOptions& source)
{
    if (FDatabaseAlias.isEmpty()) {
        fShowError(tr("Open a database first"));
        return false;
    }
    TSourceFields fields;
    try {
        // The dataset opened under this local owner lasts only for this block, just long enough to
        // be described. What the window needs later is in fields; a training or a mapping opens
        // the records again from FSource.
        TComponent owner;
        TDataSet* records = OpenToolDataSet(source, &owner);
        fields = DescribeSourceFields(*records);
    } catch (const std::exception& e) {
        fShowError(QString::fromUtf8(e.what()));
        return false;
    }
    // From here on nothing is left to fail on the new source, so the three members that describe
    // it change together.
    FSource = source;
    FHasSource = true;
    FFields = std::move(fields);
    fFillFields();
    statusBar()->showMessage(tr("%n record(s); tick the fields to train on", nullptr, FFields.Records));
    if (!trainFields().isEmpty())
        applyAutomaticChoices();
    fUpdateEnabled();
    emit sourceChanged();
    return true;
}

const TToolOptions& ExplorerWindow::source() const
{
    // This refers to the live member: a later open or select changes what the caller sees through
    // it.
    return FSource;
}

bool ExplorerWindow::hasSource() const
{
    return FHasSource;
}

const TSourceFields& ExplorerWindow::sourceFields() const
{
    return FFields;
}

void ExplorerWindow::fFillFields()
{
    // Setting items and ticks raises itemChanged, and without the flag each row would be taken for
    // a change by the user and start the automatic choices.
    FFilling = true;
    // Going through 0 rows drops the old items together with their ticks, so a new source starts
    // with no field chosen.
    FFieldTable->setRowCount(0);
    FFieldTable->setRowCount(int(FFields.Fields.size()));
    int row = 0;
    for (const TSourceField& f : FFields.Fields) {
        auto* name = new QTableWidgetItem(f.Name);
        // The plain name is kept apart from the shown text, and trainFields and setTrainFields
        // read it from here.
        name->setData(Qt::UserRole, f.Name);
        // The checkable flag is what marks a field as trainable later: trainFields and
        // setTrainFields look at the flag and not at the type again.
        if (f.Numeric) {
            name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            name->setCheckState(Qt::Unchecked);
        } else {
            name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            name->setToolTip(tr("Not a numeric field: the map cannot train on it"));
        }
        FFieldTable->setItem(row, ColName, name);
        FFieldTable->setItem(row, ColType, new QTableWidgetItem(f.Type));
        auto* nulls = new QTableWidgetItem(QString::number(f.Nulls));
        nulls->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        FFieldTable->setItem(row, ColNulls, nulls);
        FFieldTable->setItem(row, ColMin, new QTableWidgetItem(f.Min));
        FFieldTable->setItem(row, ColMax, new QTableWidgetItem(f.Max));
        ++row;
    }
    FFilling = false;
    fFillKeys(QString());
}

void ExplorerWindow::fFillKeys(const QString& keep)
{
    FKey->clear();
    for (const QString& name : FFields.KeyCandidates()) {
        const TSourceField* f = FFields.Find(name);
        // The caption may carry a remark, so the plain name goes along as data; keyField and
        // setKeyField work on that.
        FKey->addItem(f->Unique ? tr("%1 (unique)").arg(name) : name, name);
    }
    FKey->addItem(tr("(none)"), QString());
    // The search is for the name in the data. A name that is no longer a candidate gives -1 and
    // falls through to the suggestion below, as does an empty one.
    int index = keep.isEmpty() ? -1 : FKey->findData(keep);
    if (index < 0) {
        // A unique field names every record: suggest the first.
        const QStringList candidates = FFields.KeyCandidates();
        const TSourceField* first = candidates.isEmpty() ? nullptr : FFields.Find(candidates.first());
        // Only the first candidate is tested. If it is unique it is chosen, otherwise the last
        // entry is: with three candidates the box has four entries and index 3 means no key.
        index = first && first->Unique ? 0 : FKey->count() - 1;
    }
    FKey->setCurrentIndex(index);
}

QStringList ExplorerWindow::recentDatabases() const
{
    return QSettings().value(QLatin1String(RecentKey)).toStringList();
}

void ExplorerWindow::fRememberDatabase(const QString& file)
{
    QSettings settings;
    QStringList recent = settings.value(QLatin1String(RecentKey)).toStringList();
    // Removing the file before putting it in front moves a known one up without listing it twice:
    // A, B, C becomes C, A, B when C is opened. With eight entries already there, a new one pushes
    // out the oldest.
    recent.removeAll(file);
    recent.prepend(file);
    while (recent.size() > MaxRecent)
        recent.removeLast();
    settings.setValue(QLatin1String(RecentKey), recent);
    fFillRecent();
}

void ExplorerWindow::fFillRecent()
{
    FRecentMenu->clear();
    const QStringList recent = recentDatabases();
    int n = 0;
    for (const QString& file : recent) {
        ++n;
        // The number after the ampersand is the entry's mnemonic, counted from 1; MaxRecent keeps
        // it to one digit.
        QAction* a = FRecentMenu->addAction(QStringLiteral("&%1 %2").arg(n).arg(QDir::toNativeSeparators(file)));
        connect(a, &QAction::triggered, this, [this, file] { openDatabase(file); });
    }
    FRecentMenu->setEnabled(!recent.isEmpty());
}

// ---------------------------------------------------------------- fields

QStringList ExplorerWindow::trainFields() const
{
    // The ticks in the table are the only record of the choice. The names come in table order,
    // whatever the order of ticking, so the same set of ticks gives the same list.
    QStringList names;
    for (int row = 0; row < FFieldTable->rowCount(); ++row) {
        const QTableWidgetItem* item = FFieldTable->item(row, ColName);
        if (item && (item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked)
            names << item->data(Qt::UserRole).toString();
    }
    return names;
}

bool ExplorerWindow::setTrainFields(const QStringList& fields)
{
    // All names are checked before a tick is touched, so one bad name leaves the earlier choice
    // whole. An empty list passes and unticks everything.
    QList<int> rows;
    for (const QString& name : fields) {
        const TSourceField* f = FFields.Find(name);
        if (!f || !f->Numeric) {
            const QStringList numeric = FFields.NumericNames();
            fShowError(f ? tr("Field %1 is not numeric; the numeric fields are: %2").arg(name, numeric.join(QStringLiteral(", ")))
                         : tr("Field %1 not found; the numeric fields are: %2").arg(name, numeric.join(QStringLiteral(", "))));
            return false;
        }
    }
    // Each tick set here would count as a user's change and start the automatic choices again. The
    // flag holds them back, and fFieldsChanged below does the work once for the complete set.
    FFilling = true;
    for (int row = 0; row < FFieldTable->rowCount(); ++row) {
        QTableWidgetItem* item = FFieldTable->item(row, ColName);
        if (!(item->flags() & Qt::ItemIsUserCheckable))
            continue;
        bool on = false;
        // Names are compared without regard to case, and the table's own spelling is what
        // trainFields later returns.
        for (const QString& name : fields)
            on = on || name.compare(item->data(Qt::UserRole).toString(), Qt::CaseInsensitive) == 0;
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    FFilling = false;
    fFieldsChanged();
    return true;
}

QString ExplorerWindow::keyField() const
{
    return FKey->currentData().toString();
}

bool ExplorerWindow::setKeyField(const QString& field)
{
    int index = -1;
    // An empty name matches the entry for no key, whose data is empty, so it is the way to unset
    // the key.
    for (int i = 0; i < FKey->count(); ++i)
        if (FKey->itemData(i).toString().compare(field, Qt::CaseInsensitive) == 0)
            index = i;
    if (index < 0) {
        fShowError(tr("Field %1 not found").arg(field));
        return false;
    }
    FKey->setCurrentIndex(index);
    return true;
}

void ExplorerWindow::fFieldsChanged()
{
    // Each change of the ticks sets the whole settings pane anew, because size and radius are
    // chosen from the data. Settings that the user had altered by hand are overwritten by this.
    if (!trainFields().isEmpty())
        applyAutomaticChoices();
    fUpdateEnabled();
}

// ---------------------------------------------------------------- settings

bool ExplorerWindow::applyAutomaticChoices()
{
    // Not being ready is no error here: the call returns false without a message, since it also
    // runs on its own after a tick.
    if (!FHasSource || trainFields().isEmpty() || isTraining())
        return false;
    // Only the source, the fields and the key go in. What the settings pane shows at the moment is
    // left out, so the choices depend on the data and not on earlier edits.
    TToolOptions given = FSource;
    given.Command = TToolCommand::Train;
    given.Quiet = true;
    given.Fields = trainFields();
    if (!keyField().isEmpty())
        given.Key = keyField();
    TToolOptions chosen;
    try {
        chosen = ToolAutoOptions(given);
    } catch (const std::exception& e) {
        fShowError(QString::fromUtf8(e.what()));
        return false;
    }
    // Options that the choice leaves unset come back empty, and value_or fills them from a fresh
    // map's defaults. Each box is therefore set on every call and nothing from an earlier choice
    // remains.
    TDBSOM defaults;
    FXDim->setValue(chosen.XDim.value_or(20));
    FYDim->setValue(chosen.YDim.value_or(20));
    selectData(FGrid, int(chosen.GridType.value_or(gtRectangle)));
    selectData(FInit, int(chosen.InitializeType.value_or(defaults.InitializeType())));
    selectData(FScale, int(chosen.Scale));
    selectData(FNulls, int(chosen.Nulls));
    selectData(FSchedule, int(chosen.TrainType.value_or(defaults.TrainType())));
    FRateInit->setValue(chosen.TrainRateInit.value_or(defaults.TrainRateInit()));
    FRateEnd->setValue(chosen.TrainRateEnd.value_or(defaults.TrainRateEnd()));
    FRadiusInit->setValue(chosen.NeighborhoodInit.value_or(defaults.NeighborhoodInit()));
    FRadiusEnd->setValue(chosen.NeighborhoodEnd.value_or(defaults.NeighborhoodEnd()));
    const int epochs = chosen.EpochCounter.value_or(defaults.EpochCounter());
    FEpochs->setValue(epochs);
    // A train epoch that was chosen wins. Otherwise a chosen epoch count gives half of it, so 1000
    // gives 500 and 1 gives 1 through the max; without either, the map's default applies.
    FTrainEpoch->setValue(chosen.TrainEpoch.value_or(chosen.EpochCounter ? std::max(1, epochs / 2) : defaults.TrainEpoch()));
    // 0 is the box's value for auto, and trainOptions turns it back into ClustersAuto.
    FClusters->setValue(chosen.ClustersAuto ? 0 : chosen.NumberOfClusters.value_or(defaults.NumberOfClusters()));
    FRestarts->setValue(chosen.ClusterRestarts);
    FSeed->setText(QString::number(chosen.Seed));
    statusBar()->showMessage(tr("Automatic choices for %n field(s)", nullptr, int(given.Fields->size())));
    return true;
}

TToolOptions ExplorerWindow::trainOptions() const
{
    // Starting from FSource brings in the database or alias and the table or query; the lines
    // below add what the window's controls say.
    TToolOptions o = FSource;
    o.Command = TToolCommand::Train;
    o.Quiet = true;
    o.Fields = trainFields();
    // With no key chosen the option is left as FSource has it instead of being set to an empty
    // name.
    if (!keyField().isEmpty())
        o.Key = keyField();
    o.XDim = FXDim->value();
    o.YDim = FYDim->value();
    o.GridType = TGridType(currentData(FGrid));
    o.InitializeType = TInitType(currentData(FInit));
    o.Scale = TScaleMethod(currentData(FScale));
    // Scale and Nulls hold a plain value and not an optional one, so a flag of its own says that
    // the value was given.
    o.ScaleGiven = true;
    o.Nulls = TNullPolicy(currentData(FNulls));
    o.NullsGiven = true;
    o.TrainType = TTrainType(currentData(FSchedule));
    o.TrainRateInit = FRateInit->value();
    o.TrainRateEnd = FRateEnd->value();
    o.NeighborhoodInit = FRadiusInit->value();
    o.NeighborhoodEnd = FRadiusEnd->value();
    o.TrainEpoch = FTrainEpoch->value();
    o.EpochCounter = FEpochs->value();
    // Either the automatic choice is asked for or a number is set, not both.
    if (FClusters->value() == 0)
        o.ClustersAuto = true;
    else
        o.NumberOfClusters = FClusters->value();
    o.ClusterRestarts = FRestarts->value();
    // The cast keeps the low 32 bits, so 4294967296 would turn into 0, and text that is no number
    // also gives 0. startTraining rejects both before it calls this; another caller has to check
    // for itself.
    o.Seed = std::uint32_t(FSeed->text().toULongLong());
    return o;
}

// ---------------------------------------------------------------- training

bool ExplorerWindow::startTraining()
{
    // A second start would replace FPending while the trainer still works on its map.
    if (isTraining())
        return false;
    if (!FHasSource) {
        fShowError(tr("Open a database and pick a table or a query first"));
        return false;
    }
    if (trainFields().isEmpty()) {
        fShowError(tr("Tick at least one numeric field to train on"));
        return false;
    }
    bool seedOk = false;
    // Emptiness and range need a test here because the validator lets both an empty box and
    // ten-digit numbers above 4294967295 stand.
    const qulonglong seed = FSeed->text().toULongLong(&seedOk);
    if (!seedOk || seed > 4294967295ULL) {
        fShowError(tr("The seed '%1' is no whole number in 0..4294967295").arg(FSeed->text()));
        return false;
    }
    const TToolOptions options = trainOptions();
    try {
        // FPending owns the map that the trainer is given, so it must stay until one of the
        // finished, cancelled or failed handlers takes or resets it. FRun is left alone, and the
        // map on show can still be looked at during training.
        FPending = TToolRun::Prepare(options);
        // The maximum is at least 1 because 0 epochs would otherwise give a range of 0..0 and a
        // busy indicator.
        FProgress->setRange(0, std::max(1, FPending->DBSOM().EpochCounter()));
        FProgress->setValue(0);
        FTrainer->start(&FPending->DBSOM());
    } catch (const std::exception& e) {
        // Either preparing or starting may have failed; in both cases the half-made run goes, and
        // the window stays as it was before.
        FPending.reset();
        fShowError(QString::fromUtf8(e.what()));
        return false;
    }
    FEpochLabel->setText(tr("Training..."));
    statusBar()->showMessage(tr("Training; Esc cancels"));
    // This has to follow the start, since it asks isTraining to lock the panes and to enable
    // Cancel.
    fUpdateEnabled();
    return true;
}

void ExplorerWindow::cancelTraining()
{
    // This only asks the trainer to stop. The run is dropped and the controls come back in the
    // handler of its cancelled signal, so training may still be under way when this returns.
    if (isTraining())
        FTrainer->cancel();
}

bool ExplorerWindow::isTraining() const
{
    // The pointer is tested because the destructor sets it to null after deleting the trainer.
    return FTrainer && FTrainer->isRunning();
}

void ExplorerWindow::fTrainingEnded()
{
    fUpdateEnabled();
}

TToolRun* ExplorerWindow::run() const
{
    // The window keeps ownership. The result is null until a first map is shown, and the pointer
    // is dead after the next fShow, so callers should not hold on to it.
    return FRun.get();
}

PlaneBrowser* ExplorerWindow::planeBrowser() const
{
    return FBrowser;
}

QString ExplorerWindow::reportText() const
{
    return FReport->toPlainText();
}

void ExplorerWindow::fShow(std::unique_ptr<TToolRun> run)
{
    // The browser lets go of the old map before the old map goes.
    FBrowser->setMap(&run->DBSOM(), run->Records(), run->Planes());
    // Only the owning pointer moves, not the run itself, so the map, records and planes just given
    // to the browser keep their addresses.
    FRun = std::move(run);
    QJsonObject report = FRun->Report();
    const QJsonObject settings = report.value(QLatin1String("settings")).toObject();
    QStringList lines;
    // A measure that is missing or null appears as a dash, which tells it from a real 0. Others
    // get six significant digits: 0.0123456789 becomes 0.0123457.
    auto number = [](const QJsonValue& v) {
        return v.isNull() || v.isUndefined() ? QStringLiteral("-") : QString::number(v.toDouble(), 'g', 6);
    };
    QStringList fields;
    for (const QJsonValue& v : settings.value(QLatin1String("fields")).toArray())
        fields << v.toString();
    lines << tr("Fields: %1").arg(fields.join(QStringLiteral(", ")));
    const QString key = settings.value(QLatin1String("key")).toString();
    lines << tr("Key: %1").arg(key.isEmpty() ? tr("(none)") : key);
    lines << tr("Map: %1 x %2 %3")
                 .arg(settings.value(QLatin1String("xdim")).toInt())
                 .arg(settings.value(QLatin1String("ydim")).toInt())
                 .arg(settings.value(QLatin1String("grid")).toString());
    const QJsonArray rate = settings.value(QLatin1String("rate")).toArray();
    const QJsonArray radius = settings.value(QLatin1String("radius")).toArray();
    // The five texts are put in by a single arg call, so %1 to %5 are filled together; the two
    // calls after it then take the lowest markers left, %6 and %7.
    lines << tr("Schedule: %1, rate %2 to %3, radius %4 to %5, %6 epochs (train epoch %7)")
                 .arg(settings.value(QLatin1String("schedule")).toString(), number(rate.at(0)), number(rate.at(1)),
                      number(radius.at(0)), number(radius.at(1)))
                 .arg(settings.value(QLatin1String("epochs")).toInt())
                 .arg(settings.value(QLatin1String("trainEpoch")).toInt());
    lines << tr("Clusters: %1").arg(settings.value(QLatin1String("clusters")).toInt());
    lines << tr("Records: %1").arg(report.value(QLatin1String("records")).toInt());
    lines << tr("Quantization error: %1").arg(number(report.value(QLatin1String("quantizationError"))));
    lines << tr("Topographic error: %1").arg(number(report.value(QLatin1String("topographicError"))));
    for (const QString& w : FRun->Warnings())
        lines << tr("Warning: %1").arg(w);
    // The per-neuron listing is the planes' business; the rest as the
    // report file holds it.
    report.remove(QLatin1String("neurons"));
    // The summary above is for reading and translated; the JSON below it keeps its fixed key
    // names.
    lines << QString() << QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
    FReport->setPlainText(lines.join(QLatin1Char('\n')));
    fUpdateEnabled();
}

void ExplorerWindow::fUpdateEnabled()
{
    // All enabled states are worked out afresh from four facts: whether training runs, whether a
    // source is read, whether a map exists and whether a field is ticked. Any code that changes
    // one of them has to call this afterwards.
    const bool training = isTraining();
    const bool hasMap = FRun != nullptr;
    // Disabling a group box disables everything in it, so source and settings cannot change under
    // a running training.
    FSourceBox->setEnabled(!training);
    FSettingsBox->setEnabled(!training && FHasSource);
    FActOpenDatabase->setEnabled(!training);
    FActOpenAlias->setEnabled(!training);
    FRecentMenu->setEnabled(!training && !recentDatabases().isEmpty());
    // A model needs records to map, so a source is required but no ticked field.
    FActOpenModel->setEnabled(!training && FHasSource);
    FActSaveModel->setEnabled(!training && hasMap);
    const bool canTrain = !training && FHasSource && !trainFields().isEmpty();
    FActTrain->setEnabled(canTrain);
    FTrainButton->setEnabled(canTrain);
    FActAuto->setEnabled(canTrain);
    FAutoButton->setEnabled(canTrain);
    FActCancel->setEnabled(training);
    FCancelButton->setEnabled(training);
    for (QAction* a : {FActExportAssignments, FActExportTable, FActExportFigures, FActExportHtml})
        a->setEnabled(!training && hasMap);
}

void ExplorerWindow::closeEvent(QCloseEvent* event)
{
    // The window closes without waiting for the training to stop. The wait comes in the
    // destructor, when the trainer is deleted.
    if (isTraining())
        FTrainer->cancel();
    QMainWindow::closeEvent(event);
}

// ---------------------------------------------------------------- model and exports

bool ExplorerWindow::fWriteOutputs(const TToolOptions& outputs, const QString& done)
{
    // The save and export methods all end here. Each passes options in which just its own output
    // is named, so one call writes one kind of output from the finished run.
    if (!FRun) {
        fShowError(tr("Train a map first"));
        return false;
    }
    try {
        // Failures while writing, such as a path that cannot be opened, arrive as exceptions and
        // become a message and false. The run stays usable for another try.
        FRun->WriteOutputs(outputs);
    } catch (const std::exception& e) {
        fShowError(QString::fromUtf8(e.what()));
        return false;
    }
    statusBar()->showMessage(done);
    return true;
}

bool ExplorerWindow::saveModel(const QString& file)
{
    TToolOptions o;
    o.SaveModel = file;
    return fWriteOutputs(o, tr("Wrote the model %1").arg(file));
}

bool ExplorerWindow::openModel(const QString& file)
{
    if (isTraining())
        return false;
    if (!FHasSource) {
        fShowError(tr("Open a database and pick a table or a query first: the model maps its records"));
        return false;
    }
    // The options hold the source and the model file alone; the ticked fields, the chosen key and
    // the settings pane are not passed on.
    TToolOptions o = FSource;
    o.Command = TToolCommand::Map;
    o.Quiet = true;
    o.Model = file;
    std::unique_ptr<TToolRun> mapped;
    try {
        mapped = TToolRun::Prepare(o);
        // Unlike training, this computes right here and not through the trainer, so the window
        // does not respond until it is done and there is nothing to cancel.
        mapped->DBSOM().Compute();
        mapped->Computed(false);
    } catch (const std::exception& e) {
        fShowError(QString::fromUtf8(e.what()));
        return false;
    }
    // The mapped run replaces the one on show only now, after every step that can raise, so a
    // model that does not fit leaves the old map in place.
    fShow(std::move(mapped));
    statusBar()->showMessage(tr("Mapped the records on the model %1").arg(file));
    return true;
}

bool ExplorerWindow::exportAssignments(const QString& file)
{
    TToolOptions o;
    o.Assignments = file;
    return fWriteOutputs(o, tr("Wrote the assignments %1").arg(file));
}

bool ExplorerWindow::tableExists(const QString& name) const
{
    if (FDatabaseAlias.isEmpty())
        return false;
    try {
        QSqlDatabase db = TDatabaseAliases::Instance().Database(FDatabaseAlias);
        // Views count too, because SQLite keeps tables and views in one set of names, and it
        // compares those names without regard to case.
        const QStringList names = db.tables(QSql::Tables) + db.tables(QSql::Views);
        for (const QString& n : names)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                return true;
    } catch (const std::exception&) {
    }
    // A connection that fails also ends here and counts as not having the table; the write that
    // follows then reports the real error.
    return false;
}

bool ExplorerWindow::exportTable(const QString& name, bool replace)
{
    TToolOptions o;
    o.WriteTable = name;
    // Without replace an existing table is not meant to be overwritten, so the caller decides;
    // fActExportTable sets it only after the user has agreed.
    o.Replace = replace;
    return fWriteOutputs(o, tr("Wrote the table %1").arg(name));
}

bool ExplorerWindow::exportFigures(const QString& folder)
{
    TToolOptions o;
    o.Figures = folder;
    return fWriteOutputs(o, tr("Wrote the figures into %1").arg(folder));
}

bool ExplorerWindow::exportHtml(const QString& file)
{
    TToolOptions o;
    o.Html = file;
    return fWriteOutputs(o, tr("Wrote the page %1").arg(file));
}

void ExplorerWindow::fActOpenDatabase()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Open database"), QString(),
                                                      tr("SQLite databases (*.sqlite *.sqlite3 *.db);;All files (*)"));
    // A cancelled dialog gives an empty name, and then nothing happens and no error is shown. The
    // other file and folder actions follow the same pattern: they ask for a name and leave the
    // work and the messages to the public method.
    if (!file.isEmpty())
        openDatabase(file);
}

void ExplorerWindow::fActOpenAlias()
{
    QStringList names;
    try {
        names = TDatabaseAliases::Instance().Names();
    } catch (const std::exception& e) {
        fShowError(QString::fromUtf8(e.what()));
        return;
    }
    if (names.isEmpty()) {
        fShowError(tr("No database aliases are defined; put them in %1").arg(TDatabaseAliases::DefaultFileName()));
        return;
    }
    bool ok = false;
    // The list cannot be edited, so the name is one of those defined. ok tells a cancelled dialog
    // from an accepted one.
    const QString name = QInputDialog::getItem(this, tr("Open alias"), tr("Database alias:"), names, 0, false, &ok);
    if (ok && !name.isEmpty())
        openAlias(name);
}

void ExplorerWindow::fActOpenModel()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Open model"), QString(),
                                                      tr("Models (*.model);;All files (*)"));
    if (!file.isEmpty())
        openModel(file);
}

void ExplorerWindow::fActSaveModel()
{
    const QString file = QFileDialog::getSaveFileName(this, tr("Save model"), QString(),
                                                      tr("Models (*.model);;All files (*)"));
    if (!file.isEmpty())
        saveModel(file);
}

void ExplorerWindow::fActExportAssignments()
{
    const QString file = QFileDialog::getSaveFileName(this, tr("Export assignments"), QString(),
                                                      tr("CSV files (*.csv);;All files (*)"));
    if (!file.isEmpty())
        exportAssignments(file);
}

void ExplorerWindow::fActExportTable()
{
    bool ok = false;
    const QString name = QInputDialog::getText(this, tr("Write table"),
                                               tr("Name of the new table of every record's cell:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (!ok || name.trimmed().isEmpty())
        return;
    // The question is put only when the name is taken, and replace turns true only after a Yes. No
    // is the preset button, so pressing Enter without reading keeps the existing table.
    bool replace = false;
    if (tableExists(name)) {
        const auto answer = QMessageBox::question(
            this, tr("Write table"), tr("The table %1 exists already. Replace it?").arg(name),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        replace = true;
    }
    exportTable(name, replace);
}

void ExplorerWindow::fActExportFigures()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Export figures into"));
    if (!folder.isEmpty())
        exportFigures(folder);
}

void ExplorerWindow::fActExportHtml()
{
    const QString file = QFileDialog::getSaveFileName(this, tr("Export HTML page"), QString(),
                                                      tr("HTML pages (*.html);;All files (*)"));
    if (!file.isEmpty())
        exportHtml(file);
}

bool InstallExplorerTranslation(QObject* parent)
{
    // The window translates its captions while it is being built and does not do so again, so this
    // has to run before an ExplorerWindow is made.
    const QLocale locale;
    auto* qt = new QTranslator(parent);
    // Qt's own texts, such as the standard buttons, come from a separate catalogue in Qt's folder.
    // If there is none for the language, the program's own translation is still tried.
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    auto* own = new QTranslator(parent);
    // The result tells only whether the program's own texts were found in its resources. An
    // installed translator must stay alive, which the parent sees to; one that did not load is
    // deleted at once.
    if (own->load(locale, QStringLiteral("sarnovel-explorer"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(own);
        return true;
    }
    delete own;
    return false;
}
