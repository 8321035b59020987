#pragma once
// A format's settings dictionary, keyed by the platform's names ("AVFormatIDKey",
// "AVSampleRateKey", ...): what files are opened for writing with.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform {

inline constexpr const char* kFormatIDKey = "AVFormatIDKey";
inline constexpr const char* kSampleRateKey = "AVSampleRateKey";
inline constexpr const char* kNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* kLinearPCMBitDepthKey = "AVLinearPCMBitDepthKey";
inline constexpr const char* kLinearPCMIsFloatKey = "AVLinearPCMIsFloatKey";
inline constexpr const char* kLinearPCMIsBigEndianKey = "AVLinearPCMIsBigEndianKey";
inline constexpr const char* kLinearPCMIsNonInterleavedKey = "AVLinearPCMIsNonInterleaved";
inline constexpr const char* kEncoderBitRateKey = "AVEncoderBitRateKey";
inline constexpr const char* kEncoderBitRateStrategyKey = "AVEncoderBitRateStrategyKey";
inline constexpr const char* kAudioBitRateStrategyConstant = "AVAudioBitRateStrategy_Constant";

/// Format identifiers (four-character codes, first character in the most significant byte).
namespace AudioFormatID {
inline constexpr std::uint32_t LinearPCM = 0x6C70636D; // 'lpcm'
inline constexpr std::uint32_t MPEG4AAC = 0x61616320;  // 'aac '
} // namespace AudioFormatID

class AudioFormatSettings {
public:
    using Value = std::variant<bool, std::int64_t, double, std::string>;
    using Map = std::map<std::string, Value, std::less<>>;

    AudioFormatSettings() = default;
    AudioFormatSettings(std::initializer_list<Map::value_type> values) : values_(values) {}

    /// Inserts an entry (false) when the key is missing.
    Value& operator[](std::string_view key) {
        auto found = values_.find(key);
        if (found == values_.end()) found = values_.emplace(std::string(key), Value(false)).first;
        return found->second;
    }
    void set(std::string_view key, Value value) { (*this)[key] = std::move(value); }
    void erase(std::string_view key) {
        if (auto found = values_.find(key); found != values_.end()) values_.erase(found);
    }
    bool contains(std::string_view key) const { return values_.find(key) != values_.end(); }
    const Value* find(std::string_view key) const {
        auto found = values_.find(key);
        return found == values_.end() ? nullptr : &found->second;
    }
    std::size_t size() const { return values_.size(); }
    const Map& values() const { return values_; }

    /// A number (an integer or a flag counts as one); nothing when missing or text.
    std::optional<double> number(std::string_view key) const {
        const Value* value = find(key);
        if (value == nullptr) return std::nullopt;
        if (const auto* d = std::get_if<double>(value)) return *d;
        if (const auto* i = std::get_if<std::int64_t>(value)) return static_cast<double>(*i);
        if (const auto* b = std::get_if<bool>(value)) return *b ? 1.0 : 0.0;
        return std::nullopt;
    }
    /// A flag: true for true or a nonzero number.
    std::optional<bool> flag(std::string_view key) const {
        auto value = number(key);
        if (!value) return std::nullopt;
        return *value != 0;
    }
    std::optional<std::string> text(std::string_view key) const {
        const Value* value = find(key);
        if (value == nullptr) return std::nullopt;
        if (const auto* s = std::get_if<std::string>(value)) return *s;
        return std::nullopt;
    }

    friend bool operator==(const AudioFormatSettings&, const AudioFormatSettings&) = default;

private:
    Map values_;
};

} // namespace platform
