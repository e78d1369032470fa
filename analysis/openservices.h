#pragma once

#include <QString>

#include "logdata/logdocument.h"

namespace rillview {

// What a document needs to open every kind of log: its scratch files in `dataFolder` (which ends
// in '/'), shared by every document of the process, and event logs converted to the event CSV
// by ConvertEvtxFile.
OpenServices StandardOpenServices(const QString& dataFolder);

} // namespace rillview
