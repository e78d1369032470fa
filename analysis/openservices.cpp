/*
 * Builds the services bundle from a data folder and the environment, wrapping the event log
 * converter in a callback that repacks its result.
 */
#include "analysis/openservices.h"

#include "analysis/EventLogReader.h"
#include "logdata/sources/scratchfolder.h"

namespace rillview {

OpenServices StandardOpenServices(const QString& dataFolder) {
    OpenServices services;
    services.scratch = ScratchFolder::Of(dataFolder);
    services.ssh = SshSettingsFromEnvironment();
    // Captures nothing, so it stays valid after this function returns; `control` is handed
    // straight to the converter.
    services.convertEventLog = [](const QString& source, const QString& target,
                                  JobControl* control) {
        const EvtxConversion result = ConvertEvtxFile(source, target, control);
        return EventLogConversion{result.converted, result.rejectionText};
    };
    return services;
}

} // namespace rillview
