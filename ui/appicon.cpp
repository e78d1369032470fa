#include "ui/appicon.h"

#include <QDirIterator>

#include "identity/installlayout.h"

namespace rillview {

QIcon ApplicationIcon() {
    // The build puts one PNG per size under the same tree it installs into the hicolor theme.
    QIcon icon;
    QDirIterator sizes(QStringLiteral(":/icons/hicolor"),
                       {ApplicationId() + QStringLiteral(".png")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (sizes.hasNext())
        icon.addFile(sizes.next());
    return icon;
}

} // namespace rillview
