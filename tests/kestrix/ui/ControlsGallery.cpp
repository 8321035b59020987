// The controls' pictures in the gallery: every kit in each of its states, the flat knob, the
// MIDI-learn hot spot, the tooltip on its four sides and the version label.

#include <QPainter>
#include <QWidget>

#include <memory>
#include <string>

#include "Kestrix/UI/Controls/FlatKnob.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/Controls/StyleKits/ButtonStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/KnobStyleKits.hpp"
#include "Kestrix/UI/Controls/StyleKits/PickerStyleKits.hpp"
#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace {

using kxtest::gallery::addPicture;
using kxtest::gallery::addWidget;

// Registers gallery pictures of the controls through two routes: addPicture takes a paint lambda
// that draws a style kit straight into a frame of the picture's size, and addWidget takes a
// factory that builds a real widget and hands over its ownership. Four functions group the
// registrations, and each runs because its result initialises a constant at the end of the file.
// Loop values are captured by copy, so no lambda depends on a loop variable that has gone. Picture
// names are built from the state shown, so every state needs its own suffix.
constexpr ResizingBehavior fit = ResizingBehavior::aspectFit;

// Puts the frame at the origin with the given size. The drawing calls repeat the size passed to
// addPicture, so change both together or the kit is drawn at a different size from its picture.
QRectF frameOf(QSize size) { return QRectF(QPointF(), QSizeF(size)); }

bool registerKits() {
    for (const double value : {0.0, 0.5, 1.0}) {
        // The exact comparisons hold because 0.0, 0.5 and 1.0 are the very literals of the loop. A
        // new value in the list would also be named 0.5 here and clash with the middle picture.
        const std::string suffix = value == 0 ? "0" : value == 1 ? "1" : "0.5";
        addWidget("flat-knob-" + suffix, QSize(65, 66), [value] {
            auto knob = std::make_unique<FlatKnob>();
            knob->assignKnobValue(value);
            return knob;
        });
        addPicture("fm-knob-" + suffix, QSize(62, 62),
                   [value](QPainter& p) { KnobStyleKit2::drawFMKnob(p, frameOf({62, 62}), fit, value); });
    }
    // The last two arguments give the range 0 to 132, so these are its two ends and its middle.
    // The cast keeps decimals out of the names, as in vertical-slider-66.
    for (const double y : {0.0, 66.0, 132.0}) {
        addPicture("vertical-slider-" + std::to_string(static_cast<int>(y)), QSize(42, 160),
                   [y](QPainter& p) { SliderStyleKit::drawVerticalSlider(p, frameOf({42, 160}), fit, y, 0, 132); });
    }
    addPicture("touch-point", QSize(40, 40), [](QPainter& p) { TouchPointStyleKit::drawTouchPoint(p, frameOf({40, 40}), fit); },
               QColor(0xb0, 0xb4, 0xb8));
    for (int icon = 1; icon <= 5; ++icon) {
        // Lands in the middle of each fifth of the width: 0.1, 0.3, 0.5, 0.7 and 0.9 for icons 1
        // to 5, well away from the borders between icons.
        const double f = icon * 0.2 - 0.1;
        addPicture("lfo-picker-" + std::to_string(icon), QSize(200, 40),
                   [f](QPainter& p) { LFOPickerStyleKit::drawLFOWaveformPicker(p, frameOf({200, 40}), f); });
        addPicture("osc-picker-" + std::to_string(icon), QSize(200, 40),
                   [f](QPainter& p) { OscPickerStyleKit::drawOscWaveformPicker(p, frameOf({200, 40}), f); });
    }
    for (int icon = 1; icon <= 4; ++icon) {
        // Gives 0.15, 0.4, 0.65 and 0.9, one value inside each quarter though not at its centre.
        const double f = icon * 0.25 - 0.1;
        addPicture("osc4-picker-" + std::to_string(icon), QSize(160, 40),
                   [f](QPainter& p) { Osc4PickerStyleKit::drawOsc4WaveformPicker(p, frameOf({160, 40}), f); });
    }
    // One fraction from each third of the range, written out as pairs because no step formula is
    // used here.
    for (const auto& [icon, f] : {std::pair{1, 0.1}, std::pair{2, 0.5}, std::pair{3, 0.9}}) {
        addPicture("filter-picker-" + std::to_string(icon), QSize(120, 40),
                   [f](QPainter& p) { FilterTypePickerStyleKit::drawFilterTypePicker(p, frameOf({120, 40}), f); });
    }
    for (const bool on : {false, true}) {
        const std::string state = on ? "-on" : "-off";
        addPicture("flat-toggle" + state, QSize(35, 35), [on](QPainter& p) {
            FlatToggleStyleKit::drawRoundButton(p, frameOf({35, 35}), fit, on, QColor(0x45, 0x45, 0x48));
        });
        addPicture("toggle-switch" + state, QSize(60, 31),
                   [on](QPainter& p) { ToggleSwitchStyleKit::drawToggleSwitch(p, frameOf({60, 31}), fit, on); });
        addPicture("led-button" + state, QSize(33, 24), [on](QPainter& p) {
            LedToggleStyleKit::drawLedButton(p, frameOf({33, 24}), fit, on, QColor(0x55, 0x55, 0x58));
        });
        addPicture("round-button" + state, QSize(34, 34),
                   [on](QPainter& p) { ButtonStyleKit::drawRoundButton(p, frameOf({34, 34}), fit, on); });
        addPicture("top-button" + state, QSize(70, 34), [on](QPainter& p) {
            TopUIButtonStyleKit::drawUIButton(p, frameOf({70, 34}), fit, on, "PRESETS", 13, QColor::fromRgbF(0.341f, 0.349f, 0.345f));
        });
        addPicture("arp-button" + state, QSize(35, 25),
                   [on](QPainter& p) { ArpButtonStyleKit::drawArpButton(p, frameOf({35, 25}), fit, on); });
    }
    // Runs the three values of the pressed argument through both steppers and the arp direction
    // button, which takes the same kind of integer.
    for (const int pressed : {0, 1, 2}) {
        const std::string n = std::to_string(pressed);
        addPicture("stepper-pressed-" + n, QSize(109, 37),
                   [pressed](QPainter& p) { StepperStyleKit::drawStepper(p, frameOf({109, 37}), fit, pressed, "10"); });
        addPicture("tempo-stepper-pressed-" + n, QSize(82, 77),
                   [pressed](QPainter& p) { TempoStyleKit::drawTempoStepper(p, frameOf({82, 77}), fit, pressed, "120 BPM"); });
        addPicture("arp-direction-" + n, QSize(109, 37),
                   [pressed](QPainter& p) { ArpDirectionStyleKit::drawArpDirectionButton(p, frameOf({109, 37}), fit, pressed); });
    }
    return true;
}

// Builds the same overlay twice, differing only in border colour and width. The border is set
// after addHotspot, because hotspotView is dereferenced there and has to exist by then.
bool registerHotSpots() {
    for (const bool active : {false, true}) {
        addWidget(active ? "hot-spot-active" : "hot-spot-idle", QSize(66, 66), [active] {
            auto knob = std::make_unique<MIDIKnob>();
            knob->resize(66, 66);
            knob->midiLearnMode = true;
            knob->addHotspot();
            knob->hotspotView->borderColor = active ? QColor(116, 159, 185) : QColor(62, 62, 67);
            knob->hotspotView->borderWidth = active ? 3 : 2;
            // A flat knob under the overlay, as on a panel.
            auto* face = new FlatKnob(knob.get());
            face->setGeometry(0, 0, 66, 66);
            face->assignKnobValue(0.3);
            // Qt places a newly created child above its existing siblings, so without this call
            // the knob face would cover the hot spot. The face is owned by the outer knob through
            // its parent.
            face->stackUnder(knob->hotspotView);
            return knob;
        });
    }
    return true;
}

// Each control sits near the window edge that its arrow position names, which leaves the bubble
// room on the opposite side. For example, the top control spans y 20 to 60 in a window 160 high,
// and the right one spans x 240 to 280 of 290.
bool registerTips() {
    const struct {
        TipBubbleView::ArrowPosition arrow;
        const char* name;
        QRect control;
    } sides[] = {{TipBubbleView::ArrowPosition::top, "tooltip-top", {125, 20, 40, 40}},
                 {TipBubbleView::ArrowPosition::bottom, "tooltip-bottom", {125, 100, 40, 40}},
                 {TipBubbleView::ArrowPosition::right, "tooltip-right", {240, 50, 40, 40}},
                 {TipBubbleView::ArrowPosition::left, "tooltip-left", {10, 50, 40, 40}}};
    for (const auto& side : sides) {
        addWidget(side.name, QSize(290, 160), [side] {
            auto window = std::make_unique<QWidget>();
            window->resize(290, 160);
            auto* control = new FlatKnob(window.get());
            control->setGeometry(side.control);
            control->assignKnobValue(0.6);
            auto* tip = new TipBubbleView(QString::fromUtf8("Drag Left/Right or Up/Down to quickly change 👍"),
                                          TipBubbleView::appPreferences(side.arrow));
            // The window becomes the parent before the tip is shown, so tip and control are both
            // deleted with the returned window.
            tip->setParent(window.get());
            tip->show(false, control, window.get());
            return window;
        });
    }
    return true;
}

bool registerVersionLabel() {
    addWidget("version-label", QSize(260, 40), [] {
        // The version and build numbers are process-wide state, so they are set just before the
        // label is built and emptied once it is configured. Keep the label's construction and
        // setters between the two calls.
        platform::Bundle::main().setInfoDictionary(
            {{"CFBundleShortVersionString", std::string("1.2")}, {"CFBundleVersion", std::string("34")}});
        auto label = std::make_unique<VersionLabel>();
        label->setShowBuild(true);
        label->setFontColour(QColor(0xda, 0xe9, 0xea));
        platform::Bundle::main().setInfoDictionary({});
        return label;
    });
    addWidget("url-button", QSize(120, 30), [] {
        auto button = std::make_unique<UrlButton>("Follow the sound designer on every network");
        // palette() yields a value to edit, so the white text takes effect only once the changed
        // copy is set back on the button.
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Qt::white);
        button->setPalette(palette);
        return button;
    });
    return true;
}

// These constants exist for their initialisers, which run in the order written here; nothing reads
// the values, hence maybe_unused.
[[maybe_unused]] const bool kitsRegistered = registerKits();
[[maybe_unused]] const bool hotSpotsRegistered = registerHotSpots();
[[maybe_unused]] const bool tipsRegistered = registerTips();
[[maybe_unused]] const bool versionRegistered = registerVersionLabel();

} // namespace
