// Gallery pictures of the root screen inside a host: a phone-sized view 812 wide with one panel,
// and tablet views 1024 and 1366 wide with both panels, on a plug-in conductor with a sound
// restored by the host and a tempo the host reports.

#include <QWidget>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace parent_plug_in_gallery {

class PlugInRootHost : public QWidget {
public:
    PlugInRootHost(QSize size, platform::InterfaceIdiom idiom) {
        resize(size);
        env_ = std::make_unique<kxtest::ConductorEnvironment>();
        env_->conductor.reset();
        env_->pump();
        env_->conductor = Conductor::make(ConductorVariant::plugIn);
        platform::DeviceInfo::inject(idiom, width(), height());
        // A host's view shown before: no first-showing tips over the panels.
        platform::Defaults::standard().setInteger(ParentController::kTipsShownKey, 5);
        root_ = new ParentController(this, ScreenVariant::plugIn);
        root_->setGeometry(rect());
        root_->loadViewIfNeeded();
        root_->setConductor(env_->conductor);
        root_->setPanelConductors();
        root_->beginAppearance();
        root_->endAppearance();
        env_->advance(5.0);
        env_->conductor->loadPreset(InstrumentPreset("Glass Bells"));
        env_->advance(1.5);
        env_->conductor->instrument->seq->setTempo(118.5);
        env_->advance(5.0);
        env_->pump();
    }
    ~PlugInRootHost() override {
        delete root_;
        env_.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

private:
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    ParentController* root_ = nullptr;
};

const QSize kPhone(812, 390);
const QSize kTablet(1024, 690);
const QSize kWide(1366, 690);
KX_GALLERY_WIDGET(plugInRoot812, "plugin-root-812", kPhone,
                  [] { return std::make_unique<PlugInRootHost>(kPhone, platform::InterfaceIdiom::Phone); });
KX_GALLERY_WIDGET(plugInRoot1024, "plugin-root-1024", kTablet,
                  [] { return std::make_unique<PlugInRootHost>(kTablet, platform::InterfaceIdiom::Pad); });
KX_GALLERY_WIDGET(plugInRoot1366, "plugin-root-1366", kWide,
                  [] { return std::make_unique<PlugInRootHost>(kWide, platform::InterfaceIdiom::Pad); });

} // namespace parent_plug_in_gallery
