// Gallery pictures of MIDI learn: the learn screen empty and mapped, the strip, the load and save
// pop-ups, the destination chooser plain and searching, and the root in learn mode with hot spots
// idle and active.

#include <QCoreApplication>
#include <QWidget>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/MIDIMaps/MIDIMap.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDIDestinationController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnStripController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MapPopUps.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace midi_learn_gallery {

using P = BaseParameter;

/// Holds a conductor's environment for as long as the pictured screen lives.
class MIDILearnGalleryHost : public QWidget {
public:
    MIDILearnGalleryHost() : env_(std::make_unique<kxtest::ConductorEnvironment>()) {}
    // The screen must go by hand: as a child widget it would otherwise be deleted by the QWidget
    // base, which runs only after env_ and the other members are destroyed. Deleting it here also
    // takes it off the host's child list, so it isn't deleted twice. clearInjection pairs with the
    // inject call of the hot spots picture.
    ~MIDILearnGalleryHost() override {
        delete screen_; // before the conductor's environment goes
        screen_ = nullptr;
        env_.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }
    MIDILearnGalleryHost(const MIDILearnGalleryHost&) = delete;
    MIDILearnGalleryHost& operator=(const MIDILearnGalleryHost&) = delete;

    Conductor& conductor() const { return *env_->conductor; }
    std::shared_ptr<Conductor> sharedConductor() const { return env_->conductor; }
    // Hands over the whole list for one parameter, so {91, 93} puts two controllers on the same
    // one.
    void map(BaseParameter parameter, std::vector<std::uint8_t> ccs) const {
        conductor().publishedControl(parameter)->setMidiControllers(std::move(ccs));
    }

    /// Shows `screen` filling the host at `size` and lets its tasks and delays run.
    template <class S>
    S* present(S* screen, QSize size) {
        // Kept for the destructor, so call this once per host: a second call would overwrite the
        // pointer and leave the first screen to outlive the conductor's environment.
        screen_ = screen;
        resize(size);
        // Passes ownership to the host; until here the caller's bare pointer is the sole owner.
        screen->setParent(this);
        screen->setGeometry(0, 0, size.width(), size.height());
        // The host plays the container's part: the view is loaded first, then the two appearance
        // calls come as a pair. Whatever the screen reads while loading has to be set before
        // present is called.
        screen->loadViewIfNeeded();
        screen->beginAppearance();
        screen->endAppearance();
        kxtest::ConductorEnvironment::advance(0.2);
        return screen;
    }

private:
    // Declared before env_, so the variable is set before the conductor's environment is built and
    // is restored only after it has gone.
    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    // Null until present is called; deleting it then does nothing.
    platform::Screen* screen_ = nullptr;
};

// At namespace scope, so the lambdas below can read it with an empty capture list.
const QSize kScreenSize(1024, 300);

// Returns a screen without a parent but with its conductor already set, ready for present to load
// it.
MIDILearnController* learnScreen(MIDILearnGalleryHost& host) {
    auto* screen = new MIDILearnController;
    screen->conductor = host.sharedConductor();
    return screen;
}

KX_GALLERY_WIDGET(midiLearnEmpty, "midi-learn-screen-empty", kScreenSize, [] {
    auto host = std::make_unique<MIDILearnGalleryHost>();
    host->present(learnScreen(*host), kScreenSize);
    return host;
});

KX_GALLERY_WIDGET(midiLearnMapped, "midi-learn-screen-mapped", kScreenSize, [] {
    auto host = std::make_unique<MIDILearnGalleryHost>();
    // The mappings and the map's name are in the conductor before the screen is created and
    // loaded.
    host->map(P::cutoff, {74});
    host->map(P::resonance, {71});
    host->map(P::delayMix, {91, 93});
    host->map(P::verbMix, {7});
    host->map(P::attack, {73});
    host->conductor().midiMapName = "Desk Knobs";
    auto* screen = host->present(learnScreen(*host), kScreenSize);
    // Written straight to the label; no control change is sent.
    screen->midiListenerLabel->setText("CC: 74, Value: 127");
    // A destination built by hand; its {74} repeats the number mapped to the cutoff above.
    screen->didSelectDestination({std::string("zindle") + std::string(P(P::cutoff).key()), {74},
                                  std::string(P(P::cutoff).displayName())});
    screen->ccNumberTextField->setText("74");
    // The table and the screen are each told the same index, so the marked row and the selected
    // mapping agree.
    screen->midiMapsTableView->selectRow(2);
    screen->selectMapping(2);
    // The wait inside present ended before these changes, so they need one of their own.
    kxtest::ConductorEnvironment::advance(0.2);
    return host;
});

KX_GALLERY_WIDGET(midiLearnStrip, "midi-learn-strip", QSize(1024, 48), [] {
    auto host = std::make_unique<MIDILearnGalleryHost>();
    auto* strip = host->present(new MIDILearnStripController, QSize(1024, 48));
    strip->displayLabel->setText("MIDI Learn: Move control on your hardware/MIDI controller");
    return host;
});

KX_GALLERY_WIDGET(midiLearnLoadMap, "midi-learn-load-map", LoadMapPopUp::preferredSize, [] {
    auto host = std::make_unique<MIDILearnGalleryHost>();
    // Saved before the pop-up loads, with no mappings in them. The names are out of order, and two
    // differ only in case.
    for (const char* name : {"beta", "Alpha", "alpha", "Desk Knobs", "YOUR MIDI MAP"}) MIDIMap::saveMIDIMap({}, name);
    auto* load = new LoadMapPopUp;
    load->selectedMapName = "Desk Knobs";
    host->present(load, LoadMapPopUp::preferredSize);
    return host;
});

KX_GALLERY_WIDGET(midiLearnSaveMap, "midi-learn-save-map", SaveMapPopUp::preferredSize, [] {
    auto host = std::make_unique<MIDILearnGalleryHost>();
    auto* save = new SaveMapPopUp;
    save->currentMapPresetName = "Desk Knobs";
    host->present(save, SaveMapPopUp::preferredSize);
    return host;
});

MIDIDestinationController* chooserOf(MIDILearnGalleryHost& host) {
    auto* chooser = new MIDIDestinationController;
    chooser->conductor = host.sharedConductor();
    // One destination per parameter control, in the conductor's order, filled in before present
    // loads the chooser.
    for (const InstrumentParameter* parameter : host.conductor().allParameterControls())
        chooser->allDestinations.push_back({parameter->identifier(), parameter->midiControllers(),
                                            std::string(parameter->baseParameter().displayName())});
    return chooser;
}

KX_GALLERY_WIDGET(midiDestinationChooser, "midi-destination-chooser", QSize(1024, 300), [] {
    auto host = std::make_unique<MIDILearnGalleryHost>();
    auto* chooser = host->present(chooserOf(*host), QSize(1024, 300));
    chooser->selectItem(4);
    kxtest::ConductorEnvironment::advance(0.2);
    return host;
});

KX_GALLERY_WIDGET(midiDestinationChooserSearch, "midi-destination-chooser-search", QSize(1024, 300), [] {
    auto host = std::make_unique<MIDILearnGalleryHost>();
    auto* chooser = host->present(chooserOf(*host), QSize(1024, 300));
    chooser->searchPressed();
    // The text goes to the field and, separately, to the search handler; the item is selected only
    // after that.
    chooser->searchField->setText("cut");
    chooser->searchTextChanged("cut");
    chooser->selectItem(0);
    kxtest::ConductorEnvironment::advance(0.2);
    return host;
});

/// The root screen in learn mode: hot spots over every learnable control, two of them active.
KX_GALLERY_WIDGET(midiLearnHotSpots, "midi-learn-hot-spots", QSize(1024, 768), [] {
    // Comes before the host and the root are built, so both are created under the injected device
    // and size.
    platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
    auto host = std::make_unique<MIDILearnGalleryHost>();
    auto* root = new ParentController;
    root->setConductor(host->sharedConductor());
    host->present(root, QSize(1024, 768));
    kxtest::ConductorEnvironment::advance(6.0);
    if (root->presentedScreen() != nullptr) root->dismissPopover(); // the first run's introduction
    // The panels lay their controls out when shown; the hot spots take the controls' bounds.
    host->show();
    // Handles the events that show() left queued, so the controls have their bounds before learn
    // mode starts.
    QCoreApplication::processEvents();
    root->showMIDILearnPanel(false);
    root->startMIDILearnFromUI(false);
    std::size_t made = 0;
    for (MIDIKnob* knob : root->midiKnobs()) {
        // Visibility is judged relative to the root, which passes over knobs on hidden panels.
        // After two knobs the loop changes nothing more; with fewer visible, fewer become active.
        if (!knob->isVisibleTo(root) || made == 2) continue;
        knob->setIsActive(true);
        ++made;
    }
    kxtest::ConductorEnvironment::advance(0.2);
    return host;
});

} // namespace midi_learn_gallery
