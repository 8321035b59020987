// The three software LFOs: per-buffer advance on the transport's beat, evaluation of the wave
// tables and sample-and-hold, application to the destinations through the parameter dispatch
// (the tree values keep their bases), retrigger and snapback. Render thread: nothing here
// allocates, locks or throws.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Tonewright/Common/Internals/Table/TWTable.hpp"

namespace conductor_lfos {

// One stored cycle has 256 points, so the shifts of 64 and 128 in evaluateLFOs are a quarter and
// half of a cycle. A new size means changing those shifts too.
constexpr int tableSize = 256;
// In beats. At 120 BPM and 48 kHz a 512-frame buffer covers about 0.0213 beats and passes; a
// 256-frame buffer covers about 0.0107 and has to add up with the next one.
constexpr double minimumBeatDistance = 0.02;
// In beats. Must stay above minimumBeatDistance, since the cap is applied after that test and
// stands for one ordinary step.
constexpr double maximumRetriggerBeatDistance = 0.025;

struct WaveTables {
    std::array<float, tableSize> sawtooth{};
    std::array<float, tableSize> reverseSawtooth{};
    std::array<float, tableSize> triangle{};
    std::array<float, tableSize> square{};
};

std::array<float, tableSize> tableValues(TWTableType type) {
    const TWTable table(type, 0, tableSize);
    std::array<float, tableSize> values{};
    // The copy runs to the end of the table's content, so the count passed to TWTable has to match
    // the array size or the write would leave the array.
    std::copy(table.content().begin(), table.content().end(), values.begin());
    return values;
}

WaveTables makeWaveTables() {
    WaveTables tables;
    tables.sawtooth = tableValues(TWTableType::sawtooth);
    tables.reverseSawtooth = tableValues(TWTableType::reverseSawtooth);
    tables.triangle = tableValues(TWTableType::triangle);
    tables.square = tableValues(TWTableType::square);
    return tables;
}

// Built once when the library loads, never on the render thread.
const WaveTables waveTables = makeWaveTables();

/// The table index of a phase: the integer part of phase × 256, modulo 256.
int tableIndex(double phase) noexcept {
    // Floor, not truncation, keeps negative phases in order: −0.001 × 256 = −0.256 becomes −1 and
    // then index 255, while 0.3 gives 76.8 and index 76.
    const double scaled = std::floor(phase * tableSize);
    // Converting NaN or infinity to int is undefined, so this test comes before the cast. The fmod
    // below likewise brings large phases into int range first.
    if (!std::isfinite(scaled)) return 0;
    int index = static_cast<int>(std::fmod(scaled, tableSize));
    if (index < 0) index += tableSize;
    return index;
}

/// Phase plus one step, less 1 once it reaches 1; a step that leaves it outside 0…1 (a negative
/// or very large rate) wraps it, and a phase that is not a number restarts at 0.
double advancedPhase(double phase, double step) noexcept {
    double next = phase + step;
    if (next >= 1) next -= 1;
    // NaN fails both comparisons and falls through to the finite test.
    if (next >= 0 && next < 1) return next;
    if (!std::isfinite(next)) return 0;
    // Subtracting the floor wraps either way: 0.1 − 0.3 = −0.2 has floor −1 and gives 0.8. A tiny
    // negative value can round up to exactly 1, which the last line turns into 0.
    next -= std::floor(next);
    return next < 1 ? next : 0;
}

// References to one LFO's live atomics, not copies, so a single body in applyLFO serves all three
// and its store to cycleComplete reaches the conductor's own flag.
struct LFOState {
    std::atomic<bool>& enabled;
    std::atomic<float>& rate;
    std::atomic<double>& amount;
    std::atomic<int>& waveform;
    std::atomic<LFOMode>& mode;
    std::atomic<double>& time;
    std::atomic<bool>& cycleComplete;
    std::atomic<float>& dest1BaseValue;
    std::atomic<float>& dest2BaseValue;
};

/// The base value of LFO n's (1…3) destination d (1, 2).
std::atomic<float>& baseValueField(HalvorInstrument& in, int lfo, int destination) noexcept {
    // The rows and columns follow the LFO and destination numbers. Numbers out of range are
    // clamped to the nearest field, so the index stays inside the array.
    std::atomic<float>* fields[3][2] = {{&in.lfo1Dest1BaseValue, &in.lfo1Dest2BaseValue},
                                        {&in.lfo2Dest1BaseValue, &in.lfo2Dest2BaseValue},
                                        {&in.lfo3Dest1BaseValue, &in.lfo3Dest2BaseValue}};
    return *fields[std::clamp(lfo, 1, 3) - 1][std::clamp(destination, 1, 2) - 1];
}

bool isOneShot(LFOMode mode) noexcept { return mode == LFOMode::Oneshot || mode == LFOMode::ArpShot; }

/// The offset of waveform w for value v and amount a; `finished` gives a finished one-shot's.
double lfoOffset(int waveform, double v, double amount, bool finished) noexcept {
    // For v in −1…1, waveform 0 moves only upwards from the base (0…amount), 1 only downwards
    // (−amount…0), and the rest swing half the amount each way. With amount 0.4 and v = 1 that is
    // 0.4, 0 and 0.2. A finished one-shot rests at the top, at the bottom or on the base
    // respectively.
    switch (waveform) {
    case 0: return finished ? amount : amount * (v + 1) * 0.5;
    case 1: return finished ? -amount : amount * (v - 1) * 0.5;
    default: return finished ? 0 : amount * v * 0.5;
    }
}

} // namespace conductor_lfos

// Relaxed loads and stores throughout: each field is one value; no two need to be seen together.

void Conductor::updateLFOs(double beatPosition) noexcept {
    constexpr auto r = std::memory_order_relaxed;
    std::atomic<bool>* retriggers[3] = {&lfo1Retrigger, &lfo2Retrigger, &lfo3Retrigger};
    int first = -1;
    for (int i = 0; i < 3; ++i) {
        if (retriggers[i]->load(r)) {
            first = i;
            break;
        }
    }
    // With no LFO set to retrigger, notes have no influence here and the LFOs run freely on the
    // beat.
    if (first < 0) {
        advanceLFOs(beatPosition);
        return;
    }
    // The exchange consumes the request, so several notes arriving between two buffers cause one
    // reset.
    if (lfoNewNote.exchange(false, r)) {
        for (int i = first; i < 3; ++i) {
            if (retriggers[i]->load(r)) resetLFO(i + 1);
        }
        // A step of 0 applies the state left by the reset within this buffer. lastBeatPosition is
        // not touched, so the next advance also covers this buffer, within the retrigger cap.
        evaluateLFOs(0);
        return;
    }
    // The LFOs pause between notes only when all three have snapback on; with just one or two,
    // they keep advancing after the last key is released.
    const bool allSnapback = instrument->isLFO1SnapbackEnabled.load(r) && instrument->isLFO2SnapbackEnabled.load(r) &&
                             instrument->isLFO3SnapbackEnabled.load(r);
    if (allSnapback && !instrument->seq->hasHeldNotes()) return;
    advanceLFOs(beatPosition);
}

void Conductor::advanceLFOs(double beatPosition) noexcept {
    constexpr auto r = std::memory_order_relaxed;
    const LFOData& data = *instrument->lfoData;
    if (!(data.isLFO1Enabled.load(r) || data.isLFO2Enabled.load(r) || data.isLFO3Enabled.load(r))) return;
    if (!isPresetLoaded.load(r)) return;
    // NaN would pass both comparisons below and be stored as the last position, which would make
    // every later distance NaN.
    if (!std::isfinite(beatPosition)) return;
    double distance = 0;
    const double last = lastBeatPosition.load(r);
    // The beat went backwards, as when the transport restarts, so the distance counts from beat 0.
    // Storing 0 matters if the early return below is taken: after 7.9, a position of 0.01 is too
    // short a step, and the next one at 0.03 must be measured from 0.
    if (beatPosition < last) {
        lastBeatPosition.store(0, r);
        distance = beatPosition;
    } else {
        distance = beatPosition - last;
    }
    // Returns without storing the position, so short buffers accumulate: from 0, 0.015 is skipped
    // and 0.030 then counts as a full 0.030.
    if (distance <= conductor_lfos::minimumBeatDistance) return;
    if (lfo1Retrigger.load(r) || lfo2Retrigger.load(r) || lfo3Retrigger.load(r)) {
        // Keeps a long gap, such as a pause with no held notes, from throwing the phase forward. A
        // distance of 0.5 becomes 0.025, and the rest is dropped because the full position is
        // stored next.
        distance = std::min(distance, conductor_lfos::maximumRetriggerBeatDistance);
    }
    lastBeatPosition.store(beatPosition, r);
    // Half a beat count equals seconds at 120 BPM. A rate of 1 therefore completes a cycle every 2
    // beats, whatever the tempo.
    evaluateLFOs(distance * 0.5);
}

// Moves all three LFOs on by timeStep, switched on or not, then applies them. Disabled LFOs keep
// their phase and time running because the enabled test sits in applyLFO.
void Conductor::evaluateLFOs(double timeStep) noexcept {
    constexpr auto r = std::memory_order_relaxed;
    if (evaluateLFOsProbe) evaluateLFOsProbe(timeStep);
    if (!(isMostlyLoaded.load(r) && isPresetLoaded.load(r))) return;
    if (!std::isfinite(timeStep)) return;
    LFOData& data = *instrument->lfoData;
    std::atomic<float>* rates[3] = {&data.lfo1Rate, &data.lfo2Rate, &data.lfo3Rate};
    std::atomic<int>* waveforms[3] = {&data.lfo1Waveform, &data.lfo2Waveform, &data.lfo3Waveform};
    std::atomic<double>* phases[3] = {&lfo1Phase, &lfo2Phase, &lfo3Phase};
    std::atomic<double>* times[3] = {&currentLFO1Time, &currentLFO2Time, &currentLFO3Time};
    std::atomic<double>* accumulators[3] = {&sampleAndHoldAccumulator1, &sampleAndHoldAccumulator2,
                                            &sampleAndHoldAccumulator3};
    std::atomic<double>* holds[3] = {&lastSampleAndHoldValue1, &lastSampleAndHoldValue2, &lastSampleAndHoldValue3};

    const auto& tables = conductor_lfos::waveTables;
    // One row per LFO and one column per waveform number 0…4; applyLFO picks its column by that
    // number, so the order of the columns is fixed.
    std::array<std::array<double, 5>, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double rate = static_cast<double>(rates[i]->load(r));
        const double phase = conductor_lfos::advancedPhase(phases[i]->load(r), rate * timeStep);
        phases[i]->store(phase, r);
        const int j = conductor_lfos::tableIndex(phase);
        // Runs before the hold is read below, so a newly drawn value is heard in the same step.
        updateSampleAndHold(*accumulators[i], *holds[i], waveforms[i]->load(r), rate, timeStep);
        // The modulo lets shifted indexes run past the end: 200 + 64 = 264 reads entry 8.
        const auto at = [](int index) { return static_cast<std::size_t>(index % conductor_lfos::tableSize); };
        values[i] = {tables.sawtooth[at(j)], tables.reverseSawtooth[at(j)], tables.triangle[at(j + 64)],
                     tables.square[at(j + 128)], holds[i]->load(r)};
        // Elapsed time is not scaled by the rate; applyLFO compares it with 1 / rate to find the
        // end of a one-shot.
        times[i]->store(times[i]->load(r) + timeStep, r);
    }
    // Each LFO works from its own base and offsets are not summed, so where two share a
    // destination the higher-numbered one is applied last.
    applyLFO(1, values);
    applyLFO(2, values);
    applyLFO(3, values);
}

void Conductor::applyLFO(int lfo, const std::array<std::array<double, 5>, 3>& values) noexcept {
    constexpr auto r = std::memory_order_relaxed;
    if (lfo < 1 || lfo > 3) return;
    LFOData& data = *instrument->lfoData;
    HalvorInstrument& in = *instrument;
    const conductor_lfos::LFOState states[3] = {
        {data.isLFO1Enabled, data.lfo1Rate, data.lfo1Amount, data.lfo1Waveform, in.lfo1Mode, currentLFO1Time,
         isLFO1CycleComplete, in.lfo1Dest1BaseValue, in.lfo1Dest2BaseValue},
        {data.isLFO2Enabled, data.lfo2Rate, data.lfo2Amount, data.lfo2Waveform, in.lfo2Mode, currentLFO2Time,
         isLFO2CycleComplete, in.lfo2Dest1BaseValue, in.lfo2Dest2BaseValue},
        {data.isLFO3Enabled, data.lfo3Rate, data.lfo3Amount, data.lfo3Waveform, in.lfo3Mode, currentLFO3Time,
         isLFO3CycleComplete, in.lfo3Dest1BaseValue, in.lfo3Dest2BaseValue},
    };
    const conductor_lfos::LFOState& s = states[lfo - 1];

    const LFOMode mode = s.mode.load(r);
    const bool oneShot = conductor_lfos::isOneShot(mode);
    if (oneShot) {
        // A one-shot waits until startNote arms it. Once complete, it returns here and leaves its
        // destinations at the final value.
        if (!isLFOArmed.load(r) || s.cycleComplete.load(r)) return;
        const double rate = static_cast<double>(s.rate.load(r));
        // Rate 2 finishes at time 0.5; rate 0 gives infinity and doesn't finish. The step that
        // sets the flag carries on, so the closing value from lfoOffset is still written once.
        if (s.time.load(r) >= 1.0 / rate) s.cycleComplete.store(true, r);
    } else if (s.cycleComplete.load(r)) {
        return;
    }
    // Tested after the completion step, so a one-shot that is switched off still runs out its
    // cycle.
    if (!s.enabled.load(r)) return;

    const int waveform = s.waveform.load(r);
    // The waveform indexes the five columns, so any other number must stop here.
    if (waveform < 0 || waveform > 4) return;
    const double v = values[static_cast<std::size_t>(lfo - 1)][static_cast<std::size_t>(waveform)];
    const bool finished = oneShot && s.cycleComplete.load(r);
    const double offset = conductor_lfos::lfoOffset(waveform, v, s.amount.load(r), finished);

    for (int destination = 1; destination <= 2; ++destination) {
        const double base = static_cast<double>((destination == 1 ? s.dest1BaseValue : s.dest2BaseValue).load(r));
        // Destinations are normalized: base 0.9 with offset 0.3 is held at 1.0. Clamping cannot
        // remove a NaN, and it would hide an infinity, so the test below looks at the unclamped
        // sum.
        const double target = std::clamp(base + offset, 0.0, 1.0);
        // A base or amount that is not a number leaves the destination at its last value.
        if (!std::isfinite(base + offset)) continue;
        InstrumentParameter* control = lfoDestParameter(lfo, destination);
        if (!control) continue;
        const float value = static_cast<float>(target);
        applyParameterChange(*control->param(), value);
        postLFOValueChanged(control->baseParameter(), value);
    }
}

void Conductor::updateSampleAndHold(std::atomic<double>& accumulator, std::atomic<double>& lastValue, int waveform,
                                    double rate, double delta) noexcept {
    constexpr auto r = std::memory_order_relaxed;
    // With another waveform selected, both the accumulator and the held value stay frozen.
    if (waveform != 4) return;
    const double sum = accumulator.load(r) + delta;
    // Written as a negation so that a NaN sum or rate lands in this branch, where a sum that is
    // not finite restarts at 0. At rate 4 a new value is due once 0.25 has accumulated; at rate 0
    // the old one is held.
    if (!(sum >= 1.0 / rate)) {
        accumulator.store(std::isfinite(sum) ? sum : 0, r);
        return;
    }
    // splitmix64 over one atomic state: any thread, no lock, no system call.
    std::uint64_t z = sampleAndHoldRandomState_.fetch_add(0x9E3779B97F4A7C15ull, r) + 0x9E3779B97F4A7C15ull;
    // Unsigned multiplication wraps modulo 2^64, which the mixing relies on.
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double unit = static_cast<double>(z >> 11) * 0x1.0p-53; // 0 ≤ unit < 1, 53 bits
    // Maps to −1 ≤ value < 1, the range lfoOffset expects of the tables as well.
    lastValue.store(unit * 2.0 - 1.0, r);
    // Any overshoot past the period is dropped, and a single long step draws one value, not
    // several.
    accumulator.store(0, r);
}

// Called by receivedMIDINoteOff once no key is held any more.
void Conductor::snapBackLFODestinations() noexcept {
    constexpr auto r = std::memory_order_relaxed;
    const LFOData& data = *instrument->lfoData;
    const HalvorInstrument& in = *instrument;
    struct Snap {
        const std::atomic<bool>& enabled;
        const std::atomic<bool>& retrigger;
        const std::atomic<bool>& snapback;
        std::atomic<bool>& cycleComplete;
    };
    const Snap snaps[3] = {
        {data.isLFO1Enabled, lfo1Retrigger, in.isLFO1SnapbackEnabled, isLFO1CycleComplete},
        {data.isLFO2Enabled, lfo2Retrigger, in.isLFO2SnapbackEnabled, isLFO2CycleComplete},
        {data.isLFO3Enabled, lfo3Retrigger, in.isLFO3SnapbackEnabled, isLFO3CycleComplete},
    };
    for (int lfo = 1; lfo <= 3; ++lfo) {
        const Snap& s = snaps[lfo - 1];
        // All three conditions are needed; an LFO that runs freely or has snapback off keeps its
        // current output.
        if (!(s.enabled.load(r) && s.retrigger.load(r) && s.snapback.load(r))) continue;
        // Set before the base is written, so that later applyLFO passes return early and don't
        // overwrite it.
        s.cycleComplete.store(true, r);
        returnLFODestinationsToBase(lfo);
    }
}

void Conductor::switchOffLFO(int lfo) noexcept {
    LFOData& data = *instrument->lfoData;
    std::atomic<bool>* enabled[3] = {&data.isLFO1Enabled, &data.isLFO2Enabled, &data.isLFO3Enabled};
    if (lfo < 1 || lfo > 3) return;
    // The exchange tells whether this call did the switching off. A repeated call finds false and
    // does not write the bases again.
    if (enabled[lfo - 1]->exchange(false, std::memory_order_relaxed)) returnLFODestinationsToBase(lfo);
}

void Conductor::returnLFODestinationsToBase(int lfo) noexcept {
    for (int destination = 1; destination <= 2; ++destination) {
        InstrumentParameter* control = lfoDestParameter(lfo, destination);
        if (!control) continue;
        const float base = conductor_lfos::baseValueField(*instrument, lfo, destination).load(std::memory_order_relaxed);
        // A base that is not finite is not sent on; the destination keeps its last value.
        if (!std::isfinite(base)) continue;
        applyParameterChange(*control->param(), base);
        postLFOValueChanged(control->baseParameter(), base);
    }
}

// Lets a caller get a modulated parameter's resting value instead of the moving one. The
// lowest-numbered enabled LFO that targets the parameter wins, and an empty result means that none
// does with a finite base.
std::optional<float> Conductor::lfoBaseValueOf(BaseParameter parameter) const noexcept {
    constexpr auto r = std::memory_order_relaxed;
    const HalvorInstrument& in = *instrument;
    const LFOData& data = *in.lfoData;
    const std::atomic<bool>* enabled[3] = {&data.isLFO1Enabled, &data.isLFO2Enabled, &data.isLFO3Enabled};
    const std::atomic<BaseParameter>* destinations[3][2] = {{&in.lfo1Dest1Param, &in.lfo1Dest2Param},
                                                            {&in.lfo2Dest1Param, &in.lfo2Dest2Param},
                                                            {&in.lfo3Dest1Param, &in.lfo3Dest2Param}};
    for (int lfo = 1; lfo <= 3; ++lfo) {
        if (!enabled[lfo - 1]->load(r)) continue;
        for (int destination = 1; destination <= 2; ++destination) {
            if (destinations[lfo - 1][destination - 1]->load(r) != parameter) continue;
            const float base = conductor_lfos::baseValueField(*instrument, lfo, destination).load(r);
            // Otherwise the search goes on, as another slot may target the same parameter with a
            // usable base.
            if (std::isfinite(base)) return base;
        }
    }
    return std::nullopt;
}

InstrumentParameter* Conductor::lfoDestParameter(int lfo, int destination) const noexcept {
    constexpr auto r = std::memory_order_relaxed;
    const HalvorInstrument& in = *instrument;
    const std::atomic<BaseParameter>* fields[3][2] = {{&in.lfo1Dest1Param, &in.lfo1Dest2Param},
                                                      {&in.lfo2Dest1Param, &in.lfo2Dest2Param},
                                                      {&in.lfo3Dest1Param, &in.lfo3Dest2Param}};
    // Must precede the array access below, which subtracts 1 from both numbers. Callers take null
    // as nothing to move and skip that destination.
    if (lfo < 1 || lfo > 3 || destination < 1 || destination > 2) return nullptr;
    return publishedControl(fields[lfo - 1][destination - 1]->load(r));
}

void Conductor::postLFOValueChanged(BaseParameter parameter, float value) noexcept {
    RealtimeNotification notification;
    notification.name = AppNotification::lfoValueChanged;
    // Carries the address of the instrument's uid, not a copy, so posting needs no string
    // allocation on the render thread.
    notification.object = &instrument->uid;
    notification.normalized = value;
    notification.param = parameter;
    LocalNotificationCenter::shared().postRealtime(notification);
}
