// The main and effects panels in the gallery, on a playing conductor: the tablet size and the
// phone widths 812 and 667, two LFOs on (their indicators shown) and, on the main panel, the
// waveform of a held saw note.

#include <QWidget>

#include <memory>
#include <string>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace synth_panels_gallery {

// The LFO destination parameters hold a position in this list, not a parameter number, so the
// index is counted out and passed as a float. A parameter that is not in the list would give the
// list's length, one past the last valid position, with no error.
float destinationPosition(BaseParameter parameter) {
    const auto& list = HalvorInstrument::lfoDestinationList();
    return static_cast<float>(std::find(list.begin(), list.end(), parameter) - list.begin());
}

/// Owns the playing conductor and one panel over it; the panel goes first.
class SynthPanelGalleryHost : public QWidget {
public:
    SynthPanelGalleryHost(bool effects, QSize size, bool phone) : rig_(std::make_unique<kxtest::SynthPanelRig>()) {
        resize(size);
        // The injection is global state. It is set before the panel is constructed, so that
        // whatever the panel asks about the device already gets the phone answer. The 375 is the
        // other side of the phone's screen, not the panel's height, which is 250.
        if (phone) platform::DeviceInfo::inject(platform::InterfaceIdiom::Phone, size.width(), 375);
        Conductor& conductor = rig_->conductor();
        using P = BaseParameter;
        conductor.cutoffControl.param()->setValue(0.55f);
        conductor.rezControl.param()->setValue(0.3f);
        conductor.chorusEnableControl.param()->setValue(1);
        conductor.reverbEnableControl.param()->setValue(1);
        conductor.fmPitchControl.param()->setValue(0.4f);
        conductor.crushEnableControl.param()->setValue(1);
        conductor.crushBitRateControl.param()->setValue(0.6f);
        conductor.lfo1Dest1ParamControl.param()->setValue(destinationPosition(P::cutoff));
        conductor.lfo1Dest2ParamControl.param()->setValue(destinationPosition(P::fmPitch));
        conductor.lfo2Dest1ParamControl.param()->setValue(destinationPosition(P::resonance));
        conductor.lfo2Dest2ParamControl.param()->setValue(destinationPosition(P::crushBitRate));
        conductor.lfo1EnableControl.param()->setValue(1);
        conductor.lfo2EnableControl.param()->setValue(1);
        // The switches and destinations written above get 0.2 s on the rig's clock before a panel
        // exists, so the panel is built over settled values.
        rig_->env->advance(0.2);

        ControlPanel* panel = nullptr;
        if (effects) {
            panel = new FXController(this);
        } else {
            panel = new MainController(this);
        }
        panel_ = panel;
        // The geometry comes from the host's rect, already resized at the top of the constructor.
        // It is set before the view loads, so the panel lays out at its final size.
        panel->setGeometry(rect());
        panel->setConductor(rig_->env->conductor);
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->endAppearance();
        rig_->env->advance(0.6); // indicators, and the main panel's plot
        if (!effects) {
            conductor.keyboardNoteOn(45, 110, 0, 0);
            // The note alone draws nothing: 8192 frames are rendered so that the held saw has
            // samples, then the clock moves on 0.05 s so that the plot can pick them up.
            rig_->render(8192);
            rig_->env->advance(0.05);
        }
    }
    ~SynthPanelGalleryHost() override {
        // A destructor's body runs before the members and the QWidget base are destroyed. Deleting
        // the panel here lets it go while rig_ and its conductor still exist. Qt also takes a
        // deleted child off its parent's list, so the base does not delete it again.
        delete panel_;
        platform::DeviceInfo::clearInjection();
    }

private:
    std::unique_ptr<kxtest::SynthPanelRig> rig_;
    QWidget* panel_ = nullptr;
};

bool registerPanels() {
    struct Size {
        const char* suffix;
        QSize size;
        bool phone;
    };
    for (const Size& s : {Size{"", QSize(1024, 300), false}, Size{"-phone-812", QSize(812, 250), true},
                          Size{"-phone-667", QSize(667, 250), true}}) {
        // The lambda copies s, since the list it comes from ends with the loop, and the host is
        // built only when the lambda is called.
        kxtest::gallery::addWidget(std::string("main-panel") + s.suffix, s.size,
                                   [s] { return std::make_unique<SynthPanelGalleryHost>(false, s.size, s.phone); });
        kxtest::gallery::addWidget(std::string("effects-panel") + s.suffix, s.size,
                                   [s] { return std::make_unique<SynthPanelGalleryHost>(true, s.size, s.phone); });
    }
    return true;
}

// Initialising this constant runs the registration before main, so nothing has to call it. Its
// value is not read.
[[maybe_unused]] const bool kSynthPanelsRegistered = registerPanels();

} // namespace synth_panels_gallery
