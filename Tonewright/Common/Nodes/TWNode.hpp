#pragma once
// Nodes of the framework's graph and how they are wired.
//
// TWNode owns one platform node on the shared engine (TWManager::engine()). TWOutput is anything
// whose output bus 0 can be connected onward; TWInput anything that takes connections on numbered
// input buses. Connections are never stored here: the engine is asked each time. Every adding or
// replacing operation ends in the manager's safe connect with TWSettings::audioFormat() unless a
// format is given. `a >> b` connects a to b and returns b, so chains read left to right.
//
// Graph code runs on the thread that builds the graph; nothing here runs on the render thread.

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioNode.hpp"

namespace platform {
class AudioUnitNode;
} // namespace platform

class TWInput;
class TWInputConnection;

/// An on/off switch: for effects, off is bypassed.
class TWToggleable {
public:
    virtual ~TWToggleable() = default;
    virtual bool isStarted() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    bool isPlaying() const { return isStarted(); }
    bool isStopped() const { return !isStarted(); }
    bool isBypassed() const { return !isStarted(); }
    void play() { start(); }
    void bypass() { stop(); }
};

class TWOutput : public std::enable_shared_from_this<TWOutput> {
public:
    using Points = std::vector<platform::ConnectionPoint>;

    virtual ~TWOutput() = default;
    /// The platform node whose output bus 0 is connected from.
    virtual std::shared_ptr<platform::AudioNode> outputNode() const = 0;

    /// The current points of output bus 0, asked of the engine the output node belongs to.
    Points connectionPoints() const;
    /// Fan-out safe connect from output bus 0 to exactly these points.
    void setConnectionPoints(const Points& points);

    /// Adds one connection, keeping the existing ones; returns the destination.
    std::shared_ptr<TWInput> connect(const std::shared_ptr<TWInput>& to, platform::AudioNodeBus bus);
    /// At the bus of the destination's nextInput.
    std::shared_ptr<TWInput> connect(const std::shared_ptr<TWInput>& to);
    std::shared_ptr<TWInput> connect(const TWInputConnection& to);
    /// Buses are chosen for every element before anything is connected.
    std::vector<std::shared_ptr<TWInput>> connect(const std::vector<std::shared_ptr<TWInput>>& to);
    std::vector<std::shared_ptr<TWInput>> connect(const std::vector<TWInputConnection>& toInputs);
    void connect(const platform::ConnectionPoint& point);

    /// Replaces every connection of output bus 0.
    std::shared_ptr<TWInput> setOutput(const std::shared_ptr<TWInput>& to);
    std::shared_ptr<TWInput> setOutput(const std::shared_ptr<TWInput>& to, platform::AudioNodeBus bus,
                                       std::optional<platform::AudioFormat> format);
    std::vector<std::shared_ptr<TWInput>> setOutput(const std::vector<std::shared_ptr<TWInput>>& to,
                                                    std::optional<platform::AudioFormat> format);
    void setOutput(const Points& points, std::optional<platform::AudioFormat> format);
    std::vector<std::shared_ptr<TWInput>> setOutput(const std::vector<TWInputConnection>& toInputs);
    std::vector<std::shared_ptr<TWInput>> setOutput(const std::vector<TWInputConnection>& toInputs,
                                                    std::optional<platform::AudioFormat> format);
    void setOutput(const platform::ConnectionPoint& point);
    void setOutput(const platform::ConnectionPoint& point, std::optional<platform::AudioFormat> format);

    /// Disconnects every output bus of the output node on the shared engine.
    void disconnectOutput();
    /// Removes every connection to that input, on all its buses.
    void disconnectOutput(const std::shared_ptr<TWInput>& from);
};

class TWInput : public virtual TWOutput {
public:
    /// Defaults to the output node.
    virtual std::shared_ptr<platform::AudioNode> inputNode() const { return outputNode(); }
    /// The next free bus of a mixer input node (nothing is reserved), else bus 0.
    virtual TWInputConnection nextInput();
    virtual void disconnectInput();
    virtual void disconnectInput(platform::AudioNodeBus bus);
    virtual TWInputConnection input(platform::AudioNodeBus bus);

protected:
    std::shared_ptr<TWInput> sharedInput();
};

/// One input bus of one input; holds the input strongly while it lives.
class TWInputConnection {
public:
    TWInputConnection(std::shared_ptr<TWInput> node, platform::AudioNodeBus bus)
        : node_(std::move(node)), bus_(bus) {}

    const std::shared_ptr<TWInput>& node() const { return node_; }
    void setNode(std::shared_ptr<TWInput> node) { node_ = std::move(node); }
    platform::AudioNodeBus bus() const { return bus_; }
    void setBus(platform::AudioNodeBus bus) { bus_ = bus; }
    /// Made fresh from the node's input node and the bus.
    platform::ConnectionPoint avConnection() const;

private:
    std::shared_ptr<TWInput> node_;
    platform::AudioNodeBus bus_;
};

/// A platform node seen as an input and output: its input and output node are the node itself.
class TWPlatformNode : public TWInput {
public:
    static std::shared_ptr<TWPlatformNode> make(std::shared_ptr<platform::AudioNode> node);
    std::shared_ptr<platform::AudioNode> outputNode() const override { return node_; }

private:
    explicit TWPlatformNode(std::shared_ptr<platform::AudioNode> node) : node_(std::move(node)) {}
    std::shared_ptr<platform::AudioNode> node_;
};

class TWNode : public virtual TWOutput {
public:
    /// A plain platform node, not attached.
    static std::shared_ptr<TWNode> make();
    static std::shared_ptr<TWNode> make(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach);
    static std::shared_ptr<TWNode> make(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach);
    ~TWNode() override;

    virtual std::shared_ptr<platform::AudioNode> avAudioNode() const { return avAudioNode_; }
    virtual void setAvAudioNode(std::shared_ptr<platform::AudioNode> node) { avAudioNode_ = std::move(node); }
    virtual std::shared_ptr<platform::AudioUnitNode> avAudioUnit() const { return avAudioUnit_; }
    virtual void setAvAudioUnit(std::shared_ptr<platform::AudioUnitNode> unit) { avAudioUnit_ = std::move(unit); }
    /// avAudioUnit when present, else avAudioNode.
    virtual std::shared_ptr<platform::AudioNode> avAudioUnitOrNode() const;
    std::shared_ptr<platform::AudioNode> outputNode() const override { return avAudioUnitOrNode(); }

    /// Detaches the platform node from the shared engine when it belongs to an engine.
    virtual void detach();
    void disconnect() { detach(); }
    /// Detaches each node that belongs to an engine; the receiver is not touched.
    void disconnect(const std::vector<std::shared_ptr<platform::AudioNode>>& nodes);
    /// Adds a connection to the node's avAudioUnitOrNode at that bus, keeping the others.
    void addConnectionPoint(const TWNode& node, platform::AudioNodeBus bus);

protected:
    TWNode();
    TWNode(std::shared_ptr<platform::AudioNode> avAudioNode, bool attach);
    TWNode(std::shared_ptr<platform::AudioUnitNode> avAudioUnit, bool attach);

private:
    std::shared_ptr<platform::AudioNode> avAudioNode_;
    std::shared_ptr<platform::AudioUnitNode> avAudioUnit_;
};

// MARK: - Chaining

namespace tw::detail {
template <typename T>
concept Output = std::derived_from<T, TWOutput>;
template <typename T>
concept Input = std::derived_from<T, TWInput>;
} // namespace tw::detail

/// Left feeds right at the right side's next input; returns the right side.
template <tw::detail::Output L, tw::detail::Input R>
std::shared_ptr<R> operator>>(const std::shared_ptr<L>& left, const std::shared_ptr<R>& right) {
    left->connect(std::static_pointer_cast<TWInput>(right));
    return right;
}

/// Every left element feeds the right side, each at the next input asked for anew.
template <tw::detail::Output L, tw::detail::Input R>
std::shared_ptr<R> operator>>(const std::vector<std::shared_ptr<L>>& left, const std::shared_ptr<R>& right) {
    for (const auto& output : left) output->connect(std::static_pointer_cast<TWInput>(right));
    return right;
}

/// Left feeds every right element; returns the right side.
template <tw::detail::Output L, tw::detail::Input R>
std::vector<std::shared_ptr<R>> operator>>(const std::shared_ptr<L>& left, const std::vector<std::shared_ptr<R>>& right) {
    left->connect(std::vector<std::shared_ptr<TWInput>>(right.begin(), right.end()));
    return right;
}

template <tw::detail::Output L>
std::shared_ptr<TWInput> operator>>(const std::shared_ptr<L>& left, const TWInputConnection& right) {
    return left->connect(right);
}

template <tw::detail::Output L>
std::vector<std::shared_ptr<TWInput>> operator>>(const std::shared_ptr<L>& left,
                                                 const std::vector<TWInputConnection>& right) {
    return left->connect(right);
}

template <tw::detail::Output L>
void operator>>(const std::shared_ptr<L>& left, const platform::ConnectionPoint& right) {
    left->connect(right);
}
