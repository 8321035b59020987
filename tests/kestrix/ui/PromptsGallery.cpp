// Gallery pictures of the prompts and alerts as the app shows them: over the root screen in its
// window size, on the dimmed backdrop, in the app's dark style. The review prompt, the sequencer's
// step entry, the sign-in prompt, the alert of a link nothing opened and the mailing-list
// sign-up's alerts.

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/MailingList/MailingListSettings.hpp"
#include "Kestrix/MailingList/MailingListSignUp.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AppleSignInController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentAbout.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/PromptOverlay.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace prompts_gallery {

/// The root screen after its start (pages and tips put away), and what `show` opens on it.
class PromptGalleryHost : public QWidget {
public:
    // `show` runs inside the constructor, before the host itself is on screen, and the last pump()
    // carries out what it queued, so the prompt is up when the host is handed over.
    explicit PromptGalleryHost(const std::function<void(ParentController&, kxtest::ConductorEnvironment&)>& show) {
        env_ = std::make_unique<kxtest::ConductorEnvironment>();
        root_ = kxtest::rootwindow::startInGallery(*this, *env_);
        env_->advance(10.0); // the preset's name back on the display, the tips gone
        root_->dismissPopover();
        show(*root_, *env_);
        env_->pump();
    }
    ~PromptGalleryHost() override {
        // The root is deleted by hand while env_ still exists. Left to the QWidget base, child
        // widgets would be deleted only after this class's members are gone, and the root would
        // outlive the conductor environment it was started with.
        delete root_;
        env_.reset();
        // The sign-up pictures store an address in this suite. It is removed so that a picture
        // made later in the same process, such as the first-entry one, does not start with it.
        if (auto group = platform::Defaults::suite(kAppGroupIdentifier)) group->removeObject("userEmail");
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

private:
    // These initialisers run before the constructor's body, so the null device and both recording
    // services are in place when the body makes env_ and the root. Each scope stands after the
    // service it installs and is therefore undone before that service is released.
    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    std::shared_ptr<platform::RecordingReviewRequester> reviews_ = std::make_shared<platform::RecordingReviewRequester>();
    platform::ScopedService<platform::ReviewRequesters, platform::ReviewRequester> reviewScope_{reviews_};
    std::shared_ptr<platform::RecordingUrlOpener> opener_ = [] {
        auto opener = std::make_shared<platform::RecordingUrlOpener>();
        opener->result = false; // no browser
        return opener;
    }();
    platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope_{opener_};
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    ParentController* root_ = nullptr;
};

// `show` becomes a std::function with the host's two parameters, which is why a lambda may write
// `auto&` for the one it does not use.
template <class Show>
std::unique_ptr<QWidget> over(Show show) {
    return std::make_unique<PromptGalleryHost>(show);
}

AboutController& aboutShown(ParentController& root, kxtest::ConductorEnvironment& env) {
    root.switchToPanel(ChildView::aboutView, true);
    env.advance(2.5); // the launch picture fades
    // The panel stays with the root. The sign-up pictures ignore the result and call this only to
    // bring the about panel up.
    return *dynamic_cast<AboutController*>(root.panel(ChildView::aboutView));
}

/// Clicks the shown prompt's button titled `title`.
void answer(ParentController& root, const QString& title) {
    // Searches the direct children of the top-level window. The test below is isHidden() and not
    // !isVisible(), because the host is not shown yet while `show` runs, and a child of an unshown
    // window never counts as visible. With no button of that exact title nothing is clicked, and
    // the picture keeps the earlier prompt.
    for (QWidget* child : root.window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        auto* overlay = dynamic_cast<platform::PromptOverlay*>(child);
        if (overlay == nullptr || overlay->isHidden()) continue;
        for (QPushButton* button : overlay->frame()->findChildren<QPushButton*>())
            if (button->text() == title) button->click();
    }
}

const QSize kWindow(1024, 768);

KX_GALLERY_WIDGET(reviewPrompt, "prompt-review", kWindow,
                  [] { return over([](ParentController& root, auto&) { root.reviewPopUp(); }); });
KX_GALLERY_WIDGET(stepEntry, "prompt-sequencer-step-entry", kWindow, [] {
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) {
        root.switchToPanel(ChildView::seqView, true);
        env.pump();
        auto* seq = dynamic_cast<SeqController*>(root.panel(ChildView::seqView));
        // The panel's own pop-up from its first showing is put away before the prompt opens. Steps
        // count from zero, so 2 opens the entry titled "Step 3".
        seq->dismissPopover();
        seq->showStepOffsetEntry(2);
    });
});
KX_GALLERY_WIDGET(signIn, "prompt-sign-in", kWindow, [] {
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) {
        aboutShown(root, env).signInTapped();
        // Two taps lead to the prompt: the about panel's presents the sign-in screen, and that
        // screen's own button opens the prompt over it.
        if (auto* popUp = dynamic_cast<AppleSignInController*>(root.presentedScreen()))
            popUp->handleSignInWithAppleTapped();
    });
});
KX_GALLERY_WIDGET(linkNotOpened, "prompt-link-not-opened", kWindow, [] {
    // The host's opener answers false to each address, which is what turns this tap into the
    // alert.
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) { aboutShown(root, env).appWebsiteTapped(); });
});

// The mailing-list sign-up, started from the about panel.
KX_GALLERY_WIDGET(signUpChange, "about-sign-up-change-prompt", kWindow, [] {
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) {
        aboutShown(root, env);
        // Stored before the sign-up starts, as a known address makes it ask about a change;
        // without one it goes straight to the entry.
        storeUserEmailInAppGroup("foo@bar.com");
        root.aboutHooks()->startMailingListSignUp();
    });
});
KX_GALLERY_WIDGET(signUpChangeEntry, "about-sign-up-change-email", kWindow, [] {
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) {
        aboutShown(root, env);
        storeUserEmailInAppGroup("foo@bar.com");
        root.aboutHooks()->startMailingListSignUp();
        answer(root, QStringLiteral("Yes"));
    });
});
KX_GALLERY_WIDGET(signUpFirstEntry, "about-sign-up-your-email", kWindow, [] {
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) {
        aboutShown(root, env);
        root.aboutHooks()->startMailingListSignUp();
    });
});
KX_GALLERY_WIDGET(signUpInvalid, "about-sign-up-error", kWindow, [] {
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) {
        aboutShown(root, env);
        root.aboutHooks()->startMailingListSignUp();
        // Submitted with nothing typed, which brings up the error alert.
        answer(root, QStringLiteral("Submit"));
    });
});
KX_GALLERY_WIDGET(signUpCongratulations, "about-sign-up-congratulations", kWindow, [] {
    return over([](ParentController& root, kxtest::ConductorEnvironment& env) {
        aboutShown(root, env);
        // Called directly, so the picture needs no sign-up to go through first.
        root.aboutHooks()->showSubscriptionCongratulations();
    });
});

} // namespace prompts_gallery
