// A program that starts the framework's engine on the JACK server JACK's environment names and
// returns from main with it running: an oscillator and a looping file player through the final
// mixer, an amplitude tap on the mixer, a plain tap on the oscillator, and a source node of the
// program's own that reads a table held by a static object, as DSP code does. That table is
// destroyed at exit before a slow static object (one that takes 300 ms to go, as one that joins a
// worker or flushes a file does) and the framework's own state: if the device thread still
// rendered then, it would read freed memory. Exit must be clean and quick.
// Usage: kx_exit_running <folder for its sound file> [at-once]
// With "at-once" it prints and returns as soon as the engine has started, before the taps deliver.
// Prints "running on <device name> at <rate> Hz" on standard output; exits with 1 and a message on
// standard error when the engine does not start on JACK or the taps deliver nothing.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Audio/AudioDevice.hpp"
#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Audio/AudioNode.hpp"
#include "Platform/Audio/SourceNode.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Nodes/Generators/Oscillators/TWOscillator.hpp"
#include "Tonewright/Common/Nodes/Mixing/TWMixer.hpp"
#include "Tonewright/Common/Nodes/Playback/Players/TWAudioPlayer.hpp"
#include "Tonewright/Common/Taps/AmplitudeTap/TWAmplitudeTap.hpp"

namespace {

// Buffers the oscillator's tap delivered; left to count while the program exits.
std::atomic<int> gBuffers{0};

// A static object whose destruction takes a while.
struct SlowToDestroy {
    ~SlowToDestroy() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }
};

// A quiet sine period of 64 frames, kept by a static object.
const std::vector<float>& sineTable() {
    static const std::vector<float> table = [] {
        std::vector<float> values(64);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = 0.05f * float(std::sin(2 * M_PI * double(i) / 64));
        return values;
    }();
    return table;
}

// One second of a quiet ramp at 48 kHz, mono.
std::filesystem::path writeSoundFile(const std::filesystem::path& folder) {
    const auto path = folder / "exit-while-running.wav";
    constexpr std::uint32_t frames = 48000;
    auto file = platform::AudioFile::openForWriting(path, platform::AudioFormat::standard(48000, 1).settings());
    auto buffer = platform::PCMBuffer::make(file->processingFormat(), frames);
    for (std::uint32_t i = 0; i < frames; ++i) buffer->floatChannelData()[0][i] = 0.1f * float(i) / float(frames);
    buffer->setFrameLength(frames);
    file->write(*buffer);
    return path;
}

} // namespace

int main(int argc, char** argv) {
    const bool atOnce = argc == 3 && std::string(argv[2]) == "at-once";
    if (argc != 2 && !atOnce) {
        std::fprintf(stderr, "usage: %s <folder for its sound file> [at-once]\n", argv[0]);
        return 2;
    }
    try {
        const auto soundPath = writeSoundFile(argv[1]);
        auto oscillator = TWOscillator::make();
        auto player = TWAudioPlayer::make(std::make_shared<TWAudioFile>(soundPath), /*looping=*/true);
        auto mixer = TWMixer::make({oscillator, player});
        TWManager::setOutput(mixer);
        // Made after the framework's state, so destroyed before it: the slow one first, then the
        // table, which goes before the slow one's destruction.
        static const SlowToDestroy slow;
        const auto& table = sineTable();
        auto tableReader = platform::SourceNode::make(
            [&table, phase = std::size_t{0}](bool&, const platform::AudioTimeStamp&, std::uint32_t frames,
                                             platform::AudioBufferList& output) mutable -> platform::OSStatus {
                for (std::uint32_t i = 0; i < frames; ++i, ++phase) {
                    for (std::uint32_t c = 0; c < output.numberBuffers; ++c)
                        output.channel(c)[i] = table[phase % table.size()];
                }
                return platform::RenderStatus::NoErr;
            },
            platform::AudioFormat::standard(48000, 1));
        TWManager::engine()->attach(tableReader);
        TWManager::start();
        oscillator->start();
        player->play();

        const auto engine = TWManager::engine();
        const auto device = engine->device();
        if (!engine->isRunning() || !device || device->name().rfind("JACK", 0) != 0) {
            std::fprintf(stderr, "kx_exit_running: the engine does not run on JACK (%s)\n",
                         device ? device->name().c_str() : "no device");
            return 1;
        }

        auto levels = TWAmplitudeTap::make(mixer, 256);
        levels->start();
        oscillator->avAudioUnitOrNode()->installTap(
            0, 512, {}, [](const platform::PCMBuffer&, const platform::AudioTime&) { ++gBuffers; });
        // A tapped node renders every cycle, pulled or not.
        tableReader->installTap(0, 256, {}, [](const platform::PCMBuffer&, const platform::AudioTime&) {});

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(atOnce ? 0 : 5);
        while (!atOnce && (gBuffers.load() < 4 || levels->amplitude() == 0) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!atOnce && (gBuffers.load() < 4 || levels->amplitude() == 0)) {
            std::fprintf(stderr, "kx_exit_running: the taps delivered nothing\n");
            return 1;
        }
        std::printf("running on %s at %.0f Hz\n", device->name().c_str(), device->sampleRate());
        std::fflush(stdout);
        // Left running: the engine, its device, the player, the taps.
        static const auto keptLevels = levels;
        static const auto keptPlayer = player;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kx_exit_running: %s\n", error.what());
        return 1;
    }
    return 0;
}
