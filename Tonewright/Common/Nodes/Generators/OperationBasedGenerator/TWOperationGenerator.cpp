/*
 * Hosts a unit that plays program text, and keeps the text and the custom unit generators on the
 * node so they can be handed over again. The operation-based factories turn a closure's result
 * into text and join the text-based path. Instantiation stores both on the node, and its
 * completion passes them to the unit. Later changes take effect through a restart, while
 * parameters and triggers go straight to the unit. With no unit, the calls fall through harmlessly
 * and the node merely remembers its text and generators.
 */
#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"

#include <utility>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"
#include "Tonewright/Operations/TWOperation.hpp"
#include "Tonewright/Operations/TWOperationProgram.hpp"

std::shared_ptr<TWOperationGenerator> TWOperationGenerator::make() {
    return std::shared_ptr<TWOperationGenerator>(new TWOperationGenerator());
}

std::shared_ptr<TWOperationGenerator> TWOperationGenerator::make(const std::string& quill,
                                                                 std::vector<std::shared_ptr<TWCustomUgen>> customUgens) {
    std::shared_ptr<TWOperationGenerator> node(new TWOperationGenerator());
    instantiate(node, quill, std::move(customUgens));
    return node;
}

std::shared_ptr<TWOperationGenerator> TWOperationGenerator::make(
    const std::function<std::shared_ptr<TWParameter>(const ParameterOperations&)>& operation) {
    // The closure runs once, here, to describe the program; it is not called during rendering. The
    // result goes to the text overload with no custom unit generators.
    return make(tw::operationProgram(operation(TWOperation::parameters()), "init(operation:)",
                                     "Operation initialization failed."));
}

std::shared_ptr<TWOperationGenerator> TWOperationGenerator::make(
    int channelCount, const std::function<ParameterOperations(const ParameterOperations&)>& operations) {
    return make(tw::operationsProgram(channelCount, operations(TWOperation::parameters()),
                                      "init(channelCount:operations:)", "Operation initialization failed."));
}

void TWOperationGenerator::instantiate(const std::shared_ptr<TWOperationGenerator>& node, const std::string& quill,
                                       std::vector<std::shared_ptr<TWCustomUgen>> customUgens) {
    // Stored before instantiation because the completion reads both from the node.
    node->quill_ = quill;
    node->customUgens_ = std::move(customUgens);
    TWComponent<TWOperationGenerator>::registerComponent();
    // Held weakly, so a pending completion does not keep a discarded node alive.
    std::weak_ptr<TWOperationGenerator> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) return;
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // The cast gives null for a unit of another type; the node then keeps the audio unit,
            // but its own operations do nothing.
            self->internalAU_ = std::dynamic_pointer_cast<TWOperationGeneratorAudioUnit>(avAudioUnit->auAudioUnit());
            if (!self->internalAU_) return;
            // Added before the text, which may refer to them; restart() keeps the same order.
            for (const auto& ugen : self->customUgens_) self->internalAU_->addCustomUgen(ugen);
            self->internalAU_->setQuill(self->quill_);
        },
        false);
}

void TWOperationGenerator::setQuill(const std::string& quill) {
    quill_ = quill;
    // This also starts a node that was stopped before the call.
    restart();
}

std::vector<double> TWOperationGenerator::parameters() const {
    return internalAU_ ? internalAU_->parameters() : std::vector<double>{};
}

void TWOperationGenerator::setParameters(const std::vector<double>& values) {
    if (internalAU_) internalAU_->setParameters(values);
}

void TWOperationGenerator::trigger(int index) {
    if (internalAU_) internalAU_->trigger(static_cast<std::int32_t>(index));
}

bool TWOperationGenerator::isStarted() const { return internalAU_ && internalAU_->isPlaying(); }

void TWOperationGenerator::start() {
    if (internalAU_) internalAU_->start();
}

void TWOperationGenerator::stop() {
    if (internalAU_) internalAU_->stop();
}

void TWOperationGenerator::restart() {
    stop();
    if (internalAU_) {
        // Emptied first, so generators replaced through setCustomUgens do not remain beside the
        // new ones.
        internalAU_->removeAllCustomUgens();
        for (const auto& ugen : customUgens_) internalAU_->addCustomUgen(ugen);
        internalAU_->setQuill(quill_);
    }
    start();
}
