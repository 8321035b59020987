#pragma once
// The framework's errors and the exception bridge.
//
// TWError is a platform::Error: the four framework cases (domain "Tonewright.TWError", code =
// case index) or an error of the framework's own domain, such as TWTry makes from a caught
// platform exception. Catch platform::Error to catch either kind.

#include <exception>
#include <optional>
#include <string>

#include "Platform/Foundation/Error.hpp"
#include "Platform/Foundation/Exception.hpp"
#include "Tonewright/Native/Base/TWTryOperation.hpp"

class TWError : public platform::Error {
public:
    enum Case { TonewrightNotRunning = 0, CouldNotOpenFile = 1, DeviceNotFound = 2, Unexplained = 3 };

    explicit TWError(Case errorCase);
    TWError(std::string domain, std::int64_t code, platform::UserInfo userInfo = {});

    /// The case, for errors made from one.
    std::optional<Case> errorCase() const { return case_; }
    /// The case's description; nothing for other errors.
    std::optional<std::string> errorDescription() const;
    std::string localizedDescription() const override;

    /// The framework's error domain: the reverse-domain prefix followed by ".Tonewright".
    static const std::string& domainName();
    /// Code 0 in the framework domain, carrying the exception's description, its reason (when
    /// it has one) and the exception itself under "exception".
    static TWError fromException(const platform::Exception& exception);

private:
    std::optional<Case> case_;
};

/// Runs the operation; its own errors reach the caller unchanged and a platform exception
/// raised inside it arrives as TWError::fromException. Other exceptions propagate.
template <typename Operation>
void TWTry(Operation&& operation) {
    std::exception_ptr holder;
    TWTryOperation(
        [&] {
            try {
                operation();
            } catch (const platform::Error&) {
                holder = std::current_exception();
            }
        },
        [&](const platform::Exception& exception) {
            holder = std::make_exception_ptr(TWError::fromException(exception));
        });
    if (holder) std::rethrow_exception(holder);
}
