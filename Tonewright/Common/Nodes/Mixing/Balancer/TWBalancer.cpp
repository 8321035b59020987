/*
 * Connects two sources to one unit: the input on the bus that nextInput() gives and the comparator
 * on bus 1. Both connections are made in the instantiation's completion, once the node has its
 * platform node; starting and stopping are passed on to the unit.
 */
#include "Tonewright/Common/Nodes/Mixing/Balancer/TWBalancer.hpp"

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Native/Units/TWBalancerAudioUnit.hpp"

std::shared_ptr<TWBalancer> TWBalancer::make(std::shared_ptr<TWNode> input, std::shared_ptr<TWNode> comparator) {
    std::shared_ptr<TWBalancer> node(new TWBalancer());
    // The component has to be registered before it can be instantiated by its description.
    registerComponent();
    // The completion holds the node weakly, so it does not keep it alive; if the node is gone by
    // then, nothing is connected.
    std::weak_ptr<TWBalancer> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf, input, comparator](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil",
                      TWLogOptions{.file = "TWBalancer.cpp", .function = "init(_:comparator:)", .line = 42});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // Null when the unit is of another class; isStarted() is then false and start() and
            // stop() do nothing.
            self->internalAU_ = std::dynamic_pointer_cast<TWBalancerAudioUnit>(avAudioUnit->auAudioUnit());
            if (input) {
                const std::shared_ptr<TWInput> destination = self;
                input->connect(destination, self->nextInput().bus());
            }
            if (comparator) comparator->addConnectionPoint(*self, 1);
        },
        false);
    return node;
}

bool TWBalancer::isStarted() const { return internalAU_ && internalAU_->isPlaying(); }

void TWBalancer::start() {
    if (internalAU_) internalAU_->start();
}

void TWBalancer::stop() {
    if (internalAU_) internalAU_->stop();
}
