/*
 * Turns a listener position, set from other threads, into a pair of stereo gains and applies them
 * to a mono mix of the input. Position writers and readers share a sequence count: a write holds
 * it odd, and a reader rejects what it read if the count was odd or has changed. Each render block
 * makes one attempt to read the position, derives target gains from it and lets the remaining
 * distance to them decay sample by sample. Allocation and reset only clear the primed flag, so the
 * next block starts directly on its target.
 */
#include "Platform/Audio/EnvironmentNode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

namespace platform {

namespace {

// The per-sample step of a one-pole glide with the node's time constant at that rate.
double environmentSmoothing(double sampleRate) {
    // The negated comparison also catches NaN, for which `sampleRate <= 0` would be false.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate)) sampleRate = 44100;
    // At 44100 Hz the time constant spans 220.5 samples, giving a step of about 0.0045; after that
    // many samples about 37% of a gain change is left.
    return 1.0 - std::exp(-1.0 / (EnvironmentNode::kSmoothingTime * sampleRate));
}

float environmentCoordinate(float value, float previous) {
    // std::clamp would let NaN through, since its comparisons are false for it; infinities do end
    // at the limits.
    if (std::isnan(value)) return previous;
    return std::clamp(value, -EnvironmentNode::kMaximumCoordinate, EnvironmentNode::kMaximumCoordinate);
}

} // namespace

std::shared_ptr<EnvironmentNode> EnvironmentNode::make() {
    return std::shared_ptr<EnvironmentNode>(new EnvironmentNode());
}

EnvironmentNode::EnvironmentNode() : AudioNode(1, 1), smoothing_(environmentSmoothing(44100)) {}

bool EnvironmentNode::readListenerPosition(Position& position) const noexcept {
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) return false;
    position = {x_.load(std::memory_order_acquire), y_.load(std::memory_order_acquire),
                z_.load(std::memory_order_acquire)};
    // Relaxed is enough here: the acquire loads above keep this load after them, and seeing a
    // newer coordinate also makes its writer's odd count visible, so a mixed triple fails the
    // comparison.
    return sequence_.load(std::memory_order_relaxed) == before;
}

EnvironmentNode::Position EnvironmentNode::listenerPosition() const {
    Position position;
    while (!readListenerPosition(position)) std::this_thread::yield();
    return position;
}

void EnvironmentNode::setListenerPosition(const Position& position) {
    // Writers take the count from even to odd; a second writer waits for the first to finish.
    std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
    for (;;) {
        if (sequence & 1u) {
            std::this_thread::yield();
            sequence = sequence_.load(std::memory_order_relaxed);
            continue;
        }
        // A failed exchange reloads `sequence`, so the next pass checks its parity again before
        // trying.
        if (sequence_.compare_exchange_weak(sequence, sequence + 1, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            break;
        }
    }
    // Field stores release, so the odd count cannot become visible after them.
    x_.store(environmentCoordinate(position[0], x_.load(std::memory_order_relaxed)), std::memory_order_release);
    y_.store(environmentCoordinate(position[1], y_.load(std::memory_order_relaxed)), std::memory_order_release);
    z_.store(environmentCoordinate(position[2], z_.load(std::memory_order_relaxed)), std::memory_order_release);
    // `sequence` still holds the even count from before the write, so adding 2 closes the write
    // and publishes the triple.
    sequence_.store(sequence + 2, std::memory_order_release);
}

// A finished write adds 2 and the division drops the odd step of one under way: a count of 5 gives
// 2.
std::uint64_t EnvironmentNode::listenerPositionWrites() const { return sequence_.load(std::memory_order_acquire) / 2; }

std::array<float, 2> EnvironmentNode::gains(const Position& listener) {
    // The source relative to the listener; double keeps the squares of the limits finite.
    double r[3];
    for (int i = 0; i < 3; ++i) {
        const float c = std::isnan(listener[i]) ? 0.0f : std::clamp(listener[i], -kMaximumCoordinate, kMaximumCoordinate);
        r[i] = -static_cast<double>(c);
    }
    const double distance = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double gain = 1.0 / std::max(distance, 1.0);
    // With the listener on the source the division would be 0/0, so the direction counts as
    // centred.
    const double lateral = distance > 0 ? std::clamp(r[0] / distance, -1.0, 1.0) : 0.0;
    // Listener (3, 0, 4) gives r = (-3, 0, -4), distance 5, gain 0.2 and lateral -0.6; theta is
    // then 0.1π and the gains are about {0.19, 0.06}.
    const double theta = (lateral + 1) * std::numbers::pi / 4;
    return {static_cast<float>(gain * std::cos(theta)), static_cast<float>(gain * std::sin(theta))};
}

void EnvironmentNode::allocateRenderResources(std::uint32_t) {
    smoothing_.store(environmentSmoothing(outputFormat(0).sampleRate()), std::memory_order_relaxed);
    primed_.store(false, std::memory_order_relaxed);
}

void EnvironmentNode::resetRendering() { primed_.store(false, std::memory_order_relaxed); }

std::array<float, 2> EnvironmentNode::targetGains() noexcept {
    Position position;
    // A read that collides with a write falls back to the previous target, so the render thread
    // does not wait; a later block picks up the new position.
    return readListenerPosition(position) ? gains(position) : target_;
}

OSStatus EnvironmentNode::render(RenderActionFlags& flags, const AudioTimeStamp& timeStamp, std::uint32_t frames,
                                 AudioNodeBus, AudioBufferList& output, const RenderPull& pull) {
    // The glide keeps the distance of the gains from the target, which decays by `keep` per
    // sample (a gain stepped towards the target would stall a few ulps short of it).
    const std::array<float, 2> target = targetGains();
    if (!primed_.load(std::memory_order_relaxed)) {
        glide_ = {0.0f, 0.0f};
        primed_.store(true, std::memory_order_relaxed);
    } else if (target != target_) {
        // Rebasing keeps the audible gain unchanged at the switch: settled at 0.5 with a new
        // target of 1.0, the distance becomes -0.5, and 1.0 - 0.5 is still 0.5.
        glide_ = {target_[0] + glide_[0] - target[0], target_[1] + glide_[1] - target[1]};
    }
    target_ = target;
    const std::uint32_t outputs = output.numberBuffers;
    if (outputs == 0) return RenderStatus::NoErr;

    RenderActionFlags inputFlags = 0;
    const AudioNode* source = nullptr;
    const AudioBufferList* input = pull.read(inputFlags, timeStamp, frames, 0, source);
    const std::uint32_t inputs = input ? input->numberBuffers : 0;
    if (inputs == 0 || (inputFlags & RenderAction::OutputIsSilence)) {
        for (std::uint32_t c = 0; c < outputs; ++c) std::memset(output.channel(c), 0, frames * sizeof(float));
        // Nothing is heard during silence, so the glide is dropped and sound resumes on the target
        // gains.
        glide_ = {0.0f, 0.0f};
        flags |= RenderAction::OutputIsSilence;
        return RenderStatus::NoErr;
    }

    const float keep = static_cast<float>(1.0 - smoothing_.load(std::memory_order_relaxed));
    const float share = 1.0f / static_cast<float>(inputs);
    const auto monoAt = [&](std::uint32_t i) {
        float mono = input->channel(0)[i];
        if (inputs > 1) {
            for (std::uint32_t k = 1; k < inputs; ++k) mono += input->channel(k)[i];
            mono *= share;
        }
        return mono;
    };
    float* left = output.channel(0);
    std::array<float, 2> distance = glide_;
    if (outputs == 1) {
        // A mono output takes the distance factor: the length of the stereo pair.
        for (std::uint32_t i = 0; i < frames; ++i) {
            distance[0] *= keep;
            distance[1] *= keep;
            const float l = target[0] + distance[0], r = target[1] + distance[1];
            left[i] = std::sqrt(l * l + r * r) * monoAt(i);
        }
    } else {
        float* right = output.channel(1);
        // Exact zero is reachable because the end of a block snaps tiny distances to it; a settled
        // mono input then needs no decay or mixing per sample.
        if (distance[0] == 0 && distance[1] == 0 && inputs == 1) {
            const float* in = input->channel(0);
            for (std::uint32_t i = 0; i < frames; ++i) {
                left[i] = target[0] * in[i];
                right[i] = target[1] * in[i];
            }
        } else {
            for (std::uint32_t i = 0; i < frames; ++i) {
                distance[0] *= keep;
                distance[1] *= keep;
                const float mono = monoAt(i);
                left[i] = (target[0] + distance[0]) * mono;
                right[i] = (target[1] + distance[1]) * mono;
            }
        }
        for (std::uint32_t c = 2; c < outputs; ++c) std::memset(output.channel(c), 0, frames * sizeof(float));
    }
    // Close enough to land (−140 dB): the glide ends before it reaches denormals.
    for (int side = 0; side < 2; ++side) {
        // Sides land separately, and the stored distance is where the next block resumes the
        // glide.
        glide_[side] = std::fabs(distance[side]) < 1e-7f ? 0.0f : distance[side];
    }
    return RenderStatus::NoErr;
}

} // namespace platform
