#include "logdata/sources/journalformat.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace rillview {

namespace {

// The code point of the UTF-8 sequence at `at` and its length; length 0 when it is not valid
// (cut, overlong, a surrogate, past U+10FFFF).
std::pair<char32_t, int> DecodeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length;
    char32_t code;
    char32_t least;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, code = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {0, 0};
    }
    if (at + std::size_t(length) > text.size())
        return {0, 0};
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + std::size_t(i));
        if ((next & 0xc0) != 0x80)
            return {0, 0};
        code = (code << 6) | (next & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return {0, 0};
    return {code, length};
}

bool IsNoncharacterOrControl(char32_t code) {
    return (code >= 0x80 && code <= 0x9f) || (code >= 0xfdd0 && code <= 0xfdef) ||
           (code & 0xfffe) == 0xfffe;
}

// A field shown in the line's head: printable text, colour sequences not allowed.
bool Shows(const JournalField& field) {
    return field.present && IsPrintableJournalText(field.bytes);
}

// The sender's time in microseconds, when the field holds a positive decimal number (after
// spaces and a plus sign).
bool ParseMicroseconds(const JournalField& field, quint64& us) {
    if (!field.present)
        return false;
    const char* first = field.bytes.data();
    const char* last = first + field.bytes.size();
    while (first != last && std::isspace(static_cast<unsigned char>(*first)))
        ++first;
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, us);
    return error == std::errc() && end == last && us > 0;
}

// Appends a line without its colour sequences (ESC '[' digits and ';' 'm', and ESC ']' printable
// ASCII BEL) and the CRs that end it, each tab as eight spaces. A sequence broken off is kept as
// it is, and what broke it is read afresh, but for the character after a lone ESC, which is kept
// as it is too.
void AppendWithoutColours(std::string_view line, std::string& out) {
    enum class State { Text, Escape, Colour, Command } state = State::Text;
    std::size_t start = 0;         // of the sequence being read
    std::size_t crs = line.size(); // where the CRs that end the line start
    while (crs > 0 && line[crs - 1] == '\r')
        --crs;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        switch (state) {
        case State::Text:
            if (i >= crs)
                return; // CRs that end a line are left out
            if (c == 0x1b) {
                state = State::Escape;
                start = i;
            } else if (c == '\t') {
                out.append(8, ' ');
            } else {
                out += char(c);
            }
            continue;
        case State::Escape:
            if (c == '[') {
                state = State::Colour;
            } else if (c == ']') {
                state = State::Command;
            } else {
                out.append(line.substr(start, i + 1 - start));
                state = State::Text;
            }
            continue;
        case State::Colour:
            if ((c >= '0' && c <= '9') || c == ';')
                continue;
            if (c == 'm') {
                state = State::Text;
                continue;
            }
            break;
        case State::Command:
            if (c >= 0x20 && c <= 0x7e)
                continue;
            if (c == 0x07) {
                state = State::Text;
                continue;
            }
            break;
        }
        // Broken off: the sequence so far stays, and this character is read as text.
        out.append(line.substr(start, i - start));
        state = State::Text;
        --i;
    }
    if (state != State::Text)
        out.append(line.substr(start));
}

// The message as its lines show it (see JournalLineWriter::Append), joined by line feeds.
void CleanMessage(std::string_view message, std::string& out) {
    out.clear();
    for (bool first = true;; first = false) {
        const std::size_t end = message.find('\n');
        const std::string_view line = message.substr(0, end);
        if (!first)
            out += '\n';
        AppendWithoutColours(line, out);
        if (end == std::string_view::npos)
            break;
        message.remove_prefix(end + 1);
    }
}

} // namespace

void JournalEntry::Clear() {
    realtimeUs = 0;
    for (JournalField* field :
         {&sourceRealtime, &hostname, &identifier, &comm, &pid, &syslogPid, &message})
        field->Clear();
}

void JournalEntry::Take(std::string_view data) {
    const std::size_t equals = data.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view name = data.substr(0, equals);
    JournalField* field = nullptr;
    if (name == "MESSAGE")
        field = &message;
    else if (name == "_HOSTNAME")
        field = &hostname;
    else if (name == "SYSLOG_IDENTIFIER")
        field = &identifier;
    else if (name == "_COMM")
        field = &comm;
    else if (name == "_PID")
        field = &pid;
    else if (name == "SYSLOG_PID")
        field = &syslogPid;
    else if (name == "_SOURCE_REALTIME_TIMESTAMP")
        field = &sourceRealtime;
    if (field && !field->present)
        field->Set(data.substr(equals + 1));
}

bool IsPrintableJournalText(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f) {
            ++i;
            continue;
        }
        if (c == '\t' || c == '\n') {
            ++i;
            continue;
        }
        if (c < 0x80)
            return false;
        const auto [code, length] = DecodeAt(bytes, i);
        if (length == 0 || IsNoncharacterOrControl(code))
            return false;
        i += std::size_t(length);
    }
    return true;
}

std::string BlobText(quint64 size) {
    static constexpr std::array<char, 6> kUnits = {'K', 'M', 'G', 'T', 'P', 'E'};
    std::array<char, 48> text{};
    if (size < 1024) {
        std::snprintf(text.data(), text.size(), "[%lluB blob data]", (unsigned long long)size);
        return text.data();
    }
    std::size_t unit = 0;
    quint64 factor = 1024;
    while (unit + 1 < kUnits.size() && size / factor >= 1024) {
        factor *= 1024;
        ++unit;
    }
    // One decimal, cut rather than rounded: 1535 bytes are "1.4K".
    const quint64 whole = size / factor;
    const quint64 tenth = (size % factor) * 10 / factor;
    std::snprintf(text.data(), text.size(), "[%llu.%llu%c blob data]", (unsigned long long)whole,
                  (unsigned long long)tenth, kUnits[unit]);
    return text.data();
}

void JournalLineWriter::AppendTime(std::string& out, quint64 us) {
    const std::time_t second = std::time_t(us / 1'000'000);
    if (second != cachedSecond_) {
        std::tm local{};
        char text[64];
        char zone[16];
        if (localtime_r(&second, &local) == nullptr ||
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0 ||
            std::strftime(zone, sizeof zone, "%z", &local) == 0) {
            text[0] = zone[0] = '\0';
        }
        cachedSecond_ = second;
        cachedTime_ = text;
        cachedZone_ = zone;
    }
    char micro[8];
    std::snprintf(micro, sizeof micro, ".%06u", unsigned(us % 1'000'000));
    out += cachedTime_;
    out += micro;
    out += cachedZone_;
}

void JournalLineWriter::Append(std::string& out, const JournalEntry& entry,
                               std::string_view bootId) {
    // A change of boot is told even when the entry itself shows nothing.
    if (!lastBoot_.empty() && lastBoot_ != bootId) {
        out += "-- Boot ";
        out += bootId;
        out += " --\n";
    }
    lastBoot_.assign(bootId);
    if (!entry.message.present)
        return;

    const std::size_t lineStart = out.size();
    quint64 us = entry.realtimeUs;
    quint64 sourceUs = 0;
    if (ParseMicroseconds(entry.sourceRealtime, sourceUs))
        us = sourceUs;
    AppendTime(out, us);
    out += ' ';
    if (Shows(entry.hostname)) {
        out += entry.hostname.bytes;
        out += ' ';
    }
    const bool named = Shows(entry.identifier) || Shows(entry.comm);
    if (Shows(entry.identifier))
        out += entry.identifier.bytes;
    else if (Shows(entry.comm))
        out += entry.comm.bytes;
    else
        out += "unknown";
    const JournalField* pid = Shows(entry.pid)         ? &entry.pid
                              : Shows(entry.syslogPid) ? &entry.syslogPid
                                                       : nullptr;
    if (pid) {
        out += '[';
        out += pid->bytes;
        out += ']';
    }
    out += ": ";
    // journalctl indents the further lines of an entry without a name as if " unknown" were not
    // there.
    const std::size_t indent = out.size() - lineStart - (named ? 0 : 8);

    // Each line loses its colour sequences and trailing CRs, and its tabs become spaces; what
    // remains must be printable text, else only its size shows. A last line left empty is not
    // shown.
    std::string& message = stripped_;
    CleanMessage(entry.message.bytes, message);
    if (!IsPrintableJournalText(message)) {
        out += BlobText(message.size());
        out += '\n';
        return;
    }
    std::string_view rest = message;
    if (!rest.empty() && rest.back() == '\n')
        rest.remove_suffix(1);
    for (bool first = true;; first = false) {
        const std::size_t end = rest.find('\n');
        if (!first)
            out.append(indent, ' ');
        out.append(rest.substr(0, end));
        out += '\n';
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

} // namespace rillview
