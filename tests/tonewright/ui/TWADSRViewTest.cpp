// The ADSR view: its geometry, drags in each zone with their limits, moves without a zone, the
// colours of the drawn regions, and its gallery picture.

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

#include "ControlTestSupport.hpp"
#include "Tonewright/UI/TWADSRView.hpp"
#include "tests/support/ui/Gallery.hpp"

namespace adsr_test {

using controls::near;

// Paints an envelope view into an image, drags on it with simulated mouse events, and checks the
// four values it keeps and passes to its callback. A press picks its zone from the last drawing,
// so the fixture paints once before the first drag and again after each one. The reported values
// collect in calls, in order. Other tests read the computed geometry or single pixels instead of
// dragging.
struct EnvelopeValues {
    double a, d, s, r;
};

class ADSR : public controls::StylistTest {
protected:
    void SetUp() override {
        controls::StylistTest::SetUp();
        view.callback = [this](double a, double d, double s, double r) { calls.push_back({a, d, s, r}); };
        controls::paintedImage(view); // the zones exist once drawn
    }
    void drag(QPoint from, std::vector<QPoint> to) {
        QTest::mousePress(&view, Qt::LeftButton, {}, from);
        for (const QPoint& p : to) QTest::mouseMove(&view, p);
        // back() on an empty vector is undefined, so a drag without moves is released where it was
        // pressed.
        QTest::mouseRelease(&view, Qt::LeftButton, {}, to.empty() ? from : to.back());
        controls::paintedImage(view);
    }
    std::vector<EnvelopeValues> calls;
    TWADSRView view;
};

} // namespace adsr_test

using namespace adsr_test;

TEST_F(ADSR, GeometryAtDefaultsAndWithALongAttack) {
    EXPECT_EQ(view.size(), QSize(440, 150));
    TWADSRView::Geometry g = view.geometry(QSizeF(440, 150));
    // The curve starts at x = 30 and a duration of 0.1 takes 0.1 × 286 = 28.6, so attack ends at
    // 58.6 and decay at 87.2; sustain ends at 30 + 286 = 316.
    EXPECT_DOUBLE_EQ(g.usableWidth, 286);
    EXPECT_NEAR(g.attackEnd, 58.6, 1e-9);
    EXPECT_NEAR(g.decayEnd, 87.2, 1e-9);
    EXPECT_NEAR(g.sustainEnd, 316, 1e-9);
    EXPECT_NEAR(g.releaseEnd, 344.6, 1e-9);
    EXPECT_NEAR(g.sustainY, 80, 1e-9);
    view.attackDuration = 1;
    g = view.geometry(QSizeF(440, 150));
    // An attack of 1 would reach 316, but it is held at 30 + 0.75 × 286 = 244.5, and the decay
    // gets no width.
    EXPECT_NEAR(g.attackEnd, 244.5, 1e-9);
    EXPECT_NEAR(g.decayEnd, 244.5, 1e-9);
    EXPECT_TRUE(calls.empty());
}

TEST_F(ADSR, DecaySustainDragMovesSustainUpAndDecayRight) {
    // A pixel is worth 0.001, so 100 pixels up lift sustain from 0.5 to 0.6. Press and release
    // report nothing; the single call comes from the move.
    drag(QPoint(100, 100), {QPoint(100, 0)});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NEAR(calls[0].s, 0.6, 1e-9);
    EXPECT_NEAR(calls[0].d, 0.1, 1e-9);
    drag(QPoint(100, 100), {QPoint(150, 100)});
    EXPECT_NEAR(view.decayDuration, 0.15, 1e-9);
    EXPECT_NEAR(view.sustainLevel, 0.6, 1e-9);
    EXPECT_NEAR(view.attackDuration, 0.1, 1e-12);
    EXPECT_NEAR(view.releaseDuration, 0.1, 1e-12);
}

TEST_F(ADSR, DragsStopAtTheirLimits) {
    // x = 40 lies left of the attack's end at 58.6. The 2040 pixels to the left would give a
    // negative attack, which stops at 0.
    drag(QPoint(40, 100), {QPoint(-2000, 2000)});
    EXPECT_EQ(view.attackDuration, 0);
    drag(QPoint(200, 140), {QPoint(200, -3000)});
    EXPECT_EQ(view.sustainLevel, 1);
    // Release zone: right of the sustain end.
    drag(QPoint(330, 140), {QPoint(430, 140)});
    EXPECT_NEAR(view.releaseDuration, 0.2, 1e-9);
}

TEST_F(ADSR, MovesWithoutAZoneReportTheValuesAndATopStripTouchKeepsTheZone) {
    drag(QPoint(100, 5), {QPoint(120, 0)});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].a, 0.1);
    EXPECT_EQ(calls[0].d, 0.1);
    EXPECT_EQ(calls[0].s, 0.5);
    EXPECT_EQ(calls[0].r, 0.1);

    drag(QPoint(330, 140), {QPoint(340, 140)}); // release
    drag(QPoint(100, 5), {QPoint(110, 5)});     // top strip: still release
    // The release zone survives the second press: 10 pixels in each drag take the release from 0.1
    // to 0.12.
    EXPECT_NEAR(view.releaseDuration, 0.12, 1e-9);
    EXPECT_EQ(view.decayDuration, 0.1);
}

TEST_F(ADSR, NonFiniteValuesFromCodeAreDrawnAndDraggedSafely) {
    // The fields take whatever code writes, so these values reach the drawing and the drag
    // arithmetic without passing the drag limits.
    view.sustainLevel = std::numeric_limits<double>::quiet_NaN();
    view.attackDuration = std::numeric_limits<double>::infinity();
    controls::paintedImage(view);
    drag(QPoint(100, 100), {QPoint(101, 101)});
    ASSERT_FALSE(calls.empty());
    EXPECT_TRUE(std::isfinite(calls.back().s));
}

TEST_F(ADSR, EachRegionInItsColour) {
    view.bgColor = QColor(20, 20, 20);
    const QImage image = controls::paintedImage(view);
    // The x values follow the default geometry: 55 is before the attack's end at 58.6, 62 is in
    // the decay, 200 in the sustain, and 318 just past its end at 316.
    EXPECT_TRUE(near(image.pixelColor(55, 140), view.attackColor));
    EXPECT_TRUE(near(image.pixelColor(62, 140), view.decayColor));
    EXPECT_TRUE(near(image.pixelColor(200, 120), view.sustainColor));
    EXPECT_TRUE(near(image.pixelColor(318, 145), view.releaseColor));
    EXPECT_TRUE(near(image.pixelColor(200, 40), QColor(20, 20, 20)));   // above the sustain
    EXPECT_TRUE(near(image.pixelColor(10, 100), QColor(20, 20, 20)));   // left strip
    EXPECT_EQ(image.pixelColor(200, 5).alpha(), 0);                     // top strip unpainted
}

KX_GALLERY_WIDGET(adsrView, "tw-adsr-view", QSize(440, 150), [] { return std::make_unique<TWADSRView>(); });
