/*
 * Turns mouse and touch events into sets of touches that begin, move, end or are cancelled, and
 * recognises double taps among them. TouchView::event hands each pointer event to its tracker,
 * which remembers the last location of every touch in progress, then calls the virtual method for
 * each resulting phase. The recognizer sees the same changes afterwards, if a double-tap handler
 * is set. Both keep state from one event to the next, so they depend on receiving events in order.
 */
#include "Platform/UI/Touch.hpp"

#include <QMouseEvent>
#include <QTouchEvent>

#include <cmath>

#include "Platform/Foundation/Clock.hpp"

namespace platform {

namespace {

bool isMouseEvent(QEvent::Type type) {
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove ||
           type == QEvent::MouseButtonRelease;
}

bool isTouchEvent(QEvent::Type type) {
    return type == QEvent::TouchBegin || type == QEvent::TouchUpdate || type == QEvent::TouchEnd ||
           type == QEvent::TouchCancel;
}

} // namespace

std::vector<TouchTracker::Change> TouchTracker::handle(const QEvent& event) {
    std::vector<Change> changes;
    const QEvent::Type type = event.type();
    if (isMouseEvent(type)) {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        if (mouse.source() != Qt::MouseEventNotSynthesized) return changes;
        const QPointF location = mouse.position();
        const auto found = active_.find(kMouseId);
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
            // Qt sends a double-click event in place of the second press, so it must begin a touch
            // as well, or the second tap would be lost. Other buttons begin nothing, nor does a
            // press while the mouse touch is still active.
            if (mouse.button() != Qt::LeftButton || found != active_.end()) return changes;
            active_[kMouseId] = location;
            changes.push_back({TouchPhase::Began, {Touch{kMouseId, location, location}}});
        } else if (found != active_.end()) {
            const Touch touch{kMouseId, location, found->second};
            if (type == QEvent::MouseMove) {
                found->second = location;
                changes.push_back({TouchPhase::Moved, {touch}});
            } else if (mouse.button() == Qt::LeftButton) {
                // Only the left button's release ends the touch; releasing another button during a
                // drag leaves it active.
                active_.erase(found);
                changes.push_back({TouchPhase::Ended, {touch}});
            }
        }
        return changes;
    }
    if (!isTouchEvent(type)) return changes;
    const auto& touchEvent = static_cast<const QTouchEvent&>(event);
    Change began{TouchPhase::Began, {}};
    Change moved{TouchPhase::Moved, {}};
    Change ended{TouchPhase::Ended, {}};
    Change cancelled{TouchPhase::Cancelled, {}};
    for (const QEventPoint& point : touchEvent.points()) {
        const int id = point.id();
        const QPointF location = point.position();
        const auto found = active_.find(id);
        // A cancel applies to a point whatever its state, so it is handled before the switch on
        // states.
        if (type == QEvent::TouchCancel) {
            if (found != active_.end()) {
                cancelled.touches.push_back(Touch{id, location, found->second});
                active_.erase(found);
            }
            continue;
        }
        switch (point.state()) {
        case QEventPoint::State::Pressed:
            if (found == active_.end()) {
                active_[id] = location;
                began.touches.push_back(Touch{id, location, location});
            }
            break;
        case QEventPoint::State::Updated:
            if (found != active_.end()) {
                // The touch is recorded before the stored location changes. Moving from (10, 10)
                // to (13, 10) reports (10, 10) as the previous location, and (13, 10) becomes the
                // one for the next event.
                moved.touches.push_back(Touch{id, location, found->second});
                found->second = location;
            }
            break;
        case QEventPoint::State::Released:
            if (found != active_.end()) {
                ended.touches.push_back(Touch{id, location, found->second});
                active_.erase(found);
            }
            break;
        default:
            // A stationary point yields nothing and keeps its stored location.
            break;
        }
    }
    // A cancel without points ends every touch.
    if (type == QEvent::TouchCancel && touchEvent.points().isEmpty()) {
        // With no points to read, the last known location serves as both locations. The mouse
        // entry is spared here and in the erase below, since its own release ends it.
        for (const auto& [id, location] : active_) {
            if (id != kMouseId) cancelled.touches.push_back(Touch{id, location, location});
        }
        std::erase_if(active_, [](const auto& entry) { return entry.first != kMouseId; });
    }
    for (Change* change : {&began, &moved, &ended, &cancelled}) {
        if (!change->touches.empty()) changes.push_back(std::move(*change));
    }
    return changes;
}

bool DoubleTapRecognizer::handle(const TouchTracker::Change& change) {
    if (change.touches.empty()) return false;
    const Touch& touch = change.touches.front();
    switch (change.phase) {
    case TouchPhase::Began: {
        const double now = Clock::now();
        const QPointF delta = touch.location - firstTapLocation_;
        // Time and distance run from the start of the first tap. After a tap at (100, 100) at
        // 10.00 s, one at (110, 105) at 10.30 s counts as second: 0.30 s is within 0.35, and about
        // 11.2 pixels is within 22. At 10.40 s it would start a new pair instead.
        if (taps_ == 1 && now - firstTapTime_ <= maximumInterval &&
            std::hypot(delta.x(), delta.y()) <= maximumDistance) {
            taps_ = 2;
        } else {
            taps_ = 1;
            firstTapTime_ = now;
            firstTapLocation_ = touch.location;
        }
        tracking_ = true;
        return false;
    }
    case TouchPhase::Moved: {
        const QPointF delta = touch.location - firstTapLocation_;
        // Measured from the first tap's start, even during the second tap. A drag beyond the limit
        // discards the whole pair, so the next touch counts as a first tap.
        if (std::hypot(delta.x(), delta.y()) > maximumDistance) {
            taps_ = 0;
            tracking_ = false;
        }
        return false;
    }
    case TouchPhase::Ended:
        // The end of a first tap returns false and leaves the count at 1, waiting for the next
        // start.
        if (tracking_ && taps_ == 2) {
            // Starting again from zero keeps a third quick tap from completing another pair with
            // the second.
            taps_ = 0;
            tracking_ = false;
            return true;
        }
        return false;
    case TouchPhase::Cancelled:
        taps_ = 0;
        tracking_ = false;
        return false;
    }
    return false;
}

// Without this attribute Qt would turn touches into synthesized mouse events, which the tracker
// ignores.
TouchView::TouchView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_AcceptTouchEvents); }

bool TouchView::event(QEvent* event) {
    const QEvent::Type type = event->type();
    if (!isMouseEvent(type) && !isTouchEvent(type)) return QWidget::event(event);
    for (const TouchTracker::Change& change : tracker_.handle(*event)) {
        switch (change.phase) {
        case TouchPhase::Began: touchesBegan(change.touches); break;
        case TouchPhase::Moved: touchesMoved(change.touches); break;
        case TouchPhase::Ended: touchesEnded(change.touches); break;
        case TouchPhase::Cancelled: touchesCancelled(change.touches); break;
        }
        // Runs after the phase method, so touchesEnded has finished before the double-tap handler
        // is called.
        if (doubleTap_ && doubleTapRecognizer_.handle(change)) doubleTap_();
    }
    // Accepted even when no change came out of it, so the event does not go on to the parent.
    // Pointer events also bypass QWidget::event, so mousePressEvent and its kin are not called
    // from here.
    event->accept();
    return true;
}

} // namespace platform
