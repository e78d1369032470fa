#pragma once

#include <QByteArrayView>
#include <QSaveFile>
#include <QString>
#include <QStringEncoder>
#include <QStringView>

#include <functional>
#include <memory>

namespace rillview {

class ReplacingFile;

// A text file as the program hands files out: UTF-8 with a byte-order mark, CR LF after every
// line, the last one included. It is written beside the target and renamed over it by Commit,
// so that a failure at any point (a full disk too) leaves the target as it was, and one never
// committed leaves nothing.
class Utf8LineFile {
public:
    // How a symbolic link at the target is taken: a file the user chose is written where the
    // link leads; a file the program names itself (a scratch file) replaces the link and is never
    // written through it.
    enum class Links { Followed, Replaced };

    // Throws FileError naming the file when it cannot be created, or when the target exists and
    // is not a regular file (the rename would replace a device or pipe node itself).
    explicit Utf8LineFile(const QString& path, Links links = Links::Followed);
    ~Utf8LineFile();
    Utf8LineFile(const Utf8LineFile&) = delete;
    Utf8LineFile& operator=(const Utf8LineFile&) = delete;

    void WriteLine(QStringView line); // throws FileError
    // Lines encoded already, each with its CR LF (a worker's share of the file); throws
    // FileError.
    void WriteEncodedLines(QByteArrayView lines);
    void Commit(); // throws FileError

private:
    // Makes room for `size` more bytes where the buffer is not at its full size yet.
    void Grow(qsizetype size);
    void Append(const char* bytes, qsizetype size);
    void AppendText(QStringView text);
    void Flush();
    [[noreturn]] void ThrowWriteError();

    QString path_;
    std::unique_ptr<QFileDevice> file_;
    ReplacingFile* replacing_ = nullptr; // file_, when it replaces a link
    // Renames the written file over the target.
    std::function<bool()> commit_;
    QStringEncoder encoder_{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    std::unique_ptr<char[]> buffer_;
    qsizetype capacity_ = 0;
    qsizetype used_ = 0;
};

} // namespace rillview
