/*
 * Tests the update popup TNewVer: how it appears and grows, which address a click opens, how it
 * closes and how it is dragged. The popup works from the globals CurrentVersion, CurrentURL and
 * CloseCountdown, which are set back before every test function and data row because the tests
 * change them. Web addresses go through the desktop services to a recorder, so a test can read
 * what was opened. Several tests stop the popup's timers and call the timer handlers directly,
 * which makes each step happen at a known moment; waiting checks then run the event loop for the
 * animations.
 */
#include <QDesktopServices>
#include <QMainWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "identity/startup.h"
#include "online/check.h"
#include "ui/newversion.h"
#include "uitestenv.h"

using namespace rillview;

// Receives the addresses the popup opens, in place of the desktop's browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Found by name through setUrlHandler, so it has to stay a slot that takes a QUrl.
    void open(const QUrl& url) { opened << url; }
};

class TestNewVersion : public QObject {
    Q_OBJECT

    UrlRecorder browser_;

    // The event that the button and state make: a press holds the button, a move carries the
    // held buttons, a release holds none.
    static void SendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button,
                          const QPoint& global) {
        // Worked out anew for each event: a drag moves the window, so the same global point can
        // have another local position by the next call.
        const QPointF local = target->mapFromGlobal(global);
        const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(button);
        QMouseEvent event(type, local, local, global, changed, held, Qt::NoModifier);
        // sendEvent delivers before it returns, so the event may live on the stack and the caller
        // can check the popup's position at once.
        QApplication::sendEvent(target, &event);
    }

    // Gives the first child animation in the Running state, or null when none runs, so callers
    // verify the pointer before they read from it.
    static QPropertyAnimation* RunningAnimation(const TNewVer& popup) {
        for (auto* animation : popup.findChildren<QPropertyAnimation*>())
            if (animation->state() == QAbstractAnimation::Running)
                return animation;
        return nullptr;
    }

private slots:
    void initTestCase() {
        ProductName = "Rillview";
        // Both schemes are handled, since the data rows open an https and an http address and
        // neither should reach a real browser.
        QDesktopServices::setUrlHandler("https", &browser_, "open");
        QDesktopServices::setUrlHandler("http", &browser_, "open");
    }
    void cleanupTestCase() {
        // Qt's handler table refers to browser_, so the entries are removed while that object
        // still exists.
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("http");
    }
    void init() {
        browser_.opened.clear();
        CurrentVersion = "3.1";
        CurrentURL = "https://dl.example/rillview-3.1.zip";
        // The popup's handler counts this down, so a value left by one test would otherwise
        // shorten the next popup's life.
        CloseCountdown = 11;
    }

    void appearsAtTheTopRightWithoutTakingTheFocus() {
        QMainWindow main;
        main.show();
        main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main));
        auto* popup = new TNewVer(&main);
        // No event loop has run since the constructor, so even a 1 ms timer cannot have fired yet.
        QVERIFY(!popup->isVisible()); // created hidden, shown by TimerStart
        QCOMPARE(popup->TimerStart->interval(), 1);
        QCOMPARE(popup->TimerClose->interval(), 1000);
        QCOMPARE(popup->TimerLink->interval(), 100);
        QTRY_VERIFY(popup->isVisible());
        QVERIFY(!popup->TimerStart->isActive());

        const Qt::WindowFlags flags = popup->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
        QTRY_COMPARE(popup->size(), QSize(320, 68)); // once the expansion has ended
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Five pixels in from the top and right edges of the whole screen: with a screen 1920 wide
        // at (0, 0), x is 1920 - 320 - 5 = 1595 and y is 5.
        QCOMPARE(popup->pos(), QPoint(screen.x() + screen.width() - 320 - 5, screen.y() + 5));
        QCOMPARE(QApplication::activeWindow(), &main);

        QCOMPARE(popup->Label1->text(), QString("UPDATE AVAILABLE"));
        QCOMPARE(popup->Label2->text(), QString("Click to download Rillview 3.1"));
        QVERIFY(popup->Label2->font().underline());
        QVERIFY(popup->Label1->font().bold());
        QVERIFY(popup->Label2->wordWrap());
        QCOMPARE(popup->Button1->size(), QSize(22, 22));
        QVERIFY(!popup->Image1->pixmap().isNull());
    }

    // Both animations run between the full window and its centre point, in 100 ms.
    void expandsFromItsCentreAndCollapsesIntoIt() {
        TNewVer popup;
        // With both timers stopped, the direct calls below are what starts the animations; a live
        // TimerStart could fire during a wait and start another expansion.
        popup.TimerStart->stop();
        popup.TimerClose->stop();
        const QRect full = popup.geometry();
        QCOMPARE(full.size(), QSize(320, 68));
        // QRect::center rounds down, so for a 320 by 68 window the point lies 159 right of and 33
        // below its top left corner.
        const QRect point(full.center(), QSize(1, 1));

        popup.TimerStartTimer(popup.TimerStart);
        QCOMPARE(popup.geometry(), point); // it appears as the point
        QVERIFY(popup.isVisible());
        QPropertyAnimation* animation = RunningAnimation(popup);
        QVERIFY(animation);
        QCOMPARE(animation->propertyName(), QByteArray("geometry"));
        QCOMPARE(animation->duration(), 100);
        QCOMPARE(animation->startValue().toRect(), point);
        QCOMPARE(animation->endValue().toRect(), full);
        QTRY_COMPARE(popup.geometry(), full);

        // One tick takes 1 to 0, which starts the collapse in a single call.
        CloseCountdown = 1;
        popup.TimerCloseTimer(popup.TimerClose);
        animation = RunningAnimation(popup);
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 100);
        QCOMPARE(animation->startValue().toRect(), full);
        QCOMPARE(animation->endValue().toRect(), point);
        QTRY_VERIFY(!popup.isVisible());
        QCOMPARE(popup.geometry(), point);
    }

    // A false opensIt does not mean that nothing opens: the click then leads to MakerSite()
    // instead.
    void opensOnlyWebLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opensIt");
        QTest::newRow("https") << "https://dl.example/r.zip" << true;
        // QUrl lowers the scheme's case, so this address reaches the handler registered for "http"
        // and equals the QUrl built from the row.
        QTest::newRow("http in capitals") << "HTTP://dl.example/r.zip" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        // The scheme is a permitted one here, but the host is empty, so a test of the scheme alone
        // would let it through.
        QTest::newRow("no host") << "https:///x" << false;
    }
    void opensOnlyWebLinks() {
        QFETCH(QString, url);
        QFETCH(bool, opensIt);
        CurrentURL = url;
        TNewVer popup;
        popup.show();
        QTest::mouseClick(popup.Label2, Qt::LeftButton);
        QCOMPARE(browser_.opened.size(), 1);
        QCOMPARE(browser_.opened.first(), opensIt ? QUrl(url) : TNewVer::MakerSite());
        QCOMPARE(TNewVer::MakerSite().host(), QString("127.0.0.1")); // the tests' service host
        QVERIFY(!popup.isVisible());
        QVERIFY(popup.TimerClose->isActive()); // the countdown goes on, unseen
    }

    void tellsTheAddressWhenNoBrowserOpensIt() {
        TNewVer popup;
        // Visibility alone is not enough: a start timer still running could show the popup again
        // after the click has hidden it.
        QTRY_VERIFY(popup.isVisible() && !popup.TimerStart->isActive());
        QStringList tried;
        // Returning false plays a desktop that cannot open the address, and the list keeps what
        // was asked for.
        popup.OpenInDesktop = [&](const QUrl& url) {
            tried << url.toString();
            return false;
        };
        const testenv::SeenBox seen =
            testenv::CloseNextMessageBox([&] { QTest::mouseClick(popup.Label2, Qt::LeftButton); });
        // Exactly one attempt: after a failure the maker's site is not tried as well.
        QCOMPARE(tried, QStringList{CurrentURL});
        QVERIFY(seen.shown);
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QVERIFY2(seen.text.endsWith(":\n\n" + CurrentURL), qPrintable(seen.text));
        QVERIFY(!popup.isVisible());
    }

    void closeButtonHides() {
        TNewVer popup;
        QTRY_VERIFY(popup.isVisible());
        QTest::mouseClick(popup.Button1, Qt::LeftButton);
        QVERIFY(!popup.isVisible());
        QVERIFY(browser_.opened.isEmpty());
    }

    void closesWhenTheCountdownEnds() {
        TNewVer popup;
        QTRY_VERIFY(popup.isVisible());
        // Real ticks would also lower the countdown, so they are held off while the test steps it
        // from 2 to 1 to 0.
        popup.TimerClose->stop();
        CloseCountdown = 2;
        popup.TimerCloseTimer(popup.TimerClose);
        QCOMPARE(CloseCountdown, 1);
        QVERIFY(popup.isVisible());
        // Started again so that the inactive timer checked below is the handler's doing and not
        // left over from the stop above.
        popup.TimerClose->start();
        popup.TimerCloseTimer(popup.TimerClose);
        QCOMPARE(CloseCountdown, 0);
        QVERIFY(!popup.TimerClose->isActive());
        QVERIFY(popup.isVisible()); // collapsing, without blocking
        QTRY_VERIFY(!popup.isVisible());
    }

    void linkTakesTheHighlightColourUnderThePointer() {
        TNewVer popup;
        QTRY_VERIFY(popup.isVisible());
        // The label's centre is taken from the full-size window, as it could still shift during
        // the expansion.
        QTRY_COMPARE(popup.size(), QSize(320, 68));
        QCursor::setPos(popup.Label2->mapToGlobal(popup.Label2->rect().center()));
        popup.TimerLinkTimer(popup.TimerLink);
        QCOMPARE(popup.Label2->palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::Highlight));
        // 50 pixels left of the popup and below its 68 pixel height, so the pointer is clear of
        // the link.
        QCursor::setPos(popup.mapToGlobal(QPoint(-50, 200)));
        popup.TimerLinkTimer(popup.TimerLink);
        QCOMPARE(popup.Label2->palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::WindowText));
    }

    void dragsWithAnyButtonButTheRight_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("moves");
        QTest::newRow("panel, left") << "Panel1" << int(Qt::LeftButton) << true;
        QTest::newRow("picture, middle") << "Image1" << int(Qt::MiddleButton) << true;
        QTest::newRow("title, left") << "Label1" << int(Qt::LeftButton) << true;
        QTest::newRow("close strip, left") << "Panel3" << int(Qt::LeftButton) << true;
        QTest::newRow("panel, right") << "Panel1" << int(Qt::RightButton) << false;
        QTest::newRow("link, left") << "Label2" << int(Qt::LeftButton) << false;
        QTest::newRow("close button, left") << "Button1" << int(Qt::LeftButton) << false;
    }
    void dragsWithAnyButtonButTheRight() {
        QFETCH(QString, source);
        QFETCH(int, button);
        QFETCH(bool, moves);
        TNewVer popup;
        QTRY_VERIFY(popup.isVisible());
        QTRY_COMPARE(popup.size(), QSize(320, 68));
        // A countdown that ended in mid-drag would collapse the window and spoil the position
        // checks.
        popup.TimerClose->stop();
        auto* widget = popup.findChild<QWidget*>(source);
        QVERIFY(widget);
        const QPoint start = popup.pos();
        QPoint at = widget->mapToGlobal(QPoint(2, 2));
        const auto pressed = Qt::MouseButton(button);
        SendMouse(widget, QEvent::MouseButtonPress, pressed, at);
        at += QPoint(-30, 40);
        SendMouse(widget, QEvent::MouseMove, pressed, at);
        SendMouse(widget, QEvent::MouseButtonRelease, pressed, at);
        // With a start of (1595, 5), a drag that is accepted ends at (1565, 45); a refused one
        // leaves the popup where it was.
        QCOMPARE(popup.pos(), moves ? start + QPoint(-30, 40) : start);
        QVERIFY(!popup.Drag.dragging);
        // Moving after the release drags nothing.
        SendMouse(widget, QEvent::MouseMove, Qt::NoButton, at + QPoint(10, 10));
        QCOMPARE(popup.pos(), moves ? start + QPoint(-30, 40) : start);
    }
};

RILLVIEW_UI_TEST_MAIN(TestNewVersion)
#include "test_newversion.moc"
