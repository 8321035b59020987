// The dynamic player with a pitch shift exported offline while the application's loop handles
// the end of the play whenever it comes: the time-pitch node stops on render time, so exports at
// any cycle size are the same to the sample and keep the node's whole tail. Length, tail and pitch
// against sox's `pitch` of the same file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/PlayerNode.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/Nodes/Effects/TimePitch/TWTimePitch.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWDynamicPlayer.hpp"
#include "tests/platform/PlayerNodeTestSupport.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/internals/ManagerTestSupport.hpp"

namespace dynamic_player_tail_test {

constexpr double kExportRate = 48000;
constexpr double kToneSeconds = 2;
constexpr double kCents = 700;
constexpr double kFundamental = 220;

// A steady tone with two overtones, its channels apart in phase, ending at full level.
float tone(double rate, std::uint32_t channel, std::uint32_t i) {
    const double w = 2 * std::numbers::pi * kFundamental * (double(i) / rate + 0.001 * channel);
    return float(0.3 * std::sin(w) + 0.1 * std::sin(2 * w) + 0.05 * std::sin(3 * w));
}

// Mean square of samples[from, to).
double meanSquare(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += i < samples.size() ? double(samples[i]) * samples[i] : 0.0;
    return sum / double(to - from);
}

// Where a tone of `seconds` ends as it is heard: the first 5 ms window, after half its length,
// whose level is 20 dB under the level of its middle half.
std::size_t toneEnd(const std::vector<float>& samples, double seconds) {
    constexpr std::size_t window = 240;
    const double steady = meanSquare(samples, std::size_t(0.25 * seconds * kExportRate),
                                     std::size_t(0.75 * seconds * kExportRate));
    for (auto at = std::size_t(0.5 * seconds * kExportRate); at + window <= samples.size(); at += window) {
        if (meanSquare(samples, at, at + window) < steady / 100) return at;
    }
    return samples.size();
}

double cents(double frequency, double reference) { return 1200 * std::log2(frequency / reference); }

class DynamicPlayerTail : public kxtest::ManagerTest {
protected:
    void SetUp() override {
        kxtest::ManagerTest::SetUp();
        TWSettings::setAudioFormat(platform::AudioFormat::standard(kExportRate, 2));
        TWManager::setEngine(offlineEngine());
    }
    void TearDown() override {
        if (player) player->detach();
        player.reset();
        kxtest::ManagerTest::TearDown();
    }

    // Exports `seconds` from the start of a play, in cycles of `cycle` frames; the main queue is
    // pumped after every cycle, as the application's loop runs during an export.
    std::vector<std::vector<float>> exportPlay(std::uint32_t cycle, double seconds) {
        const auto path = folder.path / ("export" + std::to_string(exports++) + ".wav");
        {
            auto file = platform::AudioFile::openForWriting(
                path, platform::AudioFormat::standard(kExportRate, 2).settings());
            TWManager::renderToFile(*file, cycle, seconds, [this] { player->play(); },
                                    [](double) { platform::MainQueue::runPending(); });
        }
        // The end of the play reaches the main queue from the player node's worker.
        EXPECT_TRUE(platform::MainQueue::runUntil([this] { return !player->isPlaying(); }, 10));
        EXPECT_FALSE(player->timePitchNode()->isStarted()) << "stopped at the end of the play";
        EXPECT_EQ(player->playerNode()->underrunCount(), 0u) << "an offline render waits for the file";
        double rate = 0;
        auto channels = kxtest::readChannels(path, rate);
        EXPECT_EQ(rate, kExportRate);
        return channels;
    }

    // A player of the tone written at `fileRate`, exported at 1, 64, 512 and 2048-frame cycles,
    // twice each: every export alike to the sample. The first export.
    std::vector<std::vector<float>> exportsAlike(double fileRate, double rate, double cents, double seconds) {
        source = folder.path / ("tone" + std::to_string(int(fileRate)) + ".wav");
        kxtest::writeFloatFile(source, fileRate, 2, std::uint32_t(fileRate * kToneSeconds),
                               [fileRate](std::uint32_t c, std::uint32_t i) { return tone(fileRate, c, i); });
        if (player) player->detach();
        player = TWDynamicPlayer::make(source);
        if (!player) {
            ADD_FAILURE() << "no player";
            return {};
        }
        TWManager::setOutput(player);
        player->setRate(rate);
        player->setPitch(cents);
        std::vector<std::vector<std::vector<float>>> renders;
        std::vector<std::uint32_t> cycles;
        for (const std::uint32_t cycle : {1u, 64u, 512u, 2048u}) {
            for (int run = 0; run < 2; ++run) {
                renders.push_back(exportPlay(cycle, seconds));
                cycles.push_back(cycle);
                if (renders.back().size() != 2) {
                    ADD_FAILURE() << "not a stereo export";
                    return {};
                }
            }
        }
        const auto& first = renders.front();
        for (std::size_t r = 1; r < renders.size(); ++r) {
            SCOPED_TRACE(testing::Message() << "export " << r << " at " << cycles[r] << "-frame cycles");
            for (std::size_t c = 0; c < 2; ++c) {
                EXPECT_EQ(renders[r][c].size(), first[c].size());
                const auto differ = std::mismatch(first[c].begin(), first[c].end(), renders[r][c].begin(),
                                                  renders[r][c].end());
                EXPECT_TRUE(differ.first == first[c].end())
                    << "channel " << c << " differs from the first export from frame "
                    << (differ.first - first[c].begin());
            }
        }
        return first;
    }

    // sox's pitch shift of the file, at the export's rate.
    std::vector<std::vector<float>> soxPitch(const std::filesystem::path& file, double fileRate) {
        const auto out = folder.path / "sox.wav";
        std::vector<std::string> command{"sox", "-q", file.string(), "-e", "floating-point", "-b", "32",
                                         out.string(), "pitch", std::to_string(int(kCents))};
        if (fileRate != kExportRate) command.insert(command.end(), {"rate", "48k"});
        if (kxtest::runProgram(command, 60).exitCode != 0) return {};
        double rate = 0;
        return kxtest::readChannels(out, rate);
    }

    kxtest::PlayerTempFolder folder;
    std::filesystem::path source;
    std::shared_ptr<TWDynamicPlayer> player;
    int exports = 0;
};

} // namespace dynamic_player_tail_test

using namespace dynamic_player_tail_test;

TEST_F(DynamicPlayerTail, ExportsAreTheSameAtEveryCycleSizeAndKeepTheTailSoxKeeps) {
    // A file at the export's rate plays straight into the time-pitch node; one at 44.1 kHz
    // through the player's converting mixer.
    for (const double fileRate : {48000.0, 44100.0}) {
        SCOPED_TRACE(testing::Message() << "file at " << fileRate << " Hz");
        const auto first = exportsAlike(fileRate, 1, kCents, kToneSeconds + 0.5);
        ASSERT_EQ(first.size(), 2u);
        const auto reference = soxPitch(source, fileRate);
        if (reference.empty()) GTEST_SKIP() << "sox could not be run";
        const auto& ours = first[0];
        const auto& theirs = reference[0];
        // The tone ends where sox's does, within 10 ms, and its last 100 ms keep sox's level: a
        // tail cut at the end of the play loses 50 to 100 ms of it.
        const auto end = std::size_t(kToneSeconds * kExportRate);
        EXPECT_NEAR(double(toneEnd(ours, kToneSeconds)), double(toneEnd(theirs, kToneSeconds)), 0.01 * kExportRate);
        EXPECT_NEAR(10 * std::log10(meanSquare(ours, end - 4800, end) / meanSquare(theirs, end - 4800, end)), 0, 1)
            << "dB against sox";
        // The pitch, in cents, against sox's and the formula's.
        const double expected = kFundamental * std::exp2(kCents / 1200);
        const double ourPitch = kxtest::peakFrequency(ours, 24000, 32768, kExportRate);
        const double soxPitchHz = kxtest::peakFrequency(theirs, 24000, 32768, kExportRate);
        EXPECT_NEAR(cents(ourPitch, soxPitchHz), 0, 0.25);
        EXPECT_NEAR(cents(ourPitch, expected), 0, 0.25);
    }
}

TEST_F(DynamicPlayerTail, ExportsAtFastRatesAreTheSameAndEndWhereTheRateSays) {
    // A fast rate pulls many times the cycle's frames from the player node, in lumps, and turns
    // any delay before the play's start into rate times as many frames: the exports are alike
    // all the same, and the tone ends at its length ÷ the rate, its last grain (46.4 ms, played
    // at the file's own speed) at most after.
    for (const double rate : {4.0, 16.0}) {
        SCOPED_TRACE(testing::Message() << "rate " << rate);
        const auto first = exportsAlike(kExportRate, rate, 0, kToneSeconds / rate + 0.5);
        ASSERT_EQ(first.size(), 2u);
        const double end = double(toneEnd(first[0], kToneSeconds / rate)) / kExportRate;
        EXPECT_GE(end, kToneSeconds / rate - 0.01);
        EXPECT_LE(end, kToneSeconds / rate + 0.0464);
    }
}
