/*
 * Checks the posting of web forms in two ways: tables of inputs and results for the text helpers,
 * and real requests made with PostForm to a test service. One service object lives for the whole
 * run, and its list of requests is emptied before each test. A network test first tells the
 * service how to answer, then posts, then looks at the returned text or the NetworkError, and last
 * at the requests the service recorded. Caught errors also go to MayFallBackToPlainHttp, which
 * decides whether an attempt over TLS may be repeated without it.
 */
#include "testenv.h"
#include "testservice.h"

#include <QElapsedTimer>

#include "online/check.h"
#include "platform/httpclient.h"

using namespace rillview;

using testenv::TestService;

namespace {

// A check answer padded to `size` bytes with a note line.
QString Answer(int size) {
    QString text =
        "<version>3.1</version>\r\n<url>x</url>\r\n<note></note>\r\n<result>1</result>\r\n";
    // The four lines hold 73 characters, so Answer(2000) puts 1927 letters into the note. A size
    // below 73 adds nothing and leaves the text longer than asked. The text is ASCII, so
    // characters and UTF-8 bytes count alike.
    text.insert(text.indexOf("</note>"), QString(std::max<qsizetype>(0, size - text.size()), 'n'));
    return text;
}

} // namespace

// Qt Test runs the private slots in order of declaration. A slot ending in _data fills the table
// for the slot of the same name, which then runs once per row.
class TestWebForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TestService> service_;
    // The values hold blanks, brackets, a comma and a second equals sign, so a comparison with the
    // fields the service read back also proves that escaping loses nothing.
    const QStringList fields_{"cmd=check", "os=Debian (Version 6.1, x=1)", "name=a=b", "local=xx"};

    // Both addresses use the same host text, so only the scheme tells the service's TLS side from
    // its plain one.
    QString Https() const { return "https://" + service_->host() + "/php/check2.php"; }
    QString Http() const { return "http://" + service_->host() + "/php/check2.php"; }

private slots:
    void initTestCase() { service_ = std::make_unique<TestService>(); }
    void cleanupTestCase() { service_.reset(); }
    // Runs before every table row as well, so a test can count requests from zero.
    void init() { service_->ClearRequests(); }

    void encodesFields_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("body");
        // The names are out of alphabetical order to show that fields are not sorted.
        QTest::newRow("order kept") << QStringList{"b=2", "a=1"} << QByteArray("b=2&a=1");
        // Only the first equals sign ends the name; the later one belongs to the value and becomes
        // %3D.
        QTest::newRow("first = splits") << QStringList{"name=a=b"} << QByteArray("name=a%3Db");
        // A blank becomes a plus sign, while the hyphen, underscore, dot and tilde stay bare. The
        // asterisk is escaped.
        QTest::newRow("blanks and marks") << QStringList{"os=Win 10 (x64), 1-2_3.4~5*"}
                                          << QByteArray("os=Win+10+%28x64%29%2C+1-2_3.4~5%2A");
        // Escapes are made per UTF-8 byte: the euro sign alone gives three.
        QTest::newRow("UTF-8") << QStringList{"v=çé€"} << QByteArray("v=%C3%A7%C3%A9%E2%82%AC");
        // Line ends are escaped as they stand; a lone CR is not completed to CR LF.
        QTest::newRow("CR and LF") << QStringList{"f=a\rb\r\nc"} << QByteArray("f=a%0Db%0D%0Ac");
        QTest::newRow("empty value") << QStringList{"guid="} << QByteArray("guid=");
        // A field without an equals sign is a name with an empty value, so "cmd" and "cmd=" encode
        // alike.
        QTest::newRow("no equals sign") << QStringList{"cmd"} << QByteArray("cmd=");
    }
    void encodesFields() {
        QFETCH(QStringList, fields);
        QFETCH(QByteArray, body);
        QCOMPARE(rillview::EncodeFormFields(fields), body);
    }

    void readsTags_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "<version>3.1</version>"
                               << "version"
                               << "3.1";
        // The name asked for may be in any case, but the tags in the line must be in small
        // letters, as the next row shows. The value runs up to the closing tag and may itself hold
        // angle brackets.
        QTest::newRow("name in capitals") << "<url>http://x/?a=<b></url>"
                                          << "URL"
                                          << "http://x/?a=<b>";
        QTest::newRow("tags in capitals") << "<URL>x</URL>"
                                          << "URL"
                                          << "";
        // The line must begin with the opening tag and end with the closing one; a blank outside
        // either means no value.
        QTest::newRow("leading blank") << " <url>x</url>"
                                       << "url"
                                       << "";
        QTest::newRow("trailing blank") << "<url>x</url> "
                                        << "url"
                                        << "";
        // An empty element and a missing one both give an empty value, so a caller cannot tell
        // them apart.
        QTest::newRow("empty value") << "<url></url>"
                                     << "url"
                                     << "";
        QTest::newRow("other tag") << "<result>1</result>"
                                   << "url"
                                   << "";
        // Neither blanks nor entities in the value are touched.
        QTest::newRow("kept as is") << "<result> 1 &amp;</result>"
                                    << "result"
                                    << " 1 &amp;";
        QTest::newRow("empty line") << ""
                                    << "url"
                                    << "";
        QTest::newRow("empty name") << "<>x</>"
                                    << ""
                                    << "";
        // The two tags need 3 + 4 = 7 characters, which is exactly this line's length, leaving a
        // value of none.
        QTest::newRow("overlapping tags") << "<a></a>"
                                          << "a"
                                          << "";
        // With 3 characters where the tags need 7, the value's length would come out as -4, so the
        // length has to be checked before cutting.
        QTest::newRow("too short to hold both") << "<a>"
                                                << "a"
                                                << "";
    }
    void readsTags() {
        QFETCH(QString, line);
        QFETCH(QString, name);
        QFETCH(QString, value);
        QCOMPARE(ReadTag(line, name), value);
    }

    void hashesMd5() {
        // The digest is written as 32 hex digits in capitals; comparisons with it depend on that
        // case.
        QCOMPARE(Md5Hex(""), QString("D41D8CD98F00B204E9800998ECF8427E"));
        QCOMPARE(Md5Hex("abc"), QString("900150983CD24FB0D6963F7D28E17F72"));
        // Each unit of 128 and above is hashed as "?", one per UTF-16 unit.
        QCOMPARE(Md5Hex("Çay"), Md5Hex("?ay"));
        // This character takes four bytes in UTF-8 but two units in UTF-16, hence two question
        // marks.
        QCOMPARE(Md5Hex(QString::fromUtf8("\xF0\x9F\x98\x80")), Md5Hex("??"));
        // 127 is the last unit that is hashed as its own byte.
        QCOMPARE(Md5Hex(QString(QChar(127))), Md5Hex(QByteArray(1, 127)));
    }

    void scramblesReversibly_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("link") << "https://rillview.example/download/rillview-3.1.zip";
        QTest::newRow("non-ASCII") << "http://ex.example/çé€/😀";
        QTest::newRow("repeated bytes") << "aaaaaaaaaaaaaaaa";
    }
    void scramblesReversibly() {
        QFETCH(QString, text);
        const QString scrambled = ScrambleText(text);
        // Two digits stand for each UTF-8 byte, so a character such as é takes four.
        QCOMPARE(scrambled.size(), text.toUtf8().size() * 2);
        QVERIFY(QRegularExpression("^[0-9A-F]*$").match(scrambled).hasMatch());
        // Every string contains the empty one, so the check would fail on the empty row.
        if (!text.isEmpty())
            QVERIFY(!scrambled.contains(QString::fromLatin1(text.toUtf8().toHex().toUpper())));
        QCOMPARE(UnscrambleText(scrambled), text);
        // Digits are written in capitals but read in either case.
        QCOMPARE(UnscrambleText(scrambled.toLower()), text);
    }
    void unscramblesOnlyHex() {
        const QString scrambled = ScrambleText("https://a.example/");
        QCOMPARE(UnscrambleText(scrambled + "7"), QString("https://a.example/")); // odd digit
        // Replaces the two digits of the third byte and keeps the length. One bad digit empties
        // the whole result; the bytes before it are not returned.
        QCOMPARE(UnscrambleText(scrambled.left(4) + "ZZ" + scrambled.mid(6)), QString());
        QCOMPARE(UnscrambleText("https://a.example/"), QString());
        // The key follows the scrambled bytes, so equal bytes do not scramble alike.
        QVERIFY(ScrambleText("aa").left(2) != ScrambleText("aa").mid(2));
    }

    void splitsLines() {
        // CR LF counts as one line end, and a lone LF or CR as one each.
        QCOMPARE(rillview::SplitLines("a\r\nb\nc\rd"), QStringList({"a", "b", "c", "d"}));
        // A line end closes its line and does not start another, while an empty line between two
        // ends is kept.
        QCOMPARE(rillview::SplitLines("a\r\n"), QStringList({"a"}));
        QCOMPARE(rillview::SplitLines("a\r\n\r\nb"), QStringList({"a", "", "b"}));
        // Empty text has no lines, not one empty line.
        QCOMPARE(rillview::SplitLines(""), QStringList());
    }

    // The TLS path: "Connection: close", the charset on the content type, the body as encoded.
    void postsOverHttps() {
        // The first reply is for TLS and the second for plain HTTP; their different texts show
        // which way the request went.
        service_->Answer(TestService::Reply("answer ç"), TestService::Reply("plain"));
        QCOMPARE(PostForm(Https(), fields_, 5000), QString("answer ç"));
        const auto requests = service_->Requests();
        QCOMPARE(requests.size(), 1);
        // Refers into the list above, which must therefore stay alive as long as it is used.
        const auto& r = requests.first();
        QCOMPARE(r.scheme, QString("https"));
        QCOMPARE(r.method, QString("POST"));
        QCOMPARE(r.path, QString("/php/check2.php"));
        QCOMPARE(r.header("Connection"), QString("close"));
        QCOMPARE(r.header("Content-Type"),
                 QString("application/x-www-form-urlencoded; charset=utf-8"));
        QCOMPARE(r.body, rillview::EncodeFormFields(fields_));
        QCOMPARE(r.fields(), fields_);
    }

    void postsOverPlainHttp() {
        service_->Answer(TestService::Reply("tls"), TestService::Reply("plain"));
        QCOMPARE(PostForm(Http(), fields_, 5000), QString("plain"));
        // Should no request have arrived, value(0) gives an empty record, and the comparisons fail
        // instead of reading past the list.
        const auto r = service_->Requests().value(0);
        QCOMPARE(r.scheme, QString("http"));
        QCOMPARE(r.header("Content-Type"), QString("application/x-www-form-urlencoded"));
        // The plain path leaves out both the Connection header and the charset that the TLS path
        // sends.
        QVERIFY(!r.hasHeader("Connection"));
        QCOMPARE(r.fields(), fields_);
    }

    void schemeTestIgnoresCase() {
        service_->Answer(TestService::Reply("tls"), TestService::Reply("plain"));
        const QString url = "HTTPS://" + service_->host() + "/php/check2.php";
        QCOMPARE(PostForm(url, fields_, 5000), QString("tls"));
        // The header is sent on the TLS path only, so it confirms the choice a second time.
        QCOMPARE(service_->Requests().value(0).header("Connection"), QString("close"));
    }

    // A status other than 200 is a failed request, over either scheme; a redirect is not
    // followed.
    void statusOtherThan200Fails_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("tls");
        for (const int status : {302, 404, 500}) {
            QTest::addRow("%d, TLS", status) << status << true;
            QTest::addRow("%d, plain", status) << status << false;
        }
    }
    void statusOtherThan200Fails() {
        QFETCH(int, status);
        QFETCH(bool, tls);
        QJsonObject answer = TestService::Reply("<version>9.9</version>", status);
        answer["location"] = Https(); // followed, it would make a second request
        // A single reply serves both schemes.
        service_->Answer(answer);
        try {
            PostForm(tls ? Https() : Http(), fields_, 5000);
            QFAIL("an error status was taken for an answer");
        } catch (const rillview::NetworkError& failure) {
            QVERIFY2(failure.message().contains(QString::number(status)),
                     qPrintable(failure.message()));
            // The service was reached and did answer, so the failure is not one of connecting, and
            // a second try in the clear is ruled out.
            QCOMPARE(failure.stage(), rillview::NetworkError::Stage::Connected);
            QVERIFY(!MayFallBackToPlainHttp(failure));
        }
        // Exactly one request means that the redirect was not followed and the failed post was not
        // repeated.
        QCOMPARE(service_->Requests().size(), 1);
    }

    // The service's answers are a few short lines: one past 64 KiB fails, however it comes.
    void answerSizeIsCapped_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("accepted");
        // The limit itself is still accepted: 65536 bytes pass and 65537 fail.
        QTest::newRow("64 KiB, TLS") << 65536 << true << true;
        QTest::newRow("one byte more, TLS") << 65537 << true << false;
        QTest::newRow("one byte more, plain") << 65537 << false << false;
        QTest::newRow("8 MiB, plain") << (8 << 20) << false << false;
    }
    void answerSizeIsCapped() {
        QFETCH(int, size);
        QFETCH(bool, tls);
        QFETCH(bool, accepted);
        service_->Answer(TestService::Reply(QString(size, 'x')));
        try {
            QCOMPARE(PostForm(tls ? Https() : Http(), fields_, 5000).size(), size);
            // Reached only when an answer was returned, so a row that expects a refusal fails
            // here.
            QVERIFY(accepted);
        } catch (const rillview::NetworkError& failure) {
            QVERIFY2(!accepted, qPrintable(failure.message()));
            QVERIFY2(failure.message().contains("longer than 65536 bytes"),
                     qPrintable(failure.message()));
        }
    }

    void decodesByDeclaredCharset() {
        service_->Answer(TestService::Reply("çé", 200, "text/plain"));
        QCOMPARE(PostForm(Http(), fields_, 5000), QString("çé")); // none declared: UTF-8
        // The service sends UTF-8 bytes; declared as Latin-1 each byte is one character.
        service_->Answer(TestService::Reply("é", 200, "text/plain; charset=ISO-8859-1"));
        QCOMPARE(PostForm(Http(), fields_, 5000), QString::fromLatin1("\xC3\xA9"));
    }

    // Each failure says how far it got: only one where no TLS connection could be made may be
    // tried again in the clear.
    void transportFailuresThrow_data() {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<bool>("tls");
        // Rows with an empty part accept any wording, since every message contains it; they still
        // require some message.
        QTest::addColumn<QString>("messagePart");
        QTest::addColumn<bool>("fallBack");
        QTest::newRow("untrusted certificate")
            << TestService::Untrusted() << true << "certificate" << false;
        QTest::newRow("refuses TLS") << TestService::RefuseTls() << true << "" << true;
        // The close comes before TLS is set up, so the plain retry is allowed. The next row fails
        // the same way but was plain already, which leaves nothing to fall back to.
        QTest::newRow("closed at once, TLS") << TestService::CloseAtOnce() << true << "" << true;
        QTest::newRow("closed at once, plain")
            << TestService::CloseAtOnce() << false << "" << false;
        // Here the TLS connection stands and only the answer is missing, so the form must not be
        // sent again in the clear.
        QTest::newRow("no answer, TLS") << TestService::NeverAnswer() << true << "" << false;
    }
    void transportFailuresThrow() {
        QFETCH(QJsonObject, behaviour);
        QFETCH(bool, tls);
        QFETCH(QString, messagePart);
        QFETCH(bool, fallBack);
        service_->Answer(behaviour);
        try {
            PostForm(tls ? Https() : Http(), fields_, 500);
            QFAIL("no failure");
        } catch (const rillview::NetworkError& failure) {
            QVERIFY(!failure.message().isEmpty());
            QVERIFY2(failure.message().contains(messagePart, Qt::CaseInsensitive),
                     qPrintable(failure.message()));
            QCOMPARE(MayFallBackToPlainHttp(failure), fallBack);
        }
        // An exception of another type never permits the fallback.
        QVERIFY(!MayFallBackToPlainHttp(std::runtime_error("not from the network")));
    }

    void nothingListeningThrows() {
        QVERIFY_THROWS_EXCEPTION(rillview::NetworkError,
                                 PostForm("http://127.0.0.1:9/php/check2.php", fields_, 2000));
    }

    // A server that takes the request and never answers ends the call near the timeout.
    void silentServerEndsWithinTheTimeout() {
        service_->Answer(TestService::NeverAnswer());
        for (const QString& url : {Https(), Http()}) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY_THROWS_EXCEPTION(rillview::NetworkError, PostForm(url, fields_, 1000));
            // Generous: the point is that it ends, not how fast.
            QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        }
        // Both posts arrived, so each call ended while waiting for its answer and not while
        // connecting, and neither was repeated.
        QCOMPARE(service_->Requests().size(), 2);
    }

    // A server that keeps sending a byte now and then is never silent, but the attempt still
    // ends at the connection's and the answer's time-outs counted from its start.
    void drippingServerEndsAtTheDeadline() {
        // 2000 bytes at 50 ms each take 100 s. Each gap is far below the 400 ms time-out, so a
        // limit on silence alone would not end the call.
        service_->Answer(TestService::Drip(Answer(2000), 50));
        for (const QString& url : {Https(), Http()}) {
            QElapsedTimer clock;
            clock.start();
            try {
                PostForm(url, fields_, 400);
                QFAIL("a dripped answer of 100 s was waited for");
            } catch (const rillview::NetworkError& failure) {
                // The message names the whole allowance: 400 ms to connect plus 400 ms for the
                // answer.
                QVERIFY2(failure.message().contains("800 ms"), qPrintable(failure.message()));
            }
            // Generous: the point is that it ends near 800 ms, not after the drip's 100 s.
            QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
        }
    }

    void linksOnTheServiceHost_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("onHost");
        QTest::newRow("https, same host and port") << "https://HOST/dl/r31.deb" << true;
        // The port is not compared, only the host name.
        QTest::newRow("http, another port") << "http://127.0.0.1:1/dl" << true;
        QTest::newRow("host in capitals") << "HTTPS://127.0.0.1/X" << true;
        QTest::newRow("another host") << "http://evil.example/malware.deb" << false;
        // The whole host name has to match, not just its start.
        QTest::newRow("the host as a prefix") << "http://127.0.0.1.evil.example/" << false;
        // What stands before the @ is a user name; the host is the part after it.
        QTest::newRow("the host as a user") << "http://127.0.0.1@evil.example/" << false;
        QTest::newRow("another scheme") << "ftp://127.0.0.1/x" << false;
        QTest::newRow("no host") << "file:///etc/passwd" << false;
        QTest::newRow("not a link") << "<b>127.0.0.1</b>" << false;
        QTest::newRow("empty") << "" << false;
    }
    void linksOnTheServiceHost() {
        QFETCH(QString, link);
        QFETCH(bool, onHost);
        // HOST in a row stands for the service's host, known only at run time; rows without it
        // stay as written.
        QCOMPARE(IsOnServiceHost(link.replace("HOST", service_->host())), onHost);
    }

    void endpointsFollowTheServiceHost() {
        // Endpoints carry no scheme, so the caller puts one in front, as Https() and Http() do
        // above.
        QCOMPARE(CheckEndpoint(), service_->host() + "/php/check2.php");
        QCOMPARE(FeedbackEndpoint(), service_->host() + "/php/feedback.php");
    }
};

RILLVIEW_TEST_MAIN(TestWebForm)
#include "test_webform.moc"
