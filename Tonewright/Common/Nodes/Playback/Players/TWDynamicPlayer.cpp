/*
 * Puts a time-pitch node into the file player's chain when the rate or pitch leaves neutral, and
 * can take it out again once both are back. setRate() and setPitch() make that choice, and either
 * change runs initialize(), which attaches the nodes and ends in connectNodes(), where the source
 * is wired to the fader directly or through the extra node. play() and stop() are overridden so
 * that the node runs along with the player.
 */
#include "Tonewright/Common/Nodes/Playback/Players/TWDynamicPlayer.hpp"

#include <cmath>
#include <string>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWTimePitch.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"

std::shared_ptr<TWDynamicPlayer> TWDynamicPlayer::make() {
    return std::shared_ptr<TWDynamicPlayer>(new TWDynamicPlayer(TWFader::make()));
}

std::shared_ptr<TWDynamicPlayer> TWDynamicPlayer::make(const std::filesystem::path& url) {
    auto file = openFile(url);
    return file ? make(std::move(file), false) : nullptr;
}

std::shared_ptr<TWDynamicPlayer> TWDynamicPlayer::make(std::shared_ptr<platform::AudioFile> audioFile,
                                                       bool reopenFile) {
    auto player = make();
    player->setUp(std::move(audioFile), reopenFile);
    return player;
}

double TWDynamicPlayer::rate() const { return timePitchNode_ ? timePitchNode_->rate() : 1.0; }
double TWDynamicPlayer::pitch() const { return timePitchNode_ ? timePitchNode_->pitch() : 0.0; }

// NaN is refused first because it compares unequal to everything and would otherwise reach the
// node. Going back to 1 with the pitch at 0 removes the node even while playing; without a node, 1
// is already the rate and nothing is created.
void TWDynamicPlayer::setRate(double value) {
    if (std::isnan(value)) {
        TWLog("Invalid rate", value);
        return;
    }
    if (timePitchNode_ && timePitchNode_->rate() == value) return;
    if (value == 1 && timePitchNode_ && timePitchNode_->pitch() == 0) {
        removeTimePitch();
        return;
    }
    if (!timePitchNode_ && value == 1) return;
    if (!timePitchNode_) createTimePitch();
    timePitchNode_->setRate(value);
    if (!timePitchNode_->isStarted() && timePitchNode_->rate() != 1) timePitchNode_->start();
}

void TWDynamicPlayer::setPitch(double cents) {
    if (std::isnan(cents)) {
        TWLog("Invalid pitch", cents);
        return;
    }
    if (timePitchNode_ && timePitchNode_->pitch() == cents) return;
    // Unlike in setRate(), a playing player keeps its node here: removal stops and restarts
    // playback, so the node just goes on at 0 cents.
    if (cents == 0 && timePitchNode_ && timePitchNode_->rate() == 1 && !isPlaying()) {
        removeTimePitch();
        return;
    }
    if (!timePitchNode_ && cents == 0) return;
    if (!timePitchNode_) createTimePitch();
    timePitchNode_->setPitch(cents);
    if (!timePitchNode_->isStarted() && timePitchNode_->pitch() != 0) timePitchNode_->start();
}

// The node must exist before initialize(), since connectNodes() picks the route by it. A playing
// player is paused, rewired and resumed there.
void TWDynamicPlayer::createTimePitch() {
    if (timePitchNode_) return;
    TWLog("👉 Creating TWTimePitch");
    timePitchNode_ = TWTimePitch::make(nullptr, 1, 0, 8);
    initialize(true);
}

// Whether it was playing is read first: stopCompletion() clears that state, so initialize(true)
// sees a stopped player and the restart has to be made here. The pointer is reset before
// initialize() so that connectNodes() takes the direct route.
void TWDynamicPlayer::removeTimePitch() {
    if (!timePitchNode_) return;
    const bool wasPlaying = isPlaying();
    stopCompletion();
    timePitchNode_->stop();
    TWManager::engine()->disconnectNodeOutput(timePitchNode_->avAudioUnitOrNode());
    timePitchNode_->detach();
    timePitchNode_.reset();
    initialize(true);
    if (wasPlaying) {
        TWPlayer::play(startTime(), isLooping() ? loop().end() : endTime(), std::nullopt, std::nullopt);
    }
}

// The time-pitch node has to be attached before the base call, because that call ends up
// connecting it.
void TWDynamicPlayer::initialize(bool restartIfPlaying) {
    if (timePitchNode_) {
        const auto node = timePitchNode_->avAudioUnitOrNode();
        if (node->engine()) {
            TWManager::engine()->disconnectNodeOutput(node);
        } else {
            TWManager::engine()->attach(node);
        }
    }
    TWPlayer::initialize(restartIfPlaying);
}

void TWDynamicPlayer::connectNodes() {
    const auto source = connectSource();
    if (!source || !faderNode()) return;
    const auto fader = faderNode()->avAudioUnitOrNode();
    if (timePitchNode_) {
        TWLog("👉 Player → Time Pitch → Fader using", describeFormat(source->format));
        const auto timePitch = timePitchNode_->avAudioUnitOrNode();
        TWManager::safeConnect(source->node, timePitch, 0, 0, source->format);
        TWManager::safeConnect(timePitch, fader, 0, 0, source->format);
        // The node is left stopped after wiring; play() or the setters start it.
        timePitchNode_->stop();
    } else {
        TWLog("👉 Player → Fader using", describeFormat(source->format));
        TWManager::safeConnect(source->node, fader, 0, 0, source->format);
    }
}

void TWDynamicPlayer::play(double from, double to, std::optional<platform::AudioTime> at,
                           std::optional<std::uint64_t> hostTime) {
    if (timePitchNode_) timePitchNode_->start();
    TWPlayer::play(from, to, at, hostTime);
}

void TWDynamicPlayer::stop() {
    stopCompletion();
    if (!timePitchNode_) return;
    // At the end of a play the node still holds the sound of the last frames it read: it stops
    // once that has been played, on the render thread, so every render keeps the whole tail
    // whenever the main queue handles the end.
    if (isEndingPlay()) {
        timePitchNode_->stopAfterTail();
    } else {
        timePitchNode_->stop();
    }
}

void TWDynamicPlayer::detach() {
    // The base goes first: its detach calls stop(), which lands in the override above and still
    // uses the node.
    TWPlayer::detach();
    if (timePitchNode_) timePitchNode_->detach();
}
