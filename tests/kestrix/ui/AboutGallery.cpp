// The gallery's about panel (wide and phone), about-me page, info and sign-in pop-ups (the
// prompts and alerts over the window are in PromptsGallery.cpp).

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutMeController.hpp"
#include "Kestrix/UI/ViewControllers/About/AppleSignInController.hpp"
#include "Kestrix/UI/ViewControllers/About/InfoController.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace about_gallery {

/// The about panel after its launch image has faded, on a conductor.
class AboutGalleryHost : public QWidget {
public:
    explicit AboutGalleryHost(bool phone) {
        // Sets the size first, because width() below feeds the injected device: 375 by 667 for the
        // phone, 1024 by 667 for the pad.
        resize(phone ? 375 : 1024, 300);
        env_ = std::make_unique<kxtest::ConductorEnvironment>();
        // Injected before the panel is made, so that device queries during its construction and
        // loading get this idiom and size.
        platform::DeviceInfo::inject(phone ? platform::InterfaceIdiom::Phone : platform::InterfaceIdiom::Pad, width(), 667);
        panel_ = new AboutController(this);
        panel_->setGeometry(rect());
        panel_->setConductor(env_->conductor);
        panel_->loadViewIfNeeded();
        panel_->beginAppearance();
        panel_->endAppearance();
        // The clock moves only after the appearance calls, so that what they start has 2.1 to run
        // before the picture.
        env_->advance(2.1);
        panel_->stopVUMeterTimer();
    }
    ~AboutGalleryHost() override {
        // Deleted by hand while the conductor still exists. Left to the QWidget parent, the panel
        // would go only after env_ and the other members were destroyed.
        delete panel_;
        env_.reset();
        // The injection is static state that would outlast this widget and reach the gallery items
        // made after it.
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

private:
    // Declared before env_, so the variable is set before the constructor body makes the
    // environment and restored only after env_ is gone.
    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    AboutController* panel_ = nullptr;
};

KX_GALLERY_WIDGET(aboutWide, "about-panel", QSize(1024, 300), [] { return std::make_unique<AboutGalleryHost>(false); });
KX_GALLERY_WIDGET(aboutPhone, "about-panel-phone-375", QSize(375, 300),
                  [] { return std::make_unique<AboutGalleryHost>(true); });

// Takes ownership of a screen, loads it and runs both appearance steps in order, then hands the
// same object back. Unlike the panel's host, it sets no conductor and advances no clock.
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

} // namespace about_gallery
