// SPDX-License-Identifier: Apache-2.0
// lpmaint's ink bars: colour only as deep as the terminal says, every ink visible on dark and
// light backgrounds, block characters only where asked.
#include "terminal_bars.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string times(int count, const std::string& text) {
    std::string repeated;
    for (int i = 0; i < count; ++i) repeated += text;
    return repeated;
}

TEST(TerminalBars, ColourAsDeepAsTheTerminalSays) {
    EXPECT_EQ(colourDepth(false, nullptr, "xterm-256color", "truecolor"), ColourDepth::None);
    EXPECT_EQ(colourDepth(true, "1", "xterm-256color", "truecolor"), ColourDepth::None);
    EXPECT_EQ(colourDepth(true, "", "xterm", nullptr), ColourDepth::Basic);  // NO_COLOR empty
    EXPECT_EQ(colourDepth(true, nullptr, "dumb", nullptr), ColourDepth::None);
    EXPECT_EQ(colourDepth(true, nullptr, "xterm", nullptr), ColourDepth::Basic);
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

}  // namespace
