/*
 * Builds the error's texts from its domain, code and user information. Text stored in the user
 * information wins over the generated sentence, and what() keeps the full form from its first
 * call.
 */
#include "Platform/Foundation/Error.hpp"

#include <any>

namespace platform {
namespace {

std::optional<std::string> stringValue(const UserInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end()) return std::nullopt;
    // The pointer form of any_cast gives null instead of throwing on another type, so such an
    // entry counts as absent.
    if (auto* text = std::any_cast<std::string>(&it->second)) return *text;
    return std::nullopt;
}

} // namespace

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

Error Error::osStatus(OSStatus status) { return Error(kOSStatusErrorDomain, status); }

std::string Error::localizedDescription() const {
    if (auto text = stringValue(userInfo_, kLocalizedDescriptionKey)) return *text;
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::optional<std::string> Error::failureReason() const {
    return stringValue(userInfo_, kLocalizedFailureReasonErrorKey);
}

std::string Error::description() const {
    return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
}

const char* Error::what() const noexcept {
    // Building the text can throw, and an exception leaving a noexcept function would terminate
    // the process.
    try {
        if (what_.empty()) what_ = description();
    } catch (...) {
        return "platform::Error";
    }
    return what_.c_str();
}

} // namespace platform
