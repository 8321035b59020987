// The gallery's about panel (wide and phone), about-me page, info and sign-in pop-ups and the
// mailing-list sign-up's alerts.

#include <QDialog>

#include <memory>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Extensions/MailingListSettings.hpp"
#include "Kestrix/Extensions/MailingListSignUp.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutMeController.hpp"
#include "Kestrix/UI/ViewControllers/About/AppleSignInController.hpp"
#include "Kestrix/UI/ViewControllers/About/InfoController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentAbout.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace about_gallery {

/// The about panel after its launch image has faded, on a conductor.
class AboutGalleryHost : public QWidget {
public:
    explicit AboutGalleryHost(bool phone) {
        resize(phone ? 375 : 1024, 300);
        env_ = std::make_unique<kxtest::ConductorEnvironment>();
        platform::DeviceInfo::inject(phone ? platform::InterfaceIdiom::Phone : platform::InterfaceIdiom::Pad, width(), 667);
        panel_ = new AboutController(this);
        panel_->setGeometry(rect());
        panel_->setConductor(env_->conductor);
        panel_->loadViewIfNeeded();
        panel_->beginAppearance();
        panel_->endAppearance();
        env_->advance(2.1);
        panel_->stopVUMeterTimer();
    }
    ~AboutGalleryHost() override {
        delete panel_;
        env_.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

private:
    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    AboutController* panel_ = nullptr;
};

KX_GALLERY_WIDGET(aboutWide, "about-panel", QSize(1024, 300), [] { return std::make_unique<AboutGalleryHost>(false); });
KX_GALLERY_WIDGET(aboutPhone, "about-panel-phone-375", QSize(375, 300),
                  [] { return std::make_unique<AboutGalleryHost>(true); });

template <class T>
std::unique_ptr<T> aboutAppeared(std::unique_ptr<T> screen) {
    screen->loadViewIfNeeded();
    screen->beginAppearance();
    screen->endAppearance();
    return screen;
}

KX_GALLERY_WIDGET(aboutMePage, "about-me-page", QSize(1024, 300),
                  [] { return aboutAppeared(std::make_unique<AboutMeController>()); });
KX_GALLERY_WIDGET(aboutInfo, "about-info-popup", QSize(InfoController::kWidth, InfoController::kHeight),
                  [] { return aboutAppeared(std::make_unique<InfoController>()); });
KX_GALLERY_WIDGET(aboutSignIn, "about-sign-in-popup", QSize(AppleSignInController::kWidth, AppleSignInController::kHeight),
                  [] { return aboutAppeared(std::make_unique<AppleSignInController>()); });

enum class AboutAlert { change, changeEntry, firstEntry, invalid, congratulations };

/// The alert the root screen presents at a step of the sign-up, as the desktop's dialog.
std::unique_ptr<QWidget> signUpAlert(AboutAlert which) {
    auto alerts = std::make_shared<platform::RecordingAlertPresenter>();
    const platform::ScopedService<platform::Alerts, platform::AlertPresenter> scope(alerts);
    ParentController root;
    ParentAboutHooks& hooks = *root.aboutHooks();
    const auto signUp = hooks.mailingListSignUp();
    switch (which) {
    case AboutAlert::change:
    case AboutAlert::changeEntry:
        storeUserEmailInAppGroup("foo@bar.com");
        hooks.startMailingListSignUp();
        if (which == AboutAlert::changeEntry) alerts->tap("Yes");
        if (auto group = platform::Defaults::suite(kAppGroupIdentifier)) group->removeObject("userEmail");
        break;
    case AboutAlert::firstEntry: hooks.present(signUp->startMailingListSignUp(), signUp); break;
    case AboutAlert::invalid: hooks.present(*signUp->submitEmailEntry(signUp->startMailingListSignUp(), ""), signUp); break;
    case AboutAlert::congratulations: hooks.showSubscriptionCongratulations(); break;
    }
    return std::unique_ptr<QWidget>(platform::QtAlertPresenter::makeDialog(alerts->alerts().back(), nullptr));
}

const QSize kAboutAlertSize(420, 190);
/// A dialog's window colour (the gallery draws children only, not the window's own background).
const QColor kAboutDialogWindow(0xef, 0xef, 0xef);
KX_GALLERY_WIDGET(aboutAlertChange, "about-sign-up-change-prompt", kAboutAlertSize,
                  [] { return signUpAlert(AboutAlert::change); }, kAboutDialogWindow);
KX_GALLERY_WIDGET(aboutAlertChangeEntry, "about-sign-up-change-email", kAboutAlertSize,
                  [] { return signUpAlert(AboutAlert::changeEntry); }, kAboutDialogWindow);
KX_GALLERY_WIDGET(aboutAlertFirstEntry, "about-sign-up-your-email", kAboutAlertSize,
                  [] { return signUpAlert(AboutAlert::firstEntry); }, kAboutDialogWindow);
KX_GALLERY_WIDGET(aboutAlertInvalid, "about-sign-up-error", kAboutAlertSize,
                  [] { return signUpAlert(AboutAlert::invalid); }, kAboutDialogWindow);
KX_GALLERY_WIDGET(aboutAlertCongratulations, "about-sign-up-congratulations", kAboutAlertSize,
                  [] { return signUpAlert(AboutAlert::congratulations); }, kAboutDialogWindow);

} // namespace about_gallery
