// SPDX-License-Identifier: Apache-2.0
// Draws ink level bars with the colours and characters the terminal has.
#include "terminal_bars.h"

#include <cstdio>
#include <cstring>

namespace {

struct Rgb {
    unsigned red, green, blue;
};

bool isSet(const char* text) { return text != nullptr && *text != '\0'; }

// The escape sequence that sets the foreground (38) or background (48) to the colour.
std::string colourCode(const Rgb& c, ColourDepth depth, int layer) {
    char code[32];
    if (depth == ColourDepth::TrueColour) {
        std::snprintf(code, sizeof code, "\033[%d;2;%u;%u;%um", layer, c.red, c.green, c.blue);
    } else if (depth == ColourDepth::Palette256) {
        const auto step = [](unsigned value) { return (value * 5 + 127) / 255; };
        std::snprintf(code, sizeof code, "\033[%d;5;%um", layer,
                      16 + 36 * step(c.red) + 6 * step(c.green) + step(c.blue));
    } else {
        const unsigned basic =
            (c.red >= 128 ? 1 : 0) + (c.green >= 128 ? 2 : 0) + (c.blue >= 128 ? 4 : 0);
        std::snprintf(code, sizeof code, "\033[%um", (layer == 38 ? 30 : 40) + basic);
    }
    return code;
}

}  // namespace

ColourDepth colourDepth(bool terminal, const char* noColour, const char* term,
                        const char* colourTerm) {
    if (!terminal || isSet(noColour) || (term != nullptr && std::strcmp(term, "dumb") == 0))
        return ColourDepth::None;
    if (isSet(colourTerm) &&
        (std::strcmp(colourTerm, "truecolor") == 0 || std::strcmp(colourTerm, "24bit") == 0))
        return ColourDepth::TrueColour;
    if (term != nullptr && std::strstr(term, "256color") != nullptr) return ColourDepth::Palette256;
    return ColourDepth::Basic;
}

std::string drawBar(int level, const std::string& colour, const BarStyle& style, int width) {
    const int filled = level >= 0 && level <= 100 ? level * width / 100 : 0;
    Rgb ink{};
    const bool coloured =
        style.depth != ColourDepth::None &&
        std::sscanf(colour.c_str(), "#%2x%2x%2x", &ink.red, &ink.green, &ink.blue) == 3;
    std::string bar = "[";
    if (coloured && filled > 0) {
        // A dark ink on a light ground, a light ink on a dark one.
        const unsigned luminance = (2126 * ink.red + 7152 * ink.green + 722 * ink.blue) / 10000;
        const Rgb ground = luminance < 128 ? Rgb{200, 200, 200} : Rgb{64, 64, 64};
        bar += colourCode(ink, style.depth, 38) + colourCode(ground, style.depth, 48);
    }
    // A shade lets the ground show through the ink, so both are seen.
    for (int i = 0; i < filled; ++i) bar += style.blocks ? "\u2593" : "#";
    if (coloured && filled > 0) bar += "\033[0m";
    for (int i = filled; i < width; ++i) bar += style.blocks ? "\u00B7" : "-";
    return bar + "]";
}
