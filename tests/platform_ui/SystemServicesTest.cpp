/*
 * Tests the services around the user interface: alerts, images, device data, fonts, mail and
 * links. Where a real service would open a dialog or another program, a recording fake is
 * installed through ScopedService for the length of the test, and the test reads back what the
 * fake received. Asset and device state is static, so those tests reset it to keep one from
 * affecting the next. Font and image tests look at the resolved font or at drawn pixels, not only
 * at names.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Foundation/Log.hpp"
#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/SystemServices.hpp"

#include <QFont>
#include <QFontInfo>

using namespace platform;

namespace {

TEST(AlertFake, RecordsTheAlertAndTapsAButtonByTitle) {
    auto fake = std::make_shared<RecordingAlertPresenter>();
    ScopedService<Alerts, AlertPresenter> installed(fake);
    std::string saved = "none";
    bool cancelled = false;
    Alerts::current().present(
        Alert{"Save MIDI Map",
              "Enter a name",
              {AlertAction{"Cancel", AlertActionStyle::Cancel, [&](const std::string&) { cancelled = true; }},
               AlertAction{"Save", AlertActionStyle::Default, [&](const std::string& text) { saved = text; }}},
              AlertTextField{"Map name", "MY MAP"}},
        nullptr);
    ASSERT_EQ(fake->alerts().size(), 1u);
    // This refers to the alert held by the fake, so it is read only before the successful tap,
    // which takes the alert out of the list.
    const Alert& alert = fake->alerts().front();
    EXPECT_EQ(alert.title, "Save MIDI Map");
    EXPECT_EQ(alert.message, "Enter a name");
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].title, "Cancel");
    EXPECT_EQ(alert.actions[0].style, AlertActionStyle::Cancel);
    EXPECT_EQ(alert.actions[1].title, "Save");
    EXPECT_EQ(alert.actions[1].style, AlertActionStyle::Default);
    ASSERT_TRUE(alert.textField.has_value());
    EXPECT_EQ(alert.textField->placeholder, "Map name");
    // An unknown title is refused and leaves the alert standing, as the next tap still finds it.
    // That tap passes its text to the button's handler and removes the alert, so the last tap, on
    // Cancel, has nothing to hit.
    EXPECT_FALSE(fake->tap("Delete"));
    EXPECT_TRUE(fake->tap("Save", "Live set"));
    EXPECT_EQ(saved, "Live set");
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(fake->alerts().empty());
    EXPECT_FALSE(fake->tap("Cancel"));
}

TEST(AssetStore, UnknownNameGivesAVisiblePlaceholderAndOneLogLine) {
    // A name is logged once however often it is asked for, so names remembered from earlier
    // lookups have to be forgotten first.
    AssetStore::reset();
    LogCapture capture;
    const QImage first = AssetStore::image("tw_missing");
    const QImage second = AssetStore::image("tw_missing", 2);
    ASSERT_FALSE(first.isNull());
    // The placeholder is magenta, and at ratio 2 it doubles in size like a real image would.
    EXPECT_EQ(first.pixelColor(1, 1), QColor(255, 0, 255));
    EXPECT_EQ(second.size(), first.size() * 2);
    int lines = 0;
    for (const std::string& message : capture.messages()) lines += message.find("tw_missing") != std::string::npos;
    EXPECT_EQ(lines, 1);
}

TEST(AssetStore, RegisteredImageIsDrawnAtTheAskedRatio) {
    AssetStore::reset();
    AssetStore::registerImage("dot", QSize(10, 10), [](QPainter& painter, const QSize& size) {
        painter.fillRect(QRect(QPoint(), size), Qt::green);
    });
    const QImage picture = AssetStore::image("dot", 2);
    EXPECT_EQ(picture.size(), QSize(20, 20));
    // This is the far corner of the 20 by 20 pixels. It is green only if the drawing filled the
    // enlarged image and not just its first 10 by 10.
    EXPECT_EQ(picture.pixelColor(19, 19), QColor(Qt::green));
    AssetStore::reset();
}

TEST(DeviceInfo, PadAtTheWindowWidthUnlessAPhoneIsInjected) {
    QWidget window;
    window.resize(1024, 768);
    DeviceInfo::setMainWindow(&window);
    EXPECT_EQ(DeviceInfo::idiom(), InterfaceIdiom::Pad);
    EXPECT_EQ(DeviceInfo::screenWidth(), 1024);
    // The width follows the window as it is now, not as it was when it was set.
    window.resize(900, 700);
    EXPECT_EQ(DeviceInfo::screenWidth(), 900);
    // Injected values win over the window until they are cleared; then the width is 900 again.
    DeviceInfo::inject(InterfaceIdiom::Phone, 812, 375);
    EXPECT_EQ(DeviceInfo::idiom(), InterfaceIdiom::Phone);
    EXPECT_EQ(DeviceInfo::screenWidth(), 812);
    DeviceInfo::clearInjection();
    EXPECT_EQ(DeviceInfo::screenWidth(), 900);
    // The window is a local, so the static setting is cleared before it is destroyed.
    DeviceInfo::setMainWindow(nullptr);
}

TEST(UIFonts, NamesMapToInstalledFamiliesAndUnknownFallsBackToTheSans) {
    const struct {
        const char* name;
        const char* family;
    } cases[] = {{"AvenirNext-Regular", "DejaVu Sans"},
                 {"AvenirNextCondensed-Regular", "DejaVu Sans Condensed"},
                 {"lcd-hd44780u-a02", "Kestrix LCD"},
                 {"NoSuchFont-Bold", "DejaVu Sans"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uiFontFamily(c.name), c.family);
        // The family is really there: fontconfig resolves it to itself.
        EXPECT_EQ(QFontInfo(uiFont(c.name, 15)).family().toStdString(), c.family);
    }
    // The size given to uiFont is in pixels, not points.
    EXPECT_EQ(QFontInfo(uiFont("lcd-hd44780u-a02", 14)).pixelSize(), 14);
}

TEST(UIFonts, EmojiInATextAreDrawnInColour) {
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&image);
        painter.setFont(uiFont("AvenirNext-Regular", 24));
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, 0, 40, 40), Qt::AlignCenter, QString::fromUtf8("👍"));
    }
    int coloured = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const QColor c = image.pixelColor(x, y);
            // Black, white and the greys between them have equal red and blue and add nothing. A
            // yellow such as (255, 200, 50) differs by 205 and counts, so a glyph drawn in plain
            // black would fail the test.
            coloured += std::abs(c.red() - c.blue()) > 60;
        }
    }
    EXPECT_GT(coloured, 20);
}

TEST(MailComposer, MailtoLinkCarriesRecipientsSubjectAndBodyEncoded) {
    auto opener = std::make_shared<RecordingUrlOpener>();
    ScopedService<UrlOpeners, UrlOpener> installed(opener);
    QtMailComposer composer;
    EXPECT_TRUE(composer.compose(MailMessage{{"help@example.org"}, "Hello & bye", "Line 1\nLine 2"}));
    ASSERT_EQ(opener->opened.size(), 1u);
    // The ampersand in the subject must become %26, or it would start a new field of the link.
    // Spaces become %20 and the line break %0A.
    EXPECT_EQ(opener->opened[0], "mailto:help@example.org?subject=Hello%20%26%20bye&body=Line%201%0ALine%202");
}

TEST(UrlOpener, MalformedLinkIsRefusedWithALogLine) {
    // The capture has to exist before the link is opened, so that it sees the message.
    LogCapture capture;
    QtUrlOpener opener;
    EXPECT_FALSE(opener.open("not a link"));
    EXPECT_TRUE(capture.contains("Cannot open link"));
}

} // namespace
