#pragma once
// Bank and preset files for the store's tests, written with their own JSON (not the records'
// encoders) into the test's folders: stored banks in the container's "PresetBanks", factory
// banks in the resources' "PresetBanks", and the settings file; and readers of what the store
// wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "tests/support/TempFolders.hpp"

namespace store_fixtures {

namespace fs = std::filesystem;
using Json = nlohmann::json;

/// A whole preset object (every key of the record) with two parameter pairs.
inline Json presetObject(const std::string& uid, const std::string& name, std::int64_t position = 0) {
    return Json{{"uid", uid},
                {"name", name},
                {"position", position},
                {"infoText", "fixture"},
                {"modWheelDestination", 0},
                {"isUser", false},
                {"keyboardOctave", 2},
                {"category", 0},
                {"bankNumber", 0},
                {"programChangeNumber", 0},
                {"presetCategory", 0},
                {"version", "1"},
                {"originalUid", uid},
                {"parameterValues", Json::array({Json{{"identifier", "zindlevolumeControl"}, {"value", 0.5}},
                                                 Json{{"identifier", "zindlelayer1Sound"}, {"value", 12.0}}})},
                {"seqTempo", 120.0}};
}

inline Json bankObject(const std::string& uuid, const std::string& name, const std::vector<Json>& presets,
                       std::optional<int> number, bool canDelete = false) {
    Json bank{{"uuid", uuid}, {"name", name}, {"presets", presets}, {"canDelete", canDelete}};
    if (number) bank["midiBankChangeNumber"] = *number;
    return bank;
}

/// A fixed upper-case UUID text numbered by n.
inline std::string uuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

inline void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreTest : public kxtest::FoldersTest {
public:
    fs::path container() { return folders().root() / "data" / "kestrix"; }
    fs::path storedFolder() { return container() / "PresetBanks"; }
    fs::path factoryFolder() { return folders().root() / "resources" / "PresetBanks"; }
    fs::path bankFile(const std::string& name) { return storedFolder() / (name + ".zindle.bank.json"); }

    void writeStored(const Json& bank) { writeText(bankFile(bank["name"]), bank.dump(1)); }
    void writeFactory(const std::string& fileName, const Json& bank) {
        writeText(factoryFolder() / (fileName + ".zindle.bank.json"), bank.dump());
    }
    void writeDeletedIDs(const std::vector<std::string>& ids) {
        writeText(container() / "settings.json", Json{{"deletedPresetBankIDs", ids}}.dump());
    }

    /// The stored file of a bank, parsed; a null value when it is missing or not JSON.
    Json storedBank(const std::string& name) {
        const fs::path path = bankFile(name);
        if (!fs::exists(path)) return Json();
        return Json::parse(readText(path), nullptr, false);
    }
    std::vector<std::string> storedUIDs(const std::string& name) {
        std::vector<std::string> uids;
        const Json bank = storedBank(name);
        if (bank.is_object()) {
            for (const Json& preset : bank["presets"]) uids.push_back(preset["uid"]);
        }
        return uids;
    }

    static std::vector<std::string> names(const std::vector<PresetBank>& banks) {
        std::vector<std::string> result;
        for (const PresetBank& bank : banks) result.push_back(bank.name());
        return result;
    }
    static std::vector<std::string> names(const std::vector<InstrumentPreset>& presets) {
        std::vector<std::string> result;
        for (const InstrumentPreset& preset : presets) result.push_back(preset.name);
        return result;
    }
    static std::vector<int> numbers(const std::vector<PresetBank>& banks) {
        std::vector<int> result;
        for (const PresetBank& bank : banks) result.push_back(bank.midiBankChangeNumber() ? *bank.midiBankChangeNumber() : -1);
        return result;
    }
    static const PresetBank* held(const PresetsManager& store, const std::string& name) {
        for (const PresetBank& bank : store.banksLoaded()) {
            if (bank.name() == name) return &bank;
        }
        return nullptr;
    }
};

/// The owner the store reports to: keeps one settings record and, like the app, saves it to
/// "settings.json" in the container when asked.
class FakeDelegate : public PresetManagerDelegate {
public:
    explicit FakeDelegate(fs::path container) : container_(std::move(container)) {}
    std::shared_ptr<AppSetting> appSettings() const override { return settings_; }
    void storeAppSettings() override {
        ++stores;
        writeText(container_ / "settings.json", settings_->encode());
    }

    int stores = 0;

private:
    fs::path container_;
    std::shared_ptr<AppSetting> settings_ = std::make_shared<AppSetting>();
};

} // namespace store_fixtures
