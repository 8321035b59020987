// The table-driven and stereo kernels (tremolo, auto-panner, panner) and the morphing and
// pulse-width oscillators, checked against their modules driven directly with the same tables,
// inputs and values: the table hand-over at the unit's allocation, pass-through without a table,
// depth 0, one-buffer lists, silence until start, and hostile parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Base/BufferedAudioUnit.hpp"
#include "Tonewright/Native/DSP/sp_blosc.h"
#include "Tonewright/Native/DSP/sp_control.h"
#include "Tonewright/Native/DSP/sp_osc.h"
#include "Tonewright/Native/Kernels/TWMorphingOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPWMOscillatorDSP.hpp"
#include "Tonewright/Native/Kernels/TWPannerDSP.hpp"
#include "Tonewright/Native/Kernels/TWTremoloDSP.hpp"
#include "tests/support/RenderGuard.hpp"

namespace table_effect_kernel_test {

using Factory = TWDSPBase* (*)(int, double);
using Signal = std::vector<std::vector<float>>;

constexpr int kRate = 44100;
constexpr std::uint32_t kBlock = 256;

/// Uniform noise in −0.9 … 0.9, one row per channel.
Signal noise(std::uint32_t channels, std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-0.9F, 0.9F);
    Signal s(channels, std::vector<float>(frames));
    for (auto& c : s) {
        for (float& x : c) x = dist(generator);
    }
    return s;
}

/// Entry i of a test wave: `cycles` cycles of a sine plus a harmonic, scaled and offset.
float waveEntry(std::uint32_t i, std::uint32_t size, double cycles, double scale = 1, double offset = 0) {
    const double x = 2 * std::numbers::pi * cycles * double(i) / double(size);
    return static_cast<float>(offset + scale * (std::sin(x) + 0.3 * std::sin(3 * x)) / 1.3);
}

/// The module side of a check: a context at 44.1 kHz and tables made and filled the same way.
struct Reference {
    Reference() {
        sp_create(&sp);
        sp->sampleRate = kRate;
    }
    ~Reference() {
        for (sp_ftbl*& t : tables) sp_ftbl_destroy(&t);
        sp_destroy(&sp);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    sp_ftbl* table(std::uint32_t size, double cycles, double scale = 1, double offset = 0) {
        sp_ftbl* t = nullptr;
        sp_ftbl_create(sp, &t, size);
        for (std::uint32_t i = 0; i < size; ++i) t->table[i] = waveEntry(i, size, cycles, scale, offset);
        t->phaseFactor = 16777216.0F / static_cast<float>(kRate);
        tables.push_back(t);
        return t;
    }

    sp_data* sp = nullptr;
    std::vector<sp_ftbl*> tables;
};

/// Fills the kernel's (newest) table the way Reference::table fills its own.
void fillTable(TWDSPBase& kernel, std::uint32_t size, double cycles, double scale = 1, double offset = 0) {
    kernel.setupWaveform(size);
    for (std::uint32_t i = 0; i < size; ++i) kernel.setWaveformValue(i, waveEntry(i, size, cycles, scale, offset));
}

/// Drives a kernel directly: input and output lists of their own channel counts, rendered in
/// blocks of kBlock at increasing sample times.
struct Direct {
    explicit Direct(Factory factory, int channels = 2) : kernel(factory(channels, kRate)) {}

    Signal process(const Signal& input, std::uint32_t outputChannels) {
        const std::size_t frames = input.empty() ? 0 : input[0].size();
        Signal out(outputChannels, std::vector<float>(frames));
        for (std::size_t start = 0; start < frames; start += kBlock) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, frames - start));
            kxtest::Channels in(static_cast<std::uint32_t>(input.size()), n);
            for (std::size_t c = 0; c < input.size(); ++c) {
                std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(start), n, in.samples[c].begin());
            }
            kxtest::Channels o(outputChannels, n, 7.0F);
            kernel->setBuffers(&in.list, &o.list);
            {
                const kxtest::RenderThread rendering;
                const platform::AudioTimeStamp stamp = kxtest::stampAt(time);
                kernel->processWithEvents(&stamp, n, nullptr);
            }
            time += n;
            for (std::uint32_t c = 0; c < outputChannels; ++c) {
                std::copy(o.samples[c].begin(), o.samples[c].end(), out[c].begin() + static_cast<std::ptrdiff_t>(start));
            }
        }
        return out;
    }

    std::unique_ptr<TWDSPBase> kernel;
    double time = 0;
};

// ---- audio units over a factory ----

template <typename Base>
class FactoryUnit : public Base {
public:
    FactoryUnit(const platform::ComponentDescription& description, std::uint32_t options, Factory factory)
        : Base(description, options), factory_(factory) {}
    TWDSPBase* initDSP(double rate, std::uint32_t channels) override {
        return factory_(static_cast<int>(channels), rate);
    }

private:
    Factory factory_;
};

/// Pulls the rows of a signal at the requested sample time.
struct SignalPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp& stamp,
                                  std::uint32_t frames, platform::AudioNodeBus, platform::AudioBufferList& data) const {
        const auto start = static_cast<std::size_t>(stamp.sampleTime);
        for (std::uint32_t c = 0; c < data.numberBuffers && c < signal->size(); ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) data.channel(c)[i] = (*signal)[c][start + i];
        }
        return 0;
    }
    const Signal* signal;
};

/// Renders `frames` frames (a multiple of kBlock) of a stereo unit from sample time `time` on.
Signal renderUnit(platform::AudioUnit& unit, const Signal* input, std::size_t frames, double& time) {
    Signal out(2, std::vector<float>(frames));
    for (std::size_t start = 0; start < frames; start += kBlock) {
        kxtest::Channels o(2, kBlock, 7.0F);
        platform::RenderActionFlags flags = 0;
        SignalPull source{input};
        platform::RenderPullInputBlock pull;
        if (input != nullptr) pull = platform::RenderPullInputBlock(source);
        {
            const kxtest::RenderThread rendering;
            EXPECT_EQ(unit.render(flags, kxtest::stampAt(time), kBlock, 0, o.list, pull), 0);
        }
        time += kBlock;
        for (std::uint32_t c = 0; c < 2; ++c) {
            std::copy(o.samples[c].begin(), o.samples[c].end(), out[c].begin() + static_cast<std::ptrdiff_t>(start));
        }
    }
    return out;
}

/// count frames of every row from frame `from` on.
Signal slice(const Signal& s, std::size_t from, std::size_t count) {
    Signal t;
    for (const auto& c : s) {
        const auto begin = c.begin() + static_cast<std::ptrdiff_t>(from);
        t.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(count));
    }
    return t;
}

bool allFinite(const Signal& s) {
    for (const auto& c : s) {
        for (float v : c) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

bool allZero(const Signal& s) {
    for (const auto& c : s) {
        for (float v : c) {
            if (v != 0.0F) return false;
        }
    }
    return true;
}

/// The tremolo's formula over a directly driven oscillator: per frame, per channel, one draw v
/// and out = in × (1 − v) in double precision.
Signal tremoloReference(sp_data* sp, sp_osc* osc, const Signal& in) {
    Signal out(in.size(), std::vector<float>(in[0].size()));
    for (std::size_t i = 0; i < in[0].size(); ++i) {
        for (std::size_t c = 0; c < in.size(); ++c) {
            float v = 0;
            sp_osc_compute(sp, osc, nullptr, &v);
            out[c][i] = static_cast<float>(double(in[c][i]) * (1.0 - double(v)));
        }
    }
    return out;
}

/// sp_panst over (left, right) with the pan of frame i from panAt(i).
template <typename PanAt>
Signal pannerReference(sp_data* sp, const std::vector<float>& left, const std::vector<float>& right, PanAt&& panAt) {
    sp_panst* panner = nullptr;
    sp_panst_create(&panner);
    sp_panst_init(sp, panner);
    Signal out(2, std::vector<float>(left.size()));
    for (std::size_t i = 0; i < left.size(); ++i) {
        panner->pan = panAt(i);
        float l = left[i];
        float r = right[i];
        sp_panst_compute(sp, panner, &l, &r, &out[0][i], &out[1][i]);
    }
    sp_panst_destroy(&panner);
    return out;
}

/// The auto-panner's moving pan takes its equal-power gains from a series within 3e-14 of cos and
/// sin, so against the library panner a sample may differ by a rounding step: within 1e-6 of full
/// scale (-120 dBFS), never more.
void expectWithinAMillionth(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 1e-6F) << what << " at " << i;
}

class TableEffectKernels : public testing::Test {
protected:
    void SetUp() override { TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2)); }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }
};

// The node fills the table after the factory's init; the unit's allocation hands it to a new
// oscillator. Before that the tremolo passes its input through, and a second table set up while
// the first plays waits for the next allocation.
TEST_F(TableEffectKernels, TremoloTakesItsTableAtTheUnitsAllocation) {
    using Unit = FactoryUnit<TWAudioUnitBase>;
    auto unit = platform::AudioUnit::make<Unit>(platform::ComponentDescription{}, 0, createTremoloDSP);
    const Signal input = noise(2, 8 * kBlock, 3);
    double time = 0;

    unit->allocateRenderResources();
    EXPECT_EQ(renderUnit(*unit, &input, 2 * kBlock, time), slice(input, 0, 2 * kBlock)) << "no table: the input passes";

    unit->setupWaveform(4096);
    for (std::uint32_t i = 0; i < 4096; ++i) unit->setWaveformValue(waveEntry(i, 4096, 1, 0.5, 0.5), i);
    unit->setWaveformValue(5, 4096); // past the table: ignored
    unit->setWaveformValue(5, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(renderUnit(*unit, &input, 2 * kBlock, time), slice(input, 2 * kBlock, 2 * kBlock))
        << "filled after init: not yet read";

    Reference ref;
    sp_osc* osc = nullptr;
    sp_osc_create(&osc);
    const auto tremolo = [&](sp_ftbl* table) {
        sp_osc_init(ref.sp, osc, table, 0);
        osc->freq = 5; // frequency 10 × 0.5
        osc->amp = 1;
        return tremoloReference(ref.sp, osc, input);
    };
    const Signal first = tremolo(ref.table(4096, 1, 0.5, 0.5));

    unit->allocateRenderResources();
    time = 0;
    EXPECT_EQ(renderUnit(*unit, &input, 4 * kBlock, time), slice(first, 0, 4 * kBlock));

    // A second table, set up and filled while the first plays, waits for the next allocation.
    unit->setupWaveform(1024);
    for (std::uint32_t i = 0; i < 1024; ++i) unit->setWaveformValue(waveEntry(i, 1024, 3), i);
    EXPECT_EQ(renderUnit(*unit, &input, 4 * kBlock, time), slice(first, 4 * kBlock, 4 * kBlock))
        << "the old table until the next allocation";

    unit->allocateRenderResources();
    time = 0;
    const Signal second = tremolo(ref.table(1024, 3));
    EXPECT_EQ(renderUnit(*unit, &input, 8 * kBlock, time), second);
    EXPECT_NE(second, first);
    sp_osc_destroy(&osc);
}

// Depth 0 gives v = 0, so out = in × 1 exactly, while the oscillator still draws once per channel
// and frame: after depth returns to 1 the output follows an oscillator that was advanced that many
// draws.
TEST_F(TableEffectKernels, TremoloAtDepthZeroPassesTheInputWhileItsOscillatorAdvances) {
    for (const std::uint32_t channels : {1U, 2U}) {
        Direct k(createTremoloDSP, static_cast<int>(channels));
        fillTable(*k.kernel, 2048, 1);
        k.kernel->init(static_cast<int>(channels), kRate);
        k.kernel->setParameter(TWTremoloParameterDepth, 0, true);
        k.kernel->setParameter(TWTremoloParameterFrequency, 30, true);
        const Signal input = noise(channels, 4 * kBlock, 5);
        EXPECT_EQ(k.process(input, channels), input) << channels << " channels at depth 0";

        k.kernel->setParameter(TWTremoloParameterDepth, 1, true);
        const Signal input2 = noise(channels, 4 * kBlock, 6);
        const Signal out = k.process(input2, channels);

        Reference ref;
        sp_osc* osc = nullptr;
        sp_osc_create(&osc);
        sp_osc_init(ref.sp, osc, ref.table(2048, 1), 0);
        osc->freq = 15;
        osc->amp = 0;
        for (std::uint32_t draw = 0; draw < 4 * kBlock * channels; ++draw) {
            float v = 0;
            sp_osc_compute(ref.sp, osc, nullptr, &v);
        }
        osc->amp = 1;
        EXPECT_EQ(out, tremoloReference(ref.sp, osc, input2)) << channels << " draws per frame";
        sp_osc_destroy(&osc);
    }
}

// At depth 0 each frame is the input times 1 to the bit: −0 stays −0, and what is not finite
// (the product does not fit a float) becomes 0.
TEST_F(TableEffectKernels, TremoloAtDepthZeroKeepsEachSampleOrSilencesIt) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float max = std::numeric_limits<float>::max();
    const std::vector<float> in{0.25f, -0.0f, inf, -inf, nan, max, -max, 1e-40f, -3.5f};
    const std::vector<float> expected{0.25f, -0.0f, 0, 0, 0, max, -max, 1e-40f, -3.5f};
    Direct k(createTremoloDSP, 2);
    fillTable(*k.kernel, 2048, 1);
    k.kernel->init(2, kRate);
    k.kernel->setParameter(TWTremoloParameterDepth, 0, true);
    const Signal out = k.process({in, in}, 2);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out[c][i]), std::bit_cast<std::uint32_t>(expected[i])) << c << " " << i;
        }
    }
}

// Without a table the auto-panner passes its input; once one is bound, pan = (2v − 1) × depth per
// frame from an oscillator at the frequency with amplitude 1, and at depth 0 the pan stays 0.
TEST_F(TableEffectKernels, AutoPannerPansByItsOscillatorScaledByDepth) {
    const Signal input = noise(2, 6 * kBlock, 7);
    {
        Direct k(createAutoPannerDSP);
        EXPECT_EQ(k.process(input, 2), input) << "no table: the input passes";
        fillTable(*k.kernel, 4096, 1);
        EXPECT_EQ(k.process(input, 2), input) << "not yet bound";
    }
    struct Case {
        float depth;
        float frequency;
    };
    for (const Case c : {Case{1, 10}, Case{0.4F, 3}, Case{0, 10}}) {
        Direct k(createAutoPannerDSP);
        fillTable(*k.kernel, 4096, 1);
        k.kernel->init(2, kRate);
        k.kernel->setParameter(TWAutoPannerParameterDepth, c.depth, true);
        k.kernel->setParameter(TWAutoPannerParameterFrequency, c.frequency, true);
        const Signal out = k.process(input, 2);

        Reference ref;
        sp_osc* osc = nullptr;
        sp_osc_create(&osc);
        sp_osc_init(ref.sp, osc, ref.table(4096, 1), 0);
        osc->freq = c.frequency;
        osc->amp = 1;
        std::vector<float> pans;
        const Signal expected = pannerReference(ref.sp, input[0], input[1], [&](std::size_t) {
            float v = 0;
            sp_osc_compute(ref.sp, osc, nullptr, &v);
            pans.push_back(static_cast<float>((2.0 * double(v) - 1.0) * double(c.depth)));
            return pans.back();
        });
        for (std::size_t ch = 0; ch < 2; ++ch) expectWithinAMillionth(out[ch], expected[ch], "depth " + std::to_string(c.depth));
        if (c.depth == 0) {
            for (const float pan : pans) ASSERT_EQ(pan, 0.0F);
            const Signal centred = pannerReference(ref.sp, input[0], input[1], [](std::size_t) { return 0.0F; });
            EXPECT_EQ(out, centred) << "depth 0: centred";
        }
        sp_osc_destroy(&osc);
    }
}

TEST_F(TableEffectKernels, PannerFeedsItsRampedPan) {
    const Signal input = noise(2, 4 * kBlock, 8);
    Direct k(createPannerDSP);
    Reference ref;
    EXPECT_EQ(k.process(input, 2), pannerReference(ref.sp, input[0], input[1], [](std::size_t) { return 0.0F; }));
    k.kernel->setParameter(TWPannerParameterPan, -0.6F, true);
    EXPECT_FLOAT_EQ(k.kernel->getParameter(TWPannerParameterPan), -0.6F);
    EXPECT_EQ(k.process(input, 2), pannerReference(ref.sp, input[0], input[1], [](std::size_t) { return -0.6F; }));
    k.kernel->setParameter(TWPannerParameterPan, 3, true); // no limits
    EXPECT_EQ(k.kernel->getParameter(TWPannerParameterPan), 3.0F);
    EXPECT_EQ(k.process(input, 2), pannerReference(ref.sp, input[0], input[1], [](std::size_t) { return 3.0F; }));
    k.kernel->stop();
    EXPECT_EQ(k.process(input, 2), input) << "stopped: copied";
}

// A one-buffer list: the buffer feeds both sides of the stereo module and takes the left side,
// as the phaser does; the tremolo treats it as one channel.
TEST_F(TableEffectKernels, StereoKernelsWithOneBuffer) {
    const Signal input = noise(1, 3 * kBlock, 9);
    Reference ref;
    {
        Direct k(createPannerDSP, 1);
        k.kernel->setParameter(TWPannerParameterPan, 0.5F, true);
        const Signal expected = pannerReference(ref.sp, input[0], input[0], [](std::size_t) { return 0.5F; });
        EXPECT_EQ(k.process(input, 1)[0], expected[0]);
    }
    {
        Direct k(createAutoPannerDSP, 1);
        fillTable(*k.kernel, 4096, 2);
        k.kernel->init(1, kRate);
        sp_osc* osc = nullptr;
        sp_osc_create(&osc);
        sp_osc_init(ref.sp, osc, ref.table(4096, 2), 0);
        osc->freq = 10;
        osc->amp = 1;
        const Signal expected = pannerReference(ref.sp, input[0], input[0], [&](std::size_t) {
            float v = 0;
            sp_osc_compute(ref.sp, osc, nullptr, &v);
            return static_cast<float>(2.0 * double(v) - 1.0);
        });
        expectWithinAMillionth(k.process(input, 1)[0], expected[0], "one buffer");
        sp_osc_destroy(&osc);
    }
}

// Stopped, the table kernels copy every channel (an output without an input gets zeros); after
// deinit, with no oscillator left, they pass the input through while playing.
TEST_F(TableEffectKernels, TableKernelsStoppedOrDeinitializedPassTheInput) {
    struct Case {
        const char* name;
        Factory factory;
        bool deinit; // otherwise stopped
    };
    const Case cases[] = {{"tremolo", createTremoloDSP, false},
                          {"tremolo", createTremoloDSP, true},
                          {"auto-panner", createAutoPannerDSP, false},
                          {"auto-panner", createAutoPannerDSP, true}};
    const Signal input = noise(3, 2 * kBlock, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.deinit ? " after deinit" : " stopped"));
        Direct k(c.factory, 3);
        fillTable(*k.kernel, 1024, 1, 0.5, 0.5);
        k.kernel->init(3, kRate);
        ASSERT_NE(slice(k.process(input, 3), 0, kBlock), slice(input, 0, kBlock)) << "bound and playing";
        if (c.deinit) k.kernel->deinit();
        else k.kernel->stop();
        EXPECT_EQ(k.process(input, 3), input);
        Signal withSpare = input;
        withSpare.push_back(std::vector<float>(input[0].size(), 0.0F));
        EXPECT_EQ(k.process(input, 4), withSpare) << "an output without an input gets zeros";
    }
}

// A third output is not written by the stereo kernels; the first two render as with two.
TEST_F(TableEffectKernels, StereoKernelsLeaveAThirdOutputUnwritten) {
    const Signal input = noise(3, 2 * kBlock, 12);
    const std::vector<float> untouched(input[0].size(), 7.0F);
    Reference ref;
    {
        Direct k(createPannerDSP, 3);
        k.kernel->setParameter(TWPannerParameterPan, 0.25F, true);
        const Signal out = k.process(input, 3);
        const Signal expected = pannerReference(ref.sp, input[0], input[1], [](std::size_t) { return 0.25F; });
        EXPECT_EQ(out[0], expected[0]);
        EXPECT_EQ(out[1], expected[1]);
        EXPECT_EQ(out[2], untouched);
    }
    {
        Direct k(createAutoPannerDSP, 3);
        fillTable(*k.kernel, 4096, 1);
        k.kernel->init(3, kRate);
        const Signal out = k.process(input, 3);
        sp_osc* osc = nullptr;
        sp_osc_create(&osc);
        sp_osc_init(ref.sp, osc, ref.table(4096, 1), 0);
        osc->freq = 10;
        osc->amp = 1;
        const Signal expected = pannerReference(ref.sp, input[0], input[1], [&](std::size_t) {
            float v = 0;
            sp_osc_compute(ref.sp, osc, nullptr, &v);
            return static_cast<float>(2.0 * double(v) - 1.0);
        });
        expectWithinAMillionth(out[0], expected[0], "left");
        expectWithinAMillionth(out[1], expected[1], "right");
        EXPECT_EQ(out[2], untouched);
        sp_osc_destroy(&osc);
    }
}

// With more outputs than inputs the tremolo still draws once per output channel and frame; the
// outputs without an input are silent.
TEST_F(TableEffectKernels, TremoloWithMoreOutputsThanInputs) {
    const Signal input = noise(1, 3 * kBlock, 13);
    Direct k(createTremoloDSP, 2);
    fillTable(*k.kernel, 2048, 1, 0.5, 0.5);
    k.kernel->init(2, kRate);
    const Signal out = k.process(input, 2);

    Reference ref;
    sp_osc* osc = nullptr;
    sp_osc_create(&osc);
    sp_osc_init(ref.sp, osc, ref.table(2048, 1, 0.5, 0.5), 0);
    osc->freq = 5;
    osc->amp = 1;
    const Signal expected = tremoloReference(ref.sp, osc, {input[0], std::vector<float>(input[0].size(), 0.0F)});
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(allZero({out[1]}));
    sp_osc_destroy(&osc);
}

// Values from outside never reach the audio as NaN or infinity: NaN and infinities are refused
// (the value in force stays), huge values are stored (limited where the kernel has limits), and a
// ramp between two huge values of opposite sign never feeds an overflow.
TEST_F(TableEffectKernels, HostileParametersNeverReachTheOutput) {
    struct KernelCase {
        const char* name;
        Factory factory;
        std::uint64_t parameterCount;
        bool generator;
    };
    const KernelCase kernels[] = {
        {"tremolo", createTremoloDSP, 2, false},
        {"auto-panner", createAutoPannerDSP, 2, false},
        {"panner", createPannerDSP, 1, false},
        {"morphing oscillator", createMorphingOscillatorDSP, 5, true},
        {"PWM oscillator", createPWMOscillatorDSP, 5, true},
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float hostile[] = {std::nanf(""), inf, -inf, 1e30F, -1e30F, 3e38F, -3e38F, 0, -1};
    const Signal input = noise(2, kBlock, 10);
    for (const KernelCase& kc : kernels) {
        for (std::uint64_t address = 0; address < kc.parameterCount; ++address) {
            for (const float value : hostile) {
                Direct k(kc.factory);
                fillTable(*k.kernel, 1024, 1);
                for (std::uint32_t w = 0; w < 4; ++w) {
                    k.kernel->setupIndividualWaveform(w, 1024);
                    for (std::uint32_t i = 0; i < 1024; ++i) k.kernel->setIndividualWaveformValue(w, i, waveEntry(i, 1024, w + 1));
                }
                k.kernel->init(2, kRate);
                k.kernel->reset();
                k.kernel->start();
                const float before = k.kernel->getParameter(address);
                k.kernel->setParameter(address, value, true);
                const float stored = k.kernel->getParameter(address);
                EXPECT_TRUE(std::isfinite(stored)) << kc.name << " " << address << " " << value;
                if ((!std::isfinite(value) && !kc.generator) || std::isnan(value)) {
                    EXPECT_EQ(stored, before) << kc.name << " keeps its value";
                }
                const Signal first = k.process(input, 2);
                // A ramp from here to the opposite extreme.
                k.kernel->setParameter(address, -value, false);
                k.kernel->setParameter(kc.parameterCount, 0.001F, false);
                const Signal second = k.process(input, 2);
                EXPECT_TRUE(allFinite(first) && allFinite(second)) << kc.name << " " << address << " " << value;
            }
        }
    }
}

/// A generator unit allocated at 44.1 kHz, stereo.
struct GeneratorRig {
    explicit GeneratorRig(Factory factory) {
        unit = platform::AudioUnit::make<Unit>(platform::ComponentDescription{}, 0, factory);
    }
    /// Table w holds w + 1 cycles; sizes[w] entries (0: not set up).
    void tables(const std::vector<std::uint32_t>& sizes) {
        for (std::uint32_t w = 0; w < sizes.size(); ++w) {
            if (sizes[w] == 0) continue;
            unit->setupIndividualWaveform(w, sizes[w]);
            for (std::uint32_t i = 0; i < sizes[w]; ++i) unit->setIndividualWaveform(w, waveEntry(i, sizes[w], w + 1), i);
        }
    }
    Signal render(std::size_t frames) { return renderUnit(*unit, nullptr, frames, time); }

    using Unit = FactoryUnit<TWGeneratorAudioUnitBase>;
    std::shared_ptr<Unit> unit;
    double time = 0;
};

/// sp_oscmorph over the reference's four tables (w + 1 cycles each), frequency 440,
/// amplitude 0.5 and position `position`, one block of `frames`.
std::vector<float> morphReference(Reference& ref, std::uint32_t size, std::size_t frames, float position = 0) {
    sp_ftbl* tables[4];
    for (std::uint32_t w = 0; w < 4; ++w) tables[w] = ref.table(size, w + 1);
    sp_oscmorph* morph = nullptr;
    sp_oscmorph_create(&morph);
    EXPECT_EQ(sp_oscmorph_init(ref.sp, morph, tables, 4, 0), 1);
    morph->freq = 440;
    morph->amp = 0.5F;
    morph->position = position;
    std::vector<float> out(frames);
    for (float& x : out) sp_oscmorph_compute(ref.sp, morph, nullptr, &x);
    sp_oscmorph_destroy(&morph);
    return out;
}

// Zeros until start; then the module reset built over the four tables at 440 Hz, amplitude 0.5,
// position 0, the same sample on both channels.
TEST_F(TableEffectKernels, MorphingOscillatorIsBuiltByResetOverItsFourTables) {
    GeneratorRig rig(createMorphingOscillatorDSP);
    rig.tables({2048, 2048, 2048, 2048});
    rig.unit->setupIndividualWaveform(4, 2048); // no fifth table
    rig.unit->setIndividualWaveform(4, 1, 0);
    rig.unit->setIndividualWaveform(0, 1, 2048); // past the table
    rig.unit->allocateRenderResources();
    EXPECT_TRUE(allZero(rig.render(2 * kBlock))) << "silent until start";

    rig.unit->start();
    Reference ref;
    const std::vector<float> expected = morphReference(ref, 2048, 4 * kBlock);
    const Signal out = rig.render(4 * kBlock);
    EXPECT_EQ(out[0], expected);
    EXPECT_EQ(out[1], expected);

    // The index ramp moves the module's position; 0.5 lies halfway between tables 1 and 2.
    rig.unit->allocateRenderResources();
    rig.unit->setParameterImmediatelyWithAddress(TWMorphingOscillatorParameterIndex, 0.5F);
    rig.unit->start();
    EXPECT_EQ(rig.render(4 * kBlock)[0], morphReference(ref, 2048, 4 * kBlock, 0.5F));
}

// Fewer than four tables, or tables of different sizes: silence, never a read of a missing or
// short table. A second set-up waits for the next allocation.
TEST_F(TableEffectKernels, MorphingOscillatorNeedsFourTablesOfOneSize) {
    const std::vector<std::vector<std::uint32_t>> incomplete = {
        {}, {1024, 1024, 1024, 0}, {0, 1024, 1024, 1024}, {1024, 1024, 512, 1024}, {1024, 1024, 1024, 2048}};
    for (const auto& sizes : incomplete) {
        GeneratorRig rig(createMorphingOscillatorDSP);
        rig.tables(sizes);
        rig.unit->allocateRenderResources();
        rig.unit->start();
        EXPECT_TRUE(allZero(rig.render(2 * kBlock))) << sizes.size();
    }

    GeneratorRig rig(createMorphingOscillatorDSP);
    rig.tables({1024, 1024, 1024, 1024});
    rig.unit->allocateRenderResources();
    rig.unit->start();
    Reference ref;
    const std::vector<float> first = morphReference(ref, 1024, 8 * kBlock);
    EXPECT_EQ(rig.render(4 * kBlock)[0], std::vector<float>(first.begin(), first.begin() + 4 * kBlock));
    rig.unit->setupIndividualWaveform(2, 512); // a different size, not yet bound
    EXPECT_EQ(rig.render(4 * kBlock)[0], std::vector<float>(first.begin() + 4 * kBlock, first.end()))
        << "the old tables until the next allocation";
    rig.unit->allocateRenderResources();
    rig.unit->start();
    EXPECT_TRUE(allZero(rig.render(2 * kBlock))) << "sizes differ after the allocation";
    rig.tables({0, 0, 1024, 0});
    rig.unit->allocateRenderResources();
    rig.unit->start();
    rig.time = 0;
    EXPECT_EQ(rig.render(4 * kBlock)[0], morphReference(ref, 1024, 4 * kBlock)) << "one size again";
}

// Zeros until start. The module starts at width 0.5, but the pulse-width ramp's 0 reaches it from
// the first frame (a width of 0 is silent); a width set by the node and the detuned frequency
// reach it as frequency × multiplier + offset.
TEST_F(TableEffectKernels, PWMOscillatorFeedsItsRampsFromTheFirstFrame) {
    // The module at `width` until frame `switchAt`, then at `laterWidth`.
    const auto direct = [](float frequency, float width, std::size_t frames, std::size_t switchAt = 0,
                           float laterWidth = 0) {
        Reference ref;
        sp_blsquare* square = nullptr;
        sp_blsquare_create(&square);
        sp_blsquare_init(ref.sp, square);
        *square->freq = frequency;
        *square->amp = 1;
        std::vector<float> out(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            *square->width = switchAt != 0 && i >= switchAt ? laterWidth : width;
            sp_blsquare_compute(ref.sp, square, nullptr, &out[i]);
        }
        sp_blsquare_destroy(&square);
        return out;
    };

    GeneratorRig rig(createPWMOscillatorDSP);
    rig.unit->allocateRenderResources();
    EXPECT_TRUE(allZero(rig.render(2 * kBlock))) << "silent until start";
    rig.unit->start();
    const Signal out = rig.render(2 * kBlock);
    EXPECT_EQ(out[0], direct(440, 0, 2 * kBlock));
    EXPECT_NE(out[0], direct(440, 0.5F, 2 * kBlock)) << "the width 0.5 of init is never heard";
    // Width 0 is silent, so the width 0.5 set now shows the module ran through those frames.
    rig.unit->setParameterImmediatelyWithAddress(TWPWMOscillatorParameterPulseWidth, 0.5F);
    const Signal later = rig.render(2 * kBlock);
    const std::vector<float> running = direct(440, 0, 4 * kBlock, 2 * kBlock, 0.5F);
    EXPECT_EQ(later[0], std::vector<float>(running.begin() + 2 * kBlock, running.end()));
    EXPECT_FALSE(allZero({later[0]}));
    EXPECT_NE(later[0], direct(440, 0.5F, 2 * kBlock)) << "not a module started at the width change";

    rig.unit->allocateRenderResources();
    rig.unit->setParameterImmediatelyWithAddress(TWPWMOscillatorParameterFrequency, 400);
    rig.unit->setParameterImmediatelyWithAddress(TWPWMOscillatorParameterDetuningMultiplier, 1.1F);
    rig.unit->setParameterImmediatelyWithAddress(TWPWMOscillatorParameterDetuningOffset, 20);
    rig.unit->setParameterImmediatelyWithAddress(TWPWMOscillatorParameterPulseWidth, 0.3F);
    rig.unit->start();
    const Signal detuned = rig.render(4 * kBlock);
    EXPECT_EQ(detuned[0], direct(400 * 1.1F + 20, 0.3F, 4 * kBlock));
    EXPECT_EQ(detuned[1], detuned[0]);
}

} // namespace table_effect_kernel_test
