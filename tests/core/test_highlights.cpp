// Highlight rules: what each rule colours in a row, how the layers stack into runs (last on
// top, text and background apart), the palette of Highlight Selection, and the rules and view
// options kept in the settings store.

#include <QDir>

#include "analysis/colourstack.h"
#include "analysis/highlightrules.h"
#include "analysis/viewersettings.h"
#include "testenv.h"

using namespace rillview;

namespace {

// ColourName writes these in hex in the expected strings: 200 is c8, 230 is e6 and 220 is dc, so
// kYellow reads #ffe600 and kGrey #dcdcdc.
const Rgb kRed{200, 0, 0}, kYellow{255, 230, 0}, kBlue{0, 0, 200}, kGrey{220, 220, 220};

HighlightRule Rule(const QString& text, std::optional<Rgb> foreground,
                   std::optional<Rgb> background, bool regex = false, bool wholeLine = false) {
    HighlightRule rule;
    rule.text = text;
    rule.regex = regex;
    rule.foreground = foreground;
    rule.background = background;
    rule.wholeLine = wholeLine;
    return rule;
}

// Turns spans into one line of text that can be compared and read in a failure message. A part
// that is not set adds nothing, so {2, 3, kRed} becomes "2+3 #c80000", and an empty list gives an
// empty string.
QString Describe(const std::vector<ColourSpan>& spans) {
    QStringList out;
    for (const ColourSpan& span : spans)
        out << QStringLiteral("%1+%2%3%4%5")
                   .arg(span.start)
                   .arg(span.length)
                   .arg(span.foreground ? " " + ColourName(*span.foreground) : QString())
                   .arg(span.background ? " on " + ColourName(*span.background) : QString())
                   .arg(span.wholeRow ? " row" : "");
    return out.join("; ");
}

// The row's own background comes first as "row on ...", apart from the runs, because StackColours
// returns it in a field of its own.
QString Describe(const StackedColours& stacked) {
    QStringList out;
    if (stacked.rowBackground)
        out << "row on " + ColourName(*stacked.rowBackground);
    for (const ColourRun& run : stacked.runs)
        out << QStringLiteral("%1+%2%3%4")
                   .arg(run.start)
                   .arg(run.length)
                   .arg(run.foreground ? " " + ColourName(*run.foreground) : QString())
                   .arg(run.background ? " on " + ColourName(*run.background) : QString());
    return out.join("; ");
}

} // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestHighlights : public QObject {
    Q_OBJECT

private slots:
    void rulesColourTheirMatches() {
        HighlightRule off = Rule("GET", kBlue, std::nullopt);
        off.enabled = false;
        HighlightRule exact = Rule("Error", kRed, std::nullopt);
        exact.caseSensitive = true;
        const HighlightRules rules({Rule("error", std::nullopt, kYellow), exact, off,
                                    Rule("\\d{3}", kBlue, std::nullopt, true),
                                    Rule("(", kRed, std::nullopt, true), Rule("", kRed, kRed),
                                    Rule("warn", std::nullopt, kGrey, false, true)});
        // Invalid rules are told by their index in the list as given, with the switched-off rule
        // counted: the unclosed "(" is at index 4. The rule with empty text after it is not
        // reported, and the next check shows that it colours nothing.
        QCOMPARE(rules.invalid(), std::vector<int>{4});
        const QString line = "GET /x 404 ERROR Error";
        // Spans come rule by rule and only then left to right, since a later layer goes on top.
        // The first rule ignores case and finds both words, at 11 and 17; the exact one finds only
        // 17; the digits at 7 come last because their rule does.
        QCOMPARE(Describe(rules.Spans(line)),
                 QStringLiteral("11+5 on #ffe600; 17+5 on #ffe600; 17+5 #c80000; 7+3 #0000c8"));
        // A whole-line rule widens its match from "WARN" to the 8 characters of the row and marks
        // the span as a row.
        QCOMPARE(Describe(rules.Spans(QStringLiteral("a WARN b"))),
                 QStringLiteral("0+8 on #dcdcdc row"));
        QVERIFY(rules.Spans(QStringLiteral("nothing here")).empty());
        QVERIFY(HighlightRules().empty());
    }

    void layersStackLastOnTop_data() {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<std::vector<ColourSpan>>("layers");
        QTest::addColumn<QString>("stacked");
        QTest::newRow("nothing") << qsizetype(5) << std::vector<ColourSpan>{} << "";
        QTest::newRow("one span") << qsizetype(10)
                                  << std::vector<ColourSpan>{{2, 3, kRed, std::nullopt, false}}
                                  << "2+3 #c80000";
        // A level colour under the whole row, a rule over part of it, a search match on top:
        // the text colour and the background each come from the last layer that sets them.
        QTest::newRow("level, rule, match")
            << qsizetype(10)
            << std::vector<ColourSpan>{{0, 10, std::nullopt, kGrey, true},
                                       {0, 6, kRed, kYellow, false},
                                       {4, 4, std::nullopt, kBlue, false}}
            << "row on #dcdcdc; 0+4 #c80000 on #ffe600; 4+2 #c80000 on #0000c8; "
               "6+2 on #0000c8; 8+2 on #dcdcdc";
        // The span would run from 2 to 12; in a row of 4 only 2+2 is left.
        QTest::newRow("spans past the end are cut")
            << qsizetype(4) << std::vector<ColourSpan>{{2, 10, kRed, std::nullopt, false}}
            << "2+2 #c80000";
        QTest::newRow("touching equal spans join")
            << qsizetype(6)
            << std::vector<ColourSpan>{{0, 2, kRed, std::nullopt, false},
                                       {2, 2, kRed, std::nullopt, false}}
            << "0+4 #c80000";
    }
    // In the three-layer case the edges 0, 4, 6, 8 and 10 cut the row into four runs. Run 4+2
    // keeps the red text of the second layer, because the third sets only a background.
    void layersStackLastOnTop() {
        QFETCH(qsizetype, length);
        QFETCH(std::vector<ColourSpan>, layers);
        QFETCH(QString, stacked);
        QCOMPARE(Describe(StackColours(length, layers)), stacked);
    }

    void selectionTakesTheNextFreeColour() {
        std::vector<HighlightRule> rules;
        const auto& palette = HighlightPalette();
        // SelectionRule gets the rules made so far, which is how it can tell the colours in use.
        // Two more rules than the palette has colours are made, so running out is gone through as
        // well, though only the first palette.size() colours are compared.
        for (std::size_t i = 0; i < palette.size() + 2; ++i)
            rules.push_back(SelectionRule(QStringLiteral("word%1").arg(i), rules));
        for (std::size_t i = 0; i < palette.size(); ++i)
            QCOMPARE(rules[i].background, std::optional(palette[i].background));
        // A colour freed by a removed rule is the next one taken.
        rules.erase(rules.begin() + 2);
        // The list still holds one rule more than the palette has colours, so a free colour must
        // be found by looking at the rules, not by their number.
        QCOMPARE(NextHighlightColour(rules).background, palette[2].background);
        for (const PaletteColour& colour : palette)
            QVERIFY(ContrastRatio(colour.foreground, colour.background) >= 7.0);
        QCOMPARE(rules.front().text, QStringLiteral("word0"));
        QVERIFY(!rules.front().caseSensitive && !rules.front().regex);
    }

    // Kept under a key of their own, in order, every field; an unreadable value is left out.
    void rulesAndViewOptionsAreKept() {
        // These two checks need a store that nothing has been saved to yet, so they come before
        // the first save.
        QCOMPARE(LoadHighlightRules().size(), std::size_t(0));
        QCOMPARE(LoadViewOptions(), ViewOptions{});
        HighlightRule pattern = Rule("^\\S+ (4|5)\\d\\d", std::nullopt, kYellow, true, true);
        pattern.caseSensitive = true;
        pattern.enabled = false;
        // Quotes, an equals sign, a semicolon, a hash and a letter outside ASCII could be mangled
        // on the way through an ini file.
        const std::vector<HighlightRule> rules = {Rule("M\u00fcller \"quoted\" = ; #", kRed, kGrey),
                                                  pattern};
        SaveHighlightRules(rules);
        QCOMPARE(LoadHighlightRules(), rules);
        const RegistryKey key =
            RegistryKey::Open(ViewerKeyPath(), false).SubKey(QStringLiteral("HighlightRules"));
        QVERIFY(QFile::exists(key.folder() + "/values.ini"));
        // Overwrites the first saved rule only; the second must still load, so one bad value does
        // not end the reading.
        key.WriteString("Rule1", "{not json");
        QCOMPARE(LoadHighlightRules(), std::vector<HighlightRule>{pattern});
        // Saving an empty list has to remove the entries kept before, or the old pattern would
        // load again.
        SaveHighlightRules({});
        QCOMPARE(LoadHighlightRules().size(), std::size_t(0));

        const ViewOptions options{true, 3, true, true, true};
        SaveViewOptions(options);
        QCOMPARE(LoadViewOptions(), options);
        // Written past SaveViewOptions, so it is the loading that has to bring 500 back to 16.
        RegistryKey::Open(ViewerKeyPath(), false).SubKey("View").WriteInteger("Zoom", 500);
        QCOMPARE(LoadViewOptions().zoom, 16);
    }
};

RILLVIEW_TEST_MAIN(TestHighlights)
#include "test_highlights.moc"
