// SPDX-License-Identifier: Apache-2.0
// lpmaint's ink bars: colour only as deep as the terminal says, every ink visible on dark and
// light backgrounds, block characters only where asked.
#include "terminal_bars.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string times(int count, const std::string& text) {
    std::string repeated;
    for (int i = 0; i < count; ++i) repeated += text;
    return repeated;
}

TEST(TerminalBars, ColourAsDeepAsTheTerminalSays) {
    EXPECT_EQ(colourDepth(false, nullptr, "xterm-256color", "truecolor"), ColourDepth::None);
    EXPECT_EQ(colourDepth(true, "1", "xterm-256color", "truecolor"), ColourDepth::None);
    EXPECT_EQ(colourDepth(true, "", "xterm", nullptr), ColourDepth::Basic16);  // NO_COLOR empty
    EXPECT_EQ(colourDepth(true, nullptr, "dumb", nullptr), ColourDepth::None);
    EXPECT_EQ(colourDepth(true, nullptr, "xterm", nullptr), ColourDepth::Basic16);
    EXPECT_EQ(colourDepth(true, nullptr, "linux", nullptr), ColourDepth::Basic16);
    EXPECT_EQ(colourDepth(true, nullptr, "vt100", nullptr), ColourDepth::Basic);
    EXPECT_EQ(colourDepth(true, nullptr, "screen-256color", nullptr), ColourDepth::Palette256);
    EXPECT_EQ(colourDepth(true, nullptr, "xterm", "24bit"), ColourDepth::TrueColour);
    EXPECT_EQ(colourDepth(true, nullptr, nullptr, nullptr), ColourDepth::Basic);
}

TEST(TerminalBars, EveryInkShowsOnAnyBackground) {
    struct Case {
        const char* name;
        int level;
        const char* colour;
        BarStyle style;
        std::string bar;
    };
    const std::string reset = "\033[0m";
    const Case cases[] = {
        {"plain",
         70,
         "#000000",
         {ColourDepth::None, false},
         "[" + times(28, "#") + times(12, "-") + "]"},
        {"unknown: nothing filled, no colour",
         -2,
         "#000000",
         {ColourDepth::TrueColour, false},
         "[" + times(40, "-") + "]"},
        {"black on a light ground",
         10,
         "#000000",
         {ColourDepth::Basic, false},
         "[\033[30m\033[47m" + times(4, "#") + reset + times(36, "-") + "]"},
        {"yellow on a dark ground",
         10,
         "#FFFF00",
         {ColourDepth::Basic, false},
         "[\033[33m\033[40m" + times(4, "#") + reset + times(36, "-") + "]"},
        {"black in 256 colours",
         10,
         "#000000",
         {ColourDepth::Palette256, false},
         "[\033[38;5;16m\033[48;5;188m" + times(4, "#") + reset + times(36, "-") + "]"},
        {"cyan in 24-bit colour",
         10,
         "#00FFFF",
         {ColourDepth::TrueColour, false},
         "[\033[38;2;0;255;255m\033[48;2;64;64;64m" + times(4, "#") + reset + times(36, "-") + "]"},
        {"no colour known",
         10,
         "none",
         {ColourDepth::TrueColour, false},
         "[" + times(4, "#") + times(36, "-") + "]"},
        {"blocks",
         50,
         "#000000",
         {ColourDepth::None, true},
         "[" + times(20, "\u2593") + times(20, "\u00B7") + "]"},
    };
    for (const Case& c : cases) EXPECT_EQ(drawBar(c.level, c.colour, c.style), c.bar) << c.name;
}

// The inks of a six-ink printer as the filter names them, and a second black of the same colour,
// as photo printers have: every bar of the queue tells its ink apart at every depth.
TEST(TerminalBars, EveryInkOfAQueueHasABarOfItsOwn) {
    const std::vector<std::pair<int, std::string>> inks = {
        {60, "#000000"}, {60, "#00FFFF"}, {60, "#FF00FF"}, {60, "#FFFF00"},
        {60, "#80FFFF"}, {60, "#FF80FF"}, {60, "#000000"}};
    for (const ColourDepth depth : {ColourDepth::Basic, ColourDepth::Basic16,
                                    ColourDepth::Palette256, ColourDepth::TrueColour}) {
        for (const bool blocks : {false, true}) {
            const std::vector<std::string> bars = drawBars(inks, {depth, blocks});
            for (std::size_t i = 0; i < bars.size(); ++i) {
                for (std::size_t j = i + 1; j < bars.size(); ++j)
                    EXPECT_NE(bars[i], bars[j]) << "depth " << static_cast<int>(depth)
                                                << ", inks " << i << " and " << j;
            }
        }
    }
    // In 16 colours, light cyan and light magenta are drawn apart by colour, from each other
    // and from cyan and magenta, not by the fill alone.
    const auto fg = [](const std::string& bar) { return bar.substr(1, bar.find('m')); };
    const std::vector<std::string> bars = drawBars(inks, {ColourDepth::Basic16, false});
    EXPECT_NE(fg(bars[4]), fg(bars[5]));
    EXPECT_NE(fg(bars[1]), fg(bars[4]));
    EXPECT_NE(fg(bars[2]), fg(bars[5]));
    // Without colour the names tell the inks apart; every bar is drawn alike.
    const std::vector<std::string> plain = drawBars(inks, {ColourDepth::None, false});
    EXPECT_EQ(plain[0], plain[1]);
}

TEST(TerminalBars, WordsThatStandOut) {
    EXPECT_EQ(emphasised("low", false, ColourDepth::None), "low");
    EXPECT_EQ(emphasised("low", false, ColourDepth::Basic), "\033[1mlow\033[0m");
    EXPECT_EQ(emphasised("empty", true, ColourDepth::TrueColour), "\033[1;31mempty\033[0m");
    EXPECT_EQ(cells("\033[1;31mempty\033[0m \u2593\u2593"), 8u);
}

TEST(TerminalBars, LinesBreakAtSpacesWithinTheWidth) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string lines;
    };
    const Case cases[] = {
        {"  alerts: a b", 80, "  alerts: a b\n"},
        {"  ink levels: Black 70%, Light Cyan 20% (low)", 24,
         "  ink levels: Black 70%,\n      Light Cyan 20%\n      (low)\n"},
        {"a-word-wider-than-the-line b", 10, "a-word-wider-than-the-line\n      b\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrapped(c.text, c.width, "      "), c.lines) << c.text;
        std::size_t start = 0;
        for (std::size_t end; (end = c.lines.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string line = c.lines.substr(start, end - start);
            // A line of one word may be wider; every other fits.
            if (line.find(' ', line.find_first_not_of(' ')) != std::string::npos) {
                EXPECT_LE(cells(line), c.width) << line;
            }
        }
    }
}

}  // namespace
