#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace rillview {

// A colour as plain values: the core draws nothing and links no GUI module.
struct Rgb {
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb", in lower case.
QString ColourName(Rgb colour);
// "#rrggbb" (either case); nothing for anything else.
std::optional<Rgb> ParseColour(QStringView name);

// WCAG's relative luminance (0 black .. 1 white) and contrast ratio (1 .. 21).
double RelativeLuminance(Rgb colour);
double ContrastRatio(Rgb one, Rgb other);
// Whether text on this background should be light: its luminance is below the middle grey's.
bool IsDarkBackground(Rgb background);
// `colour` itself when it reads on `background` at `ratio`; otherwise moved step by step toward
// white (on a dark background) or black (on a light one) until it does, so that a hue the user
// or a log chose stays recognisable and still reads.
Rgb ReadableOn(Rgb colour, Rgb background, double ratio = 4.5);

} // namespace rillview
