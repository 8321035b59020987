#pragma once
// A note played from the keyboard on the running conductor's engine (offline, 48 kHz) and
// measured on the summed channels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Platform/Audio/AudioBuffer.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"

namespace kxtest {

struct KeyboardNote {
    double rms = 0;   // over the measured stretch
    double pitch = 0; // the spectrum's peak there; 0 when silent
    bool finite = true;
};

/// 512 frames of lead-in, the note from 0.1 s for 0.68 s (measured), then its release; every
/// render under the render-thread guard.
inline KeyboardNote playKeyboardNote(Conductor& conductor, std::uint8_t note) {
    constexpr double kRate = 48000;
    constexpr std::size_t kBegin = 4800, kMeasured = 32768;
    const auto buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kMaximumFrames);
    const auto engine = TWManager::engine();
    std::vector<float> out;
    KeyboardNote heard;
    const auto render = [&](std::size_t frames) {
        for (std::size_t done = 0; done < frames; done += 256) {
            {
                const RenderThread guard;
                EXPECT_EQ(engine->renderOffline(256, *buffer), platform::ManualRenderingStatus::Success);
            }
            const float* const* channels = buffer->floatChannelData();
            for (std::uint32_t i = 0; i < 256; ++i) {
                heard.finite = heard.finite && std::isfinite(channels[0][i]) && std::isfinite(channels[1][i]);
                out.push_back(channels[0][i] + channels[1][i]);
            }
        }
    };
    render(512);
    out.clear();
    conductor.keyboardNoteOn(note, 100, 0, 0);
    ConductorEnvironment::pump();
    render(kBegin + kMeasured);
    conductor.stopNote(note, 0);
    render(4800);
    ConductorEnvironment::pump();
    double energy = 0;
    for (std::size_t i = kBegin; i < kBegin + kMeasured; ++i) energy += double(out[i]) * out[i];
    heard.rms = std::sqrt(energy / kMeasured);
    if (heard.rms > 0) heard.pitch = peakFrequency(out, kBegin, kMeasured, kRate);
    return heard;
}

} // namespace kxtest
