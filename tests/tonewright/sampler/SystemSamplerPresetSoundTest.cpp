// A sampler preset's own envelope, filter, LFO and connections, played by the system sampler,
// against the same sound written as a SoundFont and rendered by the fluidsynth program: the
// envelope's level over time, the filter's spectrum, the vibrato's depth and rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/Foundation/Log.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/sampler/SystemSamplerRender.hpp"
#include "tests/tonewright/sampler/TempFolder.hpp"

namespace system_sampler_preset_sound_test {

using Dictionary = platform::PropertyList::Dictionary;
using Array = platform::PropertyList::Array;

constexpr double kRate = 48000;
constexpr std::size_t kHeld = 48000;   // the note is held for a second
constexpr std::size_t kFrames = 96000; // and heard for a second after
constexpr std::size_t kLatency = 64;   // the unit's

// SoundFont generators (SoundFont 2.04, section 8.1.2).
enum Generator : std::uint16_t {
    kFilterFc = 8,
    kFilterQ = 9,
    kVibLfoToPitch = 6,
    kVibLfoDelay = 23,
    kVibLfoFreq = 24,
    kVolEnvDelay = 33,
    kVolEnvAttack = 34,
    kVolEnvHold = 35,
    kVolEnvDecay = 36,
    kVolEnvSustain = 37,
    kVolEnvRelease = 38,
    kInstrument = 41,
    kSampleID = 53,
    kSampleModes = 54,
    kOverridingRootKey = 58,
};

/// A SoundFont of one preset, one instrument and one zone playing `samples` (16 bits, looped
/// whole) with the zone's generators.
std::string soundFont(const std::vector<float>& samples, double rate,
                      const std::vector<std::pair<std::uint16_t, std::int16_t>>& generators) {
    const auto le16 = [](std::string& out, std::uint32_t v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    const auto le32 = [&](std::string& out, std::uint32_t v) {
        le16(out, v & 0xFFFF);
        le16(out, v >> 16);
    };
    const auto name = [](std::string& out, const std::string& text) {
        std::string field = text;
        field.resize(20, '\0');
        out += field;
    };
    const auto chunk = [&](const std::string& id, const std::string& body) {
        std::string out = id;
        le32(out, static_cast<std::uint32_t>(body.size()));
        out += body;
        if (body.size() % 2) out += '\0';
        return out;
    };
    const auto list = [&](const std::string& type, const std::string& body) { return chunk("LIST", type + body); };

    std::string version;
    le16(version, 2);
    le16(version, 1);
    const std::string info = list("INFO", chunk("ifil", version) + chunk("isng", std::string("EMU8000\0", 8)) +
                                              chunk("INAM", std::string("test\0\0", 6)));
    std::string pcm;
    for (float x : samples) le16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0))));
    for (int i = 0; i < 46; ++i) le16(pcm, 0);
    const std::string sdta = list("sdta", chunk("smpl", pcm));

    std::string phdr;
    for (int i = 0; i < 2; ++i) {
        name(phdr, i == 0 ? "preset" : "EOP");
        le16(phdr, 0);     // preset
        le16(phdr, 0);     // bank
        le16(phdr, i);     // bag
        le32(phdr, 0);
        le32(phdr, 0);
        le32(phdr, 0);
    }
    std::string pbag, pgen, pmod(10, '\0'), inst, ibag, igen, imod(10, '\0'), shdr;
    le16(pbag, 0), le16(pbag, 0), le16(pbag, 1), le16(pbag, 0);
    le16(pgen, kInstrument), le16(pgen, 0), le16(pgen, 0), le16(pgen, 0);
    name(inst, "instrument"), le16(inst, 0), name(inst, "EOI"), le16(inst, 1);
    le16(ibag, 0), le16(ibag, 0);
    le16(ibag, static_cast<std::uint32_t>(generators.size() + 3)), le16(ibag, 0);
    std::vector<std::pair<std::uint16_t, std::int16_t>> zone = generators;
    zone.emplace_back(kSampleModes, 1);
    zone.emplace_back(kOverridingRootKey, 60);
    zone.emplace_back(kSampleID, 0);
    for (const auto& [generator, amount] : zone) {
        le16(igen, generator);
        le16(igen, static_cast<std::uint16_t>(amount));
    }
    le16(igen, 0), le16(igen, 0);
    const auto frames = static_cast<std::uint32_t>(samples.size());
    name(shdr, "sample");
    le32(shdr, 0), le32(shdr, frames), le32(shdr, 0), le32(shdr, frames);
    le32(shdr, static_cast<std::uint32_t>(rate));
    shdr += static_cast<char>(60), shdr += '\0';
    le16(shdr, 0), le16(shdr, 1);
    name(shdr, "EOS");
    shdr += std::string(26, '\0');
    const std::string pdta = list("pdta", chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", pmod) +
                                              chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                                              chunk("imod", imod) + chunk("igen", igen) + chunk("shdr", shdr));
    return chunk("RIFF", "sfbk" + info + sdta + pdta);
}

/// A format-0 MIDI file at 120 BPM, 480 ticks a beat: key 60 at velocity 127 held for a second,
/// then a controller a second later so that the release is rendered whole.
std::string heldNote() {
    const std::string track = std::string("\x00\x90\x3C\x7F", 4) + std::string("\x87\x40\x80\x3C\x00", 5) +
                              std::string("\x87\x40\xB0\x50\x00", 5) + std::string("\x00\xFF\x2F\x00", 4);
    std::string file = std::string("MThd\0\0\0\6\0\0\0\1\x01\xE0", 14) + "MTrk";
    const auto size = static_cast<std::uint32_t>(track.size());
    for (int shift = 24; shift >= 0; shift -= 8) file += static_cast<char>((size >> shift) & 0xFF);
    return file + track;
}

/// Seconds as timecents, hertz as absolute cents: the SoundFont's units, from its standard.
std::int16_t timecents(double seconds) { return static_cast<std::int16_t>(std::lround(1200 * std::log2(seconds))); }
std::int16_t absoluteCents(double hertz) {
    return static_cast<std::int16_t>(std::lround(1200 * std::log2(hertz / 8.176)));
}

/// The level in decibels of 10 ms windows.
std::vector<double> levels(const std::vector<float>& samples) {
    std::vector<double> out;
    for (std::size_t i = 0; i + 480 <= samples.size(); i += 480)
        out.push_back(kxtest::decibels(std::max(samplertest::rms(samples, i, 480), 1e-9)));
    return out;
}

/// Frequencies of a sine, one per period, from its rising zero crossings (interpolated).
std::vector<double> periodFrequencies(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    std::vector<double> crossings, out;
    for (std::size_t i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            crossings.push_back(static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
    for (std::size_t i = 1; i < crossings.size(); ++i) out.push_back(kRate / (crossings[i] - crossings[i - 1]));
    return out;
}

class SystemSamplerPresetSound : public samplertest::TempFolderTest {
protected:
    /// The fluidsynth program's render of `samples` with the zone's generators.
    std::vector<float> fluidsynthProgram(const std::vector<float>& samples,
                                         const std::vector<std::pair<std::uint16_t, std::int16_t>>& generators) {
        const auto bank = folder_ / "zone.sf2";
        const auto midi = folder_ / "note.mid";
        const auto wav = folder_ / "peer.wav";
        std::ofstream(bank, std::ios::binary) << soundFont(samples, kRate, generators);
        std::ofstream(midi, std::ios::binary) << heldNote();
        const auto result = kxtest::runProgram({"fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "1", "-r",
                                                "48000", "-O", "float", "-F", wav.string(), bank.string(),
                                                midi.string()},
                                               60);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        double rate = 0;
        auto channels = kxtest::readChannels(wav, rate);
        EXPECT_EQ(rate, kRate);
        if (channels.empty()) return {};
        // The program's file player sounds the note a little after the file's first tick: its
        // render is read from its first sound, as the unit's is from its latency.
        auto& peer = channels[0];
        const auto first = std::find_if(peer.begin(), peer.end(), [](float x) { return std::fabs(x) > 1e-6F; });
        peer.erase(peer.begin(), first);
        peer.resize(kFrames, 0.0F);
        return peer;
    }

    /// The unit's render of `samples` as a preset layer: key 60 held for a second from frame 0,
    /// read from the latency on.
    std::vector<float> ours(const std::vector<float>& samples, const Dictionary& layer) {
        const auto file = folder_ / "zone.wav";
        EXPECT_TRUE(kxtest::writeWav(file, {samples}, kRate, 32));
        Dictionary withZone = layer;
        withZone["Zones"] = Array{Dictionary{{"ID", 0}, {"enabled", true}, {"loop enabled", true},
                                             {"root key", 60}, {"min key", 0}, {"max key", 127},
                                             {"waveform", 268435457}}};
        const Dictionary preset{{"Instrument", Dictionary{{"Layers", Array{withZone}}, {"name", "test"}}},
                                {"file-references", Dictionary{{"Sample:268435457", file.string()}}}};
        auto unit =
            platform::AudioUnit::make<platform::SystemSamplerUnit>(platform::SystemSamplerUnit::kDescription, 0);
        unit->loadPreset(preset);
        samplertest::SystemSamplerRenderer renderer(*unit, kRate);
        renderer.send(0x90, 60, 127);
        auto held = renderer.render(kHeld);
        renderer.send(0x80, 60, 0);
        auto after = renderer.render(kFrames - kHeld + kLatency);
        std::vector<float> out(held[0].begin() + kLatency, held[0].end());
        out.insert(out.end(), after[0].begin(), after[0].end());
        return out;
    }
};

Dictionary envelope(double attack, double decay, double sustain, double release) {
    Array stages;
    const double times[] = {0, attack, 0, decay, 0, release, 0.005};
    for (int stage = 0; stage < 7; ++stage) {
        if (stage == 4)
            stages.push_back(Dictionary{{"level", sustain}, {"stage", 4}});
        else
            stages.push_back(Dictionary{{"curve", stage == 1 ? 22 : 20}, {"stage", stage}, {"time", times[stage]}});
    }
    return Dictionary{{"ID", 0}, {"Stages", stages}, {"enabled", true}};
}

TEST_F(SystemSamplerPresetSound, EnvelopeAndFilterSoundAsTheirSoundFontInFluidsynth) {
    // A band-limited sawtooth of 187.5 Hz (256 frames a period), 188 whole periods.
    std::vector<float> saw(256 * 188);
    for (std::size_t i = 0; i < saw.size(); ++i) {
        double x = 0;
        for (int k = 1; k * 187.5 < 20000; ++k)
            x += std::sin(2 * std::numbers::pi * k * static_cast<double>(i) / 256) / k;
        saw[i] = static_cast<float>(0.4 * x);
    }
    const Dictionary layer{{"Envelopes", Array{envelope(0.1, 0.3, 0.25, 0.4)}},
                           {"Filters", Dictionary{{"ID", 0}, {"cutoff", 1500.0}, {"enabled", true},
                                                  {"resonance", 6.0}, {"type", 40}}}};
    const auto heard = ours(saw, layer);
    const auto peer = fluidsynthProgram(saw, {{kVolEnvDelay, -12000},
                                              {kVolEnvAttack, timecents(0.1)},
                                              {kVolEnvHold, -12000},
                                              {kVolEnvDecay, timecents(0.3)},
                                              // 0.25, 12.04 dB down: FluidSynth plays 1000 as 96 dB
                                              {kVolEnvSustain, static_cast<std::int16_t>(std::lround(
                                                                   -200 * std::log10(0.25) / 0.96))},
                                              {kVolEnvRelease, timecents(0.4)},
                                              {kFilterFc, absoluteCents(1500)},
                                              {kFilterQ, 60}});
    ASSERT_EQ(peer.size(), heard.size());

    // The level over time, in 10 ms windows, where the peer is above -70 dB.
    const auto ourLevels = levels(heard), peerLevels = levels(peer);
    for (std::size_t w = 1; w < ourLevels.size(); ++w) {
        if (peerLevels[w] < -70) continue;
        EXPECT_NEAR(ourLevels[w], peerLevels[w], 1.0) << "at " << w * 10 << " ms";
    }
    // The envelope as the preset gives it: the loudest at the attack's end, the sustain a quarter
    // of the level a sustain of 1 holds, and after the note-off a fall of 96 dB in 0.4 s.
    const auto peak = std::max_element(ourLevels.begin(), ourLevels.begin() + 50) - ourLevels.begin();
    EXPECT_NEAR(static_cast<double>(peak) * 10, 100, 10) << "ms";
    const auto full = ours(saw, Dictionary{{"Envelopes", Array{envelope(0.1, 0.3, 1.0, 0.4)}},
                                           {"Filters", layer.at("Filters")}});
    EXPECT_NEAR(kxtest::decibels(samplertest::rms(heard, 43008, 4608), samplertest::rms(full, 43008, 4608)),
                20 * std::log10(0.25), 0.3);
    EXPECT_NEAR((ourLevels[103] - ourLevels[113]) / 0.1, 96 / 0.4, 96 / 0.4 * 0.1) << "dB a second";

    // The filter: harmonics above the cutoff as the peer's, far under the unfiltered sound's.
    const auto open = ours(saw, Dictionary{{"Envelopes", Array{envelope(0.1, 0.3, 0.25, 0.4)}}});
    for (const int harmonic : {2, 8, 16, 32}) {
        const double f = harmonic * 187.5;
        const auto relative = [&](const std::vector<float>& x) {
            return kxtest::decibels(kxtest::toneAmplitude(x, kRate, f, 43200, 48000) /
                                    kxtest::toneAmplitude(x, kRate, 187.5, 43200, 48000));
        };
        EXPECT_NEAR(relative(heard), relative(peer), 1.0) << f << " Hz";
        if (harmonic == 32) {
            EXPECT_LT(relative(heard), relative(open) - 20) << f << " Hz";
        }
    }
}

TEST_F(SystemSamplerPresetSound, AnLFOOnThePitchIsAVibratoAsInFluidsynth) {
    // A sine of 1000 Hz, 48 frames a period.
    std::vector<float> sine(48 * 1000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 48));
    const Dictionary layer{
        {"LFOs", Array{Dictionary{{"ID", 0}, {"delay", 0.0}, {"enabled", true}, {"rate", 5.0}}}},
        {"Connections", Array{Dictionary{{"ID", 0}, {"control", 0}, {"destination", 816840704 + 256},
                                         {"enabled", true}, {"inverse", false}, {"scale", 30.0},
                                         {"source", 268435456}, {"transform", 1}}}}};
    const auto heard = ours(sine, layer);
    const auto peer = fluidsynthProgram(sine, {{kVibLfoFreq, absoluteCents(5)}, {kVibLfoDelay, -12000},
                                               {kVibLfoToPitch, 30}});
    const auto depth = [](const std::vector<double>& frequencies) {
        const auto [low, high] = std::minmax_element(frequencies.begin(), frequencies.end());
        return 1200 * std::log2(*high / *low) / 2;
    };
    const auto ourFrequencies = periodFrequencies(heard, 4800, kHeld);
    const auto peerFrequencies = periodFrequencies(peer, 4800, kHeld);
    EXPECT_NEAR(depth(ourFrequencies), 30, 2) << "cents";
    EXPECT_NEAR(depth(ourFrequencies), depth(peerFrequencies), 1) << "cents";
    // Five swings a second: the pitch rises through 10 cents above 1000 Hz (after falling 10 cents
    // under it) every 0.2 s.
    std::vector<double> rises;
    double time = 4800;
    bool low = false;
    for (const double frequency : ourFrequencies) {
        time += kRate / frequency;
        const double deviation = 1200 * std::log2(frequency / 1000);
        if (deviation < -10) low = true;
        if (low && deviation > 10) {
            rises.push_back(time);
            low = false;
        }
    }
    ASSERT_GE(rises.size(), 3u);
    EXPECT_NEAR((rises.back() - rises.front()) / static_cast<double>(rises.size() - 1) / kRate, 0.2, 0.005);
}

TEST_F(SystemSamplerPresetSound, WhatFluidSynthCannotPlayIsLoggedAndLeftOut) {
    const std::vector<float> sine(4800, 0.25F);
    const Dictionary layer{
        {"Filters", Dictionary{{"ID", 0}, {"cutoff", 1500.0}, {"enabled", true}, {"resonance", 0.0}, {"type", 41}}},
        {"LFOs", Array{Dictionary{{"ID", 0}, {"enabled", true}, {"rate", 4.0}, {"waveform", 3}}}},
        {"Connections", Array{Dictionary{{"ID", 0}, {"control", 0}, {"destination", 999}, {"enabled", true},
                                         {"inverse", false}, {"scale", 10.0}, {"source", 7}, {"transform", 1}},
                              Dictionary{{"ID", 1}, {"control", 0}, {"destination", 816840704}, {"enabled", true},
                                         {"inverse", false}, {"scale", 10.0}, {"source", 268435456},
                                         {"transform", 1}},
                              // A depth from outside far past any pitch.
                              Dictionary{{"ID", 2}, {"control", 0}, {"destination", 816840704}, {"enabled", true},
                                         {"inverse", false}, {"scale", 1e30}, {"source", 301},
                                         {"transform", 1}}}}};
    const platform::LogCapture capture;
    std::vector<float> played;
    EXPECT_NO_THROW(played = ours(sine, layer));
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_TRUE(capture.contains("a filter of type 41"));
    EXPECT_TRUE(capture.contains("waveform 3"));
    EXPECT_TRUE(capture.contains("the connection from 7 to 999"));

    // Numbers that are not finite refuse the preset.
    auto unit = platform::AudioUnit::make<platform::SystemSamplerUnit>(platform::SystemSamplerUnit::kDescription, 0);
    const Dictionary hostile{
        {"Instrument",
         Dictionary{{"Layers", Array{Dictionary{{"Envelopes", Array{envelope(std::nan(""), 0.1, 1e30, 0.1)}}}}}}},
        {"file-references", Dictionary{}}};
    EXPECT_THROW(unit->loadPreset(hostile), platform::Error);
}

} // namespace system_sampler_preset_sound_test
