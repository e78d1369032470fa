#pragma once

#include <QString>
#include <QStringView>

#include <vector>

#include "analysis/colour.h"

namespace rillview {

// A colour an SGR escape sets: the terminal's default, one of the 256 indexed colours (0-7 the
// base ones, 8-15 their bright forms), or a direct RGB colour.
struct AnsiColour {
    enum class Kind { Default, Indexed, Direct };
    Kind kind = Kind::Default;
    int index = 0;
    Rgb rgb;
    friend bool operator==(const AnsiColour&, const AnsiColour&) = default;
};

// What SGR escapes leave in force for the text after them.
struct AnsiStyle {
    AnsiColour foreground;
    AnsiColour background;
    bool bold = false;
    bool faint = false;
    bool italic = false;
    bool underline = false;
    bool inverse = false;
    bool IsPlain() const { return *this == AnsiStyle{}; }
    friend bool operator==(const AnsiStyle&, const AnsiStyle&) = default;
};

// A stretch of the shown text with a style other than the plain one.
struct AnsiRun {
    qsizetype start = 0;
    qsizetype length = 0;
    AnsiStyle style;
};

// A line with its escape sequences taken out, for display: SGR sequences (ESC [ ... m) become
// styled runs; other control sequences (ESC [ ... with another final byte), operating-system
// commands (ESC ] ... BEL or ESC \) and character-set choices (ESC ( B) are left out. A lone
// ESC, or a sequence the line ends inside, stays as text. The text searched is the line itself;
// positions in it map to the shown text with ShownPosition.
class AnsiText {
public:
    explicit AnsiText(QStringView line);

    const QString& text() const { return text_; }
    const std::vector<AnsiRun>& runs() const { return runs_; }
    bool hadEscapes() const { return !removed_.empty(); }
    // Where a position of the line falls in the shown text (a position inside a sequence falls
    // where the sequence was).
    qsizetype ShownPosition(qsizetype linePosition) const;

private:
    struct Removed {
        qsizetype at;     // in the line
        qsizetype length; // units taken out there
        qsizetype before; // units taken out before `at`
    };
    QString text_;
    std::vector<AnsiRun> runs_;
    std::vector<Removed> removed_;
};

// The colour to draw an ANSI colour with: the base 16 in a version for a light background and one
// for a dark one (so that "black" and "white" text read on either), the 6x6x6 cube and the grey
// ramp as terminals define them, direct colours as they are. Not for Kind::Default.
Rgb AnsiRgb(const AnsiColour& colour, bool darkBackground);

} // namespace rillview
