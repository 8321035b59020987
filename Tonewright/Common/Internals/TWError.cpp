/*
 * Gives errors their domain, code and text in two kinds: one built from a Case, described by
 * errorDescription, and one built from a domain and code, where case_ stays empty and the base
 * class supplies the text.
 */
#include "Tonewright/Common/Internals/TWError.hpp"

namespace {
constexpr const char* kCaseDomain = "Tonewright.TWError";
}

TWError::TWError(Case errorCase) : platform::Error(kCaseDomain, errorCase), case_(errorCase) {}

TWError::TWError(std::string domain, std::int64_t code, platform::UserInfo userInfo)
    : platform::Error(std::move(domain), code, std::move(userInfo)) {}

std::optional<std::string> TWError::errorDescription() const {
    if (!case_) return std::nullopt;
    switch (*case_) {
    case TonewrightNotRunning: return "Tonewright is not currently running";
    case CouldNotOpenFile: return "Can't open file";
    case DeviceNotFound: return "Could not find the requested device";
    case Unexplained: return "Something went wrong that Tonewright cannot explain.";
    }
    // Reached only by a value outside the enumerators handled above.
    return std::nullopt;
}

std::string TWError::localizedDescription() const {
    if (auto text = errorDescription()) return *text;
    return platform::Error::localizedDescription();
}

const std::string& TWError::domainName() {
    // Static, so the returned reference outlives the call.
    static const std::string name = std::string(TW_DOMAIN_PREFIX) + ".Tonewright";
    return name;
}

TWError TWError::fromException(const platform::Exception& exception) {
    platform::UserInfo info;
    info[platform::kLocalizedDescriptionKey] = exception.description();
    // Set only when the exception has a reason; otherwise the key is not added.
    if (exception.reason()) info[platform::kLocalizedFailureReasonErrorKey] = *exception.reason();
    info["exception"] = exception;
    return TWError(domainName(), 0, std::move(info));
}
