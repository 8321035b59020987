// TWManager: the engine-level safe connections, detach and the connection listing.

#include <algorithm>
#include <unordered_map>

#include "Platform/Audio/IONodes.hpp"
#include "Platform/Audio/MixerNode.hpp"
#include "Platform/Audio/SamplerNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

using platform::AudioNode;
using platform::AudioNodeBus;
using platform::ConnectionPoint;
using platform::MixerNode;

namespace {

// Null entries and nodes that already belong to an engine are passed over, so callers may hand in
// whatever they are about to connect. The rest are collected first, and TWManager::engine() is
// asked for only when there is something to attach.
void attachUnattachedNodes(const std::vector<std::shared_ptr<AudioNode>>& nodes) {
    std::vector<std::shared_ptr<AudioNode>> unattached;
    for (const auto& node : nodes) {
        if (node && !node->engine()) unattached.push_back(node);
    }
    if (unattached.empty()) return;
    const auto engine = TWManager::engine();
    for (const auto& node : unattached) engine->attach(node);
}

// Temporary input nodes, detached from their engine when the holder goes: once the connection
// they made possible is made, or refused. Detaching keeps the mixer buses they opened.
class TemporaryInputs {
public:
    TemporaryInputs() = default;
    TemporaryInputs(const TemporaryInputs&) = delete;
    TemporaryInputs& operator=(const TemporaryInputs&) = delete;
    ~TemporaryInputs() {
        for (const auto& node : nodes_) {
            // The owner is looked up at this moment, so a node that was never attached, or has
            // been detached since, is skipped.
            if (const auto owner = node->engine()) owner->detach(node);
        }
    }

    void add(std::shared_ptr<AudioNode> node) { nodes_.push_back(std::move(node)); }

private:
    std::vector<std::shared_ptr<AudioNode>> nodes_;
};

// A sampler attached and connected into a running mixer that has no input at all, so that the
// mixer's output can be connected.
void addTemporaryMixerInput(const std::shared_ptr<AudioNode>& node, TemporaryInputs& temporary) {
    // The cast gives null for a null node as well as for one that is no mixer.
    const auto mixer = std::dynamic_pointer_cast<MixerNode>(node);
    if (!mixer) return;
    const auto engine = TWManager::engine();
    if (!engine->isRunning()) return;
    // numberOfInputs() counts buses, connected or not, so each one has to be asked. A single
    // connected bus is enough to need no sampler.
    for (AudioNodeBus bus = 0; bus < mixer->numberOfInputs(); ++bus) {
        if (engine->inputConnectionPoint(mixer, bus)) return;
    }
    std::shared_ptr<AudioNode> sampler = platform::SamplerNode::make();
    engine->attach(sampler);
    // Handed over before the connection is tried, so that the sampler is detached even when
    // connect throws.
    temporary.add(sampler);
    engine->connect(sampler, mixer, TWSettings::audioFormat());
}

// Gives running mixers temporary inputs until each point's bus exists; they are detached again
// before the function returns.
void padMixerInputBuses(const std::vector<ConnectionPoint>& points) {
    if (!TWManager::engine()->isRunning()) return;
    TemporaryInputs temporary;
    for (const auto& point : points) {
        const auto mixer = std::dynamic_pointer_cast<MixerNode>(point.node);
        // With two input buses, points on bus 0 and 1 need nothing, while a point on bus 4 goes on
        // to the loop.
        if (!mixer || point.bus < mixer->numberOfInputs()) continue;
        // The count is read again after each sampler, and the loop relies on these connections
        // raising it. A point on bus 4 is served once the count reaches 5.
        while (point.bus >= mixer->numberOfInputs()) {
            std::shared_ptr<AudioNode> sampler = platform::SamplerNode::make();
            temporary.add(sampler);
            // This overload attaches the sampler and never pads buses itself, so the call does not
            // come back here.
            TWManager::connect(sampler, mixer, 0, mixer->nextAvailableInputBus(), TWSettings::audioFormat());
        }
    }
}

std::string nameOf(const AudioNode& node) { return node.name(); }

// The format as the platform describes it: "<AVAudioFormat:  2 ch,  44100 Hz, Float32, non-inter>".
std::string formatDescription(const platform::AudioFormat& format) {
    // printConnections() searches for the colon and two spaces to cut the prefix off, so the two
    // places must change together. Float32 is fixed text, not read from the format.
    return "<AVAudioFormat:  " + std::to_string(format.channelCount()) + " ch,  " +
           platform::numberText(format.sampleRate()) + " Hz, Float32" +
           (format.isInterleaved() ? ", inter>" : ", non-inter>");
}

} // namespace

void TWManager::connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                        std::optional<platform::AudioFormat> format) {
    connect(source, destination, 0, 0, std::move(format));
}

void TWManager::connect(const std::shared_ptr<AudioNode>& source, const std::shared_ptr<AudioNode>& destination,
                        AudioNodeBus fromBus, AudioNodeBus toBus, std::optional<platform::AudioFormat> format) {
    // Attaching comes first, because the temporary input and the connection below both work on
    // nodes that are in an engine.
    attachUnattachedNodes({source, destination});
    // The holder lives to the end of the function, so the mixer still has its input while the
    // engine connects.
    TemporaryInputs temporary;
    addTemporaryMixerInput(source, temporary);
    engine()->connect(source, destination, fromBus, toBus, std::move(format));
}

void TWManager::connect(const std::shared_ptr<AudioNode>& source, const std::vector<ConnectionPoint>& points,
                        AudioNodeBus fromBus, std::optional<platform::AudioFormat> format) {
    // Points without a node are dropped here, which lets the steps below use point.node unchecked.
    std::vector<ConnectionPoint> kept;
    std::copy_if(points.begin(), points.end(), std::back_inserter(kept),
                 [](const ConnectionPoint& point) { return point.node != nullptr; });
    std::vector<std::shared_ptr<AudioNode>> nodes{source};
    for (const auto& point : kept) nodes.push_back(point.node);
    attachUnattachedNodes(nodes);
    TemporaryInputs temporary;
    addTemporaryMixerInput(source, temporary);
    // The padding samplers are already detached when this returns, leaving the buses open and free
    // for the real connection. The source's own temporary input stays until after it.
    padMixerInputBuses(kept);
    engine()->connect(source, kept, fromBus, std::move(format));
}

void TWManager::detach(const std::vector<std::shared_ptr<AudioNode>>& nodes) {
    for (const auto& node : nodes) {
        if (node && node->engine()) engine()->detach(node);
    }
}

// Works in two passes. The first walks from the output node up through the inputs and numbers the
// nodes in the order found; the second logs the connections leaving output bus 0 of each.
void TWManager::printConnections() {
    const auto current = engine();
    std::vector<std::shared_ptr<AudioNode>> nodes;
    // The raw pointers used as keys stay valid because the vector beside it owns the nodes.
    std::unordered_map<const AudioNode*, std::size_t> index;
    auto add = [&](const std::shared_ptr<AudioNode>& node) {
        // A node feeding several inputs is numbered once, and a loop in the graph cannot keep the
        // walk going.
        if (!node || index.contains(node.get())) return false;
        index.emplace(node.get(), nodes.size());
        nodes.push_back(node);
        return true;
    };
    add(current->outputNode());
    for (std::size_t next = 0; next < nodes.size(); ++next) {
        // A copy, not a reference: add() may grow the vector and move its elements while this node
        // is in use.
        const auto node = nodes[next];
        const auto owner = node->engine();
        if (!owner) continue;
        for (AudioNodeBus bus = 0; bus < node->numberOfInputs(); ++bus) {
            if (const auto point = owner->inputConnectionPoint(node, bus)) add(point->node);
        }
    }

    auto label = [&](std::size_t i) { return "(" + std::to_string(i) + "]" + nameOf(*nodes[i]); };
    std::size_t width = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Measured with the node count in place of the index, which has at least as many digits.
        // With 12 nodes, label 3 is measured as if it began "(12]", so the columns line up.
        width = std::max(width, ("(" + std::to_string(nodes.size()) + "]" + nameOf(*nodes[i])).size());
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto& node = nodes[i];
        auto text = label(i);
        text.resize(std::max(width, text.size()), ' ');
        const auto description = formatDescription(node->outputFormat(0));
        const auto split = description.find(":  ");
        // Turns "<AVAudioFormat:  2 ch,  44100 Hz, Float32, non-inter>" into "<2 ch,  44100 Hz,
        // Float32, non-inter>".
        const auto formatText = split == std::string::npos ? description : "<" + description.substr(split + 3);
        const auto owner = node->engine();
        if (!owner) continue;
        for (const auto& point : owner->outputConnectionPoints(node, 0)) {
            const auto found = point.node ? index.find(point.node.get()) : index.end();
            // A destination that the walk from the output node did not reach has no number, and
            // its connection is left out.
            if (found == index.end()) continue;
            TWLog(text + " " + formatText + " -> " + label(found->second) + ") bus: " + std::to_string(point.bus));
        }
    }
}

// Uses the engine it is given, not the manager's, and neither attaches nodes nor adds temporary
// inputs.
void tw::connect(platform::AudioEngine& engine, const std::shared_ptr<AudioNode>& source,
                 const std::shared_ptr<AudioNode>& destination) {
    engine.connect(source, destination, TWSettings::audioFormat());
}
