#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QWidget>

#include <unordered_map>
#include <vector>

#include "ui/matrixrain.h"

class QPainter;

namespace rillview {

// Letters falling on black: the rain's arithmetic (MatrixRain) drawn onto a surface of the
// widget's size at its pixel ratio, repainting only the cells a tick changed. It takes no mouse
// input; what lies above it (opaque panels) is left out of its repaints.
class MatrixRainView : public QWidget {
public:
    explicit MatrixRainView(QWidget* parent);

    // The rain: its grid and drops, the surface it draws on and the random source tests may seed.
    MatrixRain Rain;
    QImage Canvas;
    QRandomGenerator Random;
    // The area the grid covers (the window's outer size), fixed by Start.
    int bitmapWidth = 0;
    int bitmapHeight = 0;

    // Opaque widgets above the rain: a tick does not repaint what they cover while they show.
    void SetCovering(QList<QWidget*> covering);
    // Starts over on a grid for `outerSize`, from frame 0.
    void Start(QSize outerSize);
    // A surface of the widget's size and drops made anew on the stored grid.
    void Prepare();
    // One tick: every drop draws its letter and moves on.
    void Step();
    void DrawDropChar(TMatrixDrop& drop, QChar character);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void FlushChangedCells();
    void MarkChanged(const QRect& cell);
    int CellsAcross() const;
    // A cell with its letter in a colour, drawn once and then copied: a copy costs far less
    // than laying out text on every tick.
    const QImage& LetterCell(QChar character, const RgbColor& colour);

    QFont font_;
    int baseline_ = 0;
    QPainter* tickPainter_ = nullptr;
    std::vector<bool> changedCells_;
    std::unordered_map<quint64, QImage> letterCells_;
    QList<QPointer<QWidget>> covering_;
};

} // namespace rillview
