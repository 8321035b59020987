// The generator builders of TWOperation and the effect builders of TWComputedParameter.

#include <string>

#include "Tonewright/Operations/TWOperation.hpp"

namespace {

using Op = std::shared_ptr<TWOperation>;
using Ref = const TWParameterRef&;

// Builds an operation without setup text. The list follows the word's own argument order, not the
// builder's parameter order, so several builders below rearrange their parameters before calling
// it.
Op word(const char* module, std::vector<TWParameterRef> inputs) { return TWOperation::make(module, "", std::move(inputs)); }

// Breakpoints are index and value pairs over a table of 4096 entries. For the name sawtooth and
// the breakpoints 0 -1 4095 1 the result reads "sawtooth" 4096 "0 -1 4095 1" gen_line, with the
// quotes added here.
std::string tableSetup(const char* name, const char* breakpoints) {
    return std::string("\"") + name + "\" 4096 \"" + breakpoints + "\" gen_line";
}

// The name goes into both the osc text and the setup text. The two must stay identical, since osc
// finds its table by the name that the setup gave it.
Op tableOscillator(const char* name, const char* breakpoints, Ref frequency, Ref amplitude, Ref phase) {
    return TWOperation::make(std::string("\"") + name + "\" osc", tableSetup(name, breakpoints),
                             {frequency, amplitude, phase});
}

} // namespace

Op TWOperation::sineWave(Ref frequency, Ref amplitude) { return word("sine", {frequency, amplitude}); }
Op TWOperation::squareWave(Ref frequency, Ref amplitude, Ref pulseWidth) {
    return word("blsquare", {frequency, amplitude, pulseWidth});
}
Op TWOperation::sawtoothWave(Ref frequency, Ref amplitude) { return word("blsaw", {frequency, amplitude}); }
Op TWOperation::triangleWave(Ref frequency, Ref amplitude) { return word("bltriangle", {frequency, amplitude}); }

Op TWOperation::square(Ref frequency, Ref amplitude, Ref phase) {
    // The first half, indexes 0 to 2047, holds -1 and the second half, 2048 to 4095, holds 1, so
    // the jump takes a single index step.
    return tableOscillator("square", "0 -1 2047 -1 2048 1 4095 1", frequency, amplitude, phase);
}
Op TWOperation::sawtooth(Ref frequency, Ref amplitude, Ref phase) {
    // One straight rise from -1 at the first entry to 1 at the last, index 4095; the drop happens
    // where the table wraps.
    return tableOscillator("sawtooth", "0 -1 4095 1", frequency, amplitude, phase);
}
Op TWOperation::reverseSawtooth(Ref frequency, Ref amplitude, Ref phase) {
    return tableOscillator("revsaw", "0 1 4095 -1", frequency, amplitude, phase);
}
Op TWOperation::triangle(Ref frequency, Ref amplitude, Ref phase) {
    // The peak of 1 sits at index 2048. The fall ends at 4096, one past the last entry, so entry
    // 4095 stops just above -1 and the wrap to entry 0 reaches -1 without repeating it.
    return tableOscillator("triangle", "0 -1 2048 1 4096 -1", frequency, amplitude, phase);
}

Op TWOperation::morphingOscillator(Ref frequency, Ref amplitude, Ref index) {
    // The setup fills four tables before the oscillator can name them. The names here must match
    // those in the oscmorph4 text below.
    const std::string setup = "\"sine\"     4096  gen_sine \n"
                              " \"square\"   4096 \"0 1 2047 1 2048 -1 4095 -1\" gen_line \n"
                              " \"sawtooth\" 4096 \"0 -1 4095 1\" gen_line \n"
                              " \"revsaw\"   4096 \"0 1 4095 -1\" gen_line \n";
    // The index is the last input, so it is on top of the stack when "3 /" runs: 0 to 3 becomes 0
    // to 1 across the four tables in the order listed. An index of 1.5 gives 0.5, halfway through
    // the list.
    return make("3 / 0 \"sine\" \"square\" \"sawtooth\" \"revsaw\" oscmorph4", setup, {frequency, amplitude, index});
}

Op TWOperation::fmOscillator(Ref baseFrequency, Ref carrierMultiplier, Ref modulatingMultiplier,
                             Ref modulationIndex, Ref amplitude) {
    // The word takes the amplitude second, directly after the base frequency, although it is the
    // last parameter here.
    return word("fm", {baseFrequency, amplitude, carrierMultiplier, modulatingMultiplier, modulationIndex});
}
// The phase is a plain number, so it is fixed when the operation is built, while the frequency may
// be any parameter.
Op TWOperation::phasor(Ref frequency, double phase) { return word("phasor", {frequency, phase}); }
Op TWOperation::whiteNoise(Ref amplitude) { return word("noise", {amplitude}); }
Op TWOperation::pinkNoise(Ref amplitude) { return word("pinknoise", {amplitude}); }
// The amplitude is not an argument of brown: it waits on the stack below the noise value, and the
// * multiplies the two.
Op TWOperation::brownianNoise(Ref amplitude) { return word("brown *", {amplitude}); }
Op TWOperation::jitter(Ref amplitude, Ref minimumFrequency, Ref maximumFrequency) {
    return word("jitter", {amplitude, minimumFrequency, maximumFrequency});
}
Op TWOperation::randomNumberPulse(Ref minimum, Ref maximum, Ref updateFrequency) {
    return word("randh", {minimum, maximum, updateFrequency});
}
Op TWOperation::randomVertexPulse(Ref minimum, Ref maximum, Ref updateFrequency) {
    return word("randi", {minimum, maximum, updateFrequency});
}
Op TWOperation::metronome(Ref frequency) { return word("metro", {frequency}); }
Op TWOperation::periodicTrigger(Ref period) { return word("dmetro", {period}); }
Op TWOperation::lineSegment(const Op& trigger, Ref start, Ref end, Ref duration) {
    // The word wants the duration before the end value, so the last two parameters change places.
    // Passing them in the builder's order would still build, with the target and the time
    // exchanged.
    return word("line", {trigger, start, duration, end});
}
Op TWOperation::exponentialSegment(const Op& trigger, Ref start, Ref end, Ref duration) {
    // Same exchange of end and duration as in lineSegment.
    return word("expon", {trigger, start, duration, end});
}
Op TWOperation::pluckedString(const Op& trigger, Ref frequency, Ref amplitude, double lowestFrequency) {
    return word("pluck", {trigger, frequency, amplitude, lowestFrequency});
}
Op TWOperation::vocalTract(Ref frequency, Ref tonguePosition, Ref tongueDiameter, Ref tenseness, Ref nasality) {
    return word("voc", {frequency, tonguePosition, tongueDiameter, tenseness, nasality});
}

Op TWOperation::triggeredWithEnvelope(Ref trigger, Ref attack, Ref hold, Ref release) {
    // This operation goes in first and so lies deepest on the stack. The envelope word uses up the
    // trigger and the three times, and the * then multiplies its result with this operation.
    // shared_from_this() requires that a shared_ptr already owns the object.
    return word("tenv *", {shared_from_this(), trigger, attack, hold, release});
}
Op TWOperation::gatedADSREnvelope(Ref gate, Ref attack, Ref decay, Ref sustain, Ref release) {
    // As with tenv, this operation stays below the envelope's arguments until the final * applies
    // the envelope to it.
    return word("adsr *", {shared_from_this(), gate, attack, decay, sustain, release});
}
Op TWOperation::portamento(Ref halfDuration) { return word("port", {shared_from_this(), halfDuration}); }
Op TWOperation::count(Ref maximum, bool looping) {
    // The flag is inverted on the way: looping true passes 0, and false passes 1.
    return word("count", {shared_from_this(), maximum, looping ? 0 : 1});
}
Op TWOperation::increment(Ref on, Ref by, Ref minimum, Ref maximum) {
    // Here this operation comes last, after the four parameters, unlike the builders around it
    // that put it first.
    return word("incr", {on, by, minimum, maximum, shared_from_this()});
}
Op TWOperation::scale(Ref minimum, Ref maximum) { return word("biscale", {shared_from_this(), minimum, maximum}); }
Op TWOperation::save(std::int64_t parameterIndex) {
    // pset consumes a value, so dup makes a copy for it and the original stays as the result. An
    // index of 3 gives the text "dup 3 pset".
    return make("dup " + std::to_string(parameterIndex) + " pset", "", {shared_from_this()});
}

// Effects.

Op TWComputedParameter::lowPassFilter(Ref halfPowerPoint) { return word("tone", {toMono(), halfPowerPoint}); }
Op TWComputedParameter::highPassFilter(Ref halfPowerPoint) { return word("atone", {toMono(), halfPowerPoint}); }
Op TWComputedParameter::lowPassButterworthFilter(Ref cutoffFrequency) {
    return word("butlp", {toMono(), cutoffFrequency});
}
std::shared_ptr<TWComputedParameter> TWComputedParameter::highPassButterworthFilter(Ref cutoffFrequency) {
    return word("buthp", {toMono(), cutoffFrequency});
}
Op TWComputedParameter::moogLadderFilter(Ref cutoffFrequency, Ref resonance) {
    return word("moogladder", {toMono(), cutoffFrequency, resonance});
}
Op TWComputedParameter::korgLowPassFilter(Ref cutoffFrequency, Ref resonance, Ref saturation) {
    return word("wpkorg35", {toMono(), cutoffFrequency, resonance, saturation});
}
Op TWComputedParameter::threePoleLowPassFilter(Ref distortion, Ref cutoffFrequency, Ref resonance) {
    // The distortion is the first parameter here but the word's last argument, after cutoff and
    // resonance.
    return word("lpf18", {toMono(), cutoffFrequency, resonance, distortion});
}
Op TWComputedParameter::resonantFilter(Ref frequency, Ref bandwidth) {
    return word("reson", {toMono(), frequency, bandwidth});
}
Op TWComputedParameter::modalResonanceFilter(Ref frequency, Ref qualityFactor) {
    return word("mode", {toMono(), frequency, qualityFactor});
}
Op TWComputedParameter::stringResonator(Ref frequency, Ref feedback) {
    return word("streson", {toMono(), frequency, feedback});
}
Op TWComputedParameter::dcBlock() { return word("dcblk", {toMono()}); }
// The literal 100 stands after the inputs, so it is the word's last argument. The amplitude goes
// ahead of the wah, the reverse of the parameter order.
Op TWComputedParameter::autoWah(Ref wah, Ref amplitude) { return word("100 autowah", {toMono(), amplitude, wah}); }
// Feedback comes before time in the word. The time is a plain number and cannot be driven by
// another operation; variableDelay takes a parameter for that.
Op TWComputedParameter::delay(double time, Ref feedback) { return word("delay", {toMono(), feedback, time}); }
Op TWComputedParameter::variableDelay(Ref time, Ref feedback, double maximumDelayTime) {
    // Only the current time can vary. The maximum is a plain number fixed when the operation is
    // built.
    return word("vdelay", {toMono(), feedback, time, maximumDelayTime});
}
Op TWComputedParameter::smoothDelay(Ref time, Ref feedback, std::int64_t samples, double maximumDelayTime) {
    // The sample count goes last, behind the maximum time, although the parameters list it first.
    return word("smoothdelay", {toMono(), feedback, time, maximumDelayTime, samples});
}
Op TWComputedParameter::reverberateWithChowning() { return word("jcrev", {toMono()}); }
Op TWComputedParameter::reverberateWithCombFilter(Ref reverbDuration, Ref loopDuration) {
    return word("comb", {toMono(), reverbDuration, loopDuration});
}
Op TWComputedParameter::reverberateWithFlatFrequencyResponse(Ref reverbDuration, double loopDuration) {
    // Unlike the comb filter's, this loop duration is a plain number, so it stays constant for the
    // life of the operation.
    return word("allpass", {toMono(), reverbDuration, loopDuration});
}
std::shared_ptr<TWStereoOperation> TWComputedParameter::reverberateWithCostello(Ref feedback, Ref cutoffFrequency) {
    // The word works on both channels, so the input is toStereo() and the result is a stereo
    // operation.
    return TWStereoOperation::make("revsc", "", {toStereo(), feedback, cutoffFrequency});
}
Op TWComputedParameter::distort(Ref pregain, Ref postgain, Ref positiveShapeParameter, Ref negativeShapeParameter) {
    return word("dist", {toMono(), pregain, postgain, positiveShapeParameter, negativeShapeParameter});
}
Op TWComputedParameter::clip(Ref limit) { return word("clip", {toMono(), limit}); }
Op TWComputedParameter::bitCrush(Ref bitDepth, Ref sampleRate) {
    return word("bitcrush", {toMono(), bitDepth, sampleRate});
}
// The semitones are followed by the two literals, which makes 1000 and 100 the word's last
// arguments.
Op TWComputedParameter::pitchShift(Ref semitones) { return word("1000 100 pshift", {toMono(), semitones}); }
Op TWComputedParameter::trackedAmplitude(Ref /*input*/) { return word("rms", {toMono()}); }
std::shared_ptr<TWStereoOperation> TWComputedParameter::pan(Ref position) {
    // One channel goes in and two come out, hence the mono input with a stereo result.
    return TWStereoOperation::make("pan", "", {toMono(), position});
}
std::shared_ptr<TWStereoOperation> TWComputedParameter::stereoPan(Ref position) {
    // Keeps both input channels, where pan starts from a single one.
    return TWStereoOperation::make("panst", "", {toStereo(), position});
}
