#pragma once
// Keyed extra values carried by notifications, errors and exceptions.

#include <any>
#include <map>
#include <optional>
#include <string>

namespace platform {

using UserInfo = std::map<std::string, std::any>;

/// The value under `key` when it is held as a `T`; nothing when absent or of another type.
template <typename T>
std::optional<T> userInfoValue(const UserInfo& info, const char* key) {
    const auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
}

} // namespace platform
