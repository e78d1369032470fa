/*
 * Keeps the list of recently opened files as one settings string, newest first, with the encoded
 * names separated by spaces. Each change reads the stored list, edits it and writes it back whole,
 * so no copy is held in memory. Storage errors end here: reading then gives an empty list and
 * writing is dropped.
 */
#include "identity/recentfiles.h"

#include "identity/startup.h"
#include "platform/errors.h"
#include "platform/filename.h"
#include "platform/settingsstore.h"

namespace rillview {

namespace {

const QString kValue = QStringLiteral("Files");

// A name as text the store keeps whole: its bytes, percent-encoded (no space in it).
QString Stored(const QString& path) {
    // A space becomes %20, which is what lets List split on spaces; "/" is left readable.
    return QString::fromLatin1(NativeFileName(path).toPercentEncoding("/"));
}

QString Restored(const QString& stored) {
    return FileNameFromNative(QByteArray::fromPercentEncoding(stored.toLatin1()));
}

} // namespace

RecentFiles::RecentFiles(QString keyPath) : keyPath_(std::move(keyPath)) {}

QString RecentFiles::RecentFilesKeyPath() {
    const QString company = CompanyName.isEmpty() ? QStringLiteral("ORBENTA") : CompanyName;
    const QString product = ProductName.isEmpty() ? QStringLiteral("Rillview") : ProductName;
    return QStringLiteral("SOFTWARE\\%1\\%2\\RecentFiles").arg(company, product);
}

QStringList RecentFiles::List() const {
    QStringList paths;
    try {
        const std::optional<QString> stored = RegistryKey::Open(keyPath_, true).ReadString(kValue);
        if (!stored)
            return paths;
        for (const QString& name : stored->split(u' ', Qt::SkipEmptyParts))
            if (paths.size() < kMax)
                paths.append(Restored(name));
    } catch (const Error&) {
        // Names restored before the error are dropped too, so a caller gets the full list or none.
        paths.clear();
    }
    return paths;
}

void RecentFiles::Save(const QStringList& paths) {
    QStringList stored;
    for (const QString& path : paths)
        stored.append(Stored(path));
    try {
        RegistryKey::Open(keyPath_, true).WriteString(kValue, stored.join(u' '));
    } catch (const Error&) {
        // Nothing is kept; the list is a convenience and the log stays open.
    }
}

void RecentFiles::Add(const QString& path) {
    QStringList paths = List();
    // Removing before prepending moves a known file to the front without a duplicate: adding c to
    // a, b, c gives c, a, b.
    paths.removeAll(path);
    paths.prepend(path);
    while (paths.size() > kMax)
        paths.removeLast();
    Save(paths);
}

void RecentFiles::Remove(const QString& path) {
    QStringList paths = List();
    // The store is written only when the path was in the list.
    if (paths.removeAll(path) > 0)
        Save(paths);
}

void RecentFiles::Clear() {
    // An empty list joins to an empty string, which List splits into no names.
    Save({});
}

} // namespace rillview
