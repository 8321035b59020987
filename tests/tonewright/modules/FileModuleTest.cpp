// The file modules: the windowed sound-file reader (interleaved positions, window reloads in both
// directions, files it refuses, files shorter than their header says) and the named-region
// sampler with its INI index (region order and units, playback, selection, refusals, hostile
// values, the decimal point under another locale).

#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ModuleContext.hpp"
#include "Platform/Audio/AudioFileReader.h"
#include "Tonewright/Native/DSP/sp_ftbl.h"
#include "Tonewright/Native/DSP/sp_nsmp.h"
#include "Tonewright/Native/DSP/sp_wavin.h"
#include "tests/support/CommaLocale.hpp"
#include "tests/support/RenderGuard.hpp"

namespace file_modules_test {

using moduletest::SpContext;

/// A fresh, short-named folder per test (the index path limit is 100 characters), removed after.
class FileModuleTest : public testing::Test {
protected:
    // The process id keeps test processes that run at the same time apart, and the static counter
    // keeps the tests of one process apart: the second test of process 4321 works in
    // kx-files-4321-2. The counter must be static because gtest builds a new fixture object for
    // each test.
    void SetUp() override {
        static int serial = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("kx-files-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes all of text, zero bytes included, in binary mode so that no line ending is
    // translated. The stream is a temporary, so the file is flushed and closed before the path is
    // returned and a module can open it at once. Writing the same name again replaces the earlier
    // file, which the tests that loop over cases rely on.
    std::string writeText(const std::string& name, const std::string& text) const {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path folder_;
};

// ---- WAV files written byte by byte ----

struct WavLayout {
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    bool pcm16 = false;                 // else 32-bit float
    std::int64_t claimedDataBytes = -1; // the data chunk's size field, -1 for the true size
};

// Appends the low byte first, as RIFF numbers are stored, whatever the byte order of the host:
// 0x1234 becomes 34 12.
void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
}

// Low byte first again, by shifts of 0, 8, 16 and 24 bits: 44100 is 0xAC44 and becomes 44 AC 00
// 00.
void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

/// A RIFF WAVE file of interleaved samples: format 3 (float) or 1 (16-bit PCM).
std::string wavBytes(const std::vector<float>& samples, const WavLayout& layout) {
    // The samples are encoded before the header because the header's two size fields depend on how
    // many bytes they take.
    std::string data;
    for (float x : samples) {
        if (layout.pcm16) {
            // The signed value goes through int16_t first so that its two's complement bits are
            // what gets written: -0.5 gives -16384, stored as 0xC000. Samples must stay below 1.0,
            // since 1.0 gives 32768, which a signed 16-bit number cannot hold.
            put16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32768.0f))));
        } else {
            std::uint32_t bits;
            // Copies the float's bit pattern unchanged, so NaN and infinity reach the file as they
            // are; NonFiniteSamplesInTheFileReadAsSilence needs that.
            std::memcpy(&bits, &x, 4);
            put32(data, bits);
        }
    }
    const std::uint16_t bytesPerSample = layout.pcm16 ? 2 : 4;
    // A claimed size changes only the numbers in the header. The bytes appended at the end are
    // still the real samples, which is how a file shorter than its header says is made.
    const auto dataBytes = layout.claimedDataBytes >= 0 ? static_cast<std::uint32_t>(layout.claimedDataBytes)
                                                        : static_cast<std::uint32_t>(data.size());
    std::string s = "RIFF";
    // The RIFF size counts everything after this field: 4 bytes of WAVE, 8 + 16 for the format
    // chunk and 8 for the data chunk's header make 36, plus the samples.
    put32(s, 36 + dataBytes);
    s += "WAVEfmt ";
    put32(s, 16);
    put16(s, layout.pcm16 ? 1 : 3);
    put16(s, layout.channels);
    put32(s, layout.rate);
    // Bytes per second, then bytes per frame, then bits per sample. For 16-bit stereo at 44100
    // these are 176400, 4 and 16, and they must agree with the channel count and the format
    // written above.
    put32(s, layout.rate * layout.channels * bytesPerSample);
    put16(s, static_cast<std::uint16_t>(layout.channels * bytesPerSample));
    put16(s, static_cast<std::uint16_t>(bytesPerSample * 8));
    s += "data";
    put32(s, dataBytes);
    return s + data;
}

/// Distinct values exact in 16-bit PCM: (k mod 4001 - 2000) / 4096.
std::vector<float> ramp(std::size_t count) {
    std::vector<float> v(count);
    // The remainder is made an int before 2000 is taken off, since an unsigned subtraction would
    // wrap for k below 2000. Sample 0 is -0.48828125 and sample 2000 is 0. Scaled by 32768 each
    // value is a multiple of 8, hence exact in PCM, and as the period of 4001 does not divide
    // 1024, a read that is off by 1024 samples shows up as a wrong value.
    for (std::size_t k = 0; k < count; ++k) v[k] = static_cast<float>(static_cast<int>(k % 4001) - 2000) / 4096.0f;
    return v;
}

/// The interpolated value at x of the samples as written (0 past them), in double.
double expectedAt(const std::vector<float>& s, double x) {
    // x must be finite and not negative, as it becomes an index. At x = 2.25 the result is s[2]
    // plus a quarter of the way to s[3]; half a sample after the last one it is half the last
    // sample, because the missing neighbour counts as 0.
    const auto b = static_cast<std::size_t>(std::floor(x));
    const double a = b < s.size() ? s[b] : 0.0;
    const double c = b + 1 < s.size() ? s[b + 1] : 0.0;
    return a + (c - a) * (x - std::floor(x));
}

// Owns one reader record from creation to destruction. The result of init is kept in ok instead of
// being asserted, so the tests can go on to use a record whose file was refused. Copying is
// deleted because two owners would destroy the same record.
struct Wavin {
    explicit Wavin(const std::string& path) {
        sp_wavin_create(&p);
        ok = sp_wavin_init(sp, p, path.c_str());
    }
    ~Wavin() { sp_wavin_destroy(&p); }
    Wavin(const Wavin&) = delete;
    Wavin& operator=(const Wavin&) = delete;
    float at(float x) {
        // A value that the test files do not contain: if the call returned without writing its
        // output, the comparison with the expected sample or with 0 would fail.
        float out = 1234.0f;
        sp_wavin_get_sample(sp, p, &out, x);
        return out;
    }
    SpContext sp;
    sp_wavin* p = nullptr;
    int ok = 0;
};

using WavinModule = FileModuleTest;

TEST_F(WavinModule, InitExposesRateChannelsAndTotalSamples) {
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::size_t frames;
        bool pcm16;
    };
    // total_samples counts single samples, not frames, so 2500 stereo frames are expected as 5000.
    // The last case is a header with no samples, which init must still accept, with a length of 0.
    for (const Case& c : {Case{1, 44100, 3000, false}, Case{2, 48000, 2500, true}, Case{3, 22050, 10, false},
                          Case{1, 8000, 0, true}}) {
        const auto path = writeText("c.wav", wavBytes(ramp(c.frames * c.channels), {c.channels, c.rate, c.pcm16}));
        Wavin w(path);
        ASSERT_EQ(w.ok, 1) << c.channels;
        EXPECT_EQ(w.p->sample_rate, c.rate);
        EXPECT_EQ(w.p->channels, c.channels);
        EXPECT_EQ(w.p->total_samples, c.frames * c.channels);
    }
}

TEST_F(WavinModule, AMidpointAfterASeekOutsideTheWindowCountsSamplesInterleaved) {
    // Stereo: sample 2f is frame f's left channel, 2f + 1 its right one.
    std::vector<float> left(4000), right(4000), interleaved;
    // The two channels have different slopes and signs, so a swapped channel or a position counted
    // in frames gives a visibly wrong value. The divisors are powers of two, which makes the
    // samples and the blends below exact in float and allows EXPECT_EQ.
    for (int f = 0; f < 4000; ++f) {
        left[f] = static_cast<float>(f) / 8192.0f;
        right[f] = -static_cast<float>(f) / 4096.0f - 0.25f;
        interleaved.push_back(left[f]);
        interleaved.push_back(right[f]);
    }
    Wavin w(writeText("s.wav", wavBytes(interleaved, {2, 44100})));
    ASSERT_EQ(w.ok, 1);
    const kxtest::RenderThread rendering;
    EXPECT_EQ(w.at(6000.0f), left[3000]); // the window now starts at 6000
    // The seek moves the underlying reader away from where the next read needs it. A position
    // still means an absolute sample number: 10.5 lies between samples 10 and 11, the left and
    // right of frame 5, and 11.5 lies between the right of frame 5 and the left of frame 6.
    sp_wavin_seek(w.sp, w.p, 7000);
    EXPECT_EQ(w.at(10.5f), (left[5] + right[5]) / 2);
    EXPECT_EQ(w.at(11.5f), (right[5] + left[6]) / 2); // across a frame
    EXPECT_EQ(w.at(6000.0f), left[3000]);
    EXPECT_EQ(w.at(6001.25f), right[3000] + (left[3001] - right[3000]) * 0.25f); // a window starting mid-frame
}

TEST_F(WavinModule, ReadsAcrossWindowBoundariesForwardsAndBackwards) {
    struct Case {
        std::uint16_t channels;
        bool pcm16;
    };
    for (const Case& c : {Case{1, false}, Case{2, true}, Case{3, false}}) {
        const auto samples = ramp(3 * 1024 * 3 + 7); // a whole number of frames for 1 and 3 channels
        // Integer division drops samples that do not fill a frame: of the 9223 generated, mono
        // keeps all and two or three channels keep 9222. The expected values are taken from the
        // trimmed list, so they end where the file ends.
        const std::size_t used = samples.size() / c.channels * c.channels;
        const std::vector<float> written(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(used));
        Wavin w(writeText("r.wav", wavBytes(written, {c.channels, 44100, c.pcm16})));
        ASSERT_EQ(w.ok, 1);
        const kxtest::RenderThread rendering;
        // Three positions past the last sample, so the sweeps also cover the blend from the last
        // sample to 0 and the silence after it.
        const double end = static_cast<double>(used) + 3;
        for (double x = 0; x < end; x += 0.25) {
            ASSERT_NEAR(w.at(static_cast<float>(x)), expectedAt(written, x), 1e-6) << c.channels << " at " << x;
        }
        // The way back uses a step of 0.75, so it crosses the boundaries at other fractions than
        // the forward sweep did. Multiples of 0.25 in this range are exact in float, so the
        // narrowing cast does not move the position.
        for (double x = end; x >= 0; x -= 0.75) {
            ASSERT_NEAR(w.at(static_cast<float>(x)), expectedAt(written, x), 1e-6) << c.channels << " at " << x;
        }
        // Single jumps in both directions that land just before, on or just after multiples of
        // 1024, plus the very start, instead of the steady movement of the two sweeps.
        for (double x : {1023.0, 1022.5, 1024.5, 2047.75, 1.0, 0.0, 3071.5, 2046.0, 2048.0}) {
            ASSERT_NEAR(w.at(static_cast<float>(x)), expectedAt(written, x), 1e-6) << c.channels << " at " << x;
        }
    }
}

TEST_F(WavinModule, ResetAndSeekMoveOnlyTheReaderAndTheWindowStaysValid) {
    const auto samples = ramp(5000);
    Wavin w(writeText("m.wav", wavBytes(samples, {1, 44100})));
    ASSERT_EQ(w.ok, 1);
    const kxtest::RenderThread rendering;
    EXPECT_EQ(w.at(100.5f), (samples[100] + samples[101]) / 2);
    // Remembered after the first read has settled the window. The seek to 4000 and the reset must
    // leave it alone: positions 200.5 and 101 are then answered with the right samples and an
    // unchanged window_start.
    const auto start = w.p->window_start;
    sp_wavin_seek(w.sp, w.p, 4000);
    EXPECT_EQ(w.at(200.5f), (samples[200] + samples[201]) / 2);
    sp_wavin_reset_to_start(w.sp, w.p);
    EXPECT_EQ(w.at(101.0f), samples[101]);
    EXPECT_EQ(w.p->window_start, start); // served from the window
}

TEST_F(WavinModule, FilesItCannotReadGiveZeroAtInitAndSilence) {
    std::string zeroChannels = wavBytes(ramp(100), {1, 44100});
    // Byte 22 is the low byte of the channel count: 12 bytes of RIFF header, 8 of chunk header and
    // 2 of format tag come before it. The high byte is already 0 for a mono file, so the count
    // becomes 0.
    zeroChannels[22] = 0; // the format chunk's channel count
    const std::string cases[] = {
        (folder_ / "missing.wav").string(),
        writeText("text.wav", "this is not a sound file, only some text\n"),
        writeText("nochannels.wav", zeroChannels),
        writeText("empty.wav", ""),
        folder_.string(),
    };
    for (const auto& path : cases) {
        Wavin w(path);
        EXPECT_EQ(w.ok, 0) << path;
        EXPECT_EQ(w.p->channels, 0u);
        const kxtest::RenderThread rendering;
        // A refused record must still answer: the read has to write 0 rather than leave the marker
        // value set in at(). The seek and the reset after it have no result to compare; they must
        // merely return on a record without a usable file.
        for (float x : {0.0f, 10.5f, 5000.0f}) EXPECT_EQ(w.at(x), 0.0f) << path;
        sp_wavin_seek(w.sp, w.p, 10);
        sp_wavin_reset_to_start(w.sp, w.p);
    }
    Wavin none("");
    EXPECT_EQ(none.ok, 0);
    // A second init on a refused file closes the first.
    Wavin again(writeText("ok.wav", wavBytes(ramp(10), {1, 44100})));
    ASSERT_EQ(again.ok, 1);
    // The same record is initialised again with the path of the missing file. Sample 1 of the
    // first file is -1999/4096, so the 0 read next shows that nothing of that file is still being
    // served.
    EXPECT_EQ(sp_wavin_init(again.sp, again.p, cases[0].c_str()), 0);
    EXPECT_EQ(again.at(1.0f), 0.0f);
}

TEST_F(WavinModule, AHeaderClaimingMoreDataReadsWhatIsThereAndSilencePastIt) {
    const auto samples = ramp(3000);
    // The header claims 160000 bytes, or 40000 floats, while 12000 bytes, or 3000 floats, follow
    // it.
    Wavin w(writeText("short.wav", wavBytes(samples, {.channels = 1, .claimedDataBytes = 40000 * 4})));
    ASSERT_EQ(w.ok, 1);
    EXPECT_EQ(w.p->total_samples, 3000u); // the length is what the file holds
    const kxtest::RenderThread rendering;
    // Stops at 2998.5 so that both neighbours exist in the file. Halves of multiples of 1/4096 are
    // exact in float, hence the comparison without a tolerance.
    for (double x = 2990; x < 2999; x += 0.5) ASSERT_EQ(w.at(static_cast<float>(x)), expectedAt(samples, x)) << x;
    // Covers the first missing sample, positions within the claimed length, its end and one far
    // beyond. The read of sample 1 afterwards shows that running past the data does not stop the
    // reader from going back.
    for (float x : {3000.0f, 3000.5f, 3500.0f, 39999.0f, 40000.0f, 1e9f}) EXPECT_EQ(w.at(x), 0.0f) << x;
    EXPECT_EQ(w.at(1.0f), samples[1]);
}

TEST_F(WavinModule, HostilePositionsReadSilence) {
    const auto samples = ramp(2000);
    Wavin w(writeText("h.wav", wavBytes(samples, {1, 44100})));
    ASSERT_EQ(w.ok, 1);
    const kxtest::RenderThread rendering;
    // Besides NaN, infinities and negatives, 9.3e18 lies just above the signed 64-bit range and
    // 1.8e19 just below the unsigned limit, so both would pass a careless range check before
    // conversion to an integer. -0.5 must give silence, not a blend with sample 0. Each bad
    // position is followed by a good one, which must not be affected.
    for (float x : {NAN, -NAN, INFINITY, -INFINITY, -1.0f, -0.5f, -1e30f, 1e30f, 3.4e38f, 9.3e18f, 1.8e19f}) {
        EXPECT_EQ(w.at(x), 0.0f) << x;
        EXPECT_EQ(w.at(5.0f), samples[5]);
    }
    // The largest possible seek target. The next read must still find samples 7 and 8, since a
    // position does not depend on where the reader was left.
    sp_wavin_seek(w.sp, w.p, UINT64_MAX);
    EXPECT_EQ(w.at(7.5f), (samples[7] + samples[8]) / 2);
}

TEST_F(WavinModule, NonFiniteSamplesInTheFileReadAsSilence) {
    // A broken float file: each non-finite sample reads as 0 and blends as 0 with its neighbours,
    // in the first window and in one loaded after a seek.
    std::vector<float> samples = ramp(3000);
    const float hostile[] = {NAN, INFINITY, -INFINITY, -NAN, NAN};
    // Three bad samples in a row near the start, one in the middle and the very last one, so they
    // occur as left neighbour, as right neighbour, as both, and next to the end of the file.
    const std::size_t at[] = {1, 2, 3, 2500, 2999};
    for (std::size_t k = 0; k < std::size(at); ++k) samples[at[k]] = hostile[k];
    samples[0] = 0.5f;
    Wavin w(writeText("nan.wav", wavBytes(samples, {1, 44100})));
    ASSERT_EQ(w.ok, 1);
    // The expected values come from a copy in which each bad sample is 0. Position 0.25 then gives
    // 0.375, three quarters of the 0.5 in sample 0, and 2499.5 gives half of sample 2499.
    std::vector<float> clean = samples;
    for (float& x : clean) {
        if (!std::isfinite(x)) x = 0.0f;
    }
    const kxtest::RenderThread rendering;
    // The closing 0.25 goes back to the start after the reads near the end, so the first samples
    // have to come out right a second time.
    for (double x : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 2499.5, 2500.0, 2500.25, 2501.0, 2998.5, 2999.0,
                     2999.5, 0.25}) {
        const float got = w.at(static_cast<float>(x));
        ASSERT_TRUE(std::isfinite(got)) << x;
        EXPECT_FLOAT_EQ(got, static_cast<float>(expectedAt(clean, x))) << x;
    }
}

TEST_F(WavinModule, ReadsFilesOfAsManyChannelsAsTheAudioFormatHolds) {
    // 64 channels, the audio format's most: positions inside frames and across them, forwards and
    // after a seek back, and a block read that starts and ends inside a frame. A file of more
    // channels is refused.
    const std::uint16_t channels = 64;
    const auto samples = ramp(40 * channels);
    Wavin w(writeText("wide.wav", wavBytes(samples, {channels, 44100})));
    ASSERT_EQ(w.ok, 1);
    EXPECT_EQ(w.p->channels, channels);
    EXPECT_EQ(w.p->total_samples, samples.size());
    {
        const kxtest::RenderThread rendering;
        // With 64 channels, 63.5 lies between the last channel of frame 0 and the first of frame
        // 1, 135.25 is inside frame 2, and 2559 is the last of the 2560 samples. The last two
        // positions go backwards.
        for (double x : {0.0, 63.5, 64.0, 135.25, 2000.0, 2559.0, 1500.5, 3.0}) {
            EXPECT_EQ(w.at(static_cast<float>(x)), static_cast<float>(expectedAt(samples, x))) << x;
        }
        // Sample 1235 is channel 19 of frame 19, and 100 samples on, the block ends inside frame
        // 20. The reader is called directly here, so this checks that seek and read count samples,
        // not frames, without the window in between.
        sp_wavin_seek(w.sp, w.p, 1235);
        float window[100];
        EXPECT_EQ(platform_audio_reader_read(w.p->reader, window, 100), 100u);
        for (int k = 0; k < 100; ++k) ASSERT_EQ(window[k], samples[1235 + k]) << k;
    }
    // 40 whole frames, so the channel count is the one thing that sets this file apart from the
    // accepted one.
    Wavin wider(writeText("wider.wav", wavBytes(ramp(40 * 70), {70, 44100})));
    EXPECT_EQ(wider.ok, 0);
    EXPECT_EQ(wider.at(1.0f), 0.0f);
}

TEST(FileModuleRecords, DestroyAcceptsANullRecord) {
    // The address passed is valid and the record behind it is null, which is the state before
    // create. Destroy must report success and leave the pointer null.
    sp_wavin* wavin = nullptr;
    EXPECT_EQ(sp_wavin_destroy(&wavin), 1);
    EXPECT_EQ(wavin, nullptr);
    sp_nsmp* nsmp = nullptr;
    EXPECT_EQ(sp_nsmp_destroy(&nsmp), 1);
    EXPECT_EQ(nsmp, nullptr);
}

// ---- sp_nsmp ----

/// A table of n entries (and its guard) holding a smooth curve.
struct Sound {
    // The loop runs to n inclusive, so the guard entry continues the curve and interpolation from
    // the last entry has a real right neighbour. The module keeps this pointer, as
    // RegionsKeepTheFileOrder checks, so a Sound has to be declared before the Nsmp that plays it
    // and thereby outlive it.
    Sound(sp_data* sp, std::uint64_t n) {
        sp_ftbl_create(sp, &table, n);
        for (std::uint64_t k = 0; k <= n; ++k) table->table[k] = std::sin(0.05f * static_cast<float>(k)) + 0.01f * k;
    }
    ~Sound() { sp_ftbl_destroy(&table); }
    Sound(const Sound&) = delete;
    Sound& operator=(const Sound&) = delete;
    sp_ftbl* table = nullptr;
};

// Owns one sampler record, whose init result stays in ok so that refused indexes can be played
// too. Calling the object computes one sample: a trigger of 1 starts the region chosen by
// p->index, and the default of 0 lets playback go on.
struct Nsmp {
    Nsmp(sp_ftbl* sound, int sr, const std::string& ini) {
        sp_nsmp_create(&p);
        ok = sp_nsmp_init(sp, p, sound, sr, ini.c_str());
    }
    ~Nsmp() { sp_nsmp_destroy(&p); }
    Nsmp(const Nsmp&) = delete;
    Nsmp& operator=(const Nsmp&) = delete;
    float operator()(float trigger = 0.0f) {
        float out = 1234.0f;
        sp_nsmp_compute(sp, p, &trigger, &out);
        return out;
    }
    // No bounds check: i must be below count(). The reference is to the module's own region, so
    // writing through it changes what is played, and a second init makes it stale.
    sp_nsmp_region& region(int i) const { return *p->smp.dict.regions[i]; }
    int count() const { return p->smp.dict.nval; }
    SpContext sp;
    sp_nsmp* p = nullptr;
    int ok = 0;
};

/// The region's playback from the trigger on, as the module's formula gives it: position steps
/// by speed from 0 while below size; t = position + pos, i = min(floor t, N - 1),
/// out = tbl[i] + (tbl[i + 1] - tbl[i]) |t - floor t|; silence afterwards.
std::vector<float> formula(const sp_ftbl* ft, std::uint32_t pos, std::uint32_t size, float speed, int samples) {
    std::vector<float> out;
    double position = 0;
    for (int n = 0; n < samples; ++n) {
        // Position is not advanced once it has reached size, so the silence lasts to the end of
        // the output. For size 50 and speed 0.75 the last audible step is n = 66, at position
        // 49.5.
        if (!(position < size)) {
            out.push_back(0.0f);
            continue;
        }
        const double t = position + pos;
        // Keeps i + 1 within the guard entry while the fraction still comes from the unclamped t.
        // With 4096 entries, t = 4099.5 blends entry 4095 and the guard half and half. With pos
        // 100 and speed 0.75, step 1 gives t = 100.75, so three quarters of the way from entry 100
        // to 101.
        const double i = std::min(std::floor(t), static_cast<double>(ft->size - 1));
        const auto k = static_cast<std::size_t>(i);
        out.push_back(ft->table[k] + (ft->table[k + 1] - ft->table[k]) * static_cast<float>(std::fabs(t - std::floor(t))));
        position += speed;
    }
    return out;
}

using NsmpModule = FileModuleTest;

TEST_F(NsmpModule, RegionsKeepTheFileOrderInSamplesWithSpeedOneUnlessGivenEvenBeforePos) {
    const auto ini = writeText("set.ini",
                               "; sample set\n"
                               "[zeta]\npos = 0.5\nsize = 0.25\n"
                               "[alpha]\nspeed = 0.5\npos = 1.25\nsize = 0.1\ngain = 3\n"
                               "[empty]\n"
                               "[mid]\nsize = 2\n"
                               "[zeta]\npos = 3\n");
    SpContext sp;
    Sound sound(sp, 8192);
    Nsmp n(sound.table, 1000, ini);
    ASSERT_EQ(n.ok, 1);
    // Six section headers give four regions: [empty] has no keys and makes none, and the second
    // [zeta] is a region of its own because other sections stand between the two. The unknown key
    // gain is ignored.
    ASSERT_EQ(n.count(), 4);
    struct Expected {
        const char* name;
        std::uint32_t pos, size;
        float speed;
    };
    // Seconds times the rate of 1000: 0.5 becomes 500 and 1.25 becomes 1250. Keys left out fall
    // back to position 0, size 0 and speed 1.
    const Expected expected[] = {{"zeta", 500, 250, 1.0f}, {"alpha", 1250, 100, 0.5f}, {"mid", 0, 2000, 1.0f},
                                 {"zeta", 3000, 0, 1.0f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(n.region(i).name, expected[i].name) << i;
        EXPECT_EQ(n.region(i).pos, expected[i].pos) << i;
        EXPECT_EQ(n.region(i).size, expected[i].size) << i;
        EXPECT_EQ(n.region(i).speed, expected[i].speed) << i;
    }
    EXPECT_EQ(n.p->index, 0);
    EXPECT_EQ(n.p->smp.table, sound.table);
    // Seconds times the rate, truncated.
    Nsmp at44k(sound.table, 44100, writeText("b.ini", "[a]\npos = 0.1\nsize = 1e-3\n"));
    // 0.001 s at 44100 is 44.1 samples, cut to 44; the value is written as 1e-3, so exponents have
    // to be understood as well.
    EXPECT_EQ(at44k.region(0).pos, 4410u);
    EXPECT_EQ(at44k.region(0).size, 44u);
    // A second init replaces the regions.
    ASSERT_EQ(sp_nsmp_init(n.sp, n.p, sound.table, 1000, writeText("c.ini", "[only]\nsize = 1\n").c_str()), 1);
    EXPECT_EQ(n.count(), 1);
    EXPECT_STREQ(n.region(0).name, "only");
}

TEST_F(NsmpModule, PlaysTheSelectedRegionAsTheFormulaGives) {
    SpContext sp;
    Sound sound(sp, 4096);
    struct Case {
        const char* ini;
        std::uint32_t pos, size;
        float speed;
    };
    for (const Case& c : {Case{"[r]\npos = 0.1\nsize = 0.05\nspeed = 0.75\n", 100, 50, 0.75f},
                          Case{"[r]\npos = 0.2\nsize = 0.04\nspeed = 0.3\n", 200, 40, 0.3f},
                          Case{"[r]\nspeed = 2.5\npos = 4.0625\nsize = 0.1\n", 4062, 100, 2.5f}, // runs past the end
                          Case{"[r]\npos = 0.01\nsize = 0.02\nspeed = 0\n", 10, 20, 0.0f}}) {
        Nsmp n(sound.table, 1000, writeText("p.ini", c.ini));
        ASSERT_EQ(n.ok, 1);
        // 300 samples outlast each region that moves: 50 / 0.75 takes 67 samples, 40 / 0.3 takes
        // 134 and 100 / 2.5 takes 40. The rest of the comparison covers the silence afterwards.
        const auto want = formula(sound.table, c.pos, c.size, c.speed, 300);
        const kxtest::RenderThread rendering;
        for (int i = 0; i < 20; ++i) ASSERT_EQ(n(), 0.0f); // silent before the first trigger
        for (int i = 0; i < 300; ++i) ASSERT_EQ(n(i == 0 ? 1.0f : 0.0f), want[i]) << c.ini << " sample " << i;
        EXPECT_EQ(n.p->triggered, 1);
        // At speed 0 the position never reaches the size, so the region holds its first value and
        // is still playing after 300 samples.
        EXPECT_EQ(n.p->smp.playing, c.speed == 0.0f ? 1 : 0);
        // A trigger while playing starts over.
        for (int i = 0; i < 7; ++i) n(i == 0 ? 1.0f : 0.0f);
        // The seven samples before this have already moved the position, so matching the first ten
        // expected values again requires the trigger to reset it to 0.
        for (int i = 0; i < 10; ++i) ASSERT_EQ(n(i == 0 ? 1.0f : 0.0f), want[i]);
    }
}

TEST_F(NsmpModule, ATriggerSelectsTheRegionAtIndexModuloCount) {
    SpContext sp;
    Sound sound(sp, 1024);
    Nsmp n(sound.table, 100, writeText("i.ini", "[a]\npos = 1\nsize = 1\n[b]\npos = 2\nsize = 1\n[c]\npos = 3\nsize = 1\n"));
    ASSERT_EQ(n.ok, 1);
    // The remainder is brought into 0 to 2 for negative indexes too: -1 selects region 2, where
    // C++'s % alone gives -1. INT_MIN % 3 is -2, which becomes 1, and INT_MAX % 3 is 1.
    const struct {
        int index;
        int region;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 1}, {-1, 2}, {-3, 0}, {INT_MAX, 1}, {INT_MIN, 1}};
    const kxtest::RenderThread rendering;
    for (const auto& c : cases) {
        n.p->index = c.index;
        const float first = n(1.0f);
        EXPECT_EQ(n.p->smp.selected, &n.region(c.region)) << c.index;
        // At rate 100 the regions start at entries 100, 200 and 300, and the sample computed on
        // the trigger itself is already the first entry of the region.
        EXPECT_EQ(first, sound.table->table[100 * (c.region + 1)]) << c.index;
        n.p->index = 0; // the index counts only at a trigger
        EXPECT_EQ(n(), sound.table->table[100 * (c.region + 1) + 1]);
    }
}

TEST_F(NsmpModule, AnIndexItCannotLoadIsRefusedWithALineOnStandardError) {
    SpContext sp;
    Sound sound(sp, 64);
    const std::string missing = (folder_ / "missing.ini").string();
    const std::string base = folder_.string() + "/";
    // Keeps the unsigned subtractions below from wrapping and leaves room for a file name. If the
    // temporary folder has a longer path, the test stops here.
    ASSERT_LT(base.size(), 90u);
    // The filler makes the whole path exactly 100 characters: a base of 30 gets 66 letters and the
    // 4 of .ini. Together with the 101-character path below, this pins the limit to the character.
    // Both files exist and hold a valid region, so length alone decides.
    const std::string fits = writeText(std::string(100 - base.size() - 4, 'f') + ".ini", "[a]\nsize = 1\n");
    ASSERT_EQ(fits.size(), 100u);
    const std::string tooLong = writeText(std::string(101 - base.size() - 4, 'g') + ".ini", "[a]\nsize = 1\n");
    ASSERT_EQ(tooLong.size(), 101u);
    const std::string veryLong = base + std::string(3000, 'h');
    for (const std::string& path : {missing, tooLong, veryLong}) {
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        Nsmp n(sound.table, 44100, path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // The message must carry the path uncut, even the one of more than 3000 characters, and
        // nothing may go to standard output.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't load file " + path + "\n");
        EXPECT_EQ(n.ok, 0);
        const kxtest::RenderThread rendering;
        EXPECT_EQ(n(1.0f), 0.0f);
        EXPECT_EQ(n(), 0.0f);
    }
    Nsmp loaded(sound.table, 44100, fits);
    EXPECT_EQ(loaded.ok, 1);
    EXPECT_EQ(std::string(loaded.p->smp.ini), fits);
}

TEST_F(NsmpModule, AnIndexWithoutRegionsOrWithAKeyLineTooLongIsRefusedWithALineOnStandardError) {
    SpContext sp;
    Sound sound(sp, 64);
    const struct {
        std::string text;
        std::string says;
    } cases[] = {{"", "no region in"},
                 {"; nothing\n", "no region in"},
                 {"[a]\n[b]\n", "no region in"},
                 {"not an ini file at all\n", "no region in"},
                 // Longer than the INI reader's line: cut there, the value would read as 0, not 7.
                 {"[r]\npos = " + std::string(300, '0') + "7\nsize = 1\n", "line 2 of"}};
    // Section headers without keys count as no region. In the last case the digit that matters
    // lies beyond the reader's line, so the index is refused with the line number instead of
    // playing from a wrong position.
    for (const auto& c : cases) {
        const auto path = writeText("none.ini", c.text);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        Nsmp n(sound.table, 44100, path);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.says + " " + path), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');
        EXPECT_EQ(n.ok, 0) << c.text;
        const kxtest::RenderThread rendering;
        EXPECT_EQ(n(1.0f), 0.0f);
    }
    testing::internal::CaptureStderr();
    // The text printed for a folder is captured and dropped; only the refusal is checked.
    Nsmp folder(sound.table, 44100, folder_.string()); // opens, but reads nothing
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(folder.ok, 0);
}

// Sections are told apart by their whole names, however long (the names kept are cut to 49
// characters); the keys of a section repeated right after itself stay one region.
TEST_F(NsmpModule, SectionsAreToldApartByTheirWholeNames) {
    SpContext sp;
    Sound sound(sp, 64);
    struct Case {
        std::string first, second;
        int regions;
    };
    const std::string n70(70, 'n');
    const std::string n1000(1000, 'n');
    // In the first four cases both names share their first 49 characters, so comparing the
    // shortened names would merge them. The fourth is the tightest: 49 characters against the same
    // 49 and one more. The fifth repeats one name at once and must give a single region.
    const Case cases[] = {{n70, n70 + "x", 2},
                          {n70 + "a", n70 + "b", 2},
                          {n1000 + "a", n1000 + "b", 2},
                          {std::string(49, 'n'), std::string(49, 'n') + "x", 2},
                          {n70, n70, 1}};
    for (const Case& c : cases) {
        Nsmp n(sound.table, 100,
               writeText("long.ini", "[" + c.first + "]\npos = 0.1\nsize = 0.2\n[" + c.second + "]\nspeed = 2\n"));
        ASSERT_EQ(n.ok, 1) << c.second.size();
        ASSERT_EQ(n.count(), c.regions) << c.second.size();
        EXPECT_EQ(std::string(n.region(0).name), c.first.substr(0, 49));
        EXPECT_EQ(n.region(0).pos, 10u);
        EXPECT_EQ(n.region(0).size, 20u);
        // The last region is the right one in either case: with two regions the speed belongs to
        // the second, and with one it joins the pos and size already read.
        EXPECT_EQ(n.region(c.regions - 1).speed, 2.0f);
        if (c.regions == 2) {
            EXPECT_EQ(std::string(n.region(1).name), c.second.substr(0, 49));
            EXPECT_EQ(n.region(0).speed, 1.0f);
            EXPECT_EQ(n.region(1).pos, 0u);
        }
    }
}

// A section name longer than the reader's line cannot be told from others: the index is refused
// with its line.
TEST_F(NsmpModule, ASectionNameLongerThanTheLineIsRefusedWithItsLine) {
    SpContext sp;
    Sound sound(sp, 64);
    const std::string name(100000, 'n');
    const auto path = writeText("hostile.ini", "[a]\nsize = 1\n[" + name + "a]\nspeed = 2\n[" + name + "b]\nspeed = 3\n");
    testing::internal::CaptureStderr();
    Nsmp n(sound.table, 100, path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(n.ok, 0);
    EXPECT_NE(err.find("line 3 of " + path), std::string::npos) << err;
    const kxtest::RenderThread rendering;
    EXPECT_EQ(n(1.0f), 0.0f);
}

TEST_F(NsmpModule, SectionLinesLongerThanTheReadersLineKeepTheirNamesCut) {
    // The INI reader takes lines of under 200 characters; longer ones once lost their section,
    // and the keys after two such sections merged into the region before them.
    SpContext sp;
    Sound sound(sp, 64);
    const std::string first(300, 'a');
    // The first 60 characters differ from the rest, so the 49 that are kept must be all b.
    const std::string second = std::string(60, 'b') + std::string(240, 'c');
    // Each overlong line is long in a different way: a comment, a section name, a comment after a
    // section, a comment after a value, and spaces after a value and after an indented section.
    // What lies past a key's value is only comment or blanks, so cutting it loses nothing, unlike
    // the long number refused in the test above.
    const std::string text = "; " + std::string(400, '-') + "\n"
                             "[" + first + "]\npos = 0.1\nsize = 0.2\n"
                             "[" + second + "]  ; " + std::string(300, 'x') + "\n"
                             "pos = 0.3 ; " + std::string(400, 'y') + "\n"
                             "size = 0.4" + std::string(300, ' ') + "\n"
                             "  [short]" + std::string(1500, ' ') + "\nspeed = 2\n";
    testing::internal::CaptureStderr();
    Nsmp n(sound.table, 100, writeText("longlines.ini", text));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(n.ok, 1);
    ASSERT_EQ(n.count(), 3);
    struct Expected {
        std::string name;
        std::uint32_t pos, size;
        float speed;
    };
    const Expected expected[] = {{first.substr(0, 49), 10, 20, 1.0f}, {second.substr(0, 49), 30, 40, 1.0f},
                                 {"short", 0, 0, 2.0f}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(n.region(i).name), expected[i].name) << i;
        EXPECT_EQ(n.region(i).pos, expected[i].pos) << i;
        EXPECT_EQ(n.region(i).size, expected[i].size) << i;
        EXPECT_EQ(n.region(i).speed, expected[i].speed) << i;
    }
}

TEST_F(NsmpModule, HostileIndexValuesNeverReadOutsideTheTable) {
    SpContext sp;
    Sound sound(sp, 64);
    const char* values[] = {"-5", "nan", "-nan", "inf", "-inf", "1e30", "-1e30", "4294967296", "0x1p40", "junk", ""};
    std::string text;
    int regions = 0;
    for (const char* v : values) {
        for (const char* key : {"pos", "size", "speed"}) {
            // Sound values come first and then one key is repeated with the bad text, so each
            // region tests one key and one value. Eleven values times three keys make 33 regions.
            text += "[r" + std::to_string(regions++) + "]\npos = 0.2\nsize = 0.5\nspeed = 1.5\n" + key + " = " + v + "\n";
        }
    }
    const auto ini = writeText("hostile.ini", text);
    // Positions and sizes are seconds times this rate, so zero, negative and extreme rates push
    // the products to zero, below it or beyond 32 bits. The index must still load with all its
    // regions.
    for (int rate : {100, 0, -44100, INT_MAX, INT_MIN}) {
        Nsmp n(sound.table, rate, ini);
        ASSERT_EQ(n.ok, 1);
        ASSERT_EQ(n.count(), regions);
        for (int r = 0; r < regions; ++r) {
            EXPECT_TRUE(std::isfinite(n.region(r).speed)) << r;
            n.p->index = r;
            const kxtest::RenderThread rendering;
            // What is heard differs from case to case, so only finiteness is asserted, along the
            // full 3000 samples after each trigger.
            for (int i = 0; i < 3000; ++i) ASSERT_TRUE(std::isfinite(n(i == 0 ? 1.0f : 0.0f))) << rate << " region " << r;
        }
    }
    // Speeds the caller writes into a region.
    Nsmp n(sound.table, 100, writeText("one.ini", "[a]\npos = 0.2\nsize = 0.5\n"));
    // Written straight into the region, these values bypass whatever init does to speeds from the
    // file, so playback has to cope by itself. The first sample is still entry 20, 0.2 s at rate
    // 100; after it the region must end, whether the step is not finite, goes backwards or jumps
    // past the size.
    for (float speed : {NAN, INFINITY, -INFINITY, -1.0f, 1e30f, -1e-30f}) {
        n.region(0).speed = speed;
        n.p->index = 0;
        const kxtest::RenderThread rendering;
        EXPECT_EQ(n(1.0f), sound.table->table[20]) << speed;
        for (int i = 0; i < 100; ++i) ASSERT_EQ(n(), 0.0f) << speed;
    }
    // A table with no entries, or none at all, plays silence.
    sp_ftbl* empty = nullptr;
    sp_ftbl_create(sp, &empty, 0);
    // The result of init is not checked here, only that triggering a region yields exact silence.
    // Each sampler is gone at the end of its pass, before the empty table is destroyed.
    for (sp_ftbl* table : {empty, static_cast<sp_ftbl*>(nullptr)}) {
        Nsmp silent(table, 100, ini);
        const kxtest::RenderThread rendering;
        for (int i = 0; i < 100; ++i) ASSERT_EQ(silent(i == 0 ? 1.0f : 0.0f), 0.0f);
    }
    sp_ftbl_destroy(&empty);
}

TEST_F(NsmpModule, ValuesAreReadWithAPointWhateverTheLocale) {
    const locale_t comma = kxtest::commaLocale(folder_);
    // A zero handle means that no such locale could be had, and the test is skipped rather than
    // passed without having tested anything.
    if (comma == static_cast<locale_t>(0)) {
        GTEST_SKIP() << "no locale with a decimal comma is installed and localedef could not make one";
    }
    const auto ini = writeText("l.ini", "[a]\npos = 0.5\nsize = 1.25\nspeed = 0.75\n");
    SpContext sp;
    Sound sound(sp, 64);
    // uselocale changes the calling thread only and returns what was set before, which is needed
    // to put it back.
    const locale_t previous = uselocale(comma);
    ASSERT_EQ(std::strtod("0,5", nullptr), 0.5); // the comma locale is in force
    {
        Nsmp n(sound.table, 1000, ini);
        // Passing 0 asks for the current locale without changing it.
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), comma); // init gives the caller's locale back
        uselocale(previous);
        ASSERT_EQ(n.ok, 1);
        // Under the comma locale, parsing would stop at the point: 0.5 would read as 0 and 1.25 as
        // 1, giving 0 and 1000 instead of 500 and 1250.
        EXPECT_EQ(n.region(0).pos, 500u);
        EXPECT_EQ(n.region(0).size, 1250u);
        EXPECT_EQ(n.region(0).speed, 0.75f);
    }
    // The thread has to be off the comma locale before it is freed, because freeing a locale that
    // is in use is undefined.
    uselocale(previous);
    freelocale(comma);
}

} // namespace file_modules_test
