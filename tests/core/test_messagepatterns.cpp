// Message patterns: which parts of a message are recognised as variable, how lines are grouped
// into kinds (on logs generated with their kinds known), and the whole-file job: the same table
// in every way of reading and on any number of workers, the cap on patterns, a stop.

#include <QStringDecoder>

#include <map>
#include <random>
#include <set>

#include "analysis/logs/linewalker.h"
#include "analysis/messagepatterns.h"
#include "analysis/messagetokens.h"
#include "analysis/patternrows.h"
#include "kindedlogs.h"
#include "logdata/rows/heldrows.h"
#include "logdata/simd/cpufeatures.h"
#include "logdata/sources/memorysource.h"
#include "testenv.h"

using namespace rillview;

namespace {

QString PatternOf(const QByteArray& message) {
    MessageTokenizer tokenizer;
    const std::string_view key =
        tokenizer.Tokenize(message.constData(), std::size_t(message.size()));
    return QString::fromStdString(PatternBytes(key));
}

// Messages written from a few kinds, each kind's lines told by `kind`.
struct Kinded {
    std::vector<kindedlogs::Line> lines;
    void Add(int kind, const std::string& message) {
        lines.push_back(kindedlogs::Line{message, 0, kind});
    }
};

// What the job must give for a log: the rows and every line's row, as the lines fed one by one.
struct Grouped {
    QStringList rows; // "count|pattern|example"
    std::vector<quint32> ids;
};
Grouped Summary(const PatternTable& table) {
    Grouped grouped;
    for (qint64 i = 0; i < table.size(); ++i)
        grouped.rows
            << QString("%1|%2|%3").arg(table[i].count).arg(table[i].pattern, table[i].example);
    for (qint64 line = 0; line < table.lines(); ++line)
        grouped.ids.push_back(table.PatternOfLine(line));
    return grouped;
}

class StopAtFirstStep : public JobControl {
protected:
    void Stepped() override { Cancel(); }
};

} // namespace

class TestMessagePatterns : public QObject {
    Q_OBJECT

private slots:
    void variablePartsAreRecognised_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("pattern");
        const auto add = [](const char* message, const char* pattern) {
            QTest::newRow(message) << QByteArray(message) << QString(pattern);
        };
        add("took 42 ms", "took <*>");
        add("value -3.25e10, then 0x1F and 1,024", "value <*>, then <*> and <*>");
        add("id 550e8400-e29b-41d4-a716-446655440000 done", "id <*> done");
        add("from 10.0.0.1 port 22", "from <*> port <*>");
        add("to 192.168.1.20:8080 and [fe80::1ff:fe23:4567:890a]:443", "to <*> and [<*>");
        add("Server listening on :: port 22.", "Server listening on <*> port <*>.");
        add("open /var/log/syslog failed", "open <*> failed");
        add("path=/tmp/x.txt size=10", "path=<*> size=<*>");
        add("GET https://example.org/a?b=1&c=2 ok", "GET <*> ok");
        add("mail from <alice@example.org> queued", "mail from <<*>> queued");
        add("C:\\Windows\\System32\\x.dll loaded", "C:<*> loaded");
        add("at 2024-03-05T10:02:03.123Z and 10:02:03,5", "at <*> and <*>");
        add("Mon Dec 5 12:00:00 2005 started", "<*> started");
        add("lifetime <1 sec", "lifetime <*>");
        add("lifetime 00:01", "lifetime <*>");
        add("items [1, 2, 3] and (4)", "items [<*>] and (<*>)");
        add("uid=0 euid=0 tty=ssh ruser=", "uid=<*> euid=<*> tty=ssh ruser=");
        add("{\"a\":1,\"b\":\"x\"}", "{\"a\":<*>,\"b\":\"x\"}");
        add("block blk_-1608999687919862906 of node-28", "block <*> of <*>");
        add("May I help, Sun?", "May I help, Sun?");
        add("state: up (sane)", "state: up (sane)");
        add("", "");
    }
    void variablePartsAreRecognised() {
        QFETCH(QByteArray, message);
        QFETCH(QString, pattern);
        QCOMPARE(PatternOf(message), pattern);
    }

    // Blobs and endless messages cost no more than their start tells.
    void longWordsAndManyTokensAreBounded() {
        QCOMPARE(PatternOf("hash " + QByteArray(500, 'q') + " end"), QString("hash <*> end"));
        QByteArray many;
        for (int i = 0; i < 3 * kMaxMessageTokens; ++i)
            many += "w" + QByteArray(1, char('a' + i % 26)) + ' ';
        const QString pattern = PatternOf(many);
        QVERIFY(pattern.endsWith(" <*>"));
        QCOMPARE(pattern.count(' ') + 1, kMaxMessageTokens + 1);
    }

    // The vector classes of the bytes equal the portable ones, at every length and alignment.
    void byteMasksAgree() {
        if (!CpuHasAvx2())
            QSKIP("no AVX2 here");
        std::mt19937 random(5);
        MessageByteMasks vector, plain;
        for (int length = 0; length < 300; ++length) {
            QByteArray bytes(length + 7, '\0');
            for (char& c : bytes)
                c = char(random() % 256);
            for (int offset : {0, 3, 7}) {
                ClassifyMessageBytes(bytes.constData() + offset, std::size_t(length), vector);
                portable::ClassifyMessageBytes(bytes.constData() + offset, std::size_t(length),
                                               plain);
                const std::size_t words = std::size_t(length + 63) / 64;
                for (std::size_t w = 0; w < words; ++w) {
                    QCOMPARE(vector.blank[w], plain.blank[w]);
                    QCOMPARE(vector.join[w], plain.join[w]);
                    QCOMPARE(vector.digit[w], plain.digit[w]);
                    QCOMPARE(vector.place[w], plain.place[w]);
                    QCOMPARE(vector.letter[w], plain.letter[w]);
                }
            }
        }
    }

    // The fingerprint that spares the tokenizer: the fast form equals the plain one on bytes rich
    // in digits and hex letters, and messages with equal fingerprints have equal keys.
    void fingerprintsAgreeAndKeepKeys() {
        std::mt19937 random(8);
        const std::string alphabet = "0123456789abcdefxX:-. =gz/";
        std::map<quint64, std::string> keyOf;
        MessageTokenizer tokenizer;
        for (int n = 0; n < 20000; ++n) {
            std::string text(random() % 200, ' ');
            for (char& c : text)
                c = alphabet[random() % alphabet.size()];
            const quint64 fast = DigitRunFingerprint(text.data(), text.size(), 99);
            QCOMPARE(fast, portable::DigitRunFingerprint(text.data(), text.size(), 99));
            const std::string key(tokenizer.Tokenize(text.data(), text.size()));
            const auto [at, added] = keyOf.try_emplace(fast, key);
            QCOMPARE(at->second, key);
        }
        QVERIFY(keyOf.size() < 20000); // lines did share fingerprints
        // Distinct messages have distinct fingerprints: a cache trusts them unchecked.
        std::set<quint64> seen;
        std::string word = "aaaaaa";
        for (int n = 0; n < 300000; ++n) {
            for (std::size_t i = word.size(); i-- > 0;) {
                if (++word[i] <= 'z')
                    break;
                word[i] = 'a';
            }
            const std::string text = word + " happened at 12:00";
            QVERIFY(seen.insert(DigitRunFingerprint(text.data(), text.size(), 7)).second);
        }
    }

    // The hard cases, each written so that exactly one grouping is right.
    void kindsAreKeptAndVariablesFound_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("kinds that differ only in one constant word") << 0;
        QTest::newRow("kinds whose variable parts hold the same values") << 1;
        QTest::newRow("a word that varies in lines otherwise equal") << 2;
        QTest::newRow("values that run on after a name, and units after numbers") << 3;
    }
    void kindsAreKeptAndVariablesFound() {
        QFETCH(int, which);
        std::mt19937 random(11);
        const auto pick = [&](const std::vector<std::string>& from) {
            return from[random() % from.size()];
        };
        const std::vector<std::string> users = {"root", "alice", "bob"};
        const std::vector<std::string> many = {"kalo",  "mira",  "tenvo", "sadre",  "boni",
                                               "fulge", "antor", "lepy",  "quazen", "marcy"};
        Kinded log;
        for (int i = 0; i < 600; ++i) {
            const std::string n = std::to_string(random() % 100000);
            const int k = int(random() % 4);
            switch (which) {
            case 0: // opened/closed, Up/Down, and one message with four lifecycle words
                if (k == 0)
                    log.Add(0, "Connection " + n + " opened by " + pick(users));
                else if (k == 1)
                    log.Add(1, "Connection " + n + " closed by " + pick(users));
                else if (k == 2)
                    log.Add(i % 2 ? 2 : 3, "eth" + n + ": Link is " + (i % 2 ? "Up" : "Down"));
                else
                    log.Add(4 + i % 4, "[instance: " + n + "] VM " +
                                           std::vector<std::string>{"Started", "Paused", "Resumed",
                                                                    "Stopped"}[std::size_t(i % 4)] +
                                           " (Lifecycle Event)");
                break;
            case 1: // the same users and addresses in two kinds
                if (k < 2)
                    log.Add(0, "Accepted password for " + pick(users) + " from 10.0.0." + n +
                                   " port 22");
                else
                    log.Add(1, "Failed password for " + pick(users) + " from 10.0.0." + n +
                                   " port 22");
                break;
            case 2: // a name without digits among many, after a word that names nothing
                if (k < 3)
                    log.Add(0, "Deleted queue " + n + " of " + pick(many) + " today");
                else
                    log.Add(1, "Created queue " + n + " of " + pick(many) + " today");
                break;
            default: // a free-text reason, a unit after a number
                if (k < 2)
                    log.Add(0, "Payment " + n + " declined: " +
                                   pick({"insufficient funds", "card expired", "do not honor"}));
                else
                    log.Add(1, "Upload of " + n + " " + pick({"KB", "MB", "GB"}) + " done in " + n +
                                   (k == 2 ? " ms" : " sec"));
                break;
            }
        }
        const PatternTable table = kindedlogs::GroupLines(log.lines, true);
        QCOMPARE(kindedlogs::AccuracyOf(table, log.lines), 1.0);
    }

    // Every style of the generator: its kinds found, with no per-log setting, both from the
    // message part each line was written with and from the part the log's detected format
    // finds. The floors are what the grouping reached when this test was written; a change that
    // lowers them is a fault to look at, not a figure to move.
    void generatedStylesAreGroupedByKind() {
        double given = 0, detected = 0;
        int styles = 0;
        for (const kindedlogs::Style& style : kindedlogs::Styles()) {
            const std::vector<kindedlogs::Line> lines = kindedlogs::Generate(style, 2000, 42);
            const double a = kindedlogs::AccuracyOf(kindedlogs::GroupLines(lines, false), lines);
            const double b = kindedlogs::AccuracyOf(kindedlogs::GroupDetected(lines), lines);
            qInfo("%s: %.4f given, %.4f detected", style.name.c_str(), a, b);
            QVERIFY2(a >= 0.70 && b >= 0.70, style.name.c_str());
            given += a;
            detected += b;
            ++styles;
        }
        QVERIFY(given / styles >= 0.98);
        QVERIFY(detected / styles >= 0.98);
    }

    // With the log's format, each line's message part is grouped: the header's time, level,
    // source and process id are no part of a pattern; every worker gives what the lines parsed
    // one by one give.
    void messagePartsByTheLogsFormat() {
        const std::vector<kindedlogs::Line> lines =
            kindedlogs::Generate(kindedlogs::Styles()[2], 20000, 5);
        QByteArray bytes;
        for (const kindedlogs::Line& line : lines)
            bytes += QByteArray::fromStdString(line.text) + '\n';
        const auto log = std::make_shared<MemoryLog>("ssh.log", bytes);
        const SharedOpener opener = MemoryLog::Opener(log);
        PatternRequest request;
        request.rowCount = qint64(lines.size());
        request.format = std::make_shared<const LogFormat>(
            DetectLogFormat(SampleLines(*opener->Open(), request.mode, true)));
        QVERIFY(request.format->HasTimes());
        request.workers = 1;
        const Grouped one = Summary(FindMessagePatterns(*opener, request));
        request.workers = 3;
        const Grouped three = Summary(FindMessagePatterns(*opener, request));
        QCOMPARE(three.rows, one.rows);
        QVERIFY(three.ids == one.ids);
        const PatternTable table = FindMessagePatterns(*opener, request);
        QCOMPARE(kindedlogs::AccuracyOf(table, lines), 1.0);
        for (qint64 row = 0; row < table.size(); ++row)
            QVERIFY2(!table[row].pattern.contains(" gate "), qPrintable(table[row].pattern));
    }

    // Rows a list shows (the search results) group as the same lines of a file do, each by its
    // message part; a row whose log changed stops it.
    void rowsGroupAsTheFileDoes() {
        const std::vector<kindedlogs::Line> lines =
            kindedlogs::Generate(kindedlogs::Styles()[2], 3000, 9);
        QByteArray bytes;
        QStringList texts;
        for (const kindedlogs::Line& line : lines) {
            bytes += QByteArray::fromStdString(line.text) + '\n';
            texts << QString::fromStdString(line.text);
        }
        const SharedOpener opener =
            MemoryLog::Opener(std::make_shared<MemoryLog>("ssh.log", bytes));
        PatternRequest request;
        request.rowCount = qint64(lines.size());
        request.format = SampleFormat(*opener, request.mode);
        QVERIFY(request.format && request.format->HasTimes());
        const Grouped file = Summary(FindMessagePatterns(*opener, request));
        const Grouped rows = Summary(FindRowPatterns(*HeldRows::OfTexts(texts), request.format));
        QCOMPARE(rows.rows, file.rows);
        QVERIFY(rows.ids == file.ids);

        std::vector<Row> stale{RowOfText("a line"), StaleRow(LineNumber(1))};
        QVERIFY_THROWS_EXCEPTION(StaleResultsError,
                                 FindRowPatterns(HeldRows(std::move(stale)), nullptr));
    }

    // Rows by falling count, then first line; the example is the first line of the kind; every
    // line's row holds it.
    void rowsAndLinesAgree() {
        const std::vector<kindedlogs::Line> lines =
            kindedlogs::Generate(kindedlogs::Styles()[2], 3000, 9);
        const PatternTable table = kindedlogs::GroupLines(lines, false);
        QCOMPARE(table.lines(), qint64(lines.size()));
        qint64 total = 0;
        std::set<qint64> seen;
        for (qint64 row = 0; row < table.size(); ++row) {
            const MessagePattern& pattern = table[row];
            total += pattern.count;
            if (row > 0) {
                const MessagePattern& before = table[row - 1];
                QVERIFY(before.count > pattern.count ||
                        (before.count == pattern.count && before.firstLine < pattern.firstLine));
            }
            const std::vector<qint64> of = table.LinesOf(row);
            QCOMPARE(qint64(of.size()), pattern.count);
            QCOMPARE(of.front(), pattern.firstLine);
            QCOMPARE(pattern.example, QString::fromStdString(lines[std::size_t(of.front())].text));
            for (const qint64 line : of) {
                QCOMPARE(table.PatternOfLine(line), quint32(row));
                QVERIFY(seen.insert(line).second);
            }
        }
        QCOMPARE(total, qint64(lines.size()));
    }

    // The job gives the table the lines give one by one, whatever the reading and the workers.
    void wholeLogEqualsItsLines_data() {
        QTest::addColumn<bool>("raw");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<int>("workers");
        const auto add = [](const char* name, bool raw, TextEncoding encoding, const char* end,
                            int workers) {
            QTest::newRow(name) << raw << int(encoding) << QByteArray(end) << workers;
        };
        add("raw, one worker", true, TextEncoding::Ansi, "\n", 1);
        add("raw, CR LF, three workers", true, TextEncoding::Ansi, "\r\n", 3);
        add("UTF-8, CR LF, two workers", false, TextEncoding::Utf8, "\r\n", 2);
        add("UTF-8, CR, five workers", false, TextEncoding::Utf8, "\r", 5);
        add("UTF-16 decoded first", false, TextEncoding::Unicode, "\n", 4);
    }
    void wholeLogEqualsItsLines() {
        QFETCH(bool, raw);
        QFETCH(int, encoding);
        QFETCH(QByteArray, lineEnd);
        QFETCH(int, workers);
        std::vector<kindedlogs::Line> lines = kindedlogs::GenerateMix(40, 20000, 3);
        lines[17].text += " K\xc3\xb6ln"; // a character beyond ASCII, as UTF-8
        QByteArray bytes;
        std::vector<PatternCollector> parts(1);
        for (const kindedlogs::Line& line : lines) {
            bytes += QByteArray::fromStdString(line.text) + lineEnd;
            parts[0].Add(line.text, line.text);
        }
        ValueBytes form = raw ? ValueBytes::Latin1 : ValueBytes::Utf8;
        if (TextEncoding(encoding) == TextEncoding::Unicode) {
            const QString text = QString::fromUtf8(bytes);
            bytes = QByteArray("\xff\xfe") +
                    QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        const Grouped expected = Summary(PatternTable::Finish(std::move(parts), form));
        const auto log = std::make_shared<MemoryLog>("patterns.log", bytes);
        PatternRequest request;
        request.mode = ReadMode{raw, TextEncoding(encoding)};
        request.rowCount = qint64(lines.size());
        request.workers = workers;
        const Grouped found = Summary(FindMessagePatterns(*MemoryLog::Opener(log), request));
        QCOMPARE(found.rows, expected.rows);
        QVERIFY(found.ids == expected.ids);
    }

    void emptyLogIsOneEmptyMessage() {
        const auto log = std::make_shared<MemoryLog>("empty.log", QByteArray());
        PatternRequest request;
        request.rowCount = 1;
        const PatternTable table = FindMessagePatterns(*MemoryLog::Opener(log), request);
        QCOMPARE(table.size(), qint64(1));
        QCOMPARE(table[0].count, qint64(1));
        QCOMPARE(table[0].pattern, QString());
    }

    void stopEndsTheJob() {
        const auto log = std::make_shared<MemoryLog>("stop.log", QByteArray(4 << 20, 'x'));
        StopAtFirstStep control;
        PatternRequest request;
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 FindMessagePatterns(*MemoryLog::Opener(log), request, &control));
    }

    // Keys past the budget are grouped in place: memory stays with the patterns, and the table is
    // the one a collector without a budget gives.
    void keysAreGroupedInPlacePastTheBudget() {
        std::mt19937 random(3);
        std::vector<std::string> names;
        for (int i = 0; i < 5000; ++i) {
            std::string name;
            for (int k = 0; k < 7; ++k)
                name += char('a' + random() % 26);
            names.push_back(name);
        }
        PatternCollector small(256), large(1 << 20);
        std::vector<std::string> lines;
        for (int i = 0; i < 30000; ++i) {
            const std::string& name = names[random() % names.size()];
            const std::string n = std::to_string(random() % 1000);
            switch (random() % 3) {
            case 0:
                lines.push_back("Invalid user " + name + " from 10.1.2." + n);
                break;
            case 1:
                lines.push_back("Removed file " + name + ".txt of " + n + " bytes");
                break;
            default:
                lines.push_back("Session " + n + " opened for user " + name);
                break;
            }
            small.Add(lines.back(), lines.back());
            large.Add(lines.back(), lines.back());
            QVERIFY(small.keys() <= 2 * 256 + 64);
        }
        QVERIFY(large.keys() > 5000);
        std::vector<PatternCollector> one, other;
        one.push_back(std::move(small));
        other.push_back(std::move(large));
        const Grouped bounded = Summary(PatternTable::Finish(std::move(one), ValueBytes::Latin1));
        const Grouped unbounded =
            Summary(PatternTable::Finish(std::move(other), ValueBytes::Latin1));
        QCOMPARE(bounded.rows, unbounded.rows);
        QCOMPARE(bounded.rows.size(), 3);
        QVERIFY(bounded.ids == unbounded.ids);
    }

    // Past kMaxPatterns kinds the rarest are one row, and every line is still counted.
    void rarestPatternsAreMergedPastTheCap() {
        std::vector<PatternCollector> parts(2);
        qint64 lines = 0;
        std::string word = "aaaa";
        for (qint64 kind = 0; kind < kMaxPatterns + 500; ++kind) {
            // Two words of its own that go together: a kind; the frequent ones come twice.
            for (std::size_t i = word.size(); i-- > 0;) {
                if (++word[i] <= 'z')
                    break;
                word[i] = 'a';
            }
            const std::string line =
                word + " " + std::string(word.rbegin(), word.rend()) + " happened";
            for (int copy = 0; copy < (kind < 1000 ? 2 : 1); ++copy) {
                parts[std::size_t(kind % 2)].Add(line, line);
                ++lines;
            }
        }
        const PatternTable table = PatternTable::Finish(std::move(parts), ValueBytes::Latin1);
        QCOMPARE(table.size(), kMaxPatterns);
        QCOMPARE(table.merged(), qint64(501));
        QCOMPARE(table[kMaxPatterns - 1].pattern, QString("<*>"));
        qint64 total = 0;
        for (qint64 row = 0; row < table.size(); ++row)
            total += table[row].count;
        QCOMPARE(total, lines);
        QCOMPARE(table[0].count, qint64(2));
        QCOMPARE(table[kMaxPatterns - 1].count, qint64(501));
    }
};

RILLVIEW_TEST_MAIN(TestMessagePatterns)
#include "test_messagepatterns.moc"
