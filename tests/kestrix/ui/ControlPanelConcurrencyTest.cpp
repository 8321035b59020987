// The panels' base under posts from another thread: values reach the controls only through the
// main queue, and a panel destroyed while a thread keeps posting neither crashes nor runs a task.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Platform/AudioUnit/Parameter.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/UI/MainLoop.hpp"
#include "tests/kestrix/engine/conductor/ConductorFixture.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"

namespace control_panel_concurrency_test {

using P = BaseParameter;

// Puts one knob inside a panel and another outside it, both bound to the cutoff, and posts cutoff
// changes from a second thread. The posts queue tasks for the main queue, which the tests run by
// hand, so a knob must hold its old value until then. The outside knob lives longer than the panel
// and would show a task that ran after the panel's destruction.
class ControlPanelConcurrencyPanel : public ControlPanel {
public:
    explicit ControlPanelConcurrencyPanel(ImageKnob* outside) : outside_(outside) {}
    // Stops the observers while this object is still whole: after this body controls() no longer
    // resolves to this class, and another thread may be posting.
    ~ControlPanelConcurrencyPanel() override { stopObserving(); }
    std::vector<ParameterController*> controls() const override { return {knob, outside_}; }

    ImageKnob* knob = new ImageKnob(this);

protected:
    void viewDidAppear() override {
        knob->setParameter(parameterOf(&Conductor::cutoffControl));
        outside_->setParameter(parameterOf(&Conductor::cutoffControl));
        ControlPanel::viewDidAppear();
    }

private:
    ImageKnob* outside_;
};

class ControlPanelConcurrency : public kxtest::PanelConductorSuite {
protected:
    void SetUp() override {
        env->conductor->cutoffControl.param()->setValue(0.5f);
        kxtest::ConductorEnvironment::pump();
        panel = std::make_unique<ControlPanelConcurrencyPanel>(&outside);
        panel->setConductor(env->conductor);
        panel->loadViewIfNeeded();
        panel->beginAppearance();
        panel->endAppearance();
        kxtest::ConductorEnvironment::pump();
    }
    void TearDown() override { panel.reset(); }

    // Sends only the notice and leaves the parameter itself at 0.5, so a knob that moves has moved
    // because of the post.
    static void postCutoff(float value) {
        LocalNotificationCenter::shared().center->post(
            std::string(P(P::cutoff).key()), &env->conductor->instrument->uid,
            {{AppUserInfoKey::normalized, value}, {AppUserInfoKey::param, BaseParameter(P::cutoff)}});
    }

    ImageKnob outside;
    std::unique_ptr<ControlPanelConcurrencyPanel> panel;
};

TEST_F(ControlPanelConcurrency, PostsFromAnotherThreadReachTheControlsOnlyThroughTheMainQueue) {
    ASSERT_DOUBLE_EQ(panel->knob->knobValue(), 0.5);
    std::thread poster([] {
        // Ends on 200 / 250 = 0.8, the value both knobs must show once the queue has run the posts
        // in order.
        for (int i = 1; i <= 200; ++i) postCutoff(static_cast<float>(i) / 250.0f);
    });
    poster.join();
    EXPECT_DOUBLE_EQ(panel->knob->knobValue(), 0.5) << "a control changed on the posting thread";
    // 200 posts for two knobs make 400 tasks; other queued work may add to that.
    EXPECT_GE(platform::MainQueue::runPending(), 400u) << "one task per control and post";
    EXPECT_DOUBLE_EQ(panel->knob->knobValue(), 0.8f);
    EXPECT_DOUBLE_EQ(outside.knobValue(), 0.8f);
}

TEST_F(ControlPanelConcurrency, APanelDestroyedWhileAThreadPostsRunsNoTaskAfterwards) {
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread poster([&] {
        while (!stop.load()) {
            postCutoff(0.25f);
            posted.fetch_add(1);
        }
    });
    while (posted.load() < 50) std::this_thread::yield();
    panel.reset();
    // Counting on from here makes sure that posts also arrive after the destruction, not only
    // before and during it.
    const int afterwards = posted.load();
    while (posted.load() < afterwards + 50) std::this_thread::yield();
    stop = true;
    poster.join();
    kxtest::ConductorEnvironment::pump();
    // The queue was not run during the posting, so tasks carrying 0.25 were still waiting when the
    // panel went.
    EXPECT_DOUBLE_EQ(outside.knobValue(), 0.5) << "a task of the destroyed panel ran";
}

} // namespace control_panel_concurrency_test
