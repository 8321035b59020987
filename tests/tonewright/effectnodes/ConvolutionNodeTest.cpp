// The convolution node over impulse responses the test writes with libsndfile: a unit impulse
// (mono or stereo) gives 0.05 × the input one partition late, the kernel's table holding the
// frames read as one channel at the engine's rate (a stereo file's mean, a 48 kHz file
// converted); stopped, the input passes unscaled; refused files and partition lengths are logged
// and leave the node stopped and passing its input; the response survives an engine restart.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ModulationNodeTestSupport.hpp"
#include "Tonewright/Common/Nodes/Effects/Convolution/TWConvolution.hpp"
#include "Tonewright/Native/Kernels/TWConvolutionDSP.hpp"

namespace convolution_node_test {

constexpr double kRate = 44100;

/// A temporary folder, removed with its files.
class Folder {
public:
    Folder() {
        std::string pattern = "/tmp/kx-convolution-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::filesystem::path operator/(const std::string& name) const { return root_ / name; }

private:
    std::filesystem::path root_;
};

/// Writes interleaved float frames as a 32-bit float WAVE file.
void writeWave(const std::filesystem::path& path, int rate, int channels, const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(file, interleaved.data(), sf_count_t(interleaved.size() / channels)),
              sf_count_t(interleaved.size() / channels));
    sf_close(file);
}

/// Frames of `channels` channels, all zero but frame 0 of channel c, which is values[c].
std::vector<float> impulse(std::size_t frames, const std::vector<float>& values) {
    std::vector<float> v(frames * values.size(), 0.0F);
    for (std::size_t c = 0; c < values.size(); ++c) v[c] = values[c];
    return v;
}

const TWConvolutionDSP& kernelOf(const TWConvolution& node) {
    return dynamic_cast<const TWConvolutionDSP&>(*node.internalAU()->kernel());
}

/// The convolution unit without a kernel, as when its kernel cannot be made.
class KernelLessConvolutionUnit : public TWConvolutionAudioUnit {
public:
    using TWConvolutionAudioUnit::TWConvolutionAudioUnit;
    TWDSPBase* initDSP(double /*sampleRate*/, std::uint32_t /*channelCount*/) override { return nullptr; }
};

class ConvolutionNode : public kxtest::ManagerTest {
protected:
    void TearDown() override {
        TWConvolution::setMaximumImpulseResponseFrames(4194304);
        kxtest::ManagerTest::TearDown();
    }

    /// Source → convolution → output on a fresh engine; returns the node.
    std::shared_ptr<TWConvolution> wire(const std::filesystem::path& file, int partition) {
        TWManager::setEngine(offlineEngine());
        const auto source = kxtest::SourceTWNode::make(filternodes::testSource(440, 0.5));
        auto node = TWConvolution::make(source, file, partition);
        TWManager::setOutput(node);
        TWManager::start();
        return node;
    }

    static float input(std::int64_t n) { return filternodes::testSample(440, 0.5, 0, n, kRate); }

    /// out[n] = scale × input(n − delay + first) for every frame, on both channels.
    static void expectDelayed(const std::vector<std::vector<float>>& out, double scale, std::int64_t delay,
                              std::int64_t first = 0) {
        for (const auto& channel : out) {
            for (std::size_t i = 0; i < channel.size(); ++i) {
                const std::int64_t n = first + std::int64_t(i) - delay;
                const double want = n < 0 ? 0.0 : scale * input(n);
                ASSERT_NEAR(channel[i], want, 1e-5) << "frame " << i;
            }
        }
    }

    static std::string entry(const std::string& function, int line, const std::string& message) {
        const std::string where = "TWConvolution.cpp:" + function + ":" + std::to_string(line);
        return where + ":" + message + " (" + where + ")";
    }
};

TEST_F(ConvolutionNode, AUnitImpulseGivesAScaledInputOnePartitionLate) {
    const Folder folder;
    struct Case {
        const char* name;
        int channels;
        std::vector<float> first;
        int partition;
    };
    const Case cases[] = {
        {"mono.wav", 1, {1.0F}, 256},
        {"stereo.wav", 2, {1.0F, 1.0F}, 2048},
        {"stereo-short.wav", 2, {1.0F, 1.0F}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeWave(folder / c.name, 44100, c.channels, impulse(100, c.first));
        const auto node = wire(folder / c.name, c.partition);
        EXPECT_TRUE(node->isStarted());
        EXPECT_EQ(node->partitionLength(), c.partition);
        EXPECT_EQ(node->impulseResponseFileURL(), folder / c.name);
        const auto& kernel = kernelOf(*node);
        ASSERT_EQ(kernel.tableSize(), 100u) << "the frames read";
        EXPECT_EQ(kernel.table()[0], 1.0F);
        for (std::uint32_t i = 1; i < 100; ++i) ASSERT_EQ(kernel.table()[i], 0.0F);
        expectDelayed(filternodes::renderEngine(3 * 2048 + 100), 0.05, c.partition);

        // Stopped, the input passes unscaled; started again it convolves.
        node->stop();
        EXPECT_FALSE(node->isStarted());
        const auto passed = filternodes::renderEngine(1000);
        for (std::size_t i = 0; i < passed[0].size(); ++i) {
            ASSERT_EQ(passed[0][i], input(std::int64_t(3 * 2048 + 100 + i))) << i;
        }
        node->start();
        EXPECT_TRUE(node->isStarted());
        TWManager::stop();
    }
}

TEST_F(ConvolutionNode, TheTableIsOneChannelAtTheEngineRate) {
    const Folder folder;
    // A stereo file is read as the mean of its channels.
    writeWave(folder / "split.wav", 44100, 2, impulse(10, {1.0F, 0.0F}));
    const auto split = TWConvolution::make(nullptr, folder / "split.wav", 64);
    ASSERT_EQ(kernelOf(*split).tableSize(), 10u);
    EXPECT_EQ(kernelOf(*split).table()[0], 0.5F);

    // A 48 kHz file of 4800 frames (0.1 s) becomes 4410 frames at 44.1 kHz; its level stays.
    writeWave(folder / "dc48k.wav", 48000, 1, std::vector<float>(4800, 0.25F));
    const auto converted = TWConvolution::make(nullptr, folder / "dc48k.wav", 512);
    const auto& kernel = kernelOf(*converted);
    EXPECT_NEAR(double(kernel.tableSize()), 4410.0, 2.0);
    ASSERT_GT(kernel.tableSize(), 3000u);
    for (std::uint32_t i = 1000; i < 3000; ++i) ASSERT_NEAR(kernel.table()[i], 0.25F, 1e-3) << i;
    EXPECT_TRUE(converted->isStarted());
}

TEST_F(ConvolutionNode, RefusedFilesAndPartitionsAreLoggedAndTheInputPasses) {
    const Folder folder;
    writeWave(folder / "quad.wav", 44100, 4, impulse(50, {1, 1, 1, 1}));
    writeWave(folder / "long.wav", 44100, 1, impulse(2000, {1}));
    writeWave(folder / "ok.wav", 44100, 1, impulse(50, {1}));
    writeWave(folder / "empty.wav", 44100, 1, {});
    // One frame a second: a conversion to the engine's rate beyond what the converter takes.
    writeWave(folder / "slow.wav", 1, 1, impulse(10, {1}));
    std::filesystem::create_directory(folder / "folder.wav");
    {
        std::ofstream(folder / "text.wav") << "not a sound file";
    }
    struct Case {
        std::string file;
        int partition;
        std::size_t maximumFrames;
        std::string logged;
        bool hasTable;
    };
    const Case cases[] = {
        {"quad.wav", 256, 4194304,
         entry("readAudioFile()", 103, "Unsupported Format, channel count is greater than stereo"), false},
        {"missing.wav", 256, 4194304, entry("readAudioFile()", 87, "ExtAudioFileOpenURL FAILED, Error = -43"), false},
        {"text.wav", 256, 4194304, "ExtAudioFileOpenURL FAILED, Error = ", false},
        {"folder.wav", 256, 4194304, entry("readAudioFile()", 87, "ExtAudioFileOpenURL FAILED, Error = -43"), false},
        {"empty.wav", 256, 4194304, entry("readAudioFile()", 158, "Error = the file holds no frames"), false},
        {"slow.wav", 256, 4194304,
         entry("readAudioFile()", 122,
               "ExtAudioFileSetProperty(kExtAudioFileProperty_ClientDataFormat) FAILED, Error = -50"),
         false},
        {"long.wav", 256, 1999, "Impulse response too long: 2000 frames, at most 1999", false},
        {"ok.wav", 1000, 4194304, "Partition length 1000 refused", true},
        {"ok.wav", 3, 4194304, "Partition length 3 refused", true},
        {"ok.wav", 0, 4194304, "Partition length 0 refused", true},
        {"ok.wav", -2048, 4194304, "Partition length -2048 refused", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.partition));
        TWConvolution::setMaximumImpulseResponseFrames(std::int64_t(c.maximumFrames));
        capture.clear();
        const auto node = wire(folder / c.file, c.partition);
        EXPECT_EQ(logCount(c.logged), 1u) << testing::PrintToString(capture.messages());
        EXPECT_FALSE(node->isStarted());
        node->start();
        EXPECT_FALSE(node->isStarted()) << "start() does not start a node without an engine";
        EXPECT_EQ(kernelOf(*node).table() != nullptr, c.hasTable);
        EXPECT_FALSE(kernelOf(*node).engineBuilt());
        const auto out = filternodes::renderEngine(1024);
        for (std::size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[1][i], input(std::int64_t(i))) << i;
        TWManager::stop();
    }
}

TEST_F(ConvolutionNode, TheFrameCapStaysWithinWhatTheKernelCounts) {
    TWConvolution::setMaximumImpulseResponseFrames(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(TWConvolution::maximumImpulseResponseFrames(), std::int64_t{0xFFFFFFFF} - 64);
    TWConvolution::setMaximumImpulseResponseFrames(-5);
    EXPECT_EQ(TWConvolution::maximumImpulseResponseFrames(), 0);
    // A cap of 0 refuses every file.
    const Folder folder;
    writeWave(folder / "one.wav", 44100, 1, impulse(1, {1}));
    const auto node = TWConvolution::make(nullptr, folder / "one.wav", 64);
    EXPECT_EQ(logCount("Impulse response too long: 1 frames, at most 0"), 1u);
    EXPECT_FALSE(node->isStarted());
}

TEST_F(ConvolutionNode, TheResponseSurvivesAnEngineStopAndStart) {
    const Folder folder;
    writeWave(folder / "half.wav", 44100, 1, impulse(20, {0.5F}));
    const auto node = wire(folder / "half.wav", 128);
    expectDelayed(filternodes::renderEngine(1024), 0.025, 128);
    TWManager::stop();
    TWManager::start();
    // The engine's buffers and the convolvers start over; the response is there again.
    const auto again = filternodes::renderEngine(1024);
    EXPECT_TRUE(node->isStarted());
    for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(again[0][i], 0.0F) << i;
    for (std::size_t i = 256; i < again[0].size(); ++i) {
        ASSERT_NEAR(again[0][i], 0.025 * input(std::int64_t(1024 + i - 128)), 1e-5) << i;
    }
    TWManager::stop();
}

TEST_F(ConvolutionNode, WithoutAKernelTheResponseReadIsFreedAndTheNodeStaysStopped) {
    // The leak checker fails this test if the buffer read from the file is kept by nobody.
    const Folder folder;
    writeWave(folder / "ok.wav", 44100, 1, impulse(50, {1}));
    const filternodes::ScopedUnitClass<TWConvolution, KernelLessConvolutionUnit> seam;
    const auto node = TWConvolution::make(nullptr, folder / "ok.wav", 64);
    ASSERT_NE(node->internalAU(), nullptr);
    EXPECT_EQ(node->internalAU()->kernel(), nullptr);
    EXPECT_FALSE(node->isStarted());
    node->start();
    EXPECT_FALSE(node->isStarted());
}

} // namespace convolution_node_test
