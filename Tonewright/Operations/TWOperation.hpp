#pragma once
// Programs of the operation language written as trees of operations. An operation is a word (or a
// short run of words) with its inputs; `programText` renders a tree, storing every operation that
// another one uses in the value table "tw" so that a shared sub-expression runs once per sample.
// Numbers keep their kind as inputs: an integer renders "440", a double "440.0".
//
// Threads: built and rendered on one thread at a time (rendering writes `savedLocation` of shared
// operations); the render thread never touches them.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class TWOperation;
class TWStereoOperation;
class TWParameterRef;

/// Everything that can be an input.
class TWParameter {
public:
    virtual ~TWParameter() = default;
    /// For numbers their decimal text, for operations their expression text.
    virtual std::string description() = 0;
    /// A literal of the description and a blank.
    virtual std::shared_ptr<TWOperation> toMono();
    /// A literal of the description written twice, each followed by a blank.
    virtual std::shared_ptr<TWStereoOperation> toStereo();
};

/// A number as an input, of its own kind.
class TWNumber final : public TWParameter {
public:
    explicit TWNumber(std::int64_t value) : value_(value) {}
    explicit TWNumber(float value) : value_(value) {}
    explicit TWNumber(double value) : value_(value) {}
    std::string description() override;

private:
    std::variant<std::int64_t, float, double> value_;
};

/// Decimal text a program reads back as the same value: plain digits (never an exponent), ".0" on
/// whole floating-point values; "nan", "inf" and "neg_inf", words no dictionary holds, otherwise.
std::string twNumberText(std::int64_t value);
std::string twNumberText(float value);
std::string twNumberText(double value);

/// The operations offered on every computed value: filters, delays, reverbs and other effects of
/// the receiver taken as one channel (two for the reverb of Costello and `stereoPan`).
class TWComputedParameter : public TWParameter {
public:
    std::shared_ptr<TWOperation> lowPassFilter(const TWParameterRef& halfPowerPoint);
    std::shared_ptr<TWOperation> highPassFilter(const TWParameterRef& halfPowerPoint);
    std::shared_ptr<TWOperation> lowPassButterworthFilter(const TWParameterRef& cutoffFrequency);
    std::shared_ptr<TWComputedParameter> highPassButterworthFilter(const TWParameterRef& cutoffFrequency);
    std::shared_ptr<TWOperation> moogLadderFilter(const TWParameterRef& cutoffFrequency, const TWParameterRef& resonance);
    std::shared_ptr<TWOperation> korgLowPassFilter(const TWParameterRef& cutoffFrequency, const TWParameterRef& resonance,
                                                   const TWParameterRef& saturation);
    /// Writes cutoff frequency, resonance, distortion.
    std::shared_ptr<TWOperation> threePoleLowPassFilter(const TWParameterRef& distortion,
                                                        const TWParameterRef& cutoffFrequency,
                                                        const TWParameterRef& resonance);
    std::shared_ptr<TWOperation> resonantFilter(const TWParameterRef& frequency, const TWParameterRef& bandwidth);
    std::shared_ptr<TWOperation> modalResonanceFilter(const TWParameterRef& frequency,
                                                      const TWParameterRef& qualityFactor);
    std::shared_ptr<TWOperation> stringResonator(const TWParameterRef& frequency, const TWParameterRef& feedback);
    std::shared_ptr<TWOperation> dcBlock();
    /// Writes the amplitude, then the wah; the mix is 100 %.
    std::shared_ptr<TWOperation> autoWah(const TWParameterRef& wah, const TWParameterRef& amplitude);
    /// The delays write the feedback before the time.
    std::shared_ptr<TWOperation> delay(double time, const TWParameterRef& feedback);
    std::shared_ptr<TWOperation> variableDelay(const TWParameterRef& time, const TWParameterRef& feedback,
                                               double maximumDelayTime);
    /// Writes feedback, time, maximum delay time, samples.
    std::shared_ptr<TWOperation> smoothDelay(const TWParameterRef& time, const TWParameterRef& feedback,
                                             std::int64_t samples, double maximumDelayTime);
    std::shared_ptr<TWOperation> reverberateWithChowning();
    std::shared_ptr<TWOperation> reverberateWithCombFilter(const TWParameterRef& reverbDuration,
                                                           const TWParameterRef& loopDuration);
    std::shared_ptr<TWOperation> reverberateWithFlatFrequencyResponse(const TWParameterRef& reverbDuration,
                                                                      double loopDuration);
    std::shared_ptr<TWStereoOperation> reverberateWithCostello(const TWParameterRef& feedback,
                                                               const TWParameterRef& cutoffFrequency);
    std::shared_ptr<TWOperation> distort(const TWParameterRef& pregain, const TWParameterRef& postgain,
                                         const TWParameterRef& positiveShapeParameter,
                                         const TWParameterRef& negativeShapeParameter);
    std::shared_ptr<TWOperation> clip(const TWParameterRef& limit);
    std::shared_ptr<TWOperation> bitCrush(const TWParameterRef& bitDepth, const TWParameterRef& sampleRate);
    /// A window of 1000 samples and a crossfade of 100.
    std::shared_ptr<TWOperation> pitchShift(const TWParameterRef& semitones);
    /// The argument does not enter the text.
    std::shared_ptr<TWOperation> trackedAmplitude(const TWParameterRef& input);
    std::shared_ptr<TWStereoOperation> pan(const TWParameterRef& position);
    std::shared_ptr<TWStereoOperation> stereoPan(const TWParameterRef& position);
};

/// An input as the builders take it: a number of any kind or an operation.
class TWParameterRef {
public:
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    TWParameterRef(T value) : parameter_(std::make_shared<TWNumber>(static_cast<std::int64_t>(value))) {}
    TWParameterRef(float value) : parameter_(std::make_shared<TWNumber>(value)) {}
    TWParameterRef(double value) : parameter_(std::make_shared<TWNumber>(value)) {}
    template <std::derived_from<TWParameter> T>
    TWParameterRef(std::shared_ptr<T> parameter) : parameter_(std::move(parameter)) {}

    const std::shared_ptr<TWParameter>& get() const { return parameter_; }
    TWParameter* operator->() const { return parameter_.get(); }

private:
    std::shared_ptr<TWParameter> parameter_;
};

/// One channel. `trigger()`, `leftInput()`, `rightInput()` and `parameters()` read the
/// parameter registers; they are created once and may be replaced.
class TWOperation final : public TWComputedParameter, public std::enable_shared_from_this<TWOperation> {
public:
    std::vector<std::shared_ptr<TWParameter>> inputs;
    /// Slot of the value table holding the result; -1 until a rendering assigns one.
    std::int64_t savedLocation = -1;
    /// The inputs that are one-channel operations, in input order, repeats kept.
    std::vector<std::shared_ptr<TWOperation>> dependencies;
    /// When not empty the operation renders as exactly this text.
    std::string valueText;
    /// A line of its own before the line that computes the operation.
    std::string setupQuill;
    std::string module;

    static std::shared_ptr<TWOperation> make(std::string module, std::string setup,
                                             std::vector<TWParameterRef> inputs);
    /// A literal; the caller brings the trailing blank.
    static std::shared_ptr<TWOperation> literal(std::string text);
    /// The number's text and a blank.
    static std::shared_ptr<TWOperation> literal(double value);

    static std::shared_ptr<TWOperation>& leftInput();
    static std::shared_ptr<TWOperation>& rightInput();
    static std::shared_ptr<TWOperation>& trigger();
    static std::vector<std::shared_ptr<TWOperation>>& parameters();

    std::vector<std::shared_ptr<TWOperation>> flattenedDependencies();
    std::string expressionText();
    /// Assigns slots to the stored operations.
    std::string programText();
    std::string description() override { return expressionText(); }
    std::shared_ptr<TWOperation> toMono() override { return shared_from_this(); }

    std::shared_ptr<TWOperation> plus(const TWParameterRef& value);
    std::shared_ptr<TWOperation> offsetBy(const TWParameterRef& value) { return plus(value); }
    std::shared_ptr<TWOperation> minus(const TWParameterRef& value);
    std::shared_ptr<TWOperation> times(const TWParameterRef& value);
    std::shared_ptr<TWOperation> scaledBy(const TWParameterRef& value) { return times(value); }
    std::shared_ptr<TWOperation> dividedBy(const TWParameterRef& value);
    std::shared_ptr<TWOperation> abs();
    std::shared_ptr<TWOperation> floor();
    std::shared_ptr<TWOperation> fract();
    std::shared_ptr<TWOperation> log();
    std::shared_ptr<TWOperation> log10();
    std::shared_ptr<TWOperation> round();
    std::shared_ptr<TWOperation> midiNoteToFrequency();

    // Generators.
    static std::shared_ptr<TWOperation> sineWave(const TWParameterRef& frequency, const TWParameterRef& amplitude);
    static std::shared_ptr<TWOperation> squareWave(const TWParameterRef& frequency, const TWParameterRef& amplitude,
                                                   const TWParameterRef& pulseWidth);
    static std::shared_ptr<TWOperation> sawtoothWave(const TWParameterRef& frequency, const TWParameterRef& amplitude);
    static std::shared_ptr<TWOperation> triangleWave(const TWParameterRef& frequency, const TWParameterRef& amplitude);
    static std::shared_ptr<TWOperation> square(const TWParameterRef& frequency, const TWParameterRef& amplitude,
                                               const TWParameterRef& phase);
    static std::shared_ptr<TWOperation> sawtooth(const TWParameterRef& frequency, const TWParameterRef& amplitude,
                                                 const TWParameterRef& phase);
    static std::shared_ptr<TWOperation> reverseSawtooth(const TWParameterRef& frequency,
                                                        const TWParameterRef& amplitude, const TWParameterRef& phase);
    static std::shared_ptr<TWOperation> triangle(const TWParameterRef& frequency, const TWParameterRef& amplitude,
                                                 const TWParameterRef& phase);
    /// Index 0 to 3 spans sine, square, sawtooth and reverse sawtooth.
    static std::shared_ptr<TWOperation> morphingOscillator(const TWParameterRef& frequency,
                                                           const TWParameterRef& amplitude,
                                                           const TWParameterRef& index);
    /// Writes base frequency, amplitude, carrier and modulating multipliers, modulation index.
    static std::shared_ptr<TWOperation> fmOscillator(const TWParameterRef& baseFrequency,
                                                     const TWParameterRef& carrierMultiplier,
                                                     const TWParameterRef& modulatingMultiplier,
                                                     const TWParameterRef& modulationIndex,
                                                     const TWParameterRef& amplitude);
    static std::shared_ptr<TWOperation> phasor(const TWParameterRef& frequency, double phase);
    static std::shared_ptr<TWOperation> whiteNoise(const TWParameterRef& amplitude);
    static std::shared_ptr<TWOperation> pinkNoise(const TWParameterRef& amplitude);
    static std::shared_ptr<TWOperation> brownianNoise(const TWParameterRef& amplitude);
    static std::shared_ptr<TWOperation> jitter(const TWParameterRef& amplitude, const TWParameterRef& minimumFrequency,
                                               const TWParameterRef& maximumFrequency);
    static std::shared_ptr<TWOperation> randomNumberPulse(const TWParameterRef& minimum, const TWParameterRef& maximum,
                                                          const TWParameterRef& updateFrequency);
    static std::shared_ptr<TWOperation> randomVertexPulse(const TWParameterRef& minimum, const TWParameterRef& maximum,
                                                          const TWParameterRef& updateFrequency);
    static std::shared_ptr<TWOperation> metronome(const TWParameterRef& frequency);
    static std::shared_ptr<TWOperation> periodicTrigger(const TWParameterRef& period);
    /// Writes trigger, start, duration, end.
    static std::shared_ptr<TWOperation> lineSegment(const std::shared_ptr<TWOperation>& trigger,
                                                    const TWParameterRef& start, const TWParameterRef& end,
                                                    const TWParameterRef& duration);
    static std::shared_ptr<TWOperation> exponentialSegment(const std::shared_ptr<TWOperation>& trigger,
                                                           const TWParameterRef& start, const TWParameterRef& end,
                                                           const TWParameterRef& duration);
    static std::shared_ptr<TWOperation> pluckedString(const std::shared_ptr<TWOperation>& trigger,
                                                      const TWParameterRef& frequency,
                                                      const TWParameterRef& amplitude, double lowestFrequency);
    static std::shared_ptr<TWOperation> vocalTract(const TWParameterRef& frequency,
                                                   const TWParameterRef& tonguePosition,
                                                   const TWParameterRef& tongueDiameter,
                                                   const TWParameterRef& tenseness, const TWParameterRef& nasality);

    // Shaping the receiver.
    std::shared_ptr<TWOperation> triggeredWithEnvelope(const TWParameterRef& trigger, const TWParameterRef& attack,
                                                       const TWParameterRef& hold, const TWParameterRef& release);
    std::shared_ptr<TWOperation> gatedADSREnvelope(const TWParameterRef& gate, const TWParameterRef& attack,
                                                   const TWParameterRef& decay, const TWParameterRef& sustain,
                                                   const TWParameterRef& release);
    std::shared_ptr<TWOperation> portamento(const TWParameterRef& halfDuration);
    std::shared_ptr<TWOperation> count(const TWParameterRef& maximum, bool looping);
    /// The receiver is the starting value, written last.
    std::shared_ptr<TWOperation> increment(const TWParameterRef& on, const TWParameterRef& by,
                                           const TWParameterRef& minimum, const TWParameterRef& maximum);
    std::shared_ptr<TWOperation> scale(const TWParameterRef& minimum, const TWParameterRef& maximum);
    /// Copies the value into a parameter register and passes it on.
    std::shared_ptr<TWOperation> save(std::int64_t parameterIndex);

private:
    struct Tag {};

public:
    explicit TWOperation(Tag) {}
};

/// Two channels: the text leaves the left value pushed first and the right one on top.
class TWStereoOperation final : public TWComputedParameter,
                                public std::enable_shared_from_this<TWStereoOperation> {
public:
    std::vector<std::shared_ptr<TWParameter>> inputs;
    std::int64_t savedLocation = -1;
    std::vector<std::shared_ptr<TWOperation>> dependencies;
    std::string valueText;
    std::string module;
    std::string setupQuill;

    static std::shared_ptr<TWStereoOperation> make(std::string module, std::string setup,
                                                   std::vector<TWParameterRef> inputs);
    static std::shared_ptr<TWStereoOperation> literal(std::string text);
    /// Registers 14 and 15, the effect's input.
    static std::shared_ptr<TWStereoOperation>& input();

    std::vector<std::shared_ptr<TWOperation>> flattenedDependencies();
    std::string expressionText();
    /// Always begins with the table's header line.
    std::string programText();
    std::string description() override { return expressionText(); }
    /// The sum of both channels.
    std::shared_ptr<TWOperation> toMono() override;
    std::shared_ptr<TWStereoOperation> toStereo() override { return shared_from_this(); }
    std::shared_ptr<TWOperation> left();
    std::shared_ptr<TWOperation> right();

private:
    struct Tag {};

public:
    explicit TWStereoOperation(Tag) {}
};

std::shared_ptr<TWOperation> operator+(const TWParameterRef& a, const TWParameterRef& b);
std::shared_ptr<TWOperation> operator-(const TWParameterRef& a, const TWParameterRef& b);
std::shared_ptr<TWOperation> operator*(const TWParameterRef& a, const TWParameterRef& b);
std::shared_ptr<TWOperation> operator/(const TWParameterRef& a, const TWParameterRef& b);
std::shared_ptr<TWOperation> operator-(const TWParameterRef& a);
std::shared_ptr<TWStereoOperation> operator*(const std::shared_ptr<TWStereoOperation>& a, const TWParameterRef& b);
std::shared_ptr<TWStereoOperation> operator*(const TWParameterRef& a, const std::shared_ptr<TWStereoOperation>& b);
std::shared_ptr<TWStereoOperation> operator/(const std::shared_ptr<TWStereoOperation>& a, const TWParameterRef& b);
std::shared_ptr<TWStereoOperation> operator-(const std::shared_ptr<TWStereoOperation>& a);
std::shared_ptr<TWStereoOperation> operator+(const std::shared_ptr<TWStereoOperation>& a,
                                             const std::shared_ptr<TWStereoOperation>& b);
std::shared_ptr<TWStereoOperation> operator-(const std::shared_ptr<TWStereoOperation>& a,
                                             const std::shared_ptr<TWStereoOperation>& b);

/// A computed operand is written first (as one channel), whatever its place in the call. The
/// same-type overloads keep std::min and std::max, found through std::shared_ptr, out of the way.
std::shared_ptr<TWOperation> max(const TWParameterRef& a, const TWParameterRef& b);
std::shared_ptr<TWOperation> min(const TWParameterRef& a, const TWParameterRef& b);
template <std::derived_from<TWComputedParameter> T>
std::shared_ptr<TWOperation> max(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    return max(TWParameterRef(a), TWParameterRef(b));
}
template <std::derived_from<TWComputedParameter> T>
std::shared_ptr<TWOperation> min(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
    return min(TWParameterRef(a), TWParameterRef(b));
}
/// first × (1 − balance) + second × balance.
std::shared_ptr<TWOperation> mixer(const TWParameterRef& first, const TWParameterRef& second,
                                   const TWParameterRef& balance);
std::shared_ptr<TWOperation> abs(const std::shared_ptr<TWOperation>& value);
std::shared_ptr<TWOperation> floor(const std::shared_ptr<TWOperation>& value);
std::shared_ptr<TWOperation> fract(const std::shared_ptr<TWOperation>& value);
std::shared_ptr<TWOperation> log(const std::shared_ptr<TWOperation>& value);
std::shared_ptr<TWOperation> log10(const std::shared_ptr<TWOperation>& value);
std::shared_ptr<TWOperation> round(const std::shared_ptr<TWOperation>& value);
