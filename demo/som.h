#pragma once
// Unit som: the bank map window of the demo program. A hexagonal map is
// trained on fourteen balance-sheet ratios of the banks that the query
// Query1 reads; four displays show the field chosen in cbFields, the
// clusters, the U-matrix and the hit map; selecting a cell (a click in any
// display, or the arrow keys) filters the grid to the banks of that cell and
// shows each plane's value there.

#include "DBtoSOM.h"
#include "controls/ControlHost.h"
#include "controls/DBGrids.h"
#include "controls/FormWindow.h"
#include "controls/StdCtrls.h"
#include "db/Query.h"

#include <QString>

class TfrmMain : public TForm {
public:
    /// Creates every control and component, assigns the stored properties
    /// in declaration order, resolves the references, opens Query1 and runs
    /// FormCreate. When Query1 cannot be opened the window still comes up,
    /// "Пуск" disabled, and a message box (shown once the window is) names
    /// the alias, the database and the reason; DatabaseError holds its text.
    explicit TfrmMain(QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Controls, in creation order.
    TGroupBox* GroupBox1;
    TSOMVisualizer* SOMVisualizer1;
    TLabel* Label1;
    TComboBox* cbFields;
    TStaticText* stComp;
    TGroupBox* GroupBox2;
    TSOMVisualizer* SOMVisualizer2;
    TLabel* Label2;
    TLabel* Label3;
    TSpinEdit* seNumberOfClusters;
    TStaticText* stClusters;
    TGroupBox* GroupBox3;
    TSOMVisualizer* SOMVisualizer3;
    TLabel* Label4;
    TStaticText* stUMatrix;
    TGroupBox* GroupBox4;
    TSOMVisualizer* SOMVisualizer4;
    TLabel* Label5;
    TStaticText* stHitMap;
    TGroupBox* GroupBox5;
    TLabel* Label6;
    TLabel* Label7;
    TLabel* Label8;
    TLabel* Label9;
    TLabel* Label10;
    TLabel* Label11;
    TLabel* Label12;
    TLabel* Label13;
    TSpinEdit* seXDim;
    TSpinEdit* seYDim;
    TMaskEdit* edtTrainRateInit;
    TMaskEdit* edtTrainRateEnd;
    TMaskEdit* edtNeighborhoodInit;
    TMaskEdit* edtNeighborhoodEnd;
    TSpinEdit* seTrainEpoch;
    TSpinEdit* seEpoch;
    TGroupBox* GroupBox6;
    TLabel* Label14;
    TLabel* Label15;
    TButton* btnTrain;
    TStaticText* stEpoch;
    TStaticText* stCorrection;
    TDBGrid* DBGrid1;

    // Non-visual components.
    TSOMap* SOMap1;
    TDBSOM* DBSOM1;
    TQuery* Query1;
    TDataSource* DataSource1;

    // Event handlers.
    void FormCreate(TObject* Sender);
    void FormKeyDown(TObject* Sender, std::uint16_t& Key, TShiftState Shift);
    void btnTrainClick(TObject* Sender);
    void DBSOM1AfterTrainStep(TObject* Sender);
    void DBSOM1AfterFiltering(TObject* Sender);
    void seNumberOfClustersChange(TObject* Sender);
    void cbFieldsChange(TObject* Sender);

    /// Presses "Пуск" with the values of the boxes, first filling the two
    /// epoch boxes with DBSOM1's stored TrainEpoch and EpochCounter when both
    /// hold 0. Does nothing while the button is disabled.
    void AutoRun();

    /// Why Query1 could not be opened, with the advice shown in the message
    /// box; empty when it opened.
    const QString& DatabaseError() const { return FDatabaseError; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fOpenQuery();
    QString FDatabaseError;
    bool FErrorShown = false;
};
