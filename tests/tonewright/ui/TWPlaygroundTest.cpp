// The playground pieces: the view's stacking and growth, the left inset, adding no view, the live
// screen's label size, the loop on the virtual clock and its end with its owner; gallery.

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include <limits>
#include <memory>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Platform/Foundation/Clock.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Tonewright/UI/TWPlayground.hpp"
#include "Tonewright/UI/TWPresetLoaderView.hpp"

namespace playground_test {

class Playground : public controls::StylistTest {};

} // namespace playground_test

using namespace playground_test;

TEST_F(Playground, TheViewStacksFromTheTopAndGrowsToFit) {
    TWPlaygroundView view;
    QLabel* title = view.addTitle("Title");
    QLabel* label = view.addLabel("Label");
    auto* box = new QWidget();
    box->setGeometry(0, 0, 200, 100);
    view.addSubview(box);
    EXPECT_EQ(title->geometry(), QRect(30, 25, 440, 30));
    // Every item moves the next position down by its own height plus 25: 25 + 30 + 25 = 80, 80 +
    // 30 + 25 = 135, and 135 + 100 + 25 = 260.
    EXPECT_EQ(label->y(), 80);
    EXPECT_EQ(box->y(), 135);
    EXPECT_EQ(view.yPosition, 260);
    EXPECT_EQ(view.geometry(), QRect(0, 0, 500, 260));
    EXPECT_EQ(title->alignment(), Qt::AlignCenter);
    EXPECT_TRUE(label->font().bold());
}

TEST_F(Playground, AViewKeepsItsLeftEdgeFromThirtyOn) {
    TWPlaygroundView view;
    // The left edge is the larger of the view's own x and 30, so 50 stays and 10 becomes 30.
    for (auto [x, kept] : {std::pair{50, 50}, std::pair{10, 30}}) {
        auto* box = new QWidget();
        box->setGeometry(x, 0, 20, 20);
        view.addSubview(box);
        EXPECT_EQ(box->x(), kept);
    }
}

TEST_F(Playground, AddingNoViewIsLoggedAndIgnored) {
    // The capture has to exist before the call that logs, or the entry would be missed.
    platform::LogCapture capture;
    TWPlaygroundView view;
    view.addSubview(nullptr);
    // The position is still the starting 25, so a null view leaves no gap in the stack.
    EXPECT_EQ(view.yPosition, 25);
    const auto entries = capture.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entries.back().message.find("Unable to create view in addSubview"), std::string::npos);
    EXPECT_NE(entries.back().message.find("TWPlaygroundView"), std::string::npos);
    // The location is matched as text, so a message carrying another number fails here.
    EXPECT_NE(entries.back().message.find(":68"), std::string::npos);
}

TEST_F(Playground, TheLiveScreenStacksLabelsFourHundredWide) {
    TWLiveViewController screen;
    EXPECT_EQ(screen.stackView(), nullptr);
    // The stack view is created by loading, so this has to come before anything is added.
    screen.loadViewIfNeeded();
    ASSERT_NE(screen.stackView(), nullptr);
    screen.addTitle("Live");
    QLabel* label = screen.addLabel("Frequency");
    auto* small = new QWidget();
    small->setGeometry(0, 0, 50, 20);
    screen.addView(small);
    // Runs the layout at once; without it the sizes below would depend on the event loop.
    screen.stackView()->activate();
    EXPECT_EQ(label->size(), QSize(400, 80));
    // The widget's own 50 × 20 gives way to the stack's width and a height of 60.
    EXPECT_EQ(small->size(), QSize(400, 60));
    EXPECT_EQ(screen.stackView()->count(), 3);
    EXPECT_EQ(screen.stackView()->spacing(), 10);
}

TEST_F(Playground, ALoopCallsAtOnceThenEveryPeriodUntilItsOwnerGoes) {
    platform::VirtualTimeScope time;
    int calls = 0;
    auto loop = TWPlaygroundLoop::withFrequency(4, [&calls] { ++calls; });
    EXPECT_EQ(loop->duration(), 0.25);
    // The first call happens inside withFrequency, before the clock has moved.
    EXPECT_EQ(calls, 1);
    platform::Clock::advance(0.249);
    EXPECT_EQ(calls, 1);
    // This completes the 0.25 s period that 0.249 fell just short of.
    platform::Clock::advance(0.001);
    EXPECT_EQ(calls, 2);
    platform::Clock::advance(0.5);
    // Another half second covers two periods, at 0.5 and 0.75, so the count goes from 2 to 4.
    EXPECT_EQ(calls, 4);
    loop.reset();
    platform::Clock::advance(1);
    EXPECT_EQ(calls, 4);

    // None of these gives a usable period, so the immediate call is the only one, even after ten
    // seconds.
    for (double frequency : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        calls = 0;
        auto once = TWPlaygroundLoop::withFrequency(frequency, [&calls] { ++calls; });
        platform::Clock::advance(10);
        EXPECT_EQ(calls, 1) << frequency;
    }
}

namespace playground_test {

bool addPlaygroundPictures() {
    controls::addThemedPictures("tw-playground-view", QSize(500, 260), [](QPainter& painter) {
        TWPlaygroundView view;
        view.addTitle("Playground");
        view.addLabel("Preset");
        view.addSubview(new TWPresetLoaderView(QRect(30, 0, 440, 60)));
        // DrawChildren alone leaves out the view's own window background, so the picture keeps
        // what the painter already holds behind the children.
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    });
    return true;
}

// Initialising this constant registers the pictures at program start. Nothing reads the value,
// hence the attribute.
[[maybe_unused]] const bool playgroundPictures = addPlaygroundPictures();

} // namespace playground_test
