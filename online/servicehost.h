#pragma once

#include <QString>

// Host (optionally host:port) of the maker's web service. RILLVIEW_SERVICE_HOST overrides the
// build setting so tests can point it at a local server.
namespace rillview {
QString ServiceHost();
} // namespace rillview
