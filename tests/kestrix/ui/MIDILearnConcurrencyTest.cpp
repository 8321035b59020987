// Control changes that arrive on the MIDI thread while learning by touch: nothing reaches a control
// or a parameter there (the assignment waits for the main queue), and a flood while the main queue
// runs at the same time neither races nor leaves a control half learned.

#include <gtest/gtest.h>

#include <QPainter>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/UI/Controls/ImageKnob.hpp"
#include "Kestrix/UI/Controls/MIDIKnob.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnController.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "tests/kestrix/ui/ControlTouches.hpp"
#include "tests/kestrix/ui/MIDILearnTestSupport.hpp"

namespace midi_learn_concurrency_test {

using Numbers = std::vector<std::uint8_t>;

/// Plain pictures for the knob strips: painting the real ones spreads image work over Qt's thread
/// pool, whose synchronisation (inside Qt, which is not instrumented) ThreadSanitizer cannot see.
void usePlainKnobStrips() {
    knobstrips::registerAll();
    const auto plain = [](QPainter& p, const QSize& size) { p.fillRect(QRect(QPoint(0, 0), size), QColor(60, 60, 60)); };
    const QSize size(80, 80);
    for (int i = 0; i <= knobstrips::frameCount; ++i) {
        const std::string n = std::to_string(i);
        for (const char* strip : {"knob_", "knob02_", "knob_medium_scale_linear_"})
            platform::AssetStore::registerImage(strip + n, size, plain);
    }
    platform::AssetStore::registerImage("knobBackground", size, plain);
}

TEST(MIDILearnConcurrency, ControllersFromTheMIDIThreadReachControlsOnlyThroughTheMainQueue) {
    usePlainKnobStrips();
    // The other pictures' pool work: one pool thread keeps it in one order.
    const int poolThreads = QThreadPool::globalInstance()->maxThreadCount();
    QThreadPool::globalInstance()->setMaxThreadCount(1);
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
    QThreadPool::globalInstance()->setMaxThreadCount(poolThreads);
}

} // namespace midi_learn_concurrency_test
