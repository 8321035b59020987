/*
 * Makes the effect nodes in two ways. Most are created empty and then given their values by the
 * base's build or initialize; the crusher and the ring modulator take theirs in the constructor,
 * and build then receives only the node and its input. Either way the input defaults to null, as
 * in the instrument, which connects its nodes afterwards. Callers get a node only after this
 * set-up has run.
 */
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"

#include <utility>

std::shared_ptr<TempoDelay> TempoDelay::make(std::shared_ptr<TWNode> input, double /*maximumDelayTime*/, double time,
                                             double feedback, double dryWetMix, bool pingPong) {
    // The base's initializer: maximumDelayTime has no effect there either.
    std::shared_ptr<TempoDelay> node(new TempoDelay());
    // The list is positional, in the order time, feedback, mix, ping-pong, and holds doubles, so
    // the flag becomes 1 or 0: time 0.3, feedback 0.5, mix 0 and pingPong true give {0.3, 0.5, 0,
    // 1}.
    build(node, input, {time, feedback, dryWetMix, pingPong ? 1.0 : 0.0});
    return node;
}

std::shared_ptr<TempoAutoPanner> TempoAutoPanner::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                                       std::shared_ptr<TWTable> waveform) {
    // Plain new, because make_shared cannot reach the private constructor.
    std::shared_ptr<TempoAutoPanner> node(new TempoAutoPanner());
    initialize(node, input, frequency, depth, std::move(waveform));
    return node;
}

std::shared_ptr<TempoTremolo> TempoTremolo::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                                 std::shared_ptr<TWTable> waveform) {
    std::shared_ptr<TempoTremolo> node(new TempoTremolo());
    initialize(node, input, frequency, depth, std::move(waveform));
    return node;
}

std::shared_ptr<TempoChorus> TempoChorus::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                               double feedback, double dryWetMix, int chorusMode) {
    std::shared_ptr<TempoChorus> node(new TempoChorus());
    initialize(node, input, frequency, depth, feedback, dryWetMix, chorusMode);
    return node;
}

std::shared_ptr<TempoPhaser> TempoPhaser::make(std::shared_ptr<TWNode> input, double notchMinimumFrequency,
                                               double notchMaximumFrequency, double notchWidth, double notchFrequency,
                                               double vibratoMode, double depth, double feedback, double inverted,
                                               double lfoBPM) {
    std::shared_ptr<TempoPhaser> node(new TempoPhaser());
    // Nine doubles in a row: the compiler cannot notice two that are swapped, so keep the order
    // the base expects.
    build(node, input,
          {notchMinimumFrequency, notchMaximumFrequency, notchWidth, notchFrequency, vibratoMode, depth, feedback,
           inverted, lfoBPM});
    return node;
}

std::shared_ptr<TempoFlanger> TempoFlanger::make(std::shared_ptr<TWNode> input, double frequency, double depth,
                                                 double feedback, double dryWetMix) {
    std::shared_ptr<TempoFlanger> node(new TempoFlanger());
    build(node, input, {frequency, depth, feedback, dryWetMix});
    return node;
}

std::shared_ptr<BitCrusher> BitCrusher::make(std::shared_ptr<TWNode> input, double decimation, double rounding,
                                             double mix) {
    // The instrument's call with 0.5, 0 and 1 arrives as decimation 0.5, rounding 0 and mix 1.
    return build(std::shared_ptr<BitCrusher>(new BitCrusher({decimation, rounding, mix})), input);
}

std::shared_ptr<RingMod> RingMod::make(std::shared_ptr<TWNode> input, double frequency1, double frequency2,
                                       double balance, double mix) {
    return build(std::shared_ptr<RingMod>(new RingMod({frequency1, frequency2, balance, mix})), input);
}

std::shared_ptr<DistortionAmp> DistortionAmp::make(std::shared_ptr<TWNode> input, double pregain, double postgain,
                                                   double positiveShapeParameter, double negativeShapeParameter) {
    std::shared_ptr<DistortionAmp> node(new DistortionAmp());
    // As with the phaser, order alone tells these four values apart.
    build(node, input, {pregain, postgain, positiveShapeParameter, negativeShapeParameter});
    return node;
}
