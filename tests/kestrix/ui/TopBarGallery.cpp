// Gallery pictures of the command bar and its pop-overs over the root screen: tempo sync off and
// on (the two link colours), the tempo, settings, key settings, wheels, tempo-sync and MIDI tips
// pop-overs.

#include <QWidget>

#include <memory>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/SequencerAU.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/PopUpControllers/PopUpMIDIController.hpp"
#include "Kestrix/UI/PopUpControllers/TempoSyncSettingsController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/TempoSync.h"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"
#include "tests/support/ScopedEnvironment.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace top_bar_gallery {

// Selects which picture a host builds. The value travels from a registration at the end through
// topBarPicture to the switch in the host's constructor, where it becomes a call on the root
// screen. A new value needs a case there as well as its own registration.
enum class Shown { linkOff, linkOn, tempo, settings, keys, wheels, tempoSync, tips };

// Holds a conductor environment and a root screen brought to the chosen state by the time the
// constructor returns. It also changes process-wide state, which the destructor has to undo before
// another picture is built.
class TopBarGalleryHost : public QWidget {
public:
    explicit TopBarGalleryHost(Shown shown) {
        env_ = std::make_unique<kxtest::ConductorEnvironment>();
        root_ = kxtest::rootwindow::startInGallery(*this, *env_);
        env_->advance(1.5);
        // The sequencer and the root screen are both told the tempo, so the sound side and the
        // display agree on 120.5.
        env_->conductor->instrument->seq->setTempo(120.5);
        root_->setTempo(120.5);
        // One open and one closed source, so that the settings list has a ticked and an unticked
        // row. They are set before the switch because the pop-overs open there.
        env_->conductor->midiInputs = {std::make_shared<MIDIInput>("Keystation 49 MIDI 1", true),
                                       std::make_shared<MIDIInput>("Midi Through Port-0", false)};
        const auto clock = env_->conductor->sequencerAU.load();
        switch (shown) {
        case Shown::linkOff: root_->updateLinkButton(); break;
        case Shown::linkOn:
            // The unit may be null, hence the check. Sync is turned on before updateLinkButton, so
            // the refresh comes after the change it has to show.
            if (clock) platform_tempo_sync_enable(clock->linkRef(), 1);
            root_->updateLinkButton();
            break;
        case Shown::tempo: root_->tempoTapped(); break;
        case Shown::settings: root_->performSegue(ParentController::kSettingsSegue, root_); break;
        case Shown::keys: root_->performSegue(ParentController::kKeySettingsSegue, root_); break;
        case Shown::wheels: root_->performSegue(ParentController::kModSegue, root_); break;
        case Shown::tempoSync: root_->showLinkSettings(root_->topBar().linkButton); break;
        case Shown::tips:
            root_->performSegue(ParentController::kSettingsSegue, root_);
            // The tips page is opened from the settings pop-over, so that one is presented first.
            // If another screen is up, the cast gives null and no tips are opened.
            if (auto* settings = dynamic_cast<PopUpMIDIController*>(root_->presentedScreen())) settings->midiTipsPressed();
            break;
        }
        env_->pump();
    }
    // The order matters: sync is switched off while the conductor still exists, then the root
    // screen goes before the environment it was started with.
    ~TopBarGalleryHost() override {
        if (const auto clock = env_->conductor->sequencerAU.load()) platform_tempo_sync_enable(clock->linkRef(), 0);
        delete root_;
        env_.reset();
        platform::DeviceInfo::clearInjection();
        platform::MainLoop::install();
    }

private:
    kxtest::ScopedEnvironment nullDevice_{"KX_AUDIO_DEVICE", "null"};
    platform::ScopedService<platform::PowerInhibitors, platform::PowerInhibitor> power_{
        std::make_shared<platform::RecordingPowerInhibitor>()};
    std::unique_ptr<kxtest::ConductorEnvironment> env_;
    ParentController* root_ = nullptr;
};

// Builds a fresh host per call, so pictures share no conductor or screen.
std::unique_ptr<QWidget> topBarPicture(Shown shown) { return std::make_unique<TopBarGalleryHost>(shown); }

const QSize kRoot(1024, 768);
KX_GALLERY_WIDGET(topBarLinkOff, "root-command-bar-sync-off", kRoot, [] { return topBarPicture(Shown::linkOff); });
KX_GALLERY_WIDGET(topBarLinkOn, "root-command-bar-sync-on", kRoot, [] { return topBarPicture(Shown::linkOn); });
KX_GALLERY_WIDGET(topBarTempo, "root-tempo-popover", kRoot, [] { return topBarPicture(Shown::tempo); });
KX_GALLERY_WIDGET(topBarSettings, "root-settings-popover", kRoot, [] { return topBarPicture(Shown::settings); });
KX_GALLERY_WIDGET(topBarKeys, "root-key-settings-popover", kRoot, [] { return topBarPicture(Shown::keys); });
KX_GALLERY_WIDGET(topBarWheels, "root-wheels-popover", kRoot, [] { return topBarPicture(Shown::wheels); });
KX_GALLERY_WIDGET(topBarTempoSync, "root-tempo-sync-popover", kRoot, [] { return topBarPicture(Shown::tempoSync); });
KX_GALLERY_WIDGET(topBarTips, "root-midi-tips-page", kRoot, [] { return topBarPicture(Shown::tips); });

} // namespace top_bar_gallery
