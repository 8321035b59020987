/*
 * Follows an outside device's transport and its omni and mono/poly modes, reporting changes
 * through observers or overridable hooks. In all three listeners the new state is stored before
 * anyone is told, so code that runs in response can read it back.
 */
#include "Tonewright/Common/MIDI/Listeners/TWMIDISystemRealTimeListener.hpp"

#include "Tonewright/Common/Internals/TWLog.hpp"

void TWMIDISystemRealTimeListener::receivedMIDISystemCommand(const std::vector<MIDIByte>& data, MIDITimeStamp) {
    if (data.empty()) return;
    const TWLogOptions midiLog{.log = &OSLog::midi()};
    switch (data[0]) {
    case TWMIDISystemCommand::start:
        TWLog("Incoming MMC [Start]", midiLog);
        state_ = SRTState::playing;
        observers_.forEach([&](TWMIDISystemRealTimeObserver& observer) { observer.startSRT(*this); });
        break;
    case TWMIDISystemCommand::continueCommand:
        TWLog("Incoming MMC [Continue]", midiLog);
        state_ = SRTState::playing;
        observers_.forEach([&](TWMIDISystemRealTimeObserver& observer) { observer.continueSRT(*this); });
        break;
    case TWMIDISystemCommand::stop:
        TWLog("Incoming MMC [Stop]", midiLog);
        // A first stop while playing gives paused, a second gives stopped, and further stops stay
        // there. Observers are told each time, even when the state does not change.
        state_ = state_ == SRTState::playing ? SRTState::paused : SRTState::stopped;
        observers_.forEach([&](TWMIDISystemRealTimeObserver& observer) { observer.stopSRT(*this); });
        break;
    default:
        break;
    }
}

void TWMIDIOMNIListener::receivedMIDIController(MIDIByte controller, MIDIByte, MIDIByte, MIDITimeStamp) {
    const bool on = controller == static_cast<MIDIByte>(TWMIDIControl::omniModeOn);
    const bool off = controller == static_cast<MIDIByte>(TWMIDIControl::omniModeOff);
    // A repeated message, or another controller, changes nothing and calls no hook. Past this
    // test, on alone gives the new mode.
    if ((on && !omniMode_) || (off && omniMode_)) {
        omniMode_ = on;
        omniStateChange();
    }
}

void TWMIDIMonoPolyListener::receivedMIDIController(MIDIByte controller, MIDIByte, MIDIByte, MIDITimeStamp) {
    const bool mono = controller == static_cast<MIDIByte>(TWMIDIControl::monoOperation);
    const bool poly = controller == static_cast<MIDIByte>(TWMIDIControl::polyOperation);
    // The same change test as for omni, with mono as the true state.
    if ((mono && !monoMode_) || (poly && monoMode_)) {
        monoMode_ = mono;
        monoPolyChange();
    }
}
