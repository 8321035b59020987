#pragma once
// The framed content area of the pop-ups: a filled rounded rectangle with a border (the layer's
// border colour, width and corner radius); and the pop-ups' text button that closes them.

#include <QColor>
#include <QWidget>

class QPushButton;

/// A borderless white text button ("Done", "Close").
QPushButton* popUpCloseButton(const QString& title, QWidget* parent);

class FramedView : public QWidget {
public:
    explicit FramedView(QWidget* parent = nullptr) : QWidget(parent) {}

    QColor fillColor{0x2c, 0x2c, 0x2f};
    QColor borderColor{Qt::black};
    double borderWidth = 0;
    double cornerRadius = 0;

    void setBorder(QColor colour, double width, double radius);

protected:
    void paintEvent(QPaintEvent* event) override;
};
