#pragma once

// Window tests: the shared test set-up with a QApplication at a fixed 96 DPI.

#include <functional>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "testenv.h"

namespace testenv {

// What a message box showed; `shown` stays false when none opened.
struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool shown = false;
};

// Runs `trigger` and closes the message box it opens (a polling timer, since the box runs its
// own event loop), reporting what it showed.
inline SeenBox CloseNextMessageBox(const std::function<void()>& trigger) {
    SeenBox seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        seen = {box->windowTitle(), box->text(), box->icon(), true};
        QTimer::singleShot(0, box, [box] { box->accept(); });
    });
    poll.start();
    trigger();
    return seen;
}

// Runs `action` on the next modal dialog that opens while `trigger` runs (closing it when no
// action is given) and returns a message box's caption and text as "caption|text". A polling
// timer, since the dialog runs its own event loop.
inline QString HandleNextModal(const std::function<void()>& trigger,
                               const std::function<void(QWidget*)>& action = {}) {
    QString seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        poll.stop();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen = box->windowTitle() + "|" + box->text();
        // Acting from the dialog's own event loop, once it runs, lets a file dialog settle first.
        QTimer::singleShot(0, modal, [&, modal] {
            if (action)
                action(modal);
            else if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        });
    });
    poll.start();
    trigger();
    return seen;
}

// Makes an empty private folder the working folder. The windows' file dialogs list that folder
// on the window's thread; a full one (a build folder, under a sanitizer) kept the thread busy
// for seconds, long past the timers the tests rely on.
inline void EnterEmptyFolder() {
    const QString folder = PrivateHome().path() + "/work";
    if (!QDir().mkpath(folder) || !QDir::setCurrent(folder))
        qFatal("cannot enter %s", qPrintable(folder));
}

} // namespace testenv

#define RILLVIEW_UI_TEST_MAIN(TestClass)                                                           \
    int main(int argc, char** argv) {                                                              \
        testenv::Prepare();                                                                        \
        testenv::EnterEmptyFolder();                                                               \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
