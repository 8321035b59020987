// The built bundle's presets as lv2info lists them, against every preset of the factory bank
// files the bundle ships (read here with their own JSON, not by the store).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kestrix/plugin/host/LV2HostSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TestPaths.hpp"

namespace kestrix_bundle_presets_test {

namespace fs = std::filesystem;
using kestrix_lv2_host::bundleDir;

/// The names of every preset of the bank files in `folder`, sorted.
std::vector<std::string> shippedPresetNames(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.path().filename().string().ends_with(".zindle.bank.json")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const nlohmann::json bank = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
        for (const nlohmann::json& preset : bank.at("presets")) names.push_back(preset.at("name"));
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The labels under lv2info's "Presets:" heading, sorted.
std::vector<std::string> listedPresets(const std::string& report) {
    std::vector<std::string> names;
    std::istringstream lines(report);
    std::string line;
    bool inPresets = false;
    const std::string indent = "\t         ";
    while (std::getline(lines, line)) {
        if (line.starts_with("\tPresets:")) {
            inPresets = true;
        } else if (inPresets && line.starts_with(indent)) {
            names.push_back(line.substr(indent.size()));
        } else {
            inPresets = false;
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every preset of every shipped bank is one preset of the plug-in that a host lists, under its
// own name, and the bundle carries the bank files it was made from.
TEST(KestrixLV2BundlePresets, Lv2infoListsEveryFactoryPreset) {
    const fs::path shipped = kxtest::sourceDir() / "Resources" / "PresetBanks";
    const std::vector<std::string> expected = shippedPresetNames(shipped);
    EXPECT_EQ(shippedPresetNames(bundleDir() / "resources" / "PresetBanks"), expected) << "the bundle's copy";

    const kxtest::ProgramResult info =
        kxtest::runProgram({"lv2info", kestrix_lv2_host::kPluginURI}, 30.0,
                           {"LV2_PATH=" + kestrix_lv2_host::bundleSearchPath()});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(listedPresets(info.output), expected) << info.output.substr(0, 4000);
}

} // namespace kestrix_bundle_presets_test
