/*
 * Builds a stepper from two labels and a row of two buttons, and moves a bounded value by one
 * increment per press. A press goes from the button's callback to stepUp or stepDown, which store
 * the new value through setCurrentValue and then notify the owner through stepped. Construction
 * has a fixed order: setupLabels makes the row that setButtons fills, and arrangeSubviews places
 * everything last. The label text is written from two places, by a queued update after a change
 * and directly by a layout.
 */
#include "Tonewright/UI/TWStepper.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWStylist.hpp"

TWStepper::TWStepper(const QRect& frame, QWidget* parent) : QWidget(parent) {
    labelFont = platform::uiFont("System", platform::systemFontSize);
    valueFont = labelFont;
    buttonFont = platform::uiFont("System", 24);
    buttonFont.setBold(true);
    callback = [](double value) { TWLog("TWStepper callback:", value); };
    setGeometry(frame);
}

// Virtual calls made by build resolve to TWStepper's own versions here, since a subclass part
// doesn't exist yet; a subclass therefore starts from the frame constructor and calls build
// itself.
TWStepper::TWStepper(const QString& text, double value, double minimum, double maximum, double increment,
                     const QRect& frame, bool showsValue, Callback callback, QWidget* parent)
    : TWStepper(frame, parent) {
    build(text, value, minimum, maximum, increment, frame, showsValue, std::move(callback));
}

void TWStepper::build(const QString& text, double value, double minimum, double maximum, double increment,
                      const QRect& frame, bool showsValue, Callback callback) {
    this->text = text;
    this->minimum = minimum;
    this->maximum = maximum;
    this->increment = increment;
    this->showsValue = showsValue;
    // An empty callback keeps the logging default, and a value that isn't finite keeps 0.5. The
    // starting value isn't limited to the bounds.
    if (callback) this->callback = std::move(callback);
    if (std::isfinite(value)) currentValue_ = value;
    originalValue = currentValue_;
    setupLabels(frame);
    captureOriginalValue();
    setupButtons(frame);
    label_->setParent(this);
    if (showsValue) {
        valueLabel_->setParent(this);
    } else {
        // Without a parent no widget would delete the label, so the unique_ptr owns it.
        // valueLabel_ still points to it, and text updates go on as usual.
        detachedValueLabel_.reset(valueLabel_);
    }
    // Needed because the geometry was set before the labels existed, when arrangeSubviews returns
    // at once.
    arrangeSubviews(rect());
}

TWStepper::~TWStepper() {
    // A held button is released as it goes; by then the stepper is only partly there.
    for (TWButton* button : {plusButton_, minusButton_}) {
        // Null after the frame constructor alone, which makes no buttons.
        if (!button) continue;
        button->callback = [](TWButton&) {};
        button->releaseCallback = [](TWButton&) {};
    }
}

void TWStepper::setupLabels(const QRect& frame) {
    label_ = new QLabel();
    label_->setGeometry(frame);
    label_->setFont(labelFont);
    valueLabel_ = new QLabel();
    valueLabel_->setGeometry(frame);
    valueLabel_->setFont(valueFont);
    buttons_ = new QWidget(this);
    buttons_->setGeometry(frame);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
}

void TWStepper::setupButtons(const QRect& frame) {
    const QRect half(0, 0, frame.width() / 2, frame.height());
    // The buttons' closures hold a guarded pointer, which turns null once the stepper is
    // destroyed.
    QPointer<TWStepper> self(this);
    auto release = [self](TWButton&) {
        if (self) self->touchEndedCallback();
    };
    plusButton_ = new TWButton("+", TWStylist::sharedInstance().nextColor(), half, [self](TWButton&) {
        if (self) self->stepUp();
    });
    minusButton_ = new TWButton("-", TWStylist::sharedInstance().nextColor(), half, [self](TWButton&) {
        if (self) self->stepDown();
    });
    for (TWButton* button : {plusButton_, minusButton_}) button->releaseCallback = release;
    setButtons(plusButton_, minusButton_);
}

void TWStepper::setButtons(TWButton* plus, TWButton* minus) {
    plusButton_ = plus;
    minusButton_ = minus;
    for (TWButton* button : {plus, minus}) {
        button->font = buttonFont;
        button->setBorderWidth(buttonBorderWidth);
    }
    // The cast relies on setupLabels having given buttons_ a QHBoxLayout. Adding a button to the
    // row also makes it a child of buttons_, which then owns it; equal stretch keeps both the same
    // width.
    auto* row = static_cast<QHBoxLayout*>(buttons_->layout());
    row->addWidget(minus, 1);
    row->addWidget(plus, 1);
}

void TWStepper::captureOriginalValue() { originalValue = currentValue_; }

void TWStepper::setCurrentValue(double value) {
    if (std::isnan(value)) return;
    currentValue_ = value;
    QPointer<TWStepper> self(this);
    platform::UIQueue::queue()->async([self] {
        // Reads the value when the block runs, not when it was queued, so after several quick
        // changes each block writes the latest one.
        if (self && self->valueLabel_) self->valueLabel_->setText(QString::asprintf("%.3f", self->currentValue_));
    });
}

void TWStepper::stepUp() {
    // The last step is shortened to land on the bound: at 0.95 with maximum 1 and increment 0.1 it
    // adds 0.05. A value above the maximum gives a negative difference and drops to the maximum.
    setCurrentValue(currentValue_ + std::min(maximum - currentValue_, increment));
    stepped();
}

void TWStepper::stepDown() {
    setCurrentValue(currentValue_ - std::min(currentValue_ - minimum, increment));
    // Runs at the bound as well, so a press that changes nothing still notifies the owner.
    stepped();
}

void TWStepper::stepped() {
    callback(currentValue_);
    touchBeganCallback();
}

void TWStepper::arrangeSubviews(const QRectF& rect) {
    if (!label_ || !valueLabel_ || !buttons_) return;
    // The labels move inward by the button's border width, the name to the right and the value to
    // the left, so the texts line up with the button faces.
    const double e = minusButton_ ? minusButton_->borderWidth() : 0;
    const QColor textColor = TWStylist::sharedInstance().fontColor();
    for (QLabel* shown : {label_, valueLabel_}) {
        QPalette palette = shown->palette();
        palette.setColor(QPalette::WindowText, textColor);
        shown->setPalette(palette);
    }
    label_->setGeometry(QRectF(rect.x() + e, rect.y(), rect.width(), 0.3 * rect.height()).toRect());
    label_->setText(text);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    valueLabel_->setGeometry(QRectF(rect.x() - e, rect.y(), rect.width(), 0.3 * rect.height()).toRect());
    valueLabel_->setText(QString::fromStdString(platform::numberText(currentValue_)));
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Starts at the label's real height, already rounded to whole pixels, so rounding opens no gap
    // between the labels and the row.
    buttons_->setGeometry(QRectF(rect.x(), rect.y() + label_->height(), rect.width(), 0.7 * rect.height()).toRect());
}

void TWStepper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeSubviews(rect());
}
