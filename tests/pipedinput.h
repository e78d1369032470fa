#pragma once

// Standard input of the test process, a pipe the test writes, for the time the object lives.

#include <QByteArray>
#include <QtGlobal>

#include <utility>

#include <unistd.h>

namespace testenv {

class PipedStandardInput {
public:
    PipedStandardInput() {
        int ends[2];
        if (::pipe(ends) != 0)
            qFatal("pipe");
        saved_ = ::dup(STDIN_FILENO);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
        writer_ = ends[1];
    }
    ~PipedStandardInput() {
        Close();
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    PipedStandardInput(const PipedStandardInput&) = delete;
    PipedStandardInput& operator=(const PipedStandardInput&) = delete;

    void Write(const QByteArray& bytes) {
        if (::write(writer_, bytes.constData(), std::size_t(bytes.size())) != bytes.size())
            qFatal("cannot write standard input");
    }
    // The end of the stream, as a writer that exits gives it.
    void Close() {
        if (writer_ >= 0)
            ::close(std::exchange(writer_, -1));
    }

private:
    int saved_ = -1;
    int writer_ = -1;
};

} // namespace testenv
