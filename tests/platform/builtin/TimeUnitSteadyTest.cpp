// The rate-changing units spread their input pulls over the cycles: what their branch renders per
// cycle stays near rate × the cycle, however their work falls (a grain per hop, a converter
// chunk), and the output is sample for sample what it was when they pulled only on demand.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitTimePitch.hpp"
#include "Platform/AudioUnit/BuiltIn/AudioUnitVarispeed.hpp"
#include "tests/platform/AudioGraphTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

namespace time_unit_steady_test {

using namespace platform;

constexpr double kSteadyRate = kxtest::kGraphRate;

/// Frames rendered by the source, counted per render.
struct SourceRenders {
    std::atomic<std::int64_t> frames{0};
};

/// Stereo, a function of the sample time asked for: two sines and a hashed noise, the right
/// channel a little different from the left. A reset of the unit restarts its input at the
/// cycle's time, so what it reads then does not depend on what it pulled before.
std::shared_ptr<SourceNode> timedSignal(SourceRenders* renders = nullptr) {
    return SourceNode::make(
        [renders](bool&, const AudioTimeStamp& time, std::uint32_t frames, AudioBufferList& output) -> OSStatus {
            if (renders) renders->frames.fetch_add(frames, std::memory_order_relaxed);
            const auto first = static_cast<std::int64_t>(time.sampleTime);
            for (std::uint32_t i = 0; i < frames; ++i) {
                const auto n = static_cast<std::uint64_t>(first + i);
                const double t = static_cast<double>(first + i) / kSteadyRate;
                const std::uint64_t hash = (n * 0x9E3779B97F4A7C15ull) >> 40;
                const double noise = static_cast<double>(hash & 0xFFFF) / 65536.0 - 0.5;
                const double left = 0.4 * std::sin(2 * std::numbers::pi * 330 * t) +
                                    0.2 * std::sin(2 * std::numbers::pi * 1234.5 * t) + 0.1 * noise;
                const double right = 0.3 * std::sin(2 * std::numbers::pi * 520 * t) + 0.1 * noise;
                output.channel(0)[i] = static_cast<float>(left);
                if (output.numberBuffers > 1) output.channel(1)[i] = static_cast<float>(right);
            }
            return RenderStatus::NoErr;
        },
        AudioFormat::standard(kSteadyRate, 2));
}

/// source → unit → main mixer on an offline engine whose maximum frame count is `maximumFrames`.
struct SteadyRig {
    SteadyRig(std::shared_ptr<AudioNode> unitNode, std::uint32_t maximumFrames, SourceRenders* renders = nullptr)
        : offline(2, maximumFrames), node(std::move(unitNode)) {
        const auto format = AudioFormat::standard(kSteadyRate, 2);
        const auto source = timedSignal(renders);
        offline.engine->attach(source);
        offline.engine->attach(node);
        offline.engine->connect(source, node, 0, 0, format);
        offline.engine->connect(node, offline.engine->mainMixerNode(), format);
        offline.engine->start();
    }

    /// One cycle; both channels appended to `out`.
    void cycle(std::uint32_t frames, std::vector<float>& out) {
        ManualRenderingStatus status;
        {
            const kxtest::RenderThread rendering;
            status = offline.render(frames);
        }
        ASSERT_EQ(status, ManualRenderingStatus::Success);
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t i = 0; i < frames; ++i) out.push_back(offline.sample(c, i));
        }
    }

    kxtest::OfflineEngine offline;
    std::shared_ptr<AudioNode> node;
};

/// FNV-1a over the samples' bits.
std::uint64_t steadyChecksum(const std::vector<float>& samples) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const float sample : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int k = 0; k < 4; ++k) {
            hash ^= (bits >> (8 * k)) & 0xFF;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

// A stretch of the schedule: its settings, then `frames` frames.
struct Stretch {
    float rate, cents, overlap;
    bool bypass;
    bool resetFirst;
    std::int64_t frames;
};

// Settings change, a bypass comes and goes and the unit is reset, between cycles.
const Stretch kSchedule[] = {
    {1, 700, 8, false, false, 12288},  {1.5f, 700, 8, false, false, 8192}, {1.5f, 0, 8, true, false, 3072},
    {1.5f, 0, 8, false, false, 8192},  {0.7f, -500, 3, false, false, 8192}, {3, 1200, 32, false, false, 6144},
    {3, 1200, 32, false, true, 6144},  {1, -2400, 8, false, false, 6144},  {1, 0, 8, true, false, 1024},
    {1, 0, 8, false, false, 4096},
};

std::vector<float> renderSchedule(bool varispeed, std::uint32_t cycle, std::uint32_t maximumFrames) {
    std::shared_ptr<AudioNode> node;
    AudioUnitEffect* effect = nullptr;
    std::shared_ptr<AudioUnitTimePitch> timePitch;
    std::shared_ptr<AudioUnitVarispeed> vari;
    if (varispeed) {
        vari = AudioUnitVarispeed::make();
        node = vari;
        effect = vari.get();
    } else {
        timePitch = AudioUnitTimePitch::make();
        node = timePitch;
        effect = timePitch.get();
    }
    SteadyRig rig(node, maximumFrames);
    std::vector<float> out;
    for (const Stretch& stretch : kSchedule) {
        if (varispeed) {
            vari->setRate(stretch.rate);
        } else {
            timePitch->setRate(stretch.rate);
            timePitch->setPitch(stretch.cents);
            timePitch->setOverlap(stretch.overlap);
        }
        effect->setBypass(stretch.bypass);
        if (stretch.resetFirst) effect->audioUnit().reset();
        for (std::int64_t done = 0; done < stretch.frames; done += cycle) {
            rig.cycle(cycle, out);
            if (::testing::Test::HasFatalFailure()) return out;
        }
    }
    return out;
}

TEST(TimeUnitSteadyOutput, SampleForSampleAsWhenPulledOnDemand) {
    // The checksums of these renders as the units made them when they pulled their input only at
    // the moment a grain or a converter chunk needed it (any change to the output changes them);
    // the time-pitch's taken again once its grains were placed between frames.
    struct Case {
        bool varispeed;
        std::uint32_t cycle, maximumFrames;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {false, 64, 512, 604349509536255027ull},    {false, 64, 64, 604349509536255027ull},
        {false, 512, 512, 534604018348093039ull},   {false, 128, 4096, 13698262675907698307ull},
        {true, 64, 512, 16904490622039409600ull},   {true, 64, 64, 4261618881457271760ull},
        {true, 512, 512, 10520023459508597686ull},  {true, 128, 4096, 8288052603199361555ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.varispeed ? "varispeed" : "time-pitch") << ", " << c.cycle
                                        << "-frame cycles, maximum " << c.maximumFrames);
        const auto out = renderSchedule(c.varispeed, c.cycle, c.maximumFrames);
        ASSERT_FALSE(HasFatalFailure());
        for (const float sample : out) ASSERT_TRUE(std::isfinite(sample));
        EXPECT_EQ(steadyChecksum(out), c.expected) << std::hex << steadyChecksum(out);
    }
}

TEST(TimeUnitSteadyPulls, EachCycleRendersAboutRateTimesItsFramesUpstream) {
    // At 64-frame cycles with the engine's maximum at 512, a unit that pulled only on demand
    // rendered its branch for a whole hop (time-pitch, 256 frames at overlap 8) or a converter
    // chunk (varispeed, 256 frames) in one cycle and not at all in the others.
    struct Case {
        bool varispeed;
        float rate, cents;
    };
    const Case cases[] = {{false, 1, 700}, {false, 1.5f, 0}, {false, 0.5f, -1200}, {true, 1, 0}, {true, 1.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.varispeed ? "varispeed" : "time-pitch") << " at rate " << c.rate);
        std::shared_ptr<AudioNode> node;
        if (c.varispeed) {
            auto unit = AudioUnitVarispeed::make();
            unit->setRate(c.rate);
            node = unit;
        } else {
            auto unit = AudioUnitTimePitch::make();
            unit->setRate(c.rate);
            unit->setPitch(c.cents);
            node = unit;
        }
        SourceRenders renders;
        SteadyRig rig(node, 512, &renders);
        std::vector<float> out;
        constexpr std::uint32_t kCycle = 64;
        // Past the first grain or chunk (pulled when they are first needed).
        for (int i = 0; i < 64; ++i) rig.cycle(kCycle, out);
        std::int64_t largest = 0, total = 0;
        constexpr int kCycles = 400;
        for (int i = 0; i < kCycles; ++i) {
            const std::int64_t before = renders.frames.load();
            rig.cycle(kCycle, out);
            const std::int64_t pulled = renders.frames.load() - before;
            largest = std::max(largest, pulled);
            total += pulled;
        }
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NEAR(static_cast<double>(total), c.rate * kCycle * kCycles, c.rate * 512 + 1200);
        EXPECT_LE(static_cast<double>(largest), std::ceil(c.rate * kCycle) * 1.25 + 8) << "largest " << largest;
    }
}

TEST(TimeUnitSteadyPulls, VarispeedRendersAtMostRateTimesTheCycleInACycle) {
    // Once its ring has filled, the varispeed's branch renders what a cycle consumes, its fraction
    // carried (less when the ring is full): never more than ⌈rate × 64⌉ frames in a cycle.
    for (const float rate : {1.0f, 1.5f, 1.3f, 0.7f, 3.0f}) {
        SCOPED_TRACE(testing::Message() << "varispeed at rate " << rate);
        auto unit = AudioUnitVarispeed::make();
        unit->setRate(rate);
        SourceRenders renders;
        SteadyRig rig(unit, 512, &renders);
        std::vector<float> out;
        constexpr std::uint32_t kCycle = 64;
        for (int i = 0; i < 64; ++i) rig.cycle(kCycle, out);
        std::int64_t largest = 0;
        for (int i = 0; i < 400; ++i) {
            const std::int64_t before = renders.frames.load();
            rig.cycle(kCycle, out);
            largest = std::max(largest, renders.frames.load() - before);
        }
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_LE(static_cast<double>(largest), std::ceil(static_cast<double>(rate) * kCycle));
    }
}

} // namespace time_unit_steady_test
