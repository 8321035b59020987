#pragma once
// The preset browser's category view: the nine preset categories in a table and the chosen
// category's presets as a grid of picker cells, in the browser's name order. It loads nothing
// itself: a chosen preset goes to its delegate (the browser), which also refills its lists.
//
// Threads: main thread only; "PresetLoaded" comes on the main queue.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/UI/Screen.hpp"

class CellListView;
class Conductor;
class QPushButton;
class QTableWidget;

class CategoryControllerDelegate {
public:
    virtual ~CategoryControllerDelegate() = default;
    virtual void categoryControllerDidSelect(const InstrumentPreset& preset) = 0;
    virtual void categoryControllerDidFinish() = 0;
    virtual void categoryControllerNeedsPresets() = 0;
};

class CategoryController : public platform::Screen {
public:
    /// The category titles; a preset's `presetCategory` is the row.
    static const std::array<const char*, 9>& categoryTitles();
    static constexpr const char* kCellReuseIdentifier = "CategoryCell";
    static constexpr int kPadRowHeight = 38;
    static constexpr int kRowHeight = 28;
    static constexpr double kGridDivisor = 3.15;
    static constexpr int kItemHeight = 42;
    static constexpr int kLineSpacing = 10;

    explicit CategoryController(QWidget* parent = nullptr);
    ~CategoryController() override;

    CellListView* collectionView = nullptr;
    QWidget* containerView = nullptr;
    QWidget* headerView = nullptr;
    CellListView* categoryTableView = nullptr;
    QPushButton* doneButton = nullptr;

    std::optional<InstrumentPreset> selectedPreset;
    CategoryControllerDelegate* delegate = nullptr;
    std::vector<InstrumentPreset> allPresets;
    std::vector<InstrumentPreset> currentPresets;
    int selectedPresetCategory = 0;
    std::vector<std::string> categoryNames;
    std::shared_ptr<Conductor> conductor;

    static int rowHeight();
    void selectCategoryRow();
    void reloadPresets();
    void scrollToSelectedPreset();
    void donePressed();
    /// A category row chosen (a click).
    void didSelectCategory(int row);
    /// A grid item chosen (a click).
    void didSelectPreset(int item);
    void presetLoadedNotification(const platform::Notification& notification);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutViews();
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::optional<platform::ObserverToken> presetObserver_;
};
