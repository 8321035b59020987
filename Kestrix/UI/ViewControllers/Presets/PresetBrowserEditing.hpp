#pragma once
// The preset browser's editing actions, attached to a browser when it wires its buttons: import
// through the document picker, new presets and banks, the reorder mode of both tables (delete
// and move), the description editor's done and cancel, duplicate, the save, rename and bank
// pop-overs with their answers, and MIDI bank select and program change. Every store change
// goes through preset_editing (PresetsManager and DiskManager); the browser then reloads and
// reselects its rows.
//
// Threads: main thread. MIDI arrives on the MIDI thread and hops to the main queue, holding the
// actions through a life token; nothing runs once the browser is gone.

#include <QObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class BankPopOverDelegate;
class Conductor;
class PresetBank;
class PresetPopOverDelegate;
class PresetsController;
class TableEditingOverlay;
class TWMIDIListener;

class PresetBrowserEditing : public QObject {
public:
    static constexpr const char* kDoneTitle = "DONE!";
    static constexpr const char* kReorderTitle = "Reorder";
    static constexpr const char* kNoDescription = "Text here";
    static constexpr const char* kFileFilter = "Presets and banks (*.json)";

    /// Attaches the actions to `browser` once and wires its editing buttons; the attached ones.
    static PresetBrowserEditing& attach(PresetsController& browser);
    /// The actions attached to `browser`, if any.
    static PresetBrowserEditing* of(const PresetsController& browser);
    ~PresetBrowserEditing() override;

    PresetsController& browser() const { return browser_; }
    TableEditingOverlay* banksOverlay() const { return banksOverlay_; }
    TableEditingOverlay* presetsOverlay() const { return presetsOverlay_; }

    // Buttons.
    void presentImportPicker();
    void importDocument(const std::filesystem::path& file);
    void createNewPreset();
    void createNewBank();
    void toggleReorderMode();
    bool isReordering() const;
    void updateReorderButtonTitle(bool isEditing);

    // Table editing.
    bool canEditBankRow(int row) const;
    void deleteBankRow(int row);
    void deletePresetRow(int row);
    void moveBankRow(int source, int destination);
    void movePresetRow(int source, int destination);

    // Description.
    void setDescriptionEditing(bool editing);
    void commitDescriptionEdit();
    void cancelDescriptionEdit();

    // Rows' and pop-overs' requests.
    void duplicateCurrentPreset();
    /// The save and rename pop-overs' answer: only a rename is stored.
    void didFinishEditing(const std::string& name, bool isEditingPreset);
    /// The bank pop-over's answer.
    void didFinishEditing(const PresetBank& bank, const std::string& newName);

    // MIDI (main-queue steps).
    void selectBank(std::uint8_t controller, std::uint8_t value, std::uint8_t channel);
    void loadVisiblePreset(std::uint8_t program, std::uint8_t channel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Delegates;
    class MIDIListener;
    explicit PresetBrowserEditing(PresetsController& browser);
    void wire();
    void registerSegues();
    void prepareSegue(const std::string& identifier, QObject& destination);
    void reloadBoth();

    PresetsController& browser_;
    TableEditingOverlay* banksOverlay_ = nullptr;
    TableEditingOverlay* presetsOverlay_ = nullptr;
    std::shared_ptr<Delegates> delegates_;
    std::shared_ptr<MIDIListener> midiListener_;
    std::weak_ptr<Conductor> midiConductor_;
    // Plain widget pointers: they are compared and hidden while the browser is destroyed too.
    QPointer<QWidget> field_;
    QPointer<QWidget> view_;
    std::array<QPointer<QWidget>, 2> editingButtons_;
    std::array<QPointer<QWidget>, 4> actionButtons_;
    const std::shared_ptr<const char> life_ = std::make_shared<const char>();
};
