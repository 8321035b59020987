// Learned controllers changed on one thread while a rendering thread asks for them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "tests/support/RenderGuard.hpp"

namespace instrument_parameter_concurrency_test {

TEST(InstrumentParameterConcurrency, LookUpsOnTheRenderThreadWhileMIDILearnChangesTheList) {
    InstrumentParameter control(BaseParameter::cutoff, 1);
    control.setMidiControllers({1});
    std::atomic<bool> done{false};
    std::atomic<int> wrongAnswers{0};

    std::thread render([&] {
        const kxtest::RenderThread rendering;
        int wrong = 0;
        while (!done.load()) {
            // 1 stays learned throughout, 200 comes and goes, 99 is never learned.
            if (!control.hasMidiController(1)) ++wrong;
            (void)control.hasMidiController(200);
            if (control.hasMidiController(99)) ++wrong;
        }
        // Counted in a local and published once, so the look-up loop shares nothing but the done
        // flag and the control itself with the writer.
        wrongAnswers.store(wrong);
    });
    // The list goes {1}, {1, 200}, {1, 200, 7}, {1} in each round, so both replacing and appending
    // run against the reader. 1 is in each of these lists: a look-up that misses it saw a
    // half-made one.
    for (int i = 0; i < 2000; ++i) {
        control.setMidiControllers({1, 200});
        control.addMidiController(7);
        control.setMidiControllers({1});
    }
    done.store(true);
    render.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(control.midiControllers(), (std::vector<std::uint8_t>{1}));
}

} // namespace instrument_parameter_concurrency_test
