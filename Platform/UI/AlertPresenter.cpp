#include "Platform/UI/AlertPresenter.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace platform {

void QtAlertPresenter::present(Alert alert, QWidget* parent) {
    QDialog* dialog = makeDialog(std::move(alert), parent);
    dialog->setModal(true);
    dialog->open();
}

QDialog* QtAlertPresenter::makeDialog(Alert alert, QWidget* parent) {
    auto* dialog = new QDialog(parent != nullptr ? parent->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString(alert.title));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QString::fromStdString(alert.title), dialog);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    if (!alert.message.empty()) {
        auto* message = new QLabel(QString::fromStdString(alert.message), dialog);
        message->setWordWrap(true);
        layout->addWidget(message);
    }
    QLineEdit* field = nullptr;
    if (alert.textField) {
        field = new QLineEdit(dialog);
        field->setPlaceholderText(QString::fromStdString(alert.textField->placeholder));
        field->setText(QString::fromStdString(alert.textField->text));
        layout->addWidget(field);
    }
    auto* buttons = new QDialogButtonBox(dialog);
    auto shared = std::make_shared<Alert>(std::move(alert));
    for (std::size_t i = 0; i < shared->actions.size(); ++i) {
        const AlertAction& action = shared->actions[i];
        const QDialogButtonBox::ButtonRole role = action.style == AlertActionStyle::Cancel ? QDialogButtonBox::RejectRole
                                                  : action.style == AlertActionStyle::Destructive
                                                      ? QDialogButtonBox::DestructiveRole
                                                      : QDialogButtonBox::AcceptRole;
        QPushButton* button = buttons->addButton(QString::fromStdString(action.title), role);
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, shared, i, field] {
            const std::string text = field != nullptr ? field->text().toStdString() : std::string();
            const auto handler = shared->actions[i].handler;
            dialog->close();
            if (handler) handler(text);
        });
    }
    layout->addWidget(buttons);
    return dialog;
}

void RecordingAlertPresenter::present(Alert alert, QWidget* /*parent*/) { alerts_.push_back(std::move(alert)); }

bool RecordingAlertPresenter::tap(const std::string& title, const std::string& fieldText) {
    if (alerts_.empty()) return false;
    Alert& alert = alerts_.back();
    for (const AlertAction& action : alert.actions) {
        if (action.title != title) continue;
        const auto handler = action.handler;
        alerts_.pop_back();
        if (handler) handler(fieldText);
        return true;
    }
    return false;
}

} // namespace platform
