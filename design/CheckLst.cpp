/*
 * Keeps a check list inside a Qt list widget: each tick is the item's own check state, and
 * callers' indexed access passes one bounds check that raises.
 */
#include "CheckLst.h"

#include "StringLists.h"
#include "SysUtils.h"

TCheckListBox::TCheckListBox(QWidget* parent) : QListWidget(parent)
{
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
}

QListWidgetItem* TCheckListBox::checkedItem(int Index) const
{
    if (Index < 0 || Index >= count())
        throw Exception(Format(QStringLiteral("List index out of bounds (%d)"), {Index}));
    return item(Index);
}

QString TCheckListBox::Items(int Index) const
{
    return checkedItem(Index)->text();
}

void TCheckListBox::setItems(const TStrings& Source)
{
    clear();
    for (int i = 0; i < Source.Count(); ++i) {
        // Giving the list as parent appends the item and hands over ownership, so the clear above
        // frees the old items.
        auto* entry = new QListWidgetItem(Source.Strings(i), this);
        entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        entry->setCheckState(Qt::Unchecked);
        // New items take the stored height, so a height set while the list is empty still applies.
        entry->setSizeHint(QSize(0, FItemHeight));
    }
}

bool TCheckListBox::Checked(int Index) const
{
    return checkedItem(Index)->checkState() == Qt::Checked;
}

void TCheckListBox::setChecked(int Index, bool value)
{
    checkedItem(Index)->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}

void TCheckListBox::setItemHeight(int value)
{
    FItemHeight = value;
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(QSize(0, value));
}
