// The parameter controls in the gallery ("control-…"), each in its states: image knobs at 0, 0.5 and 1 and
// with the LFO indicator, steppers pressed, each label mode, toggles on and off, buttons
// selected, the pickers at each option and the vertical slider.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Steppers.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace {

using kxtest::gallery::addWidget;

// Registers a control under the gallery's \"control-\" names. The size goes to the gallery and not
// to `setUp`, so a set-up that depends on the control's geometry has to resize it itself.
template <class Control>
void add(const std::string& name, QSize size, std::function<void(Control&)> setUp) {
    // `setUp` is captured by value because the gallery keeps this factory and may call it after
    // `add` has returned; each call makes a new control.
    addWidget("control-" + name, size, [setUp] {
        auto control = std::make_unique<Control>();
        setUp(*control);
        return control;
    });
}

// The three values used here get short names, because std::to_string writes six decimals and would
// turn 0.5 into \"0.500000\".
std::string number(double v) { return v == 0 ? "0" : v == 1 ? "1" : v == 0.5 ? "0.5" : std::to_string(v); }

void addKnobs() {
    for (const double v : {0.0, 0.5, 1.0}) {
        add<ImageKnob>("image-knob-" + number(v), QSize(70, 70), [v](ImageKnob& k) {
            k.setTotalFrames(101);
            k.assignKnobValue(v);
        });
        add<DualImageKnob>("dual-image-knob-" + number(v), QSize(70, 70), [v](DualImageKnob& k) {
            k.setTotalFrames(101);
            k.assignKnobValue(v);
        });
    }
    add<ImageKnob>("image-knob-lfo", QSize(70, 70), [](ImageKnob& k) {
        k.setTotalFrames(101);
        // The knob's own value and the LFO value are set well apart, 0.3 and 0.8, so the indicator
        // can be told from the knob's position.
        k.assignKnobValue(0.3);
        k.showLFOValue(0.8);
    });
    add<ImageKnob>("image-knob-dual-image", QSize(70, 70), [](ImageKnob& k) {
        k.setTotalFrames(101);
        k.setIsDualImage(1);
        k.assignKnobValue(0.6);
    });
    add<ImageKnob>("image-knob-background", QSize(70, 70), [](ImageKnob& k) {
        k.setTotalFrames(101);
        k.setAddBackground(1);
        k.assignKnobValue(0.75);
    });
}

void addSteppers() {
    // 0 is no press, 1 the minus side and 2 the plus side. The field is set directly, since a
    // touch that is released would not leave the stepper pressed for the picture.
    for (const double pressed : {0.0, 1.0, 2.0}) {
        const std::string suffix = pressed == 0 ? "" : pressed == 1 ? "-minus-pressed" : "-plus-pressed";
        add<Stepper>("stepper" + suffix, QSize(109, 37), [pressed](Stepper& s) {
            s.setValue(2);
            s.valuePressed = pressed;
        });
        add<TempoStepper>("tempo-stepper" + suffix, QSize(82, 77), [pressed](TempoStepper& s) { s.valuePressed = pressed; });
    }
    // No value is set, so this picture shows the stepper as it starts out; the next one sets
    // channel 10 with the same maximum.
    add<ChannelStepper>("channel-stepper-omni", QSize(109, 37), [](ChannelStepper& s) { s.maxValue = 16; });
    add<ChannelStepper>("channel-stepper-10", QSize(109, 37), [](ChannelStepper& s) {
        s.maxValue = 16;
        s.setValue(10);
    });
    add<ParamStepper>("param-stepper", QSize(109, 37), [](ParamStepper& s) { s.setValue(7.0 / 15); });
    add<TempoLabel>("tempo-label", QSize(70, 30), [](TempoLabel& l) {
        l.setValue(120);
        l.setText("120");
    });
}

void addLabels() {
    add<StepLabel>("step-label", QSize(80, 30), [](StepLabel& l) { l.setValue(440); });
    // `flag` is a pointer to the label's member that switches the mode on, so one loop can cover
    // every mode; it is null for the plain label, which has no such member.
    struct Mode {
        const char* name;
        bool StepParamLabel::*flag;
        double high;
        double value;
    };
    // Each value is written as a share of its step range: 60.0 / 127 over 0 to 127 is 60, 0.75
    // over 0 to 4 is 3, and 0.34 over 0 to 3 is 1.02, just past 1. The plain label runs from -24
    // to 24, where 0.75 is -24 + 0.75 * 48 = 12.
    for (const Mode& m : {Mode{"plain", nullptr, 24, 0.75}, Mode{"destination", &StepParamLabel::isDestinationLabel, 2, 0.5},
                          Mode{"bit-rate", &StepParamLabel::isBitRateLabel, 5, 0.5},
                          Mode{"lfo-mode", &StepParamLabel::isLFOModeLabel, 3, 0.34},
                          Mode{"key-map", &StepParamLabel::isKeyMapLabel, 127, 60.0 / 127},
                          Mode{"unison", &StepParamLabel::isUnisonLabel, 4, 0.75},
                          Mode{"arp-type", &StepParamLabel::isArpTypeLabel, 4, 0.5},
                          Mode{"keytrack", &StepParamLabel::isKeytrackLabel, 3, 1}}) {
        // `m` is copied into the set-up because the list it refers to is gone once the loop ends.
        add<StepParamLabel>(std::string("step-param-label-") + m.name, QSize(80, 30), [m](StepParamLabel& l) {
            if (m.flag != nullptr) l.*m.flag = true;
            // The flag and the range are in place before the value, so that setValue already finds
            // the mode and the steps it belongs to.
            l.stepRange = {m.flag == nullptr ? -24.0 : 0.0, m.high};
            l.setValue(m.value);
        });
    }
    add<StepParamLabel>("step-param-label-lfo", QSize(80, 40), [](StepParamLabel& l) {
        l.stepRange = {-24, 24};
        l.setValue(0.5);
        l.isLFO = true;
        l.lfoValue = 0.8;
        l.lfoLabel->show();
        l.lfoIndicatorLabel->show();
        // Called last, once the range, the LFO value and both labels are ready. On -24 to 24 the
        // value 0.5 is 0 and the LFO value 0.8 is 14.4, so the two differ.
        l.updateLFOLabel();
    });
    add<TitleLabel>("title-label", QSize(100, 24), [](TitleLabel& l) {
        l.setText("FILTER");
        l.setStyleSheet("color: rgb(167, 176, 185);");
    });
    // The widget is taller than it is wide because the text, turned by 90 degrees, runs along the
    // height.
    add<RotatableLabel>("rotatable-label-90", QSize(24, 80), [](RotatableLabel& l) {
        l.setText("CUTOFF");
        l.setAlignment(Qt::AlignCenter);
        l.setStyleSheet("color: rgb(167, 176, 185);");
        l.setRotation(90);
    });
}

void addToggles() {
    for (const bool on : {false, true}) {
        const std::string state = on ? "-on" : "-off";
        add<ToggleSwitchPirrow>("learn-toggle" + state, QSize(60, 28), [on](ToggleSwitchPirrow& t) {
            t.isTextToggle = true;
            t.setText("SYNC");
            t.setIsOn(on);
        });
        // The value and the selected state are separate here, and both are set so that they agree
        // in the picture.
        add<SeqToggleSwitch>("seq-toggle" + state, QSize(30, 30), [on](SeqToggleSwitch& t) {
            t.setValue(on ? 1 : 0);
            t.setSelected(on);
        });
        add<ToggleSwitch>("toggle-switch" + state, QSize(60, 31), [on](ToggleSwitch& t) { t.isOn = on; });
        add<ToggleButton>("toggle-button" + state, QSize(35, 35), [on](ToggleButton& t) { t.setValue(on ? 1 : 0); });
        add<LedButton>("led-button" + state, QSize(33, 24), [on](LedButton& t) { t.setValue(on ? 1 : 0); });
        add<TopUIButton>("top-ui-button" + state, QSize(70, 34), [on](TopUIButton& t) {
            t.buttonText = "HOLD";
            t.setValue(on ? 1 : 0);
        });
        add<ArpButton>("arp-button" + state, QSize(35, 25), [on](ArpButton& t) { t.setValue(on ? 1 : 0); });
        add<SequencerNoteButton>("sequencer-note" + state, QSize(30, 30), [on](SequencerNoteButton& t) {
            t.setText("C3");
            if (on) kxtest::touches::tap(t, {15, 15}); // a touch turns it on, with its colour
        });
    }
    add<ToggleSwitchPirrow>("learn-toggle-learning", QSize(60, 28), [](ToggleSwitchPirrow& t) {
        t.setText("SYNC");
        t.isTextToggle = true;
        t.setIsOn(true);
        t.midiLearnMode = true;
        // The control is resized before the hotspot is added because the gallery's size has not
        // been given to it yet; the hotspot then meets the 60 by 28 points of the picture.
        t.resize(60, 28);
        t.addHotspot();
        t.setIsActive(true);
    });
    for (int direction = 0; direction < 3; ++direction) {
        add<ArpDirectionButton>("arp-direction-" + std::to_string(direction), QSize(109, 37),
                                [direction](ArpDirectionButton& b) { b.setValue(direction); });
    }
    for (int routing = 0; routing < 4; ++routing) {
        add<FilterToggleButton>("filter-toggle-" + std::to_string(routing), QSize(140, 30), [routing](FilterToggleButton& b) {
            b.setValue(routing);
            // The title is set beside the value and comes from the class's own function, so the
            // picture shows the wording that belongs to each of the four routings.
            b.setText(FilterToggleButton::titleFor(routing));
        });
    }
}

template <class Button>
void addSelectable(const std::string& name, QSize size, const char* title) {
    for (const bool selected : {false, true}) {
        add<Button>(name + (selected ? "-selected" : ""), size, [selected, title](Button& b) {
            b.setText(title);
            // Decided at compile time for each button class: those with setValue also get the
            // value, and for the others the call is dropped instead of failing to compile. This
            // works because `Button` is a template parameter.
            if constexpr (requires { b.setValue(1.0); }) b.setValue(selected ? 1 : 0);
            // Comes after setValue, so the selected state in the picture is the one asked for,
            // whatever setValue may have done to it.
            b.setSelected(selected);
        });
    }
}

void addButtons() {
    addSelectable<SynthUIButton>("synth-button", QSize(80, 30), "HOLD");
    addSelectable<OscToggleButton>("osc-toggle-button", QSize(80, 30), "OSC 1");
    addSelectable<PresetUIButton>("preset-button", QSize(80, 30), "SAVE");
    addSelectable<RecordButton>("record-button", QSize(40, 30), "");
    addSelectable<NavButton>("nav-button", QSize(80, 30), "MAIN");
    addSelectable<TopNavButton>("top-nav-button", QSize(80, 30), "FX");
    addSelectable<RadioButton>("radio-button", QSize(90, 30), "Channel");
    add<ParameterTextButton>("parameter-text-button", QSize(110, 30), [](ParameterTextButton& b) {
        // The callback holds a reference to the button that stores it. That reference stays good
        // because the button is on the heap, and handing over its unique_ptr does not move it.
        b.buttonUpdateCallback = [&b](double) { b.setText("FILTER CUTOFF"); };
        b.value = 3;
        // The value was written straight into the field, so the callback is called by hand to set
        // the text.
        b.buttonUpdateCallback(3);
    });
}

void addPickers() {
    // Five options spread evenly over 0 to 1: option 1 is 0.25 and option 4 is 1. The filter
    // picker below has three, so it divides by 2 instead.
    for (int option = 0; option <= 4; ++option) {
        add<LFOWavePicker>("lfo-wave-picker-" + std::to_string(option), QSize(200, 40),
                           [option](LFOWavePicker& p) { p.setValue(option / 4.0); });
        add<OscWavePicker>("osc-wave-picker-" + std::to_string(option), QSize(200, 40),
                           [option](OscWavePicker& p) { p.setValue(option / 4.0); });
    }
    for (int option = 0; option <= 2; ++option) {
        add<FilterWavePicker>("filter-wave-picker-" + std::to_string(option), QSize(120, 40),
                              [option](FilterWavePicker& p) { p.setValue(option / 2.0); });
    }
    for (const double v : {0.0, 0.5, 1.0}) {
        add<VerticalSlider>("vertical-slider-control-" + number(v), QSize(42, 160), [v](VerticalSlider& s) {
            // The slider gets its real size first, then its set-up call, then the value, so the
            // later steps work with the final height of 160.
            s.resize(42, 160);
            s.awakeFromNib();
            s.setCurrentValue(v);
        });
    }
}

// Initialising this constant runs the six functions, so linking the file into the program is
// enough to register the pictures and nothing has to call it. A new group of controls must be
// added to this list to appear.
[[maybe_unused]] const bool registered = [] {
    addKnobs();
    addSteppers();
    addLabels();
    addToggles();
    addButtons();
    addPickers();
    return true;
}();

} // namespace
