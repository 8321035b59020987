// Block passes: a program run word by word over blocks gives the values of per-sample passes, at
// every cycle size, for programs of every word family; programs whose words interact within a
// pass keep per-sample passes; registers reach the block as held values or a value per frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Tonewright/Native/Quill/quill.h"
#include "tests/support/RenderGuard.hpp"
#include "tests/tonewright/quill/QuillRig.hpp"

namespace {

using quilltest::QuillRig;

constexpr int kFrames = 6000;

/// What the host hands the registers: held values and per-frame values (empty: none).
struct Registers {
    std::vector<float> hold;
    std::array<std::vector<float>, QUILL_NREGISTERS> frames;
};

/// kFrames of `outputs` channels through one-frame compute passes: the reference.
std::vector<std::vector<float>> perSample(const std::string& text, uint32_t outputs, const Registers& regs) {
    QuillRig rig;
    EXPECT_TRUE(rig.load(text.c_str())) << text << "\n" << rig.log();
    std::vector<std::vector<float>> out(outputs, std::vector<float>(kFrames));
    kxtest::RenderThread scope;
    for (int i = 0; i < kFrames; ++i) {
        for (size_t k = 0; k < regs.hold.size(); ++k) rig.vm()->p[k] = regs.hold[k];
        for (int k = 0; k < QUILL_NREGISTERS; ++k)
            if (!regs.frames[size_t(k)].empty()) rig.vm()->p[k] = regs.frames[size_t(k)][size_t(i)];
        quillvm_compute(rig.vm(), QUILL_COMPUTE);
        for (uint32_t c = 0; c < outputs; ++c) out[c][size_t(i)] = quill_stack_pop_float(rig.stack());
    }
    return out;
}

/// kFrames through quillvm_compute_frames in calls of the given lengths (repeated).
std::vector<std::vector<float>> inCalls(const std::string& text, uint32_t outputs, const Registers& regs,
                                        const std::vector<uint32_t>& lengths, bool* planned) {
    QuillRig rig;
    EXPECT_TRUE(rig.load(text.c_str())) << text << "\n" << rig.log();
    *planned = quillvm_plan_blocks(rig.vm(), outputs) == QUILL_OK;
    EXPECT_EQ(*planned, quillvm_has_block_plan(rig.vm()) != 0);
    std::vector<std::vector<float>> out(outputs, std::vector<float>(kFrames));
    std::vector<float*> channels(outputs);
    kxtest::RenderThread scope;
    for (uint32_t done = 0, call = 0; done < kFrames; ++call) {
        const uint32_t n = std::min<uint32_t>(lengths[call % lengths.size()], kFrames - done);
        std::array<const float*, QUILL_NREGISTERS> frames{};
        for (int k = 0; k < QUILL_NREGISTERS; ++k)
            if (!regs.frames[size_t(k)].empty()) frames[size_t(k)] = regs.frames[size_t(k)].data() + done;
        for (uint32_t c = 0; c < outputs; ++c) channels[c] = out[c].data() + done;
        quillvm_compute_frames(rig.vm(), regs.hold.empty() ? nullptr : regs.hold.data(),
                               uint32_t(regs.hold.size()), frames.data(), channels.data(), outputs, n);
        done += n;
    }
    return out;
}

/// Bits equal, NaN equal to NaN.
bool same(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

struct Program {
    const char* text;
    uint32_t outputs;
    bool planned;
    Registers regs;
};

std::vector<float> sineFrames(double cycles, float amp) {
    std::vector<float> v(kFrames);
    for (int i = 0; i < kFrames; ++i) v[size_t(i)] = amp * float(std::sin(6.283185307179586 * cycles * i / kFrames));
    return v;
}

Registers held(std::vector<float> hold) {
    Registers r;
    r.hold = std::move(hold);
    return r;
}

Registers inputFrames() {
    Registers r;
    r.hold = {0.5f, 1200.0f};
    r.frames[14] = sineFrames(37.0, 0.8f);
    r.frames[15] = sineFrames(11.0, 0.4f);
    return r;
}

/// Register 0 pulses on the first frame of every 1000, as a host's trigger does.
Registers pulses() {
    Registers r;
    r.frames[0].assign(kFrames, 0.0f);
    for (int i = 0; i < kFrames; i += 1000) r.frames[0][size_t(i)] = 1.0f;
    return r;
}

std::vector<Program> programs() {
    return {
        // The two programs of the speed measurement.
        {"0.3 noise 1000 butlp 0.5 0.1 delay dup 0.85 10000 revsc", 2, true, {}},
        {"3 metro 0.005 0.05 0.15 tenv 220 0.5 1 2 3 fm * 1500 0.4 moogladder", 1, true, {}},
        // Arithmetic over signals and over constants (folded once per block).
        {"220 0.5 sine 2 * 0.25 + abs sqrt 0.1 max 3 4 * 2 / min", 1, true, {}},
        {"110 0.7 sine 1.5 * -1 1 limit 0.2 gt 440 0.3 sine 0 lt + 69 mtof 0.001 * *", 1, true, {}},
        // Stack words move blocks without copying them.
        {"220 0.3 sine dup 0.5 * swap 3 0.2 sine rot drop +", 1, true, {}},
        {"110 0.5 sine 330 0.2 sine dup2 + rot rot - *", 1, true, {}},
        {"440 0.5 sine 660 0.25 sine", 2, true, {}},
        // Filters with still controls (block paths) and with moving ones (frame by frame).
        {"100 0.5 blsaw 1200 0.3 moogladder 300 100 butbp 500 buthp 2000 tone 50 atone dcblk 700 50 reson", 1, true,
         {}},
        {"0.5 noise 2 0.5 sine 1000 * 1500 + butlp 3 0.4 sine 2000 * 2500 + 0.6 moogladder", 1, true, {}},
        {"80 0.5 blsaw 900 0.5 diode 1500 0.4 0.2 lpf18 1000 1.5 1 wpkorg35 600 20 mode 0.2 dcblk +", 1, true, {}},
        // Delays, reverberators and two-output words.
        {"220 0.4 0.5 blsquare 0.3 0.05 delay 0.2 0.01 comb 0.2 0.01 allpass 0.5 0.1 1 vdelay", 1, true, {}},
        {"110 0.3 blsaw 0.8 pan 0.9 8000 revsc", 2, true, {}},
        // Envelopes and triggers.
        {"4 metro 0.01 0.05 0.1 tenv 3 metro tog * 0.125 dmetro 0.01 0.02 0.5 0.05 tadsr +", 1, true, {}},
        {"5 metro 0.01 0.2 tenv2 2 metro 0.3 tgate 0.01 0.1 0.6 0.1 adsr * 1 metro 0.5 1 0 line +", 1, true, {}},
        // Registers: held values and a value per frame (an effect's input in 14 and 15).
        {"14 p 0 p * 15 p + 1 p 0.5 moogladder", 1, true, inputFrames()},
        {"14 p 15 p", 2, true, inputFrames()},
        {"0 p 0.005 0.05 0.2 tenv 330 0.5 sine *", 1, true, pulses()},
        // Hostile controls from outside keep what per-sample passes do with them.
        {"0.3 noise 0 p butlp 1 p 0.5 moogladder", 1, true, held({NAN, 1e30f})},
        {"220 0.5 sine 0 p * 1 p 0.01 delay", 1, true, held({INFINITY, NAN})},
        // Per-sample passes: registers written, variables read and written, two words drawing
        // from the context's generator, a computed register, words without a block form, and a
        // program that leaves another count of values.
        {"0.25 3 pset 3 p 220 0.5 sine *", 1, false, {}},
        {"_x 0 varset _x get 0.5 * 110 0.5 sine + dup _x set", 1, false, {}},
        {"0.3 noise 0.3 noise +", 1, false, {}},
        {"1 1 + p 220 0.5 sine +", 1, false, held({0.1f, 0.2f, 0.3f})},
        {"220 0.5 sine tick +", 1, false, {}},
        {"440 0.5 sine 660 0.25 sine", 1, false, {}},
    };
}

TEST(QuillBlockPass, EveryCycleSizeGivesThePerSampleValues) {
    const std::vector<std::vector<uint32_t>> cycles = {{1}, {64}, {512}, {2048}, {37, 1, 300, 129, 5}};
    for (const Program& p : programs()) {
        const auto reference = perSample(p.text, p.outputs, p.regs);
        for (const auto& lengths : cycles) {
            bool planned = false;
            const auto blocks = inCalls(p.text, p.outputs, p.regs, lengths, &planned);
            EXPECT_EQ(planned, p.planned) << p.text;
            int differing = 0;
            for (uint32_t c = 0; c < p.outputs; ++c)
                for (int i = 0; i < kFrames; ++i)
                    if (!same(blocks[c][size_t(i)], reference[c][size_t(i)]) && differing++ == 0)
                        ADD_FAILURE() << p.text << " cycle " << lengths[0] << " channel " << c << " frame " << i
                                      << ": " << blocks[c][size_t(i)] << " vs " << reference[c][size_t(i)];
            EXPECT_EQ(differing, 0) << p.text;
        }
    }
}

TEST(QuillBlockPass, RegistersAndAScaledSumFollowTheirFormula) {
    // 0.5 * x + 2 * y, with x and y a value per frame: the plain float arithmetic, frame by frame.
    Registers regs = inputFrames();
    regs.hold = {0.5f, 2.0f};
    bool planned = false;
    const auto out = inCalls("14 p 0 p * 15 p 1 p * +", 1, regs, {64}, &planned);
    ASSERT_TRUE(planned);
    for (int i = 0; i < kFrames; ++i) {
        const float x = regs.frames[14][size_t(i)], y = regs.frames[15][size_t(i)];
        ASSERT_EQ(out[0][size_t(i)], 0.5f * x + 2.0f * y) << i;
    }
    // A feedback-free delay of 0.01 s at 44.1 kHz is the input 441 frames later.
    const auto delayed = inCalls("14 p 0 0.01 delay", 1, regs, {512}, &planned);
    ASSERT_TRUE(planned);
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(delayed[0][size_t(i)], i < 441 ? 0.0f : regs.frames[14][size_t(i - 441)]) << i;
}

TEST(QuillBlockPass, ThePlanGoesWithItsProgram) {
    QuillRig rig;
    ASSERT_TRUE(rig.load("220 0.5 sine"));
    ASSERT_EQ(quillvm_plan_blocks(rig.vm(), 1), QUILL_OK);
    EXPECT_TRUE(quillvm_has_block_plan(rig.vm()));
    // A text that compiles replaces the program and its plan; the new one runs per sample until planned.
    quillvm_recompile_string_v2(rig.vm(), "330 0.5 sine", nullptr, nullptr);
    EXPECT_FALSE(quillvm_has_block_plan(rig.vm()));
    // A program whose init failed is not planned.
    QuillRig failed;
    failed.load("0 -1 sdelay");
    EXPECT_NE(failed.stack()->error, 0u);
    EXPECT_EQ(quillvm_plan_blocks(failed.vm(), 1), QUILL_NOT_OK);
}

} // namespace
