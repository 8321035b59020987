// The software LFOs while the note path works from another thread: new notes, arming, snapback
// flags and destination changes (with the first destination look-ups racing the render thread's)
// while buffers render. Checked by ThreadSanitizer and the render-thread guard.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_lfo_concurrency_test {

TEST(ConductorLFOConcurrency, NotePathFlagsAndDestinationsChangeWhileBuffersRender) {
    kxtest::ConductorEnvironment env;
    Conductor& c = *env.conductor;
    HalvorInstrument& in = *c.instrument;
    c.isMostlyLoaded.store(true);
    c.isPresetLoaded.store(true);
    in.lfoData->lfo1Rate.store(2);
    in.lfoData->lfo1Waveform.store(4);
    in.lfoData->lfo2Rate.store(1);
    in.lfo1Dest1Param.store(BaseParameter::layer1PWM);
    in.lfo2Dest1Param.store(BaseParameter::layer2PWM);
    in.lfoData->isLFO1Enabled.store(true);
    in.lfoData->isLFO2Enabled.store(true);
    in.lfo2Mode.store(LFOMode::Oneshot);
    c.lfo2Retrigger.store(true);

    std::atomic<bool> done{false};
    std::thread render([&] {
        const kxtest::RenderThread rendering;
        for (int k = 0; k < 400; ++k) c.updateLFOs(k * 0.03);
        done.store(true);
    });
    std::thread notes([&] {
        for (int i = 0; !done.load(); ++i) {
            static_cast<void>(c.lfoDestParameter(1 + i % 3, 1 + i % 2));
            c.lfoNewNote.store(true);
            c.isLFOArmed.store(i % 2 == 0);
            in.isLFO1SnapbackEnabled.store(i % 3 == 0);
            in.lfo1Dest2Param.store(i % 2 == 0 ? BaseParameter::layer2Pan : BaseParameter::empty);
            std::this_thread::yield();
        }
    });
    render.join();
    notes.join();
    kxtest::ConductorEnvironment::pump();
    EXPECT_EQ(c.lfoDestParameter(1, 1), &c.layer1PWMControl);
    const double phase = c.lfo1Phase.load();
    EXPECT_TRUE(phase >= 0 && phase < 1);
}

} // namespace conductor_lfo_concurrency_test
