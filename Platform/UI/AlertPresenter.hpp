#pragma once
// Alerts: a title, a message, buttons in a fixed order with styles, and an optional text field.
// The Qt presenter draws the alert over the window on a dimmed backdrop (a `PromptOverlay`, never
// a modal window: the app quits with an alert open); the recording one (tests) keeps the alerts
// and taps buttons by title.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/ServiceSlot.hpp"

class QWidget;

namespace platform {

class PromptOverlay;

enum class AlertActionStyle { Default, Cancel, Destructive };

struct AlertAction {
    std::string title;
    AlertActionStyle style = AlertActionStyle::Default;
    /// Gets the text field's text (empty without a field).
    std::function<void(const std::string& fieldText)> handler;
};

struct AlertTextField {
    std::string placeholder;
    std::string text;
};

struct Alert {
    std::string title;
    std::string message;
    std::vector<AlertAction> actions;
    std::optional<AlertTextField> textField;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    /// Shows `alert` over `parent`'s window; returns at once, a button's handler runs later.
    virtual void present(Alert alert, QWidget* parent) = 0;
};

class QtAlertPresenter : public AlertPresenter {
public:
    void present(Alert alert, QWidget* parent) override;
    /// The prompt `present` shows over `parent`'s window, not yet shown (it deletes itself when
    /// answered, once: a second tap or key press finds it answered). Return answers the last
    /// default button, Escape the cancel button.
    static PromptOverlay* makeAlert(Alert alert, QWidget* parent);
};

class RecordingAlertPresenter : public AlertPresenter {
public:
    void present(Alert alert, QWidget* parent) override;
    /// Alerts presented and not yet answered, oldest first.
    const std::vector<Alert>& alerts() const { return alerts_; }
    /// Taps the button titled `title` of the newest alert with the field's text; the alert
    /// goes. False when there is no alert or no such button.
    bool tap(const std::string& title, const std::string& fieldText = {});

private:
    std::vector<Alert> alerts_;
};

using Alerts = ServiceSlot<AlertPresenter, QtAlertPresenter>;

} // namespace platform
