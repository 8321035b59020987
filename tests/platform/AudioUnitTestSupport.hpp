/*
 * Drives a single render of an audio unit from a test and leaves the result where the test can
 * check it. renderUnit stamps the call, has Buffers rebuild its buffer list and hands both to the
 * unit; the test then reads Buffers::samples. ConstantInput can serve as the pull block, giving
 * the unit a known level to work on.
 */
#pragma once
// Helpers for the audio-unit tests: descriptions, a recording unit made directly, and render
// calls with buffers the test owns.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/RecordingUnit.hpp"

namespace kxtest {

inline platform::ComponentDescription testDescription(std::string_view subtype,
                                                      std::uint32_t type = platform::ComponentType::Effect) {
    return {type, platform::fourCC(subtype), platform::fourCC("KxTs"), platform::ComponentFlag::SandboxSafe, 0};
}

inline std::shared_ptr<platform::RecordingUnit> recordingUnit(platform::RecordingUnit::Configuration configuration = {}) {
    return platform::AudioUnit::make<platform::RecordingUnit>(testDescription("rcdr"), 0, configuration);
}

/// Non-interleaved float buffers owned by the test.
struct Buffers {
    Buffers(std::uint32_t channels, std::uint32_t frames, float fill = 0)
        : samples(channels, std::vector<float>(frames, fill)) {}

    // Rebuilds the list on each call, because a render may leave other pointers or byte sizes in
    // it. Two channels of 512 frames give two one-channel buffers of 2048 bytes each. The pointers
    // lead into samples, so resizing a channel calls for a new list.
    platform::AudioBufferList& list() {
        list_.numberBuffers = static_cast<std::uint32_t>(samples.size());
        for (std::size_t c = 0; c < samples.size(); ++c) {
            list_.buffers[c] = {1, static_cast<std::uint32_t>(samples[c].size() * sizeof(float)), samples[c].data()};
        }
        return list_;
    }

    std::vector<std::vector<float>> samples;

private:
    platform::AudioBufferList list_;
};

/// A pull-input block that fills every buffer with `value` (pointing null buffers at its own
/// storage) and counts its calls.
struct ConstantInput {
    // A copy has its own calls and storage; a test that reads calls afterwards must pass a block
    // that refers to the original object.
    explicit ConstantInput(float fill, std::uint32_t maximumFrames = 4096) : value(fill), storage(maximumFrames, fill) {}

    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                  platform::AudioNodeBus, platform::AudioBufferList& data) {
        ++calls;
        for (std::uint32_t c = 0; c < data.numberBuffers; ++c) {
            // Null buffers share the one storage, which works because each channel gets the same
            // value. Here frames must not exceed maximumFrames.
            if (!data.buffers[c].data) data.buffers[c].data = storage.data();
            auto* samples = static_cast<float*>(data.buffers[c].data);
            for (std::uint32_t i = 0; i < frames; ++i) samples[i] = value;
            data.buffers[c].dataByteSize = frames * static_cast<std::uint32_t>(sizeof(float));
        }
        return status;
    }

    float value;
    std::vector<float> storage;
    int calls = 0;
    // Returned after the buffers are filled, so a nonzero status still comes with data and a
    // counted call.
    platform::OSStatus status = 0;
};

inline platform::AudioTimeStamp stampAt(double sampleTime) {
    platform::AudioTimeStamp stamp;
    stamp.sampleTime = sampleTime;
    stamp.flags = platform::TimeStampFlag::SampleTimeValid;
    return stamp;
}

/// One render call of `frames` frames at `sampleTime` into `output`.
inline platform::OSStatus renderUnit(platform::AudioUnit& unit, double sampleTime, std::uint32_t frames,
                                     Buffers& output, const platform::RenderPullInputBlock& pull = {},
                                     platform::RenderActionFlags* flagsOut = nullptr) {
    platform::RenderActionFlags flags = 0;
    const platform::OSStatus status = unit.render(flags, stampAt(sampleTime), frames, 0, output.list(), pull);
    // Copied out whatever the status, so the flags of a failed render can be checked too.
    if (flagsOut != nullptr) *flagsOut = flags;
    return status;
}

} // namespace kxtest
