#pragma once
// The oscillator sound browser: the sound packs in a table, the chosen pack's sounds in a grid,
// a search over every sound, a dice that draws a random sound and a small running character.
// It changes no sound itself: each choice goes to its delegate (the sampler-layer panel), which
// shows it as a child screen over the panel and removes it again.

#include <QAbstractButton>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/SFZDefinition.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Platform/UI/Screen.hpp"

class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;
class TipBubbleView;

class PCMControllerDelegate {
public:
    virtual ~PCMControllerDelegate() = default;
    /// The sound chosen for `layer` (1 or 2).
    virtual void didSelectSound(int layer, const SFZDefinition& sound) = 0;
    /// The browser asks to be closed.
    virtual void hidePCMController() = 0;
};

/// The dice: a die face that can be spun.
class DiceButton : public QAbstractButton {
public:
    explicit DiceButton(QWidget* parent = nullptr);
    /// Turns of the face, in radians.
    double rotation() const { return rotation_; }
    void setRotation(double radians);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double rotation_ = 0;
};

/// The search field with its cancel button. `textDidChange` runs on every edit by the player,
/// `searchButtonClicked` on the Return key, `cancelButtonClicked` on the cancel button.
class SearchBar : public QWidget {
public:
    explicit SearchBar(QWidget* parent = nullptr);

    QLineEdit* searchField = nullptr;
    QPushButton* cancelButton = nullptr;

    QString text() const;
    std::function<void(const QString&)> textDidChange = [](const QString&) {};
    std::function<void()> searchButtonClicked = [] {};
    std::function<void()> cancelButtonClicked = [] {};
};

class PCMController : public platform::Screen {
public:
    /// The pack codes in table order.
    static const std::vector<std::string>& packCodes();
    /// The card of the oscillator and noise wave sets, which are no layer sounds.
    static constexpr const char* kOscillatorCard = "OSC";
    static constexpr const char* kTipText = "Tap this for creative fun";

    /// Draws an index below `count` (count > 0), uniformly.
    using RandomIndex = std::function<std::size_t(std::size_t count)>;
    static std::size_t systemRandomIndex(std::size_t count);

    explicit PCMController(QWidget* parent = nullptr);
    ~PCMController() override;

    // Views (made in viewDidLoad).
    QListWidget* collectionView = nullptr;
    QListWidget* soundBankTableView = nullptr;
    QWidget* containerView = nullptr;
    QWidget* headerView = nullptr;
    AnimatedImageView* walkImage = nullptr;
    AnimatedImageView* runImage = nullptr;
    ImageView* stopImage = nullptr;
    DiceButton* diceButton = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* doneSearchingButton = nullptr;
    QWidget* searchContainer = nullptr;
    QWidget* searchBarContainer = nullptr;
    SearchBar* searchBar = nullptr;

    // Inputs and state.
    PCMControllerDelegate* delegate = nullptr;
    int layer = 1;
    std::optional<SFZDefinition> selectedSFZ;
    std::vector<SFZDefinition> allSFZs;
    std::vector<SFZDefinition> currentSFZs;
    int soundPackIndex = 0;
    std::vector<std::string> soundPackNames;
    std::vector<SFZDefinition> randomPCMHistory;
    bool isSearchMode = false;
    bool didShowTips = false;
    bool isHeroAnimation = true;
    RandomIndex randomIndex = systemRandomIndex;

    // Actions.
    void donePressed();
    void randomTapped();
    void searchPressed();
    void doneSearchingTapped();
    void searchBarTextDidChange(const QString& text);
    void searchBarSearchButtonClicked();
    void searchBarCancelButtonClicked();

    // Operations.
    void filterSoundsByPack();
    void selectPackOfSelectedSound();
    void selectPackRow();
    void reloadSounds();
    void scrollToSelectedSound();
    void searchSounds(const QString& text);
    std::optional<SFZDefinition> randomSound();
    void chooseRandomSound();
    void selectSound(int item);
    void selectPack(int row);
    void endSearch();
    void cancelSearch();

    /// The item size of the sound grid and the pack table's row height.
    QSize itemSize() const;
    static int packRowHeight();
    /// The first-use tip while it is up.
    TipBubbleView* tipView() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setUpSearchBar();
    void showTips();
    void spinDiceButton();
    void runCharacter(double seconds);
    void syncCellSelection();
    void layOutGrid();
    void fillGrid();

    QPointer<TipBubbleView> tip_;
};

/// Sorts sounds in place by their lower-cased names, stably (equal names keep their order).
void sortSoundsByLowercasedName(std::vector<SFZDefinition>& sounds);
