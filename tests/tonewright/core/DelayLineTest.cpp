// The adjustable delay line and the stereo delay: line lengths, fractional read positions against
// the interpolation formula, feedback, hostile lengths and delays, ping-pong wiring, dry/wet mix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Tonewright/Native/Core/AdjustableDelayLine.hpp"
#include "Tonewright/Native/Core/StereoDelay.hpp"
#include "tests/support/RenderGuard.hpp"

namespace delay_line_test {

using TonewrightCore::AdjustableDelayLine;
using TonewrightCore::StereoDelay;

// The fixed seed makes the generator repeat its sequence, so two calls with the same length and
// seed return equal signals.
std::vector<float> noiseSignal(std::size_t frames, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(frames);
    for (float& x : v) x = dist(generator);
    return v;
}

// Needs at least one frame, since the first sample is written without a check.
std::vector<float> impulse(std::size_t frames, float height = 1) {
    std::vector<float> v(frames, 0.0f);
    v[0] = height;
    return v;
}

// The line keeps its state between calls, so a second pushAll continues where the first stopped.
// The output is allocated before the RenderThread object exists, which leaves only the pushes in
// its scope.
std::vector<float> pushAll(AdjustableDelayLine& line, const std::vector<float>& in) {
    std::vector<float> out(in.size());
    const kxtest::RenderThread rendering;
    for (std::size_t n = 0; n < in.size(); ++n) out[n] = line.push(in[n]);
    return out;
}


TEST(AdjustableDelayLine, InitHoldsTruncatedLengthZeroedAndReadsOneSampleBehind) {
    struct Case {
        double rate;
        double ms;
        std::int32_t capacity;
    };
    // The capacity is rate * ms / 1000 with the fraction dropped: 44100 Hz and 24 ms give 1058.4,
    // held as 1058, and 44100.9 Hz over one second gives 44100, where rounding would give 44101.
    const Case cases[] = {{44100, 2000, 88200}, {44100, 24, 1058}, {48000, 10, 480}, {44100.9, 1000, 44100}};
    for (const Case& c : cases) {
        AdjustableDelayLine line;
        line.init(c.rate, c.ms);
        EXPECT_EQ(line.capacity, c.capacity) << c.rate << " Hz, " << c.ms << " ms";
        EXPECT_EQ(line.writeIndex, 0);
        EXPECT_EQ(line.readIndex, static_cast<float>(c.capacity - 1));
        EXPECT_EQ(line.feedback, 0);
        for (std::int32_t i = 0; i < line.capacity; ++i) ASSERT_EQ(line.buffer[static_cast<std::size_t>(i)], 0);
    }
    AdjustableDelayLine line;
    line.init(1000, 100);
    // The line holds 100 samples, writing at 0 and reading at 99, the slot just behind with
    // wrap-around. The first push therefore returns the zero stored there.
    const std::vector<float> out = pushAll(line, {3, 4, 5});
    EXPECT_EQ(out, (std::vector<float>{0, 3, 4})) << "one sample behind until the first setDelayMs";
}

// A read position d = k + δ samples behind gives (1 − δ)·x[n − k] + δ·x[n − k − 1]; below one
// sample the newest sample blends with the oldest in the line, x[n − capacity].
TEST(AdjustableDelayLine, FractionalDelaysInterpolateBetweenTheNeighbouringInputs) {
    // At 1000 Hz one millisecond is one sample, so the delays below read directly as sample counts
    // and the capacity can be passed to init as a length in milliseconds.
    constexpr double rate = 1000;
    constexpr int capacity = 100;
    // 450 pushes go round the 100-sample line more than four times, so the interpolation is also
    // checked where the positions wrap.
    const std::vector<float> in = noiseSignal(450, 7);
    for (const double ms : {1.0, 5.0, 12.25, 37.5, 99.0, 100.0, 0.25, 0.75}) {
        AdjustableDelayLine line;
        line.init(rate, capacity);
        line.setDelayMs(ms);
        const std::vector<float> out = pushAll(line, in);
        const double d = rate * ms / 1000;
        const auto k = static_cast<long>(std::floor(d));
        const double delta = d - double(k);
        // Inputs before the first push count as 0, matching the zeroed buffer.
        const auto x = [&](long m) { return m >= 0 ? double(in[static_cast<std::size_t>(m)]) : 0.0; };
        for (long n = 0; n < static_cast<long>(in.size()); ++n) {
            // At 12.25 ms, k is 12 and delta 0.25: 0.75 * x[n - 12] + 0.25 * x[n - 13]. At 0.25
            // ms, k is 0, and the result is 0.75 * x[n - 100] + 0.25 * x[n - 1].
            const double expected = k >= 1 ? (1 - delta) * x(n - k) + delta * x(n - k - 1)
                                           : (1 - delta) * x(n - capacity) + delta * x(n - 1);
            ASSERT_NEAR(out[static_cast<std::size_t>(n)], expected, 1e-5) << ms << " ms, push " << n;
        }
    }
}

// The block path moves the read position every frame: frame n reads d[n] samples behind, by the
// same formula; a NaN delay keeps the previous frame's.
TEST(AdjustableDelayLine, BlockPathPlacesEachFrameAtItsOwnDelay) {
    constexpr int frames = 400;
    const std::vector<float> in = noiseSignal(frames, 9);
    std::vector<float> delaysMs(frames);
    std::vector<double> delays(frames);
    for (int n = 0; n < frames; ++n) {
        // The first NaN falls on frame 17 and the next on 67, so a kept frame has a numeric delay
        // just before it to copy. The other delays run from 5 to just under 44 samples, so the
        // below-one-sample case never arises here.
        const bool kept = n % 50 == 17;
        delaysMs[std::size_t(n)] = kept ? std::nanf("") : 5.0f + 40.0f * float(n % 37) / 37.0f;
        delays[std::size_t(n)] = kept ? delays[std::size_t(n - 1)] : double(static_cast<float>(1000 * double(delaysMs[std::size_t(n)]) / 1000));
    }
    AdjustableDelayLine line;
    line.init(1000, 100);
    std::vector<float> out(frames);
    {
        const kxtest::RenderThread rendering;
        // The stream is cut at frame 150 while the expected values ignore the cut, so the second
        // call must carry on with the samples and positions the first one left.
        line.pushBlock(in.data(), delaysMs.data(), out.data(), 150);
        line.pushBlock(in.data() + 150, delaysMs.data() + 150, out.data() + 150, frames - 150);
    }
    const auto x = [&](long m) { return m >= 0 ? double(in[static_cast<std::size_t>(m)]) : 0.0; };
    for (long n = 0; n < frames; ++n) {
        const double d = delays[std::size_t(n)];
        const auto k = static_cast<long>(std::floor(d));
        const double delta = d - double(k);
        ASSERT_NEAR(out[std::size_t(n)], (1 - delta) * x(n - k) + delta * x(n - k - 1), 1e-5) << n;
    }
    EXPECT_EQ(line.output, out.back());

    // Works on a copy because the output overwrites it, and the input has to stay intact for the
    // checks that follow. Each input sample must be read before its output lands in the same
    // place.
    std::vector<float> same = in;
    AdjustableDelayLine inPlace;
    inPlace.init(1000, 100);
    inPlace.pushBlock(same.data(), delaysMs.data(), same.data(), frames);
    EXPECT_EQ(same, out) << "the output may be the input";

    AdjustableDelayLine empty;
    std::vector<float> passed(frames);
    empty.pushBlock(in.data(), delaysMs.data(), passed.data(), frames);
    EXPECT_EQ(passed, in) << "without a buffer the input passes";
}

// The block path gives, bit for bit, what setDelayMs then push give frame by frame: delays that
// move every frame, the line's whole length and beyond, zero and −0, negative, infinite and NaN
// ones, with feedback, in blocks of odd lengths and longer than the block path's spans.
TEST(AdjustableDelayLine, BlockPathIsSetDelayThenPushToTheBit) {
    constexpr int frames = 3000;
    const std::vector<float> in = noiseSignal(frames, 21);
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, 100.0f, 99.99f, 1e30f, -1e30f, inf, -inf, std::nanf(""), -3.0f, 0.0004f};
    std::vector<float> delaysMs(frames);
    for (int n = 0; n < frames; ++n) {
        // Every seventh frame takes the next special value, so all eleven come round within 77
        // frames. The frames between them sweep smoothly from about 1 to 99 ms.
        delaysMs[std::size_t(n)] = n % 7 == 3 ? specials[(n / 7) % 11] : 50.0f + 49.0f * std::sin(0.01f * float(n));
    }
    // At 1000 Hz the line holds 100 samples and wraps thirty times in 3000 frames; at 44100 and
    // 48000 Hz it holds 4410 and 4800, so the writes never reach its end.
    for (const double rate : {44100.0, 1000.0, 48000.0}) {
        AdjustableDelayLine each, block;
        each.init(rate, 100);
        block.init(rate, 100);
        // With feedback, a difference in one frame is written back into the line and can show up
        // again in later echoes.
        each.feedback = block.feedback = 0.7f;
        std::vector<float> expected(frames), out(frames);
        const kxtest::RenderThread rendering;
        for (int n = 0; n < frames; ++n) {
            each.setDelayMs(delaysMs[std::size_t(n)]);
            expected[std::size_t(n)] = each.push(in[std::size_t(n)]);
        }
        // The eight lengths add up to 422 frames, so block borders keep moving against the pattern
        // of delays. After seven rounds and blocks of 1 and 5, the last block is cut from 64 to
        // the 40 frames left.
        const int lengths[] = {1, 5, 64, 200, 3, 130, 2, 17};
        for (int at = 0, b = 0; at < frames; ++b) {
            const int n = std::min(lengths[b % 8], frames - at);
            block.pushBlock(in.data() + at, delaysMs.data() + at, out.data() + at, n);
            at += n;
        }
        // Comparing bytes tells 0 from −0, which == on floats would treat as equal.
        EXPECT_EQ(0, std::memcmp(expected.data(), out.data(), sizeof(float) * frames)) << rate;
        EXPECT_EQ(each.readIndex, block.readIndex) << rate;
        EXPECT_EQ(each.writeIndex, block.writeIndex) << rate;
    }
}

TEST(AdjustableDelayLine, ZeroAndHostileDelaysStayInsideTheLine) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double ms;
        long returnsAt; // push at which an impulse returns whole
    };
    // Each case after a delay of 10 samples: NaN keeps it.
    const Case cases[] = {{0, 100},   {100, 100}, {1e30, 100}, {inf, 100},
                          {-1e30, 100}, {-inf, 100}, {-3, 100},  {std::nan(""), 10}};
    // A delay of zero, of the whole line or out of range puts the read position on the slot about
    // to be written. That slot still holds the sample from 100 pushes ago, hence the return at
    // push 100.
    for (const Case& c : cases) {
        AdjustableDelayLine line;
        line.init(1000, 100);
        line.setDelayMs(10);
        line.setDelayMs(c.ms);
        EXPECT_GE(line.readIndex, 0) << c.ms;
        EXPECT_LT(line.readIndex, 100) << c.ms;
        const std::vector<float> out = pushAll(line, impulse(250));
        for (std::size_t n = 0; n < out.size(); ++n) {
            // Exact equality holds because whole-sample delays need no blending. Running to 250
            // pushes also shows that the impulse does not come back at 200 when no feedback is
            // set.
            ASSERT_EQ(out[n], static_cast<long>(n) == c.returnsAt ? 1.0f : 0.0f) << c.ms << " ms, push " << n;
        }
    }
}

// Sample by sample through push, and through pushBlock in blocks of 16 at a held 10 ms.
TEST(AdjustableDelayLine, FeedbackRepeatsTheEchoScaled) {
    for (const bool block : {false, true}) {
        SCOPED_TRACE(block ? "pushBlock" : "push");
        AdjustableDelayLine line;
        line.init(1000, 100);
        line.setDelayMs(10);
        line.feedback = 0.5f;
        const std::vector<float> in = impulse(45);
        std::vector<float> out(in.size());
        if (block) {
            const std::vector<float> delaysMs(in.size(), 10.0f);
            const kxtest::RenderThread rendering;
            // The delay of 10 is shorter than a block of 16, so frame 10 must already read what
            // frame 0 wrote in the same block. The last block has 13 frames.
            for (std::size_t start = 0; start < in.size(); start += 16) {
                const auto n = static_cast<int>(std::min<std::size_t>(16, in.size() - start));
                line.pushBlock(in.data() + start, delaysMs.data() + start, out.data() + start, n);
            }
        } else {
            out = pushAll(line, in);
        }
        for (std::size_t n = 0; n < out.size(); ++n) {
            // Echoes come at pushes 10, 20, 30 and 40 with heights 1, 0.5, 0.25 and 0.125. Powers
            // of two are exact in float, so no tolerance is needed.
            const float expected = n > 0 && n % 10 == 0 ? std::pow(0.5f, float(n / 10 - 1)) : 0.0f;
            EXPECT_EQ(out[n], expected) << n;
        }
        EXPECT_EQ(line.output, out.back());
    }
}

TEST(AdjustableDelayLine, LengthsThatCannotBeHeldLeaveAPassThroughLine) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // 44100 Hz and 0.01 ms make 0.441 samples, which truncates to an empty line. 1e9 Hz and 2000
    // ms make 2e9 samples, which a 32-bit index could still count, yet this length is refused too.
    const double cases[][2] = {{std::nan(""), 100}, {1000, std::nan("")}, {-44100, 100}, {44100, -5},
                               {1e30, 2000},        {inf, 1},            {44100, 0.01}, {1e9, 2000}};
    const std::vector<float> in = noiseSignal(64, 3);
    for (const auto& c : cases) {
        AdjustableDelayLine line;
        line.init(c[0], c[1]);
        EXPECT_EQ(line.buffer, nullptr) << c[0] << " Hz, " << c[1] << " ms";
        EXPECT_EQ(line.capacity, 0);
        // Setting a delay on a line without a buffer must not disturb the pass-through.
        line.setDelayMs(5);
        EXPECT_EQ(pushAll(line, in), in);
    }
}

TEST(AdjustableDelayLine, ClearKeepsThePositionsAndDeinitPassesThrough) {
    AdjustableDelayLine line;
    line.init(1000, 100);
    line.setDelayMs(10);
    const std::vector<float> in = noiseSignal(25, 5);
    pushAll(line, in);
    const float readIndex = line.readIndex;
    line.clear();
    EXPECT_EQ(line.readIndex, readIndex);
    EXPECT_EQ(line.writeIndex, 25);
    // Without the clear, these ten pushes would return inputs 15 to 24, still waiting in the
    // 10-sample delay.
    EXPECT_EQ(pushAll(line, std::vector<float>(10, 0.0f)), std::vector<float>(10, 0.0f));
    line.deinit();
    EXPECT_EQ(pushAll(line, in), in);
    line.init(1000, 100);
    // The write position had reached 35 before deinit, so 0 shows that nothing carries over.
    EXPECT_EQ(line.writeIndex, 0) << "a new init starts over";
}

struct StereoRun {
    std::vector<float> left;
    std::vector<float> right;
};

// The frame count and both output lengths come from the left input, so the right input must be at
// least as long.
StereoRun renderStereo(StereoDelay& delay, const std::vector<float>& inL, const std::vector<float>& inR) {
    StereoRun out{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
    const float* in[2] = {inL.data(), inR.data()};
    float* outs[2] = {out.left.data(), out.right.data()};
    const kxtest::RenderThread rendering;
    delay.render(static_cast<int>(inL.size()), in, outs);
    return out;
}

TEST(StereoDelay, PingPongBouncesLeftThenRightWithTheLinesOwnFeedbackAtZero) {
    StereoDelay delay;
    delay.init(1000, 100);
    delay.setDelayMs(10);
    // The mix is the input's share, so 0 leaves only the delayed signal.
    delay.setDryWetMix(0);
    delay.setFeedback(0.5f);
    delay.setPingPongMode(true);
    // The feedback of 0.5 is used only on the path from right back to left. If the left line also
    // fed itself, it would sound again at push 20.
    EXPECT_EQ(delay.delayLineL.feedback, 0);
    EXPECT_EQ(delay.delayLineR.feedback, 0);
    // Both inputs mixed to one signal: (1 + 1) / 2 enters the left line.
    const StereoRun out = renderStereo(delay, impulse(70), impulse(70));
    // Left after one delay, right after two; the right's output returns to the left input one
    // push later, scaled by the feedback.
    for (std::size_t n = 0; n < 70; ++n) {
        // The right output of push 20 enters the left line at push 21 at half height, leaves it at
        // 31 and reaches the right at 41. Each round trip thus takes 21 pushes, not 20.
        const float left = n == 10 ? 1 : n == 31 ? 0.5f : n == 52 ? 0.25f : 0;
        const float right = n == 20 ? 1 : n == 41 ? 0.5f : n == 62 ? 0.25f : 0;
        EXPECT_EQ(out.left[n], left) << n;
        EXPECT_EQ(out.right[n], right) << n;
    }
    // The feedback set earlier is remembered through ping-pong mode and handed to the lines on the
    // switch back, without another setFeedback.
    delay.setPingPongMode(false);
    EXPECT_EQ(delay.delayLineL.feedback, 0.5f) << "normal mode gives the lines the feedback";
    EXPECT_EQ(delay.delayLineR.feedback, 0.5f);
}

TEST(StereoDelay, NormalModeDelaysEachSideAndMixesTheInputShare) {
    const std::vector<float> inL = noiseSignal(300, 11);
    // A different seed from the left's makes swapped or mixed sides show up as wrong samples.
    const std::vector<float> inR = noiseSignal(300, 12);
    for (const float m : {0.0f, 0.3f, 1.0f}) {
        StereoDelay delay;
        delay.init(1000, 100);
        delay.setDelayMs(20);
        delay.setDryWetMix(m);
        const StereoRun out = renderStereo(delay, inL, inR);
        for (std::size_t n = 0; n < inL.size(); ++n) {
            const float dl = n >= 20 ? inL[n - 20] : 0;
            const float dr = n >= 20 ? inR[n - 20] : 0;
            // At a mix of 0.3 this is 0.7 of the sample from 20 frames ago plus 0.3 of the current
            // one. A single echo is expected because no feedback has been set.
            ASSERT_FLOAT_EQ(out.left[n], (1 - m) * dl + m * inL[n]) << m << " " << n;
            ASSERT_FLOAT_EQ(out.right[n], (1 - m) * dr + m * inR[n]) << m << " " << n;
        }
        // With the delayed share at zero the input must come through exactly, so the float
        // tolerance used above is dropped.
        if (m == 1) {
            EXPECT_EQ(out.left, inL);
            EXPECT_EQ(out.right, inR);
        }
    }
}

} // namespace delay_line_test
