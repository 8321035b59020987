/*
 * Drives the synth's switches, buttons, wave pickers and vertical slider with simulated touches
 * and checks three things: the value kept, the callbacks made and the colours or pictures shown.
 * Many checks turn on the difference between a touch, which changes the value and reports it, and
 * a write by the owner, which changes the look but reports nothing. Later tests check the order in
 * which the collector functions walk a widget tree, and that values which are not finite, or
 * extreme drags, leave the controls in range.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/StyleKits/PickerStyleKits.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/WavePickers.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/PixelLook.hpp"
#include "tests/support/ui/TextLegibility.hpp"

namespace {

using namespace kxtest::touches;

// Despite its name this is just a point near the top left corner. It serves for controls where the
// place of the touch does not matter.
const QPointF centre(10, 10);

TEST(LearnToggle, LearnTouchFlipsReportsAndSelectsThenDeselects) {
    ToggleSwitchPirrow toggle;
    toggle.resize(60, 30);
    std::vector<std::string> calls;
    // The three callbacks write into one list, so the comparison below also fixes their order:
    // value first, then the on or off state, then learn.
    toggle.setCallback([&](double v) { calls.push_back("value " + std::to_string(static_cast<int>(v))); });
    toggle.secondaryCallback = [&](bool on) { calls.push_back(on ? "on" : "off"); };
    toggle.midiLearnCallback = [&] { calls.push_back("learn"); };
    int posted = 0;
    // The observer captures a local counter by reference and the centre is shared by the process,
    // so it has to be removed before the test returns.
    auto token = LocalNotificationCenter::shared().center->addObserver(AppNotification::midiKnobTouched, nullptr,
                                                                       [&](const platform::Notification&) { ++posted; });
    toggle.midiLearnMode = true;
    toggle.addHotspot();
    tap(toggle, centre);
    EXPECT_EQ(calls, (std::vector<std::string>{"value 1", "on", "learn"}));
    EXPECT_TRUE(toggle.isActive());
    EXPECT_EQ(toggle.hotspotView->borderWidth, 3);
    EXPECT_EQ(posted, 1);
    calls.clear();
    tap(toggle, centre);
    // The second touch flips the switch back and ends the selection. Neither the learn callback
    // nor the notification comes again, since those belong to becoming active.
    EXPECT_EQ(calls, (std::vector<std::string>{"value 0", "off"}));
    EXPECT_FALSE(toggle.isActive());
    EXPECT_EQ(posted, 1);
    LocalNotificationCenter::shared().center->removeObserver(token);
}

// In learn mode the hot spot's light tint covers the switch; its title still reads, on or off,
// under the faint tint of an unmapped control and the heavy one of a mapped control, and is the
// switch's own again once learn mode ends.
TEST(LearnToggle, TitleReadsUnderTheHotSpot) {
    for (const bool on : {false, true}) {
        for (const std::uint8_t cc : {MIDILearnable::noController, std::uint8_t(7)}) {
            SCOPED_TRACE(std::string(on ? "on" : "off") + (cc == MIDILearnable::noController ? ", unmapped" : ", mapped"));
            QWidget root;
            root.resize(60, 28);
            ToggleSwitchPirrow toggle(&root);
            toggle.resize(60, 28);
            toggle.setText("SYNC");
            toggle.isTextToggle = true;
            toggle.setIsOn(on);
            toggle.midiCC = cc;
            toggle.midiLearnMode = true;
            toggle.addHotspot();
            // The parent is grabbed and not the switch, so the picture holds everything laid over
            // the switch as well.
            const QImage image = root.grab().toImage();
            const auto readings = kxtest::legibility::read(root, image);
            // The title has to be found exactly once, even though it is drawn above the tint while
            // learn mode lasts.
            ASSERT_EQ(readings.size(), 1u);
            EXPECT_GE(readings[0].contrast, kxtest::legibility::kMinimumContrast)
                << readings[0].textColour.name().toStdString() << " on " << readings[0].background.name().toStdString();
            // Ending learn mode has to hand the title back to the switch, or it would stay drawn
            // above a hot spot that is no longer there.
            toggle.endMIDILearn();
            EXPECT_FALSE(toggle.titleDrawnAbove);
        }
    }
}

TEST(LearnToggle, IsOnCallsNothingAndTextColoursFollowTheState) {
    ToggleSwitchPirrow toggle;
    toggle.isTextToggle = true;
    int calls = 0;
    toggle.setCallback([&](double) { ++calls; });
    toggle.setIsOn(true);
    EXPECT_EQ(toggle.value(), 1);
    EXPECT_TRUE(toggle.isSelected());
    // Kept to compare with the off colour, and again at the end, where a touch has to bring back
    // the same colour that setIsOn gave.
    const QColor onTitle = toggle.titleColor;
    EXPECT_GE(kxtest::look::contrast(onTitle, toggle.backgroundColor), 4.5);
    toggle.setIsOn(false);
    // Off differs from on, and reads at full contrast: the switch acts, it is not disabled.
    EXPECT_NE(toggle.titleColor, onTitle);
    EXPECT_GE(kxtest::look::contrast(toggle.titleColor, toggle.backgroundColor), 4.5);
    EXPECT_EQ(calls, 0);
    toggle.setValue(0.5); // not exactly 1: off, so a touch turns it on
    tap(toggle, centre);
    EXPECT_EQ(toggle.value(), 1);
    EXPECT_EQ(toggle.titleColor, onTitle);
}

TEST(PlainToggles, FilterRoutingCyclesAndIsTitledOnTheMainQueue) {
    // The main queue needs the loop installed before the touches, which put the new titles on it.
    platform::MainLoop::install();
    FilterToggleButton button;
    button.setText("from the panel");
    std::vector<double> reported;
    button.callback = [&](double v) { reported.push_back(v); };
    for (int i = 0; i < 4; ++i) tap(button, centre);
    // The button starts at 0, so four touches go through 1, 2 and 3 and wrap round to 0.
    EXPECT_EQ(reported, (std::vector<double>{1, 2, 3, 0}));
    // The value has changed four times, but the title set by the panel stands until the queue
    // runs. After that the last touch decides, with its value of 0.
    EXPECT_EQ(button.text(), "from the panel");
    QCoreApplication::processEvents();
    EXPECT_EQ(button.text(), "Filter: Bypass");
}

TEST(PlainToggles, SequencerStepPaintsFromItsValueNotTheFlag) {
    SeqToggleSwitch step;
    step.setValue(0);
    // The flag says selected while the value is 0. The dark colour checked next shows that the
    // value wins, so code that lights a step has to write its value.
    step.setSelected(true);
    EXPECT_EQ(step.backgroundColor, QColor(34, 34, 34));
    tap(step, centre);
    EXPECT_EQ(step.value(), 1);
    EXPECT_EQ(step.backgroundColor, QColor(107, 116, 125));
}

TEST(PlainToggles, ArpDirectionSegmentsAndArpButton) {
    ArpDirectionButton direction;
    // The segments are 35 points wide and the middle one includes both its edges, 35 and 70.
    // Whatever fits neither of the first two counts as the last, including a touch left of the
    // button at -1.
    for (const auto& [x, expected] : std::vector<std::pair<double, double>>{
             {0, 0}, {34.9, 0}, {35, 1}, {70, 1}, {70.5, 2}, {-1, 2}}) {
        tap(direction, {x, 10});
        EXPECT_EQ(direction.value(), expected) << x;
    }
    ArpButton arp;
    // A value that is neither 0 nor 1 counts as off, so the touch goes to 1 and not back to 0.
    arp.setValue(0.5);
    tap(arp, centre);
    EXPECT_EQ(arp.value(), 1);
    tap(arp, centre);
    EXPECT_EQ(arp.value(), 0);
    TopUIButton top;
    top.setValue(0.3);
    double reported = -1;
    top.callback = [&](double v) { reported = v; };
    tap(top, centre);
    // This button does not flip: a touch reports the value as it stands, here 0.3.
    EXPECT_EQ(reported, 0.3);
}

TEST(Buttons, SynthButtonFlipsAndColoursFromItsValue) {
    SynthUIButton button;
    std::vector<double> reported;
    button.callback = [&](double v) { reported.push_back(v); };
    tap(button, centre);
    EXPECT_EQ(button.value(), 1);
    EXPECT_TRUE(button.isSelected());
    EXPECT_EQ(button.backgroundColor, QColor(56, 56, 56));
    tap(button, centre);
    EXPECT_EQ(button.value(), 0);
    EXPECT_EQ(button.backgroundColor, QColor(34, 34, 34));
    EXPECT_EQ(reported, (std::vector<double>{1, 0}));
    button.setValue(0.5);
    tap(button, centre);
    EXPECT_EQ(button.value(), 1);

    PresetUIButton preset;
    // Unlike the synth button, a touch leaves the value at 0.25 and reports just that. The
    // background still takes the lit colour.
    preset.setValue(0.25);
    preset.callback = [&](double v) { reported.push_back(v); };
    tap(preset, centre);
    EXPECT_EQ(preset.value(), 0.25);
    EXPECT_EQ(reported.back(), 0.25);
    EXPECT_EQ(preset.backgroundColor, QColor(56, 56, 56));
}

TEST(Buttons, RecordButtonPulsesWhileSelected) {
    RecordButton record;
    record.setValue(1);
    // Selecting starts the pulse, not the value of 1 set before it. Deselecting below stops it
    // although the value has not been changed.
    record.setSelected(true);
    EXPECT_EQ(record.iconAnimationCount(), 1u);
    EXPECT_EQ(record.pulseAnimation.fromValue, 1);
    EXPECT_EQ(record.pulseAnimation.toValue, 0.1);
    EXPECT_EQ(record.pulseAnimation.duration, 1);
    // Opacity falls from 1 to 0.1 in one second and comes back in the next, so a full pulse lasts
    // two seconds.
    EXPECT_TRUE(record.pulseAnimation.autoreverses);
    // The count is close to the largest float, which amounts to pulsing without end.
    EXPECT_GT(record.pulseAnimation.repeatCount, 1e38f);
    EXPECT_EQ(record.tintColor, QColor(172, 98, 82));
    EXPECT_EQ(record.backgroundColor, QColor(34, 34, 34));
    record.setSelected(false);
    EXPECT_EQ(record.iconAnimationCount(), 0u);
    EXPECT_EQ(record.tintColor, QColor(102, 53, 42));
    // The icon has to be put back to full opacity, since a pulse can be stopped at any point on
    // its way.
    EXPECT_EQ(record.iconOpacity, 1);
}

TEST(Buttons, TabsClearTheOthersAndRadioGroupsToggle) {
    TopNavButton a, b, c;
    for (TopNavButton* tab : {&a, &b, &c}) {
        std::vector<NavButton*> others;
        // A tab's list must leave out the tab itself, because a touch clears everything in the
        // list. The radio buttons below are given the whole group, themselves included.
        for (TopNavButton* other : {&a, &b, &c}) if (other != tab) others.push_back(other);
        tab->alternateButtons = others;
    }
    tap(a, centre);
    tap(b, centre);
    EXPECT_FALSE(a.isSelected());
    EXPECT_TRUE(b.isSelected());
    EXPECT_FALSE(c.isSelected());
    EXPECT_EQ(b.backgroundColor, QColor(86, 86, 92));
    // A second touch on the selected tab turns it off, so having no tab selected is a valid state.
    tap(b, centre);
    EXPECT_FALSE(b.isSelected());
    EXPECT_EQ(b.value(), 0);

    RadioButton first, second;
    first.alternateButton = std::vector<RadioButton*>{&first, &second};
    second.alternateButton = std::vector<RadioButton*>{&first, &second};
    std::vector<double> reported;
    first.callback = [&](double v) { reported.push_back(v); };
    second.callback = [&](double v) { reported.push_back(v); };
    tap(first, centre);
    EXPECT_TRUE(first.isSelected());
    EXPECT_EQ(first.backgroundColor, QColor(78, 78, 83));
    tap(second, centre);
    EXPECT_FALSE(first.isSelected());
    EXPECT_TRUE(second.isSelected());
    tap(second, centre);
    EXPECT_FALSE(first.isSelected() || second.isSelected());
    // Three touches give three reports. The first button does not report 0 when the second one
    // clears it, so an owner cannot rely on callbacks alone to learn that a button went off.
    EXPECT_EQ(reported, (std::vector<double>{1, 1, 0}));
}

TEST(Pickers, ZonesReportFractionsAndTheKitLightsTheIcon) {
    LFOWavePicker lfo;
    OscWavePicker osc;
    for (WavePicker* picker : {static_cast<WavePicker*>(&lfo), static_cast<WavePicker*>(&osc)}) {
        picker->resize(200, 40);
        std::vector<double> reported;
        picker->setCallback([&](double v) { reported.push_back(v); });
        // Five icons share 200 points, 40 each, and icon i reports i / 4. A touch at 20 gives 0,
        // one at 40 is already the second icon and gives 0.25, and 170 falls in the fifth and
        // gives 1.
        for (const double x : {20.0, 40.0, 170.0}) tap(*picker, {x, 20});
        EXPECT_EQ(reported, (std::vector<double>{0, 0.25, 1}));
    }
    FilterWavePicker filter;
    filter.resize(200, 40);
    std::vector<double> reported;
    filter.setCallback([&](double v) { reported.push_back(v); });
    // Three icons share 200 points in zones of 66, the third of the width rounded down. So 66
    // already belongs to the second and 132 to the third. At 199 the division gives 3, past the
    // last icon, and the result is held at the last choice.
    for (const double x : {65.0, 66.0, 131.0, 132.0, 199.0}) tap(filter, {x, 20});
    EXPECT_EQ(reported, (std::vector<double>{0, 0.5, 0.5, 1, 1}));
    // A drag across the row keeps the first choice.
    drag(filter, {10, 20}, {{100, 20}, {190, 20}});
    EXPECT_EQ(filter.value(), 0);
}

// The kit's picture at `fraction`, as the picker paints it.
QImage kitPicture(double fraction) {
    QImage image(QSize(200, 40), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    LFOPickerStyleKit::drawLFOWaveformPicker(painter, QRectF(0, 0, 200, 40), fraction);
    return image;
}

QImage pickerPicture(WavePicker& picker) {
    QImage image(QSize(200, 40), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so the picture can be compared pixel by
    // pixel with one the kit paints on a clear image.
    picker.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(Pickers, OwnerWritesLightTheIconWithoutReporting) {
    LFOWavePicker picker;
    picker.resize(200, 40);
    int calls = 0;
    picker.setCallback([&](double) { ++calls; });
    // The value 0.75 is 3 / 4, the fourth of five icons. The kit takes a fraction of the width
    // instead, and that icon covers 0.6 to 0.8.
    picker.setValue(0.75);
    const QImage shown = pickerPicture(picker);
    EXPECT_EQ(calls, 0);
    // Any fraction of icon 4's fifth draws the same picture; icon 3's does not.
    EXPECT_EQ(shown, kitPicture(0.7));
    EXPECT_NE(shown, kitPicture(0.5));
    tap(picker, {20, 20});
    // A touch at 20 of 200 points is 0.1 of the width, in the first icon's fifth.
    EXPECT_EQ(pickerPicture(picker), kitPicture(0.1));
}

TEST(Slider, DragFromTheKnobMovesItAndReportsMinusTwelveToTwelve) {
    VerticalSlider slider;
    slider.resize(42, 160);
    // The size is set before this call, so the slider places its knob for the height the test
    // uses.
    slider.awakeFromNib();
    slider.setCurrentValue(0.5);
    std::vector<double> reported;
    slider.callback = [&](double v) { reported.push_back(v); };
    const QPointF knob = slider.knobRect->center();
    // The drag ends at y = 80, half of the height of 160, so the value is 0.5. It is reported as
    // value * 24 - 12, which is 0 here, 12 at the top and -12 at the bottom.
    drag(slider, knob, {{knob.x(), 80}});
    EXPECT_DOUBLE_EQ(slider.currentValue(), 0.5);
    EXPECT_DOUBLE_EQ(reported.back(), 0);
    // This starts on the knob, left at 80 by the drag before. The last point lies close to the
    // upper edge, and the value stops at exactly 1.
    drag(slider, {20, 80}, {{20, 20}, {20, 5}});
    EXPECT_DOUBLE_EQ(slider.currentValue(), 1);
    EXPECT_DOUBLE_EQ(reported.back(), 12);
    const QPointF top = slider.knobRect->center();
    drag(slider, top, {{20, 140}, {20, 159}});
    EXPECT_DOUBLE_EQ(slider.currentValue(), 0);
    EXPECT_DOUBLE_EQ(reported.back(), -12);
    reported.clear();
    // The knob is at the bottom now, so a touch at y = 10 misses it. A drag that does not begin on
    // the knob has to change nothing and report nothing.
    drag(slider, {20, 10}, {{20, 60}});
    EXPECT_TRUE(reported.empty());
    EXPECT_DOUBLE_EQ(slider.currentValue(), 0);
}

TEST(Slider, ShortSlidersAndHugeDragsStayFinite) {
    // These heights leave the knob little or no room to travel, which is where turning a position
    // into a fraction could divide by zero.
    for (const int height : {40, 20, 0}) {
        VerticalSlider slider;
        slider.resize(42, height);
        slider.awakeFromNib();
        slider.setCurrentValue(0.5);
        std::vector<double> reported;
        slider.callback = [&](double v) { reported.push_back(v); };
        drag(slider, slider.knobRect->center(), {{20, 1e6}, {20, -1e6}});
        tenFingers(slider);
        // The loop also passes when nothing was reported. What it rules out is a report that is
        // not finite or lies outside -12 to 12.
        for (const double v : reported) EXPECT_TRUE(std::isfinite(v) && v >= -12 && v <= 12) << height;
        EXPECT_TRUE(std::isfinite(slider.sliderY)) << height;
        (void)slider.grab();
    }
}

TEST(Collectors, PreOrderBackToFrontWithHiddenViews) {
    QWidget panel;
    auto* frame = new ControlFrame(&panel);
    auto* first = new ImageKnob(frame);
    auto* second = new ImageKnob(frame);
    auto* plain = new MIDIKnob(&panel);
    second->hide();
    std::vector<MIDIKnob*> knobs;
    collectMIDIKnobs(&panel, knobs);
    // A parent's children come before its next sibling, so both knobs in the frame precede the one
    // placed directly on the panel. The hidden knob keeps its place in the list.
    EXPECT_EQ(knobs, (std::vector<MIDIKnob*>{first, second, plain}));

    auto* title = new TitleLabel("OSC", &panel);
    std::vector<TitleLabel*> titles;
    std::vector<QLabel*> labels;
    collectTitleLabels(&panel, titles);
    collectLabels(&panel, labels);
    EXPECT_EQ(titles, std::vector<TitleLabel*>{title});
    // A title is also a QLabel, so both collectors find it. Only its presence is checked here,
    // since this list may hold other labels too.
    EXPECT_NE(std::find(labels.begin(), labels.end(), title), labels.end());

    QWidget lone;
    std::vector<QWidget*> all;
    collectSubviews(&lone, all);
    // The walk includes the widget it starts from, so the result is not empty even without
    // children.
    EXPECT_EQ(all, std::vector<QWidget*>{&lone});
}

TEST(Collectors, ReorderHandleIconOnlyFromAMarkedHandle) {
    QWidget row;
    EXPECT_EQ(findReorderControl(&row), nullptr);
    auto* handle = new QWidget(&row);
    auto* icon = new ImageView(handle);
    // The image is already there, but its parent is not marked yet. Both are needed: a marked
    // handle without an image, tried last, gives null as well.
    EXPECT_EQ(findReorderControl(&row), nullptr);
    markAsReorderControl(*handle);
    EXPECT_EQ(findReorderControl(&row), icon);
    QWidget bare;
    markAsReorderControl(*new QWidget(&bare));
    EXPECT_EQ(findReorderControl(&bare), nullptr);
}

TEST(ControlsHostile, NonFiniteWritesAreRefusedAndFingersDoNoHarm) {
    SynthUIButton button;
    ArpDirectionButton direction;
    LFOWavePicker picker;
    ToggleSwitchPirrow toggle;
    for (const double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        button.setValue(bad);
        direction.setValue(bad);
        picker.setValue(bad);
        toggle.setValue(bad);
    }
    // The refused writes leave the starting value of 0 in place. They are not turned into the
    // nearest limit, not even for infinity.
    EXPECT_EQ(button.value(), 0);
    EXPECT_EQ(direction.value(), 0);
    EXPECT_EQ(picker.value(), 0);
    EXPECT_EQ(toggle.value(), 0);
    // Comparisons with NaN are false, so a touch can no longer be matched to a segment by its
    // edges. The direction still has to end up between 0 and 2.
    direction.segmentWidth = std::nan("");
    for (QWidget* control : std::vector<QWidget*>{&button, &direction, &picker, &toggle}) {
        // Gives the controls an odd size and shows them, so that the touches and the grab run
        // through real layout and painting.
        control->resize(109, 37);
        control->show();
        tenFingers(*control);
        (void)control->grab();
    }
    EXPECT_TRUE(std::isfinite(picker.value()));
    EXPECT_TRUE(direction.value() >= 0 && direction.value() <= 2);
}

} // namespace
