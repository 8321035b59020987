/*
 * Carries settings both ways between the live objects and "settings.json", with one shared
 * AppSetting record in the middle. Loading fills the record from the file and pushes it out to the
 * keyboard, the conductor and the audio session; storing gathers the live values into the record
 * and writes it. keepFileOnSave_ ties the two directions together: loading sets it when the file
 * was not read whole, and the next save then puts that file aside before writing. Loading
 * therefore has to come before the first store, which would otherwise replace the file unread.
 */
#include "Kestrix/Settings/Parent+AppSettings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>


#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/CoreGeneratorBank.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/JsonStore.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NumberText.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/Session/AudioSession.hpp"
#include "Tonewright/Common/Internals/TWError.hpp"
#include "Tonewright/Common/Internals/TWLog.hpp"
#include "Tonewright/Common/Internals/TWSettings.hpp"

namespace parent_app_settings {

constexpr std::string_view kLogFile = "Parent+AppSettings";

// The function and line are labels handed in by the caller, not the place of the call.
TWLogOptions logAt(std::string_view function, int line) {
    return TWLogOptions{.file = kLogFile, .function = function, .line = line};
}

// A number without a mode of its own, such as 7 or -1, gives fixed, so no enum value outside the
// three is ever made.
KeyboardVelocitySetting velocitySettingFromRaw(std::int64_t raw) {
    if (raw == 2) return KeyboardVelocitySetting::inverted;
    if (raw == 1) return KeyboardVelocitySetting::normal;
    return KeyboardVelocitySetting::fixed;
}

// A stored channel outside 0…15 would block MIDI without omni (or wrap in the byte): channel 0.
std::uint8_t channelToApply(std::int64_t stored) {
    return stored >= 0 && stored <= 15 ? static_cast<std::uint8_t>(stored) : 0;
}

// Clamped while still 64 bits wide: 0 gives 1 and 300 gives 127, where narrowing first would turn
// 300 into 44.
std::uint8_t velocityToApply(std::int64_t stored) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(stored, 1, 127));
}

// NaN and both infinities leave the field at its earlier value.
template <typename Real>
void copyIfFinite(Real live, Real& field) {
    if (std::isfinite(live)) field = live;
}

} // namespace parent_app_settings

// The record exists from the start, so the other methods dereference it without a check, even when
// nothing has been loaded.
ParentAppSettings::ParentAppSettings() : appSettings_(std::make_shared<AppSetting>()) {}

void ParentAppSettings::loadSettingsFromDevice() {
    std::string data;
    try {
        data = platform::JsonStore::retrieve(platform::Paths::appGroupContainer(), kSettingsFileName,
                                             kSettingsFileLimit);
    } catch (const std::exception& error) {
        // A file that is there but cannot be read is kept by the next store.
        const auto* refusal = dynamic_cast<const platform::Error*>(&error);
        // Only the "no such file" code leaves the flag off. An exception of another type makes the
        // cast give null and counts as a file that is there but unreadable.
        keepFileOnSave_ = refusal == nullptr || refusal->code() != kNoSuchFile;
        TWLog("*** error loading", parent_app_settings::logAt("loadSettingsFromDevice()", 97));
        return;
    }
    // Text that is not an object is dropped silently; the record stays and is applied.
    AppSettingReading reading = AppSetting::read(data);
    // Assigned into the existing object rather than swapping the pointer, so those who already
    // hold appSettings() see the loaded values.
    if (reading.isObject) *appSettings_ = std::move(reading.setting);
    // A single refused value is enough to set the flag, even though the fields that could be read
    // are already in use.
    keepFileOnSave_ = !reading.whole;
    setDefaultsFromAppSettings();
}

void ParentAppSettings::setDefaultsFromAppSettings() {
    AppSetting& settings = *appSettings_;
    const std::shared_ptr<SynthKeyboardSettings> keyboard = keyboard_.lock();
    const std::shared_ptr<Conductor> conductor = conductor_.lock();

    if (keyboard) keyboard->setVelocitySetting(parent_app_settings::velocitySettingFromRaw(settings.velocitySetting));

    if (conductor) {
        conductor->velocityTaper.store(settings.velocityTaper);
        conductor->isHeroAnimation = settings.isHeroAnimation;
        const std::uint8_t channel = parent_app_settings::channelToApply(settings.midiChannel);
        conductor->midiChannelIn.store(channel);
        // The instrument's core gets the same bounded channel as midiChannelIn, so the two cannot
        // differ after a load.
        conductor->instrument->core->setChannel(channel);
        conductor->omniMode.store(settings.omniMode);
        conductor->backgroundAudioEnabled = settings.backgroundAudioOn;
    }

    // Clamped to the int range before the cast, since a plain cast could turn a wrong number into
    // a valid one: 4294967304 would wrap to 8. Clamped, it becomes INT32_MAX, which is no buffer
    // length, and the fallback of 256 samples applies.
    const auto rawValue = static_cast<int>(std::clamp<std::int64_t>(settings.bufferLengthRawValue, INT32_MIN, INT32_MAX));
    const TWSettings::BufferLength length =
        TWSettings::BufferLength::fromRawValue(rawValue).value_or(TWSettings::BufferLength::samples256);
    TWSettings::setBufferLength(length);
    const double duration = length.duration();
    // The session may refuse the duration. The length is already set in TWSettings by then and
    // stays, and the steps below still run.
    try {
        TWTry([duration] { platform::AudioSession::sharedInstance().setPreferredIOBufferDuration(duration); });
    } catch (const platform::Error& error) {
        TWLog("TWSettings Error: Cannot set Preferred IOBufferDuration to " + platform::numberText(duration) + " ( = " +
                  std::to_string(length.samplesCount()) + " samples)",
              parent_app_settings::logAt("setDefaultsFromAppSettings()", 35));
        TWLog("TWSettings Error: " + error.description() + ")",
              parent_app_settings::logAt("setDefaultsFromAppSettings()", 37));
    }

    if (conductor) MIDIMap::assignMIDICCs(*conductor, settings.midiCCs);

    if (keyboard) {
        keyboard->setLabelMode(settings.labelMode);
        keyboard->setOctaveCount(settings.octaveRange);
        keyboard->setDarkMode(settings.darkMode);
        keyboard->setCurrentVelocity(parent_app_settings::velocityToApply(settings.velocity));
    }

    if (conductor) {
        conductor->pitchBendUpperSemitones.store(settings.pitchBendUpperSemitones);
        conductor->pitchBendLowerSemitones.store(settings.pitchBendLowerSemitones);
    }

    // One redraw is asked for after all the setters, so that it shows the complete new state.
    if (keyboard) keyboard->setNeedsDisplay();
}

// Fields with no live counterpart here, such as deletedPresetBankIDs, go to the file as they stand
// in the record. PresetsManager relies on this: it edits them through appSettings() and then calls
// this method.
void ParentAppSettings::storeAppSettings() {
    AppSetting& settings = *appSettings_;
    const std::shared_ptr<SynthKeyboardSettings> keyboard = keyboard_.lock();
    const std::shared_ptr<Conductor> conductor = conductor_.lock();

    settings.midiChannel = conductor ? conductor->midiChannelIn.load() : 0;
    settings.omniMode = conductor ? conductor->omniMode.load() : true;
    settings.bufferLengthRawValue = TWSettings::bufferLength().rawValue();
    settings.backgroundAudioOn = conductor ? conductor->backgroundAudioEnabled : false;

    // Rebuilt from empty on each store, so assignments do not pile up. Each parameter gets an
    // entry, whether or not it has controllers.
    settings.midiCCs.clear();
    if (conductor) {
        settings.midiCCs.reserve(conductor->allParameterControls().size());
        for (const InstrumentParameter* parameter : conductor->allParameterControls()) {
            settings.midiCCs.push_back(MIDICCDefinition{parameter->identifier(), parameter->midiControllers(),
                                                        std::string(parameter->baseParameter().displayName())});
        }
    }

    if (keyboard) {
        settings.labelMode = keyboard->labelMode();
        settings.octaveRange = keyboard->octaveCount();
        settings.darkMode = keyboard->darkMode();
        // Writes the enum's raw value, the number velocitySettingFromRaw() turns back into the
        // mode.
        settings.velocitySetting = static_cast<std::int64_t>(keyboard->velocitySetting());
        settings.velocity = keyboard->currentVelocity();
    }

    if (conductor) {
        // A value that is not finite (a host's NaN) keeps the stored one: the file must encode.
        parent_app_settings::copyIfFinite(conductor->pitchBendUpperSemitones.load(), settings.pitchBendUpperSemitones);
        parent_app_settings::copyIfFinite(conductor->pitchBendLowerSemitones.load(), settings.pitchBendLowerSemitones);
        parent_app_settings::copyIfFinite(conductor->velocityTaper.load(), settings.velocityTaper);
        settings.isHeroAnimation = conductor->isHeroAnimation;
    }

    saveAppSettings();
}

// When the unread file cannot be put aside, the flag stays set, so each later save tries again
// before it writes anything.
void ParentAppSettings::saveAppSettings() {
    if (keepFileOnSave_ && !keepUnreadFile()) {
        TWLog("error saving", parent_app_settings::logAt("saveAppSettings()", 107));
        return;
    }
    // Encoding is inside the try as well, so a record that cannot be encoded is logged like a
    // failed write.
    try {
        platform::JsonStore::save(platform::Paths::appGroupContainer(), kSettingsFileName, appSettings_->encode());
    } catch (const std::exception&) {
        TWLog("error saving", parent_app_settings::logAt("saveAppSettings()", 107));
    }
}

// True means the save may go ahead, which includes the case where there was nothing to keep.
// Clearing the flag makes this a single step: later saves write straight over the file.
bool ParentAppSettings::keepUnreadFile() {
    const std::filesystem::path folder = platform::Paths::appGroupContainer();
    const std::filesystem::path file = folder / kSettingsFileName;
    const std::filesystem::path kept = folder / (std::string(kSettingsFileName) + std::string(kKeptFileSuffix));
    struct stat info {};
    // Only a regular file is kept: the store replaces a link, not what it names, and cannot
    // replace a folder.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // Also reached when lstat() fails, as it does when the file has gone since the load.
        keepFileOnSave_ = false;
        return true;
    }
    // A second name for the file, so "settings.json" is there throughout; a move where the file
    // system has no links.
    ::unlink(kept.c_str());
    // link() fails if the target name exists, hence the unlink() before it. The move is tried only
    // when linking fails, and false needs both to fail. After a link both names share one file, so
    // the kept contents last only because the save replaces "settings.json" instead of writing
    // into it.
    if (::link(file.c_str(), kept.c_str()) != 0 && ::rename(file.c_str(), kept.c_str()) != 0) return false;
    deboogPrint("settings.json was not read whole: kept as " + kept.filename().string(), platform::LogType::Default);
    keepFileOnSave_ = false;
    return true;
}
