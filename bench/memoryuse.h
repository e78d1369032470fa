#pragma once

#include <sys/resource.h>

#include <QByteArray>
#include <QFile>
#include <QList>

// This process's memory as the benchmarks report it, in KiB: the peak so far and the resident
// set now.
inline long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline long CurrentRssKiB() {
    QFile status("/proc/self/statm");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * 4 : 0;
}
