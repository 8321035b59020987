#pragma once
// A table's editing mode drawn over a list view: a grip at the right end of every row and, left
// of it, a red delete control on each row that may be edited, on a strip that covers the row's
// own buttons there (its text stays clear). A click on a delete control asks to
// delete that row at once; a drag from a grip moves the row to where it is dropped. Outside the
// editing mode the overlay is hidden and the list takes every click.
//
// Threads: main thread only.

#include <QWidget>

#include <functional>
#include <optional>

class QListView;

class TableEditingOverlay : public QWidget {
public:
    static constexpr int kControlWidth = 30;

    /// Lies over `table`'s viewport and follows its size and scrolling.
    explicit TableEditingOverlay(QListView& table);

    std::function<bool(int row)> canEditRow = [](int) { return true; };
    std::function<void(int row)> commitDelete = [](int) {};
    std::function<void(int source, int destination)> moveRow = [](int, int) {};

    bool isEditing() const { return editing_; }
    void setEditing(bool editing);
    /// The row under a point of the viewport; the last row below the rows; nothing without rows.
    std::optional<int> rowAt(QPoint point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int rowCount() const;
    QRect rowRect(int row) const;

    QListView& table_;
    bool editing_ = false;
    std::optional<int> dragged_;
    std::optional<int> dropRow_;
};
