/*
 * Turns an Alert into buttons that each run their own handler, on screen or in a test's list. On
 * screen, present builds the overlay with makeAlert and then shows it; the button closures share
 * one copy of the alert and the overlay's answered flag. The recording presenter keeps alerts in a
 * stack, and tap answers the newest. Both close the alert before its handler runs.
 */
#include "Platform/UI/AlertPresenter.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <memory>

#include "Platform/UI/PromptOverlay.hpp"

namespace platform {

namespace {

/// An alert's overlay, answered once.
class AlertOverlay : public PromptOverlay {
public:
    using PromptOverlay::PromptOverlay;
    bool answered = false;
};

} // namespace

void QtAlertPresenter::present(Alert alert, QWidget* parent) {
    PromptOverlay* overlay = makeAlert(std::move(alert), parent);
    // Null when the alert has no text field, because the frame then holds no QLineEdit.
    QWidget* focus = overlay->frame()->findChild<QLineEdit*>();
    overlay->present(focus);
}

PromptOverlay* QtAlertPresenter::makeAlert(Alert alert, QWidget* parent) {
    auto* overlay = new AlertOverlay(parent);
    QWidget* frame = overlay->frame();
    QVBoxLayout* layout = overlay->titledLayout(QString::fromStdString(alert.title));
    if (!alert.message.empty()) {
        auto* message = new QLabel(QString::fromStdString(alert.message), frame);
        message->setWordWrap(true);
        message->setAlignment(Qt::AlignHCenter);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont messageFont = message->font();
        messageFont.setPixelSize(14);
        message->setFont(messageFont);
        layout->addWidget(message);
    }
    QLineEdit* field = nullptr;
    if (alert.textField) {
        field = new QLineEdit(frame);
        field->setPlaceholderText(QString::fromStdString(alert.textField->placeholder));
        field->setText(QString::fromStdString(alert.textField->text));
        field->selectAll();
        layout->addWidget(field);
    }
    // Two buttons side by side, more stacked, in the alert's order.
    auto* buttons = new QBoxLayout(alert.actions.size() <= 2 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    buttons->setSpacing(8);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    // Clicks come after this function has returned, so the closures keep the alert alive through
    // this pointer and find their action by index. The parameter must not be read below this line;
    // its texts and action count are used above.
    auto shared = std::make_shared<Alert>(std::move(alert));
    QPushButton* returnButton = nullptr; // the last default button
    QPushButton* escapeButton = nullptr;
    for (std::size_t i = 0; i < shared->actions.size(); ++i) {
        const AlertAction& action = shared->actions[i];
        auto* button = new QPushButton(QString::fromStdString(action.title), frame);
        button->setAutoDefault(false);
        // Each later match replaces the earlier one, and a destructive button counts for Return
        // too: with Cancel and Delete, Escape answers Cancel and Return answers Delete.
        if (action.style == AlertActionStyle::Cancel) {
            button->setObjectName(PromptOverlay::kCancelButton);
            escapeButton = button;
        } else {
            if (action.style == AlertActionStyle::Destructive) button->setObjectName(PromptOverlay::kDestructiveButton);
            returnButton = button;
        }
        buttons->addWidget(button);
        QObject::connect(button, &QPushButton::clicked, overlay, [overlay, shared, i, field] {
            // Return in the field reaches the overlay too: the first answer is the only one.
            if (overlay->answered) return;
            overlay->answered = true;
            const std::string text = field != nullptr ? field->text().toStdString() : std::string();
            // Text and handler are copied out before the dismissal, since the overlay owns the
            // field and deletes itself once answered.
            const auto handler = shared->actions[i].handler;
            overlay->dismiss();
            if (handler) handler(text);
        });
    }
    overlay->setKeyButtons(returnButton, escapeButton);
    return overlay;
}

void RecordingAlertPresenter::present(Alert alert, QWidget* /*parent*/) { alerts_.push_back(std::move(alert)); }

bool RecordingAlertPresenter::tap(const std::string& title, const std::string& fieldText) {
    if (alerts_.empty()) return false;
    Alert& alert = alerts_.back();
    for (const AlertAction& action : alert.actions) {
        if (action.title != title) continue;
        const auto handler = action.handler;
        // Popping destroys the action, hence the copied handler. It also comes before the call
        // because the handler may present another alert: with A and B stacked, a button of B that
        // presents C leaves A and C.
        alerts_.pop_back();
        if (handler) handler(fieldText);
        return true;
    }
    return false;
}

} // namespace platform
