#include "Platform/UI/SignInService.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

namespace platform {

void QtSignInProvider::signIn(QWidget* parent, std::function<void(SignInResult)> completion) {
    auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Sign In"));
    auto* layout = new QVBoxLayout(dialog);
    auto* intro = new QLabel(QStringLiteral("Sign in with your name and e-mail address. They stay on this computer "
                                            "and are used for the mailing list only."),
                             dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* form = new QFormLayout();
    auto* name = new QLineEdit(dialog);
    auto* email = new QLineEdit(dialog);
    email->setPlaceholderText(QStringLiteral("name@example.com"));
    form->addRow(QStringLiteral("Name"), name);
    form->addRow(QStringLiteral("E-mail"), email);
    layout->addLayout(form);
    auto* consent = new QCheckBox(QStringLiteral("Share my name and e-mail address with Kestrix"), dialog);
    layout->addWidget(consent);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setText(QStringLiteral("Sign In"));
    ok->setEnabled(false);
    QObject::connect(consent, &QCheckBox::toggled, ok, &QPushButton::setEnabled);
    layout->addWidget(buttons);

    auto done = std::make_shared<std::function<void(SignInResult)>>(std::move(completion));
    auto finish = [done](SignInResult result) {
        if (!*done) return;
        auto call = std::move(*done);
        *done = nullptr;
        call(std::move(result));
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, name, email, consent, finish] {
        if (!consent->isChecked()) return;
        SignInCredential credential;
        credential.userIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const QString typedName = name->text().trimmed();
        const QString typedEmail = email->text().trimmed();
        if (!typedName.isEmpty()) credential.fullName = typedName.toStdString();
        if (!typedEmail.isEmpty()) credential.email = typedEmail.toStdString();
        finish(std::move(credential));
        dialog->close();
    });
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [finish](int) { finish(SignInError{"The sign-in was cancelled."}); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->setModal(true);
    dialog->open();
}

} // namespace platform
