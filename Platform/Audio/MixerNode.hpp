#pragma once
// Sums its connected inputs, each scaled by the source node's volume and placed by its pan,
// into one output, scaled by the output volume. Pan is a linear balance on channels 0 and 1:
// −1 silences the right channel, +1 the left, 0 leaves both at unity.
//
// Channel counts: a mono input feeds every output channel; into a mono output, an input's
// channels are averaged (pan does not apply); otherwise input channel k feeds output channel k,
// and channels without a partner are dropped or left silent.
//
// Rates: a mixer made with RateConversion::converts converts each input whose connection rate
// differs from its output's (libsamplerate, one converter per such input made at allocation) and
// pulls its inputs on demand, the converted ones for as many frames as the conversion needs, on
// a sample clock of their own at their rate. A plain mixer converts nothing: rates are labels.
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
#include <memory>
#include <vector>

#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class MixerNode : public AudioNode {
public:
    static constexpr float kMaxGain = 1048576.0f;

    enum class RateConversion { none, converts };

    static std::shared_ptr<MixerNode> make(RateConversion conversion = RateConversion::none);
    ~MixerNode() override;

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

    bool convertsRates() const { return converts_; }

protected:
    explicit MixerNode(RateConversion conversion = RateConversion::none);
    /// Inputs are pulled without a copy, so a plain mixer needs no buffers of its own; a
    /// converting one sizes its converters to the input formats.
    bool reallocatesForFormatChanges() const override { return converts_; }
    bool pullsInputOnDemand() const override { return converts_; }
    /// Works out the ramp's frames at the rendered rate; the first render starts at the volume.
    /// A converting mixer makes a converter for each input at another rate.
    void allocateRenderResources(std::uint32_t maximumFrames) override;
    void deallocateRenderResources() override;
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;

private:
    struct RateInput;

    /// Render thread: `frames` frames of the converted input into its own list; null when
    /// nothing could be made.
    const AudioBufferList* readConverted(RateInput& input, AudioNodeBus bus, const AudioTimeStamp& timeStamp,
                                         std::uint32_t frames, const RenderPull& pull, const AudioNode*& source) noexcept;
    /// The ramp's frames at the rate of the output bus.
    void updateRampFrames();
    /// The gain `step` frames into the glide (its target from rampLength_ on).
    float rampGain(std::uint32_t step) const noexcept;

    const bool converts_;
    // Indexed by input bus; null where no conversion is needed. Made at allocation.
    std::vector<std::unique_ptr<RateInput>> rateInputs_;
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
