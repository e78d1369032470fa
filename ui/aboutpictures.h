#pragma once

#include <functional>
#include <map>

#include <QIcon>
#include <QString>

class QPainter;
class QRectF;

// Pictures the About window draws itself, so they stay sharp at any size and device pixel ratio.
namespace rillview {

using PictureDrawing = std::function<void(QPainter&, const QRectF&)>;

// The maker's wordmark on a transparent ground; drawn for 688 x 210 and scaled to the target.
void PaintLogo(QPainter& painter, const QRectF& target);
// A ginger cat by moonlight; drawn for 640 x 427 and scaled to the target.
void PaintCat(QPainter& painter, const QRectF& target);
// A small downward triangle, for a button that opens a menu.
void PaintArrow(QPainter& painter, const QRectF& target);

// An icon that draws itself at whatever size and pixel ratio it is asked for.
QIcon PaintedIcon(PictureDrawing drawing);

// Named pictures (stands in for an image collection): each renders at any size and ratio.
class ImageCollection {
public:
    void Add(const QString& name, const QIcon& icon) { entries_[name] = icon; }
    bool Contains(const QString& name) const { return entries_.count(name) > 0; }
    // The entry at `size` logical pixels for a screen of ratio `devicePixelRatio`; a null
    // pixmap for an unknown name.
    QPixmap Render(const QString& name, const QSize& size, qreal devicePixelRatio) const;

private:
    std::map<QString, QIcon> entries_;
};

// "arrow", "orbenta-logo-big-ai-black" and "cat".
ImageCollection AboutPictures();

} // namespace rillview
