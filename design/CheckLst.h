#pragma once
// A list box whose items carry check boxes.

#include <QListWidget>
#include <QString>

class TStrings;

/// A list of strings, each with a check mark the user toggles by clicking
/// the box or pressing Space. Items are plain text; nothing else is stored.
class TCheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TCheckListBox(QWidget* parent = nullptr);

    int Count() const { return count(); }
    /// The text of item Index; raises "List index out of bounds (%d)".
    QString Items(int Index) const;
    /// Replaces the items by the strings of Source, all unticked.
    void setItems(const TStrings& Source);
    /// The check mark of item Index; raises "List index out of bounds (%d)".
    bool Checked(int Index) const;
    void setChecked(int Index, bool value);
    /// Height of every item in pixels (13 after construction).
    int ItemHeight() const { return FItemHeight; }
    void setItemHeight(int value);

private:
    QListWidgetItem* checkedItem(int Index) const;
    int FItemHeight = 13;
};
