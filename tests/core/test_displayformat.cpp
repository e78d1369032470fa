/*
 * Checks the text made from counts, seconds and line totals against exact strings. The formatters
 * take no locale argument and follow QLocale's default, so the table-driven test sets that default
 * before calling them and cleanup puts US English back after each row.
 */
#include "testenv.h"

#include <QLocale>

#include "logdata/displayformat.h"

using namespace rillview;

// Counts and times in the user's locale, as the status bar, the Analyze window and the value
// list show them.
class TestDisplayFormat : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void formatsInTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("countText");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("secondsText");
        // Seconds get three decimals and the locale's decimal mark, but no grouping, unlike
        // counts.
        QTest::newRow("English") << "en_US" << qint64(1234567) << "1,234,567" << 1234.5
                                 << "1234.500";
        QTest::newRow("German") << "de_DE" << qint64(1234567) << "1.234.567" << 0.25 << "0,250";
        QTest::newRow("negative, small") << "en_US" << qint64(-12) << "-12" << 0.0004 << "0.000";
        // Rounding carries over: 59.9996 becomes 60.000, while 0.0004 above drops to 0.000.
        QTest::newRow("beyond 32 bits")
            << "en_US" << qint64(12345678901) << "12,345,678,901" << 59.9996 << "60.000";
    }
    void formatsInTheLocale() {
        QFETCH(QString, locale);
        QFETCH(qint64, count);
        QFETCH(QString, countText);
        QFETCH(double, seconds);
        QFETCH(QString, secondsText);
        QLocale::setDefault(QLocale(locale));
        QCOMPARE(FormatCount(count), countText);
        QCOMPARE(FormatSeconds(seconds), secondsText);
    }

    // The note appears only once the count exceeds kMaxListRows; a count equal to it is still
    // shown plain.
    void lineCountNotesTheListsCap() {
        QCOMPARE(LineCountStatus(1), QString("Lines: 1"));
        QCOMPARE(LineCountStatus(kMaxListRows), QString("Lines: 100,000,000"));
        QCOMPARE(LineCountStatus(kMaxListRows + 1),
                 QString("Lines: 100,000,001 (100,000,000 shown)"));
    }
};

RILLVIEW_TEST_MAIN(TestDisplayFormat)
#include "test_displayformat.moc"
