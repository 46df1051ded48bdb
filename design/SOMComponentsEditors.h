#pragma once
// Unit SOMComponentsEditors: puts the map components on the designer's
// palette and lets the form author pick dataset fields from drop-down lists
// and edit a database map's input fields in a dialog.

#include "DesignIntf.h"

class TStrings;

/// An editor of a field-name property: a sorted drop-down list of names
/// that descendants fill from the first selected component's dataset.
class TDBStringProperty : public TStringProperty {
public:
    using TStringProperty::TStringProperty;
    /// Value list, sorted list, multi-select (41).
    TPropertyAttributes GetAttributes() override;
    /// Calls Proc for each name of GetValueList, in list order. The list is
    /// freed also when filling it or Proc raises; the error passes on.
    void GetValues(const TGetStrProc& Proc) override;

    /// Fills List with the names to offer.
    virtual void GetValueList(TStrings& List) = 0;
};

/// TDBStatistics.DataField: every field of the statistics component's
/// dataset, whatever its type; nothing without a dataset.
class TDBStatisticsDataFieldProperty : public TDBStringProperty {
public:
    using TDBStringProperty::TDBStringProperty;
    void GetValueList(TStrings& List) override;
};

/// TSOMVisualizer.DataField: the numeric fields of the bound database map's
/// dataset, then "HitMap", "UMatrix", "Clusters" (those three alone without
/// a dataset); nothing at all for a control without a database map.
class TSOMVisualizerDataFieldProperty : public TDBStringProperty {
public:
    using TDBStringProperty::TDBStringProperty;
    void GetValueList(TStrings& List) override;
};

/// TDBSOM.KeyField: every field of the database map's dataset; nothing
/// without a dataset.
class TDBSOMKeyFieldProperty : public TDBStringProperty {
public:
    using TDBStringProperty::TDBStringProperty;
    void GetValueList(TStrings& List) override;
};

/// TDBSOM.InputFields: shown as "(TStrings)" with an ellipsis button that
/// opens the input-fields dialog.
class TDBSOMInputFieldsProperty : public TStringProperty {
public:
    using TStringProperty::TStringProperty;
    /// Runs the dialog for the first selected database map: its dataset's
    /// numeric fields, those in InputFields ticked (names compared without
    /// regard to case). Ok replaces the names in the live InputFields list
    /// by the ticked ones, in the dataset's order and spelling; Cancel or
    /// closing the window changes nothing. Without a dataset nothing
    /// happens. The dialog is freed on every exit; errors pass on.
    void Edit() override;
    /// Dialog, multi-select (12).
    TPropertyAttributes GetAttributes() override;
    /// The property type's name in parentheses: "(TStrings)".
    QString GetValue() override;
};

namespace SOMComponentsEditors {

/// Puts TDBSOM, TSOMap and TSOMVisualizer on the palette page "SomKohonen",
/// then registers the four editors: string TSOMVisualizer.DataField,
/// string TDBSOM.KeyField, TStrings TDBSOM.InputFields and string
/// TDBStatistics.DataField. Raises "No designer is installing a package"
/// outside an installation.
void Register();

} // namespace SOMComponentsEditors
