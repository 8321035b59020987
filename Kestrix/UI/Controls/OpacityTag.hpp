#pragma once
// A small rounded tag drawn by its style sheet (the "LFO" badges of knobs and step labels), its
// colours taking the opacity its ancestors paint with.

#include <QColor>
#include <QLabel>

class OpacityTag : public QLabel {
public:
    OpacityTag(const QString& text, QColor color, QColor background, QWidget* parent);

protected:
    bool event(QEvent* event) override;

private:
    void restyle();
    QColor color_;
    QColor background_;
};
