// Applying a preset to the instrument: mute, apply, adopt and finish on the main queue.
//
// Threads: loadPreset's opening copies run on the caller's thread; the steps it schedules run on
// the main queue in time order and hold the conductor weakly. A second load overlaps the first:
// nothing cancels a scheduled step. Free-wheeling on host time (a plug-in's export) the steps run
// at once instead.

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/MonoSynthHelper2.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"

namespace conductor_presets {

/// The name the plug-in gives the state it keeps in a host's project.
constexpr std::string_view savedStateName = "AUv3 Saved State";
constexpr std::string_view delayEnableIdentifier = "zindledelayEnable";
constexpr std::string_view mainVolumeIdentifier = "zindlevolumeControl";

constexpr double muteVolume = 0.01;
constexpr double applyDelay = 0.1;
constexpr double mainVolumeDelay = 0.3;
constexpr double shortFinishDelay = 0.55;
constexpr double longFinishDelay = 1.1;

} // namespace conductor_presets

namespace cpresets = conductor_presets;

void Conductor::loadPreset(InstrumentPreset preset) {
    const PirrowSequencer& seq = *instrument->seq;
    oldSeq->setIsRunning(seq.isRunning());
    oldSeq->setSteps(seq.steps());
    oldSeq->setGate(seq.gate());
    oldSeq->setDivision(seq.division());
    oldSeq->setDestination(seq.destination());
    for (int step = 0; step < PirrowSequencer::stepCount; ++step) {
        oldSeq->setIsStepOn(step, seq.isStepOn(step));
        oldSeq->setStepOffset(step, seq.stepOffset(step));
    }
    oldPad1Type = pad1Type;
    oldPad2Type = pad2Type;
    isLFOArmed.store(false, std::memory_order_relaxed);

    const std::weak_ptr<Conductor> weak = weak_from_this();
    const auto main = platform::DispatchQueue::main();
    // The finish delay is read at the call, as both delays are counted from it.
    const double finishDelay = shortLoadingDelays.load(std::memory_order_relaxed) ? cpresets::shortFinishDelay
                                                                                  : cpresets::longFinishDelay;

    const auto mute = [](Conductor& conductor) {
        HalvorInstrument& graph = *conductor.instrument;
        graph.masterAttenuator->setVolume(cpresets::muteVolume);
        conductor.noteDirectApply();
        graph.core->sampler1()->stopAllVoices();
        graph.core->sampler2()->stopAllVoices();
        conductor.isPresetLoaded.store(false);
        graph.core->setIsPresetLoaded(false);
    };
    const auto apply = [](Conductor& conductor, const InstrumentPreset& loaded) {
        conductor.applyPresetParameterValues(loaded);
        conductor.adoptRestoredPreset(loaded);
        // Layer 1 only: the noise sampler, layer 1's held mono notes and its note-off per note.
        conductor.instrument->core->stopLayer1Notes();
    };
    const auto finish = [](Conductor& conductor) {
        conductor.instrument->seq->removeAllHeldNotes();
        conductor.isPresetLoaded.store(true);
        conductor.instrument->core->setIsPresetLoaded(true);
        conductor.presetLoadedTime = platform::Clock::now();
    };
    // Free-wheeling on host time, or before the host's first block, the steps run at once: the next
    // block renders the preset, however fast the host renders.
    if (loadsAtOnceOnHostTime()) {
        mute(*this);
        apply(*this, preset);
        finish(*this);
        return;
    }

    main->async([weak, mute] {
        if (const auto conductor = weak.lock()) mute(*conductor);
    });
    main->asyncAfter(cpresets::applyDelay, [weak, apply, preset = std::move(preset)] {
        if (const auto conductor = weak.lock()) apply(*conductor, preset);
    });
    main->asyncAfter(finishDelay, [weak, finish] {
        if (const auto conductor = weak.lock()) finish(*conductor);
    });
}

void Conductor::applyPresetParameterValues(const InstrumentPreset& preset) {
    // The first pair of an identifier wins; one pass over the pairs keeps a long list linear.
    std::unordered_map<std::string_view, float> values;
    values.reserve(preset.parameterValues.size());
    for (const ParameterValuePair& pair : preset.parameterValues) values.emplace(pair.identifier(), pair.value());

    // The LFOs rest while the values arrive (their switches come last), so that a base value the
    // preset stores for an LFO it leaves off never stands in for the value of its destination.
    for (int lfo = 1; lfo <= 3; ++lfo) switchOffLFO(lfo);
    for (InstrumentParameter* control : allParameterControls()) {
        const std::string& identifier = control->identifier();
        const auto found = values.find(identifier);
        // Out-of-range values are handed on unchanged; the tree's observer refuses values that
        // are not finite and keeps the previous one.
        const float value = found != values.end() ? found->second : control->baseParameter().defaultValue();
        if (identifier == cpresets::delayEnableIdentifier && value > 0) instrument->delay->clear();
        if (identifier == cpresets::mainVolumeIdentifier) {
            // The observer would refuse a volume that is not finite and leave the attenuator at
            // the mute level: the volume it accepted last is set again instead.
            const float volume = std::isfinite(value)
                                     ? value
                                     : acceptedValues_[control->baseParameter().address()].load(std::memory_order_relaxed);
            if (loadsAtOnceOnHostTime()) {
                control->param()->setValue(volume);
            } else {
                platform::DispatchQueue::main()->asyncAfter(
                    cpresets::mainVolumeDelay, [param = control->param(), volume] { param->setValue(volume); });
            }
            continue;
        }
        control->param()->setValue(value);
    }
}

void Conductor::adoptRestoredPreset(const InstrumentPreset& preset) {
    if (preset.name != cpresets::savedStateName) currentPreset = preset;
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &instrument->uid,
                                                   {{AppUserInfoKey::preset, currentPreset ? *currentPreset : preset}});
}
