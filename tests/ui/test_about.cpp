/*
 * Checks the About box from the outside: its widgets and menu, the falling-character rain, the
 * hidden picture panel, dragging, the Info menu, the links and the licence file. Many tests build
 * a RecordingBox, whose hook notes an address instead of opening it, then drive the box and read
 * its public members. The rain's arithmetic is tested on bare MatrixRain objects with no window. A
 * popup menu or modal window holds up the code that opened it, so timers that run meanwhile
 * inspect and close it. The tick source and the service host are process-wide state, which cleanup
 * resets between tests.
 */
#include "uitestenv.h"

#include <functional>
#include <set>

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "identity/startup.h"
#include "online/servicehost.h"
#include "platform/tickcount.h"
#include "ui/about.h"
#include "ui/main.h"
#include "ui/matrixrain.h"

using namespace rillview;

using rillview::RgbColor;
// Lets the _data slots store an RgbColor in a column and QFETCH read it back. The macro has to
// stand outside any namespace.
Q_DECLARE_METATYPE(RgbColor)

namespace rillview {
// Failure messages show the colour.
char* toString(const RgbColor& colour) {
    // QCOMPARE finds this overload through the namespace of its argument, so it must stay in
    // rillview. The text has to come from QTest::toString because QCOMPARE releases it with
    // delete[]. A head colour of brightness 10 prints as "(14, 25, 9)".
    return QTest::toString(
        QString("(%1, %2, %3)").arg(colour.red).arg(colour.green).arg(colour.blue));
}
} // namespace rillview

namespace {

// Runs `trigger` and closes the message box it opens, returning "caption|text|icon" (empty
// when none opened).
QString CloseNextMessageBox(const std::function<void()>& trigger) {
    const testenv::SeenBox seen = testenv::CloseNextMessageBox(trigger);
    // The two-string arg fills %1 and %2 in one pass and the icon's number then goes to %3, so
    // licenceFile can compare caption, text and icon in one string.
    return seen.shown ? QString("%1|%2|%3").arg(seen.caption, seen.text).arg(int(seen.icon))
                      : QString();
}

// Closes every popup menu that opens while it lives, counting them and noting where they were.
class MenuCloser {
public:
    // infoToggle reads `opened` straight after click(), so it counts on the menu running its own
    // event loop inside the click. This timer fires in that loop, closes the menu and so lets the
    // click return.
    MenuCloser() {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            // The cast skips popups that are not menus, so they are neither counted nor closed.
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                ++opened;
                // The position is noted before close(), while the menu is still where it opened.
                openedAt = menu->pos();
                menu->close();
            }
        });
        poll_.start();
    }
    int opened = 0;
    QPoint openedAt;

private:
    QTimer poll_;
};

// A box whose desktop calls are recorded instead of made, with a seeded rain.
struct RecordingBox {
    // The seed comes before StartMatrix so that the drops made there follow a repeatable sequence.
    // The hook keeps a pointer to this object, so the fixture has to stay where it was built.
    RecordingBox() {
        box.OpenInDesktop = [this](const QUrl& url) {
            opened.append(url.toString());
            // Read when the box calls the hook, so a test can change the answer after
            // construction, as failedOpenTellsWhere does.
            return desktopOpens;
        };
        box.Random.seed(7);
        box.StartMatrix();
    }
    TAboutBox box;
    QStringList opened;
    // What the desktop answers: false when it has no browser or handler.
    bool desktopOpens = true;
};

// The greatest green value in a cell of the rain's canvas, and the red beside it.
QPair<int, int> BrightestInCell(const QImage& canvas, const QRect& cell) {
    // Both values start at 0, so an all-black cell gives {0, 0}. QRect's right and bottom are
    // inclusive: a cell at x 24 that is 8 wide covers pixels 24 to 31.
    int green = 0;
    int red = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x) {
            const QRgb pixel = canvas.pixel(x, y);
            // The strict comparison keeps the red of the first pixel that reaches the greatest
            // green.
            if (qGreen(pixel) > green) {
                green = qGreen(pixel);
                red = qRed(pixel);
            }
        }
    return {green, red};
}

// Delivers the event straight to `target`, whatever lies under the real pointer. The global
// position is worked out at the time of the call, so the same local point means another place on
// the screen once the window has moved.
void SendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button, const QPoint& local) {
    // Follows Qt's convention: a release no longer lists its button among those held, and a move
    // names no button of its own but does list the one held down.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    QMouseEvent event(type, QPointF(local), QPointF(target->mapToGlobal(local)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// Qt Test runs the slots in the order they are declared. A slot whose name ends in _data fills the
// table for its namesake, which then runs once per row with a new fixture.
class TestAbout : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other slots, so the identity is set up before any window is built.
    void initTestCase() { InitIdentity(QCoreApplication::applicationFilePath()); }

    // Runs after each test and each data row, also when a failed check has left the test early.
    // Without it the tick source of infoToggle would go on referring to a local variable that is
    // gone, and the host set in links would reach later tests.
    void cleanup() {
        rillview::SetTickCountSource({});
        qunsetenv("RILLVIEW_SERVICE_HOST");
    }

    void windowAndContent() {
        TAboutBox box;
        QCOMPARE(box.metaObject()->className(), "TAboutBox");
        QCOMPARE(box.objectName(), QString("AboutBox"));
        QCOMPARE(box.windowTitle(), QString("About Rillview"));
        QCOMPARE(box.Label2->text(), "Rillview " + AppVersion);
        QCOMPARE(AppVersion, QString("3.0"));
        QCOMPARE(box.size(), QSize(446, 374));
        // The mask strips the hint bits and leaves only the window type, which can then be
        // compared for equality.
        QCOMPARE(box.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(!(box.windowFlags() & Qt::WindowMinMaxButtonsHint));

        const QStringList names = {"Panel1",  "Image2",  "Bevel1", "VirtualImage1", "Label2",
                                   "BitBtn1", "BitBtn2", "Label5", "PanelEgg",      "ImageEgg"};
        // The names are part of what is tested: other tests find widgets and actions by them
        // through findChild.
        for (const QString& name : names)
            QVERIFY2(box.findChild<QWidget*>(name), qPrintable(name));
        QStringList items;
        for (QAction* item : box.findChild<QMenu*>("PopupMenu1")->actions())
            items << item->objectName() + '=' + item->text();
        QCOMPARE(items,
                 QStringList({"Credits1=Acknowledgements...", "Howtouninstall1=How to uninstall...",
                              "LicensePrivacyPolicy1=License..."}));
        QVERIFY(box.findChild<QTimer*>("tmTimer"));
        QVERIFY(box.findChild<QTimer*>("TimerEgg"));

        QCOMPARE(box.Panel1->geometry(), QRect(48, 42, 350, 291));
        // The hidden panel lies wholly within Panel1: x 61 to 384 inside 48 to 397, and y 77 to
        // 296 inside 42 to 332. That is why sliding Panel1 away uncovers it.
        QCOMPARE(box.PanelEgg->geometry(), QRect(61, 77, 324, 220));
        // isVisible() would be false for any child here, as the box is not shown yet. isVisibleTo
        // asks whether the panel would appear once the box does.
        QVERIFY(!box.PanelEgg->isVisibleTo(&box));
        QCOMPARE(box.BitBtn1->text(), QString("OK"));
        QCOMPARE(box.BitBtn2->text(), QString("Info"));
        QVERIFY(!box.BitBtn2->icon().isNull());
        QCOMPARE(box.Label5->text(), ServiceHost()); // the tests point it at loopback
        QCOMPARE(box.Label5->toolTip(), "https://" + ServiceHost());

        // The pictures are drawn at the window's pixel ratio, not scaled up from a small copy.
        QCOMPARE(box.Image2->pixmap().deviceIndependentSize().toSize(), QSize(344, 105));
        // The size is divided by the pixmap's own ratio, so the numbers hold on any screen: at
        // ratio 2, 640 by 428 pixels still count as 320 by 214.
        QCOMPARE(box.ImageEgg->pixmap().deviceIndependentSize().toSize(), QSize(320, 214));
        QCOMPARE(box.VirtualImage1->pixmap().deviceIndependentSize().toSize(), QSize(32, 32));

        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // focusWidget() names the child that has the focus within this window, even if the window
        // itself is not the active one.
        QCOMPARE(box.focusWidget(), box.BitBtn1);
    }

    void picturesAreSharpAtHighRatio() {
        const rillview::ImageCollection pictures = rillview::AboutPictures();
        for (const QString name : {"orbenta-logo-big-ai-black", "cat", "arrow"}) {
            // The size is asked for in logical pixels and the ratio multiplies it: 344 by 105 at
            // 2.0 gives 688 by 210. All three pictures have to fill the size asked for, whatever
            // their own shape.
            const QPixmap picture = pictures.Render(name, QSize(344, 105), 2.0);
            QCOMPARE(picture.size(), QSize(688, 210));
            QCOMPARE(picture.devicePixelRatio(), 2.0);
        }
        // An unknown name yields a null pixmap, which callers can test for.
        QVERIFY(pictures.Render("no such picture", QSize(10, 10), 1.0).isNull());
    }

    void blackUnderAnyStyleSheet() {
        qApp->setStyleSheet("QDialog, QFrame { background: red; }");
        TAboutBox box;
        // With the timer stopped, no rain tick can paint a character over the pixels sampled
        // below.
        box.tmTimer->stop();
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QImage shot = box.grab().toImage();
        // The sheet belongs to the whole application, so it is taken off before the colours are
        // compared: a failed QCOMPARE returns at once and would leave later tests with red
        // windows.
        qApp->setStyleSheet({});
        QCOMPARE(shot.pixelColor(5, 5), QColor(Qt::black));
        // Inside the panel, below the icon and left of the buttons.
        QCOMPARE(shot.pixelColor(48 + 20, 42 + 200), QColor(Qt::black));
    }

    // In these rows each trail channel is a third of the head's, rounded down: at 99, 148, 252 and
    // 98 become 49, 84 and 32. The green values 252 and 84 return as upper limits in
    // drawDropCharPaints.
    void colourTable_data() {
        QTest::addColumn<int>("brightness");
        QTest::addColumn<RgbColor>("head");
        QTest::addColumn<RgbColor>("trail");
        QTest::newRow("0") << 0 << RgbColor{0, 0, 0} << RgbColor{0, 0, 0};
        QTest::newRow("10") << 10 << RgbColor{14, 25, 9} << RgbColor{4, 8, 3};
        QTest::newRow("50") << 50 << RgbColor{74, 127, 49} << RgbColor{24, 42, 16};
        QTest::newRow("99") << 99 << RgbColor{148, 252, 98} << RgbColor{49, 84, 32};
    }

    void colourTable() {
        QFETCH(int, brightness);
        QFETCH(RgbColor, head);
        QFETCH(RgbColor, trail);
        QCOMPARE(rillview::HeadColor(brightness), head);
        QCOMPARE(rillview::TrailColor(brightness), trail);
    }

    // The rows fit one rule: take 40 from the row, then add matrixHeight + 1 until the result is
    // not negative. Row 10 at height 33 gives -30, then 4. Row 0 gives -40, -6, 28. Row 5 at
    // height 2 starts at -35 and needs twelve additions of 3 to reach 1.
    void eraseRow_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("matrixHeight");
        QTest::addColumn<int>("erased");
        QTest::newRow("40 behind") << 45 << 33 << 5;
        QTest::newRow("head at 40") << 40 << 33 << 0;
        QTest::newRow("height 33: 6 above the head") << 10 << 33 << 4;
        QTest::newRow("height 33, head at the top") << 0 << 33 << 28;
        QTest::newRow("tall grid wraps once") << 39 << 100 << 100;
        QTest::newRow("short grid wraps many times") << 5 << 2 << 1;
    }

    void eraseRow() {
        QFETCH(int, row);
        QFETCH(int, matrixHeight);
        QFETCH(int, erased);
        QCOMPARE(rillview::EraseRow(row, matrixHeight), erased);

        rillview::MatrixRain rain;
        rain.matrixHeight = matrixHeight;
        // The values are column, row, ticks per row, brightness and last character. A cell is 8 by
        // 12 pixels, so column 3 starts at x 24 and row 45 at y 540.
        TMatrixDrop drop{3, row, 1, 50, QChar()};
        const rillview::DropDrawing drawing = rain.DrawDropChar(drop, 'b');
        QCOMPARE(drawing.x, 24);
        QCOMPARE(drawing.eraseY, erased * 12);
        QCOMPARE(drawing.headY, row * 12);
        // A head in row 0 has no row above it to hold a trail.
        QCOMPARE(drawing.hasTrail, row > 0);
        QCOMPARE(drop.lastChar, QChar('b'));
    }

    // The cells DrawDropChar changes on the window's canvas: erase black, trail dim, head bright.
    void drawDropCharPaints() {
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        // With the timer stopped, no rain tick can paint into the cells under test.
        box.tmTimer->stop();
        const int height = box.Rain.matrixHeight;
        // At 31 rows, the erase row for row 12 is 12 - 40 + 32 = 4, clear of the trail in row 11
        // and the head in row 12. At 19 rows it would be 12, the head's own cell, and the checks
        // would contradict each other.
        QVERIFY(height >= 20);
        TMatrixDrop drop{3, 12, 1, 99, QChar()};
        const QRect eraseCell(24, rillview::EraseRow(12, height) * 12, 8, 12);
        const QRect trailCell(24, 11 * 12, 8, 12);
        const QRect headCell(24, 12 * 12, 8, 12);
        {
            // The block ends this painter before DrawDropChar paints on the same image, since an
            // image takes one active painter at a time. The white fill makes the erasing visible;
            // on black, a missing erase would go unnoticed.
            QPainter painter(&box.outCanvas);
            painter.fillRect(eraseCell, Qt::white);
        }
        box.DrawDropChar(drop, 'o');
        QCOMPARE(BrightestInCell(box.outCanvas, eraseCell).first, 0);
        const auto head = BrightestInCell(box.outCanvas, headCell);
        const auto trail = BrightestInCell(box.outCanvas, trailCell);
        // A range, not one value, because smoothed strokes may not reach the full colour. The
        // upper limit 252 is the green of HeadColor(99).
        QVERIFY2(head.first > 150 && head.first <= 252, qPrintable(QString::number(head.first)));
        QVERIFY(head.second < head.first);
        QVERIFY2(trail.first > 20 && trail.first <= 84, qPrintable(QString::number(trail.first)));

        // Brightness 0 draws nothing visible.
        TMatrixDrop dark{5, 12, 1, 0, QChar()};
        box.DrawDropChar(dark, 'b');
        // Column 5 starts at x 40, and the 24 pixels of height take in both the trail cell and the
        // head cell.
        QCOMPARE(BrightestInCell(box.outCanvas, QRect(40, 11 * 12, 8, 24)).first, 0);
    }

    void addDropColumnsAndCap() {
        QRandomGenerator random(1);
        rillview::MatrixRain rain;
        rain.SetChars("orb");
        QCOMPARE(rain.matrixCharCount, qint64(3));
        // 446 / 8 gives 55 whole columns and 374 / 12 gives 31 whole rows. Two drops per column
        // make 110.
        rain.Prepare(446, 374, random);
        QCOMPARE(rain.matrixWidth, 55);
        QCOMPARE(rain.matrixHeight, 31);
        QCOMPARE(rain.dropCount, 110);
        for (int n = 0; n < rain.dropCount; ++n) {
            const TMatrixDrop& drop = rain.drops[n];
            // Columns are dealt out in turn, so drop 55 is back in column 0.
            QCOMPARE(drop.col, n % 55);
            QVERIFY(drop.row >= 0 && drop.row < 31);
            QVERIFY(drop.ticksPerRow >= 1 && drop.ticksPerRow <= 3);
            QVERIFY(drop.brightness >= 0 && drop.brightness <= 99);
        }
        while (rain.dropCount < rillview::MatrixDropCapacity)
            rain.AddDrop(random);
        const TMatrixDrop last = rain.drops[rillview::MatrixDropCapacity - 1];
        QCOMPARE(last.col, 4999 % 55);
        // At the cap a further call leaves the count as it is. The last place, 4999, fell to
        // column 49, as 90 rounds of 55 make 4950.
        rain.AddDrop(random);
        QCOMPARE(rain.dropCount, 5000);

        // A window too wide for the cap fills it and stops.
        rain.Prepare(8 * 3000, 120, random);
        QCOMPARE(rain.dropCount, 5000);
        // 3000 columns would want 6000 drops. The first 3000 cover each column once, and the
        // second round starts at column 0 and ends at the cap.
        QCOMPARE(rain.drops[3000].col, 0);
        // A window too small for one column or row has no drops and no division by zero.
        rain.Prepare(7, 11, random);
        QCOMPARE(rain.dropCount, 0);
        rain.AddDrop(random);
        QCOMPARE(rain.dropCount, 0);
    }

    void restartRule() {
        QRandomGenerator random(3);
        rillview::MatrixRain rain;
        rain.matrixHeight = 31;
        std::set<int> brightnesses;
        for (int n = 0; n < 40; ++n) {
            TMatrixDrop drop{9, 31, 1, 50, QChar()};
            rain.AdvanceDrop(drop, random);
            QCOMPARE(drop.row, 32); // matrixHeight + 1 is still a row of the drop
            rain.AdvanceDrop(drop, random);
            // Row 33 would lie beyond matrixHeight + 1, so the drop starts again at the top of its
            // own column with a newly drawn speed and brightness.
            QCOMPARE(drop.row, 0);
            QCOMPARE(drop.col, 9);
            QVERIFY(drop.ticksPerRow >= 1 && drop.ticksPerRow <= 3);
            QVERIFY(drop.brightness >= 0 && drop.brightness <= 99);
            brightnesses.insert(drop.brightness);
        }
        // Forty restarts must show more than ten different values, which a brightness kept from
        // the old drop, 50, could not do.
        QVERIFY(brightnesses.size() > 10);

        // A slow drop moves only on ticks that are multiples of its speed.
        TMatrixDrop slow{0, 5, 3, 50, QChar()};
        for (int frame = 1; frame <= 6; ++frame) {
            rain.frameCount = frame;
            rain.AdvanceDrop(slow, random);
        }
        // With speed 3 the drop moves on frames 3 and 6 only, from row 5 to row 7.
        QCOMPARE(slow.row, 7);
    }

    void rainRunsFromTheStart() {
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        QVERIFY(box.tmTimer->isActive());
        QCOMPARE(box.tmTimer->interval(), 50);
        QCOMPARE(box.Rain.matrixChars, QString("orb"));
        QCOMPARE(box.outCanvas.size(), box.size());

        std::vector<int> rowsBefore;
        for (int n = 0; n < box.Rain.dropCount; ++n)
            rowsBefore.push_back(box.Rain.drops[n].row);
        // Drops with speed 2 or 3 move here too, which they would not do on frame 1. The step
        // therefore has to use frame 0, a multiple of any speed, and count up to 1 afterwards.
        box.StepMatrix();
        QCOMPARE(box.Rain.frameCount, 1);
        // On the first tick every drop moves.
        for (int n = 0; n < box.Rain.dropCount; ++n) {
            QCOMPARE(box.Rain.drops[n].row, rowsBefore[n] + 1);
            QVERIFY(QString("orb").contains(box.Rain.drops[n].lastChar));
        }
        // Long enough for the slowest drops to restart: at one row in three ticks they cover about
        // 66 rows, twice the 33 rows of a 31-row grid's cycle.
        for (int tick = 0; tick < 200; ++tick)
            box.StepMatrix();
        for (int n = 0; n < box.Rain.dropCount; ++n)
            QVERIFY(box.Rain.drops[n].row <= box.Rain.matrixHeight + 1);

        // The timer drives it on its own.
        const int frames = box.Rain.frameCount;
        // Waits in the event loop, where the 50 ms timer can fire. The box has not been shown, so
        // the rain does not depend on visibility.
        QTRY_VERIFY(box.Rain.frameCount > frames);

        // A resize makes the drops anew on the stored size; a screen change starts over.
        box.Rain.drops[0].row = -5;
        // The row of -5 marks the first drop as an old one. A hidden window gets its resize event
        // only when shown, so FormResize is called directly.
        box.resize(400, 300);
        QCoreApplication::sendPostedEvents();
        box.FormResize(&box);
        QVERIFY(box.Rain.drops[0].row >= 0);
        box.WMDpiChanged();
        // The count is past 200 by now, so 0 can only come from a fresh start.
        QTRY_COMPARE(box.Rain.frameCount, 0);
    }

    // The interval is 5 * systemDpi / windowDpi, rounded half to even: 96 over 192 gives 2.5 and
    // so 2, 144 over 96 gives 7.5 and so 8. 96 over 1000 gives 0.48 and is raised to 1, as a timer
    // at 0 would fire without pause.
    void eggInterval_data() {
        QTest::addColumn<double>("systemDpi");
        QTest::addColumn<double>("windowDpi");
        QTest::addColumn<int>("interval");
        QTest::newRow("same DPI") << 96.0 << 96.0 << 5;
        QTest::newRow("half rounds to even, down") << 96.0 << 192.0 << 2;
        QTest::newRow("half rounds to even, up") << 144.0 << 96.0 << 8;
        QTest::newRow("120") << 96.0 << 120.0 << 4;
        QTest::newRow("at least 1") << 96.0 << 1000.0 << 1;
    }

    void eggInterval() {
        QFETCH(double, systemDpi);
        QFETCH(double, windowDpi);
        QFETCH(int, interval);
        QCOMPARE(rillview::EggTimerInterval(systemDpi, windowDpi), interval);
    }

    void slideOutAndBack() {
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QTest::mouseDClick(box.VirtualImage1, Qt::LeftButton);
        QVERIFY(box.TimerEgg->isActive());
        QCOMPARE(box.TimerEgg->interval(), 5);
        QVERIFY(box.PanelEgg->isVisible());
        QVERIFY(box.PanelEgg->geometry().intersects(box.Panel1->geometry()));

        // While sliding, both double-clicks are ignored.
        box.TimerEggTimer(box.TimerEgg);
        // One step moves the panel 5 pixels, from 48 to 53. The steps are made by calling the
        // slot, so the position does not depend on how fast the timer runs.
        QCOMPARE(box.Panel1->x(), 53);
        box.Image1DblClick(box.VirtualImage1);
        box.ImageEggDblClick(box.ImageEgg);
        QCOMPARE(box.Panel1->x(), 53);
        QVERIFY(box.PanelEgg->isVisible());

        int lastLeft = box.Panel1->x();
        int steps = 1;
        // The limit ends the loop if the timer is never stopped. In a box 446 wide the panel goes
        // 48, 53 and on to 443, which is still inside; the 80th step reaches 448, and there the
        // slide stops.
        while (box.TimerEgg->isActive() && steps < 1000) {
            lastLeft = box.Panel1->x();
            box.TimerEggTimer(box.TimerEgg);
            ++steps;
        }
        QVERIFY(!box.TimerEgg->isActive());
        QVERIFY(box.Panel1->x() > box.width());
        QVERIFY(lastLeft <= box.width());
        QCOMPARE(box.Panel1->x(), lastLeft + 5);
        QCOMPARE(box.Panel1->y(), 42);
        QVERIFY(box.tmTimer->isActive());

        QTest::mouseDClick(box.ImageEgg, Qt::LeftButton);
        // The way back is a single jump, not a slide: the panel is home as soon as the
        // double-click returns.
        QCOMPARE(box.Panel1->pos(), QPoint(48, 42));
        QVERIFY(!box.PanelEgg->isVisible());
    }

    // Left and middle buttons drag the window by its background, pictures and name. The right
    // button does not, nor do the link and the two buttons, which need their clicks. The button
    // travels as an int and is cast back in dragging.
    void dragging_data() {
        QTest::addColumn<QString>("pressed");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");
        QTest::newRow("background, left") << "AboutBox" << int(Qt::LeftButton) << true;
        QTest::newRow("panel, middle") << "Panel1" << int(Qt::MiddleButton) << true;
        QTest::newRow("logo, left") << "Image2" << int(Qt::LeftButton) << true;
        QTest::newRow("icon, left") << "VirtualImage1" << int(Qt::LeftButton) << true;
        QTest::newRow("name, middle") << "Label2" << int(Qt::MiddleButton) << true;
        QTest::newRow("cat, left") << "ImageEgg" << int(Qt::LeftButton) << true;
        QTest::newRow("logo, right") << "Image2" << int(Qt::RightButton) << false;
        QTest::newRow("background, right") << "AboutBox" << int(Qt::RightButton) << false;
        QTest::newRow("link") << "Label5" << int(Qt::LeftButton) << false;
        QTest::newRow("OK") << "BitBtn1" << int(Qt::LeftButton) << false;
        QTest::newRow("Info") << "BitBtn2" << int(Qt::MiddleButton) << false;
    }

    void dragging() {
        QFETCH(QString, pressed);
        QFETCH(int, button);
        QFETCH(bool, moves);
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        if (pressed == "ImageEgg")
            box.PanelEgg->show();
        // findChild looks only at descendants, so the box's own name has to be handled apart.
        QWidget* target = pressed == box.objectName() ? &box : box.findChild<QWidget*>(pressed);
        QVERIFY(target);
        const QPoint start = box.pos();
        const auto mouseButton = Qt::MouseButton(button);
        SendMouse(target, QEvent::MouseButtonPress, mouseButton, QPoint(4, 4));
        SendMouse(target, QEvent::MouseMove, mouseButton, QPoint(34, 24));
        // After a drag the window has already moved, so this local point now lies another (30, 20)
        // further on the screen. A release that still moved the window would show up as a shift of
        // (60, 40).
        SendMouse(target, QEvent::MouseButtonRelease, mouseButton, QPoint(34, 24));
        QCOMPARE(box.pos(), moves ? start + QPoint(30, 20) : start);
        QVERIFY(!box.Drag.dragging);
        // A move after the release does nothing.
        SendMouse(&box, QEvent::MouseMove, Qt::NoButton, QPoint(80, 80));
        QCOMPARE(box.pos(), moves ? start + QPoint(30, 20) : start);
    }

    // The age of the closing is an unsigned 32-bit difference, which stays right across the wrap:
    // 0xFFFFFFC0 is 64 before it, so 0x23 (35) is 99 ms later and 0x24 is 100 ms later.
    void infoToggle_data() {
        QTest::addColumn<quint32>("closedAt");
        QTest::addColumn<quint32>("clickedAt");
        QTest::addColumn<bool>("reopens");
        QTest::newRow("99 ms: the closing click") << 1000u << 1099u << false;
        QTest::newRow("100 ms: a new click") << 1000u << 1100u << true;
        QTest::newRow("99 ms across the wrap") << 0xFFFFFFC0u << 0x23u << false;
        QTest::newRow("100 ms across the wrap") << 0xFFFFFFC0u << 0x24u << true;
    }

    void infoToggle() {
        QFETCH(quint32, closedAt);
        QFETCH(quint32, clickedAt);
        QFETCH(bool, reopens);
        // Declared before the fixture so that it outlives the box, which may ask for the time
        // through the reference held by the tick source.
        quint32 now = closedAt;
        rillview::SetTickCountSource([&now] { return now; });
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        MenuCloser menus;

        // The clock stands still during this call, so the menu both opens and closes at
        // `closedAt`.
        box.BitBtn2->click();
        QCOMPARE(menus.opened, 1);
        QCOMPARE(menus.openedAt, box.BitBtn2->mapToGlobal(QPoint(0, box.BitBtn2->height())));

        now = clickedAt;
        box.BitBtn2->click();
        QCOMPARE(menus.opened, reopens ? 2 : 1);
        // The click after the ignored one opens it again.
        if (!reopens) {
            // The clock still reads `clickedAt`, so time alone would have this click ignored as
            // well. The ignored click has to use up the remembered closing.
            box.BitBtn2->click();
            QCOMPARE(menus.opened, 2);
        }
    }

    void links() {
        qputenv("RILLVIEW_SERVICE_HOST", "127.0.0.1:8443");
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.Label5->text(), QString("127.0.0.1:8443"));
        QTest::mouseClick(box.Label5, Qt::LeftButton);
        box.Credits1->trigger();
        box.Howtouninstall1->trigger();
        // The order follows the three actions above. The uninstall page is asked for over http,
        // the other two over https.
        QCOMPARE(fixture.opened,
                 QStringList({"https://127.0.0.1:8443",
                              "https://127.0.0.1:8443/blog/credits-and-acknowledgements/",
                              "http://127.0.0.1:8443/blog/how-to-uninstall-orbenta-software/"}));

        // A host that does not make a valid web address opens nothing.
        qputenv("RILLVIEW_SERVICE_HOST", "bad host");
        fixture.opened.clear();
        // The box was built with the loopback host, so opening nothing shows that the host is read
        // anew at the click.
        box.Label5Click(box.Label5);
        box.Credits1->trigger();
        QVERIFY(fixture.opened.isEmpty());
    }

    void licenceFile() {
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        QTemporaryDir folder;
        QTemporaryDir docFolder;
        // The slash is part of the value the tests hand over, as path() returns none at the end.
        box.LicenseFolder = folder.path() + '/';
        box.LicenseDocFolder = docFolder.path() + '/';

        const QString missing = CloseNextMessageBox([&] { box.LicensePrivacyPolicy1->trigger(); });
        QCOMPARE(missing, QString("License|File not found!|%1").arg(int(QMessageBox::Critical)));
        QVERIFY(fixture.opened.isEmpty());

        // A folder of that name is not the file.
        QVERIFY(QDir(folder.path()).mkdir("license.txt"));
        QVERIFY(!CloseNextMessageBox([&] { box.LicensePrivacyPolicy1->trigger(); }).isEmpty());
        // Frees the name, so that a file can be written there further down.
        QVERIFY(QDir(folder.path()).rmdir("license.txt"));

        // An installed program has it in its documentation folder.
        const QString installed =
            testenv::WriteFile(docFolder.filePath("license.txt"), "MIT License\n");
        // Only the documentation folder has the file now, so this tests the second place searched.
        // Later both have it, and the one beside the program has to win.
        box.LicensePrivacyPolicy1->trigger();
        QCOMPARE(fixture.opened, QStringList({QUrl::fromLocalFile(installed).toString()}));

        // One beside the program comes first.
        fixture.opened.clear();
        const QString path = testenv::WriteFile(folder.filePath("license.txt"), "MIT License\n");
        box.LicensePrivacyPolicy1->trigger();
        QCOMPARE(fixture.opened, QStringList({QUrl::fromLocalFile(path).toString()}));
    }

    // Where the desktop has no browser or no handler for the file, a message says where to go.
    void failedOpenTellsWhere_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("where");
        QTest::newRow("web site") << "Label5"
                                  << "https://127.0.0.1:8443";
        QTest::newRow("acknowledgements")
            << "Credits1"
            << "https://127.0.0.1:8443/blog/credits-and-acknowledgements/";
        QTest::newRow("how to uninstall")
            << "Howtouninstall1"
            << "http://127.0.0.1:8443/blog/how-to-uninstall-orbenta-software/";
        QTest::newRow("licence") << "LicensePrivacyPolicy1"
                                 << "";
    }
    void failedOpenTellsWhere() {
        QFETCH(QString, item);
        QFETCH(QString, where);
        const QByteArray testHost = qgetenv("RILLVIEW_SERVICE_HOST");
        qputenv("RILLVIEW_SERVICE_HOST", "127.0.0.1:8443");
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        fixture.desktopOpens = false;
        QTemporaryDir folder;
        box.LicenseFolder = folder.path() + '/';
        const QString licence = testenv::WriteFile(folder.filePath("license.txt"), "MIT\n");

        const testenv::SeenBox seen = testenv::CloseNextMessageBox([&] {
            if (item == "Label5")
                box.Label5Click(box.Label5);
            else
                box.findChild<QAction*>(item)->trigger();
        });
        // Put back before the checks, because a failed one leaves the function at once.
        qputenv("RILLVIEW_SERVICE_HOST", testHost);

        QCOMPARE(fixture.opened.size(), 1);
        QVERIFY(seen.shown);
        QCOMPARE(seen.caption, where.isEmpty() ? QString("License") : box.windowTitle());
        QCOMPARE(seen.icon, QMessageBox::Warning);
        // The licence row names no address, since its file lies in a temporary folder whose path
        // is known only at run time.
        const QString expected = where.isEmpty() ? licence : where;
        QVERIFY2(seen.text.endsWith(":\n\n" + expected), qPrintable(seen.text));
    }

    void opensModallyFromHelpMenu() {
        TAppForm form;
        QString seen;
        QTimer poll;
        poll.setInterval(10);
        // About1->trigger() does not return until the window closes, so the checks run from this
        // timer inside the window's own event loop.
        connect(&poll, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Stopped first, so that a later tick does not handle the same window twice.
            poll.stop();
            auto* box = qobject_cast<TAboutBox*>(modal);
            if (!box) {
                seen = "another window: " + modal->windowTitle();
                // An unexpected window is closed too; otherwise the trigger would never return.
                // The close waits until this handler is done, and the context object cancels it if
                // the window goes first.
                QTimer::singleShot(0, modal, [modal] { modal->close(); });
                return;
            }
            seen = box->windowTitle();
            QVERIFY(box->tmTimer->isActive());
            QCOMPARE(box->parentWidget(), &form);
            // The icon beside the name is the program's own.
            QCOMPARE(box->VirtualImage1->pixmap().toImage(),
                     form.windowIcon().pixmap(QSize(32, 32), 1.0).toImage());
            QTimer::singleShot(0, box, [box] { box->BitBtn1->click(); });
        });
        poll.start();
        form.About1->trigger();
        QCOMPARE(seen, QString("About Rillview"));
        // Closing it freed it.
        QVERIFY(form.findChildren<TAboutBox*>().isEmpty());
    }

    void escapeAndOkClose() {
        RecordingBox fixture;
        TAboutBox& box = fixture.box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // The key goes to the Info button, so Escape has to work from a focused child as well.
        // Closing only hides the box, which is shown again below.
        QTest::keyClick(box.BitBtn2, Qt::Key_Escape);
        QVERIFY(!box.isVisible());
        QVERIFY(!box.tmTimer->isActive());

        box.show();
        // Started by hand, so that finding it stopped after the click proves that closing did it.
        box.tmTimer->start();
        box.BitBtn1->click();
        QVERIFY(!box.isVisible());
        QVERIFY(!box.tmTimer->isActive());

        // The caption's close box, or Escape handled by the dialog itself.
        box.show();
        box.tmTimer->start();
        box.TimerEgg->start();
        box.reject();
        QVERIFY(!box.tmTimer->isActive());
        QVERIFY(!box.TimerEgg->isActive());
    }
};

RILLVIEW_UI_TEST_MAIN(TestAbout)
#include "test_about.moc"
