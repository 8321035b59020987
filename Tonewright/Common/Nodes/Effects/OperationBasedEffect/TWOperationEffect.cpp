/*
 * Runs a program of the operation language as an effect. The two closure forms of make() turn
 * operations into text and forward it to the text form, which registers the component,
 * instantiates the unit and completes the node in a callback. Later calls go through internalAU_
 * and do nothing, or report empty or stopped, when it is null.
 */
#include "Tonewright/Common/Nodes/Effects/OperationBasedEffect/TWOperationEffect.hpp"

#include <utility>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Native/Units/TWOperationEffectAudioUnit.hpp"
#include "Tonewright/Operations/TWOperation.hpp"
#include "Tonewright/Operations/TWOperationProgram.hpp"

std::shared_ptr<TWOperationEffect> TWOperationEffect::make(std::shared_ptr<TWNode> input, const std::string& quill,
                                                           std::vector<std::shared_ptr<TWCustomUgen>> customUgens) {
    std::shared_ptr<TWOperationEffect> node(new TWOperationEffect());
    // Stored before instantiation because the callback reads the generators from the node.
    node->customUgens_ = std::move(customUgens);
    TWComponent<TWOperationEffect>::registerComponent();
    // The callback holds the node weakly, so a stored callback does not keep it alive. The input
    // is captured by shared pointer and lives at least as long as the callback.
    std::weak_ptr<TWOperationEffect> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf, input, quill](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil",
                      TWLogOptions{.file = "TWOperationEffect.cpp", .function = "init(_:quill:customUgens:)"});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // Null when the unit is of another type. The input is still connected in that case,
            // but the generators and the text are skipped.
            self->internalAU_ = std::dynamic_pointer_cast<TWOperationEffectAudioUnit>(avAudioUnit->auAudioUnit());
            if (input) {
                const std::shared_ptr<TWInput> destination = self;
                input->connect(destination, self->nextInput().bus());
            }
            if (!self->internalAU_) return;
            // The generators go in before the text, so the unit already has them when it receives
            // the program.
            for (const auto& ugen : self->customUgens_) self->internalAU_->addCustomUgen(ugen);
            self->internalAU_->setQuill(quill);
        },
        false);
    return node;
}

std::shared_ptr<TWOperationEffect> TWOperationEffect::make(
    std::shared_ptr<TWNode> input,
    const std::function<std::shared_ptr<TWParameter>(const std::shared_ptr<TWStereoOperation>&,
                                                     const ParameterOperations&)>& operation) {
    // The closure runs once, before any node exists. The node is then built from the resulting
    // text alone, with no custom generators; an empty text still yields a node.
    const std::string text = tw::operationProgram(operation(TWStereoOperation::input(), TWOperation::parameters()),
                                                  "init(_:operation:)", "Initialization failed.");
    return make(std::move(input), text);
}

std::shared_ptr<TWOperationEffect> TWOperationEffect::make(
    std::shared_ptr<TWNode> input, int channelCount,
    const std::function<ParameterOperations(const std::shared_ptr<TWStereoOperation>&, const ParameterOperations&)>&
        operations) {
    const std::string text =
        tw::operationsProgram(channelCount, operations(TWStereoOperation::input(), TWOperation::parameters()),
                              "init(_:channelCount:operations:)", "Initialization failed.");
    return make(std::move(input), text);
}

std::vector<double> TWOperationEffect::parameters() const {
    return internalAU_ ? internalAU_->parameters() : std::vector<double>{};
}

void TWOperationEffect::setParameters(const std::vector<double>& values) {
    // Values set while there is no unit are dropped, not kept for later.
    if (internalAU_) internalAU_->setParameters(values);
}

bool TWOperationEffect::isStarted() const { return internalAU_ && internalAU_->isPlaying(); }

void TWOperationEffect::start() {
    if (internalAU_) internalAU_->start();
}

void TWOperationEffect::stop() {
    if (internalAU_) internalAU_->stop();
}
