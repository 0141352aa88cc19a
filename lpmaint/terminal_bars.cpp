// SPDX-License-Identifier: Apache-2.0
// Draws ink level bars with the colours and characters the terminal has.
#include "terminal_bars.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct Rgb {
    unsigned red, green, blue;
};

// The sixteen colours as xterm draws them by default; most terminals draw them alike.
constexpr Rgb basicColours[16] = {
    {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
    {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
    {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
    {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};

bool isSet(const char* text) { return text != nullptr && *text != '\0'; }

unsigned distance(const Rgb& a, const Rgb& b) {
    const auto square = [](unsigned x, unsigned y) { return (x - y) * (x - y); };
    return square(a.red, b.red) + square(a.green, b.green) + square(a.blue, b.blue);
}

// The basic colours nearest the colour first, of the first count. A colour of clear hue (light
// cyan, say) is never drawn in white or grey, where the other light inks would be too.
std::vector<unsigned> nearestBasic(const Rgb& c, unsigned count) {
    const unsigned high = std::max({c.red, c.green, c.blue});
    const unsigned low = std::min({c.red, c.green, c.blue});
    const bool hued = high - low >= 64;
    std::vector<unsigned> order;
    for (unsigned i = 0; i < count; ++i) {
        const bool grey = i == 0 || i == 7 || i == 8 || i == 15;
        if (!(hued && grey)) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&c](unsigned a, unsigned b) {
        return distance(c, basicColours[a]) < distance(c, basicColours[b]);
    });
    return order;
}

unsigned basicCount(ColourDepth depth) { return depth == ColourDepth::Basic16 ? 16 : 8; }

// The escape sequence that sets the foreground (38) or background (48) to the colour; in the
// basic colours, to the one given, else the nearest.
std::string colourCode(const Rgb& c, ColourDepth depth, int layer, int basicIndex = -1) {
    char code[32];
    if (depth == ColourDepth::TrueColour) {
        std::snprintf(code, sizeof code, "\033[%d;2;%u;%u;%um", layer, c.red, c.green, c.blue);
    } else if (depth == ColourDepth::Palette256) {
        const auto step = [](unsigned value) { return (value * 5 + 127) / 255; };
        std::snprintf(code, sizeof code, "\033[%d;5;%um", layer,
                      16 + 36 * step(c.red) + 6 * step(c.green) + step(c.blue));
    } else {
        const unsigned basic = basicIndex >= 0 ? static_cast<unsigned>(basicIndex)
                                               : nearestBasic(c, basicCount(depth)).front();
        // 30-37 and 40-47 for the first eight, 90-97 and 100-107 for the bright ones.
        const unsigned base = (layer == 38 ? 30 : 40) + (basic >= 8 ? 60 : 0);
        std::snprintf(code, sizeof code, "\033[%um", base + basic % 8);
    }
    return code;
}

bool parseColour(const std::string& colour, Rgb& rgb) {
    return std::sscanf(colour.c_str(), "#%2x%2x%2x", &rgb.red, &rgb.green, &rgb.blue) == 3 &&
           colour.size() == 7;
}

// The fill's colours: the ink's (in the basic colours, the one given, else the nearest), on a
// ground that stands out from it (a dark ink on a light ground, a light ink on a dark one); empty
// when the bar has no colour.
std::string fillColours(const std::string& colour, ColourDepth depth, int basicIndex = -1) {
    Rgb ink{};
    if (depth == ColourDepth::None || !parseColour(colour, ink)) return "";
    const unsigned luminance = (2126 * ink.red + 7152 * ink.green + 722 * ink.blue) / 10000;
    const Rgb ground = luminance < 128 ? Rgb{200, 200, 200} : Rgb{64, 64, 64};
    return colourCode(ink, depth, 38, basicIndex) + colourCode(ground, depth, 48);
}

// The bar around its fill's colours.
std::string barOf(int level, const std::string& colours, const BarStyle& style, int width,
                  int pattern);

constexpr const char* blockFills[] = {"\u2593", "\u2592", "\u2591", "\u2588"};
constexpr const char* asciiFills[] = {"#", "=", "+", "%"};
constexpr int fillCount = 4;

}  // namespace

ColourDepth colourDepth(bool terminal, const char* noColour, const char* term,
                        const char* colourTerm) {
    if (!terminal || isSet(noColour) || (term != nullptr && std::strcmp(term, "dumb") == 0))
        return ColourDepth::None;
    if (isSet(colourTerm) &&
        (std::strcmp(colourTerm, "truecolor") == 0 || std::strcmp(colourTerm, "24bit") == 0))
        return ColourDepth::TrueColour;
    if (term == nullptr) return ColourDepth::Basic;
    if (std::strstr(term, "256color") != nullptr) return ColourDepth::Palette256;
    for (const char* family : {"xterm", "screen", "tmux", "rxvt", "linux", "vte", "konsole",
                               "alacritty", "foot", "kitty", "16color"}) {
        if (std::strstr(term, family) != nullptr) return ColourDepth::Basic16;
    }
    return ColourDepth::Basic;
}

std::string drawBar(int level, const std::string& colour, const BarStyle& style, int width,
                    int pattern) {
    return barOf(level, fillColours(colour, style.depth), style, width, pattern);
}

namespace {

std::string barOf(int level, const std::string& colours, const BarStyle& style, int width,
                  int pattern) {
    const int filled = level >= 0 && level <= 100 ? level * width / 100 : 0;
    const bool coloured = filled > 0 && !colours.empty();
    const int kind = pattern > 0 ? pattern % fillCount : 0;
    const char* fill = style.blocks ? blockFills[kind] : asciiFills[kind];
    std::string bar = "[" + (coloured ? colours : "");
    // A shade lets the ground show through the ink, so both are seen.
    for (int i = 0; i < filled; ++i) bar += fill;
    if (coloured) bar += "\033[0m";
    for (int i = filled; i < width; ++i) bar += style.blocks ? "\u00B7" : "-";
    return bar + "]";
}

// The basic colour for an ink: the nearest that no earlier ink of the queue took, unless that is
// much farther than the nearest (light cyan is drawn cyan in 8 colours, not blue).
int basicFor(const std::string& colour, ColourDepth depth, const std::vector<int>& taken) {
    Rgb ink{};
    if (!parseColour(colour, ink)) return -1;
    const std::vector<unsigned> order = nearestBasic(ink, basicCount(depth));
    const unsigned nearest = distance(ink, basicColours[order.front()]);
    for (const unsigned i : order) {
        if (distance(ink, basicColours[i]) > 2 * nearest + 8192) break;
        if (std::find(taken.begin(), taken.end(), static_cast<int>(i)) == taken.end())
            return static_cast<int>(i);
    }
    return static_cast<int>(order.front());
}

}  // namespace

std::vector<std::string> drawBars(const std::vector<std::pair<int, std::string>>& inks,
                                  const BarStyle& style, int width) {
    const bool basic = style.depth == ColourDepth::Basic || style.depth == ColourDepth::Basic16;
    std::vector<std::string> bars, drawnColours;
    std::vector<int> patterns, taken;
    for (const auto& [level, colour] : inks) {
        const int index = basic ? basicFor(colour, style.depth, taken) : -1;
        taken.push_back(index);
        // Inks with no colour drawn are told apart by their names alone; two that come out in
        // the same colour, by their fill.
        const std::string colours = fillColours(colour, style.depth, index);
        int pattern = 0;
        for (std::size_t i = 0; i < drawnColours.size() && !colours.empty(); ++i) {
            if (drawnColours[i] == colours && patterns[i] >= pattern) pattern = patterns[i] + 1;
        }
        drawnColours.push_back(colours);
        patterns.push_back(pattern);
        bars.push_back(barOf(level, colours, style, width, pattern));
    }
    return bars;
}

std::string emphasised(const std::string& word, bool urgent, ColourDepth depth) {
    if (depth == ColourDepth::None) return word;
    return (urgent ? "\033[1;31m" : "\033[1m") + word + "\033[0m";
}

std::size_t cells(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033') {
            // CSI: up to its final byte, a letter.
            while (i + 1 < text.size() && !((text[i + 1] >= 'A' && text[i + 1] <= 'Z') ||
                                            (text[i + 1] >= 'a' && text[i + 1] <= 'z')))
                ++i;
            ++i;
            continue;
        }
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string wrapped(const std::string& text, std::size_t width, const std::string& indent) {
    // The text's own leading spaces stay.
    std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return text + "\n";
    std::string out, line = text.substr(0, start);
    bool words = false;  // whether the line holds a word yet
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (words && cells(line) + 1 + cells(word) > width) {
            out += line + "\n";
            line = indent + word;
        } else {
            line += (words ? " " : "") + word;
        }
        words = true;
        start = end + 1;
    }
    return out + line + "\n";
}
