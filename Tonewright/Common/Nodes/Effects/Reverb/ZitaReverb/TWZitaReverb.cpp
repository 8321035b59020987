/*
 * Supplies the compiled half of the Zita reverb node: the macro defines the kernel factory of its
 * traits and instantiates its unit and node templates, and make passes its arguments on to the
 * recipe's build, which does the registering, connecting and sending.
 */
#include "Tonewright/Common/Nodes/Effects/Reverb/ZitaReverb/TWZitaReverb.hpp"

#include "Tonewright/Common/Nodes/Effects/TWEffectNodeImpl.hpp"
#include "Tonewright/Native/Kernels/TWReverbDSP.hpp"

TW_EFFECT_NODE_DEFINITIONS(TWZitaReverb, createZitaReverbDSP)

std::shared_ptr<TWZitaReverb> TWZitaReverb::make(std::shared_ptr<TWNode> input, double predelay,
                                                 double crossoverFrequency, double lowReleaseTime,
                                                 double midReleaseTime, double dampingFrequency,
                                                 double equalizerFrequency1, double equalizerLevel1,
                                                 double equalizerFrequency2, double equalizerLevel2, double dryWetMix) {
    // The braces fill build's value array by position, so their order must be that of the
    // parameter table. Two swapped doubles would still compile, and each would be sent to the
    // other's address.
    return build(std::shared_ptr<TWZitaReverb>(new TWZitaReverb()), input,
                 {predelay, crossoverFrequency, lowReleaseTime, midReleaseTime, dampingFrequency, equalizerFrequency1,
                  equalizerLevel1, equalizerFrequency2, equalizerLevel2, dryWetMix});
}
