#pragma once
// A re-armable watchdog: the owner reports success and arms it again each time the awaited thing
// happens; when the interval passes without that, the timeout callback runs. Scheduling and
// cancelling happen on the main queue; the guarded work runs on the caller's thread.

#include <functional>
#include <memory>

class TWMIDITimeout {
public:
    using Callback = std::function<void()>;

    TWMIDITimeout(double timeoutInterval, bool onMainThread, Callback success, Callback timeout);
    /// Cancels what is pending; nothing is called afterwards.
    ~TWMIDITimeout();
    TWMIDITimeout(const TWMIDITimeout&) = delete;
    TWMIDITimeout& operator=(const TWMIDITimeout&) = delete;

    /// Queues on the main queue the scheduling of a timeout `timeoutInterval` seconds later, then
    /// runs `work` at once on this thread. Twice without a success between arms two timeouts.
    void perform(const std::function<void()>& work);
    /// Cancels every pending timeout and calls the success callback unless disabled (on the main
    /// queue when made for the main thread, else at once).
    void succeed();
    void mainthreadSuccessCall() { succeed(); }
    /// What a pending timeout does when it fires: the timeout callback, unless disabled.
    void messageTimeout();

    double timeoutInterval() const;
    bool mainThread() const;
    bool disableSuccess() const;
    void setDisableSuccess(bool disable);
    bool disableFailure() const;
    void setDisableFailure(bool disable);

private:
    struct State;
    std::shared_ptr<State> state_;
};
