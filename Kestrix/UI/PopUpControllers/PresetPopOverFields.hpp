#pragma once
// What the save and rename pop-overs of a preset share: the delegate that stores what they
// collected, and the fields their presenter sets before the view loads.

#include <memory>
#include <optional>
#include <string>
#include <vector>

/// The screen that stores what a save or rename pop-over collected.
class PresetPopOverDelegate {
public:
    virtual ~PresetPopOverDelegate() = default;
    virtual void didFinishEditing(const std::string& name, bool isEditingPreset, const std::string& bankName,
                                  int category, bool shouldMakeNewCopy) = 0;
};

/// Set by the presenter before the view loads.
struct PresetPopOverFields {
    bool isEditingPreset = false;
    std::weak_ptr<PresetPopOverDelegate> delegate;
    std::optional<std::string> presetName;
    std::vector<std::string> pickerBankNames;
    std::string bankSelectedName = "User Bank";
    int selectedPresetCategory = 0;
};
