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
#include "tests/kestrix/engine/rt/RenderingConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_lfo_realtime_concurrency_test {

class ConductorLFORealtimeConcurrency : public kxtest::RenderingConductorTest {};

TEST_F(ConductorLFORealtimeConcurrency, TreeChangesWhileARenderingThreadAppliesLFOValues) {
    Conductor& conductor = RenderingConductorTest::conductor();
    const std::vector<InstrumentParameter*> controls = destinations();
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
    std::thread lfoThread([&] {
        const platform::RenderThreadScope rendering;
        for (int round = 0; round < 6; ++round) {
            const float position = (round % 3) / 2.0f; // 0, 0.5, 1
            for (InstrumentParameter* control : controls) {
                const platform::Parameter& parameter = *control->param();
                conductor.applyParameterChange(
                    parameter, parameter.minValue() + position * (parameter.maxValue() - parameter.minValue()));
            }
            if (!renderCycle()) finite.store(false);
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
    EXPECT_TRUE(finite.load());
}

} // namespace conductor_lfo_realtime_concurrency_test
