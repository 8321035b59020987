// The system sampler's unit: a sound bank note against FluidSynth alone, gain, pan and tuning in
// the rendered sound, files on keys, and loads that must fail without harming what plays.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/Foundation/Error.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/Spectrum.hpp"
#include "tests/tonewright/sampler/SystemSamplerRender.hpp"
#include "tests/tonewright/sampler/TempFolder.hpp"

namespace system_sampler_test {

using samplertest::cents;
using samplertest::kTimGM6mb;
using samplertest::rms;
using samplertest::SystemSamplerRenderer;

// Drives a sampler unit through load, allocate, note-on, render and deallocate, then judges the
// samples by peak frequency and RMS level. The renderer lives for one render while the unit keeps
// its instrument and settings, so a test can change something and play the same note again.
// Measurements of pitch skip the attack. The file tests first write their input to a temporary
// folder, and a refused load must throw and leave the earlier instrument playable.
constexpr double kRate = samplertest::kSystemSamplerRate;
// About 0.34 s at 48 kHz. With kSkip a render has 21184 frames, which is 41 cycles of 512 and a
// last one of 192, so a short final cycle is exercised too.
constexpr std::size_t kWindow = 16384;
constexpr std::size_t kSkip = 4800; // past the attack

std::shared_ptr<platform::SystemSamplerUnit> makeUnit() {
    return platform::AudioUnit::make<platform::SystemSamplerUnit>(platform::SystemSamplerUnit::kDescription, 0);
}

/// Renders note 69 at velocity 100 of the loaded instrument for kSkip + kWindow frames.
std::vector<std::vector<float>> noteA4(platform::SystemSamplerUnit& unit) {
    // The renderer's destructor deallocates the unit on return, so the caller can change settings
    // or load again before the next note.
    SystemSamplerRenderer renderer(unit);
    renderer.send(0x90, 69, 100);
    auto out = renderer.render(kSkip + kWindow);
    EXPECT_EQ(renderer.status(), 0);
    return out;
}

TEST(SystemSampler, SoundBankNoteSoundsAsFluidSynthAloneRendersIt) {
    auto unit = makeUnit();
    // Program 0 with bank bytes 121 and 0 is the melodic piano, which the FluidSynth peer selects
    // as bank 0, program 0.
    unit->loadSoundBankInstrument(kTimGM6mb, 0, 121, 0);
    const auto ours = noteA4(*unit);
    const auto alone = samplertest::fluidSynthAlone(kTimGM6mb, 0, 69, 100, kSkip + kWindow);
    for (int c = 0; c < 2; ++c) {
        const double ourPitch = kxtest::peakFrequency(ours[c], kSkip, kWindow, kRate);
        const double peerPitch = kxtest::peakFrequency(alone[c], kSkip, kWindow, kRate);
        EXPECT_NEAR(cents(ourPitch, peerPitch), 0.0, 1.0) << "channel " << c;
        // Looser than the peer comparison because a sampled piano need not be tuned exactly to 440
        // Hz; 25 cents still catches a wrong key, which is 100 cents off.
        EXPECT_NEAR(cents(ourPitch, 440.0), 0.0, 25.0) << "channel " << c;
        const double ourLevel = rms(ours[c], kSkip, kWindow), peerLevel = rms(alone[c], kSkip, kWindow);
        // A silent peer would leave the level ratio below without meaning, so the test stops here.
        ASSERT_GT(peerLevel, 1e-3);
        EXPECT_NEAR(kxtest::decibels(ourLevel, peerLevel), 0.0, 0.5) << "channel " << c;
    }
}

TEST(SystemSampler, TuningGainAndPanReachTheRenderedSound) {
    auto unit = makeUnit();
    unit->loadSoundBankInstrument(kTimGM6mb, 0, 121, 0);
    const auto plain = noteA4(*unit);
    // The settings go to the instrument already loaded, after the plain render, so both notes
    // differ in nothing but these three values. 50 cents moves 440 Hz to about 452.9 Hz.
    unit->setGlobalTuning(50);
    unit->setMasterGain(-45);
    unit->setStereoPan(-100);
    const auto moved = noteA4(*unit);
    const double plainPitch = kxtest::peakFrequency(plain[0], kSkip, kWindow, kRate);
    EXPECT_NEAR(cents(kxtest::peakFrequency(moved[0], kSkip, kWindow, kRate), plainPitch), 50.0, 1.0);
    // -45 dB is a factor of about 0.0056. Since the pan is hard left as well, this also requires
    // that panning leaves the left channel's level as it was: a pan law adding 3 dB there would
    // exceed the tolerance.
    EXPECT_NEAR(kxtest::decibels(rms(moved[0], kSkip, kWindow), rms(plain[0], kSkip, kWindow)), -45.0, 0.5);
    EXPECT_EQ(rms(moved[1], 0, kSkip + kWindow), 0.0); // panned hard left
    // Values from outside: NaN keeps the value, the rest is clamped.
    unit->setMasterGain(std::nanf(""));
    // Clamped to the upper limit of 2400 cents, two octaves. NaN needs its own rule above because
    // comparisons with it are false, so a plain clamp would let it through.
    unit->setGlobalTuning(1e30F);
    EXPECT_EQ(unit->masterGain(), -45.0F);
    EXPECT_EQ(unit->globalTuning(), 2400.0F);
}

// Writes the input files into the test's temporary folder and hands back their paths. Reusing a
// name replaces the earlier file.
class SystemSamplerFiles : public samplertest::TempFolderTest {
protected:
    /// A sine of `frequency` for `seconds`, mono or stereo (the right channel at half level).
    std::filesystem::path sine(const std::string& name, double frequency, double seconds, int channels = 1,
                               double rate = 44100) {
        const auto frames = static_cast<std::size_t>(seconds * rate);
        std::vector<std::vector<float>> data(static_cast<std::size_t>(channels), std::vector<float>(frames));
        for (std::size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                data[static_cast<std::size_t>(c)][i] = static_cast<float>(
                    (c == 0 ? 0.5 : 0.25) * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
        const auto path = folder_ / name;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and
        // cannot be used in a function that returns a path.
        EXPECT_TRUE(kxtest::writeWav(path, data, rate, 24));
        return path;
    }
    std::filesystem::path bytes(const std::string& name, const std::string& content) {
        const auto path = folder_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is used. Binary mode and the string's own length keep zero
        // bytes intact.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(SystemSamplerFiles, FilesTakeKeysFromSixtyAndTrackPitch) {
    auto unit = makeUnit();
    // Files take consecutive root keys in list order: a.wav gets 60 and b.wav gets 61.
    unit->loadAudioFiles({sine("a.wav", 440, 1.0), sine("b.wav", 330, 1.0, 2)});
    const auto play = [&](std::uint8_t key) {
        // A new renderer per key resets the unit, since the notes played here are never released.
        // The files last long enough: at key 72 b.wav runs about 1.89 times as fast and still
        // lasts 0.53 s, against 0.44 s rendered.
        SystemSamplerRenderer renderer(*unit);
        renderer.send(0x90, key, 127);
        return renderer.render(kSkip + kWindow);
    };
    // Key 60 is file a's root; key 72 is above b's root 61 by 11 semitones; key 48 plays a.
    const struct {
        std::uint8_t key;
        double hertz;
    } cases[] = {{60, 440.0}, {48, 220.0}, {61, 330.0}, {72, 330.0 * std::pow(2.0, 11.0 / 12)}};
    for (const auto& c : cases) {
        const auto out = play(c.key);
        // The key is cast to int for the message, since a uint8_t prints as a character and 60
        // would appear as "<".
        EXPECT_NEAR(cents(kxtest::peakFrequency(out[0], kSkip, kWindow, kRate), c.hertz), 0.0, 1.0) << int(c.key);
    }
    // The stereo file plays its channels on their own sides.
    const auto stereo = play(61);
    // The right channel was written at 0.25 against 0.5 on the left, and 20 · log10(0.5) is -6.02
    // dB.
    EXPECT_NEAR(kxtest::decibels(rms(stereo[1], kSkip, kWindow), rms(stereo[0], kSkip, kWindow)), -6.02, 0.3);
}

TEST_F(SystemSamplerFiles, RefusedLoadsKeepThePreviousInstrument) {
    auto unit = makeUnit();
    unit->loadSoundBankInstrument(kTimGM6mb, 0, 121, 0);
    // Builds a 44-byte header for 16-bit PCM whose channel count and data size need not match what
    // follows. With 0 channels the byte rate and block size also become 0, so a frame count taken
    // by dividing by the block size would divide by zero.
    const auto header = [](std::uint16_t channels, std::uint32_t dataBytes) {
        std::string h = "RIFF";
        const auto le32 = [&h](std::uint32_t v) {
            // Low byte first, as RIFF requires: 44100 is 0xAC44 and becomes 44 AC 00 00.
            for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i));
        };
        const auto le16 = [&h](std::uint16_t v) {
            h += static_cast<char>(v);
            h += static_cast<char>(v >> 8);
        };
        // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
        // data chunk's header make 36.
        le32(36 + dataBytes);
        h += "WAVEfmt ";
        le32(16);
        le16(1);
        le16(channels);
        le32(44100);
        le32(44100U * 2 * channels);
        le16(static_cast<std::uint16_t>(2 * channels));
        le16(16);
        h += "data";
        le32(dataBytes);
        return h;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // load that simply opened it would hang the test.
    const auto fifo = folder_ / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The entities nest tenfold twice, from 10 to 100 to 1000 characters. That is small enough to
    // expand harmlessly, so the refusal has to come from the entities and not from the size.
    const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>
<plist version="1.0"><dict><key>name</key><string>&c;</string></dict></plist>)";
    // A preset whose zone refers to waveform 1, the "Sample:1" entry, at a path where no file is
    // ever written.
    const platform::PropertyList::Dictionary missing{
        {"file-references", platform::PropertyList::Dictionary{{"Sample:1", (folder_ / "gone.wav").string()}}},
        {"Instrument", platform::PropertyList::Dictionary{
                           {"Layers", platform::PropertyList::Array{platform::PropertyList::Dictionary{
                                          {"Zones", platform::PropertyList::Array{platform::PropertyList::Dictionary{
                                                        {"waveform", 1}, {"root key", 60}}}}}}}}}};
    // Each load is deferred in a lambda, so its input is written just before its own attempt. The
    // corrupt bank passes its length of 16 explicitly, because a string built from the bare
    // literal would end at the first zero byte, after 5 characters.
    const struct {
        const char* what;
        std::function<void()> load;
    } refused[] = {
        {"a WAV header of 0 channels", [&] { unit->loadAudioFiles({bytes("zero.wav", header(0, 4) + "abcd")}); }},
        {"a WAV of 3 channels",
         [&] { unit->loadAudioFiles({bytes("three.wav", header(3, 12) + std::string(12, 'x'))}); }},
        {"a FIFO", [&] { unit->loadAudioFiles({fifo}); }},
        {"a missing file", [&] { unit->loadAudioFiles({folder_ / "gone.wav"}); }},
        {"a corrupt sound bank",
         [&] { unit->loadSoundBankInstrument(bytes("bad.sf2", std::string("RIFF\x10\0\0\0sfbkLIST", 16)), 0, 121, 0); }},
        {"a sound bank's missing bank", [&] { unit->loadSoundBankInstrument(kTimGM6mb, 0, 121, 99); }},
        {"program 200", [&] { unit->loadSoundBankInstrument(kTimGM6mb, 200, 121, 0); }},
        {"an .exs instrument", [&] { unit->loadInstrument(bytes("piano.exs", "EXS")); }},
        {"a preset naming a missing file", [&] { unit->loadPreset(missing); }},
        {"a preset with entities", [&] { unit->loadInstrument(bytes("laughs.aupreset", laughs)); }},
        {"a preset that is no XML", [&] { unit->loadInstrument(bytes("broken.aupreset", "<plist><dict>")); }},
    };
    for (const auto& c : refused) {
        EXPECT_THROW(c.load(), platform::Error) << c.what;
        // Checked after every refusal rather than once at the end, so a failure names the load
        // that damaged the instrument.
        const auto out = noteA4(*unit);
        EXPECT_GT(rms(out[0], kSkip, kWindow), 1e-3) << "the piano is gone after " << c.what;
    }
    EXPECT_EQ(platform::SystemSamplerUnit::kDescription.componentManufacturer, 1634758764U);
    // The property route reports the same unusable preset as a status where loadPreset throws.
    EXPECT_EQ(unit->setClassInfo(platform::PropertyList(missing)), platform::AudioUnitStatus::InvalidPropertyValue);

    // Headers claiming more than the file holds play what it holds.
    std::string held;
    // 400 bytes make 200 mono samples of 0x2000, which is 8192 of 32768 or 0.25 of full scale.
    for (int i = 0; i < 400; ++i) held += static_cast<char>(i % 2 ? 0x20 : 0x00);
    const struct {
        const char* what;
        std::filesystem::path file;
    } short_[] = {{"more frames claimed than held", bytes("long.wav", header(1, 1000000) + held)},
                  {"a truncated frame", bytes("cut.wav", header(1, 401) + held + "\x01")}};
    // The first header claims 500000 frames where 200 exist; the second has 401 bytes, which is
    // 200 frames and half a sample.
    for (const auto& c : short_) {
        ASSERT_NO_THROW(unit->loadAudioFiles({c.file})) << c.what;
        SystemSamplerRenderer renderer(*unit);
        renderer.send(0x90, 60, 127);
        const auto out = renderer.render(4096);
        EXPECT_GT(rms(out[0], 0, 200), 0.0) << c.what;
        // 200 samples at 44.1 kHz last about 218 frames at 48 kHz, so the sound is over well
        // before frame 1024. The window runs to the end of the 4096 frames and must be exactly
        // zero.
        EXPECT_EQ(rms(out[0], 1024, 3072), 0.0) << c.what; // nothing read past the samples
    }
}

} // namespace system_sampler_test
