#include "testenv.h"

#include "platform/cores.h"

#include <sched.h>

using namespace rillview;

namespace {

// Writes `text` to `root` + `path`, making the folders on the way.
void Put(const QString& root, const QString& path, const QByteArray& text) {
    const QString full = root + path;
    QDir().mkpath(QFileInfo(full).path());
    testenv::WriteFile(full, text);
}

} // namespace

// Pools size themselves by the cores the process may use: its affinity, and the cgroup CPU
// quota where one is set.
class TestCores : public QObject {
    Q_OBJECT

private slots:
    // The quota as the proc and cgroup trees state it, in both cgroup versions, the tightest of
    // the process's cgroup and its ancestors, and seen from a container whose mount starts at its
    // own cgroup.
    void cgroupQuota_data() {
        QTest::addColumn<QByteArray>("cgroup");
        QTest::addColumn<QByteArray>("mountinfo");
        QTest::addColumn<QStringList>("files"); // path, text, path, text...
        QTest::addColumn<double>("quota");      // 0: none
        const QByteArray v2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
        const QByteArray v1Mount =
            "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup rw,cpu,cpuacct\n"
            "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";
        QTest::newRow("v2, two cores")
            << QByteArray("0::/app.slice/job\n") << v2Mount
            << QStringList{"/sys/fs/cgroup/app.slice/job/cpu.max", "200000 100000\n"} << 2.0;
        QTest::newRow("v2, no limit")
            << QByteArray("0::/app.slice/job\n") << v2Mount
            << QStringList{"/sys/fs/cgroup/app.slice/job/cpu.max", "max 100000\n"} << 0.0;
        QTest::newRow("v2, the parent's is tighter")
            << QByteArray("0::/app.slice/job\n") << v2Mount
            << QStringList{"/sys/fs/cgroup/app.slice/job/cpu.max", "400000 100000\n",
                           "/sys/fs/cgroup/app.slice/cpu.max", "150000 100000\n"}
            << 1.5;
        QTest::newRow("v2, a container's own mount")
            << QByteArray("0::/docker/abc\n")
            << QByteArray("30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n")
            << QStringList{"/sys/fs/cgroup/cpu.max", "50000 100000\n"} << 0.5;
        QTest::newRow("v1, three cores")
            << QByteArray("4:memory:/x\n3:cpu,cpuacct:/user/run\n") << v1Mount
            << QStringList{"/sys/fs/cgroup/cpu,cpuacct/user/run/cpu.cfs_quota_us", "300000\n",
                           "/sys/fs/cgroup/cpu,cpuacct/user/run/cpu.cfs_period_us", "100000\n"}
            << 3.0;
        QTest::newRow("v1, no limit")
            << QByteArray("3:cpu,cpuacct:/\n") << v1Mount
            << QStringList{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n",
                           "/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}
            << 0.0;
        QTest::newRow("no cgroup files") << QByteArray() << QByteArray() << QStringList{} << 0.0;
    }
    void cgroupQuota() {
        QFETCH(QByteArray, cgroup);
        QFETCH(QByteArray, mountinfo);
        QFETCH(QStringList, files);
        QFETCH(double, quota);
        QTemporaryDir root;
        Put(root.path(), "/proc/self/cgroup", cgroup);
        Put(root.path(), "/proc/self/mountinfo", mountinfo);
        for (qsizetype i = 0; i + 1 < files.size(); i += 2)
            Put(root.path(), files[i], files[i + 1].toUtf8());
        const std::optional<double> found = CgroupCpuQuota(root.path());
        QCOMPARE(found.has_value(), quota > 0);
        if (found)
            QCOMPARE(*found, quota);
    }

    // A process pinned to two CPUs has two cores to use, whatever the machine has; a pool never
    // gets more workers than it asks for, nor fewer than one.
    void followsTheAffinity() {
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        if (CPU_COUNT(&all) < 2)
            QSKIP("one CPU only");
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
        const int pinned = UsableCores();
        const int pool = WorkerCount(8);
        QCOMPARE(sched_setaffinity(0, sizeof all, &all), 0);
        QVERIFY(pinned >= 1 && pinned <= 2);
        QCOMPARE(pool, pinned);
        QCOMPARE(WorkerCount(1), 1);
        QVERIFY(UsableCores() <= CPU_COUNT(&all));
        OverrideUsableCores(5);
        QCOMPARE(WorkerCount(3), 3);
        QCOMPARE(UsableCores(), 5);
        OverrideUsableCores(0);
    }
};

RILLVIEW_TEST_MAIN(TestCores)
#include "test_cores.moc"
