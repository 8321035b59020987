#pragma once
// Continuous noise sources: white, pink (−3 dB per octave) and Brownian (−6 dB per octave). Each
// is the generator recipe (TWGeneratorNode.hpp) over its noise kernel with one parameter, the
// amplitude (the kernel limits it to 0…1), and the ramp duration at address 1. The kernels sound
// from construction: once connected and the engine runs, noise plays without start().

#include <array>
#include <cstdint>
#include <memory>

#include "Tonewright/Common/Nodes/Generators/TWGeneratorNode.hpp"

namespace tw {

/// The one parameter of every noise node.
inline constexpr std::array<TWEffectParameter, 1> noiseParameters{{
    {"amplitude", "Amplitude", 0.0, 1.0, platform::ParameterUnit::Generic, 1.0},
}};

} // namespace tw

/// A noise node over Unit: the amplitude and the initializer's shape.
template <typename Node, typename Unit>
class TWNoiseGenerator : public TWGeneratorNode<Node, Unit> {
public:
    using Traits = typename Unit::TraitsType;

    TW_EFFECT_PARAMETER(0, amplitude, Amplitude)

protected:
    TWNoiseGenerator() = default;

    static std::shared_ptr<Node> build(std::shared_ptr<Node> node, double amplitude) {
        return TWNoiseGenerator::buildGenerator(std::move(node), {}, {amplitude});
    }
};

/// Declares a noise node, its traits and its unit. The node's source file defines make.
#define TW_NOISE_GENERATOR(Node, subTypeCode)                                                               \
    struct Node##Traits {                                                                                   \
        static constexpr std::uint32_t subType = platform::fourCC(subTypeCode);                             \
        static constexpr std::array<TWEffectParameter, 1> parameters = tw::noiseParameters;                 \
        static constexpr TWTableHandOver tables = TWTableHandOver::none;                                   \
        static constexpr tw::EffectLogSite logSite{#Node ".cpp", "init(amplitude:)", 77, 67};               \
        static TWDSPBase* createDSP(int channelCount, double sampleRate);                                   \
    };                                                                                                      \
    TW_GENERATOR_UNIT(Node##AudioUnit, Node##Traits)                                                        \
    class Node : public TWNoiseGenerator<Node, Node##AudioUnit> {                                           \
    public:                                                                                                 \
        /** The recipe's initializer: the amplitude is sent at once, so it holds from the first sample. */ \
        static std::shared_ptr<Node> make(double amplitude) { return build(std::shared_ptr<Node>(new Node()), amplitude); } \
                                                                                                            \
    private:                                                                                                \
        Node() = default;                                                                                   \
    };

TW_NOISE_GENERATOR(TWWhiteNoise, "wnoz")
TW_NOISE_GENERATOR(TWPinkNoise, "pink")
TW_NOISE_GENERATOR(TWBrownianNoise, "bron")
