// The pulse-width kernel's vibrato and filter LFO, computed once per frame for all notes, render
// every bit as the per-note computation does: digests of renders recorded from the per-note code
// (recorded again when the ladder filter's arithmetic changed), and the per-note path kept in the
// kernel rendered beside the shared one.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SynthTestSupport.hpp"
#include "tests/support/RenderGuard.hpp"

using Kernel = TWFilterSynthDSPKernel;
using PWMKernel = TWPWMOscillatorFilterSynthDSPKernel;

namespace {

// Plays one scripted performance twice through the pulse-width kernel, with shared LFOs and with
// an LFO computation per note, and demands identical bytes. A case supplies the settings, the
// chord and the segment lengths; the script changes parameters and notes at fixed segment numbers,
// so both renders meet the same events at the same frames. The shared render is then hashed, left
// channel before right, and compared with the case's stored digest. The audio format is global
// state, which each render sets for its own rate and puts back when it ends.
struct Note {
    std::uint8_t number;
    std::uint8_t velocity;
};

// The rows in cases() fill these fields by position, so reordering or inserting a field silently
// shifts their numbers. The first row, for example, reads as cutoff 1200, resonance 0.5, vibrato
// depth 0.5 at rate 5.5, then LFO depth 0.4 at rate 3.
struct LFOCase {
    const char* name;
    double sampleRate;
    float cutoff;
    float resonance;
    float vibratoDepth;
    float vibratoRate;
    float lfoDepth;
    float lfoRate;
    float envelopeStrength;
    float keyTracking;
    float filterVelocity;
    float semitones;
    float pitchBend;
    std::vector<Note> chord;
    // A length of 0 is allowed, but the list must not be empty and at least one length must be
    // positive, or the render loop never reaches its end.
    std::vector<std::uint32_t> segments; // cycled
    std::uint64_t digest;                // of the per-note code's render
    bool mono = false;                   // one output buffer
};

// Half a second at 48000 Hz and about 1.09 seconds at 22050 Hz. Changing it changes the hashed
// data and with it the digests.
constexpr std::uint32_t kFrames = 24000;

// Hashes the bit pattern of each sample, so even 0.0 and -0.0 give different results. The bytes
// are taken by shifting, lowest first, which keeps the result independent of the machine's byte
// order. The starting hash is a parameter so that one channel's result can seed the next.
std::uint64_t fnv1a(const std::vector<float>& samples, std::uint64_t hash) {
    for (float sample : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFF;
            hash *= 0x100000001B3ull;
        }
    }
    return hash;
}

void midi(PWMKernel& kernel, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    platform::RenderMIDIEvent event{};
    event.length = 3;
    event.data[0] = status;
    event.data[1] = data1;
    event.data[2] = data2;
    kernel.handleMIDIEvent(event);
}

/// A chord through a scripted render: ramps, immediate changes, bends, releases, a retrigger
/// and a late note, in segments of the case's lengths.
kxtest::Stereo renderScript(const LFOCase& c, bool lfosPerNote) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(c.sampleRate, 2));
    PWMKernel kernel;
    kernel.init(2, c.sampleRate);
    // The only thing that differs between the two renders of a case.
    kernel.setLFOsPerNote(lfosPerNote);
    // These values are set immediately and after init, so they already hold in the first frame; a
    // plain setParameter after init would leave the values in use unchanged.
    kernel.setParameterImmediately(Kernel::attackDuration, 0.01f);
    kernel.setParameterImmediately(Kernel::decayDuration, 0.05f);
    kernel.setParameterImmediately(Kernel::sustainLevel, 0.7f);
    kernel.setParameterImmediately(Kernel::releaseDuration, 0.02f);
    kernel.setParameterImmediately(Kernel::filterCutoffFrequency, c.cutoff);
    kernel.setParameterImmediately(Kernel::filterResonance, c.resonance);
    kernel.setParameterImmediately(Kernel::filterAttackDuration, 0.03f);
    kernel.setParameterImmediately(Kernel::filterDecayDuration, 0.1f);
    kernel.setParameterImmediately(Kernel::filterSustainLevel, 0.4f);
    kernel.setParameterImmediately(Kernel::vibratoDepth, c.vibratoDepth);
    kernel.setParameterImmediately(Kernel::vibratoRate, c.vibratoRate);
    kernel.setParameterImmediately(Kernel::filterLFODepth, c.lfoDepth);
    kernel.setParameterImmediately(Kernel::filterLFORate, c.lfoRate);
    kernel.setParameterImmediately(Kernel::filterEnvelopeStrength, c.envelopeStrength);
    kernel.setParameterImmediately(Kernel::filterKeyTracking, c.keyTracking);
    kernel.setParameterImmediately(Kernel::filterVelocity, c.filterVelocity);
    kernel.setParameterImmediately(Kernel::pitchADSRSemitones, c.semitones);
    kernel.setParameterImmediately(Kernel::pitchAttackDuration, 0.02f);
    kernel.setParameterImmediately(Kernel::pitchDecayDuration, 0.05f);
    kernel.setParameterImmediately(Kernel::pitchSustainLevel, 0.3f);
    kernel.setParameterImmediately(Kernel::pitchBend, c.pitchBend);
    for (const Note& note : c.chord) kernel.requestNote(note.number, note.velocity, Kernel::equalTemperedFrequency(note.number));

    kxtest::Stereo out;
    out.left.assign(kFrames, 0.0f);
    out.right.assign(kFrames, 0.0f);
    platform::AudioBufferList list;
    list.numberBuffers = c.mono ? 1 : 2;
    // The sizes are in bytes, four per float. The pointers lead into the two vectors of out, which
    // must not be resized before the loop has finished.
    list.buffers[0] = {1, kFrames * 4, out.left.data()};
    list.buffers[1] = {1, kFrames * 4, out.right.data()};
    kernel.setBuffer(&list);

    {
        std::uint32_t done = 0;
        // Lives only as long as this block, so the kernel's setup and the resetting of the audio
        // format lie outside it.
        const kxtest::RenderThread rendering;
        for (std::size_t segment = 0; done < kFrames; ++segment) {
            // Changes are made before the segment of that number is processed, and they depend on
            // the segment count, not on time. Step 3 falls at frame 357 in ChordWithEverything
            // (256 + 100 + 1) but at 4242 in PitchEnvelopeFastLFOs. Long segments reach fewer
            // steps: OddRate's lengths add up to 5512, so its render ends in segment 14.
            switch (segment) {
            case 3:
                // The added 0.25 gives the ramp somewhere to go even from a depth of 0; a depth of
                // 0.5 goes to 1.25.
                kernel.startRamp(Kernel::vibratoDepth, c.vibratoDepth * 2 + 0.25f, 4);
                kernel.startRamp(PWMKernel::pulseWidthAddress, 0.15f, 3);
                break;
            case 5:
                kernel.setParameterImmediately(Kernel::filterLFORate, c.lfoRate * 1.7f + 0.5f);
                // Ramps to the complement of the depth, so 0.4 rises to 0.6 and a full depth of 1
                // falls to 0.
                kernel.startRamp(Kernel::filterLFODepth, 1.0f - c.lfoDepth, 6);
                break;
            case 7:
                kernel.startRamp(Kernel::vibratoRate, c.vibratoRate * 0.5f + 1, 2);
                kernel.setParameterImmediately(Kernel::pitchBend, c.pitchBend + 2.5f);
                break;
            case 9:
                // Releases the first note with a note off and the last with a note on of velocity
                // 0, which MIDI defines as a release too.
                midi(kernel, 0x80, c.chord.front().number, 0);
                midi(kernel, 0x90, c.chord.back().number, 0);
                kernel.startRamp(Kernel::filterCutoffFrequency, c.cutoff * 0.5f, 5);
                break;
            case 12:
                // Restarts the note released in step 9 and adds note 100. In ChordWithEverything
                // only 357 frames lie between, fewer than the 960 of a 0.02 second release, so the
                // note is caught while still fading.
                midi(kernel, 0x90, c.chord.front().number, 90);
                midi(kernel, 0x90, 100, 64);
                break;
            case 15:
                // Switches vibrato and filter LFO off for two segments. Step 17 brings them back,
                // so both ways of computing must also agree on how the LFOs resume.
                kernel.setParameterImmediately(Kernel::vibratoRate, 0);
                kernel.setParameterImmediately(Kernel::filterLFODepth, 0);
                break;
            case 17:
                kernel.setParameterImmediately(Kernel::vibratoRate, c.vibratoRate);
                kernel.setParameterImmediately(Kernel::filterLFODepth, c.lfoDepth);
                // Note 100 is in none of the chords, so it keeps sounding after these releases.
                for (const Note& note : c.chord) midi(kernel, 0x80, note.number, 0);
                break;
            default:
                break;
            }
            // Cuts the last segment short so that the total is exactly kFrames and nothing is
            // written past the buffers.
            const std::uint32_t length = std::min(c.segments[segment % c.segments.size()], kFrames - done);
            kernel.process(length, done);
            done += length;
        }
    }
    // The format outlives this function, so the usual test rate is put back for whatever runs
    // next.
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kxtest::kSynthRate, 2));
    return out;
}

const std::vector<LFOCase>& cases() {
    // Built once and kept until the program ends, so the references that callers hold into it stay
    // valid.
    static const std::vector<LFOCase> table{
        {"ChordWithEverything", 48000, 1200, 0.5f, 0.5f, 5.5f, 0.4f, 3, 0.6f, 0.7f, 1, 0, 0,
         {{48, 100}, {55, 80}, {60, 127}, {64, 40}, {67, 1}, {72, 110}, {79, 70}},
         {256, 100, 1, 333, 0, 2048, 7, 512, 64},
         0x52ecec74850d345dull},
        {"PitchEnvelopeFastLFOs", 44100, 400, 0.9f, 3, 600, 1, 600, 1, 1, 2, 7, -3,
         {{36, 127}, {43, 64}, {62, 90}, {84, 30}},
         {4096, 17, 129, 256},
         0xfce5e7632fe447f9ull},
        {"ClampedCutoffsAndBends", 48000, 22050, 0.99f, 24, 0.3f, 1, 0.1f, 1, 1, 0.5f, -100, 127,
         {{21, 127}, {108, 127}, {69, 50}},
         {64, 1000, 3},
         0x684a087e1be4c1c9ull},
        {"OddRate", 22050, 3000, 0.2f, 1, 7.25f, 0.7f, 13.5f, 0.3f, 0.2f, 0, 12, 0.5f,
         {{57, 100}, {61, 100}, {64, 100}, {69, 100}, {73, 100}, {76, 100}},
         {255, 257, 5000},
         0x22d9e09bc4985f3dull},
        {"MonoOutput", 48000, 800, 0.6f, 0.2f, 4, 0.5f, 1.5f, 0.8f, 0.3f, 1, 0, 0,
         {{40, 120}, {52, 90}, {59, 60}},
         {256, 31, 700},
         0x79aad75dd099acb5ull,
         true},
    };
    return table;
}

class FilterSynthFrameLFO : public kxtest::SynthTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FilterSynthFrameLFO, RendersTheBitsOfThePerNoteComputation) {
    const LFOCase& c = cases()[GetParam()];
    const kxtest::Stereo shared = renderScript(c, false);
    const kxtest::Stereo perNote = renderScript(c, true);
    // Two silent renders would also match, so the comparison only means something once there is
    // sound.
    ASSERT_GT(kxtest::peak(shared.left), 0.01f);
    // Compares bytes, because == would accept 0.0 against -0.0 and would reject a NaN against
    // itself.
    EXPECT_EQ(0, std::memcmp(shared.left.data(), perNote.left.data(), kFrames * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(shared.right.data(), perNote.right.data(), kFrames * sizeof(float)));
    EXPECT_EQ(fnv1a(shared.right, fnv1a(shared.left, 0xCBF29CE484222325ull)), c.digest);
}

// The range must match the number of rows in cases(): a sixth row would not run until the 5 is
// raised, and with fewer rows the index would run past the end. The case names become test names,
// so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, FilterSynthFrameLFO, ::testing::Range<std::size_t>(0, 5),
                         [](const ::testing::TestParamInfo<std::size_t>& param) { return std::string(cases()[param.param].name); });

} // namespace
