#pragma once
// The line-oriented SFZ reader behind TWSampler's loader: header lines ("<group>", "<region>")
// with their opcodes on the same line or on the lines that follow, a reader state that keeps
// every value until a later line sets it again, and one region record per "<region>".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct SFZRegion {
    std::uint8_t rootNote = 60;
    std::uint8_t lowNote = 0;
    std::uint8_t highNote = 127;
    std::uint8_t lowVelocity = 0;
    std::uint8_t highVelocity = 127;
    std::string loopMode;
    float loopStart = 0;
    float loopEnd = 0;
    /// As written in the file.
    std::string samplePath;

    /// The loop mode is neither empty nor "no_loop".
    bool isLooping() const { return !loopMode.empty() && loopMode != "no_loop"; }
    /// 440 · 2^((root − 69) / 12), rounded to float.
    float rootFrequency() const;
};

/// The lines of a text: a carriage return and a line feed each end a line.
std::vector<std::string_view> sfzLines(std::string_view text);

/// The whole map at `url` as ASCII text, or nothing with `failure` saying why ("The file “name”
/// couldn’t …"). `tooLarge` words the refusal of a file over `limit` bytes, given the size found.
std::optional<std::string> readSFZText(const std::filesystem::path& url, std::size_t limit, std::string& failure,
                                       std::string (*tooLarge)(std::uint64_t size, std::size_t limit));

class SFZReader {
public:
    /// Reads one line. A region is complete when the next header line or the end of the text
    /// arrives; the line that completes one returns it. Opcodes apply to the reader state when
    /// they follow a "<group>" or "<region>" header; opcode lines before any header, or after a
    /// header of another kind, are skipped, as are comment lines ("//"), empty lines, unknown
    /// opcodes and values that do not read (a whole number 0…255, a decimal number).
    std::optional<SFZRegion> readLine(std::string_view line);
    /// The region still open at the end of the text.
    std::optional<SFZRegion> finish();

private:
    enum class Scope : std::uint8_t { None, Group, Region, Other };

    void applyOpcodes(std::string_view text, std::string_view wholeLine);
    std::optional<SFZRegion> closeRegion();

    SFZRegion state_;
    Scope scope_ = Scope::None;
    bool regionOpen_ = false;
};

} // namespace tw
