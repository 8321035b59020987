#pragma once
// Helpers of the audio-file benchmarks: a stereo noise file written once, a peer program run
// quietly as a process, and this process's temporary folder removed at exit.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Audio/AudioBuffer.hpp"
#include "Platform/Audio/AudioFile.hpp"
#include "Platform/Audio/AudioFormatSettings.hpp"
#include "Platform/Foundation/Paths.hpp"

extern char** environ;

namespace kxbench {

/// `frames` frames of stereo noise (±0.5, seeded) at `rate` in the temporary folder: 16-bit
/// integer WAVE, or 32-bit float interleaved when `floatSamples`.
inline std::filesystem::path writeNoiseWav(const std::string& name, double rate, std::uint32_t frames,
                                           bool floatSamples = false) {
    const std::filesystem::path file = platform::Paths::temporary() / name;
    platform::AudioFormatSettings settings = platform::AudioFormat::standard(rate, 2).settings();
    if (floatSamples) {
        settings.set(platform::kLinearPCMIsNonInterleavedKey, false);
    } else {
        settings.set(platform::kLinearPCMBitDepthKey, std::int64_t{16});
        settings.set(platform::kLinearPCMIsFloatKey, false);
    }
    auto writer = platform::AudioFile::openForWriting(file, settings);
    auto buffer = platform::PCMBuffer::make(writer->processingFormat(), frames);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (std::uint32_t c = 0; c < 2; ++c) {
        for (std::uint32_t j = 0; j < frames; ++j) buffer->floatChannelData()[c][j] = noise(generator);
    }
    buffer->setFrameLength(frames);
    writer->write(*buffer);
    return file;
}

/// Runs the program (args[0], a full path) with its output discarded; true when it exits with 0.
inline bool runQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Removes this process's temporary folder, with the inputs and outputs in it, when destroyed.
struct TemporaryFolderCleanup {
    ~TemporaryFolderCleanup() {
        try {
            std::error_code error;
            std::filesystem::remove_all(platform::Paths::temporary(), error);
        } catch (const std::exception&) {
            // No folder of ours to remove.
        }
    }
};

} // namespace kxbench
