/*
 * Builds a pitch-tracking node around its native unit and forwards readings and start/stop to it.
 * Both counts are checked before anything is registered, so a refused count returns a node that
 * never had a unit. Otherwise the instantiation callback stores the unit and connects the input,
 * and the counts follow once the instantiation call returns. The accessors test the unit pointer
 * on each call, so a node without a unit reads 0 and false.
 */
#include "Tonewright/Common/Nodes/Analysis/FrequencyTracker/TWFrequencyTracker.hpp"

#include <limits>
#include <string>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Units/TWFrequencyTrackerAudioUnit.hpp"

namespace {

constexpr const char* kFrequencyTrackerFile = "TWFrequencyTracker.cpp";
constexpr const char* kFrequencyTrackerInit = "init(_:hopSize:peakCount:)";

/// Logs and returns false when the count does not fit the unit's unsigned 32-bit value.
bool frequencyTrackerCountFits(const char* name, std::int64_t value) {
    // Compared as signed 64-bit, before any narrowing: a cast would turn -1 into 4294967295 and
    // 4294967296 into 0.
    if (value >= 0 && value <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return true;
    TWLog("TWFrequencyTracker: " + std::string(name) + " " + std::to_string(value) +
              " is outside 0 … 4294967295; no unit is built",
          TWLogOptions{.type = OSLogType::Error, .file = kFrequencyTrackerFile, .function = kFrequencyTrackerInit});
    return false;
}

/// Logs and returns false for a hop the tracker cannot work with.
bool frequencyTrackerHopUsable(std::int64_t hopSize) {
    // The cast loses nothing only because make tests the range first; 4294967360 would otherwise
    // pass as 64.
    if (TWFrequencyTrackerDSPKernel::tracksWithHopSize(static_cast<std::uint32_t>(hopSize))) return true;
    TWLog("TWFrequencyTracker: hop size " + std::to_string(hopSize) +
              " is not one the tracker works with (64, 128, … 4096); no unit is built",
          TWLogOptions{.type = OSLogType::Error, .file = kFrequencyTrackerFile, .function = kFrequencyTrackerInit});
    return false;
}

} // namespace

std::shared_ptr<TWFrequencyTracker> TWFrequencyTracker::make(std::shared_ptr<TWNode> input, std::int64_t hopSize,
                                                             std::int64_t peakCount) {
    std::shared_ptr<TWFrequencyTracker> node(new TWFrequencyTracker());
    // Both checks run before the branch, so two bad counts give two log lines.
    const bool hopFits = frequencyTrackerCountFits("hop size", hopSize);
    const bool peaksFit = frequencyTrackerCountFits("peak count", peakCount);
    if (!hopFits || !peaksFit || !frequencyTrackerHopUsable(hopSize)) return node;
    registerUnit();
    // Weak, so the callback does not keep the node alive; the input is captured strongly and lives
    // as long as the callback.
    std::weak_ptr<TWFrequencyTracker> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf, input](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil",
                      TWLogOptions{.file = kFrequencyTrackerFile, .function = kFrequencyTrackerInit, .line = 53});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // A unit of another class gives null here, yet the node keeps its audio unit and the
            // input is still connected.
            self->internalAU_ = std::dynamic_pointer_cast<TWFrequencyTrackerAudioUnit>(avAudioUnit->auAudioUnit());
            if (input) {
                const std::shared_ptr<TWInput> destination = self;
                input->connect(destination, self->nextInput().bus());
            }
        },
        false);
    // Reached with a unit only if the callback ran before the instantiation call returned; a later
    // delivery would not receive these counts.
    if (node->internalAU_) {
        node->internalAU_->setPeakCount(static_cast<std::uint32_t>(peakCount));
        node->internalAU_->setHopSize(static_cast<std::uint32_t>(hopSize));
    }
    return node;
}

double TWFrequencyTracker::frequency() const { return internalAU_ ? double(internalAU_->frequency()) : 0.0; }

double TWFrequencyTracker::amplitude() const { return internalAU_ ? double(internalAU_->amplitude()) : 0.0; }

bool TWFrequencyTracker::isStarted() const { return internalAU_ && internalAU_->isPlaying(); }

void TWFrequencyTracker::start() {
    if (internalAU_) internalAU_->start();
}

void TWFrequencyTracker::stop() {
    if (internalAU_) internalAU_->stop();
}
