#pragma once
// Signing in with an account provider. The desktop has no system account service: the stand-in
// provider asks for a name and an e-mail address in a prompt over the window and hands them on only
// with the person's consent (a box they tick); cancelling is a failure. Tests install a fake.

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Platform/UI/ServiceSlot.hpp"

class QWidget;

namespace platform {

class PromptOverlay;

struct SignInCredential {
    /// The provider's identifier of the person (the stand-in makes a new one per sign-in).
    std::string userIdentifier;
    std::optional<std::string> fullName;
    std::optional<std::string> email;
};

struct SignInError {
    std::string localizedDescription;
};

using SignInResult = std::variant<SignInCredential, SignInError>;

class SignInProvider {
public:
    virtual ~SignInProvider() = default;
    /// Asks for the name and the e-mail address; `completion` runs once, on the main thread.
    virtual void signIn(QWidget* parent, std::function<void(SignInResult)> completion) = 0;
};

class QtSignInProvider : public SignInProvider {
public:
    void signIn(QWidget* parent, std::function<void(SignInResult)> completion) override;
    /// The prompt `signIn` shows over `parent`'s window, not yet shown; it goes when answered
    /// and calls `completion` once (a cancelled sign-in also when it goes unanswered).
    static PromptOverlay* makePrompt(QWidget* parent, std::function<void(SignInResult)> completion);
};

using SignInProviders = ServiceSlot<SignInProvider, QtSignInProvider>;

/// Fake: keeps the request; the test answers it.
class RecordingSignInProvider : public SignInProvider {
public:
    void signIn(QWidget*, std::function<void(SignInResult)> completion) override {
        ++requests;
        pending = std::move(completion);
    }
    int requests = 0;
    std::function<void(SignInResult)> pending;
};

} // namespace platform
