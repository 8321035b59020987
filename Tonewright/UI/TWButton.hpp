#pragma once
// The kit's drawn push button: a rounded face (or pill) in its colour with an outline and a
// centred title. Calls `callback` when a touch goes down and `releaseCallback` when it comes up;
// while pressed it shrinks to 98 % and shows a darker face. A cancelled touch, or a press whose
// release never arrives because another window took the pointer, counts as a release.
//
// TWDualButton is an empty view of the kit.

#include <QColor>
#include <QFont>
#include <QString>

#include <functional>
#include <optional>

#include "Platform/UI/Touch.hpp"
#include "Tonewright/UI/TWStylist.hpp"

class TWButton : public platform::TouchView {
public:
    using Callback = std::function<void(TWButton&)>;

    /// Colour from the stylist's next colour (and a second one when it cannot be darkened).
    explicit TWButton(const QRect& frame, QWidget* parent = nullptr);
    /// As above (the stylist's cycle still advances), then the title, the given colour, its darkened
    /// face and the callback.
    TWButton(const QString& title, const QColor& color, const QRect& frame, Callback callback,
             QWidget* parent = nullptr);

    /// `color` with red, green and blue each 0.11 lower (capped at 1, not floored); none for an
    /// invalid colour.
    static std::optional<QColor> darkened(const QColor& color);

    Callback callback = [](TWButton&) {};
    Callback releaseCallback = [](TWButton&) {};
    /// True while a touch is down on the button.
    bool isHighlighted() const { return isHighlighted_; }
    QFont font;

    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    QColor color() const { return color_; }
    /// Leaves `highlightedColor` as it is.
    void setColor(const QColor& color);
    std::optional<QColor> borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<QColor> color);
    QColor highlightedColor() const { return highlightedColor_; }
    void setHighlightedColor(const QColor& color);
    double borderWidth() const { return borderWidth_; }
    /// A width that is not a finite number ≥ 0 is refused.
    void setBorderWidth(double width);
    std::optional<QColor> textColor() const { return textColor_; }
    void setTextColor(std::optional<QColor> color);
    TWButtonStyle style() const { return style_; }
    void setStyle(TWButtonStyle style);

    /// Corner radius for a face of `height`: half of it for `round`, 3 for `standard`.
    double cornerRadius(double height) const;
    QColor borderColorForTheme() const;
    QColor textColorForTheme() const;

    /// Assigns `title` or `borderWidth` by name; false for another name or a value of the wrong kind.
    bool setValueForKey(const QString& key, const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void touchesCancelled(const platform::TouchSet& touches) override;
    bool event(QEvent* event) override;

private:
    void release();

    bool isHighlighted_ = false;
    QString title_;
    QColor color_;
    std::optional<QColor> borderColor_;
    QColor highlightedColor_;
    double borderWidth_ = 3;
    std::optional<QColor> textColor_;
    TWButtonStyle style_ = TWButtonStyle::standard;
};

class TWDualButton : public QWidget {
public:
    explicit TWDualButton(const QRect& frame, QWidget* parent = nullptr) : QWidget(parent) { setGeometry(frame); }
};
