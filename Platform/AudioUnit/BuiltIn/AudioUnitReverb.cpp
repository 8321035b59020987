/*
 * Runs a reverb network with one of 13 fixed room settings and exposes it as an engine node. The
 * node stores the chosen room's index in the unit, where an atomic carries it to the render side.
 * Each process() call looks the index up, configures the network from that row and renders with
 * the current mix, so a new preset takes effect at the next cycle.
 */
#include "Platform/AudioUnit/BuiltIn/AudioUnitReverb.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>

#include "Platform/AudioUnit/BuiltIn/ReverbNetwork.hpp"

namespace platform {

namespace {

constexpr AudioUnitParameterID kAudioUnitReverbWetDryMix = 0;

// The rooms: shortest and longest line (s), decay at 0 Hz and at Nyquist (s), wet level (dB).
struct AudioUnitReverbRoom {
    float minimumDelay;
    float maximumDelay;
    float decayAtZero;
    float decayAtNyquist;
    float level;
};

// Indexed by the value of AudioUnitReverbPreset, so the rows must keep the enum's order: preset 8
// reads the Cathedral row. A missing row would still compile, leaving zeros at the end.
constexpr std::array<AudioUnitReverbRoom, 13> kAudioUnitReverbRooms{{
    {0.005f, 0.020f, 0.4f, 0.2f, 0.0f},   // SmallRoom
    {0.008f, 0.035f, 0.8f, 0.4f, -1.0f},  // MediumRoom
    {0.012f, 0.050f, 1.2f, 0.6f, -2.0f},  // LargeRoom
    {0.015f, 0.070f, 1.8f, 0.9f, -3.0f},  // MediumHall
    {0.020f, 0.090f, 2.5f, 1.2f, -4.0f},  // LargeHall
    {0.004f, 0.025f, 1.5f, 1.2f, -3.0f},  // Plate
    {0.010f, 0.040f, 1.2f, 0.8f, -2.0f},  // MediumChamber
    {0.014f, 0.060f, 1.8f, 1.1f, -3.0f},  // LargeChamber
    {0.030f, 0.150f, 5.0f, 2.5f, -7.0f},  // Cathedral
    {0.012f, 0.055f, 1.0f, 0.35f, -2.0f}, // LargeRoom2
    {0.015f, 0.065f, 1.6f, 0.6f, -3.0f},  // MediumHall2
    {0.016f, 0.075f, 2.0f, 1.2f, -3.5f},  // MediumHall3
    {0.022f, 0.100f, 3.0f, 1.0f, -4.5f},  // LargeHall2
}};

// Handed to the network in prepare(), whichever room is loaded, so that presets can change later
// without another prepare(). It has to cover the largest maximumDelay in the table, now 0.150.
constexpr double kAudioUnitReverbLongest = 0.2; // seconds, the longest line of any room

class AudioUnitReverbEffect : public BuiltInEffectUnit {
public:
    AudioUnitReverbEffect(const ComponentDescription& description, std::uint32_t options)
        : BuiltInEffectUnit(description, options, {{kAudioUnitReverbWetDryMix, 0, 100, 100}}) {}

    // Does not check the index; loadFactoryPreset() does so beforehand. Relaxed order is enough
    // because the index stands alone: the table it points into is constant.
    void loadRoom(std::int32_t room) { room_.store(room, std::memory_order_relaxed); }
    std::int32_t room() const { return room_.load(std::memory_order_relaxed); }

protected:
    void prepare(double sampleRate, std::uint32_t channels, std::uint32_t maximumFrames) override {
        reverb_.prepare(sampleRate, channels, maximumFrames, kAudioUnitReverbLongest);
    }

    void clearState() noexcept override { reverb_.clear(); }

    void process(const float* const* input, float* const* output, std::uint32_t channels,
                 std::uint32_t frames) noexcept override {
        // Read once per cycle, so the settings and the seed belong to the same room even if
        // another thread loads a preset meanwhile.
        const std::int32_t room = this->room();
        const AudioUnitReverbRoom& settings = kAudioUnitReverbRooms[static_cast<std::size_t>(room)];
        ReverbNetwork::Settings network;
        network.minimumDelay = settings.minimumDelay;
        network.maximumDelay = settings.maximumDelay;
        network.decayAtZero = settings.decayAtZero;
        network.decayAtNyquist = settings.decayAtNyquist;
        // Gives each room a seed of its own, from 1 to 13; MediumHall gets 4.
        network.seed = static_cast<std::uint32_t>(room) + 1;
        reverb_.configure(network);
        // The mix goes from percent to a fraction and the room's level from decibels to a gain:
        // MediumHall's -3 dB becomes about 0.708.
        reverb_.process(input, output, channels, frames, parameterValue(kAudioUnitReverbWetDryMix) * 0.01f,
                        std::pow(10.0f, settings.level / 20.0f));
    }

private:
    std::atomic<std::int32_t> room_{static_cast<std::int32_t>(AudioUnitReverbPreset::MediumHall)};
    ReverbNetworkChannels reverb_;
};

// The unchecked cast holds because make() builds the node around an AudioUnitReverbEffect.
AudioUnitReverbEffect& audioUnitReverbUnitOf(const AudioUnitEffect& effect) {
    return static_cast<AudioUnitReverbEffect&>(effect.audioUnit());
}

} // namespace

ComponentDescription AudioUnitReverb::componentDescription() {
    return BuiltInEffects::description(fourCC("rvb1"));
}

std::shared_ptr<AudioUnitReverb> AudioUnitReverb::make() {
    auto unit = AudioUnit::make<AudioUnitReverbEffect>(componentDescription(), 0);
    return std::shared_ptr<AudioUnitReverb>(new AudioUnitReverb(std::move(unit)));
}

AudioUnitReverb::AudioUnitReverb(std::shared_ptr<AudioUnit> unit) : AudioUnitEffect(std::move(unit)) {}

float AudioUnitReverb::wetDryMix() const {
    float value = 0;
    audioUnitReverbUnitOf(*this).getParameter(kAudioUnitReverbWetDryMix, value);
    return value;
}

void AudioUnitReverb::setWetDryMix(float percent) {
    audioUnitReverbUnitOf(*this).setParameter(kAudioUnitReverbWetDryMix, percent);
}

void AudioUnitReverb::loadFactoryPreset(AudioUnitReverbPreset preset) {
    const auto room = static_cast<std::int32_t>(preset);
    // An enum can hold a value cast from any integer, so -1 or 13 is dropped here and the room
    // already loaded stays. This check keeps the table lookup in process() within bounds.
    if (room < 0 || room >= static_cast<std::int32_t>(kAudioUnitReverbRooms.size())) return;
    audioUnitReverbUnitOf(*this).loadRoom(room);
}

AudioUnitReverbPreset AudioUnitReverb::currentFactoryPreset() const {
    // Reports the room last loaded, even if no cycle has rendered with it yet.
    return static_cast<AudioUnitReverbPreset>(audioUnitReverbUnitOf(*this).room());
}

} // namespace platform
