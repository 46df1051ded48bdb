/*
 * Connects Qt widgets to handlers stored as function objects: a signal reaches a lambda, which
 * runs the handler, if one is set, through RunEvent so that its exceptions stay out of Qt. The
 * combo box listens only to signals of user actions, while the spin box reports every text change.
 * The spin box stores no number: its text is the state, and Value works the number out at each
 * call.
 */
#include "controls/StdCtrls.h"

#include "SysUtils.h"
#include "controls/Forms.h"

#include <QFocusEvent>
#include <QVariant>

#include <exception>
#include <limits>

namespace {
const char* const kTabOrder = "TabOrder";
}

void RunEvent(const std::function<void()>& handler)
{
    // Returns normally after a reported exception too, so a caller that must know the outcome
    // needs its own flag.
    try {
        handler();
    } catch (const std::exception& e) {
        Application.HandleException(e);
    }
}

int TabOrderOf(const QWidget* control)
{
    const QVariant v = control->property(kTabOrder);
    // A control whose order was never set has no such property, which keeps "none" (-1) distinct
    // from order 0.
    return v.isValid() ? v.toInt() : -1;
}

void SetTabOrderOf(QWidget* control, int order) { control->setProperty(kTabOrder, order); }

// ---------------------------------------------------------------- simple controls

TGroupBox::TGroupBox(QWidget* parent) : TWinControlOf<QGroupBox>(parent) {}

TLabel::TLabel(QWidget* parent) : TWinControlOf<QLabel>(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

TStaticText::TStaticText(QWidget* parent) : TWinControlOf<QLabel>(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setIndent(1);
}

void TStaticText::setBorderStyle(TStaticBorderStyle value)
{
    FBorderStyle = value;
    switch (value) {
    case sbsNone: setFrameStyle(QFrame::NoFrame); break;
    case sbsSingle: setFrameStyle(QFrame::Box | QFrame::Plain); break;
    case sbsSunken: setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    }
    setLineWidth(1);
}

TMaskEdit::TMaskEdit(QWidget* parent) : TWinControlOf<QLineEdit>(parent) {}

TButton::TButton(QWidget* parent) : TWinControlOf<QPushButton>(parent)
{
    // Keeps Enter in a dialog from pressing the button merely because it has the focus.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (FOnClick)
            RunEvent([this] { FOnClick(this); });
    });
}

// ---------------------------------------------------------------- TComboBox

TComboBox::TComboBox(QWidget* parent) : TWinControlOf<QComboBox>(parent)
{
    // Must come first: only an editable combo box has the line edit that the calls below use.
    setEditable(true);
    // The typed text is the user's: no completion into an item, and Enter
    // adds nothing to the list.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    // textEdited and activated fire for user actions only, unlike textChanged and
    // currentIndexChanged.
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { fChanged(); });
    connect(this, qOverload<int>(&QComboBox::activated), this, [this] { fChanged(); });
}

void TComboBox::fChanged()
{
    if (FOnChange)
        RunEvent([this] { FOnChange(this); });
}

QStringList TComboBox::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << itemText(i);
    return items;
}

void TComboBox::setItems(const QStringList& value)
{
    // Saved because clear() and the index changes below overwrite the edit text.
    const QString text = currentText();
    const QSignalBlocker block(this);
    clear();
    addItems(value);
    // Filling an empty combo box makes Qt select the first item; this undoes it before the text is
    // put back.
    setCurrentIndex(-1);
    setEditText(text);
}

int TComboBox::ItemIndex() const
{
    const int i = currentIndex();
    // With "Red" selected and "Red2" typed the result is -1; typing "Red" again brings the index
    // back.
    return i >= 0 && itemText(i) == currentText() ? i : -1;
}

void TComboBox::setItemIndex(int value)
{
    if (value < 0 || value >= count()) {
        const QString text = currentText();
        setCurrentIndex(-1);
        setEditText(text);
        return;
    }
    setCurrentIndex(value);
    // setCurrentIndex does nothing when value is already current, so an edited text has to be
    // replaced explicitly.
    setEditText(itemText(value));
}

// ---------------------------------------------------------------- TSpinEdit

TSpinEdit::TSpinEdit(QWidget* parent) : TWinControlOf<QAbstractSpinBox>(parent)
{
    setText(QStringLiteral("0"));
    connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (FOnChange)
            RunEvent([this] { FOnChange(this); });
    });
}

int TSpinEdit::fClamp(qint64 value) const
{
    if (FMaxValue != FMinValue) {
        if (value < FMinValue)
            value = FMinValue;
        if (value > FMaxValue)
            value = FMaxValue;
    }
    // Applies without limits too: one step up from 2147483647 arrives as 2147483648 and is brought
    // back.
    if (value < std::numeric_limits<int>::min())
        value = std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max())
        value = std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

int TSpinEdit::Value() const
{
    bool ok = false;
    const int v = text().trimmed().toInt(&ok);
    // Empty text, "5-" or a number too large for int fails to convert and counts as FMinValue,
    // even when no limits are in force.
    return fClamp(ok ? v : FMinValue);
}

void TSpinEdit::setValue(int value) { setText(QString::number(fClamp(value))); }

void TSpinEdit::setText(const QString& value)
{
    // Setting the same text again would still move the text cursor and drop the selection.
    if (lineEdit()->text() != value)
        lineEdit()->setText(value);
}

// Widened to 64 bits before multiplying, so a large step cannot overflow. From 8 with increment 5
// and maximum 10, a step up gives 13, clamped to 10.
void TSpinEdit::stepBy(int steps) { setValue(fClamp(static_cast<qint64>(Value()) + qint64(steps) * FIncrement)); }

QValidator::State TSpinEdit::validate(QString& input, int& /*pos*/) const
{
    // Only what an integer is made of can be typed; the value is read leniently.
    for (const QChar c : input)
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('+'))
            return QValidator::Invalid;
    return QValidator::Acceptable;
}

void TSpinEdit::focusOutEvent(QFocusEvent* event)
{
    // Turns "007" into "7" and pulls a number outside the limits back inside; a changed text runs
    // OnChange before the base class handles the focus loss.
    const QString shown = QString::number(Value());
    if (text() != shown)
        setText(shown);
    QAbstractSpinBox::focusOutEvent(event);
}
