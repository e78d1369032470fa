#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>

#include <functional>
#include <vector>

#include "analysis/ansi.h"
#include "analysis/colourstack.h"
#include "logdata/rows/rowsource.h"
#include "logdata/search/linepattern.h"

namespace rillview {

// Beyond this a line is no longer readable in a list, and shaping it on every paint would make
// scrolling stutter; Show Line gives the whole text.
constexpr qsizetype kMaxPaintedChars = 4096;
// The role under which a view finds what to paint of a cell: at most kMaxPaintedChars of it, a
// cut row keeping the marker that says it goes on.
constexpr int kPaintedTextRole = Qt::UserRole + 1;
// The role under which a row's line number in the file (1-based, qint64) is given to a view's
// line-number gutter; nothing where the row source cannot tell.
constexpr int kLineNumberRole = Qt::UserRole + 2;
// The role under which a view finds the stretches of the painted text to highlight: a QList<int>
// of start and length pairs, in UTF-16 units of kPaintedTextRole's text.
constexpr int kHighlightRole = Qt::UserRole + 3;
// The role under which a view finds the colours of a row's painted text (RowColours): the
// user's and the search's layers stacked, and the text's own ANSI colours.
constexpr int kColoursRole = Qt::UserRole + 4;
// The role under which a view's gutter finds what to mark beside a row (GutterMark flags).
constexpr int kGutterMarksRole = Qt::UserRole + 5;
enum GutterMark { kMarkedLine = 1, kResultLine = 2 };
// The role under which a view's gutter finds the colour of the log a row comes from (a QColor),
// in a list of rows from several logs.
constexpr int kSourceColourRole = Qt::UserRole + 6;

// What a row's painted text is drawn in: runs of the stacked layers (the last on top) and, under
// them, the runs the text's ANSI escapes colour. Positions are those of the painted text.
struct RowColours {
    StackedColours stacked;
    std::vector<AnsiRun> ansi;
};

// The colours of a search match: a background and a text colour that read together on any
// palette.
constexpr Rgb kMatchBackground{255, 226, 80};
constexpr Rgb kMatchForeground{0, 0, 0};

// A table model whose cells come from a row source or a callback; nothing is stored per row, so
// a count of 100,000,000 rows costs no more than ten. Without captions the model has one untitled
// column.
class RowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using CellText = std::function<QString(qint64 row, int column)>;
    // Cell `column` of a row, from the text the row shows (a table of fields split from it).
    using FieldText = std::function<QString(const QString& shownText, int column)>;
    using Rows = std::function<const RowSource&()>;
    // The stretches to highlight in a row's text; `cut` when the row goes on past it.
    using Highlight = std::function<std::vector<TextSpan>(QStringView text, bool cut)>;
    // The colour layers of a row's text, lowest first (a level colour, highlight rules); the
    // search's highlights go on top of them. `line` is the row's line in the file (-1 unknown).
    using Colouring =
        std::function<std::vector<ColourSpan>(QStringView text, bool cut, LineNumber line)>;
    // What the gutter marks beside the row of `line` (GutterMark flags).
    using GutterMarks = std::function<int(LineNumber line)>;
    // The log a row of several logs comes from: its short name (column 1's text), its whole
    // path (column 1's tip) and its colour (kSourceColourRole).
    struct Source {
        QString name;
        QString path;
        QColor colour;
    };
    using SourceOf = std::function<const Source*(qint64 row)>;

    explicit RowModel(QObject* parent = nullptr);

    void setCellText(CellText cellText);
    // Rows from the source `rows` gives (asked each time, so it may change), each shown as its
    // DisplayText; with `field`, column n shows field n of that text.
    void setRowSource(Rows rows, FieldText field = {});
    // Highlights in the rows of the row source (none without a function); repaints.
    void setHighlight(Highlight highlight);
    // Colour layers in the rows (none without a function); repaints.
    void setColouring(Colouring colouring);
    // Whether ANSI escapes are drawn as the colours they set and left out of the painted text
    // (the rows' text, and so Qt::DisplayRole, keeps them); repaints.
    void setAnsiColours(bool on);
    bool ansiColours() const { return ansi_; }
    void setGutterMarks(GutterMarks marks);
    // Rows from several logs: column 1 names each row's log (none without a function).
    void setSources(SourceOf sources);
    bool hasSources() const { return bool(sources_); }
    // Repaints what the rows show (new colours or marks of the same rows).
    void refreshShownRows() { shownRowsChanged({kColoursRole, kGutterMarksRole}); }
    void setColumns(const QStringList& captions); // headerData(n, Qt::Horizontal) gives caption n
    void setRows(qint64 count);                   // resets the model; cheap at 100,000,000
    // Adds rows at the end up to `count`, keeping the view's place and selection; fewer rows
    // reset the model as setRows does.
    void growRows(qint64 count);

    // The rows a view shows now, first..last (its prefetch hint; RowView tells its RowModel).
    // A change of every row is signalled over these alone, so that it costs nothing in the
    // number of rows: a view asks for the others anew when it scrolls to them.
    void setShownRows(qint64 first, qint64 last);

    // What Qt::DisplayRole gives for the cell.
    QString cellText(qint64 row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: cellText; kPaintedTextRole: what a view paints of it.
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QString paintedText(qint64 row, int column) const;
    QVariant highlights(qint64 row) const;
    QVariant colours(qint64 row, int column) const;
    QVariant gutterMarks(qint64 row) const;
    // A row source's row for painting: its text, and whether the painted text (of `painted`
    // units, the marker of a cut row left out) stops before the line does.
    struct PaintedRow {
        QString text;
        bool cut = false;
        LineNumber line{-1};
    };
    std::optional<PaintedRow> rowToPaint(qint64 row, int column) const;
    // dataChanged over the shown rows that exist, for `roles`; nothing when none is shown.
    void shownRowsChanged(const QList<int>& roles);

    CellText cellText_;
    Rows rows_;
    FieldText field_;
    Highlight highlight_;
    Colouring colouring_;
    GutterMarks gutterMarks_;
    SourceOf sources_;
    bool ansi_ = false;
    QStringList captions_;
    int rowCount_ = 0;
    qint64 shownFirst_ = -1;
    qint64 shownLast_ = -1;
};

} // namespace rillview

Q_DECLARE_METATYPE(rillview::RowColours)
