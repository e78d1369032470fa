// ANSI colour escapes: the shown text without them, the styled runs they leave, the map from
// the line's positions to the shown ones, and colours that read on light and dark backgrounds.

#include "analysis/ansi.h"
#include "analysis/colour.h"
#include "testenv.h"

using namespace rillview;

namespace {

// Kept as a string of its own because \x in a literal takes in every hex digit after it: "\x1bb"
// would be one number, not an escape and a b.
const QString E = QStringLiteral("\x1b");

// Writes the runs as one string that a test row can spell out: start+length,
// foreground/background, then the attributes that are set. A default colour shows as "-", an
// indexed one as its number. So "0+5 1/-" is five characters from position 0 in colour 1 on the
// default background, and no runs give an empty string.
QString Describe(const AnsiText& parsed) {
    QStringList runs;
    for (const AnsiRun& run : parsed.runs()) {
        QString style;
        const auto colour = [](const AnsiColour& c) {
            switch (c.kind) {
            case AnsiColour::Kind::Default:
                return QStringLiteral("-");
            case AnsiColour::Kind::Indexed:
                return QString::number(c.index);
            case AnsiColour::Kind::Direct:
                return ColourName(c.rgb);
            }
            return QString();
        };
        style = colour(run.style.foreground) + '/' + colour(run.style.background);
        if (run.style.bold)
            style += " bold";
        if (run.style.underline)
            style += " underline";
        if (run.style.inverse)
            style += " inverse";
        runs << QStringLiteral("%1+%2 %3").arg(run.start).arg(run.length).arg(style);
    }
    return runs.join("; ");
}

} // namespace

class TestAnsi : public QObject {
    Q_OBJECT

private slots:
    void escapesBecomeRuns_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shown");
        // In the form Describe writes; positions count in the shown text, and text in the default
        // style has no run.
        QTest::addColumn<QString>("runs");
        QTest::newRow("no escapes") << "plain"
                                    << "plain"
                                    << "";
        QTest::newRow("red word") << E + "[31mERROR" + E + "[0m rest"
                                  << "ERROR rest"
                                  << "0+5 1/-";
        QTest::newRow("reset by empty m") << E + "[1;32mok" + E + "[m."
                                          << "ok."
                                          << "0+2 2/- bold";
        // 91 is the bright form of colour 1 and so index 9. 39 resets the foreground alone, so c
        // keeps background 4 in a run of its own; after 49 nothing is left to style and d has
        // none.
        QTest::newRow("bright and background") << "a" + E + "[91;44mb" + E + "[39mc" + E + "[49md"
                                               << "abcd"
                                               << "1+1 9/4; 2+1 -/4";
        QTest::newRow("256 colours") << E + "[38;5;208mx" + E + "[48;5;236my"
                                     << "xy"
                                     << "0+1 208/-; 1+1 208/236";
        QTest::newRow("direct colour") << E + "[38;2;10;20;30mx"
                                       << "x"
                                       << "0+1 #0a141e/-";
        // With colons a colour space field may stand before the three values: 38:2::10:20:30 has
        // it empty, 48:2:1:2:3 has none, and both must still read red, green and blue from the
        // right places.
        QTest::newRow("direct colour, colons") << E + "[38:2::10:20:30mx" + E + "[48:2:1:2:3my"
                                               << "xy"
                                               << "0+1 #0a141e/-; 1+1 #0a141e/#010203";
        QTest::newRow("underline, inverse, off again") << E + "[4;7mu" + E + "[24;27mv"
                                                       << "uv"
                                                       << "0+1 -/- underline inverse";
        QTest::newRow("same style twice is one run") << E + "[31ma" + E + "[31mb"
                                                     << "ab"
                                                     << "0+2 1/-";
        // Sequences that carry no colour are taken out as well.
        QTest::newRow("erase line, cursor, charset")
            << E + "[1m" + E + "[Kbold" + E + "(B" + E + "[m" + E + "[2;5H"
            << "bold"
            << "0+4 -/- bold";
        // The first sequence ends in BEL and the second in ESC and a backslash, so both endings
        // must be known.
        QTest::newRow("hyperlink") << E + "]8;;http://x" + "\a" + "link" + E + "]8;;" + E + "\\"
                                   << "link"
                                   << "";
        // Without the > the 4 would turn on underline, so a run here would mean the marker was
        // passed over.
        QTest::newRow("private marker is no colour") << E + "[>4;2mkeys"
                                                     << "keys"
                                                     << "";
        // What does not end in the line stays as text.
        QTest::newRow("lone escape") << "a" + E + "b"
                                     << "a" + E + "b"
                                     << "";
        QTest::newRow("cut sequence") << "a" + E + "[31"
                                      << "a" + E + "[31"
                                      << "";
        QTest::newRow("escape at the end") << "a" + E << "a" + E << "";
    }
    void escapesBecomeRuns() {
        QFETCH(QString, line);
        QFETCH(QString, shown);
        QFETCH(QString, runs);
        const AnsiText parsed(line);
        QCOMPARE(parsed.text(), shown);
        QCOMPARE(Describe(parsed), runs);
    }

    // A match found in the line (which the search reads with its escapes) falls on the same
    // characters of the shown text.
    void linePositionsMapToShownOnes() {
        // Shown as "at ERROR: disk full". ERROR starts at 8 in the line, after three characters
        // and a five-character sequence, and at 3 in the shown text; disk goes from 19 to 10.
        const QString line = "at " + E + "[31mERROR" + E + "[0m: disk " + E + "[1mfull" + E + "[0m";
        const AnsiText parsed(line);
        for (const QString& word : {QStringLiteral("ERROR"), QStringLiteral("disk"),
                                    QStringLiteral("full"), QStringLiteral("at")}) {
            const qsizetype at = line.indexOf(word);
            const qsizetype shown = parsed.ShownPosition(at);
            QCOMPARE(parsed.text().mid(shown, word.size()), word);
            // The end of a match is mapped too. For ERROR it is 13, where the reset sequence
            // starts, and must give 8 so that the length stays 5.
            QCOMPARE(parsed.ShownPosition(at + word.size()) - shown, word.size());
        }
        // Inside a sequence: where the sequence was.
        QCOMPARE(parsed.ShownPosition(line.indexOf(E) + 2), qsizetype(3));
        QCOMPARE(parsed.ShownPosition(line.size()), parsed.text().size());
    }

    // Each base colour reads on the background it is tuned for: white text on a dark list,
    // black on a light one, at a contrast of at least 3.
    void baseColoursReadOnTheirBackground() {
        const Rgb light{255, 255, 255}, dark{30, 30, 30};
        for (int index = 0; index < 16; ++index) {
            const AnsiColour colour{AnsiColour::Kind::Indexed, index, {}};
            QVERIFY2(ContrastRatio(AnsiRgb(colour, false), light) >= 3.0,
                     qPrintable(QString::number(index)));
            QVERIFY2(ContrastRatio(AnsiRgb(colour, true), dark) >= 3.0,
                     qPrintable(QString::number(index)));
        }
        // These two come out at their plain palette values: 196 is 16 + 5 * 36, full red in the
        // colour cube, and 232 is the first grey, which stays 8, 8, 8 although it hardly shows on
        // dark.
        QCOMPARE(AnsiRgb({AnsiColour::Kind::Indexed, 196, {}}, false), (Rgb{255, 0, 0}));
        QCOMPARE(AnsiRgb({AnsiColour::Kind::Indexed, 232, {}}, true), (Rgb{8, 8, 8}));
    }

    void readableOnMovesOnlyWhatDoesNotRead() {
        const Rgb white{255, 255, 255}, black{0, 0, 0}, navy{0, 0, 128}, yellow{255, 255, 0};
        QCOMPARE(ReadableOn(navy, white), navy); // reads already
        const Rgb onDark = ReadableOn(navy, Rgb{20, 20, 20});
        QVERIFY(ContrastRatio(onDark, Rgb{20, 20, 20}) >= 4.5);
        QVERIFY(onDark.blue > onDark.red); // still blue
        // Navy had to get lighter on dark; yellow has a contrast of about 1.07 on white and has to
        // get darker.
        QVERIFY(ContrastRatio(ReadableOn(yellow, white), white) >= 4.5);
        // 21 is the highest ratio there is, (1 + 0.05) / (0 + 0.05), and on black only white
        // reaches it.
        QCOMPARE(ReadableOn(black, black, 21.0), white); // as far as it can go
        // The text in between is #01abff: without the zero before the 1 it would have five digits
        // and not parse, as with #abcde below.
        QCOMPARE(ParseColour(ColourName(Rgb{1, 171, 255})), (Rgb{1, 171, 255}));
        QCOMPARE(ParseColour(QStringLiteral("#ABCDEF")), (Rgb{0xAB, 0xCD, 0xEF}));
        QVERIFY(!ParseColour(QStringLiteral("#abcde")));
        QVERIFY(!ParseColour(QStringLiteral("red")));
    }
};

RILLVIEW_TEST_MAIN(TestAnsi)
#include "test_ansi.moc"
