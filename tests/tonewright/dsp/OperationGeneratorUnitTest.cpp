// The operation generator's unit rendered offline: triggers as one-frame pulses, stopped
// silence, recompiles that swap at once or keep the running program, custom words under
// "triggerFunction", parameters in registers 0-13 and messages drained off the render thread.

#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KernelEventSupport.hpp"
#include "Platform/AudioUnit/ComponentDescription.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWOperationGeneratorAudioUnit.hpp"
#include "tests/support/RenderGuard.hpp"

namespace operation_generator_test {

// Drives one operation generator unit through a fixture: each test sets a text, renders 16-frame
// blocks and compares both channels, the parameters and the collected messages. Text from control
// calls such as setQuill arrives through the consumer set in SetUp, while text produced during a
// render waits until drainMessages is called. Both ways append to the same string, so tests clear
// it just before the step they check. Render time moves on by the frames rendered, so successive
// calls form one continuous stream.
constexpr std::uint32_t kBlock = 16;

class OperationGeneratorUnit : public testing::Test {
protected:
    void SetUp() override {
        // The audio format is shared settings state, so it is set before the unit is made and put
        // back in TearDown for the tests that follow.
        TWSettings::setAudioFormat(platform::AudioFormat::standard(44100, 2));
        unit = platform::AudioUnit::make<TWOperationGeneratorAudioUnit>(platform::ComponentDescription{}, 0);
        unit->operationKernel().setMessageConsumer([this](std::string_view text) { messages += text; });
        unit->allocateRenderResources();
    }
    void TearDown() override {
        // The consumer captures the fixture, and messages is declared after unit, so it would be
        // destroyed first. Releasing the unit here keeps the captured string alive for as long as
        // the unit can use it.
        unit.reset();
        TWSettings::setAudioFormat(TWSettings::defaultAudioFormat());
    }

    void render(std::uint32_t frames = kBlock) {
        // The value 7 marks samples the unit did not write. After render(1) the other 15 frames
        // still hold it, so expectBlock and expectPulse only make sense after a full block.
        for (auto& channel : out.samples) std::fill(channel.begin(), channel.end(), 7.0f);
        platform::RenderActionFlags flags = 0;
        const kxtest::RenderThread rendering;
        ASSERT_EQ(unit->render(flags, kxtest::stampAt(time), frames, 0, out.list, {}), 0);
        time += frames;
    }
    /// Every frame of both channels equals `value`.
    void expectBlock(float value, const std::string& what) {
        for (const auto& channel : out.samples) EXPECT_EQ(channel, std::vector<float>(kBlock, value)) << what;
    }
    /// Both channels 1 on the first frame, 0 on the others.
    void expectPulse(const std::string& what) {
        std::vector<float> pulse(kBlock, 0.0f);
        pulse[0] = 1.0f;
        for (const auto& channel : out.samples) EXPECT_EQ(channel, pulse) << what;
    }

    std::shared_ptr<TWOperationGeneratorAudioUnit> unit;
    kxtest::Channels out{2, kBlock};
    double time = 0;
    std::string messages;
};

/// A word that adds `value` to the number on top and counts its calls (init included) in its user
/// data.
std::shared_ptr<TWCustomUgen> addingWord(const std::string& name, float value, std::shared_ptr<int> calls) {
    // The user data holds a shared pointer, so copies of the word all count into one int, and the
    // pointer's use count tells how many copies are alive.
    return std::make_shared<TWCustomUgen>(name, "f", std::any(calls),
                                          [value](TWCustomUgen&, TWQuillStack& stack, std::any& data) {
                                              // The cast yields a temporary pointer that is gone
                                              // at the end of the statement, so a call leaves the
                                              // use count as it was.
                                              ++*std::any_cast<std::shared_ptr<int>>(data);
                                              stack.pushFloat(stack.popFloat() + value);
                                          });
}

TEST_F(OperationGeneratorUnit, ATriggerPulsesItsRegisterOnTheNextRendersFirstFrameAndIsConsumedWhileStopped) {
    // Registers 0 and 13, the two ends of the range, are summed and duplicated, so a pulse in
    // either one shows on both channels.
    unit->setQuill("0 p 13 p + dup");
    EXPECT_FALSE(unit->isPlaying()) << "the unit starts stopped";
    render();
    expectBlock(0, "stopped");

    // With 0.25 set beforehand, a frame that still read the parameter would differ from both the 1
    // and the 0 of the pulse.
    unit->setParameters({0.25});
    unit->start();
    unit->trigger(0);
    render();
    expectPulse("register 0 at 1 on the render's first frame, 0 after");
    EXPECT_EQ(unit->parameters()[0], 0.0) << "a triggered parameter drops to 0";
    render();
    expectBlock(0, "and at 0 after");

    // -1 and 14 lie just outside 0-13. Had one of them reached register 0, the next block would
    // start at 2 instead of 1.
    for (const std::int32_t ignored : {-1, 14, std::numeric_limits<std::int32_t>::max()}) unit->trigger(ignored);
    unit->trigger(13);
    render();
    expectPulse("register 13");
    render();
    expectBlock(0, "register 13 after");

    unit->trigger(0);
    // The trigger is still pending when the unit stops. The stopped render outputs silence yet
    // uses the trigger up, so no late pulse follows the restart.
    unit->stop();
    render();
    expectBlock(0, "a trigger asked while stopped is silent");
    unit->start();
    render();
    expectBlock(0, "and was consumed");
    EXPECT_EQ(messages, "");
}

TEST_F(OperationGeneratorUnit, ParametersFillRegistersAndPsetWritesThemBackAfterTheRender) {
    unit->setParameters({1, 2, 3});
    EXPECT_EQ(unit->parameters(), (std::vector<double>{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<double> twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<double>(i) + 0.5;
    unit->setParameters(twenty);
    // The list runs from 0.5 to 19.5; registers take the first 14 values, up to 13.5, and the
    // other six are dropped.
    EXPECT_EQ(unit->parameters(), std::vector<double>(twenty.begin(), twenty.begin() + 14));
    // Values from outside that are not finite keep the parameter's value.
    unit->setParameters({std::nan(""), 1e300, -std::numeric_limits<double>::infinity(), 4});
    // Registers 4 to 13 held 4.5 to 13.5 before this call. A short list sets the registers it does
    // not reach to 0, while a refused value inside the list keeps the old one. 1e300 is finite as
    // a double but beyond the float range, and it is refused too.
    EXPECT_EQ(unit->parameters(), (std::vector<double>{0.5, 1.5, 2.5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Channel 0: p0 + p1 (each frame starts from the parameters); channel 1: p3 before the pset.
    unit->setQuill("3 p 0 p 1 p + 0.5 3 pset");
    unit->start();
    render();
    // The sum is pushed last and lies on top of the stack, so channel 0 takes it: 0.5 + 1.5 = 2.
    EXPECT_EQ(out.samples[0], std::vector<float>(kBlock, 0.5f + 1.5f));
    // pset writes 0.5 on frame 0 already, yet the later frames still read 4, because the write
    // reaches the parameters only after the render.
    EXPECT_EQ(out.samples[1], std::vector<float>(kBlock, 4.0f));
    EXPECT_EQ(unit->parameters()[3], 0.5);
}

TEST_F(OperationGeneratorUnit, AGoodTextSwapsAtOnceAndABadOneKeepsTheRunningProgram) {
    auto calls = std::make_shared<int>(0);
    unit->addCustomUgen(addingWord("one", 1, calls));
    unit->setQuill("0 'triggerFunction' fe dup");
    EXPECT_EQ(*calls, 1) << "initialised once at the swap";
    // The three owners are the local variable, the registered word's data and the copy inside the
    // running program.
    EXPECT_EQ(calls.use_count(), 3) << "the registered word and the program's own copy";
    unit->start();
    render();
    expectBlock(1, "first program");
    // One call from init plus one for each of the 16 frames makes 17.
    EXPECT_EQ(*calls, 1 + static_cast<int>(kBlock));

    unit->setQuill("2 dup");
    EXPECT_EQ(calls.use_count(), 2) << "the old program's words are destroyed at the swap";
    render();
    expectBlock(2, "the new program from the next render on");

    messages.clear();
    unit->setQuill("3 nosuchword dup");
    EXPECT_EQ(messages,
              "Could not find function called 'nosuchword'.\nnosuchword returned an error.\nDid not recompile...\n");
    render();
    expectBlock(2, "the running program goes on");
    // The rejected text is kept as the current one although the old program plays on, so a later
    // allocation compiles the rejected text.
    EXPECT_EQ(unit->operationKernel().quill(), "3 nosuchword dup");
}

TEST_F(OperationGeneratorUnit, AProgramWhoseInitFailsIsNeverRun) {
    unit->setQuill("2 dup");
    unit->start();
    render();
    expectBlock(2, "first program");

    // "ref" with nothing after it to name fails in init.
    messages.clear();
    // This text parses and fails only in init, a later stage than the unknown word in the test
    // above, but the running program is kept in the same way.
    unit->setQuill("3 dup _r ref");
    EXPECT_EQ(messages, "ref: Invalid arguments.\nDid not recompile...\n");
    render();
    expectBlock(2, "the running program goes on");

    messages.clear();
    unit->deallocateRenderResources();
    unit->allocateRenderResources();
    // Allocation has no running program to fall back on, so the second message line is absent and
    // the unit stays silent although it is still playing.
    EXPECT_EQ(messages, "ref: Invalid arguments.\n");
    render();
    expectBlock(0, "compiled from scratch, it is silent");
}

TEST_F(OperationGeneratorUnit, CustomWordsAreReachedAsTriggerFunctionAndOnlyTheFirstAdded) {
    auto firstCalls = std::make_shared<int>(0);
    auto secondCalls = std::make_shared<int>(0);
    unit->addCustomUgen(addingWord("first", 1, firstCalls));
    unit->addCustomUgen(addingWord("second", 2, secondCalls));
    unit->setQuill("0 'triggerFunction' fe dup");
    unit->start();
    render();
    // The word starts from 0, so the second one would give 2 and both together 3.
    expectBlock(1, "the first one added");
    EXPECT_EQ(*secondCalls, 0);

    messages.clear();
    // The name a word was registered with is not a key for fe; the word answers only to
    // 'triggerFunction'.
    unit->setQuill("0 'first' fe dup");
    EXPECT_NE(messages.find("Could not find an ftable match for first."), std::string::npos) << messages;
    EXPECT_NE(messages.find("Did not recompile...\n"), std::string::npos) << messages;
}

TEST_F(OperationGeneratorUnit, MessagesWrittenWhileRenderingAreDrainedInOrderOffTheRenderThread) {
    // One value for two channels (compile leftovers cleared): print shows it, then the second pop
    // finds the stack empty.
    unit->setQuill("0 p _a print");
    unit->setParameters({5});
    unit->start();
    messages.clear();
    // A value left over from compiling would feed the second pop, and the "Stack is empty."
    // message would not appear.
    quill_stack_init(&unit->operationKernel().runtime()->quill.stack);
    render(1);
    EXPECT_EQ(messages, "") << "nothing is written out while rendering";
    unit->operationKernel().drainMessages([this](std::string_view text) { messages += text; });
    EXPECT_EQ(messages, "a: \"5\",\nStack is empty.\n");
}

// The exponential segment and the beat repeater count, while rendering, what they cannot do and
// write nothing out; the word hands the message to the ring, drained off the render thread.
TEST_F(OperationGeneratorUnit, SegmentAndRepeaterFailuresAreReportedOffTheRenderThread) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The last case gives both words usable arguments and must report nothing, which shows that
    // the messages come from the failures alone.
    const Case cases[] = {
        {"tick 0 1 1 expon dup", "Warning: p values must be non-zero\n"},
        {"tick -1 1 1 expon dup", "Warning: p values must be non-zero\n"},
        {"0.5 tick 120 4 4 0.5 rpt dup", "Error: not enough memory allocated for buffer.\n"},
        {"0.5 tick 1000000000 4 4 1 rpt dup", "Error: Size cannot be zero.\n"},
        {"tick 1 1 2 expon 0.5 tick 120 4 4 1 rpt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unit->setQuill(c.text);
        unit->start();
        // Clearing after setQuill drops what compiling may have written, so the string holds only
        // what rendering and draining add.
        messages.clear();
        testing::internal::CaptureStderr();
        // Eight blocks are 128 frames, yet the drain must deliver the message a single time.
        for (int i = 0; i < 8; ++i) render();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing is written out while rendering";
        EXPECT_EQ(messages, "");
        unit->operationKernel().drainMessages([this](std::string_view text) { messages += text; });
        EXPECT_EQ(messages, c.message) << "once, when the control thread drains";
    }
}

TEST_F(OperationGeneratorUnit, AllocationCompilesTheLastTextAgainFromScratch) {
    // A counter in a variable: it starts again after the allocation.
    unit->setQuill("_n 0 varset _n get 1 + dup _n set dup");
    unit->start();
    render();
    const auto first = out.samples;
    // The check uses the difference, 15 over 16 frames, so it does not depend on how far init has
    // already moved the counter.
    ASSERT_EQ(first[0][kBlock - 1] - first[0][0], static_cast<float>(kBlock - 1));
    render();
    EXPECT_EQ(out.samples[0][0], first[0][kBlock - 1] + 1);
    unit->deallocateRenderResources();
    unit->allocateRenderResources();
    render();
    // Without a fresh compile this block would continue 32 above the first one. Playing survives
    // the reallocation, as start is not called again.
    EXPECT_EQ(out.samples, first);
}

} // namespace operation_generator_test
