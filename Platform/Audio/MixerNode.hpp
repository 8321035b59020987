#pragma once
// Sums its connected inputs, each scaled by the source node's volume and placed by its pan,
// into one output, scaled by the output volume. Pan is a linear balance on channels 0 and 1:
// −1 silences the right channel, +1 the left, 0 leaves both at unity.
//
// Channel counts: a mono input feeds every output channel; into a mono output, an input's
// channels are averaged (pan does not apply); otherwise input channel k feeds output channel k,
// and channels without a partner are dropped or left silent. No rate conversion happens.
//
// Gains: the setters ignore NaN; the render limits the output volume, each source volume and
// their product to ±kMaxGain (2^20, about 120 dB), so that an infinite volume stays finite and
// never meets a silent sample as ∞ × 0.
//
// Output volume ramp: off by default (a new volume applies from the next render's first frame).
// With a ramp duration set, the render glides from the gain it rendered last to a new output
// volume along an S-curve over that many seconds of frames, so a volume change makes no step in
// the output.

#include <atomic>
#include <cmath>
#include <cstdint>

#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class MixerNode : public AudioNode {
public:
    static constexpr float kMaxGain = 1048576.0f;

    static std::shared_ptr<MixerNode> make();

    std::string name() const override { return "AVAudioMixerNode"; }

    /// A NaN is ignored: the volume stays as it was.
    float outputVolume() const { return outputVolume_.load(std::memory_order_relaxed); }
    void setOutputVolume(float volume) {
        if (!std::isnan(volume)) outputVolume_.store(volume, std::memory_order_relaxed);
    }

    /// Seconds over which the render glides to a new output volume; 0 (the default) applies it at
    /// once. Negative, NaN and infinite durations are taken as 0. Not for the render thread.
    double outputVolumeRampDuration() const { return rampDuration_.load(std::memory_order_relaxed); }
    void setOutputVolumeRampDuration(double seconds);

    /// Grows to one past the highest input bus ever connected; a new mixer has 1.
    std::uint32_t numberOfInputs() const override;
    /// The lowest input bus without a connection.
    AudioNodeBus nextAvailableInputBus() const;

protected:
    MixerNode();
    /// Inputs are pulled without a copy, so the mixer needs no buffers of its own.
    bool reallocatesForFormatChanges() const override { return false; }
    /// Works out the ramp's frames at the rendered rate; the first render starts at the volume.
    void allocateRenderResources(std::uint32_t maximumFrames) override;
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;

private:
    /// The ramp's frames at the rate of the output bus.
    void updateRampFrames();
    /// The gain `step` frames into the glide (its target from rampLength_ on).
    float rampGain(std::uint32_t step) const noexcept;

    std::atomic<float> outputVolume_{1.0f};
    std::atomic<double> rampDuration_{0};
    std::atomic<std::uint32_t> rampFrames_{0};
    // Render thread only (reset by allocation, which never runs during a render): the gain the
    // last render ended at, and the glide from `rampFrom_` to `rampTarget_` over `rampLength_`
    // frames, `rampDone_` of them rendered.
    bool hasRendered_ = false;
    float renderedGain_ = 1.0f;
    float rampFrom_ = 1.0f;
    float rampTarget_ = 1.0f;
    std::uint32_t rampLength_ = 0;
    std::uint32_t rampDone_ = 0;
};

} // namespace platform
