#pragma once
// One row of the MIDI settings pop-up's input table: a MIDI source's name, and a checkmark while
// the instrument listens to it. A selection never shows.

#include <QColor>
#include <QWidget>

#include <memory>

class MIDIInput;
class QLabel;

class MIDICell : public QWidget {
public:
    static constexpr const char* kReuseIdentifier = "MIDICell";
    static constexpr int kRowHeight = 44;

    explicit MIDICell(QWidget* parent = nullptr);

    QLabel* cellLabel = nullptr;
    std::shared_ptr<MIDIInput> currentInput;

    /// Shows `input`'s name and, when it is open, the checkmark.
    void configure(const std::shared_ptr<MIDIInput>& input);
    bool showsCheckmark() const { return checkmark_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QColor backgroundColour() const { return background_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool checkmark_ = false;
    bool selected_ = false;
    QColor background_ = Qt::transparent;
};
