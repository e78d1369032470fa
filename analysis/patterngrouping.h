#pragma once

#include <QtGlobal>

#include <string>
#include <string_view>
#include <vector>

namespace rillview {

// One distinct message key (messagetokens.h) and the lines that had it.
struct KeyCount {
    std::string_view key;
    qint64 count = 0;
    qint64 first = 0; // ordinal of its first line; no two keys share one
};

// Which keys are one kind of message, and the pattern of each kind.
struct KeyGrouping {
    struct Group {
        std::string key;  // the pattern as a key: a wildcard where its lines differ
        qint64 count = 0; // lines of the kind
        qint64 first = 0; // its first line
        quint32 firstKey; // the input key that line had
    };
    std::vector<quint32> groupOfKey; // the group of each input key, in input order
    std::vector<Group> groups;       // by falling count, then by first line
};

// Groups keys into kinds without any setting. Keys of one token count that are equal but for
// some columns are one kind when those columns vary as variables do: a value that is itself a
// wildcard or names a place or a thing (a dot, slash or @ inside), values after a name that
// takes a value ("user", "=", an opening quote) or after a number (its unit), or many values
// that no other column follows. A column of a few plain words that no name introduces keeps
// its kinds apart ("opened", "closed"), and so does any such first word, and any pair of
// columns that change together. Kinds whose patterns differ only in how many variables stand in
// a row are one kind. The result depends on the keys alone, never on their order beyond the
// first lines they carry.
KeyGrouping GroupKeys(const std::vector<KeyCount>& keys);

} // namespace rillview
