#pragma once
// The error value of the platform's services: a domain, a numeric code and user information.
// Thrown as a C++ exception where an operation "throws"; platform status codes keep their
// numeric values (-10868, -10876, -50, ...).

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "Platform/Foundation/UserInfo.hpp"

namespace platform {

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char* kOSStatusErrorDomain = "NSOSStatusErrorDomain";

using OSStatus = std::int32_t;

class Error : public std::exception {
public:
    Error(std::string domain, std::int64_t code, UserInfo userInfo = {});
    /// An error of the OS-status domain with that status as its code.
    static Error osStatus(OSStatus status);

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    /// The user information's localized description, or a generic sentence naming the
    /// domain and code.
    virtual std::string localizedDescription() const;
    std::optional<std::string> failureReason() const;
    /// Error Domain=<domain> Code=<code> "<localized description>"
    std::string description() const;

    const char* what() const noexcept override;

private:
    std::string domain_;
    std::int64_t code_;
    UserInfo userInfo_;
    mutable std::string what_;
};

} // namespace platform
