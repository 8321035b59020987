#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"

#include <utility>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Nodes/TWComponent.hpp"
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"

std::shared_ptr<TWOperationGenerator> TWOperationGenerator::make() {
    return std::shared_ptr<TWOperationGenerator>(new TWOperationGenerator());
}

std::shared_ptr<TWOperationGenerator> TWOperationGenerator::make(const std::string& quill,
                                                                 std::vector<std::shared_ptr<TWCustomUgen>> customUgens) {
    std::shared_ptr<TWOperationGenerator> node(new TWOperationGenerator());
    node->quill_ = quill;
    node->customUgens_ = std::move(customUgens);
    TWComponent<TWOperationGenerator>::registerComponent();
    std::weak_ptr<TWOperationGenerator> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) return;
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            self->internalAU_ = std::dynamic_pointer_cast<TWOperationGeneratorAudioUnit>(avAudioUnit->auAudioUnit());
            if (!self->internalAU_) return;
            for (const auto& ugen : self->customUgens_) self->internalAU_->addCustomUgen(ugen);
            self->internalAU_->setQuill(self->quill_);
        },
        false);
    return node;
}

void TWOperationGenerator::setQuill(const std::string& quill) {
    quill_ = quill;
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
        internalAU_->removeAllCustomUgens();
        for (const auto& ugen : customUgens_) internalAU_->addCustomUgen(ugen);
        internalAU_->setQuill(quill_);
    }
    start();
}
