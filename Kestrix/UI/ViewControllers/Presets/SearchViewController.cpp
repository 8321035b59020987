/*
 * Filters a given list of presets by typed text and shows the matches as a grid of cells, handing
 * a chosen one to the delegate. Each appearance trims the names, builds a lower-cased index beside
 * `presets` and starts with the full list. Every text change then walks that index in name order,
 * refills `filteredPresets` and reloads the grid, whose callbacks read `filteredPresets` by
 * position. `presets` must therefore be filled before the view appears, and the grid reloaded
 * after any change to `filteredPresets`.
 */
#include "Kestrix/UI/ViewControllers/Presets/SearchViewController.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>

#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetCells.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"

#include <QLabel>

namespace preset_search {

/// White space and line breaks cut from both ends.
std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

/// The grid's cell of a preset.
std::unique_ptr<QWidget> pickerCell(const InstrumentPreset* preset, bool selected) {
    // A null preset still yields a cell, just without a name set on it, so the grid gets a widget
    // for any item it asks about.
    auto cell = std::make_unique<PresetPickerCell>();
    if (preset != nullptr) cell->soundLabel->setText(QString::fromStdString(preset->name));
    cell->setSelected(selected);
    return cell;
}

} // namespace preset_search

using namespace preset_search;

SearchViewController::SearchViewController(QWidget* parent) : Screen(parent) {}

SearchViewController::~SearchViewController() = default;

void SearchViewController::viewDidLoad() {
    // A plain child widget paints no background of its own; without this fill the screen beneath
    // would show through around the pop-up.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(30, 32, 36));
    setPalette(palette);
    popUpView = new QWidget(this);
    popUpView->setObjectName("popUpView");
    // The `#popUpView` selector keeps the border rule to this one widget; an unqualified rule
    // would be inherited by the field, button and grid inside it.
    popUpView->setStyleSheet("#popUpView { border: 0px solid rgb(34, 34, 34); border-radius: 0px; }");
    searchContainer = new QWidget(popUpView);
    searchBar = new SearchBar(searchContainer);
    searchBar->cancelButton->hide();
    searchBar->searchField->setPlaceholderText("Search");
    searchBar->searchField->setFont(platform::uiFont("AvenirNext-Regular", 16));
    searchBar->searchField->setStyleSheet(
        "QLineEdit { color: white; background: rgb(20, 20, 20); border: 1px solid rgb(60, 60, 60); "
        "border-radius: 6px; padding: 2px 6px; }");
    QPalette field = searchBar->searchField->palette();
    field.setColor(QPalette::PlaceholderText, QColor(187, 187, 187));
    searchBar->searchField->setPalette(field);
    searchBar->textDidChange = [this](const QString& text) { searchTextDidChange(text); };
    searchBar->cancelButtonClicked = [this] { searchBarCancelButtonClicked(); };
    doneButton = new QPushButton("Done", popUpView);
    doneButton->setFont(platform::uiFont("AvenirNext-Regular", 14));
    doneButton->setStyleSheet("QPushButton { color: white; background: rgb(81, 88, 95); border-radius: 5px; "
                              "padding: 4px 12px; }");
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { donePressed(); });
    collectionView = new CellListView(popUpView);
    collectionView->setObjectName("searchCollectionView");
    // The grid asks for a cell width from its own width. At 840 and the divisor 4.2 a cell is 200
    // wide, so four take 800 and 40 remain for the gaps.
    collectionView->setGrid(
        [](double width) -> double { return width / (preset_rows::isPhone() ? kPhoneGridDivisor : kGridDivisor); }, kItemHeight,
        kLineSpacing);
    collectionView->numberOfItems = [this] { return int(filteredPresets.size()); };
    collectionView->cellForItem = [this](int item, bool selected) {
        // The item is checked against the current matches before it is used as an index. The
        // pointer passed on refers into `filteredPresets` and is used just while the cell is being
        // made.
        const bool inside = item >= 0 && std::size_t(item) < filteredPresets.size();
        return pickerCell(inside ? &filteredPresets[std::size_t(item)] : nullptr, selected);
    };
    collectionView->didSelectItem = [this](int item) { didSelectPreset(item); };
    layoutViews();
}

// Trimming comes before indexing because the index holds copies of the names, and the size test in
// `searchTextDidChange` would not notice changed text. The index is also ready before the field is
// cleared, so a text change reported by that clearing would meet current data.
void SearchViewController::viewWillAppear() {
    for (InstrumentPreset& preset : presets) preset.name = trimmed(preset.name);
    indexPresets();
    filteredPresets = presets;
    if (searchBar != nullptr) searchBar->searchField->clear();
    collectionView->reloadData();
}

// Fills three vectors that run parallel to `presets`: position i in the lower-cased names and
// descriptions belongs to `presets[i]`, while `nameOrder_` stores such positions. Reordering
// `presets` without calling this again would pair texts with the wrong presets.
void SearchViewController::indexPresets() {
    lowerNames_.clear();
    lowerInfos_.clear();
    for (const InstrumentPreset& preset : presets) {
        lowerNames_.push_back(kx::unicodeLowercased(preset.name));
        lowerInfos_.push_back(kx::unicodeLowercased(preset.infoText));
    }
    // The presets stay where they are and their positions are sorted instead. "Pad", "bass", "Arp"
    // become "pad", "bass", "arp", which gives the order 2, 1, 0.
    nameOrder_.resize(presets.size());
    for (std::size_t i = 0; i < nameOrder_.size(); ++i) nameOrder_[i] = i;
    // The order sortByName gives: stable, by the lower-cased name.
    std::stable_sort(nameOrder_.begin(), nameOrder_.end(),
                     [this](std::size_t a, std::size_t b) { return lowerNames_[a] < lowerNames_[b]; });
}

void SearchViewController::searchTextDidChange(const QString& text) {
    // This catches a list whose length changed since the last indexing. A replacement of equal
    // length is picked up at the next appearance.
    if (lowerNames_.size() != presets.size()) indexPresets();
    // Query and index go through the same lower-casing, so a plain substring search ignores case.
    // Blanks in the query are kept and have to match too.
    const std::string query = kx::unicodeLowercased(text.toStdString());
    filteredPresets.clear();
    // Walked in name order, the matches come out sorted by name.
    for (const std::size_t i : nameOrder_) {
        if (query.empty() || lowerNames_[i].find(query) != std::string::npos ||
            lowerInfos_[i].find(query) != std::string::npos)
            filteredPresets.push_back(presets[i]);
    }
    collectionView->reloadData();
}

void SearchViewController::searchBarCancelButtonClicked() {
    if (delegate != nullptr) delegate->searchControllerDidFinish();
}

void SearchViewController::donePressed() {
    if (delegate != nullptr) delegate->searchControllerDidFinish();
}

void SearchViewController::didSelectPreset(int item) {
    // The item comes from the view and may be out of range, in which case nothing is reported. The
    // delegate receives a reference into `filteredPresets`, valid until that list is next
    // refilled.
    if (item < 0 || std::size_t(item) >= filteredPresets.size()) return;
    if (delegate != nullptr) delegate->searchControllerDidSelect(filteredPresets[std::size_t(item)]);
}

void SearchViewController::resizeEvent(QResizeEvent* event) {
    Screen::resizeEvent(event);
    layoutViews();
}

void SearchViewController::layoutViews() {
    // A resize can arrive before the view has loaded, when there is nothing to place;
    // `viewDidLoad` ends with its own layout call to make up for it.
    if (popUpView == nullptr) return;
    popUpView->setGeometry(rect().adjusted(8, 8, -8, -8));
    const int w = popUpView->width();
    doneButton->setGeometry(w - 90, 4, 86, 32);
    // At a view width of 400 the pop-up is 384 wide: the search field spans 4 to 288 and the
    // button 294 to 380. The lower bound of 0 keeps very small views from producing negative
    // sizes.
    searchContainer->setGeometry(4, 4, std::max(0, w - 100), 32);
    searchBar->setGeometry(searchContainer->rect());
    collectionView->setGeometry(4, 44, std::max(0, w - 8), std::max(0, popUpView->height() - 48));
}
