#pragma once
// The oscillator sound browser's cells: one sound pack (a row of the pack table) and one sound
// (an item of the sound grid).

#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

class ImageView;
class QLabel;

/// A label that shows as much of its text as fits, ending in "…".
class ElidingLabel : public QWidget {
public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setTextColor(const QColor& color);
    /// The text as drawn at the current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

class PCMCell : public QWidget {
public:
    static constexpr const char* kReuseIdentifier = "PCMCell";

    explicit PCMCell(QWidget* parent = nullptr);

    /// The description shown under a pack code ("Factory PCM" for a code without one).
    static QString description(std::string_view packCode);

    void configure(std::string_view packCode);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    ElidingLabel* pcmLabel = nullptr;
    ElidingLabel* descLabel = nullptr;
    ImageView* backgroundImage = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool selected_ = false;
};

class PCMPickerCell : public QWidget {
public:
    static constexpr const char* kReuseIdentifier = "collectionViewCell";

    explicit PCMPickerCell(QWidget* parent = nullptr);

    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

    ElidingLabel* soundLabel = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeLabel();

    bool selected_ = false;
};
