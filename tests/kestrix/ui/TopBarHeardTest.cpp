// The command bar heard on a real conductor rendered offline: panic silences a long delay echo
// 0.5 s after the press, and a take recorded from the keyboard holds the notes played after
// arming, offered for saving and kept outside the temporary folder when the save is cancelled.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/AudioRecorder.hpp"
#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/SynthKeyboard.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/Foundation/DispatchQueue.hpp"
#include "Platform/Foundation/Paths.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/Internals/TWNodeRecorder.hpp"
#include "tests/kestrix/ui/SynthPanelRig.hpp"
#include "tests/support/AudioMeasure.hpp"
#include "tests/support/ScopedEnvironment.hpp"

namespace top_bar_heard_test {

using kxtest::SynthPanelRig;
using P = BaseParameter;

/// Pumps the main queue until `predicate` holds (real time, for the recorder's threads).
bool waitFor(const std::function<bool()>& predicate, double seconds = 20) {
    // The deadline runs on the steady clock, not on the time that the rig's advance moves, because
    // the recorder's threads work in real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline)
        if (platform::MainQueue::runUntil(predicate, 0.002)) return true;
    // One last look after the deadline, so a predicate that became true during the final slice
    // still counts.
    return predicate();
}

// Puts a root screen on the conductor of an offline rig, so that a press on the keyboard or the
// bar can be measured in rendered samples. Alerts and shares go to recording services that the
// tests read back.
class TopBarHeard : public ::testing::Test {
protected:
    void SetUp() override {
        InstrumentPreset preset = SynthPanelRig::sawPreset();
        // The preset's own delayEnable entry is removed first, so the one appended below is the
        // sole value for that parameter.
        std::erase_if(preset.parameterValues,
                      [](const ParameterValuePair& pair) { return pair.identifier().ends_with("delayEnable"); });
        preset.parameterValues.push_back(SynthPanelRig::pair(P::delayEnable, 1));
        preset.parameterValues.push_back(SynthPanelRig::pair(P::delayTime, 0.1f));
        // At feedback 0.95 an echo loses a twentieth per repeat: after ten repeats about 0.60 of
        // it is left. It therefore cannot fade by itself into the silence the panic test looks
        // for.
        preset.parameterValues.push_back(SynthPanelRig::pair(P::delayFeedback, 0.95f));
        preset.parameterValues.push_back(SynthPanelRig::pair(P::delayMix, 0.6f));
        rig = std::make_unique<SynthPanelRig>(preset);
        // The device description is injected before the root screen is constructed, and the
        // conductor is handed over before the view loads.
        platform::DeviceInfo::inject(platform::InterfaceIdiom::Pad, 1024, 768);
        root = std::make_unique<ParentController>();
        root->resize(ParentController::kDesignWidth, ParentController::kDesignHeight);
        root->setConductor(rig->env->conductor);
        root->loadViewIfNeeded();
        rig->env->pump();
    }
    // The screen goes first because it holds the rig's conductor.
    void TearDown() override {
        root.reset();
        rig.reset();
        platform::DeviceInfo::clearInjection();
    }
    // Rendering moves the sound forward, so two calls in a row measure consecutive stretches, not
    // the same one twice.
    double rmsOf(std::size_t frames) {
        const auto samples = rig->render(frames);
        return SynthPanelRig::rms(samples, 0, samples.size());
    }

    kxtest::ScopedEnvironment nullDevice{"KX_AUDIO_DEVICE", "null"};
    std::shared_ptr<platform::RecordingAlertPresenter> alerts = std::make_shared<platform::RecordingAlertPresenter>();
    platform::ScopedService<platform::Alerts, platform::AlertPresenter> alertScope{alerts};
    std::shared_ptr<platform::RecordingShareService> shares = std::make_shared<platform::RecordingShareService>();
    platform::ScopedService<platform::ShareServices, platform::ShareService> shareScope{shares};
    std::unique_ptr<SynthPanelRig> rig;
    std::unique_ptr<ParentController> root;
};

TEST_F(TopBarHeard, PanicStopsALongDelayEchoHalfASecondLater) {
    root->keyboardView()->pressAdded(57, 120, true);
    // Without this check the silence at the end would prove nothing.
    ASSERT_GT(rmsOf(9600), 0.01) << "the note sounds";
    root->topBar().midiPanicButton->callback(1);
    EXPECT_EQ(alerts->alerts().size(), 1u) << "the alert comes at once";
    rig->render(4800); // the dry note is gone; its echo repeats
    const double echo = rmsOf(9600);
    EXPECT_GT(echo, 0.005) << "the echo rings on before the delay is cleared";
    // 0.49 s and then 0.02 s bracket the delayed clear: the echo must still be there at 0.49 and
    // be gone at 0.51.
    rig->env->advance(0.49);
    EXPECT_GT(rmsOf(4800), 0.005) << "not yet cleared";
    rig->env->advance(0.02);
    // These 256 frames are thrown away, so the block in which the clear takes effect is not
    // measured.
    rig->render(256);
    EXPECT_LT(rmsOf(9600), 1e-4) << "cleared 0.5 s after the press";
}

TEST_F(TopBarHeard, TheSavedTakeHoldsTheNotesPlayedAfterArming) {
    AudioRecorder& recorder = *rig->conductor().instrument->audioRecorder;
    rig->render(2048); // before arming: not in the take
    root->topBar().recordButton->callback(1);
    rig->env->pump();
    root->keyboardView()->pressAdded(57, 120, true);
    // The frames rendered next must fall into the take, so rendering waits until the recorder
    // reports that it is running.
    ASSERT_TRUE(waitFor([&] { return recorder.nodeRecorder()->isRecording(); }));
    rig->render(8192);
    // The duration is in seconds; multiplied by the sample rate it gives frames. Stopping before
    // 8192 are counted could cut the take short.
    ASSERT_TRUE(waitFor([&] { return recorder.nodeRecorder()->recordedDuration() * SynthPanelRig::kRate >= 8192; }));
    root->topBar().recordButton->callback(0);
    rig->env->advance(0.81); // the recorder stops and exports
    // The advance above moves the test's clock past the delayed stop, while the export needs real
    // time, hence the wait for the share.
    ASSERT_TRUE(waitFor([&] { return !shares->shared.empty(); }));
    ASSERT_EQ(shares->shared.back().size(), 1u);
    const std::filesystem::path take = shares->shared.back().front();
    EXPECT_EQ(take.parent_path(), ParentController::recordingsFolder());
    EXPECT_TRUE(take.filename().string().starts_with("ZindleSynth_"));
    EXPECT_EQ(take.extension(), ".wav");
    double rate = 0;
    const auto channels = kxtest::readChannels(take, rate);
    ASSERT_FALSE(channels.empty());
    EXPECT_EQ(rate, SynthPanelRig::kRate);
    // A lower bound, since the take may also hold frames from before or after the 8192 rendered
    // ones.
    ASSERT_GE(channels[0].size(), 8192u);
    double energy = 0;
    for (float s : channels[0]) energy += double(s) * s;
    // The level is averaged over the whole take, so a short click would hardly reach it; the note
    // has to sound for a good part of the length.
    EXPECT_GT(std::sqrt(energy / double(channels[0].size())), 0.01) << "the note is in the take";

    // Answering the pending share with false stands for a cancelled save. The file is checked
    // again after the next arming, as that is the step that could clear an earlier take away.
    shares->pending(false); // cancelled: the player is asked, and the take outlives the next arming
    EXPECT_EQ(alerts->alerts().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(take));
    root->topBar().recordButton->callback(1);
    EXPECT_TRUE(std::filesystem::exists(take));
}

} // namespace top_bar_heard_test
