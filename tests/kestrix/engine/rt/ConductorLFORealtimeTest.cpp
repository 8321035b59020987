// The LFO destinations' apply steps on a rendering thread while the engine renders the instrument:
// every node setter they reach hands its value to the kernel without allocating or locking, and
// the kernels take the values up.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentEffectNodes.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Platform/Audio/RenderThread.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Mixing/DryWetMixer/TWDryWetMixer.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/engine/rt/RenderingConductorFixture.hpp"
#include "tests/support/RenderGuard.hpp"

namespace conductor_lfo_realtime_test {

class ConductorLFORealtime : public kxtest::RenderingConductorTest {
protected:
    static void applyOnARenderingThread(const std::vector<InstrumentParameter*>& controls,
                                        std::span<const float> positions);
};

TEST_F(ConductorLFORealtime, EveryDestinationOnARenderingThreadWhileTheUnitsAreSetUp) {
    ASSERT_TRUE(renderCycle());
    ASSERT_TRUE(instrument().delay->internalAU() && instrument().delay->internalAU()->isSetUp());

    const std::vector<InstrumentParameter*> controls = destinations();
    ASSERT_EQ(controls.size(), static_cast<std::size_t>(HalvorInstrument::lfoDestinationCount - 3));
    // Positions within each control's range, changing from round to round, with both ends.
    static constexpr float positions[] = {0.2f, 0.7f, 0.0f, 1.0f, 0.45f};

    // Second pass with the effects, links and modes switched on, so the steps' other branches run.
    static constexpr BaseParameter::Value switches[] = {
        BaseParameter::chorusEnable,   BaseParameter::crushEnable,          BaseParameter::delayEnable,
        BaseParameter::distortionEnable, BaseParameter::flangerEnable,      BaseParameter::phaserEnable,
        BaseParameter::ringModEnable,  BaseParameter::adsrLinkEnable,       BaseParameter::adsrFilterLinkEnable,
        BaseParameter::filterLinkEnable, BaseParameter::fmModeEnable,       BaseParameter::glideEnable,
        BaseParameter::monoEnable,     BaseParameter::lfo1HzEnable,         BaseParameter::lfo2HzEnable,
        BaseParameter::lfo3HzEnable,
    };
    for (const bool switchedOn : {false, true}) {
        if (switchedOn) {
            for (const BaseParameter::Value which : switches) {
                if (InstrumentParameter* control = conductor().control(which)) {
                    control->param()->setValue(control->param()->maxValue());
                }
            }
            kxtest::ConductorEnvironment::pump();
            ASSERT_TRUE(instrument().delay->isOn.load());
            ASSERT_TRUE(instrument().crusher->isOn.load());
        }
        SCOPED_TRACE(switchedOn ? "switched on" : "defaults");
        applyOnARenderingThread(controls, positions);
    }
}

/// Every control at each position (a fraction of its range), then hostile values, rendering a
/// cycle after each round, all on one rendering thread.
void ConductorLFORealtime::applyOnARenderingThread(const std::vector<InstrumentParameter*>& controls,
                                                   std::span<const float> positions) {
    kxtest::RenderGuard::expectClean();
    bool rendered = true;
    std::thread lfoThread([&] {
        const platform::RenderThreadScope rendering;
        for (const float position : positions) {
            for (InstrumentParameter* control : controls) {
                const platform::Parameter& parameter = *control->param();
                const float value = parameter.minValue() + position * (parameter.maxValue() - parameter.minValue());
                conductor().applyParameterChange(parameter, value);
            }
            rendered = renderCycle() && rendered;
        }
        // Hostile values take the same paths and leave the output finite.
        for (const float hostile : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
            for (InstrumentParameter* control : controls) conductor().applyParameterChange(*control->param(), hostile);
            rendered = renderCycle() && rendered;
        }
    });
    lfoThread.join();
    const kxtest::RenderGuardFindings findings = kxtest::RenderGuard::take();
    EXPECT_TRUE(findings.clean()) << findings.report;
    EXPECT_TRUE(rendered);
}

/// The values set on the rendering thread reach the kernels (with the steps' own scalings,
/// computed here) and a later change from the control thread still does.
TEST_F(ConductorLFORealtime, ValuesReachTheKernels) {
    ASSERT_TRUE(renderCycle());
    struct Case {
        BaseParameter destination;
        double scale; // linear range 0 … scale
        double (*read)(HalvorInstrument&);
    };
    const Case cases[] = {
        {BaseParameter::delayFeedback, 0.99,
         [](HalvorInstrument& i) { return double(i.delay->internalAU()->parameterWithAddress(1)); }},
        {BaseParameter::mainVolume, 1.5,
         [](HalvorInstrument& i) { return double(i.masterAttenuator->mixerAU()->outputVolume()); }},
        {BaseParameter::layerMix, 1.0,
         [](HalvorInstrument& i) { return double(i.core->oscBalancer()->input2Attentuator()->mixerAU()->outputVolume()); }},
    };
    for (const Case& c : cases) {
        const platform::Parameter& parameter = *conductor().control(c.destination)->param();
        ASSERT_EQ(parameter.minValue(), 0.0f);
        ASSERT_EQ(parameter.maxValue(), 1.0f);
        for (const float value : {0.3f, 0.8f}) {
            std::thread lfoThread([&] {
                const platform::RenderThreadScope rendering;
                conductor().applyParameterChange(parameter, value);
                renderCycle();
            });
            lfoThread.join();
            EXPECT_NEAR(c.read(instrument()), c.scale * value, 1e-5) << c.destination.key() << " " << value;
        }
        // Back on the control thread, through the tree.
        conductor().applyParameterChange(parameter, 0.5f);
        ASSERT_TRUE(renderCycle());
        EXPECT_NEAR(c.read(instrument()), c.scale * 0.5, 1e-5) << c.destination.key();
    }
    kxtest::RenderGuard::expectClean();
}

} // namespace conductor_lfo_realtime_test
