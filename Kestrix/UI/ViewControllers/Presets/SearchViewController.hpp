#pragma once
// The preset browser's search view: every preset (the browser's name order) filtered by a typed
// text against names and descriptions, as a grid of picker cells. It loads nothing itself: a
// chosen preset goes to its delegate (the browser). The names are trimmed in the view's own copy.
//
// Threads: main thread only.

#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Kestrix/Audio/InstrumentPreset.hpp"
#include "Platform/UI/Screen.hpp"

class CellListView;
class QPushButton;
class SearchBar;

class SearchControllerDelegate {
public:
    virtual ~SearchControllerDelegate() = default;
    virtual void searchControllerDidSelect(const InstrumentPreset& preset) = 0;
    virtual void searchControllerDidFinish() = 0;
};

class SearchViewController : public platform::Screen {
public:
    static constexpr double kPhoneGridDivisor = 3.1;
    static constexpr double kGridDivisor = 4.2;
    static constexpr int kItemHeight = 42;
    static constexpr int kLineSpacing = 10;

    explicit SearchViewController(QWidget* parent = nullptr);
    ~SearchViewController() override;

    QWidget* popUpView = nullptr;
    CellListView* collectionView = nullptr;
    QWidget* searchContainer = nullptr;
    SearchBar* searchBar = nullptr;
    QPushButton* doneButton = nullptr;

    /// The browser, which owns this view as a child and outlives it.
    SearchControllerDelegate* delegate = nullptr;
    std::vector<InstrumentPreset> presets;
    std::vector<InstrumentPreset> filteredPresets;

    void searchTextDidChange(const QString& text);
    void searchBarCancelButtonClicked();
    void donePressed();
    void didSelectPreset(int item);

protected:
    void viewDidLoad() override;
    void viewWillAppear() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutViews();
    /// The lower-cased name and description of every entry of `presets`, and the entries' order
    /// by name; made again whenever `presets` changed size or was trimmed.
    void indexPresets();

    std::vector<std::string> lowerNames_;
    std::vector<std::string> lowerInfos_;
    std::vector<std::size_t> nameOrder_;
};
