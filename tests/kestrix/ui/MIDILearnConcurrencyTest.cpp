// Control changes that arrive on the MIDI thread while learning by touch: nothing reaches a control
// or a parameter there (the assignment waits for the main queue), and a flood while the main queue
// runs at the same time neither races nor leaves a control half learned.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/MIDILearnTestSupport.hpp"

namespace midi_learn_concurrency_test {

using Numbers = std::vector<std::uint8_t>;

TEST(MIDILearnConcurrency, ControllersFromTheMIDIThreadReachControlsOnlyThroughTheMainQueue) {
    kxtest::midilearn::RootRig rig;
    const std::vector<MIDIKnob*> knobs = rig.boundKnobs(2);
    ASSERT_EQ(knobs.size(), 2u);
    rig.root->showMIDILearnPanel(false);
    rig.root->midiLearnController()->MIDILearnTapped();
    rig.env->pump();
    const auto touch = [](MIDIKnob& knob) {
        kxtest::touches::tap(knob, QPointF(knob.width() / 2.0, knob.height() / 2.0));
    };
    touch(*knobs[0]);
    touch(*knobs[1]);
    const std::shared_ptr<TWMIDIListener> listener = rig.rootListener();
    const auto flood = [&listener](int count) {
        for (int i = 0; i < count; ++i)
            listener->receivedMIDIController(std::uint8_t(10 + i % 100), 64, 0, std::nullopt, 0);
    };

    std::thread first(flood, 5000);
    first.join();
    for (MIDIKnob* knob : knobs) {
        EXPECT_TRUE(knob->isActive());
        EXPECT_TRUE(knob->parameter()->midiControllers().empty());
    }
    rig.env->pump();
    for (MIDIKnob* knob : knobs) {
        EXPECT_FALSE(knob->isActive());
        EXPECT_EQ(knob->parameter()->midiControllers(), Numbers{10}); // the first one that arrived
    }

    // A flood while the main queue runs at the same time.
    touch(*knobs[0]);
    std::atomic<bool> done{false};
    std::thread second([&] {
        flood(20000);
        done = true;
    });
    while (!done.load()) rig.env->pump();
    second.join();
    rig.env->pump();
    EXPECT_FALSE(knobs[0]->isActive());
    const Numbers learned = knobs[0]->parameter()->midiControllers();
    ASSERT_EQ(learned.size(), 1u);
    EXPECT_GE(learned[0], 10);
    EXPECT_LT(learned[0], 110);
    EXPECT_EQ(knobs[1]->parameter()->midiControllers(), Numbers{10});
}

} // namespace midi_learn_concurrency_test
