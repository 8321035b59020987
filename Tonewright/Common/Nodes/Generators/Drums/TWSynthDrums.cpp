/*
 * Builds two drum voices, each an operation generator feeding a ladder filter, and plays them from
 * note-ons. The constructors build the sound chain; the factories then enable MIDI input, expose
 * the filter's unit as the instrument's and start the generator. A note-on first sets the filter
 * from the velocity and then fires trigger 0, which restarts the line segments in the generator's
 * program.
 */
#include "Tonewright/Common/Nodes/Generators/Drums/TWSynthDrums.hpp"

#include <algorithm>
#include <cmath>

#include "Tonewright/Common/Nodes/Effects/Filters/MoogLadder/TWMoogLadder.hpp"
#include "Tonewright/Common/Nodes/Generators/OperationBasedGenerator/TWOperationGenerator.hpp"
#include "Tonewright/Operations/TWOperation.hpp"

namespace {

/// velocity / 127, velocities above 127 as 127.
double drumVelocityFraction(std::uint8_t velocity) { return std::min<double>(velocity, 127) / 127.0; }

} // namespace

// MARK: - Kick

std::shared_ptr<TWSynthKick> TWSynthKick::make(std::optional<std::string> midiInputName) {
    std::shared_ptr<TWSynthKick> kick(new TWSynthKick(std::move(midiInputName)));
    // Takes the shared pointer, so it has to wait until the constructor has returned.
    enableMIDIInput(kick);
    kick->setAvAudioUnit(kick->filter->avAudioUnit());
    // Started once here; notes only trigger the running generator and never start or stop it.
    kick->generator->start();
    return kick;
}

TWSynthKick::TWSynthKick(std::optional<std::string> midiInputName) : TWMIDIInstrument(std::move(midiInputName)) {
    generator = TWOperationGenerator::make([](const TWOperationGenerator::ParameterOperations&) {
        // The pitch falls from 120 to 40 Hz in 0.03 s, a tenth of the 0.3 s the volume takes to
        // reach 0.
        const auto frequency = TWOperation::lineSegment(TWOperation::trigger(), 120, 40, 0.03);
        const auto volume = TWOperation::lineSegment(TWOperation::trigger(), 1, 0, 0.3);
        return TWOperation::sineWave(frequency, volume);
    });
    filter = TWMoogLadder::make(generator, 1000, 0.5);
    filter->setCutoffFrequency(666);
    filter->setResonance(0);
    // Nothing has rendered: the first note plays on these values, not on a glide to them.
    filter->settleParameters();
}

void TWSynthKick::playWithAdjustment(std::uint8_t /*noteNumber*/, std::uint8_t velocity, std::uint8_t /*channel*/,
                                     double /*perNoteAdjustment*/) {
    const double v = drumVelocityFraction(velocity);
    // Velocity 127 gives 666 Hz and resonance 0, the values the constructor set; velocity 0 gives
    // 300 Hz and resonance 1.
    filter->setCutoffFrequency(300 + 366 * v);
    filter->setResonance(1 - v);
    generator->trigger(0);
}

void TWSynthKick::stop(std::uint8_t /*noteNumber*/) {}

// MARK: - Snare

std::shared_ptr<TWSynthSnare> TWSynthSnare::make(double duration, double resonance) {
    std::shared_ptr<TWSynthSnare> snare(new TWSynthSnare(duration, resonance));
    enableMIDIInput(snare);
    snare->setAvAudioUnit(snare->filter->avAudioUnit());
    snare->generator->start();
    return snare;
}

TWSynthSnare::TWSynthSnare(double newDuration, double newResonance) : TWMIDIInstrument(std::nullopt) {
    // A duration the program cannot hold (NaN, infinite, not positive) keeps the default.
    if (std::isfinite(newDuration) && newDuration > 0) duration = newDuration;
    resonance = newResonance;
    // The closure captures this number, not the object, and it becomes part of the program:
    // changing the duration member later does not alter the decay.
    const double seconds = duration;
    generator = TWOperationGenerator::make([seconds](const TWOperationGenerator::ParameterOperations&) {
        const auto volume = TWOperation::lineSegment(TWOperation::trigger(), 1, 0, seconds);
        return TWOperation::whiteNoise(volume);
    });
    filter = TWMoogLadder::make(generator, 1000, 0.5);
    // Still the member's initial 1666 here; the first note replaces it.
    filter->setCutoffFrequency(cutoff);
    filter->settleParameters();
}

void TWSynthSnare::playWithAdjustment(std::uint8_t /*noteNumber*/, std::uint8_t velocity, std::uint8_t /*channel*/,
                                      double /*perNoteAdjustment*/) {
    // Velocity 64 gives about 1106 Hz, velocity 127 gives 1900 Hz.
    cutoff = 300 + 1600 * drumVelocityFraction(velocity);
    filter->setCutoffFrequency(cutoff);
    generator->trigger(0);
}

void TWSynthSnare::stop(std::uint8_t /*noteNumber*/) {}
