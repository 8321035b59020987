/*
 * Lays out demonstration screens and repeats a handler. The controller leaves placement to a box
 * layout made in viewDidLoad, while the playground view places children itself with a running
 * yPosition. The loop keeps its handler and timer in a shared state that timer callbacks hold only
 * weakly, so destroying the loop ends the repetition.
 */
#include "Tonewright/UI/TWPlayground.hpp"

#include <QVBoxLayout>

#include <cmath>

#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/UI/TWStylist.hpp"

namespace {

void setTextColor(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, TWStylist::sharedInstance().fontColor());
    label.setPalette(palette);
}

} // namespace

TWLiveViewController::TWLiveViewController(QWidget* parent) : platform::Screen(parent) {}

void TWLiveViewController::viewDidLoad() {
    setGeometry(0, 0, 400, 100);
    stackView_ = new QVBoxLayout(this);
    stackView_->setAlignment(Qt::AlignHCenter);
    stackView_->setSpacing(10);
    stackView_->setContentsMargins(0, 0, 0, 0);
}

void TWLiveViewController::addTitle(const QString& text) {
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    setTextColor(*label);
    label->setFont(platform::systemFont(24, true));
    // The title keeps its own height rather than the 60 a view without one would get.
    label->setGeometry(0, 0, 400, 80);
    addView(label);
}

QLabel* TWLiveViewController::addLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setGeometry(0, 0, 400, 80);
    setTextColor(*label);
    label->setFont(platform::systemFont(18, false));
    addView(label);
    return label;
}

void TWLiveViewController::addView(QWidget* view) {
    if (!view || !stackView_) return;
    view->setFixedWidth(400);
    // Reads the height the view already has, so callers set the geometry first: 80 stays 80, while
    // 40 becomes 60.
    view->setFixedHeight(view->height() > 60 ? view->height() : 60);
    stackView_->addWidget(view, 1, Qt::AlignHCenter);
}

TWPlaygroundView::TWPlaygroundView() : TWPlaygroundView(QRect(0, 0, 500, 1000)) {}

TWPlaygroundView::TWPlaygroundView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, TWStylist::sharedInstance().bgColor());
    setPalette(palette);
    setAutoFillBackground(true);
    setup();
}

QLabel* TWPlaygroundView::makeLabel(const QString& text, bool title) {
    auto* label = new QLabel(text);
    // Leaves 30 points on either side, matching the smallest x in addSubview: a 500 wide view
    // gives 440 wide labels.
    label->setGeometry(QRectF(0, 0, width() - 60, elementHeight).toRect());
    setTextColor(*label);
    if (title) label->setAlignment(Qt::AlignCenter);
    label->setFont(platform::systemFont(title ? 24 : 20, true));
    addSubview(label);
    return label;
}

QLabel* TWPlaygroundView::addTitle(const QString& text) { return makeLabel(text, true); }

QLabel* TWPlaygroundView::addLabel(const QString& text) { return makeLabel(text, false); }

void TWPlaygroundView::addSubview(QWidget* view) {
    if (!view) {
        TWLog("Unable to create view in addSubview", TWLogOptions{.file = "TWPlaygroundView", .line = 68});
        return;
    }
    view->move(view->x() < 30 ? 30 : view->x(), yPosition);
    view->setParent(this);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    view->show();
    yPosition += view->height() + spacing;
    // The height follows yPosition, whatever it was before: a first label 30 high sits at 25,
    // moves yPosition to 25 + 30 + 25 = 80, and the view becomes 80 high.
    resize(width(), yPosition);
}

struct TWPlaygroundLoop::State {
    Handler handler;
    double duration = 0;
    std::shared_ptr<platform::Timer> timer;
};

TWPlaygroundLoop::TWPlaygroundLoop(double every, Handler handler) : state_(std::make_shared<State>()) {
    // An empty handler becomes one that does nothing, since calling an empty std::function throws.
    state_->handler = handler ? std::move(handler) : [] {};
    state_->duration = every;
    // The first call runs inside the constructor, before the caller has the loop, so the handler
    // must not rely on it yet.
    state_->handler();
    if (std::isfinite(every) && every > 0) scheduleNext(state_);
}

std::unique_ptr<TWPlaygroundLoop> TWPlaygroundLoop::withFrequency(double frequency, Handler handler) {
    // A frequency of 4 gives a period of 0.25 seconds; 0 gives infinity, so the handler runs once
    // and nothing is scheduled.
    return std::make_unique<TWPlaygroundLoop>(1 / frequency, std::move(handler));
}

TWPlaygroundLoop::~TWPlaygroundLoop() {
    if (state_->timer) state_->timer->invalidate();
}

double TWPlaygroundLoop::duration() const { return state_->duration; }

void TWPlaygroundLoop::scheduleNext(const std::shared_ptr<State>& state) {
    std::weak_ptr<State> weak = state;
    state->timer = platform::Timer::scheduled(state->duration, false, [weak](platform::Timer&) {
        // The locked pointer keeps the handler alive while it runs, even if it destroys the loop.
        // The timer armed afterwards then finds the state gone and calls nothing.
        if (auto live = weak.lock()) {
            live->handler();
            scheduleNext(live);
        }
    });
}
