/*
 * Draws the logo, the cat and the menu arrow as vector shapes and hands them out by name as icons.
 * The logo and the cat use fixed canvas coordinates that MapCanvas stretches onto the target,
 * while the arrow works in fractions of its target. PaintedIcon wraps such a drawing in an icon
 * engine, so a pixmap asked of the collection runs the drawing again at the wanted size. The
 * public paint functions save and restore the painter; the small helpers change pen and brush and
 * leave them changed, so the order of calls matters.
 */
#include "ui/aboutpictures.h"

#include <QFont>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

namespace rillview {

namespace {

// The numbers in PaintLogo and PaintCat are units of these canvases, so changing a size here means
// laying out its drawing again.
constexpr QSizeF LogoCanvas(688, 210);
constexpr QSizeF CatCanvas(640, 427);

// Maps a drawing made for `canvas` onto `target`, stretched like the window's images are.
void MapCanvas(QPainter& painter, const QRectF& target, const QSizeF& canvas) {
    // Translating before scaling keeps the offset in the target's own units. With a 344 x 105
    // target at (10, 20), the scale is 0.5 and logo point (100, 100) lands on (60, 70). The
    // mapping stays on the painter, so the caller must save and restore it.
    painter.translate(target.topLeft());
    painter.scale(target.width() / canvas.width(), target.height() / canvas.height());
}

// The text becomes outlines with the baseline at y = 0, so letters rise into negative y;
// FittedPath evens that out through the bounding box. It also rescales the result, so the pixel
// size does not set the final size.
QPainterPath TextPath(const QString& text, int pixelSize, QFont::Weight weight) {
    QFont font("DejaVu Sans");
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setLetterSpacing(QFont::PercentageSpacing, 104);
    QPainterPath path;
    path.addText(0, 0, font, text);
    return path;
}

// Scales a path to fit `box`, keeping its proportions, centred vertically.
QPainterPath FittedPath(const QPainterPath& path, const QRectF& box) {
    // The path must have some width and height, as both are divisors below.
    const QRectF bounds = path.boundingRect();
    // The smaller ratio wins, so neither side overflows. Bounds of 600 x 90 in a 458 x 102 box
    // give about 0.763 and 1.133: the path is scaled by 0.763, starts at the left edge and leaves
    // its spare height half above and half below.
    const qreal scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform transform;
    // The steps apply to a point in reverse order: the path's corner moves to the origin, is
    // scaled there, then goes to its place in the box.
    transform.translate(box.left(), box.center().y() - bounds.height() * scale / 2);
    transform.scale(scale, scale);
    transform.translate(-bounds.left(), -bounds.top());
    return transform.map(path);
}

// Both ways of asking, onto a given painter or as a pixmap, end in paint, so they show the same
// picture.
class PaintedIconEngine : public QIconEngine {
public:
    explicit PaintedIconEngine(PictureDrawing drawing) : drawing_(std::move(drawing)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        painter->save();
        // Only the disabled mode looks different. The opacity applies to each shape as it is
        // drawn, so overlapping shapes show through one another a little.
        if (mode == QIcon::Disabled)
            painter->setOpacity(0.4);
        drawing_(*painter, rect);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new pixmap has undefined contents, and the logo and the arrow leave much of their
        // target unpainted.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // QIcon clones its engine when a shared icon has to detach; the copy carries its own drawing
    // function and belongs to the caller.
    QIconEngine* clone() const override { return new PaintedIconEngine(drawing_); }

private:
    PictureDrawing drawing_;
};

void PaintOrb(QPainter& painter, const QPointF& centre, qreal radius) {
    // The glow reaches past the orb and fades to nothing at its rim, so no edge shows. For the
    // logo's radius of 62 it ends 83.7 from the centre, at x = 183.7, short of the word at 205.
    QRadialGradient glow(centre, radius * 1.35);
    glow.setColorAt(0.6, QColor(40, 220, 90, 90));
    glow.setColorAt(1.0, QColor(40, 220, 90, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, radius * 1.35, radius * 1.35);

    // The gradient's centre sits up and to the left of the orb's, which puts the highlight there
    // and makes a flat disc look round.
    QRadialGradient body(centre - QPointF(radius * 0.35, radius * 0.4), radius * 1.4);
    body.setColorAt(0.0, QColor(210, 255, 200));
    body.setColorAt(0.35, QColor(70, 215, 90));
    body.setColorAt(1.0, QColor(8, 70, 30));
    painter.setBrush(body);
    painter.drawEllipse(centre, radius, radius);

    // An orbit around the orb, in front at the bottom.
    painter.save();
    // With the origin at the orb's centre, the tilt turns about that point and the arcs can be
    // given around zero.
    painter.translate(centre);
    painter.rotate(-18);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(230, 255, 230), radius * 0.07));
    // Arc angles count sixteenths of a degree, anticlockwise from three o'clock. Starting at 180
    // degrees draws the lower half; the second arc, from 0, draws the upper half thinner and
    // fainter, as if behind the orb.
    painter.drawArc(QRectF(-radius * 1.3, -radius * 0.42, radius * 2.6, radius * 0.84), 180 * 16,
                    180 * 16);
    painter.setPen(QPen(QColor(230, 255, 230, 110), radius * 0.05));
    painter.drawArc(QRectF(-radius * 1.3, -radius * 0.42, radius * 2.6, radius * 0.84), 0,
                    180 * 16);
    painter.restore();
}

void PaintStar(QPainter& painter, const QPointF& at, qreal radius) {
    painter.setBrush(QColor(255, 250, 225, 210));
    painter.drawEllipse(at, radius, radius);
}

QPainterPath EarPath(qreal direction) {
    // direction -1: left ear, +1: right ear; the ear leans outward.
    QPainterPath ear;
    // Both ears mirror about x = 320: the tip is at x = 232 for -1 and 408 for +1. The open ends
    // of the base lie inside the head's ellipse, which is painted later and hides them.
    ear.moveTo(320 + direction * 22, 128);
    ear.quadTo(320 + direction * 70, 38, 320 + direction * 88, 40);
    ear.quadTo(320 + direction * 96, 100, 320 + direction * 78, 150);
    ear.closeSubpath();
    return ear;
}

void PaintCatEye(QPainter& painter, const QPointF& centre) {
    QPainterPath eye;
    // A quadratic curve peaks halfway to its control point, so lids with controls 17 away rise
    // only 8.5 from the centre.
    eye.moveTo(centre + QPointF(-17, 0));
    eye.quadTo(centre + QPointF(0, -17), centre + QPointF(17, 0));
    eye.quadTo(centre + QPointF(0, 17), centre + QPointF(-17, 0));
    QRadialGradient iris(centre, 17);
    iris.setColorAt(0.0, QColor(230, 255, 140));
    iris.setColorAt(1.0, QColor(110, 190, 50));
    painter.setPen(QPen(QColor(40, 25, 10), 2));
    painter.setBrush(iris);
    painter.drawPath(eye);
    // Only the lids are outlined. The pen also stays off after the return, which the nose in
    // PaintCat relies on.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(15, 10, 5));
    painter.drawEllipse(centre, 3.5, 11);
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawEllipse(centre + QPointF(-5, -5), 2.5, 2.5);
}

} // namespace

void PaintLogo(QPainter& painter, const QRectF& target) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    MapCanvas(painter, target, LogoCanvas);

    PaintOrb(painter, QPointF(100, 100), 62);

    const QPainterPath word =
        FittedPath(TextPath("ORBENTA", 120, QFont::Black), QRectF(205, 42, 458, 102));
    // The gradient spans the word's box, not the word, so letters that fill less of the height
    // take only the middle part of the colours.
    QLinearGradient fill(0, 42, 0, 144);
    fill.setColorAt(0.0, QColor(255, 255, 255));
    fill.setColorAt(0.55, QColor(215, 255, 215));
    fill.setColorAt(1.0, QColor(90, 220, 110));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(word);

    QLinearGradient rule(205, 0, 663, 0);
    rule.setColorAt(0.0, QColor(60, 230, 100));
    rule.setColorAt(1.0, QColor(60, 230, 100, 0));
    painter.setBrush(rule);
    painter.drawRect(QRectF(207, 160, 456, 5));

    // Pen is still off from the word above, so the tagline is filled without an outline.
    const QPainterPath tagline =
        FittedPath(TextPath("SOFTWARE  FOR  PEOPLE  WHO  READ  LOGS", 40, QFont::DemiBold),
                   QRectF(207, 174, 456, 20));
    painter.setBrush(QColor(150, 210, 160));
    painter.drawPath(tagline);
    painter.restore();
}

void PaintCat(QPainter& painter, const QRectF& target) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The clip is set before the mapping because target is in the caller's coordinates. It is
    // needed: the moon's glow reaches x = 645 and y = -22, outside the 640 x 427 canvas.
    painter.setClipRect(target);
    MapCanvas(painter, target, CatCanvas);
    painter.setPen(Qt::NoPen);

    QLinearGradient sky(0, 0, 0, 427);
    sky.setColorAt(0.0, QColor(10, 22, 52));
    sky.setColorAt(1.0, QColor(46, 30, 68));
    painter.setBrush(sky);
    painter.drawRect(QRectF(0, 0, 640, 427));

    QRadialGradient moonGlow(QPointF(535, 88), 110);
    moonGlow.setColorAt(0.3, QColor(255, 244, 200, 90));
    moonGlow.setColorAt(1.0, QColor(255, 244, 200, 0));
    painter.setBrush(moonGlow);
    painter.drawEllipse(QPointF(535, 88), 110, 110);
    painter.setBrush(QColor(255, 246, 210));
    painter.drawEllipse(QPointF(535, 88), 42, 42);

    const QPointF stars[] = {{60, 50},   {140, 110}, {210, 35},  {95, 190}, {420, 60},
                             {455, 170}, {600, 200}, {30, 260},  {380, 25}, {590, 300},
                             {170, 240}, {500, 250}, {250, 120}, {20, 140}};
    // The counter cycles the star radii through 1.2, 1.9 and 2.6, so the sky looks uneven but is
    // the same on each paint.
    int n = 0;
    for (const QPointF& star : stars)
        PaintStar(painter, star, 1.2 + (n++ % 3) * 0.7);

    // The sill the cat sits on.
    QLinearGradient sill(0, 370, 0, 427);
    sill.setColorAt(0.0, QColor(92, 62, 40));
    sill.setColorAt(1.0, QColor(40, 26, 18));
    painter.setBrush(sill);
    painter.drawRect(QRectF(0, 370, 640, 57));

    const QColor ginger(222, 132, 52);
    const QColor gingerDark(168, 86, 28);
    const QColor cream(250, 222, 180);

    // Tail, curling round the front paws.
    QPainterPath tail;
    tail.moveTo(395, 350);
    tail.cubicTo(500, 340, 500, 395, 430, 392);
    tail.cubicTo(360, 390, 300, 392, 250, 388);
    painter.setBrush(Qt::NoBrush);
    // Stroking the same path at 30 and then at 22 leaves a dark rim 4 wide on each side. The body
    // and paws come later and cover part of the tail.
    painter.setPen(QPen(gingerDark, 30, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(tail);
    painter.setPen(QPen(ginger, 22, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(tail);
    painter.setPen(Qt::NoPen);

    // Body.
    QPainterPath body;
    // The straight top edge at y = 200 is hidden by the head.
    body.moveTo(255, 200);
    body.cubicTo(205, 260, 215, 365, 250, 385);
    body.lineTo(390, 385);
    body.cubicTo(425, 365, 435, 260, 385, 200);
    body.closeSubpath();
    QLinearGradient fur(230, 0, 410, 0);
    fur.setColorAt(0.0, gingerDark);
    fur.setColorAt(0.45, ginger);
    fur.setColorAt(1.0, gingerDark);
    painter.setBrush(fur);
    painter.drawPath(body);
    painter.setBrush(cream);
    painter.drawEllipse(QRectF(280, 235, 80, 120));
    // Stripes on the flanks.
    painter.setPen(QPen(gingerDark, 7, Qt::SolidLine, Qt::RoundCap));
    // Stripes start at y = 265, 297 and 329, mirrored about x = 320.
    for (int stripe = 0; stripe < 3; ++stripe) {
        const qreal y = 265 + stripe * 32;
        painter.drawLine(QPointF(232, y), QPointF(258, y + 6));
        painter.drawLine(QPointF(408, y), QPointF(382, y + 6));
    }
    painter.setPen(Qt::NoPen);

    // Front paws.
    painter.setBrush(cream);
    painter.drawEllipse(QRectF(268, 365, 44, 26));
    painter.drawEllipse(QRectF(328, 365, 44, 26));

    // Head and ears.
    painter.setBrush(ginger);
    painter.drawPath(EarPath(-1));
    painter.drawPath(EarPath(1));
    painter.setBrush(QColor(240, 160, 160));
    // The inner ear is the outer one shrunk to 0.6 about (320, 120), then shifted. The left tip at
    // (232, 40) goes to (267.2, 72) and ends at (261.2, 86).
    painter.drawPath(QTransform()
                         .translate(320, 120)
                         .scale(0.6, 0.6)
                         .translate(-320, -120)
                         .map(EarPath(-1))
                         .translated(-6, 14));
    painter.drawPath(QTransform()
                         .translate(320, 120)
                         .scale(0.6, 0.6)
                         .translate(-320, -120)
                         .map(EarPath(1))
                         .translated(6, 14));
    QRadialGradient headFur(QPointF(305, 140), 95);
    headFur.setColorAt(0.0, QColor(238, 155, 75));
    headFur.setColorAt(1.0, gingerDark);
    painter.setBrush(headFur);
    painter.drawEllipse(QRectF(235, 90, 170, 140));
    // Forehead stripes.
    painter.setPen(QPen(gingerDark, 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(320, 98), QPointF(320, 122));
    painter.drawLine(QPointF(303, 100), QPointF(308, 120));
    painter.drawLine(QPointF(337, 100), QPointF(332, 120));
    painter.setPen(Qt::NoPen);
    painter.setBrush(cream);
    painter.drawEllipse(QRectF(283, 165, 74, 55));

    PaintCatEye(painter, QPointF(287, 150));
    PaintCatEye(painter, QPointF(353, 150));

    QPainterPath nose;
    nose.moveTo(311, 172);
    nose.lineTo(329, 172);
    nose.lineTo(320, 183);
    nose.closeSubpath();
    painter.setBrush(QColor(225, 120, 130));
    painter.drawPath(nose);
    // Without clearing the brush, drawPath would fill the two open curves of the mouth.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(90, 50, 30), 2.2, Qt::SolidLine, Qt::RoundCap));
    QPainterPath mouth;
    mouth.moveTo(320, 183);
    mouth.quadTo(318, 195, 306, 194);
    mouth.moveTo(320, 183);
    mouth.quadTo(322, 195, 334, 194);
    painter.drawPath(mouth);

    painter.setPen(QPen(QColor(255, 255, 255, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
    for (int whisker = 0; whisker < 3; ++whisker) {
        // The offsets -9, 0 and 9 are damped at the muzzle and widened at the tips, so whiskers
        // starting at y = 182, 185 and 188 fan out to 163.6, 178 and 192.4.
        const qreal dy = (whisker - 1) * 9;
        painter.drawLine(QPointF(298, 185 + dy / 3), QPointF(215, 178 + dy * 1.6));
        painter.drawLine(QPointF(342, 185 + dy / 3), QPointF(425, 178 + dy * 1.6));
    }
    painter.restore();
}

void PaintArrow(QPainter& painter, const QRectF& target) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(235, 235, 235));
    const qreal w = target.width();
    const qreal h = target.height();
    QPainterPath triangle;
    // A 20 x 20 target at the origin gives corners (4, 7), (16, 7) and (10, 14).
    triangle.moveTo(target.left() + w * 0.2, target.top() + h * 0.35);
    triangle.lineTo(target.left() + w * 0.8, target.top() + h * 0.35);
    triangle.lineTo(target.left() + w * 0.5, target.top() + h * 0.7);
    triangle.closeSubpath();
    painter.drawPath(triangle);
    painter.restore();
}

QIcon PaintedIcon(PictureDrawing drawing) {
    return QIcon(new PaintedIconEngine(std::move(drawing))); // the icon owns its engine
}

QPixmap ImageCollection::Render(const QString& name, const QSize& size,
                                qreal devicePixelRatio) const {
    const auto entry = entries_.find(name);
    if (entry == entries_.end())
        return {};
    // QIcon multiplies the size by the ratio before asking the engine, so 16 x 16 at ratio 2 is
    // drawn as 32 x 32 pixels.
    return entry->second.pixmap(size, devicePixelRatio);
}

ImageCollection AboutPictures() {
    ImageCollection pictures;
    // Nothing is painted here; the drawings run when a picture is rendered.
    pictures.Add("arrow", PaintedIcon(PaintArrow));
    pictures.Add("orbenta-logo-big-ai-black", PaintedIcon(PaintLogo));
    pictures.Add("cat", PaintedIcon(PaintCat));
    return pictures;
}

} // namespace rillview
