#pragma once
// User defaults: string keys to property-list values, one JSON file per suite in the user-defaults
// folder (Paths::userDefaultsFile): the standard suite in defaults.json, each app-group suite in
// <suite name>.json. A change is written at once, the whole file through JsonStore (so a reader
// sees the old file or the new one); a write that fails keeps the value in memory and is tried
// again by the next change or synchronize().
//
// A file that cannot be read, is not a JSON object or is larger than kFileLimit counts as empty
// (with a log line) and is replaced by the next write. Data values are stored as {"$data": base64}.
// The file's folder is worked out again at every call, so a changed environment (tests pointing
// XDG_CONFIG_HOME elsewhere, then Paths::forget()) reads the new folder's file.
//
// Threads: any thread but the render thread; one lock per suite.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/PropertyList.hpp"

namespace platform {

class Defaults {
public:
    /// Larger files are not read.
    static constexpr std::uintmax_t kFileLimit = std::uintmax_t{4} << 20;

    /// The standard suite (defaults.json).
    static Defaults& standard();
    /// The app-group suite of that name, one object per name; null for a name that would leave the
    /// defaults folder (empty, '/', "..", NUL).
    static std::shared_ptr<Defaults> suite(std::string_view name);

    /// The suite's name; empty for the standard suite.
    const std::string& name() const { return name_; }

    /// The stored value, or nothing.
    std::optional<PropertyList> object(const std::string& key);
    /// false when absent; a number counts as true when it is not 0; a string "true"/"YES"/"1" too.
    bool boolForKey(const std::string& key);
    /// 0 when absent or not a number (a real is truncated toward zero, limited to the int64 range).
    std::int64_t integerForKey(const std::string& key);
    /// 0 when absent or not a number.
    double doubleForKey(const std::string& key);
    /// Nothing when absent or not a string.
    std::optional<std::string> stringForKey(const std::string& key);

    /// Stores and writes the file. A real that is not finite is refused (false, nothing stored):
    /// JSON has no form for it. Returns whether the file was written.
    bool set(const std::string& key, PropertyList value);
    bool setBool(const std::string& key, bool value) { return set(key, PropertyList(value)); }
    bool setInteger(const std::string& key, std::int64_t value) { return set(key, PropertyList(value)); }
    bool setDouble(const std::string& key, double value) { return set(key, PropertyList(value)); }
    bool setString(const std::string& key, std::string value) { return set(key, PropertyList(std::move(value))); }
    /// Removes the key and writes the file.
    bool removeObject(const std::string& key);
    /// Writes a change still unwritten; rereads the file otherwise. true when the file and memory
    /// agree afterwards.
    bool synchronize();
    /// Every key and value.
    PropertyList::Dictionary dictionaryRepresentation();

    explicit Defaults(std::string name);
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

private:
    /// Loads the file when the folder changed since the last load or nothing was loaded.
    void ensureLoaded();
    void load(const std::string& file);
    bool write();

    const std::string name_;
    std::mutex mutex_;
    std::string loadedFile_;
    bool loaded_ = false;
    bool dirty_ = false;
    PropertyList::Dictionary values_;
};

} // namespace platform
