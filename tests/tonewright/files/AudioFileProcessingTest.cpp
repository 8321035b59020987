// Whole-file processing into new CAF files: normalize, reverse, extract and append, checked by
// reading the results with libsndfile.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Platform/Foundation/StagedFile.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempFolders.hpp"

namespace audio_file_processing_test {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<float>>;
using Dir = TWAudioFile::BaseDirectory;

// Every test follows the same path: `source` writes the input as a WAV in the temporary folder, an
// operation of TWAudioFile turns it into a new file, and `samples` reads that file back with
// libsndfile, so the framework's own reader never judges its own output. Log lines land in
// `capture`, which lets a test check the reason for a refusal as well as its effect on the folder.
class AudioFileProcessing : public kxtest::FoldersTest {
protected:
    // The audio format is set through a static call and outlives a test, so it is put back here.
    // `samples` counts on the default rate of 44100 wherever a test gives no other.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    /// A float WAV file in the temporary folder, opened as the framework's audio file.
    std::shared_ptr<TWAudioFile> source(const std::string& name, const Channels& channels, double rate = 44100,
                                        int bits = 32) {
        // The same name writes to the same path again, so a test that needs two sources at once
        // has to give them different names.
        const fs::path path = platform::Paths::temporary() / name;
        EXPECT_TRUE(kxtest::writeWav(path, channels, rate, bits));
        return std::make_shared<TWAudioFile>(path);
    }

    /// The result's samples as libsndfile reads them; checks it is a CAF file at `rate`.
    static Channels samples(const TWAudioFile& file, double rate = 44100) {
        // These checks are expectations, not assertions: a wrong extension or rate is reported and
        // the samples are still returned to the caller.
        EXPECT_EQ(file.url().extension(), ".caf");
        EXPECT_FALSE(file.isWritable());
        // `readChannels` fills this with the rate stored in the file. It starts at 0 so that a
        // read which never sets it cannot match the expected rate.
        double read = 0;
        Channels channels = kxtest::readChannels(file.url(), read);
        EXPECT_EQ(read, rate);
        return channels;
    }

    // Collects messages from the start of the test, those of its setup included. Tests that count
    // lines or expect silence call `clear()` just before the step they check.
    platform::LogCapture capture;
};

// Runs `make` and passes only when it throws a platform::Error with this domain and code. A normal
// return is reported by ADD_FAILURE, which does not throw and so does not end up in the catch
// below. `what` names the input in the failure text, since callers run this in loops.
void expectFileError(const std::function<void()>& make, const std::string& what) {
    try {
        make();
        ADD_FAILURE() << what << ": no error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "NSURLErrorDomain") << what;
        EXPECT_EQ(error.code(), -3000) << what;
    }
}

TEST_F(AudioFileProcessing, NormalizeScalesThePeakToTheLevel) {
    struct Case {
        Channels in;
        float level;
        Channels out;
    };
    // The gain for a source whose peak is 0.5: 10^(-6/20) is about 0.501187, and divided by 0.5 it
    // gives about 1.00237. So 0.25 becomes about 0.250594 and 0.5 becomes about 0.501187.
    const float minus6 = static_cast<float>(std::pow(10.0, -6.0 / 20.0) / 0.5);
    // The first case shows that one gain serves all channels: the peak of the whole file is 0.5,
    // the gain is 2, and the second channel's 0.2 becomes 0.4 instead of 1.0. The third shows that
    // the peak is taken by magnitude: -0.8 gives a gain of 1.25, so 0.2 becomes 0.25 and the sign
    // of the peak is kept.
    const Case cases[] = {
        {{{0.25f, 0.5f, -0.125f}, {0.0f, 0.1f, 0.2f}}, 0.0f, {{0.5f, 1.0f, -0.25f}, {0.0f, 0.2f, 0.4f}}},
        {{{0.25f, 0.5f}}, -6.0f, {{0.25f * minus6, 0.5f * minus6}}},
        {{{0.2f, -0.8f}}, 0.0f, {{0.25f, -1.0f}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        // Each pass writes to the same name, "out", so every case after the first also replaces an
        // existing result. The file of the last case stays and is the source for the step after
        // the loop.
        const auto result = source("in" + std::to_string(index) + ".wav", c.in)->normalized(Dir::temp, "out", c.level);
        const Channels out = samples(*result);
        ASSERT_EQ(out.size(), c.out.size()) << index;
        for (std::size_t ch = 0; ch < out.size(); ++ch) {
            ASSERT_EQ(out[ch].size(), c.out[ch].size());
            for (std::size_t j = 0; j < out[ch].size(); ++j) EXPECT_NEAR(out[ch][j], c.out[ch][j], 1e-6) << index;
        }
        ++index;
    }
    // Peak -1.0 (the last case's output) to -6 dB, in the documents folder.
    const auto minusSix = TWAudioFile(platform::Paths::temporary() / "out.caf").normalized(Dir::documents, "n", -6);
    EXPECT_EQ(minusSix->url(), platform::Paths::documents() / "n.caf");
    // Frame 1 holds the peak of -1.0, so it shows the gain directly: -1.0 times 10^(-6/20).
    EXPECT_NEAR(samples(*minusSix)[0][1], -0.501187f, 1e-6);
}

TEST_F(AudioFileProcessing, NormalizeOfEmptyOrSilentFilesGivesAnEmptyFile) {
    // With no samples there is no peak to scale from. The call neither throws nor returns null: it
    // warns and gives a file without frames.
    const auto empty = source("empty.wav", Channels{{}, {}})->normalized(Dir::temp, "e", 0);
    EXPECT_EQ(empty->samplesCount(), 0);
    EXPECT_TRUE(capture.contains("WARNING TWAudioFile: cannot normalize an empty file"));
    // A peak of 0 cannot be raised to a level by any gain. The result has no frames at all, not 64
    // zeros.
    const auto silent = source("zeros.wav", Channels{std::vector<float>(64, 0.0f)})->normalized(Dir::temp, "s", 0);
    EXPECT_EQ(silent->samplesCount(), 0);
    EXPECT_TRUE(capture.contains("WARNING TWAudioFile: cannot normalize a silent file"));
}

// A level from outside that is not finite, or that scales past the float range (800 dB above a
// -6 dB peak), writes nothing.
TEST_F(AudioFileProcessing, NormalizeRefusesLevelsThatWouldNotBeFinite) {
    const auto file = source("quiet.wav", Channels{{1e-30f, -0.5f}});
    // NaN and infinity are not finite to begin with. 1e30 is finite, but 10^(1e30/20) is not. 800
    // dB is a factor of 1e40, while a float ends near 3.4e38.
    for (const float level : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f,
                              800.0f}) {
        expectFileError([&] { file->normalized(Dir::temp, "bad", level); }, std::to_string(level));
    }
    // The refusal has to come before the output takes its name, so no file may appear under it.
    EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "bad.caf"));
}

// An infinite sample makes the peak infinite and the gain 0, which would turn that sample into
// NaN and every other one into silence: refused, nothing written. A NaN sample is no peak.
TEST_F(AudioFileProcessing, NormalizeRefusesASourceWithAnInfiniteSample) {
    const float inf = std::numeric_limits<float>::infinity();
    // Both signs are tried because the peak is a magnitude, which is infinite for either.
    for (const float bad : {inf, -inf}) {
        const auto file = source("inf.wav", Channels{{0.5f, bad, -0.25f}});
        expectFileError([&] { file->normalized(Dir::temp, "bad", 0); }, std::to_string(bad));
        EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "bad.caf"));
    }
    EXPECT_TRUE(capture.contains("ERROR TWAudioFile: cannot normalize a file with an infinite sample"));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The peak is found among the other samples: 0.5 gives a gain of 2, so 0.5 becomes 1.0 and
    // -0.25 becomes -0.5. Frame 1 is left unchecked, since NaN compares unequal even to itself.
    const Channels out = samples(*source("nan.wav", Channels{{0.5f, nan, -0.25f}})->normalized(Dir::temp, "n", 0));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 3u);
    EXPECT_FLOAT_EQ(out[0][0], 1.0f);
    EXPECT_FLOAT_EQ(out[0][2], -0.5f);
}

TEST_F(AudioFileProcessing, ReverseReversesEveryChannel) {
    // Frames change places within a channel while the channels keep their order. Samples are only
    // moved, not computed, so the comparison can be exact.
    const auto result = source("abc.wav", Channels{{0.1f, 0.2f, 0.3f}, {-0.1f, -0.2f, -0.3f}})->reversed(Dir::temp, "r");
    EXPECT_EQ(samples(*result), (Channels{{0.3f, 0.2f, 0.1f}, {-0.3f, -0.2f, -0.1f}}));
    EXPECT_EQ(source("empty.wav", Channels{{}})->reversed(Dir::temp, "e")->samplesCount(), 0);
}

TEST_F(AudioFileProcessing, ExtractTakesARangeOfFrames) {
    std::vector<float> ramp(1000);
    // Dividing by a power of two keeps each value exact in a float, and each value occurs once, so
    // exact equality also proves which frames were taken.
    for (std::size_t j = 0; j < ramp.size(); ++j) ramp[j] = static_cast<float>(j) / 1024.0f;
    const auto file = source("ramp.wav", Channels{ramp, ramp}, 22050);
    struct Case {
        // `from` and `to` are the arguments of the call. `first` and `end` are the frames expected
        // back, with `end` not included.
        std::int64_t from, to;
        std::int64_t first, end;
    };
    // A `to` of 0 means the end of the file, and one past the end is cut to 1000. A negative
    // `from` counts by its magnitude, so -100 starts at frame 100. The last case takes the single
    // frame 999.
    for (const Case& c : {Case{100, 0, 100, 1000}, Case{100, 5000, 100, 1000}, Case{-100, 200, 100, 200},
                          Case{0, 0, 0, 1000}, Case{999, 0, 999, 1000}}) {
        // The source is labelled 22050 Hz, yet `samples` expects its default of 44100. The result
        // carries the framework's rate with the frame count unchanged, so nothing was resampled.
        const Channels out = samples(*file->extracted(c.from, c.to, Dir::temp, "x"));
        const std::vector<float> expected(ramp.begin() + c.first, ramp.begin() + c.end);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], expected) << c.from << " " << c.to;
        EXPECT_EQ(out[1], expected) << c.from << " " << c.to;
    }

    // In order: a start after the end, a start at the file's length that leaves no frame, a
    // negative end (its magnitude is not used, as it is for `from`), the one negative value with
    // no positive counterpart in 64 bits, and a start far past the file.
    const std::int64_t refused[][2] = {
        {300, 200}, {1000, 0}, {0, -5}, {std::numeric_limits<std::int64_t>::min(), 0},
        {std::numeric_limits<std::int64_t>::max(), 0}};
    for (const auto& r : refused) {
        // Cleared on each pass, so that every request has to log its own line and cannot pass on
        // the previous one's.
        capture.clear();
        expectFileError([&] { file->extracted(r[0], r[1], Dir::temp, "refused"); },
                        std::to_string(r[0]) + ".." + std::to_string(r[1]));
        EXPECT_TRUE(capture.contains("ERROR TWAudioFile: cannot extract, from must be less than to"));
    }
    EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "refused.caf"));
}

TEST_F(AudioFileProcessing, AppendOfTheFrameworksOwnFormatConvertsNothing) {
    // Only the address is kept. The object that wrote the file is dropped at the end of the
    // statement, and the file is opened afresh below.
    const auto a = TWAudioFile::createFileFromFloats(Channels{{0.1f, 0.2f}, {0.3f, 0.4f}}, Dir::temp, "a")->url();
    const auto b = TWAudioFile::createFileFromFloats(Channels{{0.5f}, {0.6f}}, Dir::temp, "b")->url();
    capture.clear();
    TWAudioFile first(a);
    TWAudioFile second(b);
    const auto result = first.appendedBy(second, Dir::temp, "ab");
    EXPECT_EQ(samples(*result), (Channels{{0.1f, 0.2f, 0.5f}, {0.3f, 0.4f, 0.6f}}));
    // The message after `<<` is evaluated only when the expectation fails, so `front()` is not
    // called on an empty list.
    EXPECT_TRUE(capture.messages().empty()) << capture.messages().front();
}

TEST_F(AudioFileProcessing, AppendConvertsFilesOfAnotherFormat) {
    const auto cafUrl = TWAudioFile::createFileFromFloats(Channels{{0.25f}, {-0.25f}}, Dir::temp, "caf")->url();
    TWAudioFile caf(cafUrl);
    // The take differs from the CAF file in container, rate and sample width but has two channels
    // too, which is what makes a conversion possible.
    const auto wav = source("take.wav", Channels{{0.5f, 0.75f}, {-0.5f, -0.75f}}, 48000, 16);
    capture.clear();
    const auto result = caf.appendedBy(*wav, Dir::temp, "joined");
    // The 48 kHz take is relabelled at the framework's rate, not resampled.
    const Channels expected{{0.25f, 0.5f, 0.75f}, {-0.25f, -0.5f, -0.75f}};
    // Reading with the default rate checks that the joined file has 44100 Hz, while the sizes
    // below check that the take still has its two frames.
    const Channels out = samples(*result);
    ASSERT_EQ(out.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
        ASSERT_EQ(out[c].size(), 3u);
        // The take went through 16-bit integers, so its samples may be off by one step of 1/32768.
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(out[c][j], expected[c][j], 1.0 / 32768) << c << " " << j;
    }
    // Once the formats differ both files are converted, even the CAF file that already had the
    // framework's format, so both success lines are expected.
    for (const char* line : {"WARNING TWAudioFile.append: appended file should be of same format as source file",
                             "WARNING TWAudioFile.append: trying to fix by converting files...",
                             "TWAudioFile.append: source file has been successfully converted",
                             "TWAudioFile.append: appended file has been successfully converted"}) {
        EXPECT_TRUE(capture.contains(line)) << line;
    }
}

TEST_F(AudioFileProcessing, AppendOfAnotherChannelCountFails) {
    // The two files differ only in their number of channels, which the conversion does not even
    // out.
    const auto stereo = source("stereo.wav", Channels{{0.1f}, {0.2f}});
    const auto mono = source("mono.wav", Channels{{0.3f}});
    // Written out instead of using `expectFileError`, because this failure has another domain and
    // code and its texts are checked as well.
    try {
        stereo->appendedBy(*mono, Dir::temp, "never");
        FAIL() << "appended";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "TWAudioFile ASync Process Unknown Error");
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.localizedDescription(), "Couldn't match source file format with appended file format");
        EXPECT_EQ(error.failureReason(), "Couldn't match source file format with appended file format");
    }
    EXPECT_TRUE(capture.contains("ERROR TWAudioFile.append: Couldn't match source file format with appended file format"));
    EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "never.caf"));
}

// Two files of one format other than the framework's (here mono at 48 kHz) append as they are.
TEST_F(AudioFileProcessing, AppendKeepsAFormatBothFilesShare) {
    const auto a = source("a.wav", Channels{{0.1f, 0.2f}}, 48000);
    const auto b = source("b.wav", Channels{{0.3f}}, 48000);
    // Passing 48000 makes `samples` check that the shared rate is kept, unlike in the mixed case,
    // where the result takes the framework's rate.
    EXPECT_EQ(samples(*a->appendedBy(*b, Dir::temp, "ab"), 48000), (Channels{{0.1f, 0.2f, 0.3f}}));
}

// A tone with a peak of about 0.5 and a period of about 100 frames. It is not silent, so
// normalizing it really writes samples instead of taking the early way out for silent files.
std::vector<float> sine(std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) samples[i] = 0.5f * static_cast<float>(std::sin(0.0627 * static_cast<double>(i)));
    return samples;
}

// Names only, without descending into subfolders. A set makes two listings comparable whatever
// order the directory gives them in.
std::set<std::string> folderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

/// Runs `work` in a forked child whose files cannot grow past 64 KiB: a write past it fails
/// (EFBIG) when `crash` is false, or kills the child (SIGXFSZ) as a crash would. Returns the
/// wait status.
int inChildWithFileLimit(const std::function<int()>& work, bool crash) {
    // The limit and the signal setting apply to the child alone, so the test process can go on
    // writing large files. The child leaves through `_exit`, which skips destructors and exit
    // handlers, so it cannot clean up folders the parent still uses.
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60); // bounds a child that hangs
        ::signal(SIGXFSZ, crash ? SIG_DFL : SIG_IGN);
        // Read first so that the hard limit keeps its value; only the soft limit is lowered.
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 65536;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(work());
    }
    // If the fork fails this stays -1, which reads neither as a normal exit nor as a death by
    // signal, so both callers fail on it.
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    return status;
}

// The output of every operation is made whole beside its name before it takes it: when writing
// fails half-way (a full disk), a file of that name stays as it was, byte for byte, and nothing
// is left beside it.
TEST_F(AudioFileProcessing, AFailedWriteKeepsTheFileItWouldReplace) {
    // One second in two float channels takes 44100 × 2 × 4 = 352800 bytes, well past the child's
    // 65536, so every operation below hits the limit while writing.
    const std::vector<float> tone = sine(44100);
    const fs::path tmp = platform::Paths::temporary();
    const fs::path a = TWAudioFile::createFileFromFloats(Channels{tone, tone}, Dir::temp, "a")->url();
    const fs::path b = TWAudioFile::createFileFromFloats(Channels{tone, tone}, Dir::temp, "b")->url();
    const fs::path kept = TWAudioFile::createFileFromFloats(Channels{{0.125f, 0.25f}}, Dir::temp, "kept")->url();
    const std::string old = kxtest::readText(kept);
    // Without any bytes to compare, the later checks that the file is unchanged would prove
    // nothing.
    ASSERT_FALSE(old.empty());
    struct Case {
        const char* operation;
        std::function<void(TWAudioFile&, TWAudioFile&)> run;
    };
    // All four write to "kept", the name of the small file that has to survive. The level of -1
    // and the start at frame 10 leave outputs that are still far over the limit.
    const std::vector<Case> cases{
        {"normalize", [](TWAudioFile& s, TWAudioFile&) { s.normalized(Dir::temp, "kept", -1); }},
        {"reverse", [](TWAudioFile& s, TWAudioFile&) { s.reversed(Dir::temp, "kept"); }},
        {"extract", [](TWAudioFile& s, TWAudioFile&) { s.extracted(10, 0, Dir::temp, "kept"); }},
        {"append", [](TWAudioFile& s, TWAudioFile& t) { s.appendedBy(t, Dir::temp, "kept"); }},
    };
    // Taken once all three files exist and before the first child runs, so any extra name later
    // comes from an operation.
    const std::set<std::string> before = folderNames(tmp);
    for (const Case& c : cases) {
        const int status = inChildWithFileLimit(
            [&] {
                // The error has to be caught inside the child. If it escaped, it would unwind into
                // the child's copy of the test and carry on running there. Exit code 3 stands for
                // the expected error and 0 for an operation that wrongly succeeded.
                try {
                    TWAudioFile source(a);
                    TWAudioFile appended(b);
                    c.run(source, appended);
                } catch (const platform::Error&) {
                    return 3;
                }
                return 0;
            },
            false);
        // The exit code has a meaning only after a normal exit, so this is an assertion that comes
        // first.
        ASSERT_TRUE(WIFEXITED(status)) << c.operation << " " << status;
        EXPECT_EQ(WEXITSTATUS(status), 3) << c.operation << ": no error";
        // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
        EXPECT_TRUE(kxtest::readText(kept) == old) << c.operation;
        EXPECT_EQ(folderNames(tmp), before) << c.operation;
    }
}

// A writer killed half-way leaves the old file whole and its staged file behind; the next process
// to write into that folder removes the leftover and keeps the staged file of a live writer.
TEST_F(AudioFileProcessing, ACrashKeepsTheOldFileAndItsLeftoverGoesAtTheNextStart) {
    const std::vector<float> tone = sine(44100);
    const fs::path tmp = platform::Paths::temporary();
    const fs::path a = TWAudioFile::createFileFromFloats(Channels{tone, tone}, Dir::temp, "a")->url();
    const fs::path kept = TWAudioFile::createFileFromFloats(Channels{{0.125f, 0.25f}}, Dir::temp, "kept")->url();
    const std::string old = kxtest::readText(kept);
    const std::set<std::string> before = folderNames(tmp);

    // With `crash` set, the write that passes the limit ends the child at once. No destructor
    // runs, so nothing in the child can remove the staged file.
    const int status = inChildWithFileLimit(
        [&] {
            TWAudioFile(a).reversed(Dir::temp, "kept");
            return 0;
        },
        true);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_TRUE(kxtest::readText(kept) == old);
    std::set<std::string> leftovers = folderNames(tmp);
    // What remains is what the killed child added: exactly one file, whose name starts with the
    // staging prefix.
    for (const std::string& name : before) leftovers.erase(name);
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers.begin()->rfind(".converter-", 0), 0u) << *leftovers.begin();

    // Made with the prefix and suffix of the converter's own staged files but held by this running
    // process, so name alone cannot tell it from the leftover. It has to exist before the next
    // write, which does the cleaning up.
    platform::StagedFile live(tmp / "other.caf", ".converter-", ".tmp");
    const auto result = TWAudioFile(a).reversed(Dir::temp, "kept");
    EXPECT_EQ(samples(*result)[0].size(), tone.size());
    // The leftover is gone and `live` is still there. The result adds no name, because it took
    // over "kept".
    std::set<std::string> expected = before;
    expected.insert(live.path().filename().string());
    EXPECT_EQ(folderNames(tmp), expected);
}

} // namespace audio_file_processing_test
