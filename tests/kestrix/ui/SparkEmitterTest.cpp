// The spark painter: births at the cell's rate while the emitter sprays, lifetimes, rest once
// the last spark died, no sparks that could never be seen, sparks only within the reach of
// their fastest speed, additive painting and refused values.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <memory>

#include "Kestrix/UI/Controls/SparkEmitter.hpp"
#include "Kestrix/UI/ViewControllers/PadController.hpp"
#include "Platform/Foundation/Clock.hpp"

namespace spark_emitter_test {

/// The pad panel's spark.
std::shared_ptr<const SparkCell> padSpark() {
    return PadController::makeSparkCell(QColor::fromRgbF(0.69995f, 0.28200f, 0.32386f, 1));
}

class SparkEmitterTest : public ::testing::Test {
protected:
    // The emitter's steps follow this clock, so sparks are born, move and die only when a test
    // advances it.
    platform::VirtualTimeScope time;
};

TEST_F(SparkEmitterTest, SpraysAtTheBirthRateAndRestsWhenTheLastSparkDied) {
    SparkEmitter emitter;
    emitter.resize(400, 300);
    emitter.setEmitterCells({padSpark()});
    emitter.setEmitterPosition({200, 150});
    // Cells and a position are enough to start it; the emitter is never shown in this test.
    EXPECT_TRUE(emitter.isRunning());

    platform::Clock::advance(1.0);
    // None has died yet, since each lives 1.7 s, so the count is simply 80 × 1. The tolerance
    // allows for births falling on either side of a step.
    EXPECT_NEAR(static_cast<double>(emitter.sparkCount()), 80, 2) << "80 a second";
    platform::Clock::advance(1.0);
    // At 2 s the sparks born in the first 0.3 s are gone, which leaves 1.7 × 80 = 136.
    EXPECT_NEAR(static_cast<double>(emitter.sparkCount()), 1.7 * 80, 3) << "each lives 1.7 s";

    // Stops births only; living sparks run out their time. The last was born at about 2.0 s and
    // dies at about 3.7 s, so the looks at 3.6 and 3.8 s fall on either side.
    emitter.setBirthRate(0);
    platform::Clock::advance(1.6);
    EXPECT_GT(emitter.sparkCount(), 0u);
    platform::Clock::advance(0.2);
    EXPECT_EQ(emitter.sparkCount(), 0u);
    platform::Clock::advance(0.1);
    EXPECT_FALSE(emitter.isRunning()) << "nothing to move: no more steps";
}

TEST_F(SparkEmitterTest, MakesNoSparkThatCouldNeverBeSeen) {
    SparkEmitter emitter;
    emitter.resize(300, 200);
    emitter.setEmitterCells({padSpark()});
    // The nearest point of the view is its corner (0, 0), about 566 points away, while the fastest
    // spark travels 250 × 1.7 = 425 points. No spark is made and the emitter does not even run.
    emitter.setEmitterPosition({-400, -400});
    platform::Clock::advance(0.05);
    EXPECT_EQ(emitter.sparkCount(), 0u);
    EXPECT_FALSE(emitter.isRunning());
    // Just within reach of the fastest spark (250 points a second for 1.7 s, plus its size).
    emitter.setEmitterPosition({-300, -300});
    // The corner is now about 424.3 points away, just under 425. Moving the emitter is enough to
    // set it running again.
    EXPECT_TRUE(emitter.isRunning());
    platform::Clock::advance(0.1);
    EXPECT_GT(emitter.sparkCount(), 0u);
}

TEST_F(SparkEmitterTest, PaintsOnlyWithinTheFastestSparksReachAndAddsToWhatIsUnder) {
    SparkEmitter emitter;
    emitter.resize(600, 600);
    emitter.renderMode = SparkEmitter::RenderMode::additive;
    emitter.setEmitterCells({padSpark()});
    emitter.setEmitterPosition({300, 300});
    // Shorter than a spark's 1.7 s life, so about 40 sparks are alive and none has died.
    platform::Clock::advance(0.5);

    const QColor under(40, 40, 40);
    QImage picture(600, 600, QImage::Format_ARGB32_Premultiplied);
    picture.fill(under);
    {
        // The painter ends with this block, so the picture is no longer being painted on when its
        // pixels are read.
        QPainter painter(&picture);
        emitter.paintSparks(painter, 1.0);
    }
    // After 0.5 s no spark is further than 250 × 0.5 points out, plus half its largest side
    // ((0.05 + 0.1 + 0.15 × 0.5) × 64 / 2 = 7.2 points).
    const double reach = 250 * 0.5 + 7.2 + 1;
    int lit = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // Assertions rather than expectations inside the loop: the first bad pixel ends the
            // test instead of up to 360,000 failures being reported.
            ASSERT_GE(pixel.red(), under.red());
            ASSERT_GE(pixel.green(), under.green());
            ASSERT_GE(pixel.blue(), under.blue()) << "additive: nothing darker than what is under";
            if (pixel == under) continue;
            ++lit;
            // The half added to x and y measures from the pixel's centre.
            ASSERT_LE(std::hypot(x + 0.5 - 300, y + 0.5 - 300), reach) << x << ", " << y;
            ASSERT_GE(pixel.red() - under.red(), pixel.green() - under.green()) << "tinted red";
        }
    }
    // Guards the loop above, which would also pass on a picture where nothing was painted.
    EXPECT_GT(lit, 200);
}

TEST_F(SparkEmitterTest, RefusesValuesThatAreNotFinite) {
    SparkEmitter emitter;
    emitter.resize(100, 100);
    emitter.setEmitterCells({padSpark(), nullptr});
    // The null cell is dropped and the valid one beside it kept.
    EXPECT_EQ(emitter.emitterCells().size(), 1u);
    emitter.setEmitterPosition({50, 50});
    emitter.setEmitterPosition({std::nan(""), 1e300 * 10});
    // A NaN in one coordinate refuses the whole position, so neither x nor y changes.
    EXPECT_EQ(emitter.emitterPosition(), QPointF(50, 50));
    emitter.setBirthRate(std::nan(""));
    emitter.setBirthRate(-1);
    // Both NaN and a negative rate leave the initial 1 in place; zero, by contrast, is accepted
    // and stops the births, as the first test shows.
    EXPECT_EQ(emitter.birthRate(), 1);
    emitter.setBirthRate(1e12);
    // Steps the emitter directly, without the clock, first by NaN and then by a huge time at the
    // huge rate; the count must stay within kMaximumSparks.
    emitter.advance(std::nan(""));
    emitter.advance(1e9);
    EXPECT_LE(emitter.sparkCount(), SparkEmitter::kMaximumSparks) << "a huge rate is bounded";
    QImage picture(100, 100, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    emitter.paintSparks(painter, 2.0);
}

} // namespace spark_emitter_test
