/*
 * Renders a built-in unit on one thread while the test's thread keeps writing its parameters and
 * reading its read-outs. The two sides share the unit and two atomics: one tells the renderer that
 * the last writes are done, the other brings back whether a non-finite sample was seen. The
 * parameters are compared with their defaults only after the renderer has been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "tests/platform/builtin/BuiltInUnitTestSupport.hpp"

namespace builtin_unit_concurrency_test {

using namespace builtin_unit_test_support;
namespace BuiltIn = platform::BuiltInEffects;

// A control thread sets every parameter (hostile values among them) and reads the read-outs while
// the render thread renders: no data race, every sample finite, and the last values stay.
TEST(BuiltInUnitConcurrencyTest, ParametersChangeWhileTheUnitRenders) {
    const std::uint32_t subTypes[] = {BuiltIn::HighPassFilter, BuiltIn::LowPassFilter,   BuiltIn::HighShelfFilter,
                                      BuiltIn::LowShelfFilter, BuiltIn::DynamicsProcessor, BuiltIn::PeakLimiter};
    const float values[] = {-1e30f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1e30f, 3, -7, 100, 0.01f};
    const Channels input = sine(997, 0.9, 64.0 / 44100);
    for (const std::uint32_t subType : subTypes) {
        SCOPED_TRACE(platform::fourCCText(subType));
        const auto unit = allocatedUnit(subType, 44100, 2, 64);
        auto* builtIn = dynamic_cast<platform::BuiltInEffectUnit*>(unit.get());
        // Must stay ahead of the thread's start: a failed ASSERT returns from the test, and
        // destroying a std::thread that is still joinable ends the process.
        ASSERT_NE(builtIn, nullptr);

        std::atomic<bool> controlDone{false};
        std::atomic<bool> allFinite{true};
        std::thread renderer([&] {
            kxtest::Buffers output(2, 64);
            SignalPull pull{&input};
            int cyclesAfterControl = 0;
            while (cyclesAfterControl < 4) {
                // The acquire pairs with the release store below, so the four cycles counted here
                // start after the final defaults were written.
                if (controlDone.load(std::memory_order_acquire)) ++cyclesAfterControl;
                const kxtest::RenderThread rendering;
                platform::RenderActionFlags flags = 0;
                unit->render(flags, kxtest::stampAt(0), 64, 0, output.list(), pull);
                for (const auto& channel : output.samples) {
                    for (const float sample : channel) {
                        // Relaxed order is enough because the flag only goes from true to false
                        // and is read after join().
                        if (!std::isfinite(sample)) allFinite.store(false, std::memory_order_relaxed);
                    }
                }
            }
        });
        float readBack = 0;
        for (int round = 0; round < 200; ++round) {
            for (const platform::BuiltInParameter& p : builtIn->parameters()) {
                if (p.readOnly) {
                    platform::AudioUnitParameters::get(*unit, p.id, platform::AudioUnitScopeID::Global, 0, readBack);
                } else {
                    // The parameter's id shifts the index, so parameters with neighbouring ids get
                    // different values in the same round; 200 rounds over 8 values give each
                    // parameter every value 25 times.
                    platform::AudioUnitParameters::set(*unit, p.id, platform::AudioUnitScopeID::Global, 0,
                                                       values[(round + p.id) % std::size(values)], 0);
                }
            }
        }
        for (const platform::BuiltInParameter& p : builtIn->parameters()) {
            if (!p.readOnly) setParameter(*unit, p.id, p.defaultValue);
        }
        controlDone.store(true, std::memory_order_release);
        renderer.join();
        EXPECT_TRUE(allFinite.load());
        for (const platform::BuiltInParameter& p : builtIn->parameters()) {
            if (!p.readOnly) {
                EXPECT_EQ(parameter(*unit, p.id), p.defaultValue) << "parameter " << p.id;
            }
        }
    }
}

} // namespace builtin_unit_concurrency_test
