#pragma once

#include <QString>

#include <optional>

namespace rillview {

// How many cores this process may use: the CPUs of its affinity mask, no more than its cgroup
// CPU quota allows (rounded up) where one is set, at least 1. Every pool of workers sizes itself
// by this, so that a process pinned with taskset or run in a container with a CPU limit does not
// start more threads than it can run at once.
int UsableCores();
// Workers for a pool: UsableCores() clamped to [1, most].
int WorkerCount(int most);
// Makes UsableCores() return `cores` (tests and benchmarks); 0 goes back to the machine's.
void OverrideUsableCores(int cores);

// The CPU quota, in cores, of the cgroup that governs the process and of its ancestors (the
// tightest), read from the proc and cgroup trees under `root`; empty when none is set. cgroup v2
// (`cpu.max`) and v1 (`cpu.cfs_quota_us` over `cpu.cfs_period_us`).
std::optional<double> CgroupCpuQuota(const QString& root = QStringLiteral("/"));

} // namespace rillview
