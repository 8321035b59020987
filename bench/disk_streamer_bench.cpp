// Eight disk streamers at rate 1.5 from files dropped from the page cache, rendered in 256-frame
// cycles at 48 kHz paced to real time for 60 s: the worst and 99th-percentile cycle time of all
// eight, and the cycles each played short because its reader fell behind. No peer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Native/Units/TWDiskStreamerAudioUnit.hpp"

namespace {

// coldFile writes one WAV of noise per streamer, and the benchmark loads and starts a unit on each
// before the first timed cycle. Every cycle asks the units in turn for one block, times the whole
// round, then sleeps until a deadline on the monotonic clock. The underrun counts are read from
// the units' kernels after the loop and before teardown, and the files are removed last.
constexpr std::uint32_t kBlock = 256;
constexpr std::uint32_t kRate = 48000;
constexpr int kStreamers = 8;
constexpr double kSeconds = 60;
constexpr double kPlayRate = 1.5;

// Appends the low bytes of v, least significant first, as RIFF size and format fields need
// whatever the host's byte order: 48000 (0xBB80) in four bytes becomes 80 BB 00 00.
void put(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

/// A 16-bit stereo WAV file long enough for the run, written, synced and dropped from the cache.
std::filesystem::path coldFile(int index) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kx-bench-stream-" + std::to_string(::getpid()) + "-" + std::to_string(index) + ".wav");
    // A minute at rate 1.5 consumes 90 s of source, or 4,320,000 frames; the extra second makes
    // 4,368,000, so the run ends before the file does. At 4 bytes a frame that is 17,472,000
    // bytes, well within the header's 32-bit size fields.
    const auto frames = static_cast<std::uint32_t>(kSeconds * kPlayRate * kRate) + kRate;
    const std::uint32_t bytes = frames * 4;
    std::string header = "RIFF";
    put(header, 36 + bytes, 4);
    header += "WAVEfmt ";
    put(header, 16, 4);
    put(header, 1, 2);
    put(header, 2, 2);
    put(header, kRate, 4);
    put(header, kRate * 4, 4);
    put(header, 4, 2);
    put(header, 16, 2);
    header += "data";
    put(header, bytes, 4);
    std::ofstream out(path, std::ios::binary);
    out << header;
    std::vector<std::int16_t> chunk(2 * 65536);
    std::uint32_t seed = 1234567U + static_cast<std::uint32_t>(index);
    for (std::uint32_t done = 0; done < frames;) {
        // The length is not a multiple of the chunk: 66 full chunks are followed by one of 42,624
        // frames.
        const std::uint32_t n = std::min<std::uint32_t>(65536, frames - done);
        for (std::uint32_t i = 0; i < 2 * n; ++i) {
            seed = seed * 1664525U + 1013904223U;
            chunk[i] = static_cast<std::int16_t>(seed >> 16);
        }
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(n * 4));
        done += n;
    }
    out.close();
    // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so the data has to reach the disk
    // before the advice is given.
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return path;
}

void BM_DiskStreamersPaced(benchmark::State& state) {
    TWSettings::setAudioFormat(platform::AudioFormat::standard(kRate, 2));
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < kStreamers; ++i) paths.push_back(coldFile(i));
    std::vector<std::shared_ptr<TWDiskStreamerAudioUnit>> units;
    for (int i = 0; i < kStreamers; ++i) {
        auto unit = platform::AudioUnit::make<TWDiskStreamerAudioUnit>(platform::ComponentDescription{}, 0);
        unit->setMaximumFramesToRender(kBlock);
        unit->allocateRenderResources();
        unit->loadFile(paths[static_cast<std::size_t>(i)].string());
        unit->setEndPoint(1e9F);
        unit->setRate(kPlayRate);
        unit->start();
        units.push_back(unit);
    }
    std::vector<float> left(kBlock);
    std::vector<float> right(kBlock);
    const auto cycles = static_cast<std::size_t>(kSeconds * kRate / kBlock);
    std::vector<double> times;
    times.reserve(cycles);
    for (auto _ : state) {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        // Truncates to 5,333,333 ns; the lost third of a nanosecond adds up to under 4 µs over the
        // 11,250 cycles.
        const long period = static_cast<long>(1e9 * kBlock / kRate);
        for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
            const auto begin = std::chrono::steady_clock::now();
            for (auto& unit : units) {
                platform::AudioBufferList list;
                list.numberBuffers = 2;
                list.buffers[0] = {1, kBlock * 4, left.data()};
                list.buffers[1] = {1, kBlock * 4, right.data()};
                platform::RenderActionFlags flags = 0;
                platform::AudioTimeStamp stamp;
                unit->render(flags, stamp, kBlock, 0, list, {});
            }
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin).count());
            // Stepping from the previous deadline rather than from the current time keeps render
            // time and late wake-ups from accumulating. After an overrun the sleep returns at once
            // until the schedule is caught up. The carry below keeps tv_nsec under one second, as
            // clock_nanosleep requires.
            deadline.tv_nsec += period;
            while (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_nsec -= 1000000000L;
                ++deadline.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        }
    }
    std::uint64_t underruns = 0;
    for (auto& unit : units) underruns += unit->kernel().underruns();
    // The worst time is now last and the percentile is a plain index: 11,250 times give entry
    // 11,137.
    std::sort(times.begin(), times.end());
    state.counters["worst_us"] = times.back();
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["budget_us"] = 1e6 * kBlock / kRate;
    state.counters["underrun_cycles"] = static_cast<double>(underruns);
    state.counters["cycles"] = static_cast<double>(cycles * kStreamers);
    for (auto& unit : units) unit->deallocateRenderResources();
    units.clear();
    for (const auto& path : paths) std::filesystem::remove(path);
}
// One iteration already lasts a minute, and real time is used because CPU time would leave out the
// sleeps.
BENCHMARK(BM_DiskStreamersPaced)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
