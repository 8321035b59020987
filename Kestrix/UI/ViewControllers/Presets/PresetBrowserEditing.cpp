/*
 * Adds the editing actions to a preset browser: import, new presets and banks, reordering,
 * deleting, renaming, the description field and MIDI selection. The object hangs on the browser as
 * a child, and wire connects the browser's buttons, tables, segues and events to its methods. An
 * action typically passes the browser's preset list to a preset_editing function, then loads the
 * resulting preset through the conductor and makes the browser show the right bank and rows.
 * Callbacks that may come late carry a weak life token, and the pop-overs reach the object through
 * a forwarder that can be cut off.
 */
#include "Kestrix/UI/ViewControllers/Presets/PresetBrowserEditing.hpp"

#include <QEvent>
#include <QPointer>
#include <QTextEdit>

#include "Kestrix/Audio/Conductor.hpp"
#include "Kestrix/Audio/HalvorInstrument.hpp"
#include "Kestrix/Audio/PirrowSequencer.hpp"
#include "Kestrix/Audio/AppUtilities.hpp"
#include "Kestrix/Audio/LocalNotificationCenter.hpp"
#include "Kestrix/Presets/PresetsManager.hpp"
#include "Kestrix/UI/Controls/Buttons.hpp"
#include "Kestrix/UI/PopUpControllers/PresetEditPopOvers.hpp"
#include "Kestrix/UI/PopUpControllers/PresetSavePopOver.hpp"
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"
#include "Kestrix/Presets/PresetEditing.hpp"
#include "Kestrix/UI/ViewControllers/Presets/PresetsController.hpp"
#include "Kestrix/UI/ViewControllers/Presets/TableEditingOverlay.hpp"
#include "Platform/Foundation/NotificationCenter.hpp"
#include "Platform/UI/Scheduler.hpp"
#include "Platform/UI/SystemServices.hpp"
#include "Tonewright/Common/MIDI/TWMIDI.hpp"
#include "Tonewright/Common/MIDI/TWMIDIListener.hpp"

namespace pe = preset_editing;

/// The pop-overs hold their delegates weakly: these forward to the actions while they exist.
class PresetBrowserEditing::Delegates : public PresetPopOverDelegate, public BankPopOverDelegate {
public:
    explicit Delegates(PresetBrowserEditing& owner) : owner_(&owner) {}
    void didFinishEditing(const std::string& name, bool isEditingPreset, const std::string&, int, bool) override {
        if (owner_) owner_->didFinishEditing(name, isEditingPreset);
    }
    void didFinishEditing(const PresetBank& bank, const std::string& newName) override {
        if (owner_) owner_->didFinishEditing(bank, newName);
    }
    // Once the owner is gone, a pop-over that still holds this forwarder gets no effect from its
    // answer instead of a call into a destroyed object.
    void forget() { owner_ = nullptr; }

private:
    PresetBrowserEditing* owner_;
};

/// Bank select and program change from the MIDI thread, handed to the main queue.
class PresetBrowserEditing::MIDIListener : public TWMIDIListener {
public:
    MIDIListener(PresetBrowserEditing& owner, std::weak_ptr<const void> life) : owner_(&owner), life_(std::move(life)) {}
    void receivedMIDIController(MIDIByte controller, MIDIByte value, MIDIByte channel, std::optional<MIDIUniqueID>,
                                MIDITimeStamp) override {
        // The owner pointer is copied to a local so that the queued block does not capture the
        // listener, which may be gone by the time the block runs. The weak life token travels with
        // the block for the owner's sake.
        PresetBrowserEditing* owner = owner_;
        platform::Scheduler::post(life_, [owner, controller, value, channel] { owner->selectBank(controller, value, channel); });
    }
    void receivedMIDIProgramChange(MIDIByte program, MIDIByte channel, std::optional<MIDIUniqueID>,
                                   MIDITimeStamp) override {
        PresetBrowserEditing* owner = owner_;
        platform::Scheduler::post(life_, [owner, program, channel] { owner->loadVisiblePreset(program, channel); });
    }

private:
    PresetBrowserEditing* const owner_;
    const std::weak_ptr<const void> life_;
};

// Calling this again for the same browser returns the first object, so buttons and MIDI are wired
// once. The browser, as QObject parent, owns the result; callers do not delete it.
PresetBrowserEditing& PresetBrowserEditing::attach(PresetsController& browser) {
    if (PresetBrowserEditing* attached = of(browser)) return *attached;
    auto* made = new PresetBrowserEditing(browser);
    made->wire();
    return *made;
}

PresetBrowserEditing* PresetBrowserEditing::of(const PresetsController& browser) {
    // Looks through direct children only, which is where the constructor's parent argument puts
    // the object.
    for (QObject* child : browser.children())
        if (auto* attached = dynamic_cast<PresetBrowserEditing*>(child)) return attached;
    return nullptr;
}

PresetBrowserEditing::PresetBrowserEditing(PresetsController& browser)
    : QObject(&browser), browser_(browser), delegates_(std::make_shared<Delegates>(*this)) {}

// As a child, this object can be destroyed when the browser's own part is already gone, so nothing
// here asks browser_ for its conductor. The listener is taken off the conductor it was added to,
// provided that one still lives.
PresetBrowserEditing::~PresetBrowserEditing() {
    delegates_->forget();
    if (const auto conductor = midiConductor_.lock(); conductor && midiListener_)
        conductor->midi.removeListener(*midiListener_);
}

void PresetBrowserEditing::wire() {
    PresetsController& b = browser_;
    const std::weak_ptr<const void> life = life_;
    // Turns a method into a button callback. The control's value is ignored, and the life token is
    // checked first because the button keeps the callback and may outlive this object.
    const auto guarded = [this, life](void (PresetBrowserEditing::*action)()) {
        return [this, life, action](double) {
            if (life.lock()) (this->*action)();
        };
    };
    b.importButton->callback = guarded(&PresetBrowserEditing::presentImportPicker);
    b.newPresetButton->callback = guarded(&PresetBrowserEditing::createNewPreset);
    b.newBankButton->callback = guarded(&PresetBrowserEditing::createNewBank);
    b.reorderButton->callback = guarded(&PresetBrowserEditing::toggleReorderMode);
    b.doneEditingButton->callback = guarded(&PresetBrowserEditing::commitDescriptionEdit);
    b.cancelEditingButton->callback = guarded(&PresetBrowserEditing::cancelDescriptionEdit);
    b.onDuplicateCurrentPreset = [this, life] {
        if (life.lock()) duplicateCurrentPreset();
    };

    // The overlays speak in row numbers; each handler below looks the row up in the browser's
    // current lists when it is called. Bank rows also have a filter, canEditBankRow, which keeps
    // some of them out of editing.
    banksOverlay_ = new TableEditingOverlay(*b.banksTableView);
    banksOverlay_->canEditRow = [this](int row) { return canEditBankRow(row); };
    banksOverlay_->commitDelete = [this](int row) { deleteBankRow(row); };
    banksOverlay_->moveRow = [this](int s, int d) { moveBankRow(s, d); };
    presetsOverlay_ = new TableEditingOverlay(*b.presetsTableView);
    presetsOverlay_->commitDelete = [this](int row) { deletePresetRow(row); };
    presetsOverlay_->moveRow = [this](int s, int d) { movePresetRow(s, d); };

    // These copies exist for the focus and mouse events that arrive during teardown, when going
    // through browser_ would no longer be valid.
    field_ = b.presetDescriptionField;
    view_ = &b;
    editingButtons_ = {b.doneEditingButton, b.cancelEditingButton};
    actionButtons_ = {b.newPresetButton, b.newBankButton, b.reorderButton, b.importButton};
    // Two watches work together: the field reports focus coming and going, and the browser reports
    // presses that should end the editing.
    field_->installEventFilter(this);
    b.installEventFilter(this);
    registerSegues();
    // The conductor has to be set before attach: with none at this point no MIDI listener is made,
    // and bank select and program change do nothing. The conductor is remembered so that the
    // destructor can remove the listener from the same one.
    if (const auto& conductor = b.conductor()) {
        midiListener_ = std::make_shared<MIDIListener>(*this, life);
        conductor->midi.addListener(midiListener_);
        midiConductor_ = conductor;
    }
}

// Each segue makes a new pop-over when it runs, so no state carries over from the last time.
// prepareSegue fills it in before use.
void PresetBrowserEditing::registerSegues() {
    PresetsController& b = browser_;
    b.registerSegue(
        PresetsController::kSegueToSave, [] { return std::unique_ptr<platform::Screen>(new PresetSavePopOver()); },
        platform::PopoverOptions{QSize(PresetSavePopOver::kWidth, PresetSavePopOver::kHeight), nullptr, true});
    b.registerSegue(
        PresetsController::kSegueToEdit, [] { return std::unique_ptr<platform::Screen>(new PresetEditPopOver()); },
        platform::PopoverOptions{QSize(PresetEditPopOver::kWidth, PresetEditPopOver::kHeight), nullptr, false});
    b.registerSegue(
        PresetsController::kSegueToBankEdit, [] { return std::unique_ptr<platform::Screen>(new BankEditorPopOver()); },
        platform::PopoverOptions{QSize(BankEditorPopOver::kWidth, BankEditorPopOver::kHeight), nullptr, false});
    b.prepareSegue = [this](const std::string& identifier, platform::Screen& destination) {
        prepareSegue(identifier, destination);
    };
}

// Both the identifier and the actual type must match before a pop-over is filled in. The current
// preset is copied here, so later changes to it do not reach an open pop-over.
void PresetBrowserEditing::prepareSegue(const std::string& identifier, QObject& destination) {
    const std::optional<InstrumentPreset> current =
        browser_.conductor() ? browser_.conductor()->currentPreset : std::nullopt;
    if (identifier == PresetsController::kSegueToSave) {
        if (auto* save = dynamic_cast<PresetSavePopOver*>(&destination)) {
            save->delegate = delegates_;
            // Without a current preset, the pop-over starts from the default name.
            save->presetName = current ? current->name : std::string(pe::kNewPresetName);
        }
    } else if (identifier == PresetsController::kSegueToEdit) {
        auto* edit = dynamic_cast<PresetEditPopOver*>(&destination);
        // With no current preset there is nothing to edit: the pop-over keeps its defaults and
        // gets no delegate, so its answer goes nowhere.
        if (edit == nullptr || !current) return;
        edit->delegate = delegates_;
        edit->isEditingPreset = true;
        edit->presetName = current->name;
        edit->selectedPresetCategory = static_cast<int>(current->presetCategory);
    } else if (identifier == PresetsController::kSegueToBankEdit) {
        if (auto* bankEditor = dynamic_cast<BankEditorPopOver*>(&destination)) {
            bankEditor->delegate = delegates_;
            // Stays empty unless the visible collection is a bank that may be renamed; other kinds
            // of collection fail the cast below.
            bankEditor->bank.reset();
            // The favourites bank is known by its name: it is not renamed.
            if (const auto visible = browser_.visibleCollection())
                if (const auto* bank = dynamic_cast<const PresetBank*>(visible.get());
                    bank && bank->name() != PresetsManager::kFavoritesName)
                    bankEditor->bank = *bank;
        }
    }
}

// Rows are selected after their table has reloaded, since a row chosen earlier would belong to the
// old list.
void PresetBrowserEditing::reloadBoth() {
    browser_.reloadBanksTable();
    browser_.selectVisibleCollectionRow();
    browser_.reloadPresetsTable();
    browser_.selectCurrentPresetRow();
}

// ---- Import, new presets and banks

void PresetBrowserEditing::presentImportPicker() {
    const std::weak_ptr<const void> life = life_;
    platform::DocumentPickers::current().pick(kFileFilter, false, &browser_,
                                              [this, life](const std::vector<std::string>& paths) {
                                                  // The picker may answer after this object is gone,
                                                  // so the token is checked before anything else. An
                                                  // empty list means no file was chosen; with several,
                                                  // the first is taken.
                                                  if (!life.lock() || paths.empty()) return;
                                                  importDocument(paths.front());
                                              });
}

// The result decides what follows: an imported bank is shown, an imported preset is loaded and its
// bank shown, and any other result leaves the browser as it was. The local copy of the visible
// collection keeps it alive while its raw pointer is in use.
void PresetBrowserEditing::importDocument(const std::filesystem::path& file) {
    PresetsController& b = browser_;
    const auto visible = b.visibleCollection();
    const pe::ImportResult result = pe::importDocument(*b.presetsList, file, visible.get());
    if (const auto* bank = std::get_if<pe::ImportedBank>(&result)) {
        b.select(bank->bank);
    } else if (const auto* preset = std::get_if<pe::ImportedPreset>(&result)) {
        if (b.conductor()) b.conductor()->loadPreset(preset->preset);
        // The bank the preset went to shows (also "Import Bank" when a collection was visible).
        b.select(preset->bank);
        // The bank now holds a preset that the tables do not list yet, so both are rebuilt after
        // the selection.
        reloadBoth();
    }
}

// The new preset may come with no bank to show; it is then loaded and the browser keeps its
// visible collection. If nothing was made, nothing changes.
void PresetBrowserEditing::createNewPreset() {
    PresetsController& b = browser_;
    const auto visible = b.visibleCollection();
    const auto made = pe::createNewPreset(*b.presetsList, visible.get());
    if (!made) return;
    if (b.conductor()) b.conductor()->loadPreset(made->preset);
    if (made->bank) b.select(*made->bank);
}

void PresetBrowserEditing::createNewBank() {
    if (const auto bank = pe::createNewBank(*browser_.presetsList)) browser_.select(*bank);
}

// ---- Reorder mode

bool PresetBrowserEditing::isReordering() const { return presetsOverlay_->isEditing(); }

void PresetBrowserEditing::toggleReorderMode() {
    // The new state is worked out once and given to both overlays, so they cannot drift apart.
    // Each table reloads after its overlay has changed, so that its rows are built for the new
    // mode.
    const bool editing = !presetsOverlay_->isEditing();
    presetsOverlay_->setEditing(editing);
    browser_.reloadPresetsTable();
    banksOverlay_->setEditing(editing);
    browser_.reloadBanksTable();
    updateReorderButtonTitle(editing);
}

// Does more than its name says: on leaving the mode it also reloads the presets and selects the
// current one again, as the reload on entering or leaving may have lost that row.
void PresetBrowserEditing::updateReorderButtonTitle(bool isEditing) {
    SynthUIButton* button = browser_.reorderButton;
    if (isEditing) {
        button->setText(kDoneTitle);
        button->titleColor = QColor::fromRgbF(0, 0, 0, 1);
        // In 8-bit terms this is about 128, 157, 190, a light blue that sets the active mode apart
        // from the grey of the resting button.
        button->backgroundColor = QColor::fromRgbF(0.5034312, 0.6150647, 0.7451103, 1);
    } else {
        button->setText(kReorderTitle);
        button->titleColor = Qt::white;
        button->backgroundColor = QColor(81, 88, 95);
        browser_.reloadPresetsTable();
        browser_.selectCurrentPresetRow();
    }
    // The colours are assigned directly, so a repaint is asked for here.
    button->update();
}

// Answers true for ordinary banks. In a list of one automatic collection, the favourites bank and
// one other bank, rows 0 and 1 give false, row 2 true and row 3, past the end, false.
bool PresetBrowserEditing::canEditBankRow(int row) const {
    const auto list = browser_.collectionList();
    if (row < 0 || row >= static_cast<int>(list.size())) return false;
    const auto* bank = dynamic_cast<const PresetBank*>(list[static_cast<std::size_t>(row)].get());
    // Compared by uuid, so the answer does not depend on what the bank is called.
    return bank != nullptr && bank->uuid() != browser_.presetsList->favoritesBank().uuid();
}

// The local list keeps the bank alive while it is being deleted. A row that is not a bank deletes
// nothing, but the tables are still rebuilt.
void PresetBrowserEditing::deleteBankRow(int row) {
    const auto list = browser_.collectionList();
    if (row < 0 || row >= static_cast<int>(list.size())) return;
    if (const auto* bank = dynamic_cast<const PresetBank*>(list[static_cast<std::size_t>(row)].get()))
        browser_.presetsList->deleteBank(*bank);
    reloadBoth();
}

// The row is an index into the visible collection as it stands now, so the table has to show the
// same order. Reloading afterwards brings the two back in step.
void PresetBrowserEditing::deletePresetRow(int row) {
    const auto visible = browser_.visibleCollection();
    if (!visible || row < 0 || row >= static_cast<int>(visible->presets().size())) return;
    browser_.presetsList->deletePreset(visible->presets()[static_cast<std::size_t>(row)]);
    browser_.reloadPresetsTable();
    browser_.selectCurrentPresetRow();
}

void PresetBrowserEditing::moveBankRow(int source, int destination) {
    // A refused move returns before any reload. After a successful one the visible collection may
    // sit in another row, so it is selected again.
    if (!pe::moveBank(*browser_.presetsList, source, destination)) return;
    browser_.reloadBanksTable();
    browser_.selectVisibleCollectionRow();
}

void PresetBrowserEditing::movePresetRow(int source, int destination) {
    // Checked before the casts below: as a size_t, -1 would turn into the largest index there is.
    if (source < 0 || destination < 0) return;
    const auto visible = browser_.visibleCollection();
    pe::movePreset(*browser_.presetsList, visible.get(), static_cast<std::size_t>(source),
                   static_cast<std::size_t>(destination));
    // The list shows the stored order (the automatic collections' own order).
    browser_.reloadPresetsTable();
    browser_.selectCurrentPresetRow();
}

// ---- Description

void PresetBrowserEditing::setDescriptionEditing(bool editing) {
    // Through guarded pointers: focus leaves the field while the browser is being destroyed too.
    for (const QPointer<QWidget>& button : editingButtons_)
        if (button) button->setVisible(editing);
    for (const QPointer<QWidget>& button : actionButtons_)
        if (button) button->setVisible(!editing);
}

// Clearing the focus already ends editing through eventFilter when the field had it; the direct
// call covers a field that had none. The text is stored only when there is a conductor, and
// otherwise just stays in the field.
void PresetBrowserEditing::commitDescriptionEdit() {
    PresetsController& b = browser_;
    b.presetDescriptionField->clearFocus();
    setDescriptionEditing(false);
    if (!b.conductor()) return;
    pe::commitDescription(*b.presetsList, *b.conductor(), b.presetDescriptionField->toPlainText().toStdString());
}

// Throws the typed text away by writing the current preset's stored text back into the field, or
// the placeholder when no preset is loaded.
void PresetBrowserEditing::cancelDescriptionEdit() {
    PresetsController& b = browser_;
    b.presetDescriptionField->clearFocus();
    setDescriptionEditing(false);
    const bool hasCurrent = b.conductor() && b.conductor()->currentPreset;
    b.presetDescriptionField->setPlainText(
        hasCurrent ? QString::fromStdString(b.conductor()->currentPreset->infoText) : QString(kNoDescription));
}

// Watches without consuming: the base class answers false, so the field and the browser still
// handle their events as usual.
bool PresetBrowserEditing::eventFilter(QObject* watched, QEvent* event) {
    if (field_ && watched == field_.data()) {
        if (event->type() == QEvent::FocusIn) setDescriptionEditing(true);
        if (event->type() == QEvent::FocusOut) setDescriptionEditing(false);
    } else if (field_ && watched == view_.data() && event->type() == QEvent::MouseButtonPress) {
        // A press that no child accepted reaches the browser itself. Taking the focus away leads
        // to a FocusOut on the field, and the branch above then ends the editing.
        field_->clearFocus();
    }
    return QObject::eventFilter(watched, event);
}

// ---- Duplicate and the pop-overs' answers

void PresetBrowserEditing::duplicateCurrentPreset() {
    PresetsController& b = browser_;
    if (!b.conductor() || !b.conductor()->currentPreset) return;
    // Stays empty when no collection is visible, so that a leftover name is not passed on as if it
    // were showing.
    std::optional<std::string> visibleName;
    if (b.visibleCollection()) visibleName = b.visibleCollectionName;
    const auto copy = pe::duplicate(*b.presetsList, *b.conductor()->currentPreset, visibleName);
    if (!copy) return;
    b.conductor()->loadPreset(copy->preset);
    if (copy->bank) b.select(*copy->bank);
}

// Works on a copy of the current preset and writes it back at the end, so a failed rename leaves
// the conductor untouched. With isEditingPreset false the name is not used, and the current preset
// is announced as it is.
void PresetBrowserEditing::didFinishEditing(const std::string& name, bool isEditingPreset) {
    PresetsController& b = browser_;
    const auto& conductor = b.conductor();
    if (!conductor || !conductor->currentPreset) {
        deboogPrint(std::string("didFinishEditing fail - conductor isNil: ") + (conductor ? "false" : "true") +
                    " currentPreset isNil: " + (conductor && conductor->currentPreset ? "false" : "true"));
        return;
    }
    InstrumentPreset preset = *conductor->currentPreset;
    if (isEditingPreset) {
        const auto newName = pe::renameCurrent(*b.presetsList, preset, name);
        if (!newName) return;
        // The name that came back is used, not the one typed, since the two may differ. The tempo
        // comes from the running sequencer, so the preset held by the conductor matches what is
        // playing.
        preset.name = *newName;
        preset.seqTempo = conductor->instrument->seq->tempo();
    }
    // Has to come before the reload and the notification, so that whoever reads the conductor's
    // preset in response finds the new name.
    conductor->currentPreset = preset;
    b.reloadPresetsTable();
    b.selectCurrentPresetRow();
    LocalNotificationCenter::shared().center->post(AppNotification::presetLoaded, &conductor->instrument->uid,
                                                   {{AppUserInfoKey::preset, preset}});
}

void PresetBrowserEditing::didFinishEditing(const PresetBank& bank, const std::string& newName) {
    PresetsController& b = browser_;
    // Copied before the rename, because the bank behind the reference may itself change and the
    // old name is needed for the comparison below.
    const std::string oldName = bank.name();
    const auto renamed = pe::renameBank(*b.presetsList, bank, newName);
    if (!renamed) return;
    // The visible bank keeps showing under its new name.
    if (b.visibleCollectionName == oldName) b.visibleCollectionName = *renamed;
    b.reloadBanksTable();
    b.selectVisibleCollectionRow();
    // Renaming a bank that is not showing leaves the presets table alone.
    if (b.visibleCollectionName == *renamed) {
        b.reloadPresetsTable();
        b.selectCurrentPresetRow();
    }
}

// ---- MIDI

void PresetBrowserEditing::selectBank(std::uint8_t controller, std::uint8_t value, std::uint8_t channel) {
    const auto& conductor = browser_.conductor();
    if (!conductor) return;
    if (const auto bank = pe::bankForBankSelect(*browser_.presetsList, *conductor, controller, value, channel))
        browser_.select(*bank);
}

// The program number is looked up against the visible collection, so the same number can load a
// different preset after another bank is shown. With no match, the current preset stays loaded.
void PresetBrowserEditing::loadVisiblePreset(std::uint8_t program, std::uint8_t channel) {
    const auto& conductor = browser_.conductor();
    if (!conductor) return;
    const auto visible = browser_.visibleCollection();
    if (const auto preset = pe::presetForProgramChange(*conductor, visible.get(), program, channel))
        conductor->loadPreset(*preset);
}
