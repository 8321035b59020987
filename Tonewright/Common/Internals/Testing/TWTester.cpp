/*
 * Puts a sample-collecting audio unit behind a node and forwards digest, progress and start/stop
 * requests to it. The factory records the input and the requested count first, then registers the
 * unit and asks for an instance; the callback stores that instance, connects the input and passes
 * on the count. Until the callback has stored a tester unit, the digest is empty, the node reports
 * not started, and starting or stopping does nothing.
 */
#include "Tonewright/Common/Internals/Testing/TWTester.hpp"

#include <limits>
#include <string>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Units/TWTesterAudioUnit.hpp"

namespace {

constexpr const char* kTesterFile = "TWTester.cpp";
constexpr const char* kTesterInit = "init(_:samples:)";

} // namespace

std::shared_ptr<TWTester> TWTester::make(std::shared_ptr<TWNode> input, std::int64_t samples) {
    std::shared_ptr<TWTester> node(new TWTester());
    node->testedNode_ = std::dynamic_pointer_cast<TWToggleable>(input);
    node->totalSamples_ = samples;
    // The unit takes a 32-bit count, so the narrowing cast in the callback relies on this check. A
    // refused node still reports the count it was asked for.
    if (samples < std::numeric_limits<std::int32_t>::min() || samples > std::numeric_limits<std::int32_t>::max()) {
        TWLog("TWTester: sample count " + std::to_string(samples) +
                  " is outside the signed 32-bit range; no unit is built",
              TWLogOptions{.type = OSLogType::Error, .file = kTesterFile, .function = kTesterInit});
        return node;
    }
    registerUnit();
    // Held weakly so that the callback does not keep the tester alive; the input is captured
    // strongly.
    std::weak_ptr<TWTester> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf, input, samples](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil", TWLogOptions{.file = kTesterFile, .function = kTesterInit, .line = 54});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // A unit of another type leaves this null; the input is still connected, but no count
            // is set.
            self->internalAU_ = std::dynamic_pointer_cast<TWTesterAudioUnit>(avAudioUnit->auAudioUnit());
            if (input) {
                const std::shared_ptr<TWInput> destination = self;
                input->connect(destination, self->nextInput().bus());
            }
            if (self->internalAU_) self->internalAU_->setSamples(static_cast<std::int32_t>(samples));
        },
        false);
    return node;
}

std::string TWTester::MD5() const { return internalAU_ ? internalAU_->md5() : std::string(); }

// With 1000 samples requested, this turns false once the unit reports 1000.
bool TWTester::isStarted() const { return internalAU_ && internalAU_->samples() < totalSamples_; }

void TWTester::start() {
    if (internalAU_) internalAU_->start();
}

void TWTester::stop() {
    if (internalAU_) internalAU_->stop();
}
