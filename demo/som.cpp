/*
 * Builds the main window of the bank map program and runs its training. The constructor creates
 * the controls and the non-visual components, links them, attaches the handlers, opens the query
 * and then runs the create event. Bank rows flow from Query1 both to the grid and to DBSOM1, which
 * trains SOMap1 and feeds the four visualizers. A click on the train button copies the boxes into
 * the components and trains; during the run, DBSOM1 calls back to refresh the captions. If the
 * query fails to open, the window still comes up with its button disabled and shows the stored
 * reason once.
 */
#include "som.h"

#include "SampleBanks.h"
#include "controls/Forms.h"
#include "db/Aliases.h"

#include <QFont>
#include <QMessageBox>
#include <QShowEvent>

#include <memory>

namespace {

// The query opens this alias and the error text quotes it; it has to be the name that
// RegisterSampleBankAlias provides a sample database for.
const char* const kAlias = "SiteBanki";

// Creates a control as a Qt child of parent, which therefore frees it; left and top count from the
// parent's corner. A negative tab leaves the tab order alone, as for labels. That test is made at
// run time, so every T, labels included, must still have a setTabOrder that takes a number.
template <class T>
T* make(QWidget* parent, const char* name, int left, int top, int width, int height, int tab = -1)
{
    T* control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->SetBounds(left, top, width, height);
    if (tab >= 0)
        control->setTabOrder(tab);
    return control;
}

TLabel* label(QWidget* parent, const char* name, int left, int top, int width, int height, const QString& caption)
{
    TLabel* l = make<TLabel>(parent, name, left, top, width, height);
    l->setCaption(caption);
    return l;
}

// Bordered text used for the readouts. Most start empty and are filled by the DBSOM1 handlers.
TStaticText* staticText(QWidget* parent, const char* name, int left, int top, int width, int height, int tab,
                        const QString& caption = QString())
{
    TStaticText* t = make<TStaticText>(parent, name, left, top, width, height, tab);
    t->setBorderStyle(sbsSingle);
    t->setCaption(caption);
    return t;
}

TSpinEdit* spinEdit(QWidget* parent, const char* name, int left, int top, int width, int height, int tab, int min,
                    int max, int value)
{
    TSpinEdit* s = make<TSpinEdit>(parent, name, left, top, width, height, tab);
    // Both limits go in before the value, so that the value is set against the final range.
    s->setMaxValue(max);
    s->setMinValue(min);
    s->setValue(value);
    return s;
}

TMaskEdit* maskEdit(QWidget* parent, const char* name, int left, int top, int tab, const QString& text)
{
    TMaskEdit* e = make<TMaskEdit>(parent, name, left, top, 85, 21, tab);
    e->setText(text);
    return e;
}

// A visualizer is a component, not a widget: owner owns it, and a TControlHost puts it on parent.
// The place is the same in each group box: it starts at 32, below the value row, and ends at 32 +
// 109 = 141, just above the row at 144 that holds the field list or the cluster count.
TSOMVisualizer* visualizer(TComponent* owner, QWidget* parent, const char* name, const QString& field)
{
    auto* v = new TSOMVisualizer(owner);
    v->setName(QString::fromLatin1(name));
    v->SetBounds(8, 32, 169, 109);
    v->setColor(clBlue);
    v->setDataField(field);
    v->setVisualizeType(vtColor);
    auto* host = new TControlHost(v, parent);
    // The host takes a name of its own, such as SOMVisualizer1Host, so that a search by object
    // name can tell it from the component.
    host->setObjectName(QString::fromLatin1(name) + QStringLiteral("Host"));
    return v;
}

} // namespace

TfrmMain::TfrmMain(QWidget* parent) : TForm(parent)
{
    setObjectName(QStringLiteral("frmMain"));
    setCaption(QStringLiteral("SOM analize"));
    SetBounds(231, 155, 576, 455);
    setColor(clBtnFace);
    // The stored font is not on these machines. The default sans-serif
    // (DejaVu Sans) is wider than it: at 7 points the Cyrillic captions fit
    // the stored sizes of their labels, as they did at 8.
    QFont font(QStringLiteral("Sans Serif"), 7);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    // With key preview the form gets keys before the focused control does, so FormKeyDown sees the
    // arrows even while an edit box has the focus.
    setKeyPreview(true);

    TComponent* owner = ComponentOwner();

    GroupBox1 = make<TGroupBox>(this, "GroupBox1", 380, 0, 185, 169, 0);
    GroupBox1->setCaption(QStringLiteral("Компонента"));
    SOMVisualizer1 = visualizer(owner, GroupBox1, "SOMVisualizer1", QStringLiteral("bactiv_n"));
    Label1 = label(GroupBox1, "Label1", 8, 16, 48, 13, QStringLiteral("Значение"));
    cbFields = make<TComboBox>(GroupBox1, "cbFields", 8, 144, 169, 21, 0);
    cbFields->setItemHeight(13);
    cbFields->setText(QStringLiteral("cbFields"));
    stComp = staticText(GroupBox1, "stComp", 68, 12, 109, 17, 1);

    GroupBox2 = make<TGroupBox>(this, "GroupBox2", 192, 0, 185, 169, 1);
    GroupBox2->setCaption(QStringLiteral("Кластера"));
    SOMVisualizer2 = visualizer(owner, GroupBox2, "SOMVisualizer2", QStringLiteral("Clusters"));
    Label2 = label(GroupBox2, "Label2", 8, 148, 59, 13, QStringLiteral("Количество"));
    Label3 = label(GroupBox2, "Label3", 8, 16, 48, 13, QStringLiteral("Значение"));
    // The starting 10 equals the count given to DBSOM1 below, so box and component agree before
    // the first change.
    seNumberOfClusters = spinEdit(GroupBox2, "seNumberOfClusters", 80, 144, 97, 22, 0, 1, 100, 10);
    stClusters = staticText(GroupBox2, "stClusters", 68, 12, 109, 17, 1);

    GroupBox3 = make<TGroupBox>(this, "GroupBox3", 4, 0, 185, 169, 2);
    GroupBox3->setCaption(QStringLiteral("U матрица"));
    SOMVisualizer3 = visualizer(owner, GroupBox3, "SOMVisualizer3", QStringLiteral("UMatrix"));
    Label4 = label(GroupBox3, "Label4", 8, 16, 48, 13, QStringLiteral("Значение"));
    stUMatrix = staticText(GroupBox3, "stUMatrix", 68, 12, 109, 17, 0);

    GroupBox4 = make<TGroupBox>(this, "GroupBox4", 4, 172, 185, 169, 3);
    GroupBox4->setCaption(QStringLiteral("Количество элементов в ячейках"));
    SOMVisualizer4 = visualizer(owner, GroupBox4, "SOMVisualizer4", QStringLiteral("HitMap"));
    Label5 = label(GroupBox4, "Label5", 8, 16, 48, 13, QStringLiteral("Значение"));
    stHitMap = staticText(GroupBox4, "stHitMap", 68, 12, 109, 17, 0);

    GroupBox5 = make<TGroupBox>(this, "GroupBox5", 192, 172, 373, 169, 4);
    GroupBox5->setCaption(QStringLiteral("Параметры карты"));
    Label6 = label(GroupBox5, "Label6", 8, 24, 63, 13, QStringLiteral("размер по X"));
    Label7 = label(GroupBox5, "Label7", 8, 48, 63, 13, QStringLiteral("размер по Y"));
    Label8 = label(GroupBox5, "Label8", 136, 24, 121, 13, QStringLiteral("Нач. скорость обучения"));
    Label9 = label(GroupBox5, "Label9", 136, 48, 121, 13, QStringLiteral("Кон. скорость обучения"));
    Label10 = label(GroupBox5, "Label10", 136, 72, 109, 13, QStringLiteral("Нач. радиус обучения"));
    Label11 = label(GroupBox5, "Label11", 136, 96, 109, 13, QStringLiteral("Кон. радиус обучения"));
    Label12 = label(GroupBox5, "Label12", 136, 120, 153, 13, QStringLiteral("Эпох для предварит. обучения"));
    Label13 = label(GroupBox5, "Label13", 136, 144, 56, 13, QStringLiteral("Всего эпох"));
    seXDim = spinEdit(GroupBox5, "seXDim", 80, 16, 49, 22, 0, 1, 100, 20);
    seYDim = spinEdit(GroupBox5, "seYDim", 80, 40, 49, 22, 1, 1, 100, 20);
    edtTrainRateInit = maskEdit(GroupBox5, "edtTrainRateInit", 280, 16, 2, QStringLiteral("0.2"));
    edtTrainRateEnd = maskEdit(GroupBox5, "edtTrainRateEnd", 280, 40, 3, QStringLiteral("0.1"));
    edtNeighborhoodInit = maskEdit(GroupBox5, "edtNeighborhoodInit", 280, 64, 4, QStringLiteral("15"));
    edtNeighborhoodEnd = maskEdit(GroupBox5, "edtNeighborhoodEnd", 280, 88, 5, QStringLiteral("0.5"));
    // Both epoch boxes start at 0, unlike the counts stored in DBSOM1; AutoRun uses this to tell
    // that nobody has filled them in.
    seTrainEpoch = spinEdit(GroupBox5, "seTrainEpoch", 300, 112, 65, 22, 6, 0, 0, 0);
    seEpoch = spinEdit(GroupBox5, "seEpoch", 300, 136, 65, 22, 7, 0, 0, 0);

    // The parent is GroupBox5, not the window, so 0, 72 is the window position 192, 244. The box
    // reaches down to 72 + 97 = 169, the full height of its parent.
    GroupBox6 = make<TGroupBox>(GroupBox5, "GroupBox6", 0, 72, 133, 97, 8);
    GroupBox6->setCaption(QStringLiteral("Формирование карты"));
    Label14 = label(GroupBox6, "Label14", 8, 52, 30, 13, QStringLiteral("Эпоха"));
    Label15 = label(GroupBox6, "Label15", 8, 72, 55, 13, QStringLiteral("Коррекция"));
    btnTrain = make<TButton>(GroupBox6, "btnTrain", 8, 20, 117, 25, 0);
    btnTrain->setCaption(QStringLiteral("Пуск"));
    // These two captions stay until DBSOM1AfterTrainStep writes the first numbers over them.
    stEpoch = staticText(GroupBox6, "stEpoch", 68, 48, 57, 17, 1, QStringLiteral("stEpoch"));
    stCorrection = staticText(GroupBox6, "stCorrection", 68, 68, 58, 17, 2, QStringLiteral("stCorrection"));

    DBGrid1 = make<TDBGrid>(this, "DBGrid1", 4, 344, 561, 80, 5);
    DBGrid1->setTitleFont(font);
    DBGrid1->AddColumn(QStringLiteral("banc"), QStringLiteral("Название банка"), 338);
    DBGrid1->AddColumn(QStringLiteral("city"), QStringLiteral("Город"), 186);

    // Non-visual components, their properties in declaration order.
    SOMap1 = new TSOMap(owner);
    SOMap1->setName(QStringLiteral("SOMap1"));
    SOMap1->setNormalized(false);
    // The size holds only until a click on the train button, which copies the boxes over it: with
    // untouched boxes, 25 by 20 becomes 20 by 20.
    SOMap1->setXDim(25);
    SOMap1->setYDim(20);
    SOMap1->setInputDim(1);
    SOMap1->setGridType(gtHexagonal);

    DBSOM1 = new TDBSOM(owner);
    DBSOM1->setName(QStringLiteral("DBSOM1"));
    // Each name must match an "as" alias in the SELECT below. A renamed or added input has to be
    // changed in both places.
    DBSOM1->setInputFieldNames({"sactiv_n", "bactiv_n", "deposfiz_n", "deposyur_n", "privresb_n", "ssudarub_n",
                                "ssudausd_n", "sredstvb_n", "megfilm_n", "budget_n", "pribil_n", "cards_n",
                                "gosobl_n", "s_du_n"});
    DBSOM1->setVisualizeMode(vmMax);
    // The key column must stay in the SELECT; in the sample database it is the primary key, so it
    // picks out one bank.
    DBSOM1->setKeyField(QStringLiteral("regno"));
    DBSOM1->setAutoFilter(true);
    DBSOM1->setInitializeType(itRandom);
    // The rates and radii from here on are replaced by the box values at each click, for example
    // 0.05 by 0.1 for the final rate. The epoch counts are also what AutoRun copies into empty
    // boxes.
    DBSOM1->setTrainRateInit(0.2);
    DBSOM1->setTrainRateEnd(0.05);
    DBSOM1->setNeighborhoodInit(5);
    DBSOM1->setNeighborhoodEnd(0.1);
    DBSOM1->setTrainType(ttLinear);
    DBSOM1->setTrainEpoch(5000);
    DBSOM1->setEpochCounter(20000);
    DBSOM1->setNumberOfClusters(10);
    DBSOM1->setAfterTrainStep([this](TObject* Sender) { DBSOM1AfterTrainStep(Sender); });
    DBSOM1->setAfterFiltering([this](TObject* Sender) { DBSOM1AfterFiltering(Sender); });

    Query1 = new TQuery(owner);
    Query1->setName(QStringLiteral("Query1"));
    Query1->setDatabaseName(QString::fromLatin1(kAlias));
    Query1->setRequestLive(true);
    TStringList sql;
    // Each input is an amount divided by sumactiv, so large and small banks compare by structure
    // and not by size: 250 out of 1000 gives 0.25. The amounts must be REAL, because SQLite
    // divides integers to an integer and 250/1000 would give 0. A row also needs a sumactiv other
    // than 0. The plain amounts are selected as well, under their own names.
    for (const char* line : {"SELECT banc,regno,filials,city,workers,sumactiv,",
                             "       sobsactiv/sumactiv as sactiv_n,bancactiv/sumactiv as bactiv_n,",
                             "       deposfiz/sumactiv as deposfiz_n,deposyur/sumactiv as deposyur_n,",
                             "       privlresb/sumactiv as privresb_n,ssudarub/sumactiv as ssudarub_n,",
                             "       ssudausd/sumactiv as ssudausd_n,sredstvvb/sumactiv as sredstvb_n,",
                             "       megfilmone/sumactiv as megfilm_n,budget/sumactiv as budget_n,",
                             "       pribil/sumactiv as pribil_n,cards/sumactiv as cards_n,",
                             "       gosobl/sumactiv as gosobl_n,sredstv_du/sumactiv as s_du_n,",
                             "       sobsactiv,bancactiv,deposfiz,deposyur,privlresb,ssudarub,ssudausd,",
                             "       sredstvvb,megfilmone,budget,pribil,cards,gosobl,sredstv_du",
                             "FROM banki1", " "})
        sql.Add(QString::fromLatin1(line));
    Query1->setSQL(sql);

    DataSource1 = new TDataSource(owner);
    DataSource1->setName(QStringLiteral("DataSource1"));

    // References, resolved once everything exists.
    SOMVisualizer1->setDBSOM(DBSOM1);
    SOMVisualizer2->setDBSOM(DBSOM1);
    SOMVisualizer3->setDBSOM(DBSOM1);
    SOMVisualizer4->setDBSOM(DBSOM1);
    DBSOM1->setSOMap(SOMap1);
    // The map and the grid share this one data set, so both work on the same rows.
    DBSOM1->setDataSet(Query1);
    DataSource1->setDataSet(Query1);
    DBGrid1->setDataSource(DataSource1);

    // Events, and the query opened as the stored Active asks.
    cbFields->setOnChange([this](TObject* Sender) { cbFieldsChange(Sender); });
    seNumberOfClusters->setOnChange([this](TObject* Sender) { seNumberOfClustersChange(Sender); });
    btnTrain->setOnClick([this](TObject* Sender) { btnTrainClick(Sender); });
    setOnCreate([this](TObject* Sender) { FormCreate(Sender); });
    setOnKeyDown([this](TObject* Sender, std::uint16_t& Key, TShiftState Shift) { FormKeyDown(Sender, Key, Shift); });
    // Runs after the last control is made, when all the tab numbers passed to make are known.
    ApplyTabOrder();
    // A database failure does not end the constructor: the reason is kept in FDatabaseError, and
    // main can read it through DatabaseError.
    fOpenQuery();
    // Comes last because FormCreate asks DBSOM1 for its fields, which needs the links made above
    // and the query already tried.
    DoCreate();
}

TfrmMain::~TfrmMain()
{
    // The window's components go first (TForm's destructor), its widgets
    // after them; hiding and freeing the widgets still runs their events (a
    // box that loses the focus writes its pending text back). The handlers
    // reach the components and this window, so none may run from here on.
    cbFields->setOnChange(nullptr);
    seNumberOfClusters->setOnChange(nullptr);
    btnTrain->setOnClick(nullptr);
    setOnKeyDown(nullptr);
    setOnCreate(nullptr);
    DBSOM1->setAfterTrainStep(nullptr);
    DBSOM1->setAfterFiltering(nullptr);
}

// Opens the query, or on an Exception builds the message for the user and disables training. Other
// exception types pass through to the caller.
void TfrmMain::fOpenQuery()
{
    try {
        Query1->Open();
        return;
    } catch (const Exception& e) {
        // Stays as it is when the alias is undefined or when looking it up raises in turn, so the
        // message can be built in either case.
        QString database = QStringLiteral("not configured");
        try {
            TDatabaseAliases& aliases = TDatabaseAliases::Instance();
            if (aliases.IsDefined(QString::fromLatin1(kAlias)))
                database = aliases.Alias(QString::fromLatin1(kAlias)).DatabaseName;
        } catch (const Exception&) {
            // The aliases file itself is at fault; the reason already says so.
        }
        // The single arg call with five strings fills all markers in one pass, so a percent sign
        // inside the error text or a path is not taken for a marker. %1 and %5 each appear twice
        // in the text.
        FDatabaseError =
            QStringLiteral("The database alias %1 (database: %2) cannot be opened:\n%3\n\n"
                           "Define the alias in %4, for example\n\n[%1]\nDriver=QSQLITE\nDatabase=%5\n\n"
                           "or run scripts/demo, which makes the sample database %5.")
                .arg(QString::fromLatin1(kAlias), database, e.Message(), TDatabaseAliases::DefaultFileName(),
                     SampleBankDatabasePath());
    }
    // Reached only after a failure, since success returns above. AutoRun relies on the disabled
    // button to do nothing.
    btnTrain->setEnabled(false);
}

// Shows the stored database error the first time the window appears. The constructor cannot do so,
// as the window is not visible yet.
void TfrmMain::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (FDatabaseError.isEmpty() || FErrorShown)
        return;
    // Set before the box opens, so hiding and showing the window again does not bring up a second
    // one.
    FErrorShown = true;
    auto* box = new QMessageBox(QMessageBox::Warning, Caption(), FDatabaseError, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("DatabaseErrorBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open returns at once, where exec would wait for an answer; main can thus go on to its event
    // loop and take a screenshot with nobody there. The box deletes itself when closed.
    box->open();
}

// Presses the train button for the command line option; does nothing if the database could not be
// opened.
void TfrmMain::AutoRun()
{
    if (!btnTrain->isEnabled())
        return;
    // Only when both boxes hold 0 are the stored counts, at first 5000 and 20000, put in. This
    // must come before the click, which writes the boxes back into DBSOM1; if either box is
    // filled, both are used as they stand.
    if (seTrainEpoch->Value() == 0 && seEpoch->Value() == 0) {
        seTrainEpoch->setValue(DBSOM1->TrainEpoch());
        seEpoch->setValue(DBSOM1->EpochCounter());
    }
    btnTrain->Click();
}

// ---------------------------------------------------------------- handlers

void TfrmMain::FormCreate(TObject* /*Sender*/)
{
    // The returned list belongs to the caller, hence the unique_ptr; the combo box is given a
    // separate QStringList.
    const std::unique_ptr<TStringList> fields(DBSOM1->GetAvailableVisFields());
    cbFields->setItems(fields->toStringList());
    cbFields->setItemIndex(0);
    // The rate and radius boxes start with texts such as 0.2, and btnTrainClick reads them with
    // StrToFloat, so the separator has to be a point whatever the locale.
    DecimalSeparator = QLatin1Char('.');
}

void TfrmMain::FormKeyDown(TObject* /*Sender*/, std::uint16_t& Key, TShiftState /*Shift*/)
{
    // The codes are the virtual keys left, up, right and down; each moves the selected map cell by
    // one, with y growing downwards. Key is not set to 0, the VCL way of swallowing a key.
    switch (Key) {
    case 37: DBSOM1->setVizSelX(DBSOM1->VizSelX() - 1); break;
    case 38: DBSOM1->setVizSelY(DBSOM1->VizSelY() - 1); break;
    case 39: DBSOM1->setVizSelX(DBSOM1->VizSelX() + 1); break;
    case 40: DBSOM1->setVizSelY(DBSOM1->VizSelY() + 1); break;
    default: break;
    }
}

void TfrmMain::btnTrainClick(TObject* /*Sender*/)
{
    SOMap1->setXDim(seXDim->Value());
    SOMap1->setYDim(seYDim->Value());
    // A text that is not a number raises here, before the button is disabled, so the button stays
    // usable; the settings made up to that point remain changed.
    DBSOM1->setNeighborhoodInit(StrToFloat(edtNeighborhoodInit->Text()));
    DBSOM1->setNeighborhoodEnd(StrToFloat(edtNeighborhoodEnd->Text()));
    DBSOM1->setTrainRateInit(StrToFloat(edtTrainRateInit->Text()));
    DBSOM1->setTrainRateEnd(StrToFloat(edtTrainRateEnd->Text()));
    DBSOM1->setEpochCounter(seEpoch->Value());
    DBSOM1->setTrainEpoch(seTrainEpoch->Value());
    DBSOM1->setNumberOfClusters(seNumberOfClusters->Value());
    // Training handles window messages from within DBSOM1AfterTrainStep, so an enabled button
    // could start a second run inside the first.
    btnTrain->setEnabled(false);
    try {
        DBSOM1->Train();
        DBSOM1->Compute();
    } catch (...) {
        // Enables the button again before passing the error on, so the user can correct the
        // settings and retry.
        btnTrain->setEnabled(true);
        throw;
    }
    btnTrain->setEnabled(true);
}

void TfrmMain::DBSOM1AfterTrainStep(TObject* /*Sender*/)
{
    const int e = DBSOM1->Epoch();
    // Refreshes at every tenth epoch only: 20000 epochs give about 2000 updates instead of 20000.
    if (e % 10 != 0)
        return;
    stEpoch->setCaption(IntToStr(e));
    stCorrection->setCaption(Format("%2.5f", {DBSOM1->Correction()}));
    // Train runs on the GUI thread, so without this call the new captions would not be painted and
    // the window would not respond until the end.
    Application.ProcessMessages();
}

// Copies the current value of each visualizer to the readout in the same group box, with five
// decimals: 0.25 shows as 0.25000.
void TfrmMain::DBSOM1AfterFiltering(TObject* /*Sender*/)
{
    stUMatrix->setCaption(Format("%4.5f", {SOMVisualizer3->Value()}));
    stClusters->setCaption(Format("%4.5f", {SOMVisualizer2->Value()}));
    stComp->setCaption(Format("%4.5f", {SOMVisualizer1->Value()}));
    stHitMap->setCaption(Format("%4.5f", {SOMVisualizer4->Value()}));
}

void TfrmMain::seNumberOfClustersChange(TObject* /*Sender*/)
{
    // Passes the count on at once, without waiting for the next training click.
    DBSOM1->setNumberOfClusters(seNumberOfClusters->Value());
}

void TfrmMain::cbFieldsChange(TObject* /*Sender*/)
{
    int index = cbFields->ItemIndex();
    // With no item selected, the text in the box is looked up in the list and must match an item
    // exactly, including case. If it does not, the map keeps its present field.
    if (index < 0)
        index = cbFields->Items().indexOf(cbFields->Text());
    if (index < 0)
        return;
    SOMVisualizer1->setDataField(cbFields->Items().at(index));
    // The field is set first, so that this computes the picture for the newly chosen one; the map
    // is not trained again.
    SOMVisualizer1->Compute();
}
