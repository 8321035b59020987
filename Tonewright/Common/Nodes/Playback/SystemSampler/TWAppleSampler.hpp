#pragma once
// The node over the platform's system sampler (platform::SystemSampler): loads WAV files,
// framework audio files, instrument files (sampler presets; ".exs" instruments fail) and sound
// banks into it, maps amplitude, volume, pan and tuning onto its master gain, pan and global
// tuning, and forwards notes and pitch bend. Names without a leading slash, and absolute names
// whose file does not exist, are looked up in the resources folder (Paths::resources()).
//
// Threads: built and driven on the control thread; loading is synchronous.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tonewright/Common/Nodes/TWNode.hpp"

class TWAudioFile;

namespace platform {
class SystemSampler;
class SystemSamplerUnit;
} // namespace platform

class TWAppleSampler : public TWNode {
public:
    /// A new system sampler attached to the shared engine; the caller connects its output.
    static std::shared_ptr<TWAppleSampler> make();

    /// The sampler the operations address; replacing it changes nothing else.
    const std::shared_ptr<platform::SystemSampler>& samplerUnit() const { return samplerUnit_; }
    void setSamplerUnit(std::shared_ptr<platform::SystemSampler> sampler) { samplerUnit_ = std::move(sampler); }
    /// The unit of the sampler made at construction.
    const std::shared_ptr<platform::SystemSamplerUnit>& internalAU() const { return internalAU_; }

    const std::vector<std::shared_ptr<TWAudioFile>>& audioFiles() const { return audioFiles_; }
    /// Loads the list; a failure is logged ("Could not load audio files") and the list stays.
    virtual void setAudioFiles(std::vector<std::shared_ptr<TWAudioFile>> files);

    double amplitude() const { return amplitude_; }
    /// The master gain in decibels, the value itself.
    void setAmplitude(double amplitude);
    double volume() const { return volume_; }
    /// The master gain −90 + 90 × volume decibels.
    void setVolume(double volume);
    double pan() const { return pan_; }
    /// The stereo pan, pan × 100.
    void setPan(double pan);
    /// Semitones: the global tuning in cents / 100.
    double tuning() const;
    void setTuning(double semitones);

    /// The file for a name (without extension) and an extension; nothing when there is none.
    virtual std::optional<std::filesystem::path> resolveFileURL(const std::string& name, const std::string& extension);

    // Loading. Each throws platform::Error: not found, NSURLErrorDomain 256; the unit's load
    // error otherwise (each failure is logged first).
    virtual void loadWav(const std::string& name);
    virtual void loadEXS24(const std::string& name);
    /// The stored audioFiles become this one file before the load, whatever it gives.
    virtual void loadAudioFile(std::shared_ptr<TWAudioFile> file);
    virtual void loadAudioFiles(std::vector<std::shared_ptr<TWAudioFile>> files);
    /// The full path, extension included, with no lookup.
    virtual void loadPath(const std::string& path);
    virtual void loadInstrument(const std::string& name, const std::string& type);
    /// Bank MSB 121 (melodic) for banks 0 … 127, else 120; LSB bank mod 128. Refuses a preset
    /// outside 0 … 255 and a negative bank (−50).
    virtual void loadSoundFont(const std::string& name, int preset, int bank);
    virtual void loadMelodicSoundFont(const std::string& name, int preset);
    virtual void loadPercussiveSoundFont(const std::string& name, int preset);
    /// The bank MSB given (0 … 255) and LSB 0.
    virtual void loadSoundFontWithType(const std::string& name, int preset, int type);

    /// Throws TWError (not running) when the shared engine does not run.
    virtual void play(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel);
    virtual void stop(std::uint8_t noteNumber, std::uint8_t channel);
    /// 0 … 16383, centre 8192.
    virtual void setPitchbend(std::uint16_t amount, std::uint8_t channel);

protected:
    TWAppleSampler();
    /// A new system sampler as the node's unit and audio node, attached to the shared engine.
    void makeSamplerUnit();

private:
    void loadFileURLs(const std::vector<std::filesystem::path>& urls);
    void loadSoundBank(const std::string& name, std::uint8_t program, std::uint8_t bankMSB, std::uint8_t bankLSB);

    std::shared_ptr<platform::SystemSampler> samplerUnit_;
    std::shared_ptr<platform::SystemSamplerUnit> internalAU_;
    std::vector<std::shared_ptr<TWAudioFile>> audioFiles_;
    double amplitude_ = 0;
    double volume_ = 1;
    double pan_ = 0;
};

namespace tw {
/// Loads the file into the sampler; a failure is logged as "Cannot create sampler: …".
void loadIntoSampler(TWAppleSampler& sampler, std::shared_ptr<TWAudioFile> file);
} // namespace tw
