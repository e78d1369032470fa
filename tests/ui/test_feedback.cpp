/*
 * Drives a TFeedbackForm through its own controls against a TestService that plays the server,
 * then compares the message box, the form and the requests received. init() gives each test a new
 * form, an empty request list and an "OK" answer; a test that needs another answer sets it before
 * it sends. Sending goes through BitBtn1Click inside CloseNextMessageBox, because the click may
 * open a modal box that would hold up the test. After success or Escape the form frees itself, so
 * form_ turns null and must not be used from there on.
 */
#include <functional>

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>

#include "identity/startup.h"
#include "testservice.h"
#include "ui/feedback.h"
#include "uitestenv.h"

using namespace rillview;

using testenv::SeenBox;
using testenv::TestService;

class TestFeedback : public QObject {
    Q_OBJECT

    std::unique_ptr<TestService> service_;
    // A QPointer, because the form may delete itself during a test. It then reads as null, and the
    // delete in cleanup() does nothing instead of freeing the form twice.
    QPointer<TFeedbackForm> form_;

    // Sends a press with no release, so the choice has to change on the press itself. With
    // onPicture the event goes to the picture lying on the panel.
    void Press(TChoicePanel* panel, Qt::MouseButton button, bool onPicture = false) {
        QTest::mousePress(onPicture ? static_cast<QWidget*>(panel->Picture) : panel, button);
    }

private slots:
    void initTestCase() {
        // Set before the first form is built. The window title and the appname and version fields
        // expected below depend on these values.
        ProductName = "Rillview";
        AppName = "ORBENTA - Rillview";
        AppVersion = "3.0";
        service_ = std::make_unique<TestService>();
    }
    void cleanupTestCase() { service_.reset(); }
    void init() {
        // The service lives through all the tests, so requests from the test before would
        // otherwise spoil the counts.
        service_->ClearRequests();
        service_->Answer(TestService::Reply("OK\r\n"));
        form_ = new TFeedbackForm;
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_));
    }
    void cleanup() { delete form_; }

    void showsItsDesign() {
        QCOMPARE(form_->windowTitle(), QString("Rillview feedback"));
        QCOMPARE(form_->size(), QSize(525, 326));
        QCOMPARE(form_->Panel4->Caption->text(), QString("I like it!"));
        QCOMPARE(form_->Panel5->Caption->text(), QString("I dislike it!"));
        QCOMPARE(form_->Label1->text(), QString("We would really appreciate your feedback."));
        QCOMPARE(form_->Label2->text(), QString("What did you like or dislike?"));
        QCOMPARE(form_->Label3->text(), QString("Include my e-mail:"));
        QCOMPARE(form_->BitBtn1->text(), QString("Send"));
        QCOMPARE(form_->BitBtn1->size(), QSize(172, 33));
        QCOMPARE(form_->Panel5->width(), 256);
        QCOMPARE(form_->Edit1->maxLength(), 100);
        QVERIFY(!TFeedbackForm::IsChosen(form_->Panel4));
        QVERIFY(!TFeedbackForm::IsChosen(form_->Panel5));
        // The panels take no focus, which keeps them out of the Tab order checked below: comment,
        // address, Send.
        QCOMPARE(form_->Panel4->focusPolicy(), Qt::NoFocus);
        // Waits, since the window system may activate the window some time after it is shown.
        QTRY_COMPARE(QApplication::focusWidget(), form_->Memo1);
        // Tab has to leave the comment box, where a plain text editor would by default insert a
        // tab character.
        QTest::keyClick(form_->Memo1, Qt::Key_Tab);
        QCOMPARE(form_->focusWidget(), form_->Edit1);
        QTest::keyClick(form_->Edit1, Qt::Key_Tab);
        QCOMPARE(form_->focusWidget(), form_->BitBtn1);
    }

    // The comment holds at most 10,000 characters as sent, each line break being CR LF. What
    // goes past the limit is cut from what was just typed or pasted, never from the text after.
    void limitsTheCommentAsSent_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("after");
        // In the row "pasted in the middle" these make 5000 + 2 + 4990 = 9992 characters as sent,
        // which leaves room for 8 of the 10 pasted digits.
        const QString x(5000, 'x'), y(4990, 'y');
        QTest::newRow("letters") << "" << 0 << QString(10005, 'a') << QString(10000, 'a');
        // As sent, the text is 4999 + 2 + 5001 = 10,002 characters, so two letters are cut from
        // its end.
        QTest::newRow("a line break counts twice")
            << "" << 0 << x.left(4999) + "\n" + QString(5001, 'y')
            << x.left(4999) + "\n" + QString(4999, 'y');
        // With 9,999 letters in place, CR LF would make 10,001. The break is dropped whole, and
        // the "b" goes with it although one letter would still fit: the cut takes the end of the
        // insertion, not a piece from its middle.
        QTest::newRow("no room for a line break")
            << "" << 0 << QString(9999, 'a') + "\nb" << QString(9999, 'a');
        QTest::newRow("Enter at the last free place") << QString(9999, 'a') << 9999 << "\n"
                                                      << QString(9999, 'a');
        QTest::newRow("pasted in the middle")
            << x + "\n" + y << 5000 << "1234567890" << x + "12345678\n" + y;
        // The letter is typed at position 10, so a cut at the end of the whole text would show up
        // as a "b" among the letters.
        QTest::newRow("at the limit, typing is refused")
            << QString(10000, 'a') << 10 << "b" << QString(10000, 'a');
    }
    void limitsTheCommentAsSent() {
        QFETCH(QString, before);
        QFETCH(int, at);
        QFETCH(QString, typed);
        QFETCH(QString, after);
        form_->Memo1->setPlainText(before);
        QTextCursor cursor = form_->Memo1->textCursor();
        cursor.setPosition(at);
        form_->Memo1->setTextCursor(cursor);
        // Takes three ways into the editor: the Return key, a typed letter and a paste. The limit
        // has to hold for each.
        if (typed == "\n")
            QTest::keyClick(form_->Memo1, Qt::Key_Return);
        else if (typed.size() == 1)
            QTest::keyClicks(form_->Memo1, typed);
        else {
            QApplication::clipboard()->setText(typed);
            form_->Memo1->paste();
        }
        QCOMPARE(form_->Memo1->toPlainText(), after);
        // The cut is part of the edit's undo step, so undoing the edit is not cut again.
        form_->Memo1->undo();
        // One undo must bring back the text from before the edit, even where the edit was cut in
        // part or refused.
        QCOMPARE(form_->Memo1->toPlainText(), before);
    }

    void sendsAtMostTheLimit() {
        QString lines;
        for (int i = 0; i < 2000; ++i)
            lines += QString("line %1\n").arg(i, 4, 10, QChar('0'));
        // Inserts by code, without keys or the clipboard. The 2,000 lines are 11 characters each
        // as sent, 22,000 in all, well past the limit.
        form_->Memo1->insertPlainText(lines);
        const SeenBox seen =
            testenv::CloseNextMessageBox([this] { form_->BitBtn1Click(form_->BitBtn1); });
        QCOMPARE(seen.caption, QString("Success"));
        const auto requests = service_->Requests();
        QCOMPARE(requests.size(), 1);
        // The feedback field is the fourth, after cmd, appname and version. No panel is chosen
        // here, so the comment starts right after "feedback=".
        const QString sent = requests[0].fields().value(3).mid(QString("feedback=").size());
        // 909 lines of "line nnnn" CR LF (9,999 characters), then the first letter of the next.
        QCOMPARE(sent.size(), 10000);
        QVERIFY(sent.startsWith("line 0000\r\nline 0001\r\n"));
        QVERIFY(sent.endsWith("line 0908\r\nl"));
    }

    void togglesTheChoice() {
        // Puts both panels into one string, "L" for liked and "D" for disliked, so that each check
        // also shows that the other panel did not change by mistake.
        const auto chosen = [this] {
            return QString("%1%2")
                .arg(TFeedbackForm::IsChosen(form_->Panel4) ? "L" : "-")
                .arg(TFeedbackForm::IsChosen(form_->Panel5) ? "D" : "-");
        };
        Press(form_->Panel4, Qt::LeftButton);
        QCOMPARE(chosen(), QString("L-"));
        // The chosen state shows in the colours as well as in the frame, and the caption needs its
        // own text colour to stay readable on the highlight.
        QCOMPARE(form_->Panel4->palette().color(QPalette::Window),
                 QApplication::palette().color(QPalette::Highlight));
        QCOMPARE(form_->Panel4->Caption->palette().color(QPalette::WindowText),
                 QApplication::palette().color(QPalette::HighlightedText));
        QCOMPARE(form_->Panel4->frameShadow(), QFrame::Sunken);
        Press(form_->Panel4, Qt::LeftButton, true); // the picture counts as the panel
        QCOMPARE(chosen(), QString("--"));
        QCOMPARE(form_->Panel4->frameShadow(), QFrame::Raised);
        Press(form_->Panel4, Qt::LeftButton);
        // Choosing one panel releases the other, so at most one is chosen; Panel4 was still chosen
        // before this press.
        Press(form_->Panel5, Qt::LeftButton, true);
        QCOMPARE(chosen(), QString("-D"));
        // A right press neither chooses Panel4 nor releases Panel5.
        Press(form_->Panel4, Qt::RightButton);
        Press(form_->Panel5, Qt::RightButton);
        QCOMPARE(chosen(), QString("-D"));
    }

    void checksEmailAddresses_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("shortest") << "a@b.c" << true;
        QTest::newRow("marks in the local part") << "first.last+tag-x_y@example.com" << true;
        QTest::newRow("several dots") << "a@mail.example.co.uk" << true;
        // The check is looser than the mail standards: an empty part inside the domain passes,
        // while a dot right after the at sign or at the very end does not.
        QTest::newRow("two dots after the first") << "a@b.c..d" << true;
        QTest::newRow("ends in a digit") << "a@b.c9" << true;
        QTest::newRow("no dot after the at sign") << "a@example" << false;
        QTest::newRow("dot at the end") << "a@example.com." << false;
        QTest::newRow("dot after the at sign") << "a@.example.com" << false;
        QTest::newRow("underscore in the domain") << "a@ex_ample.com" << false;
        QTest::newRow("nothing before the at sign") << "@example.com" << false;
        QTest::newRow("blank inside") << "a b@example.com" << false;
        QTest::newRow("non-ASCII letter") << "çağrı@example.com" << false;
        // In a regular expression "$" also matches just before a final line feed, so a pattern
        // that relied on it would let this address through.
        QTest::newRow("line feed at the end") << "a@b.c\n" << false;
        QTest::newRow("empty") << "" << false;
    }
    void checksEmailAddresses() {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(IsValidEmail(address), valid);
    }

    void emptyCommentOnlyBeeps() {
        // Blanks, tabs and line breaks alone count as no comment, even with a panel chosen.
        form_->Memo1->setPlainText("  \n\t\n ");
        Press(form_->Panel4, Qt::LeftButton);
        // Moves the focus away first, so that finding it in Memo1 afterwards proves that the click
        // put it there.
        form_->Edit1->setFocus();
        const SeenBox seen =
            testenv::CloseNextMessageBox([this] { form_->BitBtn1Click(form_->BitBtn1); });
        QVERIFY(!seen.shown);
        QCOMPARE(form_->focusWidget(), form_->Memo1);
        QVERIFY(form_->isVisible());
        QCOMPARE(service_->Requests().size(), 0);
    }

    void rejectsAnInvalidAddress() {
        // A real comment is needed to get as far as the address check, since an empty one ends the
        // sending earlier.
        form_->Memo1->setPlainText("Nice");
        form_->Edit1->setText("a@example");
        const SeenBox seen =
            testenv::CloseNextMessageBox([this] { form_->BitBtn1Click(form_->BitBtn1); });
        QCOMPARE(seen.caption, QString("Failure"));
        QCOMPARE(seen.text, QString("Invalid e-mail address!"));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(form_->focusWidget(), form_->Edit1);
        QCOMPARE(service_->Requests().size(), 0);
    }

    void sendsTheFields_data() {
        QTest::addColumn<int>("choice"); // 0 none, 1 like, 2 dislike
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("fields");
        // These three fields open each request, in this order; the whole list is compared, so a
        // field too many or out of place fails the test.
        const QStringList common{"cmd=feedback", "appname=ORBENTA - Rillview", "version=3.0"};
        QTest::newRow("liked, with address")
            << 1 << "  me@example.com "
            << common + QStringList{"feedback=I like it!\rGreat tool\r\nthanks ç",
                                    "email=me@example.com"};
        // An address of blanks counts as none: the email field is left out, not sent empty.
        QTest::newRow("disliked, no address")
            << 2 << "   " << common + QStringList{"feedback=I dislike it!\rGreat tool\r\nthanks ç"};
        QTest::newRow("no choice")
            << 0 << "" << common + QStringList{"feedback=Great tool\r\nthanks ç"};
    }
    void sendsTheFields() {
        QFETCH(int, choice);
        QFETCH(QString, email);
        QFETCH(QStringList, fields);
        if (choice == 1)
            Press(form_->Panel4, Qt::LeftButton);
        if (choice == 2)
            Press(form_->Panel5, Qt::LeftButton);
        // The blanks and breaks at both ends are trimmed and the inner break goes out as CR LF,
        // giving "Great tool\r\nthanks ç". The caption of a chosen panel comes before it, parted
        // by a lone CR.
        form_->Memo1->setPlainText("\n  Great tool\nthanks ç \n");
        form_->Edit1->setText(email);
        const SeenBox seen =
            testenv::CloseNextMessageBox([this] { form_->BitBtn1Click(form_->BitBtn1); });
        QCOMPARE(seen.caption, QString("Success"));
        QCOMPARE(seen.text, QString("Your feedback is received.\r\rThank you!"));
        QCOMPARE(seen.icon, QMessageBox::Information);
        // Waits for the form to go, as it may be freed some time after the box is closed.
        QTRY_VERIFY(form_.isNull()); // closed and freed
        const auto requests = service_->Requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].scheme, QString("https"));
        QCOMPARE(requests[0].path, QString("/php/feedback.php"));
        QCOMPARE(requests[0].fields(), fields);
    }

    void judgesTheAnswer_data() {
        QTest::addColumn<QJsonObject>("https");
        QTest::addColumn<QJsonObject>("http");
        QTest::addColumn<bool>("delivered");
        // Serves as the plain HTTP side in the rows that test the HTTPS answer, so a delivery
        // there can have come by HTTPS alone.
        const QJsonObject down = TestService::CloseAtOnce();
        QTest::newRow("OK CR LF") << TestService::Reply("OK\r\n") << down << true;
        QTest::newRow("OK with blanks") << TestService::Reply("  OK \r\n\r\n") << down << true;
        // The answer is trimmed and must then be exactly "OK"; another case, a full stop or a
        // second line makes it a failure.
        QTest::newRow("lower case") << TestService::Reply("ok") << down << false;
        QTest::newRow("full stop") << TestService::Reply("OK.") << down << false;
        QTest::newRow("second line") << TestService::Reply("OK\r\nsaved") << down << false;
        // A status other than 200 is a failed request, whatever its body says.
        QTest::newRow("error status") << TestService::Reply("OK", 500) << down << false;
        QTest::newRow("no TLS, plain HTTP answers")
            << TestService::RefuseTls() << TestService::Reply("OK") << true;
        // After a failed certificate check the comment does not go out in the clear.
        QTest::newRow("untrusted certificate")
            << TestService::Untrusted() << TestService::Reply("OK") << false;
        QTest::newRow("both down") << down << down << false;
    }
    void judgesTheAnswer() {
        QFETCH(QJsonObject, https);
        QFETCH(QJsonObject, http);
        QFETCH(bool, delivered);
        // Replaces the answers set by init(). In the row with the untrusted certificate plain HTTP
        // would answer "OK", so a wrong fallback would show up as a success.
        service_->Answer(https, http);
        Press(form_->Panel5, Qt::LeftButton);
        form_->Memo1->setPlainText("Slow on big files");
        form_->Edit1->setText("me@example.com");
        const SeenBox seen =
            testenv::CloseNextMessageBox([this] { form_->BitBtn1Click(form_->BitBtn1); });
        // The comment goes in the clear only where no TLS connection could be made.
        const QString action = https.value("action").toString();
        for (const auto& request : service_->Requests())
            QVERIFY(request.scheme == "https" || action == "close" || action == "notls");
        // On success the form is gone, so the test returns before the checks below, which read its
        // controls.
        if (delivered) {
            QCOMPARE(seen.caption, QString("Success"));
            QTRY_VERIFY(form_.isNull());
            return;
        }
        QCOMPARE(seen.caption, QString("Failure"));
        QCOMPARE(seen.text, QString("Something went wrong. Your feedback could not be "
                                    "delivered.\r\rPlease try again later."));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        // The window keeps everything for another try.
        QVERIFY(form_ && form_->isVisible());
        QCOMPARE(form_->Memo1->toPlainText(), QString("Slow on big files"));
        QCOMPARE(form_->Edit1->text(), QString("me@example.com"));
        QVERIFY(TFeedbackForm::IsChosen(form_->Panel5));
    }

    void escapeCloses_data() {
        QTest::addColumn<QString>("control");
        // The rows hold object names, which findChild() looks up; each of the three controls has
        // to let Escape through to the window while it has the focus.
        QTest::newRow("comment") << "Memo1";
        QTest::newRow("address") << "Edit1";
        QTest::newRow("send button") << "BitBtn1";
    }
    void escapeCloses() {
        QFETCH(QString, control);
        // An unfinished address must not keep the window open, as the address is checked on
        // sending and not on closing.
        form_->Edit1->setText("me@");
        auto* widget = form_->findChild<QWidget*>(control);
        QVERIFY(widget);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Escape);
        QTRY_VERIFY(form_.isNull());
    }

    void escapeTypesNothingIntoTheAddress() {
        form_->Edit1->setText("me@");
        // Built by hand so that the key carries its control character, 27, as text, which a line
        // edit could take for typing.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
        QApplication::sendEvent(form_->Edit1, &escape);
        // The form may already be freed when sendEvent() returns; the address can be read just
        // while it still exists.
        if (form_)
            QCOMPARE(form_->Edit1->text(), QString("me@"));
        QTRY_VERIFY(form_.isNull());
    }

    void runsModally() {
        // Queued before exec(), which does not return until the dialog closes; the timer fires
        // inside the dialog's own event loop and closes it from there.
        QTimer::singleShot(0, [] {
            auto* modal = QApplication::activeModalWidget();
            QVERIFY(qobject_cast<TFeedbackForm*>(modal));
            QTest::keyClick(modal->focusWidget() ? modal->focusWidget() : modal, Qt::Key_Escape);
        });
        // Created on the heap because the dialog frees itself on closing. It is a second form
        // beside form_, which init() showed without exec().
        QPointer<TFeedbackForm> modal = new TFeedbackForm;
        modal->exec();
        // Checked without waiting: the dialog must already be freed when exec() returns.
        QVERIFY(modal.isNull());
    }
};

RILLVIEW_UI_TEST_MAIN(TestFeedback)
#include "test_feedback.moc"
