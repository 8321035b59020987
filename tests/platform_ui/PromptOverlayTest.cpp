// Alerts drawn over a window: answered once by keys or clicks, following their window's size, and
// a window of their own (frameless) only when there is no window to draw over. The sign-in prompt
// answers Return only once its consent box is ticked.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "Platform/UI/AlertPresenter.hpp"
#include "Platform/UI/PromptOverlay.hpp"
#include "Platform/UI/SignInService.hpp"

namespace {

using platform::Alert;
using platform::AlertActionStyle;
using platform::PromptOverlay;
using platform::QtAlertPresenter;

// Records the answers in order, so that a second answer shows up as a second entry instead of
// overwriting the first.
struct Answers {
    std::vector<std::string> taps; // "<button>:<field text>"
};

// Builds an alert with one text field and two buttons. Its callbacks share ownership of `answers`,
// so the record stays valid for as long as either the alert or the test holds it.
Alert entryAlert(const std::shared_ptr<Answers>& answers) {
    Alert alert;
    alert.title = "Your Email";
    alert.message = "Enter your best email address";
    alert.textField = platform::AlertTextField{"New email address", "old@example.com"};
    for (const auto& [title, style] : {std::pair{"Submit", AlertActionStyle::Default}, {"Cancel", AlertActionStyle::Cancel}}) {
        // The title is copied into the callback, which runs long after this loop has ended.
        alert.actions.push_back({title, style, [answers, name = std::string(title)](const std::string& text) {
                                     answers->taps.push_back(name + ":" + text);
                                 }});
    }
    return alert;
}

// Finds a button by its exact text inside the frame, or returns null if there is none.
QPushButton* buttonTitled(const PromptOverlay& overlay, const QString& title) {
    for (QPushButton* button : overlay.frame()->findChildren<QPushButton*>())
        if (button->text() == title) return button;
    return nullptr;
}

TEST(PromptOverlay, AnAlertIsAnsweredOnceWhicheverWayItIsAnswered) {
    struct Case {
        const char* name;
        std::function<void(PromptOverlay&)> answer;
        std::vector<std::string> taps;
    };
    // In the first case the expected text holds nothing of the old address, while escape still
    // reports it: the field keeps its text when shown, and typing replaces it.
    const std::vector<Case> cases = {
        // Return in the field reaches the field and then the prompt: one answer, with the text.
        {"return in the field",
         [](PromptOverlay& overlay) {
             auto* field = overlay.frame()->findChild<QLineEdit*>();
             QTest::keyClicks(field, "new@example.com");
             QTest::keyClick(field, Qt::Key_Return);
         },
         {"Submit:new@example.com"}},
        {"escape", [](PromptOverlay& overlay) { QTest::keyClick(&overlay, Qt::Key_Escape); }, {"Cancel:old@example.com"}},
        // Return on a button with the focus answers that button, not the default one.
        {"return on the focused cancel button",
         [](PromptOverlay& overlay) {
             QPushButton* cancel = buttonTitled(overlay, "Cancel");
             cancel->setFocus();
             QTest::keyClick(cancel, Qt::Key_Return);
         },
         {"Cancel:old@example.com"}},
        {"a click, then another before the prompt has gone",
         [](PromptOverlay& overlay) {
             QPushButton* submit = buttonTitled(overlay, "Submit");
             QTest::mouseClick(submit, Qt::LeftButton);
             // The overlay is hidden by now but not yet deleted, so the button still exists and
             // can be clicked again. This second click must add no answer.
             submit->click();
         },
         {"Submit:old@example.com"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        window.resize(640, 480);
        window.show();
        auto answers = std::make_shared<Answers>();
        // A QPointer turns null when its object is deleted, which lets the test see the deletion
        // at the end.
        QPointer<PromptOverlay> overlay = QtAlertPresenter::makeAlert(entryAlert(answers), &window);
        overlay->present(overlay->frame()->findChild<QLineEdit*>());
        c.answer(*overlay);
        EXPECT_EQ(answers->taps, c.taps);
        EXPECT_FALSE(overlay->isVisible());
        // No event loop runs here, so a deletion asked for with deleteLater would stay queued;
        // this delivers it. The overlay must be hidden before that point and gone after it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(overlay.isNull()) << "gone once answered";
    }
}

TEST(PromptOverlay, TheSignInPromptSignsInOnReturnOnlyWithConsentAndCancelsOnEscape) {
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "escape" : "return");
        QWidget window;
        window.resize(640, 480);
        window.show();
        std::vector<platform::SignInResult> results;
        QPointer<PromptOverlay> overlay = platform::QtSignInProvider::makePrompt(
            &window, [&results](platform::SignInResult result) { results.push_back(std::move(result)); });
        auto* name = overlay->frame()->findChild<QLineEdit*>("signInName");
        ASSERT_NE(name, nullptr);
        overlay->present(name);
        QTest::keyClicks(name, "Ada");
        QTest::keyClick(name, Qt::Key_Return);
        EXPECT_TRUE(results.empty()) << "no consent, no sign-in";
        // The box is ticked in both runs, so the escape run also shows that consent does not turn
        // a cancel into a sign-in.
        overlay->frame()->findChild<QCheckBox*>("signInConsent")->setChecked(true);
        QTest::keyClick(name, escape ? Qt::Key_Escape : Qt::Key_Return);
        // Fatal, because the lines below read results[0].
        ASSERT_EQ(results.size(), 1u);
        if (escape) {
            EXPECT_TRUE(std::holds_alternative<platform::SignInError>(results[0]));
        } else {
            ASSERT_TRUE(std::holds_alternative<platform::SignInCredential>(results[0]));
            EXPECT_EQ(std::get<platform::SignInCredential>(results[0]).fullName, "Ada");
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(overlay.isNull());
        // Counted again after the deletion: destroying the prompt must not report a second result.
        EXPECT_EQ(results.size(), 1u);
    }
}

TEST(PromptOverlay, CoversItsWindowAtEverySizeWithTheFrameCentred) {
    QWidget window;
    window.resize(640, 480);
    QWidget inner(&window); // the alert's host is the widget's window, not the widget
    inner.setGeometry(10, 10, 100, 100);
    window.show();
    auto answers = std::make_shared<Answers>();
    // The window becomes the parent and therefore the owner, so the test does not delete the
    // overlay.
    PromptOverlay* overlay = QtAlertPresenter::makeAlert(entryAlert(answers), &inner);
    overlay->present();
    EXPECT_EQ(overlay->parentWidget(), &window);
    EXPECT_FALSE(overlay->isWindow());
    // Begins with the size the window already has, then grows it, then makes it narrower and
    // taller.
    for (const QSize size : {QSize(640, 480), QSize(1024, 768), QSize(300, 500)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        // Read straight after the resize with no event loop in between, so the overlay must have
        // followed by the time resize() returns. A child's geometry is relative to its parent,
        // hence rect() and not geometry() of the window.
        EXPECT_EQ(overlay->geometry(), window.rect());
        const QRect frame = overlay->frame()->geometry();
        EXPECT_LE(frame.width(), PromptOverlay::kFrameWidth);
        EXPECT_TRUE(window.rect().contains(frame));
        // One pixel is allowed for rounding when the space left over does not divide evenly.
        EXPECT_NEAR(frame.center().x(), window.rect().center().x(), 1);
        EXPECT_GE(frame.height(), overlay->frame()->layout()->minimumSize().height()) << "its contents fit";
    }
    // Clicks on the backdrop do not reach the window under it nor answer the alert.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_TRUE(answers->taps.empty());
}

TEST(PromptOverlay, WithNoWindowToCoverItIsAFramelessWindowOfItsOwn) {
    // A null host is not enough for this case: a window left active by another test would be one
    // to draw over, so the test stops here if there is one.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    auto answers = std::make_shared<Answers>();
    // With no parent to own it, the overlay belongs to this pointer.
    std::unique_ptr<PromptOverlay> overlay(QtAlertPresenter::makeAlert(entryAlert(answers), nullptr));
    // Closing must not delete the overlay as well, or the pointer would delete it a second time.
    overlay->setAttribute(Qt::WA_DeleteOnClose, false);
    overlay->present();
    EXPECT_TRUE(overlay->isWindow());
    EXPECT_TRUE(overlay->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(overlay->rect().contains(overlay->frame()->geometry()));
}

} // namespace
