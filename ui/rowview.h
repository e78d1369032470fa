#pragma once

#include <QAbstractItemView>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPersistentModelIndex>
#include <QTimer>

#include "analysis/colour.h"
#include "logdata/rows/copytext.h"

class QHeaderView;

class QPainter;

namespace rillview {

// A virtual list for models of any size. The vertical scroll bar counts rows (its value is the
// first visible row) and every row has the same height, so nothing is laid out or stored per row
// and pixel coordinates never grow with the row count. Selections are whole-row ranges in the
// selection model. Column 0 alone, or the stretch column, fills the free width and widens to the
// longest text it has shown.
class RowView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit RowView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;

    void setHeaderVisible(bool visible); // column captions (hidden in the main list)
    bool isHeaderVisible() const { return headerVisible_; }
    void setGridLines(bool on);
    bool gridLines() const { return gridLines_; }
    void setColumnWidth(int column, int width);
    int columnWidth(int column) const; // the width as laid out, the fill column included
    void setStretchColumn(int column); // this column fills the free width; -1 = none
    int stretchColumn() const { return stretchColumn_; }
    QHeaderView* header() const { return header_; }

    // A gutter left of the rows with each row's line number in the file (the model's
    // kLineNumberRole), as wide as the largest number on screen needs. Off at start.
    void setLineNumbersVisible(bool visible);
    bool lineNumbersVisible() const { return lineNumbers_; }
    // A narrow strip in the gutter that marks rows as the model's kGutterMarksRole says (a marked
    // line, a line among the results). Off at start; a click in the gutter says which row.
    void setMarkGutterVisible(bool visible);
    bool markGutterVisible() const { return markGutter_; }
    // A narrow strip at the gutter's left in each row's colour (the model's kSourceColourRole):
    // the log a row of several logs comes from. Off at start.
    void setSourceStripVisible(bool visible);
    bool sourceStripVisible() const { return sourceStrip_; }
    int gutterWidth() const { return gutterWidth_; }
    QWidget* gutter() const { return gutter_; }
    // Scrolls so that the last row is in view.
    void scrollToLastRow();

    // Selected rows as sorted, merged, inclusive [first, last] ranges; cheap at any row count.
    RowRanges selectedRowRanges() const;
    bool isRowSelected(qint64 row) const;
    qint64 firstSelectedRow() const; // -1 when nothing is selected
    // Makes `row` the one selected row and the cursor, as a click on it would.
    void selectSingleRow(int row);
    void selectAllRows();
    void selectAll() override;

    int rowHeight() const { return rowHeight_; }
    int firstVisibleRow() const; // -1 when there are no rows
    int lastVisibleRow() const;  // includes a partly visible last row; -1 when there are no rows
    int fullyVisibleRowCount() const;
    int rowAt(int y) const; // -1 when no row is at viewport height y

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void keyboardSearch(const QString& search) override;

signals:
    // Emitted (direct connection expected) with the visible range BEFORE the view asks the model
    // for those rows, and only when the visible range changes (including after the row count
    // changes).
    void dataHint(qint64 startIndex, qint64 endIndex);
    // A click in the gutter beside `row`.
    void gutterClicked(int row);
    // Ctrl and the wheel: the owner zooms by `steps` (up is positive).
    void zoomRequested(int steps);

public slots:
    void reset() override;

protected slots:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void updateGeometries() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct ColumnSpan {
        int x = 0; // content coordinates, before the horizontal offset
        int width = 0;
    };

    void onStructureChanged();
    void onHeaderSectionResized(int column, int oldWidth, int newWidth);
    void onDragScrollTick();

    int rowCountOfModel() const;
    int columnCountOfModel() const;
    int fillColumn() const;
    int setWidthOf(int column) const;
    QList<ColumnSpan> columnSpans() const;
    int contentWidth() const;
    int columnAtContentX(int x) const;
    int rowHeightFromFont() const;
    int maximumFirstRow() const;
    int pageRowCount() const;
    QModelIndex rowIndex(int row) const;
    int currentRow() const;
    int anchorRow() const;
    QItemSelection rowSelection(int first, int last) const;

    void hintVisibleRange();
    void syncHeader();
    // The gutter's width for the rows on screen now; 0 without a gutter.
    int neededGutterWidth() const;
    void placeGutter();
    void syncGutter();
    int markStripWidth() const;
    int sourceStripWidth() const;
    void paintGutter(QPaintEvent* event);
    // Marks the stretches of `text` (start and length pairs) painted in `textRect`, up to the
    // x coordinate `right`.
    void paintHighlights(QPainter& painter, const QRect& textRect, int right, const QString& text,
                         const QList<int>& spans, bool selected) const;
    // Paints `text` in `textRect` in its colours (a row's RowColours), up to x `right`; the
    // selection (a selected row) lies over them all.
    // `text` as it reads on `under` (ReadableOn), remembered.
    QColor readableColour(Rgb text, Rgb under) const;
    // Returns the text's width.
    int paintColouredText(QPainter& painter, const QRect& rowRect, const QRect& textRect, int right,
                          const QString& text, const QVariant& colours, bool selected,
                          QPalette::ColorGroup group) const;
    void updateScrollRanges();
    void setFirstVisibleRow(int row);
    void setCurrentRow(int row);
    // Rows between from and to; in single selection only row `to`.
    void selectRows(int from, int to, QItemSelectionModel::SelectionFlags command);
    void moveCurrentByKey(int row, Qt::KeyboardModifiers modifiers);
    void extendDragSelection(int row);
    void noteTextWidth(int width);

    QHeaderView* header_ = nullptr;
    QWidget* gutter_ = nullptr;
    int gutterWidth_ = 0;
    bool lineNumbers_ = false;
    bool markGutter_ = false;
    bool sourceStrip_ = false;
    int wheelZoom_ = 0; // eighths of a degree turned with Ctrl held, not yet a step
    mutable QHash<quint64, QColor> readable_;
    bool headerVisible_ = false;
    bool gridLines_ = false;
    int stretchColumn_ = -1;
    QList<int> widths_;  // widths set by the owner or by dragging the header
    int widestText_ = 0; // widest fill-column text painted since the last reset
    int rowHeight_ = 1;
    bool syncingHeader_ = false;

    int hintFirst_ = -1;
    int hintLast_ = -1;

    QPersistentModelIndex anchor_;
    bool dragging_ = false;
    bool mousePressing_ = false;
    QItemSelectionModel::SelectionFlags dragCommand_;
    QModelIndex pressedIndex_;
    QPoint dragPos_;
    QTimer dragScrollTimer_;
};

} // namespace rillview
