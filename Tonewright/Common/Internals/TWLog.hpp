#pragma once
// Framework logging: TWLog writes "file:function:line:content (file:function:line)" to one of
// the framework's log objects while logging is enabled.
//
//   TWLog("a", nullptr, 3);                        // general log, info: "a nil 3"
//   TWLog("Cannot set", rate, TWLogOptions{.log = &OSLog::settings(), .type = OSLogType::Error});
//
// Items are written in order, joined by single blanks: text as is, absent values (nullptr,
// std::nullopt, an empty optional, a null pointer) as "nil", numbers in the shortest
// round-trip form ("2.0"), bools as "true"/"false", enums as their number, and any type that
// has a member description() or a free twDescription(value) through that.

#include <concepts>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/NumberText.hpp"

using OSLogType = platform::LogType;

/// The framework's log objects; the subsystem is the framework's reverse-domain prefix.
struct OSLog {
    static const platform::Log& general();
    static const platform::Log& settings();
    static const platform::Log& midi();
    static const platform::Log& fileHandling();
};

/// Where and how a TWLog call writes; unset fields take the caller's location, the general
/// log and the info level.
struct TWLogOptions {
    const platform::Log* log = nullptr;
    OSLogType type = OSLogType::Info;
    std::optional<std::string_view> file;
    std::optional<std::string_view> function;
    std::optional<int> line;
};

namespace tw::logdetail {

bool enabled();
void write(std::string_view content, const TWLogOptions& options, const std::source_location& location);
/// "void Foo::bar(int)" -> "bar".
std::string_view shortFunctionName(std::string_view prettyName);

template <typename T>
concept HasDescription = requires(const T& value) {
    { value.description() } -> std::convertible_to<std::string>;
};
template <typename T>
concept HasTwDescription = requires(const T& value) {
    { twDescription(value) } -> std::convertible_to<std::string>;
};

template <typename T>
void appendText(std::string& out, const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
        out += "nil";
    } else if constexpr (std::is_same_v<U, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<U, char>) {
        out += value;
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        if constexpr (std::is_pointer_v<U>) {
            if (value == nullptr) {
                out += "nil";
                return;
            }
        }
        out += std::string_view(value);
    } else if constexpr (std::is_floating_point_v<U>) {
        out += platform::numberText(value);
    } else if constexpr (std::is_integral_v<U>) {
        out += std::to_string(value);
    } else if constexpr (std::is_enum_v<U>) {
        out += std::to_string(static_cast<std::underlying_type_t<U>>(value));
    } else if constexpr (HasDescription<U>) {
        out += value.description();
    } else if constexpr (HasTwDescription<U>) {
        out += twDescription(value);
    } else if constexpr (requires { value.has_value(); *value; }) {
        if (value.has_value()) appendText(out, *value);
        else out += "nil";
    } else if constexpr (std::is_pointer_v<U>) {
        if (value == nullptr) out += "nil";
        else appendText(out, *value);
    } else {
        static_assert(sizeof(U) == 0, "TWLog: no textual form for this item type");
    }
}

} // namespace tw::logdetail

template <typename... Items>
struct TWLog {
    TWLog(const Items&... items, std::source_location location = std::source_location::current()) {
        if (!tw::logdetail::enabled()) return;
        TWLogOptions options;
        std::string content;
        bool first = true;
        auto add = [&](const auto& item) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(item)>, TWLogOptions>) {
                options = item;
            } else {
                if (!first) content += ' ';
                first = false;
                tw::logdetail::appendText(content, item);
            }
        };
        (add(items), ...);
        tw::logdetail::write(content, options, location);
    }
};

template <typename... Items>
TWLog(const Items&...) -> TWLog<Items...>;
