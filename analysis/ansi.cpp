/*
 * Splits a line of terminal text into the text to show, its styled runs and a record of what was
 * taken out, and turns terminal colours into RGB. The constructor scans once from left to right:
 * SequenceLength measures each escape, ApplySgr updates the style in force, and the finished
 * stretch becomes a run. The style starts plain with every line, so nothing carries over from the
 * line before. ShownPosition later searches the record of removed sequences, which relies on the
 * scan having stored them in ascending order.
 */
#include "analysis/ansi.h"

#include <algorithm>
#include <array>

namespace rillview {

namespace {

constexpr char16_t kEscape = 0x1B;

// The three byte classes are disjoint, so SequenceLength can consume parameters, then
// intermediates, then one final byte without backtracking. A unit above 0x7E belongs to none of
// them and ends the match.
bool IsFinalByte(char16_t c) {
    return c >= 0x40 && c <= 0x7E;
}
bool IsParameterByte(char16_t c) {
    return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediateByte(char16_t c) {
    return c >= 0x20 && c <= 0x2F;
}

// The length of the escape sequence at `at` (which holds ESC), or 0 when it is none that ends in
// the line.
qsizetype SequenceLength(QStringView line, qsizetype at) {
    const qsizetype size = line.size();
    if (at + 1 >= size)
        return 0;
    const char16_t kind = line[at + 1].unicode();
    if (kind == u'[') {
        qsizetype i = at + 2;
        while (i < size && IsParameterByte(line[i].unicode()))
            ++i;
        while (i < size && IsIntermediateByte(line[i].unicode()))
            ++i;
        // A line that ends early, or a unit of the wrong class, gives 0: ESC [ 3 1 at the end of a
        // line is no sequence, while ESC [ 3 1 m has length 5.
        return i < size && IsFinalByte(line[i].unicode()) ? i + 1 - at : 0;
    }
    if (kind == u']') {
        for (qsizetype i = at + 2; i < size; ++i) {
            if (line[i] == u'\a')
                return i + 1 - at;
            if (line[i] == kEscape && i + 1 < size && line[i + 1] == u'\\')
                return i + 2 - at;
        }
        return 0;
    }
    // Every length returned other than 0 is at least 3, which the constructor needs when it
    // subtracts 3 to find the parameters.
    if ((kind == u'(' || kind == u')') && at + 2 < size && line[at + 2].unicode() > 0x20 &&
        line[at + 2].unicode() < 0x7F)
        return 3;
    return 0;
}

// The numbers of an SGR sequence's parameters; ':' separates the parts of one, which for the
// colour forms count as further parameters (38:2::r:g:b has an empty colour-space part).
std::vector<int> SgrParameters(QStringView parameters, std::vector<bool>& colonAfter) {
    // Starting with one zero makes an empty parameter list read as a reset, so ESC [ m acts like
    // ESC [ 0 m. Empty parts between separators are 0 too.
    std::vector<int> values{0};
    colonAfter.assign(1, false);
    for (const QChar c : parameters) {
        if (c.isDigit()) {
            // The cap keeps a long run of digits from overflowing int: the largest value before it
            // is applied is 100000 * 10 + 9.
            values.back() = std::min(values.back() * 10 + c.digitValue(), 100000);
        } else if (c == u';' || c == u':') {
            colonAfter.back() = c == u':';
            values.push_back(0);
            colonAfter.push_back(false);
        }
    }
    return values;
}

// Reads an extended colour (5;n or 2;r;g;b) from values[i + 1...]; returns the parameters used.
std::size_t ExtendedColour(const std::vector<int>& values, const std::vector<bool>& colonAfter,
                           std::size_t i, AnsiColour& colour) {
    // A bare 38 or 48 at the end names no colour, so the style stays as it was.
    if (i + 1 >= values.size())
        return 0;
    if (values[i + 1] == 5 && i + 2 < values.size()) {
        colour = {AnsiColour::Kind::Indexed, std::clamp(values[i + 2], 0, 255), {}};
        return 2;
    }
    if (values[i + 1] == 2) {
        // 38:2::r:g:b names a colour space in an empty part before the channels.
        std::size_t first = i + 2;
        // In 38:2::10:20:30 the values are 38, 2, 0, 10, 20, 30, so the channels start at index 3
        // and 5 parameters are used. 38:2:10:20:30 has one value fewer and fails the size test. In
        // 38;2;10;20;30;1 no colon follows the 2, so the final 1 is left to set bold.
        if (colonAfter[i + 1] && i + 5 < values.size() && colonAfter[i + 2])
            ++first;
        // With channels lacking, the rest is used up and the colour kept. Otherwise the 4 in
        // 38;2;4 would be taken for underline.
        if (first + 2 >= values.size())
            return values.size() - 1 - i;
        const auto channel = [&](std::size_t k) { return quint8(std::clamp(values[k], 0, 255)); };
        colour = {AnsiColour::Kind::Direct, 0,
                  Rgb{channel(first), channel(first + 1), channel(first + 2)}};
        return first + 2 - i;
    }
    // Skips the mode number alone, so that the 5 of an incomplete 38;5 isn't read as a code of its
    // own.
    return 1;
}

// Codes take effect from left to right on top of the style already in force, so 0;1;31 resets
// first and then gives bold red. Codes not listed change nothing.
void ApplySgr(QStringView parameters, AnsiStyle& style) {
    std::vector<bool> colonAfter;
    const std::vector<int> values = SgrParameters(parameters, colonAfter);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int value = values[i];
        if (value == 0) {
            style = AnsiStyle{};
        } else if (value == 1) {
            style.bold = true;
        } else if (value == 2) {
            style.faint = true;
        } else if (value == 3) {
            style.italic = true;
        } else if (value == 4) {
            style.underline = true;
        } else if (value == 7) {
            style.inverse = true;
        } else if (value == 22) {
            // One code ends both weights; there is no separate one for faint here.
            style.bold = style.faint = false;
        } else if (value == 23) {
            style.italic = false;
        } else if (value == 24) {
            style.underline = false;
        } else if (value == 27) {
            style.inverse = false;
        } else if (value >= 30 && value <= 37) {
            style.foreground = {AnsiColour::Kind::Indexed, value - 30, {}};
        } else if (value == 38) {
            // Steps over the colour's own parameters; the loop's increment then passes the 38
            // itself.
            i += ExtendedColour(values, colonAfter, i, style.foreground);
        } else if (value == 39) {
            style.foreground = {};
        } else if (value >= 40 && value <= 47) {
            style.background = {AnsiColour::Kind::Indexed, value - 40, {}};
        } else if (value == 48) {
            i += ExtendedColour(values, colonAfter, i, style.background);
        } else if (value == 49) {
            style.background = {};
        } else if (value >= 90 && value <= 97) {
            // The bright forms follow the base eight: 91 becomes index 9.
            style.foreground = {AnsiColour::Kind::Indexed, value - 90 + 8, {}};
        } else if (value >= 100 && value <= 107) {
            style.background = {AnsiColour::Kind::Indexed, value - 100 + 8, {}};
        }
    }
}

} // namespace

AnsiText::AnsiText(QStringView line) {
    // Without an ESC, no runs or removals are stored, so hadEscapes is false and ShownPosition
    // returns positions unchanged.
    const qsizetype first = line.indexOf(QChar(kEscape));
    if (first < 0) {
        text_ = line.toString();
        return;
    }
    text_.reserve(line.size());
    AnsiStyle style;
    qsizetype styleFrom = 0; // where the shown text took `style`
    // Closes the stretch since the last style change. Empty and plain stretches give no run, and
    // one that adjoins a run of equal style extends it, so repeating a colour code doesn't split
    // the run.
    const auto endStyle = [&] {
        const qsizetype end = text_.size();
        if (end > styleFrom && !style.IsPlain()) {
            if (!runs_.empty() && runs_.back().style == style &&
                runs_.back().start + runs_.back().length == styleFrom)
                runs_.back().length = end - runs_.back().start;
            else
                runs_.push_back({styleFrom, end - styleFrom, style});
        }
        styleFrom = end;
    };
    qsizetype removed = 0;
    for (qsizetype at = 0; at < line.size();) {
        const qsizetype next = line.indexOf(QChar(kEscape), at);
        const qsizetype textEnd = next < 0 ? line.size() : next;
        text_ += line.mid(at, textEnd - at);
        if (next < 0)
            break;
        const qsizetype length = SequenceLength(line, next);
        if (length == 0) {
            text_ += line[next]; // a lone ESC is text
            // Moving past the ESC alone lets what follows it be scanned as ordinary text, and
            // ensures the loop advances.
            at = next + 1;
            continue;
        }
        // Drops ESC, the introducer and the final byte: ESC [ 1 ; 3 1 m has length 7 and leaves
        // the 4 units 1;31.
        const QStringView parameters = line.mid(next + 2, length - 3);
        // A private marker (ESC [ > 4 m and the like) makes it no colour sequence.
        if (line[next + 1] == u'[' && line[next + length - 1] == u'm' &&
            std::none_of(parameters.begin(), parameters.end(), [](QChar c) {
                return c == u'<' || c == u'=' || c == u'>' || c == u'?';
            })) {
            // Must come before ApplySgr, since the text so far belongs to the old style.
            endStyle();
            ApplySgr(parameters, style);
        }
        removed_.push_back({next, length, removed});
        removed += length;
        at = next + length;
    }
    // The text after the last style change has no later sequence to close it.
    endStyle();
}

// For ab ESC [ 31m cd, written without the spaces, the removal is at 2 with length 5. Position 1
// stays 1, positions 2 to 6 give 2, and 7 gives 7 - 0 - 5 = 2, where the c is shown.
qsizetype AnsiText::ShownPosition(qsizetype linePosition) const {
    // The last sequence that starts before the position.
    const auto after = std::upper_bound(
        removed_.begin(), removed_.end(), linePosition,
        [](qsizetype position, const Removed& removed) { return position < removed.at; });
    if (after == removed_.begin())
        return linePosition;
    const Removed& last = *(after - 1);
    const qsizetype shown = last.at - last.before;
    return linePosition < last.at + last.length ? shown : linePosition - last.before - last.length;
}

Rgb AnsiRgb(const AnsiColour& colour, bool darkBackground) {
    if (colour.kind == AnsiColour::Kind::Direct)
        return colour.rgb;
    // Expected to be 0 to 255, which ApplySgr ensures by its ranges and the clamp in
    // ExtendedColour.
    const int index = colour.index;
    if (index < 16) {
        // The base colours in two tunings: each reads on the background it is made for.
        static constexpr std::array<Rgb, 16> light = {{{0, 0, 0},
                                                       {170, 0, 0},
                                                       {0, 128, 0},
                                                       {150, 110, 0},
                                                       {0, 0, 190},
                                                       {160, 0, 160},
                                                       {0, 120, 140},
                                                       {100, 100, 100},
                                                       {80, 80, 80},
                                                       {200, 30, 30},
                                                       {20, 140, 20},
                                                       {130, 100, 0},
                                                       {40, 60, 230},
                                                       {190, 30, 190},
                                                       {0, 130, 150},
                                                       {40, 40, 40}}};
        static constexpr std::array<Rgb, 16> dark = {{{150, 150, 150},
                                                      {240, 90, 90},
                                                      {100, 210, 100},
                                                      {230, 200, 80},
                                                      {110, 150, 255},
                                                      {220, 120, 220},
                                                      {90, 210, 220},
                                                      {210, 210, 210},
                                                      {170, 170, 170},
                                                      {255, 130, 130},
                                                      {140, 240, 140},
                                                      {255, 235, 120},
                                                      {150, 180, 255},
                                                      {245, 160, 245},
                                                      {140, 235, 245},
                                                      {255, 255, 255}}};
        return darkBackground ? dark[std::size_t(index)] : light[std::size_t(index)];
    }
    if (index < 232) {
        // The cube index is a three-digit number in base 6, red first. Index 196 gives 180, digits
        // 5, 0, 0, so {255, 0, 0}; the steps are 0, 95, 135, 175, 215 and 255.
        const int cube = index - 16;
        const auto level = [](int step) { return quint8(step == 0 ? 0 : 55 + 40 * step); };
        return {level(cube / 36), level(cube / 6 % 6), level(cube % 6)};
    }
    // Runs from 8 at index 232 to 238 at 255, so it reaches neither pure black nor pure white.
    const quint8 grey = quint8(8 + 10 * (index - 232));
    return {grey, grey, grey};
}

} // namespace rillview
