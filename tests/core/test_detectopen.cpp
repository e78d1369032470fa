// Detect Automatically through the document's open: the mode comes from the log's first bytes
// (through a gzip log's text too), becomes the document's, and a UTF-8 log with a bad byte past
// them goes on replacing it, saying where.

#include "testenv.h"

#include <QEventLoop>

#include <zlib.h>

#include "logdata/logdocument.h"
#include "logdata/rows/filerows.h"

using namespace rillview;

namespace {

// Opens the log and returns the outcome its callback delivers, running a local event loop until
// then. The callback captures locals by reference, so this must not return before it has run.
OpenOutcome OpenAndWait(LogDocument& document, const QString& path, bool detect) {
    OpenOutcome seen;
    bool ended = false;
    QEventLoop loop;
    document.Open(
        path, {},
        [&](const OpenOutcome& outcome) {
            seen = outcome;
            ended = true;
            loop.quit();
        },
        detect);
    // The callback may already have run inside Open. Its quit would then have hit a loop not yet
    // running, and exec would wait forever.
    if (!ended)
        loop.exec();
    return seen;
}

// Compresses the text in one deflate call, which works only if the output buffer holds the whole
// result. compressBound gives the worst case for a zlib stream, and the 64 spare bytes leave room
// for the longer gzip header and trailer.
QByteArray Gzip(const QByteArray& text) {
    QByteArray out(int(compressBound(uLong(text.size()))) + 64, '\0');
    z_stream stream{};
    // 31 is a window of 15 bits plus 16, which makes zlib write a gzip wrapper instead of its own.
    deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

class TestDetectOpen : public QObject {
    Q_OBJECT

    testenv::ScratchFiles dir_;

private slots:
    void openTakesTheDetectedMode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<QString>("firstRow");
        const QString koeln = QStringLiteral("K\u00f6ln 1");
        const QByteArray utf8 = koeln.toUtf8() + "\nzwei\n";
        QByteArray utf16;
        // Low byte first: U+00F6 becomes F6 00, and each ASCII character is followed by a zero
        // byte.
        for (const QChar c : koeln + "\nzwei\n")
            utf16 += char(c.unicode() & 0xff), utf16 += char(c.unicode() >> 8);
        QTest::newRow("UTF-8") << utf8 << false << int(TextEncoding::Utf8) << false << koeln;
        QTest::newRow("UTF-8, gzip")
            << Gzip(utf8) << false << int(TextEncoding::Utf8) << false << koeln;
        QTest::newRow("UTF-16 LE, mark")
            << "\xff\xfe" + utf16 << false << int(TextEncoding::Unicode) << false << koeln;
        QTest::newRow("UTF-16 LE, no mark")
            << utf16 << false << int(TextEncoding::Unicode) << false << koeln;
        QTest::newRow("Windows-1252") << QByteArray("caf\xe9\n") << true << int(TextEncoding::Ansi)
                                      << false << QStringLiteral("caf\u00e9");
        // The repeated text is 13 bytes, so 260,000 valid bytes come first and the bad F6 sits at
        // offset 260,001.
        QTest::newRow("UTF-8, a bad byte past the sample")
            << utf8.repeated(20000) + "K\xf6ln\n"
            << false << int(TextEncoding::Utf8) << true << koeln;
    }
    void openTakesTheDetectedMode() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        QFETCH(bool, replacing);
        QFETCH(QString, firstRow);
        LogDocument document;
        const QString path = dir_.Write(bytes);
        const OpenOutcome outcome = OpenAndWait(document, path, true);
        QCOMPARE(outcome.result, OpenOutcome::Result::Loaded);
        QVERIFY(outcome.detected);
        QCOMPARE(document.Mode().raw, raw);
        // In raw mode the encoding is not compared, so the value in the Windows-1252 row is only a
        // filler.
        if (!raw)
            QCOMPARE(int(document.Mode().encoding), encoding);
        QCOMPARE(document.Mode().invalidUtf8 == InvalidUtf8::Replace, replacing);
        QCOMPARE(outcome.firstReplaced.value() >= 0, replacing);
        QCOMPARE(document.FileLines().RowAt(0).text, firstRow);
        // The bar says what was chosen and offers raw mode; after raw mode it has its own say.
        QCOMPARE(outcome.advice.cause == HintCause::Detected, !raw);
        if (replacing) {
            // Valid UTF-8 writes the umlaut as C3 B6, so the first F6 in the bytes is the bad one.
            QCOMPARE(outcome.firstReplaced, ByteOffset(bytes.indexOf('\xf6')));
            // The last line, index 40,000, is far from the rows read at the start, so it is
            // refilled before its text is compared.
            const qint64 last = document.LineCount() - 1;
            document.FileLines().Refill(last, last);
            QCOMPARE(document.FileLines().RowAt(last).text, QStringLiteral("K\uFFFDln"));
        }
        // Without detection the mode is the document's own, as before.
        LogDocument plain;
        QVERIFY(!OpenAndWait(plain, path, false).detected);
        QVERIFY(plain.Mode().raw);
    }
};

RILLVIEW_TEST_MAIN(TestDetectOpen)
#include "test_detectopen.moc"
