#pragma once
// The pad destination chooser: a child screen that covers the pad panel with a grid of the
// thirteen pad destinations, a search field and the running character. Every choice goes to the
// delegate at once; the chooser stays until Done, when the delegate removes it.

#include <QColor>
#include <QImage>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "Kestrix/Audio/InstrumentValueTypes.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Platform/UI/Screen.hpp"

class PadPickerCell;
class PresetUIButton;
class QLabel;
class QLineEdit;
class QTimer;

/// The pad panel's side of the chooser.
class PadDestinationDelegate {
public:
    virtual ~PadDestinationDelegate() = default;
    virtual void didSelectPadType(PadType type, int pad) = 0;
    virtual void closePadDestination() = 0;
};

namespace paddestination {

/// Sorted by display name in plain character order (upper case before lower case; stable).
std::vector<PadType> inDisplayOrder(std::vector<PadType> types);
/// Sorted by lower-cased display name (stable).
std::vector<PadType> inSearchOrder(std::vector<PadType> types);
/// The types whose lower-cased display name contains the lower-cased `text`, in search order;
/// every type for an empty text.
std::vector<PadType> matching(const QString& text);
/// "FILTER", with " (pad 1)" when it is pad 1's type, then " (pad 2)" when the text so far is
/// pad 2's upper-cased name.
QString cellHeader(PadType type, PadType pad1Type, PadType pad2Type);
/// "x: FM PITCH, y: FM TIME".
QString cellSubText(PadType type);

} // namespace paddestination

/// A plain view with a rounded fill (the chooser's frame and header bar).
class RoundedView : public QWidget {
public:
    explicit RoundedView(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor backgroundColour{0x1c, 0x1c, 0x1e};
    double cornerRadius = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A grid of two columns of `PadPickerCell`s, each width/2.05 by 64 points, rows 10 apart.
class PadDestinationGrid : public QScrollArea {
public:
    static constexpr double kItemHeight = 64;
    static constexpr double kLineSpacing = 10;

    explicit PadDestinationGrid(QWidget* parent = nullptr);

    std::function<int()> numberOfItems = [] { return 0; };
    std::function<void(PadPickerCell&, int row)> configureCell = [](PadPickerCell&, int) {};
    std::function<void(int row)> didSelectItem = [](int) {};

    QSizeF itemSize() const;
    /// Asks for the items again and clears the selection.
    void reloadData();
    /// Places the cells for the current width at once.
    void layoutIfNeeded();
    int itemCount() const { return static_cast<int>(cells_.size()); }
    /// Null outside 0…itemCount − 1.
    PadPickerCell* cellForItem(int row) const;
    /// The cell's frame in the grid's content.
    QRectF itemFrame(int row) const;
    std::optional<int> selectedItem() const { return selected_; }
    /// Selects the item and scrolls it to the vertical centre (animated when asked); nothing for
    /// a row outside the grid.
    void selectItem(int row, bool animated);
    /// The content's vertical offset.
    int contentOffset() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scrollToCentre(int row, bool animated);

    QWidget* content_;
    std::vector<PadPickerCell*> cells_;
    std::optional<int> selected_;
    PadPickerCell* pressed_ = nullptr;
};

/// The search field with its Cancel button; return is the search button.
class PadSearchBar : public QWidget {
public:
    explicit PadSearchBar(QWidget* parent = nullptr);

    QLineEdit* searchField = nullptr;
    PresetUIButton* cancelButton = nullptr;
    std::function<void(const QString&)> textDidChange = [](const QString&) {};
    std::function<void()> searchButtonClicked = [] {};
    std::function<void()> cancelButtonClicked = [] {};

    QString text() const;
};

class PadDestinationController : public platform::Screen {
public:
    static constexpr const char* kWalkPrefix = "foxWalk_";
    static constexpr int kWalkFrames = 15;
    static constexpr double kWalkDuration = 1.0;
    static constexpr const char* kRunPrefix = "foxRun_";
    static constexpr int kRunFrames = 8;
    static constexpr double kRunDuration = 0.4;
    static constexpr double kRunTime = 0.3;
    static constexpr double kScrollDelay = 0.1;

    explicit PadDestinationController(QWidget* parent = nullptr);

    PadDestinationGrid* collectionView = nullptr;
    RoundedView* containerView = nullptr;
    RoundedView* headerView = nullptr;
    QLabel* headerLabel = nullptr;
    PresetUIButton* doneButton = nullptr;
    PresetUIButton* searchButton = nullptr;
    AnimatedImageView* walkImage = nullptr;
    AnimatedImageView* runImage = nullptr;
    QWidget* searchContainer = nullptr;
    QWidget* searchBarContainer = nullptr;
    PresetUIButton* doneSearchingButton = nullptr;
    PadSearchBar* searchBar = nullptr;

    /// Not owned; the pad panel, which holds the chooser as its child.
    PadDestinationDelegate* delegate = nullptr;
    PadType selectedPadType = PadType::filter;
    const std::vector<PadType> allPadTypes;
    std::vector<PadType> currentPadTypes;
    int padNumber = 1;
    PadType pad1Type = PadType::lfo2;
    PadType pad2Type = PadType::filter;

    void donePressed();
    void searchPressed();
    void doneSearchingTapped();
    /// The grid's selection of row `row` (a tap on its cell).
    void didSelectItem(int row);

    // The search bar's events.
    void searchTextDidChange(const QString& text);
    void searchButtonClicked();
    void cancelButtonClicked();

    /// The grid reloaded and laid out; 0.1 s later the selected type scrolled to and selected.
    void reloadAndScrollToSelection();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void setupSearchBar();
    void setupAnimations();
    void filter(const QString& text);
};
