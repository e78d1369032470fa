/*
 * Picks the service's host afresh on each call; a blank environment variable counts as unset.
 */
#include "online/servicehost.h"

#include <QtGlobal>

QString rillview::ServiceHost() {
    const QString fromEnvironment = qEnvironmentVariable("RILLVIEW_SERVICE_HOST").trimmed();
    return fromEnvironment.isEmpty() ? QStringLiteral(RILLVIEW_SERVICE_HOST_DEFAULT)
                                     : fromEnvironment;
}
