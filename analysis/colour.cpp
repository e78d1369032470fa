/*
 * Reads and writes hex colour names, and shifts a colour until it stands out enough from its
 * background. ReadableOn drives the contrast part: IsDarkBackground picks white or black as the
 * goal, and ContrastRatio tells before each step whether another is needed. The functions share no
 * state.
 */
#include "analysis/colour.h"

#include <cmath>

namespace rillview {

namespace {

double Linear(quint8 channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The channels promote to int, so the difference may be negative: from 100 to 0 at 0.05 gives 95.
quint8 Mix(quint8 from, quint8 to, double amount) {
    return quint8(std::lround(from + (to - from) * amount));
}

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace

QString ColourName(Rgb colour) {
    return QStringLiteral("#%1%2%3")
        .arg(colour.red, 2, 16, QChar('0'))
        .arg(colour.green, 2, 16, QChar('0'))
        .arg(colour.blue, 2, 16, QChar('0'));
}

std::optional<Rgb> ParseColour(QStringView name) {
    if (name.size() != 7 || name[0] != u'#')
        return std::nullopt;
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        const int high = HexDigit(name[1 + 2 * i]), low = HexDigit(name[2 + 2 * i]);
        if (high < 0 || low < 0)
            return std::nullopt;
        channels[i] = high * 16 + low;
    }
    return Rgb{quint8(channels[0]), quint8(channels[1]), quint8(channels[2])};
}

double RelativeLuminance(Rgb colour) {
    return 0.2126 * Linear(colour.red) + 0.7152 * Linear(colour.green) +
           0.0722 * Linear(colour.blue);
}

double ContrastRatio(Rgb one, Rgb other) {
    const double a = RelativeLuminance(one), b = RelativeLuminance(other);
    // The lighter colour goes on top, so the argument order does not matter; white on black gives
    // 1.05 / 0.05 = 21.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool IsDarkBackground(Rgb background) {
    // Middle grey by contrast: white on it reads as well as black does at luminance 0.179.
    return RelativeLuminance(background) < 0.179;
}

Rgb ReadableOn(Rgb colour, Rgb background, double ratio) {
    const quint8 end = IsDarkBackground(background) ? 255 : 0;
    Rgb moved = colour;
    // Mixing from the original colour, not the last result, keeps the steps even, and step 20
    // lands on pure white or black. That end is returned even where it misses `ratio`.
    for (int step = 1; step <= 20 && ContrastRatio(moved, background) < ratio; ++step) {
        const double amount = step / 20.0;
        moved = {Mix(colour.red, end, amount), Mix(colour.green, end, amount),
                 Mix(colour.blue, end, amount)};
    }
    return moved;
}

} // namespace rillview
