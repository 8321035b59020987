// Makes the sound sets that the sound table lists, into a resources folder: the oscillator waves
// and the noise (computed), and every sampled set, rendered note by note from a General MIDI
// sound font through FluidSynth (reverb and chorus off) as its recipe says, tuned, levelled and
// looped.
//
// Usage: kx_make_soundsets <sound table> <recipes> <sound font> <resources folder>
// Writes <resources>/Sounds/OSC/… and <resources>/Sounds/Sampler Instruments/…, and prints what
// it made and the CPU time it took.

#include <fluidsynth.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/soundsets/OscillatorWaves.hpp"
#include "tools/soundsets/SampleShaping.hpp"
#include "tools/soundsets/ZoneChoice.hpp"

namespace fs = std::filesystem;
using namespace soundsets;

namespace {

enum class Kind { sustain, decay, noise, noiseDecay, drums };

struct Recipe {
    int bank = 0;
    int program = 0;
    int lowKey = 0;
    int highKey = 127;
    Kind kind = Kind::decay;
    double seconds = 1;
};

struct SetJob {
    std::string path;  // the table's path column
    std::string name;
    fs::path folder;   // where the map goes
    enum { waves, noise, sampled } what = sampled;
    Recipe recipe;
};

struct Totals {
    std::mutex mutex;
    std::size_t samples = 0;
    std::uintmax_t bytes = 0;
    double worstCents = 0;
    std::string worstSet;
    std::vector<std::string> untuned;
    std::vector<std::pair<std::pair<std::string, int>, std::string>> replaced;  // by set and key
};

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + separator.size();
    }
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, Recipe> readRecipes(const fs::path& path) {
    std::map<std::string, Recipe> recipes;
    for (std::string line : split(readFile(path), "\n")) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        const std::vector<std::string> c = split(line, "\t");
        if (c.size() < 7) throw std::runtime_error("a recipe needs seven columns: " + line);
        Recipe r;
        r.bank = std::stoi(c[1]);
        r.program = std::stoi(c[2]);
        r.lowKey = std::stoi(c[3]);
        r.highKey = std::stoi(c[4]);
        const std::map<std::string, Kind> kinds{{"sustain", Kind::sustain},
                                                {"decay", Kind::decay},
                                                {"noise", Kind::noise},
                                                {"noise-decay", Kind::noiseDecay},
                                                {"drums", Kind::drums}};
        if (!kinds.contains(c[5])) throw std::runtime_error("unknown kind in: " + line);
        r.kind = kinds.at(c[5]);
        r.seconds = std::stod(c[6]);
        if (r.lowKey < 0 || r.highKey > 127 || r.lowKey > r.highKey || !(r.seconds > 0.2 && r.seconds < 10))
            throw std::runtime_error("a recipe out of range: " + line);
        recipes[c[0]] = r;
    }
    return recipes;
}

double keyFrequency(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

std::string keyName(int key) {
    char text[16];
    std::snprintf(text, sizeof text, "k%03d.wav", key);
    return text;
}

/// One FluidSynth instance with the sound font, rendering single notes.
class FontRenderer {
public:
    explicit FontRenderer(const std::string& font) {
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", kSampleRate);
        fluid_settings_setint(settings_, "synth.reverb.active", 0);
        fluid_settings_setint(settings_, "synth.chorus.active", 0);
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        fluid_settings_setnum(settings_, "synth.gain", 1.0);
        synth_ = new_fluid_synth(settings_);
        if (!synth_) throw std::runtime_error("FluidSynth could not start");
        font_ = fluid_synth_sfload(synth_, font.c_str(), 0);
        if (font_ == FLUID_FAILED) throw std::runtime_error("cannot load the sound font " + font);
    }
    ~FontRenderer() {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    FontRenderer(const FontRenderer&) = delete;
    FontRenderer& operator=(const FontRenderer&) = delete;

    void select(int bank, int program) {
        channel_ = bank == 128 ? 9 : 0;
        if (fluid_synth_program_select(synth_, channel_, font_, bank, program) != FLUID_OK)
            throw std::runtime_error("the sound font has no preset " + std::to_string(bank) + ":" + std::to_string(program));
        fluid_synth_set_interp_method(synth_, channel_, FLUID_INTERP_HIGHEST);
    }

    /// The key held for `hold` seconds of `total`, mono; its pitch moved by `cents`.
    Samples play(int key, double hold, double total, double cents) {
        // FluidSynth renders blocks of a fixed size and hands out what a call leaves of one at
        // the start of the next: every note is rendered in whole blocks, so that none of it
        // reaches the next note's take.
        const auto blockFrames = static_cast<std::size_t>(fluid_synth_get_internal_bufsize(synth_));
        fluid_synth_all_sounds_off(synth_, channel_);
        double pitch[128];
        for (int k = 0; k < 128; ++k) pitch[k] = 100.0 * k;
        pitch[key] += cents;
        fluid_synth_activate_key_tuning(synth_, 0, 0, "kx", pitch, 0);
        fluid_synth_activate_tuning(synth_, channel_, 0, 0, 0);
        const auto frames = static_cast<std::size_t>(total * kSampleRate);
        const std::size_t rendered = (frames + blockFrames - 1) / blockFrames * blockFrames;
        const auto holdFrames = static_cast<std::size_t>(hold * kSampleRate);
        Samples out(rendered);
        std::vector<float> left(512), right(512);
        fluid_synth_noteon(synth_, channel_, key, 100);
        bool held = true;
        for (std::size_t at = 0; at < rendered;) {
            if (held && at >= holdFrames) {
                fluid_synth_noteoff(synth_, channel_, key);
                held = false;
            }
            std::size_t block = std::min<std::size_t>(512, rendered - at);
            if (held) block = std::min(block, holdFrames - at);
            fluid_synth_write_float(synth_, static_cast<int>(block), left.data(), 0, 1, right.data(), 0, 1);
            for (std::size_t i = 0; i < block; ++i) out[at + i] = 0.5f * (left[i] + right[i]);
            at += block;
        }
        if (held) fluid_synth_noteoff(synth_, channel_, key);
        out.resize(frames);
        return out;
    }

private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    int font_ = FLUID_FAILED;
    int channel_ = 0;
};

/// A zone every four keys over the playable range (chooseTakes makes the outer ones reach the
/// keyboard's ends).
std::vector<Zone> zonesOf(const Recipe& r) {
    std::vector<Zone> zones;
    for (int a = r.lowKey; a <= r.highKey; a += 4) zones.push_back({a, std::min(a + 3, r.highKey), std::min(a + 1, r.highKey)});
    return zones;
}

std::string region(int low, int high, int root, const std::optional<Loop>& loop, const std::string& sample,
                   int lowVelocity = 0, int highVelocity = 127) {
    std::ostringstream line;
    line << "<region> lokey=" << low << " hikey=" << high << " pitch_keycenter=" << root << " lovel=" << lowVelocity
         << " hivel=" << highVelocity;
    if (loop)
        line << " loop_mode=loop_continuous loop_start=" << loop->start << " loop_end=" << loop->end;
    else
        line << " loop_mode=no_loop loop_start=0 loop_end=0";
    line << " sample=" << sample << "\n";
    return line.str();
}

void record(Totals& totals, const fs::path& file) {
    std::lock_guard lock(totals.mutex);
    ++totals.samples;
    totals.bytes += fs::file_size(file);
}

fs::path freshFolder(const fs::path& mapFolder, const std::string& stem) {
    const fs::path folder = mapFolder / stem;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

/// The pitched and unpitched sets: a zone every four keys, each tuned as the sampler plays it,
/// all at one level.
std::string makePitchedSet(FontRenderer& font, const SetJob& job, Totals& totals) {
    const Recipe& r = job.recipe;
    const bool pitched = r.kind == Kind::sustain || r.kind == Kind::decay;
    const bool loops = r.kind == Kind::sustain || r.kind == Kind::noise;
    font.select(r.bank, r.program);
    const double span = std::max(1, r.highKey - r.lowKey);
    // What is measured: the note as the sampler plays it for 1.4 s, from 0.05 s on.
    const auto heard = static_cast<std::size_t>(1.4 * kSampleRate);
    const auto from = static_cast<std::size_t>(0.05 * kSampleRate);
    const auto render = [&](int key, double seconds, double cents) {
        Take take{font.play(key, seconds + 0.05, seconds + 0.05, cents), std::nullopt};
        const float p = peak(take.x);
        if (p < kSilentPeak) return take;
        take.x.erase(take.x.begin(), take.x.begin() + static_cast<std::ptrdiff_t>(onsetFrame(take.x, 1e-3f * p)));
        if (loops) {
            take.loop = makeLoop(take.x, 0.4, kSampleRate / keyFrequency(key), !pitched);
        } else {
            trimTail(take.x, 2e-4f * p, 64);
            fadeOut(take.x, std::min<std::size_t>(take.x.size() / 6, static_cast<std::size_t>(0.3 * kSampleRate)));
        }
        return take;
    };
    // What tuning left of each key made (1e9: not measured) and the keys without a steady pitch.
    std::map<int, double> tuning;
    std::set<int> untuned;
    const auto make = [&](int key) {
        const double seconds = loops ? r.seconds : r.seconds * (1.0 - 0.6 * (key - r.lowKey) / span);
        // Made, measured and made again with the key retuned by what was measured; the take
        // nearest in tune is kept.
        double cents = 0;
        Take best;
        double bestOff = 1e9;
        for (int pass = 0; pass < 4; ++pass) {
            Take take = render(key, seconds, cents);
            if (peak(take.x) < kSilentPeak || !pitched) {
                best = std::move(take);
                break;
            }
            const Samples x = playback(take.x, take.loop, heard);
            const auto f = measureFrequency(x, from, heard - from, keyFrequency(key));
            const double off = f ? 1200.0 * std::log2(*f / keyFrequency(key)) : 1e9;
            // No partial near the key's pitch, or one far off (a detuned layer's): left as the
            // font tunes it.
            if (pass == 0 && std::fabs(off) > 30) {
                untuned.insert(key);
                best = std::move(take);
                break;
            }
            if (std::fabs(off) < std::fabs(bestOff)) {
                bestOff = off;
                best = std::move(take);
            }
            if (std::fabs(off) < 0.5 || !f) break;
            cents -= off;
        }
        tuning[key] = bestOff;
        return best;
    };
    std::vector<Replacement> replacements;
    std::vector<ZoneTake> zones = chooseTakes(job.name, zonesOf(r), make, replacements);
    {
        std::lock_guard lock(totals.mutex);
        for (const ZoneTake& zone : zones) {
            const int key = zone.zone.root;
            if (untuned.contains(key)) totals.untuned.push_back(job.name + " key " + std::to_string(key));
            const double off = tuning.at(key);
            if (off < 1e9 && std::fabs(off) > std::fabs(totals.worstCents)) {
                totals.worstCents = off;
                totals.worstSet = job.name + " key " + std::to_string(key);
            }
        }
        for (const Replacement& replaced : replacements)
            totals.replaced.push_back({{job.name, replaced.key},
                                       job.name + " key " + std::to_string(replaced.key) + " " + replaced.why + ": " +
                                           (replaced.taken ? "key " + std::to_string(*replaced.taken) + " taken"
                                                           : "played by its neighbour")});
    }

    // One level for the whole set (the RMS of the first half second as played), as high as the
    // take with the largest crest leaves room for.
    const auto window = static_cast<std::size_t>(0.5 * kSampleRate);
    std::vector<double> levels;
    double level = 0.1;
    for (const ZoneTake& zone : zones) {
        levels.push_back(rms(playback(zone.take.x, zone.take.loop, window), 0, window));
        level = std::min(level, 0.98 * levels.back() / peak(zone.take.x));
    }

    std::string map = "// " + job.name + "\n// kind=" + (pitched ? "pitched" : "unpitched") + "\n";
    const std::string stem = fs::path(job.path).stem().string();
    const fs::path folder = freshFolder(job.folder, stem);
    for (std::size_t i = 0; i < zones.size(); ++i) {
        Take& take = zones[i].take;
        const Zone& z = zones[i].zone;
        const double gain = level / levels[i];
        for (float& v : take.x) v = static_cast<float>(v * gain);
        const fs::path file = folder / keyName(z.root);
        writeWav(file, take.x);
        record(totals, file);
        map += region(z.low, z.high, z.root, take.loop, stem + "/" + keyName(z.root));
    }
    return map;
}

/// A drum kit: one sample per sounding key, played once, the kit's balance kept.
std::string makeDrumSet(FontRenderer& font, const SetJob& job, Totals& totals) {
    const Recipe& r = job.recipe;
    font.select(r.bank, r.program);
    std::vector<std::pair<int, Samples>> hits;
    float loudest = 0;
    for (int key = r.lowKey; key <= r.highKey; ++key) {
        Samples x = font.play(key, 0.2, r.seconds, 0);
        const float p = peak(x);
        if (p < 1e-4f) continue;
        x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(onsetFrame(x, 1e-3f * p)));
        loudest = std::max(loudest, p);
        hits.emplace_back(key, std::move(x));
    }
    if (hits.empty()) throw std::runtime_error(job.name + ": the kit is silent");
    std::string map = "// " + job.name + "\n// kind=drums\n";
    const std::string stem = fs::path(job.path).stem().string();
    const fs::path folder = freshFolder(job.folder, stem);
    for (auto& [key, x] : hits) {
        for (float& v : x) v *= 0.9f / loudest;
        trimTail(x, 2e-4f, 64);
        fadeOut(x, std::min<std::size_t>(x.size() / 8, 2048));
        const fs::path file = folder / keyName(key);
        writeWav(file, x);
        record(totals, file);
        map += region(key, key, key, std::nullopt, stem + "/" + keyName(key));
    }
    return map;
}

/// The oscillator waves: per zone of four keys one band-limited single-cycle table of each wave,
/// chosen by velocity (the oscillator samplers play with velocity = the wave's width: 1 sine,
/// 10 triangle, 20 square, 30 saw, 127 pulse).
std::string makeWaves(const SetJob& job, Totals& totals) {
    struct Range {
        Wave wave;
        int low, high;
    };
    constexpr Range ranges[] = {{Wave::sine, 0, 5},
                                {Wave::triangle, 6, 15},
                                {Wave::square, 16, 25},
                                {Wave::saw, 26, 78},
                                {Wave::pulse, 79, 127}};
    std::string map = "// " + job.name + ": sine, triangle, square, saw and quarter pulse by velocity\n// kind=pitched\n";
    const std::string stem = fs::path(job.path).stem().string();
    const fs::path folder = freshFolder(job.folder, stem);
    for (int low = 0; low < 128; low += 4) {
        const int root = low + 1;
        // Partials up to 19 kHz at the zone's top key bent up a whole tone.
        // Up to 4 times the rate where a cycle is short: the sampler reads between frames
        // linearly, and the images that leaves of the highest partials fall far above hearing.
        const int oversampling = std::clamp(static_cast<int>(8192 / (kSampleRate / keyFrequency(root))), 1, 4);
        const double rate = oversampling * kSampleRate;
        const auto tables = makeWaveTables(keyFrequency(root), rate, 19000.0 / keyFrequency(low + 3 + 2));
        for (const Range& range : ranges) {
            const Samples& x = tables[static_cast<std::size_t>(range.wave)];
            char name[32];
            std::snprintf(name, sizeof name, "%s%03d.wav", waveName(range.wave), root);
            writeWav(folder / name, x, static_cast<int>(rate));
            record(totals, folder / name);
            map += region(low, low + 3, root, Loop{0, x.size() - 1}, stem + "/" + name, range.low, range.high);
        }
    }
    return map;
}

/// White noise, three seconds of it looped whole (its frames are independent, so the loop has no seam).
std::string makeNoise(const SetJob& job, Totals& totals) {
    const std::string stem = fs::path(job.path).stem().string();
    const fs::path folder = freshFolder(job.folder, stem);
    Samples x(static_cast<std::size_t>(3 * kSampleRate));
    std::uint32_t state = 0x9E3779B9u;
    for (float& v : x) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        v = static_cast<float>((double(state) / 4294967295.0 * 2.0 - 1.0) * 0.35);
    }
    writeWav(folder / "noise.wav", x);
    record(totals, folder / "noise.wav");
    return "// " + job.name + "\n// kind=unpitched\n" + region(0, 127, 60, Loop{0, x.size() - 1}, stem + "/noise.wav");
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void quiet(int, const char*, void*) {}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: kx_make_soundsets <sound table> <recipes> <sound font> <resources folder>\n");
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    try {
        fluid_set_log_function(FLUID_WARN, quiet, nullptr);
        fluid_set_log_function(FLUID_INFO, quiet, nullptr);
        fluid_set_log_function(FLUID_DBG, quiet, nullptr);
        const std::map<std::string, Recipe> recipes = readRecipes(argv[2]);
        const fs::path resources = argv[4];
        const fs::path oscFolder = resources / "Sounds" / "OSC";
        const fs::path instrumentFolder = resources / "Sounds" / "Sampler Instruments";
        fs::create_directories(oscFolder);
        fs::create_directories(instrumentFolder);

        std::vector<SetJob> jobs;
        const std::vector<std::string> rows = split(readFile(argv[1]), "\r\n");
        for (std::size_t i = 1; i < rows.size(); ++i) {
            const std::vector<std::string> c = split(rows[i], "\t");
            if (c.size() < 4) continue;
            SetJob job{.path = c[1], .name = c[2], .folder = c[3] == "OSC" ? oscFolder : instrumentFolder};
            if (c[0] == "256") {
                job.what = SetJob::waves;
            } else if (c[0] == "257") {
                job.what = SetJob::noise;
            } else {
                const auto found = recipes.find(c[1]);
                if (found == recipes.end()) throw std::runtime_error("no recipe for " + c[1]);
                job.recipe = found->second;
            }
            jobs.push_back(std::move(job));
        }

        Totals totals;
        std::atomic<std::size_t> next{0};
        std::mutex failureMutex;
        std::string failure;
        const char* jobsText = std::getenv("KX_SOUNDSETS_JOBS");
        unsigned threads = jobsText ? static_cast<unsigned>(std::atoi(jobsText)) : std::thread::hardware_concurrency();
        threads = std::clamp(threads, 1u, 8u);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < jobs.size(); i = next++) {
                    const SetJob& job = jobs[i];
                    try {
                        std::string map;
                        if (job.what == SetJob::waves) {
                            map = makeWaves(job, totals);
                        } else if (job.what == SetJob::noise) {
                            map = makeNoise(job, totals);
                        } else {
                            // A synthesizer of its own per set: what one renders depends on what
                            // it rendered before (its internal block position), so a set shared
                            // a thread's history would differ from run to run.
                            FontRenderer font(argv[3]);
                            map = job.recipe.kind == Kind::drums ? makeDrumSet(font, job, totals)
                                                                 : makePitchedSet(font, job, totals);
                        }
                        writeText(job.folder / job.path, map);
                    } catch (const std::exception& error) {
                        std::lock_guard lock(failureMutex);
                        if (failure.empty()) failure = job.path + ": " + error.what();
                        next = jobs.size();
                    }
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        if (!failure.empty()) throw std::runtime_error(failure);

        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("kx_make_soundsets: %zu sets, %zu samples, %.1f MB in %.1f s (CPU %.1f s, %u threads); "
                    "tuning within %.2f cents (%s)\n",
                    jobs.size(), totals.samples, double(totals.bytes) / 1e6, wall, cpuSeconds(), threads,
                    std::fabs(totals.worstCents), totals.worstSet.c_str());
        if (!totals.replaced.empty()) {
            std::sort(totals.replaced.begin(), totals.replaced.end());
            std::string keys;
            for (const auto& [order, key] : totals.replaced) keys += (keys.empty() ? "" : ", ") + key;
            std::printf("kx_make_soundsets: zones whose key gave no good take: %s\n", keys.c_str());
        }
        if (!totals.untuned.empty()) {
            std::string keys;
            for (const std::string& key : totals.untuned) keys += (keys.empty() ? "" : ", ") + key;
            std::printf("kx_make_soundsets: no steady pitch to tune by (left as rendered): %s\n", keys.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kx_make_soundsets: %s\n", error.what());
        return 1;
    }
    return 0;
}
