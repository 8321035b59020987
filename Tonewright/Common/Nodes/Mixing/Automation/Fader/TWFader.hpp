#pragma once
// Stereo gain stage with stereo flip, mix-to-mono and sample-accurate automation: points added
// with addAutomationPoint reach the kernel as ramps at their frame, shaped by taper, skew and
// offset. The effect node recipe (TWEffectNode.hpp) over createFaderDSP, with these departures:
// no ramp duration, setters send every write (no equality check), start and stop go through the
// unit's shouldBypassEffect, and `gain` stores into both sides as it sends to them.
//
// Tree: 0 "leftGain", 1 "rightGain" (over TWFader::gainRange when the unit is built), 2 "taper",
// 3 "skew", 4 "offset", 5 "flipStereo", 6 "mixToMono".
//
// Threads: built and driven on the control thread; points cross to the render thread through the
// automation (TWParameterAutomation).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "Tonewright/Common/Nodes/Effects/TWEffectNode.hpp"

class TWParameterAutomation;
namespace platform {
struct AudioTimeStamp;
}

struct TWFaderTraits {
    static constexpr std::uint32_t subType = platform::fourCC("fder");
    static constexpr std::size_t parameterCount = 7;
    static constexpr tw::EffectLogSite logSite{"TWFader.cpp", "init(_:gain:taper:skew:offset:)", 178, 168};
    static TWDSPBase* createDSP(int channelCount, double sampleRate);
};

class TWFaderAudioUnit : public TWAudioUnitBase {
public:
    using TraitsType = TWFaderTraits;
    using TWAudioUnitBase::TWAudioUnitBase;

    TWDSPBase* initDSP(double sampleRate, std::uint32_t channelCount) override;
    bool canProcessInPlace() const override { return true; }

protected:
    /// The base's, then the seven parameters at their starting values.
    void initializeUnit() override;
};

class TWFader : public TWEffectNodeBase<TWFader, TWFaderAudioUnit> {
public:
    enum Address : std::uint64_t { leftGainAddress, rightGainAddress, taperAddress, skewAddress, offsetAddress,
                                   flipStereoAddress, mixToMonoAddress };

    /// The recipe's initializer; with a unit and tree it also makes the automation. NaN
    /// arguments keep the starting values (gain 1, taper 1, skew 0, offset 0).
    static std::shared_ptr<TWFader> make(std::shared_ptr<TWNode> input = nullptr, double gain = 1.0,
                                         double taper = 1.0, double skew = 0.0, double offset = 0.0);
    /// Logs "* { TWFader }".
    ~TWFader() override;

    /// The gain tree range of faders built from now on; 0 … 4 at first. A range with a NaN
    /// bound or a lower bound above the upper one is refused.
    static tw::ClosedRange<double> gainRange();
    static void setGainRange(tw::ClosedRange<double> range);

    // Every write reaches the unit (tree while set up, else by address); NaN is refused.
    double gain() const { return gain_; }
    void setGain(double value);
    double leftGain() const { return leftGain_; }
    void setLeftGain(double value) { setValue(leftGainAddress, value, leftGain_); }
    double rightGain() const { return rightGain_; }
    void setRightGain(double value) { setValue(rightGainAddress, value, rightGain_); }
    double taper() const { return taper_; }
    void setTaper(double value) { setValue(taperAddress, value, taper_); }
    double skew() const { return skew_; }
    void setSkew(double value) { setValue(skewAddress, value, skew_); }
    double offset() const { return offset_; }
    void setOffset(double value) { setValue(offsetAddress, value, offset_); }
    bool flipStereo() const { return flipStereo_; }
    void setFlipStereo(bool on);
    bool mixToMono() const { return mixToMono_; }
    void setMixToMono(bool on);
    /// 20 · log10(gain); setting it sets `gain` to 10^(dB / 20).
    double dB() const;
    void setDB(double value);

    /// The tree parameter at that address; null without a unit or tree.
    const std::shared_ptr<platform::Parameter>& parameter(std::size_t address) const { return parameters_.at(address); }

    /// Null without a tree, and after detach().
    TWParameterAutomation* parameterAutomation() const { return automation_.get(); }
    /// Adds the given shaping points (taper, skew, offset) and then a left and a right gain point,
    /// all at `at`. Without the gain parameters it logs "Param addresses aren't valid" and adds
    /// nothing; without an automation it adds nothing.
    void addAutomationPoint(double value, std::int64_t at, std::int64_t anchorTime, std::uint32_t rampDuration,
                            std::optional<double> taper = std::nullopt, std::optional<double> skew = std::nullopt,
                            std::optional<std::uint32_t> offset = std::nullopt);
    void startAutomation(std::optional<platform::AudioTimeStamp> at,
                         std::optional<platform::AudioTimeStamp> duration);
    void stopAutomation();

    /// The unit's bypass: start() clears it, stop() sets it; nothing without a unit.
    void start() override;
    void stop() override;

    /// Detaches as every node does, then drops the automation.
    void detach() override;

private:
    TWFader();
    void setValue(std::uint64_t address, double value, double& field);

    std::unique_ptr<TWParameterAutomation> automation_;
    std::array<std::shared_ptr<platform::Parameter>, TWFaderTraits::parameterCount> parameters_{};
    double gain_ = 1.0;
    double leftGain_ = 1.0;
    double rightGain_ = 1.0;
    double taper_ = 1.0;
    double skew_ = 0.0;
    double offset_ = 0.0;
    bool flipStereo_ = false;
    bool mixToMono_ = false;
};
