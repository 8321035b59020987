#pragma once
// Component descriptions: the five codes that name an audio-unit component, and fourCC packing.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

/// Four bytes packed big-endian: the first byte in the most significant byte. A code that is not
/// exactly four bytes (UTF-8 bytes, not characters) throws std::invalid_argument; in a constant
/// expression it does not compile.
constexpr std::uint32_t fourCC(std::string_view code) {
    if (code.size() != 4) throw std::invalid_argument("fourCC: the code must be exactly four bytes");
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

/// The four bytes of a code as text, most significant first.
std::string fourCCText(std::uint32_t code);

/// Component types.
namespace ComponentType {
inline constexpr std::uint32_t Effect = fourCC("aufx");
inline constexpr std::uint32_t Generator = fourCC("augn");
inline constexpr std::uint32_t MusicDevice = fourCC("aumu");
inline constexpr std::uint32_t MusicEffect = fourCC("aumf");
inline constexpr std::uint32_t Mixer = fourCC("aumx");
inline constexpr std::uint32_t Output = fourCC("auou");
} // namespace ComponentType

/// Component flags.
namespace ComponentFlag {
inline constexpr std::uint32_t SandboxSafe = 2;
} // namespace ComponentFlag

/// Instantiation options.
namespace InstantiationOption {
inline constexpr std::uint32_t LoadOutOfProcess = 1;
inline constexpr std::uint32_t LoadInProcess = 2;
} // namespace InstantiationOption

struct ComponentDescription {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;

    /// Whether a component with this description answers the query: each of the query's type,
    /// subtype and manufacturer is 0 (any) or equal, and the flags agree under the query's mask.
    bool matches(const ComponentDescription& query) const;

    friend bool operator==(const ComponentDescription&, const ComponentDescription&) = default;
};

} // namespace platform
