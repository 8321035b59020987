#pragma once
// Unison: up to three pitch-shifted copies of the input blended with it. Everything connected
// into the unison reaches `inputMixer`; each of three pitch shifters reads it and feeds a mixer of
// its own (`pitchMixers`, panned by the caller to spread the streams); `combinedShiftedSignals`
// sums those at volume `gain`; `dryWetMix` blends `inputMixer` (dry) with the sum (wet) and is the
// unison's output.
//
// The fields are set by the controller, which then calls updateStreams() and updateShifts(). All
// of it runs on control threads, except stereoAmount and detuneCents with updateShifts() and the
// pans, which the software LFOs also set on a rendering thread (the nodes' setters allow it).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWDryWetMixer;
class TWMixer;
class TWPitchShifter;

class UnisonType {
public:
    enum Value : int { two = 0, three = 1, four = 2, fourHyper = 3, fourBeast = 4 };
    static constexpr int caseCount = 5;

    constexpr UnisonType(Value value) : value_(value) {}
    /// Nothing for raw values outside 0…4.
    static constexpr std::optional<UnisonType> fromRawValue(std::int64_t rawValue) {
        if (rawValue < 0 || rawValue >= caseCount) return std::nullopt;
        return UnisonType(static_cast<Value>(rawValue));
    }
    static constexpr std::array<UnisonType, caseCount> allCases() { return {two, three, four, fourHyper, fourBeast}; }

    constexpr int rawValue() const { return value_; }
    constexpr Value value() const { return value_; }

    friend constexpr bool operator==(UnisonType, UnisonType) = default;

private:
    Value value_;
};

/// A field of the network that another thread may read or set while the control thread sets it:
/// read and written whole (relaxed), and it reads, assigns and copies like a plain `T`.
template <typename T>
class UnisonValue {
public:
    UnisonValue() noexcept : value_(T()) {}
    UnisonValue(T value) noexcept : value_(value) {}
    UnisonValue(const UnisonValue& other) noexcept : value_(other.load()) {}
    UnisonValue& operator=(const UnisonValue& other) noexcept { return *this = other.load(); }
    UnisonValue& operator=(T value) noexcept {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return load(); }
    T load() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

using UnisonSetting = UnisonValue<double>;

class Unison : public TWNode, public TWInput {
public:
    /// Builds the network: three shifters (shift 0, window 1024, crossfade 512) fed by
    /// `inputMixer`, their mixers, the sum at volume `gain`, the blend at 0.5; the type starts as
    /// `four`; then updateShifts() and the first numberOfStreams − 1 shifters run, the others are
    /// stopped (blend and gain stay as built).
    static std::shared_ptr<Unison> make(int numberOfStreams, double detuneCents, double gain);

    /// Every shifter's shift from `detuneCents` and `unisonType`, in multiples of the detune:
    /// two, three 1, −1.2, 1.4; four 1, −1.777, 2.554; fourHyper 0.8, 1.2, 1.4;
    /// fourBeast 0.8, −2.818, 2.818.
    void updateShifts();
    /// `numberOfStreams` from `isOn` and `unisonType` (1 when off, else 2, 3, 4, 4, 4), then
    /// applyStreams().
    void updateStreams();
    /// Runs the first numberOfStreams − 1 shifters and stops the others (a stopped shifter passes
    /// its input through), sets the blend to 1 / numberOfStreams (0 below two streams) and, for 1
    /// to 4 streams, `gain` to 1, 2.5, 5.05 or 9.09 and the sum's volume to it.
    void applyStreams();

    const std::vector<std::shared_ptr<TWPitchShifter>>& pitchShifters() const { return pitchShifters_; }
    const std::vector<std::shared_ptr<TWMixer>>& pitchMixers() const { return pitchMixers_; }
    const std::shared_ptr<TWMixer>& combinedShiftedSignals() const { return combinedShiftedSignals_; }
    const std::shared_ptr<TWDryWetMixer>& dryWetMix() const { return dryWetMix_; }
    const std::shared_ptr<TWMixer>& inputMixer() const { return inputMixer_; }

    /// `inputMixer`.
    std::shared_ptr<platform::AudioNode> inputNode() const override;
    /// `dryWetMix`'s output.
    std::shared_ptr<platform::AudioNode> outputNode() const override { return TWNode::outputNode(); }

    /// Read by the parameter tree from any thread.
    UnisonValue<bool> isOn = false;
    /// Stereo spread 0…1; the controller pans `pitchMixers` from it.
    UnisonSetting stereoAmount = 0;
    /// Base shift of the streams, in semitones.
    UnisonSetting detuneCents = 0;
    UnisonValue<UnisonType> unisonType{UnisonType::four};
    /// Voices counting the dry signal.
    int numberOfStreams = 1;
    /// Volume of `combinedShiftedSignals`.
    double gain = 1;

private:
    Unison(std::shared_ptr<TWMixer> inputMixer, std::vector<std::shared_ptr<TWPitchShifter>> pitchShifters,
           std::vector<std::shared_ptr<TWMixer>> pitchMixers, std::shared_ptr<TWMixer> combinedShiftedSignals,
           std::shared_ptr<TWDryWetMixer> dryWetMix);

    /// Runs the shifters below numberOfStreams − 1 and stops the others.
    void startStreams();

    std::shared_ptr<TWMixer> inputMixer_;
    std::vector<std::shared_ptr<TWPitchShifter>> pitchShifters_;
    std::vector<std::shared_ptr<TWMixer>> pitchMixers_;
    std::shared_ptr<TWMixer> combinedShiftedSignals_;
    std::shared_ptr<TWDryWetMixer> dryWetMix_;
};
