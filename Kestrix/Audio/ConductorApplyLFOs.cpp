// Apply steps of the LFO, tempo-sync, modulation-wheel and pad parameters, and the tempo-synced
// rates. The LFO rate and amount steps are LFO destinations themselves and run on the render
// thread: they allocate, lock and log nothing.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/ConductorApplyValues.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace conductor_apply_lfos {

/// Cycles per bar of four beats, by note division index 0…16.
constexpr std::array<double, 17> cyclesPerBar{64, 48, 32, 24, 16, 12, 8, 6, 4, 3, 2, 1.5, 1, 0.5, 0.3333, 0.25, 0.125};
// Index 16. Rates fall as the index rises, so the callers turn the knob round with 1 - position:
// position 1 gives index 0 and 64 cycles, position 0 gives index 16 and 0.125.
constexpr int lastDivision = static_cast<int>(cyclesPerBar.size()) - 1;

using kx::applyvalue::finiteOr;

/// A finite index clamped to lo…hi before it becomes an integer.
int clampedIndex(double index, int lo, int hi) {
    if (!(index >= lo)) return lo; // also NaN
    if (index >= hi) return hi;
    // The cast drops the fraction, so 7.9 becomes 7. A caller that wants the nearest index rounds
    // before the call.
    return static_cast<int>(index);
}

/// The note-value rate in Hz of division index i at the tempo.
double noteValueRate(int index, double tempo) {
    // Beats per second, times cycles per bar, times a quarter bar per beat. At tempo 120, index 8
    // gives 2 * 4 * 0.25 = 2 Hz and index 12 gives 0.5 Hz.
    return tempo / 60.0 * cyclesPerBar[static_cast<std::size_t>(std::clamp(index, 0, lastDivision))] * 0.25;
}

/// A knob position limited to 0…1 for the rate formulas (1e30 would give an infinite rate).
double rateKnob(double position) { return std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.0; }

// Gathers what belongs to one LFO but is spread over the LFO data, the instrument and the
// conductor. The members are references, so a store through them changes the live state, and a
// copy of the struct must not outlive those owners. The steps use relaxed access, which sets no
// order between two fields as seen from another thread.
struct LFOFields {
    std::atomic<bool>& enabled;
    std::atomic<float>& rateKnobPosition;
    std::atomic<float>& rate;
    std::atomic<double>& amount;
    std::atomic<int>& waveform;
    std::atomic<bool>& hertz;
    std::atomic<bool>& snapback;
    std::atomic<LFOMode>& mode;
    std::atomic<bool>& retrigger;
    std::atomic<bool>& cycleComplete;
    // Held by value, so that a step that changes how the rate is computed can run applyLFORate
    // again for the same LFO.
    BaseParameter rateParameter;
};

// Any number other than 1 or 2 selects LFO 3, including the 0 that the lookup functions return for
// a foreign parameter, so callers must return on 0 first. The initialisers follow the member order
// of LFOFields; several neighbours share a type, and swapping those would still compile.
LFOFields lfoFields(Conductor& conductor, int lfo) {
    HalvorInstrument& in = *conductor.instrument;
    LFOData& data = *in.lfoData;
    switch (lfo) {
    case 1:
        return {data.isLFO1Enabled, data.lfo1RateKnobPosition, data.lfo1Rate, data.lfo1Amount, data.lfo1Waveform,
                in.isLFO1HertzEnabled, in.isLFO1SnapbackEnabled, in.lfo1Mode, conductor.lfo1Retrigger,
                conductor.isLFO1CycleComplete, BaseParameter::lfo1Rate};
    case 2:
        return {data.isLFO2Enabled, data.lfo2RateKnobPosition, data.lfo2Rate, data.lfo2Amount, data.lfo2Waveform,
                in.isLFO2HertzEnabled, in.isLFO2SnapbackEnabled, in.lfo2Mode, conductor.lfo2Retrigger,
                conductor.isLFO2CycleComplete, BaseParameter::lfo2Rate};
    default:
        return {data.isLFO3Enabled, data.lfo3RateKnobPosition, data.lfo3Rate, data.lfo3Amount, data.lfo3Waveform,
                in.isLFO3HertzEnabled, in.isLFO3SnapbackEnabled, in.lfo3Mode, conductor.lfo3Retrigger,
                conductor.isLFO3CycleComplete, BaseParameter::lfo3Rate};
    }
}

// The references for one of the two destinations of an LFO. The base value appears twice: as the
// instrument's atomic, and as the control through whose parameter lendDestinationValue sets it.
struct DestinationFields {
    std::atomic<float>& baseValue;
    std::atomic<BaseParameter>& parameter;
    std::atomic<float>& index;
    InstrumentParameter& baseValueControl;
};

// Both numbers start at 1, so the key runs from 3 for LFO 1, destination 1, to 8 for LFO 3,
// destination 2. The default takes 8, and with it any pair outside the range.
DestinationFields destinationFields(Conductor& conductor, int lfo, int destination) {
    HalvorInstrument& in = *conductor.instrument;
    switch (lfo * 2 + destination) {
    case 3: return {in.lfo1Dest1BaseValue, in.lfo1Dest1Param, in.lfo1Dest1Index, conductor.lfo1Dest1BaseValueControl};
    case 4: return {in.lfo1Dest2BaseValue, in.lfo1Dest2Param, in.lfo1Dest2Index, conductor.lfo1Dest2BaseValueControl};
    case 5: return {in.lfo2Dest1BaseValue, in.lfo2Dest1Param, in.lfo2Dest1Index, conductor.lfo2Dest1BaseValueControl};
    case 6: return {in.lfo2Dest2BaseValue, in.lfo2Dest2Param, in.lfo2Dest2Index, conductor.lfo2Dest2BaseValueControl};
    case 7: return {in.lfo3Dest1BaseValue, in.lfo3Dest1Param, in.lfo3Dest1Index, conductor.lfo3Dest1BaseValueControl};
    default:
        return {in.lfo3Dest2BaseValue, in.lfo3Dest2Param, in.lfo3Dest2Index, conductor.lfo3Dest2BaseValueControl};
    }
}

/// LFO 1…3 of a parameter in a family of four per LFO starting at `first`, or 0.
int lfoOfFamily(BaseParameter parameter, BaseParameter first, int stride) {
    // With a stride of 4 the offsets 0, 4 and 8 give LFO 1, 2 and 3. Offset 5 is another member of
    // the family and 12 lies past the last LFO; both give 0.
    const int offset = parameter.rawValue() - first.rawValue();
    if (offset < 0 || offset >= 3 * stride || offset % stride != 0) return 0;
    return offset / stride + 1;
}

/// LFO 1…3 of one of three consecutive parameters starting at `first`, or 0.
int lfoOfTriple(BaseParameter parameter, BaseParameter first) {
    const int offset = parameter.rawValue() - first.rawValue();
    return offset >= 0 && offset < 3 ? offset + 1 : 0;
}

/// The value the destination rests at, as the tree answers it (the sound's value, or the base
/// of another LFO that moves it); nothing without a published control. Read before this LFO
/// moves the destination, or the tree would answer this LFO's own base.
std::optional<float> restingValue(const Conductor& conductor, BaseParameter destination) {
    const InstrumentParameter* control = conductor.publishedControl(destination);
    if (control == nullptr) return std::nullopt;
    return conductor.treeValue(*control->param());
}

/// The destination's resting value becomes its base value.
void lendDestinationValue(Conductor& conductor, int lfo, int destination, std::optional<float> value) {
    // Without a resting value the old base value stays as it is.
    if (!value) return;
    destinationFields(conductor, lfo, destination).baseValueControl.param()->setValue(*value);
}

} // namespace conductor_apply_lfos

namespace lfosteps = conductor_apply_lfos;

// Turns a knob position into a rate in Hz, from the tempo when tempo sync is on and from the knob
// range otherwise. The voice vibrato and tremolo steps use it; the LFOs compute their own rate in
// applyLFORate.
double Conductor::tempoSyncedRate(float knobPosition) const {
    const double position = lfosteps::rateKnob(knobPosition);
    if (instrument->isTempoSyncd.load(std::memory_order_relaxed)) {
        // Rounds to the nearest division, where applyLFORate rounds down. Position 0.53 gives
        // 7.52, so index 8 here and 2 Hz at tempo 120, but index 7 and 3 Hz for an LFO.
        const int index = lfosteps::clampedIndex(std::round((1.0 - position) * 16.0), 0, lfosteps::lastDivision);
        return lfosteps::noteValueRate(index, instrument->seq->tempo());
    }
    return tw::denormalized(position, 0.01, 16, 4);
}

// Runs the rate steps again with the knob positions already stored, so each rate is derived from
// its position and not from the previous rate. The positions must therefore be kept up to date by
// the steps themselves, as applyLFORate does.
void Conductor::updateTempoSyncedRates() {
    HalvorInstrument& in = *instrument;
    applyAutopanRate(BaseParameter::autopanRate, in.autopan->knobPosition.load(std::memory_order_relaxed));
    applyDelayTime(BaseParameter::delayTime, in.delay->knobPosition.load(std::memory_order_relaxed));
    applyChorusRate(BaseParameter::chorusRate, in.chorus->knobPosition.load(std::memory_order_relaxed));
    applyFlangerRate(BaseParameter::flangerRate, in.flanger->knobPosition.load(std::memory_order_relaxed));
    applyTremoloRate(BaseParameter::tremoloRate, in.core->tremolo()->knobPosition.load(std::memory_order_relaxed));
    applyVoiceVibratoRate(BaseParameter::voiceVibratoRate, in.core->vibratoRateKnobPosition());
    LFOData& data = *in.lfoData;
    // The LFO rates follow the tempo even with tempo sync off, so they belong here too. For an LFO
    // in hertz mode the same rate comes out again.
    applyLFORate(BaseParameter::lfo1Rate, data.lfo1RateKnobPosition.load(std::memory_order_relaxed));
    applyLFORate(BaseParameter::lfo2Rate, data.lfo2RateKnobPosition.load(std::memory_order_relaxed));
    applyLFORate(BaseParameter::lfo3Rate, data.lfo3RateKnobPosition.load(std::memory_order_relaxed));
}

// Switching on lends each destination's resting value to the LFO as its base value; switching off
// is left to switchOffLFO.
void Conductor::applyLFOEnable(BaseParameter parameter, float value) {
    const int lfo = lfosteps::lfoOfFamily(parameter, BaseParameter::lfo1Enable, 4);
    if (lfo == 0) return;
    value = lfosteps::finiteOr(parameter, value);
    if (!(value > 0)) {
        switchOffLFO(lfo);
        return;
    }
    const auto resting = [this, lfo](int destination) {
        const auto& field = lfosteps::destinationFields(*this, lfo, destination).parameter;
        return lfosteps::restingValue(*this, field.load(std::memory_order_relaxed));
    };
    // Both resting values are read before the enabled flag is stored and before either base value
    // is set. Reading the second one after that could return a value this LFO already supplies.
    const std::optional<float> first = resting(1);
    const std::optional<float> second = resting(2);
    lfosteps::lfoFields(*this, lfo).enabled.store(true, std::memory_order_relaxed);
    lfosteps::lendDestinationValue(*this, lfo, 1, first);
    lfosteps::lendDestinationValue(*this, lfo, 2, second);
}

// Derives the rate from the knob position by the LFO's hertz flag, then stores position and rate
// together. It runs on the render thread when another LFO moves this rate.
void Conductor::applyLFORate(BaseParameter parameter, float value) {
    const int lfo = lfosteps::lfoOfFamily(parameter, BaseParameter::lfo1Rate, 4);
    if (lfo == 0) return;
    value = lfosteps::finiteOr(parameter, value);
    const lfosteps::LFOFields fields = lfosteps::lfoFields(*this, lfo);
    const double position = lfosteps::rateKnob(value);
    double rate = 0;
    if (fields.hertz.load(std::memory_order_relaxed)) {
        rate = tw::denormalized(position, 0.01, 16, 4);
    } else {
        // Rounds down, and follows the tempo whether or not tempo sync is on.
        const int index = lfosteps::clampedIndex((1.0 - position) * 16.0, 0, lfosteps::lastDivision);
        // Index 16 is reached only at position 0, which gives 0.0625 Hz at tempo 120.
        rate = lfosteps::noteValueRate(index, instrument->seq->tempo());
    }
    // Stores the value before clamping. Steps that reuse it come back through this method, where
    // rateKnob limits it again.
    fields.rateKnobPosition.store(value, std::memory_order_relaxed);
    fields.rate.store(static_cast<float>(rate), std::memory_order_relaxed);
}

void Conductor::applyLFOAmount(BaseParameter parameter, float value) {
    const int lfo = lfosteps::lfoOfFamily(parameter, BaseParameter::lfo1Amount, 4);
    if (lfo == 0) return;
    value = lfosteps::finiteOr(parameter, value);
    lfosteps::lfoFields(*this, lfo).amount.store(tw::denormalized(value, 0, 1, 1), std::memory_order_relaxed);
}

// The whole part of 0…4 picks the shape: position 0.7 gives 2.8 and so shape 2, and shape 4 needs
// the knob at its end.
void Conductor::applyLFOWaveform(BaseParameter parameter, float value) {
    const int lfo = lfosteps::lfoOfFamily(parameter, BaseParameter::lfo1Waveform, 4);
    if (lfo == 0) return;
    value = lfosteps::finiteOr(parameter, value);
    // The evaluation indexes its five wave shapes with it.
    const int waveform = lfosteps::clampedIndex(tw::denormalized(value, 0, 4, 1), 0, 4);
    lfosteps::lfoFields(*this, lfo).waveform.store(waveform, std::memory_order_relaxed);
}

// The raw values lie two apart per destination and four apart per LFO. Offset 6 gives LFO 6 / 4 +
// 1 = 2 and destination (6 % 4) / 2 + 1 = 2; odd offsets are ignored.
void Conductor::applyLFODestBaseValue(BaseParameter parameter, float value) {
    const int offset = parameter.rawValue() - BaseParameter::lfo1Dest1BaseValue;
    if (offset < 0 || offset >= 12 || offset % 2 != 0) return;
    value = lfosteps::finiteOr(parameter, value);
    lfosteps::destinationFields(*this, offset / 4 + 1, (offset % 4) / 2 + 1).baseValue.store(value, std::memory_order_relaxed);
}

// Moves an LFO from one destination to another. For an enabled LFO the order matters: put the old
// destination back, read the new one at rest, switch over, then lend the value that was read.
void Conductor::applyLFODestParam(BaseParameter parameter, float value) {
    const int offset = parameter.rawValue() - BaseParameter::lfo1Dest1Param;
    if (offset < 0 || offset >= 12 || offset % 2 != 0) return;
    const int lfo = offset / 4 + 1;
    const int destination = (offset % 4) / 2 + 1;
    value = lfosteps::finiteOr(parameter, value);
    const lfosteps::DestinationFields fields = lfosteps::destinationFields(*this, lfo, destination);
    const bool enabled = lfosteps::lfoFields(*this, lfo).enabled.load(std::memory_order_relaxed);

    if (enabled) {
        if (const InstrumentParameter* old = lfoDestParameter(lfo, destination)) {
            // Puts the old destination back to its base value, or it would stay wherever the LFO
            // last moved it. This has to come before the lending below, which replaces that base
            // value.
            applyParameterChange(*old->param(), fields.baseValue.load(std::memory_order_relaxed));
        }
    }
    const auto& list = HalvorInstrument::lfoDestinationList();
    // The value is a position in the destination list, not a knob position: 3.7 picks entry 3, and
    // anything past the end picks the last entry.
    const int index = lfosteps::clampedIndex(value, 0, static_cast<int>(list.size()) - 1);
    const BaseParameter next = list[static_cast<std::size_t>(index)];
    // Read while the LFO still points at the old destination. A disabled LFO lends nothing here,
    // since applyLFOEnable reads the resting values when it is switched on.
    const std::optional<float> resting = enabled ? lfosteps::restingValue(*this, next) : std::nullopt;
    fields.parameter.store(next, std::memory_order_relaxed);
    fields.index.store(value, std::memory_order_relaxed);
    lfosteps::lendDestinationValue(*this, lfo, destination, resting);
}

void Conductor::applyLFOMode(BaseParameter parameter, float value) {
    const int lfo = lfosteps::lfoOfTriple(parameter, BaseParameter::lfo1Mode);
    if (lfo == 0) return;
    value = lfosteps::finiteOr(parameter, value);
    // Out-of-range values take Loop, as an index past the cases does.
    const double plain = tw::denormalized(value, 0, 3, 1);
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined. Position 0.5 gives 1.5 and so raw value 1.
    const auto mode = plain > -1 && plain < LFOMode::caseCount ? LFOMode::fromRawValue(static_cast<int>(plain))
                                                               : std::nullopt;
    const LFOMode m = mode.value_or(LFOMode::Loop);
    const lfosteps::LFOFields fields = lfosteps::lfoFields(*this, lfo);
    fields.mode.store(m, std::memory_order_relaxed);
    fields.retrigger.store(m != LFOMode::Loop, std::memory_order_relaxed);
    // Clears a completion flag left over from another mode.
    if (m == LFOMode::Loop) fields.cycleComplete.store(false, std::memory_order_relaxed);
}

void Conductor::applyLFOHzEnable(BaseParameter parameter, float value) {
    const int lfo = lfosteps::lfoOfTriple(parameter, BaseParameter::lfo1HzEnable);
    if (lfo == 0) return;
    value = lfosteps::finiteOr(parameter, value);
    const lfosteps::LFOFields fields = lfosteps::lfoFields(*this, lfo);
    // Stored before the call below, since applyLFORate reads this flag to choose between hertz and
    // note values. The knob stays where it is and only its meaning changes.
    fields.hertz.store(value > 0, std::memory_order_relaxed);
    applyLFORate(fields.rateParameter, fields.rateKnobPosition.load(std::memory_order_relaxed));
}

void Conductor::applyLFOSnapbackEnable(BaseParameter parameter, float value) {
    // lfoSnapbackEnable is the LFO 1 member of this triple, although its name carries no number.
    const int lfo = lfosteps::lfoOfTriple(parameter, BaseParameter::lfoSnapbackEnable);
    if (lfo == 0) return;
    value = lfosteps::finiteOr(parameter, value);
    lfosteps::lfoFields(*this, lfo).snapback.store(value > 0, std::memory_order_relaxed);
}

void Conductor::applyTempoSyncEnable(BaseParameter parameter, float value) {
    value = lfosteps::finiteOr(parameter, value);
    // Must be stored before the update, as tempoSyncedRate reads it for each rate it computes.
    instrument->isTempoSyncd.store(value > 0, std::memory_order_relaxed);
    updateTempoSyncedRates();
}

void Conductor::applyModwheelDestination(BaseParameter parameter, float value) {
    value = lfosteps::finiteOr(parameter, value);
    // Rounds to the nearest of the raw values 0…6: position 0.33 gives 1.98 and so 2, where the
    // whole part would be 1.
    const double plain = std::round(tw::denormalized(value, 0, 6, 1));
    const auto found = plain >= 0 && plain < ModwheelDestination::caseCount
                           ? ModwheelDestination::fromRawValue(static_cast<int>(plain))
                           : std::nullopt;
    const ModwheelDestination destination = found.value_or(ModwheelDestination::layerMix);
    setModwheelDest(destination);
    // Any destination but vibrato sets the vibrato depth to 0, so that a depth left by the wheel
    // does not go on sounding once the wheel controls something else.
    if (destination != ModwheelDestination::vibrato) instrument->core->setVibratoDepth(0);
}

namespace conductor_apply_lfos {

/// The pad type of a raw value, `fallback` when it names none.
PadType padType(float value, BaseParameter parameter, PadType fallback) {
    // The value is the raw value itself, not a knob position, and its fraction is dropped: 2.9 is
    // looked up as 2.
    const double raw = finiteOr(parameter, value);
    const auto found = raw > -1 && raw < PadType::caseCount ? PadType::fromRawValue(static_cast<int>(raw)) : std::nullopt;
    return found.value_or(fallback);
}

} // namespace conductor_apply_lfos

void Conductor::applyPad1Destination(BaseParameter parameter, float value) {
    pad1Type = lfosteps::padType(value, parameter, PadType::lfo2);
}

// Falls back to the filter, where pad 1 falls back to LFO 2.
void Conductor::applyPad2Destination(BaseParameter parameter, float value) {
    pad2Type = lfosteps::padType(value, parameter, PadType::filter);
}
