// The document's results steps: Search in Results, Show Marked Lines and Back, and which of them
// a followed log's appended lines extend.

#include "testenv.h"

#include <QEventLoop>

#include "logdata/logdocument.h"
#include "logdata/sources/memorysource.h"

using namespace rillview;

namespace {

QByteArray Lines(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "line " + QByteArray::number(i) + (i % 3 ? " ok" : " key") +
                 (i % 5 ? "" : " five") + "\n";
    return bytes;
}

SearchRequest Request(const QString& text, bool exclude = false) {
    SearchRequest request;
    request.text = text;
    request.caseSensitive = true;
    request.exclude = exclude;
    return request;
}

QStringList Texts(LogDocument& document) {
    QStringList texts;
    document.Rows().ForEachRow([&](const Row& row) { texts << row.text; });
    return texts;
}

// Runs one of the document's Start... steps and waits for its end.
template <typename Start> SearchOutcome Wait(Start start) {
    SearchOutcome seen;
    bool ended = false;
    QEventLoop loop;
    start([&](const SearchOutcome& outcome, std::exception_ptr failure) {
        if (failure)
            std::rethrow_exception(failure);
        seen = outcome;
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    return seen;
}

struct Loaded {
    explicit Loaded(const QByteArray& bytes)
        : log(std::make_shared<MemoryLog>(QStringLiteral("memory.log"), bytes)) {
        document.BeginLoad(MemoryLog::Opener(log));
        document.Load();
    }
    std::shared_ptr<MemoryLog> log;
    LogDocument document;
};

void FollowToTheEnd(LogDocument& document) {
    for (int guard = 0; guard < 1000 && document.FollowStep(1 << 20).more; ++guard) {
    }
}

} // namespace

class TestDocumentResults : public QObject {
    Q_OBJECT

private slots:
    void refineShowLinesAndBack_data() {
        QTest::addColumn<bool>("exclude");
        QTest::newRow("refine") << false;
        QTest::newRow("refine, exclude") << true;
    }
    void refineShowLinesAndBack() {
        QFETCH(bool, exclude);
        Loaded loaded(Lines(300));
        LogDocument& document = loaded.document;
        document.BeginSearch();
        QCOMPARE(document.Search(Request("key")).count, qint64(100));
        const SearchResultList before = document.SearchResults();

        // A second grep over the first's output.
        QStringList expected;
        for (const QString& line : Texts(document))
            if (line.contains("five") != exclude)
                expected << line;
        const SearchOutcome refined =
            Wait([&](auto done) { document.StartRefine(Request("five", exclude), done); });
        QCOMPARE(refined.count, qint64(expected.size()));
        QCOMPARE(Texts(document), expected);

        // Refined results take no appended line; Back to the search's results does again.
        document.SetFollowing(true);
        loaded.log->Append("line 300 key five\n");
        FollowToTheEnd(document);
        QCOMPARE(Texts(document), expected);
        const SearchRequest search = Request("key");
        document.RestoreResults(before, &search);
        QCOMPARE(document.Rows().Count(), qint64(100));
        loaded.log->Append("line 301 key\n");
        FollowToTheEnd(document);
        QCOMPARE(Texts(document).last(), QString("line 301 key"));

        // Marked lines as results, in the order of the log, whatever the file holds past them.
        const SearchOutcome marked = Wait([&](auto done) {
            document.StartShowLines({LineNumber(2), LineNumber(7), LineNumber(301)}, done);
        });
        QCOMPARE(marked.count, qint64(3));
        QCOMPARE(Texts(document), QStringList({"line 2 ok", "line 7 ok", "line 301 key"}));
        QCOMPARE(document.Rows().LineNumberOf(1), LineNumber(7));
    }
};

RILLVIEW_TEST_MAIN(TestDocumentResults)
#include "test_documentresults.moc"
