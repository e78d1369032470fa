#pragma once

#include <array>

#include <QChar>
#include <QRandomGenerator>
#include <QString>

// The arithmetic of the About window's falling letters. No painting and no GUI types here: the
// window turns what DrawDropChar returns into pixels, and tests drive it with a seeded generator.

// One falling column head.
struct TMatrixDrop {
    qint32 col = 0;
    qint32 row = 0;
    qint32 ticksPerRow = 1;
    qint32 brightness = 0;
    QChar lastChar;
};

namespace rillview {

constexpr int MatrixDropCapacity = 5000;
// Rows the erase runs behind a drop's head.
constexpr int MatrixEraseDistance = 40;

struct RgbColor {
    int red = 0;
    int green = 0;
    int blue = 0;
    bool operator==(const RgbColor&) const = default;
};

RgbColor HeadColor(int brightness);
RgbColor TrailColor(int brightness);

// The row whose cell a drop at `row` erases: 40 rows up, counted cyclically over
// matrixHeight + 1 rows.
int EraseRow(int row, int matrixHeight);

// What one DrawDropChar puts on the surface, in pixels.
struct DropDrawing {
    int x = 0;
    int eraseY = 0;
    bool hasTrail = false; // the head is below row 0, so the cell above gets the trail colour
    int trailY = 0;
    int headY = 0;
    QChar character;
    RgbColor head;
    RgbColor trail;
};

// The whole rain: the character set, the grid and the fixed-capacity drop array.
struct MatrixRain {
    QString matrixChars;
    qint64 matrixCharCount = 0;
    int matrixWidth = 0;
    int matrixHeight = 0;
    int charWidth = 8;
    int charHeight = 12;
    std::array<TMatrixDrop, MatrixDropCapacity> drops{};
    int dropCount = 0;
    qint32 frameCount = 0;

    void SetChars(const QString& chars);
    // The grid for an area of bitmapWidth x bitmapHeight pixels, with its drops made anew.
    void Prepare(int bitmapWidth, int bitmapHeight, QRandomGenerator& random);
    void InitDrops(QRandomGenerator& random);
    // One more drop in the next column in turn; nothing once the array is full or the grid has
    // no column.
    void AddDrop(QRandomGenerator& random);
    // Records the character as the drop's last and says where and in which colours it goes.
    DropDrawing DrawDropChar(TMatrixDrop& drop, QChar character) const;
    QChar RandomChar(QRandomGenerator& random) const;
    // Moves the drop down when this tick is one of its ticks; past matrixHeight + 1 it starts
    // again at the top with a new speed and brightness.
    void AdvanceDrop(TMatrixDrop& drop, QRandomGenerator& random) const;
    void EndTick();
};

} // namespace rillview
