/*
 * Wires graph nodes by turning inputs into connection points and passing them to the shared engine
 * through TWManager. The current points of output bus 0 are read back from the engine whenever
 * they are needed, so adding or removing one connection means reading the whole list, editing it
 * and connecting the result. Setting an output skips the read and thereby drops what was there.
 * The destination bus comes from the caller or from the input's next free bus, which is looked up
 * before the connect. TWNode supplies the platform node at the source end, preferring its audio
 * unit over its plain node.
 */
#include "Tonewright/Common/Nodes/TWNode.hpp"

#include <algorithm>

#include "Platform/Audio/MixerNode.hpp"
#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

using platform::AudioNode;
using platform::AudioNodeBus;
using platform::ConnectionPoint;

namespace {

// The plain platform node a TWNode starts with: one input, one output, renders silence.
class PlainNode : public AudioNode {
public:
    static std::shared_ptr<PlainNode> make() { return std::shared_ptr<PlainNode>(new PlainNode()); }
    std::string name() const override { return "AVAudioNode"; }

protected:
    PlainNode() : AudioNode(1, 1) {}
    bool reallocatesForFormatChanges() const override { return false; }
    platform::OSStatus render(platform::RenderActionFlags& flags, const platform::AudioTimeStamp&,
                              std::uint32_t frames, AudioNodeBus, platform::AudioBufferList& output,
                              const platform::RenderPull&) override {
        // The samples are zeroed as well as flagged, because a consumer that ignores the silence
        // flag would otherwise read whatever the buffers held before.
        for (std::uint32_t c = 0; c < output.numberBuffers; ++c) std::fill_n(output.channel(c), frames, 0.0f);
        flags |= platform::RenderAction::OutputIsSilence;
        return platform::RenderStatus::NoErr;
    }
};

std::vector<ConnectionPoint> pointsOf(const std::vector<std::shared_ptr<TWInput>>& inputs) {
    // Every bus is chosen before anything is connected.
    std::vector<ConnectionPoint> points;
    for (const auto& input : inputs) points.push_back(input->nextInput().avConnection());
    return points;
}

std::vector<ConnectionPoint> pointsOf(const std::vector<TWInputConnection>& inputs) {
    std::vector<ConnectionPoint> points;
    for (const auto& input : inputs) points.push_back(input.avConnection());
    return points;
}

// Gives the vector overloads their return value: the inputs in the order given, with an input
// repeated when several of its buses were listed.
std::vector<std::shared_ptr<TWInput>> nodesOf(const std::vector<TWInputConnection>& inputs) {
    std::vector<std::shared_ptr<TWInput>> nodes;
    for (const auto& input : inputs) nodes.push_back(input.node());
    return nodes;
}

} // namespace

// MARK: - TWOutput

TWOutput::Points TWOutput::connectionPoints() const {
    // A null output node, or one that belongs to no engine, yields an empty list. The adding
    // operations then start from nothing instead of failing here.
    const auto node = outputNode();
    const auto engine = node ? node->engine() : nullptr;
    return engine ? engine->outputConnectionPoints(node, 0) : Points{};
}

void TWOutput::setConnectionPoints(const Points& points) {
    TWManager::connect(outputNode(), points, 0, TWSettings::audioFormat());
}

// The manager's connect takes the complete set of destinations, so the existing points are read
// first and sent again with the new one. With A on bus 0 already connected, adding B on bus 1
// sends {A:0, B:1}; sending B alone would drop A.
std::shared_ptr<TWInput> TWOutput::connect(const std::shared_ptr<TWInput>& to, AudioNodeBus bus) {
    auto points = connectionPoints();
    points.push_back(ConnectionPoint{to->inputNode(), bus});
    setConnectionPoints(points);
    return to;
}

std::shared_ptr<TWInput> TWOutput::connect(const std::shared_ptr<TWInput>& to) {
    return connect(to, to->nextInput().bus());
}

std::shared_ptr<TWInput> TWOutput::connect(const TWInputConnection& to) { return connect(to.node(), to.bus()); }

std::vector<std::shared_ptr<TWInput>> TWOutput::connect(const std::vector<std::shared_ptr<TWInput>>& to) {
    const auto added = pointsOf(to);
    auto points = connectionPoints();
    // The new points go after the existing ones and all are sent in one connect, so the engine's
    // connections are replaced once and not once per destination.
    points.insert(points.end(), added.begin(), added.end());
    setConnectionPoints(points);
    return to;
}

std::vector<std::shared_ptr<TWInput>> TWOutput::connect(const std::vector<TWInputConnection>& toInputs) {
    const auto added = pointsOf(toInputs);
    auto points = connectionPoints();
    points.insert(points.end(), added.begin(), added.end());
    setConnectionPoints(points);
    return nodesOf(toInputs);
}

void TWOutput::connect(const ConnectionPoint& point) {
    auto points = connectionPoints();
    points.push_back(point);
    setConnectionPoints(points);
}

std::shared_ptr<TWInput> TWOutput::setOutput(const std::shared_ptr<TWInput>& to) {
    // The bus is asked for while the old connections are still in place. An output that already
    // feeds a mixer therefore does not count its own bus there as free.
    return setOutput(to, to->nextInput().bus(), TWSettings::audioFormat());
}

std::shared_ptr<TWInput> TWOutput::setOutput(const std::shared_ptr<TWInput>& to, AudioNodeBus bus,
                                             std::optional<platform::AudioFormat> format) {
    TWManager::connect(outputNode(), to->inputNode(), 0, bus, std::move(format));
    return to;
}

std::vector<std::shared_ptr<TWInput>> TWOutput::setOutput(const std::vector<std::shared_ptr<TWInput>>& to,
                                                          std::optional<platform::AudioFormat> format) {
    TWManager::connect(outputNode(), pointsOf(to), 0, std::move(format));
    return to;
}

void TWOutput::setOutput(const Points& points, std::optional<platform::AudioFormat> format) {
    TWManager::connect(outputNode(), points, 0, std::move(format));
}

std::vector<std::shared_ptr<TWInput>> TWOutput::setOutput(const std::vector<TWInputConnection>& toInputs) {
    return setOutput(toInputs, TWSettings::audioFormat());
}

std::vector<std::shared_ptr<TWInput>> TWOutput::setOutput(const std::vector<TWInputConnection>& toInputs,
                                                          std::optional<platform::AudioFormat> format) {
    TWManager::connect(outputNode(), pointsOf(toInputs), 0, std::move(format));
    return nodesOf(toInputs);
}

void TWOutput::setOutput(const ConnectionPoint& point) { setOutput(point, TWSettings::audioFormat()); }

void TWOutput::setOutput(const ConnectionPoint& point, std::optional<platform::AudioFormat> format) {
    // The explicit Points wrapper selects the list overload; passing the bare point would call
    // this same function again without end.
    setOutput(Points{point}, std::move(format));
}

void TWOutput::disconnectOutput() { TWManager::engine()->disconnectNodeOutput(outputNode()); }

// Matching is by node alone, so every bus of that input goes at once: removing M from {M:0, M:3,
// X:0} leaves {X:0}. The remaining points are then connected again as the full set.
void TWOutput::disconnectOutput(const std::shared_ptr<TWInput>& from) {
    const auto input = from->inputNode();
    auto points = connectionPoints();
    // The null test keeps a point without a node from matching an input whose own node is null.
    std::erase_if(points, [&](const ConnectionPoint& point) { return point.node && point.node == input; });
    setConnectionPoints(points);
}

// MARK: - TWInput

std::shared_ptr<TWInput> TWInput::sharedInput() { return std::dynamic_pointer_cast<TWInput>(shared_from_this()); }

// Anything that is not a mixer, including a null input node, gets bus 0. The call goes through the
// virtual input(), so a subclass that overrides it also decides what is returned here.
TWInputConnection TWInput::nextInput() {
    const auto mixer = std::dynamic_pointer_cast<platform::MixerNode>(inputNode());
    return input(mixer ? mixer->nextAvailableInputBus() : 0);
}

void TWInput::disconnectInput() { TWManager::engine()->disconnectNodeInput(inputNode()); }

void TWInput::disconnectInput(AudioNodeBus bus) { TWManager::engine()->disconnectNodeInput(inputNode(), bus); }

// The connection needs a shared pointer to this object, so the input must already be owned by one;
// on a stack object or inside a constructor shared_from_this throws std::bad_weak_ptr.
TWInputConnection TWInput::input(AudioNodeBus bus) { return TWInputConnection(sharedInput(), bus); }

ConnectionPoint TWInputConnection::avConnection() const { return ConnectionPoint{node_->inputNode(), bus_}; }

std::shared_ptr<TWPlatformNode> TWPlatformNode::make(std::shared_ptr<AudioNode> node) {
    return std::shared_ptr<TWPlatformNode>(new TWPlatformNode(std::move(node)));
}

// MARK: - TWNode

TWNode::TWNode() : avAudioNode_(PlainNode::make()) {}

TWNode::TWNode(std::shared_ptr<AudioNode> avAudioNode, bool attach) : avAudioNode_(std::move(avAudioNode)) {
    if (attach) TWManager::engine()->attach(avAudioNode_);
}

// Both fields hold the same object, so code asking for either the unit or the node reaches one
// platform node. It is attached once, through the node field.
TWNode::TWNode(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach)
    : avAudioNode_(avAudioUnit), avAudioUnit_(avAudioUnit) {
    if (attach) TWManager::engine()->attach(avAudioNode_);
}

// Destruction only releases the pointers and does not detach from the engine. Callers that want
// that use detach(), and TWPolyphonicNode calls it in its own destructor.
TWNode::~TWNode() = default;

std::shared_ptr<TWNode> TWNode::make() { return std::shared_ptr<TWNode>(new TWNode()); }

// Uses new directly because the constructors are protected and out of reach of std::make_shared.
std::shared_ptr<TWNode> TWNode::make(std::shared_ptr<AudioNode> avAudioNode, bool attach) {
    return std::shared_ptr<TWNode>(new TWNode(std::move(avAudioNode), attach));
}

std::shared_ptr<TWNode> TWNode::make(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach) {
    return std::shared_ptr<TWNode>(new TWNode(std::move(avAudioUnit), attach));
}

// Reads through the virtual getters and not the fields, so a subclass that keeps its unit
// elsewhere is still wired and detached correctly.
std::shared_ptr<AudioNode> TWNode::avAudioUnitOrNode() const {
    if (auto unit = avAudioUnit()) return unit;
    return avAudioNode();
}

void TWNode::detach() { TWManager::detach({avAudioUnitOrNode()}); }

void TWNode::disconnect(const std::vector<std::shared_ptr<AudioNode>>& nodes) { TWManager::detach(nodes); }

// Works like TWOutput::connect but targets the other node's unit or node directly, so the
// destination need not be a TWInput and the caller must choose the bus.
void TWNode::addConnectionPoint(const TWNode& node, AudioNodeBus bus) {
    auto points = connectionPoints();
    points.push_back(ConnectionPoint{node.avAudioUnitOrNode(), bus});
    TWManager::connect(outputNode(), points, 0, TWSettings::audioFormat());
}
