// Restoring the factory banks and presets as shipped, keeping what the user made.

#include <algorithm>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Platform/Foundation/Log.hpp"

// Merges the shipped banks into the held ones. A bank that fails does not stop the others; it only
// turns the result false, as does having no factory banks to read.
bool PresetsManager::restoreFactoryPresets() {
    const auto factory = loadFactoryBanks();
    if (!factory || factory->empty()) return false;
    bool restored = true;
    bool settingsChanged = false;
    const std::shared_ptr<AppSetting> settings = delegate_ ? delegate_->appSettings() : nullptr;
    for (const PresetBank& shipped : *factory) {
        const std::string uuid = upperUUID(shipped.uuid());
        // erase() returns how many entries went, so the settings are stored, once after the loop,
        // only if a bank really was marked as deleted.
        if (settings && settings->deletedPresetBankIDs.erase(uuid) > 0) settingsChanged = true;
        const auto index = heldIndex(shipped.uuid());
        if (!index) {
            // A deleted factory bank comes back whole, numbered after the held ones.
            PresetBank bank = shipped;
            bank.setMidiBankChangeNumber(std::nullopt);
            if (!addOrReplace(bank, true)) restored = false;
            continue;
        }
        PresetBank bank = banksLoaded_[*index];
        std::vector<InstrumentPreset>& presets = bank.presets();
        for (const InstrumentPreset& preset : shipped.presets()) {
            const auto held = std::find_if(presets.begin(), presets.end(),
                                           [&](const InstrumentPreset& p) { return p.uid == preset.uid; });
            // Matching is by uid: a held A (edited), U (the user's) and a shipped A, B end as A
            // (shipped), U, B.
            if (held != presets.end()) {
                *held = preset;
            } else {
                presets.push_back(preset);
            }
        }
        // Memory follows the disk: the merged bank takes its slot only once it is saved, so after
        // a failed save the held bank stays as it was.
        if (DiskManager::save(bank)) {
            banksLoaded_[*index] = std::move(bank);
        } else {
            restored = false;
        }
    }
    if (settingsChanged && delegate_) delegate_->storeAppSettings();
    renumberBanks();
    deboogPrint(restored ? "factory presets restored" : "factory presets: a bank could not be restored",
                restored ? platform::LogType::Debug : platform::LogType::Error);
    return restored;
}
