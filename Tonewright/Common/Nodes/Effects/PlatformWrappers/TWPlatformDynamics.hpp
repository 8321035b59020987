#pragma once
// The platform's dynamics processor ('dcmp') as a compressor, an expander and a full dynamics
// processor, and its peak limiter ('lmtr'), each in the dry/wet network of
// TWPlatformEffectWrapper. Thresholds, head room and gains are in decibels, durations in
// seconds. The initializer's values are stored and sent unclamped (the unit limits them); the
// setters clamp to the ranges below. detach() removes every node of the wrapper, its input
// mixer included.
//
// Dynamics processor parameters: 0 threshold, 1 head room, 2 expansion ratio, 3 expansion
// threshold, 4 attack, 5 release, 6 master gain; read-outs 1000 compression amount, 2000 input
// amplitude, 3000 output amplitude. Peak limiter: 0 attack, 1 decay, 2 pre-gain.

#include <memory>

#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Nodes/Effects/PlatformWrappers/TWPlatformEffectWrapper.hpp"

/// The read-outs the three dynamics-processor wrappers share: asked of the unit at each call,
/// 0 when it refuses.
class TWPlatformDynamicsProcessorWrapper : public TWPlatformEffectWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("dcmp"), platform::fourCC("appl"), 0, 0};

    double compressionAmount() const;
    double inputAmplitude() const;
    double outputAmplitude() const;

protected:
    explicit TWPlatformDynamicsProcessorWrapper(const std::shared_ptr<TWNode>& input)
        : TWPlatformEffectWrapper(input, ComponentDescription) {}
};

class TWCompressor final : public TWPlatformDynamicsProcessorWrapper {
public:
    static constexpr double defaultThreshold = -20;
    static constexpr tw::ClosedRange<double> thresholdRange{-40, 20};
    static constexpr double defaultHeadRoom = 5;
    static constexpr tw::ClosedRange<double> headRoomRange{0.1, 40};
    static constexpr double defaultAttackDuration = 0.001;
    static constexpr tw::ClosedRange<double> attackDurationRange{0.0001, 0.2};
    static constexpr double defaultReleaseDuration = 0.05;
    static constexpr tw::ClosedRange<double> releaseDurationRange{0.01, 3};
    static constexpr double defaultMasterGain = 0;
    static constexpr tw::ClosedRange<double> masterGainRange{-40, 40};

    /// Sends parameters 0, 1, 4, 5, 6.
    static std::shared_ptr<TWCompressor> make(const std::shared_ptr<TWNode>& input = nullptr,
                                              double threshold = defaultThreshold, double headRoom = defaultHeadRoom,
                                              double attackDuration = defaultAttackDuration,
                                              double releaseDuration = defaultReleaseDuration,
                                              double masterGain = defaultMasterGain);

    double threshold() const { return threshold_; }
    void setThreshold(double value);
    double headRoom() const { return headRoom_; }
    void setHeadRoom(double value);
    double attackDuration() const { return attackDuration_; }
    void setAttackDuration(double value);
    double releaseDuration() const { return releaseDuration_; }
    void setReleaseDuration(double value);
    double masterGain() const { return masterGain_; }
    void setMasterGain(double value);

private:
    explicit TWCompressor(const std::shared_ptr<TWNode>& input) : TWPlatformDynamicsProcessorWrapper(input) {}

    double threshold_ = defaultThreshold;
    double headRoom_ = defaultHeadRoom;
    double attackDuration_ = defaultAttackDuration;
    double releaseDuration_ = defaultReleaseDuration;
    double masterGain_ = defaultMasterGain;
};

class TWExpander final : public TWPlatformDynamicsProcessorWrapper {
public:
    static constexpr double defaultExpansionRatio = 2;
    static constexpr tw::ClosedRange<double> expansionRatioRange{1, 50};
    static constexpr double defaultExpansionThreshold = 2;
    static constexpr tw::ClosedRange<double> expansionThresholdRange{1, 50};
    static constexpr double defaultAttackDuration = 0.001;
    static constexpr tw::ClosedRange<double> attackDurationRange{0.0001, 0.2};
    static constexpr double defaultReleaseDuration = 0.05;
    static constexpr tw::ClosedRange<double> releaseDurationRange{0.01, 3};
    static constexpr double defaultMasterGain = 0;
    static constexpr tw::ClosedRange<double> masterGainRange{-40, 40};

    /// Sends parameters 2, 3, 4, 5, 6. threshold, headRoom and the three read-out arguments are
    /// accepted and ignored.
    static std::shared_ptr<TWExpander> make(const std::shared_ptr<TWNode>& input = nullptr, double threshold = -20,
                                            double headRoom = 5, double expansionRatio = defaultExpansionRatio,
                                            double expansionThreshold = defaultExpansionThreshold,
                                            double attackDuration = defaultAttackDuration,
                                            double releaseDuration = defaultReleaseDuration,
                                            double masterGain = defaultMasterGain, double compressionAmount = 0,
                                            double inputAmplitude = 0, double outputAmplitude = 0);

    double expansionRatio() const { return expansionRatio_; }
    void setExpansionRatio(double value);
    double expansionThreshold() const { return expansionThreshold_; }
    void setExpansionThreshold(double value);
    double attackDuration() const { return attackDuration_; }
    void setAttackDuration(double value);
    double releaseDuration() const { return releaseDuration_; }
    void setReleaseDuration(double value);
    double masterGain() const { return masterGain_; }
    void setMasterGain(double value);

private:
    explicit TWExpander(const std::shared_ptr<TWNode>& input) : TWPlatformDynamicsProcessorWrapper(input) {}

    double expansionRatio_ = defaultExpansionRatio;
    double expansionThreshold_ = defaultExpansionThreshold;
    double attackDuration_ = defaultAttackDuration;
    double releaseDuration_ = defaultReleaseDuration;
    double masterGain_ = defaultMasterGain;
};

class TWDynamicsProcessor final : public TWPlatformDynamicsProcessorWrapper {
public:
    static constexpr double defaultThreshold = -20;
    static constexpr tw::ClosedRange<double> thresholdRange{-100, 20};
    static constexpr double defaultHeadRoom = 5;
    static constexpr tw::ClosedRange<double> headRoomRange{0.1, 40};
    static constexpr double defaultExpansionRatio = 2;
    static constexpr tw::ClosedRange<double> expansionRatioRange{1, 50};
    static constexpr double defaultExpansionThreshold = 0;
    static constexpr tw::ClosedRange<double> expansionThresholdRange{-120, 0};
    static constexpr double defaultAttackDuration = 0.001;
    static constexpr tw::ClosedRange<double> attackDurationRange{0.001, 0.3};
    static constexpr double defaultReleaseDuration = 0.05;
    static constexpr tw::ClosedRange<double> releaseDurationRange{0.01, 3};
    static constexpr double defaultMasterGain = 0;
    static constexpr tw::ClosedRange<double> masterGainRange{-40, 40};

    /// Sends parameters 0 … 6 in order; the three read-out arguments are accepted and ignored.
    static std::shared_ptr<TWDynamicsProcessor> make(
        const std::shared_ptr<TWNode>& input = nullptr, double threshold = defaultThreshold,
        double headRoom = defaultHeadRoom, double expansionRatio = defaultExpansionRatio,
        double expansionThreshold = defaultExpansionThreshold, double attackDuration = defaultAttackDuration,
        double releaseDuration = defaultReleaseDuration, double masterGain = defaultMasterGain,
        double compressionAmount = 0, double inputAmplitude = 0, double outputAmplitude = 0);

    double threshold() const { return threshold_; }
    void setThreshold(double value);
    double headRoom() const { return headRoom_; }
    void setHeadRoom(double value);
    double expansionRatio() const { return expansionRatio_; }
    void setExpansionRatio(double value);
    double expansionThreshold() const { return expansionThreshold_; }
    void setExpansionThreshold(double value);
    double attackDuration() const { return attackDuration_; }
    void setAttackDuration(double value);
    double releaseDuration() const { return releaseDuration_; }
    void setReleaseDuration(double value);
    double masterGain() const { return masterGain_; }
    void setMasterGain(double value);

private:
    explicit TWDynamicsProcessor(const std::shared_ptr<TWNode>& input) : TWPlatformDynamicsProcessorWrapper(input) {}

    double threshold_ = defaultThreshold;
    double headRoom_ = defaultHeadRoom;
    double expansionRatio_ = defaultExpansionRatio;
    double expansionThreshold_ = defaultExpansionThreshold;
    double attackDuration_ = defaultAttackDuration;
    double releaseDuration_ = defaultReleaseDuration;
    double masterGain_ = defaultMasterGain;
};

class TWPeakLimiter final : public TWPlatformEffectWrapper {
public:
    static constexpr platform::ComponentDescription ComponentDescription{
        platform::ComponentType::Effect, platform::fourCC("lmtr"), platform::fourCC("appl"), 0, 0};
    static constexpr double defaultAttackDuration = 0.012;
    static constexpr tw::ClosedRange<double> attackDurationRange{0.001, 0.03};
    static constexpr double defaultDecayDuration = 0.024;
    static constexpr tw::ClosedRange<double> decayDurationRange{0.001, 0.06};
    static constexpr double defaultPreGain = 0;
    static constexpr tw::ClosedRange<double> preGainRange{-40, 40};

    /// Sends parameters 0, 1, 2.
    static std::shared_ptr<TWPeakLimiter> make(const std::shared_ptr<TWNode>& input = nullptr,
                                               double attackDuration = defaultAttackDuration,
                                               double decayDuration = defaultDecayDuration,
                                               double preGain = defaultPreGain);

    double attackDuration() const { return attackDuration_; }
    void setAttackDuration(double value);
    double decayDuration() const { return decayDuration_; }
    void setDecayDuration(double value);
    double preGain() const { return preGain_; }
    void setPreGain(double value);

private:
    explicit TWPeakLimiter(const std::shared_ptr<TWNode>& input)
        : TWPlatformEffectWrapper(input, ComponentDescription) {}

    double attackDuration_ = defaultAttackDuration;
    double decayDuration_ = defaultDecayDuration;
    double preGain_ = defaultPreGain;
};
