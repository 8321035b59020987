#pragma once
// Touch sets from Qt's pointer events. A mouse press, its moves and its release are one touch;
// each point of a QTouchEvent is a touch of its own, with its own id. A mouse event Qt made up
// from a touch is ignored (the touch already counted), and a move, release or cancel of a touch
// that never began yields nothing.

#include <QPointF>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QEvent;

namespace platform {

struct Touch {
    int id = 0;                 // the mouse is -1; touch points keep Qt's ids
    QPointF location;           // in the view's coordinates
    QPointF previousLocation;   // the location before this event (the same at the start)
};

using TouchSet = std::vector<Touch>;

enum class TouchPhase { Began, Moved, Ended, Cancelled };

/// Turns events into touch phases. Pure bookkeeping, usable without a widget.
class TouchTracker {
public:
    struct Change {
        TouchPhase phase;
        TouchSet touches;
    };

    /// The phases `event` yields, in order (a touch event can end some touches and begin
    /// others); empty for events that are not pointer events or yield nothing.
    std::vector<Change> handle(const QEvent& event);
    /// Touches that began and have not ended.
    std::size_t activeCount() const { return active_.size(); }

private:
    static constexpr int kMouseId = -1;
    std::map<int, QPointF> active_;
};

/// Recognises two taps in quick succession near the same place (the second tap's end).
class DoubleTapRecognizer {
public:
    static constexpr double maximumInterval = 0.35; // seconds between the two taps' starts
    static constexpr double maximumDistance = 22.0; // logical pixels

    /// Feed every change; true when this change completes a double tap.
    bool handle(const TouchTracker::Change& change);

private:
    int taps_ = 0;
    double firstTapTime_ = 0;
    QPointF firstTapLocation_;
    bool tracking_ = false;
};

/// A view whose subclasses see touch sets. Accepts touch events; multi-touch when enabled.
class TouchView : public QWidget {
public:
    explicit TouchView(QWidget* parent = nullptr);

    /// Calls `handler` after the touch that completes a double tap (none by default).
    void setDoubleTapHandler(std::function<void()> handler) { doubleTap_ = std::move(handler); }

protected:
    virtual void touchesBegan(const TouchSet&) {}
    virtual void touchesMoved(const TouchSet&) {}
    virtual void touchesEnded(const TouchSet&) {}
    virtual void touchesCancelled(const TouchSet&) {}

    bool event(QEvent* event) override;

private:
    TouchTracker tracker_;
    DoubleTapRecognizer doubleTapRecognizer_;
    std::function<void()> doubleTap_;
};

} // namespace platform
