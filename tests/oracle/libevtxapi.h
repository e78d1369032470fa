#pragma once

// The tests' oracle for the event-log reader: the Evt* calls over libevtx, as the program read
// event logs before it had its own reader, and our reader with libevtx's faults reproduced, so
// that the two can be compared exactly.

#include "platform/evtapi.h"

namespace oracle {

// The Evt* calls over libevtx. Its parts are not chunks: the whole file is one part.
rillview::EventLogApi& LibevtxEventLogApi();

// The Evt* calls over our reader, writing values as libevtx writes them even where it is wrong.
rillview::EventLogApi& ReferenceFaultsEventLogApi();

// The number of records libevtx finds in a file, read without the Evt* layer; -1 when it cannot
// open the file.
int LibevtxRecordCount(const QString& path);

} // namespace oracle
