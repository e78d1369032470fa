/*
 * Computes the falling letters as plain numbers: a grid of 8 by 12 pixel cells, the drops that
 * move down its columns, and where and in which colours to draw them. Prepare builds the grid and
 * its drops. On each tick the caller draws and then advances every drop, and calls EndTick once at
 * the end, because AdvanceDrop tests each drop's speed against the shared frameCount.
 */
#include "ui/matrixrain.h"

#include <limits>

namespace rillview {

namespace {

RgbColor GreenShade(int v) {
    return {v * 150 / 255, v, v * 100 / 255};
}

int HeadLevel(int brightness) {
    return brightness * 255 / 100;
}

} // namespace

// Brightness is a percentage: 50 gives level 127, and so red 74, green 127, blue 49.
RgbColor HeadColor(int brightness) {
    return GreenShade(HeadLevel(brightness));
}

RgbColor TrailColor(int brightness) {
    return GreenShade(HeadLevel(brightness) / 3);
}

int EraseRow(int row, int matrixHeight) {
    const int cycle = matrixHeight + 1;
    int erase = row - MatrixEraseDistance;
    // A cycle of zero or less could never lift a negative row to zero in the loop below.
    if (cycle <= 0)
        return erase;
    // With matrixHeight 50 the cycle is 51, so row 10 gives -30 and then 21.
    while (erase < 0)
        erase += cycle;
    return erase;
}

void MatrixRain::SetChars(const QString& chars) {
    matrixChars = chars;
    matrixCharCount = chars.size();
}

void MatrixRain::Prepare(int bitmapWidth, int bitmapHeight, QRandomGenerator& random) {
    charWidth = 8;
    charHeight = 12;
    matrixWidth = bitmapWidth / charWidth;
    matrixHeight = bitmapHeight / charHeight;
    InitDrops(random);
}

void MatrixRain::InitDrops(QRandomGenerator& random) {
    dropCount = 0;
    // AddDrop takes the columns in turn, so two rounds put two drops in each column, as far as the
    // capacity allows.
    for (int n = 0; n < 2 * matrixWidth; ++n)
        AddDrop(random);
}

void MatrixRain::AddDrop(QRandomGenerator& random) {
    if (dropCount >= MatrixDropCapacity || matrixWidth <= 0)
        return;
    TMatrixDrop& drop = drops[dropCount];
    drop.col = dropCount % matrixWidth;
    drop.row = matrixHeight > 0 ? random.bounded(0, matrixHeight) : 0;
    // The upper bound is exclusive: a row takes one to three ticks.
    drop.ticksPerRow = random.bounded(1, 4);
    drop.brightness = random.bounded(0, 100);
    drop.lastChar = QChar();
    ++dropCount;
}

DropDrawing MatrixRain::DrawDropChar(TMatrixDrop& drop, QChar character) const {
    drop.lastChar = character;
    DropDrawing drawing;
    drawing.x = drop.col * charWidth;
    drawing.eraseY = EraseRow(drop.row, matrixHeight) * charHeight;
    drawing.hasTrail = drop.row > 0;
    drawing.trailY = (drop.row - 1) * charHeight;
    drawing.headY = drop.row * charHeight;
    drawing.character = drop.lastChar;
    drawing.head = HeadColor(drop.brightness);
    drawing.trail = TrailColor(drop.brightness);
    return drawing;
}

QChar MatrixRain::RandomChar(QRandomGenerator& random) const {
    if (matrixCharCount <= 0)
        return QChar(' ');
    return matrixChars.at(random.bounded(0, static_cast<int>(matrixCharCount)));
}

void MatrixRain::AdvanceDrop(TMatrixDrop& drop, QRandomGenerator& random) const {
    if (drop.ticksPerRow <= 0 || frameCount % drop.ticksPerRow != 0)
        return;
    ++drop.row;
    // At row matrixHeight the head is already below the grid, but its trail still recolours the
    // last visible row.
    if (drop.row > matrixHeight + 1) {
        drop.row = 0;
        drop.ticksPerRow = random.bounded(1, 4);
        drop.brightness = random.bounded(0, 100);
    }
}

void MatrixRain::EndTick() {
    // Wraps instead of overflowing after years of ticks.
    frameCount = frameCount == std::numeric_limits<qint32>::max() ? 0 : frameCount + 1;
}

} // namespace rillview
