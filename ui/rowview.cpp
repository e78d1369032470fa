#include "ui/rowview.h"

#include <QApplication>
#include <QGlyphRun>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <functional>

#include "ui/rowmodel.h"

namespace rillview {
namespace {

constexpr Qt::TextFlag kTextFlags = Qt::TextFlag(Qt::TextSingleLine | Qt::TextExpandTabs);

// Rows far away from the screen get a rectangle far outside it instead of an overflowing one.
constexpr qint64 kFarPixels = qint64(1) << 28;

qint64 floorDiv(qint64 value, qint64 divisor) {
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

int clampToInt(qint64 value) {
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

// The gutter of line numbers and marks: painted by its view, which knows the rows on screen.
class Gutter : public QWidget {
public:
    Gutter(QWidget* parent, std::function<void(QPaintEvent*)> paint,
           std::function<void(int y)> click)
        : QWidget(parent), paint_(std::move(paint)), click_(std::move(click)) {
        setObjectName("LineNumberGutter");
    }

protected:
    void paintEvent(QPaintEvent* event) override { paint_(event); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            click_(event->position().toPoint().y());
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::function<void(QPaintEvent*)> paint_;
    std::function<void(int)> click_;
};

QColor ToColor(Rgb rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}
Rgb ToRgb(const QColor& colour) {
    return {quint8(colour.red()), quint8(colour.green()), quint8(colour.blue())};
}

// Mark colours that read on light and dark palettes alike.
const QColor kMarkColour(60, 120, 216);
const QColor kResultLineColour(230, 140, 0);

} // namespace

RowView::RowView(QWidget* parent)
    : QAbstractItemView(parent), header_(new QHeaderView(Qt::Horizontal, this)) {
    setSelectionMode(ExtendedSelection);
    setSelectionBehavior(SelectRows);
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
    setTabKeyNavigation(false);

    header_->setSectionsClickable(false);
    header_->setSectionsMovable(false);
    header_->setStretchLastSection(false);
    header_->setMinimumSectionSize(0);
    header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header_->setFocusPolicy(Qt::NoFocus);
    header_->hide();
    connect(header_, &QHeaderView::sectionResized, this, &RowView::onHeaderSectionResized);

    dragScrollTimer_.setInterval(50);
    connect(&dragScrollTimer_, &QTimer::timeout, this, &RowView::onDragScrollTick);

    rowHeight_ = rowHeightFromFont();
}

void RowView::setModel(QAbstractItemModel* model) {
    if (this->model())
        disconnect(this->model(), nullptr, this, nullptr);
    QAbstractItemView::setModel(model);
    header_->setModel(model);
    if (model) {
        // reset() and rowsInserted() come through the base class; the rest changes the layout too.
        connect(model, &QAbstractItemModel::rowsRemoved, this, &RowView::onStructureChanged);
        connect(model, &QAbstractItemModel::columnsInserted, this, &RowView::onStructureChanged);
        connect(model, &QAbstractItemModel::columnsRemoved, this, &RowView::onStructureChanged);
        connect(model, &QAbstractItemModel::layoutChanged, this, &RowView::onStructureChanged);
        if (auto* rows = qobject_cast<RowModel*>(model))
            connect(this, &RowView::dataHint, rows, &RowModel::setShownRows);
    }
    hintFirst_ = -1;
    hintLast_ = -1;
    anchor_ = QPersistentModelIndex();
    widestText_ = 0;
    onStructureChanged();
}

void RowView::setHeaderVisible(bool visible) {
    headerVisible_ = visible;
    header_->setVisible(visible);
    updateGeometries();
}

void RowView::setLineNumbersVisible(bool visible) {
    if (visible == lineNumbers_)
        return;
    lineNumbers_ = visible;
    syncGutter();
}

void RowView::setMarkGutterVisible(bool visible) {
    if (visible == markGutter_)
        return;
    markGutter_ = visible;
    syncGutter();
}

void RowView::setSourceStripVisible(bool visible) {
    if (visible == sourceStrip_)
        return;
    sourceStrip_ = visible;
    syncGutter();
}

void RowView::syncGutter() {
    const bool wanted = lineNumbers_ || markGutter_ || sourceStrip_;
    if (wanted && !gutter_) {
        gutter_ = new Gutter(
            this, [this](QPaintEvent* event) { paintGutter(event); },
            [this](int y) {
                const int row = rowAt(y);
                if (row >= 0)
                    emit gutterClicked(row);
            });
        gutter_->show();
    } else if (!wanted && gutter_) {
        delete gutter_;
        gutter_ = nullptr;
    }
    updateGeometries();
    if (gutter_)
        gutter_->update();
    viewport()->update();
}

int RowView::markStripWidth() const {
    return sourceStripWidth() +
           (markGutter_ ? std::max(8, fontMetrics().averageCharWidth() + 4) : 0);
}

int RowView::sourceStripWidth() const {
    return sourceStrip_ ? std::max(5, fontMetrics().averageCharWidth() / 2 + 3) : 0;
}

void RowView::scrollToLastRow() {
    setFirstVisibleRow(maximumFirstRow());
}

int RowView::neededGutterWidth() const {
    if (!gutter_)
        return 0;
    if (!lineNumbers_)
        return markStripWidth();
    qint64 largest = 0;
    const int first = firstVisibleRow();
    const int last = lastVisibleRow();
    for (int row = std::max(first, 0); first >= 0 && row <= last; ++row)
        largest = std::max(largest, rowIndex(row).data(kLineNumberRole).toLongLong());
    const int digits = int(QString::number(std::max<qint64>(largest, 9)).size());
    const QFontMetrics metrics = fontMetrics();
    return markStripWidth() + digits * metrics.horizontalAdvance(QLatin1Char('9')) +
           2 * metrics.averageCharWidth();
}

void RowView::placeGutter() {
    if (!gutter_)
        return;
    const QRect area = viewport()->geometry();
    gutter_->setGeometry(area.left() - gutterWidth_, area.top(), gutterWidth_, area.height());
    gutter_->update();
}

void RowView::paintGutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    painter.fillRect(event->rect(), palette().brush(group, QPalette::AlternateBase));
    painter.setPen(palette().color(group, QPalette::Mid));
    painter.drawLine(gutter_->width() - 1, 0, gutter_->width() - 1, gutter_->height());
    const int first = firstVisibleRow();
    const int last = lastVisibleRow();
    if (first < 0)
        return;
    const int margin = fontMetrics().averageCharWidth();
    const int strip = markStripWidth();
    const int source = sourceStripWidth();
    for (int row = first; row <= last; ++row) {
        const int y = (row - first) * rowHeight_;
        if (sourceStrip_) {
            const QVariant colour = rowIndex(row).data(kSourceColourRole);
            if (colour.isValid())
                painter.fillRect(QRect(0, y, source - 2, rowHeight_), colour.value<QColor>());
        }
        if (markGutter_) {
            const int marks = rowIndex(row).data(kGutterMarksRole).toInt();
            if (marks & kMarkedLine)
                painter.fillRect(
                    QRect(source + 2, y + 2, strip - source - 4, std::max(2, rowHeight_ - 4)),
                    kMarkColour);
            if (marks & kResultLine)
                painter.fillRect(QRect(strip - 3, y, 3, rowHeight_), kResultLineColour);
        }
        if (!lineNumbers_)
            continue;
        const QVariant line = rowIndex(row).data(kLineNumberRole);
        if (!line.isValid())
            continue;
        painter.setPen(palette().color(group, QPalette::PlaceholderText));
        const QRect cell(strip, y, gutter_->width() - margin - strip, rowHeight_);
        painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(line.toLongLong()));
    }
}

void RowView::setGridLines(bool on) {
    gridLines_ = on;
    viewport()->update();
}

void RowView::setColumnWidth(int column, int width) {
    if (column < 0)
        return;
    if (column >= widths_.size())
        widths_.resize(column + 1, -1);
    widths_[column] = std::max(0, width);
    updateGeometries();
    viewport()->update();
}

int RowView::columnWidth(int column) const {
    const QList<ColumnSpan> spans = columnSpans();
    if (column >= 0 && column < spans.size())
        return spans.at(column).width;
    return column >= 0 ? setWidthOf(column) : 0;
}

void RowView::setStretchColumn(int column) {
    stretchColumn_ = column;
    updateGeometries();
    viewport()->update();
}

RowRanges RowView::selectedRowRanges() const {
    RowRanges rows;
    if (!selectionModel())
        return rows;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        if (range.isValid() && range.parent() == rootIndex())
            rows.append({range.top(), range.bottom()});
    }
    std::sort(rows.begin(), rows.end());
    RowRanges merged;
    for (const auto& range : rows) {
        if (!merged.isEmpty() && range.first <= merged.last().second + 1)
            merged.last().second = std::max(merged.last().second, range.second);
        else
            merged.append(range);
    }
    return merged;
}

bool RowView::isRowSelected(qint64 row) const {
    const RowRanges ranges = selectedRowRanges();
    const auto after = std::upper_bound(
        ranges.cbegin(), ranges.cend(), row,
        [](qint64 r, const QPair<qint64, qint64>& range) { return r < range.first; });
    return after != ranges.cbegin() && std::prev(after)->second >= row;
}

qint64 RowView::firstSelectedRow() const {
    const RowRanges ranges = selectedRowRanges();
    return ranges.isEmpty() ? -1 : ranges.first().first;
}

void RowView::selectSingleRow(int row) {
    if (!selectionModel() || row < 0 || row >= rowCountOfModel())
        return;
    anchor_ = rowIndex(row);
    const bool pressing = mousePressing_;
    mousePressing_ = true; // the caller places the row itself
    setCurrentRow(row);
    mousePressing_ = pressing;
    selectRows(row, row, QItemSelectionModel::ClearAndSelect);
}

void RowView::selectAllRows() {
    const int rows = rowCountOfModel();
    if (rows > 0 && selectionModel() && selectionMode() != NoSelection &&
        selectionMode() != SingleSelection)
        selectRows(0, rows - 1, QItemSelectionModel::ClearAndSelect);
}

void RowView::selectAll() {
    selectAllRows();
}

int RowView::firstVisibleRow() const {
    if (rowCountOfModel() == 0)
        return -1;
    return std::clamp(verticalScrollBar()->value(), 0, maximumFirstRow());
}

int RowView::lastVisibleRow() const {
    const int first = firstVisibleRow();
    if (first < 0)
        return -1;
    const int shown = std::max(1, (viewport()->height() + rowHeight_ - 1) / rowHeight_);
    return clampToInt(std::min<qint64>(rowCountOfModel() - 1, qint64(first) + shown - 1));
}

int RowView::fullyVisibleRowCount() const {
    return std::max(1, viewport()->height() / rowHeight_);
}

int RowView::rowAt(int y) const {
    const int first = firstVisibleRow();
    if (first < 0)
        return -1;
    const qint64 row = first + floorDiv(y, rowHeight_);
    return (row < 0 || row >= rowCountOfModel()) ? -1 : int(row);
}

QRect RowView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex())
        return {};
    const QList<ColumnSpan> spans = columnSpans();
    if (index.column() >= spans.size())
        return {};
    const qint64 y = qint64(index.row() - firstVisibleRow()) * rowHeight_;
    const ColumnSpan& span = spans.at(index.column());
    return QRect(span.x - horizontalOffset(), int(std::clamp<qint64>(y, -kFarPixels, kFarPixels)),
                 span.width, rowHeight_);
}

void RowView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // A click must not move the row under the mouse.
    if (!index.isValid() || index.model() != model() || mousePressing_)
        return;
    const int row = index.row();
    const int first = firstVisibleRow();
    const int full = fullyVisibleRowCount();
    switch (hint) {
    case EnsureVisible:
        if (row < first)
            setFirstVisibleRow(row);
        else if (qint64(row) > qint64(first) + full - 1)
            setFirstVisibleRow(row - full + 1);
        break;
    case PositionAtTop:
        setFirstVisibleRow(row);
        break;
    case PositionAtBottom:
        setFirstVisibleRow(row - full + 1);
        break;
    case PositionAtCenter:
        setFirstVisibleRow(row - full / 2);
        break;
    }
}

QModelIndex RowView::indexAt(const QPoint& point) const {
    const int row = rowAt(point.y());
    const int column = columnAtContentX(point.x() + horizontalOffset());
    if (row < 0 || column < 0)
        return {};
    return model()->index(row, column, rootIndex());
}

void RowView::keyboardSearch(const QString&) {
    // Matching typed text would ask the model for every row.
}

void RowView::reset() {
    QAbstractItemView::reset();
    anchor_ = QPersistentModelIndex();
    pressedIndex_ = QPersistentModelIndex();
    dragging_ = false;
    dragScrollTimer_.stop();
    widestText_ = 0;
    {
        // New contents start at the top; the range is hinted once, below.
        const QSignalBlocker blockVertical(verticalScrollBar());
        const QSignalBlocker blockHorizontal(horizontalScrollBar());
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    }
    onStructureChanged();
}

void RowView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                          const QList<int>& roles) {
    // The base class asks the rectangle of every cell in the range: only the rows on screen.
    const int first = std::max(topLeft.row(), firstVisibleRow());
    const int last = std::min(bottomRight.row(), lastVisibleRow());
    if (!topLeft.isValid() || !bottomRight.isValid() || first < 0 || first > last)
        return;
    QAbstractItemView::dataChanged(model()->index(first, topLeft.column(), rootIndex()),
                                   model()->index(last, bottomRight.column(), rootIndex()), roles);
}

void RowView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    onStructureChanged();
}

void RowView::updateGeometries() {
    rowHeight_ = rowHeightFromFont();
    const int headerHeight = headerVisible_ ? header_->sizeHint().height() : 0;
    gutterWidth_ = neededGutterWidth();
    if (viewportMargins() != QMargins(gutterWidth_, headerHeight, 0, 0))
        setViewportMargins(gutterWidth_, headerHeight, 0, 0);
    if (headerVisible_) {
        const QRect area = viewport()->geometry();
        header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
    }
    placeGutter();
    updateScrollRanges();
    syncHeader();
    QAbstractItemView::updateGeometries();
    hintVisibleRange();
}

QModelIndex RowView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int rows = rowCountOfModel();
    if (rows == 0)
        return {};
    const int current = currentRow();
    if (current < 0) {
        // Without a cursor the keys start from the screen, except those that go to an end.
        if (cursorAction == MoveHome || cursorAction == MoveEnd)
            return rowIndex(cursorAction == MoveHome ? 0 : rows - 1);
        return rowIndex(firstVisibleRow());
    }
    qint64 row = current;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = current - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = current + 1;
        break;
    case MovePageUp:
        row = qint64(current) - pageRowCount();
        break;
    case MovePageDown:
        row = qint64(current) + pageRowCount();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return rowIndex(int(std::clamp<qint64>(row, 0, rows - 1)));
}

int RowView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int RowView::verticalOffset() const {
    // In pixels as the base class expects; it saturates instead of overflowing on huge lists.
    return clampToInt(qint64(std::max(0, firstVisibleRow())) * rowHeight_);
}

bool RowView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void RowView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    const int rows = rowCountOfModel();
    if (rows == 0 || !selectionModel())
        return;
    const QRect area = rect.normalized();
    const qint64 first = firstVisibleRow();
    const qint64 top = std::clamp<qint64>(first + floorDiv(area.top(), rowHeight_), 0, rows - 1);
    const qint64 bottom =
        std::clamp<qint64>(first + floorDiv(area.bottom(), rowHeight_), 0, rows - 1);
    selectRows(int(top), int(bottom), command);
}

QRegion RowView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const int first = firstVisibleRow();
    const int last = lastVisibleRow();
    if (first < 0)
        return region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid())
            continue;
        const int top = std::max(range.top(), first);
        const int bottom = std::min(range.bottom(), last);
        if (top <= bottom)
            region += QRect(0, (top - first) * rowHeight_, viewport()->width(),
                            (bottom - top + 1) * rowHeight_);
    }
    return region;
}

void RowView::paintHighlights(QPainter& painter, const QRect& textRect, int right,
                              const QString& text, const QList<int>& spans, bool selected) const {
    const QFontMetrics metrics = fontMetrics();
    // Over a selected row the mark lets the selection show through, so its text stays legible.
    const QColor colour = selected ? QColor(255, 214, 0, 110) : QColor(255, 226, 80);
    for (qsizetype i = 0; i + 1 < spans.size(); i += 2) {
        const int start = spans.at(i);
        const int length = spans.at(i + 1);
        if (start >= text.size())
            break;
        // Measured from the start each time: tabs expand by their place in the line.
        const int left = textRect.left() + metrics.size(kTextFlags, text.left(start)).width();
        if (left > right)
            break; // the rest lies past what is on screen
        const int width =
            metrics.size(kTextFlags, text.left(start + length)).width() + textRect.left() - left;
        painter.fillRect(QRect(left, textRect.top() + 1, std::max(width, 1), textRect.height() - 2),
                         colour);
    }
}

int RowView::paintColouredText(QPainter& painter, const QRect& rowRect, const QRect& textRect,
                               int right, const QString& text, const QVariant& value, bool selected,
                               QPalette::ColorGroup group) const {
    const RowColours colours = value.value<RowColours>();
    const StackedColours& stacked = colours.stacked;
    const Rgb base = ToRgb(palette().color(group, QPalette::Base));
    const bool dark = IsDarkBackground(base);
    const Rgb plainText = ToRgb(palette().color(group, QPalette::Text));
    const Rgb rowBackground = stacked.rowBackground.value_or(base);
    if (stacked.rowBackground && !selected)
        painter.fillRect(rowRect, ToColor(*stacked.rowBackground));

    // The text cut where any colour changes: the stacked runs over the ANSI runs.
    std::vector<qsizetype> cuts{0, text.size()};
    for (const ColourRun& run : stacked.runs)
        cuts.insert(cuts.end(), {run.start, run.start + run.length});
    for (const AnsiRun& run : colours.ansi)
        cuts.insert(cuts.end(), {run.start, run.start + run.length});
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    // One layout shapes the row once; each piece is drawn from its glyphs in its own colour.
    // Tab stops are those drawText expands tabs to.
    QTextLayout layout(text, font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char('x')) * 8);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(std::max(1, right - textRect.left() + 1) * 1.0);
    layout.endLayout();
    if (!line.isValid())
        return 0;
    const QPointF origin(textRect.left(), textRect.top() + (textRect.height() - line.height()) / 2);

    auto stackedRun = stacked.runs.cbegin();
    auto ansiRun = colours.ansi.cbegin();
    const QColor selectedText = palette().color(group, QPalette::HighlightedText);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const qsizetype from = std::clamp<qsizetype>(cuts[i], 0, text.size());
        const qsizetype to = std::clamp<qsizetype>(cuts[i + 1], from, text.size());
        if (from >= to)
            continue;
        const qreal left = origin.x() + line.cursorToX(int(from));
        if (left > right)
            break; // the rest lies past what is on screen
        while (stackedRun != stacked.runs.cend() && stackedRun->start + stackedRun->length <= from)
            ++stackedRun;
        while (ansiRun != colours.ansi.cend() && ansiRun->start + ansiRun->length <= from)
            ++ansiRun;
        const ColourRun* layer =
            stackedRun != stacked.runs.cend() && stackedRun->start <= from ? &*stackedRun : nullptr;
        const AnsiStyle* ansi =
            ansiRun != colours.ansi.cend() && ansiRun->start <= from ? &ansiRun->style : nullptr;

        // The text's own colours, then the layers over them.
        std::optional<Rgb> foreground, background;
        if (ansi) {
            if (ansi->foreground.kind != AnsiColour::Kind::Default)
                foreground = AnsiRgb(ansi->foreground, dark);
            if (ansi->background.kind != AnsiColour::Kind::Default)
                background = AnsiRgb(ansi->background, dark);
            if (ansi->inverse) {
                const Rgb newBackground = foreground.value_or(plainText);
                foreground = background.value_or(rowBackground);
                background = newBackground;
            }
        }
        if (layer && layer->foreground)
            foreground = layer->foreground;
        if (layer && layer->background)
            background = layer->background;
        if (!foreground)
            foreground = stacked.rowForeground;

        if (background) {
            QColor fill = ToColor(*background);
            // Over a selected row the colour lets the selection show through.
            if (selected)
                fill.setAlpha(110);
            const qreal end = origin.x() + line.cursorToX(int(to));
            painter.fillRect(
                QRectF(left, textRect.top() + 1, std::max(end - left, 1.0), textRect.height() - 2),
                fill);
        }
        // Whatever colour the text takes, it reads on what lies under it.
        painter.setPen(selected ? selectedText
                                : readableColour(foreground.value_or(plainText),
                                                 background.value_or(rowBackground)));
        for (const QGlyphRun& glyphs : layout.glyphRuns(int(from), int(to - from)))
            painter.drawGlyphRun(origin, glyphs);
    }
    return int(std::ceil(line.naturalTextWidth()));
}

QColor RowView::readableColour(Rgb text, Rgb under) const {
    // A screen asks the same few pairs again and again.
    const quint64 key = quint64(text.red) << 40 | quint64(text.green) << 32 |
                        quint64(text.blue) << 24 | quint64(under.red) << 16 |
                        quint64(under.green) << 8 | under.blue;
    const auto known = readable_.constFind(key);
    if (known != readable_.cend())
        return *known;
    if (readable_.size() > 4096)
        readable_.clear();
    return *readable_.insert(key, ToColor(ReadableOn(text, under)));
}

void RowView::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        wheelZoom_ = 0;
        QAbstractItemView::wheelEvent(event);
        return;
    }
    // One step a notch (120 eighths of a degree); a fine wheel adds up to one.
    wheelZoom_ += event->angleDelta().y();
    const int steps = wheelZoom_ / 120;
    wheelZoom_ %= 120;
    if (steps != 0)
        emit zoomRequested(steps);
    event->accept();
}

void RowView::paintEvent(QPaintEvent* event) {
    hintVisibleRange();
    // The hint's handler runs first and could have changed the rows.
    const int first = firstVisibleRow();
    const int last = lastVisibleRow();
    if (first < 0)
        return;

    QPainter painter(viewport());
    const QList<ColumnSpan> spans = columnSpans();
    const RowRanges selected = selectedRowRanges();
    const int fill = fillColumn();
    const int offset = horizontalOffset();
    const int width = viewport()->width();
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const QFontMetrics metrics = fontMetrics();
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    const QRect area = event->rect();
    const int fromRow = std::max(first, first + area.top() / rowHeight_);
    const int toRow = std::min(last, first + area.bottom() / rowHeight_);
    const int current = currentRow();

    int widest = 0;
    auto range = selected.cbegin();
    for (int row = fromRow; row <= toRow; ++row) {
        const int y = (row - first) * rowHeight_;
        while (range != selected.cend() && range->second < row)
            ++range;
        const bool isSelected = range != selected.cend() && range->first <= row;
        if (isSelected)
            painter.fillRect(QRect(0, y, width, rowHeight_),
                             palette().brush(group, QPalette::Highlight));
        painter.setPen(
            palette().color(group, isSelected ? QPalette::HighlightedText : QPalette::Text));
        for (int column = 0; column < spans.size(); ++column) {
            const QRect cell(spans.at(column).x - offset, y, spans.at(column).width, rowHeight_);
            if (cell.right() < area.left() || cell.left() > area.right())
                continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            const QVariant painted = index.data(kPaintedTextRole);
            QString text = painted.isValid() ? painted.toString()
                                             : index.data().toString().left(kMaxPaintedChars);
            const QRect textRect = cell.adjusted(margin, 0, -margin, 0);
            const QVariant colours = index.data(kColoursRole);
            if (colours.isValid() && column == fill) {
                // The layout that paints the row measures it too.
                widest = std::max(widest, paintColouredText(painter, QRect(0, y, width, rowHeight_),
                                                            textRect, area.right(), text, colours,
                                                            isSelected, group));
                painter.setPen(palette().color(group, isSelected ? QPalette::HighlightedText
                                                                 : QPalette::Text));
                continue;
            }
            if (column == fill)
                widest = std::max(widest, metrics.size(kTextFlags, text).width());
            else
                text = metrics.elidedText(text, Qt::ElideRight, textRect.width());
            if (colours.isValid()) {
                paintColouredText(painter, QRect(0, y, width, rowHeight_), textRect, area.right(),
                                  text, colours, isSelected, group);
                painter.setPen(palette().color(group, isSelected ? QPalette::HighlightedText
                                                                 : QPalette::Text));
                continue;
            }
            const QVariant marks = index.data(kHighlightRole);
            if (marks.isValid())
                paintHighlights(painter, textRect, area.right(), text, marks.value<QList<int>>(),
                                isSelected);
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | kTextFlags, text);
        }
        if (row == current && hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = QRect(0, y, width, rowHeight_);
            focus.backgroundColor =
                palette().color(group, isSelected ? QPalette::Highlight : QPalette::Base);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
        }
    }

    if (gridLines_) {
        painter.setPen(palette().color(group, QPalette::Midlight));
        const int bottom = (toRow - first + 1) * rowHeight_;
        for (int row = fromRow; row <= toRow; ++row) {
            const int y = (row - first + 1) * rowHeight_ - 1;
            painter.drawLine(0, y, width - 1, y);
        }
        for (const ColumnSpan& span : spans) {
            const int x = span.x + span.width - 1 - offset;
            painter.drawLine(x, 0, x, bottom - 1);
        }
    }

    if (fill >= 0)
        noteTextWidth(widest + 2 * margin);
}

void RowView::scrollContentsBy(int dx, int dy) {
    if (dx != 0)
        header_->setOffset(horizontalOffset());
    hintVisibleRange();
    if (gutter_ && dy != 0) {
        // Numbers of other lengths may have come into view.
        if (neededGutterWidth() != gutterWidth_)
            updateGeometries();
        gutter_->update();
    }
    const qint64 shift = qint64(dy) * rowHeight_;
    if (dx == 0 && shift != 0 && std::abs(shift) < viewport()->height())
        viewport()->scroll(0, int(shift));
    else
        viewport()->update();
}

void RowView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::SelectAll)) {
        selectAllRows();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        // Copying rows is the owner's command; the base class would copy the current cell.
        event->ignore();
        return;
    }
    CursorAction action = MoveDown;
    switch (event->key()) {
    case Qt::Key_Up:
        action = MoveUp;
        break;
    case Qt::Key_Down:
        action = MoveDown;
        break;
    case Qt::Key_PageUp:
        action = MovePageUp;
        break;
    case Qt::Key_PageDown:
        action = MovePageDown;
        break;
    case Qt::Key_Home:
        action = MoveHome;
        break;
    case Qt::Key_End:
        action = MoveEnd;
        break;
    case Qt::Key_Left:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        event->accept();
        return;
    case Qt::Key_Right:
        horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        event->accept();
        return;
    case Qt::Key_Space:
        if (currentRow() >= 0 && selectionModel()) {
            const bool toggle = event->modifiers() & Qt::ControlModifier;
            selectRows(currentRow(), currentRow(),
                       toggle ? QItemSelectionModel::Toggle : QItemSelectionModel::Select);
            anchor_ = rowIndex(currentRow());
        }
        event->accept();
        return;
    default:
        QAbstractItemView::keyPressEvent(event);
        return;
    }
    event->accept();
    if (rowCountOfModel() == 0 || !selectionModel())
        return;
    // The page moves with the cursor, so Page Down shows the next screenful.
    if (action == MovePageDown)
        setFirstVisibleRow(clampToInt(qint64(firstVisibleRow()) + pageRowCount()));
    else if (action == MovePageUp)
        setFirstVisibleRow(firstVisibleRow() - pageRowCount());
    const QModelIndex next = moveCursor(action, event->modifiers());
    if (next.isValid())
        moveCurrentByKey(next.row(), event->modifiers());
}

void RowView::mousePressEvent(QMouseEvent* event) {
    dragScrollTimer_.stop();
    dragging_ = false;
    const QPoint pos = event->position().toPoint();
    const int row = rowAt(pos.y());
    const QModelIndex hit = indexAt(pos);
    pressedIndex_ = row < 0 ? QModelIndex() : (hit.isValid() ? hit : rowIndex(row));
    dragPos_ = pos;
    event->accept();
    if (!selectionModel())
        return;
    if (pressedIndex_.isValid())
        emit pressed(pressedIndex_);

    const Qt::KeyboardModifiers modifiers = event->modifiers();
    mousePressing_ = true;
    if (event->button() == Qt::LeftButton) {
        if (row < 0) {
            if (!(modifiers & (Qt::ShiftModifier | Qt::ControlModifier)))
                selectionModel()->clearSelection();
        } else if (modifiers & Qt::ShiftModifier) {
            if (anchorRow() < 0)
                anchor_ = rowIndex(currentRow() >= 0 ? currentRow() : row);
            dragCommand_ = QItemSelectionModel::SelectCurrent;
            dragging_ = true;
            extendDragSelection(row);
        } else if (modifiers & Qt::ControlModifier) {
            // The pressed row decides whether a Ctrl-drag selects or deselects.
            const auto command =
                isRowSelected(row) ? QItemSelectionModel::Deselect : QItemSelectionModel::Select;
            anchor_ = rowIndex(row);
            setCurrentRow(row);
            selectRows(row, row, command);
            dragCommand_ = command | QItemSelectionModel::Current;
            dragging_ = true;
        } else {
            anchor_ = rowIndex(row);
            setCurrentRow(row);
            selectRows(row, row, QItemSelectionModel::ClearAndSelect);
            dragCommand_ = QItemSelectionModel::SelectCurrent;
            dragging_ = true;
        }
    } else if (event->button() == Qt::RightButton && row >= 0) {
        // As in a native list, the context menu acts on the clicked row unless it is selected.
        if (!isRowSelected(row)) {
            anchor_ = rowIndex(row);
            selectRows(row, row, QItemSelectionModel::ClearAndSelect);
        }
        setCurrentRow(row);
    }
    mousePressing_ = false;
}

void RowView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::NoButton) {
        QAbstractItemView::mouseMoveEvent(event); // hover and entered()
        return;
    }
    event->accept();
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    dragPos_ = event->position().toPoint();
    const int height = viewport()->height();
    if (dragPos_.y() < 0 || dragPos_.y() >= height) {
        if (!dragScrollTimer_.isActive())
            dragScrollTimer_.start();
    } else {
        dragScrollTimer_.stop();
    }
    const int row = rowAt(std::clamp(dragPos_.y(), 0, std::max(0, height - 1)));
    extendDragSelection(row >= 0 ? row : lastVisibleRow());
}

void RowView::mouseReleaseEvent(QMouseEvent* event) {
    dragScrollTimer_.stop();
    dragging_ = false;
    event->accept();
    const int row = rowAt(event->position().toPoint().y());
    if (event->button() != Qt::LeftButton || !pressedIndex_.isValid() || row != pressedIndex_.row())
        return;
    const QModelIndex index = pressedIndex_;
    emit clicked(index);
    if (style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this) &&
        event->modifiers() == Qt::NoModifier)
        emit activated(index);
}

void RowView::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = rowAt(event->position().toPoint().y());
    if (event->button() != Qt::LeftButton || row < 0 || !pressedIndex_.isValid() ||
        row != pressedIndex_.row()) {
        mousePressEvent(event);
        return;
    }
    const QModelIndex index = pressedIndex_;
    event->accept();
    emit doubleClicked(index);
    if (!style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        emit activated(index);
}

void RowView::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        widestText_ = 0;
        updateGeometries();
        viewport()->update();
    }
}

void RowView::onStructureChanged() {
    // The same rows may now hold other data, so the next paint hints again.
    hintFirst_ = -1;
    hintLast_ = -1;
    updateGeometries();
    viewport()->update();
}

void RowView::onHeaderSectionResized(int column, int, int newWidth) {
    if (syncingHeader_ || column < 0)
        return;
    if (column >= widths_.size())
        widths_.resize(column + 1, -1);
    widths_[column] = newWidth;
    updateScrollRanges();
    syncHeader(); // the fill column takes up the difference
    viewport()->update();
}

void RowView::onDragScrollTick() {
    const int height = viewport()->height();
    if (!dragging_ || (dragPos_.y() >= 0 && dragPos_.y() < height)) {
        dragScrollTimer_.stop();
        return;
    }
    // Farther from the edge scrolls faster.
    const bool up = dragPos_.y() < 0;
    const int distance = up ? -dragPos_.y() : dragPos_.y() - height + 1;
    const int step = std::min(pageRowCount(), 1 + distance / rowHeight_);
    const int first = firstVisibleRow();
    setFirstVisibleRow(up ? first - step : clampToInt(qint64(first) + step));
    const int lastFull = clampToInt(std::min<qint64>(
        rowCountOfModel() - 1, qint64(firstVisibleRow()) + fullyVisibleRowCount() - 1));
    extendDragSelection(up ? firstVisibleRow() : lastFull);
}

int RowView::rowCountOfModel() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int RowView::columnCountOfModel() const {
    return model() ? model()->columnCount(rootIndex()) : 0;
}

int RowView::fillColumn() const {
    const int columns = columnCountOfModel();
    if (stretchColumn_ >= 0 && stretchColumn_ < columns)
        return stretchColumn_;
    return columns == 1 ? 0 : -1;
}

int RowView::setWidthOf(int column) const {
    if (column < widths_.size() && widths_.at(column) >= 0)
        return widths_.at(column);
    return header_->defaultSectionSize();
}

QList<RowView::ColumnSpan> RowView::columnSpans() const {
    const int columns = columnCountOfModel();
    const int fill = fillColumn();
    QList<ColumnSpan> spans(columns);
    int fixed = 0;
    for (int column = 0; column < columns; ++column) {
        if (column != fill) {
            spans[column].width = setWidthOf(column);
            fixed += spans[column].width;
        }
    }
    if (fill >= 0)
        spans[fill].width = std::max({setWidthOf(fill), viewport()->width() - fixed, widestText_});
    int x = 0;
    for (ColumnSpan& span : spans) {
        span.x = x;
        x += span.width;
    }
    return spans;
}

int RowView::contentWidth() const {
    const QList<ColumnSpan> spans = columnSpans();
    return spans.isEmpty() ? 0 : spans.last().x + spans.last().width;
}

int RowView::columnAtContentX(int x) const {
    const QList<ColumnSpan> spans = columnSpans();
    for (int column = 0; column < spans.size(); ++column) {
        if (x >= spans.at(column).x && x < spans.at(column).x + spans.at(column).width)
            return column;
    }
    return -1;
}

int RowView::rowHeightFromFont() const {
    return std::max(1, fontMetrics().height() + 4);
}

int RowView::maximumFirstRow() const {
    return std::max(0, rowCountOfModel() - fullyVisibleRowCount());
}

int RowView::pageRowCount() const {
    return fullyVisibleRowCount();
}

QModelIndex RowView::rowIndex(int row) const {
    return model() ? model()->index(row, 0, rootIndex()) : QModelIndex();
}

int RowView::currentRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

int RowView::anchorRow() const {
    return anchor_.isValid() ? anchor_.row() : -1;
}

QItemSelection RowView::rowSelection(int first, int last) const {
    const int columns = columnCountOfModel();
    if (columns == 0)
        return {};
    return QItemSelection(model()->index(first, 0, rootIndex()),
                          model()->index(last, columns - 1, rootIndex()));
}

void RowView::hintVisibleRange() {
    // A hidden view asks for no rows, and its size is not final yet.
    if (!isVisible())
        return;
    const int first = firstVisibleRow();
    const int last = lastVisibleRow();
    if (first < 0 || (first == hintFirst_ && last == hintLast_))
        return;
    hintFirst_ = first;
    hintLast_ = last;
    emit dataHint(first, last);
}

void RowView::syncHeader() {
    if (!header_->model())
        return;
    syncingHeader_ = true;
    const QList<ColumnSpan> spans = columnSpans();
    for (int column = 0; column < spans.size() && column < header_->count(); ++column) {
        if (header_->sectionSize(column) != spans.at(column).width)
            header_->resizeSection(column, spans.at(column).width);
    }
    header_->setOffset(horizontalOffset());
    syncingHeader_ = false;
}

void RowView::updateScrollRanges() {
    QScrollBar* vertical = verticalScrollBar();
    vertical->setRange(0, maximumFirstRow());
    vertical->setPageStep(fullyVisibleRowCount());
    vertical->setSingleStep(1);

    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    horizontal->setRange(0, std::max(0, contentWidth() - width));
    horizontal->setPageStep(std::max(1, width));
    horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 3));
}

void RowView::setFirstVisibleRow(int row) {
    verticalScrollBar()->setValue(std::clamp(row, 0, maximumFirstRow()));
}

void RowView::setCurrentRow(int row) {
    const bool pressing = mousePressing_;
    mousePressing_ = mousePressing_ || dragging_;
    selectionModel()->setCurrentIndex(rowIndex(row), QItemSelectionModel::NoUpdate);
    mousePressing_ = pressing;
}

void RowView::selectRows(int from, int to, QItemSelectionModel::SelectionFlags command) {
    switch (selectionMode()) {
    case NoSelection:
        return;
    case SingleSelection:
        // Only the row moved to counts; a Ctrl-click may still clear it.
        selectionModel()->select(rowSelection(to, to), (command & QItemSelectionModel::Deselect)
                                                           ? QItemSelectionModel::Deselect
                                                           : QItemSelectionModel::ClearAndSelect);
        return;
    default:
        selectionModel()->select(rowSelection(std::min(from, to), std::max(from, to)), command);
    }
}

void RowView::moveCurrentByKey(int row, Qt::KeyboardModifiers modifiers) {
    if (modifiers & Qt::ShiftModifier) {
        if (anchorRow() < 0)
            anchor_ = rowIndex(currentRow() >= 0 ? currentRow() : row);
        setCurrentRow(row);
        selectRows(anchorRow(), row, QItemSelectionModel::SelectCurrent);
    } else if (modifiers & Qt::ControlModifier) {
        setCurrentRow(row); // Ctrl moves the cursor and leaves the selection alone
    } else {
        anchor_ = rowIndex(row);
        setCurrentRow(row);
        selectRows(row, row, QItemSelectionModel::ClearAndSelect);
    }
    scrollTo(rowIndex(row));
}

void RowView::extendDragSelection(int row) {
    if (row < 0 || anchorRow() < 0)
        return;
    setCurrentRow(row);
    selectRows(anchorRow(), row, dragCommand_);
}

void RowView::noteTextWidth(int width) {
    if (width <= widestText_)
        return;
    const int before = contentWidth();
    widestText_ = width;
    if (contentWidth() != before) {
        updateScrollRanges();
        syncHeader();
        viewport()->update(); // text that was cut at the old width
    }
}

} // namespace rillview
