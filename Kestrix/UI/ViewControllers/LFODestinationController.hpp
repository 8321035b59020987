#pragma once
// The LFO destination chooser: a child screen that covers the LFO or advanced panel. On the left a
// table of the six destination slots, on the right a grid of what the slot may modulate (sorted by
// name, each title marked with the LFOs that modulate it), narrowed by a search field. A tap on an
// item hands the parameter and the slot to the delegate, which stores it; "DONE" asks the
// delegate to remove the chooser. The chooser itself writes no parameter.
//
// Main thread only. The row selection and the highlight are main-queue tasks that hold the
// chooser weakly (the highlight 0.1 s after each reload, once the grid is laid out).

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Kestrix/Audio/BaseParameter.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/Screen.hpp"

class Conductor;
class PresetPickerCell;

/// Implemented by the panels that show the chooser.
class LFODestinationDelegate {
public:
    virtual ~LFODestinationDelegate() = default;
    /// `destination` was chosen for slot `selectedLFO` (0…5).
    virtual void didSelectDestination(BaseParameter destination, int selectedLFO) = 0;
    /// The user pressed "DONE".
    virtual void didFinishSelectingDestination() = 0;
};

/// The grid of destinations: one section of `PresetPickerCell`s laid out in rows, each item
/// `width / itemWidthDivisor` wide and `itemHeight` high, rows `minimumLineSpacing` apart.
class LFODestinationGrid : public QScrollArea {
public:
    static constexpr double itemWidthDivisor = 3.15;
    static constexpr double itemHeight = 42;
    static constexpr double minimumLineSpacing = 10;
    static constexpr double minimumInteritemSpacing = 10;
    static constexpr const char* cellReuseIdentifier = "collectionViewCell";

    explicit LFODestinationGrid(QWidget* parent = nullptr);

    std::function<int()> numberOfItems = [] { return 0; };
    std::function<void(PresetPickerCell&, int)> configureCell = [](PresetPickerCell&, int) {};
    std::function<void(int)> didSelectItem = [](int) {};

    /// Rebuilds the cells from the data source (the selection is cleared).
    void reloadData();
    /// Lays the cells out at the current width.
    void layoutIfNeeded();
    int itemCount() const { return static_cast<int>(cells_.size()); }
    PresetPickerCell* cell(int item) const;
    QSizeF itemSize() const;
    /// The item's frame in the grid's content.
    QRectF itemFrame(int item) const;
    std::optional<int> selectedItem() const { return selected_; }
    /// Selects the item (the others are deselected) without reporting it.
    void selectItem(int item);
    /// Scrolls so that the item is centred vertically (as far as the content allows).
    void scrollToItem(int item);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* content_ = nullptr;
    std::vector<PresetPickerCell*> cells_;
    std::optional<int> selected_;
};

/// The table of the six destination slots.
class LFOSlotTable : public QWidget {
public:
    static inline const QColor kBorderColour = QColor::fromRgbF(0.3581f, 0.3833f, 0.4136f);
    static inline const QColor kSeparatorColour = QColor(17, 17, 17);
    static inline const QColor kCellBackground = QColor(40, 40, 40);
    static inline const QColor kSelectedBackground = QColor::fromRgbF(0.2643f, 0.3372f, 0.4085f, 0.5f);
    static inline const QColor kText = QColor(238, 238, 238);
    static inline const QColor kSelectedText = QColor(255, 255, 255);

    explicit LFOSlotTable(QWidget* parent = nullptr);

    std::function<void(int)> didSelectRow = [](int) {};

    /// Rows from the names; 48 points high on a tablet, 36 otherwise.
    void reloadData(const std::vector<std::string>& names);
    int rowCount() const { return static_cast<int>(rows_.size()); }
    double rowHeight() const;
    QLabel* rowLabel(int row) const;
    std::optional<int> selectedRow() const { return selected_; }
    /// Selects the row without reporting it.
    void selectRow(int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOutRows();
    void fitRowFonts();

    std::vector<QLabel*> rows_;
    std::optional<int> selected_;
};

class LFODestinationController : public platform::Screen {
public:
    static constexpr const char* layoutName = "LFODestination";
    static constexpr const char* cellReuseIdentifier = "Category";
    static constexpr double highlightDelay = 0.1;

    explicit LFODestinationController(QWidget* parent = nullptr);
    ~LFODestinationController() override;

    // Outlets (built with the view).
    LFODestinationGrid* LFODestinationCollectionView = nullptr;
    QWidget* containerView = nullptr;
    QWidget* headerView = nullptr;
    LFOSlotTable* LFOsTableView = nullptr;
    /// Scrolls the table where the chooser is lower than its six rows.
    QScrollArea* slotScrollArea = nullptr;
    QLabel* titleLFODestination = nullptr;
    QWidget* searchContainer = nullptr;
    QWidget* searchBarContainer = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* doneSearchingButton = nullptr;

    /// The search bar: a field and its cancel button, made with the controller.
    QWidget* searchBar = nullptr;
    QLineEdit* searchField = nullptr;
    QPushButton* searchCancelButton = nullptr;

    bool isSearchMode = false;
    LFODestinationDelegate* delegate = nullptr;
    std::shared_ptr<Conductor> conductor;
    int selectedLFO = 0;
    std::vector<std::string> LFONames;
    std::vector<BaseParameter> allDestinations;
    std::vector<BaseParameter> availableDestinations;
    BaseParameter selectedDestination = BaseParameter::empty;

    // Actions.
    void donePressed();
    void searchPressed();
    void doneSearchingTapped();
    void searchBarTextDidChange(const QString& text);
    void searchBarSearchButtonClicked();
    void searchBarCancelButtonClicked();
    /// "PresetLoaded" for this instrument (the object's uid text): refreshSelection().
    void presetLoadedNotification(const platform::Notification& notification);

    void setUpSearchBar();
    void selectLFORow();
    void refreshSelection();
    void rebuildAvailableDestinations();
    void reloadDestinations();
    void highlightSelectedDestination();
    /// The display name, followed by " (LFO1)", " (LFO2)", " (LFO3)" for each LFO that has it
    /// as a destination ("---" never).
    QString destinationTitle(BaseParameter destination) const;
    void filterDestinations(const QString& text);
    void closeSearch(bool dismissing);

    /// The title text for the current slot.
    QString slotTitle() const;

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layOut();
    void removeObservers();

    platform::ObserverToken presetLoadedToken_;
};

/// The choosers' search bar: a white-on-black field with its cancel button in a black bar pinned
/// to the container's four edges. The callers connect the field and the button.
void layOutChooserSearchBar(QWidget& container, QWidget& bar, QLineEdit& field, QPushButton& cancel);
