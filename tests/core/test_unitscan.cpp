/*
 * Feeds the same pseudo-random units to the scanning loops and to their counterparts in the
 * portable namespace, and stops at the first difference in a result. The buffer is filled once per
 * alphabet row, then windows of it at several offsets and lengths go through the find, count,
 * widen and tag loops in turn. The tag scan hands back its results in batches, so allTagStarts
 * drains it before the two sides are compared.
 */
#include "testenv.h"

#include <QRandomGenerator>

#include <vector>

#include "platform/evtx/unitscan.h"

using namespace rillview::evtx;

namespace {

// Every '<' before the first NUL and where the scan stopped, taken `capacity` at a time.
template <typename Find>
std::pair<std::vector<const char16_t*>, const char16_t*>
allTagStarts(Find find, const char16_t* p, const char16_t* end, std::size_t capacity) {
    std::vector<const char16_t*> starts;
    std::vector<const char16_t*> found(capacity);
    // find moves p forward by reference, so after a batch that fills the buffer the scan resumes
    // where it stopped. A find that returned without moving p would spin here.
    while (p != end && *p != u'\0') {
        const std::size_t count = find(p, end, found.data(), capacity);
        starts.insert(starts.end(), found.begin(), found.begin() + std::ptrdiff_t(count));
    }
    return {starts, p};
}

} // namespace

// The UTF-16 loops of event rendering give the answers of their portable twins at every length
// and alignment, on units that put markup, NULs, surrogates and high bytes across vector edges.
class TestUnitScan : public QObject {
    Q_OBJECT

private slots:
    void vectorLoopsMatchTheirTwins_data() {
        QTest::addColumn<QString>("alphabet");
        QTest::newRow("markup") << QStringLiteral("ab<&>\"\n\rxyz <");
        // The explicit length keeps the embedded NUL and also takes in the literal's terminator,
        // so NUL makes up 2 of the 11 units drawn from. 0xD7FF and 0xE000 lie just outside the
        // surrogate range.
        QTest::newRow("NULs and surrogates")
            << QString::fromUtf16(u"a<\0\xD800\xDBFF\xDC00\xDFFF\xD7FF\xE000z", 11);
        QTest::newRow("mostly text") << QStringLiteral("abcdefghijklmnopqrstuvwxyz <");
        QTest::newRow("every unit") << QString();
    }
    void vectorLoopsMatchTheirTwins() {
        QFETCH(QString, alphabet);
        QRandomGenerator random(42);
        // The furthest window, offset 30 with 4096 units, ends at 4126, inside the 4160 allocated.
        std::vector<char16_t> units(4096 + 64);
        for (char16_t& unit : units)
            unit = alphabet.isEmpty() ? char16_t(random.bounded(65536))
                                      : alphabet[random.bounded(int(alphabet.size()))].unicode();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(units.data());
        std::vector<char16_t> wide(8192 + 64), portableWide(8192 + 64);
        for (int offset = 0; offset < 33; offset += 5) {
            for (const int size : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1000, 4096}) {
                const char16_t* p = units.data() + offset;
                const char16_t* end = p + size;
                const QByteArray where =
                    QByteArray::number(offset) + "+" + QByteArray::number(size);
                QVERIFY2(FindAnyUnit(p, end, u'&', u'<', u'>') ==
                             portable::FindAnyUnit(p, end, u'&', u'<', u'>'),
                         where);
                // Passing the same unit three times turns the portable three-unit search into a
                // single-unit one.
                QVERIFY2(FindUnit(p, end, u'<') == portable::FindAnyUnit(p, end, u'<', u'<', u'<'),
                         where);
                for (const bool stopAtNul : {false, true}) {
                    QVERIFY2(PlainUnitCount(bytes + 2 * offset, std::size_t(size), stopAtNul) ==
                                 portable::PlainUnitCount(bytes + 2 * offset, std::size_t(size),
                                                          stopAtNul),
                             where);
                }
                // As bytes: the units' low and high halves, some of them ASCII.
                const std::size_t widened =
                    WidenAscii(bytes + offset, 2 * std::size_t(size), wide.data());
                // The offset counts bytes in this call, not units, so an odd one such as 5 starts
                // on the second byte of a unit.
                QVERIFY2(widened == portable::WidenAscii(bytes + offset, 2 * std::size_t(size),
                                                         portableWide.data()),
                         where);
                QVERIFY2(std::equal(wide.begin(), wide.begin() + std::ptrdiff_t(widened),
                                    portableWide.begin()),
                         where);
                // A markup window of 4096 units holds about 630 tag starts (2 in 13), so both
                // capacities need several batches there, while short windows fit in one.
                for (const std::size_t capacity : {64, 300}) {
                    using Scan = std::size_t (*)(const char16_t*&, const char16_t*,
                                                 const char16_t**, std::size_t);
                    const auto vector = allTagStarts(Scan(&FindTagStarts), p, end, capacity);
                    const auto twin =
                        allTagStarts(Scan(&portable::FindTagStarts), p, end, capacity);
                    QVERIFY2(vector == twin, where);
                }
            }
        }
    }
};

RILLVIEW_TEST_MAIN(TestUnitScan)
#include "test_unitscan.moc"
