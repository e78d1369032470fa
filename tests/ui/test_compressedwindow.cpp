/*
 * Opens compressed logs in a TAppForm and checks what the window then shows: line count, rows,
 * labels, search results and which controls are enabled. The tests write or copy a log into the
 * folder of files_, pass its path to DosyaAc and read the form's members straight after. A gzip
 * log is read where it lies, so CurrentLogFile stays the packed path; an xz log is unpacked to
 * DataFolder + "temp.log" while Label1 keeps the packed name. DataFolder is shared state outside
 * the test object, so init() must set it before a form opens anything.
 */
#include "gzipbytes.h"
#include "uitestenv.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include "identity/startup.h"
#include "ui/main.h"
#include "ui/rowview.h"

namespace {

using testenv::Gzip;

// Stops the whole program when the fixture cannot be opened: QVERIFY returns without a value, so
// it does not fit a function that returns the text.
QByteArray ApacheLog() {
    QFile file(testenv::Fixture("apache/access.log"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture");
    return file.readAll();
}

// Asks the model rather than the painted view, so a row can be read whether or not it is scrolled
// into sight.
QString Cell(TAppForm& form, qint64 row) {
    return form.ListView1->model()->data(form.ListView1->model()->index(int(row), 0)).toString();
}

} // namespace

// The window over compressed logs: a gzip log opened in place and scrolled to its end, a damaged
// one, and the formats unpacked to the data folder first.
class TestCompressedWindow : public QObject {
    Q_OBJECT

    testenv::ScratchFiles files_;

private slots:
    void init() {
        // The unpacked copies go to a folder of the test's own, not beside the test program.
        QDir(files_.filePath("data")).removeRecursively();
        QDir().mkpath(files_.filePath("data"));
        // The slash at the end is needed because file names are appended directly, as in
        // DataFolder + "temp.log".
        DataFolder = files_.filePath("data") + '/';
    }

    void gzipOpensInPlaceAndScrollsToItsEnd() {
        // Two copies of the Apache log: about 4.5 MiB of text, with access points in it.
        const QByteArray text = ApacheLog().repeated(2);
        const QString path = testenv::WriteFile(files_.filePath("access.log.1.gz"), Gzip(text));
        TAppForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.DosyaAc(path);
        QCOMPARE(form.Label1->text(), path);
        QCOMPARE(form.CurrentLogFile, path);
        QCOMPARE(form.LineCount, qint64(20'000));
        QCOMPARE(form.StatusPanel1->text(), QString("Lines: 20,000"));
        QCOMPARE(Cell(form, 0), QString::fromLatin1(text.left(text.indexOf('\n'))));

        QTest::keyClick(form.ListView1, Qt::Key_End, Qt::ControlModifier);
        // Paints at once instead of waiting for the event loop, so the rows at the end are drawn
        // before the checks go on.
        form.ListView1->viewport()->repaint();
        QCOMPARE(form.ListView1->verticalScrollBar()->value(),
                 form.ListView1->verticalScrollBar()->maximum());
        // The search from -2 starts one character before the final line feed and so finds the
        // break before the last line. For "a\nb\n" it finds index 1, and "a\nb" from index 2 on is
        // "b".
        const QByteArray lastLine = text.left(text.size() - 1).mid(text.lastIndexOf('\n', -2) + 1);
        QCOMPARE(Cell(form, 19'999), QString::fromLatin1(lastLine));

        // The search reads the text too: every line with the word, as in the plain log.
        form.Edit1->setText("Googlebot");
        form.ButtonSearch->click();
        qint64 expected = 0;
        // Counts lines, not occurrences, so a line with the word twice adds one. The empty piece
        // that split() leaves after the final line feed adds nothing.
        for (const QByteArray& line : text.split('\n'))
            expected += line.contains("Googlebot") ? 1 : 0;
        QCOMPARE(form.SearchResults.size(), expected);
    }

    void damagedGzipShowsItsLinesAndSaysWhere() {
        const QByteArray text = ApacheLog();
        const QByteArray packed = Gzip(text);
        const QString path =
            testenv::WriteFile(files_.filePath("cut.log.gz"), packed.left(packed.size() / 2));
        TAppForm form;
        const testenv::SeenBox seen = testenv::CloseNextMessageBox([&] { form.DosyaAc(path); });
        QVERIFY(seen.shown);
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QVERIFY2(seen.text.contains("cut short"), qPrintable(seen.text));
        // The whole log has 10,000 lines, half of the 20,000 in the doubled text above. The bounds
        // ask for a good part of them, but not all, from half the packed bytes.
        QVERIFY(form.LineCount > 1000 && form.LineCount < 10'000);
        QCOMPARE(form.Label1->text(), path);
        QVERIFY(form.ButtonSearch->isEnabled());
    }

    void otherFormatsAreUnpackedFirst() {
        const QString path = files_.filePath("access.log.xz");
        // QFile::copy does not overwrite, and the test for reloading copies to the same name in
        // the same folder; init() empties just the "data" folder.
        QFile::remove(path);
        QVERIFY(QFile::copy(testenv::Fixture("compressed/access.log.xz"), path));
        TAppForm form;
        form.DosyaAc(path);
        QCOMPARE(form.LineCount, qint64(2000));
        // Unlike gzip, the file being read and the name being shown differ here.
        QCOMPARE(form.CurrentLogFile, DataFolder + "temp.log");
        QCOMPARE(form.Label1->text(), path);
        // Another encoding reads the unpacked copy again, still under the packed file's name.
        form.UTF81->trigger();
        QCOMPARE(form.LineCount, qint64(2000));
        QCOMPARE(form.Label1->text(), path);

        const QString two = files_.filePath("two.zip");
        QFile::remove(two);
        QVERIFY(QFile::copy(testenv::Fixture("compressed/two.zip"), two));
        const testenv::SeenBox seen = testenv::CloseNextMessageBox([&] { form.DosyaAc(two); });
        QVERIFY(seen.shown);
        QVERIFY2(seen.text.contains("first.log\nlogs/second.log"), qPrintable(seen.text));
        QCOMPARE(form.StatusPanel0->text(), QString("Failed: zip"));
        // The same form still held the 2,000 lines of the xz log, so no rows means that the failed
        // open also cleared the log before it.
        QCOMPARE(form.ListView1->model()->rowCount(), 0);
        QVERIFY(!form.ButtonSearch->isEnabled());
    }

    void compressedLogsReloadButAreNotFollowed_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("gzip, read in place") << "access.log.gz";
        QTest::newRow("xz, unpacked") << "access.log.xz";
    }
    void compressedLogsReloadButAreNotFollowed() {
        QFETCH(QString, name);
        const QString path = files_.filePath(name);
        QFile::remove(path);
        if (name.endsWith(".gz"))
            testenv::WriteFile(path, Gzip(ApacheLog()));
        else
            QVERIFY(QFile::copy(testenv::Fixture("compressed/access.log.xz"), path));
        const QString plain = testenv::WriteFile(files_.filePath("plain.log"), "a\nb\n");

        TAppForm form;
        // Following is switched on with a plain log first, so that the compressed log has
        // something to switch off.
        form.DosyaAc(plain);
        form.Follow1->setChecked(true);
        QVERIFY(form.Document->IsFollowing());
        form.DosyaAc(path);
        // Kept to compare with the count after the reload, which must read the same log again.
        const qint64 lines = form.LineCount;
        QVERIFY(lines > 1000);
        QVERIFY(!form.Follow1->isEnabled());
        QVERIFY(!form.Follow1->isChecked());
        QVERIFY(!form.Document->IsFollowing());
        QVERIFY2(form.Follow1->toolTip().contains("compressed"),
                 qPrintable(form.Follow1->toolTip()));

        form.Reload1->trigger();
        QCOMPARE(form.LineCount, lines);
        QCOMPARE(form.Label1->text(), path);
        QVERIFY(!form.Follow1->isEnabled());

        form.DosyaAc(plain);
        // Follow1 is usable again for a plain log; whether it is also checked again is left open.
        QVERIFY(form.Follow1->isEnabled());
    }
};

RILLVIEW_UI_TEST_MAIN(TestCompressedWindow)
#include "test_compressedwindow.moc"
