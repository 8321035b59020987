#pragma once
// Small pieces for demonstration screens built in code:
// - TWLiveViewController: a screen whose view is a vertical box of titles, labels and views,
//   each 400 wide;
// - TWPlaygroundView: a view that stacks added subviews from the top down and grows to fit them;
// - TWPlaygroundLoop: calls a handler at once and then every period (plus the handler's own
//   time) on the main queue, until the loop is destroyed.

#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "Platform/UI/Screen.hpp"

class QVBoxLayout;

class TWLiveViewController : public platform::Screen {
public:
    explicit TWLiveViewController(QWidget* parent = nullptr);

    /// None until the view is loaded; the add operations need it loaded.
    QVBoxLayout* stackView() const { return stackView_; }

    /// A centred title in bold 24 points, 80 high.
    void addTitle(const QString& text);
    /// A label in 18 points, 400 × 80.
    QLabel* addLabel(const QString& text);
    /// 400 wide, as high as the view (at least 60).
    void addView(QWidget* view);

protected:
    void viewDidLoad() override;

private:
    QVBoxLayout* stackView_ = nullptr;
};

class TWPlaygroundView : public QWidget {
public:
    /// The frame (0, 0, 500, 1000).
    TWPlaygroundView();
    explicit TWPlaygroundView(const QRect& frame, QWidget* parent = nullptr);

    double elementHeight = 30;
    int yPosition = 25;
    int spacing = 25;

    /// Runs at the end of construction; does nothing here (a subclass calls its own from its
    /// constructor).
    virtual void setup() {}
    /// A centred title in bold 24 points, `elementHeight` high.
    QLabel* addTitle(const QString& text);
    /// A label in bold 20 points, `elementHeight` high.
    QLabel* addLabel(const QString& text);
    /// Puts `view` at `yPosition` (x at least 30), moves `yPosition` below it by `spacing` and
    /// makes this view as high as `yPosition`. No view is logged and ignored.
    void addSubview(QWidget* view);

private:
    QLabel* makeLabel(const QString& text, bool title);
};

class TWPlaygroundLoop {
public:
    using Handler = std::function<void()>;

    /// A period that is not a finite number above 0 calls the handler once and repeats nothing.
    TWPlaygroundLoop(double every, Handler handler);
    static std::unique_ptr<TWPlaygroundLoop> withFrequency(double frequency, Handler handler);
    ~TWPlaygroundLoop();
    TWPlaygroundLoop(const TWPlaygroundLoop&) = delete;
    TWPlaygroundLoop& operator=(const TWPlaygroundLoop&) = delete;

    double duration() const;

private:
    struct State;
    /// The next call after the period; each call re-arms after the handler returns.
    static void scheduleNext(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};
