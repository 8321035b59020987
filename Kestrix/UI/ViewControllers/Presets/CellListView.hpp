#pragma once
// A list of cells over a count: a table (rows as wide as the view) or a grid (items of a fixed
// size in rows). Cells are made only for what is painted, by the owner's `cellForItem`, and
// cached until the next reload, so a list of thousands costs what its visible rows cost. With
// `liveSelectedCell` the selected item carries its cell as a live widget (its buttons take
// clicks); every other item is painted from its cell.
//
// Threads: main thread only.

#include <QListView>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class CellListModel;

class CellListView : public QListView {
public:
    enum class ScrollPosition { none, top, middle };

    explicit CellListView(QWidget* parent = nullptr);
    ~CellListView() override;

    /// The number of items.
    std::function<int()> numberOfItems = [] { return 0; };
    /// The cell of an item, drawn selected or not (never null).
    std::function<std::unique_ptr<QWidget>(int item, bool selected)> cellForItem;
    /// A click on an item (after the view selected it).
    std::function<void(int item)> didSelectItem = [](int) {};
    bool liveSelectedCell = false;

    /// A table of rows `rowHeight` high.
    void setTable(int rowHeight);
    /// A grid of items `itemSize` with `lineSpacing` between rows; `itemWidth` is asked the view's
    /// width at every layout.
    void setGrid(std::function<double(double viewWidth)> itemWidth, int itemHeight, int lineSpacing);
    QSize itemSize() const;

    /// Asks the count again and forgets every cell.
    void reloadData();
    int count() const;
    std::optional<int> selectedItem() const;
    /// Selects the item (nothing for one outside the list) and scrolls it into place.
    void selectItem(int item, ScrollPosition position);
    void deselectAll();
    /// The selected item's live cell, when there is one.
    QWidget* liveCell() const;
    /// The scroll offset to the top.
    void scrollToTop();
    /// The painted cell of an item (made when needed), for tests and the gallery.
    QWidget* paintedCell(int item, bool selected);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Delegate;
    void updateLiveCell();
    void updateGridSize();

    CellListModel* model_;
    std::map<std::pair<int, bool>, std::unique_ptr<QWidget>> cells_;
    bool grid_ = false;
    int rowHeight_ = 44;
    std::function<double(double)> itemWidth_;
    int itemHeight_ = 42;
    int lineSpacing_ = 0;
    std::optional<int> live_;
};
