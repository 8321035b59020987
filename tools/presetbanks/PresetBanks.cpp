// kx_preset_banks: writes the factory preset banks from their recipes.
//
//   kx_preset_banks [--root DIR]                 write Resources/PresetBanks/*.zindle.bank.json
//   kx_preset_banks --check [--root DIR]         exit 1 when a written bank differs from its recipe
//   kx_preset_banks --sounds TABLE ...          resolve sound names from another sound table
//   kx_preset_banks --calibrate FILE [--target LUFS] [--root DIR]
//                                                move each preset's trim by (target − measured) from
//                                                FILE's "preset<TAB>LUFS" rows, then write
//
// DIR is the source tree (default: the current folder). Recipes: tools/presetbanks/recipes/,
// trims: tools/presetbanks/loudness-trims.tsv, sounds: Resources/Sounds/ZINDLE-SFZDB.tsv.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "Kestrix/Presets/PresetRecipe.hpp"

namespace fs = std::filesystem;
using namespace kx::recipes;

namespace {

// A file that cannot be opened gives an empty string instead of an error, so under --check a bank
// that was never written simply compares as different.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole file; a failed open or write comes back as false, which the callers turn into
// a RecipeError.
bool writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Exit code 2 keeps a bad command line apart from 1, which stands for differing banks and for
// errors.
int usage() {
    std::cerr << "usage: kx_preset_banks [--check | --calibrate MEASURED.tsv [--target LUFS]] [--sounds TABLE] [--root DIR]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    fs::path root = fs::current_path();
    bool check = false;
    std::optional<fs::path> measured;
    double target = -20.0;
    std::optional<fs::path> table;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that takes a value matches only when another argument follows, so a trailing
        // "--root" falls through to usage().
        if (arg == "--check") check = true;
        else if (arg == "--root" && i + 1 < argc) root = argv[++i];
        else if (arg == "--calibrate" && i + 1 < argc) measured = fs::path(argv[++i]);
        else if (arg == "--target" && i + 1 < argc) target = std::atof(argv[++i]);
        else if (arg == "--sounds" && i + 1 < argc) table = argv[++i];
        else return usage();
    }
    // The paths are built after the loop so that --root counts wherever it stands among the
    // arguments. A table named with --sounds is used as given, not below root.
    const fs::path recipes = root / "tools/presetbanks/recipes";
    const fs::path trimsFile = root / "tools/presetbanks/loudness-trims.tsv";
    if (!table) table = root / "Resources/Sounds/ZINDLE-SFZDB.tsv";
    const fs::path out = root / "Resources/PresetBanks";
    try {
        const SoundNames sounds = fs::exists(*table) ? SoundNames::fromTable(*table) : SoundNames();
        Trims trims = readTrims(trimsFile);
        if (measured) {
            const Trims loudness = readTrims(*measured);
            if (loudness.empty()) throw RecipeError("no measurements in " + measured->string());
            // Adds to the trim already there; a preset without one starts at 0. With target -20, a
            // preset measured at -23 gets +3 and one at -18 gets -2. The measurements must
            // therefore come from banks with the current trims: applying the same file twice moves
            // every trim twice.
            for (const auto& [name, lufs] : loudness) trims[name] += target - lufs;
            std::set<std::string> names;
            // Built without trims, since only the preset names are needed here, to drop the trims
            // of presets that no recipe has any more.
            for (const auto& bank : banksFromFolder(recipes, sounds, {}))
                for (const auto& preset : bank.presets()) names.insert(preset.name);
            std::erase_if(trims, [&names](const auto& trim) { return names.count(trim.first) == 0; });
            if (!writeFile(trimsFile, trimsText(trims))) throw RecipeError("cannot write " + trimsFile.string());
            trims = readTrims(trimsFile); // as rounded in the file, which later runs read

            std::cout << "kx_preset_banks: " << loudness.size() << " trims moved toward " << target << " LUFS\n";
        }
        // All banks are built before the first is written, so an exception here leaves the bank
        // folder as it was.
        const auto banks = banksFromFolder(recipes, sounds, trims);
        std::set<std::string> written;
        int differing = 0;
        std::size_t presets = 0;
        for (const auto& bank : banks) {
            const std::string name = bankFileName(bank);
            const std::string text = bankFileText(bank);
            // Recorded in both modes, because the scan of the folder below takes any bank file not
            // in this set for a leftover.
            written.insert(name);
            presets += bank.presets().size();
            if (check) {
                if (readFile(out / name) != text) {
                    std::cerr << "kx_preset_banks: " << name << " differs from its recipe\n";
                    ++differing;
                }
                continue;
            }
            fs::create_directories(out);
            if (!writeFile(out / name, text)) throw RecipeError("cannot write " + (out / name).string());
        }
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            // 17 is the length of ".zindle.bank.json". The size test comes first because size() -
            // 17 would wrap around on a shorter name. Files with other endings are left alone.
            if (name.size() <= 17 || name.substr(name.size() - 17) != ".zindle.bank.json" || written.count(name)) continue;
            if (check) {
                std::cerr << "kx_preset_banks: " << name << " has no recipe\n";
                ++differing;
            } else {
                // Without this, a bank whose recipe was renamed or deleted would stay beside the
                // current ones.
                fs::remove(entry.path());
            }
        }
        if (check) return differing == 0 ? 0 : 1;
        std::cout << "kx_preset_banks: " << banks.size() << " banks, " << presets << " presets written to " << out.string()
                  << "\n";
    } catch (const std::exception& error) {
        std::cerr << "kx_preset_banks: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
