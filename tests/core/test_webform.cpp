#include "testenv.h"
#include "testservice.h"

#include <QElapsedTimer>

#include "online/check.h"
#include "platform/httpclient.h"

using namespace rillview;

using testenv::TestService;

class TestWebForm : public QObject {
    Q_OBJECT

    std::unique_ptr<TestService> service_;
    const QStringList fields_{"cmd=check", "os=Debian (Version 6.1, x=1)", "name=a=b", "local=xx"};

    QString Https() const { return "https://" + service_->host() + "/php/check2.php"; }
    QString Http() const { return "http://" + service_->host() + "/php/check2.php"; }

private slots:
    void initTestCase() { service_ = std::make_unique<TestService>(); }
    void cleanupTestCase() { service_.reset(); }
    void init() { service_->ClearRequests(); }

    void encodesFields_data() {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("order kept") << QStringList{"b=2", "a=1"} << QByteArray("b=2&a=1");
        QTest::newRow("first = splits") << QStringList{"name=a=b"} << QByteArray("name=a%3Db");
        QTest::newRow("blanks and marks") << QStringList{"os=Win 10 (x64), 1-2_3.4~5*"}
                                          << QByteArray("os=Win+10+%28x64%29%2C+1-2_3.4~5%2A");
        QTest::newRow("UTF-8") << QStringList{"v=çé€"} << QByteArray("v=%C3%A7%C3%A9%E2%82%AC");
        QTest::newRow("CR and LF") << QStringList{"f=a\rb\r\nc"} << QByteArray("f=a%0Db%0D%0Ac");
        QTest::newRow("empty value") << QStringList{"guid="} << QByteArray("guid=");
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
        QTest::newRow("name in capitals") << "<url>http://x/?a=<b></url>"
                                          << "URL"
                                          << "http://x/?a=<b>";
        QTest::newRow("tags in capitals") << "<URL>x</URL>"
                                          << "URL"
                                          << "";
        QTest::newRow("leading blank") << " <url>x</url>"
                                       << "url"
                                       << "";
        QTest::newRow("trailing blank") << "<url>x</url> "
                                        << "url"
                                        << "";
        QTest::newRow("empty value") << "<url></url>"
                                     << "url"
                                     << "";
        QTest::newRow("other tag") << "<result>1</result>"
                                   << "url"
                                   << "";
        QTest::newRow("kept as is") << "<result> 1 &amp;</result>"
                                    << "result"
                                    << " 1 &amp;";
        QTest::newRow("empty line") << ""
                                    << "url"
                                    << "";
        QTest::newRow("empty name") << "<>x</>"
                                    << ""
                                    << "";
        QTest::newRow("overlapping tags") << "<a></a>"
                                          << "a"
                                          << "";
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
        QCOMPARE(Md5Hex(""), QString("D41D8CD98F00B204E9800998ECF8427E"));
        QCOMPARE(Md5Hex("abc"), QString("900150983CD24FB0D6963F7D28E17F72"));
        // Each unit of 128 and above is hashed as "?", one per UTF-16 unit.
        QCOMPARE(Md5Hex("Çay"), Md5Hex("?ay"));
        QCOMPARE(Md5Hex(QString::fromUtf8("\xF0\x9F\x98\x80")), Md5Hex("??"));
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
        QCOMPARE(scrambled.size(), text.toUtf8().size() * 2);
        QVERIFY(QRegularExpression("^[0-9A-F]*$").match(scrambled).hasMatch());
        if (!text.isEmpty())
            QVERIFY(!scrambled.contains(QString::fromLatin1(text.toUtf8().toHex().toUpper())));
        QCOMPARE(UnscrambleText(scrambled), text);
        QCOMPARE(UnscrambleText(scrambled.toLower()), text);
    }
    void unscramblesOnlyHex() {
        const QString scrambled = ScrambleText("https://a.example/");
        QCOMPARE(UnscrambleText(scrambled + "7"), QString("https://a.example/")); // odd digit
        QCOMPARE(UnscrambleText(scrambled.left(4) + "ZZ" + scrambled.mid(6)), QString());
        QCOMPARE(UnscrambleText("https://a.example/"), QString());
        // The key follows the scrambled bytes, so equal bytes do not scramble alike.
        QVERIFY(ScrambleText("aa").left(2) != ScrambleText("aa").mid(2));
    }

    void splitsLines() {
        QCOMPARE(rillview::SplitLines("a\r\nb\nc\rd"), QStringList({"a", "b", "c", "d"}));
        QCOMPARE(rillview::SplitLines("a\r\n"), QStringList({"a"}));
        QCOMPARE(rillview::SplitLines("a\r\n\r\nb"), QStringList({"a", "", "b"}));
        QCOMPARE(rillview::SplitLines(""), QStringList());
    }

    // The TLS path: "Connection: close", the charset on the content type, the body as encoded.
    void postsOverHttps() {
        service_->Answer(TestService::Reply("answer ç"), TestService::Reply("plain"));
        QCOMPARE(PostForm(Https(), fields_, 5000), QString("answer ç"));
        const auto requests = service_->Requests();
        QCOMPARE(requests.size(), 1);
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
        const auto r = service_->Requests().value(0);
        QCOMPARE(r.scheme, QString("http"));
        QCOMPARE(r.header("Content-Type"), QString("application/x-www-form-urlencoded"));
        QVERIFY(!r.hasHeader("Connection"));
        QCOMPARE(r.fields(), fields_);
    }

    void schemeTestIgnoresCase() {
        service_->Answer(TestService::Reply("tls"), TestService::Reply("plain"));
        const QString url = "HTTPS://" + service_->host() + "/php/check2.php";
        QCOMPARE(PostForm(url, fields_, 5000), QString("tls"));
        QCOMPARE(service_->Requests().value(0).header("Connection"), QString("close"));
    }

    // An error status is an answer, not a failure; a redirect is an answer too.
    void returnsBodiesOfAnyStatus_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("500") << 500;
        QTest::newRow("404") << 404;
        QTest::newRow("302") << 302;
    }
    void returnsBodiesOfAnyStatus() {
        QFETCH(int, status);
        QJsonObject answer = TestService::Reply("ERROR page", status);
        answer["location"] = Https(); // followed, it would make a second request
        service_->Answer(answer);
        QCOMPARE(PostForm(Https(), fields_, 5000), QString("ERROR page"));
        QCOMPARE(service_->Requests().size(), 1);
    }

    void decodesByDeclaredCharset() {
        service_->Answer(TestService::Reply("çé", 200, "text/plain"));
        QCOMPARE(PostForm(Http(), fields_, 5000), QString("çé")); // none declared: UTF-8
        // The service sends UTF-8 bytes; declared as Latin-1 each byte is one character.
        service_->Answer(TestService::Reply("é", 200, "text/plain; charset=ISO-8859-1"));
        QCOMPARE(PostForm(Http(), fields_, 5000), QString::fromLatin1("\xC3\xA9"));
    }

    void transportFailuresThrow_data() {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("untrusted certificate") << TestService::Untrusted() << true << "certificate";
        QTest::newRow("closed at once, TLS") << TestService::CloseAtOnce() << true << "";
        QTest::newRow("closed at once, plain") << TestService::CloseAtOnce() << false << "";
    }
    void transportFailuresThrow() {
        QFETCH(QJsonObject, behaviour);
        QFETCH(bool, tls);
        QFETCH(QString, messagePart);
        service_->Answer(behaviour);
        try {
            PostForm(tls ? Https() : Http(), fields_, 5000);
            QFAIL("no failure");
        } catch (const rillview::NetworkError& failure) {
            QVERIFY(!failure.message().isEmpty());
            QVERIFY2(failure.message().contains(messagePart, Qt::CaseInsensitive),
                     qPrintable(failure.message()));
        }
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
        QCOMPARE(service_->Requests().size(), 2);
    }

    void endpointsFollowTheServiceHost() {
        QCOMPARE(CheckEndpoint(), service_->host() + "/php/check2.php");
        QCOMPARE(FeedbackEndpoint(), service_->host() + "/php/feedback.php");
    }
};

RILLVIEW_TEST_MAIN(TestWebForm)
#include "test_webform.moc"
