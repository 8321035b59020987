#pragma once
// The transport of an outside MIDI device (start, continue, stop), the channel-mode listeners for
// omni and mono/poly, and the observer interfaces of the real-time and clock listeners.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Tonewright/Common/MIDI/Listeners/TWObserverList.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

class TWMIDISystemRealTimeListener;

/// Told about the transport by a real-time listener, after it has set its state.
class TWMIDISystemRealTimeObserver {
public:
    virtual ~TWMIDISystemRealTimeObserver() = default;
    virtual void startSRT(TWMIDISystemRealTimeListener& listener) = 0;
    virtual void stopSRT(TWMIDISystemRealTimeListener& listener) = 0;
    virtual void continueSRT(TWMIDISystemRealTimeListener& listener) = 0;
};

/// Ticks, beats and transport changes of the clock listener. Every operation does nothing by
/// default.
class TWMIDIBeatObserver {
public:
    virtual ~TWMIDIBeatObserver() = default;
    virtual void preparePlay(bool continued) { (void)continued; }
    virtual void startFirstBeat(bool continued) { (void)continued; }
    virtual void stopSRT() {}
    /// MIDI beats (six clocks each) since the last start.
    virtual void receivedBeatEvent(std::uint64_t beat) { (void)beat; }
    /// quarterNote: 1 … 4 in the bar, 0 before the first; quantum: every clock received.
    virtual void receivedQuantum(MIDITimeStamp time, std::uint8_t quarterNote, std::uint64_t beat,
                                 std::uint64_t quantum) {
        (void)time, (void)quarterNote, (void)beat, (void)quantum;
    }
    virtual void receivedQuarterNoteBeat(std::uint8_t quarterNote) { (void)quarterNote; }
};

class TWMIDISystemRealTimeListener : public TWMIDIListener {
public:
    enum class SRTState { stopped, playing, paused };

    SRTState state() const { return state_.load(std::memory_order_acquire); }

    void addObserver(const std::shared_ptr<TWMIDISystemRealTimeObserver>& observer) { observers_.add(observer); }
    /// Removes every entry that is the same object.
    void removeObserver(const TWMIDISystemRealTimeObserver& observer) { observers_.remove(&observer); }
    void removeAllObserver() { observers_.removeAll(); }
    std::vector<std::shared_ptr<TWMIDISystemRealTimeObserver>> observers() const { return observers_.observers(); }

    using TWMIDIListener::receivedMIDISystemCommand;
    /// Start (0xFA) and continue (0xFB) play, stop (0xFC) pauses what plays and stops what is
    /// paused; the observers hear of it after the state has changed. Other bytes do nothing.
    void receivedMIDISystemCommand(const std::vector<MIDIByte>& data, MIDITimeStamp offset);

private:
    std::atomic<SRTState> state_{SRTState::stopped};
    TWObserverList<TWMIDISystemRealTimeObserver> observers_;
};

/// Follows omni on (controller 125) and off (124); calls the hook on each change.
class TWMIDIOMNIListener : public TWMIDIListener {
public:
    explicit TWMIDIOMNIListener(bool omni) : omniMode_(omni) {}
    bool omniMode() const { return omniMode_; }
    using TWMIDIListener::receivedMIDIController;
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel, MIDITimeStamp offset);
    virtual void omniStateChange() {}

private:
    std::atomic<bool> omniMode_;
};

/// Follows mono (controller 126) and poly (127); calls the hook on each change.
class TWMIDIMonoPolyListener : public TWMIDIListener {
public:
    explicit TWMIDIMonoPolyListener(bool mono) : monoMode_(mono) {}
    bool monoMode() const { return monoMode_; }
    using TWMIDIListener::receivedMIDIController;
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel, MIDITimeStamp offset);
    virtual void monoPolyChange() {}

private:
    std::atomic<bool> monoMode_;
};
