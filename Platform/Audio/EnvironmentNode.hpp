#pragma once
// Places a mono source around a listener and renders it in stereo. The source stays at the
// origin; moving the listener moves the source the other way: the source sits at
// r = −listenerPosition relative to the listener.
//
// Axes: x to the listener's right, y up, z towards the listener's back (the listener faces −z).
// Units are metres.
//
// Distance law: inverse distance with a reference distance of 1 m, gain = 1 / max(|r|, 1); a
// source within 1 m plays at unity, one 2 m away at half, 4 m away at a quarter.
//
// Left/right placement: equal-power by the lateral share of the direction, p = r.x / |r|
// (0 at the listener itself): left = gain · cos θ, right = gain · sin θ with
// θ = (p + 1) · π / 4. A source straight ahead, above or behind is centred at 1/√2 on each side;
// one on the +x axis is heard on the right only, on the −x axis on the left only.
//
// Input: any channel count, averaged to mono. Output: the law on channels 0 and 1; a mono output
// gets the distance gain alone; further channels are silent.
//
// The listener position is set on any thread and reaches the render thread through atomics,
// read as one consistent triple. A NaN component keeps its previous value; components are
// limited to ±kMaximumCoordinate. Gains glide to each new position with a 5 ms one-pole smoother,
// so a jump does not click.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/Audio/AudioNode.hpp"

namespace platform {

class EnvironmentNode : public AudioNode {
public:
    /// Metres; a coordinate beyond it is limited to it (the gain there is 1e-6, −120 dB).
    static constexpr float kMaximumCoordinate = 1.0e6f;
    /// Seconds of the gain smoother's time constant.
    static constexpr double kSmoothingTime = 0.005;

    using Position = std::array<float, 3>;

    static std::shared_ptr<EnvironmentNode> make();

    std::string name() const override { return "AVAudioEnvironmentNode"; }

    /// (0, 0, 0) when made.
    Position listenerPosition() const;
    void setListenerPosition(const Position& position);
    /// How many times the listener position has been written.
    std::uint64_t listenerPositionWrites() const;

    /// The law above for a listener position: {left, right} gains (the mono gain is their
    /// distance factor). Any thread.
    static std::array<float, 2> gains(const Position& listener);

protected:
    EnvironmentNode();
    /// Takes the output's rate for the glide (a format change allocates again).
    void allocateRenderResources(std::uint32_t maximumFrames) override;
    void resetRendering() override;
    OSStatus render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                    AudioNodeBus outputBus, AudioBufferList& output, const RenderPull& pull) override;

private:
    // One consistent triple; false while a write is under way or when one came in between.
    bool readListenerPosition(Position& position) const noexcept;
    // Render thread: the gains of the last consistent position (kept while a write is under way).
    std::array<float, 2> targetGains() noexcept;

    // Written under an odd count, which is even again once the triple is whole.
    std::atomic<std::uint64_t> sequence_{0};
    std::atomic<float> x_{0.0f};
    std::atomic<float> y_{0.0f};
    std::atomic<float> z_{0.0f};
    std::atomic<double> smoothing_{0.0};

    // Render thread only.
    std::array<float, 2> target_{};
    std::array<float, 2> glide_{};
    std::atomic<bool> primed_{false};
};

} // namespace platform
