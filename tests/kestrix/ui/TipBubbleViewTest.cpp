/*
 * Checks where a tip bubble is placed next to a control, how it falls back when a side has no
 * room, and what happens on taps, dismissal, repainting and window resizing. The layout tests
 * replace text measurement with a fixed size and make animations immediate, so frames can be
 * compared exactly and right after show. Both settings are global, so the fixture puts them back
 * after each test. The last test uses neither: it measures real text in the app's font and
 * compares the painted ink with a reference drawing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/AppLifecycle.hpp"
#include "tests/kestrix/ConsoleLines.hpp"

using Arrow = TipBubbleView::ArrowPosition;

namespace {

// Keeps delegate calls in one list so that tests can compare their order. For a dismissal it also
// notes whether the tip still had a parent at that moment.
struct TipJournal : TipBubbleViewDelegate {
    std::vector<std::string> events;
    void tipViewTapped(TipBubbleView&) override { events.push_back("tapped"); }
    void tipViewDismissed(TipBubbleView& tip) override {
        events.push_back(tip.parentWidget() != nullptr ? "dismissed (still shown)" : "dismissed (gone)");
    }
};

// Text sizes are injected: what the layout does with them does not depend on fonts.
class TipLayout : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads the member each time it is called, so a test can change the size after
        // a tip exists. It holds this, so TearDown has to remove it before the fixture is gone.
        TipBubbleView::setTextMeasure([this](const TipBubbleView::Content&, const QFont&, double) { return measured; });
        platform::Animator::setImmediate(true);
        window.resize(375, 667);
        control = new QWidget(&window);
        control->setGeometry(100, 100, 40, 40);
    }
    void TearDown() override {
        platform::Animator::setImmediate(false);
        TipBubbleView::setTextMeasure({});
    }
    // The test owns the tip even while it is a child of the window. As a local it is destroyed
    // before the fixture's window, which therefore never deletes it a second time.
    std::unique_ptr<TipBubbleView> tip(Arrow arrow, const QString& text = "Tap Here to Record") {
        TipBubbleView::Preferences preferences;
        preferences.drawing.arrowPosition = arrow;
        return std::make_unique<TipBubbleView>(text, preferences, &journal);
    }
    // With this text the tip is 122 by 45: 100 + 2 * 10 inset + 2 * 1 margin across, and 18 + 2 *
    // 10 + 2 * 1 + 5 for the arrow down. The expected frames below follow from it.
    QSizeF measured{100, 18};
    QWidget window;
    QWidget* control = nullptr;
    TipJournal journal;
};

TEST_F(TipLayout, FramesArrowTipsAndBubblesPerSide) {
    // The frame is in window coordinates, the arrow tip and bubble in the tip's own. For the first
    // control, centred on x = 120, the frame starts at 120 - 61 = 59 and at its lower edge, 140.
    // With the arrow at the bottom it starts at 100 - 45 = 55. For arrows at the side, the 5
    // points for the arrow come off the bubble's width instead of its height: 115 by 43.
    const struct {
        Arrow arrow;
        QRect control;
        QRectF frame;
        QPointF tip;
        QRectF bubble;
        Arrow kept;
    } cases[] = {
        {Arrow::any, {100, 100, 40, 40}, {59, 140, 122, 45}, {61, 1}, {1, 6, 120, 38}, Arrow::any},
        {Arrow::top, {100, 100, 40, 40}, {59, 140, 122, 45}, {61, 1}, {1, 6, 120, 38}, Arrow::top},
        {Arrow::bottom, {100, 100, 40, 40}, {59, 55, 122, 45}, {61, 44}, {1, 1, 120, 38}, Arrow::bottom},
        {Arrow::right, {200, 300, 40, 40}, {78, 297.5, 122, 45}, {121, 22.5}, {1, 1, 115, 43}, Arrow::right},
        {Arrow::left, {200, 300, 40, 40}, {240, 297.5, 122, 45}, {1, 22.5}, {6, 1, 115, 43}, Arrow::left},
        // A control wider than the tip: the arrow in the middle of the tip.
        {Arrow::top, {20, 100, 300, 40}, {109, 140, 122, 45}, {61, 1}, {1, 6, 120, 38}, Arrow::top},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(arrowPositionName(c.arrow));
        control->setGeometry(c.control);
        auto bubble = tip(c.arrow);
        ASSERT_TRUE(bubble->show(false, control, &window));
        EXPECT_EQ(bubble->tipFrame(), c.frame);
        EXPECT_EQ(bubble->arrowTip(), c.tip);
        EXPECT_EQ(bubble->bubbleFrame(), c.bubble);
        // When the first side tried fits, the preference stays as it was, so any is still any and
        // is not replaced by the side used.
        EXPECT_EQ(bubble->preferences().drawing.arrowPosition, c.kept);
    }
}

TEST_F(TipLayout, TopThatDoesNotFitMovesToBottomAndSaysSo) {
    // Below this control the tip would end at 640 + 45 = 685, past the window's 667, so it goes
    // above, at 600 - 45 = 555. Centred on x = 30 it would start at -31 and is held at 0, while
    // the arrow still points at 30.
    control->setGeometry(10, 600, 40, 40);
    auto bubble = tip(Arrow::top);
    // The capture has to exist before show, since the message is printed while the side is being
    // chosen.
    const kxtest::ConsoleLines console;
    ASSERT_TRUE(bubble->show(false, control, &window));
    const std::string printed = console.text();
    EXPECT_EQ(printed,
              "[TipBubbleView - Info] The arrow position you chose <top> could not be applied. Instead, position <bottom> has "
              "been applied! Please specify position <any> if you want TipBubbleView to choose a position for you.\n");
    EXPECT_EQ(bubble->tipFrame(), QRectF(0, 555, 122, 45));
    EXPECT_EQ(bubble->arrowTip(), QPointF(30, 44));
    EXPECT_EQ(bubble->preferences().drawing.arrowPosition, Arrow::bottom);
}

TEST_F(TipLayout, AnyMovesWithoutPrinting) {
    control->setGeometry(10, 600, 40, 40);
    auto bubble = tip(Arrow::any);
    const kxtest::ConsoleLines console;
    ASSERT_TRUE(bubble->show(false, control, &window));
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(bubble->tipFrame(), QRectF(0, 555, 122, 45));
    // The move is silent for any, but the side used is still written into the preferences, unlike
    // when the first side fits.
    EXPECT_EQ(bubble->preferences().drawing.arrowPosition, Arrow::bottom);
}

TEST_F(TipLayout, NarrowTextGetsTheArrowWidth) {
    // The width of 4.2 is raised to the arrow's 10 and the height of 17.3 rounded up to 18. Adding
    // the same 22 and 27 points around the text gives 32 by 45.
    measured = QSizeF(4.2, 17.3);
    auto bubble = tip(Arrow::top, "!");
    EXPECT_EQ(bubble->contentSize(), QSizeF(10, 18));
    EXPECT_EQ(bubble->tipViewSize(), QSizeF(32, 45));
}

TEST_F(TipLayout, SizesAreKeptOnceComputed) {
    auto bubble = tip(Arrow::top);
    ASSERT_TRUE(bubble->show(false, control, &window));
    // Both the maximum width and the measurement change after the first layout. Arranging again
    // must still use the first size, or a tip on screen would change shape.
    bubble->preferences().positioning.maxWidth = 50;
    measured = QSizeF(50, 90);
    bubble->arrange(&window);
    EXPECT_EQ(bubble->tipFrame().size(), QSizeF(122, 45));
}

TEST_F(TipLayout, SuperviewThatDoesNotHoldTheControlShowsNothing) {
    QWidget elsewhere;
    auto bubble = tip(Arrow::top);
    // The superview has to be an ancestor of the control, or the control's place in it is
    // undefined. In that case show returns false and leaves the tip without a parent.
    EXPECT_FALSE(bubble->show(false, control, &elsewhere));
    EXPECT_EQ(bubble->parentWidget(), nullptr);
}

TEST_F(TipLayout, TapTellsTheDelegateThenDismissesUnlessTurnedOff) {
    auto bubble = tip(Arrow::top);
    ASSERT_TRUE(bubble->show(false, control, &window));
    bubble->preferences().animating.dismissOnTap = false;
    // The point lies inside the bubble, which spans 1 to 121 across and 6 to 44 down. The tap is
    // reported even with dismissal turned off, and the tip stays.
    QTest::mouseClick(bubble.get(), Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(journal.events, std::vector<std::string>{"tapped"});
    EXPECT_EQ(bubble->parentWidget(), &window);
    bubble->preferences().animating.dismissOnTap = true;
    QTest::mouseClick(bubble.get(), Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(journal.events, (std::vector<std::string>{"tapped", "tapped", "dismissed (still shown)"}));
    EXPECT_EQ(bubble->parentWidget(), nullptr);
}

TEST_F(TipLayout, DismissalRunsCompletionThenDelegateThenLeaves) {
    auto bubble = tip(Arrow::top);
    ASSERT_TRUE(bubble->show(true, control, &window));
    // With immediate animations all of dismiss runs inside this call. The completion and the
    // delegate both still find the tip in the window, and it leaves its parent only after them.
    bubble->dismiss([&] { journal.events.push_back(bubble->parentWidget() != nullptr ? "completion (still shown)" : "completion (gone)"); });
    EXPECT_EQ(journal.events, (std::vector<std::string>{"completion (still shown)", "dismissed (still shown)"}));
    EXPECT_EQ(bubble->parentWidget(), nullptr);
}

TEST_F(TipLayout, BlueBackgroundColoursTheBubbleAndTheViewStaysClear) {
    auto bubble = tip(Arrow::top);
    ASSERT_TRUE(bubble->show(false, control, &window));
    bubble->setBackgroundColor(Qt::blue);
    // The second call must not overwrite the bubble's blue: a clear colour is not passed on to the
    // drawing preferences. The view's own background stays clear after both calls, so the area
    // around the arrow shows what lies behind.
    bubble->setBackgroundColor(Qt::transparent);
    EXPECT_EQ(bubble->preferences().drawing.backgroundColor, QColor(Qt::blue));
    EXPECT_EQ(bubble->backgroundColor().alpha(), 0);
    QImage picture(bubble->size(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    // Only DrawChildren is passed, so Qt does not paint a window background first. Otherwise the
    // pixel beside the arrow could not be clear.
    bubble->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(picture.pixelColor(30, 30), QColor(Qt::blue));  // inside the bubble
    EXPECT_EQ(picture.pixelColor(2, 2).alpha(), 0);           // beside the arrow: clear
    EXPECT_EQ(picture.pixelColor(61, 3).rgb(), QColor(Qt::blue).rgb()); // the arrow
}

TEST_F(TipLayout, WindowResizeMovesTheTipWithoutResizingIt) {
    // Installed before the tip is shown, so that the later resize of the window reaches it.
    platform::AppLifecycle::install(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    control->setGeometry(300, 100, 40, 40);
    auto bubble = tip(Arrow::top);
    ASSERT_TRUE(bubble->show(false, control, &window));
    EXPECT_EQ(bubble->tipFrame(), QRectF(253, 140, 122, 45)); // kept inside 375
    // The new measurement would give a smaller tip if the resize measured again. The position
    // alone may change: centred on 320 the tip wants 320 - 61 = 259, was held at 375 - 122 = 253,
    // and fits at 259 once the window is 600 wide.
    measured = QSizeF(10, 10);
    window.resize(600, 667);
    EXPECT_EQ(bubble->tipFrame(), QRectF(259, 140, 122, 45));
}

TEST_F(TipLayout, TenThousandCharactersDoNotCrash) {
    // Empties the fixture's replacement so that the real font is measured, which this test needs
    // for wrapping a single word without spaces.
    TipBubbleView::setTextMeasure({});
    const QString text(10000, QChar('W'));
    auto bubble = tip(Arrow::top, text);
    ASSERT_TRUE(bubble->show(false, control, &window));
    // The 22 points around the text leave 200 of the 222 for the text itself.
    EXPECT_LE(bubble->tipFrame().width(), 222); // wrapped at the maximum width, also inside a word
    EXPECT_GT(bubble->tipFrame().height(), 1000);
    QImage picture(bubble->size(), QImage::Format_ARGB32_Premultiplied);
    bubble->render(&picture);
}

TEST_F(TipLayout, ContentViewSitsAtTheInsetsInsideTheBubble) {
    auto* content = new QWidget;
    content->resize(50, 20);
    // The content view is not deleted by the test: once shown it is a child of the bubble, and Qt
    // deletes it with its parent.
    auto bubble = std::make_unique<TipBubbleView>(TipBubbleView::Content{TipBubbleView::Content::Kind::view, {}, content},
                                                  TipBubbleView::Preferences{});
    ASSERT_TRUE(bubble->show(false, control, &window));
    EXPECT_EQ(content->parentWidget(), bubble.get());
    // The place is the margin plus the inset: 1 + 10 = 11 across and, with the arrow's 5 on top, 1
    // + 5 + 10 = 16 down. The view keeps its own size of 50 by 20.
    EXPECT_EQ(content->geometry(), QRect(11, 16, 50, 20));
}

} // namespace

namespace tip_text_test {

/// The text's ink in a picture of white text on the app's 17/255 grey: brightness above the grey,
/// summed (independent of where inside a pixel a glyph lands).
double ink(const QImage& picture) {
    // Pixels at or below the grey add nothing, so the clear area around the bubble, which reads as
    // 0, does not lower the sum.
    double sum = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) sum += std::max(0, qGray(picture.pixel(x, y)) - 17);
    return sum;
}

// The app's tips in the display font: every line of the text shows inside the bubble, measured
// against the same text drawn by QPainter on an unclipped canvas at the tip's maximum width.
TEST(TipText, EveryLineOfTheAppsTipsShows) {
    for (const QString& text : {QString("Tap Here to Record\n(Tap again to stop)"),
                               QString("Tap current panel button to toggle bottom panel"),
                               QString("Tap Here to Show and Hide Keyboard")}) {
        SCOPED_TRACE(text.toStdString());
        QWidget window;
        window.resize(600, 400);
        auto* control = new QWidget(&window);
        control->setGeometry(280, 20, 40, 40);
        // No measurement is injected here, so the tip's size comes from its real font.
        TipBubbleView tip(text, TipBubbleView::appPreferences(Arrow::top));
        ASSERT_TRUE(tip.show(false, control, &window));
        QImage shown(tip.size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::transparent);
        tip.render(&shown);

        const QFont font = tip.preferences().drawing.font;
        const double width = tip.preferences().positioning.maxWidth;
        // The canvas leaves 50 points free on each side of the text's rectangle, so glyphs
        // reaching past it are still counted in full.
        QImage alone(int(width) + 100, 400, QImage::Format_ARGB32_Premultiplied);
        alone.fill(QColor(17, 17, 17));
        {
            QPainter painter(&alone);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(QRectF(50, 50, width, 300), Qt::TextWordWrap | Qt::AlignHCenter, text);
        }
        const QRectF lines = QFontMetricsF(font).boundingRect(QRectF(0, 0, width, 300), Qt::TextWordWrap, text);
        // Rounding down allows for a fraction of a point between the two measurements, but not for
        // a missing line.
        EXPECT_GE(tip.contentSize().height(), std::floor(lines.height())) << "the text's place as tall as its lines";
        // A line cut off from a tip of two or three lines would take away far more than 5 percent
        // of the ink, while small differences in glyph placement stay below it.
        EXPECT_NEAR(ink(shown), ink(alone), 0.05 * ink(alone)) << "the text's ink inside the bubble";
    }
}

} // namespace tip_text_test
