#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace rillview {

// A file name on Linux is bytes; Qt holds it as text, and its own conversion turns bytes that
// are not UTF-8 into U+FFFD, so that the name no longer reaches the file. Names that come in as
// bytes (the command line, a drop's text/uri-list) are therefore decoded losslessly: valid UTF-8
// as its characters, every byte of an invalid sequence as the lone surrogate U+DC80 + (byte -
// 0x80), which valid UTF-8 never yields. NativeFileName turns such a name back into the same
// bytes; the core opens and looks at log files through it. QFile and QFileInfo cannot reach such
// a name.
QString FileNameFromNative(QByteArrayView bytes);
QByteArray NativeFileName(const QString& name);

// The name as a label or message shows it: each byte that was not UTF-8 as U+FFFD.
QString DisplayFileName(const QString& name);

// The local files a text/uri-list names, in order, as FileNameFromNative decodes their bytes:
// "file:" addresses of this machine (no host, or localhost), percent-escapes decoded to the
// bytes they stand for. Comments and other schemes are left out.
QStringList LocalFilesOfUriList(const QByteArray& uriList);

// Whether `name` is a folder (following links), by its bytes.
bool IsFolder(const QString& name);

// Throws FileError "Cannot write in <folder>: <the system's reason>" when files cannot be made
// in the folder: a writer's own message would name the file and not why (a read-only folder).
void CheckFolderWritable(const QString& folder);

} // namespace rillview
