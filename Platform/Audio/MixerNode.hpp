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

#include <cmath>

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

    /// Grows to one past the highest input bus ever connected; a new mixer has 1.
    std::uint32_t numberOfInputs() const override;
    /// The lowest input bus without a connection.
    AudioNodeBus nextAvailableInputBus() const;

protected:
    MixerNode();
    /// Inputs are pulled without a copy, so the mixer needs no buffers of its own.
    bool reallocatesForFormatChanges() const override { return false; }
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;

private:
    std::atomic<float> outputVolume_{1.0f};
};

} // namespace platform
