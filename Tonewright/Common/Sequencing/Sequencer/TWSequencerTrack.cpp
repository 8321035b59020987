/*
 * Builds the track node and passes its calls on to the engine inside its audio unit. make requests
 * the unit, and the completion handler stores the unit, the node and the engine. The rest of the
 * class works through internalAU_, which is null until that handler has run or when the unit is of
 * another type. Apart from the ramp duration and the target node, a value set in that state is not
 * kept: a tempo set too early is lost and reads back as 0.
 */
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack.hpp"

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Sequencing/Sequencer/TWSequencerEngine.hpp"

namespace {

constexpr const char* kTrackFile = "Tonewright/Common/Sequencing/Sequencer/TWSequencerTrack";

} // namespace

std::shared_ptr<TWSequencerTrack> TWSequencerTrack::make() {
    // Registration has to come before the request below, which finds the unit by its component
    // description.
    registerComponent();
    std::shared_ptr<TWSequencerTrack> track(new TWSequencerTrack());
    track->rampDuration_ = TWSettings::rampDuration();
    // The handler holds the track weakly, so a pending instantiation does not keep the track
    // alive; if the track is gone by then, the handler logs and stores nothing.
    std::weak_ptr<TWSequencerTrack> weakSelf = track;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil", TWLogOptions{.file = kTrackFile, .function = "init()"});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // The cast gives null for a unit that is not a TWSequencerEngine, and the track then
            // behaves as one without an engine.
            self->internalAU_ = std::dynamic_pointer_cast<TWSequencerEngine>(avAudioUnit->auAudioUnit());
        },
        false);
    TWManager::addInternalConnection(track);
    return track;
}

std::shared_ptr<TWSequencerTrack> TWSequencerTrack::make(const std::shared_ptr<TWNode>& targetNode) {
    auto track = make();
    // The target reaches the engine here only if the handler in make() has already set
    // internalAU_; otherwise the track just keeps the node.
    track->setTarget(targetNode);
    return track;
}

TWSequencerTrack::~TWSequencerTrack() {
    // The engine does not own its target, so it must let go of it before targetNode_ is released
    // with the other members.
    if (internalAU_) internalAU_->setTarget(nullptr);
}

void TWSequencerTrack::setRampDuration(double seconds) {
    // The track keeps its own copy, so rampDuration() gives the last value set even without an
    // engine.
    rampDuration_ = seconds;
    if (internalAU_) internalAU_->setRampDuration(seconds);
}

double TWSequencerTrack::length() const { return internalAU_ ? internalAU_->length() : 0; }
void TWSequencerTrack::setLength(double length) {
    if (internalAU_) internalAU_->setLength(length);
}
double TWSequencerTrack::tempo() const { return internalAU_ ? internalAU_->tempo() : 0; }
void TWSequencerTrack::setTempo(double tempo) {
    if (internalAU_) internalAU_->setTempo(tempo);
}
double TWSequencerTrack::maximumPlayCount() const { return internalAU_ ? internalAU_->maximumPlayCount() : 0; }
void TWSequencerTrack::setMaximumPlayCount(double count) {
    if (internalAU_) internalAU_->setMaximumPlayCount(count);
}
bool TWSequencerTrack::seqEnabled() const { return internalAU_ && internalAU_->seqEnabled(); }
void TWSequencerTrack::setSeqEnabled(bool enabled) {
    if (internalAU_) internalAU_->setSeqEnabled(enabled);
}
bool TWSequencerTrack::loopEnabled() const { return internalAU_ && internalAU_->loopEnabled(); }
void TWSequencerTrack::setLoopEnabled(bool enabled) {
    if (internalAU_) internalAU_->setLoopEnabled(enabled);
}
bool TWSequencerTrack::isPlaying() const { return internalAU_ && internalAU_->isPlaying(); }
double TWSequencerTrack::currentPosition() const { return internalAU_ ? internalAU_->currentPosition() : 0; }

void TWSequencerTrack::setTarget(const std::shared_ptr<TWNode>& node) {
    targetNode_ = node;
    if (!internalAU_) return;
    // A null node, or a node without a unit, gives the engine a null target; the node itself is
    // kept either way.
    const auto unitNode = node ? node->avAudioUnit() : nullptr;
    internalAU_->setTarget(unitNode ? unitNode->auAudioUnit().get() : nullptr);
}

void TWSequencerTrack::play() {
    if (internalAU_) internalAU_->start();
}

void TWSequencerTrack::playFromStart() {
    if (!internalAU_) return;
    // The seek comes before the start so that playback does not begin at the old position.
    internalAU_->seekTo(0);
    internalAU_->start();
}

void TWSequencerTrack::playAfterDelay(double beats) {
    if (!internalAU_) return;
    // The delay is a negative start position: a delay of 4 beats seeks to -4 and then starts.
    internalAU_->seekTo(-beats);
    internalAU_->start();
}

void TWSequencerTrack::stop() {
    if (internalAU_) internalAU_->stop();
}

void TWSequencerTrack::rewind() {
    if (internalAU_) internalAU_->rewind();
}

void TWSequencerTrack::seek(double position) {
    if (internalAU_) internalAU_->seekTo(position);
}

void TWSequencerTrack::add(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t /*channel*/,
                           double position, double duration) {
    if (internalAU_) internalAU_->addMIDINote(noteNumber, velocity, position, duration);
}

void TWSequencerTrack::add(TWMIDIStatus status, std::uint8_t data1, std::uint8_t data2, double position) {
    if (internalAU_) internalAU_->addMIDIEvent(status.byte, data1, data2, position);
}

void TWSequencerTrack::add(const TWMIDIEvent& event, double position) {
    // Shorter messages are dropped without a log, which also keeps the reads of bytes 0 to 2 in
    // range. Bytes after the third are ignored.
    if (event.data.size() < 3) return;
    const auto status = TWMIDIStatus::fromByte(event.data[0]);
    if (!status) return;
    // Goes through the status overload, so a subclass that overrides that one sees these events
    // too. For example, the bytes 0x90, 60, 100 at position 2 arrive there as that status, 60, 100
    // and 2.
    add(*status, event.data[1], event.data[2], position);
}

void TWSequencerTrack::removeEvent(double position) {
    if (internalAU_) internalAU_->removeEvent(position);
}

void TWSequencerTrack::removeNote(double position) {
    if (internalAU_) internalAU_->removeNote(position);
}

void TWSequencerTrack::clear() {
    if (internalAU_) internalAU_->clear();
}

void TWSequencerTrack::stopPlayingNotes() {
    if (internalAU_) internalAU_->stopPlayingNotes();
}
