// Outside text is shown as its characters, never as markup: a file name, an address or a
// version the service sent, in the error report, the boxes that name a path, the update popup,
// the path label and its tip.

#include "uitestenv.h"

#include <QLabel>
#include <QTextDocument>
#include <QUrl>

#include "online/check.h"
#include "ui/desktopopen.h"
#include "ui/errorreport.h"
#include "ui/newversion.h"
#include "ui/pathlabel.h"
#include "ui/plaintext.h"

using namespace rillview;

namespace {

// The text a box showed and whether as plain text; the box is closed.
struct SeenText {
    QString text;
    bool plain = false;
};

SeenText NextBox(const std::function<void()>& trigger) {
    SeenText seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        seen = {box->text(), box->textFormat() == Qt::PlainText};
        QTimer::singleShot(0, box, [box] { box->accept(); });
    });
    poll.start();
    trigger();
    return seen;
}

// What a tool tip draws of its text.
QString DrawnTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace

class TestPlainText : public QObject {
    Q_OBJECT

private slots:
    void outsideTextIsNeverMarkup_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("font and break")
            << "/tmp/<font color=red size=7>PWNED<br>Click OK to format disk.zip";
        QTest::newRow("image") << "/tmp/<img src=x>.log";
        QTest::newRow("entities") << "/tmp/a &amp; b &lt;c&gt;.log";
        QTest::newRow("plain") << "/var/log/syslog";
    }
    void outsideTextIsNeverMarkup() {
        QFETCH(QString, text);
        SeenText seen = NextBox([&] { ShowErrorReport(nullptr, "Cannot open " + text); });
        QCOMPARE(seen.text, "Cannot open " + text);
        QVERIFY(seen.plain);

        seen = NextBox([&] {
            OpenOrTell(
                nullptr, [](const QUrl&) { return false; }, QUrl::fromLocalFile(text), "x");
        });
        QVERIFY(seen.text.endsWith(text));
        QVERIFY(seen.plain);

        PathLabel label(text);
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QCOMPARE(label.text(), text);
        QCOMPARE(DrawnTip(label.toolTip()), text);

        CurrentVersion = text;
        TNewVer popup;
        QCOMPARE(popup.Label2->textFormat(), Qt::PlainText);
        QVERIFY(popup.Label2->text().endsWith(text));
        CurrentVersion.clear();
    }
};

RILLVIEW_UI_TEST_MAIN(TestPlainText)
#include "test_plaintext.moc"
