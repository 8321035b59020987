// Prompts as a user meets them in the window: the sequencer's step entry, the review prompt, the
// sign-in prompt and the alert of a link nothing opened are drawn inside the window over a dimmed
// backdrop, in the app's dark style with text that stands out (WCAG AA), never in a window of
// their own, and none of them keeps Ctrl+Q from quitting.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ValueLabels.hpp"
#include "Kestrix/UI/Controls/VersionLabel.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutController.hpp"
#include "Kestrix/UI/ViewControllers/About/AboutLinks.hpp"
#include "Kestrix/UI/ViewControllers/About/AppleSignInController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentWindow.hpp"
#include "Kestrix/UI/ViewControllers/SeqController.hpp"
#include "Platform/Foundation/Defaults.hpp"
#include "Platform/UI/PromptOverlay.hpp"
#include "Platform/UI/ServiceSlot.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "tests/kestrix/ui/RootWindowRig.hpp"
#include "tests/support/ui/TextLegibility.hpp"

namespace prompts_on_screen_test {

namespace legibility = kxtest::legibility;

class PromptsOnScreen : public kxtest::RootWindowTest {
protected:
    /// "settings.json" of a start after the first, `launches` starts before this one.
    static void storeLaunches(int launches) {
        kxtest::rootwindow::storeSettings({{"firstRun", false}, {"launches", launches}});
    }

    /// The root in its window, started in the order of the app's main, the window active.
    ParentController& start() {
        openRoot({.activate = true});
        env->advance(0.6); // the keyboard's start-up move
        return *root;
    }

    /// The prompt shown over the root, if any.
    platform::PromptOverlay* prompt() const {
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (auto* overlay = dynamic_cast<platform::PromptOverlay*>(child); overlay != nullptr && overlay->isVisible())
                return overlay;
        return nullptr;
    }
    static QString texts(const platform::PromptOverlay& overlay) {
        QString all;
        for (const QLabel* label : overlay.frame()->findChildren<QLabel*>()) all += label->text() + "\n";
        return all;
    }

    /// Checks that the prompt is drawn in the window as the app shows it: inside the window on a
    /// dimmed backdrop, and every text of it, measured on a grab of the window, stands out from
    /// what is behind it.
    void expectDrawnInTheWindow(const platform::PromptOverlay& overlay, const QImage& before) {
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_TRUE(top == window.get() || top == root || !top->isVisible())
                << "a window of its own: " << top->metaObject()->className();
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(overlay.geometry(), root->rect()) << "covers the window";
        QImage grab = window->grab().toImage();
        // The backdrop: the window's top-left corner (the top bar's still ground) 77/255 darker.
        const QPoint corner = window->mapFromRoot(QPointF(2, 2));
        const QColor was = before.pixelColor(corner);
        const QColor now = grab.pixelColor(corner);
        EXPECT_NEAR(now.red(), was.red() * (1 - 77.0 / 255), 3);
        EXPECT_NEAR(now.green(), was.green() * (1 - 77.0 / 255), 3);

        const std::vector<const QWidget*> shown = legibility::visibleTextWidgets(overlay);
        EXPECT_GE(shown.size(), 2u) << "a title and a button at least";
        for (const QWidget* text : shown) {
            const QRectF inRoot(text->mapTo(root, QPoint(0, 0)), text->size());
            const QRect inWindow(window->mapFromRoot(inRoot.topLeft()), window->mapFromRoot(inRoot.bottomRight()));
            const QColor background = legibility::dominantColour(grab, inWindow);
            const QColor ink = legibility::strongestColour(grab, inWindow.adjusted(2, 2, -2, -2), background);
            const double contrast = legibility::contrastRatio(ink, background);
            EXPECT_GE(contrast, legibility::kMinimumContrast)
                << text->metaObject()->className() << " " << ink.name().toStdString() << " on "
                << background.name().toStdString();
        }
    }

    std::shared_ptr<platform::RecordingReviewRequester> reviews = std::make_shared<platform::RecordingReviewRequester>();
    platform::ScopedService<platform::ReviewRequesters, platform::ReviewRequester> reviewScope{reviews};
};

TEST_F(PromptsOnScreen, TheSequencerStepEntryIsLegibleOverTheWindowAndTakesTheTypedOffset) {
    storeLaunches(3);
    start();
    putAwayPages();
    clickCentre(root->navButton(ChildView::seqView));
    auto* seq = dynamic_cast<SeqController*>(root->panel(ChildView::seqView));
    ASSERT_NE(seq, nullptr);
    seq->dismissPopover(); // its first-showing pop-up
    putAwayPages();
    ASSERT_EQ(prompt(), nullptr);
    const QImage before = window->grab().toImage();

    clickCentre(seq->stepParamLabels.at(2));
    platform::PromptOverlay* overlay = prompt();
    ASSERT_NE(overlay, nullptr) << "the step entry as a prompt in the window";
    EXPECT_TRUE(texts(*overlay).contains("Step 3 (semi-tone):"));
    expectDrawnInTheWindow(*overlay, before);

    // Typed and confirmed with Return, as a user does.
    auto* field = overlay->frame()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, "7");
    QTest::keyClick(field, Qt::Key_Return);
    env->pump();
    EXPECT_EQ(prompt(), nullptr);
    EXPECT_EQ(env->conductor->instrument->seq->stepOffset(2), 7);
}

TEST_F(PromptsOnScreen, TheSecondLaunchsReviewPromptIsNotModalAndCtrlQStillQuits) {
    storeLaunches(1);
    start();
    // The app's quit key as its main sets it up, bound as X11 desktops bind it (the offscreen
    // platform binds none).
    QShortcut quit(QKeySequence(Qt::CTRL | Qt::Key_Q), window.get());
    int quits = 0;
    QObject::connect(&quit, &QShortcut::activated, [&quits] { ++quits; });
    const QImage before = window->grab().toImage();
    QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    env->pump();
    ASSERT_EQ(quits, 1) << "the quit key";
    env->advance(1.1);
    platform::PromptOverlay* overlay = prompt();
    ASSERT_NE(overlay, nullptr) << "the review prompt";
    EXPECT_TRUE(texts(*overlay).contains("Thank you"));
    expectDrawnInTheWindow(*overlay, before);

    QTest::keyClick(window->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    env->pump();
    EXPECT_EQ(quits, 2) << "Ctrl+Q reaches the app with the prompt open";

    // Answered with a click on "Cool", it asks for the review and goes.
    QPushButton* cool = nullptr;
    for (QPushButton* button : overlay->frame()->findChildren<QPushButton*>())
        if (button->text().startsWith("Cool")) cool = button;
    clickCentre(cool);
    EXPECT_EQ(reviews->requests, 1);
    EXPECT_EQ(prompt(), nullptr);
}

TEST_F(PromptsOnScreen, ALinkNothingOpensIsToldWithItsAddress) {
    auto opener = std::make_shared<platform::RecordingUrlOpener>();
    opener->result = false; // no browser
    const platform::ScopedService<platform::UrlOpeners, platform::UrlOpener> openerScope(opener);
    storeLaunches(3);
    start();
    putAwayPages();
    root->switchToPanel(ChildView::aboutView, true);
    env->advance(2.5); // the about panel's launch picture fades
    auto* about = dynamic_cast<AboutController*>(root->panel(ChildView::aboutView));
    ASSERT_NE(about, nullptr);
    struct Case {
        const char* button;
        aboutlinks::Link link;
    };
    for (const Case& c : {Case{"Website", aboutlinks::kProductPage}, Case{"Video", aboutlinks::kProductPage},
                          Case{"More Apps", aboutlinks::kMoreAppsPage}}) {
        SCOPED_TRACE(c.button);
        const QImage before = window->grab().toImage();
        clickCentre(about->button(QString::fromUtf8(c.button)));
        ASSERT_FALSE(opener->opened.empty());
        EXPECT_EQ(opener->opened.back(), aboutlinks::address(c.link));
        platform::PromptOverlay* overlay = prompt();
        ASSERT_NE(overlay, nullptr) << "an alert says the link did not open";
        EXPECT_TRUE(texts(*overlay).contains(QString::fromStdString(aboutlinks::address(c.link))));
        expectDrawnInTheWindow(*overlay, before);
        QTest::keyClick(overlay, Qt::Key_Escape);
        env->pump();
        EXPECT_EQ(prompt(), nullptr);
    }
    // A link that opens says nothing.
    opener->result = true;
    clickCentre(about->button(QStringLiteral("Website")));
    EXPECT_EQ(prompt(), nullptr);
}

TEST_F(PromptsOnScreen, TheSignInPromptIsLegibleAndSignsInWithConsent) {
    storeLaunches(3);
    start();
    putAwayPages();
    root->switchToPanel(ChildView::aboutView, true);
    env->advance(2.5);
    auto* about = dynamic_cast<AboutController*>(root->panel(ChildView::aboutView));
    ASSERT_NE(about, nullptr);
    clickCentre(about->button(QStringLiteral("Sign In")));
    auto* popUp = dynamic_cast<AppleSignInController*>(root->presentedScreen());
    ASSERT_NE(popUp, nullptr);
    const QImage before = window->grab().toImage();
    clickCentre(popUp->signInButton);
    platform::PromptOverlay* overlay = prompt();
    ASSERT_NE(overlay, nullptr) << "the sign-in prompt in the window";
    expectDrawnInTheWindow(*overlay, before);

    auto* name = overlay->frame()->findChild<QLineEdit*>("signInName");
    auto* email = overlay->frame()->findChild<QLineEdit*>("signInEmail");
    auto* consent = overlay->frame()->findChild<QCheckBox*>("signInConsent");
    ASSERT_TRUE(name != nullptr && email != nullptr && consent != nullptr);
    QTest::keyClicks(name, "Ada");
    QTest::keyClicks(email, "ada@example.com");
    QPushButton* signIn = nullptr;
    for (QPushButton* button : overlay->frame()->findChildren<QPushButton*>())
        if (button->text() == "Sign In") signIn = button;
    ASSERT_NE(signIn, nullptr);
    EXPECT_FALSE(signIn->isEnabled()) << "not without consent";
    clickCentre(consent);
    EXPECT_TRUE(consent->isChecked());
    clickCentre(signIn);
    EXPECT_EQ(prompt(), nullptr);
    EXPECT_EQ(platform::Defaults::standard().stringForKey("userEmail").value_or(""), "ada@example.com");
    EXPECT_TRUE(platform::Defaults::standard().boolForKey("hasCompletedAuthentication"));
}

} // namespace prompts_on_screen_test
