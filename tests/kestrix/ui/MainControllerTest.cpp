// The main panel on a real conductor: its 19 bindings, the info text's cut and the logo, the
// filter captions from every source of a filter-type change, the output plot's creation and
// fill toggle, the phone layout, and hostile values and texts.

#include <gtest/gtest.h>

#include <QLabel>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"
#include "Tonewright/UI/TWNodeOutputPlot.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"

namespace main_controller_test {

using P = BaseParameter;

// Every test works on one conductor shared through the suite's static environment, so whatever a
// test changes there is still set for the next one. SetUp puts back just the filter type and the
// current preset; a test that alters anything else has to undo it itself.
class MainPanel : public kxtest::PanelConductorSuite {
protected:
    // Type 0 is the low-pass setting that the caption test expects at appearance. The pump runs
    // what these resets have queued before the test builds its panel.
    void SetUp() override {
        conductor().layer1FilterTypeControl.param()->setValue(0);
        conductor().currentPreset.reset();
        kxtest::ConductorEnvironment::pump();
    }
    // A failed ASSERT inside the phone layout loop returns before that loop's own clearInjection,
    // so the injected device is also dropped here.
    void TearDown() override { platform::DeviceInfo::clearInjection(); }

    // The size and the conductor are set before the view loads, then one full appearance follows.
    // The panel is not put on screen; a test that needs that calls show() itself. The closing pump
    // does not bring the delayed output plot, which needs half a second of advanced time.
    static std::unique_ptr<MainController> shown(int width = MainController::kPadWidth) {
        auto panel = std::make_unique<MainController>();
        panel->resize(width, MainController::kHeight);
        panel->setConductor(env->conductor);
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->endAppearance();
        kxtest::ConductorEnvironment::pump();
        return panel;
    }
    // Changes the text without loading any parameter values. The preset must be in place before
    // the notification goes out, because a handler that reads the conductor's current preset would
    // otherwise find the old text. The instrument's uid goes along as the sender.
    static void loadInfoText(const std::string& text) {
        InstrumentPreset preset("Info");
        preset.infoText = text;
        conductor().currentPreset = preset;
        LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &conductor().instrument->uid);
        kxtest::ConductorEnvironment::pump();
    }

};

// The position in the list matters as well as the membership: controls() is compared index by
// index with the expected table.
TEST_F(MainPanel, NineteenControlsInTableOrder) {
    const auto panel = shown();
    const std::vector<BaseParameter> expected{
        P::mainVolume,    P::limiterAmount,   P::verbEnable,      P::verbSize,         P::verbLoCut,
        P::verbMix,       P::delayEnable,     P::delayTime,       P::delayFeedback,    P::delayMix,
        P::autopanRate,   P::autopanDepth,    P::cutoff,          P::resonance,        P::layer1FilterType,
        P::distortionEnable, P::distortionAmount, P::filterStrength, P::noiseVolume,
    };
    const auto controls = panel->controls();
    // The lengths must agree before the loop, which uses the same index into both vectors.
    ASSERT_EQ(controls.size(), expected.size());
    for (std::size_t i = 0; i < controls.size(); ++i) {
        ASSERT_NE(controls[i]->parameter(), nullptr) << i;
        EXPECT_EQ(controls[i]->parameter()->baseParameter(), expected[i]) << i;
    }
    // The knob's position is compared with the raw volume, so the two are expected to share one
    // scale without conversion.
    EXPECT_NEAR(panel->mainVolumeKnob->knobValue(), conductor().volumeMasterControl.param()->value(), 1e-6);

    // Binding with no conductor set and no view loaded must return normally and leave the controls
    // without a parameter.
    MainController unbound;
    unbound.bindParameters();
    for (ParameterController* control : unbound.controls()) EXPECT_EQ(control->parameter(), nullptr);
}

// A blank line cuts wherever it stands; a single line feed cuts only beyond forty characters. In
// the first case the feed at index 16 stays and the blank line at 28 ends the text, while the feed
// at index 45 in feedAt45 cuts it to 45 characters.
TEST_F(MainPanel, InfoTextIsCutAtTheFirstBlankLineOrTheFirstLineFeedAfterForty) {
    const std::string sixty(60, 'x');
    std::string feedAt45 = std::string(45, 'y') + "\n" + std::string(20, 'z');
    std::string huge(100000, 'h');
    std::string hugeWithFeed = huge;
    // The feed replaces a character, so the text stays 100000 long and exactly 50000 characters
    // stand before the cut.
    hugeWithFeed[50000] = '\n';
    struct Case {
        std::string text;
        QString shown;
    };
    // The edge cases: a lone carriage return is not a line feed and stays, a text that opens with
    // a blank line becomes empty, and each of two invalid UTF-8 bytes turns into one replacement
    // character. In the last case a four-byte character sits right before the feed and must come
    // through whole.
    const std::vector<Case> cases{
        {"First paragraph.\nsecond line\n\nMore text", "First paragraph.\nsecond line"},
        {sixty, QString::fromStdString(sixty)},
        {feedAt45, QString(45, 'y')},
        {"short\nlines", "short\nlines"},
        {"Your Preset", "Your Preset"},
        {huge, QString::fromStdString(huge)},
        {hugeWithFeed, QString::fromStdString(huge.substr(0, 50000))},
        {"\r", "\r"},
        {"\n\n", ""},
        {"caf\xc3\xa9 \xff\xfe end", QString::fromUtf8("caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd end")},
        {std::string(40, 'e') + "\xf0\x9f\x8e\xb9\n" + "rest", QString(40, 'e') + QString::fromUtf8("\xf0\x9f\x8e\xb9")},
    };
    // The message is limited to 50 characters because two of the texts are 100000 long.
    for (const Case& c : cases) EXPECT_EQ(MainController::infoTextShown(c.text), c.shown) << c.text.substr(0, 50);
}

// One panel receives all the texts in turn, so each load has to replace what the previous one left
// in the label.
TEST_F(MainPanel, AnOwnInfoTextHidesTheLogoAndTheStandardTextsLeaveIt) {
    const auto panel = shown();
    for (const std::string& text : {std::string("Your Preset"), std::string(InstrumentPreset::kDefaultInfoText),
                                   std::string(""), std::string("Kestrix")}) {
        loadInfoText(text);
        EXPECT_EQ(panel->labelInfoTextDisplay->text(), QString::fromStdString(text));
        // isHidden reads the image's own flag. isVisible would be false here in any case, since
        // the panel is not on screen.
        EXPECT_FALSE(panel->logoImageInfoText->isHidden()) << text;
    }
    loadInfoText("Warm pad.\n\nUse the mod wheel for vibrato.");
    EXPECT_EQ(panel->labelInfoTextDisplay->text(), "Warm pad.");
    EXPECT_TRUE(panel->logoImageInfoText->isHidden());
    // Without a line feed nothing is cut, so the label has to hold and paint all 100000
    // characters.
    loadInfoText(std::string(100000, 'w'));
    panel->grab(); // paints the long text
    EXPECT_EQ(panel->labelInfoTextDisplay->text().size(), 100000);
}

// The type is a value from 0 to 1: 0 is low-pass, 0.5 high-pass and 1 band-pass. Each source ends
// in the same captions, and only low-pass leaves the envelope strength knob usable.
TEST_F(MainPanel, FilterCaptionsFollowTheTypeFromThePickerAPresetAndMIDI) {
    const auto panel = shown();
    // The knob's alpha also decides the other expectations: 1.0 means touches enabled and a full
    // triangle, anything else means touches disabled and the triangle at 0.3.
    const auto expectType = [&](const char* cutoff, const char* rez, double alpha, const char* source) {
        EXPECT_EQ(panel->cutoffLabel->text(), cutoff) << source;
        EXPECT_EQ(panel->rezLabel->text(), rez) << source;
        EXPECT_DOUBLE_EQ(panelsections::alpha(*panel->filterEGStrengthKnob), alpha) << source;
        EXPECT_EQ(panelsections::touchesEnabled(*panel->filterEGStrengthKnob), alpha == 1.0) << source;
        EXPECT_DOUBLE_EQ(panel->triangleIndicator->alpha(), alpha == 1.0 ? 1.0 : 0.3) << source;
    };
    expectType("CUTOFF", "REZ", 1.0, "at appearance");

    // The picker: its right-hand zone is band-pass.
    panel->show();
    const QWidget& picker = *panel->filterTypePicker;
    // Three points from the right edge falls in the last zone at whatever width the layout gave
    // the picker.
    kxtest::touches::tap(*panel->filterTypePicker, {picker.width() - 3.0, picker.height() / 2.0});
    // The tap writes the parameter at once, so it is checked before the pump; the captions are
    // read after it.
    EXPECT_FLOAT_EQ(conductor().layer1FilterTypeControl.param()->value(), 1.0f);
    kxtest::ConductorEnvironment::pump();
    expectType("BAND", "WIDTH", 0.5, "picker");

    // A preset: high-pass.
    InstrumentPreset preset("High");
    // Preset values are keyed by the identifier prefix followed by the parameter's key.
    preset.parameterValues = {{std::string(InstrumentParameter::identifierPrefix) + std::string(P(P::layer1FilterType).key()), 0.5f}};
    conductor().loadPreset(preset);
    // Loading a preset is given 0.2 seconds rather than a bare pump before the captions are read.
    env->advance(0.2);
    expectType("HIPASS", "REZ", 0.5, "preset");

    // A learned MIDI controller, on the MIDI queue: low-pass again, then band-pass.
    conductor().layer1FilterTypeControl.addMidiController(21);
    // Controller value 0 maps to type 0 and 127 to type 1, the two ends of the range.
    conductor().receivedMIDIController(21, 0, 0, std::nullopt, 0);
    // The empty block waits behind the work already on the MIDI queue. Without it the pump could
    // run before the change had reached the main queue.
    conductor().midiProcessingQueue->sync([] {});
    kxtest::ConductorEnvironment::pump();
    expectType("CUTOFF", "REZ", 1.0, "MIDI low-pass");
    conductor().receivedMIDIController(21, 127, 0, std::nullopt, 0);
    conductor().midiProcessingQueue->sync([] {});
    kxtest::ConductorEnvironment::pump();
    expectType("BAND", "WIDTH", 0.5, "MIDI band-pass");
    // The conductor outlives this test, and controller 21 would otherwise stay assigned to the
    // filter type.
    conductor().layer1FilterTypeControl.removeAllMidiControllers();
}

TEST_F(MainPanel, ThePlotComesHalfASecondAfterTheFirstAppearanceAndAClickTogglesItsFill) {
    auto panel = shown();
    // The two steps bracket the delay: nothing at 0.49 seconds, the plot at 0.51.
    env->advance(0.49);
    EXPECT_EQ(panel->outputPlot, nullptr);
    env->advance(0.02);
    ASSERT_NE(panel->outputPlot, nullptr);
    TWNodeOutputPlot& plot = *panel->outputPlot;
    EXPECT_TRUE(panel->didCreatePlot);
    EXPECT_EQ(plot.parentWidget(), panel->fftContainer);
    // The tracker is cast to the node base type so that both shared pointers compare as the same
    // type.
    EXPECT_EQ(plot.node(), std::static_pointer_cast<TWNode>(conductor().instrument->ampTracker));
    EXPECT_EQ(plot.bufferSize(), 1024u);
    EXPECT_TRUE(plot.mirror());
    EXPECT_TRUE(plot.centerLine());
    EXPECT_EQ(plot.lineColor(), QColor(238, 238, 238));
    EXPECT_EQ(plot.backgroundColor().alpha(), 0);
    EXPECT_EQ(plot.geometry(), panel->fftContainer->rect());
    EXPECT_FALSE(plot.fill());
    EXPECT_FALSE(panel->isAudioPlotFilled);

    kxtest::touches::tap(plot, {10, 10});
    EXPECT_TRUE(plot.fill());
    kxtest::touches::tap(plot, {10, 10});
    EXPECT_FALSE(plot.fill());

    // Later appearances keep the one plot.
    TWNodeOutputPlot* first = panel->outputPlot;
    panel->beginDisappearance();
    panel->endDisappearance();
    panel->beginAppearance();
    panel->endAppearance();
    // Twice the creation delay, so a second plot from the new appearance would have arrived by
    // now.
    env->advance(1.0);
    EXPECT_EQ(panel->outputPlot, first);

    // A panel gone before the delay makes no plot (and does not crash).
    auto other = shown();
    // The panel is destroyed while its delayed creation is still pending; advancing past the due
    // time must not reach the dead panel.
    other.reset();
    env->advance(1.0);
}

// The two limits differ by one point: a phone 812 wide gets the small fonts but keeps margins of
// 16, and at 811 the margins drop to 8. The 800-wide tablet keeps the large layout, so width alone
// does not decide.
TEST_F(MainPanel, PhoneLayoutShrinksFontsAtOrBelow812AndMarginsBelowIt) {
    struct Case {
        platform::InterfaceIdiom idiom;
        int width;
        // A label of -1 stands for the standard sizes, 10 for labels and 12 for titles.
        int label, title, info;
        double margin, textHeight;
    };
    const std::vector<Case> cases{
        {platform::InterfaceIdiom::Phone, 812, 9, 11, 8, 16, 28},
        {platform::InterfaceIdiom::Phone, 811, 9, 11, 8, 8, 28},
        {platform::InterfaceIdiom::Phone, 667, 9, 11, 8, 8, 28},
        {platform::InterfaceIdiom::Phone, 813, -1, -1, 10, 16, 40},
        {platform::InterfaceIdiom::Pad, 800, -1, -1, 10, 16, 40},
    };
    for (const Case& c : cases) {
        // The device has to be injected before the panel is built, and both get the same width.
        platform::DeviceInfo::inject(c.idiom, c.width, 375);
        const auto panel = shown(c.width);
        std::vector<TitleLabel*> titles;
        collectTitleLabels(panel.get(), titles);
        // front() on an empty vector is undefined, so the test stops here if no title was found.
        ASSERT_FALSE(titles.empty());
        if (c.label > 0) {
            EXPECT_EQ(panel->cutoffLabel->font().pixelSize(), c.label) << c.width;
            EXPECT_EQ(titles.front()->font().pixelSize(), c.title) << c.width;
        } else {
            EXPECT_EQ(panel->cutoffLabel->font().pixelSize(), 10) << c.width;
            EXPECT_EQ(titles.front()->font().pixelSize(), 12) << c.width;
        }
        EXPECT_EQ(panel->labelInfoTextDisplay->font().pixelSize(), c.info) << c.width;
        EXPECT_DOUBLE_EQ(panel->leftFrameConstraint, c.margin) << c.width;
        EXPECT_DOUBLE_EQ(panel->rightFrameConstraint, c.margin) << c.width;
        EXPECT_DOUBLE_EQ(panel->hudTextHeightConstraint, c.textHeight) << c.width;
        platform::DeviceInfo::clearInjection();
    }
}

// The values are posted as change notifications and so reach the panel without passing through the
// parameters first.
TEST_F(MainPanel, NonFiniteAndHugeValuesForEveryBoundParameterDrawNothingNonFinite) {
    const auto panel = shown();
    const std::string& uid = conductor().instrument->uid;
    for (const float hostile : {std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f}) {
        for (ParameterController* control : panel->controls()) {
            const BaseParameter parameter = control->parameter()->baseParameter();
            LocalNotificationCenter::shared().center->post(
                std::string(parameter.key()), &uid,
                {{AppUserInfoKey::normalized, hostile}, {AppUserInfoKey::param, parameter}});
        }
        kxtest::ConductorEnvironment::pump();
        std::vector<ImageKnob*> knobs;
        collectSubviews(panel.get(), knobs);
        // The exact count also keeps the loop below from passing on an empty list.
        ASSERT_EQ(knobs.size(), 15u);
        for (ImageKnob* knob : knobs) {
            // A knob's position must end within 0 to 1 even for NaN, which a plain minimum and
            // maximum need not catch; its value only has to be finite.
            EXPECT_TRUE(std::isfinite(knob->knobValue()) && knob->knobValue() >= 0 && knob->knobValue() <= 1);
            EXPECT_TRUE(std::isfinite(knob->value()));
        }
        EXPECT_TRUE(std::isfinite(panel->filterTypePicker->value()));
        // grab paints at once, so the drawing code runs with whatever the hostile values left
        // behind.
        EXPECT_FALSE(panel->grab().isNull());
    }
}

} // namespace main_controller_test
