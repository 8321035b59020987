// The operation effect's unit rendered offline: inputs in registers 14 and 15, parameters in 0-13
// and back out after each frame, the stack's values on the output channels, stop and start, the
// channel check and a program that does not compile.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWOperationEffectAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace operation_effect_test {

constexpr std::uint32_t kBlock = 16;

/// Frame n of the stream: left sin(n/3), right n/100 - 1.
float leftAt(double n) { return static_cast<float>(std::sin(n / 3.0)); }
float rightAt(double n) { return static_cast<float>(n / 100.0 - 1.0); }

struct StreamPull {
    platform::OSStatus operator()(platform::RenderActionFlags&, const platform::AudioTimeStamp& stamp,
                                  std::uint32_t count, platform::AudioNodeBus, platform::AudioBufferList& data) {
        for (std::uint32_t f = 0; f < count; ++f) {
            const double n = stamp.sampleTime + f;
            for (std::uint32_t c = 0; c < data.numberBuffers; ++c) data.channel(c)[f] = c == 0 ? leftAt(n) : rightAt(n);
        }
        return 0;
    }
};

class OperationEffectUnit : public testing::Test {
protected:
    void SetUp() override {
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        unit = platform::AudioUnit::make<TWOperationEffectAudioUnit>(platform::ComponentDescription{}, 0);
        unit->operationKernel().setMessageConsumer([this](std::string_view text) { messages += text; });
    }
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    void load(const std::string& program) {
        unit->setQuill(program);
        unit->allocateRenderResources();
    }
    void render(std::uint32_t frames = kBlock) {
        for (auto& channel : out.samples) std::fill(channel.begin(), channel.end(), 7.0f);
        platform::RenderActionFlags flags = 0;
        {
            const kxtest::RenderThread rendering;
            ASSERT_EQ(unit->render(flags, kxtest::stampAt(time), frames, 0, out.list, platform::RenderPullInputBlock(pull)),
                      0);
        }
        start = time;
        time += frames;
    }

    std::shared_ptr<TWOperationEffectAudioUnit> unit;
    StreamPull pull;
    kxtest::Channels out{2, kBlock};
    double time = 0;
    double start = 0;
    std::string messages;
};

TEST_F(OperationEffectUnit, InputRegistersReachTheOutputsTopOfStackOnChannelZero) {
    struct Case {
        const char* program;
        float (*left)(double);
        float (*right)(double);
    };
    const Case cases[] = {
        // Stereo through: swap brings the left value to the top.
        {"14 p 15 p swap", leftAt, rightAt},
        // Left only, on both channels.
        {"14 p dup", leftAt, leftAt},
        // Arithmetic on both inputs: channel 0 = left * 0.5, channel 1 = left + right.
        {"14 p 15 p + 14 p 0.5 *", [](double n) { return leftAt(n) * 0.5f; }, [](double n) { return leftAt(n) + rightAt(n); }},
    };
    for (const Case& c : cases) {
        SetUp();
        load(c.program);
        for (int block = 0; block < 3; ++block) {
            render();
            for (std::uint32_t f = 0; f < kBlock; ++f) {
                ASSERT_EQ(out.samples[0][f], c.left(start + f)) << c.program << " frame " << start + f;
                ASSERT_EQ(out.samples[1][f], c.right(start + f)) << c.program << " frame " << start + f;
            }
        }
        EXPECT_EQ(messages, "") << c.program;
        TearDown();
    }
}

TEST_F(OperationEffectUnit, ParametersFillRegistersAndPsetWritesThemBack) {
    unit->setParameters({1, 2, 3});
    EXPECT_EQ(unit->parameters(), (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<double> twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<double>(i) + 0.5;
    unit->setParameters(twenty);
    EXPECT_EQ(unit->parameters(), std::vector<double>(twenty.begin(), twenty.begin() + 14));

    // Values that are not finite keep what the register held.
    unit->setParameters({std::nan(""), 1e300, -std::numeric_limits<double>::infinity(), 7});
    EXPECT_EQ(unit->parameters(), (std::vector<double>{0.5, 1.5, 2.5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    unit->setParameters({0.25, 4});
    // Channel 0: p0 + p1; channel 1: p3, then 0.5 stored into register 3.
    load("3 p 0 p 1 p + 0.5 3 pset");
    render(1);
    EXPECT_EQ(out.samples[0][0], 4.25f);
    EXPECT_EQ(out.samples[1][0], 0.0f);
    EXPECT_EQ(unit->parameters()[3], 0.5);
    render(1);
    EXPECT_EQ(out.samples[1][0], 0.5f);
}

TEST_F(OperationEffectUnit, AProgramRunOverBlocksGivesThePerSampleValuesAtEveryCycleSize) {
    // The same filters and delay twice; the second writes a register with its own value, which
    // keeps it to one pass per frame. Both must give the same bits at every cycle size.
    const std::string graph = "14 p 1200 0.4 moogladder 15 p 800 butlp 0.5 0.005 delay 0 p +";
    constexpr std::uint32_t kTotal = 3000;
    auto renderAll = [&](const std::string& program, const std::vector<std::uint32_t>& cycles) {
        SetUp();
        unit->setParameters({0.125});
        load(program);
        std::vector<std::vector<float>> all(2);
        kxtest::Channels block{2, 1024};
        for (std::uint32_t done = 0, call = 0; done < kTotal; ++call) {
            const std::uint32_t n = std::min(cycles[call % cycles.size()], kTotal - done);
            platform::RenderActionFlags flags = 0;
            {
                const kxtest::RenderThread rendering;
                EXPECT_EQ(unit->render(flags, kxtest::stampAt(done), n, 0, block.list,
                                       platform::RenderPullInputBlock(pull)),
                          0);
            }
            for (std::uint32_t c = 0; c < 2; ++c)
                all[c].insert(all[c].end(), block.samples[c].begin(), block.samples[c].begin() + n);
            done += n;
        }
        EXPECT_EQ(messages, "") << program;
        TearDown();
        return all;
    };
    const std::vector<std::vector<std::uint32_t>> cycles = {{1}, {64}, {512}, {1024}, {37, 1000, 3, 512}};
    const auto reference = renderAll("0 p 0 pset " + graph, {1});
    for (const auto& lengths : cycles) {
        const auto blocks = renderAll(graph, lengths);
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < kTotal; ++i)
                ASSERT_EQ(blocks[c][i], reference[c][i]) << "cycle " << lengths[0] << " channel " << c << " frame " << i;
    }
    // Channel 0, the top of the stack, is the delay plus the parameter: 0.125 before the delay
    // gives anything.
    EXPECT_EQ(reference[0][0], 0.125f);
}

TEST_F(OperationEffectUnit, StopPassesTheInputThroughAndStartResumesTheProgramState) {
    // A counter kept in register 4: both channels show the frames processed so far.
    load("4 p 1 + dup 4 pset dup");
    render(4);
    EXPECT_EQ(out.samples[0][3], 4.0f);
    unit->stop();
    EXPECT_FALSE(unit->isPlaying());
    render(4);
    for (std::uint32_t f = 0; f < 4; ++f) {
        EXPECT_EQ(out.samples[0][f], leftAt(start + f));
        EXPECT_EQ(out.samples[1][f], rightAt(start + f));
    }
    unit->start();
    EXPECT_TRUE(unit->isPlaying());
    render(4);
    EXPECT_EQ(out.samples[0][0], 5.0f);
    EXPECT_EQ(out.samples[1][3], 8.0f);
}

TEST_F(OperationEffectUnit, AMonoInputOnAStereoOutputIsRefused) {
    (*unit->inputBusses())[0].setFormat(platform::AudioFormat::standard(44100, 1));
    try {
        load("14 p dup");
        FAIL() << "allocation must be refused";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), -10875);
    }
    EXPECT_FALSE(unit->renderResourcesAllocated());
}

TEST_F(OperationEffectUnit, AProgramThatDoesNotCompileIsSilentAfterTheParsersMessages) {
    load("14 p nosuchword dup");
    EXPECT_EQ(messages, "Could not find function called 'nosuchword'.\nnosuchword returned an error.\n");
    render();
    for (const auto& channel : out.samples) EXPECT_EQ(channel, std::vector<float>(kBlock, 0.0f));
}

TEST_F(OperationEffectUnit, MessagesWrittenWhileRenderingAreDrainedInOrderOffTheRenderThread) {
    // One value for two channels (compile leftovers cleared): the second pop of the first frame
    // finds the stack empty.
    load("14 p");
    messages.clear();
    quill_stack_init(&unit->operationKernel().runtime()->quill.stack);
    render(2);
    EXPECT_EQ(messages, "") << "nothing is written out while rendering";
    unit->operationKernel().drainMessages([this](std::string_view text) { messages += text; });
    EXPECT_EQ(messages, "Stack is empty.\n");
}

TEST_F(OperationEffectUnit, CustomWordsRegisterUnderTheirOwnNames) {
    auto gain = std::make_shared<TWCustomUgen>("gain", "f", std::any(3.0f),
                                               [](TWCustomUgen&, TWQuillStack& stack, std::any& data) {
                                                   stack.pushFloat(stack.popFloat() * std::any_cast<float>(data));
                                               });
    unit->addCustomUgen(gain);
    load("14 p 'gain' fe dup");
    render();
    for (std::uint32_t f = 0; f < kBlock; ++f) {
        EXPECT_EQ(out.samples[0][f], leftAt(start + f) * 3.0f);
        EXPECT_EQ(out.samples[1][f], leftAt(start + f) * 3.0f);
    }
    EXPECT_EQ(messages, "");
}

} // namespace operation_effect_test
