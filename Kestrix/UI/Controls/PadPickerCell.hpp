#pragma once
// One cell of the pad-assignment picker: a header (the assignment's short name) over a sub-text
// (its axis titles); a selected cell shows its selected background and brighter texts.

#include <QColor>
#include <QWidget>

class QLabel;

class PadPickerCell : public QWidget {
public:
    static inline const QColor kBackground = QColor::fromRgbF(0.44313726f, 0.23529412f, 0.26274511f, 0.80070466f);
    static inline const QColor kSelectedBackground = QColor::fromRgbF(0.53298277f, 0.28647742f, 0.32429320f);
    static inline const QColor kSelectedBorder = QColor::fromRgbF(0.53725493f, 0.57254905f, 0.60784316f);

    explicit PadPickerCell(QWidget* parent = nullptr);

    QLabel* headerLabel = nullptr;
    QLabel* subLabel = nullptr;

    bool isSelected() const { return selected_; }
    /// Recolours the labels.
    void setSelected(bool selected);
    /// Sets the texts and the two backgrounds.
    void configure(const QString& header, const QString& sub);

    QColor backgroundColour() const { return background_; }
    QColor selectedBackgroundColour() const { return selectedBackground_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
    QColor background_ = Qt::transparent;
    QColor selectedBackground_ = QColor::fromRgbF(0.39607844f, 0.48627451f, 0.56862748f);
};
