/*
 * Holds the reverb unit's mix as a fraction and sends it as a percentage. make() connects the
 * input and then sends the mix; later changes, including those from start() and stop(), go through
 * setDryWetMix().
 */
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWReverb.hpp"

#include <cmath>

#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/AUWrapper.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"

// The 0.5 is only the mix start() would restore before a stop() has saved one.
TWReverb::TWReverb(std::shared_ptr<platform::AudioUnitReverb> unit, double dryWetMix)
    : TWUnitMixWrapper(0.5), reverbAU_(std::move(unit)),
      dryWetMix_(std::isnan(dryWetMix) ? defaultDryWetMix : dryWetMix) {
    setAvAudioUnit(reverbAU_);
    setAvAudioNode(reverbAU_);
    TWManager::engine()->attach(reverbAU_);
}

std::shared_ptr<TWReverb> TWReverb::make(std::shared_ptr<TWNode> input, double dryWetMix) {
    auto node = std::shared_ptr<TWReverb>(new TWReverb(platform::AudioUnitReverb::make(), dryWetMix));
    node->connectInput(input);
    node->reverbAU_->setWetDryMix(tw::unitPercent(node->dryWetMix_));
    return node;
}

void TWReverb::setDryWetMix(double mix) {
    if (std::isnan(mix)) return;
    // A mix of 1.5 is stored as 1 and sent as 100.
    dryWetMix_ = tw::clampToRange(mix, dryWetMixRange);
    reverbAU_->setWetDryMix(tw::unitPercent(dryWetMix_));
}

void TWReverb::loadFactoryPreset(platform::AudioUnitReverbPreset preset) { reverbAU_->loadFactoryPreset(preset); }
