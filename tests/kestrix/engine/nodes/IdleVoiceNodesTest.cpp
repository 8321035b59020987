// The two polyphonic node classes that only hold voice state: polyphonic nodes that nothing can
// make, neither through an initializer of their own nor through the base's makers.

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "Kestrix/Audio/IdleVoiceNodes.hpp"

namespace {

template <typename Node>
concept MakeableThroughTheBase = requires { Node::make(); };

template <typename Node>
constexpr bool isIdleVoiceNode() {
    return std::is_base_of_v<TWPolyphonicNode, Node> && !std::is_default_constructible_v<Node> &&
           !MakeableThroughTheBase<Node>;
}

} // namespace

TEST(IdleVoiceNodes, ArePolyphonicNodesThatNothingCanMake) {
    static_assert(isIdleVoiceNode<PWMOscillator>());
    static_assert(isIdleVoiceNode<BigOscillatorBank>());
    static_assert(MakeableThroughTheBase<TWPolyphonicNode>, "the check sees the base's maker");
    static_assert(std::is_same_v<decltype(BigOscillatorBank::oscillatorBank), std::shared_ptr<TWOscillatorBank>>);
    static_assert(std::is_same_v<decltype(PWMOscillator::oscillators), std::vector<std::shared_ptr<TWPWMOscillator>>>);
    SUCCEED();
}
