// The STK note kernels and the shaker rendered in host buffers of 1, 64, 512 and 2048 frames
// against bare STK instruments given the same calls: a trigger starts one note at its frame,
// whatever the buffer size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <stk/Clarinet.h>
#include <stk/Flute.h>
#include <stk/Instrmnt.h>
#include <stk/Rhodey.h>
#include <stk/Shakers.h>
#include <stk/Stk.h>
#include <stk/TubeBell.h>

#include "KernelEventSupport.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Kernels/TWSTKInstrumentDSP.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TempFolders.hpp"

namespace stk_instrument_cycle_test {

constexpr double kRate = 44100;
constexpr std::uint32_t kCycleSizes[] = {1, 64, 512, 2048};
constexpr std::int64_t kRampFrames = 10000; ///< the note kernels' ramp duration from construction
/// STK's noise (the winds' breath, the shaker) draws on rand(), and making a noise source seeds it
/// from the clock: every render starts from this seed, after the instruments are made.
constexpr unsigned kSeed = 120;

/// One thing that happens to an instrument. Calls from the control thread (trigger, trigger with
/// values, ramped values) fall on multiples of 2048 frames, so they land before the buffer that
/// starts there at every buffer size; MIDI events are scheduled at any frame.
struct Step {
    enum Kind { trigger, triggerWith, rampTo, midi };
    std::int64_t frame;
    Kind kind;
    float first = 0;  ///< frequency or shaker type; MIDI: first data byte
    float second = 0; ///< amplitude; MIDI: second data byte
    std::uint8_t status = 0;
};

/// Renders the kernel for `frames` frames in buffers of `cycle` frames, making the steps' calls.
std::vector<float> renderKernel(TWDSPBase& kernel, const std::vector<Step>& steps, std::int64_t frames,
                                std::uint32_t cycle) {
    std::vector<float> all;
    all.reserve(static_cast<std::size_t>(frames));
    kxtest::Channels out(2, cycle, 7.0F);
    kernel.setBuffer(&out.list);
    for (std::int64_t start = 0; start < frames; start += cycle) {
        kxtest::EventList events;
        for (const Step& s : steps) {
            if (s.kind == Step::midi) {
                if (s.frame >= start && s.frame < start + cycle) {
                    events.midi(s.frame, s.status, static_cast<std::uint8_t>(s.first),
                                static_cast<std::uint8_t>(s.second));
                }
                continue;
            }
            if (s.frame != start) continue;
            if (s.kind == Step::trigger) kernel.trigger();
            if (s.kind == Step::triggerWith) {
                if (dynamic_cast<TWShakerDSP*>(&kernel) != nullptr) kernel.triggerTypeAmplitude(s.first, s.second);
                else kernel.triggerFrequencyAmplitude(s.first, s.second);
            }
            if (s.kind == Step::rampTo) {
                kernel.setParameter(TWSTKNoteParameterFrequency, s.first, false);
                kernel.setParameter(TWSTKNoteParameterAmplitude, s.second, false);
            }
        }
        const platform::AudioTimeStamp stamp = kxtest::stampAt(static_cast<double>(start));
        {
            const kxtest::RenderThread rendering;
            kernel.processWithEvents(&stamp, cycle, events.head());
        }
        EXPECT_EQ(out.samples[0], out.samples[1]);
        all.insert(all.end(), out.samples[0].begin(), out.samples[0].end());
    }
    return all;
}

/// The first frame at which the two differ, described, or empty.
std::string firstDifference(const std::vector<float>& got, const std::vector<float>& expected) {
    if (got.size() != expected.size()) return "lengths differ";
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != expected[i]) {
            std::ostringstream text;
            text << "frame " << i << ": " << got[i] << " instead of " << expected[i];
            return text.str();
        }
    }
    return {};
}

/// A value gliding linearly (in single precision, as the kernel's ramps) over kRampFrames.
struct Glide {
    float value;
    float from = 0;
    float to = 0;
    std::int64_t since = -1;

    float at(std::int64_t frame) const {
        if (since < 0) return value;
        const std::int64_t elapsed = frame - since;
        if (elapsed >= kRampFrames) return to;
        return from + (to - from) * (static_cast<float>(elapsed) / static_cast<float>(kRampFrames));
    }
    void glideTo(float target, std::int64_t frame) {
        from = at(frame);
        to = target;
        since = frame;
    }
    void set(float v) {
        value = v;
        since = -1;
    }
};

/// A bare STK note instrument driven by the steps: noteOn at a trigger's frame with the values in
/// force, one tick per frame.
std::vector<float> renderNotePeer(stk::Instrmnt& peer, float frequency, float amplitude,
                                  const std::vector<Step>& steps, std::int64_t frames) {
    Glide f{frequency};
    Glide a{amplitude};
    std::vector<float> out;
    for (std::int64_t n = 0; n < frames; ++n) {
        for (const Step& s : steps) {
            if (s.frame != n) continue;
            if (s.kind == Step::triggerWith) {
                f.set(s.first);
                a.set(s.second);
            }
            if (s.kind == Step::rampTo) {
                f.glideTo(s.first, n);
                a.glideTo(s.second, n);
            }
            if (s.kind == Step::trigger || s.kind == Step::triggerWith) peer.noteOn(f.at(n), a.at(n));
        }
        out.push_back(static_cast<float>(peer.tick(0)));
    }
    return out;
}

class STKInstrumentCycle : public kxtest::FoldersTest {
protected:
    void SetUp() override { TWSettings::setEnableLogging(true); }
};

TEST_F(STKInstrumentCycle, NoteKernelsEqualBareSTKAtEveryBufferSize) {
    struct Case {
        const char* name;
        TWDSPBase* (*factory)(int, double);
        std::function<std::unique_ptr<stk::Instrmnt>()> peer;
        float frequency;
        float amplitude;
    };
    const std::vector<Case> cases{
        {"clarinet", createClarinetDSP, [] { return std::make_unique<stk::Clarinet>(100); }, 440, 1},
        {"flute", createFluteDSP, [] { return std::make_unique<stk::Flute>(100); }, 440, 1},
        {"Rhodes piano", createRhodesPianoDSP, [] { return std::make_unique<stk::Rhodey>(); }, 110, 0.5F},
        {"tubular bells", createTubularBellsDSP, [] { return std::make_unique<stk::TubeBell>(); }, 110, 0.5F},
    };
    // A note at the defaults, one at new values while the first still sounds, a glide towards
    // others and a note 4096 frames into it.
    const std::vector<Step> steps{{0, Step::trigger},
                                  {4096, Step::triggerWith, 220, 0.3F},
                                  {6144, Step::rampTo, 330, 0.7F},
                                  {10240, Step::trigger}};
    const std::int64_t frames = 16384;
    for (const Case& c : cases) {
        stk::Stk::setSampleRate(kRate);
        stk::Stk::setRawwavePath("/usr/share/stk/rawwaves");
        const std::unique_ptr<stk::Instrmnt> peer = c.peer();
        std::srand(kSeed);
        const std::vector<float> expected = renderNotePeer(*peer, c.frequency, c.amplitude, steps, frames);
        for (std::uint32_t cycle : kCycleSizes) {
            SCOPED_TRACE(std::string(c.name) + ", buffers of " + std::to_string(cycle));
            std::unique_ptr<TWDSPBase> kernel(c.factory(2, kRate));
            std::srand(kSeed);
            const std::vector<float> got = renderKernel(*kernel, steps, frames, cycle);
            EXPECT_EQ(firstDifference(got, expected), "");
        }
    }
}

TEST_F(STKInstrumentCycle, ShakerShakesOnceAtEachEventsFrameAsBareSTK) {
    // Shakes from MIDI in the middle of buffers, from the control thread with values and with the
    // values in force.
    const std::vector<Step> steps{{100, Step::midi, 60, 100, 0x90},
                                  {1500, Step::midi, 65, 127, 0x90},
                                  {4096, Step::triggerWith, 62, 0.5F},
                                  {5000, Step::midi, 70, 64, 0x80},
                                  {8192, Step::trigger}};
    const std::int64_t frames = 12288;

    stk::Stk::setSampleRate(kRate);
    stk::Shakers peer(0);
    std::vector<float> expected;
    float type = 0;
    float amplitude = 0.5F;
    std::srand(kSeed);
    for (std::int64_t n = 0; n < frames; ++n) {
        for (const Step& s : steps) {
            if (s.frame != n) continue;
            if (s.kind == Step::midi) {
                type = s.first;
                amplitude = s.second / 127.0F;
            } else if (s.kind == Step::triggerWith) {
                type = s.first;
                amplitude = s.second;
            }
            peer.noteOn(440.0 * std::pow(2.0, (type - 69.0) / 12.0), amplitude);
        }
        expected.push_back(static_cast<float>(peer.tick(0)));
    }
    double loudest = 0;
    for (float x : expected) loudest = std::max(loudest, std::fabs(static_cast<double>(x)));
    ASSERT_GT(loudest, 1e-3) << "the reference shakes";
    ASSERT_LT(loudest, 1.0) << "and does not clip";

    for (std::uint32_t cycle : kCycleSizes) {
        SCOPED_TRACE("buffers of " + std::to_string(cycle));
        std::unique_ptr<TWDSPBase> kernel(createShakerDSP(2, kRate));
        std::srand(kSeed);
        const std::vector<float> got = renderKernel(*kernel, steps, frames, cycle);
        EXPECT_EQ(firstDifference(got, expected), "");
    }
}

} // namespace stk_instrument_cycle_test
