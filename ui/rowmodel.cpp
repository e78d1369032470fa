#include "ui/rowmodel.h"

#include <algorithm>

RowModel::RowModel(QObject* parent) : QAbstractTableModel(parent) {}

void RowModel::setCellText(CellText cellText) {
    m_cellText = std::move(cellText);
    if (m_rows > 0)
        emit dataChanged(index(0, 0), index(m_rows - 1, columnCount() - 1), {Qt::DisplayRole});
}

void RowModel::setColumns(const QStringList& captions) {
    if (captions.size() == m_captions.size() && !captions.isEmpty()) {
        m_captions = captions;
        emit headerDataChanged(Qt::Horizontal, 0, int(m_captions.size()) - 1);
        return;
    }
    beginResetModel();
    m_captions = captions;
    endResetModel();
}

void RowModel::setRows(int count) {
    beginResetModel();
    m_rows = std::max(0, count);
    endResetModel();
}

int RowModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int RowModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return m_captions.isEmpty() ? 1 : int(m_captions.size());
}

QVariant RowModel::data(const QModelIndex& index, int role) const {
    // Only the shown text goes to the callback: tool tips, fonts and the like must not make the
    // owner fetch rows it was never told about.
    if (role != Qt::DisplayRole || !m_cellText ||
        !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    return m_cellText(index.row(), index.column());
}

QVariant RowModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal)
        return {};
    if (role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    return section < m_captions.size() ? m_captions.at(section) : QString();
}

Qt::ItemFlags RowModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
