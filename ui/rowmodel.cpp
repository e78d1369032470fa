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
    if (sources_ && column == 1) {
        const Source* source = sources_(row);
        return source ? source->name : QString();
    }
    if (cellText_)
        return cellText_(row, column);
    if (!rows_)
        return QString();
    const QString shown = DisplayText(rows_().RowAt(row));
    return field_ ? field_(shown, column) : shown;
}

QString RowModel::paintedText(qint64 row, int column) const {
    if (sources_ && column == 1)
        return cellText(row, column);
    if (rows_ && !field_) {
        Row shown = rows_().RowAt(row);
        if (ansi_ && !shown.stale && shown.text.contains(QChar(0x1B)))
            shown.text = AnsiText(shown.text).text();
        return PaintedText(shown, kMaxPaintedChars);
    }
    const QString text = cellText(row, column);
    if (ansi_ && text.contains(QChar(0x1B)))
        return AnsiText(text).text().left(kMaxPaintedChars);
    return text.left(kMaxPaintedChars);
}

void RowModel::setColouring(Colouring colouring) {
    colouring_ = std::move(colouring);
    shownRowsChanged({kColoursRole});
}

void RowModel::setAnsiColours(bool on) {
    if (ansi_ == on)
        return;
    ansi_ = on;
    shownRowsChanged({kPaintedTextRole, kColoursRole});
}

void RowModel::setSources(SourceOf sources) {
    sources_ = std::move(sources);
    shownRowsChanged({Qt::DisplayRole, kPaintedTextRole, kSourceColourRole});
}

void RowModel::setGutterMarks(GutterMarks marks) {
    gutterMarks_ = std::move(marks);
    shownRowsChanged({kGutterMarksRole});
}

std::optional<RowModel::PaintedRow> RowModel::rowToPaint(qint64 row, int column) const {
    if (!rows_) {
        // A table of callbacks: its text is painted as it is, numbered by its rows.
        QString text = cellText(row, column);
        const bool cut = text.size() > kMaxPaintedChars;
        text.truncate(kMaxPaintedChars);
        return PaintedRow{std::move(text), cut, LineNumber(row)};
    }
    if (field_)
        return std::nullopt;
    const Row shown = rows_().RowAt(row);
    if (shown.stale)
        return std::nullopt;
    // The painted text is the row's text up to the marker of a cut row. With ANSI colours the
    // escapes are taken out after the colours are found on the text: a row's text as searched.
    // Escapes make the shown text shorter; beyond this much no more of it is painted anyway.
    qsizetype length = std::min<qsizetype>(shown.text.size(), 4 * kMaxPaintedChars);
    if (!ansi_ || !shown.text.contains(QChar(0x1B)))
        length = PaintedTextChars(shown, kMaxPaintedChars);
    length = std::max<qsizetype>(length, 0);
    return PaintedRow{shown.text.left(length), shown.cut || length < shown.text.size(), shown.line};
}

QVariant RowModel::colours(qint64 row, int column) const {
    if (column != 0 || (!colouring_ && !highlight_ && !ansi_))
        return {};
    const std::optional<PaintedRow> painted = rowToPaint(row, column);
    if (!painted)
        return {};
    std::vector<ColourSpan> layers;
    if (colouring_)
        layers = colouring_(painted->text, painted->cut, painted->line);
    if (highlight_) {
        for (const TextSpan& span : highlight_(painted->text, painted->cut))
            layers.push_back({span.start, span.length, kMatchForeground, kMatchBackground, false});
    }
    RowColours colours;
    qsizetype shownLength = painted->text.size();
    if (ansi_ && painted->text.contains(QChar(0x1B))) {
        const AnsiText parsed(painted->text);
        for (ColourSpan& span : layers) {
            const qsizetype end = parsed.ShownPosition(span.start + span.length);
            span.start = parsed.ShownPosition(span.start);
            span.length = end - span.start;
        }
        colours.ansi = parsed.runs();
        shownLength = parsed.text().size();
    }
    if (layers.empty() && colours.ansi.empty())
        return {};
    colours.stacked = StackColours(std::min(shownLength, kMaxPaintedChars), layers);
    return QVariant::fromValue(colours);
}

QVariant RowModel::gutterMarks(qint64 row) const {
    if (!gutterMarks_ || !rows_)
        return {};
    const LineNumber line = rows_().LineNumberOf(row);
    const int marks = line.value() >= 0 ? gutterMarks_(line) : 0;
    return marks ? QVariant(marks) : QVariant();
}

void RowModel::setHighlight(Highlight highlight) {
    highlight_ = std::move(highlight);
    shownRowsChanged({kHighlightRole, kColoursRole});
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
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    if (sources_ &&
        (role == kSourceColourRole || (role == Qt::ToolTipRole && index.column() == 1))) {
        // The log of a row is known from the rows' order alone: no row is read for it.
        const Source* source = sources_(index.row());
        if (!source)
            return {};
        return role == kSourceColourRole ? QVariant(source->colour) : QVariant(source->path);
    }
    if (role != Qt::DisplayRole && role != kPaintedTextRole && role != kLineNumberRole &&
        role != kHighlightRole && role != kColoursRole && role != kGutterMarksRole)
        return {};
    if (sources_ && index.column() == 1 && role != Qt::DisplayRole && role != kPaintedTextRole)
        return {};
    if (role == kHighlightRole)
        return highlights(index.row());
    if (role == kColoursRole)
        return colours(index.row(), index.column());
    if (role == kGutterMarksRole)
        return gutterMarks(index.row());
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
