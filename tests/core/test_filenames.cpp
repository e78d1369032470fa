// File names that are not UTF-8: the bytes that name a file reach it, from the command line and
// from a drop's text/uri-list, through every open of a log (plain, compressed, unpacked).

#include "testenv.h"

#include <fcntl.h>
#include <unistd.h>

#include "identity/commandline.h"
#include "logdata/sources/bytesource.h"
#include "logdata/sources/packing.h"
#include "logdata/sources/unpack.h"
#include "logdata/text/linecount.h"
#include "platform/filename.h"

using namespace rillview;

namespace {

// Writes `bytes` to the file whose name is `name` in `folder`, by its bytes.
QString WriteByBytes(const QTemporaryDir& folder, const QByteArray& name, const QByteArray& bytes) {
    // The folder part is encoded and the name appended as raw bytes, so a name like "caf\xe9"
    // never passes through a QString on its way to the disk.
    const QByteArray path = QFile::encodeName(folder.path()) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A short write counts as a failure too, so no test goes on with a file that is missing bytes.
    if (fd < 0 || ::write(fd, bytes.constData(), std::size_t(bytes.size())) != bytes.size())
        qFatal("cannot write %s", path.constData());
    ::close(fd);
    // Callers get the name in the QString form that NativeFileName turns back into these bytes.
    return FileNameFromNative(path);
}

} // namespace

class TestFileNames : public QObject {
    Q_OBJECT

private slots:
    void bytesComeBackAsTheyWere_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ASCII") << QByteArray("/var/log/syslog") << true;
        // Characters of two, three and four bytes, the last one a surrogate pair in UTF-16.
        QTest::newRow("UTF-8") << QByteArray("/tmp/K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x98\x80.log")
                               << true;
        QTest::newRow("invalid bytes") << QByteArray("bad\xff\xfe.log") << false;
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.log") << false;
        // C0 AF is "/" (0x2F) spread over two bytes, which UTF-8 forbids. The literal is split
        // because "\xafb" would be read as one longer hex escape.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf"
                                                      "b")
                                        << false;
        // ED A0 80 would decode to U+D800, half of a surrogate pair and no character by itself.
        QTest::newRow("encoded surrogate") << QByteArray("a\xed\xa0\x80"
                                                         "b")
                                           << false;
        // F4 90 80 80 would decode to U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        // E2 82 begins the three bytes of the euro sign (E2 82 AC); here the name ends before the
        // third.
        QTest::newRow("cut at the end") << QByteArray("x\xe2\x82") << false;
        // The same cut sequence, but the "y" after it must survive as a character of its own.
        QTest::newRow("cut before ASCII") << QByteArray("x\xe2\x82y") << false;
    }
    void bytesComeBackAsTheyWere() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString name = FileNameFromNative(bytes);
        QCOMPARE(NativeFileName(name), bytes);
        if (utf8) {
            QCOMPARE(name, QString::fromUtf8(bytes));
            QCOMPARE(DisplayFileName(name), name);
        } else {
            // The form for display loses the bad bytes, so it is plain Unicode that encodes as
            // ordinary UTF-8 and no longer names the original file.
            QVERIFY(DisplayFileName(name).contains(QChar::ReplacementCharacter));
            QCOMPARE(NativeFileName(DisplayFileName(name)), DisplayFileName(name).toUtf8());
        }
    }

    // The command line's bytes, a plain log and a compressed one named by them.
    void logsOpenByTheirBytes() {
        const QTemporaryDir folder;
        const QString plain = WriteByBytes(folder, "bad\xff\xfe.log", "x\ny\n");
        const QByteArray bytes = NativeFileName(plain);
        // The array points into `bytes`, which must therefore outlive it.
        const char* argv[] = {"rillview", "--", bytes.constData()};
        const QStringList arguments = ArgumentsOf(3, argv);
        QCOMPARE(arguments.value(1), plain);
        QVERIFY(!plain.contains(QChar::ReplacementCharacter));

        const SharedOpener opener = OpenerFor(arguments.value(1));
        QVERIFY(opener->Exists());
        // An inode other than zero shows that the identity came from the file on disk.
        QVERIFY(opener->Identity().inode != 0);
        qint64 lines = 0;
        LineCheckpoints checkpoints;
        CountLogFile(*opener, ReadMode{}, lines, checkpoints);
        QCOMPARE(lines, qint64(2));
        QVERIFY(!IsFolder(plain));
        QVERIFY(IsFolder(FileNameFromNative(QFile::encodeName(folder.path()))));

        QFile fixture(testenv::Fixture("compressed/access.log.zst"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QString packed = WriteByBytes(folder, "caf\xe9.log.zst", fixture.readAll());
        QCOMPARE(PackingOfFile(packed), Packing::Zstd);
        // The target has a plain ASCII name, so only the packed file's name puts the byte handling
        // to the test.
        const QString target = folder.filePath("temp.log");
        UnpackLog(packed, target);
        QVERIFY(QFileInfo(target).size() > 0);
        // QTemporaryDir cannot name them.
        ::unlink(NativeFileName(plain).constData());
        ::unlink(NativeFileName(packed).constData());
    }

    void localFilesOfAUriList_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QList<QByteArray>>("files");
        // The escapes stand for the bytes FF and FE, which must not be decoded as UTF-8 text.
        QTest::newRow("escaped bytes") << QByteArray("file:///tmp/bad%FF%FE.log\r\n")
                                       << QList<QByteArray>{"/tmp/bad\xff\xfe.log"};
        // The "#" line is skipped, %C3%B6 and %20 are unescaped, and the files keep the list's
        // order.
        QTest::newRow("UTF-8, blanks, several")
            << QByteArray("# a comment\r\nfile:///tmp/K%C3%B6ln%20a.log\r\nfile:///tmp/b.log\r\n")
            << QList<QByteArray>{"/tmp/K\xc3\xb6ln a.log", "/tmp/b.log"};
        // The host "localhost" means this machine, and a last line without a line break still
        // counts.
        QTest::newRow("localhost, no final break")
            << QByteArray("file://localhost/var/log/x") << QList<QByteArray>{"/var/log/x"};
        QTest::newRow("another machine, another scheme")
            << QByteArray("file://other/x.log\r\nhttps://example.com/a.log\r\n")
            << QList<QByteArray>{};
        // %23 is part of the name, while a bare "#" starts a fragment that is dropped.
        QTest::newRow("escaped hash, then a fragment")
            << QByteArray("file:///tmp/a%23b.log#frag\r\n") << QList<QByteArray>{"/tmp/a#b.log"};
        // "%.l" is no escape, so the percent sign stays as written; a lone LF ends the line here.
        QTest::newRow("a stray percent")
            << QByteArray("file:///tmp/100%.log\n") << QList<QByteArray>{"/tmp/100%.log"};
    }
    void localFilesOfAUriList() {
        QFETCH(QByteArray, list);
        QFETCH(QList<QByteArray>, files);
        QList<QByteArray> got;
        for (const QString& name : LocalFilesOfUriList(list))
            got << NativeFileName(name);
        QCOMPARE(got, files);
    }
};

RILLVIEW_TEST_MAIN(TestFileNames)
#include "test_filenames.moc"
