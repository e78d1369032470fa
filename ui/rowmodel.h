#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>

// A table model whose cells come from a callback; nothing is stored per row, so a count of
// 100,000,000 rows costs no more than ten. Without captions the model has one untitled column.
class RowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using CellText = std::function<QString(int row, int column)>;

    explicit RowModel(QObject* parent = nullptr);

    void setCellText(CellText cellText);
    void setColumns(const QStringList& captions); // headerData(n, Qt::Horizontal) gives caption n
    void setRows(int count);                      // resets the model; cheap at 100,000,000

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override; // DisplayRole -> cellText
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    CellText cellText_;
    QStringList captions_;
    int rows_ = 0;
};
