/*
 * Builds and runs the sound browser: a pack table on the left, a grid of sounds on the right and a
 * header with search, dice and Done. The full list in allSFZs is narrowed to currentSFZs, by pack
 * or by search text, then sorted and turned into grid items in the same order, so an item's index
 * is also its index in currentSFZs. A click or a dice draw sets selectedSFZ and reports the sound
 * to the delegate. The pack index has to be settled before filtering, and filtering has to come
 * before the grid is refilled. Scrolling to the selected sound is delayed until the new items are
 * laid out.
 */
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <utility>

#include "Kestrix/Presets/UnicodeCase.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/PopOverLook.hpp"
#include "Kestrix/UI/TipBubbleView/TipBubbleView.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMCells.hpp"
#include "Platform/UI/Animator.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"

namespace pcm_ui {

// The ground behind the sound grid. The controller paints it itself, since the lists are
// transparent.
const QColor kGrid(22, 23, 25);
/// The colour of the search bar's buttons.
const QColor kBarButton = QColor::fromRgbF(0.503f, 0.615f, 0.745f);

constexpr int kHeaderHeight = 48;
constexpr int kMargin = 8;
// The widest the pack table gets; resizeEvent gives it a third of the container when that is less,
// so 600 pixels give 200 and 900 give 230.
constexpr int kPackTableWidth = 230;
constexpr int kItemHeight = 42;
constexpr int kLineSpacing = 10;
// A little over three, so that three items fit in a row with some room to spare: a grid 630 wide
// gives items of 200, which leaves 30 for the gaps.
constexpr double kItemWidthDivisor = 3.15;

// Clears the selected and hover looks too, because the cell widgets show the selection themselves
// through setSelected.
QString listStyle() {
    return QStringLiteral("QListWidget { background: transparent; border: none; outline: none; }"
                          "QListWidget::item, QListWidget::item:selected, QListWidget::item:hover"
                          " { background: transparent; border: none; }");
}

QPushButton* headerButton(const QString& title, QWidget* parent, const QColor& colour) {
    auto* button = new QPushButton(title, parent);
    button->setFont(platform::uiFont("AvenirNext-Regular", 15));
    button->setCursor(Qt::PointingHandCursor);
    // QColor::name() gives #rrggbb, so an alpha in the colour has no effect here.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none; padding: 4px 8px; }")
            .arg(colour.name()));
    return button;
}

// Compares ids alone. With no sound selected the answer is false, so nothing is excluded from a
// random draw.
bool sameSound(const std::optional<SFZDefinition>& a, const SFZDefinition& b) { return a && a->id == b.id; }

} // namespace pcm_ui

// Lower-cases each name once and sorts pairs of key and sound, instead of converting two names in
// every comparison. The sounds are moved out and back, so the vector keeps its size while its
// elements are empty shells in between.
void sortSoundsByLowercasedName(std::vector<SFZDefinition>& sounds) {
    std::vector<std::pair<std::string, SFZDefinition>> keyed;
    keyed.reserve(sounds.size());
    // The key is finished as a temporary before the pair's constructor moves the sound, so the
    // name is still intact when it is read.
    for (SFZDefinition& sound : sounds) keyed.emplace_back(kx::unicodeLowercased(sound.name), std::move(sound));
    // Keys compare byte by byte, not by number or locale: "pad 10" comes before "pad 2", because
    // '1' is less than '2'.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) sounds[i] = std::move(keyed[i].second);
}

// ---- the dice

DiceButton::DiceButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QStringLiteral("Random sound"));
}

// A value that isn't finite is dropped and the last angle stays. The angle may grow past a full
// turn; paintEvent folds it back.
void DiceButton::setRotation(double radians) {
    if (!std::isfinite(radians)) return;
    rotation_ = radians;
    update();
}

void DiceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 40 pixel button gets a face of 28.8. Its rounded corners reach about 18 pixels from the
    // centre, inside the 20 available, so the face isn't cut off while it turns.
    const double side = std::min(width(), height()) * 0.72;
    painter.translate(width() / 2.0, height() / 2.0);
    // QPainter turns in degrees while the angle is kept in radians. An angle of 3π folds to π and
    // is drawn as 180 degrees.
    painter.rotate(std::fmod(rotation_, 2 * std::numbers::pi) * 180 / std::numbers::pi);
    const QRectF face(-side / 2, -side / 2, side, side);
    painter.setPen(QPen(QColor(137, 146, 155), 1.5));
    painter.setBrush(isDown() ? QColor(101, 124, 145) : QColor(230, 230, 232));
    painter.drawRoundedRect(face, side * 0.2, side * 0.2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 30, 34));
    const double pip = side * 0.09;
    const double at = side * 0.25;
    // The five of a die: four pips a quarter of the side away from the centre on both axes, and
    // one in the middle.
    for (const QPointF centre : {QPointF(-at, -at), QPointF(at, -at), QPointF(0, 0), QPointF(-at, at), QPointF(at, at)})
        painter.drawEllipse(centre, pip, pip);
}

// ---- the search bar

SearchBar::SearchBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    searchField = new QLineEdit(this);
    searchField->setClearButtonEnabled(true);
    cancelButton = pcm_ui::headerButton(QStringLiteral("Cancel"), this, pcm_ui::kBarButton);
    row->addWidget(searchField, 1);
    row->addWidget(cancelButton);
    // textEdited reports typing but not setText, so text set by code starts no search. The lambdas
    // read the callback members when the event comes, so handlers assigned after construction take
    // effect, and the members' empty defaults make an early event harmless.
    QObject::connect(searchField, &QLineEdit::textEdited, this, [this](const QString& text) { textDidChange(text); });
    QObject::connect(searchField, &QLineEdit::returnPressed, this, [this] { searchButtonClicked(); });
    QObject::connect(cancelButton, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
}

QString SearchBar::text() const { return searchField->text(); }

// ---- the browser

const std::vector<std::string>& PCMController::packCodes() {
    static const std::vector<std::string> codes = {"T6", "VX-02", "Q7-01", "Q7-02", "Q7-EXP"};
    return codes;
}

// Needs a count of at least 1: for 0 the upper bound count - 1 would wrap round to the largest
// size_t. Both ends of the distribution are included, so a count of 5 gives 0 to 4.
std::size_t PCMController::systemRandomIndex(std::size_t count) {
    // On the heap: the plug-in's module keeps its thread-locals in the small static TLS block
    // that a host's dlopen can give it, which a 2.5 kB engine state alone would exceed.
    thread_local std::unique_ptr<std::mt19937_64> generator;
    // Each thread seeds its own generator at its first draw and keeps it, so later calls continue
    // one sequence.
    if (!generator) generator = std::make_unique<std::mt19937_64>(std::random_device{}());
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(*generator);
}

// The search bar exists from here on, unlike the other views, and stays hidden until
// setUpSearchBar moves it into the header.
PCMController::PCMController(QWidget* parent) : platform::Screen(parent) {
    character::registerPictures();
    searchBar = new SearchBar(this);
    searchBar->hide();
}

// The body runs before QWidget deletes the child widgets, so the tip goes while the dice button it
// was shown for still exists. The QPointer is null if the tip has already been destroyed.
PCMController::~PCMController() {
    if (tip_) delete tip_.data();
}

int PCMController::packRowHeight() { return platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Pad ? 87 : 80; }

// Before viewDidLoad there is no grid and the width counts as 0. The division is cut to whole
// pixels: 500 / 3.15 gives 158.
QSize PCMController::itemSize() const {
    const int width = collectionView ? collectionView->width() : 0;
    return {static_cast<int>(width / pcm_ui::kItemWidthDivisor), pcm_ui::kItemHeight};
}

// Creates the views, wires their signals and lays them out once. Child widgets belong to their
// parents, so the raw pointers in the class own nothing.
void PCMController::viewDidLoad() {
    setAutoFillBackground(false);
    headerView = new QWidget(this);
    containerView = new QWidget(this);

    stopImage = new ImageView(headerView);
    walkImage = new AnimatedImageView(headerView);
    runImage = new AnimatedImageView(headerView);
    // The layout's alphas: walking.
    stopImage->setAlpha(0);
    runImage->setAlpha(0);

    auto* title = new QLabel(QStringLiteral("SOUNDS"), headerView);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(platform::uiFont("lcd-hd44780u-a02", 15));
    title->setStyleSheet(QStringLiteral("color: rgb(200, 204, 210);"));

    searchButton = pcm_ui::headerButton(QStringLiteral("Search"), headerView, Qt::white);
    diceButton = new DiceButton(headerView);
    doneButton = popoverlook::makeDoneButton(headerView);
    QObject::connect(searchButton, &QPushButton::clicked, this, [this] { searchPressed(); });
    QObject::connect(diceButton, &QAbstractButton::clicked, this, [this] { randomTapped(); });
    QObject::connect(doneButton, &QPushButton::clicked, this, [this] { donePressed(); });

    searchContainer = new QWidget(headerView);
    searchBarContainer = new QWidget(searchContainer);
    doneSearchingButton = pcm_ui::headerButton(QStringLiteral("Done"), searchContainer, pcm_ui::kBarButton);
    QObject::connect(doneSearchingButton, &QPushButton::clicked, this, [this] { doneSearchingTapped(); });
    searchContainer->hide();

    soundBankTableView = new QListWidget(containerView);
    collectionView = new QListWidget(containerView);
    for (QListWidget* list : {soundBankTableView, collectionView}) {
        list->setStyleSheet(pcm_ui::listStyle());
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // Scrolled by touch or wheel, without bars, so the grid keeps three items a row.
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setFrameShape(QFrame::NoFrame);
        // Both lists report here, so a selection made by code reaches the cells just as a click
        // does.
        QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this] { syncCellSelection(); });
    }
    // The grid: three items a row, 42 points high, 10 points between the lines.
    collectionView->setViewMode(QListView::IconMode);
    // Icon mode by itself lets items be dragged about; Static pins them to the grid, and Adjust
    // below lays them out again when the view is resized.
    collectionView->setMovement(QListView::Static);
    collectionView->setResizeMode(QListView::Adjust);
    collectionView->setWrapping(true);
    collectionView->setUniformItemSizes(true);
    // Choices hang on itemClicked, not on the selection. selectPackRow and scrollToSelectedSound
    // can therefore move the current row without filtering again or reporting a sound to the
    // delegate a second time.
    QObject::connect(soundBankTableView, &QListWidget::itemClicked, this,
                     [this](QListWidgetItem* item) { selectPack(soundBankTableView->row(item)); });
    QObject::connect(collectionView, &QListWidget::itemClicked, this,
                     [this](QListWidgetItem* item) { selectSound(collectionView->row(item)); });

    setUpSearchBar();
    character::registerPictures();
    walkImage->setAnimation(AnimatedImage::named(character::kWalkPrefix, character::kWalkFrames, 1.0));
    runImage->setAnimation(AnimatedImage::named(character::kRunPrefix, character::kRunFrames, 0.4));
    stopImage->setImage(platform::AssetStore::image(character::kStanding, devicePixelRatioF()));
    // Resizes that came before the header existed were ignored, so the first layout is done by
    // hand. The handler doesn't look at its event, which is why null will do.
    resizeEvent(nullptr);
}

void PCMController::setUpSearchBar() {
    searchBar->setParent(searchBarContainer);
    auto* pin = new QHBoxLayout(searchBarContainer);
    pin->setContentsMargins(0, 0, 0, 0);
    pin->addWidget(searchBar);
    // A widget is hidden when it changes parent, and the constructor had hidden this one as well,
    // so it needs an explicit show. It still appears on screen only while searchContainer is
    // visible.
    searchBar->show();
    searchBar->setStyleSheet(QStringLiteral("background: black;"));
    QLineEdit* field = searchBar->searchField;
    field->setFont(platform::uiFont("System", 16));
    field->setPlaceholderText(QStringLiteral("Search"));
    field->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: rgb(28, 28, 30); border: 1px solid "
                                        "rgb(60, 60, 64); border-radius: 6px; padding: 2px 6px; }"));
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(187, 187, 187));
    palette.setColor(QPalette::Text, Qt::white);
    field->setPalette(palette);
    searchBar->textDidChange = [this](const QString& text) { searchBarTextDidChange(text); };
    searchBar->searchButtonClicked = [this] { searchBarSearchButtonClicked(); };
    searchBar->cancelButtonClicked = [this] { searchBarCancelButtonClicked(); };
}

// Rebuilds the pack table at each appearance, with row i standing for packCodes()[i];
// soundPackIndex relies on that match. The selected sound's pack is found before filtering, since
// the filter reads the index that search sets.
void PCMController::viewWillAppear() {
    soundPackNames = packCodes();
    soundBankTableView->clear();
    for (const std::string& code : soundPackNames) {
        auto* item = new QListWidgetItem(soundBankTableView);
        item->setSizeHint(QSize(soundBankTableView->viewport()->width(), packRowHeight()));
        auto* cell = new PCMCell();
        cell->configure(code);
        // The list takes ownership of the cell, so it is made without a parent and goes with its
        // row at the next clear().
        soundBankTableView->setItemWidget(item, cell);
    }
    selectPackOfSelectedSound();
    filterSoundsByPack();
    reloadSounds();
    // Without the hero animation the standing figure replaces the walking one that viewDidLoad
    // left visible.
    if (!isHeroAnimation) {
        runImage->setAlpha(0);
        walkImage->setAlpha(0);
        stopImage->setAlpha(1);
    }
}

void PCMController::viewDidAppear() {
    // Fills the grid again with items sized for its present width, and schedules another scroll to
    // the selected sound.
    reloadSounds();
    if (!didShowTips) showTips();
}

void PCMController::showTips() {
    // Pointing right from the header's free middle: below the dice it would hide sound names.
    tip_ = TipBubbleView::show(true, diceButton, this, QString::fromUtf8(kTipText),
                               TipBubbleView::appPreferences(TipBubbleView::ArrowPosition::right));
    // The tip may have gone before the three seconds are up, so the QPointer is tested when the
    // call runs.
    platform::Scheduler::after(3.0, this, [this] {
        if (tip_) tip_->dismiss();
    });
    didShowTips = true;
}

// Places everything by hand, from the outside in, because the inner sizes are taken from the
// header and container set first. Does nothing until viewDidLoad has made the header.
void PCMController::resizeEvent(QResizeEvent*) {
    if (!headerView) return;
    const int w = width();
    const int h = height();
    headerView->setGeometry(pcm_ui::kMargin, pcm_ui::kMargin, std::max(0, w - 2 * pcm_ui::kMargin), pcm_ui::kHeaderHeight);
    containerView->setGeometry(pcm_ui::kMargin, 2 * pcm_ui::kMargin + pcm_ui::kHeaderHeight, std::max(0, w - 2 * pcm_ui::kMargin),
                               std::max(0, h - 3 * pcm_ui::kMargin - pcm_ui::kHeaderHeight));

    const int hw = headerView->width();
    for (ImageView* figure : std::initializer_list<ImageView*>{stopImage, walkImage, runImage})
        figure->setGeometry(6, 2, pcm_ui::kHeaderHeight - 4, pcm_ui::kHeaderHeight - 4);
    if (auto* title = headerView->findChild<QLabel*>(QStringLiteral("title")))
        title->setGeometry(pcm_ui::kHeaderHeight + 8, 0, 160, pcm_ui::kHeaderHeight);
    // Dice, Search, Done from the right end: the free header left of the dice takes its tip.
    doneButton->setGeometry(popoverlook::doneGeometry(headerView->rect()));
    // The right end is counted back in fixed slots: 76 for Done, 90 for Search and 48 for the
    // dice. In a header 600 wide, Search starts at 434 and the dice at 386.
    searchButton->setGeometry(hw - 76 - 90, 6, 84, pcm_ui::kHeaderHeight - 12);
    diceButton->setGeometry(hw - 76 - 90 - 48, 4, 40, 40);
    const int searchLeft = pcm_ui::kHeaderHeight + 8;
    // Covers the title but stops 8 pixels short of the dice, so the buttons stay usable during a
    // search: with a header of 600 it runs from 56 to 378.
    searchContainer->setGeometry(searchLeft, 0, std::max(0, hw - searchLeft - 76 - 48 - 90 - 8), pcm_ui::kHeaderHeight);
    searchBarContainer->setGeometry(0, 8, std::max(0, searchContainer->width() - 76), pcm_ui::kHeaderHeight - 16);
    doneSearchingButton->setGeometry(searchContainer->width() - 70, 6, 70, pcm_ui::kHeaderHeight - 12);

    const int cw = containerView->width();
    const int ch = containerView->height();
    const int tableWidth = std::min(pcm_ui::kPackTableWidth, cw / 3);
    soundBankTableView->setGeometry(8, 8, tableWidth, std::max(0, ch - 16));
    // The 24 is three gaps of 8: left of the table, between table and grid, and right of the grid.
    collectionView->setGeometry(16 + tableWidth, 8, std::max(0, cw - 24 - tableWidth), std::max(0, ch - 16));
    for (int row = 0; row < soundBankTableView->count(); ++row)
        soundBankTableView->item(row)->setSizeHint(QSize(soundBankTableView->viewport()->width(), packRowHeight()));
    layOutGrid();
}

// Sets the pitch of the grid apart from the size of its items. At a width of 630 an item is 200 by
// 42 and its cell 210 by 52, so three cells fill the row and 10 pixels separate the lines.
void PCMController::layOutGrid() {
    const QSize item = itemSize();
    const int cellWidth = std::max(item.width(), collectionView->viewport()->width() / 3);
    collectionView->setGridSize(QSize(cellWidth, item.height() + pcm_ui::kLineSpacing));
    for (int i = 0; i < collectionView->count(); ++i) collectionView->item(i)->setSizeHint(item);
}

void PCMController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Before viewDidLoad there are no frames to draw round, so the plain ground is painted.
    if (!headerView) {
        painter.fillRect(rect(), popoverlook::kChooserGround);
        return;
    }
    popoverlook::paintChooser(painter, rect(), headerView->geometry(), containerView->geometry());
    painter.setPen(Qt::NoPen);
    painter.setBrush(pcm_ui::kGrid);
    // The grid's geometry is relative to the container, while this painter works in the
    // controller's coordinates; hence the shift. The ground extends 4 pixels beyond the grid on
    // each side.
    painter.drawRoundedRect(QRectF(collectionView->geometry().translated(containerView->pos()).adjusted(-4, -4, 4, 4)),
                            8, 8);
}

// ---- lists

void PCMController::filterSoundsByPack() {
    // An index outside the pack list leaves currentSFZs as it was, and the list is just sorted
    // again. A valid index replaces it with copies of the sounds whose card equals the pack code.
    if (soundPackIndex >= 0 && static_cast<std::size_t>(soundPackIndex) < packCodes().size()) {
        const std::string& code = packCodes()[static_cast<std::size_t>(soundPackIndex)];
        currentSFZs.clear();
        for (const SFZDefinition& sound : allSFZs)
            if (sound.card == code) currentSFZs.push_back(sound);
    }
    sortSoundsByLowercasedName(currentSFZs);
}

// Points soundPackIndex at the pack of the selected sound: a card of "Q7-01" gives 2. With no
// selection, or a card that is no pack code, the index stays. Call it before filterSoundsByPack.
void PCMController::selectPackOfSelectedSound() {
    if (selectedSFZ) {
        const auto& codes = packCodes();
        const auto found = std::find(codes.begin(), codes.end(), selectedSFZ->card);
        if (found != codes.end()) soundPackIndex = static_cast<int>(found - codes.begin());
    }
    selectPackRow();
}

void PCMController::selectPackRow() {
    // The row is selected later, from the event loop, so the index and the row count are read and
    // checked at that time and not at the call.
    platform::Scheduler::post(this, [this] {
        if (!soundBankTableView || soundPackIndex < 0 || soundPackIndex >= soundBankTableView->count()) return;
        soundBankTableView->setCurrentRow(soundPackIndex);
        soundBankTableView->scrollToItem(soundBankTableView->item(soundPackIndex), QAbstractItemView::PositionAtCenter);
    });
}

// Row and pack index are the same number. The selected sound is left alone, so browsing another
// pack changes nothing for the delegate.
void PCMController::selectPack(int row) {
    soundPackIndex = row;
    filterSoundsByPack();
    reloadSounds();
}

// Keeps item i showing currentSFZs[i], which selectSound and scrollToSelectedSound depend on.
// Whoever changes currentSFZs has to refill the grid before the next click.
void PCMController::fillGrid() {
    if (!collectionView) return;
    collectionView->clear();
    const QSize item = itemSize();
    for (const SFZDefinition& sound : currentSFZs) {
        auto* entry = new QListWidgetItem(collectionView);
        entry->setSizeHint(item);
        auto* cell = new PCMPickerCell();
        cell->soundLabel->setText(QString::fromStdString(sound.name));
        collectionView->setItemWidget(entry, cell);
    }
    layOutGrid();
}

void PCMController::reloadSounds() {
    if (!collectionView) return;
    fillGrid();
    // Positions the new items now; the scroll 0.1 seconds later needs their final places.
    collectionView->doItemsLayout();
    platform::Scheduler::after(0.1, this, [this] { scrollToSelectedSound(); });
}

void PCMController::scrollToSelectedSound() {
    if (!selectedSFZ) return;
    // Looks the sound up by id when the delay is over, as the list may have changed meanwhile. A
    // sound that isn't in the shown list causes no scroll, and the count check covers a grid that
    // holds fewer items than the list.
    const auto found = std::find_if(currentSFZs.begin(), currentSFZs.end(),
                                    [this](const SFZDefinition& sound) { return sound.id == selectedSFZ->id; });
    const int item = static_cast<int>(found - currentSFZs.begin());
    if (found == currentSFZs.end() || item >= collectionView->count()) return;
    collectionView->scrollToItem(collectionView->item(item), QAbstractItemView::PositionAtCenter);
    collectionView->setCurrentRow(item);
}

// Copies the lists' selection to their cells. An item is in its list before its cell is attached,
// so a missing widget is possible here; the cast then gives null and the row is skipped.
void PCMController::syncCellSelection() {
    for (int row = 0; row < soundBankTableView->count(); ++row)
        if (auto* cell = dynamic_cast<PCMCell*>(soundBankTableView->itemWidget(soundBankTableView->item(row))))
            cell->setSelected(soundBankTableView->item(row)->isSelected());
    for (int i = 0; i < collectionView->count(); ++i)
        if (auto* cell = dynamic_cast<PCMPickerCell*>(collectionView->itemWidget(collectionView->item(i))))
            cell->setSelected(collectionView->item(i)->isSelected());
}

// ---- search

void PCMController::searchSounds(const QString& text) {
    // Searches across the packs, not just the chosen one. Both sides are lower-cased and the text
    // may sit anywhere in the name: "PIA" finds "Grand Piano". Empty text lists every sound.
    if (text.isEmpty()) {
        currentSFZs = allSFZs;
    } else {
        const std::string needle = kx::unicodeLowercased(text.toStdString());
        currentSFZs.clear();
        for (const SFZDefinition& sound : allSFZs)
            if (kx::unicodeLowercased(sound.name).find(needle) != std::string::npos) currentSFZs.push_back(sound);
    }
    sortSoundsByLowercasedName(currentSFZs);
    // Refills without reloadSounds, so a search schedules no scroll to the selected sound.
    fillGrid();
}

void PCMController::searchPressed() {
    isSearchMode = true;
    // The search bar takes the header, where the dice's tip sits: the tip goes at once.
    if (tip_) {
        tip_->hide();
        tip_->dismiss();
    }
    searchContainer->show();
    searchBar->searchField->setFocus();
}

void PCMController::doneSearchingTapped() { endSearch(); }

void PCMController::searchBarTextDidChange(const QString& text) {
    // Emptying the field leaves the last results in place; pressing Return on an empty field is
    // what lists all sounds.
    if (!text.isEmpty()) searchSounds(text);
}

void PCMController::searchBarSearchButtonClicked() { searchSounds(searchBar->text()); }

void PCMController::searchBarCancelButtonClicked() { cancelSearch(); }

// Replaces the search results with a pack's sounds. If a sound was picked from the results, the
// table moves to its pack; otherwise the pack from before the search returns.
void PCMController::endSearch() {
    searchBar->searchField->clearFocus();
    searchContainer->hide();
    selectPackOfSelectedSound();
    filterSoundsByPack();
    reloadSounds();
    isSearchMode = false;
}

void PCMController::cancelSearch() {
    // A screen presented on top is closed first, then the search ends as it does with Done.
    if (presentedScreen()) dismissPopover();
    endSearch();
}

// ---- choices

std::optional<SFZDefinition> PCMController::randomSound() {
    // Draws without repeats until a round is complete. Take A, B and C with A drawn and C
    // selected: B is the one candidate. Once the history is as long as the eligible list it is
    // cleared and a new round starts. The selected sound is held back only while the history has
    // entries.
    std::vector<const SFZDefinition*> eligible;
    for (const SFZDefinition& sound : allSFZs)
        if (sound.card != kOscillatorCard) eligible.push_back(&sound);
    if (randomPCMHistory.size() >= eligible.size()) randomPCMHistory.clear();
    if (eligible.empty()) return std::nullopt;

    const auto drawnBefore = [this](const SFZDefinition& sound) {
        return std::any_of(randomPCMHistory.begin(), randomPCMHistory.end(),
                           [&](const SFZDefinition& drawn) { return drawn.id == sound.id; });
    };
    std::vector<const SFZDefinition*> candidates;
    for (const SFZDefinition* sound : eligible)
        if (!drawnBefore(*sound) && !(pcm_ui::sameSound(selectedSFZ, *sound) && !randomPCMHistory.empty()))
            candidates.push_back(sound);
    if (candidates.empty()) {
        // Every eligible sound was drawn or is the current one (a hand-picked sound, or rows
        // sharing an id): start a new round without the current sound, unless it is all there is.
        randomPCMHistory.clear();
        // For example, with A and B eligible, A drawn and B picked by hand, nothing was left; now
        // A is the candidate.
        for (const SFZDefinition* sound : eligible)
            if (!pcm_ui::sameSound(selectedSFZ, *sound)) candidates.push_back(sound);
        if (candidates.empty()) candidates = eligible;
    }
    // randomIndex can be replaced from outside, so its result is limited to the last candidate.
    // The list can't be empty here, because eligible isn't.
    const std::size_t drawn = std::min(randomIndex(candidates.size()), candidates.size() - 1);
    // The candidates point into allSFZs, so the sound is copied before anything outside can change
    // that vector.
    SFZDefinition chosen = *candidates[drawn];
    randomPCMHistory.push_back(chosen);
    return chosen;
}

// The selection is stored first, because finding the pack and scrolling both read it. With no
// eligible sound the dice still spins and the character still runs, but nothing is reported.
void PCMController::chooseRandomSound() {
    if (std::optional<SFZDefinition> sound = randomSound()) {
        selectedSFZ = sound;
        if (delegate) delegate->didSelectSound(layer, *sound);
        selectPackOfSelectedSound();
        filterSoundsByPack();
        reloadSounds();
    }
    spinDiceButton();
    runCharacter(0.5);
}

void PCMController::spinDiceButton() {
    if (!diceButton) return;
    // The spin starts from the present angle and a progress of 1 adds a full turn, so the face
    // ends looking as it began.
    const double from = diceButton->rotation();
    platform::Animator::animate(diceButton, platform::AnimationOptions{.duration = 0.4},
                                [this, from](double progress) { diceButton->setRotation(from + 2 * std::numbers::pi * progress); });
}

// Swaps the walking figure for the running one and back after the given time. Has no effect
// without the hero animation, where the standing figure is shown.
void PCMController::runCharacter(double seconds) {
    if (!isHeroAnimation || !walkImage) return;
    walkImage->setAlpha(0);
    runImage->setAlpha(1);
    platform::Scheduler::after(seconds, this, [this] {
        walkImage->setAlpha(1);
        runImage->setAlpha(0);
    });
}

void PCMController::selectSound(int item) {
    if (item < 0 || static_cast<std::size_t>(item) >= currentSFZs.size()) return;
    // A copy, so the sound stays valid even if the delegate's handler changes currentSFZs.
    const SFZDefinition sound = currentSFZs[static_cast<std::size_t>(item)];
    selectedSFZ = sound;
    if (delegate) delegate->didSelectSound(layer, sound);
    runCharacter(0.3);
}

void PCMController::randomTapped() { chooseRandomSound(); }

// Just asks to be closed; taking the screen away is the delegate's part.
void PCMController::donePressed() {
    if (delegate) delegate->hidePCMController();
}

TipBubbleView* PCMController::tipView() const { return tip_.data(); }
