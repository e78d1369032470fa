/*
 * Describes the installation by passing each request to a platform helper.
 */
#include "online/identity.h"

#include "platform/localecode.h"
#include "platform/machineguid.h"
#include "platform/osinfo.h"

QString GetOsDescription() {
    return rillview::CurrentOsDescription();
}

QString GetLocaleCode() noexcept {
    try {
        // If this initialiser throws, the static stays unset and the next call tries again.
        static const QString code = rillview::LocaleCodeFor(rillview::ThreadLocaleName());
        return code;
    } catch (...) {
        return QStringLiteral("xx");
    }
}

QString GetMachineGuid() {
    return rillview::MachineGuidFromFiles(rillview::MachineIdFiles());
}
