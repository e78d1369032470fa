#include "analysis/messagetokens.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "logdata/simd/cpufeatures.h"

namespace rillview {

namespace {

// What a byte is to the tokenizer. Blanks end words; joiners join a name to its value inside a
// word; digits and places (/ \ @) make a part variable; openers and closers may wrap a word.
enum : quint8 {
    kBlank = 1,
    kJoin = 2,
    kDigit = 4,
    kPlace = 8,
    kLetter = 16, // bytes above 0x7F count as letters
    kOpen = 32,
    kClose = 64,
};

constexpr std::string_view kJoiners = "=:,;()[]{}\"'<>|`";
constexpr std::string_view kPlaces = "/\\@";

constexpr std::array<quint8, 256> MakeClasses() {
    std::array<quint8, 256> classes{};
    for (int c = 0; c <= 0x20; ++c)
        classes[std::size_t(c)] = kBlank;
    classes[0x7F] = kBlank;
    for (int c = '0'; c <= '9'; ++c)
        classes[std::size_t(c)] = kDigit;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[std::size_t(c)] = kLetter;
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[std::size_t(c)] = kLetter;
    for (int c = 0x80; c <= 0xFF; ++c)
        classes[std::size_t(c)] = kLetter;
    for (const char c : kJoiners)
        classes[static_cast<unsigned char>(c)] |= kJoin;
    for (const char c : kPlaces)
        classes[static_cast<unsigned char>(c)] |= kPlace;
    for (const char c : std::string_view("([{\"'`<"))
        classes[static_cast<unsigned char>(c)] |= kOpen;
    for (const char c : std::string_view(")]}>\"'`,;:.!?"))
        classes[static_cast<unsigned char>(c)] |= kClose;
    return classes;
}
constexpr std::array<quint8, 256> kClasses = MakeClasses();

inline quint8 ClassOf(char c) {
    return kClasses[static_cast<unsigned char>(c)];
}

bool IsCapital(char c) {
    return c >= 'A' && c <= 'Z';
}

// A 64-bit fingerprint of a short word: its bytes, folded to lower case when asked, and its
// length; 0 for a word longer than 8 bytes.
constexpr quint64 Packed(std::string_view word, bool fold) {
    if (word.size() > 8)
        return 0;
    quint64 packed = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (fold && c >= 'A' && c <= 'Z')
            c = char(c + 32);
        packed |= quint64(static_cast<unsigned char>(c)) << (8 * i);
    }
    return packed;
}

template <std::size_t N>
constexpr std::array<quint64, N> PackAll(const std::array<std::string_view, N>& words, bool fold) {
    std::array<quint64, N> packed{};
    for (std::size_t i = 0; i < N; ++i)
        packed[i] = Packed(words[i], fold);
    return packed;
}

// A unit that belongs to the number before it: durations and times of day are printed in
// several forms ("<1 sec", "00:01", "250 ms"), and one variable takes them all.
constexpr std::array<std::string_view, 33> kTimeUnits = {
    "ms",      "s",    "sec",   "secs", "second", "seconds", "min",       "mins", "minute",
    "minutes", "h",    "hr",    "hrs",  "hour",   "hours",   "day",       "days", "us",
    "ns",      "msec", "msecs", "usec", "usecs",  "millis",  "\xC2\xB5s", "AM",   "PM",
    "am",      "pm",   "UTC",   "GMT",  "nanos",  "micros"};
constexpr auto kPackedTimeUnits = PackAll(kTimeUnits, false);

bool IsTimeUnit(std::string_view word) {
    // The first bytes of the units: a quick no for most words.
    switch (word[0]) {
    case 'm':
    case 's':
    case 'h':
    case 'd':
    case 'u':
    case 'n':
    case 'A':
    case 'P':
    case 'a':
    case 'p':
    case 'U':
    case 'G':
    case '\xC2':
        break;
    default:
        return false;
    }
    const quint64 packed = Packed(word, false);
    if (packed == 0)
        return word == "milliseconds" || word == "microseconds" || word == "nanoseconds";
    return std::find(kPackedTimeUnits.begin(), kPackedTimeUnits.end(), packed) !=
           kPackedTimeUnits.end();
}

// Month and day names, in the forms dates write them (Title or CAPITALS: "may" and "sun" in
// lower case are words).
constexpr std::array<std::string_view, 36> kDateNames = {
    "jan",      "feb",    "mar",      "apr",    "may",     "jun",      "jul",      "aug",
    "sep",      "sept",   "oct",      "nov",    "dec",     "january",  "february", "march",
    "april",    "june",   "july",     "august", "october", "november", "december", "mon",
    "tue",      "wed",    "thu",      "fri",    "sat",     "sun",      "monday",   "tuesday",
    "thursday", "friday", "saturday", "sunday"};
constexpr auto kPackedDateNames = PackAll(kDateNames, true);

bool IsDateName(std::string_view word) {
    // The first letters of month and day names: a quick no for most words.
    constexpr quint32 kFirsts = (1u << ('J' - 'A')) | (1u << ('F' - 'A')) | (1u << ('M' - 'A')) |
                                (1u << ('A' - 'A')) | (1u << ('S' - 'A')) | (1u << ('O' - 'A')) |
                                (1u << ('N' - 'A')) | (1u << ('D' - 'A')) | (1u << ('T' - 'A')) |
                                (1u << ('W' - 'A'));
    if (word.size() < 3 || word.size() > 9 || !IsCapital(word[0]) ||
        !((kFirsts >> (word[0] - 'A')) & 1))
        return false;
    bool capitals = true, lower = true;
    for (std::size_t i = 1; i < word.size(); ++i) {
        capitals = capitals && IsCapital(word[i]);
        lower = lower && word[i] >= 'a' && word[i] <= 'z';
    }
    if (!capitals && !lower)
        return false;
    const quint64 packed = Packed(word, true);
    if (packed == 0) {
        char folded[9];
        for (std::size_t i = 0; i < 9; ++i)
            folded[i] = char(word[i] | 0x20);
        const std::string_view f(folded, 9);
        return f == "september" || f == "wednesday";
    }
    return std::find(kPackedDateNames.begin(), kPackedDateNames.end(), packed) !=
           kPackedDateNames.end();
}

// A part of a word that names a place rather than a thing: a path, a URL's rest, an address.
bool IsPlace(const char* begin, const char* end) {
    const std::size_t size = std::size_t(end - begin);
    if (size >= 2 && begin[0] == '/')
        return true;
    if (size >= 3 && (std::memcmp(begin, "./", 2) == 0 || std::memcmp(begin, "~/", 2) == 0))
        return true;
    if (size >= 4 && std::memcmp(begin, "../", 3) == 0)
        return true;
    int slashes = 0;
    for (const char* p = begin; p < end; ++p) {
        if (*p == '\\')
            return true;
        if (*p == '/')
            ++slashes;
        // user@host, an e-mail address; a leading @ is a name (@Override).
        if (*p == '@' && p > begin && p + 1 < end)
            return true;
    }
    return slashes >= 2;
}

// Bit i of the masks in [from, to) (to - from at most 64), as the low bits of the result.
inline quint64 Bits(const quint64* mask, std::size_t from, std::size_t to) {
    const std::size_t word = from >> 6;
    const unsigned shift = unsigned(from & 63);
    quint64 bits = mask[word] >> shift;
    if (shift != 0 && (to - from) > 64 - shift)
        bits |= mask[word + 1] << (64 - shift);
    const std::size_t n = to - from;
    return n >= 64 ? bits : bits & ((quint64(1) << n) - 1);
}

// Whether any bit in [from, to) is set.
inline bool Any(const quint64* mask, std::size_t from, std::size_t to) {
    while (to - from > 64) {
        if (Bits(mask, from, from + 64))
            return true;
        from += 64;
    }
    return from < to && Bits(mask, from, to) != 0;
}

// The first position at or after `from` whose bit is `set`, or `limit`.
inline std::size_t Next(const quint64* mask, std::size_t from, std::size_t limit, bool set) {
    while (from < limit) {
        const std::size_t word = from >> 6;
        quint64 bits = set ? mask[word] : ~mask[word];
        bits >>= (from & 63);
        if (bits != 0)
            return std::min(limit, from + std::size_t(std::countr_zero(bits)));
        from = (word + 1) << 6;
    }
    return limit;
}

#if RILLVIEW_X86_VECTORS
// Membership of a set of ASCII bytes through two table lookups: bit `high nibble` of the entry
// of the low nibble.
struct NibbleSet {
    alignas(16) quint8 low[16] = {};
};
constexpr NibbleSet MakeNibbleSet(std::string_view members) {
    NibbleSet set;
    for (const char c : members)
        set.low[static_cast<unsigned char>(c) & 15] |=
            quint8(1 << (static_cast<unsigned char>(c) >> 4));
    return set;
}
constexpr NibbleSet kJoinSet = MakeNibbleSet(kJoiners);
constexpr NibbleSet kPlaceSet = MakeNibbleSet(kPlaces);

// `padded`: the data is followed by blanks up to the next multiple of 64 bytes.
__attribute__((target("avx2"))) void ClassifyAvx2(const char* data, std::size_t size,
                                                  MessageByteMasks& masks, bool padded) {
    const __m256i lowNibble = _mm256_set1_epi8(15);
    const __m256i highBits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0,
                                              1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i joinTable =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kJoinSet.low)));
    const __m256i placeTable = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kPlaceSet.low)));
    const __m256i space = _mm256_set1_epi8(0x20), del = _mm256_set1_epi8(0x7F);
    const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
    const __m256i caseBit = _mm256_set1_epi8(0x20), a = _mm256_set1_epi8('a');
    const __m256i z = _mm256_set1_epi8(25);
    const std::size_t words = (size + 63) / 64;
    alignas(32) char tail[64];
    for (std::size_t w = 0; w < words; ++w) {
        const char* block = data + w * 64;
        if (!padded && size - w * 64 < 64) {
            // Past the end: blanks, so that no word runs on.
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, block, size - w * 64);
            block = tail;
        }
        quint64 blank = 0, join = 0, digit = 0, place = 0, letter = 0;
        for (int half = 0; half < 2; ++half) {
            const __m256i v =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * half));
            const __m256i low = _mm256_and_si256(v, lowNibble);
            const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibble);
            const __m256i bit = _mm256_shuffle_epi8(highBits, high);
            const __m256i noJoin = _mm256_cmpeq_epi8(
                _mm256_and_si256(_mm256_shuffle_epi8(joinTable, low), bit), _mm256_setzero_si256());
            const __m256i noPlace =
                _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(placeTable, low), bit),
                                  _mm256_setzero_si256());
            const __m256i isBlank = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, space), v),
                                                    _mm256_cmpeq_epi8(v, del));
            const __m256i fromZero = _mm256_sub_epi8(v, zero);
            const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, nine), fromZero);
            const __m256i fromA = _mm256_sub_epi8(_mm256_or_si256(v, caseBit), a);
            const __m256i isLetter =
                _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(fromA, z), fromA),
                                _mm256_cmpgt_epi8(_mm256_setzero_si256(), v));
            const unsigned shift = 32 * unsigned(half);
            blank |= quint64(unsigned(_mm256_movemask_epi8(isBlank))) << shift;
            join |= quint64(~unsigned(_mm256_movemask_epi8(noJoin))) << shift;
            digit |= quint64(unsigned(_mm256_movemask_epi8(isDigit))) << shift;
            place |= quint64(~unsigned(_mm256_movemask_epi8(noPlace))) << shift;
            letter |= quint64(unsigned(_mm256_movemask_epi8(isLetter))) << shift;
        }
        masks.blank[w] = blank;
        masks.join[w] = join;
        masks.digit[w] = digit;
        masks.place[w] = place;
        masks.letter[w] = letter;
    }
}
#endif

} // namespace

void MessageByteMasks::Resize(std::size_t size) {
    const std::size_t words = (size + 63) / 64 + 1; // one more, read by Bits past the end
    if (blank.size() < words) {
        for (std::vector<quint64>* mask : {&blank, &join, &digit, &place, &letter})
            mask->resize(words);
    }
    blank[words - 1] = ~quint64(0);
    join[words - 1] = digit[words - 1] = place[words - 1] = letter[words - 1] = 0;
}

namespace portable {
void ClassifyMessageBytes(const char* data, std::size_t size, MessageByteMasks& masks) {
    masks.Resize(size);
    const std::size_t words = (size + 63) / 64;
    for (std::size_t w = 0; w < words; ++w) {
        quint64 blank = 0, join = 0, digit = 0, place = 0, letter = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t at = w * 64 + i;
            const quint8 c = at < size ? ClassOf(data[at]) : quint8(kBlank);
            blank |= quint64((c & kBlank) != 0) << i;
            join |= quint64((c & kJoin) != 0) << i;
            digit |= quint64((c & kDigit) != 0) << i;
            place |= quint64((c & kPlace) != 0) << i;
            letter |= quint64((c & kLetter) != 0) << i;
        }
        masks.blank[w] = blank;
        masks.join[w] = join;
        masks.digit[w] = digit;
        masks.place[w] = place;
        masks.letter[w] = letter;
    }
}
} // namespace portable

void ClassifyMessageBytes(const char* data, std::size_t size, MessageByteMasks& masks) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2()) {
        masks.Resize(size);
        ClassifyAvx2(data, size, masks, false);
        return;
    }
#endif
    portable::ClassifyMessageBytes(data, size, masks);
}

MessageTokenizer::MessageTokenizer() = default;

// Month and day names beside the numbers of a date or a time are part of it, and so is the
// unit of a duration or a time of day after its number.
bool MessageTokenizer::IsDateNameToken(const Token& token) const {
    return !token.wildcard && !token.glued && token.letters && token.size >= 3 && token.size <= 9 &&
           IsDateName({data_ + token.at, token.size});
}

// Adds a token to the key, making one wildcard of a run of them: separated by blanks, by ", ",
// or with the date names and time units that go with them.
__attribute__((always_inline)) inline void
MessageTokenizer::Push(std::size_t at, std::size_t size, bool glued, bool wildcard, bool letters) {
    if (count_ == kMaxMessageTokens) {
        full_ = true;
        return;
    }
    if (!glued && count_ > 0) {
        if (wildcard) {
            while (count_ > 0 && tokens_[count_ - 1].letters &&
                   IsDateNameToken(tokens_[count_ - 1]))
                Pop();
            if (count_ > 0 && tokens_[count_ - 1].wildcard)
                return;
            if (count_ >= 2 && tokens_[count_ - 2].wildcard) {
                const Token& comma = tokens_[count_ - 1];
                if (comma.glued && comma.size == 1 && data_[comma.at] == ',') {
                    Pop();
                    return;
                }
            }
        } else if (letters && size <= 12 && tokens_[count_ - 1].wildcard) {
            const std::string_view word(data_ + at, size);
            if (IsTimeUnit(word) || (size >= 3 && IsDateName(word)))
                return;
        }
    }
    char* out = key_.data() + keySize_;
    tokens_[count_] =
        Token{quint32(at), quint32(size), quint32(keySize_), glued, wildcard, letters};
    if (count_++ > 0)
        *out++ = glued ? kGlued : kSpaced;
    if (wildcard) {
        *out++ = kWildcard;
    } else {
        // The text and the key have room past their ends: a short token goes as 16 bytes.
        if (size <= 16)
            std::memcpy(out, data_ + at, 16);
        else
            std::memcpy(out, data_ + at, size);
        out += size;
    }
    keySize_ = std::size_t(out - key_.data());
}

void MessageTokenizer::Pop() {
    keySize_ = tokens_[--count_].keyAt;
}

// A part of a word, between joiners: a wildcard when it holds a digit or names a place.
bool MessageTokenizer::PartIsVariable(std::size_t begin, std::size_t end) const {
    const quint64* digit = masks_.digit.data();
    const quint64* place = masks_.place.data();
    return Any(digit, begin, end) ||
           (Any(place, begin, end) && IsPlace(data_ + begin, data_ + end));
}

// A word's inside, its brackets and closing punctuation taken off: a wildcard where it is all
// variable, else its parts, each one a wildcard where it holds a digit or names a place.
void MessageTokenizer::AddInner(std::size_t begin, std::size_t end, bool glued) {
    if (end - begin > kMaxWordBytes) {
        Push(begin, 0, glued, true, false);
        return;
    }
    const quint64* join = masks_.join.data();
    if (!Any(join, begin, end)) { // one part: the common case
        const bool variable = PartIsVariable(begin, end);
        const bool letters = !variable && Next(masks_.letter.data(), begin, end, false) == end;
        Push(begin, end - begin, glued, variable, letters);
        return;
    }
    Part parts[24];
    int count = 0;
    bool allVariable = true;
    bool anyVariable = false;
    std::size_t p = begin;
    while (p < end) {
        if (count == 22) { // more parts than are worth telling apart: the rest is one variable
            parts[count++] = Part{p, end, false, true, false};
            anyVariable = true;
            break;
        }
        const bool isJoin = ClassOf(data_[p]) & kJoin;
        const std::size_t q = Next(join, p, end, !isJoin);
        if (isJoin) {
            // A URL runs from its scheme to the word's end, whatever it holds.
            if (data_[q - 1] == ':' && end - q >= 2 && data_[q] == '/' && data_[q + 1] == '/') {
                std::size_t from = p;
                if (count > 0 && !parts[count - 1].join && q - p == 1)
                    from = parts[--count].begin;
                parts[count++] = Part{from, end, false, true, false};
                anyVariable = true;
                break;
            }
            parts[count++] = Part{p, q, true, false, false};
        } else {
            const bool variable = PartIsVariable(p, q);
            allVariable = allVariable && variable;
            anyVariable = anyVariable || variable;
            parts[count++] = Part{p, q, false, variable,
                                  !variable && Next(masks_.letter.data(), p, q, false) == q};
        }
        p = q;
    }
    PushParts(parts, count, glued, allVariable && anyVariable);
}

// The parts of a word's inside as tokens; `merge`: every part that is not punctuation is
// variable, and the parts from the first such to the last are one wildcard ("10.0.0.1:80",
// "12:34:56"), the punctuation around them kept ("getId(").
void MessageTokenizer::PushParts(const Part* parts, int count, bool glued, bool merge) {
    int from = 0, to = count;
    if (merge) {
        while (parts[from].join)
            ++from;
        while (parts[to - 1].join)
            --to;
        // "<1", ">=5", "~3": a sign before a number is part of it.
        if (from == 1 && std::all_of(data_ + parts[0].begin, data_ + parts[0].end, [](char c) {
                return c == '<' || c == '>' || c == '=' || c == '~';
            }))
            from = 0;
    }
    for (int i = 0; i < count; ++i) {
        const Part& part = parts[i];
        if (merge && i >= from && i < to) {
            if (i == from)
                Push(part.begin, 0, i > 0 || glued, true, false);
            continue;
        }
        Push(part.begin, part.end - part.begin, i > 0 || glued, part.variable, part.letters);
    }
}

// A word between blanks: its opening brackets and quotes, its inside, and its closing ones.
// `bits`, when the word is at most 64 bytes, are its classes from its first byte on.
void MessageTokenizer::AddWord(std::size_t begin, std::size_t end, const WordBits* bits) {
    std::size_t inner = begin;
    // "<1" is a number that says less than one, not a bracket.
    while (inner < end && (ClassOf(data_[inner]) & kOpen) &&
           !(data_[inner] == '<' && inner + 1 < end && (ClassOf(data_[inner + 1]) & kDigit)))
        ++inner;
    std::size_t close = end;
    while (close > inner && (ClassOf(data_[close - 1]) & kClose))
        --close;
    if (inner == close) { // punctuation alone; "::" is an address, IPv6's any
        Push(begin, end - begin, false,
             end - begin == 2 && data_[begin] == ':' && data_[begin + 1] == ':', false);
        return;
    }
    if (inner > begin)
        Push(begin, inner - begin, false, false, false);
    if (bits) {
        const unsigned from = unsigned(inner - begin), n = unsigned(close - inner);
        const quint64 keep = n == 64 ? ~quint64(0) : (quint64(1) << n) - 1;
        const WordBits inside{(bits->join >> from) & keep, (bits->digit >> from) & keep,
                              (bits->place >> from) & keep, (bits->letter >> from) & keep};
        AddShortInner(inner, close, inner > begin, inside);
    } else if (close - inner <= 64) {
        const quint64* m[4] = {masks_.join.data(), masks_.digit.data(), masks_.place.data(),
                               masks_.letter.data()};
        const WordBits inside{Bits(m[0], inner, close), Bits(m[1], inner, close),
                              Bits(m[2], inner, close), Bits(m[3], inner, close)};
        AddShortInner(inner, close, inner > begin, inside);
    } else {
        AddInner(inner, close, inner > begin);
    }
    if (close < end)
        Push(close, end - close, true, false, false);
}

// AddInner for an inside of at most 64 bytes, its classes taken once as bits of one word.
void MessageTokenizer::AddShortInner(std::size_t begin, std::size_t end, bool glued,
                                     const WordBits& bits) {
    const std::size_t n = end - begin;
    const quint64 all = n == 64 ? ~quint64(0) : (quint64(1) << n) - 1;
    const quint64 join = bits.join, digit = bits.digit, place = bits.place, letter = bits.letter;
    const auto variable = [&](std::size_t from, std::size_t to, quint64 bits) {
        return (digit & bits) != 0 ||
               ((place & bits) != 0 && IsPlace(data_ + begin + from, data_ + begin + to));
    };
    if (join == 0) { // one part: the common case
        const bool isVariable = variable(0, n, all);
        Push(begin, n, glued, isVariable, !isVariable && letter == all);
        return;
    }
    // A URL runs from its scheme to the word's end, whatever it holds: fall back for it.
    for (quint64 colons = join; colons; colons &= colons - 1) {
        const std::size_t at = std::size_t(std::countr_zero(colons));
        if (data_[begin + at] == ':' && at + 2 < n && data_[begin + at + 1] == '/' &&
            data_[begin + at + 2] == '/') {
            AddInner(begin, end, glued);
            return;
        }
    }
    Part parts[64];
    int count = 0;
    bool allVariable = true;
    bool anyVariable = false;
    std::size_t at = 0;
    while (at < n) {
        const bool isJoin = (join >> at) & 1;
        // The run of bytes of the same kind from `at`.
        const quint64 rest = (isJoin ? ~join : join) & all & ~((quint64(1) << at) - 1);
        const std::size_t to = rest ? std::size_t(std::countr_zero(rest)) : n;
        const quint64 bits =
            (to == 64 ? ~quint64(0) : (quint64(1) << to) - 1) & ~((quint64(1) << at) - 1);
        const bool isVariable = !isJoin && variable(at, to, bits);
        if (!isJoin) {
            allVariable = allVariable && isVariable;
            anyVariable = anyVariable || isVariable;
        }
        parts[count++] = Part{begin + at, begin + to, isJoin, isVariable,
                              !isJoin && !isVariable && (letter & bits) == bits};
        at = to;
    }
    PushParts(parts, count, glued, allVariable && anyVariable);
}

std::string_view MessageTokenizer::Tokenize(const char* message, std::size_t size) {
    // The message is worked on in a copy with 64 blanks after it, so that the vectors and the
    // copies of short tokens may read on past its end.
    if (text_.size() < size + 64)
        text_.resize(size + 64);
    if (size > 0) // an empty message may have no bytes at all
        std::memcpy(text_.data(), message, size);
    std::memset(text_.data() + size, ' ', 64);
    const char* data = text_.data();
    data_ = data;
    count_ = 0;
    full_ = false;
    keySize_ = 0;
    // A token's bytes are the message's; a separator goes before each but the first, and the
    // rest wildcard after the last; 16 more for the copies of short tokens.
    if (key_.size() < size + 2 * kMaxMessageTokens + 20)
        key_.resize(size + 2 * kMaxMessageTokens + 20);
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2()) {
        masks_.Resize(size);
        ClassifyAvx2(data, size, masks_, true);
    } else {
        portable::ClassifyMessageBytes(data, size, masks_);
    }
#else
    portable::ClassifyMessageBytes(data, size, masks_);
#endif
    const quint64* blank = masks_.blank.data();
    std::size_t p = 0;
    while (!full_) {
        p = Next(blank, p, size, false);
        if (p == size)
            break;
        const std::size_t word = p;
        const std::size_t w = word >> 6, from = word & 63;
        const quint64 after = blank[w] >> from; // never 0 past the last word: its bits are set
        if (after == 0) {
            p = Next(blank, p, size, true);
            AddWord(word, p, nullptr);
            continue;
        }
        // The word ends in this 64: its classes are one shift away.
        const std::size_t length = std::size_t(std::countr_zero(after));
        p = word + length;
        const quint64 keep = length == 64 ? ~quint64(0) : (quint64(1) << length) - 1;
        const WordBits bits{(masks_.join[w] >> from) & keep, (masks_.digit[w] >> from) & keep,
                            (masks_.place[w] >> from) & keep, (masks_.letter[w] >> from) & keep};
        // Most words are a word or a number alone: no brackets around, nothing joined inside.
        if (bits.join == 0 && !(ClassOf(data[word]) & kOpen) && !(ClassOf(data[p - 1]) & kClose)) {
            const bool variable =
                bits.digit != 0 || (bits.place != 0 && IsPlace(data + word, data + p));
            Push(word, length, false, variable, !variable && bits.letter == keep);
            continue;
        }
        AddWord(word, p, &bits);
    }
    if (full_ && !tokens_[count_ - 1].wildcard) {
        // The rest is one wildcard, after a blank.
        tokens_[count_++] = Token{quint32(size), 0, quint32(keySize_), false, true, false};
        key_[keySize_++] = kSpaced;
        key_[keySize_++] = kWildcard;
    }
    return {key_.data(), keySize_};
}

namespace {

// The stretches of a message between its digit runs, each hashed whole and folded in order:
// what both forms of the fingerprint hash, so that they agree. The runs are the boundaries.
// All 64 bits count: a fingerprint stands for its message's key unchecked.
class StretchHash {
public:
    explicit StretchHash(quint64 seed) : h_(seed ^ 0x9E3779B97F4A7C15ull) {}
    void Stretch(const char* data, std::size_t size) {
        Mix(0xA0761D6478BD642Full ^ size);
        for (; size >= 8; data += 8, size -= 8) {
            quint64 word;
            std::memcpy(&word, data, 8);
            Mix(word);
        }
        if (size > 0) {
            quint64 word = 0;
            std::memcpy(&word, data, size);
            Mix(word ^ (quint64(size) << 59));
        }
    }
    quint64 Done() const {
        quint64 h = h_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return h;
    }

private:
    // A 64 by 64 to 128-bit multiply, folded: every input bit reaches every output bit.
    void Mix(quint64 word) {
        const unsigned __int128 product =
            static_cast<unsigned __int128>(h_ ^ word) * 0x9FB21C651E98DF25ull;
        h_ = quint64(product) ^ quint64(product >> 64);
    }
    quint64 h_;
};

inline bool IsDecimal(unsigned char c) {
    return c - unsigned('0') < 10u;
}
// What a run of hexadecimal digits is made of besides decimal ones: a-f, A-F, and x (0x1f).
inline bool IsHexLetter(unsigned char c) {
    return (c | 0x20u) - unsigned('a') < 6u || (c | 0x20u) == unsigned('x');
}

// The digits and hex letters of 64 bytes from `data` (fewer at the end), as bits.
void DigitMasksPlain(const char* data, std::size_t size, quint64& digits, quint64& letters) {
    digits = letters = 0;
    for (std::size_t i = 0; i < size; ++i) {
        digits |= quint64(IsDecimal(static_cast<unsigned char>(data[i]))) << i;
        letters |= quint64(IsHexLetter(static_cast<unsigned char>(data[i]))) << i;
    }
}

#if RILLVIEW_X86_VECTORS
__attribute__((target("avx2"))) void DigitMasksAvx2(const char* data, quint64& digits,
                                                    quint64& letters) {
    const __m256i zero = _mm256_set1_epi8('0'), nine = _mm256_set1_epi8(9);
    const __m256i caseBit = _mm256_set1_epi8(0x20), a = _mm256_set1_epi8('a');
    const __m256i five = _mm256_set1_epi8(5), x = _mm256_set1_epi8('x');
    digits = letters = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * half));
        const __m256i d = _mm256_sub_epi8(v, zero);
        const __m256i isDigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
        const __m256i folded = _mm256_or_si256(v, caseBit);
        const __m256i l = _mm256_sub_epi8(folded, a);
        const __m256i isLetter = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(l, five), l),
                                                 _mm256_cmpeq_epi8(folded, x));
        digits |= quint64(unsigned(_mm256_movemask_epi8(isDigit))) << (32 * half);
        letters |= quint64(unsigned(_mm256_movemask_epi8(isLetter))) << (32 * half);
    }
}
#endif

void DigitMasks(const char* data, std::size_t size, quint64& digits, quint64& letters) {
#if RILLVIEW_X86_VECTORS
    if (CpuHasAvx2()) {
        if (size == 64) {
            DigitMasksAvx2(data, digits, letters);
        } else {
            // The end of a message, in a copy that the vectors may read whole: blanks after it.
            alignas(32) char tail[64];
            std::memset(tail, ' ', sizeof tail);
            if (size > 0)
                std::memcpy(tail, data, size);
            DigitMasksAvx2(tail, digits, letters);
        }
        return;
    }
#endif
    DigitMasksPlain(data, size, digits, letters);
}

} // namespace

// The runs of hex letters and digits that hold a digit cut the message into stretches, and the
// fingerprint is that of the stretches in order: such a run lies inside one part of a word
// (joiners and blanks end it), which its digit makes a wildcard whatever else it holds, so its
// bytes never change a key. The runs are found from the digits (bit scans over the masks of 64
// bytes), each stretched over the hex letters beside it.
quint64 DigitRunFingerprint(const char* data, std::size_t size, quint64 seed) {
    StretchHash hash(seed);
    std::size_t done = 0; // bytes before this are in the hash
    std::size_t base = 0; // of the 64 bytes whose masks these are
    quint64 digits = 0, letters = 0;
    if (size > 0)
        DigitMasks(data, std::min<std::size_t>(64, size), digits, letters);
    const auto load = [&](std::size_t at) {
        base = at & ~std::size_t(63);
        DigitMasks(data + base, std::min<std::size_t>(64, size - base), digits, letters);
    };
    const auto isLetter = [&](std::size_t at) {
        if (at < base)
            return IsHexLetter(static_cast<unsigned char>(data[at]));
        return ((letters >> (at - base)) & 1) != 0;
    };
    std::size_t at = 0;
    while (at < size) {
        if (at >= base + 64)
            load(at);
        const quint64 ahead = (at - base) == 0 ? digits : digits >> (at - base);
        if (ahead == 0) {
            at = base + 64;
            continue;
        }
        std::size_t start = at + std::size_t(std::countr_zero(ahead));
        // The run: back over hex letters not yet hashed, on over digits and hex letters.
        while (start > done && isLetter(start - 1))
            --start;
        // On over the run's bits in these 64 bytes, then byte by byte past them (a long run).
        std::size_t end = at + std::size_t(std::countr_zero(ahead));
        end += std::size_t(std::countr_one((digits | letters) >> (end - base)));
        while (end < size && end >= base + 64 &&
               (IsDecimal(static_cast<unsigned char>(data[end])) ||
                IsHexLetter(static_cast<unsigned char>(data[end]))))
            ++end;
        end = std::min(end, size);
        hash.Stretch(data + done, start - done);
        done = at = end;
    }
    hash.Stretch(data + done, size - done);
    return hash.Done();
}

namespace portable {
quint64 DigitRunFingerprint(const char* data, std::size_t size, quint64 seed) {
    StretchHash hash(seed);
    std::size_t i = 0, stretch = 0;
    while (i < size) {
        const auto byte = static_cast<unsigned char>(data[i]);
        if (!IsDecimal(byte) && !IsHexLetter(byte)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        bool digit = false;
        while (i < size && (IsDecimal(static_cast<unsigned char>(data[i])) ||
                            IsHexLetter(static_cast<unsigned char>(data[i])))) {
            digit = digit || IsDecimal(static_cast<unsigned char>(data[i]));
            ++i;
        }
        if (digit) {
            hash.Stretch(data + stretch, start - stretch);
            stretch = i;
        }
    }
    hash.Stretch(data + stretch, size - stretch);
    return hash.Done();
}
} // namespace portable

std::vector<KeyToken> SplitKey(std::string_view key) {
    std::vector<KeyToken> tokens;
    std::size_t at = 0;
    bool glued = false;
    while (at <= key.size() && !key.empty()) {
        std::size_t next = at;
        while (next < key.size() && key[next] != kSpaced && key[next] != kGlued)
            ++next;
        const std::string_view text = key.substr(at, next - at);
        const bool wildcard = text.size() == 1 && text[0] == kWildcard;
        tokens.push_back(KeyToken{wildcard ? std::string_view() : text, glued, wildcard});
        if (next == key.size())
            break;
        glued = key[next] == kGlued;
        at = next + 1;
    }
    return tokens;
}

std::string PatternBytes(std::string_view key) {
    std::string text;
    text.reserve(key.size() + 16);
    for (const char c : key) {
        if (c == kGlued)
            continue;
        if (c == kWildcard)
            text += "<*>";
        else
            text.push_back(c);
    }
    return text;
}

} // namespace rillview
