/*
 * Checks the text and font that VersionLabel shows for a given bundle dictionary and its own
 * setters, and the font size UrlButton reports for its title. The label tests replace the
 * dictionary of the process-wide main bundle, so they share a fixture that puts the original back.
 * The button test touches no bundle and stands outside it.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include <string>

#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Platform/Foundation/Bundle.hpp"

namespace {

class VersionLabelBundle : public ::testing::Test {
protected:
    void SetUp() override { saved = platform::Bundle::main().infoDictionary(); }
    // Runs after a failed assertion too, so a broken case does not pass its dictionary on to later
    // tests.
    void TearDown() override { platform::Bundle::main().setInfoDictionary(saved); }
    platform::UserInfo saved;
};

TEST_F(VersionLabelBundle, ComposedTextFromTheBundle) {
    // A number under either key counts as no value: 1.2 and 34.0 stored as doubles give "n/a-n/a",
    // just as absent keys do.
    const struct {
        platform::UserInfo info;
        bool showVersionText;
        bool showBuild;
        const char* text;
    } cases[] = {
        {{{"CFBundleShortVersionString", std::string("1.2")}, {"CFBundleVersion", std::string("34")}}, false, true, "1.2-34"},
        {{{"CFBundleShortVersionString", std::string("1.2")}, {"CFBundleVersion", std::string("34")}}, true, false, "VERSION: 1.2"},
        {{{"CFBundleShortVersionString", std::string("1.2")}}, false, true, "1.2-n/a"},
        {{{"CFBundleShortVersionString", 1.2}, {"CFBundleVersion", 34.0}}, false, true, "n/a-n/a"},
        {{}, true, true, "VERSION: n/a-n/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        platform::Bundle::main().setInfoDictionary(c.info);
        VersionLabel label;
        label.setShowVersionText(c.showVersionText);
        label.setShowBuild(c.showBuild);
        EXPECT_EQ(label.textLabel()->text().toStdString(), c.text);
    }
}

TEST_F(VersionLabelBundle, FontChangesRestyleWithoutChangingTheText) {
    platform::Bundle::main().setInfoDictionary({{"CFBundleShortVersionString", std::string("2.0")}});
    VersionLabel label;
    const QString before = label.textLabel()->text();
    label.setFontSize(30);
    label.setFontColour(Qt::red);
    EXPECT_EQ(label.textLabel()->text(), before);
    EXPECT_EQ(label.textLabel()->font().pixelSize(), 30);
    EXPECT_EQ(label.textLabel()->font().family(), "Kestrix LCD");
    EXPECT_EQ(label.textLabel()->palette().color(QPalette::WindowText), QColor(Qt::red));
    // Converting NaN to an int pixel size is undefined in C++, so the label has to keep the 30
    // from before.
    label.setFontSize(std::nan(""));
    EXPECT_EQ(label.textLabel()->font().pixelSize(), 30);
}

TEST(UrlButtonTitle, LongTitleShrinksOntoOneLine) {
    UrlButton button("Follow the sound designer on every network");
    QFont font = button.font();
    font.setPixelSize(16);
    button.setFont(font);
    button.resize(120, 30);
    const double fitted = button.fittedFontSize();
    EXPECT_LT(fitted, 16);
    QFont shrunk = font;
    // setPixelSize takes an int, so the fraction is dropped: a fitted size of 9.7 would be
    // measured at 9.
    shrunk.setPixelSize(static_cast<int>(fitted));
    EXPECT_LE(QFontMetricsF(shrunk).horizontalAdvance(button.text()), 120 - 8);
    // A short title gets the full 16 back: the fit starts from the button's font, not from the
    // last shrunken size.
    button.setText("Web");
    EXPECT_EQ(button.fittedFontSize(), 16);
}

} // namespace
