#pragma once
// The platform's time-pitch unit as a node, made by its plain constructor: changes the playback
// speed and the pitch independently.
//
// Method: WSOLA (waveform-similarity overlap-add). Grains of about 46 ms, Hann-windowed, are
// laid at a synthesis hop of grain ÷ `overlap`; each grain reads the input at the pitch ratio
// 2^(pitch ÷ 1200) (cubic interpolation), and the analysis position advances by `rate` × hop.
// Each grain's position is moved within ±11 ms to where the input best matches (normalised
// cross-correlation over the channels' sum, the best lag refined between frames) the continuation
// of the grain before it, so periods line up, the overlap-add does not comb and the pitch is
// exact. The output is the windowed sum divided by the sum of the windows. `rate` changes the
// speed at unchanged pitch; `pitch` the pitch at unchanged duration; `overlap` the number of
// grains over each output frame (more is smoother and dearer).
//
// The unit pulls its input for its own frame count (about rate × the output's, in chunks of at
// most maximumFramesToRender, with an input sample time of its own that advances by what it
// pulled), so the branch feeding it renders only when it pulls (AudioNode::pullsInputOnDemand).
// It pulls the next grain's input and searches for its start a share at a time over the cycles
// before the grain, so every cycle renders about rate × its frames of the branch.
// Bypassed, it passes its input through unprocessed, frame for frame.
//
// Properties are set and read as floats on any thread and reach the render thread through
// atomics: a value outside its range is clamped (±inf to the nearer bound), NaN keeps the
// previous value.

#include <memory>

#include "Platform/AudioUnit/BuiltIn/BuiltInEffect.hpp"

namespace platform {

class AudioUnitTimePitch : public AudioUnitEffect {
public:
    /// 'aufc' / 'tmpt' / 'appl'; not registered.
    static ComponentDescription componentDescription();
    static std::shared_ptr<AudioUnitTimePitch> make();

    static constexpr float kMinimumRate = 1.0f / 32.0f;
    static constexpr float kMaximumRate = 32.0f;
    static constexpr float kMinimumPitch = -2400.0f;
    static constexpr float kMaximumPitch = 2400.0f;
    static constexpr float kMinimumOverlap = 3.0f;
    static constexpr float kMaximumOverlap = 32.0f;

    /// Playback-speed factor, 1/32 … 32; default 1.
    float rate() const;
    void setRate(float rate);
    /// Cents, −2400 … 2400; default 0.
    float pitch() const;
    void setPitch(float cents);
    /// Grains over each output frame, 3 … 32; default 8.
    float overlap() const;
    void setOverlap(float overlap);
    // bypass() / setBypass(): AudioUnitEffect's; not bypassed at first.
    /// Asks for a bypass once the sound the unit holds has been played (true), or cancels it:
    /// the unit goes on rendering until every output frame made from input that sounded has
    /// left it, then passes its input through, from the next cycle's first frame. Meant for an
    /// input that has gone silent (a source that ended): the output is then the same whenever
    /// the request came. A bypass set meanwhile applies at once.
    void setBypassAfterTail(bool value);
    bool bypassAfterTail() const;

protected:
    explicit AudioUnitTimePitch(std::shared_ptr<AudioUnit> unit);
    bool pullsInputOnDemand() const override { return true; }
};

} // namespace platform
