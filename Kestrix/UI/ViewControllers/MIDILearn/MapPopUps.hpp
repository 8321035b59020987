#pragma once
// The MIDI learn screen's two map pop-ups. `LoadMapPopUp` lists the maps saved in the app-group
// container (sorted case-insensitively, equal names in listing order), loads the chosen one and
// deletes maps (no confirmation; the Documents copy stays). `SaveMapPopUp` stores the current map
// under a typed name: a rename, so the old name's container file goes, but only once the new one
// was written. Failures are console lines; a pop-up that cannot do its job stays open.
//
// Main thread only.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Platform/UI/Screen.hpp"

namespace midilearn {
class TrashButton;
}

class LoadMapPopOverDelegate {
public:
    virtual ~LoadMapPopOverDelegate() = default;
    virtual void didLoadMap(const std::string& name, const std::vector<MIDICCDefinition>& definitions) = 0;
};

class SaveMapPopOverDelegate {
public:
    virtual ~SaveMapPopOverDelegate() = default;
    virtual void didSaveMap(const std::string& name) = 0;
};

/// One row of the load pop-up: the name upper-cased and a delete button at the right edge.
class MapCell : public QWidget {
public:
    static constexpr const char* reuseIdentifier = "MapCell";
    static constexpr double fontSize = 13;
    static inline const QColor kText = QColor(238, 238, 238);
    static inline const QColor kBackground = QColor(24, 24, 24);
    static inline const QColor kSelectedBackground = QColor::fromRgbF(0.3576f, 0.5020f, 0.5808f, 0.7543f);

    explicit MapCell(QWidget* parent = nullptr);

    QLabel* textLabel = nullptr;
    midilearn::TrashButton* deleteButton = nullptr;
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    std::function<void()> onPress = [] {};
    /// Places the label and the delete button in the current bounds.
    void layOutContents();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool selected_ = false;
};

class LoadMapPopUp : public platform::Screen {
public:
    static constexpr double rowHeight = 44;
    static constexpr QSize preferredSize{380, 320};

    explicit LoadMapPopUp(QWidget* parent = nullptr);

    // Outlets.
    QScrollArea* tableView = nullptr;
    QPushButton* loadButton = nullptr;
    QPushButton* cancelButton = nullptr;

    std::vector<std::string> availableMaps;
    std::optional<std::string> selectedMapName;
    LoadMapPopOverDelegate* delegate = nullptr;

    /// The rows shown, one per name of `availableMaps`.
    const std::vector<MapCell*>& cells() const { return cells_; }
    void didSelectRow(int row);
    void deleteButtonTapped(int row);
    void cancelButtonTapped();
    void loadButtonTapped();

    /// The container's map names sorted for the list.
    static std::vector<std::string> sortedMapNames(std::vector<std::string> names);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void reloadTable();
    void layOut();

    QLabel* titleLabel_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<MapCell*> cells_;
};

class SaveMapPopUp : public platform::Screen {
public:
    static constexpr QSize preferredSize{380, 180};

    explicit SaveMapPopUp(QWidget* parent = nullptr);

    // Outlets.
    QLineEdit* mapNameTextField = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* cancelButton = nullptr;

    std::vector<MIDICCDefinition> myMidiCCs;
    std::string currentMapPresetName = "YOUR MIDI MAP";
    SaveMapPopOverDelegate* delegate = nullptr;

    void saveButtonTapped();
    void cancelButtonTapped();

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layOut();

    QLabel* titleLabel_ = nullptr;
};
