// The system sampler node: bank numbers as MSB and LSB, file look-up in the resources folder,
// the property mapping, notes while the engine is stopped, and refused values.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWAppleSampler.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/tonewright/sampler/TempFolder.hpp"

namespace apple_sampler_node_test {

/// A system sampler that records what reaches it and passes loads on.
class RecordingSampler : public platform::SystemSampler {
public:
    // The constructor is private, so std::make_shared could not call it; the object is created
    // here, inside the class, and handed to a shared pointer.
    static std::shared_ptr<RecordingSampler> make() {
        return std::shared_ptr<RecordingSampler>(new RecordingSampler());
    }

    // The numbers are kept as int because the test library would print std::uint8_t values as
    // characters.
    struct Bank {
        std::filesystem::path file;
        int program, msb, lsb;
    };
    std::vector<Bank> banks;
    std::vector<std::vector<std::filesystem::path>> fileLoads;
    std::vector<std::filesystem::path> instruments;
    std::vector<std::string> notes;

    void loadSoundBankInstrument(const std::filesystem::path& file, std::uint8_t program, std::uint8_t msb,
                                 std::uint8_t lsb) override {
        // Recorded before the call is passed on, so a load that the real unit refuses with an
        // exception still leaves its entry. The bank test depends on this order.
        banks.push_back({file, program, msb, lsb});
        SystemSampler::loadSoundBankInstrument(file, program, msb, lsb);
    }
    void loadAudioFiles(const std::vector<std::filesystem::path>& files) override {
        fileLoads.push_back(files);
        SystemSampler::loadAudioFiles(files);
    }
    void loadInstrument(const std::filesystem::path& file) override {
        instruments.push_back(file);
        SystemSampler::loadInstrument(file);
    }
    // Notes are only written down as text, "on <note> <velocity> <channel>", and not passed to the
    // real unit.
    void startNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) override {
        notes.push_back("on " + std::to_string(note) + " " + std::to_string(velocity) + " " + std::to_string(channel));
    }
    void stopNote(std::uint8_t note, std::uint8_t channel) override {
        notes.push_back("off " + std::to_string(note) + " " + std::to_string(channel));
    }

private:
    RecordingSampler() = default;
};

// Gives each test a node whose unit is a recording sampler, along with a temporary folder for its
// files.
class AppleSamplerNode : public samplertest::TempFolderTest {
protected:
    void SetUp() override {
        // The base class goes first here and last in TearDown, so that the folder is there for as
        // long as the node is in use.
        TempFolderTest::SetUp();
        node_ = TWAppleSampler::make();
        recording_ = RecordingSampler::make();
        // Replaces the unit that the node was made with, so the node's calls arrive at the
        // recorder.
        node_->setSamplerUnit(recording_);
    }
    void TearDown() override {
        node_->detach();
        TempFolderTest::TearDown();
    }
    // Writes a short mono file of 64 equal samples, making missing parent folders first. It
    // returns the path so that a call can be used directly as an argument.
    std::filesystem::path wav(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(kxtest::writeWav(path, {std::vector<float>(64, 0.25F)}, 44100, 16));
        return path;
    }

    std::shared_ptr<TWAppleSampler> node_;
    std::shared_ptr<RecordingSampler> recording_;
};

TEST_F(AppleSamplerNode, BanksBecomeMSBAndLSB) {
    const std::string font = "/usr/share/sounds/sf2/TimGM6mb";
    // Banks 0 to 127 go out with MSB 121 and the bank itself as LSB. From 128 on the MSB is 120
    // and the LSB is the bank less 128, so bank 200 becomes 120 and 200 - 128 = 72.
    const struct { int bank, msb, lsb; } cases[] = {{0, 121, 0}, {127, 121, 127}, {128, 120, 0}, {200, 120, 72}};
    for (const auto& c : cases) {
        recording_->banks.clear();
        try {
            node_->loadSoundFont(font, 5, c.bank);
        } catch (const platform::Error&) {
            // Banks the font lacks fail in the unit after the call was made.
        }
        // An assertion that ends the test, because the lines below read element 0.
        ASSERT_EQ(recording_->banks.size(), 1U) << c.bank;
        // The caller gives the name without its extension and the node adds ".sf2".
        EXPECT_EQ(recording_->banks[0].file, font + ".sf2");
        EXPECT_EQ(recording_->banks[0].program, 5);
        EXPECT_EQ(recording_->banks[0].msb, c.msb) << c.bank;
        EXPECT_EQ(recording_->banks[0].lsb, c.lsb) << c.bank;
    }
    recording_->banks.clear();
    // The melodic and percussive loads pass the same MSB and LSB as banks 0 and 128.
    node_->loadMelodicSoundFont(font, 0);
    node_->loadPercussiveSoundFont(font, 0);
    ASSERT_EQ(recording_->banks.size(), 2U);
    EXPECT_EQ(recording_->banks[0].msb, 121);
    EXPECT_EQ(recording_->banks[0].lsb, 0);
    EXPECT_EQ(recording_->banks[1].msb, 120);
    EXPECT_EQ(recording_->banks[1].lsb, 0);

    // Values outside the domain are refused before the unit is asked.
    recording_->banks.clear();
    EXPECT_THROW(node_->loadSoundFont(font, 300, 0), platform::Error);
    EXPECT_THROW(node_->loadSoundFont(font, 0, -1), platform::Error);
    EXPECT_THROW(node_->loadSoundFontWithType(font, 0, 256), platform::Error);
    EXPECT_TRUE(recording_->banks.empty());
    // The capture has to exist before the load, since the message is written while the load fails.
    platform::LogCapture log;
    try {
        node_->loadSoundFont(font + "-missing", 0, 0);
        ADD_FAILURE() << "a missing font loaded";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "NSURLErrorDomain");
        EXPECT_EQ(error.code(), 256);
    }
    EXPECT_TRUE(log.contains("Soundfont file not found: " + font + "-missing"));
}

TEST_F(AppleSamplerNode, WavFilesAreFoundByAbsoluteNameThenAmongTheResources) {
    const auto absolute = wav(folder_ / "abs" / "click.wav");
    // The name is given without ".wav", and the file is found by its absolute path before any
    // resources folder has been set.
    node_->loadWav((folder_ / "abs" / "click").string());
    ASSERT_EQ(recording_->fileLoads.size(), 1U);
    EXPECT_EQ(recording_->fileLoads[0], std::vector<std::filesystem::path>{absolute});

    const auto resources = folder_ / "resources";
    const auto resource = wav(resources / "Sounds" / "tick.wav");
    kxtest::ScopedEnvironment set("KX_RESOURCES_DIR", resources.c_str());
    // The paths are remembered once looked up, so the new environment value takes effect only
    // after this call.
    platform::Paths::forget();
    node_->loadWav("Sounds/tick");
    // An absolute name whose file is missing is looked up among the resources as a whole.
    wav(resources / folder_.relative_path() / "gone" / "x.wav");
    // The file under the temporary folder itself does not exist. The whole absolute name is
    // appended to the resources folder, where the line above has just put a matching file.
    node_->loadWav((folder_ / "gone" / "x").string());
    ASSERT_EQ(recording_->fileLoads.size(), 3U);
    EXPECT_EQ(recording_->fileLoads[1], std::vector<std::filesystem::path>{resource});

    platform::LogCapture log;
    // "../abs/click" leads from the resources folder to a file that does exist, but a name that
    // climbs out of the folder is refused like a missing one.
    for (const std::string& name :
         {std::string("Sounds/none"), std::string("../abs/click"), (folder_ / "none").string()}) {
        try {
            node_->loadWav(name);
            ADD_FAILURE() << name << " loaded";
        } catch (const platform::Error& error) {
            EXPECT_EQ(error.domain(), "NSURLErrorDomain") << name;
            EXPECT_EQ(error.code(), 256) << name;
        }
    }
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("WAV file not found.") != std::string::npos; }),
              3);
    // The count is still 3 from the successful loads, so none of the refused names got as far as
    // the unit.
    EXPECT_EQ(recording_->fileLoads.size(), 3U);
    // Makes a later test look the folder up again instead of using this test's temporary one.
    platform::Paths::forget();
}

TEST_F(AppleSamplerNode, PropertiesMapOntoTheUnit) {
    node_->setSamplerUnit(platform::SystemSampler::make());
    auto& unit = *node_->samplerUnit();
    // Volume maps linearly onto decibels as 90 * volume - 90, so 0.5 gives -45.
    const struct { double volume, decibels; } volumes[] = {{0, -90}, {0.5, -45}, {1, 0}};
    for (const auto& v : volumes) {
        node_->setVolume(v.volume);
        EXPECT_FLOAT_EQ(unit.masterGain(), static_cast<float>(v.decibels)) << v.volume;
    }
    // Amplitude is already in decibels and goes to the same gain unchanged.
    node_->setAmplitude(-6);
    EXPECT_FLOAT_EQ(unit.masterGain(), -6.0F);
    // Pan runs from -1 to 1 on the node and is multiplied by 100 for the unit.
    node_->setPan(-1);
    EXPECT_FLOAT_EQ(unit.stereoPan(), -100.0F);
    // The node counts in semitones and the unit in cents, so 0.5 becomes 50.
    node_->setTuning(0.5);
    EXPECT_FLOAT_EQ(unit.globalTuning(), 50.0F);
    // The value is set on the unit behind the node's back. The node still reports 1200 / 100 = 12,
    // so it reads its tuning from the unit and keeps no copy.
    unit.setGlobalTuning(1200);
    EXPECT_DOUBLE_EQ(node_->tuning(), 12.0);
    // Setting the amplitude has changed the gain that volume also writes, yet volume still returns
    // the last value given to it.
    EXPECT_EQ(node_->volume(), 1.0);
    EXPECT_EQ(node_->amplitude(), -6.0);
}

TEST_F(AppleSamplerNode, PlayWhileTheEngineIsStoppedFailsAndStopStillReachesTheUnit) {
    platform::LogCapture log;
    try {
        node_->play(60, 100, 0);
        ADD_FAILURE() << "played with the engine stopped";
    } catch (const TWError& error) {
        EXPECT_EQ(error.errorCase(), TWError::TonewrightNotRunning);
    }
    EXPECT_TRUE(log.contains("Cannot play note - Tonewright not running"));
    node_->stop(60, 0);
    // Comparing the whole list also shows that the refused "on" never reached the unit.
    EXPECT_EQ(recording_->notes, std::vector<std::string>{"off 60 0"});
}

TEST_F(AppleSamplerNode, RefusedAudioFilesAreLoggedAndKept) {
    const auto good = std::make_shared<TWAudioFile>(wav(folder_ / "a.wav"));
    std::shared_ptr<TWAudioFile> bad;
    {
        // A file that opens for the node but no longer reads for the unit.
        const auto path = wav(folder_ / "b.wav");
        // The file must exist while the object is made, and is removed only afterwards, so the
        // failure comes when the unit tries to read it.
        bad = std::make_shared<TWAudioFile>(path);
        std::filesystem::remove(path);
    }
    platform::LogCapture log;
    // The setter does not throw when the load fails. It logs the error and the node keeps both
    // files, the unreadable one included.
    node_->setAudioFiles({good, bad});
    EXPECT_TRUE(log.contains("Could not load audio files"));
    EXPECT_TRUE(log.contains("Error loading audio files [file://" + (folder_ / "a.wav").string() + ", file://" +
                             (folder_ / "b.wav").string() + "]"));
    ASSERT_EQ(node_->audioFiles().size(), 2U);
    EXPECT_EQ(node_->audioFiles()[1], bad);
    // Unlike the setter, this call passes the error on to the caller. The node's list has still
    // been replaced by the one refused file.
    EXPECT_THROW(node_->loadAudioFile(bad), platform::Error);
    EXPECT_TRUE(log.contains("Error loading audio file \"b.wav\""));
    ASSERT_EQ(node_->audioFiles().size(), 1U);
    EXPECT_EQ(node_->audioFiles()[0], bad);
    // ".exs" instruments fail with the unit's load error.
    std::ofstream(folder_ / "strings.exs") << "EXS";
    // The name is again given without its extension. The file exists, so it is the unit that
    // refuses its content, and the node logs the name before the error reaches the caller.
    EXPECT_THROW(node_->loadEXS24((folder_ / "strings").string()), platform::Error);
    EXPECT_TRUE(log.contains("Error loading instrument resource " + (folder_ / "strings").string()));
}

} // namespace apple_sampler_node_test
