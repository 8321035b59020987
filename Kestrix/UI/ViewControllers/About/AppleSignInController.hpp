#pragma once
// The sign-in pop-up: the walking character in a framed box and a sign-in button that asks the
// account provider (platform::SignInProviders) for a name and an e-mail address. A sign-in with an
// address stores it as "userEmail" in the app group's and the standard user defaults and, while
// the delegate lives, looks the address up on the mailing list and subscribes it; every sign-in
// sets "hasCompletedAuthentication" and closes the pop-up. A failure prints one line and leaves it
// open. A click on the pop-up's background closes it; a click inside the box does not.
//
// Console lines carry no personal data beyond the redacted address (first character and domain).
// Threads: main thread.

#include <memory>
#include <string>
#include <string_view>

#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Platform/UI/Screen.hpp"
#include "Platform/UI/SignInService.hpp"

class AnimatedImageView;
class FramedView;
class MailingListSignUp;
class QLabel;
class QPushButton;

/// The root screen as the sign-in reaches it: the sign-up that subscribes a signed-in address.
class AppleSignInDelegate {
public:
    virtual ~AppleSignInDelegate() = default;
    virtual std::shared_ptr<MailingListSignUp> mailingListSignUp() = 0;
};

/// "a…@example.com": the first character and the domain; "a…" without a domain.
std::string redactedEmail(std::string_view email);

class AppleSignInController : public platform::Screen {
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 320;
    static constexpr const char* kHasCompletedAuthenticationKey = "hasCompletedAuthentication";
    static constexpr const char* kUserEmailKey = "userEmail";

    explicit AppleSignInController(QWidget* parent = nullptr, ImageLookup lookup = {});

    void setDelegate(std::weak_ptr<AppleSignInDelegate> delegate) { delegate_ = std::move(delegate); }

    AnimatedImageView* runImage = nullptr;
    QWidget* appleSignInButtonContainer = nullptr;
    FramedView* moreView = nullptr;
    QLabel* headerText = nullptr;
    QPushButton* signInButton = nullptr;

    void handleSignInWithAppleTapped();
    void closePressed();
    /// The provider's outcomes.
    void didComplete(const platform::SignInCredential& credential);
    void didFail(const platform::SignInError& error);
    /// Closes the pop-up when `touched` is its own background.
    void dismissOnBackgroundTouch(const QWidget* touched);

protected:
    void viewDidLoad() override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    ImageLookup lookup_;
    std::weak_ptr<AppleSignInDelegate> delegate_;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};
