/*
 * Draws the rain into an offscreen image and copies the changed parts to the widget. Start sizes
 * the image, the grid and the change flags; until then Step draws nothing. Each Step draws and
 * advances every drop on Canvas, flagging the cells it touches, and FlushChangedCells turns the
 * flags into one update region. paintEvent then only copies from Canvas, so a repaint never moves
 * the rain.
 */
#include "ui/matrixrainview.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <optional>

namespace rillview {

MatrixRainView::MatrixRainView(QWidget* parent)
    : QWidget(parent), Random(QRandomGenerator::securelySeeded()) {
    // Qt no longer clears the background, so paintEvent has to fill every pixel it is asked for.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Presses reach the window below, which drags itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    font_ = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font_.setPixelSize(12);
}

// Replaces the previous list. The widgets must share this widget's parent, since FlushChangedCells
// maps their positions from it.
void MatrixRainView::SetCovering(QList<QWidget*> covering) {
    covering_.clear();
    for (QWidget* widget : covering)
        covering_.append(widget);
}

// The grid follows outerSize, while Canvas follows the widget's own size.
void MatrixRainView::Start(QSize outerSize) {
    Rain.frameCount = 0;
    bitmapWidth = outerSize.width();
    bitmapHeight = outerSize.height();
    Prepare();
}

void MatrixRainView::Prepare() {
    // Canvas holds device pixels but is painted in logical ones: at ratio 2, a widget of 400 by
    // 300 gets 800 by 600 pixels.
    const qreal ratio = devicePixelRatioF();
    Canvas = QImage(size() * ratio, QImage::Format_RGB32);
    Canvas.setDevicePixelRatio(ratio);
    Canvas.fill(Qt::black);
    Rain.Prepare(bitmapWidth, bitmapHeight, Random);
    // The letters sit inside their cells, or the next row's fill would cut them off.
    const QRect letters = QFontMetrics(font_).tightBoundingRect(Rain.matrixChars);
    // top() is negative above the baseline. Letters 9 high with top -9 give 1 + 9 = 10, which
    // leaves one pixel free above them. The character set must be known by now.
    baseline_ = (Rain.charHeight - letters.height()) / 2 - letters.top();
    // Cached cells depend on the pixel ratio and the baseline, which may both have changed.
    letterCells_.clear();
    changedCells_.assign(std::size_t(CellsAcross()) *
                             ((height() + Rain.charHeight - 1) / std::max(1, Rain.charHeight)),
                         false);
    update();
}

void MatrixRainView::Step() {
    if (Canvas.isNull())
        return;
    QPainter painter(&Canvas);
    // An image takes one painter at a time, so DrawDropChar borrows this one during a tick instead
    // of opening its own.
    tickPainter_ = &painter;
    for (int n = 0; n < Rain.dropCount; ++n) {
        TMatrixDrop& drop = Rain.drops[n];
        DrawDropChar(drop, Rain.RandomChar(Random));
        Rain.AdvanceDrop(drop, Random);
    }
    // Comes after the loop so that all drops are tested against the same frame number.
    Rain.EndTick();
    tickPainter_ = nullptr;
    painter.end();
    FlushChangedCells();
}

void MatrixRainView::DrawDropChar(TMatrixDrop& drop, QChar character) {
    if (Canvas.isNull())
        return;
    const DropDrawing drawing = Rain.DrawDropChar(drop, character);
    std::optional<QPainter> ownPainter;
    if (!tickPainter_)
        ownPainter.emplace(&Canvas);
    QPainter& painter = tickPainter_ ? *tickPainter_ : *ownPainter;
    const int w = Rain.charWidth;
    const int h = Rain.charHeight;
    const auto drawCell = [&](int y, const RgbColor& colour) {
        const QRect cell(drawing.x, y, w, h);
        painter.drawImage(cell.topLeft(), LetterCell(drawing.character, colour));
        MarkChanged(cell);
    };
    // The erase comes first because it can hit the head's own cell: with matrixHeight 39 the cycle
    // is 40, and 40 rows up is the same row.
    const QRect erased(drawing.x, drawing.eraseY, w, h);
    painter.fillRect(erased, Qt::black);
    MarkChanged(erased);
    // The trail cell gets this call's character too, not the one the head left there.
    if (drawing.hasTrail)
        drawCell(drawing.trailY, drawing.trail);
    drawCell(drawing.headY, drawing.head);
    if (ownPainter) {
        ownPainter->end();
        FlushChangedCells();
    }
}

const QImage& MatrixRainView::LetterCell(QChar character, const RgbColor& colour) {
    // The character and the three colour parts, each at most 255, occupy separate bits, so two
    // different letters or shades never share a key.
    const quint64 key = quint64(character.unicode()) << 32 | quint64(colour.red) << 16 |
                        quint64(colour.green) << 8 | quint64(colour.blue);
    auto cached = letterCells_.find(key);
    if (cached != letterCells_.end())
        return cached->second;
    const qreal ratio = Canvas.devicePixelRatio();
    QImage cell(QSize(Rain.charWidth, Rain.charHeight) * ratio, QImage::Format_RGB32);
    cell.setDevicePixelRatio(ratio);
    // The cell is opaque, so drawing it also wipes the letter that was there before.
    cell.fill(Qt::black);
    QPainter painter(&cell);
    painter.setFont(font_);
    painter.setPen(QColor(colour.red, colour.green, colour.blue));
    painter.drawText(QPoint(0, baseline_), QString(character));
    painter.end();
    return letterCells_.emplace(key, std::move(cell)).first->second;
}

void MatrixRainView::MarkChanged(const QRect& cell) {
    // The grid follows the outer size, so its last columns and rows may lie past the widget.
    if (!rect().contains(cell.topLeft()) || Rain.charWidth <= 0 || Rain.charHeight <= 0)
        return;
    const std::size_t index =
        std::size_t(cell.y() / Rain.charHeight) * CellsAcross() + cell.x() / Rain.charWidth;
    // The flags were sized in Prepare but the index uses the present width, so after a resize it
    // can lie past the end.
    if (index < changedCells_.size())
        changedCells_[index] = true;
}

// Rounds up so that a column cut by the right edge counts: a width of 100 gives 13.
int MatrixRainView::CellsAcross() const {
    return Rain.charWidth > 0 ? (width() + Rain.charWidth - 1) / Rain.charWidth : 0;
}

void MatrixRainView::FlushChangedCells() {
    // Changed cells side by side in a row become one rectangle, added band by band from the
    // top: such a region is cheap to build, and the screen takes it in few pieces.
    const int across = CellsAcross();
    QRegion changed;
    for (std::size_t first = 0; first < changedCells_.size();) {
        if (!changedCells_[first]) {
            ++first;
            continue;
        }
        std::size_t end = first + 1;
        // A run stops at the end of its row: with 13 across, flags 11 to 13 give one rectangle for
        // 11 and 12, and another for 13 on the next row.
        while (end < changedCells_.size() && changedCells_[end] && end % across != 0)
            ++end;
        changed +=
            QRect(int(first % across) * Rain.charWidth, int(first / across) * Rain.charHeight,
                  int(end - first) * Rain.charWidth, Rain.charHeight);
        std::fill(changedCells_.begin() + first, changedCells_.begin() + end, false);
        first = end;
    }
    // What the opaque panels cover is repainted when they move away.
    for (const QPointer<QWidget>& widget : covering_) {
        if (widget && widget->isVisible())
            changed -= QRect(mapFromParent(widget->pos()), widget->size());
    }
    // Cells cut by the right or bottom edge reach past the widget.
    changed &= rect();
    if (!changed.isEmpty())
        update(changed);
}

void MatrixRainView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (Canvas.isNull()) {
        painter.fillRect(event->rect(), Qt::black);
        return;
    }
    // Limits the copy to the region that needs repainting.
    painter.setClipRegion(event->region());
    painter.drawImage(0, 0, Canvas);
    // Past the image (a resize not yet prepared) the widget is plain black.
    painter.setClipRegion(event->region() -
                          QRect(QPoint(0, 0), Canvas.deviceIndependentSize().toSize()));
    painter.fillRect(rect(), Qt::black);
}

} // namespace rillview
