#pragma once

// Every test program starts through RILLVIEW_TEST_MAIN (or RILLVIEW_UI_TEST_MAIN): a fixed English
// locale, per-user folders in a private temporary folder, and the offscreen platform unless one is
// set.

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "logdata/stretches.h"
#include "logdata/units.h"
#include "platform/cores.h"
#include "testpaths.h"

namespace rillview {
// Failure messages show line numbers and byte offsets as numbers.
template <typename Kind> char* toString(const Position<Kind>& position) {
    return QTest::toString(position.value());
}
} // namespace rillview

namespace testenv {

inline QTemporaryDir& PrivateHome() {
    static QTemporaryDir dir;
    return dir;
}

// RILLVIEW_TEST_WORKERS=N runs every pass that can share its log among workers on N of them,
// in stretches small enough that the tests' small logs are cut into several; without it, the
// machine's cores and stretches. A test that sets its own calls this to go back.
inline void ApplyTestWorkers() {
    const int workers = qEnvironmentVariableIntValue("RILLVIEW_TEST_WORKERS");
    rillview::OverrideUsableCores(std::max(0, workers));
    rillview::SetMinStretchBytes(workers > 0 ? 4093 : 0);
}

inline void Prepare() {
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString home = PrivateHome().path();
    QDir().mkpath(home + "/config");
    QDir().mkpath(home + "/data");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + "/config"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
    // No test reaches beyond loopback: the web service is a closed local port unless a test
    // starts its own (tests/testservice.h).
    qputenv("RILLVIEW_SERVICE_HOST", "127.0.0.1:9");
    ApplyTestWorkers();
}

// Writes bytes to a new file; a test cannot go on without it.
inline QString WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(path));
    return path;
}

// A private folder of numbered test files, removed with the test.
class ScratchFiles {
public:
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    QString NextPath() { return dir_.filePath(QStringLiteral("f%1.log").arg(++count_)); }
    QString Write(const QByteArray& bytes) { return WriteFile(NextPath(), bytes); }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

inline QString Fixture(const QString& relative) {
    return QStringLiteral(RILLVIEW_FIXTURES) + '/' + relative;
}

} // namespace testenv

// Core tests: no GUI at all.
#define RILLVIEW_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char** argv) {                                                              \
        testenv::Prepare();                                                                        \
        QCoreApplication app(argc, argv);                                                          \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
