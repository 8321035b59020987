/*
 * Shows the parameters a MIDI control can be assigned to in a searchable grid and hands the tapped
 * one to the delegate. The owner supplies allDestinations; each refresh or search rebuilds
 * availableDestinations from it without the excluded entries, sorted by name. The grid's callbacks
 * read availableDestinations by item number, so every change of that list must be followed by
 * reloadAndReselect(). That rebuilds the cells, which clears the highlight, and a delayed task
 * then finds the selected parameter again and highlights it. The delegate also closes the chooser.
 */
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDIDestinationController.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>
#include <cstring>
#include <string>

#include "Kestrix/Audio/InstrumentParameter.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Kestrix/UI/ViewControllers/LFODestinationController.hpp"
#include "Kestrix/UI/ViewControllers/MIDILearn/MIDILearnShared.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetPickerCell.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace midi_destination {

/// Ascending by lower-cased display name, compared in code-point order; equal names keep their order.
void sortByLowercasedName(std::vector<MIDICCDefinition>& list) {
    // The lower-cased keys are made once per entry rather than at each comparison. Strings compare
    // as unsigned bytes, which for UTF-8 is code-point order, so "alpha" comes before "Zeta".
    std::vector<std::pair<std::string, MIDICCDefinition>> keyed;
    keyed.reserve(list.size());
    for (MIDICCDefinition& definition : list) {
        std::string key = kx::unicodeLowercased(definition.displayName);
        keyed.emplace_back(std::move(key), std::move(definition));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    list.clear();
    for (auto& [key, definition] : keyed) list.push_back(std::move(definition));
}

} // namespace midi_destination

bool MIDIDestinationController::isExcluded(const MIDICCDefinition& definition) {
    const std::size_t prefix = std::strlen(InstrumentParameter::identifierPrefix);
    // Only the length of the prefix is cut off; its text is not compared. An identifier shorter
    // than the prefix gives an empty key. The view points into the definition, which outlives this
    // call.
    const std::string_view key =
        definition.identifier.size() >= prefix ? std::string_view(definition.identifier).substr(prefix) : "";
    return std::find(excludedDestinationKeys.begin(), excludedDestinationKeys.end(), key) !=
           excludedDestinationKeys.end();
}

MIDIDestinationController::MIDIDestinationController(QWidget* parent) : platform::Screen(parent) {
    // The search bar is made here without a parent, before the view is loaded, so searchField can
    // be used at any time in the controller's life.
    searchBar = new QWidget;
    searchField = new QLineEdit(searchBar);
    searchCancelButton = midilearn::makeButton("Cancel", searchBar);
}

MIDIDestinationController::~MIDIDestinationController() {
    // Once the bar has a parent, Qt deletes it along with that parent; deleting it here is for a
    // bar that was never placed in a container.
    if (searchBar != nullptr && searchBar->parent() == nullptr) delete searchBar;
}

void MIDIDestinationController::viewDidLoad() {
    headerView = new QWidget(this);
    containerView = new QWidget(this);
    titleLabel = new QLabel("CHOOSE A PARAMETER", headerView);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setFont(platform::uiFont("lcd-hd44780u-a02", 15));
    titleLabel->setStyleSheet("color: rgb(238, 238, 238);");
    searchButton = midilearn::makeButton("SEARCH", headerView);
    doneButton = popoverlook::makeDoneButton(headerView);
    MIDIDestinationCollectionView = new LFODestinationGrid(containerView);
    searchContainer = new QWidget(containerView);
    searchBarContainer = new QWidget(searchContainer);
    doneSearchingButton = midilearn::makeButton("DONE SEARCHING", searchContainer);
    searchContainer->setHidden(true);

    // The callbacks read the list as it is when the grid asks, not a copy, so a reload is enough
    // to show a rebuilt list.
    MIDIDestinationCollectionView->numberOfItems = [this] { return static_cast<int>(availableDestinations.size()); };
    MIDIDestinationCollectionView->configureCell = [this](PresetPickerCell& cell, int item) {
        cell.setObjectName(LFODestinationGrid::cellReuseIdentifier);
        if (item >= 0 && item < static_cast<int>(availableDestinations.size()))
            cell.soundLabel->setText(
                QString::fromStdString(availableDestinations[static_cast<std::size_t>(item)].displayName));
    };
    MIDIDestinationCollectionView->didSelectItem = [this](int item) { selectItem(item); };
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { donePressed(); });
    QObject::connect(searchButton, &QPushButton::clicked, this, [this] { searchPressed(); });
    QObject::connect(doneSearchingButton, &QPushButton::clicked, this, [this] { doneSearchingTapped(); });
    // The bar goes into searchBarContainer, and layOut() uses every outlet once headerView is set,
    // so both calls come after all the widgets are made.
    setupSearchBar();
    layOut();
}

void MIDIDestinationController::setupSearchBar() {
    layOutChooserSearchBar(*searchBarContainer, *searchBar, *searchField, *searchCancelButton);
    // textEdited reports the user's typing but not text set by code, so a program change of the
    // field starts no search.
    QObject::connect(searchField, &QLineEdit::textEdited, this, [this](const QString& text) { searchTextChanged(text); });
    QObject::connect(searchField, &QLineEdit::returnPressed, this, [this] { searchButtonClicked(); });
    QObject::connect(searchCancelButton, &QPushButton::clicked, this, [this] { cancelSearch(); });
}

void MIDIDestinationController::layOut() {
    // A resize can arrive before the view is loaded; headerView stands for all the outlets, which
    // viewDidLoad() makes together.
    if (headerView == nullptr) return;
    const int w = width();
    const int h = height();
    const int margin = 8;
    const int headerHeight = 40;
    headerView->setGeometry(margin, margin, std::max(0, w - 2 * margin), headerHeight);
    const int buttonWidth = 84;
    searchButton->setGeometry(6, 6, buttonWidth, headerHeight - 12);
    doneButton->setGeometry(popoverlook::doneGeometry(headerView->rect()));
    // The title keeps the same space free on both sides, so it stays centred in the header: in a
    // header 400 wide it starts at 96 and is 208 wide.
    titleLabel->setGeometry(buttonWidth + 12, 0, std::max(0, headerView->width() - 2 * (buttonWidth + 12)),
                            headerHeight);
    const int top = margin + headerHeight + margin;
    containerView->setGeometry(margin, top, std::max(0, w - 2 * margin), std::max(0, h - top - margin));
    const int inner = 10;
    const int cw = std::max(0, containerView->width() - 2 * inner);
    const int searchHeight = 44;
    const int doneSearchingWidth = 160;
    searchContainer->setGeometry(inner, inner, cw, searchHeight);
    searchBarContainer->setGeometry(0, 0, std::max(0, cw - doneSearchingWidth - 6), searchHeight);
    doneSearchingButton->setGeometry(cw - doneSearchingWidth, 6, doneSearchingWidth, searchHeight - 12);
    // The grid starts 10 below the container's top, or at 10 + 44 + 6 = 60 while the search row is
    // shown. isSearchMode must therefore be set before layOut() is called.
    const int gridTop = inner + (isSearchMode ? searchHeight + 6 : 0);
    MIDIDestinationCollectionView->setGeometry(inner, gridTop, cw, std::max(0, containerView->height() - gridTop - inner));
}

void MIDIDestinationController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layOut();
}

void MIDIDestinationController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painting can also come before the outlets exist; empty rectangles stand in for them.
    popoverlook::paintChooser(painter, rect(), headerView != nullptr ? headerView->geometry() : QRect(),
                              containerView != nullptr ? containerView->geometry() : QRect());
}

// Each appearance starts from the full list, whatever an earlier search had left in it.
void MIDIDestinationController::viewWillAppear() {
    layOut();
    refreshDestinations();
}

void MIDIDestinationController::viewDidAppear() {
    MIDIDestinationCollectionView->reloadData();
}

void MIDIDestinationController::viewWillDisappear() {
    searchField->clearFocus();
}

// The chooser does not remove itself; without a delegate the press has no effect.
void MIDIDestinationController::donePressed() {
    if (delegate != nullptr) delegate->closeDestinationChooser();
}

void MIDIDestinationController::searchPressed() {
    isSearchMode = true;
    searchContainer->setHidden(false);
    layOut();
}

void MIDIDestinationController::doneSearchingTapped() {
    searchField->clearFocus();
    searchContainer->setHidden(true);
    // Brings the full list back, since the search had replaced the grid's entries.
    refreshDestinations();
    isSearchMode = false;
    layOut();
}

void MIDIDestinationController::searchTextChanged(const QString& text) {
    // Erasing the last character leaves the grid as it was. Return on the empty field, or ending
    // the search, shows the full list again.
    if (!text.isEmpty()) filterDestinations(text);
}

void MIDIDestinationController::searchButtonClicked() {
    filterDestinations(searchField->text());
}

void MIDIDestinationController::cancelSearch() {
    // The chooser is a child screen, not a presented one: dismiss() finds no presenter.
    dismiss();
    doneSearchingTapped();
}

void MIDIDestinationController::selectItem(int item) {
    // The item number counts in the list as currently filtered, so it must be resolved before that
    // list is rebuilt.
    if (item < 0 || item >= static_cast<int>(availableDestinations.size())) return;
    // A copy is kept, so the selection outlives later rebuilds of availableDestinations.
    selectedDestination = availableDestinations[static_cast<std::size_t>(item)];
    if (delegate != nullptr) delegate->didSelectDestination(*selectedDestination);
    reloadAndReselect();
}

void MIDIDestinationController::refreshDestinations() {
    availableDestinations.clear();
    for (const MIDICCDefinition& definition : allDestinations)
        if (!isExcluded(definition)) availableDestinations.push_back(definition);
    midi_destination::sortByLowercasedName(availableDestinations);
    for (const MIDICCDefinition& definition : availableDestinations)
        consolePrint("destination id: " + definition.identifier);
    reloadAndReselect();
}

void MIDIDestinationController::filterDestinations(const QString& text) {
    if (text.isEmpty()) {
        refreshDestinations();
    } else {
        // Query and names are lower-cased by the same function, so case does not matter, and the
        // match may lie anywhere in the name: "REV" finds "Reverb Mix".
        const std::string query = kx::unicodeLowercased(text.toStdString());
        availableDestinations.clear();
        // The search goes through all destinations and not the ones now shown, so shortening the
        // query brings entries back.
        for (const MIDICCDefinition& definition : allDestinations)
            if (!isExcluded(definition) && kx::unicodeLowercased(definition.displayName).find(query) != std::string::npos)
                availableDestinations.push_back(definition);
        midi_destination::sortByLowercasedName(availableDestinations);
    }
    reloadAndReselect();
}

void MIDIDestinationController::reloadAndReselect() {
    // The list can be rebuilt before the view is loaded; there is no grid to reload then.
    if (MIDIDestinationCollectionView == nullptr) return;
    MIDIDestinationCollectionView->reloadData();
    MIDIDestinationCollectionView->layoutIfNeeded();
    // Reloads in quick succession queue one task each. Every task looks the selection up anew, so
    // a late one still finds the right item or none.
    platform::Scheduler::after(reselectDelay, this, [this] { scrollToSelectedDestination(); });
}

void MIDIDestinationController::scrollToSelectedDestination() {
    if (!selectedDestination) return;
    // The position is searched for by display name, because sorting and filtering move the entry.
    const auto found =
        std::find_if(availableDestinations.begin(), availableDestinations.end(),
                     [&](const MIDICCDefinition& d) { return d.displayName == selectedDestination->displayName; });
    // A selection the search has filtered out is kept but not highlighted; it shows again when a
    // later list contains it.
    if (found == availableDestinations.end()) return;
    const int item = static_cast<int>(found - availableDestinations.begin());
    // The grid may hold fewer cells than the list has entries if the list has changed since the
    // last reload.
    if (item >= MIDIDestinationCollectionView->itemCount()) return;
    MIDIDestinationCollectionView->scrollToItem(item);
    // selectItem() does not report the selection, so restoring the highlight does not call the
    // delegate again.
    MIDIDestinationCollectionView->selectItem(item);
}
