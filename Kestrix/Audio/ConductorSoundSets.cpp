// The oscillator and noise sound sets loaded after start-up, and the layers' sound picks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/DeferredSoundLoads.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace sound_sets {

/// The table rows that hold the oscillator waves of both layers and the noise.
constexpr std::int64_t oscillatorWavesID = 256;
constexpr std::int64_t noiseID = 257;

/// How long after a pick the layer's sound control is set: while the conductor is still loading,
/// else on a current system, else on an older one.
struct PickDelays {
    double loading;
    double current;
    double older;
};
constexpr PickDelays layer1Delays{2.0, 0.15, 0.5};
constexpr PickDelays layer2Delays{2.5, 0.25, 0.65};

void printFound(const SFZDefinition& definition) { consolePrint("found SFZ " + definition.name); }

double pickDelay(const PickDelays& delays, bool fullyLoaded, bool shortDelays) {
    if (!fullyLoaded) return delays.loading;
    return shortDelays ? delays.current : delays.older;
}

/// Stops the layer's sampled voices at once and sets its sound control to the definition's id
/// after the delay; both steps on the main queue, neither once the conductor is gone.
void pickLayerSound(Conductor& conductor, const std::shared_ptr<TWSampler>& (CoreGeneratorBank::*sampler)() const,
                    InstrumentParameter Conductor::*control, const PickDelays& delays,
                    const SFZDefinition& definition) {
    const std::weak_ptr<Conductor> weak = conductor.weak_from_this();
    // The delay is chosen at the pick, as it is counted from it.
    const double delay = pickDelay(delays, conductor.isFullyLoaded.load(std::memory_order_acquire),
                                   conductor.shortLoadingDelays.load(std::memory_order_relaxed));
    const auto main = platform::DispatchQueue::main();
    main->async([weak, sampler] {
        const auto strong = weak.lock();
        if (!strong) return;
        strong->isPresetLoaded.store(false);
        ((*strong->instrument->core).*sampler)()->stopAllVoices();
        strong->noteDirectApply();
    });
    main->asyncAfter(delay, [weak, control, id = definition.id] {
        const auto strong = weak.lock();
        if (!strong) return;
        ((*strong).*control).param()->setValue(static_cast<float>(id));
    });
}

} // namespace sound_sets

void Conductor::loadInitialSoundSets() {
    CoreGeneratorBank& bank = *instrument->core;
    // A missing folder or table is reported here, once per start; the layer picks that read the
    // table again later stay quiet about it.
    std::optional<std::filesystem::path> waves, noise;
    if (const std::optional<SFZCollectionFromDB> database = makeSoundDatabase(true)) {
        if (const SFZDefinition* found = database->definition(sound_sets::oscillatorWavesID)) {
            sound_sets::printFound(*found);
            waves = found->url;
        } else {
            logMissingSoundSet(*database, sound_sets::oscillatorWavesID);
        }
        if (const SFZDefinition* found = database->definition(sound_sets::noiseID)) {
            sound_sets::printFound(*found);
            noise = found->url;
        } else {
            logMissingSoundSet(*database, sound_sets::noiseID);
        }
    }
    const std::weak_ptr<CoreGeneratorBank> weakBank =
        std::dynamic_pointer_cast<CoreGeneratorBank>(bank.shared_from_this());
    const auto load = [weakBank, waves, noise] {
        const auto strong = weakBank.lock();
        if (!strong) return;
        // Both oscillator samplers play the same waves: one copy of their audio.
        if (waves) {
            loadSFZAndFixBackslash(*strong->oscSampler1(), *waves);
            loadSFZAndFixBackslash(*strong->oscSampler2(), *waves);
        }
        if (noise) loadSFZAndFixBackslash(*strong->noiseOsc(), *noise);
    };
    if (const auto& deferred = bank.deferredLoads(); bank.defersLoadHere()) {
        std::vector<std::filesystem::path> maps;
        if (waves) maps.push_back(*waves);
        if (noise) maps.push_back(*noise);
        if (!maps.empty()) deferred->add(std::move(maps), load);
    } else {
        if (deferred) deferred->finish();
        load();
    }
    platform::DispatchQueue::main()->asyncAfter(1.0, [weak = weak_from_this()] {
        const auto conductor = weak.lock();
        if (!conductor) return;
        conductor->isPresetLoaded.store(true);
        conductor->instrument->core->setIsPresetLoaded(true);
    });
}

void Conductor::finishSoundLoadsInPlace() noexcept {
    const auto& deferred = instrument->core->deferredLoads();
    if (!deferred || !deferred->pending()) return;
    const platform::OfflineWorkScope offline;
    deferred->finish();
}

void Conductor::selectLayer1Sound(const SFZDefinition& definition) {
    sound_sets::pickLayerSound(*this, &CoreGeneratorBank::sampler1, &Conductor::layer1SoundControl,
                               sound_sets::layer1Delays, definition);
}

void Conductor::selectLayer2Sound(const SFZDefinition& definition) {
    sound_sets::pickLayerSound(*this, &CoreGeneratorBank::sampler2, &Conductor::layer2SoundControl,
                               sound_sets::layer2Delays, definition);
}
