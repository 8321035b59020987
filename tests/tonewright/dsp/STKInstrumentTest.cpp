// The STK instrument kernels: note starts and pitch, sample-for-sample agreement with bare STK
// loops, the raw wave folders they write, failures that leave them silent, hostile values, the
// shaker's MIDI and the mandolin's plucks.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <stk/Clarinet.h>
#include <stk/Mandolin.h>
#include <stk/Rhodey.h>
#include <stk/Stk.h>
#include <stk/TubeBell.h>

#include "KernelEventSupport.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Kernels/TWMandolinDSPKernel.hpp"
#include "Tonewright/Native/Kernels/TWSTKInstrumentDSP.hpp"
#include "tests/support/RenderGuard.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/support/TempFolders.hpp"

namespace stk_instrument_test {

// Drives the kernels as a host would: a factory or init makes one, triggers and parameter calls
// come between blocks, and each block is rendered with a RenderThread guard in scope. Driver does
// this for kernels behind TWDSPBase, MandolinRig and renderMandolin for the mandolin. Where the
// exact sound matters, a bare STK instrument gets the same calls, is ticked frame by frame and
// must match bit for bit. STK's raw wave path is process-wide, so those tests set it after making
// the kernel and before making the peer.
constexpr double kRate = 44100;
constexpr std::uint32_t kBlock = 512;
// The reference tables must be installed here: the bare STK peers load them, and the files the
// kernels write are compared with them.
const std::filesystem::path kDebianRawWaves = "/usr/share/stk/rawwaves";

using Factory = TWDSPBase* (*)(int, double);

/// Renders a kernel straight through processWithEvents into two channels, in sample-time order.
struct Driver {
    explicit Driver(TWDSPBase& k) : kernel(k) {}

    std::vector<float> render(std::uint32_t frames = kBlock, const kxtest::EventList& events = {}) {
        kxtest::Channels out(2, frames, 7.0F);
        // The kernel is pointed at buffers that live only for this call, so each render has to set
        // them again before processing.
        kernel.setBuffer(&out.list);
        {
            // The guard covers only the stamp and the kernel's own work; the comparison and the
            // copy of the result below come after its scope ends.
            const kxtest::RenderThread rendering;
            const platform::AudioTimeStamp stamp = kxtest::stampAt(sampleTime);
            kernel.processWithEvents(&stamp, frames, events.head());
        }
        // Keeps the stamps contiguous across calls. A test can place a MIDI event in the next
        // block by adding an offset to sampleTime.
        sampleTime += frames;
        EXPECT_EQ(out.samples[0], out.samples[1]) << "the same sample on every channel";
        return out.samples[0];
    }
    std::vector<float> renderBlocks(std::uint32_t blocks) {
        std::vector<float> all;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const std::vector<float> block = render();
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }

    TWDSPBase& kernel;
    double sampleTime = 0;
};

// A NaN sample is passed over, because std::max keeps its first argument when the comparison with
// NaN is false. A peak therefore says nothing about NaN, which is why tests call allFinite as
// well.
double peak(const std::vector<float>& samples) {
    double most = 0;
    for (float s : samples) most = std::max(most, static_cast<double>(std::fabs(s)));
    return most;
}

bool allFinite(const std::vector<float>& samples) {
    return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

// A file that cannot be opened gives an empty vector and no error; the callers' checks of names,
// sizes or file counts catch a table that was not written.
std::vector<char> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The raw wave folders inside the temporary folder.
std::set<std::filesystem::path> rawWaveFolders() {
    // An ordered set, because std::set_difference in the folder test needs both of its ranges
    // sorted.
    std::set<std::filesystem::path> found;
    std::error_code error;
    // With the error code, a temporary folder that cannot be opened gives an empty set instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(platform::Paths::temporary(), error)) {
        if (entry.is_directory()) found.insert(entry.path());
    }
    return found;
}

class STKInstrument : public kxtest::FoldersTest {
protected:
    void SetUp() override { TWSettings::setEnableLogging(true); }
};

TEST_F(STKInstrument, ClarinetNoteStartsAtOnceAndSoundsAtItsFrequency) {
    std::unique_ptr<TWDSPBase> clarinet(createClarinetDSP(2, kRate));
    clarinet->triggerFrequencyAmplitude(220, 0.8F);
    // Read before any block is rendered: the trigger puts its values in force at once, without a
    // ramp.
    EXPECT_EQ(clarinet->getParameter(TWSTKNoteParameterFrequency), 220.0F);
    EXPECT_EQ(clarinet->getParameter(TWSTKNoteParameterAmplitude), 0.8F);

    Driver driver(*clarinet);
    const std::vector<float> first = driver.render();
    EXPECT_GT(peak(first), 0) << "sounds in the block of the trigger";
    // 64 blocks of 512 are 32768 frames; the spectrum below uses the last 16384, so the attack in
    // the first half stays out of it.
    const std::vector<float> sound = driver.renderBlocks(64);
    ASSERT_TRUE(allFinite(sound));
    // Strongest component between 60 Hz and 2 kHz of a steady stretch.
    const std::size_t n = 16384;
    const std::vector<float> steady(sound.end() - static_cast<std::ptrdiff_t>(n), sound.end());
    const std::vector<double> spectrum = kxtest::magnitudeSpectrum(steady, n);
    // 44100 / 16384 is about 2.69 Hz per bin, so the tolerance of two bins below is about 5.4 Hz
    // either side of 220.
    const double binWidth = kRate / static_cast<double>(n);
    // Starting at bin 0 means a component has to be stronger than the DC offset to be chosen; if
    // none were, best would stay 0 and the pitch check would fail.
    std::size_t best = 0;
    for (std::size_t bin = static_cast<std::size_t>(60 / binWidth); bin < 2000 / binWidth; ++bin) {
        if (spectrum[bin] > spectrum[best]) best = bin;
    }
    EXPECT_NEAR(static_cast<double>(best) * binWidth, 220, 2 * binWidth);
    EXPECT_EQ(clarinet->getParameter(TWSTKNoteParameterFrequency), 220.0F);
}

TEST_F(STKInstrument, NoteKernelsReadBackTheirParameters) {
    struct Case {
        Factory factory;
        float frequency;
        float amplitude;
    };
    for (const Case& c : {Case{createClarinetDSP, 440, 1}, Case{createFluteDSP, 440, 1},
                          Case{createRhodesPianoDSP, 110, 0.5F}, Case{createTubularBellsDSP, 110, 0.5F}}) {
        std::unique_ptr<TWDSPBase> kernel(c.factory(2, kRate));
        EXPECT_EQ(kernel->getParameter(TWSTKNoteParameterFrequency), c.frequency);
        EXPECT_EQ(kernel->getParameter(TWSTKNoteParameterAmplitude), c.amplitude);
        // The getter reports whole seconds: 10000 / 44100 is about 0.23 s and reads as 0, and the
        // 2.5 s set below reads as 2.
        EXPECT_EQ(kernel->getParameter(TWSTKNoteParameterRampDuration), 0.0F) << "10000 samples: 0 whole seconds";
        kernel->setParameter(TWSTKNoteParameterRampDuration, 2.5F, false);
        EXPECT_EQ(kernel->getParameter(TWSTKNoteParameterRampDuration), 2.0F);
        // With false the value becomes a ramp's target, and the getter shows the current value,
        // which has not moved because nothing was rendered. With true, as below, it jumps there.
        kernel->setParameter(TWSTKNoteParameterFrequency, 300, false);
        EXPECT_EQ(kernel->getParameter(TWSTKNoteParameterFrequency), c.frequency) << "target only, until a step";
        kernel->setParameter(TWSTKNoteParameterFrequency, 300, true);
        EXPECT_EQ(kernel->getParameter(TWSTKNoteParameterFrequency), 300.0F);
        // An address that is none of the kernel's parameters reads as zero.
        EXPECT_EQ(kernel->getParameter(9), 0.0F);
        EXPECT_TRUE(kernel->isPlaying()) << "started from construction";
        Driver driver(*kernel);
        // isPlaying tells only that the kernel is started; the sound still needs a trigger.
        EXPECT_EQ(peak(driver.render()), 0) << "silent until triggered";
    }
}

/// Renders blocks of the kernel, triggering before some, and makes the same calls on a bare STK
/// instrument made from Debian's tables: one noteOn at the first frame of a triggering block.
template <typename Instrument>
void expectSameAsBareSTK(Factory factory, float frequency, float amplitude) {
    std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
    // Checked through a pointer first, so that the reference cast on the next line cannot throw
    // std::bad_cast.
    ASSERT_NE(dynamic_cast<TWSTKNoteDSP*>(kernel.get()), nullptr);
    ASSERT_TRUE(dynamic_cast<TWSTKNoteDSP&>(*kernel).hasInstrument());
    // Has to come after the factory, whose init points STK's shared path at the kernel's own
    // folder, and before the peer, whose constructor reads its tables from the path.
    stk::Stk::setRawwavePath(kDebianRawWaves.string());
    Instrument peer;

    // 0 nothing, 1 trigger, 2 triggerFrequencyAmplitude(220, 0.3), before each block.
    const std::vector<int> plan{1, 0, 0, 2, 0, 1, 0, 0};
    // These start at the kernel's defaults, since the plan's first trigger passes no values. After
    // the 2 in block 3 they stay at 220 and 0.3, so the plain trigger before block 5 repeats those
    // values.
    double peerFrequency = frequency;
    double peerAmplitude = amplitude;
    Driver driver(*kernel);
    std::size_t compared = 0;
    for (std::size_t b = 0; b < plan.size(); ++b) {
        if (plan[b] == 1) kernel->trigger();
        if (plan[b] == 2) {
            kernel->triggerFrequencyAmplitude(220, 0.3F);
            peerFrequency = 220.0F;
            // The F suffix matters: the kernel receives the single precision 0.3, and the double
            // 0.3 is a different number that could break the exact comparison.
            peerAmplitude = 0.3F;
        }
        const std::vector<float> block = driver.render();
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            // The note starts before the tick of frame 0, so that frame already belongs to the new
            // note; a start one frame later would shift all that follows.
            if (plan[b] != 0 && i == 0) peer.noteOn(peerFrequency, peerAmplitude);
            const auto expected = static_cast<float>(peer.tick(0));
            // Exact equality on purpose: the kernel has to make the same STK calls in the same
            // order, with a single rounding to float at the end.
            ASSERT_EQ(block[i], expected) << "block " << b << " frame " << i;
            ++compared;
        }
    }
    EXPECT_EQ(compared, plan.size() * kBlock);
    // Rules out a match of silence with silence: the kernel still sounds in a ninth block.
    EXPECT_GT(peak(driver.render()), 0);
}

TEST_F(STKInstrument, RhodesPianoEqualsABareSTKLoop) {
    // The frequency and amplitude must be the kernel's own defaults, as
    // NoteKernelsReadBackTheirParameters has them, because the first trigger relies on them.
    expectSameAsBareSTK<stk::Rhodey>(createRhodesPianoDSP, 110, 0.5F);
}

TEST_F(STKInstrument, TubularBellsEqualABareSTKLoop) {
    expectSameAsBareSTK<stk::TubeBell>(createTubularBellsDSP, 110, 0.5F);
}

TEST_F(STKInstrument, EveryInitWritesAFreshPrivateFolderOfTheTables) {
    const auto before = rawWaveFolders();
    std::unique_ptr<TWDSPBase> rhodes(createRhodesPianoDSP(2, kRate));
    // The factory has already run init once, so this second call is what makes the expected number
    // of new folders two.
    rhodes->init(2, kRate);
    const auto after = rawWaveFolders();
    std::vector<std::filesystem::path> made;
    // Only folders that appeared since the first listing count, so ones left by earlier kernels do
    // not disturb the test.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(made));
    ASSERT_EQ(made.size(), 2U) << "one new folder per init";
    EXPECT_NE(made[0].filename().string().size(), 0U);
    for (const auto& folder : made) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits; what remains must be access for the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700U) << folder;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
        // The whole set of names is compared, so an extra file fails the test just as a missing
        // one does.
        EXPECT_EQ(names, (std::set<std::string>{"fwavblnk.raw", "sinewave.raw"})) << "no staging file left";
        for (const char* name : {"sinewave.raw", "fwavblnk.raw"}) {
            const std::vector<char> written = fileBytes(folder / name);
            EXPECT_EQ(written, fileBytes(kDebianRawWaves / name)) << folder / name;
        }
        // Raw waves hold 16-bit samples, so 2048 bytes are 1024 samples and the 512 bytes of the
        // other table are 256.
        EXPECT_EQ(std::filesystem::file_size(folder / "sinewave.raw"), 2048U);
        EXPECT_EQ(std::filesystem::file_size(folder / "fwavblnk.raw"), 512U);
    }
    EXPECT_NE(made[0].filename(), made[1].filename());
    rhodes->trigger();
    Driver driver(*rhodes);
    EXPECT_GT(peak(driver.render()), 0) << "plays from the second folder";
    rhodes->triggerFrequencyAmplitude(220, 0.4F);
    driver.renderBlocks(4);
    // Compares the full listings, so a folder removed while playing would fail here too.
    EXPECT_EQ(rawWaveFolders(), after) << "rendering and triggering make no folder: only init does";

    // The mandolin's set, also byte for byte.
    const auto beforeMandolin = rawWaveFolders();
    TWMandolinDSPKernel mandolin;
    mandolin.init(2, kRate);
    const auto afterMandolin = rawWaveFolders();
    std::vector<std::filesystem::path> mandolinFolder;
    std::set_difference(afterMandolin.begin(), afterMandolin.end(), beforeMandolin.begin(), beforeMandolin.end(),
                        std::back_inserter(mandolinFolder));
    ASSERT_EQ(mandolinFolder.size(), 1U);
    // The pluck table and twelve numbered ones, mand1.raw to mand12.raw, make the 13 files counted
    // at the end.
    std::vector<std::string> mandolinNames{"mandpluk.raw"};
    for (int i = 1; i <= 12; ++i) mandolinNames.push_back("mand" + std::to_string(i) + ".raw");
    for (const std::string& name : mandolinNames) {
        EXPECT_EQ(fileBytes(mandolinFolder[0] / name), fileBytes(kDebianRawWaves / name)) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mandolinFolder[0]),
                            std::filesystem::directory_iterator()),
              13);
}

/// Makes every kernel that reads raw waves once, expecting the folder failure and, when
/// `stkFails`, STK's own failure logged, and silence after.
void expectLoggedAndSilent(const std::string& failurePrefix, const std::string& error, bool stkFails) {
    for (Factory factory : {createRhodesPianoDSP, createTubularBellsDSP}) {
        // Created before the factory call, because init runs inside it and logs there. A new
        // capture for each factory keeps one kernel's message from passing for the next one's.
        platform::LogCapture log;
        std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
        const std::vector<std::string> messages = log.messages();
        // Searches for the message instead of taking the first, so other log lines may come before
        // it.
        const auto failed = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
            return m.find("Failed to create temporary directory at path ") != std::string::npos;
        });
        ASSERT_NE(failed, messages.end());
        // The prefix may be longer than the text searched for above: the path-length test also
        // passes the start of the folder's path.
        EXPECT_NE(failed->find(failurePrefix), std::string::npos) << *failed;
        EXPECT_NE(failed->find(" with error " + error), std::string::npos) << *failed;
        // When stkFails is false the message is simply not required; its absence is not checked.
        if (stkFails) {
            EXPECT_TRUE(log.contains("could not make its STK instrument")) << "STK's error caught, logged";
        }
        EXPECT_FALSE(dynamic_cast<TWSTKNoteDSP&>(*kernel).hasInstrument());
        // Triggering a kernel without an instrument has to be harmless, and the render must still
        // write zeros to the whole block.
        kernel->trigger();
        Driver driver(*kernel);
        EXPECT_EQ(driver.render(), std::vector<float>(kBlock, 0.0F)) << "silence";
    }
    platform::LogCapture log;
    TWMandolinDSPKernel mandolin;
    mandolin.init(2, kRate);
    EXPECT_TRUE(log.contains("Failed to create temporary directory at path "));
    if (stkFails) {
        EXPECT_TRUE(log.contains("could not make its STK instruments"));
    }
    EXPECT_FALSE(mandolin.hasCourses());
    // The same for the mandolin: a pluck with no courses behind it must neither crash nor sound.
    mandolin.pluck(0, 0.5F, 100);
    kxtest::Channels out(2, kBlock, 7.0F);
    mandolin.setBuffer(&out.list);
    {
        const kxtest::RenderThread rendering;
        mandolin.process(kBlock, 0);
    }
    EXPECT_EQ(out.samples[0], std::vector<float>(kBlock, 0.0F));
}

TEST_F(STKInstrument, AFolderThatCannotBeMadeIsLoggedAndTheKernelStaysSilent) {
    // A temporary folder whose path leaves no room for a raw wave folder's name (PATH_MAX): the
    // temporary folder is made, the raw wave folder inside it cannot be, and STK cannot read.
    std::filesystem::path deep = folders().root() / "deep";
    while (deep.string().size() < 4040) deep /= std::string(std::min<std::size_t>(200, 4040 - deep.string().size()), 'd');
    // Components of at most 200 characters stay below the usual 255 limit for one name, so only
    // the length of the whole path can fail.
    std::filesystem::create_directories(deep);
    ASSERT_EQ(::setenv("TMPDIR", deep.c_str(), 1), 0);
    // Makes the next temporary() call look at the changed TMPDIR instead of returning the folder
    // it already knows.
    platform::Paths::forget();
    const std::filesystem::path temporary = platform::Paths::temporary();
    // PATH_MAX is 4096 with the terminator, so 4095 characters is the longest usable path. The
    // prefix adds 10 and the rest of the name 36, so the temporary folder's path needs at least
    // 4050 characters; if it were shorter, the test would stop here and not blame the kernels.
    ASSERT_GT(temporary.string().size() + std::string("/RawWaves-").size() + 36, 4095U);
    expectLoggedAndSilent("Failed to create temporary directory at path " + temporary.string() + "/RawWaves-",
                          "File name too long", true);
}

TEST_F(STKInstrument, NoTemporaryFolderIsLoggedAndTheKernelStaysSilent) {
    // TMPDIR below a regular file: the temporary folder itself cannot be made.
    const std::filesystem::path blocker = folders().root() / "blocker";
    // The unnamed stream is closed at the end of this statement, so the file exists before TMPDIR
    // names it.
    std::ofstream(blocker) << "x";
    ASSERT_EQ(::setenv("TMPDIR", blocker.c_str(), 1), 0);
    platform::Paths::forget();
    // The empty error text leaves the reason open: the message must contain " with error ",
    // whatever follows it.
    expectLoggedAndSilent("Failed to create temporary directory at path ", "", false);
}

TEST_F(STKInstrument, HostileNoteValuesNeverReachTheAudioOrSTKWarnings) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Most pairs spoil one value and keep the other ordinary, so a failure points at the frequency
    // or the amplitude; the last pair spoils both.
    const std::vector<std::pair<float, float>> values{{nan, 0.5F}, {440, nan}, {-1, 0.5F}, {0, 0.5F},
                                                      {1e30F, 0.5F}, {inf, 1},  {1, 0.5F},   {440, 1e30F},
                                                      {440, -1},   {440, 0},   {30000, 1}, {-inf, -inf}};
    for (Factory factory : {createClarinetDSP, createFluteDSP, createRhodesPianoDSP, createTubularBellsDSP}) {
        std::unique_ptr<TWDSPBase> kernel(factory(2, kRate));
        Driver driver(*kernel);
        // Starts from a sounding note, so the first bad values meet an instrument that is already
        // in motion.
        kernel->triggerFrequencyAmplitude(300, 0.5F);
        driver.render();
        for (const auto& [frequency, amplitude] : values) {
            // The values arrive here by the immediate route. The parameter calls after the render
            // send them as ramp targets, and the trigger that follows starts a note on that route.
            kernel->triggerFrequencyAmplitude(frequency, amplitude);
            const std::vector<float> block = driver.render();
            EXPECT_TRUE(allFinite(block)) << frequency << " " << amplitude;
            // Ramped there too.
            kernel->setParameter(TWSTKNoteParameterFrequency, frequency, false);
            kernel->setParameter(TWSTKNoteParameterAmplitude, amplitude, false);
            kernel->trigger();
            EXPECT_TRUE(allFinite(driver.render()));
        }
        // STK's filters and delay lines feed their output back, so one NaN taken in earlier would
        // still be there now. A finite, audible ordinary note shows that none got in.
        kernel->triggerFrequencyAmplitude(300, 0.5F);
        const std::vector<float> after = driver.renderBlocks(4);
        EXPECT_TRUE(allFinite(after));
        EXPECT_GT(peak(after), 0) << "still plays";
    }
    // The render guard of every block fails the test for a warning STK would have built.
}

TEST_F(STKInstrument, UnusableRatesMakeNoInstrument) {
    // NaN makes every ordering comparison false, so a check such as rate <= 0 alone would let it
    // through; 1e30 tests the upper end.
    for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), 1e30}) {
        platform::LogCapture log;
        std::unique_ptr<TWDSPBase> clarinet(createClarinetDSP(2, rate));
        EXPECT_FALSE(dynamic_cast<TWSTKNoteDSP&>(*clarinet).hasInstrument()) << rate;
        EXPECT_TRUE(log.contains("cannot play at sample rate")) << rate;
        // The trigger has no instrument to start, and the block must come out as zeros.
        clarinet->trigger();
        Driver driver(*clarinet);
        EXPECT_EQ(driver.render(), std::vector<float>(kBlock, 0.0F));
    }
}

TEST_F(STKInstrument, ShakerShakesOnAnyMIDIEventAndKeepsValuesInRange) {
    std::unique_ptr<TWDSPBase> kernel(createShakerDSP(2, kRate));
    auto& shaker = dynamic_cast<TWShakerDSP&>(*kernel);
    EXPECT_EQ(shaker.type(), 0);
    EXPECT_EQ(shaker.amplitude(), 0.5F);
    Driver driver(*kernel);
    EXPECT_EQ(peak(driver.renderBlocks(2)), 0) << "silent until shaken";

    kxtest::EventList noteOff;
    // A note-off (0x80) for note 60 with velocity 100, placed 100 frames into the block about to
    // be rendered.
    noteOff.midi(driver.sampleTime + 100, 0x80, 60, 100);
    const std::vector<float> block = driver.render(kBlock, noteOff);
    EXPECT_EQ(shaker.type(), 60);
    // The velocity is divided by 127, which gives about 0.787 here, and the note number becomes
    // the type unchanged.
    EXPECT_EQ(shaker.amplitude(), 100.0F / 127.0F);
    // Frames 0 to 99 must stay silent: the kernel renders up to the event before it acts on it.
    EXPECT_EQ(peak(std::vector<float>(block.begin(), block.begin() + 100)), 0) << "nothing before the event";
    const std::vector<float> later = driver.renderBlocks(4);
    // The two peaks are added because either the event's own block or the next four may carry the
    // sound.
    EXPECT_GT(peak(block) + peak(later), 0) << "a note-off shakes like a note-on";
    // The flag is back to zero once the shake was rendered, so one event does not shake again in
    // later blocks.
    EXPECT_EQ(shaker.triggerFlag(), 0.0F);

    for (const auto& [type, amplitude] : std::vector<std::pair<float, float>>{
             {1e30F, 2}, {-1e30F, -1}, {std::numeric_limits<float>::quiet_NaN(), 0.5F}, {300, 1e30F}}) {
        // Out-of-range values may be changed but not kept: the type must end within 0 to 127 and
        // the amplitude within 0 to 1.
        shaker.triggerTypeAmplitude(type, amplitude);
        EXPECT_GE(shaker.type(), 0);
        EXPECT_LE(shaker.type(), 127);
        EXPECT_GE(shaker.amplitude(), 0.0F);
        EXPECT_LE(shaker.amplitude(), 1.0F);
        EXPECT_TRUE(allFinite(driver.renderBlocks(2)));
    }
    EXPECT_EQ(shaker.getParameter(TWShakerParameterType), 0.0F);
}

/// A mandolin kernel with its four courses at A, D, G, E, rendering into two channels.
struct MandolinRig {
    MandolinRig() {
        // The courses do not exist before init, so the frequencies come last. Tests rely on the
        // index order: course 0 is 440 Hz, 1 is 293.66, 2 is 196 and 3 is 659.26.
        mandolin.init(2, kRate);
        mandolin.reset();
        const float courses[] = {440, 293.66F, 196, 659.26F};
        for (int c = 0; c < 4; ++c) mandolin.setFrequency(courses[c], c);
    }
    std::vector<float> render(std::uint32_t frames = kBlock) {
        kxtest::Channels out(2, frames, 7.0F);
        mandolin.setBuffer(&out.list);
        {
            const kxtest::RenderThread rendering;
            mandolin.process(frames, 0);
        }
        EXPECT_EQ(out.samples[0], out.samples[1]);
        return out.samples[0];
    }
    TWMandolinDSPKernel mandolin;
};

TEST_F(STKInstrument, MandolinIsSilentUntilItsFirstPluckAndMuteDoesNothing) {
    MandolinRig plain;
    MandolinRig muted;
    EXPECT_TRUE(plain.mandolin.isInitialized());
    EXPECT_TRUE(plain.mandolin.hasCourses());
    EXPECT_EQ(plain.render(), std::vector<float>(kBlock, 0.0F));
    EXPECT_FALSE(plain.mandolin.isPlaying());
    // Renders the second rig once as well, so both have run the same number of frames before the
    // pluck.
    muted.render();

    plain.mandolin.pluck(0, 0.4F, 100);
    muted.mandolin.pluck(0, 0.4F, 100);
    EXPECT_TRUE(plain.mandolin.isPlaying());
    std::vector<float> a;
    std::vector<float> b;
    for (int block = 0; block < 8; ++block) {
        if (block == 2) {
            // Mutes all courses after two blocks, 1024 frames into the note, while course 0 is
            // still ringing.
            for (int c = 0; c < 4; ++c) muted.mandolin.mute(c);
        }
        const std::vector<float> x = plain.render();
        const std::vector<float> y = muted.render();
        a.insert(a.end(), x.begin(), x.end());
        b.insert(b.end(), y.begin(), y.end());
    }
    EXPECT_GT(peak(a), 0.01);
    EXPECT_EQ(a, b) << "mute leaves the sound as it is";
    // The string sounds at the course's pitch.
    EXPECT_GT(kxtest::toneAmplitude(a, kRate, 440), 4 * kxtest::toneAmplitude(a, kRate, 370));
}

TEST_F(STKInstrument, MandolinEqualsBareSTKCoursesSettingDetuneAndBodyEveryFrame) {
    MandolinRig rig;
    stk::Stk::setRawwavePath(kDebianRawWaves.string());
    std::vector<std::unique_ptr<stk::Mandolin>> peer;
    const float courses[] = {440, 293.66F, 196, 659.26F};
    for (float frequency : courses) {
        peer.push_back(std::make_unique<stk::Mandolin>(100));
        // The peers get their frequencies once, before any pluck, as MandolinRig does for the
        // kernel.
        peer.back()->setFrequency(frequency);
    }
    // Block by block: plucks (course, position, velocity) before it, and a detune and body size
    // set at once before it.
    struct Block {
        // Each entry is course, position and velocity held as floats; the course and the velocity
        // are cast back to int for the kernel's call.
        std::vector<std::array<float, 3>> plucks;
        float detune;
        float bodySize;
    };
    // The plan begins with a silent block, then plucks two courses at once, changes detune and
    // body size while strings ring, and ends by plucking course 0 a second time.
    const std::vector<Block> plan{{{}, 1, 1},
                                  {{{0, 0.4F, 100}, {2, 0.7F, 64}}, 1, 1},
                                  {{}, 1.01F, 1},
                                  {{{1, 0.2F, 127}}, 1.01F, 0.5F},
                                  {{}, 0.99F, 2},
                                  {{{3, 0.5F, 30}, {0, 0.1F, 90}}, 0.99F, 2}};
    // Only plucked courses run and sound, from their first pluck on.
    std::array<bool, 4> plucked{};
    for (std::size_t b = 0; b < plan.size(); ++b) {
        for (const auto& p : plan[b].plucks) {
            const int course = static_cast<int>(p[0]);
            rig.mandolin.pluck(course, p[1], static_cast<int>(p[2]));
            // The arguments change places: STK takes the amplitude first and then the position.
            // Velocity 100 becomes 100 / 127, about 0.787.
            peer[static_cast<std::size_t>(course)]->pluck(p[2] / 127.0, p[1]);
            plucked[static_cast<std::size_t>(course)] = true;
        }
        rig.mandolin.setDetune(plan[b].detune);
        rig.mandolin.setBodySize(plan[b].bodySize);
        const std::vector<float> block = rig.render();
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            double sum = 0;
            for (auto& course : peer) {
                // Both settings are repeated at each frame, on unplucked courses too, as the
                // kernel does; setting them once per block could give other samples.
                course->setDetune(plan[b].detune);
                // The kernel's body size is the inverse of STK's: 2 becomes 0.5 here, and 0.5
                // becomes 2.
                course->setBodySize(1.0 / plan[b].bodySize);
            }
            for (std::size_t c = 0; c < peer.size(); ++c) {
                // An unplucked peer is not ticked at all, since ticking would advance its state
                // and its first pluck would then differ from the kernel's.
                if (plucked[c]) sum += peer[c]->tick(0);
            }
            // The courses are summed in double and rounded once; rounding each course to float
            // first could change the last bit.
            ASSERT_EQ(block[i], static_cast<float>(sum)) << "block " << b << " frame " << i;
        }
    }
}

TEST_F(STKInstrument, MandolinUIValuesWaitForARampAndHostileValuesStayOut) {
    MandolinRig rig;
    auto& m = rig.mandolin;
    // 20 is above the detune's upper limit of 10 and -4 below the body size's lower limit of 0, so
    // the limits themselves are read back.
    m.setParameter(TWMandolinParameterDetune, 20);
    m.setParameter(TWMandolinParameterBodySize, -4);
    EXPECT_EQ(m.getParameter(TWMandolinParameterDetune), 10.0F);
    EXPECT_EQ(m.getParameter(TWMandolinParameterBodySize), 0.0F);
    EXPECT_EQ(m.getParameter(7), 0.0F);
    // NaN has no nearest limit to move to, so the call must leave the earlier value of 10 in
    // place.
    m.setParameter(TWMandolinParameterDetune, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(m.getParameter(TWMandolinParameterDetune), 10.0F) << "NaN refused";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    m.pluck(1, nan, 100);
    // Courses run from 0 to 3. The indices 7 and -1 here and 9 below must be ignored, as using
    // them would reach outside the kernel's courses.
    m.pluck(7, 0.5F, 100);
    m.pluck(-1, 0.5F, 100);
    m.setFrequency(nan, 0);
    m.setFrequency(1e30F, 1);
    m.setFrequency(-5, 2);
    m.setFrequency(1, 3);
    m.setFrequency(440, 9);
    // Position 5 and velocity 1000 lie above their ranges, and the next line goes below them with
    // negatives; courses 2 and 3 then get ordinary plucks.
    m.pluck(0, 5, 1000);
    m.pluck(1, -5, -1000);
    m.pluck(2, 0.5F, 127);
    m.pluck(3, 0.5F, 127);
    for (float detune : {0.0F, 10.0F, nan, 1e30F}) {
        // A size of 0 matters most here, because STK is given the inverse of the body size and 1 /
        // 0 is infinite.
        for (float size : {0.0F, 3.0F, nan, -1e30F}) {
            m.setDetune(detune);
            m.setBodySize(size);
            // A ramp of 64 frames ends inside the 512-frame block, so the block covers both the
            // moving value and the one it arrives at.
            m.startRamp(TWMandolinParameterDetune, detune, 64);
            m.startRamp(TWMandolinParameterBodySize, size, 64);
            m.pluck(2, 0.3F, 90);
            const std::vector<float> block = rig.render();
            ASSERT_TRUE(allFinite(block)) << detune << " " << size;
        }
    }
    // The render guard fails the test for any warning STK would have built on the render thread.
}

} // namespace stk_instrument_test

namespace stk_instrument_test {

TEST_F(STKInstrument, ShakerTakesEveryMIDINoteNumberWithoutAllocatingOrNaN) {
    // The note number picks STK's shaker model, set up on the render thread by the note start.
    std::unique_ptr<TWDSPBase> kernel(createShakerDSP(2, kRate));
    auto& shaker = dynamic_cast<TWShakerDSP&>(*kernel);
    Driver driver(*kernel);
    int sounding = 0;
    for (int note = 0; note <= 127; ++note) {
        // Uses the trigger call at full amplitude instead of a MIDI event, so no velocity scaling
        // is involved.
        shaker.triggerTypeAmplitude(static_cast<float>(note), 1);
        const std::vector<float> sound = driver.renderBlocks(4);
        ASSERT_TRUE(allFinite(sound)) << note;
        if (peak(sound) > 0) ++sounding;
    }
    // Requires at least 65 of the 128 numbers to sound and leaves room for some that give only
    // silence in these 2048 frames.
    EXPECT_GT(sounding, 64) << "most note numbers shake";
}

/// Renders one block of the mandolin under the render guard.
std::vector<float> renderMandolin(TWMandolinDSPKernel& mandolin) {
    // Takes a bare kernel instead of a MandolinRig, so the edge rate test can use it with kernels
    // initialised at other rates.
    kxtest::Channels out(2, kBlock);
    mandolin.setBuffer(&out.list);
    {
        const kxtest::RenderThread rendering;
        mandolin.process(kBlock, 0);
    }
    return out.samples[0];
}

TEST_F(STKInstrument, MandolinFrequencyChangesUnderAWideDetuneStayQuiet) {
    // Detune 10 on a 100 Hz course puts the second string at 1 kHz; moving the course to 5 kHz
    // must not retune that string to 50 kHz on its way (STK would warn on the render thread).
    MandolinRig rig;
    auto& m = rig.mandolin;
    m.setFrequency(100, 0);
    m.setDetune(10);
    m.pluck(0, 0.5F, 127);
    // This block puts the detune of 10 into force on the sounding strings; without it the later
    // frequency change would not meet a wide detune.
    ASSERT_TRUE(allFinite(renderMandolin(m)));
    // The old detune with the new frequency gives 5000 x 10 = 50000 Hz, above half the 44100 Hz
    // rate, even if only for a moment between two STK calls.
    m.setFrequency(5000, 0);
    m.pluck(0, 0.5F, 127);
    const std::vector<float> block = renderMandolin(m);
    EXPECT_TRUE(allFinite(block));
    EXPECT_GT(peak(block), 0);
}

TEST_F(STKInstrument, EdgeRatesTakeHostileNotesWithoutAllocatingOrNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both rates must be accepted. At 1000 Hz half the rate is only 500 Hz, so 440 Hz is close to
    // the top; at 768000 Hz low notes need very long delay lines.
    for (double rate : {1000.0, 768000.0}) {
        for (Factory factory : {createClarinetDSP, createFluteDSP, createRhodesPianoDSP, createTubularBellsDSP}) {
            std::unique_ptr<TWDSPBase> kernel(factory(2, rate));
            ASSERT_TRUE(dynamic_cast<TWSTKNoteDSP&>(*kernel).hasInstrument()) << rate;
            Driver driver(*kernel);
            for (float frequency : {1e-3F, 50.0F, 440.0F, 1e30F, nan}) {
                kernel->triggerFrequencyAmplitude(frequency, 1);
                EXPECT_TRUE(allFinite(driver.renderBlocks(2))) << rate << " " << frequency;
            }
        }
        TWMandolinDSPKernel mandolin;
        mandolin.init(2, rate);
        ASSERT_TRUE(mandolin.hasCourses()) << rate;
        // NaN is left out here; the mandolin's handling of it is tested at the ordinary rate
        // above.
        for (float frequency : {1e-3F, 50.0F, 440.0F, 1e30F}) {
            for (float detune : {0.0F, 10.0F}) {
                for (int c = 0; c < TWMandolinDSPKernel::courseCount; ++c) {
                    // The frequency changes before the detune does, so from the second frequency
                    // on it meets the detune of 10 left by the pass before.
                    mandolin.setFrequency(frequency, c);
                    mandolin.pluck(c, 0.5F, 127);
                }
                mandolin.setDetune(detune);
                // Body size 0 stays the extreme case throughout, since its inverse has no finite
                // value.
                mandolin.setBodySize(0);
                EXPECT_TRUE(allFinite(renderMandolin(mandolin))) << rate << " " << frequency << " " << detune;
            }
        }
    }
}

} // namespace stk_instrument_test
