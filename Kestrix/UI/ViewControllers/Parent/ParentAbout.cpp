/*
 * Serves the about panel on behalf of the root screen: it forwards requests to the root and runs
 * the mailing-list sign-up as a chain of alerts. startMailingListSignUp gets the first prompt and
 * present shows it; the answers go back into the sign-up, and whatever prompt it returns is
 * presented in turn. root_ is a QPointer that turns null when the root is destroyed, so methods
 * test it before use. ParentController::aboutHooks makes the object in a shared pointer, which
 * weak_from_this needs.
 */
#include "Kestrix/UI/ViewControllers/Parent/ParentAbout.hpp"

#include <utility>

#include "Kestrix/MailingList/MailingListSettings.hpp"
#include "Kestrix/Settings/Parent+AppSettings.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/UI/AlertPresenter.hpp"

void ParentAboutHooks::showMIDILearnPanel(bool fromAboutPage) {
    if (root_ == nullptr || root_->conductor() == nullptr) return;
    root_->showMIDILearnPanel(fromAboutPage);
}

void ParentAboutHooks::startMailingListSignUp() {
    if (root_ == nullptr) return;
    // Each start makes a new sign-up; the alert's handlers hold the shared pointer and so keep it
    // alive between prompts.
    const std::shared_ptr<MailingListSignUp> signUp = mailingListSignUp();
    present(signUp->startMailingListSignUp(), signUp);
}

void ParentAboutHooks::storeAppSettings() {
    if (root_ != nullptr) root_->settings()->storeAppSettings();
}

void ParentAboutHooks::showSubscriptionCongratulations() {
    // No sign-up is needed here, since the congratulations alert has a plain "Ok" without a
    // handler.
    present(MailingListSignUp::subscriptionCongratulations(), nullptr);
}

std::shared_ptr<MailingListSignUp> ParentAboutHooks::mailingListSignUp() {
    return MailingListSignUp::make(MailingListSettings::fromDefaults(), httpClient, weak_from_this());
}

void ParentAboutHooks::showAboutPanelOnTop() {
    if (root_ != nullptr) root_->switchToPanel(ChildView::aboutView, true);
}

void ParentAboutHooks::showAboutMePage() {
    if (root_ == nullptr) return;
    if (auto* about = dynamic_cast<AboutController*>(root_->panel(ChildView::aboutView))) about->showAboutMe();
}

void ParentAboutHooks::present(const MailingListPrompt& prompt, const std::shared_ptr<MailingListSignUp>& signUp) {
    if (root_ == nullptr) return;
    using platform::AlertActionStyle;
    platform::Alert alert{prompt.title, prompt.message, {}, std::nullopt};
    const std::weak_ptr<ParentAboutHooks> weak = weak_from_this();
    switch (prompt.kind) {
    case MailingListPrompt::Kind::changePrompt:
        // The old address is copied because prompt is a reference that may be gone by the time the
        // user answers.
        alert.actions.push_back({"Yes", AlertActionStyle::Default, [weak, signUp, current = prompt.oldEmail](const std::string&) {
                                     if (const auto self = weak.lock())
                                         self->present(MailingListSignUp::changeEmailEntry(current), signUp);
                                 }});
        alert.actions.push_back({"No", AlertActionStyle::Cancel, {}});
        break;
    case MailingListPrompt::Kind::emailEntry:
        alert.textField = platform::AlertTextField{"New email address", ""};
        // The whole prompt is copied, as submitEmailEntry wants it together with the typed text.
        // An empty result ends the chain without another alert.
        alert.actions.push_back({"Submit", AlertActionStyle::Default, [weak, signUp, prompt](const std::string& text) {
                                     const auto self = weak.lock();
                                     if (self == nullptr || signUp == nullptr) return;
                                     if (const auto next = signUp->submitEmailEntry(prompt, text)) self->present(*next, signUp);
                                 }});
        alert.actions.push_back({"Cancel", AlertActionStyle::Cancel, {}});
        break;
    case MailingListPrompt::Kind::invalidEmail:
        alert.actions.push_back({"OK", AlertActionStyle::Default, {}});
        break;
    case MailingListPrompt::Kind::congratulations:
        alert.actions.push_back({"Ok", AlertActionStyle::Default, {}});
        break;
    }
    platform::Alerts::current().present(std::move(alert), root_);
}

// ---- the root screen's part

const std::shared_ptr<ParentAboutHooks>& ParentController::aboutHooks() {
    if (aboutHooks_ == nullptr) {
        aboutHooks_ = std::make_shared<ParentAboutHooks>(*this);
        // The factory stays registered with the root, so it holds the hooks weakly. Registering
        // inside this branch does it once, together with making the hooks.
        const std::weak_ptr<ParentAboutHooks> delegate = aboutHooks_;
        registerSegue(AboutController::kSignInSegue,
                      [delegate] {
                          auto popUp = std::make_unique<AppleSignInController>();
                          popUp->setDelegate(delegate);
                          return popUp;
                      },
                      {QSize(AppleSignInController::kWidth, AppleSignInController::kHeight), nullptr, true});
    }
    return aboutHooks_;
}

ControlPanel* ParentController::makeAboutPanel() {
    // Made without a parent; showPanel puts it into a container when it is first shown.
    auto* about = new AboutController();
    about->setDelegate(aboutHooks());
    return about;
}
