/*
 * Checks the recent files list through the settings store: one test fixes order, limit, duplicates
 * and removal, the other passes awkward names through it and compares bytes. Both clear their own
 * key first, since entries outlive the object that added them.
 */
#include "testenv.h"

#include "identity/recentfiles.h"
#include "platform/filename.h"

using namespace rillview;

// The recent files: newest first, each once, at most ten, kept in the settings store across
// runs, a name that is not UTF-8 kept as its bytes.
class TestRecentFiles : public QObject {
    Q_OBJECT

private slots:
    void keepsTheLastTenNewestFirst() {
        RecentFiles recent(QStringLiteral("SOFTWARE\\Test\\RecentFiles"));
        recent.Clear();
        QVERIFY(recent.List().isEmpty());
        for (int i = 1; i <= 12; ++i)
            recent.Add(QStringLiteral("/logs/%1.log").arg(i));
        // Adding 1 to 12 leaves 12 down to 3; adding 5 again moves it to the front, giving 5, 12,
        // 11 and so on, still ten entries.
        recent.Add(QStringLiteral("/logs/5.log"));
        // A second object on the same key shows that the list was stored, not just held by
        // `recent`.
        const QStringList listed =
            RecentFiles(QStringLiteral("SOFTWARE\\Test\\RecentFiles")).List();
        QCOMPARE(listed.size(), RecentFiles::kMax);
        QCOMPARE(listed.first(), QString("/logs/5.log"));
        QCOMPARE(listed[1], QString("/logs/12.log"));
        QCOMPARE(listed.count("/logs/5.log"), 1);
        QVERIFY(!listed.contains("/logs/2.log"));
        recent.Remove(QStringLiteral("/logs/12.log"));
        QCOMPARE(recent.List()[1], QString("/logs/11.log"));
        recent.Clear();
        QVERIFY(recent.List().isEmpty());
    }

    void namesKeepTheirBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("spaces and commas") << QByteArray("/my logs/a, b = c.log");
        // The bytes 0xFF and 0xFE never occur in valid UTF-8.
        QTest::newRow("not UTF-8") << QByteArray("/logs/bad\xff\xfe.log");
        QTest::newRow("percent and newline") << QByteArray("/logs/100%\nsure.log");
    }
    void namesKeepTheirBytes() {
        QFETCH(QByteArray, bytes);
        const QString name = FileNameFromNative(bytes);
        RecentFiles recent(QStringLiteral("SOFTWARE\\Test\\Names"));
        recent.Clear();
        recent.Add(QStringLiteral("/logs/plain.log"));
        // Added last, so `listed.first()` must be this name.
        recent.Add(name);
        const QStringList listed = recent.List();
        QCOMPARE(listed.size(), 2);
        QCOMPARE(NativeFileName(listed.first()), bytes);
    }
};

RILLVIEW_TEST_MAIN(TestRecentFiles)
#include "test_recentfiles.moc"
