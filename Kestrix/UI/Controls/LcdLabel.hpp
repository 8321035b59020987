#pragma once
// A one-line character display. The text is drawn in the label's font while it fits; a wider text
// is drawn smaller, down to three quarters of the font's size, and then shortened with an
// ellipsis. A "title: value" text (a parameter's name and value) gives up the title's letters
// first: the value with its unit is always drawn whole, smaller still when it must be. `text()`
// keeps the whole text.

#include <QFont>
#include <QLabel>
#include <QString>

class LcdLabel : public QLabel {
public:
    explicit LcdLabel(QWidget* parent = nullptr);

    /// What is drawn: the font at its fitted size and the text, shortened or whole.
    struct Fitted {
        QFont font;
        QString text;
    };
    /// `text` fitted into `width` pixels starting from `font`.
    static Fitted fit(const QString& text, const QFont& font, double width);
    /// The label's text fitted into its contents.
    Fitted fitted() const;
    /// The part of a "title: value" text that is never shortened (": value"); empty for other texts.
    static QString valuePart(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};
