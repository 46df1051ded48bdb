#pragma once
// Standard window controls on Qt Widgets: group box, label, static text,
// combo box, spin edit, text box and push button, with the bounds, caption,
// tab order and events that windows built from stored descriptions set.

#include "Classes.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

/// Runs an event handler as the message loop would: an exception that
/// leaves it goes to Application.HandleException instead of into Qt.
void RunEvent(const std::function<void()>& handler);

/// The tab order of a control within its parent (-1 when it takes no part
/// in it). TForm::ApplyTabOrder builds Qt's focus chain from these.
int TabOrderOf(const QWidget* control);
void SetTabOrderOf(QWidget* control, int order);

/// What every control here adds to its Qt widget: bounds as left, top,
/// width and height in the parent's pixels, and a tab order.
template <class W>
class TWinControlOf : public W {
public:
    using W::W;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) { this->setGeometry(ALeft, ATop, AWidth, AHeight); }
    int Left() const { return this->x(); }
    int Top() const { return this->y(); }
    int Width() const { return this->width(); }
    int Height() const { return this->height(); }
    int TabOrder() const { return TabOrderOf(this); }
    void setTabOrder(int value) { SetTabOrderOf(this, value); }
    bool Enabled() const { return this->isEnabled(); }
    void setEnabled(bool value) { W::setEnabled(value); }
};

/// A frame with a caption that groups other controls.
class TGroupBox : public TWinControlOf<QGroupBox> {
public:
    explicit TGroupBox(QWidget* parent = nullptr);
    QString Caption() const { return title(); }
    void setCaption(const QString& value) { setTitle(value); }
};

/// A caption that takes no input.
class TLabel : public TWinControlOf<QLabel> {
public:
    explicit TLabel(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void setCaption(const QString& value) { setText(value); }
};

enum TStaticBorderStyle : std::uint8_t { sbsNone, sbsSingle, sbsSunken };

/// A caption in a box of its own size (no auto-sizing) with an optional
/// border: sbsSingle draws a one-pixel line around it.
class TStaticText : public TWinControlOf<QLabel> {
public:
    explicit TStaticText(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void setCaption(const QString& value) { setText(value); }
    TStaticBorderStyle BorderStyle() const { return FBorderStyle; }
    void setBorderStyle(TStaticBorderStyle value);

private:
    TStaticBorderStyle FBorderStyle = sbsNone;
};

/// A drop-down list with an edit field (csDropDown). OnChange runs when the
/// user edits the text or picks an item, not when the program sets them.
class TComboBox : public TWinControlOf<QComboBox> {
public:
    explicit TComboBox(QWidget* parent = nullptr);
    QStringList Items() const;
    /// Replaces the items; the text stays.
    void setItems(const QStringList& value);
    /// The index of the selected item; -1 once the text has been edited so
    /// that it is no longer the text of the selected item.
    int ItemIndex() const;
    /// Selects item value and shows its text; outside the items nothing is
    /// selected and the text stays. Does not run OnChange.
    void setItemIndex(int value);
    QString Text() const { return currentText(); }
    void setText(const QString& value) { setEditText(value); }
    int ItemHeight() const { return FItemHeight; }
    void setItemHeight(int value) { FItemHeight = value; }
    const TNotifyEvent& OnChange() const { return FOnChange; }
    void setOnChange(TNotifyEvent value) { FOnChange = std::move(value); }

private:
    void fChanged();
    int FItemHeight = 16;
    TNotifyEvent FOnChange;
};

/// An integer box with up and down buttons. Its text may hold anything made
/// of digits and signs; Value reads a text that is no integer as MinValue and
/// keeps the value within MinValue .. MaxValue, unless the two are equal,
/// which means no limit. The buttons and the up and down arrow keys step by
/// Increment. OnChange runs at every change of the text, by the user or by
/// the program. Leaving the box writes the value it reads back into it.
class TSpinEdit : public TWinControlOf<QAbstractSpinBox> {
public:
    explicit TSpinEdit(QWidget* parent = nullptr);
    int MinValue() const { return FMinValue; }
    void setMinValue(int value) { FMinValue = value; }
    int MaxValue() const { return FMaxValue; }
    void setMaxValue(int value) { FMaxValue = value; }
    int Increment() const { return FIncrement; }
    void setIncrement(int value) { FIncrement = value; }
    int Value() const;
    /// Shows the value, kept within the limits.
    void setValue(int value);
    QString Text() const { return text(); }
    void setText(const QString& value);
    const TNotifyEvent& OnChange() const { return FOnChange; }
    void setOnChange(TNotifyEvent value) { FOnChange = std::move(value); }

    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    StepEnabled stepEnabled() const override { return StepUpEnabled | StepDownEnabled; }
    void focusOutEvent(QFocusEvent* event) override;

private:
    int fClamp(qint64 value) const;
    int FMinValue = 0;
    int FMaxValue = 0;
    int FIncrement = 1;
    TNotifyEvent FOnChange;
};

/// A one-line text box (an edit mask is not supported: the text is free).
class TMaskEdit : public TWinControlOf<QLineEdit> {
public:
    explicit TMaskEdit(QWidget* parent = nullptr);
    QString Text() const { return text(); }
    void setText(const QString& value) { QLineEdit::setText(value); }
};

/// A push button; OnClick runs when it is pressed (or Click is called).
class TButton : public TWinControlOf<QPushButton> {
public:
    explicit TButton(QWidget* parent = nullptr);
    QString Caption() const { return text(); }
    void setCaption(const QString& value) { setText(value); }
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void setOnClick(TNotifyEvent value) { FOnClick = std::move(value); }
    /// Presses the button when it is enabled.
    void Click() { click(); }

private:
    TNotifyEvent FOnClick;
};
