/*
 * Builds a node around an offline-rendering audio unit and forwards render requests to that unit.
 * The factory registers the component, asks for an instance and, in the callback, stores the unit
 * before it connects the input. Later calls depend on that stored unit: renders throw without one,
 * while the internal-render switch reads as off and ignores writes.
 */
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderNode.hpp"

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderAudioUnit.hpp"

namespace {

constexpr const char* kNodeFile = "Tonewright/Common/Nodes/Offline/OfflineRender/TWOfflineRenderNode";

} // namespace

std::shared_ptr<TWOfflineRenderNode> TWOfflineRenderNode::make(const std::shared_ptr<TWNode>& input) {
    registerComponent();
    std::shared_ptr<TWOfflineRenderNode> node(new TWOfflineRenderNode());
    // The callback holds the node weakly, so a pending instantiation does not keep it alive; the
    // input is captured by strong reference.
    std::weak_ptr<TWOfflineRenderNode> weakSelf = node;
    tw::_instantiate(
        ComponentDescription,
        [weakSelf, input](std::shared_ptr<platform::AudioUnitNode> avAudioUnit) {
            const auto self = weakSelf.lock();
            if (!self) {
                TWLog("Error: self is nil", TWLogOptions{.file = kNodeFile, .function = "init(_:)"});
                return;
            }
            self->setAvAudioUnit(avAudioUnit);
            self->setAvAudioNode(avAudioUnit);
            // The cast gives null for a unit of another class, and the node then behaves as one
            // without a unit.
            self->internalAU_ = std::dynamic_pointer_cast<TWOfflineRenderAudioUnit>(avAudioUnit->auAudioUnit());
            if (input) {
                const std::shared_ptr<TWInput> destination = self;
                input->connect(destination, self->nextInput().bus());
            }
        },
        false);
    return node;
}

TWOfflineRenderAudioUnit& TWOfflineRenderNode::unit() const {
    // outError does not return, so the dereference below is reached only with a unit.
    if (!internalAU_) TWOfflineRenderAudioUnit::outError(TWOfflineRenderAudioUnit::kErrorDomain, 1, "Node has no offline render unit");
    return *internalAU_;
}

bool TWOfflineRenderNode::internalRenderEnabled() const { return internalAU_ && internalAU_->internalRenderEnabled(); }

void TWOfflineRenderNode::setInternalRenderEnabled(bool enabled) {
    if (internalAU_) internalAU_->setInternalRenderEnabled(enabled);
}

void TWOfflineRenderNode::renderToURL(const std::filesystem::path& url, double duration,
                                      const std::optional<platform::AudioFormatSettings>& settings) {
    if (settings) {
        unit().renderToFile(url, duration, *settings);
    } else {
        unit().renderToFile(url, duration);
    }
}

std::shared_ptr<platform::PCMBuffer> TWOfflineRenderNode::renderToBuffer(double duration) {
    return unit().renderToBuffer(duration);
}
