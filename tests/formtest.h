#pragma once

// Pieces the main window's tests share: a shown window over a log of its own, and jobs slowed
// so that a test can stop one partway.

#include <chrono>
#include <memory>
#include <thread>

#include <QByteArray>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include "logdata/jobcontrol.h"
#include "testenv.h"
#include "ui/jobrunner.h"
#include "ui/main.h"

namespace testenv {

// A shown main window of `size` over a log in a folder of its own.
struct Shown {
    explicit Shown(const QByteArray& bytes, QSize size = {741, 466}) {
        path = WriteFile(dir.filePath("app.log"), bytes);
        form.resize(size);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.DosyaAc(path);
    }
    QTemporaryDir dir;
    QString path;
    TAppForm form;
};

// A job control that sleeps at every reported step.
class SlowControl : public rillview::JobControl {
public:
    explicit SlowControl(int micros) : micros_(micros) {}

protected:
    void Stepped() override { std::this_thread::sleep_for(std::chrono::microseconds(micros_)); }

private:
    int micros_;
};

// Slows every reported step of the runner's jobs while it lives.
class SlowSteps {
public:
    SlowSteps(rillview::JobRunner* jobs, int micros) : jobs_(jobs) {
        jobs_->SetControlFactory([micros] { return std::make_unique<SlowControl>(micros); });
    }
    ~SlowSteps() { jobs_->SetControlFactory({}); }

private:
    rillview::JobRunner* jobs_;
};

} // namespace testenv
