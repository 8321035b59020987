// The system sampler loading while its render thread plays: instruments are handed over between
// cycles, the render thread allocates and locks nothing, and the last load is what plays.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/sampler/SystemSamplerRender.hpp"
#include "tests/tonewright/sampler/TempFolder.hpp"

namespace system_sampler_concurrency_test {

using samplertest::SystemSamplerRenderer;

class SystemSamplerConcurrency : public samplertest::TempFolderTest {};

TEST_F(SystemSamplerConcurrency, LoadsWhileRenderingAreTakenUpBetweenCycles) {
    std::vector<float> sine(44100);
    // One second at 44100 Hz holds exactly 440 periods, so the file ends where a period would
    // begin again.
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 44100));
    const auto file = folder_ / "a.wav";
    ASSERT_TRUE(kxtest::writeWav(file, {sine}, 44100, 24));

    auto unit = platform::AudioUnit::make<platform::SystemSamplerUnit>(platform::SystemSamplerUnit::kDescription, 0);
    SystemSamplerRenderer renderer(*unit);
    // The two threads of the test share these three atomics; finite starts true and is only ever
    // cleared.
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::atomic<bool> finite{true};
    std::thread render([&] {
        while (!stop.load()) {
            // The keys run from 48 to 71 and round again, so each cycle starts another note while
            // the loads go on.
            renderer.send(0x90, static_cast<std::uint8_t>(48 + cycles.load() % 24), 100);
            const auto out = renderer.render(512);
            for (const auto& channel : out)
                for (const float x : channel)
                    if (!std::isfinite(x)) finite = false;
            cycles.fetch_add(1);
        }
    });
    // The rounds use programs 0, 8 and 16, and each ends by loading the sine file, which is
    // therefore the last instrument loaded.
    for (int round = 0; round < 3; ++round) {
        unit->loadSoundBankInstrument(samplertest::kTimGM6mb, static_cast<std::uint8_t>(round * 8), 121, 0);
        unit->setGlobalTuning(static_cast<float>(round * 10));
        unit->setMasterGain(static_cast<float>(-round));
        unit->loadAudioFiles({file});
        unit->reset();
    }
    // Let the render thread take the last load up before it stops.
    const int seen = cycles.load();
    while (cycles.load() < seen + 4) std::this_thread::yield();
    // Of the four cycles waited for, the first may have begun before the count was read; the
    // others began after the last load.
    stop = true;
    // From here on the renderer belongs to this thread alone.
    render.join();
    EXPECT_TRUE(finite);

    // The last round left a tuning of 20 and a gain of -2, and the tuning would shift the pitch
    // measured below.
    unit->setGlobalTuning(0);
    unit->setMasterGain(0);
    // Controller 123 is MIDI's all notes off, sent because the render thread never released its
    // notes.
    renderer.send(0xB0, 123, 0);
    renderer.render(512);
    renderer.send(0x90, 60, 127);
    // The first 4800 frames are left out of the measurement, which takes the 16384 after them. Key
    // 60 has to give the file's own 440 Hz within a cent, so a sound bank instrument still in
    // place would show.
    const auto out = renderer.render(4800 + 16384);
    EXPECT_NEAR(samplertest::cents(kxtest::peakFrequency(out[0], 4800, 16384, samplertest::kSystemSamplerRate), 440.0),
                0.0, 1.0);
}

} // namespace system_sampler_concurrency_test
