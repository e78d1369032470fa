#include "platform/cores.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <sched.h>

namespace rillview {

namespace {

std::atomic<int> overridden{0};

QByteArray ReadSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

int AffinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&set));
}

// The quota a cgroup folder states, in cores; empty when it states none.
std::optional<double> QuotaIn(const QString& folder, bool v2) {
    if (v2) {
        const QList<QByteArray> fields = ReadSmallFile(folder + "/cpu.max").trimmed().split(' ');
        if (fields.size() != 2 || fields[0] == "max")
            return std::nullopt;
        bool quotaOk = false, periodOk = false;
        const double quota = fields[0].toDouble(&quotaOk);
        const double period = fields[1].toDouble(&periodOk);
        if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
            return std::nullopt;
        return quota / period;
    }
    bool quotaOk = false, periodOk = false;
    const double quota = ReadSmallFile(folder + "/cpu.cfs_quota_us").trimmed().toDouble(&quotaOk);
    const double period =
        ReadSmallFile(folder + "/cpu.cfs_period_us").trimmed().toDouble(&periodOk);
    if (!quotaOk || !periodOk || quota <= 0 || period <= 0)
        return std::nullopt;
    return quota / period;
}

// The tightest quota from the cgroup `path` (relative to the mount's root) up to the mount.
std::optional<double> TightestQuota(const QString& mountPoint, QString path, bool v2) {
    std::optional<double> tightest;
    for (;;) {
        const std::optional<double> quota = QuotaIn(mountPoint + path, v2);
        if (quota && (!tightest || *quota < *tightest))
            tightest = quota;
        if (path.isEmpty() || path == "/")
            return tightest;
        path.truncate(std::max<qsizetype>(0, path.lastIndexOf('/')));
    }
}

} // namespace

std::optional<double> CgroupCpuQuota(const QString& root) {
    const QString base = root.endsWith('/') ? root.chopped(1) : root;
    // Which cgroup the process is in, for the unified tree and for the v1 cpu controller.
    QString v2Path, v1Path;
    bool hasV2 = false, hasV1 = false;
    for (const QByteArray& line : ReadSmallFile(base + "/proc/self/cgroup").split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() < 3)
            continue;
        const QString path = QString::fromUtf8(line.mid(parts[0].size() + parts[1].size() + 2));
        if (parts[0] == "0" && parts[1].isEmpty()) {
            v2Path = path;
            hasV2 = true;
        } else if (parts[1].split(',').contains("cpu")) {
            v1Path = path;
            hasV1 = true;
        }
    }
    std::optional<double> tightest;
    const auto take = [&](std::optional<double> quota) {
        if (quota && (!tightest || *quota < *tightest))
            tightest = quota;
    };
    // Where those trees are mounted, and which cgroup each mount's root is.
    for (const QByteArray& line : ReadSmallFile(base + "/proc/self/mountinfo").split('\n')) {
        const qsizetype dash = line.indexOf(" - ");
        if (dash < 0)
            continue;
        const QList<QByteArray> fields = line.left(dash).split(' ');
        const QList<QByteArray> after = line.mid(dash + 3).split(' ');
        if (fields.size() < 5 || after.size() < 3)
            continue;
        const QString mountRoot = QString::fromUtf8(fields[3]);
        const QString mountPoint = base + QString::fromUtf8(fields[4]);
        const bool v2 = after[0] == "cgroup2";
        const bool v1 = after[0] == "cgroup" && after[2].split(',').contains("cpu");
        if (!(v2 && hasV2) && !(v1 && hasV1))
            continue;
        QString path = v2 ? v2Path : v1Path;
        // A mount of a part of the tree (a container's own cgroup) sees it from that part on.
        if (mountRoot != "/" && path.startsWith(mountRoot))
            path = path.mid(mountRoot.size());
        else if (mountRoot != "/")
            path = QString();
        take(TightestQuota(mountPoint, path, v2));
    }
    return tightest;
}

int UsableCores() {
    if (const int cores = overridden.load(std::memory_order_relaxed); cores > 0)
        return cores;
    // The quota is read once; the affinity each time, as taskset may change it meanwhile.
    static const int quotaCores = [] {
        const std::optional<double> quota = CgroupCpuQuota();
        return quota ? std::max(1, int(std::ceil(*quota - 1e-9))) : 0;
    }();
    const int cores = AffinityCores();
    return quotaCores > 0 ? std::min(cores, quotaCores) : cores;
}

int WorkerCount(int most) {
    return std::clamp(UsableCores(), 1, std::max(1, most));
}

void OverrideUsableCores(int cores) {
    overridden.store(std::max(0, cores), std::memory_order_relaxed);
}

} // namespace rillview
