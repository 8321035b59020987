#pragma once
// The platform's object exception: what platform classes raise for misuse (a second tap on
// a bus, an engine that cannot start). Framework code catches it through TWTryOperation.

#include <exception>
#include <optional>
#include <string>

#include "Platform/Foundation/UserInfo.hpp"

namespace platform {

class Exception : public std::exception {
public:
    Exception(std::string name, std::optional<std::string> reason, UserInfo userInfo = {});

    const std::string& name() const { return name_; }
    const std::optional<std::string>& reason() const { return reason_; }
    const UserInfo& userInfo() const { return userInfo_; }
    /// The reason, or the name when there is none.
    std::string description() const;

    const char* what() const noexcept override { return what_.c_str(); }

    /// Throws an exception with that name and reason.
    [[noreturn]] static void raise(std::string name, std::optional<std::string> reason);

private:
    std::string name_;
    std::optional<std::string> reason_;
    UserInfo userInfo_;
    std::string what_;
};

/// Exception names the stand-in layer raises.
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kGenericException = "NSGenericException";

} // namespace platform
