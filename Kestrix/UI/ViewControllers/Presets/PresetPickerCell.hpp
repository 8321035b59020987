#pragma once
// The one-label cell of the grid pickers (the LFO destination chooser, the preset browser's
// category and search views): the picker sets the label's text; the cell styles itself and
// colours the label by its selection.

#include <QColor>
#include <QWidget>

class QLabel;

class PresetPickerCell : public QWidget {
public:
    static inline const QColor kSelectedBackground{97, 119, 139};
    static inline const QColor kSelectedBorder = QColor::fromRgbF(0.6f, 0.6f, 0.6f);
    static inline const QColor kBackground = QColor(48, 52, 58);
    static inline const QColor kSelectedText = QColor::fromRgbF(1, 1, 1);
    static inline const QColor kText = QColor::fromRgbF(221 / 255.0f, 221 / 255.0f, 221 / 255.0f);
    static constexpr double kCornerRadius = 4;
    static constexpr double kSelectedBorderWidth = 2;
    /// The label's size on a phone; other devices keep the layout's.
    static constexpr double kPhoneFontSize = 11;
    static constexpr double kFontSize = 13;

    explicit PresetPickerCell(QWidget* parent = nullptr);

    QLabel* soundLabel = nullptr;

    bool isSelected() const { return selected_; }
    /// Stores the state, then recolours the label (white when selected, grey 221/255 when not).
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};
