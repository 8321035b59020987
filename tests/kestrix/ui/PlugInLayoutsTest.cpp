// The panels' compact layouts in the plug-in: each layout pass (a resize) sets fonts and layout
// distances by the view's width and the device; the app's panels keep their own.

#include <gtest/gtest.h>

#include <QLabel>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Kestrix/UI/Controls/Collectors.hpp"
#include "Kestrix/UI/Controls/TWTouchPadView.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/FXController.hpp"
#include "Kestrix/UI/ViewControllers/Hack/HackController.hpp"
#include "Kestrix/UI/ViewControllers/LFOController.hpp"
#include "Kestrix/UI/ViewControllers/LFOPanelShared.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Kestrix/UI/ViewControllers/MainController.hpp"
#include "Kestrix/UI/ViewControllers/MoreController.hpp"
#include "Kestrix/UI/ViewControllers/PadController.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Tonewright/UI/TWNodeOutputPlot.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"

namespace plug_in_layouts_test {

using platform::InterfaceIdiom;

/// The pixel sizes of a view tree's shown labels that are not titles, and of its shown title
/// labels (the controls' hidden LFO badges size themselves).
struct LayoutFontSizes {
    // Sets rather than lists: the tests compare them with a one-element set, so one stray label of
    // another size fails the check, and so does a panel that shows no label at all.
    std::set<int> labels;
    std::set<int> titles;
};

LayoutFontSizes layoutFontSizesOf(QWidget& root) {
    LayoutFontSizes sizes;
    std::vector<QLabel*> labels;
    collectLabels(&root, labels);
    for (QLabel* label : labels) {
        // isVisibleTo looks at the parents only up to the root, so the result does not depend on
        // whether the root itself is on screen. A font set in points would give -1 as its pixel
        // size below.
        if (!label->isVisibleTo(&root)) continue;
        (dynamic_cast<TitleLabel*>(label) != nullptr ? sizes.titles : sizes.labels).insert(label->font().pixelSize());
    }
    return sizes;
}

class PlugInLayouts : public kxtest::PanelConductorSuite {
protected:
    // The device is injected through a static call, so it would carry over into the next test if
    // it were not cleared here.
    void TearDown() override { platform::DeviceInfo::clearInjection(); }

    /// A loaded panel of `variant`, shown (so a resize is a layout pass) at `width`.
    template <class Panel>
    static std::unique_ptr<Panel> loaded(int width, ScreenVariant variant = ScreenVariant::plugIn, int height = 300) {
        auto panel = std::make_unique<Panel>();
        // Variant and conductor go in before the view loads, so that loading can already use both.
        // The size is set before show, so the panel appears at the wanted width.
        panel->setScreenVariant(variant);
        panel->setConductor(env->conductor);
        panel->resize(width, height);
        panel->loadViewIfNeeded();
        panel->show();
        kxtest::ConductorEnvironment::pump();
        return panel;
    }
    /// The panel laid out at `width` (another width first, so the pass runs whatever it was).
    static void layOutAt(QWidget& panel, int width) {
        // QWidget::resize to the size a widget already has sends no resize event. A panel loaded
        // at 1024 and laid out at 1024 therefore goes to 1025 and back; the tests read what the
        // second pass left.
        panel.resize(width + 1, panel.height());
        panel.resize(width, panel.height());
    }
};

// The fonts come in three width bands: up to 811 labels are 8 and titles 12, from 812 to 932 they
// are 10 and 14, from 933 they are 12 and 18. The pad rows pin both sides of each edge, and the
// phone rows expect the same sizes.
TEST_F(PlugInLayouts, MIDILearnScreenFontsFollowTheWidthOnEveryDevice) {
    struct Case {
        InterfaceIdiom idiom;
        int width;
        int label;
        int title;
    };
    const Case cases[] = {
        {InterfaceIdiom::Pad, 700, 8, 12},    {InterfaceIdiom::Pad, 811, 8, 12},  {InterfaceIdiom::Pad, 812, 10, 14},
        {InterfaceIdiom::Pad, 900, 10, 14},   {InterfaceIdiom::Pad, 932, 10, 14}, {InterfaceIdiom::Pad, 933, 12, 18},
        {InterfaceIdiom::Pad, 1000, 12, 18},  {InterfaceIdiom::Phone, 700, 8, 12}, {InterfaceIdiom::Phone, 1000, 12, 18},
    };
    for (const Case& c : cases) {
        platform::DeviceInfo::inject(c.idiom, c.width, 300);
        // Built by hand because this screen takes its conductor through a field, while loaded()
        // calls setConductor.
        auto screen = std::make_unique<MIDILearnController>();
        screen->setScreenVariant(ScreenVariant::plugIn);
        screen->conductor = env->conductor;
        // No row has the width 1024, so the later resize to the row's width is a real change.
        screen->resize(1024, 300);
        screen->loadViewIfNeeded();
        screen->show();
        screen->resize(c.width, 300);
        const LayoutFontSizes sizes = layoutFontSizesOf(*screen);
        EXPECT_EQ(sizes.labels, std::set<int>{c.label}) << c.width;
        EXPECT_EQ(sizes.titles, std::set<int>{c.title}) << c.width;
    }

    // No variant is set here, so the default one applies. At 700 the plug-in gives titles of 12;
    // the check only rules that size out and does not pin the app's own.
    platform::DeviceInfo::inject(InterfaceIdiom::Pad, 700, 300);
    MIDILearnController app;
    app.conductor = env->conductor;
    app.resize(1024, 300);
    app.loadViewIfNeeded();
    app.show();
    app.resize(700, 300);
    EXPECT_NE(layoutFontSizesOf(app).titles, std::set<int>{12}) << "the app keeps its sizes";
}

// Here 812 still belongs to the small side (top 12, LFO left -8) and 813 is the first wide width
// (16 and 8), whereas the MIDI learn fonts already step up at 812.
TEST_F(PlugInLayouts, EffectsHackAndLFOTakeTheSmallDistancesUpTo812) {
    struct Case {
        InterfaceIdiom idiom;
        int width;
        double top;
        double lfoLeft;
    };
    const Case cases[] = {
        {InterfaceIdiom::Pad, 700, 12, -8},
        {InterfaceIdiom::Pad, 812, 12, -8},
        {InterfaceIdiom::Pad, 813, 16, 8},
        {InterfaceIdiom::Pad, 1024, 16, 8},
        {InterfaceIdiom::Phone, 812, 12, -8},
    };
    for (const Case& c : cases) {
        platform::DeviceInfo::inject(c.idiom, c.width, 300);
        const std::string where = std::to_string(c.width) + (c.idiom == InterfaceIdiom::Phone ? " phone" : " pad");

        auto fx = loaded<FXController>(1024);
        layOutAt(*fx, c.width);
        EXPECT_EQ(fx->topConstraint, c.top) << where;

        auto hack = loaded<HackController>(1024);
        layOutAt(*hack, c.width);
        EXPECT_EQ(hack->topConstraint, c.top) << where;
        const auto* lfo3 = hack->findChild<LFOPanelGroup*>("lfo3Frame");
        ASSERT_NE(lfo3, nullptr);
        // The constraint is only a number; the frame's y shows that the pass also placed the frame
        // by it.
        EXPECT_EQ(lfo3->y(), c.top) << where;
        // Half of the height the frame has after the pass: a radius computed once at loading would
        // go wrong as soon as that height changes.
        EXPECT_EQ(hack->lfo3WaveContainer->cornerRadius, hack->lfo3WaveContainer->height() * 0.5) << where;

        auto lfo = loaded<LFOController>(1024);
        layOutAt(*lfo, c.width);
        EXPECT_EQ(lfo->topConstraint, c.top) << where;
        EXPECT_EQ(lfo->leftFrameConstraint, c.lfoLeft) << where;
        const auto* lfo1 = lfo->findChild<LFOPanelGroup*>("lfo1Frame");
        ASSERT_NE(lfo1, nullptr);
        // The left distance is added to a fixed 12, so -8 puts the frame at x 4 and 8 puts it at x
        // 20.
        EXPECT_EQ(lfo1->geometry().topLeft(), QPoint(12 + static_cast<int>(c.lfoLeft), static_cast<int>(c.top))) << where;
        for (const LFOPanelFrame* frame : {lfo->lfo1WaveContainer, lfo->lfo2WaveContainer, lfo->rateBackground})
            EXPECT_EQ(frame->cornerRadius, frame->height() * 0.5) << where;

        // Fonts are checked for the phone row alone, where the three panels share 9 for labels and
        // 15 for titles.
        if (c.idiom != InterfaceIdiom::Phone) continue;
        for (QWidget* panel : {static_cast<QWidget*>(fx.get()), static_cast<QWidget*>(hack.get()),
                               static_cast<QWidget*>(lfo.get())}) {
            const LayoutFontSizes sizes = layoutFontSizesOf(*panel);
            EXPECT_EQ(sizes.labels, std::set<int>{9}) << where;
            EXPECT_EQ(sizes.titles, std::set<int>{15}) << where;
        }
    }

    // At 1024 the plug-in has 16 and 8, so 12 and 0 here show that the variant matters and not
    // just the width.
    platform::DeviceInfo::inject(InterfaceIdiom::Pad, 1024, 300);
    auto appLFO = loaded<LFOController>(1024, ScreenVariant::app);
    layOutAt(*appLFO, 1024);
    EXPECT_EQ(appLFO->topConstraint, 12) << "the app keeps its distances";
    EXPECT_EQ(appLFO->leftFrameConstraint, 0);
}

// The pad rows pin the step: 899 gives a side distance of 8 and a touch point 30 wide, 900 gives
// 42 and 38. The phone rows lie well to either side of it and differ only in the first pad's share
// of the width, 0.37.
TEST_F(PlugInLayouts, PadSideDistancesAndTouchPointWidthChangeAt900) {
    struct Case {
        InterfaceIdiom idiom;
        int width;
        double side;
        int touchPoint;
        double share;
    };
    // A default-constructed rule supplies the share that the pad rows expect, so a changed default
    // moves the expectation with it.
    const PadLayoutRule app;
    const Case cases[] = {
        {InterfaceIdiom::Pad, 899, 8, 30, app.pad1WidthMultiplier},
        {InterfaceIdiom::Pad, 900, 42, 38, app.pad1WidthMultiplier},
        {InterfaceIdiom::Phone, 667, 8, 30, 0.37},
        {InterfaceIdiom::Phone, 926, 42, 38, 0.37},
    };
    for (const Case& c : cases) {
        platform::DeviceInfo::inject(c.idiom, c.width, 300);
        const std::string where = std::to_string(c.width) + (c.idiom == InterfaceIdiom::Phone ? " phone" : " pad");
        auto pad = loaded<PadController>(1024);
        // Taken before the pass, because only the marker's width may change; its origin and height
        // are compared with this copy.
        const QRect markerBefore = pad->touchPad1->touchPointImageView()->geometry();
        layOutAt(*pad, c.width);
        EXPECT_EQ(pad->layoutRule.pad1LeftConstant, c.side) << where;
        EXPECT_EQ(pad->layoutRule.pad2RightConstant, c.side) << where;
        EXPECT_EQ(pad->layoutRule.pad1WidthMultiplier, c.share) << where;
        EXPECT_EQ(pad->touchPad1->geometry().x(), c.side) << where;
        // QRect::right() is the last column inside, x + width - 1, hence the + 1. At 900 with a
        // side of 42 the edge belongs at 858, give or take one for rounding.
        EXPECT_NEAR(pad->touchPad2->geometry().right() + 1, c.width - c.side, 1) << where;
        // Widget widths are whole pixels: 667 * 0.37 is 246.79, so both 246 and 247 pass.
        EXPECT_NEAR(pad->touchPad1->width(), c.width * c.share, 1) << where;
        for (TWTouchPadView* touchPad : {pad->touchPad1, pad->touchPad2}) {
            const QRect marker = touchPad->touchPointImageView()->geometry();
            EXPECT_EQ(marker.width(), c.touchPoint) << where;
            EXPECT_EQ(marker.topLeft(), markerBefore.topLeft()) << where << ": the origin stays";
            EXPECT_EQ(marker.height(), markerBefore.height()) << where << ": the height stays";
        }
        if (c.idiom == InterfaceIdiom::Phone) {
            const LayoutFontSizes sizes = layoutFontSizesOf(*pad);
            EXPECT_EQ(sizes.labels, std::set<int>{9}) << where;
            EXPECT_EQ(sizes.titles, std::set<int>{15}) << where;
        }
    }
}

// Until setLoaded(true) a pass at 700 has to leave the side distances at 16 and the HUD text
// height at 40; once loaded, the same width gives 8 and 28.
TEST_F(PlugInLayouts, MainPanelChangesNothingUntilLoadedThenFitsItsPlotALittleLater) {
    platform::DeviceInfo::inject(InterfaceIdiom::Pad, 1024, 300);
    auto panel = loaded<MainController>(1024);
    const LayoutFontSizes before = layoutFontSizesOf(*panel);
    layOutAt(*panel, 700);
    EXPECT_EQ(panel->leftFrameConstraint, 16);
    EXPECT_EQ(panel->rightFrameConstraint, 16);
    EXPECT_EQ(panel->hudTextHeightConstraint, 40);
    EXPECT_EQ(layoutFontSizesOf(*panel).labels, before.labels);

    struct Case {
        int width;
        double frame;
        double hud;
        int label;
        int title;
    };
    // One panel goes through the rows, compact, wide and compact again, so a pass has to set the
    // values in both directions. The wide HUD height is 50, not the 40 from before loading.
    for (const Case& c : {Case{812, 8, 28, 9, 12}, Case{813, 16, 50, 12, 15}, Case{700, 8, 28, 9, 12}}) {
        panel->setLoaded(true);
        layOutAt(*panel, c.width);
        EXPECT_EQ(panel->leftFrameConstraint, c.frame) << c.width;
        EXPECT_EQ(panel->rightFrameConstraint, c.frame) << c.width;
        EXPECT_EQ(panel->hudTextHeightConstraint, c.hud) << c.width;
        const LayoutFontSizes sizes = layoutFontSizesOf(*panel);
        EXPECT_EQ(sizes.labels, std::set<int>{c.label}) << c.width;
        EXPECT_EQ(sizes.titles, std::set<int>{c.title}) << c.width;
    }

    auto main = loaded<MainController>(1024);
    main->setLoaded(true);
    main->setupOutputPlot();
    ASSERT_NE(main->outputPlot, nullptr);
    const QSize wide = main->fftContainer->size();
    EXPECT_EQ(main->outputPlot->geometry(), QRect(QPoint(0, 0), wide));
    // The container follows the pass at once, while the plot inside it keeps its old size until
    // the deferred fit runs.
    layOutAt(*main, 800);
    const QSize narrow = main->fftContainer->size();
    // If the container had kept its size, the "not yet" checks below would hold without proving
    // anything, so the test stops here.
    ASSERT_NE(narrow, wide);
    EXPECT_EQ(main->outputPlot->geometry(), QRect(QPoint(0, 0), wide)) << "not yet";
    // 0.04 is still too early and another 0.01 makes 0.05, so the fit has to fall due between
    // these two steps.
    kxtest::ConductorEnvironment::advance(0.04);
    EXPECT_EQ(main->outputPlot->geometry(), QRect(QPoint(0, 0), wide)) << "not yet";
    kxtest::ConductorEnvironment::advance(0.01);
    EXPECT_EQ(main->outputPlot->geometry(), QRect(QPoint(0, 0), narrow));

    // This pass leaves a fit pending while the panel is destroyed, and 0.1 runs well past its
    // delay. No expectation follows: the test passes if the late fit touches nothing that is gone.
    layOutAt(*main, 1000);
    main.reset();
    kxtest::ConductorEnvironment::advance(0.1); // the panel is gone: its deferred fit does nothing
}

// Titles shrink to 9 on these two panels, whereas the effects, hack, LFO and pad panels keep 15
// for titles on a phone.
TEST_F(PlugInLayouts, MoreAndSequencerTitlesOnAPhoneAreNineLikeTheLabels) {
    platform::DeviceInfo::inject(InterfaceIdiom::Phone, 667, 300);
    auto more = loaded<MoreController>(1024);
    layOutAt(*more, 667);
    LayoutFontSizes sizes = layoutFontSizesOf(*more);
    EXPECT_EQ(sizes.labels, std::set<int>{9});
    EXPECT_EQ(sizes.titles, std::set<int>{9});
    EXPECT_EQ(more->leftFrameConstraint, 12);
    EXPECT_EQ(more->rightFrameConstraint, 12);

    auto seq = loaded<SeqController>(1024);
    layOutAt(*seq, 667);
    sizes = layoutFontSizesOf(*seq);
    EXPECT_EQ(sizes.labels, std::set<int>{9});
    EXPECT_EQ(sizes.titles, std::set<int>{9});

    // On a pad the narrow pass has to leave the titles as they were at 1024, and the left distance
    // is 16 against the phone's 12.
    platform::DeviceInfo::inject(InterfaceIdiom::Pad, 1024, 300);
    auto padMore = loaded<MoreController>(1024);
    const LayoutFontSizes before = layoutFontSizesOf(*padMore);
    layOutAt(*padMore, 700);
    EXPECT_EQ(layoutFontSizesOf(*padMore).titles, before.titles) << "only a phone";
    EXPECT_EQ(padMore->leftFrameConstraint, 16);
}

// Here 812 counts as wide enough. The injected device stays 1024 wide for all rows, so it is the
// view's own width that decides.
TEST_F(PlugInLayouts, AboutCaptionsHideBelow812) {
    platform::DeviceInfo::inject(InterfaceIdiom::Pad, 1024, 300);
    for (const auto& [width, shown] : {std::pair{811, false}, std::pair{812, true}, std::pair{700, false}, std::pair{1024, true}}) {
        // Each row starts from a width other than its own. The 1024 row starts at 700, where the
        // captions are hidden, so they have to come back and not merely stay.
        auto about = loaded<AboutController>(width == 1024 ? 700 : 1024);
        layOutAt(*about, width);
        EXPECT_EQ(about->labelRealVideoGameSounds->isVisible(), shown) << width;
        EXPECT_EQ(about->labelRealVideoGameSounds2->isVisible(), shown) << width;
    }
}

} // namespace plug_in_layouts_test
