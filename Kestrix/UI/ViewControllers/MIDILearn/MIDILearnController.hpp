#pragma once
// The MIDI learn screen: laid over the root's top container, it echoes incoming control changes
// (the root writes `midiListenerLabel`), lets the player pick a destination parameter in the
// chooser and type a controller number 0…127 for it, lists the learned mappings (a row fills the
// destination and the number, its trash button clears it), and manages named maps: new, load,
// save under a name, clear all. "LEARN" hands over to learning by touch (the root's strip); the
// plug-in has no learning by touch and says so in a warning box.
//
// The lists are rebuilt from the parameters after every change. Adding and clearing one mapping
// write the current map's file; clearing all and a new map write nothing. The current map's name
// lives in the screen, the conductor's `midiMapName` and the default "chosenMIDMapFilename".
//
// Main thread only. Label, table and field updates are main-queue tasks that hold the screen
// weakly. The root holds the screen weakly too: each opening starts fresh.

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QValidator>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Kestrix/UI/ScreenVariant.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDIDestinationController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MapPopUps.hpp"
#include "Platform/UI/Screen.hpp"

class Conductor;
class ParameterTextButton;
namespace midilearn {
class TrashButton;
}

/// Implemented by the root screen.
class MIDILearnControllerDelegate {
public:
    virtual ~MIDILearnControllerDelegate() = default;
    virtual void hideMIDILearnPanel() = 0;
    virtual void startMIDILearnFromUI(bool fromAboutPage) = 0;
    /// Empties the learned numbers of every learnable control's parameter and of every parameter.
    virtual void resetMIDIMappings() = 0;
};

class MIDILearnCellDelegate {
public:
    virtual ~MIDILearnCellDelegate() = default;
    virtual void clearMIDIControllers(const std::string& identifier) = 0;
};

/// One mapping row: the parameter's name, its numbers ("CC [7, 10]") and a clear button.
class MIDILearnCell : public QWidget {
public:
    static constexpr const char* reuseIdentifier = "MidiLearnCell";
    static inline const QColor kSelectedBackground = QColor::fromRgbF(0.7400f, 0.2840f, 0.2820f);
    static inline const QColor kSelectedText = QColor(255, 255, 255);
    static inline const QColor kText = QColor(205, 205, 205);

    explicit MIDILearnCell(QWidget* parent = nullptr);

    QLabel* paramLabel = nullptr;
    QLabel* ccLabel = nullptr;
    midilearn::TrashButton* clearButton = nullptr;
    MIDILearnCellDelegate* delegate = nullptr;
    std::optional<std::string> paramLabelText;
    std::optional<std::string> paramIdentifier;
    /// The row's content background (set before the row shows).
    QColor contentBackground;
    std::function<void()> onPress = [] {};

    bool isSelected() const { return selected_; }
    /// Colours the name (white selected, grey 205 not) and shows `paramLabelText`.
    void setSelected(bool selected);
    void clearTapped();
    /// Places the labels and the clear button in the current bounds.
    void layOutContents();

    /// "CC [7, 10]".
    static QString controllersText(const std::vector<std::uint8_t>& ccs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool selected_ = false;
};

/// The row shown when nothing is mapped; the plug-in's row leaves out learning by touch.
class NoDataCell : public QLabel {
public:
    static constexpr const char* reuseIdentifier = "NoDataCell";
    static constexpr const char* plugInReuseIdentifier = "NoDataCellAU";
    explicit NoDataCell(ScreenVariant variant = ScreenVariant::app, QWidget* parent = nullptr);
};

/// The table of mappings: rows stacked in a scroll area, one section.
class MIDILearnTable : public QScrollArea {
public:
    explicit MIDILearnTable(QWidget* parent = nullptr);

    /// Replaces the rows (the table owns them) with their heights.
    void setRows(std::vector<QWidget*> rows, std::vector<int> heights);
    int rowCount() const { return static_cast<int>(rows_.size()); }
    QWidget* row(int index) const;
    int rowHeight(int index) const;
    std::optional<int> selectedRow() const { return selected_; }
    /// Selects the row (deselecting the others) and centres it.
    void selectRow(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutRows();

    QWidget* content_ = nullptr;
    std::vector<QWidget*> rows_;
    std::vector<int> heights_;
    std::optional<int> selected_;
};

/// Lets through only texts whose every character is a decimal digit.
class DigitsOnlyValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};

class MIDILearnController : public platform::Screen,
                            public MIDIDestinationDelegate,
                            public MIDILearnCellDelegate,
                            public LoadMapPopOverDelegate,
                            public SaveMapPopOverDelegate {
public:
    static constexpr const char* loadMapSegue = "SegueToLoadMap";
    static constexpr const char* saveMapSegue = "SegueToSaveMap";
    static constexpr const char* newMapBaseName = "YOUR MIDI MAP";
    static constexpr int mappedRowHeight = 44;
    static constexpr int noDataRowHeight = 140;
    static constexpr int phoneWidthLimit = 812;
    static constexpr double phoneLabelSize = 10;
    static constexpr double phoneTitleSize = 14;
    static inline const QColor kEvenRowBackground = QColor::fromRgbF(17 / 255.0f, 17 / 255.0f, 17 / 255.0f, 0.5f);
    static inline const QColor kOddRowBackground = QColor::fromRgbF(17 / 255.0f, 17 / 255.0f, 17 / 255.0f, 0.29997f);

    explicit MIDILearnController(QWidget* parent = nullptr);
    ~MIDILearnController() override;

    /// The deliverable served; the root screen sets it before the screen loads.
    ScreenVariant screenVariant() const { return screenVariant_; }
    void setScreenVariant(ScreenVariant variant) { screenVariant_ = variant; }

    // Outlets (built with the view).
    MIDILearnTable* midiMapsTableView = nullptr;
    QLineEdit* ccNumberTextField = nullptr;
    QLabel* mapPresetLabel = nullptr;
    ParameterTextButton* paramSelectButton = nullptr;
    QPushButton* midiLearnButton = nullptr;
    QLabel* midiListenerLabel = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* newMapButton = nullptr;
    QPushButton* loadMapButton = nullptr;
    QPushButton* saveMapButton = nullptr;
    QPushButton* clearAllButton = nullptr;
    /// Says that learning by touch needs the standalone app; shown only in the plug-in.
    QLabel* auv3WarningBox = nullptr;

    std::shared_ptr<Conductor> conductor;
    MIDILearnControllerDelegate* delegate = nullptr;
    std::vector<MIDICCDefinition> allMIDIDefinitions;
    std::vector<MIDICCDefinition> mappedMIDIDefinitions;
    std::optional<MIDICCDefinition> currentMIDIParam;
    std::optional<std::uint8_t> currentMIDICC;
    std::string currentMapPresetName;
    bool fromAboutPage = false;
    QPointer<MIDIDestinationController> midiDestinationCache;

    // Actions.
    void doneTapped();
    void MIDILearnTapped();
    void paramSelectTapped();
    void presetLabelTapped();
    void loadMapPresetTapped();
    void saveMapPresetTapped();
    void newPresetTapped();
    void clearAllTapped();
    void addParamMappingTapped();
    /// The number field's return key.
    void textFieldShouldReturn();

    void rebuildMappedDefinitions();
    void updateLabels();
    void reloadMapsTable();
    void validateCCEntry();
    void addParamMapping();
    void newMap();
    void selectMapping(int row);
    void showDestinationPicker();

    /// The whole text as a controller number in the C locale: an optional sign, ASCII digits,
    /// a value that fits 0…255 ("-0" is 0); nothing otherwise.
    static std::optional<std::uint8_t> parseControllerNumber(const QString& text);

    // MIDIDestinationDelegate, MIDILearnCellDelegate, the pop-ups' delegates.
    void didSelectDestination(const MIDICCDefinition& destination) override;
    void closeDestinationChooser() override;
    void clearMIDIControllers(const std::string& identifier) override;
    void didLoadMap(const std::string& name, const std::vector<MIDICCDefinition>& definitions) override;
    void didSaveMap(const std::string& name) override;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget* sender) override;

private:
    void layOut();
    /// The plug-in's layout pass: label and title sizes by the width.
    void compactLayoutPass();
    void presentAlert(const std::string& title, const std::string& message);
    /// The map taken back from the parameters, saved under the current map's name.
    void saveMappedDefinitions();
    ScreenVariant screenVariant_ = ScreenVariant::app;
    std::vector<QLabel*> titles_;
    /// Held by the queued tasks weakly.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
