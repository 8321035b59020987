#pragma once
// Offline renders of the system sampler's unit, as the engine's node drives it, and of the same
// sound bank note through FluidSynth alone, set up directly through its library.

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "Platform/Audio/AudioFormat.hpp"
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"

namespace samplertest {

inline const std::filesystem::path kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr double kSystemSamplerRate = 48000;

/// Stereo output of an allocated unit, rendered in cycles of 512 frames from silence (notes of an
/// earlier renderer are cut at the first cycle).
class SystemSamplerRenderer {
public:
    explicit SystemSamplerRenderer(platform::SystemSamplerUnit& unit, double rate = kSystemSamplerRate) : unit_(unit) {
        (*unit_.outputBusses())[0].setFormat(platform::AudioFormat::standard(rate, 2));
        unit_.setMaximumFramesToRender(kBlock);
        unit_.allocateRenderResources();
        unit_.reset();
    }
    ~SystemSamplerRenderer() { unit_.deallocateRenderResources(); }
    SystemSamplerRenderer(const SystemSamplerRenderer&) = delete;
    SystemSamplerRenderer& operator=(const SystemSamplerRenderer&) = delete;

    /// A MIDI message at the start of the next cycle.
    void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2 = 0) {
        unit_.musicDeviceMIDIEvent(status, data1, data2, 0);
    }

    std::vector<std::vector<float>> render(std::size_t frames) {
        std::vector<std::vector<float>> out(2, std::vector<float>(frames, 0.0F));
        for (std::size_t offset = 0; offset < frames; offset += kBlock) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, frames - offset));
            platform::AudioBufferList list;
            list.numberBuffers = 2;
            for (std::uint32_t c = 0; c < 2; ++c)
                list.buffers[c] = {1, n * static_cast<std::uint32_t>(sizeof(float)), out[c].data() + offset};
            platform::RenderActionFlags flags = 0;
            platform::AudioTimeStamp time;
            time.sampleTime = sampleTime_;
            time.flags = platform::TimeStampFlag::SampleTimeValid;
            status_ = unit_.render(flags, time, n, 0, list, {});
            sampleTime_ += n;
        }
        return out;
    }
    platform::OSStatus status() const { return status_; }

private:
    static constexpr std::uint32_t kBlock = 512;
    platform::SystemSamplerUnit& unit_;
    double sampleTime_ = 0;
    platform::OSStatus status_ = 0;
};

/// FluidSynth alone: the bank's program on channel 0, one note held, no reverb or chorus, gain 1.
inline std::vector<std::vector<float>> fluidSynthAlone(const std::filesystem::path& bank, int program, int key,
                                                       int velocity, std::size_t frames,
                                                       double rate = kSystemSamplerRate) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", rate);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setnum(settings, "synth.gain", 1.0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const int id = fluid_synth_sfload(synth, bank.c_str(), 1);
    if (id == FLUID_FAILED) throw std::runtime_error("FluidSynth cannot load the bank");
    fluid_synth_program_select(synth, 0, id, 0, program);
    fluid_synth_noteon(synth, 0, key, velocity);
    std::vector<std::vector<float>> out(2, std::vector<float>(frames, 0.0F));
    fluid_synth_write_float(synth, static_cast<int>(frames), out[0].data(), 0, 1, out[1].data(), 0, 1);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return out;
}

inline double rms(const std::vector<float>& samples, std::size_t begin, std::size_t n) {
    double sum = 0;
    for (std::size_t i = begin; i < begin + n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(n));
}

inline double cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

} // namespace samplertest
