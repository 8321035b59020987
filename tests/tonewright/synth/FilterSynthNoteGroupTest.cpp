// The pulse-width kernel filters its notes up to thirty-two at a time, side by side in lanes, a
// group's last lanes filled with silent filters: with full groups, partly filled ones, more notes
// than one run takes, notes joining and leaving between segments, and parameters set to hostile values, its samples are those of
// the per-note reference path, bit for bit; so are notes held at sustain, whose settled envelopes,
// still cutoffs and steady oscillators take the held paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "SynthTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

// Named, so that its helpers meet no other file's in a unity batch.
namespace notegroups {

using Kernel = TWFilterSynthDSPKernel;
using PWMKernel = TWPWMOscillatorFilterSynthDSPKernel;

constexpr std::uint32_t kFrames = 12000;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct GroupCase {
    const char* name;
    int notes;        // held from the start
    float resonance;  // set immediately; hostile values are clamped by the kernel
    float cutoff;
    float lfoDepth;
    float envelopeStrength;
};

/// Renders `frames` frames of both channels in segments whose lengths cycle through `segments`,
/// calling change(segment) before each.
template <std::size_t N, class Change>
kxtest::Stereo renderSegments(PWMKernel& kernel, std::uint32_t frames, const std::uint32_t (&segments)[N],
                              Change change) {
    kxtest::Stereo out;
    out.left.assign(frames, 0.0f);
    out.right.assign(frames, 0.0f);
    platform::AudioBufferList list;
    list.numberBuffers = 2;
    list.buffers[0] = {1, frames * 4, out.left.data()};
    list.buffers[1] = {1, frames * 4, out.right.data()};
    kernel.setBuffer(&list);
    const kxtest::RenderThread rendering;
    std::uint32_t done = 0;
    for (std::size_t segment = 0; done < frames; ++segment) {
        change(segment);
        const std::uint32_t length = std::min(segments[segment % N], frames - done);
        kernel.process(length, done);
        done += length;
    }
    return out;
}

/// Both channels of the grouped render have the per-note render's bits, and it sounds.
void expectSameBits(const kxtest::Stereo& grouped, const kxtest::Stereo& perNote) {
    ASSERT_GT(kxtest::peak(grouped.left), 0.01f);
    ASSERT_EQ(grouped.left.size(), perNote.left.size());
    for (std::size_t i = 0; i < grouped.left.size(); ++i) {
        ASSERT_EQ(0, std::memcmp(&grouped.left[i], &perNote.left[i], sizeof(float)))
            << "left " << i << ": " << grouped.left[i] << " vs " << perNote.left[i];
        ASSERT_EQ(0, std::memcmp(&grouped.right[i], &perNote.right[i], sizeof(float))) << "right " << i;
    }
}

/// `c.notes` notes, then changes between segments: a ramped cutoff, notes released and added so
/// that the groups' make-up shifts, hostile values sent mid-render.
kxtest::Stereo render(const GroupCase& c, bool lfosPerNote) {
    PWMKernel kernel;
    kernel.init(2, kxtest::kSynthRate);
    kernel.setLFOsPerNote(lfosPerNote);
    kernel.setParameterImmediately(Kernel::attackDuration, 0.005f);
    kernel.setParameterImmediately(Kernel::releaseDuration, 0.01f);
    kernel.setParameterImmediately(Kernel::filterCutoffFrequency, c.cutoff);
    kernel.setParameterImmediately(Kernel::filterResonance, c.resonance);
    kernel.setParameterImmediately(Kernel::filterEnvelopeStrength, c.envelopeStrength);
    kernel.setParameterImmediately(Kernel::filterKeyTracking, 0.5f);
    kernel.setParameterImmediately(Kernel::filterVelocity, 1);
    kernel.setParameterImmediately(Kernel::filterLFODepth, c.lfoDepth);
    kernel.setParameterImmediately(Kernel::filterLFORate, 3);
    kernel.setParameterImmediately(Kernel::vibratoDepth, 0.4f);
    kernel.setParameterImmediately(Kernel::vibratoRate, 6);
    for (int n = 0; n < c.notes; ++n) {
        const auto number = static_cast<std::uint8_t>(30 + (5 * n) % 97);
        kernel.requestNote(number, static_cast<std::uint8_t>(40 + (5 * n) % 87), Kernel::equalTemperedFrequency(number));
    }

    const std::uint32_t segments[] = {256, 31, 512, 1, 300};
    return renderSegments(kernel, kFrames, segments, [&](std::size_t segment) {
        switch (segment) {
        case 4:
            kernel.startRamp(Kernel::filterCutoffFrequency, c.cutoff * 0.25f, 6);
            kernel.requestNote(30, 0, Kernel::equalTemperedFrequency(30)); // the first note leaves
            break;
        case 8:
            kernel.requestNote(101, 127, Kernel::equalTemperedFrequency(101));
            kernel.requestNote(103, 90, Kernel::equalTemperedFrequency(103));
            kernel.setParameter(Kernel::filterResonance, kNaN);
            break;
        case 12:
            kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 1e30f);
            kernel.setParameterImmediately(Kernel::filterLFODepth, kNaN);
            kernel.requestNote(35, 0, Kernel::equalTemperedFrequency(35));
            break;
        case 16:
            kernel.setParameterImmediately(Kernel::filterCutoffFrequency, -1e30f);
            kernel.setParameterImmediately(Kernel::filterResonance, 1e30f);
            break;
        case 20:
            kernel.setParameterImmediately(Kernel::filterCutoffFrequency, c.cutoff);
            break;
        default:
            break;
        }
    });
}

class FilterSynthNoteGroups : public kxtest::SynthTest, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(FilterSynthNoteGroups, RendersTheBitsOfThePerNotePath) {
    const GroupCase& c = GetParam();
    expectSameBits(render(c, false), render(c, true));
}

// Notes held: one group and none left over, several groups with one, two and three left over,
// a still cutoff (no LFO, no envelope) through the groups, and more than sixteen and more than
// thirty-two (a full run, then three notes with five silent lanes).
INSTANTIATE_TEST_SUITE_P(Cases, FilterSynthNoteGroups,
                         ::testing::Values(GroupCase{"Four", 4, 0.5f, 1500, 0.5f, 0.6f},
                                           GroupCase{"NineMoving", 9, 0.9f, 800, 1, 1},
                                           GroupCase{"TenResonant", 10, 0.99f, 3000, 0.3f, 0.2f},
                                           GroupCase{"ElevenStill", 11, 0.3f, 2000, 0, 0},
                                           GroupCase{"SixteenHostile", 16, kNaN, 1e30f, 0.7f, 0.8f},
                                           GroupCase{"FourteenMoving", 14, 0.6f, 1200, 0.8f, 0.5f},
                                           GroupCase{"SeventeenResonant", 17, 0.95f, 2500, 0.4f, 0.9f},
                                           GroupCase{"ThirtyFiveMoving", 35, 0.5f, 1800, 0.6f, 0.7f}),
                         [](const ::testing::TestParamInfo<GroupCase>& param) { return std::string(param.param.name); });

struct HeldCase {
    const char* name;
    int notes;
    float filterEnvelopeStrength;
};

/// Notes held at sustain as the instrument plays them: no vibrato or filter LFO, envelopes short
/// enough to settle on their levels, so that held stretches take their levels, cutoffs and
/// oscillators' steps whole. Between segments, each after the notes have settled again: the
/// cutoff set anew, the pulse width and the pitch bend changed, the sustain levels moved (one to
/// NaN), a note released and one struck, the filter LFO on for a while (the cutoff moving inside
/// every stretch) and off again, a hostile cutoff.
kxtest::Stereo renderHeld(const HeldCase& c, bool lfosPerNote, std::uint32_t frames) {
    PWMKernel kernel;
    kernel.init(2, kxtest::kSynthRate);
    kernel.setLFOsPerNote(lfosPerNote);
    for (const auto address : {Kernel::attackDuration, Kernel::decayDuration, Kernel::filterAttackDuration,
                               Kernel::filterDecayDuration}) {
        kernel.setParameterImmediately(address, 0.003f);
    }
    kernel.setParameterImmediately(Kernel::sustainLevel, 0.8f);
    kernel.setParameterImmediately(Kernel::filterSustainLevel, 0.4f);
    kernel.setParameterImmediately(Kernel::releaseDuration, 0.004f);
    kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 1800);
    kernel.setParameterImmediately(Kernel::filterResonance, 0.22f);
    kernel.setParameterImmediately(Kernel::filterEnvelopeStrength, c.filterEnvelopeStrength);
    kernel.setParameterImmediately(Kernel::filterKeyTracking, 0.5f);
    kernel.setParameterImmediately(Kernel::filterVelocity, 1);
    kernel.setParameterImmediately(Kernel::filterLFODepth, 0);
    kernel.setParameterImmediately(Kernel::filterLFORate, 2);
    kernel.setParameterImmediately(Kernel::vibratoDepth, 0);
    for (int n = 0; n < c.notes; ++n) {
        const auto number = static_cast<std::uint8_t>(48 + n);
        kernel.requestNote(number, static_cast<std::uint8_t>(60 + (3 * n) % 67), Kernel::equalTemperedFrequency(number));
    }

    const std::uint32_t segments[] = {256, 256, 100, 412, 256};
    return renderSegments(kernel, frames, segments, [&](std::size_t segment) {
        if (segment % 2 == 0 && segment >= 20) {
            kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 1800 + 5.0f * float(segment % 7));
        }
        switch (segment) {
        case 25: kernel.setParameterImmediately(PWMKernel::pulseWidthAddress, 0.3f); break;
        case 35: kernel.setParameterImmediately(Kernel::pitchBend, 2); break;
        case 45: kernel.setParameterImmediately(Kernel::sustainLevel, 0.5f); break;
        case 55: kernel.requestNote(49, 0, Kernel::equalTemperedFrequency(49)); break;
        case 65: kernel.setParameterImmediately(Kernel::filterSustainLevel, 0.9f); break;
        case 75: kernel.requestNote(80, 100, Kernel::equalTemperedFrequency(80)); break;
        case 85: kernel.setParameterImmediately(Kernel::filterLFODepth, 0.5f); break;
        case 89: kernel.setParameterImmediately(Kernel::filterLFODepth, 0); break;
        case 95: kernel.setParameterImmediately(Kernel::sustainLevel, kNaN); break;
        case 105: kernel.setParameterImmediately(Kernel::sustainLevel, 0.7f); break;
        case 115: kernel.setParameterImmediately(Kernel::filterCutoffFrequency, 1e30f); break;
        default: break;
        }
    });
}

class FilterSynthHeldNotes : public kxtest::SynthTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(FilterSynthHeldNotes, RenderTheBitsOfThePerNotePath) {
    const HeldCase& c = GetParam();
    constexpr std::uint32_t frames = 32000;
    expectSameBits(renderHeld(c, false, frames), renderHeld(c, true, frames));
}

// Sixteen notes (two groups of eight), twelve (a group filled up to sixteen lanes), seventeen and
// thirty-three (one note with seven silent lanes, in the first run or after a full one); the
// filter envelope moving the cutoff or not.
INSTANTIATE_TEST_SUITE_P(Cases, FilterSynthHeldNotes,
                         ::testing::Values(HeldCase{"Sixteen", 16, 0}, HeldCase{"SixteenEnvelope", 16, 0.5f},
                                           HeldCase{"TwelveEnvelope", 12, 0.3f},
                                           HeldCase{"SeventeenEnvelope", 17, 0.5f},
                                           HeldCase{"ThirtyThree", 33, 0}),
                         [](const ::testing::TestParamInfo<HeldCase>& param) { return std::string(param.param.name); });

} // namespace notegroups
