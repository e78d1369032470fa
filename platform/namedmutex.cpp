/*
 * Opens or creates the POSIX named semaphore that stands for a mutex name.
 */
#include "platform/namedmutex.h"

#include <fcntl.h>

#include <QFile>

sem_t* CreateMutexW(const void* /*mutexAttributes*/, bool initialOwner, const QString& name) {
    QString semaphoreName = name;
    semaphoreName.replace(u'/', u'_');
    // The value counts only at creation; an existing semaphore keeps its own.
    const unsigned initialValue = initialOwner ? 0 : 1;
    sem_t* semaphore = ::sem_open(QFile::encodeName(u'/' + semaphoreName).constData(), O_CREAT,
                                  0600, initialValue);
    return semaphore == SEM_FAILED ? nullptr : semaphore;
}
