#include "ui/rowmodel.h"

#include <algorithm>

RowModel::RowModel(QObject* parent) : QAbstractTableModel(parent) {}

void RowModel::setCellText(CellText cellText) {
    cellText_ = std::move(cellText);
    if (rows_ > 0)
        emit dataChanged(index(0, 0), index(rows_ - 1, columnCount() - 1), {Qt::DisplayRole});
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

void RowModel::setRows(int count) {
    beginResetModel();
    rows_ = std::max(0, count);
    endResetModel();
}

int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int RowModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return captions_.isEmpty() ? 1 : int(captions_.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    // Only the shown text goes to the callback: tool tips, fonts and the like must not make the
    // owner fetch rows it was never told about.
    if (role != Qt::DisplayRole || !cellText_ || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    return cellText_(index.row(), index.column());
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
