#pragma once
// A stereo widener: the input panned hard left against a short repeating delay of it panned
// hard right, blended with the plain input by a dry/wet balance (0 at construction, where the
// input passes unchanged). Built from framework nodes, all attached to the shared engine.
//
//   input → inputMixer ─┬─────────────────────────────── dryWetMix (dry)
//                       ├─ delay 10 ms → pannedDelay (right) ┐
//                       └─ pannedSource (left) ──────────────┴─ wet → dryWetMix (wet)

#include <memory>

#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWDelay;
class TWDryWetMixer;
class TWMixer;
class TWPanner;

class Fatten : public TWNode, public TWInput {
public:
    /// Builds inputMixer, delay, pannedDelay, pannedSource, wet and dryWetMix, in that order.
    static std::shared_ptr<Fatten> make();

    /// dryWetMix's output mixer.
    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }
    /// inputMixer's node: what inputs are connected to.
    std::shared_ptr<platform::AudioNode> inputNode() const override;

    std::shared_ptr<TWDryWetMixer> dryWetMix;
    std::shared_ptr<TWDelay> delay;
    std::shared_ptr<TWPanner> pannedDelay;
    std::shared_ptr<TWPanner> pannedSource;
    std::shared_ptr<TWMixer> wet;
    std::shared_ptr<TWMixer> inputMixer;

private:
    struct Parts;
    explicit Fatten(const Parts& parts);
};
