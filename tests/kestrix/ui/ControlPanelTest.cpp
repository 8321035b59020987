// The panels' base on a real conductor: a drag writes the tree, the conductor's post moves every
// control bound to the parameter on the next main-queue turn, foreign or malformed posts change
// nothing, hidden and destroyed panels get nothing, LFO indicators follow the LFO switches and
// destinations, the knobs' double-tap positions, and the panel order and destination sort.

#include <gtest/gtest.h>

#include <QLabel>

#include <algorithm>
#include <any>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LFOData.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/Toggles.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"

namespace control_panel_test {

using P = BaseParameter;
using Field = InstrumentParameter Conductor::*;

/// Two knobs, a switch and a step label bound to four conductor fields; a fifth knob may live
/// outside the panel (to see what reaches a control after the panel is gone).
class ControlPanelTestPanel : public ControlPanel {
public:
    using ControlPanel::controlsDidChange;
    // Fields are matched to controls by position: knob, secondKnob, toggle, label, then the
    // outside knob if there is one.
    explicit ControlPanelTestPanel(std::vector<Field> fields, ImageKnob* outside = nullptr)
        : fields_(std::move(fields)), outside_(outside) {
        knob->setGeometry(0, 0, 60, 60);
        secondKnob->setGeometry(70, 0, 60, 60);
        toggle->setGeometry(140, 0, 60, 30);
        label->setGeometry(210, 0, 80, 30);
        // Five steps, 0 to 4, so a position of 0.75 is step 3.
        label->stepRange = {0, 4};
        label->isUnisonLabel = true;
        resize(300, 80);
    }
    // Must run in this class's destructor and not be left to the base: once this body ends,
    // fields_ and the hook are gone and controls() no longer resolves here.
    ~ControlPanelTestPanel() override { stopObserving(); }

    // The order is a contract with fields_, and outside_ has to stay last so that the other four
    // keep their places without it.
    std::vector<ParameterController*> controls() const override {
        std::vector<ParameterController*> list{knob, secondKnob, toggle, label};
        if (outside_ != nullptr) list.push_back(outside_);
        return list;
    }

    void presetLoadedNotification(const platform::Notification& notification) override {
        ControlPanel::presetLoadedNotification(notification);
        // The hook comes last because a test deletes the panel from inside it; no member may be
        // used after that call.
        if (onPresetLoaded) onPresetLoaded();
    }
    std::function<void()> onPresetLoaded;

    ImageKnob* knob = new ImageKnob(this);
    ImageKnob* secondKnob = new ImageKnob(this);
    ToggleSwitchPirrow* toggle = new ToggleSwitchPirrow(this);
    StepParamLabel* label = new StepParamLabel(this);

protected:
    void viewDidAppear() override {
        const auto controlList = controls();
        // Stops at the shorter list, so controls beyond the given fields stay unbound. It runs on
        // every appearance, which binds the controls again to the same fields.
        for (std::size_t i = 0; i < controlList.size() && i < fields_.size(); ++i)
            controlList[i]->setParameter(parameterOf(fields_[i]));
        ControlPanel::viewDidAppear();
    }

private:
    std::vector<Field> fields_;
    // Not owned; whoever passes it must keep it alive until the panel is destroyed.
    ImageKnob* outside_;
};

const std::vector<Field> kBoundFields{&Conductor::cutoffControl, &Conductor::cutoffControl,
                                      &Conductor::reverbEnableControl, &Conductor::unisonTypeControl};

class ControlPanelBase : public kxtest::PanelConductorSuite {
protected:
    // The tests share one conductor, so each starts by putting back the values that the tests
    // build on.
    void SetUp() override {
        for (auto [field, value] : {std::pair{&Conductor::cutoffControl, 0.5f}, {&Conductor::reverbEnableControl, 0.0f},
                                    {&Conductor::unisonTypeControl, 0.0f}, {&Conductor::lfo1EnableControl, 0.0f},
                                    {&Conductor::lfo2EnableControl, 0.0f}, {&Conductor::lfo3EnableControl, 0.0f},
                                    {&Conductor::rezControl, 0.25f}})
            set(field, value);
        set(&Conductor::lfo1Dest1ParamControl, destinationPosition(P::empty));
        set(&Conductor::lfo2Dest1ParamControl, destinationPosition(P::resonance));
        set(&Conductor::lfo2Dest2ParamControl, destinationPosition(P::empty));
        // Longer than the 0.1 s after which LFO indicators follow a switch, so no late task from
        // these writes reaches the test.
        env->advance(0.2);
    }

    static void set(Field field, float value) { (conductor().*field).param()->setValue(value); }
    static float treeValue(Field field) { return (conductor().*field).param()->value(); }
    // The parameter holds a destination as its index in the list, not as a position from 0 to 1:
    // the third entry is 2.0. A parameter that is not listed would give the list's size.
    static float destinationPosition(BaseParameter parameter) {
        const auto& list = HalvorInstrument::lfoDestinationList();
        return static_cast<float>(std::find(list.begin(), list.end(), parameter) - list.begin());
    }
    static void pump() { kxtest::ConductorEnvironment::pump(); }

    /// A panel with the conductor, shown and through its first appearance.
    std::unique_ptr<ControlPanelTestPanel> shownPanel(std::vector<Field> fields = kBoundFields,
                                                      ImageKnob* outside = nullptr) {
        auto panel = std::make_unique<ControlPanelTestPanel>(std::move(fields), outside);
        // The order matters: the conductor is set before the view loads and appears, because
        // appearing binds the controls to its parameters. The pump then delivers what the
        // appearance queued.
        panel->setConductor(env->conductor);
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->endAppearance();
        pump();
        return panel;
    }
    // `sender` is either null or points to a std::string holding an instrument's uid, which the
    // panel compares by content.
    static void post(const std::string& name, const void* sender, platform::UserInfo info) {
        LocalNotificationCenter::shared().center->post(name, sender, std::move(info));
    }
    // The argument types make the stored values exactly a float and a BaseParameter; the panel
    // ignores a double or an int in their place.
    static platform::UserInfo change(BaseParameter parameter, float value) {
        return {{AppUserInfoKey::normalized, value}, {AppUserInfoKey::param, parameter}};
    }

};

TEST_F(ControlPanelBase, ADragWritesTheTreeAndEveryBoundControlFollowsOnTheNextTurn) {
    const auto panel = shownPanel();
    ASSERT_DOUBLE_EQ(panel->knob->knobValue(), 0.5);
    ASSERT_DOUBLE_EQ(panel->secondKnob->knobValue(), 0.5);

    // 40 points to the left at 0.005 per point: position 0.3, written as a float.
    kxtest::touches::drag(*panel->knob, {30, 30}, {{20, 30}, {-10, 30}});
    EXPECT_FLOAT_EQ(treeValue(&Conductor::cutoffControl), 0.3f);
    EXPECT_DOUBLE_EQ(panel->secondKnob->knobValue(), 0.5) << "moved before the main queue ran";
    platform::MainQueue::runPending();
    // The tree keeps a float, and 0.3f widened to double is about 0.3000000119, so an exact
    // comparison with 0.3 would fail.
    EXPECT_NEAR(panel->secondKnob->knobValue(), 0.3, 1e-6);
    EXPECT_NEAR(panel->knob->knobValue(), 0.3, 1e-6);

    // The switch and the step label write through the same callback.
    kxtest::touches::tap(*panel->toggle, {10, 10});
    EXPECT_FLOAT_EQ(treeValue(&Conductor::reverbEnableControl), 1.0f);
    // Calls what a touch would call, with a position: 0.75 of the range 0 to 4 gives the step 3
    // checked below.
    panel->label->callback()(0.75);
    EXPECT_FLOAT_EQ(treeValue(&Conductor::unisonTypeControl), 0.75f);
    pump();
    EXPECT_TRUE(panel->toggle->isChecked() || panel->toggle->value() == 1);
    EXPECT_DOUBLE_EQ(panel->label->stepValue, 3);
}

TEST_F(ControlPanelBase, ForeignMalformedAndHostilePostsChangeNothing) {
    const auto panel = shownPanel();
    const std::string other = "another-instrument";
    const std::string& uid = conductor().instrument->uid;
    struct Case {
        const char* what;
        const void* sender;
        platform::UserInfo info;
    };
    // The first two cases carry a good change with the wrong address, the others the right address
    // with a broken change. The values offered differ from the knobs' 0.5, so an accepted post
    // would show.
    const std::vector<Case> cases{
        {"another instrument", &other, change(P::cutoff, 0.9f)},
        {"no object", nullptr, change(P::cutoff, 0.9f)},
        {"no user info", &uid, {}},
        {"a double value", &uid, {{AppUserInfoKey::normalized, 0.9}, {AppUserInfoKey::param, P::cutoff}}},
        {"an int parameter", &uid, {{AppUserInfoKey::normalized, 0.9f}, {AppUserInfoKey::param, 7}}},
        {"no value", &uid, {{AppUserInfoKey::param, P::cutoff}}},
        {"NaN", &uid, change(P::cutoff, std::numeric_limits<float>::quiet_NaN())},
        {"infinity", &uid, change(P::cutoff, std::numeric_limits<float>::infinity())},
    };
    for (const Case& c : cases) {
        post(std::string(P(P::cutoff).key()), c.sender, c.info);
        pump();
        EXPECT_DOUBLE_EQ(panel->knob->knobValue(), 0.5) << c.what;
        EXPECT_DOUBLE_EQ(panel->secondKnob->knobValue(), 0.5) << c.what;
    }
    // 1e30 keeps the knobs on their scale.
    post(std::string(P(P::cutoff).key()), &uid, change(P::cutoff, 1e30f));
    pump();
    // 1e30 is finite and so accepted, unlike infinity, and is then clamped to the top of the
    // scale.
    EXPECT_DOUBLE_EQ(panel->knob->knobValue(), 1.0);
    panel->knob->grab(); // paints
}

TEST_F(ControlPanelBase, AHiddenPanelGetsNothingAndADestroyedOneRunsNoQueuedTask) {
    // Declared before the panel, so it is destroyed after it and can be read once the panel is
    // gone.
    ImageKnob outside;
    auto panel = shownPanel({&Conductor::cutoffControl, &Conductor::cutoffControl, &Conductor::reverbEnableControl,
                             &Conductor::unisonTypeControl, &Conductor::cutoffControl},
                            &outside);
    EXPECT_DOUBLE_EQ(outside.knobValue(), 0.5) << "refreshed on appearing";

    panel->beginDisappearance();
    panel->endDisappearance();
    set(&Conductor::cutoffControl, 0.8f);
    pump();
    // The change to 0.8 has been pumped, yet both knobs keep 0.5: a panel follows nothing between
    // disappearing and appearing again.
    EXPECT_DOUBLE_EQ(panel->knob->knobValue(), 0.5);
    EXPECT_DOUBLE_EQ(outside.knobValue(), 0.5);

    // Shown again: caught up; then a change queued for the controls and the panel destroyed.
    panel->beginAppearance();
    panel->endAppearance();
    pump();
    EXPECT_NEAR(outside.knobValue(), 0.8, 1e-6);
    set(&Conductor::cutoffControl, 0.1f);
    // There was no pump since the write, so the tasks carrying 0.1 are still queued; they must be
    // dropped, or the outside knob would leave 0.8.
    panel.reset();
    pump();
    EXPECT_NEAR(outside.knobValue(), 0.8, 1e-6) << "a task of the destroyed panel ran";
}

TEST_F(ControlPanelBase, APanelDestroyedFromInsideItsOwnHandlerDoesNotWaitForItself) {
    auto panel = shownPanel();
    ControlPanelTestPanel* raw = panel.release();
    const platform::ObserverToken token = LocalNotificationCenter::shared().center->addObserver(
        "", nullptr, [](const platform::Notification&) {});
    // The preset notice reaches the panel's handler first (it observed before this test's one).
    raw->onPresetLoaded = [raw] { delete raw; };
    // The destructor runs inside this post and removes the observers. If it waited for running
    // handlers to end, it would wait for the very one it is called from, and the test would hang.
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &conductor().instrument->uid);
    LocalNotificationCenter::shared().center->removeObserver(token);
    pump();
}

TEST_F(ControlPanelBase, LFOTwoOnShowsItsSwitchAtOnceAndTheIndicatorsATenthLater) {
    // SetUp aims LFO 2 at the resonance, and the crush bit rate is added below, so the first knob
    // and the label are destinations while the second knob's cutoff is not.
    const auto panel = shownPanel({&Conductor::rezControl, &Conductor::cutoffControl, &Conductor::lfo2EnableControl,
                                   &Conductor::crushBitRateControl});
    panel->label->stepRange = {0, 5};
    panel->label->isUnisonLabel = false;
    panel->label->isBitRateLabel = true;
    set(&Conductor::lfo2Dest2ParamControl, destinationPosition(P::crushBitRate));
    pump();
    ASSERT_FALSE(panel->knob->isLFO);

    set(&Conductor::lfo2EnableControl, 1.0f);
    // Runs only what is due now; time does not move, so the delayed indicator update stays
    // pending.
    platform::MainQueue::runPending();
    EXPECT_EQ(panel->toggle->value(), 1.0) << "the switch follows on the next turn";
    EXPECT_FALSE(panel->knob->isLFO) << "indicators before 0.1 s";
    env->advance(0.1);
    EXPECT_TRUE(panel->knob->isLFO);
    EXPECT_FALSE(panel->knob->indicatorView->isHidden());
    // Until a live value comes, the indicator stands at the parameter's own value, 0.25 from
    // SetUp.
    EXPECT_NEAR(panel->knob->lfoValue, treeValue(&Conductor::rezControl), 1e-6);
    EXPECT_FALSE(panel->secondKnob->isLFO) << "cutoff is no LFO destination";
    EXPECT_TRUE(panel->label->isLFO);
    EXPECT_FALSE(panel->label->lfoIndicatorLabel->isHidden());
    EXPECT_FALSE(panel->label->lfoIndicatorLabel->text().isEmpty());

    // Live values: a destination moves, anything else does not.
    const std::string& uid = conductor().instrument->uid;
    // 0.625 is 5/8 and exact in binary, so going from float to double loses nothing and the exact
    // comparison below holds.
    post(AppNotification::lfoValueChanged, &uid, change(P::resonance, 0.625f));
    post(AppNotification::lfoValueChanged, &uid, change(P::cutoff, 0.125f));
    pump();
    EXPECT_DOUBLE_EQ(panel->knob->lfoValue, 0.625);
    EXPECT_DOUBLE_EQ(panel->secondKnob->lfoValue, 0);
    const QString before = panel->label->lfoIndicatorLabel->text();
    post(AppNotification::lfoValueChanged, &uid, change(P::crushBitRate, 1.0f));
    pump();
    EXPECT_NE(panel->label->lfoIndicatorLabel->text(), before);

    // All LFOs off: the switch hides the indicators, and live values are ignored.
    set(&Conductor::lfo2EnableControl, 0.0f);
    env->advance(0.1);
    EXPECT_FALSE(panel->knob->isLFO);
    EXPECT_TRUE(panel->knob->indicatorView->isHidden());
    post(AppNotification::lfoValueChanged, &uid, change(P::resonance, 0.875f));
    pump();
    // The last live value stays as it was: 0.875 is ignored, and switching the LFO off does not
    // reset it.
    EXPECT_DOUBLE_EQ(panel->knob->lfoValue, 0.625);
}

TEST_F(ControlPanelBase, DoubleTapPositionsComeFromTheFirstAppearanceAndAcceptedPresetLoads) {
    auto panel = shownPanel();
    EXPECT_DOUBLE_EQ(panel->knob->presetKnobValue, 0.5);
    set(&Conductor::cutoffControl, 0.7f);
    panel->beginDisappearance();
    panel->endDisappearance();
    panel->beginAppearance();
    panel->endAppearance();
    pump();
    EXPECT_DOUBLE_EQ(panel->knob->presetKnobValue, 0.5) << "a later appearance changed it";

    post(AppNotification::presetLoaded, nullptr, {});
    pump();
    EXPECT_DOUBLE_EQ(panel->knob->presetKnobValue, 0.5) << "a post without object is not for a panel with a conductor";
    const std::string& uid = conductor().instrument->uid;
    post(AppNotification::presetLoaded, &uid, {});
    pump();
    // An accepted preset notice adopts the present cutoff, the 0.7 that the second appearance left
    // out of the double-tap position.
    EXPECT_NEAR(panel->knob->presetKnobValue, 0.7, 1e-6);
    EXPECT_NEAR(panel->secondKnob->presetKnobValue, 0.7, 1e-6);
}

TEST_F(ControlPanelBase, AControlReboundWhileShownFollowsItsNewParameterOnly) {
    const auto panel = shownPanel();
    panel->secondKnob->setParameter(panel->parameterOf(&Conductor::rezControl));
    // Rebinding alone is not enough: the panel must be told, so that it observes the new parameter
    // for this knob and lets go of the old one.
    panel->controlsDidChange();
    set(&Conductor::rezControl, 0.6f);
    set(&Conductor::cutoffControl, 0.9f);
    // Both changes arrive in one pump with the cutoff last, so a leftover binding would put
    // secondKnob at 0.9.
    pump();
    EXPECT_NEAR(panel->secondKnob->knobValue(), 0.6, 1e-6);
    EXPECT_NEAR(panel->knob->knobValue(), 0.9, 1e-6);
}

TEST_F(ControlPanelBase, TheAddressRuleMatchesTheUidOrNoObjectWithoutConductor) {
    ControlPanel withConductor, without;
    withConductor.setConductor(env->conductor);
    // This uid is a copy with its own address; that it is accepted shows that uids are compared by
    // content, not by pointer.
    const std::string uid = conductor().instrument->uid, other = "x";
    const auto notice = [](const std::string* object) { return platform::Notification{"PresetLoaded", object, {}}; };
    EXPECT_TRUE(withConductor.isAddressedToThisInstrument(notice(&uid)));
    EXPECT_FALSE(withConductor.isAddressedToThisInstrument(notice(&other)));
    EXPECT_FALSE(withConductor.isAddressedToThisInstrument(notice(nullptr)));
    EXPECT_TRUE(without.isAddressedToThisInstrument(notice(nullptr)));
    EXPECT_FALSE(without.isAddressedToThisInstrument(notice(&uid)));
    // The notice passes the address rule, as the check with a null object shows, but without a
    // conductor there is still no user info to act on.
    EXPECT_FALSE(without.userInfoForThisInstrument({"cutoff", nullptr, change(P::cutoff, 1)}).has_value());
    EXPECT_TRUE(withConductor.userInfoForThisInstrument({"cutoff", &uid, change(P::cutoff, 1)}).has_value());
}

TEST_F(ControlPanelBase, APanelWithoutControlsRegistersOnlyTheThreeFixedObservers) {
    ControlPanel panel;
    panel.setConductor(env->conductor);
    panel.loadViewIfNeeded();
    panel.beginAppearance();
    panel.endAppearance();
    EXPECT_TRUE(panel.isLoaded());
    EXPECT_EQ(platform::MainQueue::runPending(), 0u) << "refresh and indicators did something";
    set(&Conductor::cutoffControl, 0.9f);
    // No control is bound, so nothing in the panel observes the cutoff and its change queues no
    // task.
    EXPECT_EQ(platform::MainQueue::runPending(), 0u);
}

// ---- ChildView and the destination sort -------------------------------------------------------

TEST(ControlPanelChildView, NextAvailablePanelFollowsTheOrderAndWrapsOnce) {
    using C = ChildView;
    struct Case {
        C after;
        std::vector<C> excluding;
        std::optional<C> expected;
    };
    // From presets the search wraps to main, skips it and more as excluded, and stops at lfo. From
    // main with the seven listed panels excluded it ends without a result and does not offer main
    // itself.
    const std::vector<Case> cases{
        {C::mainView, {C::mainView, C::moreView, C::aboutView}, C::lfoView},
        {C::presetsView, {C::mainView, C::moreView}, C::lfoView},
        {C::mainView,
         {C::moreView, C::lfoView, C::fxView, C::seqView, C::hackView, C::padView, C::presetsView},
         std::nullopt},
        {C::midiLearnView, {}, C::empty},
        {C::mainView, {}, C::moreView},
        {C::padView, {}, C::presetsView},
        {C::presetsView, {}, C::mainView},
        {C::aboutView, {C::mainView}, C::moreView},
        {C::empty, {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextAvailableChildView(c.after, c.excluding), c.expected) << static_cast<int>(c.after);

    // Every case with every exclusion set ends, never on an excluded panel, the about page or MIDI learn.
    for (const C current : allChildViews()) {
        // Bit n excludes the panel with raw value n: mask 5 (binary 101) excludes 0 and 2. Eleven
        // bits give 2048 sets for each starting panel.
        for (unsigned mask = 0; mask < (1u << 11); ++mask) {
            std::vector<C> excluding;
            for (int raw = 0; raw < 11; ++raw)
                if ((mask & (1u << raw)) != 0) excluding.push_back(static_cast<C>(raw));
            const auto next = nextAvailableChildView(current, excluding);
            if (!next) continue;
            ASSERT_EQ(std::count(excluding.begin(), excluding.end(), *next), 0);
            ASSERT_NE(*next, C::aboutView);
            ASSERT_NE(*next, C::midiLearnView);
        }
    }
    // The raw values run from 0 to 10; a number outside gives no panel rather than an invalid enum
    // value.
    EXPECT_EQ(childViewFromRawValue(10), C::empty);
    EXPECT_EQ(childViewFromRawValue(11), std::nullopt);
    EXPECT_EQ(childViewFromRawValue(-1), std::nullopt);
}

TEST(ControlPanelChildView, DestinationsSortByLowerCaseNameStably) {
    // Sorts a copy, because the position in the original list is what a destination parameter
    // stores.
    std::vector<BaseParameter> list(HalvorInstrument::lfoDestinationList().begin(),
                                    HalvorInstrument::lfoDestinationList().end());
    sortBaseParametersInPlace(list);
    ASSERT_GE(list.size(), 4u);
    EXPECT_EQ(list[0].displayName(), "---");
    EXPECT_EQ(list[1].displayName(), "Arp Interval");
    EXPECT_EQ(list[2].displayName(), "Arp Range");
    // A space sorts before a slash, which puts Arp Range ahead of Arp/Seq Gate.
    EXPECT_EQ(list[3].displayName(), "Arp/Seq Gate");
    EXPECT_EQ(list.back().displayName(), "Volume");
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](BaseParameter a, BaseParameter b) {
        std::string x(a.displayName()), y(b.displayName());
        // tolower is undefined for negative values other than EOF, and a plain char can be
        // negative, hence the step through unsigned char.
        for (char& ch : x) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (char& ch : y) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return x < y;
    }));
}

} // namespace control_panel_test
