// Audio files made and found by name in the base directories, files written from sample lists or
// a buffer, silent files, the peak's time, the members every audio file answers and the clean-up
// of the temporary folder. Files are checked with libsndfile and soxi.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <set>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempFolders.hpp"

namespace audio_file_by_name_test {

namespace fs = std::filesystem;
using Channels = std::vector<std::vector<float>>;
using Dir = TWAudioFile::BaseDirectory;

// Gives each test its own folders and log capture, so that the checks for files and messages see
// only what that test did.
class AudioFileByName : public kxtest::FoldersTest {
protected:
    // The audio format is shared by the whole process and two tests change its sample rate, to
    // 48000 and 32000. Others count on the default, such as the buffer test that expects 44100.
    void TearDown() override { TWSettings::setAudioFormat(TWSettings::defaultAudioFormat()); }

    fs::path tmpdir() { return folders().root() / "tmp"; }
    fs::path resourcesDir() { return folders().root() / "resources"; }

    platform::LogCapture capture;
};

/// Runs `make`, expecting the file error.
template <typename Make>
void expectFileError(Make make, const std::string& what) {
    // A call that throws nothing is reported without ending the test, so the remaining cases still
    // run. An exception of another type is not caught here and fails the test through GoogleTest.
    // `what` tells which case went wrong.
    try {
        make();
        ADD_FAILURE() << what << ": no error";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), "NSURLErrorDomain") << what;
        EXPECT_EQ(error.code(), -3000) << what;
        EXPECT_TRUE(error.userInfo().empty()) << what;
    }
}

/// Every regular file below `folder`.
std::set<fs::path> filesBelow(const fs::path& folder) {
    // The set is ordered, so two snapshots taken at different times can be compared with ==.
    // Folders themselves are not listed, and the iterator throws if `folder` does not exist.
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.insert(entry.path());
    }
    return files;
}

std::string soxi(const std::string& option, const fs::path& path) {
    // Asks a separate program about the file, so that a mistake shared by the writer and the
    // reader under test cannot hide. Only the first line of the answer is kept; if there is no
    // line break, substr takes all of it.
    const auto result = kxtest::runProgram({"soxi", option, path.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output.substr(0, result.output.find('\n'));
}

TEST_F(AudioFileByName, BaseDirectoriesAreThePathsFolders) {
    const fs::path temp = platform::Paths::temporary();
    EXPECT_EQ(temp.parent_path(), tmpdir()) << "a folder of its own inside $TMPDIR, not $TMPDIR itself";
    struct stat info {};
    ASSERT_EQ(::stat(temp.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: 0700 gives access to the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The flag says whether the path is meant for writing. For the resources it decides the
    // outcome: drum.wav is found for reading but refused for writing, although it exists.
    EXPECT_EQ(Dir(Dir::temp).create("x.caf", true), temp / "x.caf");
    EXPECT_EQ(Dir(Dir::documents).create("x.caf", true), folders().root() / "home" / "Documents" / "Kestrix" / "x.caf");

    ASSERT_TRUE(kxtest::writeWav(resourcesDir() / "drum.wav", Channels{{0.5f, -0.25f}}, 44100, 16));
    EXPECT_EQ(Dir(Dir::resources).create("drum.wav", false), resourcesDir() / "drum.wav");
    expectFileError([] { Dir(Dir::resources).create("drum.wav", true); }, "resources for writing");
    expectFileError([] { Dir(Dir::resources).create("snare.wav", false); }, "missing resource");
    expectFileError([] { Dir(Dir::custom).create("x.caf", false); }, "custom");
    EXPECT_TRUE(capture.contains("TWAudioFile: custom directory not implemented"));
}

TEST_F(AudioFileByName, WriteInMakesCafFilesByNameOrUuid) {
    const auto settings = TWSettings::audioFormat().settings();
    ASSERT_EQ(settings.flag(platform::kLinearPCMIsNonInterleavedKey), true) << "forced off by writeIn";
    const auto first = TWAudioFile::writeIn(Dir::temp, std::nullopt, settings);
    const auto second = TWAudioFile::writeIn(Dir::temp, std::nullopt, settings);
    // The form of a random UUID in capitals: the third group starts with the version, 4, and the
    // fourth with one of 8, 9, A or B.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.caf");
    EXPECT_TRUE(std::regex_match(first->fileNamePlusExtension(), uuid)) << first->fileNamePlusExtension();
    EXPECT_NE(first->fileNamePlusExtension(), second->fileNamePlusExtension());
    // The folder's path ends in a slash. Appending a name to it must not double that slash, which
    // the next line checks.
    EXPECT_EQ(first->directoryPath().string(), platform::Paths::temporary().string() + "/");
    EXPECT_EQ((first->directoryPath() / "take.caf").string(), platform::Paths::temporary().string() + "/take.caf");
    EXPECT_TRUE(first->isWritable());

    const auto take = TWAudioFile::writeIn(Dir::temp, "take", settings);
    EXPECT_EQ(take->url(), platform::Paths::temporary() / "take.caf");
    // The same name in another base directory is a separate file, so the first "take" does not
    // stand in its way.
    const auto documents = TWAudioFile::writeIn(Dir::documents, "take", settings);
    EXPECT_EQ(documents->url(), platform::Paths::documents() / "take.caf");
    EXPECT_TRUE(fs::is_regular_file(documents->url()));
}

// Refusals touch nothing: no file appears anywhere under the test's folders.
TEST_F(AudioFileByName, WriteInRefusesWithTheFileError) {
    const auto settings = TWSettings::audioFormat().settings();
    fs::create_directories(resourcesDir());
    // Both folders are asked for ahead of the snapshot, so that anything a first call sets up is
    // not counted against writeIn.
    platform::Paths::temporary();
    platform::Paths::documents();
    const auto before = filesBelow(folders().root());
    struct Case {
        Dir dir;
        std::string name;
        const char* what;
    };
    // Names that contain a path part are refused even where the target would stay inside the
    // folder, as with "a/b". The last name needs its explicit length of 8: built from the literal
    // alone it would end at the NUL and become the harmless "nul".
    const Case cases[] = {
        {Dir::resources, "take", "resources"},
        {Dir::custom, "take", "custom"},
        {Dir::temp, "../escape", "parent part"},
        {Dir::documents, "../..", "parent names"},
        {Dir::temp, "a/b", "separator"},
        {Dir::temp, "/tmp/abs", "absolute"},
        {Dir::temp, std::string("nul\0name", 8), "NUL"},
    };
    for (const Case& c : cases) {
        expectFileError([&] { TWAudioFile::writeIn(c.dir, c.name, settings); }, c.what);
    }
    EXPECT_EQ(filesBelow(folders().root()), before);
    // The temporary folder lies directly inside tmpdir(), so this is where "../escape" would have
    // landed.
    EXPECT_FALSE(fs::exists(tmpdir() / "escape.caf"));

    // A name the file system refuses: the platform's failure is logged, the file error thrown.
    expectFileError([&] { TWAudioFile::writeIn(Dir::temp, std::string(300, 'x'), settings); }, "long name");
    // 300 characters without a separator get past the checks on the name but exceed the 255-byte
    // limit of common file systems, so the failure comes from creating the file.
    EXPECT_TRUE(capture.contains("Couldn't create an TWAudioFile "));

    // A missing folder is not made.
    fs::remove_all(platform::Paths::temporary());
    expectFileError([&] { TWAudioFile::writeIn(Dir::temp, "take", settings); }, "missing folder");
    // temporary() is called again here and must give the path without making the folder anew, or
    // the check would find it.
    EXPECT_FALSE(fs::exists(platform::Paths::temporary()));
}

TEST_F(AudioFileByName, ReadFileNameOpensNamedFiles) {
    // 22050 differs from the default rate, so the rate read below must have come from the file.
    ASSERT_TRUE(kxtest::writeWav(resourcesDir() / "drum.wav", Channels{{0.5f, -0.25f, 0.0f}}, 22050, 16));
    const auto drum = TWAudioFile::readFileName("drum.wav", Dir::resources);
    EXPECT_EQ(drum->samplesCount(), 3);
    EXPECT_EQ(drum->sampleRate(), 22050);
    EXPECT_FALSE(drum->isWritable());

    expectFileError([] { TWAudioFile::readFileName("snare.wav", Dir::resources); }, "missing resource");
    expectFileError([] { TWAudioFile::readFileName("../tmp/drum.wav", Dir::resources); }, "escaping resource");
    expectFileError([] { TWAudioFile::readFileName("..", Dir::temp); }, "parent folder");
    // Outside the bundle, the platform's own error for a missing file is passed on.
    try {
        // The name that gives the file error for the resources gives an OSStatus error here, so
        // callers have to expect both domains.
        TWAudioFile::readFileName("snare.wav", Dir::temp);
        ADD_FAILURE() << "opened";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::kOSStatusErrorDomain);
        EXPECT_EQ(error.code(), platform::AudioFileStatus::FileNotFound);
    }
}

TEST_F(AudioFileByName, CreateFileFromFloatsWritesTheFirstListsLength) {
    TWSettings::setSampleRate(48000);
    // The second list is two samples longer than the first. Those two must be dropped, which is
    // why the expected lists are cut to 10 before the comparison.
    Channels lists{std::vector<float>(10), std::vector<float>(12)};
    for (int j = 0; j < 12; ++j) {
        lists[1][j] = -0.05f * static_cast<float>(j);
        if (j < 10) lists[0][j] = 0.1f * static_cast<float>(j);
    }
    fs::path url;
    {
        // The inner block ends the file object's life before anything reads the file back, so the
        // checks see it closed and complete. Only the path is carried out.
        const auto file = TWAudioFile::createFileFromFloats(lists, Dir::temp, "lists");
        url = file->url();
        EXPECT_TRUE(file->isWritable());
    }
    EXPECT_EQ(url.filename(), "lists.caf");
    EXPECT_EQ(soxi("-c", url), "2");
    EXPECT_EQ(soxi("-s", url), "10");
    EXPECT_EQ(soxi("-r", url), "48000");
    double rate = 0;
    const Channels read = kxtest::readChannels(url, rate);
    lists[1].resize(10);
    EXPECT_EQ(read, lists);

    // Longer than one block of writing.
    Channels longer(1, std::vector<float>(150001));
    // A ramp that starts again every 1000 samples, so that a sample lost or repeated where two
    // blocks meet shifts all that follow and shows in the comparison.
    for (std::size_t j = 0; j < longer[0].size(); ++j) longer[0][j] = static_cast<float>(j % 1000) / 1000.0f;
    // The file object is a temporary that is gone at the end of this statement, so the file is
    // closed by the time it is read.
    const fs::path longUrl = TWAudioFile::createFileFromFloats(longer, Dir::temp, "long")->url();
    EXPECT_EQ(kxtest::readChannels(longUrl, rate), longer);

    // Bad lists have to be refused before a file is made; the snapshot would reveal an empty one
    // left behind.
    const auto before = filesBelow(folders().root());
    expectFileError([] { TWAudioFile::createFileFromFloats({}, Dir::temp, "none"); }, "no lists");
    expectFileError([] { TWAudioFile::createFileFromFloats({std::vector<float>(5), std::vector<float>(4)}, Dir::temp,
                                                           "short"); },
                    "a list shorter than the first");
    EXPECT_EQ(filesBelow(folders().root()), before);
}

// The file takes the framework format's channel count, not the buffer's.
TEST_F(AudioFileByName, FromPCMBufferWritesInTheFrameworkFormat) {
    const auto stereo = platform::PCMBuffer::make(TWSettings::audioFormat(), 4);
    for (std::uint32_t j = 0; j < 4; ++j) {
        stereo->floatChannelData()[0][j] = 0.25f * static_cast<float>(j);
        stereo->floatChannelData()[1][j] = -0.125f;
    }
    // A new buffer has room for 4 frames but a length of 0; without this line there would be
    // nothing to write.
    stereo->setFrameLength(4);
    fs::path url = TWAudioFile::fromPCMBuffer(*stereo, Dir::temp, "buffer")->url();
    double rate = 0;
    EXPECT_EQ(kxtest::readChannels(url, rate), (Channels{{0, 0.25f, 0.5f, 0.75f}, {-0.125f, -0.125f, -0.125f, -0.125f}}));
    EXPECT_EQ(rate, 44100);

    // One channel against the two of the framework's format: the write fails, and the error is
    // both logged and passed on. Any platform error will do here, not just the file error.
    const auto mono = platform::PCMBuffer::make(platform::AudioFormat::standard(44100, 1), 4);
    mono->setFrameLength(4);
    EXPECT_THROW(TWAudioFile::fromPCMBuffer(*mono, Dir::temp, "mono"), platform::Error);
    EXPECT_TRUE(capture.contains("ERROR TWAudioFile: cannot writeFromBuffer Error: "));
}

TEST_F(AudioFileByName, SilentFiles) {
    TWSettings::setSampleRate(32000);
    // Zero is the smallest count accepted and gives a real file without samples; −1 below is
    // refused.
    const auto empty = TWAudioFile::silent(0, Dir::temp, "empty");
    EXPECT_EQ(empty->samplesCount(), 0);
    EXPECT_FALSE(empty->isWritable());

    const auto silent = TWAudioFile::silent(100, Dir::temp, "silent");
    // The file comes back opened for reading, although it has just been written.
    EXPECT_FALSE(silent->isWritable());
    double rate = 0;
    EXPECT_EQ(kxtest::readChannels(silent->url(), rate), Channels(2, std::vector<float>(100, 0.0f)));
    EXPECT_EQ(rate, 32000);
    EXPECT_EQ(soxi("-c", silent->url()), "2");

    expectFileError([] { TWAudioFile::silent(-1, Dir::temp, "negative"); }, "negative");
    EXPECT_TRUE(
        capture.contains("ERROR TWAudioFile: cannot create silent TWAUdioFile with negative samples count"));
    // 2^32 is one more than a 32-bit frame count can hold. Cut to 32 bits it would become 0 and
    // quietly give an empty file, so it has to be refused while still a 64-bit number.
    expectFileError([] { TWAudioFile::silent(std::int64_t{1} << 32, Dir::temp, "huge"); }, "2^32 frames");
    expectFileError([] { TWAudioFile::silent(std::numeric_limits<std::int64_t>::max(), Dir::temp, "huge"); },
                    "largest count");
    // Neither refusal may leave a file under its name.
    EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "negative.caf"));
    EXPECT_FALSE(fs::exists(platform::Paths::temporary() / "huge.caf"));
}

TEST_F(AudioFileByName, FindPeakGivesThePeaksTime) {
    const auto buffer = platform::PCMBuffer::make(platform::AudioFormat::standard(48000, 2), 1000);
    // The buffer has room for 1000 frames but a length of 0, so no sample may be looked at.
    EXPECT_EQ(TWAudioFile::findPeak(*buffer), 0) << "no frames";
    buffer->setFrameLength(1000);
    buffer->floatChannelData()[0][100] = 0.5f;
    // The largest magnitude, 0.75 against 0.5 on the left, is negative and in the second channel,
    // so the search must cover both channels and ignore the sign. Frame 480 at 48000 Hz is 0.01 s.
    buffer->floatChannelData()[1][480] = -0.75f;
    buffer->floatChannelData()[0][900] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_DOUBLE_EQ(TWAudioFile::findPeak(*buffer), 480.0 / 48000) << "the negative side counts; NaN is no peak";

    const auto ints = platform::PCMBuffer::make(platform::AudioFormat(platform::CommonFormat::PCMInt16, 48000, 1, true), 8);
    ints->setFrameLength(8);
    // If the integer samples were searched, the answer would be 4 / 48000; 0 shows that they are
    // not.
    ints->int16ChannelData()[0][4] = 1000;
    EXPECT_EQ(TWAudioFile::findPeak(*ints), 0) << "no float data";
}

TEST_F(AudioFileByName, MembersOfEveryAudioFile) {
    const fs::path folder = platform::Paths::temporary();
    ASSERT_TRUE(kxtest::writeWav(folder / "Take.WAV", Channels{{0.5f, 0.25f}, {0.0f, 0.0f}}, 44100, 16));
    ASSERT_TRUE(kxtest::writeWav(folder / "mono.wav", Channels{{0.5f, 0.25f}}, 44100, 32));
    // A plain platform file, asked through the free functions of `tw`; the 32-bit file below is
    // asked the same kind of question through TWAudioFile's members. The two differ in sample
    // format, so each answer is seen both ways.
    const auto take = platform::AudioFile::openForReading(folder / "Take.WAV");
    EXPECT_TRUE(tw::interleaved(*take));
    EXPECT_FALSE(tw::standard(*take));
    EXPECT_EQ(tw::commonFormatString(*take), "PCMFormatInt16");
    EXPECT_EQ(tw::directoryPath(*take).string(), folder.string() + "/");
    EXPECT_EQ(tw::mimeType(*take), "audio/wav");
    const std::string description = tw::description(*take);
    ASSERT_NE(description.find('\n'), std::string::npos);
    EXPECT_NE(description.find("2 ch"), std::string::npos) << description;
    EXPECT_NE(description.find("44100"), std::string::npos) << description;

    TWAudioFile mono(folder / "mono.wav");
    EXPECT_FALSE(mono.interleaved());
    EXPECT_TRUE(mono.standard());
    EXPECT_EQ(mono.commonFormatString(), "PCMFormatFloat32");

    // libsndfile reads the data whatever the extension says; the type comes from the name.
    const std::pair<const char*, std::optional<std::string>> names[] = {
        {"a.caf", "audio/x-caf"}, {"a.AIF", "audio/aiff"},  {"a.aiff", "audio/aiff"}, {"a.aifc", "audio/aiff"},
        {"a.m4r", "audio/x-m4r"}, {"a.m4a", "audio/x-m4a"}, {"a.mp4", "audio/mp4"},   {"a.m2a", "audio/mpeg"},
        {"a.mp2", "audio/mpeg"},  {"a.aac", "audio/aac"},   {"a.mp3", "audio/mpeg3"}, {"x.flac", std::nullopt},
        {"noext", std::nullopt},
    };
    for (const auto& [name, type] : names) {
        // Every copy holds the same WAV data, so a type can only have come from the name. "a.AIF"
        // shows that case does not matter, and an unlisted or missing extension gives no type.
        fs::copy_file(folder / "mono.wav", folder / name);
        EXPECT_EQ(TWAudioFile(folder / name).mimeType(), type) << name;
    }
}

TEST_F(AudioFileByName, CleanTempDirectoryRemovesOnlyAudioFiles) {
    const fs::path folder = platform::Paths::temporary();
    // The content is the same meaningless byte throughout, so the extension alone decides. Of
    // these only Take.CAF goes: x.aiff and song.mp3 stay, although both extensions have a MIME
    // type above.
    for (const char* name : {"Take.CAF", "x.aiff", "notes.txt", "song.mp3"}) std::ofstream(folder / name) << "x";
    // A folder whose name looks like an audio file. With a file inside it must survive: the
    // attempt on it is logged as failed and its content stays.
    fs::create_directory(folder / "folder.wav");
    std::ofstream(folder / "folder.wav" / "inside") << "x";
    std::ofstream(tmpdir() / "shared.wav") << "x";

    TWAudioFile::cleanTempDirectory();
    EXPECT_FALSE(fs::exists(folder / "Take.CAF"));
    for (const char* name : {"x.aiff", "notes.txt", "song.mp3", "folder.wav/inside"}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
    }
    EXPECT_TRUE(fs::exists(tmpdir() / "shared.wav")) << "$TMPDIR itself is not ours";
    EXPECT_TRUE(capture.contains("\"Take.CAF\" deleted."));
    EXPECT_TRUE(capture.contains("Couldn't delete folder.wav from Temp Directory "));
    // Counts actual deletions, so the failed attempt on folder.wav is left out.
    EXPECT_TRUE(capture.contains("1 files deleted"));
}

} // namespace audio_file_by_name_test
