/*
 * Fronts a native streaming unit: calls are checked, turned into frame ranges and settings, and
 * passed on, while volume, looping, ramp time and the two handlers are also kept in fields. make
 * creates the unit and hooks up the handlers, load gives it the file's path and ranges, and start
 * sends the ranges again before playing. Without a unit the playback calls do nothing, but the
 * kept fields still take new values and can be read back.
 */
#include "Tonewright/Common/Nodes/Playback/DiskStreamer/TWDiskStreamer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace {

// Clamped while still 64-bit, because a bare cast would wrap: 5,000,000,000 frames would become
// 705,032,704 instead of 4,294,967,295. No file, or a count of zero or less, gives 0.
std::uint32_t fileFrames(const std::shared_ptr<TWAudioFile>& file) {
    if (!file) return 0;
    const std::int64_t frames = file->samplesCount();
    if (frames <= 0) return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(frames, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

TWDiskStreamer::TWDiskStreamer() : rampDuration_(TWSettings::rampDuration()) {}

std::shared_ptr<TWDiskStreamer> TWDiskStreamer::make(double volume, Handler completionHandler,
                                                     Handler loadCompletionHandler) {
    std::shared_ptr<TWDiskStreamer> node(new TWDiskStreamer());
    // Stored before _instantiate, whose closure copies the handlers from the node to the unit.
    node->volume_ = volume;
    node->completionHandler_ = std::move(completionHandler);
    node->loadCompletionHandler_ = std::move(loadCompletionHandler);
    registerComponent();
    std::weak_ptr<TWDiskStreamer> weakSelf = node;
    tw::_instantiate(ComponentDescription, [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
        const auto self = weakSelf.lock();
        if (!self) {
            TWLog("Error: self is nil", TWLogOptions{.file = "TWDiskStreamer.cpp",
                                                     .function = "init(volume:completionHandler:loadCompletionHandler:)",
                                                     .line = 50});
            return;
        }
        self->setAvAudioUnit(avAudioUnit);
        self->setAvAudioNode(avAudioUnit);
        self->internalAU_ = std::dynamic_pointer_cast<TWDiskStreamerAudioUnit>(avAudioUnit->auAudioUnit());
        if (const auto& unit = self->internalAU_) {
            unit->setCompletionHandler(self->completionHandler_);
            unit->setLoadCompletionHandler(self->loadCompletionHandler_);
        }
    });
    // Read right after _instantiate, so the unit is found only if the closure has already run.
    // Without a parameter tree the node is still returned, with no volumeParameter.
    const auto tree = node->internalAU_ ? node->internalAU_->parameterTree() : nullptr;
    if (!tree) {
        TWLog("Parameter Tree Failed",
              TWLogOptions{.file = "TWDiskStreamer.cpp",
                           .function = "init(volume:completionHandler:loadCompletionHandler:)", .line = 63});
        return node;
    }
    node->volumeParameter_ = tw::parameter(*tree, "volume");
    // Set on the unit directly: volume_ already holds this value, so the node's own setVolume
    // would see no change and send nothing.
    node->internalAU_->setVolume(static_cast<float>(volume));
    return node;
}

void TWDiskStreamer::load(std::shared_ptr<TWAudioFile> file) {
    if (!file) return;
    const std::uint32_t channels = file->channelCount();
    if (channels != 1 && channels != 2) {
        TWLog("TWDiskStreamer currently only supports mono or stereo samples",
              TWLogOptions{.file = "TWDiskStreamer.cpp", .function = "load(file:)", .line = 78});
        return;
    }
    startPoint_ = 0;
    // Assigned before the calls below because size() reads file_. A file refused above leaves the
    // former file and ranges in place.
    file_ = file;
    if (internalAU_) {
        const std::uint32_t frames = fileFrames(file_);
        internalAU_->setEndPoint(std::min(frames, size()));
        internalAU_->setLoopStartPoint(std::min(startPoint_, size()));
        internalAU_->setLoopEndPoint(std::min(frames, size()));
        internalAU_->loadFile(file_->url().string());
    }
    // Virtual, so a subclass can react to a load; the ranges still come from file_, not
    // loadedFile_.
    setLoadedFile(file_);
}

// Needs a non-null internalAU_, which start checks. For a file of 480,000 frames both ranges
// become 0 to 480,000, and without a file 0 to 0.
void TWDiskStreamer::sendRange() {
    // Whole frames: a 32-bit float would move any point past 2^24 off its frame.
    const std::uint32_t limit = size();
    const std::uint32_t frames = fileFrames(file_);
    internalAU_->setStartPoint(std::min(startPoint_, limit));
    internalAU_->setEndPoint(std::min(frames, limit));
    internalAU_->setLoopStartPoint(std::min(startPoint_, limit));
    internalAU_->setLoopEndPoint(std::min(frames, limit));
}

void TWDiskStreamer::start() {
    if (!internalAU_) return;
    sendRange();
    internalAU_->start();
}

void TWDiskStreamer::stop() {
    if (internalAU_) internalAU_->stop();
}

bool TWDiskStreamer::isStarted() const { return internalAU_ && internalAU_->isPlaying(); }

void TWDiskStreamer::rewind() {
    if (internalAU_) internalAU_->rewind();
}

void TWDiskStreamer::seek(double position) {
    if (internalAU_) internalAU_->seekTo(position);
}

std::uint32_t TWDiskStreamer::size() const { return fileFrames(file_); }

std::optional<double> TWDiskStreamer::originalSampleRate() const {
    if (!file_) return std::nullopt;
    return file_->sampleRate();
}

double TWDiskStreamer::position() const { return internalAU_ ? internalAU_->position() : 0.0; }

void TWDiskStreamer::setVolume(double volume) {
    // NaN compares unequal even to itself, so once stored it would make the change test below pass
    // every time.
    if (std::isnan(volume)) return;
    if (volume != volume_ && internalAU_) {
        // A unit that is set up gets the value through its parameter; before that it is set
        // directly.
        if (internalAU_->isSetUp()) {
            if (volumeParameter_) volumeParameter_->setValue(static_cast<float>(volume));
        } else {
            internalAU_->setVolume(static_cast<float>(volume));
        }
    }
    volume_ = volume;
}

double TWDiskStreamer::rate() const { return internalAU_ ? internalAU_->getRate() : 0.0; }

void TWDiskStreamer::setRate(double rate) {
    if (internalAU_) internalAU_->setRate(rate);
}

void TWDiskStreamer::setLoopEnabled(bool enabled) {
    if (internalAU_) internalAU_->setLoop(enabled);
    loopEnabled_ = enabled;
}

void TWDiskStreamer::setRampDuration(double seconds) {
    if (std::isnan(seconds)) return;
    if (internalAU_) internalAU_->setRampDuration(seconds);
    rampDuration_ = seconds;
}

void TWDiskStreamer::setCompletionHandler(Handler handler) {
    // The unit gets its copy first; moving into the field before that would leave only a
    // moved-from handler to pass on.
    if (internalAU_) internalAU_->setCompletionHandler(handler);
    completionHandler_ = std::move(handler);
}

void TWDiskStreamer::setLoadCompletionHandler(Handler handler) {
    if (internalAU_) internalAU_->setLoadCompletionHandler(handler);
    loadCompletionHandler_ = std::move(handler);
}
