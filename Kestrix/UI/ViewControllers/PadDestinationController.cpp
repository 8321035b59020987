/*
 * Runs the screen on which a pad's destination is chosen: a two-column grid of cells, a header
 * with a walking figure, and a search row shown on demand. The grid holds no data of its own; it
 * asks for the count and each cell's text through callbacks that read currentPadTypes, so a row
 * number is an index into that list and every change to the list must be followed by a reload. A
 * tap travels from the grid's event filter to the controller, which records the choice, tells the
 * delegate and reloads. The search bar reports through callbacks in the same way and replaces
 * currentPadTypes with the matches.
 */
#include "Kestrix/UI/ViewControllers/PadDestinationController.hpp"

#include "Kestrix/UI/Pictures/CharacterPictures.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>

#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/PadPickerCell.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace {

// The length is passed along because a string_view need not end in a zero byte. Each byte becomes
// one character, so the names must stay within Latin-1; multi-byte text would come out garbled.
QString chooserName(PadType type) {
    const std::string_view name = type.displayName();
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString chooserLatin1(std::string_view text) { return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())); }

void chooserTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

/// A header-bar button: the synth buttons' look, a title and an action.
PresetUIButton* chooserBarButton(QWidget* parent, const QString& title, std::function<void()> action) {
    auto* button = new PresetUIButton(parent);
    button->setText(title);
    button->titlePointSize = 12;
    button->setFixedSize(76, 30);
    // The button hands its callback a value, which is dropped here since these buttons only need
    // to know that they were pressed.
    button->callback = [action = std::move(action)](double) { action(); };
    return button;
}

} // namespace

// ---- Orders and texts

namespace paddestination {

// Compares the names as they stand, so capitals come before small letters: "Zoom" sorts ahead of
// "attack". Types with equal names keep the order they came in.
std::vector<PadType> inDisplayOrder(std::vector<PadType> types) {
    std::stable_sort(types.begin(), types.end(),
                     [](PadType a, PadType b) { return a.displayName() < b.displayName(); });
    return types;
}

// Compares lower-cased names, so "attack" comes before "Zoom" here. The order can therefore differ
// from the one shown outside a search.
std::vector<PadType> inSearchOrder(std::vector<PadType> types) {
    std::stable_sort(types.begin(), types.end(),
                     [](PadType a, PadType b) { return chooserName(a).toLower() < chooserName(b).toLower(); });
    return types;
}

// Finds the text anywhere in a name, whatever the case: "ver" matches "Reverb". Empty text matches
// every type. The search runs over all types and not over the list on screen, so deleting a letter
// can widen the result again.
std::vector<PadType> matching(const QString& text) {
    const auto all = PadType::allCases();
    std::vector<PadType> found;
    const QString needle = text.toLower();
    for (PadType type : all) {
        if (needle.isEmpty() || chooserName(type).toLower().contains(needle)) found.push_back(type);
    }
    return inSearchOrder(std::move(found));
}

// The marks are worked out from the pad types passed in at the time of the call, so cells already
// filled go stale when a pad's type changes and have to be configured again.
QString cellHeader(PadType type, PadType pad1Type, PadType pad2Type) {
    QString header = chooserName(type).toUpper();
    if (header == chooserName(pad1Type).toUpper()) header += QStringLiteral(" (pad 1)");
    if (header == chooserName(pad2Type).toUpper()) header += QStringLiteral(" (pad 2)");
    return header;
}

// Axis titles "Cutoff" and "Drive" would give "x: CUTOFF, y: DRIVE".
QString cellSubText(PadType type) {
    const auto [x, y] = type.axisTitles();
    return QStringLiteral("x: ") + chooserLatin1(x).toUpper() + QStringLiteral(", y: ") + chooserLatin1(y).toUpper();
}

} // namespace paddestination

// ---- RoundedView

void RoundedView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, backgroundColour);
}

// ---- PadDestinationGrid

PadDestinationGrid::PadDestinationGrid(QWidget* parent) : QScrollArea(parent), content_(new QWidget) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The items take the whole width; the wheel still scrolls.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area must not size the content itself; layoutIfNeeded does that from the number
    // of items, and the scroll range follows from it.
    setWidgetResizable(false);
    setWidget(content_);
    // Over the chooser's own fill (setWidget turns the content's fill on).
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
}

// Dividing by slightly more than two leaves the gap between the columns: a width of 410 gives
// items 200 wide with 10 between them.
QSizeF PadDestinationGrid::itemSize() const { return {width() / 2.05, kItemHeight}; }

QRectF PadDestinationGrid::itemFrame(int row) const {
    const QSizeF item = itemSize();
    const int column = row % 2;
    const double left = column == 0 ? 0 : width() - item.width();
    return {QPointF(left, (row / 2) * (kItemHeight + kLineSpacing)), item};
}

// Brings the number of cells in line with the data, reusing those that exist, and then configures
// each one. A cell's position in cells_ is its row. The selection is lost, so a caller that wants
// one must call selectItem afterwards.
void PadDestinationGrid::reloadData() {
    const int count = std::max(0, numberOfItems());
    while (static_cast<int>(cells_.size()) > count) {
        delete cells_.back();
        cells_.pop_back();
    }
    while (static_cast<int>(cells_.size()) < count) {
        auto* cell = new PadPickerCell(content_);
        // The filter lets the grid see the cell's mouse events before the cell does. The explicit
        // show is needed because a child added to a parent that is already visible stays hidden.
        cell->installEventFilter(this);
        cell->show();
        cells_.push_back(cell);
    }
    // Both must be dropped here: the pressed cell may just have been deleted, and selectItem uses
    // the old selected row as an index without checking it.
    pressed_ = nullptr;
    selected_.reset();
    for (int row = 0; row < count; ++row) {
        cells_[static_cast<std::size_t>(row)]->setSelected(false);
        configureCell(*cells_[static_cast<std::size_t>(row)], row);
    }
    layoutIfNeeded();
}

void PadDestinationGrid::layoutIfNeeded() {
    // Rounds up so that an odd last item gets its own line: 5 items make (5 + 1) / 2 = 3 lines,
    // with 2 gaps between them. No items give a height of zero, where the formula would otherwise
    // subtract a gap.
    const int rows = (itemCount() + 1) / 2;
    const double height = rows == 0 ? 0 : rows * kItemHeight + (rows - 1) * kLineSpacing;
    content_->resize(std::max(0, width()), static_cast<int>(std::ceil(height)));
    for (int row = 0; row < itemCount(); ++row) {
        cells_[static_cast<std::size_t>(row)]->setGeometry(itemFrame(row).toAlignedRect());
    }
}

PadPickerCell* PadDestinationGrid::cellForItem(int row) const {
    if (row < 0 || row >= itemCount()) return nullptr;
    return cells_[static_cast<std::size_t>(row)];
}

int PadDestinationGrid::contentOffset() const { return verticalScrollBar()->value(); }

// Keeps at most one cell selected and brings it to the middle. A row out of range changes nothing.
// didSelectItem is not called from here, so the controller can restore a selection without setting
// off another choice.
void PadDestinationGrid::selectItem(int row, bool animated) {
    if (row < 0 || row >= itemCount()) return;
    if (selected_) cells_[static_cast<std::size_t>(*selected_)]->setSelected(false);
    selected_ = row;
    cells_[static_cast<std::size_t>(row)]->setSelected(true);
    scrollToCentre(row, animated);
}

void PadDestinationGrid::scrollToCentre(int row, bool animated) {
    QScrollBar* bar = verticalScrollBar();
    // Puts the item's middle at the viewport's middle: an item centred at 500 in a viewport 300
    // high asks for offset 350. Near either end the clamp holds the offset within the bar's range,
    // so the item then sits off centre.
    const double centre = itemFrame(row).center().y() - viewport()->height() / 2.0;
    const int target = std::clamp(static_cast<int>(std::lround(centre)), bar->minimum(), bar->maximum());
    if (!animated) {
        bar->setValue(target);
        return;
    }
    const int from = bar->value();
    // Each step is computed from the starting offset, not the current one, so rounding does not
    // build up: from 100 to 300, a progress of 0.5 gives 200.
    platform::Animator::animate(this, {.duration = 0.3}, [bar, from, target](double progress) {
        bar->setValue(from + static_cast<int>(std::lround((target - from) * progress)));
    });
}

bool PadDestinationGrid::eventFilter(QObject* watched, QEvent* event) {
    auto* cell = dynamic_cast<PadPickerCell*>(watched);
    // Events of other objects have to reach the base class, because QScrollArea watches its
    // content widget this way and updates the scroll bars when it is resized.
    if (cell == nullptr) return QScrollArea::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        pressed_ = cell;
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // Qt delivers the release to the cell that took the press, even if the pointer has moved
        // off it, so the position is checked as well. Dragging away before letting go thus cancels
        // the tap.
        const bool tapped = pressed_ == cell && cell->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
        pressed_ = nullptr;
        if (tapped) {
            const auto found = std::find(cells_.begin(), cells_.end(), cell);
            if (found != cells_.end()) {
                const int row = static_cast<int>(found - cells_.begin());
                selectItem(row, false);
                didSelectItem(row);
            }
        }
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void PadDestinationGrid::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Item widths and the right column's position come from the grid's width, so every cell is
    // placed again.
    layoutIfNeeded();
}

// ---- PadSearchBar

PadSearchBar::PadSearchBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    searchField = new QLineEdit(this);
    searchField->setFont(platform::uiFont("AvenirNext-Regular", 16));
    searchField->setPlaceholderText(QStringLiteral("Search"));
    QPalette palette = searchField->palette();
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(187, 187, 187));
    palette.setColor(QPalette::Base, QColor(0x2c, 0x2c, 0x2e));
    searchField->setPalette(palette);
    searchField->setFrame(false);
    searchField->setTextMargins(8, 0, 8, 0);
    // The lambda looks up cancelButtonClicked at the moment of the press, which lets the owner
    // assign the callback after the bar is built. The two connections below work the same way.
    cancelButton = chooserBarButton(this, QStringLiteral("Cancel"), [this] { cancelButtonClicked(); });
    cancelButton->titleColor = popoverlook::kBarButtonTitle;
    row->addWidget(searchField, 1);
    row->addWidget(cancelButton);
    // textEdited fires for the user's typing only; setting the text from code does not start a
    // search.
    QObject::connect(searchField, &QLineEdit::textEdited, this, [this](const QString& text) { textDidChange(text); });
    QObject::connect(searchField, &QLineEdit::returnPressed, this, [this] { searchButtonClicked(); });
}

QString PadSearchBar::text() const { return searchField->text(); }

// ---- PadDestinationController

PadDestinationController::PadDestinationController(QWidget* parent)
    : platform::Screen(parent), allPadTypes([] {
          // allPadTypes stays the full list; sorting and filtering work on copies that are stored
          // in currentPadTypes.
          const auto all = PadType::allCases();
          return std::vector<PadType>(all.begin(), all.end());
      }()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    containerView = new RoundedView(this);
    containerView->backgroundColour = QColor(0x1c, 0x1c, 0x1e);
    outer->addWidget(containerView);

    auto* column = new QVBoxLayout(containerView);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);

    headerView = new RoundedView(containerView);
    headerView->setFixedHeight(48);
    auto* header = new QHBoxLayout(headerView);
    header->setContentsMargins(14, 4, 10, 4);
    header->setSpacing(10);
    headerLabel = new QLabel(headerView);
    headerLabel->setFont(platform::uiFont("AvenirNext-Regular", 16));
    chooserTextColour(*headerLabel, QColor(0xee, 0xee, 0xee));
    // The run shows over the walk, in one place.
    auto* character = new QWidget(headerView);
    character->setFixedSize(40, 40);
    walkImage = new AnimatedImageView(character);
    runImage = new AnimatedImageView(character);
    walkImage->setGeometry(0, 0, 40, 40);
    runImage->setGeometry(0, 0, 40, 40);
    // Invisible until a destination is chosen; didSelectItem then swaps the two opacities for a
    // while.
    runImage->setAlpha(0);
    searchButton = chooserBarButton(headerView, QStringLiteral("SEARCH"), [this] { searchPressed(); });
    doneButton = chooserBarButton(headerView, QStringLiteral("DONE"), [this] { donePressed(); });
    header->addWidget(headerLabel, 1);
    header->addWidget(character);
    header->addWidget(searchButton);
    header->addWidget(doneButton);
    column->addWidget(headerView);

    searchContainer = new QWidget(containerView);
    auto* searchRow = new QHBoxLayout(searchContainer);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->setSpacing(8);
    searchBarContainer = new QWidget(searchContainer);
    searchBarContainer->setFixedHeight(40);
    doneSearchingButton = chooserBarButton(searchContainer, QStringLiteral("DONE"), [this] { doneSearchingTapped(); });
    searchRow->addWidget(searchBarContainer, 1);
    searchRow->addWidget(doneSearchingButton);
    searchContainer->hide();
    column->addWidget(searchContainer);

    collectionView = new PadDestinationGrid(containerView);
    // These callbacks must be in place before the first reloadData. They read currentPadTypes on
    // each call, so replacing the list needs no new hookup, only a reload.
    collectionView->numberOfItems = [this] { return static_cast<int>(currentPadTypes.size()); };
    collectionView->configureCell = [this](PadPickerCell& cell, int row) {
        if (row < 0 || row >= static_cast<int>(currentPadTypes.size())) return;
        const PadType type = currentPadTypes[static_cast<std::size_t>(row)];
        cell.configure(paddestination::cellHeader(type, pad1Type, pad2Type), paddestination::cellSubText(type));
    };
    collectionView->didSelectItem = [this](int row) { didSelectItem(row); };
    column->addWidget(collectionView, 1);

    searchBar = new PadSearchBar(searchBarContainer);
}

void PadDestinationController::viewDidLoad() {
    setupSearchBar();
    setupAnimations();
}

// Connects the bar to the controller and makes it fill its container. Call it once, since a widget
// accepts only one layout.
void PadDestinationController::setupSearchBar() {
    searchBar->textDidChange = [this](const QString& text) { searchTextDidChange(text); };
    searchBar->searchButtonClicked = [this] { searchButtonClicked(); };
    searchBar->cancelButtonClicked = [this] { cancelButtonClicked(); };
    auto* pin = new QVBoxLayout(searchBarContainer);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(searchBar);
}

void PadDestinationController::setupAnimations() {
    character::registerPictures();
    walkImage->setAnimation(AnimatedImage::named(kWalkPrefix, kWalkFrames, kWalkDuration));
    runImage->setAnimation(AnimatedImage::named(kRunPrefix, kRunFrames, kRunDuration));
}

// padNumber, selectedPadType and both pads' types need to be set before the screen appears, as the
// title, the marks and the scroll target are derived from them. The full list is put back too, so
// a filter from an earlier showing does not remain.
void PadDestinationController::viewWillAppear() {
    headerView->cornerRadius = 8;
    containerView->cornerRadius = 16;
    headerView->backgroundColour = QColor::fromRgbF(113 / 255.0f, 60 / 255.0f, 67 / 255.0f, 0.8007f);
    doneButton->backgroundColor = QColor(137, 74, 83);
    doneButton->titleColor = popoverlook::kDoneTitle;
    currentPadTypes = paddestination::inDisplayOrder(allPadTypes);
    reloadAndScrollToSelection();
    headerLabel->setText(QStringLiteral("PAD %1 DESTINATION").arg(padNumber));
}

void PadDestinationController::viewDidAppear() { collectionView->reloadData(); }

// Reloading clears the selection, so it is set again after kScrollDelay. The row is looked up
// inside the delayed call because a search may have replaced the list in the meantime; if the
// selected type is no longer listed, nothing is selected.
void PadDestinationController::reloadAndScrollToSelection() {
    collectionView->reloadData();
    collectionView->layoutIfNeeded();
    platform::Scheduler::after(kScrollDelay, this, [this] {
        const auto found = std::find(currentPadTypes.begin(), currentPadTypes.end(), selectedPadType);
        if (found == currentPadTypes.end()) return;
        const int row = static_cast<int>(found - currentPadTypes.begin());
        if (row < collectionView->itemCount()) collectionView->selectItem(row, true);
    });
}

void PadDestinationController::didSelectItem(int row) {
    if (row < 0 || row >= static_cast<int>(currentPadTypes.size())) return;
    const PadType type = currentPadTypes[static_cast<std::size_t>(row)];
    // Both records change before the reload at the end: selectedPadType is what the scroll looks
    // for, and the pad's own type decides where cellHeader puts its mark. Any padNumber other than
    // 1 counts as pad 2.
    selectedPadType = type;
    (padNumber == 1 ? pad1Type : pad2Type) = type;
    walkImage->setAlpha(0);
    runImage->setAlpha(1);
    platform::Scheduler::after(kRunTime, this, [this] {
        walkImage->setAlpha(1);
        runImage->setAlpha(0);
    });
    if (delegate != nullptr) delegate->didSelectPadType(type, padNumber);
    reloadAndScrollToSelection();
}

void PadDestinationController::donePressed() {
    // The screen does not close itself here; that is left to the delegate, and without one the
    // button does nothing.
    if (delegate != nullptr) delegate->closePadDestination();
}

void PadDestinationController::searchPressed() {
    searchContainer->show();
    searchBar->searchField->setFocus();
}

// Shows the matches without selecting any of them, since the reload clears the selection and the
// chosen type may not be among them.
void PadDestinationController::filter(const QString& text) {
    currentPadTypes = paddestination::matching(text);
    collectionView->reloadData();
}

void PadDestinationController::searchTextDidChange(const QString& text) {
    // Empty text is passed over, so clearing the field leaves the last matches on screen. Pressing
    // Return on an empty field goes straight to filter and lists every type.
    if (!text.isEmpty()) filter(text);
}

void PadDestinationController::searchButtonClicked() { filter(searchBar->text()); }

// Ends the search by restoring the full list in display order and scrolling to the chosen type.
// The typed text stays in the field.
void PadDestinationController::doneSearchingTapped() {
    searchBar->searchField->clearFocus();
    searchContainer->hide();
    currentPadTypes = paddestination::inDisplayOrder(allPadTypes);
    reloadAndScrollToSelection();
}

void PadDestinationController::cancelButtonClicked() {
    dismiss();
    doneSearchingTapped();
}
