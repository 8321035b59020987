/*
 * Keeps the settings of a player and turns its fades into automation points on a fader. The
 * setters check their input and leave the old value in place when they refuse it. scheduleFader()
 * reads those settings, converts seconds to samples at the fader's rate and writes a fade-in point
 * followed by a fade-out point; fadeOut() instead starts a ramp down at once. Most fader calls do
 * nothing while no fader is stored, so a subclass has to supply one before fades take effect.
 */
#include "Tonewright/Common/Nodes/Playback/Players/TWAbstractPlayer.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "Platform/AudioUnit/RenderEvent.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"

namespace {

// Seconds × rate as a sample count of 0 … 2³² − 1, or nothing (NaN, negative, too long).
std::optional<std::uint32_t> samples32(double seconds, double rate) {
    const double samples = seconds * rate;
    // The negated comparison catches NaN, and the range is checked before the cast because
    // converting an out-of-range double to an integer is undefined. Half a second at 44100 Hz
    // gives 22050; fractions are cut off.
    if (!(samples >= 0) || samples > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(samples);
}

// Seconds × rate as a signed 64-bit sample count, or nothing.
std::optional<std::int64_t> samples64(double seconds, double rate) {
    const double samples = seconds * rate;
    // 9.2e18 lies just below 2^63 (about 9.223e18), so what passes fits the signed cast. Negative
    // values are allowed, since a fade-out may work out to start before the segment.
    if (!std::isfinite(samples) || std::fabs(samples) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(samples);
}

} // namespace

TWAbstractPlayer::TaperPair& TWAbstractPlayer::Fade::linearTaper() {
    static TaperPair value{1, 1};
    return value;
}
TWAbstractPlayer::TaperPair& TWAbstractPlayer::Fade::audioTaper() {
    static TaperPair value{3, 0.3333};
    return value;
}
TWAbstractPlayer::TaperPair& TWAbstractPlayer::Fade::reverseAudioTaper() {
    static TaperPair value{0.3333, 3};
    return value;
}
// Read afresh for each fade, so a change applies from the next fadeOut() or scheduleFader().
double& TWAbstractPlayer::Fade::minimumGain() {
    static double value = 0;
    return value;
}

// Copies the shared tapers, so a later change to audioTaper() reaches only Fades constructed after
// it.
TWAbstractPlayer::Fade::Fade() : inTaper_(audioTaper().in), outTaper_(audioTaper().out) {}

TWAbstractPlayer::TWAbstractPlayer() = default;
TWAbstractPlayer::TWAbstractPlayer(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach)
    : TWNode(std::move(avAudioNode), attach) {}
TWAbstractPlayer::~TWAbstractPlayer() = default;

TWAbstractPlayer::RenderingMode TWAbstractPlayer::renderingMode() const {
    // With no output node or no engine the answer is realtime.
    const auto node = outputNode();
    const auto engine = node ? node->engine() : nullptr;
    if (engine && engine->isInManualRenderingMode() &&
        engine->manualRenderingMode() == platform::ManualRenderingMode::Offline) {
        return RenderingMode::offline;
    }
    return RenderingMode::realtime;
}

void TWAbstractPlayer::setStopEnvelopeTime(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        TWLog("Invalid stopEnvelopeTime", seconds);
        return;
    }
    stopEnvelopeTime_ = seconds;
    if (seconds > 0) startFader();
}

void TWAbstractPlayer::setGain(double value) {
    if (!std::isfinite(value)) {
        TWLog("Invalid gain", value);
        return;
    }
    if (faderNode_) {
        // At unity the fader has nothing to change and is stopped; any other value needs it
        // running. The value is stored even without a fader, so a later resetFader() or
        // scheduleFader() can use it.
        if (value == 1 && faderNode_->isStarted()) {
            faderNode_->stop();
        } else if (value != 1 && !faderNode_->isStarted()) {
            faderNode_->start();
        }
    }
    fade_.maximumGain = value;
    if (faderNode_) faderNode_->setGain(value);
}

void TWAbstractPlayer::setStartTime(double value) {
    if (std::isnan(value)) {
        TWLog("Invalid startTime", value);
        return;
    }
    startTime_ = std::max(value, 0.0);
}

double TWAbstractPlayer::endTime() const { return isLooping_ ? loop_.end() : endTime_; }

void TWAbstractPlayer::setEndTime(double value) {
    if (std::isnan(value) || value < 0) {
        TWLog("Invalid endTime", value);
        return;
    }
    const double length = duration();
    // With a duration of 10, both 0 and 12 are stored as 10. The base duration() is 0, so a
    // subclass has to override it for an end time to hold.
    endTime_ = std::min(value == 0 ? length : value, length);
}

void TWAbstractPlayer::setOffsetTime(double value) {
    if (!std::isfinite(value) || value < 0) {
        TWLog("Invalid offsetTime", value);
        return;
    }
    offsetTime_ = value;
}

double TWAbstractPlayer::sampleRate() const { return TWSettings::audioFormat().sampleRate(); }

void TWAbstractPlayer::startFader() {
    if (faderNode_ && !faderNode_->isStarted()) faderNode_->start();
}

void TWAbstractPlayer::bypassFader() {
    if (faderNode_ && faderNode_->isStarted()) faderNode_->stop();
}

void TWAbstractPlayer::resetFader() {
    // Brings back the set gain after a fade has left the fader elsewhere.
    if (faderNode_) faderNode_->setGain(fade_.maximumGain);
}

void TWAbstractPlayer::fadeOut(double seconds, std::optional<double> taper) {
    if (!faderNode_) return;
    // Running automation is stopped before the time is checked, so a refused time still ends the
    // earlier fade.
    faderNode_->stopAutomation();
    const auto ramp = samples32(seconds, faderSampleRate());
    if (!ramp) {
        TWLog("Invalid fade out time", seconds);
        return;
    }
    faderNode_->addAutomationPoint(Fade::minimumGain(), platform::kEventSampleTimeImmediate, 0, *ramp,
                                   taper ? *taper : fade_.outTaper());
    const auto now = platform::AudioTime::fromHostAndSampleTime(platform::HostTime::now(), 0, faderSampleRate());
    faderNode_->startAutomation(now.audioTimeStamp(), std::nullopt);
}

void TWAbstractPlayer::detach() {
    TWNode::detach();
    if (faderNode_) faderNode_->detach();
    faderNode_.reset();
}

void TWAbstractPlayer::scheduleFader(std::optional<platform::AudioTime> audioTime, std::int64_t frameOffset) {
    if (!audioTime || !faderNode_) return;
    faderNode_->stopAutomation();
    const double rate = faderSampleRate();
    const std::int64_t anchor = audioTime->sampleTime();
    const double minimum = Fade::minimumGain();

    const auto offsetSamples = samples32(offsetTime_, rate);
    const auto inSamples = samples32(fade_.inTime(), rate);
    // The ramp is used only if playback begins inside it. With a fade-in of 2 s, an offset of 0.5
    // s and 44100 Hz, the ramp is 88200 samples long with a ramp offset of 22050. From 2 s on, the
    // fade-in is over and the branch below goes straight to full gain.
    if (fade_.inTime() > 0 && offsetTime_ < fade_.inTime() && offsetSamples && inSamples) {
        // Set directly as well as by a point, so the fader is already at the minimum before the
        // automation runs.
        faderNode_->setGain(minimum);
        faderNode_->addAutomationPoint(minimum, 0, 0, 0, fade_.inTaper(), fade_.inSkew, 0);
        faderNode_->addAutomationPoint(fade_.maximumGain, frameOffset, anchor, *inSamples, fade_.inTaper(),
                                       fade_.inSkew, *offsetSamples);
    } else {
        if (fade_.inTime() > 0 && (!offsetSamples || !inSamples)) TWLog("Invalid fade in", fade_.inTime(), offsetTime_);
        faderNode_->addAutomationPoint(fade_.maximumGain, platform::kEventSampleTimeImmediate, anchor, 0,
                                       fade_.inTaper(), fade_.inSkew, 0);
    }

    if (fade_.outTime() > 0) {
        const double length = duration();
        // Comes to endTime - startTime - outTime, the wait before the fade-out. For a length of
        // 10, start 2, end 8 and a fade of 1 that is 8 - 2 - 1 = 5 s; at a playback rate of 2 the
        // wait becomes 2.5 s and the fade 0.5 s, together the 3 s the 6 s segment takes.
        double lead = ((length - startTime_) - (length - endTime())) - fade_.outTime();
        if (playbackRate() != 1) lead /= playbackRate();
        const auto leadSamples = samples64(lead, rate);
        const auto outSamples = samples32(fade_.outTime() / playbackRate(), rate);
        // The second test is made by subtraction so that the check itself cannot overflow; the sum
        // below is formed only after it.
        if (!leadSamples || !outSamples ||
            (*leadSamples > 0 && frameOffset > std::numeric_limits<std::int64_t>::max() - *leadSamples)) {
            TWLog("Invalid fade out", fade_.outTime(), lead);
            return;
        }
        std::int64_t start = frameOffset + *leadSamples;
        std::uint32_t rampOffset = 0;
        // A negative lead means the fade-out is longer than the segment, so the ramp is entered
        // part way. A 1 s segment with a 3 s fade has a lead of -2: at 44100 Hz the ramp is 132300
        // samples with a ramp offset of 88200.
        if (offsetTime_ > 0 && lead < 0) {
            rampOffset = samples32(std::fabs(lead), rate).value_or(*outSamples);
            start = 0;
        }
        faderNode_->addAutomationPoint(minimum, start, anchor, *outSamples, fade_.outTaper(), fade_.outSkew,
                                       rampOffset);
    }
}
