/*
 * Supplies names to the designer's drop-down lists and runs the dialog that picks a map's input
 * fields. A list request enters at GetValues, which hands an empty local list to the descendant's
 * GetValueList and passes the names on one by one. The editors share no state: each request asks
 * GetComponent(0) again and casts it, so a selected component of another class gives no names and
 * no dialog. Register must run before the designer uses these editors.
 */
#include "SOMComponentsEditors.h"

#include "DBtoSOM.h"
#include "StringLists.h"
#include "SysUtils.h"
#include "TDBStats.h"
#include "fmDBSOMInputFieldsEditDlg.h"

#include <memory>

// ---------------------------------------------------------------------------
// TDBStringProperty
// ---------------------------------------------------------------------------

TPropertyAttributes TDBStringProperty::GetAttributes()
{
    return {paValueList, paSortList, paMultiSelect};
}

void TDBStringProperty::GetValues(const TGetStrProc& Proc)
{
    TStringList values;
    GetValueList(values);
    for (int i = 0; i < values.Count(); ++i)
        Proc(values.Strings(i));
}

// ---------------------------------------------------------------------------
// The field-name editors
// ---------------------------------------------------------------------------

void TDBStatisticsDataFieldProperty::GetValueList(TStrings& List)
{
    auto* statistics = qobject_cast<TDBStatistics*>(GetComponent(0));
    if (!statistics)
        return;
    List.Clear();
    if (statistics->DataSet())
        statistics->DataSet()->GetFieldNames(List);
}

void TSOMVisualizerDataFieldProperty::GetValueList(TStrings& List)
{
    // On the early return List stays as it came, and GetValues passes it empty, so nothing is
    // offered.
    auto* visualizer = qobject_cast<TSOMVisualizer*>(GetComponent(0));
    if (!visualizer || !visualizer->DBSOM())
        return;
    TDBSOM* dbsom = visualizer->DBSOM();
    List.Clear();
    if (dbsom->DataSet()) {
        // The list handed back is the caller's to free; unique_ptr does so even when Assign
        // raises.
        std::unique_ptr<TStringList> fields(dbsom->GetAvailableVisFields());
        List.Assign(*fields);
    }
    // These stand outside the dataset test: fields A and B give A, B, HitMap, UMatrix, Clusters.
    List.Add(QStringLiteral("HitMap"));
    List.Add(QStringLiteral("UMatrix"));
    List.Add(QStringLiteral("Clusters"));
}

void TDBSOMKeyFieldProperty::GetValueList(TStrings& List)
{
    auto* dbsom = qobject_cast<TDBSOM*>(GetComponent(0));
    if (!dbsom)
        return;
    List.Clear();
    if (dbsom->DataSet())
        dbsom->DataSet()->GetFieldNames(List);
}

// ---------------------------------------------------------------------------
// TDBSOMInputFieldsProperty
// ---------------------------------------------------------------------------

void TDBSOMInputFieldsProperty::Edit()
{
    auto* dbsom = qobject_cast<TDBSOM*>(GetComponent(0));
    if (!dbsom || !dbsom->DataSet())
        return;
    auto dialog = std::make_unique<TfrmDBSOMInputFieldsEditDlg>();
    TCheckListBox& list = *dialog->clbAvailableFields;
    {
        std::unique_ptr<TStringList> fields(dbsom->GetAvailableTrainFields());
        list.setItems(*fields);
    }
    // A reference to the map's own list, so nothing may be written to it before the Ok test below.
    TStrings& inputFields = dbsom->InputFields();
    // A name in InputFields that the box does not offer has no row to tick, so Ok drops it. With
    // A, B, C offered and C, A in InputFields, rows 0 and 2 are ticked and Ok writes A, C.
    for (int i = 0; i < list.Count(); ++i)
        list.setChecked(i, inputFields.IndexOf(list.Items(i)) >= 0);
    if (dialog->ShowModal() != TfrmDBSOMInputFieldsEditDlg::mrOk)
        return;
    inputFields.Clear();
    for (int i = 0; i < list.Count(); ++i) {
        if (list.Checked(i))
            inputFields.Add(list.Items(i));
    }
}

TPropertyAttributes TDBSOMInputFieldsProperty::GetAttributes()
{
    return {paDialog, paMultiSelect};
}

QString TDBSOMInputFieldsProperty::GetValue()
{
    return Format(QStringLiteral("(%s)"), {GetPropType()->Name});
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void SOMComponentsEditors::Register()
{
    RegisterComponents(QStringLiteral("SomKohonen"),
                       {ComponentClass<TDBSOM>(), ComponentClass<TSOMap>(), ComponentClass<TSOMVisualizer>()});
    // An editor is bound by property type, class and property name together, so DataField of
    // TSOMVisualizer and DataField of TDBStatistics can have different editors.
    RegisterPropertyEditor(TypeInfo<QString>(), &TSOMVisualizer::staticMetaObject, QStringLiteral("DataField"),
                           PropertyEditorClass<TSOMVisualizerDataFieldProperty>());
    RegisterPropertyEditor(TypeInfo<QString>(), &TDBSOM::staticMetaObject, QStringLiteral("KeyField"),
                           PropertyEditorClass<TDBSOMKeyFieldProperty>());
    RegisterPropertyEditor(TypeInfo<TStrings>(), &TDBSOM::staticMetaObject, QStringLiteral("InputFields"),
                           PropertyEditorClass<TDBSOMInputFieldsProperty>());
    RegisterPropertyEditor(TypeInfo<QString>(), &TDBStatistics::staticMetaObject, QStringLiteral("DataField"),
                           PropertyEditorClass<TDBStatisticsDataFieldProperty>());
}
