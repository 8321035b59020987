#pragma once
// One value set three ways at once: a slider and, below it, a "Coarse" and a "Fine" stepper. The
// name sits above the slider on the left, the value (`stringFormat`) on the right. Whichever
// control the user works calls `callback` and pushes the value into the other two.
//
// TWTweaker adds a "Nudge" nudger after the steppers, with steps fixed at 0.01 and 0.001.

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class TWNudger;
class TWSlider;
class TWStepper;

class TWCoarseFineSlider : public QWidget {
public:
    using Callback = std::function<void(double)>;
    using Action = std::function<void()>;

    explicit TWCoarseFineSlider(const QRect& frame, QWidget* parent = nullptr);
    ~TWCoarseFineSlider() override;

    QString name = QStringLiteral("CoarseFineSlider");
    QFont titleFont;
    QFont valueFont;
    QFont buttonLabelFont;
    QFont buttonFont;
    /// Applied to the value with one floating conversion ("%.2f"); any other format shows the
    /// shortest text of the value.
    QString stringFormat = QStringLiteral("%.2f");
    double buttonBorderWidth = 3;
    double buttonPercent = 0.5;
    double labelPercent = 0.25;
    /// Logs "Course fine slider: " and the value by default.
    Callback callback;
    Action touchBeganCallback = [] {};
    Action touchEndedCallback = [] {};

    TWStepper* coarseStepper() const { return coarseStepper_; }
    TWStepper* fineStepper() const { return fineStepper_; }
    TWSlider* slider() const { return slider_; }
    QLabel* nameLabel() const { return nameLabel_; }
    QLabel* valueLabel() const { return valueLabel_; }
    QWidget* buttons() const { return buttons_; }

    double minimum() const { return minimum_; }
    /// Widens or narrows the slider (when not above `maximum`) and sets both steppers' minimum.
    void setMinimum(double minimum);
    double maximum() const { return maximum_; }
    void setMaximum(double maximum);
    double coarseIncrement() const { return coarseIncrement_; }
    void setCoarseIncrement(double increment);
    double fineIncrement() const { return fineIncrement_; }
    void setFineIncrement(double increment);
    double currentValue() const { return currentValue_; }
    /// Stores the value and queues the value label's refresh; the subcontrols are not touched.
    void setCurrentValue(double value);

    /// Moves all subcontrols and the label to `value` without a callback.
    void reset(double value);
    /// Sets both steppers' current value.
    virtual void setStable(double value);
    /// Labels in the top quarter, the slider in the second, the steppers in the lower half.
    void arrangeSubviews(const QRectF& rect);

protected:
    struct DeferSetup {};
    /// Defaults only; the subclass runs its own `setupSubviews`.
    TWCoarseFineSlider(const QRect& frame, QWidget* parent, DeferSetup);

    virtual void setupSubviews();
    /// The subcontrols for the given steps, their wiring, labels and row (setup steps common to
    /// the slider and the tweaker).
    void buildSubviews(double coarseStep, double fineStep);
    void applyFonts();
    /// Run on a stepper or slider change before the slider (or after the steppers) follow.
    virtual void followStable(double) {}
    void resizeEvent(QResizeEvent* event) override;

    TWSlider* slider_ = nullptr;

private:
    void stepped(double value, TWStepper* other);
    void slid(double value);
    void applyRange();

    TWStepper* coarseStepper_ = nullptr;
    TWStepper* fineStepper_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    QWidget* buttons_ = nullptr;
    double minimum_ = -2;
    double maximum_ = 2;
    double coarseIncrement_ = 1;
    double fineIncrement_ = 0.1;
    double currentValue_ = 1;
};

class TWTweaker : public TWCoarseFineSlider {
public:
    explicit TWTweaker(const QRect& frame, QWidget* parent = nullptr);

    TWNudger* nudger() const { return nudger_; }

    /// Re-centres the nudger, then sets both steppers' current value.
    void setStable(double value) override;

protected:
    void setupSubviews() override;
    void followStable(double value) override;

private:
    TWNudger* nudger_ = nullptr;
};
