#pragma once
// Tracks many touches on a view and reports each one's life to a delegate: begin, move, cancel,
// end. `count` limits how many are held at once (0: no limit); at the limit `stack` refuses the
// new touch and `queue` ends the oldest. With `sustain` on a lifted touch stays held, like a
// sustain pedal, until the next touch begins or sustain is switched off.
//
//   MultitouchGestureRecognizer fingers(&pad);   // an event filter on `pad`
//   fingers.delegate = voices;                    // weak; read afresh for every call
//   fingers.setCount(4);
//
// Touch events of the view are consumed by the recogniser; mouse events pass on to the view.
// Main thread only.

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "Platform/UI/Touch.hpp"

class MultitouchGestureRecognizer;

/// Every operation is optional (does nothing by default).
class MultitouchGestureRecognizerDelegate {
public:
    virtual ~MultitouchGestureRecognizerDelegate() = default;
    virtual void touchDidBegin(MultitouchGestureRecognizer&, const platform::Touch&) {}
    virtual void touchDidMove(MultitouchGestureRecognizer&, const platform::Touch&) {}
    virtual void touchDidCancel(MultitouchGestureRecognizer&, const platform::Touch&) {}
    virtual void touchDidEnd(MultitouchGestureRecognizer&, const platform::Touch&) {}
};

class MultitouchGestureRecognizer : public QObject {
public:
    enum class Mode { stack, queue };
    enum class MultitouchState { ready, live, sustained };

    /// Attaches to `view` when given (see setView).
    explicit MultitouchGestureRecognizer(QWidget* view = nullptr);
    ~MultitouchGestureRecognizer() override;

    /// Watches `view`'s pointer events (and turns on its touch events); none detaches.
    void setView(QWidget* view);
    QWidget* view() const { return view_; }

    std::weak_ptr<MultitouchGestureRecognizerDelegate> delegate;

    Mode mode = Mode::stack;

    int count() const { return count_; }
    /// Above 0, ends held touches beyond the new limit at once: the oldest first in `queue` mode,
    /// the newest first in `stack` mode. A negative count counts as 0 (no limit).
    virtual void setCount(int count);

    bool sustain() const { return sustain_; }
    /// Switching it off ends every sustained touch.
    virtual void setSustain(bool sustain);

    /// Admitted touches, oldest first, at their latest locations.
    std::vector<platform::Touch> touches() const;
    MultitouchState multitouchState() const;
    /// Mean of the held touches' locations; none without a view or without touches.
    std::optional<QPointF> centroid() const;
    std::optional<QPointF> previousCentroid() const;

    virtual void touchesBegan(const platform::TouchSet& touches);
    virtual void touchesMoved(const platform::TouchSet& touches);
    virtual void touchesEnded(const platform::TouchSet& touches);
    virtual void touchesCancelled(const platform::TouchSet& touches);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Held {
        platform::Touch touch;
        bool ended = false;
    };
    enum class Report { begin, move, cancel, end };

    void update(platform::TouchPhase phase, const platform::TouchSet& touches);
    void releaseSustained();
    void admit(const platform::Touch& touch);
    void end(int id);
    std::vector<Held>::iterator find(int id);
    void report(Report kind, const platform::Touch& touch);
    std::optional<QPointF> mean(bool previous) const;

    std::vector<Held> held_;
    int count_ = 0;
    bool sustain_ = true;
    QPointer<QWidget> view_;
    platform::TouchTracker tracker_;
};
