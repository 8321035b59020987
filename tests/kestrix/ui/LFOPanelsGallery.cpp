// Gallery pictures of the LFO panel, the advanced panel and the destination chooser, each over a
// conductor of its own with destinations set and the LFOs on (so the knobs they move show their
// indicators).

#include <QWidget>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace lfo_panels_gallery {

/// Holds a conductor's environment for as long as the pictured screen lives.
class GalleryHost : public QWidget {
public:
    GalleryHost() : env_(std::make_unique<kxtest::ConductorEnvironment>()) {
        Conductor& c = *env_->conductor;
        // LFO 1 on Cutoff and LFO 2's rate, LFO 2 on Rez and the arpeggiator's gate, LFO 3 on the
        // flanger's rate and the vibrato's rate; all three on.
        for (auto [field, value] : {std::pair{&Conductor::lfo1Dest1ParamControl, 1.0f}, {&Conductor::lfo1Dest2ParamControl, 50.0f},
                                    {&Conductor::lfo2Dest1ParamControl, 4.0f}, {&Conductor::lfo2Dest2ParamControl, 60.0f},
                                    {&Conductor::lfo3Dest1ParamControl, 30.0f}, {&Conductor::lfo3Dest2ParamControl, 71.0f},
                                    {&Conductor::lfo1EnableControl, 1.0f}, {&Conductor::lfo2EnableControl, 1.0f},
                                    {&Conductor::lfo3EnableControl, 1.0f}, {&Conductor::lfo1ModeControl, 1 / 3.0f},
                                    {&Conductor::seqDestinationControl, 0.5f}, {&Conductor::arpTypeControl, 0.5f},
                                    {&Conductor::layer1LowNoteControl, 36 / 127.0f}, {&Conductor::layer1HighNoteControl, 84 / 127.0f}})
            (c.*field).param()->setValue(value);
        kxtest::ConductorEnvironment::pump();
    }
    ~GalleryHost() override {
        delete screen_; // before the conductor's environment goes
        screen_ = nullptr;
        env_.reset();
        platform::MainLoop::install();
    }
    GalleryHost(const GalleryHost&) = delete;
    GalleryHost& operator=(const GalleryHost&) = delete;

    std::shared_ptr<Conductor> conductor() const { return env_->conductor; }

    /// Shows `screen` filling the host at `size` and lets its tasks and delays run.
    void present(platform::Screen* screen, QSize size) {
        screen_ = screen;
        resize(size);
        screen->setParent(this);
        screen->setGeometry(0, 0, size.width(), size.height());
        screen->loadViewIfNeeded();
        screen->beginAppearance();
        screen->endAppearance();
        kxtest::ConductorEnvironment::advance(0.2);
    }

private:
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    platform::Screen* screen_ = nullptr;
};

const QSize kPanelSize(1024, 280);

KX_GALLERY_WIDGET(lfoPanel, "lfo-panel", kPanelSize, [] {
    auto host = std::make_unique<GalleryHost>();
    auto* panel = new LFOController;
    panel->setConductor(host->conductor());
    host->present(panel, kPanelSize);
    return host;
});

KX_GALLERY_WIDGET(hackPanel, "hack-panel", kPanelSize, [] {
    auto host = std::make_unique<GalleryHost>();
    auto* panel = new HackController;
    panel->setConductor(host->conductor());
    panel->didShowTips = true;
    host->present(panel, kPanelSize);
    return host;
});

KX_GALLERY_WIDGET(lfoChooserSlot0, "lfo-destination-chooser", QSize(1024, 340), [] {
    auto host = std::make_unique<GalleryHost>();
    auto* chooser = new LFODestinationController;
    chooser->conductor = host->conductor();
    chooser->selectedLFO = 0;
    host->present(chooser, QSize(1024, 340));
    return host;
});

KX_GALLERY_WIDGET(lfoChooserSearch, "lfo-destination-chooser-search", QSize(1024, 340), [] {
    auto host = std::make_unique<GalleryHost>();
    auto* chooser = new LFODestinationController;
    chooser->conductor = host->conductor();
    chooser->selectedLFO = 2;
    host->present(chooser, QSize(1024, 340));
    chooser->searchPressed();
    chooser->searchField->setText("rate");
    chooser->searchBarTextDidChange("rate");
    kxtest::ConductorEnvironment::advance(0.2);
    return host;
});

} // namespace lfo_panels_gallery
