/*
 * Creates the widener's nodes together, each made from the ones it listens to, then builds the
 * object around them. The base class wants the output node before any member exists, so the nodes
 * are first made in Parts and only then copied into the members.
 */
#include "Kestrix/Audio/Fatten.hpp"

#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDelay.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/Panner/TWPanner.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"

// Order matters: fields initialize from top to bottom and the later ones take nodes made above
// them, so moving inputMixer down would hand out an unset pointer.
struct Fatten::Parts {
    std::shared_ptr<TWMixer> inputMixer = TWMixer::make();
    std::shared_ptr<TWDelay> delay = TWDelay::make(inputMixer, 0.01, 0.5, 15000, 1);
    std::shared_ptr<TWPanner> pannedDelay = TWPanner::make(delay, 1);
    std::shared_ptr<TWPanner> pannedSource = TWPanner::make(inputMixer, -1);
    std::shared_ptr<TWMixer> wet = TWMixer::make({pannedDelay, pannedSource});
    std::shared_ptr<TWDryWetMixer> dryWetMix = TWDryWetMixer::makeWithDry(inputMixer, wet, 0);
};

Fatten::Fatten(const Parts& parts)
    : TWNode(parts.dryWetMix->avAudioNode(), false),
      dryWetMix(parts.dryWetMix),
      delay(parts.delay),
      pannedDelay(parts.pannedDelay),
      pannedSource(parts.pannedSource),
      wet(parts.wet),
      inputMixer(parts.inputMixer) {}

std::shared_ptr<Fatten> Fatten::make() {
    const Parts parts;
    return std::shared_ptr<Fatten>(new Fatten(parts));
}

std::shared_ptr<platform::AudioNode> Fatten::inputNode() const { return inputMixer->avAudioNode(); }
