/*
 * Adds to each framework effect a factory and a few atomic members, and leaves the processing to
 * the base class. Nothing here links the added members to the effect: storing a knob position or
 * on-state changes no sound, so code that writes one must also call the base's setter for the
 * effect to follow. Each atomic stands alone, so a reader can see a new knob position together
 * with an old mix position. Constructors are private, which leaves make() as the way to get a node
 * that is set up.
 */
#pragma once
// The instrument's effect nodes: framework effects that also keep the normalized knob positions
// (0…1) and on-states the controller applied them from, and reads back when it recomputes
// tempo-synced rates and times. Each make() takes its base's arguments and defaults and hands
// them to the base's initializer unchanged; knob positions start at 0 (RingMod's at 0.5) and
// on-states off. The fields are atomics: the controller writes them on its queues and reads them
// on whichever thread reports a tempo change.

#include <atomic>
#include <memory>

#include "Tonewright/Common/Nodes/Effects/Delay/StereoDelay/TWStereoDelay.hpp"
#include "Tonewright/Common/Nodes/Effects/Distortion/TanhDistortion/TWTanhDistortion.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/AutoPanner/TWAutoPanner.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Chorus/TWChorus.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Flanger/TWFlanger.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Phaser/TWPhaser.hpp"
#include "Tonewright/Common/Nodes/Effects/Modulation/Tremolo/TWTremolo.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWDecimator.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWRingModulator.hpp"

// A declaration is enough, as only shared pointers to it appear here.
class TWTable;

class TempoDelay : public TWStereoDelay {
public:
    // maximumDelayTime has no effect, yet it holds the second place: a caller who wants to set the
    // time must pass something for it.
    static std::shared_ptr<TempoDelay> make(std::shared_ptr<TWNode> input = nullptr, double maximumDelayTime = 2,
                                            double time = defaultTime, double feedback = defaultFeedback,
                                            double dryWetMix = defaultDryWetMix, bool pingPong = defaultPingPong);

    std::atomic<bool> isOn{false};
    // A position, not a time: the instrument's constructor sets the time to 0.3 while this stays 0
    // until something stores to it.
    std::atomic<float> knobPosition{0};
    std::atomic<float> mixKnobPosition{0};

private:
    TempoDelay() = default;
};

class TempoAutoPanner : public TWAutoPanner {
public:
    // A null waveform goes to the base's initializer as it is; the instrument passes its own table
    // instead.
    static std::shared_ptr<TempoAutoPanner> make(std::shared_ptr<TWNode> input = nullptr,
                                                 double frequency = defaultFrequency, double depth = defaultDepth,
                                                 std::shared_ptr<TWTable> waveform = nullptr);

    // Holds no frequency: it is still 0 after the instrument's constructor has set the rate to
    // 0.25.
    std::atomic<float> knobPosition{0};

private:
    TempoAutoPanner() = default;
};

class TempoTremolo : public TWTremolo {
public:
    static std::shared_ptr<TempoTremolo> make(std::shared_ptr<TWNode> input = nullptr,
                                              double frequency = defaultFrequency, double depth = defaultDepth,
                                              std::shared_ptr<TWTable> waveform = nullptr);

    std::atomic<float> knobPosition{0};

private:
    TempoTremolo() = default;
};

class TempoChorus : public TWChorus {
public:
    static std::shared_ptr<TempoChorus> make(std::shared_ptr<TWNode> input = nullptr,
                                             double frequency = defaultFrequency, double depth = defaultDepth,
                                             double feedback = defaultFeedback, double dryWetMix = defaultDryWetMix,
                                             int chorusMode = defaultChorusMode);

    std::atomic<float> knobPosition{0};

private:
    TempoChorus() = default;
};

class TempoPhaser : public TWPhaser {
public:
    // vibratoMode and inverted are doubles like the rest because they travel in the same list of
    // values.
    static std::shared_ptr<TempoPhaser> make(std::shared_ptr<TWNode> input = nullptr,
                                             double notchMinimumFrequency = defaultNotchMinimumFrequency,
                                             double notchMaximumFrequency = defaultNotchMaximumFrequency,
                                             double notchWidth = defaultNotchWidth,
                                             double notchFrequency = defaultNotchFrequency,
                                             double vibratoMode = defaultVibratoMode, double depth = defaultDepth,
                                             double feedback = defaultFeedback, double inverted = defaultInverted,
                                             double lfoBPM = defaultLfoBPM);

    std::atomic<float> knobPosition{0};

private:
    TempoPhaser() = default;
};

class TempoFlanger : public TWFlanger {
public:
    static std::shared_ptr<TempoFlanger> make(std::shared_ptr<TWNode> input = nullptr,
                                              double frequency = defaultFrequency, double depth = defaultDepth,
                                              double feedback = defaultFeedback, double dryWetMix = defaultDryWetMix);

    std::atomic<float> knobPosition{0};

private:
    TempoFlanger() = default;
};

class BitCrusher : public TWDecimator {
public:
    // The defaults are written out here instead of taken from named constants; the instrument
    // passes all three values itself.
    static std::shared_ptr<BitCrusher> make(std::shared_ptr<TWNode> input = nullptr, double decimation = 0.5,
                                            double rounding = 0, double mix = 1);

    std::atomic<bool> isOn{false};
    std::atomic<float> knobPosition{0};
    std::atomic<float> mixKnobPosition{0};

private:
    // The order is decimation, rounding, mix. The values go to the base at construction, hence no
    // default constructor. In the braces make() uses, an extra value would not compile, but a
    // missing one would silently become 0.
    explicit BitCrusher(const std::array<double, 3>& arguments) : TWDecimator(arguments) {}
};

class RingMod : public TWRingModulator {
public:
    static std::shared_ptr<RingMod> make(std::shared_ptr<TWNode> input = nullptr, double frequency1 = 100,
                                         double frequency2 = 100, double balance = 0.5, double mix = 1);

    std::atomic<bool> isOn{false};
    std::atomic<float> knobPosition{0.5F};

private:
    // Same scheme with four values, frequency1, frequency2, balance and mix; the defaults of
    // make() arrive as {100, 100, 0.5, 1}.
    explicit RingMod(const std::array<double, 4>& arguments) : TWRingModulator(arguments) {}
};

class DistortionAmp : public TWTanhDistortion {
public:
    static std::shared_ptr<DistortionAmp> make(std::shared_ptr<TWNode> input = nullptr,
                                               double pregain = defaultPregain, double postgain = defaultPostgain,
                                               double positiveShapeParameter = defaultPositiveShapeParameter,
                                               double negativeShapeParameter = defaultNegativeShapeParameter);

    // Independent of the node's running state: the instrument's constructor stops the node without
    // touching this, and storing here neither starts nor stops it.
    std::atomic<bool> isOn{false};
    std::atomic<float> knobPosition{0};
    // make() takes no mix, as the blend lies outside this node: in the instrument it is the
    // balance of distortionMixer.
    std::atomic<float> mixKnobPosition{0};

private:
    DistortionAmp() = default;
};
