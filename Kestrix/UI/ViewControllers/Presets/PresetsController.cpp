/*
 * Runs a preset browser panel with a table of collections, a table of the chosen collection's
 * presets, and a side column with a level meter, a description field and buttons. select() records
 * the visible collection's name and bank id, then refills the snapshots that the table callbacks
 * read: shownCollections_ for the first table, shownCollection_ and the uid index for the second.
 * Each snapshot has to be refilled before its table reloads and before a row is highlighted.
 * Choosing a preset hands it to the conductor, and a preset-loaded notification moves the
 * highlights and the description. Work that runs later holds a weak reference to life_, so it is
 * dropped once the controller is gone.
 */
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"

#include <QLabel>
#include <QResizeEvent>
#include <QShowEvent>
#include <QHideEvent>
#include <QTextEdit>

#include <algorithm>
#include <any>
#include <cmath>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Presets/AutomaticPresetCollection.hpp"
#include "Kestrix/Presets/DiskManager.hpp"
#include "Kestrix/Presets/PresetBank.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/Controls/ImageView.hpp"
#include "Kestrix/UI/Pictures/CharacterPictures.hpp"
#include "Kestrix/UI/PopUpControllers/AnimatedImageView.hpp"
#include "Kestrix/UI/ViewControllers/PCM/PCMController.hpp"
#include "Kestrix/UI/ViewControllers/PanelSections.hpp"
#include "Kestrix/UI/ViewControllers/Parent/ParentController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetBrowserEditing.hpp"
#include "Platform/Foundation/Log.hpp"
#include "Platform/Foundation/Timer.hpp"
#include "Platform/UI/AssetStore.hpp"
#include "Platform/UI/DeviceInfo.hpp"
#include "Platform/UI/Fonts.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/Nodes/Analysis/AmplitudeTracker/TWAmplitudeTracker.hpp"

namespace presets_browser {

/// The character frames mirrored, so it runs to the left.
ImageLookup mirroredLookup() {
    return [](const std::string& name) -> std::optional<QImage> {
        // A name the store does not hold gives no value, so the code that plays the frames can
        // tell a missing picture from a real one.
        if (!platform::AssetStore::contains(name)) return std::nullopt;
        return platform::AssetStore::image(name, 2.0).mirrored(true, false);
    };
}

// The Qt parent owns the button, so the plain pointer returned here needs no delete.
PresetUIButton* makeButton(const char* title, QWidget* parent) {
    auto* button = new PresetUIButton(parent);
    button->setText(title);
    button->setFont(platform::uiFont("AvenirNextCondensed-Regular", 13));
    button->backgroundColor = QColor(81, 88, 95);
    button->titleColor = Qt::white;
    button->cornerRadius = 5;
    return button;
}

/// The index of the first preset with the uid, or −1.
std::int64_t indexOf(const PresetCollection& collection, const std::optional<std::string>& uid) {
    // A missing uid counts as not found. nextPreset and previousPreset rely on the −1 to start
    // from one end of the list.
    if (!uid) return -1;
    const auto& presets = collection.presets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].uid == *uid) return std::int64_t(i);
    return -1;
}

} // namespace presets_browser

using namespace presets_browser;

std::size_t PresetsController::systemRandomIndex(std::size_t count) { return PCMController::systemRandomIndex(count); }

PresetsController::PresetsController(QWidget* parent) : ControlPanel(parent), presetsList(PresetsManager::shared()) {}

PresetsController::~PresetsController() {
    // The observers and the timer hold callbacks that use this object, so both are cut off before
    // its members are destroyed.
    stopObserving();
    if (animationTimer_) animationTimer_->invalidate();
}

// ---- Lists ----

std::vector<PresetBank> PresetsController::sortedBanks() const {
    // Each call works on its own copy of the banks, so callers may move banks out of the result.
    // Favorites is left out, which keeps it from being taken for a preset's home bank.
    std::vector<PresetBank> banks = PresetsManager::banksExcludingFavorites(presetsList->banksLoaded());
    kx::sortByMIDIBankNumber(banks);
    return banks;
}

std::vector<std::shared_ptr<const PresetCollection>> PresetsController::collectionList() const {
    std::vector<std::shared_ptr<const PresetCollection>> list = presetsList->collections();
    // The temporary vector lives until the loop ends, so its banks can be moved into the shared
    // pointers instead of being copied again.
    for (PresetBank& bank : sortedBanks()) list.push_back(std::make_shared<const PresetBank>(std::move(bank)));
    return list;
}

std::shared_ptr<const PresetCollection> PresetsController::visibleCollection() const {
    // The collection is found again by name on each call and built as a new object, so two calls
    // give equal content but different pointers. The result is null when nothing was chosen yet or
    // when no collection has that name any more.
    if (!visibleCollectionName) return nullptr;
    const std::string& name = *visibleCollectionName;
    // The list's order, building only the entry asked for.
    if (name == PresetsManager::kAllName)
        return std::make_shared<const AutomaticPresetCollection>(presetsList->allCollection());
    if (name == PresetsManager::kAlphabeticalName)
        return std::make_shared<const AutomaticPresetCollection>(presetsList->alphabetCollection());
    // Favorites is compared before the ordinary banks, so it wins if a bank carries the same name.
    PresetBank favorites = presetsList->favoritesBank();
    if (favorites.name() == name) return std::make_shared<const PresetBank>(std::move(favorites));
    for (PresetBank& bank : sortedBanks())
        if (bank.name() == name) return std::make_shared<const PresetBank>(std::move(bank));
    return nullptr;
}

std::vector<std::string> PresetsController::bankNames() const {
    std::vector<std::string> names;
    for (const PresetBank& bank : sortedBanks()) names.push_back(bank.name());
    return names;
}

// Scans the banks in sorted order and returns the first that holds the uid. indexPool uses the
// same order and the same rule, so both agree on the home of a preset that sits in two banks.
std::optional<PresetBank> PresetsController::homeBank(const std::string& uid) const {
    for (PresetBank& bank : sortedBanks())
        for (const InstrumentPreset& preset : bank.presets())
            if (preset.uid == uid) return std::move(bank);
    return std::nullopt;
}

std::optional<std::string> PresetsController::currentUID() const {
    // With no conductor or no loaded preset there is no uid, and comparisons against a preset's
    // uid then come out false.
    if (!conductor() || !conductor()->currentPreset) return std::nullopt;
    return conductor()->currentPreset->uid;
}

// ---- Selection ----

void PresetsController::select(const PresetCollection& collection) {
    // Cleared first, so an automatic collection leaves no bank id behind. The id is set again
    // below when the collection is a bank, and Favorites counts as one.
    visibleBankID.reset();
    visibleCollectionName = collection.name();
    if (const auto* bank = dynamic_cast<const PresetBank*>(&collection)) visibleBankID = bank->uuid();
    // The order matters: the first highlight looks its row up in shownCollections_, which this
    // call refills, and the second looks in shownCollection_, which reloadPresetsTable refills.
    reloadBanksTable();
    selectVisibleCollectionRow();
    reloadPresetsTable();
    selectCurrentPresetRow();
    updateReorderButton();
}

// Picks a bank in three steps: the one already shown, then the home bank of the current preset,
// then the user bank, which is created if needed. The chosen bank is also selected, so the tables
// match the returned copy.
PresetBank PresetsController::selectBankToShow() {
    std::vector<PresetBank> banks = sortedBanks();
    if (visibleBankID)
        for (const PresetBank& bank : banks)
            if (bank.uuid() == *visibleBankID) {
                select(bank);
                return bank;
            }
    // Reached when an automatic collection is on show, since that leaves no bank id, or when the
    // remembered bank is not in the list any more.
    if (const auto uid = currentUID())
        if (auto bank = homeBank(*uid)) {
            select(*bank);
            return *bank;
        }
    std::optional<PresetBank> user = presetsList->findOrCreateBank("User Bank");
    // No bank number is left: a bank that is neither held nor numbered.
    if (!user) user = PresetBank(std::nullopt, presetsList->uniqueBankName("User Bank"), {}, std::nullopt, true);
    select(*user);
    return *user;
}

void PresetsController::reloadBanksTable() {
    // Replaced before the reload, because the table asks for its row count and cells from this
    // list.
    shownCollections_ = collectionList();
    if (banksTableView != nullptr) banksTableView->reloadData();
}

// Flattens the banks into pool_ and maps each uid to its place there, its bank's MIDI number and
// its place inside that bank. With banks of 3 and 2 presets, the first preset of the second bank
// gets pool position 3 and bank position 0. Rows can then be drawn without searching the banks.
void PresetsController::indexPool() {
    poolIndex_.clear();
    pool_.clear();
    std::vector<PresetBank> banks = sortedBanks();
    std::size_t count = 0;
    for (const PresetBank& bank : banks) count += bank.presets().size();
    // Reserving the full count up front spares both containers from growing step by step while the
    // presets are moved in.
    pool_.reserve(count);
    poolIndex_.reserve(count);
    for (PresetBank& bank : banks) {
        const std::size_t size = bank.presets().size();
        for (std::size_t i = 0; i < size; ++i) {
            InstrumentPreset& preset = bank.presets()[i];
            // The first bank that holds a uid is its home.
            poolIndex_.try_emplace(preset.uid, PoolEntry{pool_.size(), bank.midiBankChangeNumber(), i});
            // Moved only after its uid went into the index, because a moved-from string has no
            // dependable content. A repeated uid is still added here, which keeps pool positions
            // in step with the pool's size, but the index keeps pointing at the first copy.
            pool_.push_back(std::move(preset));
        }
    }
    // Kept as a set so that presetCell can mark favorites with one lookup per row.
    favoriteUIDs_.clear();
    const PresetBank favorites = presetsList->favoritesBank();
    for (const InstrumentPreset& preset : favorites.presets()) favoriteUIDs_.insert(preset.uid);
}

void PresetsController::reloadPresetsTable() {
    // The snapshot and the index are rebuilt together before the table reloads, since presetCell
    // takes a uid from the one and looks it up in the other.
    shownCollection_ = visibleCollection();
    shownCollectionIsBank_ = dynamic_cast<const PresetBank*>(shownCollection_.get()) != nullptr;
    indexPool();
    if (presetsTableView != nullptr) presetsTableView->reloadData();
}

void PresetsController::highlightRow(CellListView* table, std::optional<int> row, bool phoneScrollsToTop) {
    if (!row) {
        if (presetsTableView != nullptr) presetsTableView->scrollToTop();
        return;
    }
    // After the current pass of the main queue, when the table has been reloaded.
    const auto position = preset_rows::isPhone()
                              ? (phoneScrollsToTop ? CellListView::ScrollPosition::top : CellListView::ScrollPosition::none)
                              : CellListView::ScrollPosition::middle;
    // The row is checked again when the task runs, because another reload may have left the table
    // shorter by then. Selecting a row that is gone is skipped.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [table, row = *row, position] {
        if (table != nullptr && row < table->count()) table->selectItem(row, position);
    });
}

void PresetsController::selectVisibleCollectionRow() {
    // Rows are matched by name, as each reload builds new collection objects and pointers from an
    // earlier one would not compare equal.
    std::optional<int> row;
    if (visibleCollectionName)
        for (std::size_t i = 0; i < shownCollections_.size(); ++i)
            if (shownCollections_[i]->name() == *visibleCollectionName) {
                row = int(i);
                break;
            }
    highlightRow(banksTableView, row, false);
}

void PresetsController::selectCurrentPresetRow() {
    const auto uid = currentUID();
    const std::int64_t row = shownCollection_ ? presets_browser::indexOf(*shownCollection_, uid) : -1;
    // A current preset that is not in the shown collection gives no row, and highlightRow then
    // scrolls the preset list to the top.
    highlightRow(presetsTableView, row >= 0 ? std::optional<int>(int(row)) : std::nullopt, true);
}

void PresetsController::updateReorderButton() {
    if (reorderButton == nullptr) return;
    // Only a bank can be reordered, and Favorites passes this test as well. The temporary
    // collection is gone after this statement, so just the yes or no is kept.
    const bool bank = dynamic_cast<const PresetBank*>(visibleCollection().get()) != nullptr;
    reorderButton->setEnabled(bank);
    panelsections::setAlpha(*reorderButton, bank ? 1.0 : kReorderDisabledAlpha);
}

void PresetsController::updateDescription(const std::optional<InstrumentPreset>& preset) {
    // Without a preset the field keeps the text it has; it is not emptied.
    if (!preset) return;
    // The text is copied here, so the posted task does not depend on the preset still existing
    // when it runs.
    const std::string text = preset->infoText.empty() ? std::string(InstrumentPreset::kDefaultInfoText) : preset->infoText;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, text] {
        if (presetDescriptionField != nullptr) presetDescriptionField->setPlainText(QString::fromStdString(text));
    });
}

// ---- Loading ----

void PresetsController::loadPreset(std::int64_t index) {
    const auto collection = visibleCollection();
    // An index outside the visible collection is ignored, as is a call while no collection is
    // visible. The test comes before the cast to an unsigned index, which would turn −1 into a
    // huge number.
    if (!collection || index < 0 || index >= std::int64_t(collection->presets().size())) return;
    if (conductor()) conductor()->loadPreset(collection->presets()[std::size_t(index)]);
}

void PresetsController::nextPreset() {
    const auto collection = visibleCollection();
    if (!collection || collection->presets().empty()) return;
    const auto n = std::int64_t(collection->presets().size());
    // Wraps at the end: with 5 presets and the current one at 4, (4 + 1) mod 5 gives 0. A current
    // preset from elsewhere has index −1, so the step lands on 0, the first preset.
    loadPreset(kx::positiveModulo(indexOf(*collection, currentUID()) + 1, n));
}

void PresetsController::previousPreset() {
    const auto collection = visibleCollection();
    if (!collection || collection->presets().empty()) return;
    const auto n = std::int64_t(collection->presets().size());
    const std::int64_t k = indexOf(*collection, currentUID());
    // Position 0 gives −1, which wraps to the last preset. A current preset that is not in the
    // list is also sent to −1; plain k − 1 would be −2 and land on the last but one, index 3 of 5.
    loadPreset(kx::positiveModulo(k < 0 ? -1 : k - 1, n));
}

// Draws from the pool without repeats until each preset had its turn, then starts a new round.
// randomPresetHistory holds the draws of the running round.
std::optional<InstrumentPreset> PresetsController::randomPreset() {
    std::vector<InstrumentPreset> pool = presetsList->presets();
    // Comes before the empty check, so a pool that has become empty also clears the history. It
    // also starts a new round when the pool has shrunk to the history's size or below.
    if (randomPresetHistory.size() >= pool.size()) randomPresetHistory.clear();
    if (pool.empty()) return std::nullopt;
    std::unordered_set<std::string> drawn;
    for (const InstrumentPreset& preset : randomPresetHistory) drawn.insert(preset.uid);
    const auto current = currentUID();
    // The presets a draw from the pool may end on: not drawn before, and not the current one
    // once the round has begun.
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const bool isCurrent = current && pool[i].uid == *current;
        // While nothing has been drawn the current preset may be picked too, which is how a pool
        // of one preset still gives a result.
        if (drawn.count(pool[i].uid) == 0 && !(isCurrent && !drawn.empty())) candidates.push_back(i);
    }
    if (candidates.empty()) {
        // Every other preset was drawn while the current one came from elsewhere: a new round
        // without the current preset (the pool when that is all there is).
        randomPresetHistory.clear();
        // Example: the pool is A, B, C, with B and C drawn and A loaded from a list. A is barred
        // as the current preset, so the round restarts with B and C as candidates.
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (!current || pool[i].uid != *current) candidates.push_back(i);
        if (candidates.empty())
            for (std::size_t i = 0; i < pool.size(); ++i) candidates.push_back(i);
    }
    // The limit guards against an index source that returns a value past the end. The candidate
    // list cannot be empty here, because the pool is not, so size() − 1 does not wrap.
    const std::size_t drawnIndex = std::min(randomIndex(candidates.size()), candidates.size() - 1);
    // The pool is a local copy, so the chosen preset can be moved out of it. The history then
    // takes its own copy.
    InstrumentPreset chosen = std::move(pool[candidates[drawnIndex]]);
    randomPresetHistory.push_back(chosen);
    return chosen;
}

void PresetsController::loadRandomPreset() {
    const auto preset = randomPreset();
    if (!preset) return;
    // Shows the preset's home bank first, so its row exists when the highlight is set. The switch
    // is skipped when that bank is already visible, which saves rebuilding both tables; with an
    // automatic collection on show it does happen.
    if (const auto bank = homeBank(preset->uid); bank && (!visibleBankID || bank->uuid() != *visibleBankID))
        select(*bank);
    if (conductor()) conductor()->loadPreset(*preset);
}

void PresetsController::didSelectCollectionRow(int row) {
    if (presetDescriptionField != nullptr) presetDescriptionField->clearFocus();
    if (row < 0 || std::size_t(row) >= shownCollections_.size()) return;
    // Holding a shared pointer keeps the collection alive while select() replaces
    // shownCollections_, the list it came from.
    const std::shared_ptr<const PresetCollection> collection = shownCollections_[std::size_t(row)];
    select(*collection);
}

void PresetsController::didSelectPresetRow(int row) {
    if (presetDescriptionField != nullptr) presetDescriptionField->clearFocus();
    if (!shownCollection_ || row < 0 || std::size_t(row) >= shownCollection_->presets().size()) return;
    // The row gives just the uid; the preset itself is taken from the pool, from the first bank
    // that holds it. A uid that no bank in the index holds is ignored.
    const auto found = poolIndex_.find(shownCollection_->presets()[std::size_t(row)].uid);
    if (found == poolIndex_.end()) return;
    const InstrumentPreset& preset = pool_[found->second.pool];
    // Choosing the row of the preset that is already loaded does not load it a second time.
    if (currentUID() == preset.uid) return;
    // The capture copies the preset, because pool_ may be rebuilt before the task runs and the
    // reference would then point at nothing.
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, preset] {
        showLoadingArrows();
        if (conductor()) conductor()->loadPreset(preset);
    });
}

void PresetsController::showLoadingArrows() {
    // Does nothing when the parent is some other kind of screen.
    if (auto* root = dynamic_cast<ParentController*>(parentScreen())) root->showPresetArrowsLoading();
}

// ---- Rows ----

int PresetsController::rowHeight() { return platform::DeviceInfo::idiom() == platform::InterfaceIdiom::Pad ? 44 : 32; }

std::unique_ptr<PresetCollectionCell> PresetsController::collectionCell(int row) {
    auto cell = std::make_unique<PresetCollectionCell>();
    // A row outside the snapshot gets a blank cell with no delegate, not a null pointer, because
    // the table callback calls setSelected on the result without a check. presetCell does the
    // same.
    if (row < 0 || std::size_t(row) >= shownCollections_.size()) return cell;
    cell->collection = shownCollections_[std::size_t(row)];
    // Automatic collections and banks without a MIDI number get no number text.
    if (const auto* bank = dynamic_cast<const PresetBank*>(cell->collection.get()); bank && bank->midiBankChangeNumber())
        cell->bankText = std::to_string(*bank->midiBankChangeNumber());
    cell->updateDisplay();
    cell->delegate = this;
    return cell;
}

std::unique_ptr<PresetCell> PresetsController::presetCell(int row) {
    auto cell = std::make_unique<PresetCell>();
    if (!shownCollection_ || row < 0 || std::size_t(row) >= shownCollection_->presets().size()) return cell;
    const std::string& uid = shownCollection_->presets()[std::size_t(row)].uid;
    const auto found = poolIndex_.find(uid);
    if (found == poolIndex_.end()) return cell;
    const PoolEntry& entry = found->second;
    // In a bank the row itself is the program number, and the bank number is left out because it
    // would be the same on each row. In an automatic collection both come from the home bank: a
    // preset at position 7 of bank 3 shows program 7 and bank 3 wherever it is listed.
    std::optional<std::uint8_t> program;
    std::optional<std::uint8_t> bank;
    // Program numbers are 8-bit: rows from 256 on show none.
    if (shownCollectionIsBank_) {
        // Without the test the cast would wrap, and row 256 would claim program 0.
        if (row < 256) program = std::uint8_t(row);
    } else {
        if (entry.indexInBank < 256) program = std::uint8_t(entry.indexInBank);
        bank = entry.bankNumber;
    }
    cell->configure(pool_[entry.pool], program, bank, favoriteUIDs_.count(uid) != 0);
    cell->delegate = this;
    return cell;
}

// ---- Row requests ----

void PresetsController::share(const std::string& path, std::function<void(const std::string&)> completion) {
    // The outcome of sharing is ignored, so the completion runs whether or not the user went
    // through with it. The callback holds just the path and the completion and does not touch this
    // controller.
    platform::ShareServices::current().share({path}, this, [path, completion = std::move(completion)](bool) {
        if (completion) completion(path);
    });
}

void PresetsController::shareBank() {
    // Kept in a variable because the bank pointer below points into this object.
    const auto visible = visibleCollection();
    const auto* bank = dynamic_cast<const PresetBank*>(visible.get());
    if (bank == nullptr) return;
    const PresetBank copy(std::nullopt, bank->name(), bank->presets(), bank->midiBankChangeNumber(), bank->canDelete());
    const auto url = DiskManager().saveTemporaryBank(copy);
    if (!url) {
        deboogPrint("Share bank failed", platform::LogType::Error);
        return;
    }
    // The temporary file is deleted in the completion and not right after the call, since the
    // share step still needs it until then.
    share(url->string(), [](const std::string& path) { DiskManager::removeTemporaryFile(path); });
}

void PresetsController::editBank(PresetCollectionCell&) { performSegue(kSegueToBankEdit, this); }

void PresetsController::editCurrentPreset() { performSegue(kSegueToEdit, this); }

void PresetsController::shareCurrentPreset() {
    if (!conductor() || !conductor()->currentPreset) return;
    const auto url = DiskManager().saveTemporaryPreset(*conductor()->currentPreset);
    if (!url) {
        deboogPrint("Share failed", platform::LogType::Error);
        return;
    }
    share(url->string(), [](const std::string& path) { DiskManager::removeTemporaryFile(path); });
}

void PresetsController::duplicateCurrentPreset() {
    // The work is left to a callback, and with none set the request is dropped.
    if (onDuplicateCurrentPreset) onDuplicateCurrentPreset();
}

void PresetsController::toggleFavoriteCurrentPreset() {
    if (!conductor() || !conductor()->currentPreset) return;
    presetsList->toggleFavorite(*conductor()->currentPreset);
    // The reload rebuilds favoriteUIDs_, so the mark on the row changes, and when Favorites is on
    // show its rows change too. The highlight has to be set again afterwards.
    reloadPresetsTable();
    selectCurrentPresetRow();
}

void PresetsController::prepareForSegue(const std::string& identifier, platform::Screen& destination, QWidget*) {
    if (prepareSegue) prepareSegue(identifier, destination);
}

// ---- Level meter ----

void PresetsController::startVUMeterTimer() {
    // Safe to call at times when the meter cannot run: before the views exist, while the panel is
    // hidden, or without a conductor it returns at once.
    if (!isViewLoaded() || !isVisible() || !conductor()) return;
    if (!conductor()->isHeroAnimation) {
        if (runImage != nullptr) runImage->setAlpha(0);
        if (walkImage != nullptr) walkImage->setAlpha(0);
        if (stopImage != nullptr) stopImage->setAlpha(0);
        return;
    }
    // One timer however often the meter is started.
    stopVUMeterTimer();
    const std::weak_ptr<int> alive(life_);
    animationTimer_ = platform::Timer::scheduled(kMeterInterval, true, [this, alive](platform::Timer&) {
        if (alive.lock()) updateLevelMeter();
    });
    // Draws the level right away, so the pictures do not wait for the first interval to pass.
    updateLevelMeter();
}

void PresetsController::stopVUMeterTimer() {
    // Works with no timer as well, so callers need not ask first whether the meter runs.
    if (animationTimer_) animationTimer_->invalidate();
    animationTimer_.reset();
}

bool PresetsController::isLevelMeterRunning() const { return animationTimer_ && animationTimer_->isValid(); }

void PresetsController::updateLevelMeter() {
    if (stopImage != nullptr) stopImage->setAlpha(0);
    double amplitude = 0;
    // A set amplitudeSource replaces the instrument's tracker. With neither present the level
    // stays 0.
    if (amplitudeSource) {
        amplitude = amplitudeSource();
    } else if (conductor() && conductor()->instrument && conductor()->instrument->ampTracker) {
        amplitude = conductor()->instrument->ampTracker->amplitude();
    }
    // amplitude^(1/2.5) over 0…1; anything else reads as silence or full scale.
    if (!std::isfinite(amplitude)) amplitude = 0;
    // The root lifts quiet sounds: an amplitude of 0.01 becomes a level of about 0.16. The clamp
    // keeps negative values away from pow, which would give no number for them.
    const double level = std::pow(std::clamp(amplitude, 0.0, 1.0), 1.0 / 2.5);
    // A level of 0.01 is an amplitude of 0.00001, so the walking picture stands for near silence
    // and the running one for sound. The added 0.1 keeps the chosen picture faintly visible even
    // at level 0.
    if (level < 0.01) {
        if (walkImage != nullptr) walkImage->setAlpha(level + 0.1);
        if (runImage != nullptr) runImage->setAlpha(0);
    } else {
        if (walkImage != nullptr) walkImage->setAlpha(0);
        if (runImage != nullptr) runImage->setAlpha(level + 0.1);
    }
}

// ---- Notifications ----

void PresetsController::presetLoadedNotification(const platform::Notification& notification) {
    ControlPanel::presetLoadedNotification(notification);
    if (!isAddressedToThisInstrument(notification)) return;
    const auto it = notification.userInfo.find(AppUserInfoKey::preset);
    if (it == notification.userInfo.end()) return;
    // The pointer form of any_cast gives null for a value of another type, where the other form
    // would throw.
    const auto* preset = std::any_cast<InstrumentPreset>(&it->second);
    if (preset == nullptr) return;
    // Copied because the posted task may run after the notification has been destroyed.
    const InstrumentPreset loaded = *preset;
    postToMain([this, loaded] {
        updateDescription(loaded);
        // Only the highlights move here; the visible collection stays as it is, so loading a
        // preset from elsewhere does not switch the list.
        selectVisibleCollectionRow();
        selectCurrentPresetRow();
    });
}

// ---- Children ----

CategoryController* PresetsController::categoryController() {
    if (!categoryControllerCache) categoryControllerCache = new CategoryController();
    return categoryControllerCache;
}

SearchViewController* PresetsController::searchController() {
    if (!searchControllerCache) searchControllerCache = new SearchViewController();
    return searchControllerCache;
}

void PresetsController::addChild(platform::Screen* child) {
    addChildScreen(child, this);
    // The child covers the whole panel and is raised above the tables and buttons, which stay in
    // place beneath it.
    child->setGeometry(rect());
    child->raise();
}

void PresetsController::showCategoryController() {
    CategoryController* child = categoryController();
    child->delegate = this;
    // The child gets its own copy of the presets, sorted by name, and all its fields are set
    // before addChild puts it on screen.
    child->allPresets = presetsList->presets();
    kx::sortByName(child->allPresets);
    if (conductor() && conductor()->currentPreset) {
        child->conductor = conductor();
        child->selectedPreset = conductor()->currentPreset;
        child->selectedPresetCategory = int(conductor()->currentPreset->presetCategory);
    }
    addChild(child);
}

void PresetsController::showSearchController() {
    SearchViewController* child = searchController();
    child->delegate = this;
    child->presets = presetsList->presets();
    kx::sortByName(child->presets);
    addChild(child);
}

void PresetsController::refreshCategoryPresets() {
    CategoryController* child = categoryController();
    child->allPresets = presetsList->presets();
    kx::sortByName(child->allPresets);
    // Without a current preset just the full list is renewed, and the category and its presets
    // stay as they were.
    if (!conductor() || !conductor()->currentPreset) return;
    child->selectedPreset = conductor()->currentPreset;
    child->selectedPresetCategory = int(conductor()->currentPreset->presetCategory);
    child->selectCategoryRow();
    child->currentPresets.clear();
    // The source is already sorted by name, so the filtered list keeps that order without a second
    // sort.
    for (const InstrumentPreset& preset : child->allPresets)
        if (preset.presetCategory == child->selectedPresetCategory) child->currentPresets.push_back(preset);
    child->reloadPresets();
}

void PresetsController::loadChosenPreset(const InstrumentPreset& preset) {
    if (currentUID() == preset.uid) return;
    platform::Scheduler::post(std::weak_ptr<const void>(life_), [this, preset] {
        showLoadingArrows();
        // The home bank is made visible before the load, so the preset's row is there to be
        // highlighted once the load is reported.
        if (const auto bank = homeBank(preset.uid); bank && (!visibleBankID || bank->uuid() != *visibleBankID))
            select(*bank);
        if (conductor()) conductor()->loadPreset(preset);
    });
}

void PresetsController::removeChildBrowser(platform::Screen* child) {
    // A child that was already removed has another parent or none, so a second finish call does
    // nothing.
    if (child == nullptr || child->parentScreen() != this) return;
    child->removeFromParentScreen();
    // The finish call comes in through the child's delegate, so the child may still be running its
    // own code. Deleting it later lets that code return first.
    child->deleteLater();
    reloadBanksTable();
    selectVisibleCollectionRow();
    reloadPresetsTable();
    selectCurrentPresetRow();
    updateDescription(conductor() ? conductor()->currentPreset : std::nullopt);
    updateReorderButton();
}

void PresetsController::categoryControllerDidSelect(const InstrumentPreset& preset) { loadChosenPreset(preset); }
void PresetsController::categoryControllerDidFinish() { removeChildBrowser(categoryControllerCache); }
void PresetsController::categoryControllerNeedsPresets() { refreshCategoryPresets(); }
void PresetsController::searchControllerDidSelect(const InstrumentPreset& preset) { loadChosenPreset(preset); }
void PresetsController::searchControllerDidFinish() { removeChildBrowser(searchControllerCache); }

void PresetsController::setupCallbacks() {
    // Builds a button callback that checks life_ before it calls the given method, and ignores the
    // number the button passes.
    const auto guarded = [this](void (PresetsController::*action)()) {
        const std::weak_ptr<int> alive(life_);
        return [this, alive, action](double) {
            if (alive.lock()) (this->*action)();
        };
    };
    categoryButton->callback = guarded(&PresetsController::showCategoryController);
    searchButton->callback = guarded(&PresetsController::showSearchController);
    PresetBrowserEditing::attach(*this);
}

// ---- Life cycle ----

void PresetsController::buildViews() {
    // Qt paints a child widget's palette background only with this switched on; otherwise the
    // parent would show through.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(38, 40, 44));
    setPalette(palette);

    banksTableView = new CellListView(this);
    banksTableView->setObjectName("banksTableView");
    presetsTableView = new CellListView(this);
    presetsTableView->setObjectName("presetsTableView");
    for (CellListView* table : {banksTableView, presetsTableView}) {
        table->setTable(rowHeight());
        table->liveSelectedCell = true;
    }
    banksTableView->setStyleSheet("QListView { background: rgb(52, 56, 62); border-radius: 8px; outline: none; }");
    presetsTableView->setStyleSheet("QListView { background: rgb(46, 49, 54); border-radius: 4px; outline: none; }");

    presetDescriptionField = new QTextEdit(this);
    presetDescriptionField->setObjectName("presetDescriptionField");
    presetDescriptionField->setFont(platform::uiFont("AvenirNext-Regular", 13));
    // Pasted text loses its formatting, which matches the plain text that updateDescription
    // writes.
    presetDescriptionField->setAcceptRichText(false);
    presetDescriptionField->setStyleSheet(
        "QTextEdit { color: rgb(220, 224, 228); background: rgb(28, 30, 33); border: 0px; border-radius: 12px; "
        "padding: 6px; }");

    importButton = makeButton("Import", this);
    reorderButton = makeButton("Reorder", this);
    newPresetButton = makeButton("New Preset", this);
    newBankButton = makeButton("New Bank", this);
    categoryButton = makeButton("Category", this);
    searchButton = makeButton("Search", this);
    doneEditingButton = makeButton("Done", this);
    cancelEditingButton = makeButton("Cancel", this);
    // Both editing buttons start hidden because layoutViews puts them in the same place as the
    // first row of ordinary buttons.
    doneEditingButton->hide();
    cancelEditingButton->hide();

    // Registered before the pictures are requested below.
    character::registerPictures();
    walkImage = new AnimatedImageView(this, mirroredLookup());
    walkImage->setAnimation(AnimatedImage::named(character::kWalkPrefix, character::kWalkFrames, 1.0));
    runImage = new AnimatedImageView(this, mirroredLookup());
    runImage->setAnimation(AnimatedImage::named(character::kWalkPrefix, character::kWalkFrames, 0.8));
    stopImage = new ImageView(this);
    stopImage->setImage(platform::AssetStore::image(character::kStanding, 2.0).mirrored(true, false));
    // Both moving pictures start transparent, so the standing one is what shows until the level
    // meter first updates.
    runImage->setAlpha(0);
    walkImage->setAlpha(0);
}

void PresetsController::layoutViews() {
    // A resize can arrive before buildViews has run, when there is nothing to place yet.
    if (banksTableView == nullptr) return;
    // Before the panel has a size of its own, the design size stands in, so the first layout does
    // not collapse to nothing.
    const int w = width() > 0 ? width() : ParentController::kDesignWidth;
    const int h = height() > 0 ? height() : ParentController::kPanelHeight;
    const int left = int(mainLeftConstraint), right = int(mainRightConstraint);
    const int top = 10, gap = 8;
    const int inner = std::max(0, w - left - right);
    const int banksWidth = inner * 27 / 100;
    const int sideWidth = inner * 28 / 100;
    // The preset list takes what the other two columns leave, including the rounding remainder.
    // With 1000 inside the margins the columns are 270, 434 and 280, plus two gaps of 8.
    const int presetsWidth = std::max(0, inner - banksWidth - sideWidth - 2 * gap);
    banksTableView->setGeometry(left, top, banksWidth, h - 2 * top);
    presetsTableView->setGeometry(left + banksWidth + gap, top, presetsWidth, h - 2 * top);
    const int sideLeft = left + banksWidth + presetsWidth + 2 * gap;
    // A quarter of the panel's height, but at most 70: a height of 240 gives 60. The three
    // pictures share one centred square, and their alpha decides which is seen.
    const int meterHeight = std::max(0, std::min(70, h / 4));
    for (QWidget* image : {static_cast<QWidget*>(walkImage), static_cast<QWidget*>(runImage),
                           static_cast<QWidget*>(stopImage)})
        image->setGeometry(sideLeft + sideWidth / 2 - meterHeight / 2, top, meterHeight, meterHeight);
    const int buttonHeight = 30;
    // Leaves room for two rows and the 6 between them above the bottom margin. At a height of 300
    // the rows start at 224 and 260, and the second ends at 290.
    const int buttonsTop = h - top - 2 * buttonHeight - 6;
    const int descriptionTop = top + meterHeight + 6;
    // The description fills the space between the meter and the buttons: at a height of 300 it
    // starts at 86 and is 132 high. The limit of 0 prevents a negative height in a very low panel.
    presetDescriptionField->setGeometry(sideLeft, descriptionTop, sideWidth, std::max(0, buttonsTop - 6 - descriptionTop));
    const int bw = (sideWidth - 2 * 6) / 3;
    QWidget* const rows[2][3] = {{importButton, reorderButton, newPresetButton},
                                 {newBankButton, categoryButton, searchButton}};
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 3; ++i)
            rows[r][i]->setGeometry(sideLeft + i * (bw + 6), buttonsTop + r * (buttonHeight + 6), bw, buttonHeight);
    // Comes out equal to bw, so Done and Cancel cover exactly the places of Import and Reorder.
    const int half = (2 * bw + 6 - 6) / 2;
    doneEditingButton->setGeometry(sideLeft, buttonsTop, half, buttonHeight);
    cancelEditingButton->setGeometry(sideLeft + half + 6, buttonsTop, half, buttonHeight);
}

void PresetsController::resizeEvent(QResizeEvent* event) {
    ControlPanel::resizeEvent(event);
    layoutViews();
}

void PresetsController::viewDidLoad() {
    ControlPanel::viewDidLoad();
    buildViews();
    // The table callbacks are set before the first select() below, because that call reloads both
    // tables and needs them.
    banksTableView->numberOfItems = [this] { return int(shownCollections_.size()); };
    banksTableView->cellForItem = [this](int row, bool selected) -> std::unique_ptr<QWidget> {
        auto cell = collectionCell(row);
        cell->setSelected(selected, false);
        return cell;
    };
    banksTableView->didSelectItem = [this](int row) { didSelectCollectionRow(row); };
    presetsTableView->numberOfItems = [this] {
        return shownCollection_ ? int(std::min<std::size_t>(shownCollection_->presets().size(), INT32_MAX)) : 0;
    };
    presetsTableView->cellForItem = [this](int row, bool selected) -> std::unique_ptr<QWidget> {
        auto cell = presetCell(row);
        cell->setSelected(selected, false);
        return cell;
    };
    presetsTableView->didSelectItem = [this](int row) { didSelectPresetRow(row); };

    // Starts on the first bank in MIDI order. Without banks the tables are still loaded, so the
    // automatic collections are listed and the preset table starts out empty.
    if (const std::vector<PresetBank> banks = sortedBanks(); !banks.empty()) {
        select(banks.front());
    } else {
        reloadBanksTable();
        reloadPresetsTable();
    }
    // Has to follow buildViews, since it writes to the buttons created there.
    setupCallbacks();
    // Remembered because viewDidAppear may replace the margins with the compact ones and needs
    // these values to restore them.
    prevMainLeftConstraint = mainLeftConstraint;
    prevMainRightConstraint = mainRightConstraint;
    layoutViews();
}

void PresetsController::viewWillAppear() {
    ControlPanel::viewWillAppear();
    showBankOfCurrentPreset();
}

void PresetsController::showBankOfCurrentPreset() {
    if (const auto uid = currentUID()) {
        if (const auto bank = homeBank(*uid)) {
            // When the right bank is already visible, just the highlights are set, after a short
            // delay; otherwise select() rebuilds both tables. A current preset that no bank holds
            // leaves the visible collection alone.
            if (visibleBankID && bank->uuid() == *visibleBankID) {
                platform::Scheduler::after(0.1, std::weak_ptr<const void>(life_), [this] {
                    selectVisibleCollectionRow();
                    selectCurrentPresetRow();
                });
            } else {
                select(*bank);
            }
        }
    }
    updateDescription(conductor() ? conductor()->currentPreset : std::nullopt);
    updateReorderButton();
}

void PresetsController::viewDidAppear() {
    ControlPanel::viewDidAppear();
    // A narrow panel gets the compact margins and a wider one gets back those saved in
    // viewDidLoad. The layout has to run again afterwards, as it reads both values.
    if (width() <= kCompactWidth) {
        mainLeftConstraint = mainRightConstraint = kCompactMargin;
    } else {
        mainLeftConstraint = prevMainLeftConstraint;
        mainRightConstraint = prevMainRightConstraint;
    }
    layoutViews();
    startVUMeterTimer();
    // This method can run many times, and without the flag each run would add another pair of
    // observers.
    if (!foregroundObserved_) {
        foregroundObserved_ = true;
        const auto center = platform::NotificationCenter::defaultCenter();
        observe(center, kWillEnterForegroundNotification, [this](const platform::Notification&) {
            platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] { startVUMeterTimer(); });
        });
        observe(center, kDidEnterBackgroundNotification, [this](const platform::Notification&) {
            platform::Scheduler::post(std::weak_ptr<const void>(life_), [this] { stopVUMeterTimer(); });
        });
    }
    if (preset_rows::isPhone()) {
        // The description is set 2 smaller than the editing buttons, so 9 at the small width and
        // 11 at others.
        const double s = width() == kSmallWidth ? 11 : 13;
        const auto resize = [](QWidget* widget, double size) {
            QFont font = widget->font();
            font.setPixelSize(int(size));
            widget->setFont(font);
        };
        resize(presetDescriptionField, s - 2);
        for (PresetUIButton* button : {doneEditingButton, cancelEditingButton}) {
            resize(button, s);
            // The button keeps a title size of its own beside the widget's font, so both are
            // changed together.
            button->titlePointSize = s;
        }
        for (SynthUIButton* button : std::initializer_list<SynthUIButton*>{importButton, reorderButton, newPresetButton,
                                                                          newBankButton, categoryButton, searchButton}) {
            resize(button, 9);
            button->titlePointSize = 9;
        }
    }
}

void PresetsController::viewWillDisappear() {
    ControlPanel::viewWillDisappear();
    stopVUMeterTimer();
}

void PresetsController::showEvent(QShowEvent* event) {
    ControlPanel::showEvent(event);
    // The root shows and hides its panels without appearance calls: a shown browser reopens on
    // the current preset's bank and runs its meter, a hidden one runs none.
    if (event->spontaneous() || !isOnScreen()) return;
    showBankOfCurrentPreset();
    startVUMeterTimer();
}

void PresetsController::hideEvent(QHideEvent* event) {
    ControlPanel::hideEvent(event);
    // Minimising the window also sends a hide event, but a spontaneous one, and the meter keeps
    // its timer then.
    if (!event->spontaneous()) stopVUMeterTimer();
}
