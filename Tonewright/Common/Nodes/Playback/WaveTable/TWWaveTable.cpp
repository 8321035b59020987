/*
 * Wraps a wave-table audio unit in a node, copies an audio file's samples into the unit and drives
 * its playback. The factory instantiates the unit, sends it the first settings and then loads the
 * file, which is read completely before any field of the node changes. Point setters keep the
 * caller's value in the node and send the unit a copy clamped to the current size; starting sends
 * all four points again. Without a unit, settings are still stored and playback calls do nothing.
 */
#include "Tonewright/Common/Nodes/Playback/WaveTable/TWWaveTable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

// Half the 32-bit range, so that doubling a sample count for two channels cannot wrap: 2147483647
// × 2 = 4294967294 still fits.
constexpr std::uint32_t kMaximumTableSamples = std::numeric_limits<std::uint32_t>::max() / 2;

/// Within the float range, so that the conversion is defined.
float toFloat(double value) {
    // A double of 1e300 becomes the largest float instead of an undefined conversion. NaN would
    // pass through the clamp, so callers check for finite values first.
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -largest, largest));
}

// Takes 64 bits so that a sum of two 32-bit frame numbers arrives whole and is cut to the limit
// rather than wrapped.
float clampedTo(std::uint64_t value, std::uint32_t limit) {
    return static_cast<float>(std::min<std::uint64_t>(value, limit));
}

} // namespace

TWWaveTable::TWWaveTable() : rampDuration_(TWSettings::rampDuration()) {}

TWWaveTable::~TWWaveTable() {
    // Other holders of the shared pointer may outlive the node, so the unit is torn down here and
    // not when its last owner goes.
    if (internalAU_) internalAU_->destroy();
}

std::shared_ptr<TWWaveTable> TWWaveTable::make(std::shared_ptr<TWAudioFile> file, std::uint32_t startPoint,
                                               std::uint32_t endPoint, double rate, double volume,
                                               std::uint32_t maximumSamples, Handler completionHandler,
                                               Handler loadCompletionHandler) {
    std::shared_ptr<TWWaveTable> node(new TWWaveTable());
    node->startPoint_ = startPoint;
    node->endPoint_ = endPoint;
    node->rate_ = std::isfinite(rate) ? rate : 1.0;
    node->volume_ = std::isfinite(volume) ? volume : 1.0;
    node->maximumSamples_ = maximumSamples;
    node->completionHandler_ = std::move(completionHandler);
    node->loadCompletionHandler_ = std::move(loadCompletionHandler);
    if (file) {
        // The file's length replaces the endPoint argument: 500 passed with a file of 44100 frames
        // gives 44100.
        const std::int64_t frames = file->samplesCount();
        node->endPoint_ = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::uint32_t>::max()));
    }
    registerUnit();
    // The closure holds the node weakly, so a stored copy of it would not keep the node alive.
    std::weak_ptr<TWWaveTable> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil");
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            self->internalAU_ = std::dynamic_pointer_cast<TWWaveTableAudioUnit>(avAudioUnit->auAudioUnit());
            if (const auto& unit = self->internalAU_) {
                unit->setCompletionHandler(self->completionHandler_);
                unit->setLoadCompletionHandler(self->loadCompletionHandler_);
            }
        },
        false);
    // The unit is read straight after the instantiation call, so the closure above must have run
    // by then. When it delivered no unit or no tree, the node is returned without tables and
    // without the file loaded.
    const auto tree = node->internalAU_ ? node->internalAU_->parameterTree() : nullptr;
    if (!tree) {
        TWLog("Parameter Tree Failed");
        return node;
    }
    node->rateParameter_ = tw::parameter(*tree, "rate");
    node->volumeParameter_ = tw::parameter(*tree, "volume");
    auto& unit = *node->internalAU_;
    unit.setStartPoint(static_cast<float>(startPoint));
    unit.setEndPoint(static_cast<float>(node->endPoint_));
    unit.setLoopStartPoint(static_cast<float>(startPoint));
    unit.setLoopEndPoint(static_cast<float>(node->endPoint_));
    unit.setRate(node->rate_);
    unit.setVolume(toFloat(node->volume_));
    // A fixed size has its tables made before the load, because load makes them only while
    // maximumSamples_ is 0.
    if (maximumSamples != 0) node->setUpTables(maximumSamples);
    if (file) node->load(file);
    return node;
}

// The caller must have checked that the unit exists. The tables are always sized for two channels,
// so a mono file may be followed by a stereo one of the same length.
void TWWaveTable::setUpTables(std::uint32_t samplesPerChannel) {
    if (samplesPerChannel > kMaximumTableSamples) {
        TWLog("TWWaveTable: tables of", samplesPerChannel, "samples per channel are refused");
        return;
    }
    internalAU_->setupAudioFileTable(samplesPerChannel * 2);
}

void TWWaveTable::load(const std::shared_ptr<TWAudioFile>& file) {
    if (!file) return;
    const std::uint32_t channels = file->channelCount();
    if (channels == 0 || channels > 2) {
        TWLog("TWWaveTable currently only supports mono or stereo samples");
        return;
    }
    const std::int64_t count = file->samplesCount();
    if (count < 0 || count > kMaximumTableSamples) {
        TWLog("TWWaveTable: a file of", count, "samples is refused");
        return;
    }
    const auto samples = static_cast<std::uint32_t>(count);
    // Tables keep the size of their first setup, so with maximumSamples_ at 1000 a file of 1001
    // frames is turned away here.
    if (maximumSamples_ != 0 && samples > maximumSamples_) {
        TWLog("TWWaveTable: a file of", samples, "samples does not fit tables of", maximumSamples_);
        return;
    }
    // Reads deliver non-interleaved floats, one list per channel of the file, or nothing is loaded.
    const platform::AudioFormat& processing = file->processingFormat();
    // Equal channel counts keep the copy loop below within the buffer's channel pointers.
    if (!processing.isStandard() || processing.channelCount() != channels) return;
    // An empty file still gets a buffer of one frame; nothing is read into it and the copied
    // length stays 0.
    const auto buffer = platform::PCMBuffer::make(processing, std::max<std::uint32_t>(samples, 1));
    if (!buffer || !buffer->floatChannelData()) return;
    // Reading comes before any field is changed, so a failure leaves the earlier file, points and
    // tables in place.
    try {
        file->setFramePosition(0);
        if (samples > 0) file->read(*buffer);
    } catch (const platform::Error& error) {
        TWLog("Load audio file failed. Error was: " + error.localizedDescription());
        return;
    }
    if (maximumSamples_ == 0) {
        maximumSamples_ = samples;
        if (internalAU_) setUpTables(samples);
    }
    // Must precede the point setters, which clamp to the length of this file. After a file of 1000
    // frames, an end point of 5000 would otherwise reach the unit as 1000.
    avAudiofile_ = file;
    setStartPoint(0);
    setEndPoint(samples);
    setLoopStartPoint(0);
    setLoopEndPoint(samples);
    if (!internalAU_) return;
    // Channel after channel; frames the read did not deliver stay silent.
    const std::uint32_t read = std::min(buffer->frameLength(), samples);
    // The zero fill is what a short read leaves behind. With stereo and 3 frames, the left channel
    // takes indices 0 to 2 and the right 3 to 5; if only 2 frames arrive, indices 2 and 5 stay 0.
    std::vector<float> data(std::size_t{samples} * channels, 0.0F);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* channel = buffer->floatChannelData()[c];
        std::copy(channel, channel + read, data.begin() + static_cast<std::ptrdiff_t>(std::size_t{c} * samples));
    }
    internalAU_->loadAudioData(data.data(), samples * channels, static_cast<float>(file->sampleRate()), channels);
}

// The stored points may lie past the end of the file, or date from a different size, so they are
// clamped afresh on each start. An end point of 9000 with 5000 frames is sent as 5000 while
// endPoint_ stays 9000.
void TWWaveTable::start() {
    if (!internalAU_) return;
    const std::uint32_t limit = size();
    internalAU_->setStartPoint(clampedTo(startPoint_, limit));
    internalAU_->setEndPoint(clampedTo(endPoint_, limit));
    internalAU_->setLoopStartPoint(clampedTo(loopStartPoint_, limit));
    internalAU_->setLoopEndPoint(clampedTo(loopEndPoint_, limit));
    internalAU_->start();
}

void TWWaveTable::stop() {
    if (internalAU_) internalAU_->stop();
}

bool TWWaveTable::isStarted() const { return internalAU_ && internalAU_->isPlaying(); }

// The temporary point is handed over before start() and leaves startPoint_ untouched, so a later
// plain start() sends the stored region.
void TWWaveTable::play(std::uint32_t from) {
    if (internalAU_) internalAU_->setTempStartPoint(clampedTo(from, size()));
    start();
}

void TWWaveTable::play(std::uint32_t from, std::uint32_t length) {
    if (internalAU_) {
        internalAU_->setTempStartPoint(clampedTo(from, size()));
        // Widened before adding: 4000000000 + 1000000000 would wrap to 705032704 in 32 bits, but
        // here it is cut to the file's length.
        internalAU_->setTempEndPoint(clampedTo(std::uint64_t{from} + length, size()));
    }
    start();
}

void TWWaveTable::playTo(std::uint32_t from, std::uint32_t to) {
    if (internalAU_) {
        internalAU_->setTempStartPoint(clampedTo(from, size()));
        internalAU_->setTempEndPoint(clampedTo(to, size()));
    }
    start();
}

// Goes directly to the unit, so unlike start() it does not send the four points again.
void TWWaveTable::play(std::uint8_t, std::uint8_t, double, std::uint8_t) {
    if (internalAU_) internalAU_->start();
}

void TWWaveTable::stop(std::uint8_t) { stop(); }

// The limit for every point sent. It is the loaded file's length and not the table size, so a file
// of 300 frames in tables of 1000 gives 300.
std::uint32_t TWWaveTable::size() const {
    if (!avAudiofile_) return maximumSamples_;
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(avAudiofile_->samplesCount(), 0, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<double> TWWaveTable::originalSampleRate() const {
    if (!avAudiofile_) return std::nullopt;
    return avAudiofile_->sampleRate();
}

double TWWaveTable::normalizedPosition() const { return internalAU_ ? internalAU_->position() : 0.0; }

// One path for all four points, with the unit's setter passed as a member pointer, so none can
// skip the clamp.
void TWWaveTable::sendPoint(void (TWWaveTableAudioUnit::*setter)(float), std::uint32_t value) {
    if (internalAU_) ((*internalAU_).*setter)(clampedTo(value, size()));
}

void TWWaveTable::setStartPoint(std::uint32_t value) {
    // Compares the unclamped values: with 5000 frames, setting 6000 and then 7000 sends 5000
    // twice, while setting 7000 again sends nothing.
    if (value != startPoint_) sendPoint(&TWWaveTableAudioUnit::setStartPoint, value);
    startPoint_ = value;
}

void TWWaveTable::setEndPoint(std::uint32_t value) {
    if (value != endPoint_) sendPoint(&TWWaveTableAudioUnit::setEndPoint, value);
    endPoint_ = value;
}

void TWWaveTable::setLoopStartPoint(std::uint32_t value) {
    if (value != loopStartPoint_) sendPoint(&TWWaveTableAudioUnit::setLoopStartPoint, value);
    loopStartPoint_ = value;
}

void TWWaveTable::setLoopEndPoint(std::uint32_t value) {
    if (value != loopEndPoint_) sendPoint(&TWWaveTableAudioUnit::setLoopEndPoint, value);
    loopEndPoint_ = value;
}

void TWWaveTable::setRate(double rate) {
    if (!std::isfinite(rate)) return;
    if (rate != rate_ && internalAU_) {
        // A unit that is set up takes the change through its parameter, and one that is not yet
        // takes it directly. The field is updated either way, so rate() returns the caller's
        // value.
        if (internalAU_->isSetUp()) {
            if (rateParameter_) rateParameter_->setValue(toFloat(rate));
        } else {
            internalAU_->setRate(rate);
        }
    }
    rate_ = rate;
}

void TWWaveTable::setVolume(double volume) {
    if (!std::isfinite(volume)) return;
    if (volume != volume_ && internalAU_) {
        // Same choice of route as in setRate; the double is kept in the node and only the unit's
        // copy is narrowed to float.
        if (internalAU_->isSetUp()) {
            if (volumeParameter_) volumeParameter_->setValue(toFloat(volume));
        } else {
            internalAU_->setVolume(toFloat(volume));
        }
    }
    volume_ = volume;
}

void TWWaveTable::setLoopEnabled(bool enabled) {
    if (internalAU_) internalAU_->setLoop(enabled);
    loopEnabled_ = enabled;
}

void TWWaveTable::setRampDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return;
    if (internalAU_) internalAU_->setRampDuration(seconds);
    rampDuration_ = seconds;
}

void TWWaveTable::setCompletionHandler(Handler handler) {
    // The unit gets its copy before the handler is moved into the field; the other way round it
    // would receive a moved-from function.
    if (internalAU_) internalAU_->setCompletionHandler(handler);
    completionHandler_ = std::move(handler);
}

void TWWaveTable::setLoadCompletionHandler(Handler handler) {
    if (internalAU_) internalAU_->setLoadCompletionHandler(handler);
    loadCompletionHandler_ = std::move(handler);
}

void TWWaveTable::setLoopCallback(Handler handler) {
    if (internalAU_) internalAU_->setLoopCallback(handler);
    loopCallback_ = std::move(handler);
}
