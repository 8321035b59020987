#pragma once
// The platform's varispeed unit as a node, made by its plain constructor: plays its input at
// `rate` times the speed, so the pitch moves by × rate and the duration by ÷ rate.
//
// The input is resampled by libsamplerate (medium-quality sinc, state made at allocation), which
// the unit feeds by pulling its input for its own frame count: about rate × the output's, in
// chunks of at most maximumFramesToRender, with an input sample time of its own that advances by
// what it pulled; the branch feeding it renders only when it pulls (AudioNode::pullsInputOnDemand).
// Its input's ring holds up to two converter chunks pulled ahead, topped up every cycle by what
// the cycle consumes on average (rate × the frames, the fraction carried; a little more while the
// ring is short of a chunk, less when it is full), so the branch renders the same amount every
// cycle rather than a chunk at a time.
// A rate change glides across the next cycle (no reset, no click).
//
// The rate is set and read as a float on any thread and reaches the render thread through an
// atomic: clamped to 0.25 … 4 (±inf to the nearer bound), NaN keeps the previous value.

#include <memory>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

namespace platform {

class AudioUnitVarispeed : public AudioUnitEffect {
public:
    /// 'aufc' / 'vari' / 'appl'; not registered.
    static ComponentDescription componentDescription();
    static std::shared_ptr<AudioUnitVarispeed> make();

    static constexpr float kMinimumRate = 0.25f;
    static constexpr float kMaximumRate = 4.0f;

    /// Playback-speed factor, 0.25 … 4; default 1.
    float rate() const;
    void setRate(float rate);

protected:
    explicit AudioUnitVarispeed(std::shared_ptr<AudioUnit> unit);
    bool pullsInputOnDemand() const override { return true; }
};

} // namespace platform
