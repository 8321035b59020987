/*
 * Combines a slider, a coarse and a fine stepper and two labels into one control for a single
 * value, and adds a nudger in TWTweaker. A change in one child arrives in stepped() or slid(),
 * which report it through `callback`, store it and copy it to the sibling controls. Children are
 * built by the virtual setupSubviews(), called from the constructor of the class being created,
 * and have to exist before reset() or arrangement can set them. resizeEvent lays everything out
 * again.
 */
#include "Tonewright/UI/TWCoarseFineSlider.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

#include <cmath>

#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/UIQueue.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/UI/TWButton.hpp"
#include "Tonewright/UI/TWNudger.hpp"
#include "Tonewright/UI/TWSlider.hpp"
#include "Tonewright/UI/TWStepper.hpp"
#include "Tonewright/UI/TWStylist.hpp"

// Sets fonts, default callback and frame but builds no children. A virtual call in a constructor
// does not reach a derived override, so a subclass uses this constructor and then calls its own
// setupSubviews(). The frame has to be set first because buildSubviews reads it.
TWCoarseFineSlider::TWCoarseFineSlider(const QRect& frame, QWidget* parent, DeferSetup) : QWidget(parent) {
    titleFont = platform::uiFont("System", platform::systemFontSize);
    valueFont = titleFont;
    buttonLabelFont = titleFont;
    buttonFont = platform::uiFont("System", 24);
    buttonFont.setBold(true);
    callback = [](double value) { TWLog("Course fine slider:", value); };
    setGeometry(frame);
}

TWCoarseFineSlider::TWCoarseFineSlider(const QRect& frame, QWidget* parent)
    : TWCoarseFineSlider(frame, parent, DeferSetup{}) {
    setupSubviews();
}

TWCoarseFineSlider::~TWCoarseFineSlider() = default;

void TWCoarseFineSlider::setupSubviews() { buildSubviews(coarseIncrement_, fineIncrement_); }

void TWCoarseFineSlider::buildSubviews(double coarseStep, double fineStep) {
    const QRect frame = geometry();
    // The children start with do-nothing callbacks. The real ones are attached once all three
    // exist, since stepped() and slid() write to the siblings.
    coarseStepper_ = new TWStepper("Coarse", currentValue_, minimum_, maximum_, coarseStep, frame, false,
                                   [](double) {});
    fineStepper_ = new TWStepper("Fine", currentValue_, minimum_, maximum_, fineStep, frame, false, [](double) {});
    slider_ = new TWSlider("", currentValue_, {minimum_, maximum_}, 1, "", TWStylist::sharedInstance().nextColor(),
                           frame, [](double) {});

    // The pointer turns null when this control is destroyed, so a late call from a child does
    // nothing. The forwarders look up the callback fields when they run, so replacing a field
    // later takes effect.
    QPointer<TWCoarseFineSlider> self(this);
    auto began = [self] {
        if (self) self->touchBeganCallback();
    };
    auto ended = [self] {
        if (self) self->touchEndedCallback();
    };
    for (TWStepper* stepper : {coarseStepper_, fineStepper_}) {
        stepper->touchBeganCallback = began;
        stepper->touchEndedCallback = ended;
        stepper->buttonBorderWidth = buttonBorderWidth;
        stepper->plusButton()->setBorderWidth(buttonBorderWidth);
        stepper->minusButton()->setBorderWidth(buttonBorderWidth);
    }
    slider_->touchBeganCallback = began;
    slider_->touchEndedCallback = ended;
    coarseStepper_->callback = [self](double v) {
        if (self) self->stepped(v, self->fineStepper_);
    };
    fineStepper_->callback = [self](double v) {
        if (self) self->stepped(v, self->coarseStepper_);
    };
    slider_->setCallback([self](double v) {
        if (self) self->slid(v);
    });

    // Provisional frames; arrangeSubviews computes the real ones on a resize.
    const QRect labelFrame(frame.x(), frame.y(), frame.width(), int(frame.height() * labelPercent));
    valueLabel_ = new QLabel();
    valueLabel_->setGeometry(labelFrame);
    nameLabel_ = new QLabel();
    nameLabel_->setGeometry(labelFrame);
    buttons_ = new QWidget();
    buttons_->setGeometry(frame.x(), frame.y(), frame.width(), int(frame.height() * buttonPercent));
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    applyFonts();
    // Until here the widgets have no parent. From now on this control owns them, and the row gives
    // the steppers to `buttons_`.
    for (QWidget* child : {static_cast<QWidget*>(nameLabel_), static_cast<QWidget*>(valueLabel_),
                           static_cast<QWidget*>(slider_), buttons_}) {
        child->setParent(this);
    }
    row->addWidget(coarseStepper_, 1);
    row->addWidget(fineStepper_, 1);
}

void TWCoarseFineSlider::applyFonts() {
    for (TWStepper* stepper : {coarseStepper_, fineStepper_}) {
        stepper->labelFont = buttonLabelFont;
        stepper->label()->setFont(buttonLabelFont);
        stepper->buttonFont = buttonFont;
        stepper->plusButton()->font = buttonFont;
        stepper->minusButton()->font = buttonFont;
    }
    nameLabel_->setFont(titleFont);
    valueLabel_->setFont(valueFont);
}

void TWCoarseFineSlider::stepped(double value, TWStepper* other) {
    // Called before the value is stored, so currentValue() still gives the old one inside the
    // callback. It is called without a test and must not be empty.
    callback(value);
    setCurrentValue(value);
    other->setCurrentValue(value);
    // In a TWTweaker this moves the nudger's stable value along.
    followStable(value);
    slider_->setValue(value);
}

void TWCoarseFineSlider::slid(double value) {
    callback(value);
    setCurrentValue(value);
    coarseStepper_->setCurrentValue(value);
    fineStepper_->setCurrentValue(value);
    followStable(value);
}

void TWCoarseFineSlider::applyRange() {
    // The slider refuses bounds that are out of order or not finite and keeps its range.
    if (slider_ && minimum_ <= maximum_) slider_->setRange({minimum_, maximum_});
}

void TWCoarseFineSlider::setMinimum(double minimum) {
    // NaN is refused but infinity is stored. The current value is not adjusted to the new bound.
    if (std::isnan(minimum)) return;
    minimum_ = minimum;
    applyRange();
    if (coarseStepper_) coarseStepper_->minimum = minimum;
    if (fineStepper_) fineStepper_->minimum = minimum;
}

void TWCoarseFineSlider::setMaximum(double maximum) {
    if (std::isnan(maximum)) return;
    maximum_ = maximum;
    applyRange();
    if (coarseStepper_) coarseStepper_->maximum = maximum;
    if (fineStepper_) fineStepper_->maximum = maximum;
}

void TWCoarseFineSlider::setCoarseIncrement(double increment) {
    if (!std::isfinite(increment)) return;
    coarseIncrement_ = increment;
    if (coarseStepper_) coarseStepper_->increment = increment;
}

void TWCoarseFineSlider::setFineIncrement(double increment) {
    if (!std::isfinite(increment)) return;
    fineIncrement_ = increment;
    if (fineStepper_) fineStepper_->increment = increment;
}

void TWCoarseFineSlider::setCurrentValue(double value) {
    if (std::isnan(value)) return;
    currentValue_ = value;
    QPointer<TWCoarseFineSlider> self(this);
    // The value is stored at once, but the label follows later on the UI queue. The block reads
    // the value when it runs, so after several quick changes the label shows the latest. Neither
    // `callback` nor the child controls are touched here.
    platform::UIQueue::queue()->async([self] {
        if (self && self->valueLabel_) {
            self->valueLabel_->setText(TWPropertyControl::formatted(self->stringFormat, self->currentValue_));
        }
    });
}

// Sets the value from code without calling `callback` here. setStable() is virtual, so a TWTweaker
// resets its nudger as well.
void TWCoarseFineSlider::reset(double value) {
    if (std::isnan(value)) return;
    setStable(value);
    setCurrentValue(value);
    slider_->setValue(value);
}

void TWCoarseFineSlider::setStable(double value) {
    coarseStepper_->setCurrentValue(value);
    fineStepper_->setCurrentValue(value);
}

void TWCoarseFineSlider::arrangeSubviews(const QRectF& rect) {
    // A resize may come before the children are built.
    if (!nameLabel_) return;
    const double x = rect.x(), y = rect.y(), w = rect.width(), h = rect.height(), b = buttonBorderWidth;
    const QColor textColor = TWStylist::sharedInstance().fontColor();
    for (QLabel* label : {nameLabel_, valueLabel_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, textColor);
        label->setPalette(palette);
    }
    // For a 200 × 100 area, both labels take the top 25, the slider the next 25 and the buttons
    // the lower 50. The labels share one row: the name begins one border width in from the left,
    // and the value ends one border width in from the right.
    nameLabel_->setGeometry(QRectF(x + b, y, w, h / 4).toRect());
    nameLabel_->setText(name);
    nameLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    valueLabel_->setGeometry(QRectF(x - b, y, w, h / 4).toRect());
    valueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    slider_->setGeometry(QRectF(x, y + nameLabel_->height(), w, h / 4).toRect());
    // The range goes in before the value, so the value is set against the current bounds.
    applyRange();
    slider_->setValue(currentValue_);
    buttons_->setGeometry(QRectF(x, y + slider_->height() + valueLabel_->height(), w, h / 2).toRect());
    // Places the steppers now instead of waiting for the next layout pass.
    buttons_->layout()->activate();
}

void TWCoarseFineSlider::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeSubviews(rect());
}

TWTweaker::TWTweaker(const QRect& frame, QWidget* parent) : TWCoarseFineSlider(frame, parent, DeferSetup{}) {
    setupSubviews();
    name = QStringLiteral("Tweaker");
}

void TWTweaker::setupSubviews() {
    // Has to come first: it creates the button row and the slider that the nudger needs.
    buildSubviews(0.01, 0.001);
    nudger_ = new TWNudger("Nudge", currentValue(), minimum(), maximum(), 0.0666, geometry(), false, [](double) {});
    QPointer<TWTweaker> self(this);
    nudger_->linear = false;
    // Unlike stepped() and slid(), this leaves the steppers and the nudger's stable value alone,
    // so a nudge is a departure from the value last set by the other controls.
    nudger_->callback = [self](double v) {
        if (!self) return;
        self->callback(v);
        self->setCurrentValue(v);
        self->slider_->setValue(v);
    };
    nudger_->touchBeganCallback = [self] {
        if (self) self->touchBeganCallback();
    };
    nudger_->touchEndedCallback = [self] {
        if (self) self->touchEndedCallback();
    };
    nudger_->labelFont = buttonLabelFont;
    nudger_->label()->setFont(buttonLabelFont);
    nudger_->buttonFont = buttonFont;
    nudger_->buttonBorderWidth = buttonBorderWidth;
    for (TWButton* button : {nudger_->plusButton(), nudger_->minusButton()}) {
        button->font = buttonFont;
        button->setBorderWidth(buttonBorderWidth);
    }
    buttons()->layout()->addWidget(nudger_);
    // The cast holds because buildSubviews made this layout a QHBoxLayout. A factor of 1, equal to
    // that of the steppers, gives the three controls equal shares of the row.
    static_cast<QHBoxLayout*>(buttons()->layout())->setStretchFactor(nudger_, 1);
}

void TWTweaker::setStable(double value) {
    nudger_->setStable(value);
    TWCoarseFineSlider::setStable(value);
}

// Called from stepped() and slid(), which handle the steppers themselves, so the nudger is all
// that is left to update.
void TWTweaker::followStable(double value) { nudger_->setStable(value); }
