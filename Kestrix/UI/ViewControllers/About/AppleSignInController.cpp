/*
 * Builds the sign-in pop-up and turns the provider's answer into stored state. A tap on the button
 * hands a callback to the current provider; the callback first checks that the controller still
 * exists, then takes the success or the failure path. Success stores the address, starts the
 * mailing-list lookup without waiting for it, prints a redacted line, sets the completed flag and
 * dismisses. The constructor only keeps the image lookup and sets the size, so the widget pointers
 * stay null until viewDidLoad() has run.
 */
#include "Kestrix/UI/ViewControllers/About/AppleSignInController.hpp"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/MailingList/MailingListSettings.hpp"
#include "Kestrix/MailingList/MailingListSignUp.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/PopUpControllers/FramedView.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutShared.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/Fonts.hpp"

namespace apple_sign_in {

/// The length of the UTF-8 sequence that starts at `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
    // Only bytes that can open a sequence count as leads: 0xc3 gives 2, 0xe2 gives 3, 0xf0 gives
    // 4. Continuation bytes (0x80 to 0xbf), 0xc0, 0xc1 and everything from 0xf5 up give 1.
    if (lead >= 0xf0 && lead <= 0xf4) return 4;
    if (lead >= 0xe0) return lead <= 0xef ? 3 : 1;
    if (lead >= 0xc2) return 2;
    return 1;
}

} // namespace apple_sign_in

std::string redactedEmail(std::string_view email) {
    if (email.empty()) return {};
    const std::size_t first = std::min(email.size(), apple_sign_in::sequenceLength(static_cast<unsigned char>(email[0])));
    std::string shown(email.substr(0, first));
    if (static_cast<unsigned char>(shown[0]) < 0x20 || shown[0] == 0x7f) shown = "?";
    shown += "\u2026";
    const std::size_t at = email.rfind('@');
    if (at == std::string_view::npos) return shown;
    std::string domain;
    for (const char c : email.substr(at)) {
        // Control characters (line breaks, NUL) would split or hide the console line.
        const auto byte = static_cast<unsigned char>(c);
        domain += byte < 0x20 || byte == 0x7f ? '?' : c;
        // The limit is in bytes and includes the '@', so an overlong address cannot flood the
        // console.
        if (domain.size() >= 256) break;
    }
    return shown + domain;
}

AppleSignInController::AppleSignInController(QWidget* parent, ImageLookup lookup)
    : platform::Screen(parent), lookup_(std::move(lookup)) {
    resize(kWidth, kHeight);
}

void AppleSignInController::viewDidLoad() {
    // This has to come first: the widgets below take moreView as their parent and go into the
    // column it returns, from top to bottom in the order they are added.
    QVBoxLayout* column = aboutshared::framedPopUp(*this, 18, lookup_, moreView, runImage, [this] { closePressed(); });
    headerText = new QLabel(QStringLiteral("Sign in to join the team: new sounds, free updates and tips by e-mail."),
                            moreView);
    headerText->setWordWrap(true);
    headerText->setAlignment(Qt::AlignHCenter);
    headerText->setFont(platform::uiFont("AvenirNext-Regular", 14));
    headerText->setStyleSheet(QStringLiteral("color: #dddddd;"));
    column->addWidget(headerText);

    column->addWidget(runImage, 0, Qt::AlignHCenter);

    appleSignInButtonContainer = new QWidget(moreView);
    appleSignInButtonContainer->setFixedHeight(44);
    auto* fill = new QVBoxLayout(appleSignInButtonContainer);
    fill->setContentsMargins(0, 0, 0, 0);
    signInButton = new QPushButton(QStringLiteral("Sign In"), appleSignInButtonContainer);
    signInButton->setFont(platform::uiFont("AvenirNext-Regular", 16));
    signInButton->setMinimumHeight(40);
    signInButton->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: black; border: 1px solid #555555; border-radius: 8px; }"));
    QObject::connect(signInButton, &QPushButton::clicked, this, [this] { handleSignInWithAppleTapped(); });
    fill->addWidget(signInButton);
    column->addWidget(appleSignInButtonContainer);
    // Takes up the height left over, so the rows above stay together at the top.
    column->addStretch();
}

void AppleSignInController::closePressed() { dismiss(); }

void AppleSignInController::handleSignInWithAppleTapped() {
    // A weak copy, so a pending sign-in does not keep the token alive after the controller is
    // destroyed. The callback must test it before it touches `this`.
    const std::weak_ptr<const void> life = life_;
    platform::SignInProviders::current().signIn(this, [this, life](platform::SignInResult result) {
        if (life.expired()) return;
        if (const auto* credential = std::get_if<platform::SignInCredential>(&result)) {
            didComplete(*credential);
        } else {
            didFail(std::get<platform::SignInError>(result));
        }
    });
}

void AppleSignInController::didComplete(const platform::SignInCredential& credential) {
    platform::Defaults& standard = platform::Defaults::standard();
    // A provider may report success without an address. Then nothing is stored or subscribed, but
    // the completed flag below is still set and the pop-up still closes.
    if (credential.email && !credential.email->empty()) {
        const std::string& email = *credential.email;
        storeUserEmailInAppGroup(email);
        if (const auto delegate = delegate_.lock()) {
            if (const std::shared_ptr<MailingListSignUp> signUp = delegate->mailingListSignUp()) {
                // The callback holds the sign-up and a copy of the address, not `this`, so the
                // answer may arrive after the pop-up is gone.
                signUp->lookUpMailingListMember(email, [signUp, email](bool exists, std::optional<std::string> status) {
                    signUp->subscribeMailingListMember(exists, status, email);
                });
            }
        }
        standard.setString(kUserEmailKey, email);
        standard.synchronize();
    }
    // The identifier is personal data: it is not printed.
    if (const auto stored = readUserEmailFromAppGroup()) consolePrint("User email: " + redactedEmail(*stored));
    standard.setBool(kHasCompletedAuthenticationKey, true);
    standard.synchronize();
    dismiss();
}

void AppleSignInController::didFail(const platform::SignInError& error) {
    consolePrint("Sign In with Apple failed: " + error.localizedDescription, platform::LogType::Error);
}

void AppleSignInController::dismissOnBackgroundTouch(const QWidget* touched) {
    if (touched == this) dismiss();
}

void AppleSignInController::mousePressEvent(QMouseEvent* event) {
    // childAt() gives null where no child lies under the pointer. That is the background, so it is
    // passed on as `this`, the one value that dismisses.
    QWidget* touched = childAt(event->position().toPoint());
    dismissOnBackgroundTouch(touched != nullptr ? touched : this);
}
