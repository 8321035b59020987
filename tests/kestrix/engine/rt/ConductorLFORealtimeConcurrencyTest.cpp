// The LFO destinations set from two threads at once while the engine renders: the control thread
// through the controls' tree parameters, a rendering thread through the LFOs' entry. The node
// setters both reach share only atomics (ThreadSanitizer watches), and the output stays finite.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_lfo_realtime_concurrency_test {

class ConductorLFORealtimeConcurrency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env = new kxtest::ConductorEnvironment();
        TWManager::setOutput(env->conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kxtest::kMaximumFrames);
    }
    static void TearDownTestSuite() {
        buffer.reset();
        engine.reset();
        delete env;
        env = nullptr;
    }

    static inline kxtest::ConductorEnvironment* env = nullptr;
    static inline std::shared_ptr<platform::AudioEngine> engine;
    static inline std::shared_ptr<platform::PCMBuffer> buffer;
};

TEST_F(ConductorLFORealtimeConcurrency, TreeChangesWhileARenderingThreadAppliesLFOValues) {
    Conductor& conductor = *env->conductor;
    std::vector<InstrumentParameter*> controls;
    for (const BaseParameter destination : HalvorInstrument::lfoDestinationList()) {
        if (InstrumentParameter* control = conductor.control(destination)) controls.push_back(control);
    }
    ASSERT_FALSE(controls.empty());
    // With the effects and envelope links on, so the steps' other branches run as well.
    for (const BaseParameter which : {BaseParameter::chorusEnable, BaseParameter::crushEnable,
                                      BaseParameter::delayEnable, BaseParameter::distortionEnable,
                                      BaseParameter::flangerEnable, BaseParameter::phaserEnable,
                                      BaseParameter::ringModEnable, BaseParameter::adsrLinkEnable,
                                      BaseParameter::adsrFilterLinkEnable, BaseParameter::filterLinkEnable}) {
        if (InstrumentParameter* control = conductor.control(which)) control->param()->setValue(1);
    }
    kxtest::ConductorEnvironment::pump();

    kxtest::RenderGuard::expectClean();
    std::atomic<bool> finite{true};
    std::atomic<bool> rendered{true};
    std::thread lfoThread([&] {
        const platform::RenderThreadScope rendering;
        for (int round = 0; round < 6; ++round) {
            const float position = (round % 3) / 2.0f; // 0, 0.5, 1
            for (InstrumentParameter* control : controls) {
                const platform::Parameter& parameter = *control->param();
                conductor.applyParameterChange(
                    parameter, parameter.minValue() + position * (parameter.maxValue() - parameter.minValue()));
            }
            if (engine->renderOffline(256, *buffer) != platform::ManualRenderingStatus::Success) {
                rendered.store(false);
                continue;
            }
            for (std::uint32_t c = 0; c < 2; ++c) {
                for (std::uint32_t i = 0; i < 256; ++i) {
                    if (!std::isfinite(buffer->floatChannelData()[c][i])) finite.store(false);
                }
            }
        }
    });
    for (int round = 0; round < 3; ++round) {
        const float position = 0.25f + 0.25f * static_cast<float>(round);
        for (InstrumentParameter* control : controls) {
            const std::shared_ptr<platform::Parameter>& parameter = control->param();
            parameter->setValue(parameter->minValue() + position * (parameter->maxValue() - parameter->minValue()));
        }
    }
    lfoThread.join();
    kxtest::ConductorEnvironment::pump();

    const kxtest::RenderGuardFindings findings = kxtest::RenderGuard::take();
    EXPECT_TRUE(findings.clean()) << findings.report;
    EXPECT_TRUE(rendered.load());
    EXPECT_TRUE(finite.load());
}

} // namespace conductor_lfo_realtime_concurrency_test
