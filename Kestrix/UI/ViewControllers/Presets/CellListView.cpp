/*
 * Draws a long list by painting widgets into pixmaps instead of keeping one widget per item. The
 * model carries nothing but a row count; the delegate asks the view for a cell, which comes from a
 * cache keyed by item and selected state, and renders it at the item's place. A selection change
 * runs through the selection model to updateLiveCell, which puts a real widget on the selected
 * item when liveSelectedCell is set. The owner sets the callbacks, calls setTable or setGrid, and
 * then calls reloadData whenever its count or content changes.
 */
#include "Kestrix/UI/ViewControllers/Presets/CellListView.hpp"

#include <QAbstractListModel>
#include <QCoreApplication>
#include <QPixmap>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <cmath>

// Holds a count and answers no data, since the delegate gets its picture from the view by row.
class CellListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    // A negative count becomes 0. The reset pair makes the view drop its selection and index
    // widgets, and no selectionChanged signal comes with it.
    void reset(int rows) {
        beginResetModel();
        rows_ = std::max(0, rows);
        endResetModel();
    }

private:
    int rows_ = 0;
};

class CellListView::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CellListView* view) : QStyledItemDelegate(view), view_(view) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The live widget draws itself; a painted copy beneath it would show through its
        // transparent parts.
        if (view_->indexWidget(index) != nullptr) return;
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        QWidget* cell = view_->paintedCell(index.row(), selected);
        if (cell == nullptr) return;
        if (cell->size() != option.rect.size()) {
            const QSize old = cell->size();
            cell->resize(option.rect.size());
            QResizeEvent resized(cell->size(), old);
            QCoreApplication::sendEvent(cell, &resized);
        }
        const double ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
        // The pixmap is sized in device pixels: a 126 by 42 cell at ratio 2 gets 252 by 84 pixels
        // and still covers 126 by 42 on the view.
        QPixmap picture(cell->size() * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        // DrawChildren without the window background leaves the cell's bare areas transparent, so
        // what lies behind the item stays visible.
        cell->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        painter->drawPixmap(option.rect.topLeft(), picture);
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return view_->itemSize(); }

private:
    CellListView* view_;
};

CellListView::CellListView(QWidget* parent) : QListView(parent), model_(new CellListModel(this)) {
    setModel(model_);
    setItemDelegate(new Delegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet("QListView { background: transparent; outline: none; }");
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgb(96, 102, 110); border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) didSelectItem(index.row());
    });
    // setModel above created this selection model, so the connection has to come after it; another
    // setModel call would bring a new selection model without it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateLiveCell(); });
}

CellListView::~CellListView() = default;

void CellListView::setTable(int rowHeight) {
    grid_ = false;
    rowHeight_ = rowHeight;
    // A scroll bar that comes and goes would change the rows' width under their cells.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setViewMode(QListView::ListMode);
    setSpacing(0);
    doItemsLayout();
}

void CellListView::setGrid(std::function<double(double)> itemWidth, int itemHeight, int lineSpacing) {
    grid_ = true;
    itemWidth_ = std::move(itemWidth);
    itemHeight_ = itemHeight;
    lineSpacing_ = lineSpacing;
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    updateGridSize();
}

// A grid width is rounded down, so 126.98 becomes 126. A non-finite, zero or negative result gives
// 1, and a missing width function gives 100.
QSize CellListView::itemSize() const {
    if (!grid_) return {std::max(1, viewport()->width()), rowHeight_};
    const double width = itemWidth_ ? itemWidth_(double(viewport()->width())) : 100.0;
    return {std::max(1, int(std::floor(std::isfinite(width) ? width : 1.0))), itemHeight_};
}

void CellListView::updateGridSize() {
    if (!grid_) return;
    const QSize item = itemSize();
    // The items of a row share the width left over; rows are `lineSpacing` apart.
    // The scroll bar may take its width later: leave room for it.
    const int room = std::max(1, viewport()->width() - verticalScrollBar()->sizeHint().width() - 2);
    const int perRow = std::max(1, room / std::max(1, item.width()));
    const int column = std::max(item.width(), room / perRow);
    setGridSize(QSize(column, item.height() + lineSpacing_));
}

void CellListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Cached cells were laid out for the old width, so they are made again at the next paint. The
    // live cell is resized instead, which keeps the widget and its state.
    cells_.clear();
    updateGridSize();
    if (live_) {
        if (QWidget* cell = indexWidget(model_->index(*live_))) cell->resize(itemSize());
    }
}

void CellListView::reloadData() {
    // Cleared by hand because the model reset sends no selectionChanged. A stale row here would
    // make updateLiveCell return early when the same row is selected again, leaving it without its
    // widget. The owner has to select its item again after a reload.
    live_.reset();
    cells_.clear();
    model_->reset(numberOfItems());
}

int CellListView::count() const { return model_->rowCount(); }

std::optional<int> CellListView::selectedItem() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return std::nullopt;
    return selected.front().row();
}

void CellListView::selectItem(int item, ScrollPosition position) {
    if (item < 0 || item >= count()) return;
    const QModelIndex index = model_->index(item);
    // The selection changes first, which builds the live cell at once; moving the current index
    // with NoUpdate then leaves that selection alone. didSelectItem does not run here, since it
    // hangs on clicks.
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    if (position == ScrollPosition::top) scrollTo(index, QAbstractItemView::PositionAtTop);
    if (position == ScrollPosition::middle) scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void CellListView::deselectAll() { selectionModel()->clearSelection(); }

QWidget* CellListView::liveCell() const { return live_ ? indexWidget(model_->index(*live_)) : nullptr; }

void CellListView::scrollToTop() { verticalScrollBar()->setValue(0); }

// The cache owns the returned widget, and a reload, a resize or an overfull cache destroys it, so
// callers use it at once and do not keep it.
QWidget* CellListView::paintedCell(int item, bool selected) {
    if (!cellForItem || item < 0 || item >= count()) return nullptr;
    // Only what is on screen is painted; a long scroll drops the cells left behind.
    if (cells_.size() > 256) cells_.clear();
    // An item can have two entries, one for each selected state. An empty entry left by a null
    // cell is tried again on the next call.
    auto& cell = cells_[{item, selected}];
    if (!cell) {
        cell = cellForItem(item, selected);
        if (cell) {
            // Shown off screen, so a resize lays the cell out at once.
            cell->setAttribute(Qt::WA_DontShowOnScreen);
            cell->resize(itemSize());
            cell->show();
        }
    }
    return cell.get();
}

// When the selection goes from item 3 to item 5, the widget on 3 is removed, so 3 is painted from
// the cache again, and a new cell goes on 5. With nothing selected, the old widget just goes.
void CellListView::updateLiveCell() {
    if (!liveSelectedCell) return;
    const std::optional<int> selected = selectedItem();
    if (live_ == selected) return;
    if (live_ && *live_ < count()) setIndexWidget(model_->index(*live_), nullptr);
    live_.reset();
    if (!selected || !cellForItem) return;
    std::unique_ptr<QWidget> cell = cellForItem(*selected, true);
    if (!cell) return;
    live_ = selected;
    // The view takes ownership of an index widget, hence the release.
    setIndexWidget(model_->index(*selected), cell.release());
}
