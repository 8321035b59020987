// The Scala tunings shipped in the resources' "Tunings" folder: each reads with the app's Scala
// reader into the ratios its definition gives, computed here from that definition.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Kestrix/Audio/Tunings.hpp"
#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"
#include "tests/support/TestPaths.hpp"

namespace factory_tunings_test {

namespace fs = std::filesystem;

/// r folded into [1, 2).
double octaveReduced(double r) {
    while (r >= 2) r /= 2;
    while (r < 1) r *= 2;
    return r;
}

std::vector<double> equalSteps(int n) {
    std::vector<double> ratios;
    for (int k = 0; k < n; ++k) ratios.push_back(std::pow(2.0, double(k) / n));
    return ratios;
}

/// The octave-reduced powers base^(k / divisor) for k = first … last.
std::vector<double> chain(double base, double divisor, int first, int last) {
    std::vector<double> ratios;
    for (int k = first; k <= last; ++k) ratios.push_back(octaveReduced(std::pow(base, k / divisor)));
    return ratios;
}

std::vector<double> fiveLimit() {
    std::vector<double> ratios;
    for (int a = -1; a <= 2; ++a)
        for (int b = -1; b <= 1; ++b) ratios.push_back(octaveReduced(std::pow(3.0, a) * std::pow(5.0, b)));
    return ratios;
}

std::vector<double> harmonics() {
    std::vector<double> ratios;
    for (int k = 8; k <= 15; ++k) ratios.push_back(k / 8.0);
    return ratios;
}

/// Every shipped tuning by file name, with the notes of one octave its definition gives.
const std::map<std::string, std::function<std::vector<double>()>>& definitions() {
    static const std::map<std::string, std::function<std::vector<double>()>> all{
        {"5-TET.scl", [] { return equalSteps(5); }},
        {"7-TET.scl", [] { return equalSteps(7); }},
        {"12-TET.scl", [] { return equalSteps(12); }},
        {"19-TET.scl", [] { return equalSteps(19); }},
        {"24-TET.scl", [] { return equalSteps(24); }},
        {"31-TET.scl", [] { return equalSteps(31); }},
        {"53-TET.scl", [] { return equalSteps(53); }},
        {"Pythagorean.scl", [] { return chain(3.0, 1.0, -5, 6); }},      // pure fifths, Db … F#
        {"Meantone Quarter-Comma.scl", [] { return chain(5.0, 4.0, -3, 8); }}, // fifths of 5^(1/4), Eb … G#
        {"Just Intonation 5-limit.scl", fiveLimit},
        {"Harmonics 8-16.scl", harmonics},
    };
    return all;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path tuningsFolder() { return kxtest::sourceDir() / "Resources" / "Tunings"; }

// Each file is one the definitions above know (a new file needs its definition here), reads
// with the app's reader into exactly the definition's notes (cents written to six decimals:
// within 1e-9), sets a tuning table to that octave, and carries the description line a tuning
// list shows.
TEST(FactoryTunings, EveryFileReadsIntoTheRatiosOfItsDefinition) {
    ASSERT_TRUE(fs::is_directory(tuningsFolder())) << tuningsFolder();
    std::set<std::string> seen;
    for (const auto& entry : fs::directory_iterator(tuningsFolder())) {
        const std::string file = entry.path().filename().string();
        SCOPED_TRACE(file);
        ASSERT_EQ(entry.path().extension(), ".scl");
        const auto definition = definitions().find(file);
        ASSERT_NE(definition, definitions().end()) << "no definition for this file";
        seen.insert(file);

        std::vector<double> expected = definition->second();
        const std::string text = readText(entry.path());
        const auto ratios = kx::frequencies2(text);
        ASSERT_TRUE(ratios);
        ASSERT_EQ(ratios->size(), expected.size());
        std::sort(expected.begin(), expected.end());
        std::vector<double> read = *ratios;
        std::sort(read.begin(), read.end());
        for (std::size_t k = 0; k < read.size(); ++k) EXPECT_NEAR(read[k], expected[k], 1e-9) << "note " << k;

        TWTuningTable table;
        ASSERT_EQ(kx::scalaFile2(table, entry.path()), static_cast<std::int64_t>(expected.size()));
        ASSERT_EQ(table.masterSet().size(), expected.size());
        for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(table.masterSet()[k], expected[k], 1e-9);

        // The first line that is not a comment describes the tuning; the next announces the
        // note count, which the reader does not check: the file's own pitch lines must match it.
        std::istringstream lines(text);
        std::vector<std::string> content;
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '!') content.push_back(line);
        ASSERT_GE(content.size(), 2u);
        EXPECT_GE(content[0].size(), 10u) << "description: " << content[0];
        EXPECT_EQ(std::stoul(content[1]), content.size() - 2) << "announced count";
        EXPECT_EQ(std::stoul(content[1]), expected.size()) << "the octave is the last pitch line";
        EXPECT_EQ(text.rfind("! " + file + "\n", 0), 0u) << "the first line names the file";
    }
    EXPECT_EQ(seen.size(), definitions().size()) << "a definition without its file";
}

} // namespace factory_tunings_test
