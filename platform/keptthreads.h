#pragma once

// Threads kept from one task to the next, so that a job that runs a few workers for a short
// while (the conversion of one small event log after another) pays neither a thread's start
// nor its first touch of memory each time.

#include <functional>

namespace rillview {

// Runs `task`, which must not throw, on a kept thread that is idle, or on a new one when none
// is: a task never waits for another to end. The threads wait for further tasks until the
// process ends.
void RunOnKeptThread(std::function<void()> task);

} // namespace rillview
