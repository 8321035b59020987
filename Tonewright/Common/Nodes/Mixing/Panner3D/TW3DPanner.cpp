/*
 * Chains an input mixer into an environment node and turns source coordinates into listener
 * positions. Each coordinate setter moves the listener first and then stores the value as given,
 * so the getters return what was asked for, even where the listener received a limited value or
 * kept its old one.
 */
#include "Tonewright/Common/Nodes/Mixing/Panner3D/TW3DPanner.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Audio/EnvironmentNode.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

namespace {

// The listener's component for a source coordinate: negated, as a float, NaN kept as NaN (the
// environment node then keeps that component) and beyond the float range limited to it.
float panner3DListenerComponent(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    constexpr double limit = std::numeric_limits<float>::max();
    // Limited before the cast, because converting a double beyond the float range is undefined.
    // 2.5 becomes −2.5, and 1e300 becomes the lowest finite float.
    return static_cast<float>(std::clamp(-value, -limit, limit));
}

} // namespace

// Bases are initialized before members, so TWNode has its copy of the pointer before
// environmentNode_ takes the argument by move.
TW3DPanner::TW3DPanner(std::shared_ptr<platform::EnvironmentNode> environment, double x, double y, double z)
    : TWNode(environment, true), environmentNode_(std::move(environment)), x_(x), y_(y), z_(z),
      inputMixer_(TWMixer::make()) {}

std::shared_ptr<TW3DPanner> TW3DPanner::make(const std::shared_ptr<TWNode>& input, double x, double y, double z) {
    std::shared_ptr<TW3DPanner> node(new TW3DPanner(platform::EnvironmentNode::make(), x, y, z));
    if (input) {
        const std::shared_ptr<TWInput> mixer = node->inputMixer_;
        input->connect(mixer, node->inputMixer_->nextInput().bus());
    }
    const auto mono = platform::AudioFormat::standard(TWSettings::audioFormat().sampleRate(), 1);
    TWManager::safeConnect(node->inputMixer_->outputNode(), node->environmentNode_, 0, 0, mono);
    // Built with coordinates, the listener is where they say.
    node->environmentNode_->setListenerPosition(
        {panner3DListenerComponent(x), panner3DListenerComponent(y), panner3DListenerComponent(z)});
    return node;
}

// Axis 0 is x, 1 is y and 2 is z; the index is not checked. The whole position is read, changed in
// one component and written back, so overlapping calls could lose a change. With the listener at
// (0, 0, −1), setX(2) moves it to (−2, 0, −1).
void TW3DPanner::moveListener(int axis, double value) {
    auto position = environmentNode_->listenerPosition();
    position[static_cast<std::size_t>(axis)] = panner3DListenerComponent(value);
    environmentNode_->setListenerPosition(position);
}

void TW3DPanner::setX(double value) {
    moveListener(0, value);
    x_ = value;
}

void TW3DPanner::setY(double value) {
    moveListener(1, value);
    y_ = value;
}

void TW3DPanner::setZ(double value) {
    moveListener(2, value);
    z_ = value;
}

std::shared_ptr<platform::AudioNode> TW3DPanner::inputNode() const { return inputMixer_->outputNode(); }

void TW3DPanner::detach() { TWManager::detach({environmentNode_, inputMixer_->outputNode()}); }
