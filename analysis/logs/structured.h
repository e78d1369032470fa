#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/logs/logformat.h"

namespace rillview {

// One top-level field of a structured line: its key and its value as written (a text
// unescaped, anything else as its JSON), views valid until the reader reads its next line.
struct StructuredField {
    std::string_view key;
    std::string_view value;
    bool text = false;   // a JSON string, or a quoted logfmt value
    bool number = false; // a JSON number
};
using FieldVisit = std::function<bool(const StructuredField&)>; // false stops the walk

// Reads the top-level fields of JSON lines (through simdjson's on-demand parser) and of logfmt
// lines (key=value, key="quoted \"value\""). One reader serves one thread.
class StructuredReader {
public:
    StructuredReader();
    ~StructuredReader();
    StructuredReader(const StructuredReader&) = delete;
    StructuredReader& operator=(const StructuredReader&) = delete;

    // Hands each field of the line to `visit` in order; false when the line is not a JSON
    // object (nothing is handed out then, or the fields before the fault).
    bool ReadJson(std::string_view line, const FieldVisit& visit);
    // The same for logfmt; false when the line holds no key=value pair.
    bool ReadLogfmt(std::string_view line, const FieldVisit& visit);

private:
    struct Json;
    std::unique_ptr<Json> json_;
    std::string scratch_;
};

// Whether the sample lines are JSON objects or logfmt pairs (most of them), and then their
// keys: the columns in first-seen order, and which keys hold the time, level, message and
// source. Fills format.kind and format.keys.
bool DetectStructured(const std::vector<std::string_view>& lines, LogFormat& format);

// The most columns a structured log shows.
constexpr std::size_t kMaxStructuredColumns = 64;

} // namespace rillview
