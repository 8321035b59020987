/*
 * Follows the touches on a widget and reports their begin, move, end and cancel to a delegate,
 * within an optional limit on how many are held. Touch events arrive through an event filter, the
 * tracker turns them into phased changes, and these update the held list, which is kept in order
 * of arrival. With sustain on, a lifted touch stays in the list, marked as ended, until a new
 * touch lands or sustain is switched off. State and centroid are computed from that same list.
 */
#include "Tonewright/UI/MultitouchGestureRecognizer.hpp"

#include <QEvent>

#include <algorithm>

MultitouchGestureRecognizer::MultitouchGestureRecognizer(QWidget* view) { setView(view); }

MultitouchGestureRecognizer::~MultitouchGestureRecognizer() { setView(nullptr); }

void MultitouchGestureRecognizer::setView(QWidget* view) {
    // The filter has to leave the old view before view_ is overwritten, or that view would go on
    // sending its events here.
    if (view_) view_->removeEventFilter(this);
    view_ = view;
    tracker_ = {};
    if (!view) return;
    // Qt delivers touch events only to widgets that carry this attribute.
    view->setAttribute(Qt::WA_AcceptTouchEvents);
    view->installEventFilter(this);
}

bool MultitouchGestureRecognizer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != view_) return false;
    for (const platform::TouchTracker::Change& change : tracker_.handle(*event)) {
        switch (change.phase) {
        case platform::TouchPhase::Began: touchesBegan(change.touches); break;
        case platform::TouchPhase::Moved: touchesMoved(change.touches); break;
        case platform::TouchPhase::Ended: touchesEnded(change.touches); break;
        case platform::TouchPhase::Cancelled: touchesCancelled(change.touches); break;
        }
    }
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    // Accepting the begin event is what makes Qt send the updates that follow. Returning true
    // keeps touch events from the view itself; other events pass on.
    case QEvent::TouchCancel: event->accept(); return true;
    default: return false;
    }
}

void MultitouchGestureRecognizer::touchesBegan(const platform::TouchSet& touches) {
    // Sustained touches end before the new ones are admitted, so they do not take up places under
    // the limit.
    if (sustain_) releaseSustained();
    update(platform::TouchPhase::Began, touches);
}

void MultitouchGestureRecognizer::touchesMoved(const platform::TouchSet& touches) {
    update(platform::TouchPhase::Moved, touches);
}

void MultitouchGestureRecognizer::touchesEnded(const platform::TouchSet& touches) {
    update(platform::TouchPhase::Ended, touches);
}

void MultitouchGestureRecognizer::touchesCancelled(const platform::TouchSet& touches) {
    update(platform::TouchPhase::Cancelled, touches);
}

void MultitouchGestureRecognizer::update(platform::TouchPhase phase, const platform::TouchSet& touches) {
    for (const platform::Touch& touch : touches) {
        if (phase == platform::TouchPhase::Began) {
            admit(touch);
            continue;
        }
        const auto found = find(touch.id);
        // A touch that was refused at its begin, or already pushed out, has no entry, so its later
        // phases are ignored.
        if (found == held_.end()) continue;
        found->touch = touch;
        switch (phase) {
        case platform::TouchPhase::Moved: report(Report::move, touch); break;
        case platform::TouchPhase::Ended:
            if (sustain_) {
                found->ended = true;
                // The lift is reported as a move, so the delegate gets the last position while the
                // touch counts as held. Its end follows from releaseSustained().
                report(Report::move, touch);
            } else {
                end(touch.id);
            }
            break;
        case platform::TouchPhase::Cancelled:
            // Erased before the report, so a delegate that asks for touches() no longer finds it.
            // The iterator is invalid from here on.
            held_.erase(found);
            report(Report::cancel, touch);
            break;
        case platform::TouchPhase::Began: break;
        }
    }
}

void MultitouchGestureRecognizer::admit(const platform::Touch& touch) {
    if (find(touch.id) != held_.end()) return;
    // A count of 0 means no limit. With a count of 2 and touches A and B held, a new C is ignored
    // in stack mode; otherwise A, the oldest, ends and B and C remain.
    while (count_ > 0 && held_.size() >= static_cast<std::size_t>(count_)) {
        if (mode == Mode::stack) return;
        end(held_.front().touch.id);
    }
    held_.push_back({touch, false});
    report(Report::begin, touch);
}

void MultitouchGestureRecognizer::end(int id) {
    const auto found = find(id);
    if (found == held_.end()) return;
    // Copied because erasing destroys the entry, while the report still needs the touch.
    const platform::Touch touch = found->touch;
    held_.erase(found);
    report(Report::end, touch);
}

void MultitouchGestureRecognizer::releaseSustained() {
    // The ids are gathered first, since end() erases from held_ and would upset a loop running
    // over it.
    std::vector<int> ended;
    for (const Held& held : held_) {
        if (held.ended) ended.push_back(held.touch.id);
    }
    for (int id : ended) end(id);
}

void MultitouchGestureRecognizer::setCount(int count) {
    count_ = std::max(count, 0);
    if (count_ == 0) return;
    // Lowering the count from 4 to 2 ends the two oldest touches in queue mode and the two newest
    // otherwise. Negative counts have already become 0, meaning no limit.
    while (held_.size() > static_cast<std::size_t>(count_))
        end(mode == Mode::queue ? held_.front().touch.id : held_.back().touch.id);
}

void MultitouchGestureRecognizer::setSustain(bool sustain) {
    const bool wasOn = sustain_;
    sustain_ = sustain;
    // Only the change from on to off releases touches; setting the same value again does nothing.
    if (wasOn && !sustain) releaseSustained();
}

std::vector<MultitouchGestureRecognizer::Held>::iterator MultitouchGestureRecognizer::find(int id) {
    return std::find_if(held_.begin(), held_.end(), [id](const Held& held) { return held.touch.id == id; });
}

void MultitouchGestureRecognizer::report(Report kind, const platform::Touch& touch) {
    // The delegate is held weakly; if it is gone, the list still changes but nobody is told.
    const auto target = delegate.lock();
    if (!target) return;
    switch (kind) {
    case Report::begin: target->touchDidBegin(*this, touch); break;
    case Report::move: target->touchDidMove(*this, touch); break;
    case Report::cancel: target->touchDidCancel(*this, touch); break;
    case Report::end: target->touchDidEnd(*this, touch); break;
    }
}

std::vector<platform::Touch> MultitouchGestureRecognizer::touches() const {
    std::vector<platform::Touch> list;
    list.reserve(held_.size());
    for (const Held& held : held_) list.push_back(held.touch);
    return list;
}

MultitouchGestureRecognizer::MultitouchState MultitouchGestureRecognizer::multitouchState() const {
    if (held_.empty()) return MultitouchState::ready;
    // One finger still down is enough for live; sustained needs every held touch to be lifted.
    const bool allEnded = std::all_of(held_.begin(), held_.end(), [](const Held& held) { return held.ended; });
    return allEnded ? MultitouchState::sustained : MultitouchState::live;
}

std::optional<QPointF> MultitouchGestureRecognizer::mean(bool previous) const {
    if (!view_ || held_.empty()) return std::nullopt;
    const double n = static_cast<double>(held_.size());
    QPointF sum(0, 0);
    for (const Held& held : held_) {
        const QPointF p = previous ? held.touch.previousLocation : held.touch.location;
        // Each point is divided before it is added, so the sum is already the mean: (0, 0) and
        // (10, 20) give (5, 10). Sustained touches count as well.
        sum += QPointF(p.x() / n, p.y() / n);
    }
    return sum;
}

std::optional<QPointF> MultitouchGestureRecognizer::centroid() const { return mean(false); }

std::optional<QPointF> MultitouchGestureRecognizer::previousCentroid() const { return mean(true); }
