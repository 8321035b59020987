/*
 * Builds a prompt over a window, asks for a name and an e-mail address, and turns the answer into
 * a SignInResult. signIn builds the prompt with makePrompt and then presents it, so the prompt can
 * also be built without being shown. The two buttons and the overlay's destruction lead to one
 * shared completion slot: whichever comes first empties it, and the others then find nothing to
 * call.
 */
#include "Platform/UI/SignInService.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>

#include <memory>

#include "Platform/UI/PromptOverlay.hpp"

namespace platform {

PromptOverlay* QtSignInProvider::makePrompt(QWidget* parent, std::function<void(SignInResult)> completion) {
    // Escape cancels; Return signs in once the consent box is ticked.
    auto* overlay = new PromptOverlay(parent);
    QWidget* frame = overlay->frame();
    QVBoxLayout* layout = overlay->titledLayout(QStringLiteral("Sign In"));
    auto* intro = new QLabel(QStringLiteral("Sign in with your name and e-mail address. They stay on this computer "
                                            "and are used for the mailing list only."),
                             frame);
    intro->setWordWrap(true);
    QFont textFont = intro->font();
    textFont.setPixelSize(14);
    intro->setFont(textFont);
    layout->addWidget(intro);
    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* name = new QLineEdit(frame);
    name->setObjectName("signInName");
    auto* email = new QLineEdit(frame);
    email->setObjectName("signInEmail");
    email->setPlaceholderText(QStringLiteral("name@example.com"));
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(QStringLiteral("E-mail"), email);
    layout->addLayout(form);
    auto* consent = new QCheckBox(QStringLiteral("I agree to share them with Kestrix"), frame);
    consent->setObjectName("signInConsent");
    layout->addWidget(consent);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), frame);
    cancel->setObjectName(PromptOverlay::kCancelButton);
    auto* ok = new QPushButton(QStringLiteral("Sign In"), frame);
    // Disabled at first because the consent box starts unticked; the toggled connection below
    // keeps the two in step.
    ok->setEnabled(false);
    for (QPushButton* button : {cancel, ok}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addSpacing(4);
    layout->addLayout(buttons);
    overlay->setKeyButtons(ok, cancel);
    QObject::connect(consent, &QCheckBox::toggled, ok, &QPushButton::setEnabled);

    // Shared because the handlers hold copies of the lambdas: emptying the slot through one copy
    // must be seen by the others.
    auto done = std::make_shared<std::function<void(SignInResult)>>(std::move(completion));
    // Runs the completion once, after the prompt has gone: it may present the next screen.
    auto finish = [done, overlay](SignInResult result) {
        if (!*done) return;
        // The slot is emptied before the overlay is dismissed, so its destruction cannot report a
        // cancelled sign-in on top of this result.
        auto call = std::move(*done);
        *done = nullptr;
        overlay->dismiss();
        call(std::move(result));
    };
    QObject::connect(ok, &QPushButton::clicked, overlay, [name, email, consent, finish] {
        if (!consent->isChecked()) return;
        SignInCredential credential;
        credential.userIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const QString typedName = name->text().trimmed();
        const QString typedEmail = email->text().trimmed();
        // A field that is blank or holds only spaces stays unset instead of becoming an empty
        // string; "  Ann " is passed on as "Ann".
        if (!typedName.isEmpty()) credential.fullName = typedName.toStdString();
        if (!typedEmail.isEmpty()) credential.email = typedEmail.toStdString();
        finish(std::move(credential));
    });
    QObject::connect(cancel, &QPushButton::clicked, overlay,
                     [finish] { finish(SignInError{"The sign-in was cancelled."}); });
    // Gone without an answer (its window closed): a cancelled sign-in.
    QObject::connect(overlay, &QObject::destroyed, [done] {
        // Empty when a button has already answered. The handler touches only the slot, as the
        // overlay is being destroyed by now.
        if (!*done) return;
        auto call = std::move(*done);
        *done = nullptr;
        call(SignInError{"The sign-in was cancelled."});
    });
    return overlay;
}

void QtSignInProvider::signIn(QWidget* parent, std::function<void(SignInResult)> completion) {
    PromptOverlay* overlay = makePrompt(parent, std::move(completion));
    // Finds the field by the object name given in makePrompt; the two strings must stay the same
    // for the field to be found.
    overlay->present(overlay->frame()->findChild<QLineEdit*>(QStringLiteral("signInName")));
}

} // namespace platform
