#pragma once

#include <QString>
#include <QStringList>

namespace rillview {

// The logs opened last, newest first, at most kMax of them: the paths the user opened (never a
// scratch file). They are kept in the settings store under a key of their own, each name as the
// bytes it was, so that one that is not UTF-8 still reaches its file. A store that cannot be
// read or written lists nothing and keeps nothing; the viewer works all the same.
class RecentFiles {
public:
    static constexpr int kMax = 10;

    // Over the key `keyPath` of the settings store (RecentFilesKeyPath by default).
    explicit RecentFiles(QString keyPath = RecentFilesKeyPath());

    QStringList List() const;
    // `path` first, once; the oldest beyond kMax go.
    void Add(const QString& path);
    void Remove(const QString& path);
    void Clear();

    // "SOFTWARE\<CompanyName>\<ProductName>\RecentFiles".
    static QString RecentFilesKeyPath();

private:
    void Save(const QStringList& paths);

    QString keyPath_;
};

} // namespace rillview
