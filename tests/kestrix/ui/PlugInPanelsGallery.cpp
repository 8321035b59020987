// Gallery pictures of the plug-in's compact layouts at 812 points wide: the LFO panel and the MIDI
// learn screen (no learning by touch, its warning box shown).

#include <QWidget>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace plug_in_panels_gallery {

const QSize kPlugInPanelSize(812, 300);

/// Holds a conductor's environment for as long as the pictured screen lives; the screen is laid
/// out (shown) at the host's size.
class PlugInGalleryHost : public QWidget {
public:
    PlugInGalleryHost() : env_(std::make_unique<kxtest::ConductorEnvironment>()) {
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, kPlugInPanelSize.width(), kPlugInPanelSize.height());
    }
    ~PlugInGalleryHost() override {
        delete screen_; // before the conductor's environment goes
        screen_ = nullptr;
        env_.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    PlugInGalleryHost(const PlugInGalleryHost&) = delete;
    PlugInGalleryHost& operator=(const PlugInGalleryHost&) = delete;

    std::shared_ptr<Conductor> conductor() const { return env_->conductor; }

    void present(platform::Screen* screen) {
        screen_ = screen;
        resize(kPlugInPanelSize);
        screen->setParent(this);
        screen->setGeometry(QRect(QPoint(0, 0), kPlugInPanelSize));
        screen->loadViewIfNeeded();
        screen->beginAppearance();
        screen->endAppearance();
        kxtest::ConductorEnvironment::advance(0.2);
    }

private:
    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    platform::Screen* screen_ = nullptr;
};

KX_GALLERY_WIDGET(plugInLFOPanel, "plugin-lfo-panel-812", kPlugInPanelSize, [] {
    auto host = std::make_unique<PlugInGalleryHost>();
    auto* panel = new LFOController;
    panel->setScreenVariant(ScreenVariant::plugIn);
    panel->setConductor(host->conductor());
    host->present(panel);
    return host;
});

KX_GALLERY_WIDGET(plugInMIDILearn, "plugin-midi-learn-812", kPlugInPanelSize, [] {
    auto host = std::make_unique<PlugInGalleryHost>();
    for (InstrumentParameter* parameter : host->conductor()->allParameterControls()) parameter->removeAllMidiControllers();
    auto* screen = new MIDILearnController;
    screen->setScreenVariant(ScreenVariant::plugIn);
    screen->conductor = host->conductor();
    host->present(screen);
    return host;
});

} // namespace plug_in_panels_gallery
