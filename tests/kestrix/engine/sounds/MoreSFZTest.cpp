// The app's SFZ map reader: the line rules, the sample files it picks, the calls it makes on the
// sampler and in what order, failures, hostile values, and the real sound-set maps.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kestrix/Audio/TWSampler+moreSFZ.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Nodes/Playback/Samplers/Sampler/TWSampler.hpp"
#include "Tonewright/Native/Core/SampleAudio.hpp"
#include "Tonewright/Native/Core/TWSampleDescriptor.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/TempFolders.hpp"
#include "tests/support/TestPaths.hpp"
#include "tests/tonewright/sampler/NodeRender.hpp"
#include "tests/tonewright/sampler/WavPackWriter.hpp"

namespace more_sfz_test {

namespace fs = std::filesystem;

/// One sample handed to the sampler: its mapping and the file it came from.
struct Loaded {
    TWSampleDescriptor descriptor;
    fs::path file;
    // Judged by the file's .wv ending alone, not by its content.
    bool compressed;
};

/// A real sampler that also records the calls the reader makes on it.
class RecordingSampler : public TWSampler {
public:
    // The constructor is private, so a node made here has always been through setUp().
    static std::shared_ptr<RecordingSampler> make() {
        std::shared_ptr<RecordingSampler> node(new RecordingSampler());
        node->setUp();
        return node;
    }
    // Each override notes its name and then passes the call on, so the order can be checked and
    // the loaded set can still be played.
    void stopAllVoices() override { calls.push_back("stop"); TWSampler::stopAllVoices(); }
    void unloadAllSamples() override { calls.push_back("unload"); TWSampler::unloadAllSamples(); }
    void loadSharedAudio(const TWSampleDescriptor& descriptor, std::shared_ptr<const TonewrightCore::SampleAudio> audio,
                         const fs::path& file) override {
        calls.push_back("load");
        // Recorded before the call is passed on: a sample counts as loaded once the reader hands
        // it over, whatever the sampler then does with it.
        loaded.push_back({descriptor, file, file.extension() == ".wv"});
        TWSampler::loadSharedAudio(descriptor, std::move(audio), file);
    }
    void buildKeyMap() override { calls.push_back("keymap"); TWSampler::buildKeyMap(); }
    void restartVoices() override { calls.push_back("restart"); TWSampler::restartVoices(); }

    std::vector<std::string> calls;
    std::vector<Loaded> loaded;

private:
    RecordingSampler() : TWSampler(Parameters{}) {}
};

/// A mono 16-bit WAV of a few hundred frames.
void writeWav(const fs::path& path, int frames = 441) {
    // Makes the parent folders too, so a test can name a file in a subfolder that does not exist
    // yet.
    fs::create_directories(path.parent_path());
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path;
    std::vector<short> values(static_cast<std::size_t>(frames));
    // A square wave with a period of 100 frames, 441 Hz at this rate. It has no zero samples, so
    // any stretch of it that is played can be heard.
    for (int i = 0; i < frames; ++i) values[static_cast<std::size_t>(i)] = i % 100 < 50 ? 8000 : -8000;
    sf_write_short(file, values.data(), frames);
    sf_close(file);
}

class MoreSFZ : public kxtest::FoldersTest {
protected:
    fs::path folder() { return folders().root() / "maps"; }
    // Writes the text in binary mode, so carriage returns and NULs reach the reader as given. A
    // second call with the same name replaces the earlier map.
    fs::path map(const std::string& text, const std::string& name = "map.sfz") {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << text;
        return folder() / name;
    }
    // Loads into a new sampler each time. The returned reference points into that sampler and dies
    // with it at the next load, so a test that loads again must copy the list if it still needs
    // it.
    const std::vector<Loaded>& load(const fs::path& url) {
        node = RecordingSampler::make();
        loadSFZAndFixBackslash(*node, url);
        return node->loaded;
    }
    /// Plays the notes on the loaded sampler and renders four blocks of 512 frames on a guarded
    /// render thread: the largest magnitude heard, NaN when any sample was not finite.
    float renderNotes(std::initializer_list<std::uint8_t> notes) {
        TWSamplerAudioUnit& unit = *node->internalAU();
        constexpr std::uint32_t kFrames = 512;
        unit.setMaximumFramesToRender(kFrames);
        unit.allocateRenderResources();
        const std::uint32_t channels = (*unit.outputBusses())[0].format().channelCount();
        std::vector<std::vector<float>> out(channels, std::vector<float>(kFrames));
        platform::AudioBufferList list;
        list.numberBuffers = channels;
        for (std::uint32_t c = 0; c < channels; ++c) list.buffers[c] = {1, kFrames * sizeof(float), out[c].data()};
        // Needs a load() before it, since node is null until then. The notes are queued ahead of
        // the first render, so they all belong to the first block.
        for (std::uint8_t note : notes) node->playWithAdjustment(note, 127, 0, 0);
        platform::AudioTimeStamp time;
        time.flags = platform::TimeStampFlag::SampleTimeValid;
        float peak = 0;
        for (int block = 0; block < 4; ++block) {
            platform::RenderActionFlags flags = 0;
            // The blocks follow on without a gap: sample times 0, 512, 1024 and 1536.
            time.sampleTime = block * kFrames;
            {
                // The guard covers the render call alone; measuring the output and freeing the
                // resources happen outside it.
                const kxtest::RenderThread rendering;
                unit.render(flags, time, kFrames, 0, list, {});
            }
            // Once peak is NaN it stays NaN: std::max returns its first argument when the
            // comparison is false, and any comparison with NaN is. With the arguments swapped, the
            // next finite sample would hide the bad one.
            for (const auto& channel : out)
                for (float v : channel) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : NAN;
        }
        unit.deallocateRenderResources();
        return peak;
    }
    std::shared_ptr<RecordingSampler> node;
};

// Equal temperament from A4: note 69 gives 440 Hz and 12 notes more double it. The tests compare
// with ==, so the reader must also compute in double and round to float once at the end, or get
// the same result another way.
float noteFrequency(int note) { return static_cast<float>(440.0 * std::pow(2.0, (note - 69) / 12.0)); }

TEST_F(MoreSFZ, StateCarriesOverLinesAndEachSampleLineEmitsOne) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav"}) writeWav(folder() / name);
    const auto& loaded = load(map("// comment\r\n"
                                  "<region> lokey=10 hikey=20 lovel=5 hivel=99 sample=a.wav\r\n"
                                  "<region> sample=b.wav\r\n"
                                  "<global>\n"
                                  "<region> key=64 loop_mode=one_shot loop_start=3.5 loop_end=+300 sample=c.wav\n"
                                  "  lokey=40\t\thikey=50  \n"
                                  "<region> loop_mode=no_loop pitch_keycenter=45 sample=d.wav\n"
                                  "<global> sample=e.wav\n"
                                  "<region> loop_mode=loop_continuous <global> sample=f.wav\n"));
    struct Expected {
        const char* file;
        int note, low, high, lowVelocity, highVelocity;
        bool looping;
        float loopStart, loopEnd;
    };
    // Values persist until overwritten or reset. b repeats a's ranges because its line sets none.
    // For d, the line without a sample sets keys 40 to 50, its own line sets root 45, and the loop
    // points 3.5 and 300 remain from c. key=64 sets root, low and high together. In f the <global>
    // comes after loop_continuous on the same line, and the loop mode survives it.
    const std::vector<Expected> expected = {
        {"a.wav", 60, 10, 20, 5, 99, false, 0, 0},
        {"b.wav", 60, 10, 20, 5, 99, false, 0, 0},
        {"c.wav", 64, 64, 64, 0, 127, true, 3.5f, 300},
        {"d.wav", 45, 40, 50, 0, 127, false, 3.5f, 300},
        // <global> resets all but the loop mode.
        {"e.wav", 60, 0, 127, 0, 127, false, 0, 0},
        {"f.wav", 60, 0, 127, 0, 127, true, 0, 0},
    };
    // Checked with ASSERT because the loop below indexes loaded by the expected rows.
    ASSERT_EQ(loaded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const TWSampleDescriptor& d = loaded[i].descriptor;
        SCOPED_TRACE(e.file);
        EXPECT_EQ(loaded[i].file, folder() / e.file);
        EXPECT_FALSE(loaded[i].compressed);
        EXPECT_EQ(d.noteNumber, e.note);
        // Exact equality is meant here: the frequency must follow from the root note, not from the
        // lowest key.
        EXPECT_EQ(d.noteFrequency, noteFrequency(e.note));
        EXPECT_EQ(d.minimumNoteNumber, e.low);
        EXPECT_EQ(d.maximumNoteNumber, e.high);
        EXPECT_EQ(d.minimumVelocity, e.lowVelocity);
        EXPECT_EQ(d.maximumVelocity, e.highVelocity);
        EXPECT_EQ(d.isLooping, e.looping);
        EXPECT_EQ(d.loopStartPoint, e.loopStart);
        EXPECT_EQ(d.loopEndPoint, e.loopEnd);
        EXPECT_EQ(d.startPoint, 0.0f);
        EXPECT_EQ(d.endPoint, 0.0f);
    }
    // A literal for note 64, 440 · 2^(-5/12), so that the same mistake in noteFrequency and in the
    // reader could not cancel out.
    EXPECT_EQ(loaded[2].descriptor.noteFrequency, 329.62756f);
    // Voices stop before the old samples go, the key map is built once after the last sample, and
    // the voices restart last. Six load calls match the six sample lines.
    EXPECT_EQ(node->calls, (std::vector<std::string>{"stop", "unload", "load", "load", "load", "load", "load", "load",
                                                     "keymap", "restart"}));
}

TEST_F(MoreSFZ, SamplePathIsTheRestOfTheLineWithBackslashesTurned) {
    writeWav(folder() / "Piano" / "C4.wav");
    writeWav(folder() / "Piano" / "D4.wav");
    writeWav(folder() / "Piano C5.wav");
    writeWav(folder() / "a.wav");
    // The WavPack sibling of D4, written by the library's own encoder.
    ASSERT_TRUE(kxtest::writeWavPack(folder() / "Piano" / "D4.wv", std::vector<std::int32_t>(441, 1000), 1, 16, 44100));
    // Five of the eleven lines load. The ending must be .wav or .wv in lower case, so a.WAV,
    // a.aiff and a bare a give nothing, as do the paths that run on past the ending. The line with
    // the NUL is built with its length of 34, because a plain C string would end at the NUL and
    // lose the rest of the line.
    const auto& loaded = load(map("<region> sample=Piano\\C4.wav\n"
                                  "<region> sample=Piano\\D4.wav\n"
                                  "<region> sample=Piano/D4.wv\n"
                                  "<region> sample=Piano C5.wav\n"
                                  "<region> sample=a.wav key=62\n"     // path "a.wav key=62": no ending
                                  "<region> sample=a.wav sample=b.wav\n" // path "a.wav ", up to the second
                                  "<region> sample=a.WAV\n"
                                  "<region> sample=a.aiff\n"
                                  "<region> sample=a\n"
                                  + std::string("<region> sample=Piano/D4.wv\0x.wav\n", 34) + // a NUL: nothing
                                  "<region> sample=a.wav\n"));
    ASSERT_EQ(loaded.size(), 5u);
    EXPECT_EQ(loaded[0].file, folder() / "Piano" / "C4.wav");
    EXPECT_FALSE(loaded[0].compressed);
    // The map names D4.wav, but the .wv file beside it is taken instead. C4 has no such sibling
    // and stays a WAV.
    EXPECT_EQ(loaded[1].file, folder() / "Piano" / "D4.wv");
    EXPECT_TRUE(loaded[1].compressed);
    EXPECT_EQ(loaded[2].file, folder() / "Piano" / "D4.wv");
    EXPECT_TRUE(loaded[2].compressed);
    EXPECT_EQ(loaded[3].file, folder() / "Piano C5.wav");
    // "key=62" on the line before was read as a token even though the path took it in.
    EXPECT_EQ(loaded[4].file, folder() / "a.wav");
    EXPECT_EQ(loaded[4].descriptor.noteNumber, 62);
}

TEST_F(MoreSFZ, RelativeMapPathReadsSamplesBesideTheMap) {
    writeWav(folder() / "a.wav");
    writeWav(folder() / "Piano" / "C4.wav");
    map("<region> sample=a.wav\n<region> sample=Piano\\C4.wav\n");
    // A map named without a folder lies in the working folder; so do its samples.
    const fs::path previous = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the first ASSERT,
    // which could otherwise leave the test early with the folder still changed.
    fs::current_path(folder());
    platform::LogCapture log;
    const std::vector<Loaded> loaded = load("map.sfz");
    fs::current_path(previous);
    ASSERT_EQ(loaded.size(), 2u);
    // The recorded path may be relative to the map's folder or absolute. Joining handles both,
    // since an absolute right side replaces the left one, and equivalent() compares the files
    // themselves rather than the spelling.
    EXPECT_TRUE(fs::equivalent(folder() / loaded[0].file, folder() / "a.wav")) << loaded[0].file;
    EXPECT_TRUE(fs::equivalent(folder() / loaded[1].file, folder() / "Piano" / "C4.wav")) << loaded[1].file;
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(MoreSFZ, UnreadableMapOrSampleIsLoggedAndKeepsWhatLoaded) {
    writeWav(folder() / "a.wav");
    writeWav(folder() / "c.wav");
    struct Case {
        const char* name;
        fs::path url;
        // Samples handed over before the failure; they stay loaded.
        std::size_t loaded;
        const char* named; // the file the logged description names
    };
    // A map that cannot be read as a whole gives nothing: accent.sfz loads no sample although its
    // first line is good. A missing sample ends the reading at its line, so a.wav is kept and
    // c.wav is never reached.
    const std::vector<Case> cases = {
        {"missing map", folder() / "none.sfz", 0, "none.sfz"},
        {"not ASCII", map("<region> sample=a.wav\n<region> sample=\xC3\xA9.wav\n", "accent.sfz"), 0, "accent.sfz"},
        {"a folder", folder(), 0, "maps"},
        {"larger than 16 MiB", [&] {
             const fs::path large = map("<region> sample=a.wav\n", "large.sfz");
             // One byte over the limit, 16777217 bytes. The sample line at the start is valid, so
             // the size alone must be what refuses the map.
             fs::resize_file(large, (std::uintmax_t{16} << 20) + 1); // sparse
             return large;
         }(), 0, "large.sfz"},
        {"missing sample", map("<region> sample=a.wav\n<region> sample=missing.wav\n<region> sample=c.wav\n"), 1,
         "missing.wav"},
        // The name would end at the NUL and open map.sfz, another file than the one named.
        {"a NUL in the name", folder() / std::string("map.sfz\0.txt", 12), 0, "map.sfz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::LogCapture log;
        EXPECT_EQ(load(c.url).size(), c.loaded);
        // Failures take the same way out as success: the key map is built and the voices restart,
        // so the sampler is not left stopped.
        EXPECT_EQ(node->calls.back(), "restart");
        EXPECT_EQ(node->calls.end()[-2], "keymap");
        const auto entries = log.entries();
        // One entry per failed load, even when reading had already begun. ASSERT guards the
        // indexing that follows.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].category, "general");
        EXPECT_EQ(entries[0].type, platform::LogType::Info);
        EXPECT_NE(entries[0].message.find("TWSampler+moreSFZ:loadSFZAndFixBackslash(url:):115:"), std::string::npos)
            << entries[0].message;
        EXPECT_NE(entries[0].message.find(c.named), std::string::npos) << entries[0].message;
    }
    // Comments and blank lines only: nothing loaded, nothing logged, key map and voices back.
    platform::LogCapture log;
    EXPECT_TRUE(load(map("// one\r\n\r\n   \n// two")).empty());
    EXPECT_TRUE(log.entries().empty());
    EXPECT_EQ(node->calls, (std::vector<std::string>{"stop", "unload", "keymap", "restart"}));
}

TEST_F(MoreSFZ, ValuesThatDoNotReadLeaveTheStateAsItWas) {
    writeWav(folder() / "a.wav");
    // The first line sets a known state and has no sample, so it loads nothing. In the second line
    // no value reads: some are empty or not numbers, some lie just past the int range such as
    // 2147483648, and 1e39 is beyond the largest float. The sample at its end must show the first
    // line's state. The third line holds values at or near the limits that do fit.
    const auto& loaded = load(map("<region> key=50 lovel=10 hivel=90 loop_mode=loop_continuous loop_start=5 loop_end=9\n"
                                  "<region> key= lokey hikey=x pitch_keycenter=2147483648 lovel=-2147483649 "
                                  "hivel=99999999999999999999 key=+-3 key=0x10 key=1.5 key=\t"
                                  "loop_start=nan loop_end=inf loop_start=1e39 loop_end=abc loop_start= sample=a.wav\n"
                                  "<region> lokey=2147483647 hikey=-2147483648 loop_end=-1e38 sample=a.wav\n"));
    ASSERT_EQ(loaded.size(), 2u);
    const TWSampleDescriptor& d = loaded[0].descriptor;
    // key=50 set root, low and high, and none of the failed values for them replaced it.
    EXPECT_EQ(d.noteNumber, 50);
    EXPECT_EQ(d.minimumNoteNumber, 50);
    EXPECT_EQ(d.maximumNoteNumber, 50);
    EXPECT_EQ(d.minimumVelocity, 10);
    EXPECT_EQ(d.maximumVelocity, 90);
    EXPECT_EQ(d.loopStartPoint, 5.0f);
    EXPECT_EQ(d.loopEndPoint, 9.0f);
    // Any int is taken as a key, without a clamp to 0 to 127 and without a check that low lies
    // below high.
    EXPECT_EQ(loaded[1].descriptor.minimumNoteNumber, 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest int has no
    // direct literal.
    EXPECT_EQ(loaded[1].descriptor.maximumNoteNumber, -2147483647 - 1);
    EXPECT_EQ(loaded[1].descriptor.loopEndPoint, -1e38f);
}

TEST_F(MoreSFZ, NotesFarOutsideMidiKeepFiniteFrequenciesAndRenderSilenceOrSound) {
    // 4410 frames outlast the 2048 that renderNotes renders, so a note at its root pitch does not
    // simply run out.
    writeWav(folder() / "a.wav", 4410);
    const auto& loaded = load(map("<region> key=2147483647 sample=a.wav\n"
                                  "<region> key=-2147483648 sample=a.wav\n"
                                  "<region> lokey=0 hikey=127 pitch_keycenter=-5000 sample=a.wav\n"));
    ASSERT_EQ(loaded.size(), 3u);
    // For root 2147483647 the plain formula overflows to infinity even in double, so the frequency
    // has to be limited before it reaches the descriptor.
    for (const Loaded& l : loaded) EXPECT_TRUE(std::isfinite(l.descriptor.noteFrequency));
    // Only finiteness is asked for. Silence is a valid result for such roots, so the peak may be
    // 0.
    EXPECT_TRUE(std::isfinite(renderNotes({0, 60, 127})));
}

TEST_F(MoreSFZ, HostileLoopPointsRenderFiniteSound) {
    writeWav(folder() / "a.wav");
    // Each in a key range of its own, looping, played from its root and far above it.
    const auto& loaded = load(map("<global> loop_mode=loop_continuous\n"
                                  "<region> lokey=0 hikey=19 loop_start=400 loop_end=10 sample=a.wav\n"
                                  "<region> lokey=20 hikey=39 loop_start=1e30 loop_end=3e38 sample=a.wav\n"
                                  "<region> lokey=40 hikey=59 loop_start=-1e38 loop_end=-5 sample=a.wav\n"
                                  "<region> lokey=60 hikey=79 loop_start=0.5 loop_end=0.25 sample=a.wav\n"
                                  "<region> lokey=80 hikey=99 loop_start=200 loop_end=200 sample=a.wav\n"
                                  "<region> lokey=100 hikey=127 loop_start=1e-40 loop_end=1e-45 sample=a.wav\n"));
    ASSERT_EQ(loaded.size(), 6u);
    for (const Loaded& l : loaded) EXPECT_TRUE(l.descriptor.isLooping);
    // The first and last key of each range, so every region is played at two pitches and its loop
    // is stepped through at two speeds.
    const float peak = renderNotes({0, 19, 20, 39, 40, 59, 60, 79, 80, 99, 100, 127});
    EXPECT_TRUE(std::isfinite(peak));
    // Rules out passing by silence: at least one of the notes must have been heard.
    EXPECT_GT(peak, 0.0f);
}

/// The real maps: each map's sample count and the mapping of some of its samples.
TEST_F(MoreSFZ, RealSoundSetMapsAndTheirWavPackSiblings) {
    const fs::path data = kxtest::testDataDir() / "sfz";
    struct Mapping {
        int root, low, high;
        bool looping;
        float loopStart, loopEnd;
    };
    struct Case {
        const char* map;
        std::size_t count;
        std::vector<std::pair<std::size_t, Mapping>> samples; // index from the front; the last as count − 1
    };
    // Each entry gives root, low key, high key, looping, loop start and loop end. In the first
    // map, sample 0 has root 48 for keys 0 to 42 and loops from 3 to 339.
    const std::vector<Case> cases = {
        {"Square Wave (sound set).sfz", 7, {{0, {48, 0, 42, true, 3, 339}}, {6, {109, 103, 108, true, 18, 27}}}},
        {"Piano 1 (sound set).sfz", 33, {{0, {63, 0, 29, true, 7647, 9335}}, {32, {104, 99, 108, true, 5555, 5723}}}},
        // Converter-style maps name the sample before its region's opcodes: each sample takes
        // the values that stand before it, the first the start values under the group's loop mode.
        {"Square Wave.sfz", 14, {{0, {60, 0, 127, true, 0, 0}}, {1, {48, 0, 42, true, 3, 339}}}},
        {"Piano 1.sfz", 33, {{0, {60, 0, 127, true, 0, 0}}, {1, {63, 0, 29, true, 7647, 9335}}}},
    };
    // A copy with WavPack siblings of every sample, encoded from the WAVs' own frames.
    const fs::path copy = folders().root() / "sfz";
    // The siblings are written into this temporary copy, so the test data keeps only its WAVs and
    // still serves the uncompressed runs below.
    fs::copy(data, copy, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(copy / "samples")) {
        SF_INFO info{};
        SNDFILE* in = sf_open(entry.path().c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << entry.path();
        // Holds interleaved samples, so its size is frames times channels.
        std::vector<int> frames(static_cast<std::size_t>(info.frames * info.channels));
        sf_read_int(in, frames.data(), static_cast<sf_count_t>(frames.size()));
        sf_close(in);
        std::vector<std::int32_t> values(frames.size());
        // sf_read_int scales samples to the full 32 bits, so a 16-bit value sits in the upper
        // half. The shift brings it back: 8000 is read as 524288000 and becomes 8000 again.
        for (std::size_t i = 0; i < frames.size(); ++i) values[i] = frames[i] >> 16;
        fs::path sibling = entry.path();
        ASSERT_TRUE(kxtest::writeWavPack(sibling.replace_extension(".wv"), values, info.channels, 16, info.samplerate));
    }

    for (const Case& c : cases) {
        // Both folders hold the same maps and must give the same mappings; only the sample files
        // chosen differ.
        for (const fs::path& folder : {data, copy}) {
            SCOPED_TRACE(std::string(c.map) + (folder == copy ? " (WavPack)" : ""));
            // A copy, so the list does not depend on the sampler that the next load() replaces.
            const std::vector<Loaded> loaded = load(folder / c.map);
            ASSERT_EQ(loaded.size(), c.count);
            for (const auto& [index, m] : c.samples) {
                SCOPED_TRACE(index);
                const TWSampleDescriptor& d = loaded.at(index).descriptor;
                EXPECT_EQ(d.noteNumber, m.root);
                EXPECT_EQ(d.noteFrequency, noteFrequency(m.root));
                EXPECT_EQ(d.minimumNoteNumber, m.low);
                EXPECT_EQ(d.maximumNoteNumber, m.high);
                EXPECT_EQ(d.isLooping, m.looping);
                EXPECT_EQ(d.loopStartPoint, m.loopStart);
                EXPECT_EQ(d.loopEndPoint, m.loopEnd);
            }
            for (const Loaded& l : loaded) {
                // All or none: in the copy each sample must come from its .wv sibling, and in the
                // plain data none may.
                EXPECT_EQ(l.compressed, folder == copy);
                // Fails if a backslash were left in the path, since it would then be part of the
                // file name and not a folder separator.
                EXPECT_EQ(l.file.parent_path(), folder / "samples");
                EXPECT_TRUE(fs::is_regular_file(l.file)) << l.file;
            }
        }
    }
}

} // namespace more_sfz_test
