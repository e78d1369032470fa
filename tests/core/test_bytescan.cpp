/*
 * Fills a buffer with random bytes from the alphabet of the data row, then runs the scanning
 * functions and their versions in namespace portable over the same slices of it. The portable
 * result is the reference, so no expected values are written down. Without AVX2 the comparison is
 * skipped.
 */
#include "testenv.h"

#include <QRandomGenerator>

#include "logdata/simd/bytescan.h"
#include "logdata/simd/cpufeatures.h"

using namespace rillview;

// The vector byte loops give the answers of their portable twins at every length and alignment,
// on bytes that put line ends and multi-byte characters across the vector edges.
class TestByteScan : public QObject {
    Q_OBJECT

private slots:
    void vectorLoopsMatchTheirTwins_data() {
        QTest::addColumn<QByteArray>("alphabet");
        // Repeated characters act as weights: three of the nine are \r and three \n, so breaks of
        // both kinds often fall side by side.
        QTest::newRow("line ends") << QByteArray("ab\r\n\n\r\r\nx");
        QTest::newRow("mostly text") << QByteArray("abcdefghijklmnopqrstuvwxyz0123456789 \n");
        // Bytes are drawn one at a time, not as whole characters, so the buffer holds broken
        // sequences too, and the counts must agree on those.
        QTest::newRow("UTF-8 and high bytes")
            << QByteArray("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n\r");
        QTest::newRow("every byte") << QByteArray();
    }
    void vectorLoopsMatchTheirTwins() {
        QFETCH(QByteArray, alphabet);
        if (!CpuHasAvx2())
            QSKIP("no vector loops on this processor");
        QRandomGenerator random(42);
        // The spare 64 bytes make room for the offsets: the furthest slice ends at 28 + 4096 =
        // 4124, inside the 4160.
        QByteArray bytes(4096 + 64, '\0');
        for (char& byte : bytes)
            byte = alphabet.isEmpty() ? char(random.bounded(256))
                                      : alphabet[random.bounded(int(alphabet.size()))];
        for (int offset = 0; offset < 33; offset += 7) {
            for (const int size : {0, 1, 31, 32, 33, 63, 64, 127, 128, 129, 255, 1000, 4096}) {
                const char* data = bytes.constData() + offset;
                const auto unsignedData = reinterpret_cast<const unsigned char*>(data);
                const QByteArray where =
                    QByteArray::number(offset) + "+" + QByteArray::number(size);
                QVERIFY2(CountByte(data, size, '\n') == portable::CountByte(data, size, '\n'),
                         where);
                QVERIFY2(FindLineBreak(data, size) == portable::FindLineBreak(data, size), where);
                QVERIFY2(CountLineBreaks(data, size) == portable::CountLineBreaks(data, size),
                         where);
                QVERIFY2(Utf8UnitCount(data, size) == portable::Utf8UnitCount(data, size), where);
                QVERIFY2(AsciiPrefix(unsignedData, size) ==
                             portable::AsciiPrefix(unsignedData, size),
                         where);
                // \xA9 is negative where char is signed, so the last set also checks that high
                // bytes are matched alike.
                for (const ByteSet& set : {ByteSet{' ', '"', '[', ']', '\r'}, ByteSet{'\n'},
                                           ByteSet{'\xA9', 'z', '9'}}) {
                    QVERIFY2(FindAnyOf(data, size, set) == portable::FindAnyOf(data, size, set),
                             where);
                    QVERIFY2(ByteSetMask(data, size, set) == portable::ByteSetMask(data, size, set),
                             where);
                }
            }
        }
    }
};

RILLVIEW_TEST_MAIN(TestByteScan)
#include "test_bytescan.moc"
