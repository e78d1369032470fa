// The search box's history: this run's searches newest first, stepped through with Up and Down
// (back to what was typed), listed with Alt+Down.

#include "uitestenv.h"

#include <QLineEdit>
#include <QMenu>

#include "ui/searchhistory.h"

// Drives a SearchHistory attached to a bare QLineEdit with simulated key presses and checks the
// text left in the box, so no main window or log is needed.
class TestSearchHistory : public QObject {
    Q_OBJECT

private slots:
    void upAndDownStepThroughTheSearches() {
        QLineEdit edit;
        SearchHistory history(&edit);
        for (const char* text : {"error", "sshd", "", "error", "kernel"})
            history.Add(text);
        // The empty text is dropped, and the second "error" moves that entry ahead of "sshd"
        // instead of listing it twice.
        QCOMPARE(history.Entries(), QStringList({"kernel", "error", "sshd"}));
        edit.show();
        QTest::keyClicks(&edit, "typ");
        const auto key = [&](Qt::Key which) {
            QTest::keyClick(&edit, which);
            return edit.text();
        };
        QCOMPARE(key(Qt::Key_Up), QString("kernel"));
        QCOMPARE(key(Qt::Key_Up), QString("error"));
        QCOMPARE(key(Qt::Key_Up), QString("sshd"));
        QCOMPARE(key(Qt::Key_Up), QString("sshd")); // the oldest stays
        QCOMPARE(key(Qt::Key_Down), QString("error"));
        QCOMPARE(key(Qt::Key_Down), QString("kernel"));
        QCOMPARE(key(Qt::Key_Down), QString("typ")); // what was typed
        QCOMPARE(key(Qt::Key_Down), QString("typ"));
        // Typing starts the steps again from the newest.
        QTest::keyClick(&edit, Qt::Key_Up);
        // The box now holds "kernelx"; had the position survived the typing, the next Up would
        // give "error".
        QTest::keyClicks(&edit, "x");
        QCOMPARE(key(Qt::Key_Up), QString("kernel"));
    }

    void altDownListsThem() {
        QLineEdit edit;
        SearchHistory history(&edit);
        history.Add("a & b");
        history.Add("newest");
        edit.show();
        QStringList listed;
        // Queued before the key press because it has to run while the popup is open, inside
        // keyClick; the comparisons after that call need its results.
        QTimer::singleShot(0, [&] {
            QMenu* popup = history.Popup();
            QVERIFY(popup);
            QCOMPARE(popup->objectName(), QString("SearchHistoryPopup"));
            for (QAction* item : popup->actions())
                listed << item->text();
            // Index 1 is the older entry, "a & b". Triggering an action from code leaves the menu
            // open, hence the explicit close.
            popup->actions().at(1)->trigger();
            popup->close();
        });
        QTest::keyClick(&edit, Qt::Key_Down, Qt::AltModifier);
        // The menu doubles "&" so it isn't taken as a mnemonic, while the box gets the original
        // text.
        QCOMPARE(listed, QStringList({"newest", "a && b"}));
        QCOMPARE(edit.text(), QString("a & b"));
    }
};

RILLVIEW_UI_TEST_MAIN(TestSearchHistory)
#include "test_searchhistory.moc"
