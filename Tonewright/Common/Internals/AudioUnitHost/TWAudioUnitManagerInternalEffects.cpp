/*
 * Keeps one table that maps a class name to a deferred maker with fixed starting values, and
 * builds effect units from it on request. Most makers create a whole node, start it if it can be
 * toggled and keep just its unit; the platform-unit makers skip the node and write the initial
 * parameter values straight to a new unit. The name list and the lookup both read this table, so a
 * new effect needs only a new row to appear in both. Creation also compares the engine's attached
 * nodes before and after the maker runs, and detaches what the maker added.
 */
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "Platform/AudioUnit/AudioUnitNode.hpp"
#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"
#include "Tonewright/Common/Internals/AudioUnitHost/TWAudioUnitManager.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/StereoDelay/TWStereoDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/Delay/VariableDelay/TWVariableDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/BitCrusher/TWBitCrusher.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/Clipper/TWClipper.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/KolvexGuitarProcessor/TWKolvexGuitarProcessor.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/TanhDistortion/TWTanhDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/DynamicRangeCompressor/TWDynamicRangeCompressor.hpp"
#include "Tonewright/Common/Nodes/Effects/Dynamics/TempestorCompressor/TWTempestorCompressor.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandPassButterworthFilter/TWBandPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/BandRejectButterworthFilter/TWBandRejectButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/EqualizerFilter/TWEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/FormantFilter/TWFormantFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/HighPassButterworthFilter/TWHighPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/HighShelfParametricEqualizerFilter/TWHighShelfParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/KorgLowPassFilter/TWKorgLowPassFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/LowPassButterworthFilter/TWLowPassButterworthFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/LowShelfParametricEqualizerFilter/TWLowShelfParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ModalResonanceFilter/TWModalResonanceFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/PeakingParametricEqualizerFilter/TWPeakingParametricEqualizerFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ResonantFilter/TWResonantFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/RolandTB303Filter/TWRolandTB303Filter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/StringResonator/TWStringResonator.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ThreePoleLowpassFilter/TWThreePoleLowpassFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ToneComplementFilter/TWToneComplementFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/ToneFilter/TWToneFilter.hpp"
#include "Tonewright/Common/Nodes/Effects/GuitarProcessors/AutoWah/TWAutoWah.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AmplitudeEnvelope/TWAmplitudeEnvelope.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Chorus/TWChorus.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Flanger/TWFlanger.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Phaser/TWPhaser.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Tremolo/TWTremolo.hpp"
#include "Tonewright/Common/Nodes/Effects/PitchShifter/TWPitchShifter.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDecimator.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformDynamics.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformFilters.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWRingModulator.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/ChowningReverb/TWChowningReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CombFilterReverb/TWCombFilterReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/CostelloReverb/TWCostelloReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/FlatFrequencyResponseReverb/TWFlatFrequencyResponseReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/Reverb/ZitaReverb/TWZitaReverb.hpp"
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWTimePitch.hpp"
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWVariSpeed.hpp"
#include "Tonewright/Common/Nodes/Mixing/Automation/Fader/TWFader.hpp"
#include "Tonewright/Common/Nodes/Mixing/Booster/TWBooster.hpp"
#include "Tonewright/Common/Nodes/Mixing/Panner/TWPanner.hpp"

namespace {

using UnitPtr = std::shared_ptr<platform::AudioUnitNode>;
using Maker = std::function<UnitPtr()>;

/// The node's unit, the node started first when it can be toggled.
template <typename Node>
UnitPtr unitOf(const std::shared_ptr<Node>& node) {
    // The cast gives null for a node that is not a TWToggleable, and such a node is used as it is.
    // Starting has to come before the return, because callers receive only the unit and have no
    // node left on which to call start().
    if (auto* toggle = dynamic_cast<TWToggleable*>(node.get())) toggle->start();
    // The result shares ownership of the unit, so it stays valid after the caller's node pointer
    // goes out of scope.
    return node->avAudioUnit();
}

/// A platform-unit wrapper's unit alone, with the wrapper's initial values.
template <typename Wrapper>
UnitPtr platformUnit() {
    // No Wrapper object is constructed here; only its static description and parameter table are
    // read. A wrapper used with this template must therefore provide both as static members.
    auto unit = platform::AudioUnitEffect::make(Wrapper::ComponentDescription);
    // A new unit knows nothing of the wrapper's initial values, so each row is written to it in
    // the global scope, element 0. Values are narrowed to float for the call. A wrapper with an
    // empty table leaves the unit at its own defaults.
    for (const auto& row : Wrapper::parameterTable)
        platform::AudioUnitParameters::set(unit->audioUnit(), row.id, platform::AudioUnitScopeID::Global, 0,
                                           static_cast<float>(row.initial), 0);
    return unit;
}

// Turns a node type and its creation arguments into a maker that runs later. Node cannot be
// deduced and is named at the call, while the argument types follow from the values:
// node<TWBooster>(1.0) stores one double and later calls TWBooster::make(nullptr, 1.0).
template <typename Node, typename... Args>
Maker node(Args... args) {
    // Captures by value, since the arguments are parameters that end with this call while the
    // maker lives on in the table. Each run makes a new node, with a null first argument in place
    // of an input, and the temporary node pointer is released once unitOf has returned the unit.
    return [=] { return unitOf(Node::make(nullptr, args...)); };
}

// One row of the table: how to build the unit, and whether its name is offered in the list of
// internal units.
struct Entry {
    // Holds either a closure from node() or a plain function such as platformUnit<TWPeakLimiter>;
    // both take no arguments and return a new unit on each call.
    Maker make;
    // Affects only internalAudioUnits(). A row with false, as for TWCompressor, is left out of the
    // list but can still be created by name.
    bool listed = true;
};

// The single source for names and makers. Building it creates no node or unit, because each row
// only stores a callable, so listing the names does not touch the engine.
const std::map<std::string, Entry, std::less<>>& table() {
    // Initialised once, on the first call, and constant afterwards, so references and iterators
    // into it stay valid for the rest of the run. Keys are ordered by character code, which puts
    // capitals before small letters: TWDCBlock comes before TWDecimator.
    static const std::map<std::string, Entry, std::less<>> entries{
        {"TWAmplitudeEnvelope", {node<TWAmplitudeEnvelope>(0.1, 0.1, 1.0, 0.1)}},
        {"TWAutoWah", {node<TWAutoWah>(0.0, 1.0, 0.1)}},
        {"TWBandPassButterworthFilter", {node<TWBandPassButterworthFilter>(2000.0, 100.0)}},
        {"TWBandRejectButterworthFilter", {node<TWBandRejectButterworthFilter>(3000.0, 2000.0)}},
        {"TWBitCrusher", {node<TWBitCrusher>(8.0, 10000.0)}},
        {"TWBooster", {node<TWBooster>(1.0)}},
        {"TWChorus", {node<TWChorus>(TWChorus::defaultFrequency, TWChorus::defaultDepth, TWChorus::defaultFeedback,
                                     TWChorus::defaultDryWetMix, 0)}},
        {"TWChowningReverb", {node<TWChowningReverb>()}},
        {"TWClipper", {node<TWClipper>(1.0)}},
        {"TWCombFilterReverb", {node<TWCombFilterReverb>(1.0, 0.1)}},
        {"TWCompressor", {platformUnit<TWCompressor>, false}},
        {"TWCostelloReverb", {node<TWCostelloReverb>(0.6, 4000.0)}},
        {"TWDCBlock", {node<TWDCBlock>()}},
        {"TWDecimator", {node<TWDecimator>(0.5, 0.0, 1.0)}},
        {"TWDelay", {node<TWDelay>(1.0, 0.5, 15000.0, 0.5)}},
        {"TWDistortion", {node<TWDistortion>(0.1, 1.0, 0.5, 0.5, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5, 100.0, 100.0, 0.5, 0.0,
                                             -6.0, 0.5)}},
        {"TWDynamicRangeCompressor", {node<TWDynamicRangeCompressor>(1.0, 0.0, 0.1, 0.1)}},
        {"TWTempestorCompressor", {node<TWTempestorCompressor>(1.0, 0.0, 0.1, 0.1, 0.1, true)}},
        {"TWEqualizerFilter", {node<TWEqualizerFilter>(1000.0, 100.0, 10.0)}},
        {"TWFader", {node<TWFader>(1.0, 1.0, 0.0, 0.0)}},
        {"TWFlanger", {node<TWFlanger>(TWFlanger::defaultFrequency, TWFlanger::defaultDepth,
                                       TWFlanger::defaultFeedback, TWFlanger::defaultDryWetMix)}},
        {"TWFlatFrequencyResponseReverb", {node<TWFlatFrequencyResponseReverb>(0.5, 0.1)}},
        {"TWFormantFilter", {node<TWFormantFilter>(1000.0, 0.007, 0.04)}},
        {"TWHighPassButterworthFilter", {node<TWHighPassButterworthFilter>(500.0)}},
        {"TWHighPassFilter", {platformUnit<TWHighPassFilter>}},
        {"TWHighShelfFilter", {platformUnit<TWHighShelfFilter>}},
        {"TWHighShelfParametricEqualizerFilter", {node<TWHighShelfParametricEqualizerFilter>(1000.0, 1.0, 0.707)}},
        {"TWKolvexGuitarProcessor", {node<TWKolvexGuitarProcessor>(5.0, 0.7, 0.0, 0.0, 0.0, 1.0)}},
        {"TWKorgLowPassFilter", {node<TWKorgLowPassFilter>(1000.0, 1.0, 0.0)}},
        {"TWLowPassButterworthFilter", {node<TWLowPassButterworthFilter>(1000.0)}},
        {"TWLowPassFilter", {platformUnit<TWLowPassFilter>}},
        {"TWLowShelfFilter", {platformUnit<TWLowShelfFilter>}},
        {"TWLowShelfParametricEqualizerFilter", {node<TWLowShelfParametricEqualizerFilter>(1000.0, 1.0, 0.707)}},
        {"TWModalResonanceFilter", {node<TWModalResonanceFilter>(500.0, 50.0)}},
        {"TWMoogLadder", {node<TWMoogLadder>(1000.0, 0.5)}},
        {"TWPanner", {node<TWPanner>(0.0)}},
        {"TWPeakLimiter", {platformUnit<TWPeakLimiter>}},
        {"TWPeakingParametricEqualizerFilter", {node<TWPeakingParametricEqualizerFilter>(1000.0, 1.0, 0.707)}},
        {"TWPhaser", {node<TWPhaser>(100.0, 800.0, 1000.0, 1.5, 1.0, 1.0, 0.0, 0.0, 30.0)}},
        {"TWPitchShifter", {node<TWPitchShifter>(0.0, 1024.0, 512.0)}},
        {"TWResonantFilter", {node<TWResonantFilter>(4000.0, 1000.0)}},
        {"TWRingModulator", {node<TWRingModulator>(100.0, 100.0, 0.5, 1.0)}},
        {"TWRolandTB303Filter", {node<TWRolandTB303Filter>(500.0, 0.5, 2.0, 0.5)}},
        {"TWStereoDelay", {node<TWStereoDelay>(2.0, 0.0, 0.0, 0.5, false)}},
        {"TWStringResonator", {node<TWStringResonator>(100.0, 0.95)}},
        {"TWTanhDistortion", {node<TWTanhDistortion>(2.0, 0.5, 0.0, 0.0)}},
        {"TWThreePoleLowpassFilter", {node<TWThreePoleLowpassFilter>(0.5, 1500.0, 0.5)}},
        {"TWTimePitch", {node<TWTimePitch>(1.0, 0.0, 8.0)}},
        {"TWToneComplementFilter", {node<TWToneComplementFilter>(1000.0)}},
        {"TWToneFilter", {node<TWToneFilter>(1000.0)}},
        {"TWTremolo", {[] {
             // Written as its own closure so that the 4096-entry table is built when the effect is
             // made. Passed through node(), one TWTable would be built with this map and then
             // shared by every tremolo unit.
             return unitOf(TWTremolo::make(nullptr, 10.0, 1.0,
                                           std::make_shared<TWTable>(TWTableType::positiveSine, 0.0F, 4096)));
         }}},
        {"TWVariableDelay", {node<TWVariableDelay>(0.0, 0.0)}},
        {"TWVariSpeed", {node<TWVariSpeed>(1.0)}},
        {"TWZitaReverb", {node<TWZitaReverb>(60.0, 200.0, 3.0, 2.0, 6000.0, 315.0, 0.0, 1500.0, 0.0, 1.0)}},
    };
    return entries;
}

} // namespace

// Masks out a single flag bit, so the other component flags have no influence on the answer.
bool TWAudioUnitManager::canLoadInProcess(const platform::ComponentDescription& componentDescription) {
    return (componentDescription.componentFlags & kAudioComponentFlag_CanLoadInProcess) != 0;
}

// Hands out a mutable reference to one shared vector. Whatever a caller sorts, adds or removes is
// seen by later callers, and the list is not filled again from the table.
std::vector<std::string>& TWAudioUnitManager::internalAudioUnits() {
    // The closure runs only on the first call; the result then lives as long as the program.
    static std::vector<std::string> names = [] {
        std::vector<std::string> listed;
        // The map yields names in ascending order, so after the reversal below the list starts
        // with TWZitaReverb and ends with TWAmplitudeEnvelope.
        for (const auto& [name, entry] : table())
            if (entry.listed) listed.push_back(name);
        // Filled in an order of its own; a manager sorts it.
        std::reverse(listed.begin(), listed.end());
        return listed;
    }();
    return names;
}

// Looks the name up after removing any "Local " that stands directly before "TW", then runs the
// maker and undoes its attachments. An unknown name gives null. The unit returned is not left
// attached by this call, so the caller has to attach it before using it in the engine.
std::shared_ptr<platform::AudioUnitNode> TWAudioUnitManager::createInternalEffect(std::string_view name) {
    std::string className(name);
    static constexpr std::string_view kLocal = "Local TW";
    // "Local TWDelay" becomes "TWDelay", while a name without the prefix passes unchanged. The
    // search resumes two characters on, just behind the "TW" it wrote, so replaced text is not
    // scanned again: "Local Local TWDelay" ends as "Local TWDelay" and is not found.
    for (auto at = className.find(kLocal); at != std::string::npos; at = className.find(kLocal, at + 2))
        className.replace(at, kLocal.size(), "TW");

    const auto found = table().find(className);
    // Leaves before the engine is asked for anything, so an unknown name has no side effects.
    if (found == table().end()) return nullptr;

    const auto engine = TWManager::engine();
    // Must be read before the maker runs; otherwise the new nodes would count as old ones and stay
    // attached.
    const auto before = engine->attachedNodes();
    // A set of addresses makes the later membership test cheap. The pointers serve only as
    // identities and are not dereferenced.
    const std::unordered_set<platform::AudioNode*> kept = [&] {
        std::unordered_set<platform::AudioNode*> set;
        for (const auto& attached : before) set.insert(attached.get());
        return set;
    }();
    // If the maker attached the unit itself, the loop below detaches that too; this shared pointer
    // keeps it alive until it is returned.
    auto unit = found->second.make();
    // The node is gone; what it attached goes with it.
    for (const auto& attached : engine->attachedNodes())
        if (!kept.contains(attached.get())) engine->detach(attached);
    return unit;
}
