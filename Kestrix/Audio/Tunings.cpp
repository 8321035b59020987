/*
 * Both entry points hand the table's own reader the same constant texts and return its result
 * unchanged; nothing is parsed or kept here.
 */
#include "Kestrix/Audio/Tunings.hpp"

#include "Tonewright/Common/Internals/Microtonality/TWTuningTable.hpp"

namespace {

// Shared by both functions, so an edit to a text reaches both.
constexpr TWScalaReaderTexts kTuningsScalaTexts{
    .scalaFileFunction = "scalaFile2(_:)",
    .frequenciesFunction = "frequencies2(fromScalaString:)",
    .surplusWarning = "WARNING: actual frequency cont: ",
    .listsFrequencies = false,
};

} // namespace

std::optional<std::int64_t> kx::scalaFile2(TWTuningTable& table, const std::filesystem::path& path) {
    return table.scalaFile(path, kTuningsScalaTexts);
}

std::optional<std::vector<double>> kx::frequencies2(const std::optional<std::string>& fromScalaString) {
    return TWTuningTable::frequencies(fromScalaString, kTuningsScalaTexts);
}
