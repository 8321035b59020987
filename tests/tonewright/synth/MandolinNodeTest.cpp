// The mandolin unit and node: set-up, the kernel's limits, the ramp of tree changes, plucks
// against a bare STK mandolin, frets measured by FFT, strums, presets and hostile courses.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <stk/Mandolin.h>
#include <stk/Stk.h>

#include "Platform/Foundation/Log.hpp"
#include "GeneratorNodeTestSupport.hpp"
#include "SynthTestSupport.hpp"
#include "Tonewright/Common/Nodes/Generators/STK/TWMandolin.hpp"
#include "Tonewright/Native/Units/TWMandolinAudioUnit.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace mandolin_node_test {

// Checks the mandolin at three levels: the unit's own calls, the node that forwards to it, and the
// sound that comes out of its kernel. A rig allocates the unit and pulls blocks from it by hand,
// with no engine running, and the result is compared with STK mandolins ticked beside it. STK's
// raw wave path and sample rate are global, so each test that builds a peer sets them first. The
// rig sets no rate on the unit, so the frame counts and peer comparisons hold only while the unit
// renders at this rate.
constexpr double kMandolinRate = 44100;

// Wraps either a unit of its own or a node's unit. With a node's unit, frets and plucks made on
// the node act on the same kernel that the rig renders.
class MandolinUnitRig {
public:
    MandolinUnitRig() : MandolinUnitRig(platform::AudioUnit::make<TWMandolinAudioUnit>(platform::ComponentDescription{}, 0)) {}
    explicit MandolinUnitRig(std::shared_ptr<TWMandolinAudioUnit> u) : unit(std::move(u)) {}

    TWMandolinDSPKernel& kernel() const { return const_cast<TWMandolinDSPKernel&>(unit->kernel()); }
    void allocate() {
        // The largest block a render call may ask for; the tests stay at or below 2048.
        unit->setMaximumFramesToRender(4096);
        unit->allocateRenderResources();
    }
    /// Renders in calls of `block` frames; the left channel (the right is checked equal).
    std::vector<float> render(std::uint32_t frames, std::uint32_t block = 512) {
        std::vector<float> out;
        // Starts at 7 rather than 0, so a render that writes nothing cannot pass for silence. The
        // buffers are filled once per call, not per block.
        std::vector<float> left(block, 7.0F);
        std::vector<float> right(block, 7.0F);
        for (std::uint32_t done = 0; done < frames;) {
            // The last block is cut to what is left: 176400 frames in blocks of 512 make 344 full
            // blocks and one of 272.
            const std::uint32_t n = std::min(block, frames - done);
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            // One channel per buffer, its size in bytes: n floats of 4 bytes. The size follows n,
            // not the vector's length, so a short last block is described correctly.
            list.buffers[0] = {1, n * 4, left.data()};
            list.buffers[1] = {1, n * 4, right.data()};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp stamp;
            // The time runs on across render calls, so that several calls on one rig form a single
            // unbroken timeline for the unit.
            stamp.sampleTime = sampleTime;
            stamp.flags = platform::TimeStampFlag::SampleTimeValid;
            EXPECT_EQ(unit->render(flags, stamp, n, 0, list, {}), 0);
            EXPECT_TRUE(std::equal(left.begin(), left.begin() + n, right.begin()));
            out.insert(out.end(), left.begin(), left.begin() + n);
            sampleTime += n;
            done += n;
        }
        return out;
    }

    std::shared_ptr<TWMandolinAudioUnit> unit;
    double sampleTime = 0;
};

class MandolinNode : public kxtest::ManagerTest {};

/// A node that lists the plucks and frets its strums and chords make.
class ListingMandolin : public TWMandolin {
public:
    static std::shared_ptr<ListingMandolin> make() {
        // The constructor is private, so the object is made with new here instead of make_shared.
        // The downcast relies on build returning the object it was given.
        return std::static_pointer_cast<ListingMandolin>(
            build(std::shared_ptr<ListingMandolin>(new ListingMandolin()), 1, 1));
    }
    // Lists the call, then passes it on, so the node still sounds. As an override it also catches
    // the calls that prepareChord makes on the node itself.
    void fret(std::uint8_t noteNumber, int course) override {
        calls.push_back("fret " + std::to_string(noteNumber) + " " + std::to_string(course));
        TWMandolin::fret(noteNumber, course);
    }
    void pluck(int course, double position, std::uint8_t velocity) override {
        // std::to_string prints a double with six decimals, so a position of 0.5 is listed as
        // 0.500000.
        calls.push_back("pluck " + std::to_string(course) + " " + std::to_string(position) + " " +
                        std::to_string(velocity));
        TWMandolin::pluck(course, position, velocity);
    }
    std::vector<std::string> calls;

private:
    ListingMandolin() = default;
};

} // namespace mandolin_node_test

using namespace mandolin_node_test;

TEST_F(MandolinNode, UnitIsSetUpFromItsFirstAllocationAndKeepsTheKernelsLimits) {
    MandolinUnitRig rig;
    EXPECT_FALSE(rig.unit->isSetUp());
    EXPECT_FALSE(rig.unit->isPlaying());
    const auto tree = rig.unit->parameterTree();
    ASSERT_EQ(tree->allParameters().size(), 2u);
    const auto detune = tree->parameterWithAddress(0);
    const auto bodySize = tree->parameterWithAddress(1);
    EXPECT_EQ(detune->identifier(), "detune");
    EXPECT_EQ(detune->displayName(), "Detune");
    EXPECT_EQ(detune->minValue(), 0.0001F);
    EXPECT_EQ(detune->maxValue(), 100.0F);
    EXPECT_EQ(bodySize->identifier(), "bodySize");
    EXPECT_EQ(bodySize->displayName(), "Body size");
    EXPECT_EQ(bodySize->maxValue(), 10.0F);
    EXPECT_EQ(detune->flags(), 0u);

    // 25 is inside the tree's range, whose maximum is 100, yet the kernel holds 10; likewise a
    // body size of 5 is under the tree's 10 but becomes 3. The kernel's limits are narrower than
    // the tree's.
    rig.unit->setDetune(25);
    rig.unit->setBodySize(5);
    EXPECT_EQ(rig.kernel().getParameter(TWMandolinParameterDetune), 10.0F);
    EXPECT_EQ(rig.kernel().getParameter(TWMandolinParameterBodySize), 3.0F);
    // NaN is dropped, not clamped: the 10 from the call before stays.
    rig.unit->setDetune(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(rig.kernel().getParameter(TWMandolinParameterDetune), 10.0F);

    rig.allocate();
    EXPECT_TRUE(rig.unit->isSetUp());
    // Being set up outlasts the render resources; only the first allocation changes it.
    rig.unit->deallocateRenderResources();
    EXPECT_TRUE(rig.unit->isSetUp());
}

TEST_F(MandolinNode, UnitPlucksAsABareSTKMandolinAndIsSilentBefore) {
    MandolinUnitRig rig;
    rig.allocate();
    rig.unit->setFrequency(440, 0);
    EXPECT_EQ(rig.render(2048), std::vector<float>(2048, 0.0F)) << "silent before the first pluck";
    // Muting courses that were never plucked must leave no trace: the pluck that follows still has
    // to match a fresh peer.
    for (int course = 0; course < 4; ++course) rig.unit->muteCourse(course);
    rig.unit->pluckCourse(0, 0.5F, 127);
    const std::vector<float> out = rig.render(4096);

    // The peer: the one plucked STK course, detune and body 1, plucked at amplitude 127 / 127 = 1;
    // the courses never plucked stay silent.
    stk::Stk::setRawwavePath("/usr/share/stk/rawwaves");
    stk::Stk::setSampleRate(kMandolinRate);
    stk::Mandolin peer(100);
    peer.setFrequency(440);
    peer.pluck(1.0, 0.5);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Applied before the first tick, so none of the peer's samples is made with its own
        // default detune or body size.
        peer.setDetune(1);
        peer.setBodySize(1);
        ASSERT_NEAR(out[i], static_cast<float>(peer.tick(0)), 1e-6) << "frame " << i;
    }

    // A fresh rig, because the first one's kernel is already playing and would prove nothing.
    MandolinUnitRig quiet;
    quiet.allocate();
    quiet.unit->pluckCourse(1, 0.5F, 0);
    EXPECT_TRUE(quiet.kernel().isPlaying()) << "velocity 0 still starts the kernel";
}

TEST_F(MandolinNode, TreeChangeAfterAllocationRampsOverEightFrames) {
    // trunc(0.0002 s × 44100) = 8 frames: the same sound as a kernel given that ramp directly.
    MandolinUnitRig rig;
    TWMandolinDSPKernel reference;
    reference.init(2, kMandolinRate);
    reference.reset();
    rig.allocate();
    EXPECT_DOUBLE_EQ(rig.unit->rampDuration(), 0.0002);
    rig.unit->setFrequency(440, 0);
    reference.setFrequency(440, 0);
    // Both kernels get the same tuning and pluck and then run 256 frames, so they are in the same
    // state when the detune changes. Any difference afterwards comes from the ramp alone.
    rig.unit->pluckCourse(0, 0.3F, 100);
    reference.pluck(0, 0.3F, 100);
    rig.render(256);
    std::vector<float> left(256), right(256);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, 256 * 4, left.data()};
    list.buffers[1] = {1, 256 * 4, right.data()};
    reference.setBuffer(&list);
    // This output is thrown away; the call only brings the reference level with the unit. The
    // second process call writes over the same buffers, and that is what gets compared.
    reference.process(256, 0);

    // Set through the tree's parameter, the path under test, while the reference gets its ramp by
    // a direct call.
    rig.unit->parameterTree()->parameterWithAddress(TWMandolinParameterDetune)->setValue(3);
    const std::vector<float> out = rig.render(256);
    reference.startRamp(TWMandolinParameterDetune, 3, 8);
    reference.process(256, 0);
    EXPECT_EQ(out, left);
}

TEST_F(MandolinNode, FretsTuneTheCoursesMeasuredByTheirPeriod) {
    const auto node = TWMandolin::make();
    ASSERT_NE(node->internalAU(), nullptr);
    MandolinUnitRig rig(node->internalAU());
    rig.allocate();
    // A first, faint pluck of the course; let it die away.
    node->pluck(2, 0.4, 1);
    // Four seconds, 176400 frames, so that the faint pluck does not mix into the first
    // measurement.
    rig.render(44100 * 4);
    for (const auto& [note, hertz] : {std::pair{69, 440.0}, std::pair{57, 220.0}, std::pair{81, 880.0}}) {
        SCOPED_TRACE(note);
        node->fret(static_cast<std::uint8_t>(note), 2);
        node->pluck(2, 0.4, 127);
        const auto out = rig.render(16384);
        // STK's own course at that frequency, measured alike: its strings run a little flat.
        stk::Stk::setRawwavePath("/usr/share/stk/rawwaves");
        stk::Stk::setSampleRate(kMandolinRate);
        stk::Mandolin peer(100);
        peer.setFrequency(hertz);
        peer.setDetune(1);
        peer.pluck(1.0, 0.4);
        std::vector<float> reference(out.size());
        for (float& x : reference) x = static_cast<float>(peer.tick());
        // The window skips the first 4096 frames, the attack. Lags run from 36 (44100 / 1200) to
        // 295 (44100 / 150, plus one), which covers the periods of about 200, 100 and 50 frames
        // for 220, 440 and 880 Hz. The furthest sample read is 12583, inside the 16384 rendered.
        const double measured = generatornodes::fundamental(kMandolinRate, out, 4096, 8192, 150, 1200);
        // Tight against the peer, 0.88 Hz at 440, and loose against the nominal pitch below, 11 Hz
        // at 440, since the strings themselves run flat.
        EXPECT_NEAR(measured, generatornodes::fundamental(kMandolinRate, reference, 4096, 8192, 150, 1200),
                    hertz * 0.002);
        EXPECT_NEAR(measured, hertz, hertz * 0.025);
        rig.render(44100 * 3);
    }
}

TEST_F(MandolinNode, OnlyPluckedCoursesSoundAsBareSTKMandolinsAtEveryBufferSize) {
    // Course 0 fretted and plucked at the start, course 2 fretted and plucked 4096 frames later;
    // courses 1 and 3 are never plucked. The peer: one STK mandolin per plucked course, plucked at
    // the same frame, detune and body 1 on every frame.
    const auto hertz = [](int note) { return static_cast<float>(440 * std::pow(2.0, (note - 69) / 12.0)); };
    struct Pluck {
        int course;
        int note;
        double position;
        std::uint8_t velocity;
    };
    const Pluck first{0, 62, 0.4, 100};
    const Pluck second{2, 64, 0.7, 127};
    const std::uint32_t before = 4096;
    const std::uint32_t after = 8192;

    stk::Stk::setRawwavePath("/usr/share/stk/rawwaves");
    stk::Stk::setSampleRate(kMandolinRate);
    stk::Mandolin a(100);
    stk::Mandolin b(100);
    std::vector<float> expected;
    for (std::uint32_t n = 0; n < before + after; ++n) {
        if (n == 0) {
            a.setFrequency(hertz(first.note));
            a.pluck(first.velocity / 127.0, static_cast<float>(first.position));
        }
        if (n == before) {
            b.setFrequency(hertz(second.note));
            b.pluck(second.velocity / 127.0, static_cast<float>(second.position));
        }
        // Summed in double and narrowed once; rounding each course to float first could change the
        // last bit.
        double sum = 0;
        a.setDetune(1);
        a.setBodySize(1);
        sum += a.tick(0);
        // The second peer is not ticked before its pluck, so it starts from its fresh state at
        // frame 4096.
        if (n >= before) {
            b.setDetune(1);
            b.setBodySize(1);
            sum += b.tick(0);
        }
        expected.push_back(static_cast<float>(sum));
    }

    // Each size divides 4096, so the second pluck falls exactly on a block boundary at the frame
    // where the peer has it.
    for (const std::uint32_t cycle : {1u, 64u, 512u, 2048u}) {
        SCOPED_TRACE("buffers of " + std::to_string(cycle));
        const auto node = TWMandolin::make();
        ASSERT_NE(node->internalAU(), nullptr);
        MandolinUnitRig rig(node->internalAU());
        rig.allocate();
        node->fret(static_cast<std::uint8_t>(first.note), first.course);
        node->pluck(first.course, first.position, first.velocity);
        std::vector<float> out = rig.render(before, cycle);
        node->fret(static_cast<std::uint8_t>(second.note), second.course);
        node->pluck(second.course, second.position, second.velocity);
        const std::vector<float> rest = rig.render(after, cycle);
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(out.size(), expected.size());
        // Counts the mismatches instead of stopping at the first, so a failure tells a single odd
        // sample from a shifted or wholly different sound.
        std::size_t differing = 0;
        std::size_t firstDiffering = out.size();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] == expected[i]) continue;
            if (differing++ == 0) firstDiffering = i;
        }
        EXPECT_EQ(differing, 0u) << "first at frame " << firstDiffering;
    }
}

TEST_F(MandolinNode, StrumPlucksTheFourCoursesInOrderAndChordsFretThem) {
    const auto node = ListingMandolin::make();
    // The chord and strum come before allocation; the peak check at the end shows that those
    // plucks survive it and are heard.
    node->prepareChord(55, 62, 69, 76);
    node->strum(0.5, 127);
    EXPECT_EQ(node->calls, (std::vector<std::string>{"fret 55 0", "fret 62 1", "fret 69 2", "fret 76 3",
                                                     "pluck 0 0.500000 127", "pluck 1 0.500000 127",
                                                     "pluck 2 0.500000 127", "pluck 3 0.500000 127"}));
    MandolinUnitRig rig(node->internalAU());
    rig.allocate();
    EXPECT_GT(kxtest::peak(rig.render(4096)), 0.01F);
}

TEST_F(MandolinNode, PresetsLeaveTheirValuesAndPrintAsANewPreset) {
    struct Preset {
        void (TWMandolin::*apply)();
        double detune, bodySize;
    };
    // One node goes through all the presets, so a preset that left one of the two values alone
    // would show the previous one's.
    const auto node = TWMandolin::make();
    for (const Preset& p : {Preset{&TWMandolin::presetLargeResonantMandolin, 0.503, 2.865},
                            Preset{&TWMandolin::presetOctaveUpMandolin, 1.996, 1.0},
                            Preset{&TWMandolin::presetElectricGuitarMandolin, 0.996, 1.954},
                            Preset{&TWMandolin::presetSmallBodiedDistortedMandolin, 1.508, 0.375},
                            Preset{&TWMandolin::presetAcidMandolin, 1.876, 2.948}}) {
        ((*node).*p.apply)();
        EXPECT_EQ(node->detune(), p.detune);
        EXPECT_EQ(node->bodySize(), p.bodySize);
    }
    // The last preset's detune has reached the kernel as a float, without a render, as the unit is
    // not allocated.
    EXPECT_EQ(const_cast<TWMandolinDSPKernel&>(node->internalAU()->kernel()).getParameter(TWMandolinParameterDetune),
              1.876F);
    // Made after the presets, so it holds only what the printing logs.
    platform::LogCapture logged;
    node->printCurrentValuesAsPreset();
    const auto messages = logged.messages();
    ASSERT_EQ(messages.size(), 4u);
    const char* lines[] = {"public func presetSomeNewMandolin() {", "    detune = 1.876", "    bodySize = 2.948", "}\n"};
    for (int i = 0; i < 4; ++i) {
        // The colon before and the bracket after pin the whole line, so 1.8760 would not pass for
        // 1.876.
        EXPECT_NE(messages[i].find(std::string(":") + lines[i] + " ("), std::string::npos) << messages[i];
        EXPECT_NE(messages[i].find("printCurrentValuesAsPreset()"), std::string::npos);
    }
}

TEST_F(MandolinNode, BodySizeIsImmediateBeforeAllocationAndRampedAfter) {
    const auto node = TWMandolin::make(1.2, 0.8);
    auto& kernel = const_cast<TWMandolinDSPKernel&>(node->internalAU()->kernel());
    EXPECT_EQ(kernel.getParameter(TWMandolinParameterDetune), 1.2F);
    EXPECT_EQ(kernel.getParameter(TWMandolinParameterBodySize), 0.8F);
    node->setBodySize(2);
    EXPECT_EQ(kernel.getParameter(TWMandolinParameterBodySize), 2.0F);

    MandolinUnitRig rig(node->internalAU());
    rig.allocate();
    node->setRampDuration(0.01);
    EXPECT_EQ(node->internalAU()->rampDuration(), 0.01);
    node->setBodySize(2.5);
    EXPECT_EQ(kernel.getParameter(TWMandolinParameterBodySize), 2.0F) << "not at once";
    // A ramp of 0.01 s is about 441 frames, yet 2.5 is expected after 64: the kernel reports the
    // ramp's goal once it has begun, not the point it has reached.
    rig.render(64);
    EXPECT_EQ(kernel.getParameter(TWMandolinParameterBodySize), 2.5F) << "through the tree as a ramp";
    node->setBodySize(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(node->bodySize(), 2.5);
}

TEST_F(MandolinNode, CoursesOutsideZeroToThreeAndHostileValuesAreIgnored) {
    const auto node = TWMandolin::make();
    MandolinUnitRig rig(node->internalAU());
    rig.allocate();
    for (const int course : {-1, 4, INT_MAX, INT_MIN}) {
        node->fret(69, course);
        node->pluck(course, 0.5, 127);
        rig.unit->setFrequency(440, course);
        rig.unit->pluckCourse(course, 0.5F, 127);
        rig.unit->muteCourse(course);
    }
    // Checked before any valid pluck, since one would start the kernel and hide a bad course that
    // got through.
    EXPECT_FALSE(rig.kernel().isPlaying());
    EXPECT_EQ(rig.render(1024), std::vector<float>(1024, 0.0F));
    node->pluck(0, std::numeric_limits<double>::quiet_NaN(), 127);
    EXPECT_FALSE(rig.kernel().isPlaying());
    // The ends of the MIDI range, about 8.18 Hz and 12544 Hz.
    node->fret(0, 0);
    node->fret(127, 1);
    node->setDetune(1e30);
    node->setBodySize(-1e30);
    // The velocity is beyond MIDI's 127, about twice full amplitude. Only finite output is asked
    // for here, not a particular level.
    node->strum(2, 255);
    for (float x : rig.render(8192)) ASSERT_TRUE(std::isfinite(x));
}
