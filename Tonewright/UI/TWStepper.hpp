#pragma once
// The kit's step control: a name label at the top left, the value at the top right and under
// them "-" and "+" buttons. Each press moves the value one increment, never past the bounds,
// then calls `callback` with the value and `touchBeganCallback`; a release calls
// `touchEndedCallback`. After a change the value label shows "%.3f" once the main queue runs;
// a layout shows the shortest text of the value ("0.6").

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class TWButton;

class TWStepper : public QWidget {
public:
    using Callback = std::function<void(double)>;
    using Action = std::function<void()>;

    /// Builds the labels and the button row; the value label is added only when `showsValue`.
    TWStepper(const QString& text, double value, double minimum, double maximum, double increment, const QRect& frame,
              bool showsValue, Callback callback, QWidget* parent = nullptr);
    /// Defaults only: no labels, buttons or row; lays out nothing.
    explicit TWStepper(const QRect& frame, QWidget* parent = nullptr);
    ~TWStepper() override;

    QString text = QStringLiteral("Stepper");
    QFont labelFont;
    QFont valueFont;
    QFont buttonFont;
    double buttonBorderWidth = 3;
    bool showsValue = true;
    double increment = 0.1;
    double minimum = 0;
    double maximum = 1;
    double originalValue = 0.5;
    /// Logs "TWStepper callback: " and the value by default.
    Callback callback;
    Action touchBeganCallback = [] {};
    Action touchEndedCallback = [] {};

    QLabel* label() const { return label_; }
    QLabel* valueLabel() const { return valueLabel_; }
    QWidget* buttons() const { return buttons_; }
    TWButton* plusButton() const { return plusButton_; }
    TWButton* minusButton() const { return minusButton_; }

    double currentValue() const { return currentValue_; }
    /// Stores the value and schedules the value label's "%.3f" text on the main queue; a value
    /// that is not a number is refused.
    void setCurrentValue(double value);

    /// Name label, value label and button row in `rect` (top 30 % labels, bottom 70 % buttons).
    void arrangeSubviews(const QRectF& rect);
    /// `originalValue` = `currentValue`.
    virtual void captureOriginalValue();

    /// "+" and "-" presses as the buttons make them.
    void stepUp();
    void stepDown();

protected:
    /// The designated construction after the defaults, run from a subclass's constructor so that
    /// its `captureOriginalValue` and `setupButtons` take part.
    void build(const QString& text, double value, double minimum, double maximum, double increment,
               const QRect& frame, bool showsValue, Callback callback);
    void setupLabels(const QRect& frame);
    /// Adds the buttons to the row, minus on the left.
    void setButtons(TWButton* plus, TWButton* minus);
    virtual void setupButtons(const QRect& frame);
    void resizeEvent(QResizeEvent* event) override;

private:
    void stepped();

    QLabel* label_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    std::unique_ptr<QLabel> detachedValueLabel_; // when not shown
    QWidget* buttons_ = nullptr;
    TWButton* plusButton_ = nullptr;
    TWButton* minusButton_ = nullptr;
    double currentValue_ = 0.5;
};
