#pragma once

#include <QIcon>

namespace rillview {

// Rillview's icon at every size the build rendered from its SVG.
QIcon ApplicationIcon();

} // namespace rillview
