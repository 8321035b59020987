#pragma once
// The preset browser's two kinds of row: `PresetCollectionCell` (a collection's name with its
// bank number; share and edit on the selected row) and `PresetCell` (a preset's name with its
// program and bank numbers, the favourite marker; edit, share and duplicate on the selected row).
// A row's buttons only raise requests to the row's delegate; the browser acts on its visible
// collection and the current preset. `ImageButton` is a momentary button showing a named picture.
//
// Threads: main thread only.

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"

class PresetCollection;
class QLabel;

namespace preset_rows {

/// The favourite markers and the rows' and root's button pictures, registered once per process
/// (again after AssetStore::reset()): "tw_fav", "tw_favfilled", "tw_share", "tw_edit",
/// "tw_duplicate", "loading", "left-arrow", "right-arrow".
void registerPictures();

/// Whether the device is a phone (the phone layout's sizes).
bool isPhone();

inline constexpr const char* kFavorite = "tw_fav";
inline constexpr const char* kFavoriteFilled = "tw_favfilled";

} // namespace preset_rows

/// A momentary button that shows a picture by name (the asset store's).
class ImageButton : public PresetUIButton {
public:
    explicit ImageButton(QWidget* parent = nullptr);
    /// The picture for the normal state.
    void setImageNamed(const std::string& name);
    const std::string& imageName() const { return imageName_; }

private:
    std::string imageName_;
};

/// A row of a table: the look follows the selection.
class TableCell : public QWidget {
public:
    using QWidget::QWidget;
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);

protected:
    void paintEvent(QPaintEvent* event) override;
    /// The row's background, drawn before its children.
    QColor background_{0, 0, 0, 0};

private:
    bool selected_ = false;
};

class PresetCollectionCellDelegate {
public:
    virtual ~PresetCollectionCellDelegate() = default;
    /// Share the visible bank as a file.
    virtual void shareBank() = 0;
    /// Open the bank editor.
    virtual void editBank(class PresetCollectionCell& cell) = 0;
};

class PresetCellDelegate {
public:
    virtual ~PresetCellDelegate() = default;
    virtual void editCurrentPreset() = 0;
    virtual void shareCurrentPreset() = 0;
    virtual void duplicateCurrentPreset() = 0;
    virtual void toggleFavoriteCurrentPreset() = 0;
};

class PresetCollectionCell : public TableCell {
public:
    static inline const QColor kSelectedBackground{107, 116, 125};
    static inline const QColor kText{205, 205, 205};
    static constexpr double kEditWidth = 50;
    static constexpr double kPhoneFontSize = 11;
    static constexpr double kFontSize = 14;

    explicit PresetCollectionCell(QWidget* parent = nullptr);

    QLabel* nameLabel = nullptr;
    ImageButton* shareButton = nullptr;
    ImageButton* editButton = nullptr;
    QWidget* editButtonsView = nullptr;
    /// The width of the edit area (50 while selected, else 0).
    double editButtonWidth = 0;

    std::shared_ptr<const PresetCollection> collection;
    std::optional<std::string> bankText;
    PresetCollectionCellDelegate* delegate = nullptr;

    void setSelected(bool selected, bool animated) override;
    /// Text, edit width and button visibility from the fields.
    void updateDisplay();
    /// A bank that is not the favourites bank.
    bool isEditableBank() const;

    void sharePressed();
    void editPressed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutRow();
};

class PresetCell : public TableCell {
public:
    static inline const QColor kSelectedBackground{111, 116, 127};
    static inline const QColor kText = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    static constexpr double kButtonsWidth = 172;
    static constexpr double kPhoneFontSize = 12;
    static constexpr double kFontSize = 14;
    /// The bank part's separator: a blank, U+25B8, a blank.
    static constexpr const char* kBankSeparator = " \u25B8 ";

    explicit PresetCell(QWidget* parent = nullptr);

    QLabel* presetNameLabel = nullptr;
    ImageButton* renameButton = nullptr;
    ImageButton* shareButton = nullptr;
    ImageButton* duplicateButton = nullptr;
    ImageButton* favoriteButton = nullptr;
    QWidget* cellButtons = nullptr;
    /// The width of the buttons' area (172 while selected, else 0).
    double cellButtonWidth = 0;

    std::optional<InstrumentPreset> preset;
    PresetCellDelegate* delegate = nullptr;

    /// "<bank> ▸ " when a bank number is given, "<program>: " when a program number is, then the name.
    static std::string rowText(const std::string& name, std::optional<std::uint8_t> programNumber,
                               std::optional<std::uint8_t> bankNumber);
    void configure(const InstrumentPreset& preset, std::optional<std::uint8_t> programNumber,
                   std::optional<std::uint8_t> bankNumber, bool isFavorite);
    void setSelected(bool selected, bool animated) override;

    void editPressed();
    void sharePressed();
    void duplicatePressed();
    void favoritePressed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutRow();
};
