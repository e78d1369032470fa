#include "ui/levelcolours.h"

namespace rillview {

namespace {

bool IsDark(const QPalette& palette) {
    return palette.color(QPalette::Base).lightnessF() < 0.5;
}

// Hue and saturation of each level; -1 hue for the greys.
struct Shade {
    int hue;
    int saturation;
};

Shade ShadeOf(LogLevel level) {
    switch (level) {
    case LogLevel::Critical:
        return {330, 200};
    case LogLevel::Error:
        return {0, 200};
    case LogLevel::Warning:
        return {38, 220};
    case LogLevel::Notice:
        return {200, 140};
    case LogLevel::Info:
        return {210, 90};
    case LogLevel::Debug:
    case LogLevel::Trace:
    case LogLevel::None:
        break;
    }
    return {-1, 0};
}

QColor Mix(const QColor& a, const QColor& b, double share) {
    return QColor::fromRgbF(a.redF() * (1 - share) + b.redF() * share,
                            a.greenF() * (1 - share) + b.greenF() * share,
                            a.blueF() * (1 - share) + b.blueF() * share);
}

} // namespace

QColor LevelColour(LogLevel level, const QPalette& palette) {
    const bool dark = IsDark(palette);
    const Shade shade = ShadeOf(level);
    if (shade.hue < 0) {
        // Greys between the base and the text, lighter the less a level says.
        const double share = level == LogLevel::None    ? 0.35
                             : level == LogLevel::Trace ? 0.45
                                                        : 0.55;
        return Mix(palette.color(QPalette::Base), palette.color(QPalette::Text), share);
    }
    // On a dark base a lighter tone, on a light base a deeper one.
    return QColor::fromHsl(shade.hue, shade.saturation, dark ? 150 : 120);
}

QColor RowTint(LogLevel level, const QPalette& palette) {
    if (level != LogLevel::Warning && level != LogLevel::Error && level != LogLevel::Critical)
        return {};
    const double share = IsDark(palette) ? 0.30 : 0.22;
    return Mix(palette.color(QPalette::Base), LevelColour(level, palette), share);
}

} // namespace rillview
