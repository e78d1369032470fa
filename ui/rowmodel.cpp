#include "ui/rowmodel.h"

#include <algorithm>
#include <limits>

namespace rillview {

RowModel::RowModel(QObject* parent) : QAbstractTableModel(parent) {}

void RowModel::setCellText(CellText cellText) {
    cellText_ = std::move(cellText);
    rows_ = nullptr;
    shownRowsChanged({Qt::DisplayRole});
}

void RowModel::setRowSource(Rows rows, FieldText field) {
    rows_ = std::move(rows);
    field_ = std::move(field);
    cellText_ = nullptr;
    shownRowsChanged({Qt::DisplayRole});
}

void RowModel::setColumns(const QStringList& captions) {
    if (captions.size() == captions_.size() && !captions.isEmpty()) {
        captions_ = captions;
        emit headerDataChanged(Qt::Horizontal, 0, int(captions_.size()) - 1);
        return;
    }
    beginResetModel();
    captions_ = captions;
    endResetModel();
}

void RowModel::setRows(qint64 count) {
    beginResetModel();
    rowCount_ = int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
    endResetModel();
}

void RowModel::growRows(qint64 count) {
    const int rows = int(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
    if (rows < rowCount_) {
        setRows(count);
        return;
    }
    if (rows == rowCount_)
        return;
    beginInsertRows(QModelIndex(), rowCount_, rows - 1);
    rowCount_ = rows;
    endInsertRows();
}

int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rowCount_;
}

int RowModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return captions_.isEmpty() ? 1 : int(captions_.size());
}

QString RowModel::cellText(qint64 row, int column) const {
    if (cellText_)
        return cellText_(row, column);
    if (!rows_)
        return QString();
    const QString shown = DisplayText(rows_().RowAt(row));
    return field_ ? field_(shown, column) : shown;
}

QString RowModel::paintedText(qint64 row, int column) const {
    if (rows_ && !field_)
        return PaintedText(rows_().RowAt(row), kMaxPaintedChars);
    return cellText(row, column).left(kMaxPaintedChars);
}

void RowModel::setHighlight(Highlight highlight) {
    highlight_ = std::move(highlight);
    shownRowsChanged({kHighlightRole});
}

void RowModel::setShownRows(qint64 first, qint64 last) {
    shownFirst_ = first;
    shownLast_ = last;
}

void RowModel::shownRowsChanged(const QList<int>& roles) {
    // A view walks the whole range it is given (Qt's views ask each row's rectangle), so the
    // range is never more than a screen.
    const qint64 first = std::max<qint64>(shownFirst_, 0);
    const qint64 last = std::min<qint64>(shownLast_, rowCount_ - 1);
    if (shownFirst_ < 0 || first > last)
        return;
    emit dataChanged(index(int(first), 0), index(int(last), columnCount() - 1), roles);
}

QVariant RowModel::highlights(qint64 row) const {
    if (!highlight_ || !rows_ || field_)
        return {};
    const Row shown = rows_().RowAt(row);
    if (shown.stale)
        return {};
    // The painted text is the row's text up to the marker of a row that goes on.
    const QStringView text =
        QStringView(shown.text).left(PaintedTextChars(shown, kMaxPaintedChars));
    QList<int> pairs;
    for (const TextSpan& span : highlight_(text, shown.cut || text.size() < shown.text.size()))
        pairs << int(span.start) << int(span.length);
    return pairs.isEmpty() ? QVariant() : QVariant::fromValue(pairs);
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    // Only the shown text goes to the source: tool tips, fonts and the like must not make the
    // owner fetch rows it was never told about.
    if ((role != Qt::DisplayRole && role != kPaintedTextRole && role != kLineNumberRole &&
         role != kHighlightRole) ||
        !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (role == kHighlightRole)
        return highlights(index.row());
    if (role == kLineNumberRole) {
        const qint64 line = rows_ ? rows_().LineNumberOf(index.row()).value() : -1;
        return line >= 0 ? QVariant::fromValue<qint64>(line + 1) : QVariant();
    }
    return role == Qt::DisplayRole ? cellText(index.row(), index.column())
                                   : paintedText(index.row(), index.column());
}

QVariant RowModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal)
        return {};
    if (role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    return section < captions_.size() ? captions_.at(section) : QString();
}

Qt::ItemFlags RowModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

} // namespace rillview
