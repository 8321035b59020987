#pragma once
// A suite-wide conductor whose instrument is the engine's output, rendered offline, so its units
// are set up; the LFO destinations that have a control, and one checked render cycle.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Effects/Filters/DCBlock/TWDCBlock.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"

namespace kxtest {

class RenderingConductorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        env = new ConductorEnvironment();
        TWManager::setOutput(env->conductor->instrument->finalDCBlock);
        TWManager::start();
        engine = TWManager::engine();
        buffer = platform::PCMBuffer::make(TWSettings::audioFormat(), kMaximumFrames);
    }
    static void TearDownTestSuite() {
        buffer.reset();
        engine.reset();
        delete env;
        env = nullptr;
    }

    static Conductor& conductor() { return *env->conductor; }
    static HalvorInstrument& instrument() { return *env->conductor->instrument; }

    /// The controls of the LFO destinations that have one (all but empty, highPassRez and bandPassWidth).
    static std::vector<InstrumentParameter*> destinations() {
        std::vector<InstrumentParameter*> controls;
        for (const BaseParameter destination : HalvorInstrument::lfoDestinationList()) {
            if (InstrumentParameter* control = conductor().control(destination)) controls.push_back(control);
        }
        return controls;
    }

    /// A 256-frame cycle; false when it failed or produced a sample that is not finite.
    static bool renderCycle() {
        if (engine->renderOffline(256, *buffer) != platform::ManualRenderingStatus::Success) return false;
        bool finite = true;
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t i = 0; i < 256; ++i) finite = finite && std::isfinite(buffer->floatChannelData()[c][i]);
        }
        return finite;
    }

    static inline ConductorEnvironment* env = nullptr;
    static inline std::shared_ptr<platform::AudioEngine> engine;
    static inline std::shared_ptr<platform::PCMBuffer> buffer;
};

} // namespace kxtest
