#pragma once
// Offline renders of the table-reading filter-synth units at 44100 Hz, stereo, and wave tables
// built in the test from their formulas.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/AudioUnit/AudioUnit.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "SynthTestSupport.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KX_SYNTH_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KX_SYNTH_TEST_SANITIZED 1
#endif
#endif
#ifdef KX_SYNTH_TEST_SANITIZED
// Declared by <sanitizer/allocator_interface.h>, which GCC does not ship.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace filter_synth_note_state_test {

/// The bytes the program's live heap blocks hold: the sanitizer's count, or the C library's
/// (blocks in use in its arenas and those it maps alone, which the arenas' count leaves out).
inline std::size_t heapBytesInUse() {
#ifdef KX_SYNTH_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

/// One cycle of sin(2π · harmonic · i / size).
inline std::vector<float> harmonicTable(int harmonic, std::size_t size = 4096) {
    std::vector<float> points(size);
    for (std::size_t i = 0; i < size; ++i) {
        points[i] = static_cast<float>(std::sin(2 * std::numbers::pi * harmonic * static_cast<double>(i) /
                                                static_cast<double>(size)));
    }
    return points;
}

/// A filter-synth unit made as its node's registration makes it, rendered in calls of at most
/// `block` frames (the unit's render marks the render thread).
template <class Unit>
class TableSynth {
public:
    TableSynth() : unit(platform::AudioUnit::make<Unit>(platform::ComponentDescription{}, 0)) {}

    auto& kernel() const { return unit->kernel(); }

    void allocate(std::uint32_t maximumFrames = 4096) {
        unit->setMaximumFramesToRender(maximumFrames);
        unit->allocateRenderResources();
    }

    kxtest::Stereo render(std::uint32_t frames, std::uint32_t block = 512) {
        kxtest::Stereo out;
        std::vector<float> left(block), right(block);
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min(block, frames - done);
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            list.buffers[0] = {1, n * 4, left.data()};
            list.buffers[1] = {1, n * 4, right.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp stamp;
            stamp.sampleTime = sampleTime;
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(unit->render(flags, stamp, n, 0, list, {}), 0);
            out.left.insert(out.left.end(), left.begin(), left.begin() + n);
            out.right.insert(out.right.end(), right.begin(), right.begin() + n);
            sampleTime += n;
            done += n;
        }
        return out;
    }

    /// Wide open filter, quick envelopes, full sustain.
    void openFilter() const {
        unit->setFilterCutoffFrequency(22050);
        unit->setFilterResonance(0);
        unit->setAttackDuration(0.001f);
        unit->setDecayDuration(0.001f);
        unit->setSustainLevel(1);
        unit->setReleaseDuration(0.01f);
    }

    std::shared_ptr<Unit> unit;
    double sampleTime = 0;
};

inline bool allFinite(const std::vector<float>& samples) {
    for (float s : samples) {
        if (!std::isfinite(s)) return false;
    }
    return true;
}

} // namespace filter_synth_note_state_test
