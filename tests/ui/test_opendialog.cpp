// The Open dialog adds its default suffix only to a name that does not exist as typed.

#include "uitestenv.h"

#include <QLineEdit>

#include "ui/opendialog.h"

using namespace rillview;

// Runs an OpenFileDialog over a scratch folder once per data row. A queued call types the name and
// accepts while exec() blocks, then the one selected path is compared with the expected one. The
// same dialog is opened a second time and rejected, to see that accepting left its default suffix
// in place.
class TestOpenDialog : public QObject {
    Q_OBJECT

private slots:
    void suffixOnlyForNamesThatDoNotExist_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("exists without a suffix") << "apache_logs"
                                                 << "apache_logs";
        QTest::newRow("exists with one") << "a.log"
                                         << "a.log";
        QTest::newRow("does not exist") << "new"
                                        << "new.txt";
        QTest::newRow("exists only with the suffix") << "notes"
                                                     << "notes.txt";
    }
    void suffixOnlyForNamesThatDoNotExist() {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        const QTemporaryDir folder;
        for (const char* name : {"apache_logs", "a.log", "notes.txt"})
            testenv::WriteFile(folder.filePath(name), "x\n");
        OpenFileDialog dialog;
        // The name box is looked up as a child widget below, which needs Qt's own dialog, not the
        // desktop's.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // AnyFile, because some rows type a name that is not on disk, which Qt's ExistingFile mode
        // refuses.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setDefaultSuffix("txt");
        dialog.setDirectory(folder.path());
        QTimer::singleShot(0, &dialog, [&] {
            auto* edit = dialog.findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(edit);
            edit->setText(typed);
            dialog.accept();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedFiles(), QStringList{folder.filePath(chosen)});
        // The suffix is back for the next use.
        QTimer::singleShot(0, &dialog, &QDialog::reject);
        dialog.exec();
        QCOMPARE(dialog.defaultSuffix(), QString("txt"));
    }
};

RILLVIEW_UI_TEST_MAIN(TestOpenDialog)
#include "test_opendialog.moc"
