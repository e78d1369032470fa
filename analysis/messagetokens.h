#pragma once

#include <QtGlobal>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rillview {

// The key of a message: its tokens in order, every part recognised as variable replaced by one
// wildcard. Tokens are runs of bytes between blanks (every byte up to 0x20, and 0x7F), further
// cut at punctuation that joins a name to its value (`=`, `:`, `,`, brackets, quotes), so that
// "uid=0" is "uid", "=", <*>. Two messages of one kind whose variable parts were all recognised
// have one key; the grouping finds the rest.
//
// Layout, so that a key compares and hashes as plain bytes: each token after the first is
// preceded by kSpaced (blanks stood before it) or kGlued (none did); a wildcard token is the one
// byte kWildcard. No token holds a byte of those three.
inline constexpr char kSpaced = ' ';
inline constexpr char kGlued = '\x01';
inline constexpr char kWildcard = '\x02';

// Tokens past this many are one wildcard: they add nothing that tells kinds apart, and a
// pathological line costs no more than a long one.
inline constexpr int kMaxMessageTokens = 96;
// A longer run of bytes is a blob (an encoded value, a hash), never a word of the kind.
inline constexpr std::size_t kMaxWordBytes = 120;

// Per byte of a message, one bit a class: blanks, the punctuation that joins a name to its
// value, digits, the bytes that can make a place (/ \ @), letters (bytes above 0x7F count as
// letters). Bit i of word i / 64. One word more than the bytes take, whose blank bits are set.
struct MessageByteMasks {
    std::vector<quint64> blank, join, digit, place, letter;
    void Resize(std::size_t size);
};
// The masks of `size` bytes, a vector at a time where the processor has AVX2.
void ClassifyMessageBytes(const char* data, std::size_t size, MessageByteMasks& masks);
namespace portable {
void ClassifyMessageBytes(const char* data, std::size_t size, MessageByteMasks& masks);
}

// Recognised without configuration: numbers in every form (signed, decimal, hexadecimal,
// grouped, with a unit or a percent), anything with a digit in it (times, dates, versions, IP
// addresses with or without a port, UUIDs, ids such as blk_-42 or node-28), paths and URLs,
// e-mail addresses and user@host, month and day names beside a date's numbers, and the unit
// word of a duration or a time of day ("5 sec", "10:02 PM"). Runs of wildcards separated by
// blanks or by ", " are one wildcard, so that a list or a date of any length is one variable.
class MessageTokenizer {
public:
    MessageTokenizer();
    // The key of the `size` bytes at `data`, valid until the next call.
    std::string_view Tokenize(const char* data, std::size_t size);

private:
    struct Token {
        quint32 at; // of its first byte
        quint32 size;
        quint32 keyAt; // where it starts in the key, its separator first
        bool glued;
        bool wildcard;
        bool letters; // letters alone
    };
    // The classes of up to 64 bytes, bit 0 the first.
    struct WordBits {
        quint64 join, digit, place, letter;
    };
    // A part of a word's inside: a run of joiners, or of anything else.
    struct Part {
        std::size_t begin;
        std::size_t end;
        bool join;
        bool variable;
        bool letters;
    };
    void PushParts(const Part* parts, int count, bool glued, bool merge);
    void AddWord(std::size_t begin, std::size_t end, const WordBits* bits);
    void AddInner(std::size_t begin, std::size_t end, bool glued);
    void AddShortInner(std::size_t begin, std::size_t end, bool glued, const WordBits& bits);
    bool PartIsVariable(std::size_t begin, std::size_t end) const;
    void Push(std::size_t at, std::size_t size, bool glued, bool wildcard, bool letters);
    void Pop();
    bool IsDateNameToken(const Token& token) const;

    const char* data_ = nullptr;
    MessageByteMasks masks_;
    Token tokens_[kMaxMessageTokens + 1];
    std::size_t count_ = 0;
    bool full_ = false;      // kMaxMessageTokens reached: the rest is one wildcard
    std::vector<char> text_; // the message, and blanks after it
    std::vector<char> key_;  // the key is its first keySize_ bytes
    std::size_t keySize_ = 0;
};

// A 64-bit fingerprint of a message with each run of digits as one mark. The tokenizer looks at
// digits only for whether a part holds one, so two messages with the same bytes but for the
// lengths and values of their digit runs have the same key: a cache of keys by this fingerprint
// spares the tokenizer on the lines of a kind it has seen.
quint64 DigitRunFingerprint(const char* data, std::size_t size, quint64 seed);
namespace portable {
quint64 DigitRunFingerprint(const char* data, std::size_t size, quint64 seed);
}

// One token of a key, as the grouping sees it.
struct KeyToken {
    std::string_view text; // empty for a wildcard
    bool glued = false;
    bool wildcard = false;
};
// The tokens of a key, in order.
std::vector<KeyToken> SplitKey(std::string_view key);

// A key as a pattern is shown: glued tokens side by side, spaced ones one blank apart, each
// wildcard as "<*>". The bytes are the line's own (decode them as its encoding says).
std::string PatternBytes(std::string_view key);

} // namespace rillview
