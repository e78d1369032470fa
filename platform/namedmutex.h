#pragma once

#include <semaphore.h>

#include <QString>

// Stand-in for a named mutex: a POSIX named semaphore "/" + name (any "/" in name becomes "_").
// It opens the existing semaphore when another process made it first. The caller owns the
// handle; the program keeps it for its whole life and never waits on it.
// Returns nullptr when the semaphore cannot be made (errno tells why).
sem_t* CreateMutexW(const void* mutexAttributes, bool initialOwner, const QString& name);
