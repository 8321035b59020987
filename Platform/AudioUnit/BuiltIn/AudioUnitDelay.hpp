#pragma once
// The platform's delay effect as a node, made by its plain constructor: a delay line with
// feedback and a low-pass filter in the loop, mixed with the dry signal. Properties are set on
// any thread and reach the render thread without locks; values outside a range are clamped, NaN
// is ignored.

#include <memory>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

namespace platform {

class AudioUnitDelay : public AudioUnitEffect {
public:
    /// 'aufx' / 'dely' / 'appl'; not registered.
    static ComponentDescription componentDescription();
    static std::shared_ptr<AudioUnitDelay> make();

    /// Seconds, 0 … 2; default 1.
    float delayTime() const;
    void setDelayTime(float seconds);
    /// Percent, −100 … 100; default 50.
    float feedback() const;
    void setFeedback(float percent);
    /// Hz, 10 … 22050 (and below half the rate); default 15000.
    float lowPassCutoff() const;
    void setLowPassCutoff(float hertz);
    /// Percent, 0 … 100; default 50.
    float wetDryMix() const;
    void setWetDryMix(float percent);

protected:
    explicit AudioUnitDelay(std::shared_ptr<AudioUnit> unit);
};

} // namespace platform
