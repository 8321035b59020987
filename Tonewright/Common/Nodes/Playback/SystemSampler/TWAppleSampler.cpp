/*
 * Wraps a system sampler as an audio node. The load methods taking a name turn it into an existing
 * file through resolveFileURL, and a successful load of any kind is followed by a reset of the
 * sampler. Load errors from the sampler are logged and thrown on, except in setAudioFiles and
 * tw::loadIntoSampler, which end them with a log entry. Nearly all operations use samplerUnit_
 * without a null check, so makeSamplerUnit has to run first, as make() ensures.
 */
#include "Tonewright/Common/Nodes/Playback/SystemSampler/TWAppleSampler.hpp"

#include <cmath>
#include <system_error>
#include <utility>

#include "Platform/Audio/AudioEngine.hpp"
#include "Platform/AudioUnit/SystemSampler/SystemSampler.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Tonewright/Common/Internals/AudioFile/TWAudioFile.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWManager.hpp"
#include "Tonewright/Common/Internals/Utilities/NumericHelpers.hpp"

namespace {

platform::Error notFound() { return platform::Error("NSURLErrorDomain", 256); }

// Serves the log messages; the path is inserted as it is, without percent-encoding.
std::string urlText(const std::filesystem::path& path) { return "file://" + path.string(); }

// Checks before narrowing, since a plain cast would turn 256 into 0 and silently select another
// preset or bank.
std::uint8_t bankByte(int value) {
    if (value < 0 || value > 255) throw platform::Error::osStatus(-50);
    return static_cast<std::uint8_t>(value);
}

} // namespace

TWAppleSampler::TWAppleSampler() = default;

// Uses new because the constructor is protected and out of reach for make_shared. The constructor
// leaves samplerUnit_ null, so a subclass with its own factory must call makeSamplerUnit too.
std::shared_ptr<TWAppleSampler> TWAppleSampler::make() {
    std::shared_ptr<TWAppleSampler> node(new TWAppleSampler());
    node->makeSamplerUnit();
    return node;
}

void TWAppleSampler::makeSamplerUnit() {
    samplerUnit_ = platform::SystemSampler::make();
    setAvAudioUnit(samplerUnit_->node());
    setAvAudioNode(samplerUnit_->node());
    internalAU_ = samplerUnit_->unit();
    // Comes last because avAudioUnitOrNode() reads what the setters above have stored.
    TWManager::engine()->attach(avAudioUnitOrNode());
}

void TWAppleSampler::setAudioFiles(std::vector<std::shared_ptr<TWAudioFile>> files) {
    try {
        loadAudioFiles(std::move(files));
    } catch (const platform::Error&) {
        TWLog("Could not load audio files");
    }
}

// Amplitude and volume drive the same master gain, so the latest call wins. The other property
// keeps its old stored value and then no longer describes the gain.
void TWAppleSampler::setAmplitude(double amplitude) {
    amplitude_ = amplitude;
    samplerUnit_->setMasterGain(static_cast<float>(amplitude));
}

void TWAppleSampler::setVolume(double volume) {
    volume_ = volume;
    // Maps 0 to −90 dB, 0.5 to −45 dB and 1 to 0 dB.
    samplerUnit_->setMasterGain(static_cast<float>(tw::denormalized(volume, -90.0, 0.0, 1.0)));
}

void TWAppleSampler::setPan(double pan) {
    pan_ = pan;
    samplerUnit_->setStereoPan(static_cast<float>(pan * 100));
}

// Read back from the sampler instead of a stored field, so it follows a sampler swapped in by
// setSamplerUnit. A tuning of 50 cents reads as 0.5.
double TWAppleSampler::tuning() const { return static_cast<double>(samplerUnit_->globalTuning()) / 100; }

void TWAppleSampler::setTuning(double semitones) { samplerUnit_->setGlobalTuning(static_cast<float>(semitones * 100)); }

std::optional<std::filesystem::path> TWAppleSampler::resolveFileURL(const std::string& name,
                                                                    const std::string& extension) {
    const std::string fileName = name + "." + extension;
    std::error_code error;
    // The error_code overload makes a file system error count as "does not exist" instead of
    // throwing.
    if (name.starts_with('/') && std::filesystem::exists(fileName, error)) return std::filesystem::path(fileName);
    // A resource: the whole text names a file inside the resources folder.
    const std::filesystem::path folder = platform::Paths::resources();
    const std::filesystem::path resource = (folder.string() + "/" + fileName);
    const std::filesystem::path normal = resource.lexically_normal();
    const auto relative = normal.lexically_relative(folder.lexically_normal());
    // Both paths are normalised before they are compared, so the name a/../kick still resolves to
    // kick inside the folder, while ../kick begins with ".." and gives nothing.
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    if (!std::filesystem::exists(normal, error)) return std::nullopt;
    return normal;
}

void TWAppleSampler::loadWav(const std::string& name) {
    const auto url = resolveFileURL(name, "wav");
    if (!url) {
        TWLog("WAV file not found.");
        throw notFound();
    }
    try {
        TWTry([&] {
            // Loading comes before the reset, so a load that throws skips the reset. The same
            // order holds in the other loaders.
            samplerUnit_->loadAudioFiles({*url});
            samplerUnit_->reset();
        });
    } catch (const platform::Error&) {
        TWLog("Error loading wav file at " + urlText(*url));
        throw;
    }
}

void TWAppleSampler::loadEXS24(const std::string& name) { loadInstrument(name, "exs"); }

void TWAppleSampler::loadInstrument(const std::string& name, const std::string& type) {
    const auto url = resolveFileURL(name, type);
    if (!url) {
        TWLog("File not found: " + name);
        throw notFound();
    }
    try {
        TWTry([&] {
            samplerUnit_->loadInstrument(*url);
            samplerUnit_->reset();
        });
    } catch (const platform::Error&) {
        TWLog("Error loading instrument resource " + name);
        throw;
    }
}

void TWAppleSampler::loadPath(const std::string& path) {
    try {
        TWTry([&] {
            samplerUnit_->loadInstrument(path);
            samplerUnit_->reset();
        });
    } catch (const platform::Error&) {
        TWLog("Error TWSampler.loadPath loading file at " + path);
        throw;
    }
}

// Does not log; loadAudioFile and loadAudioFiles each add a message of their own.
void TWAppleSampler::loadFileURLs(const std::vector<std::filesystem::path>& urls) {
    TWTry([&] {
        samplerUnit_->loadAudioFiles(urls);
        samplerUnit_->reset();
    });
}

void TWAppleSampler::loadAudioFile(std::shared_ptr<TWAudioFile> file) {
    // Copies the pointer because it is needed again below. The list is set before the null check,
    // so a null file leaves one null entry in it.
    audioFiles_ = {file};
    if (!file) throw notFound();
    try {
        loadFileURLs({file->url()});
    } catch (const platform::Error&) {
        TWLog("Error loading audio file \"" + file->fileNamePlusExtension() + "\"");
        throw;
    }
}

void TWAppleSampler::loadAudioFiles(std::vector<std::shared_ptr<TWAudioFile>> files) {
    audioFiles_ = std::move(files);
    std::vector<std::filesystem::path> urls;
    // Null entries are skipped for loading but stay in audioFiles_, so the stored list can be
    // longer than the list of paths.
    for (const auto& file : audioFiles_)
        if (file) urls.push_back(file->url());
    try {
        loadFileURLs(urls);
    } catch (const platform::Error&) {
        std::string list = "[";
        for (std::size_t i = 0; i < urls.size(); ++i) list += (i ? ", " : "") + urlText(urls[i]);
        TWLog("Error loading audio files " + list + "]");
        throw;
    }
}

void TWAppleSampler::loadSoundFont(const std::string& name, int preset, int bank) {
    // Refused up front, since −1 would otherwise pass the test for 127 and its remainder would
    // become byte 255.
    if (bank < 0) throw platform::Error::osStatus(-50);
    // Bank 5 gives MSB 121 and LSB 5; bank 130 gives MSB 120 and LSB 2. The remainder wraps, so
    // bank 256 selects the same pair as bank 128.
    loadSoundBank(name, bankByte(preset), bank <= 127 ? 121 : 120, static_cast<std::uint8_t>(bank % 128));
}

void TWAppleSampler::loadMelodicSoundFont(const std::string& name, int preset) {
    loadSoundFontWithType(name, preset, 121);
}

void TWAppleSampler::loadPercussiveSoundFont(const std::string& name, int preset) {
    loadSoundFontWithType(name, preset, 120);
}

void TWAppleSampler::loadSoundFontWithType(const std::string& name, int preset, int type) {
    loadSoundBank(name, bankByte(preset), bankByte(type), 0);
}

void TWAppleSampler::loadSoundBank(const std::string& name, std::uint8_t program, std::uint8_t bankMSB,
                                   std::uint8_t bankLSB) {
    const auto url = resolveFileURL(name, "sf2");
    if (!url) {
        TWLog("Soundfont file not found: " + name);
        throw notFound();
    }
    try {
        samplerUnit_->loadSoundBankInstrument(*url, program, bankMSB, bankLSB);
        samplerUnit_->reset();
    } catch (const platform::Error&) {
        TWLog("Error loading SoundFont " + name);
        throw;
    }
}

void TWAppleSampler::play(std::uint8_t noteNumber, std::uint8_t velocity, std::uint8_t channel) {
    TWTry([&] {
        // Tested for every note, because the engine can stop between calls. stop() has no such
        // test, so a note can be ended at any time.
        if (!TWManager::engine()->isRunning()) {
            TWLog("Cannot play note - Tonewright not running");
            throw TWError(TWError::TonewrightNotRunning);
        }
        samplerUnit_->startNote(noteNumber, velocity, channel);
    });
}

void TWAppleSampler::stop(std::uint8_t noteNumber, std::uint8_t channel) {
    TWTry([&] { samplerUnit_->stopNote(noteNumber, channel); });
}

// The amount is forwarded without a range check, so keeping it within 0 to 16383 is up to the
// caller.
void TWAppleSampler::setPitchbend(std::uint16_t amount, std::uint8_t channel) {
    samplerUnit_->sendPitchBend(amount, channel);
}

// The failure ends here and nothing is returned, so a caller has to inspect the sampler to learn
// whether the file was loaded.
void tw::loadIntoSampler(TWAppleSampler& sampler, std::shared_ptr<TWAudioFile> file) {
    try {
        sampler.loadAudioFile(std::move(file));
    } catch (const platform::Error& error) {
        TWLog("Cannot create sampler: " + error.localizedDescription(),
              TWLogOptions{.log = &OSLog::fileHandling(), .type = OSLogType::Error});
    }
}

// Returns a node even if loading failed, in which case just the log tells. The file must already
// be owned by a shared_ptr, or shared_from_this throws.
std::shared_ptr<TWAppleSampler> TWAudioFile::sampler() {
    auto node = TWAppleSampler::make();
    tw::loadIntoSampler(*node, shared_from_this());
    return node;
}
