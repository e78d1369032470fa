#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

#include "logdata/sources/bytesource.h"
#include "logdata/text/textencoding.h"
#include "platform/errors.h"

namespace rillview {

// Why the chosen way of reading does not fit a log.
enum class HintCause {
    None,
    ByteOrderMark,    // raw mode, and the log starts with a UTF-8 or UTF-16 mark
    Utf8Text,         // raw mode, and the first bytes are UTF-8 with characters beyond ASCII
    Utf16WithoutMark, // raw mode, and the first bytes look like UTF-16 without a mark
    DecodeFailed,     // an encoding whose strict decoder refused the log
    Detected,         // Detect Automatically chose an encoding: the bar offers raw mode
};

// What the encoding hint says, and how its button reopens the log: in `reopenIn`, or in raw mode
// when that is empty. It only ever offers; nothing changes the mode unless the button is pressed.
struct EncodingAdvice {
    HintCause cause = HintCause::None;
    std::optional<TextEncoding> reopenIn;
    QString text;       // "This file looks like UTF-8."
    QString buttonText; // "Reopen as UTF-8"
    bool shown() const { return cause != HintCause::None; }
};

// Bytes of a log's start that the hint looks at: the load never reads more for it.
constexpr qint64 kHintProbeBytes = 64 * 1024;

// The advice for a log whose first bytes are `head` (at most kHintProbeBytes; fewer only for a
// shorter log), read with `mode`; `failure` is the error that stopped its load, if the strict
// decoder refused it. Detection is the mark probe, a UTF-8 check, a UTF-16 check and uchardet.
EncodingAdvice AdviseEncoding(QByteArrayView head, const ReadMode& mode,
                              const DecodeError* failure = nullptr);
// The same for a log, reading its first bytes; a log that cannot be read gets no advice.
EncodingAdvice AdviseEncoding(const SourceOpener& opener, const ReadMode& mode,
                              const DecodeError* failure = nullptr);

// The mode "Detect Automatically" opens a log in, from its first bytes (as AdviseEncoding takes
// them): what the hint would offer in raw mode, the encoding of a byte-order mark, UTF-8 for
// UTF-8 text beyond ASCII, UTF-16 for text that looks like it; otherwise raw mode, `current`'s
// encoding kept. UTF-8 comes replacing invalid bytes, so that an ill-formed sequence past the
// sample never refuses the log; SettleDetectedMode then says which UTF-8 it is.
ReadMode DetectReadMode(QByteArrayView head, const ReadMode& current);
// After the count in a detected mode: strict UTF-8 when the count met no ill-formed sequence,
// else the replacing mode it read in.
ReadMode SettleDetectedMode(const ReadMode& detected, ByteOffset firstReplaced);
// What panel 0 says when a detected UTF-8 log went on replacing invalid bytes.
QString ReplacingNotice(ByteOffset firstReplaced);
// What the bar says after Detect Automatically chose `mode`: the reading it chose, and raw mode
// to reopen in; nothing when it chose raw mode (the bar's own causes then hold).
EncodingAdvice AdviseAfterDetection(const ReadMode& mode, ByteOffset firstReplaced);

// What uchardet names the bytes' character set ("UTF-8", "ISO-8859-1", ...); empty when it
// cannot tell.
QString DetectCharset(QByteArrayView bytes);

// The UTF-16 byte order the bytes look like without a mark: most code units of text with a zero
// byte on the same side. Empty when they do not.
std::optional<TextEncoding> LooksLikeUtf16(QByteArrayView bytes);

// How the hint names an encoding: "UTF-8", "UTF-16 LE", "UTF-16 BE", "ANSI (Windows-1252)", ...
QString HintName(TextEncoding encoding);

} // namespace rillview
