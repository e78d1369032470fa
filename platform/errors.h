#pragma once

#include <stdexcept>
#include <string>

#include <QString>

// Errors that reach the user carry a message they can act on. The default error report
// shows what() in a message box, so messages are whole sentences.
namespace rillview {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// A file could not be opened, read or written.
class FileError : public Error {
public:
    using Error::Error;
};

// Bytes that the chosen encoding cannot decode.
class DecodeError : public Error {
public:
    DecodeError(const QString& message, qint64 byteOffset) : Error(message), offset(byteOffset) {}
    qint64 offset;
};

} // namespace rillview
