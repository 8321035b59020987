#pragma once
// The MIDI learn screen's destination chooser: a child screen covering the learn screen with a
// grid of the learnable parameters by display name (sorted, without a fixed list of parameters that
// are not learned this way), narrowed by a search. A pick goes to the delegate at once and is
// centred and selected 0.1 s later (after every reload). "DONE" asks the delegate to remove the
// chooser. The search bar's cancel only ends the search: the chooser is embedded, not presented,
// so its own dismissal closes nothing.
//
// Main thread only; the delayed re-selection holds the chooser weakly.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Kestrix/Presets/AppSetting.hpp"
#include "Platform/UI/Screen.hpp"

class Conductor;
class LFODestinationGrid;

/// Implemented by the learn screen.
class MIDIDestinationDelegate {
public:
    virtual ~MIDIDestinationDelegate() = default;
    virtual void didSelectDestination(const MIDICCDefinition& destination) = 0;
    virtual void closeDestinationChooser() = 0;
};

class MIDIDestinationController : public platform::Screen {
public:
    static constexpr double reselectDelay = 0.1;
    /// Keys (the identifier after its prefix) never listed.
    static constexpr std::array<std::string_view, 21> excludedDestinationKeys{
        "layer1Sound",        "layer2Sound",        "lfo1Dest1Param",     "lfo1Dest2Param",     "lfo2Dest1Param",
        "lfo2Dest2Param",     "lfo3Dest1Param",     "lfo3Dest2Param",     "lfo1Dest1BaseValue", "lfo1Dest2BaseValue",
        "lfo2Dest1BaseValue", "lfo2Dest2BaseValue", "lfo3Dest1BaseValue", "lfo3Dest2BaseValue", "modwheelDestination",
        "filterCutoff",       "filterRez",          "attack2",            "decay2",             "sustain2",
        "release2"};
    static bool isExcluded(const MIDICCDefinition& definition);

    explicit MIDIDestinationController(QWidget* parent = nullptr);
    ~MIDIDestinationController() override;

    // Outlets (built with the view).
    LFODestinationGrid* MIDIDestinationCollectionView = nullptr;
    QWidget* containerView = nullptr;
    QWidget* headerView = nullptr;
    QLabel* titleLabel = nullptr;
    QPushButton* doneButton = nullptr;
    QPushButton* searchButton = nullptr;
    QWidget* searchContainer = nullptr;
    QWidget* searchBarContainer = nullptr;
    QPushButton* doneSearchingButton = nullptr;
    /// The search bar, made with the controller: a field and its cancel button.
    QWidget* searchBar = nullptr;
    QLineEdit* searchField = nullptr;
    QPushButton* searchCancelButton = nullptr;

    /// The learn screen, which owns the chooser.
    MIDIDestinationDelegate* delegate = nullptr;
    std::shared_ptr<Conductor> conductor;
    std::vector<MIDICCDefinition> allDestinations;
    std::vector<MIDICCDefinition> availableDestinations;
    std::optional<MIDICCDefinition> selectedDestination;
    bool isSearchMode = false;

    // Actions.
    void donePressed();
    void searchPressed();
    void doneSearchingTapped();
    /// A change of the search text: a non-empty text filters, an empty one changes nothing.
    void searchTextChanged(const QString& text);
    /// The keyboard's search key: filters with the field's text (empty: the full list).
    void searchButtonClicked();
    void cancelSearch();
    /// A tap on an item.
    void selectItem(int item);

    /// The full list without the excluded records, sorted; one "destination id: " line each.
    void refreshDestinations();
    void filterDestinations(const QString& text);
    void reloadAndReselect();
    void scrollToSelectedDestination();

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setupSearchBar();
    void layOut();
};
