#pragma once
// The preset browser: the collection list (the store's "All", "Alphabetical" and "Favorites",
// then every bank by MIDI bank number) and the presets of the visible collection; it loads presets
// into the conductor (a click, previous, next, random), follows every "PresetLoaded" of its
// instrument with its highlighted rows and the description, shows a walking or running character
// as a level meter, shares a preset or a bank as a file, and lays the category and search views
// over itself.
//
// The current preset is always the conductor's; presets are matched by uid, banks by uuid,
// collections by name. Every operation rebuilds the lists from the store when it runs; the tables
// keep a snapshot of the visible collection (and an index of the pool by uid) from their last
// reload.
//
// The segues "SegueToEdit", "SegueToBankEdit" and "SegueToSave" are performed here; whoever
// registers them prepares them through `prepareSegue`. The editing actions hang on `setupCallbacks`.
//
// Threads: main thread only. The "PresetLoaded" handler runs on the posting thread (the conductor
// posts on the main queue); deferred work and the level timer hold the browser weakly.

#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Kestrix/UI/ViewControllers/ControlPanel.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CategoryController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"
#include "Kestrix/UI/ViewControllers/Presets/SearchViewController.hpp"

class AnimatedImageView;
class CellListView;
class ImageView;
class PresetBank;
class PresetCollection;
class PresetsManager;
class QTextEdit;
class SynthUIButton;

namespace platform {
class Timer;
}

class PresetsController : public ControlPanel,
                          public PresetCellDelegate,
                          public PresetCollectionCellDelegate,
                          public CategoryControllerDelegate,
                          public SearchControllerDelegate {
public:
    /// Views at most this wide get margins of 4 (`compactWidth`); a phone exactly `smallWidth`
    /// wide gets the smaller fonts.
    static constexpr double kCompactWidth = 736;
    static constexpr double kSmallWidth = 667;
    static constexpr double kCompactMargin = 4;
    /// The margins of the main area in the layout.
    static constexpr double kLayoutMargin = 12;
    static constexpr double kMeterInterval = 1.0 / 12.0;
    static constexpr double kReorderDisabledAlpha = 0.333;
    static constexpr const char* kSegueToSave = "SegueToSave";
    static constexpr const char* kSegueToEdit = "SegueToEdit";
    static constexpr const char* kSegueToBankEdit = "SegueToBankEdit";
    /// The application's foreground and background notices (process-wide centre).
    static constexpr const char* kWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
    static constexpr const char* kDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";

    /// Draws an index below `count` (count > 0), uniformly.
    using RandomIndex = std::function<std::size_t(std::size_t count)>;
    static std::size_t systemRandomIndex(std::size_t count);

    explicit PresetsController(QWidget* parent = nullptr);
    ~PresetsController() override;

    // Views (made when the view loads).
    CellListView* presetsTableView = nullptr;
    CellListView* banksTableView = nullptr;
    SynthUIButton* importButton = nullptr;
    SynthUIButton* reorderButton = nullptr;
    PresetUIButton* doneEditingButton = nullptr;
    PresetUIButton* cancelEditingButton = nullptr;
    PresetUIButton* newPresetButton = nullptr;
    PresetUIButton* newBankButton = nullptr;
    PresetUIButton* categoryButton = nullptr;
    PresetUIButton* searchButton = nullptr;
    QTextEdit* presetDescriptionField = nullptr;
    AnimatedImageView* runImage = nullptr;
    AnimatedImageView* walkImage = nullptr;
    ImageView* stopImage = nullptr;
    /// The main area's left and right margins, and the ones of the layout kept at load.
    double mainLeftConstraint = kLayoutMargin;
    double mainRightConstraint = kLayoutMargin;
    double prevMainLeftConstraint = 4.0;
    double prevMainRightConstraint = 4.0;

    // State.
    std::shared_ptr<PresetsManager> presetsList;
    std::optional<std::string> visibleCollectionName;
    std::optional<std::string> visibleBankID;
    std::vector<InstrumentPreset> randomPresetHistory;
    QPointer<CategoryController> categoryControllerCache;
    QPointer<SearchViewController> searchControllerCache;
    RandomIndex randomIndex = systemRandomIndex;
    /// The level the meter reads (tests); unset: the instrument's amplitude tracker.
    std::function<double()> amplitudeSource;
    /// Prepares a segue's destination (registered by the editing screens).
    std::function<void(const std::string& identifier, platform::Screen& destination)> prepareSegue;
    /// The duplicate request of the selected preset row (the editing screens' action).
    std::function<void()> onDuplicateCurrentPreset;

    // Lists, rebuilt from the store at each call.
    /// The banks other than the favourites bank, by MIDI bank number.
    std::vector<PresetBank> sortedBanks() const;
    /// The three fixed collections, then the sorted banks.
    std::vector<std::shared_ptr<const PresetCollection>> collectionList() const;
    std::shared_ptr<const PresetCollection> visibleCollection() const;
    std::vector<std::string> bankNames() const;

    // Selection.
    void select(const PresetCollection& collection);
    PresetBank selectBankToShow();
    void selectVisibleCollectionRow();
    void selectCurrentPresetRow();
    void updateReorderButton();
    void updateDescription(const std::optional<InstrumentPreset>& preset);
    /// Reloads a table from the store (the preset table also re-indexes the pool).
    void reloadBanksTable();
    void reloadPresetsTable();

    // Loading.
    void loadPreset(std::int64_t index);
    void nextPreset();
    void previousPreset();
    void loadRandomPreset();
    std::optional<InstrumentPreset> randomPreset();
    /// A row click.
    void didSelectCollectionRow(int row);
    void didSelectPresetRow(int row);

    // Rows (the tables' data source).
    static int rowHeight();
    std::unique_ptr<PresetCollectionCell> collectionCell(int row);
    std::unique_ptr<PresetCell> presetCell(int row);

    // Sharing, level meter, notifications.
    void share(const std::string& path, std::function<void(const std::string&)> completion);
    void startVUMeterTimer();
    void stopVUMeterTimer();
    void updateLevelMeter();
    bool isLevelMeterRunning() const;
    void presetLoadedNotification(const platform::Notification& notification) override;

    // Children.
    CategoryController* categoryController();
    SearchViewController* searchController();
    void showCategoryController();
    void showSearchController();
    void refreshCategoryPresets();
    void loadChosenPreset(const InstrumentPreset& preset);
    void removeChildBrowser(platform::Screen* child);

    // Row requests.
    void shareBank() override;
    void editBank(PresetCollectionCell& cell) override;
    void editCurrentPreset() override;
    void shareCurrentPreset() override;
    void duplicateCurrentPreset() override;
    void toggleFavoriteCurrentPreset() override;

    // Children's answers.
    void categoryControllerDidSelect(const InstrumentPreset& preset) override;
    void categoryControllerDidFinish() override;
    void categoryControllerNeedsPresets() override;
    void searchControllerDidSelect(const InstrumentPreset& preset) override;
    void searchControllerDidFinish() override;

    /// Wires the buttons' callbacks (once, at load).
    void setupCallbacks();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget* sender) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// Where a preset of the pool lives: its home bank's number and its index there.
    struct PoolEntry {
        std::size_t pool;
        std::optional<std::uint8_t> bankNumber;
        std::size_t indexInBank;
    };
    void buildViews();
    void layoutViews();
    void indexPool();
    /// Selects the row of the table on the main queue; no row scrolls the preset list to the top.
    void highlightRow(CellListView* table, std::optional<int> row, bool phoneScrollsToTop);
    /// The appearance step: the bank of the current preset shown, or its rows re-highlighted.
    void showBankOfCurrentPreset();
    void showLoadingArrows();
    void addChild(platform::Screen* child);
    /// The first sorted bank holding the uid.
    std::optional<PresetBank> homeBank(const std::string& uid) const;
    std::optional<std::string> currentUID() const;

    std::shared_ptr<platform::Timer> animationTimer_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    /// The table snapshot: the collection list and the visible collection at the last reload,
    /// the pool with its index by uid, and the favourites' uids.
    std::vector<std::shared_ptr<const PresetCollection>> shownCollections_;
    std::shared_ptr<const PresetCollection> shownCollection_;
    std::vector<InstrumentPreset> pool_;
    std::unordered_map<std::string, PoolEntry> poolIndex_;
    std::unordered_set<std::string> favoriteUIDs_;
    bool shownCollectionIsBank_ = false;
    bool foregroundObserved_ = false;
};
