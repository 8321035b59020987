// The generator kernels driven through a generator audio unit: who sounds without start, exact
// silence while stopped, one sample on every channel, parameter limits and hostile values, ramps
// stepped every 8 frames, table frequencies, the wave-table hand-over, triggers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"
#include "Tonewright/Native/Kernels/TWNoiseDSP.hpp"
#include "Tonewright/Native/Kernels/TWOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhaseDistortionOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPhysicalModelDSP.hpp"
#include "Tonewright/Native/DSP/sp_bar.h"
#include "Tonewright/Native/DSP/sp_base.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/DSP/sp_voc.h"
#include "tests/support/RenderGuard.hpp"

namespace generator_kernel_test {

using Factory = TWDSPBase* (*)(int, double);

constexpr std::uint32_t kBlock = 512;

class FactoryUnit : public TWGeneratorAudioUnitBase {
public:
    FactoryUnit(const platform::ComponentDescription& description, std::uint32_t options, Factory factory)
        : TWGeneratorAudioUnitBase(description, options), factory_(factory) {}
    TWDSPBase* initDSP(double rate, std::uint32_t channels) override {
        return factory_(static_cast<int>(channels), rate);
    }

private:
    Factory factory_;
};

/// A generator unit over one kernel, allocated, rendering stereo blocks in sample-time order.
struct Rig {
    explicit Rig(Factory factory) {
        unit = platform::AudioUnit::make<FactoryUnit>(platform::ComponentDescription{}, 0, factory);
        unit->allocateRenderResources();
    }
    TWDSPBase& kernel() const { return *unit->kernel(); }

    /// One block; the channels start out as 7 so that every sample written shows.
    std::vector<std::vector<float>> render(std::uint32_t frames = kBlock) {
        kxtest::Channels out(2, frames, 7.0f);
        platform::RenderActionFlags flags = 0;
        {
            const kxtest::RenderThread rendering;
            EXPECT_EQ(unit->render(flags, kxtest::stampAt(sampleTime), frames, 0, out.list,
                                   platform::RenderPullInputBlock{}),
                      0);
        }
        sampleTime += frames;
        return out.samples;
    }
    /// Channel 0 of `blocks` blocks, each checked to carry the same samples on channel 1.
    std::vector<float> mono(std::uint32_t blocks) {
        std::vector<float> all;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const auto block = render();
            EXPECT_EQ(block[0], block[1]) << "the same sample on every channel";
            all.insert(all.end(), block[0].begin(), block[0].end());
        }
        return all;
    }
    /// One cycle of sin(2π · cycles · i / size) into a table of `size` entries.
    void sineTable(std::uint32_t size, int cycles = 1) {
        unit->setupWaveform(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            const double x = 2 * std::numbers::pi * cycles * double(i) / double(size);
            unit->setWaveformValue(static_cast<float>(std::sin(x)), i);
        }
    }
    /// Allocation again: the kernel's init takes up the newest table.
    void reallocate() { unit->allocateRenderResources(); }

    std::shared_ptr<FactoryUnit> unit;
    double sampleTime = 0;
};

/// Frequency from the rising zero crossings (interpolated) of a signal at 44.1 kHz.
double crossingFrequency(const std::vector<float>& x) {
    double first = -1;
    double last = -1;
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0;
    return 44100.0 * double(count - 1) / (last - first);
}

double peak(const std::vector<float>& x) {
    double m = 0;
    for (float v : x) m = std::max(m, double(std::fabs(v)));
    return m;
}

bool allFinite(const std::vector<std::vector<float>>& channels) {
    for (const auto& c : channels) {
        for (float v : c) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

struct KernelCase {
    const char* name;
    Factory factory;
    bool table;         // reads a wave table
    bool soundsAtOnce;  // started from construction
    bool needsTrigger;  // silent until plucked
    std::uint64_t rampDurationAddress;
};

const KernelCase kKernels[] = {
    {"oscillator", createOscillatorDSP, true, false, false, TWOscillatorParameterRampDuration},
    {"FM oscillator", createFMOscillatorDSP, true, false, false, TWFMOscillatorParameterRampDuration},
    {"phase distortion", createPhaseDistortionOscillatorDSP, true, false, false,
     TWPhaseDistortionOscillatorParameterRampDuration},
    {"white noise", createWhiteNoiseDSP, false, true, false, TWNoiseParameterRampDuration},
    {"pink noise", createPinkNoiseDSP, false, true, false, TWNoiseParameterRampDuration},
    {"brownian noise", createBrownianNoiseDSP, false, true, false, TWNoiseParameterRampDuration},
    {"metal bar", createMetalBarDSP, false, true, false, TWMetalBarParameterRampDuration},
    {"plucked string", createPluckedStringDSP, false, true, true, TWPluckedStringParameterRampDuration},
    {"vocal tract", createVocalTractDSP, false, false, false, TWVocalTractParameterRampDuration},
};

class GeneratorKernels : public testing::Test {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }
};


// Noise, bar and string sound without start (the string once plucked); the oscillators and the
// vocal tract write exact zeros on every channel until start, and every init stops them again.
TEST_F(GeneratorKernels, WhoSoundsWithoutStartAndStoppedKernelsWriteExactZeros) {
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(k.name);
        Rig rig(k.factory);
        if (k.table) {
            rig.sineTable(4096);
            rig.reallocate();
        }
        if (k.needsTrigger) rig.unit->trigger();
        EXPECT_EQ(rig.kernel().isPlaying(), k.soundsAtOnce);
        const auto first = rig.render();
        EXPECT_EQ(first[0], first[1]);
        if (k.soundsAtOnce) {
            EXPECT_GT(peak(first[0]), 1e-4);
            continue;
        }
        EXPECT_EQ(first[0], std::vector<float>(kBlock, 0.0f)) << "stopped: exact zeros";
        EXPECT_EQ(first[1], std::vector<float>(kBlock, 0.0f));

        rig.unit->start();
        const auto sounding = rig.mono(2);
        EXPECT_GT(peak(sounding), 1e-3) << "sounds after start";

        rig.reallocate();
        EXPECT_FALSE(rig.kernel().isPlaying()) << "init stops it again";
        const auto again = rig.render();
        EXPECT_EQ(again[0], std::vector<float>(kBlock, 0.0f));
        EXPECT_EQ(again[1], std::vector<float>(kBlock, 0.0f));
    }
}

// Each table oscillator sounds its table at the frequency its parameters give, measured from
// zero crossings: the oscillator at frequency × multiplier + offset, the FM pair with no
// modulation at base × carrier, the phase-distortion oscillator unbent likewise.
TEST_F(GeneratorKernels, TableOscillatorsSoundAtTheirFrequencies) {
    struct Case {
        const char* name;
        Factory factory;
        std::vector<std::pair<std::uint64_t, float>> parameters;
        double hertz;
    };
    const Case cases[] = {
        {"oscillator 440 × 1.1 + 10",
         createOscillatorDSP,
         {{TWOscillatorParameterFrequency, 440},
          {TWOscillatorParameterDetuningMultiplier, 1.1f},
          {TWOscillatorParameterDetuningOffset, 10}},
         494},
        {"oscillator 1000 × 0.9 − 100",
         createOscillatorDSP,
         {{TWOscillatorParameterFrequency, 1000},
          {TWOscillatorParameterDetuningMultiplier, 0.9f},
          {TWOscillatorParameterDetuningOffset, -100}},
         800},
        {"FM 300 × 2, index 0",
         createFMOscillatorDSP,
         {{TWFMOscillatorParameterBaseFrequency, 300},
          {TWFMOscillatorParameterCarrierMultiplier, 2},
          {TWFMOscillatorParameterModulationIndex, 0}},
         600},
        {"phase distortion 440 × 1.1 + 10",
         createPhaseDistortionOscillatorDSP,
         {{TWPhaseDistortionOscillatorParameterFrequency, 440},
          {TWPhaseDistortionOscillatorParameterDetuningMultiplier, 1.1f},
          {TWPhaseDistortionOscillatorParameterDetuningOffset, 10}},
         494},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.factory);
        rig.sineTable(4096);
        rig.reallocate();
        for (const auto& [address, value] : c.parameters) rig.unit->setParameterImmediatelyWithAddress(address, value);
        rig.unit->start();
        const auto out = rig.mono(87); // about one second
        EXPECT_NEAR(crossingFrequency(out), c.hertz, 0.05);
        EXPECT_NEAR(peak(out), 1.0, 2e-3) << "amplitude 1";
    }
}

// The phase-distortion oscillator's bend moves the middle of the cycle: with amount a the first
// half of the phase runs to the middle of the table at (1 + a) / 2 of the period, so a sine's
// positive half lasts that long.
TEST_F(GeneratorKernels, PhaseDistortionBendsTheCycle) {
    for (const float amount : {-0.5f, 0.0f, 0.5f}) {
        SCOPED_TRACE(amount);
        Rig rig(createPhaseDistortionOscillatorDSP);
        rig.sineTable(4096);
        rig.reallocate();
        rig.unit->setParameterImmediatelyWithAddress(TWPhaseDistortionOscillatorParameterFrequency, 100);
        rig.unit->setParameterImmediatelyWithAddress(TWPhaseDistortionOscillatorParameterPhaseDistortion, amount);
        rig.unit->start();
        const auto out = rig.mono(10);
        std::size_t positive = 0;
        for (std::size_t i = 441; i < 441 * 10; ++i) positive += out[i] > 0 ? 1 : 0;
        EXPECT_NEAR(double(positive) / (441 * 9), (1 + amount) / 2, 0.01);
    }
}

// Ramps step at the frames that are multiples of 8, at the frame's sample time; the value holds
// between steps. An oscillator over a table of ones shows its amplitude ramp directly.
TEST_F(GeneratorKernels, RampsStepEveryEightFrames) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(48000, 2));
    Rig rig(createOscillatorDSP);
    rig.unit->setupWaveform(64);
    for (std::uint32_t i = 0; i < 64; ++i) rig.unit->setWaveformValue(1.0f, i);
    rig.reallocate();
    rig.unit->setParameterImmediatelyWithAddress(TWOscillatorParameterAmplitude, 0);
    rig.unit->setParameterWithAddress(TWOscillatorParameterRampDuration, 0.001f); // 48 samples
    rig.unit->setParameterWithAddress(TWOscillatorParameterAmplitude, 1);
    rig.unit->start();
    const auto expected = [](std::uint32_t frame) {
        const std::uint32_t stepFrame = frame / 8 * 8;
        return stepFrame >= 48 ? 1.0f : static_cast<float>(stepFrame) / 48.0f;
    };
    const auto out = rig.mono(1);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_NEAR(out[i], expected(i), 1e-6) << i;

    // A buffer split at an event (frame 20, a MIDI event the kernel ignores) steps at the same
    // frames and sample times.
    std::unique_ptr<TWDSPBase> kernel(createOscillatorDSP(2, 48000));
    kernel->setupWaveform(64);
    for (std::uint32_t i = 0; i < 64; ++i) kernel->setWaveformValue(i, 1.0f);
    kernel->init(2, 48000);
    kernel->setParameter(TWOscillatorParameterAmplitude, 0, true);
    kernel->setParameter(TWOscillatorParameterRampDuration, 0.001f, false);
    kernel->setParameter(TWOscillatorParameterAmplitude, 1, false);
    kernel->start();
    kxtest::Channels split(2, 64, 7.0f);
    kernel->setBuffers(nullptr, &split.list);
    kxtest::EventList events;
    events.midi(1000 + 20, 0x90, 60, 100);
    const auto stamp = kxtest::stampAt(1000);
    {
        const kxtest::RenderThread rendering;
        kernel->processWithEvents(&stamp, 64, events.head());
    }
    EXPECT_EQ(split.samples[0], split.samples[1]);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_NEAR(split.samples[0][i], expected(i), 1e-6) << i;
}

// setParameter limits each value to the range the kernel's parameter limits give, if any; NaN
// keeps the value in force; an infinity is limited, or refused where there is no range.
TEST_F(GeneratorKernels, ParameterLimitsAndHostileValues) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    struct Case {
        Factory factory;
        std::uint64_t address;
        float value;
        float stored;
    };
    // Each row follows the rows before it on the same kernel and address.
    const Case cases[] = {
        {createOscillatorDSP, TWOscillatorParameterDetuningMultiplier, 2, 1.11f},
        {createOscillatorDSP, TWOscillatorParameterDetuningMultiplier, nan, 1.11f},
        {createOscillatorDSP, TWOscillatorParameterDetuningMultiplier, 0.5f, 0.9f},
        {createOscillatorDSP, TWOscillatorParameterFrequency, -5, 0},
        {createOscillatorDSP, TWOscillatorParameterFrequency, 1e30f, 20000},
        {createOscillatorDSP, TWOscillatorParameterFrequency, -inf, 0},
        {createOscillatorDSP, TWOscillatorParameterAmplitude, inf, 10},
        {createOscillatorDSP, TWOscillatorParameterDetuningOffset, -1e30f, -1000},
        {createFMOscillatorDSP, TWFMOscillatorParameterModulationIndex, 5000, 1000},
        {createFMOscillatorDSP, TWFMOscillatorParameterAmplitude, -1, 0},
        {createPhaseDistortionOscillatorDSP, TWPhaseDistortionOscillatorParameterFrequency, -5, -5},
        {createPhaseDistortionOscillatorDSP, TWPhaseDistortionOscillatorParameterFrequency, nan, -5},
        {createPhaseDistortionOscillatorDSP, TWPhaseDistortionOscillatorParameterFrequency, inf, -5},
        {createPhaseDistortionOscillatorDSP, TWPhaseDistortionOscillatorParameterFrequency, 1e30f, 1e30f},
        {createWhiteNoiseDSP, TWNoiseParameterAmplitude, 2, 1},
        {createBrownianNoiseDSP, TWNoiseParameterAmplitude, nan, 1},
        {createMetalBarDSP, TWMetalBarParameterLeftBoundaryCondition, 0, 1},
        {createMetalBarDSP, TWMetalBarParameterRightBoundaryCondition, 7, 3},
        {createMetalBarDSP, TWMetalBarParameterStrikeVelocity, 1e30f, 1000},
        {createPluckedStringDSP, TWPluckedStringParameterAmplitude, -inf, 0.5f},
        {createPluckedStringDSP, TWPluckedStringParameterFrequency, -3, -3},
        {createVocalTractDSP, TWVocalTractParameterTenseness, nan, 0.6f},
        {createVocalTractDSP, TWVocalTractParameterNasality, 2, 2},
    };
    std::unique_ptr<TWDSPBase> kernel;
    Factory current = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << " ← " << c.value);
        if (c.factory != current) {
            kernel.reset(c.factory(2, 44100));
            current = c.factory;
        }
        kernel->setParameter(c.address, c.value, true);
        EXPECT_EQ(kernel->getParameter(c.address), c.stored);
    }
    kernel.reset(createOscillatorDSP(2, 44100));
    kernel->setParameter(17, 3, true);
    EXPECT_EQ(kernel->getParameter(17), 0) << "an unknown address is ignored and reads 0";
}

// Every parameter of every kernel at NaN, ±infinity, ±1e30 and ±FLT_MAX, set at once and as
// ramps between the extremes: nothing but finite samples reaches the output, and the kernel
// sounds again once its parameters are sane.
TEST_F(GeneratorKernels, HostileParametersNeverReachTheOutput) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float big = std::numeric_limits<float>::max();
    const float hostile[] = {std::nanf(""), inf, -inf, 1e30f, -1e30f, big, -big, 0, -1};
    for (const KernelCase& k : kKernels) {
        SCOPED_TRACE(k.name);
        Rig rig(k.factory);
        if (k.table) {
            rig.sineTable(1024);
            rig.reallocate();
        }
        rig.unit->start();
        rig.unit->setParameterWithAddress(k.rampDurationAddress, 0.005f);
        std::vector<float> defaults;
        for (std::uint64_t a = 0; a < k.rampDurationAddress; ++a) defaults.push_back(rig.kernel().getParameter(a));
        for (const float value : hostile) {
            SCOPED_TRACE(value);
            for (std::uint64_t a = 0; a < k.rampDurationAddress; ++a) {
                rig.unit->setParameterImmediatelyWithAddress(a, -value);
                rig.unit->setParameterWithAddress(a, value);
            }
            rig.unit->triggerFrequency(value, value);
            rig.unit->trigger();
            ASSERT_TRUE(allFinite(rig.render()));
            ASSERT_TRUE(allFinite(rig.render()));
        }
        for (std::uint64_t a = 0; a < k.rampDurationAddress; ++a)
            rig.unit->setParameterImmediatelyWithAddress(a, defaults[a]);
        rig.unit->trigger();
        std::vector<float> after;
        for (int b = 0; b < 8; ++b) {
            const auto block = rig.render();
            ASSERT_TRUE(allFinite(block));
            after.insert(after.end(), block[0].begin(), block[0].end());
        }
        EXPECT_GT(peak(after), 1e-4) << "sounds again";
    }
}

// The noise kernels scale their noise by the amplitude, within its bound.
TEST_F(GeneratorKernels, NoiseAmplitudeBoundsTheNoise) {
    struct Case {
        Factory factory;
        float amplitude;
        double bound; // the module's own range times the amplitude
    };
    const Case cases[] = {
        {createWhiteNoiseDSP, 0.25f, 0.25},
        {createPinkNoiseDSP, 0.25f, 0.25},
        {createBrownianNoiseDSP, 0.5f, 0.25}, // the walk stays within ±0.5
        {createBrownianNoiseDSP, 0, 0},
    };
    for (const Case& c : cases) {
        Rig rig(c.factory);
        rig.unit->setParameterImmediatelyWithAddress(TWNoiseParameterAmplitude, c.amplitude);
        const auto out = rig.mono(20);
        EXPECT_LE(peak(out), c.bound + 1e-6);
        if (c.bound > 0) {
            EXPECT_GT(peak(out), c.bound * 0.3);
        }
    }
}

// A table oscillator started before any table renders silence; a table set up after the last
// init is taken up only at the next init; a second set-up leaves the old table playing until
// then (the sanitizer sees any read of a freed or missing table, LeakSanitizer any table left).
TEST_F(GeneratorKernels, WaveTableHandOver) {
    for (const Factory factory : {createOscillatorDSP, createFMOscillatorDSP, createPhaseDistortionOscillatorDSP}) {
        Rig rig(factory);
        rig.unit->setParameterImmediatelyWithAddress(0, 441); // every kernel's first frequency
        rig.unit->start();
        EXPECT_EQ(rig.mono(1), std::vector<float>(kBlock, 0.0f)) << "no table: silence";

        rig.sineTable(4096);
        rig.unit->setupWaveform(0);
        rig.unit->setupWaveform(std::numeric_limits<std::uint32_t>::max());
        rig.unit->setWaveformValue(5, 4096);
        rig.unit->setWaveformValue(5, std::numeric_limits<std::uint32_t>::max());
        rig.unit->setWaveformValue(std::nanf(""), 0);
        EXPECT_EQ(rig.mono(1), std::vector<float>(kBlock, 0.0f)) << "set up after init: not yet read";

        rig.reallocate();
        rig.unit->setParameterImmediatelyWithAddress(0, 441);
        rig.unit->start();
        EXPECT_NEAR(crossingFrequency(rig.mono(40)), 441, 0.1) << "refused sizes kept the table";

        // A second table, three cycles, set up and filled while the first plays on.
        rig.sineTable(2048, 3);
        EXPECT_NEAR(crossingFrequency(rig.mono(40)), 441, 0.1) << "the old table until the next init";
        rig.sineTable(512, 2); // replaces the newest, never read
        rig.sineTable(2048, 3);
        rig.reallocate();
        rig.unit->setParameterImmediatelyWithAddress(0, 441);
        rig.unit->start();
        EXPECT_NEAR(crossingFrequency(rig.mono(40)), 3 * 441, 0.3) << "the new table after init";

        rig.unit->deallocateRenderResources();
        rig.sineTable(256);
        rig.reallocate();
        rig.unit->setParameterImmediatelyWithAddress(0, 441);
        rig.unit->start();
        EXPECT_NEAR(crossingFrequency(rig.mono(40)), 441, 0.1);
    }
}

// A table made at one rate plays at the right frequency after the unit is allocated at another.
TEST_F(GeneratorKernels, WaveTableFollowsTheRateOfTheNextInit) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(22050, 2));
    Rig rig(createOscillatorDSP);
    rig.sineTable(4096);
    rig.unit->deallocateRenderResources();
    (*rig.unit->outputBusses())[0].setFormat(platform::AudioFormat::standard(44100, 2));
    rig.reallocate();
    rig.unit->setParameterImmediatelyWithAddress(TWOscillatorParameterFrequency, 1000);
    rig.unit->start();
    EXPECT_NEAR(crossingFrequency(rig.mono(87)), 1000, 0.1);
}

// triggerFrequencyAmplitude sets both values at once, without a ramp or a limit, and plucks in
// the same block; the string then sounds at the new frequency (autocorrelation peak at one
// period).
TEST_F(GeneratorKernels, PluckedStringTriggerWithFrequencyAndAmplitude) {
    Rig rig(createPluckedStringDSP);
    EXPECT_EQ(rig.mono(1), std::vector<float>(kBlock, 0.0f)) << "silent until plucked";
    rig.unit->triggerFrequency(220, 0.8f);
    EXPECT_EQ(rig.unit->parameterWithAddress(TWPluckedStringParameterFrequency), 220);
    EXPECT_EQ(rig.unit->parameterWithAddress(TWPluckedStringParameterAmplitude), 0.8f);
    const auto plucked = rig.mono(1);
    EXPECT_GT(peak(plucked), 0.05) << "plucked in that block";
    auto& string = static_cast<TWPluckedStringDSP&>(rig.kernel());
    EXPECT_EQ(string.triggerFlag(), 0);

    const auto out = rig.mono(8);
    std::size_t bestLag = 0;
    double best = -1;
    for (std::size_t lag = 100; lag <= 300; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i + lag < out.size(); ++i) sum += double(out[i]) * out[i + lag];
        if (sum > best) {
            best = sum;
            bestLag = lag;
        }
    }
    EXPECT_NEAR(44100.0 / double(bestLag), 220, 2);
}

// The bar strikes as soon as it first renders; a trigger raises the flag, which the next block
// sees, strikes with and lowers. The decay duration takes effect at a strike.
TEST_F(GeneratorKernels, MetalBarStrikesAtOnceAndClearsItsTrigger) {
    Rig rig(createMetalBarDSP);
    auto& bar = static_cast<TWMetalBarDSP&>(rig.kernel());
    const auto first = rig.mono(1);
    EXPECT_GT(peak(first), 1e-3) << "struck at the first render";
    EXPECT_EQ(bar.triggerFlag(), 0);
    rig.unit->setParameterImmediatelyWithAddress(TWMetalBarParameterDecayDuration, 0.1f);
    rig.unit->trigger();
    EXPECT_EQ(bar.triggerFlag(), 1);
    rig.render();
    EXPECT_EQ(bar.triggerFlag(), 0) << "lowered after the block";
    std::vector<float> quiet;
    for (int b = 0; b < 40; ++b) quiet = rig.mono(1); // about half a second: the ring dies away
    EXPECT_LT(peak(quiet), peak(first) * 1e-3);

    rig.unit->trigger();
    const auto struck = rig.mono(1);
    EXPECT_GT(peak(struck), peak(quiet) * 1e4) << "the trigger strikes the bar in that block";
    EXPECT_GT(peak(struck), peak(first));
    EXPECT_EQ(bar.triggerFlag(), 0);

    rig.unit->stop();
    rig.unit->trigger();
    EXPECT_EQ(rig.mono(1), std::vector<float>(kBlock, 0.0f)) << "stopped: exact zeros";
    EXPECT_EQ(bar.triggerFlag(), 0) << "a stopped bar drops the trigger with the block";
}

/// The module library's context as a kernel's init makes it at 44.1 kHz in stereo.
struct KernelContext {
    KernelContext() {
        sp_create(&sp);
        sp->sampleRate = 44100;
        sp->channelCount = 2;
    }
    ~KernelContext() { sp_destroy(&sp); }
    KernelContext(const KernelContext&) = delete;
    KernelContext& operator=(const KernelContext&) = delete;
    sp_data* sp = nullptr;
};

/// A kernel's first started block with the given parameters set at once (the table oscillators
/// over Rig::sineTable(4096)).
std::vector<float> firstBlock(Factory factory, const std::vector<std::pair<std::uint64_t, float>>& parameters,
                              bool table = false) {
    Rig rig(factory);
    if (table) {
        rig.sineTable(4096);
        rig.reallocate();
    }
    for (const auto& [address, value] : parameters) rig.unit->setParameterImmediatelyWithAddress(address, value);
    rig.unit->start();
    return rig.mono(1);
}

// Each bar parameter reaches its own field of the module: the kernel's block is bit for bit the
// module's, driven here with the same field values (each value distinct, so a swap shows).
TEST_F(GeneratorKernels, MetalBarFeedsEachParameterIntoItsField) {
    struct Case {
        float left, right, decay, scan, position, velocity, width;
    };
    const Case cases[] = {
        {2, 3, 2.5f, 0.6f, 0.3f, 700, 0.07f},
        {3, 1, 0.4f, 7, 0.65f, 250, 0.12f},
        {1, 2, 6, 0.1f, 0.05f, 900, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " " << c.right << " " << c.decay << " " << c.scan);
        const auto got = firstBlock(createMetalBarDSP, {{TWMetalBarParameterLeftBoundaryCondition, c.left},
                                                        {TWMetalBarParameterRightBoundaryCondition, c.right},
                                                        {TWMetalBarParameterDecayDuration, c.decay},
                                                        {TWMetalBarParameterScanSpeed, c.scan},
                                                        {TWMetalBarParameterPosition, c.position},
                                                        {TWMetalBarParameterStrikeVelocity, c.velocity},
                                                        {TWMetalBarParameterStrikeWidth, c.width}});
        KernelContext context;
        sp_bar* bar = nullptr;
        sp_bar_create(&bar);
        ASSERT_EQ(sp_bar_init(context.sp, bar, 3, 0.0001f), 1);
        bar->left_end = c.left;
        bar->right_end = c.right;
        bar->decay_time = c.decay;
        bar->scan_freq = c.scan;
        bar->strike_pos = c.position;
        bar->strike_vel = c.velocity;
        bar->strike_width = c.width;
        std::vector<float> expected(kBlock);
        float strike = 0;
        for (float& x : expected) sp_bar_compute(context.sp, bar, &strike, &x);
        sp_bar_destroy(&bar);
        EXPECT_GT(peak(expected), 1e-3);
        EXPECT_EQ(got, expected);
    }
}

// Each vocal-tract parameter reaches its own field of the module, compared bit for bit.
TEST_F(GeneratorKernels, VocalTractFeedsEachParameterIntoItsField) {
    struct Case {
        float frequency, tonguePosition, tongueDiameter, tenseness, nasality;
    };
    const Case cases[] = {
        {220, 0.3f, 0.8f, 0.9f, 0.45f},
        {130, 0.75f, 0.2f, 0.35f, 0.05f},
        {310, 0.1f, 0.55f, 0.7f, 0.95f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency);
        const auto got = firstBlock(createVocalTractDSP, {{TWVocalTractParameterFrequency, c.frequency},
                                                          {TWVocalTractParameterTonguePosition, c.tonguePosition},
                                                          {TWVocalTractParameterTongueDiameter, c.tongueDiameter},
                                                          {TWVocalTractParameterTenseness, c.tenseness},
                                                          {TWVocalTractParameterNasality, c.nasality}});
        KernelContext context;
        sp_vocwrapper* voice = nullptr;
        sp_vocwrapper_create(&voice);
        ASSERT_EQ(sp_vocwrapper_init(context.sp, voice), 1);
        voice->freq = c.frequency;
        voice->tongue_position = c.tonguePosition;
        voice->tongue_size = c.tongueDiameter;
        voice->tenseness = c.tenseness;
        voice->nasality = c.nasality;
        std::vector<float> expected(kBlock);
        for (float& x : expected) sp_vocwrapper_compute(context.sp, voice, nullptr, &x);
        sp_vocwrapper_destroy(&voice);
        EXPECT_GT(peak(expected), 1e-4);
        EXPECT_EQ(got, expected);
    }
}

// Base frequency, carrier and modulating multipliers, index and amplitude reach their own fields
// of the FM module, compared bit for bit; an index of 0 shows a modulator swapped with it.
TEST_F(GeneratorKernels, FMOscillatorFeedsEachParameterIntoItsField) {
    struct Case {
        float base, carrier, modulator, index, amplitude;
    };
    const Case cases[] = {
        {300, 2, 3, 0, 0.7f},
        {220, 0.5f, 1.5f, 4, 0.3f},
        {1000, 3, 0.25f, 1.75f, 1.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.base << " " << c.carrier << " " << c.modulator << " " << c.index);
        const auto got = firstBlock(createFMOscillatorDSP,
                                    {{TWFMOscillatorParameterBaseFrequency, c.base},
                                     {TWFMOscillatorParameterCarrierMultiplier, c.carrier},
                                     {TWFMOscillatorParameterModulatingMultiplier, c.modulator},
                                     {TWFMOscillatorParameterModulationIndex, c.index},
                                     {TWFMOscillatorParameterAmplitude, c.amplitude}},
                                    true);
        KernelContext context;
        sp_ftbl* table = nullptr;
        sp_ftbl_create(context.sp, &table, 4096);
        for (std::uint32_t i = 0; i < 4096; ++i)
            table->table[i] = static_cast<float>(std::sin(2 * std::numbers::pi * double(i) / 4096.0));
        sp_fosc* fosc = nullptr;
        sp_fosc_create(&fosc);
        sp_fosc_init(context.sp, fosc, table);
        fosc->freq = c.base;
        fosc->carrier = c.carrier;
        fosc->modulator = c.modulator;
        fosc->index = c.index;
        fosc->amp = c.amplitude;
        std::vector<float> expected(kBlock);
        for (float& x : expected) sp_fosc_compute(context.sp, fosc, nullptr, &x);
        sp_fosc_destroy(&fosc);
        sp_ftbl_destroy(&table);
        EXPECT_GT(peak(expected), 0.1);
        EXPECT_EQ(got, expected);
    }
}

} // namespace generator_kernel_test
