#pragma once
// The root controller's settings: the one AppSetting record, moved between the live objects (the
// conductor, the on-screen keyboard, TWSettings and the audio session) and "settings.json" in
// the app-group container.
//
//   loadSettingsFromDevice()      file -> record -> live objects
//   setDefaultsFromAppSettings()  record -> live objects
//   storeAppSettings()            live objects -> record -> file
//   saveAppSettings()             record -> file
//
// Values from the file are bounded where they are applied: a buffer-length raw value outside
// 5…12 applies 8, a MIDI channel outside 0…15 applies 0, a keyboard velocity is clamped to 1…127.
// Live reals that are not finite are not copied into the record, so the file always encodes.
//
// Threads: main thread only. The conductor's MIDI fields it writes are atomics that the MIDI
// thread reads.

#include <cstdint>
#include <memory>
#include <string_view>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"

class Conductor;

/// The on-screen keyboard's velocity mode; the raw values are the stored numbers.
enum class KeyboardVelocitySetting : int { fixed = 0, normal = 1, inverted = 2 };

/// What the settings use of the on-screen keyboard; the keyboard view implements it.
class SynthKeyboardSettings {
public:
    virtual ~SynthKeyboardSettings() = default;

    virtual KeyboardVelocitySetting velocitySetting() const = 0;
    virtual void setVelocitySetting(KeyboardVelocitySetting setting) = 0;
    /// 0 shows no key labels. Stored values arrive unbounded; the view bounds what it draws.
    virtual std::int64_t labelMode() const = 0;
    virtual void setLabelMode(std::int64_t mode) = 0;
    /// Octaves shown. Stored values arrive unbounded; the view bounds what it draws.
    virtual std::int64_t octaveCount() const = 0;
    virtual void setOctaveCount(std::int64_t count) = 0;
    virtual bool darkMode() const = 0;
    virtual void setDarkMode(bool dark) = 0;
    /// The fixed note velocity.
    virtual std::uint8_t currentVelocity() const = 0;
    virtual void setCurrentVelocity(std::uint8_t velocity) = 0;
    /// Asks for the keyboard to be drawn again.
    virtual void setNeedsDisplay() = 0;
};

class ParentAppSettings : public PresetManagerDelegate {
public:
    static constexpr std::string_view kSettingsFileName = "settings.json";
    /// A larger file is not read (a full record is some tens of kilobytes).
    static constexpr std::uintmax_t kSettingsFileLimit = std::uintmax_t{1} << 20;
    /// Added to the file's name for the copy kept of a file that was not read whole.
    static constexpr std::string_view kKeptFileSuffix = ".bad";

    /// Holds a default record.
    ParentAppSettings();

    /// The record; the same object for the holder's life (loading replaces its contents).
    std::shared_ptr<AppSetting> appSettings() const override { return appSettings_; }

    /// Both held weakly; an absent or expired one is skipped (see storeAppSettings()).
    void setConductor(std::weak_ptr<Conductor> conductor) { conductor_ = std::move(conductor); }
    void setKeyboard(std::weak_ptr<SynthKeyboardSettings> keyboard) { keyboard_ = std::move(keyboard); }

    /// Reads "settings.json" (at most kSettingsFileLimit bytes). An unreadable file logs
    /// "*** error loading" and applies nothing. A JSON object replaces the record's contents
    /// through the lenient reader, field by field; anything else leaves the record. Then applies
    /// the record. A file that is there but was not read whole (unreadable, not an object, a
    /// value refused) is kept as "settings.json.bad" by the next save.
    void loadSettingsFromDevice();
    /// Applies the record to the keyboard, the conductor, TWSettings.bufferLength and the session's
    /// preferred I/O buffer duration (a refusal is logged and the rest still applied).
    void setDefaultsFromAppSettings();
    /// Copies the live values into the record and saves it. Without a conductor: channel 0, omni
    /// on, background audio off, no MIDI assignments; taper, bend ranges and hero animation kept.
    /// Without a keyboard its fields are kept.
    void storeAppSettings() override;
    /// Writes the record as "settings.json", atomically; a failure logs "error saving". Over a
    /// file that was not read whole it first keeps that file as "settings.json.bad" (replacing an
    /// earlier one) and, when it cannot, writes nothing.
    void saveAppSettings();

private:
    static constexpr std::int64_t kNoSuchFile = 260;

    // Keeps the regular file at "settings.json" as "settings.json.bad"; false when it cannot.
    bool keepUnreadFile();

    std::shared_ptr<AppSetting> appSettings_;
    std::weak_ptr<Conductor> conductor_;
    std::weak_ptr<SynthKeyboardSettings> keyboard_;
    bool keepFileOnSave_ = false;
};
