// Standard MIDI files: reading a 10 MB format-1 file of 16 tracks and listing every track's
// events, and the note list of a track of 100,000 notes (recomputed on each access), beside
// python3-mido reading the same file in the same run.
//
// midi_file/read_and_list: TWMIDIFile from the path, then events() of every track.
// midi_file/mido_read: mido.MidiFile on the same path, timed inside Python (interpreter start and
// import left out); skipped when /usr/bin/python3 has no mido.
// note_map/note_list_100k: TWMIDIFileTrackNoteMap::noteList() of a one-track file of 100,000 notes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Platform/MIDI/MIDIServices.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"
#include "Tonewright/Common/MIDI/MIDIFile/TWMIDIFileTrackNoteMap.hpp"
#include "tests/tonewright/midi/MIDIFileBytes.hpp"

namespace {

using kxtest::smf::Bytes;
using kxtest::smf::putVLQ;

void putChunk(Bytes& out, const char* type, const Bytes& body) {
    const auto made = kxtest::smf::chunk(type, body);
    out.insert(out.end(), made.begin(), made.end());
}

/// Notes (on, then off as a running-status velocity 0), controllers and pitch bends on one channel.
Bytes musicTrack(std::size_t targetBytes, int channel, std::size_t notes, std::mt19937& random) {
    Bytes body{0x00, 0xFF, 0x03, 0x05, 'T', 'r', 'a', 'c', 'k'};
    const auto on = static_cast<std::uint8_t>(0x90 | channel);
    std::size_t written = 0;
    while ((notes ? written < notes : body.size() < targetBytes)) {
        const auto note = static_cast<std::uint8_t>(36 + random() % 48);
        putVLQ(body, random() % 60);
        body.insert(body.end(), {on, note, static_cast<std::uint8_t>(1 + random() % 126)});
        putVLQ(body, 30 + random() % 200);
        body.insert(body.end(), {note, 0x00}); // running status
        if (random() % 8 == 0) body.insert(body.end(), {0x00, std::uint8_t(0xB0 | channel), 7, std::uint8_t(random() % 128)});
        if (random() % 16 == 0)
            body.insert(body.end(), {0x10, std::uint8_t(0xE0 | channel), std::uint8_t(random() % 128), 0x40});
        ++written;
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return body;
}

std::string writeFile(const std::string& name, const Bytes& bytes) {
    const auto path = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".mid");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

struct Files {
    std::string big;   // 10 MB, format 1, 16 tracks
    std::string notes; // format 0, one track of 100,000 notes
    Files() {
        platform::MIDISystem::useBackend(platform::MIDIBackendKind::InProcess);
        TWSettings::setEnableLogging(false);
        std::mt19937 random(97);
        Bytes file;
        putChunk(file, "MThd", {0x00, 0x01, 0x00, 0x10, 0x01, 0xE0});
        putChunk(file, "MTrk", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18,
                                0x08, 0x00, 0xFF, 0x2F, 0x00});
        for (int t = 0; t < 15; ++t) putChunk(file, "MTrk", musicTrack(10'000'000 / 15, t, 0, random));
        big = writeFile("kx-bench-10mb", file);
        Bytes one;
        putChunk(one, "MThd", {0x00, 0x00, 0x00, 0x01, 0x01, 0xE0});
        putChunk(one, "MTrk", musicTrack(0, 0, 100'000, random));
        notes = writeFile("kx-bench-100k", one);
    }
    ~Files() {
        std::filesystem::remove(big);
        std::filesystem::remove(notes);
    }
};

const Files& files() {
    static const Files instance;
    return instance;
}

void readAndList(benchmark::State& state) {
    const auto& path = files().big;
    std::size_t events = 0;
    for (auto _ : state) {
        const TWMIDIFile file(path);
        events = 0;
        for (const auto& track : file.tracks()) events += track.events().size();
        benchmark::DoNotOptimize(events);
    }
    state.counters["events"] = static_cast<double>(events);
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(readAndList)->Name("midi_file/read_and_list")->Unit(benchmark::kMillisecond)->Iterations(5);

void midoRead(benchmark::State& state) {
    const std::string script = "/usr/bin/python3 -c 'import sys, time, mido\n"
                               "t = time.perf_counter(); f = mido.MidiFile(sys.argv[1])\n"
                               "n = sum(len(tr) for tr in f.tracks)\n"
                               "print(time.perf_counter() - t, n)' " +
                               files().big + " 2>/dev/null";
    for (auto _ : state) {
        FILE* pipe = ::popen(script.c_str(), "r");
        double seconds = -1;
        long messages = 0;
        if (pipe) {
            if (std::fscanf(pipe, "%lf %ld", &seconds, &messages) != 2) seconds = -1;
            ::pclose(pipe);
        }
        if (seconds < 0) {
            state.SkipWithError("python3-mido is not installed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["messages"] = static_cast<double>(messages);
    }
}
BENCHMARK(midoRead)->Name("midi_file/mido_read")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void noteList(benchmark::State& state) {
    const auto map = TWMIDIFileTrackNoteMap::make(TWMIDIFile(files().notes), 0);
    std::size_t notes = 0;
    for (auto _ : state) {
        notes = map->noteList().size();
        benchmark::DoNotOptimize(notes);
    }
    state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(noteList)->Name("note_map/note_list_100k")->Unit(benchmark::kMillisecond);

} // namespace
