/*
 * Shows a list of categories beside a grid of the chosen category's presets, and reports picks to
 * the delegate. Choosing a row copies the matching entries of allPresets into currentPresets,
 * which the grid's callbacks read whenever it reloads. Picking a grid item stores selectedPreset
 * and hands it to the delegate. While the view is showing, an observer of preset loads asks the
 * delegate for presets again when the load did not come from the current selection. viewDidLoad
 * must run before the selection and reload methods, because it creates the lists they use.
 */
#include "Kestrix/UI/ViewControllers/Presets/CategoryController.hpp"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include <any>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace preset_category {

/// One category row: its title in the display font, shrunk to fit.
class CategoryRow : public QWidget {
public:
    CategoryRow(const QString& title, bool selected) : selected_(selected) {
        label_ = new QLabel(title, this);
        label_->setFont(platform::uiFont("lcd-hd44780u-a02", preset_rows::isPhone() ? 12 : 13));
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, selected ? QColor(Qt::white) : QColor(238, 238, 238));
        label_->setPalette(palette);
    }
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // An unselected row is translucent, so what lies behind the list shows through; a selected
        // one is opaque.
        painter.fillRect(rect(), selected_ ? QColor::fromRgbF(0.3566f, 0.4489f, 0.5297f) : QColor(91, 114, 135, 115));
    }
    void resizeEvent(QResizeEvent*) override {
        label_->setGeometry(rect().adjusted(10, 0, -6, 0));
        // The font shrinks until the title fits the width.
        QFont font = label_->font();
        const QFontMetricsF metrics(font);
        const double textWidth = metrics.horizontalAdvance(label_->text());
        // A label with no width yet is skipped, since the ratio would drop the font straight to
        // the 4 point floor. Text 200 wide in a label 150 wide turns 13 points into 9.75.
        if (textWidth > label_->width() && label_->width() > 0) {
            font.setPointSizeF(std::max(4.0, font.pointSizeF() * label_->width() / textWidth));
            label_->setFont(font);
        }
    }

private:
    QLabel* label_;
    bool selected_;
};

} // namespace preset_category

using namespace preset_category;

// The position of a title is its category number: didSelectCategory compares the row with
// presetCategory, so row 2, "Bass / Deep", lists presets whose category is 2. Reordering the
// titles would file presets under the wrong names.
const std::array<const char*, 9>& CategoryController::categoryTitles() {
    static const std::array<const char*, 9> titles{"Unidentified", "Arp / Seq",  "Bass / Deep",
                                                   "Epic / Pad",   "Keys / EP",  "Lead / Synth",
                                                   "SFX / Fun",    "Pluck / Bell", "Perc / Drums"};
    return titles;
}

int CategoryController::rowHeight() {
    return platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Pad ? kPadRowHeight : kRowHeight;
}

CategoryController::CategoryController(QWidget* parent) : Screen(parent) {}

CategoryController::~CategoryController() {
    // Covers destruction while the view is still showing, when viewWillDisappear has not removed
    // the observer. Its callback captures this.
    if (presetObserver_) LocalNotificationCenter::shared().center->removeObserver(*presetObserver_);
}

void CategoryController::viewDidLoad() {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(30, 32, 36));
    setPalette(palette);
    containerView = new QWidget(this);
    containerView->setObjectName("containerView");
    // The selector by object name confines the background and rounded corners to this widget; a
    // bare rule would also reach its children.
    containerView->setStyleSheet("#containerView { background: rgb(40, 43, 48); border-radius: 16px; }");
    headerView = new QWidget(containerView);
    headerView->setObjectName("headerView");
    headerView->setStyleSheet("#headerView { background: rgb(52, 56, 62); border-radius: 8px; }");
    auto* title = new QLabel("Categories", headerView);
    title->setObjectName("categoryTitle");
    title->setFont(platform::uiFont("AvenirNext-Regular", 14));
    title->setStyleSheet("color: rgb(220, 224, 228);");
    title->setGeometry(12, 0, 200, 32);
    doneButton = new QPushButton("Done", headerView);
    doneButton->setFont(platform::uiFont("AvenirNext-Regular", 14));
    doneButton->setStyleSheet("QPushButton { color: white; background: rgb(81, 88, 95); border-radius: 5px; "
                              "padding: 4px 12px; }");
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { donePressed(); });

    categoryNames.assign(categoryTitles().begin(), categoryTitles().end());
    categoryTableView = new CellListView(containerView);
    categoryTableView->setObjectName("categoryTableView");
    categoryTableView->setTable(rowHeight());
    categoryTableView->setStyleSheet("QListView { background: transparent; border: 0px; border-radius: 6px; }");
    // The callbacks read the member vectors at the time of the call, so a change to them appears
    // only after the list is reloaded.
    categoryTableView->numberOfItems = [this] { return int(categoryNames.size()); };
    categoryTableView->cellForItem = [this](int row, bool selected) -> std::unique_ptr<QWidget> {
        // A row outside the titles gets an empty widget, so the callback still returns something
        // to show.
        if (row < 0 || std::size_t(row) >= categoryNames.size()) return std::make_unique<QWidget>();
        return std::make_unique<CategoryRow>(QString::fromStdString(categoryNames[std::size_t(row)]), selected);
    };
    categoryTableView->didSelectItem = [this](int row) { didSelectCategory(row); };

    collectionView = new CellListView(containerView);
    collectionView->setObjectName("categoryCollectionView");
    collectionView->setStyleSheet("QListView { background: rgb(34, 36, 40); border-radius: 8px; }");
    collectionView->setGrid([](double width) -> double { return width / kGridDivisor; }, kItemHeight, kLineSpacing);
    collectionView->numberOfItems = [this] { return int(currentPresets.size()); };
    collectionView->cellForItem = [this](int item, bool selected) -> std::unique_ptr<QWidget> {
        auto cell = std::make_unique<PresetPickerCell>();
        if (item >= 0 && std::size_t(item) < currentPresets.size())
            cell->soundLabel->setText(QString::fromStdString(currentPresets[std::size_t(item)].name));
        cell->setSelected(selected);
        return cell;
    };
    collectionView->didSelectItem = [this](int item) { didSelectPreset(item); };
    // Resizes that came before the views existed were ignored by layoutViews, so the first
    // placement is made here.
    layoutViews();
}

void CategoryController::viewWillAppear() {
    categoryTableView->reloadData();
    if (delegate != nullptr) delegate->categoryControllerNeedsPresets();
    // The guard keeps a single registration even if this method runs twice without a
    // viewWillDisappear between.
    if (!presetObserver_) {
        // Loads are announced on the thread that made them (in the plug-in, the host's); the
        // delegate reloads views, so the notice is taken on the UI thread, while this view shows.
        const auto& center = LocalNotificationCenter::shared().center;
        presetObserver_ = center->addObserver(AppNotification::presetLoaded, nullptr,
                                              onUIThread(center, [this](const platform::Notification& n) {
                                                  // A notice can already be on its way to the UI
                                                  // thread when the view disappears; the empty
                                                  // presetObserver_ then makes it do nothing.
                                                  if (presetObserver_) presetLoadedNotification(n);
                                              }));
    }
}

void CategoryController::viewDidAppear() { collectionView->reloadData(); }

void CategoryController::viewWillDisappear() {
    if (presetObserver_) LocalNotificationCenter::shared().center->removeObserver(*presetObserver_);
    // Clearing the handle silences late notices and lets the next viewWillAppear register again.
    presetObserver_.reset();
}

void CategoryController::didSelectCategory(int row) {
    if (row < 0 || std::size_t(row) >= categoryNames.size()) return;
    selectedPresetCategory = row;
    // The list is rebuilt from allPresets, keeping its order, so choosing the same row again picks
    // up presets that changed meanwhile. A category without presets leaves the grid empty.
    currentPresets.clear();
    for (const InstrumentPreset& preset : allPresets)
        if (preset.presetCategory == row) currentPresets.push_back(preset);
    reloadPresets();
}

void CategoryController::selectCategoryRow() {
    // life_ is handed over as a weak pointer, so a waiting task does not prolong its lifetime. The
    // row is read when the task runs, so a category chosen in between is the one selected.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] {
        if (categoryTableView != nullptr && selectedPresetCategory >= 0 &&
            selectedPresetCategory < categoryTableView->count())
            categoryTableView->selectItem(selectedPresetCategory, CellListView::ScrollPosition::middle);
    });
}

void CategoryController::reloadPresets() {
    collectionView->reloadData();
    // Qt item views normally put layout off until later; doing it now gives the new items their
    // positions before the delayed scroll looks for one.
    collectionView->doItemsLayout();
    platform::Scheduler::after(0.1, std::weak_ptr<const void>(life_), [this] { scrollToSelectedPreset(); });
}

void CategoryController::scrollToSelectedPreset() {
    if (!selectedPreset) return;
    // The match is by uid because an index means nothing once currentPresets has been rebuilt for
    // another category. If the selected preset is not in this category, the grid is left as it is.
    for (std::size_t i = 0; i < currentPresets.size(); ++i)
        if (currentPresets[i].uid == selectedPreset->uid) {
            // The view's own count is checked too, since currentPresets may have changed since the
            // view last reloaded.
            if (int(i) < collectionView->count()) collectionView->selectItem(int(i), CellListView::ScrollPosition::middle);
            return;
        }
}

void CategoryController::donePressed() {
    if (delegate != nullptr) delegate->categoryControllerDidFinish();
}

void CategoryController::didSelectPreset(int item) {
    if (item < 0 || std::size_t(item) >= currentPresets.size()) return;
    // This is a copy, so it outlives the clearing of currentPresets. It is stored before the
    // delegate is told, so that a load notice for this preset finds the same uid in
    // presetLoadedNotification and causes no refresh.
    selectedPreset = currentPresets[std::size_t(item)];
    if (delegate != nullptr) delegate->categoryControllerDidSelect(*selectedPreset);
}

void CategoryController::presetLoadedNotification(const platform::Notification& notification) {
    const auto* sender = static_cast<const std::string*>(notification.sender);
    const std::string* uid = conductor ? &conductor->instrument->uid : nullptr;
    // The sender matches when both pointers are null or both strings are equal. Without a
    // conductor uid is null, so only a notice without a sender matches. The cast above is
    // unchecked: a sender that is not null must point to a std::string.
    const bool match = (sender == nullptr && uid == nullptr) || (sender != nullptr && uid != nullptr && *sender == *uid);
    if (!match) {
        // A load from a different sender requests presets without looking at which preset it
        // carried.
        if (delegate != nullptr) delegate->categoryControllerNeedsPresets();
        return;
    }
    const auto it = notification.userInfo.find(AppUserInfoKey::preset);
    if (it == notification.userInfo.end()) return;
    // The pointer form of any_cast gives null for a value of another type instead of throwing, and
    // such a notice is dropped.
    const auto* preset = std::any_cast<InstrumentPreset>(&it->second);
    if (preset == nullptr) return;
    // The grid already shows this preset as chosen, so a refresh would only disturb it.
    if (selectedPreset && selectedPreset->uid == preset->uid) return;
    if (delegate != nullptr) delegate->categoryControllerNeedsPresets();
}

void CategoryController::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    layoutViews();
}

void CategoryController::layoutViews() {
    // A resize can arrive before viewDidLoad has created the views.
    if (containerView == nullptr) return;
    containerView->setGeometry(rect().adjusted(8, 8, -8, -8));
    const int w = containerView->width(), h = containerView->height();
    headerView->setGeometry(8, 6, std::max(0, w - 16), 32);
    doneButton->setGeometry(headerView->width() - 84, 2, 80, 28);
    // The list takes a quarter of the container but at least 120, which applies below a width of
    // 480. For a container 1008 wide the list is 252, and the grid starts at 268 and is 732 wide,
    // leaving a margin of 8 on the right.
    const int tableWidth = std::max(120, w / 4);
    categoryTableView->setGeometry(8, 44, tableWidth, std::max(0, h - 52));
    collectionView->setGeometry(16 + tableWidth, 44, std::max(0, w - tableWidth - 24), std::max(0, h - 52));
}
