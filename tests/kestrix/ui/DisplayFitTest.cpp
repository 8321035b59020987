// The root's character display at the width the top bar leaves it: names and parameter texts
// longer than that are fitted (smaller, then shortened with an ellipsis), a parameter's value and
// unit are always drawn whole, and what is drawn stays inside the display.

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>

#include <memory>
#include <string>

#include "Kestrix/UI/Controls/LcdLabel.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Platform/UI/PowerInhibitor.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"

namespace display_fit_test {

/// The columns (device pixels) that hold the display's lit dots, first and last.
std::pair<int, int> inkColumns(const QImage& image, const QColor& background) {
    int first = -1;
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.green() - background.green()) + std::abs(c.red() - background.red()) < 120) continue;
            if (first < 0) first = x;
            last = x;
            break;
        }
    }
    return {first, last};
}

class Display : public kxtest::RootWindowAlertsTest {
protected:
    LcdLabel& shown() {
        openRoot();
        root->dismissPopover();
        auto* label = dynamic_cast<LcdLabel*>(root->findChild<QLabel*>("displayLabel"));
        EXPECT_NE(label, nullptr);
        return *label;
    }

    platform::ScopedService<platform::PowerInhibitors, platform::PowerInhibitor> power{
        std::make_shared<platform::RecordingPowerInhibitor>()};
};

TEST_F(Display, LongTextsAreFittedAndValuesAreDrawnWhole) {
    LcdLabel& display = shown();
    const int fontSize = display.font().pixelSize();
    const QRect contents = display.contentsRect();
    const QColor background(10, 26, 18);
    const struct {
        const char* text;
        const char* value; // drawn whole; empty for a name or message
    } cases[] = {
        {"Glass Stairs", ""},
        {"Cutoff: 1944.12 Hz", "1944.12 Hz"},
        {"BandPass Center: 19440.12 Hz", "19440.12 Hz"},
        {"Filter Envelope Release: 12.50 s", "12.50 s"},
        {"NOTE: PWM! Tap Pulse Icon", "PWM! Tap Pulse Icon"},
        {"Shimmering Glass Stairs Over The Evening Sea", ""},
        {"Move Physical control to assign", ""},
    };
    int overflowing = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        root->updateDisplay(c.text);
        env->pump();
        ASSERT_EQ(display.text(), c.text) << "the label keeps the whole text";
        const LcdLabel::Fitted fitted = display.fitted();
        const QFontMetricsF metrics(fitted.font);
        const double drawnWidth = metrics.horizontalAdvance(fitted.text);
        EXPECT_LE(drawnWidth, contents.width());
        if (QFontMetricsF(display.font()).horizontalAdvance(QString::fromUtf8(c.text)) <= contents.width()) {
            EXPECT_EQ(fitted.text, c.text) << "a text that fits is drawn as it is";
            EXPECT_EQ(fitted.font.pixelSize(), fontSize);
        } else {
            ++overflowing;
        }
        if (*c.value != '\0') {
            EXPECT_TRUE(fitted.text.endsWith(QString::fromUtf8(c.value))) << fitted.text.toStdString();
        } else {
            EXPECT_GE(fitted.font.pixelSize(), fontSize * 3 / 4) << "a name stays legible";
        }
        if (fitted.text != c.text && *c.value == '\0') {
            EXPECT_TRUE(fitted.text.endsWith(QChar(0x2026))) << "a shortened name ends in an ellipsis";
        }

        // What is drawn is the fitted text, all of it, inside the display's contents.
        const QImage image = display.grab().toImage();
        const double ratio = image.devicePixelRatio();
        const auto [first, last] = inkColumns(image, background);
        ASSERT_GE(first, 0);
        EXPECT_GE(first, int(contents.left() * ratio) - 1);
        EXPECT_LE(last, int((contents.right() + 1) * ratio)) << "nothing runs past the contents";
        EXPECT_GE((last - first + 1) / ratio, drawnWidth - metrics.horizontalAdvance(QLatin1Char('M')) * 1.2)
            << "the whole fitted text is drawn";
    }
    EXPECT_GE(overflowing, 3) << "the cases are wider than the display";
}

} // namespace display_fit_test
