// SPDX-License-Identifier: Apache-2.0
// Ink level bars for a terminal: as many colours as it says it shows, visible on dark and light
// backgrounds alike, block characters where the locale is UTF-8.
#pragma once

#include <string>

enum class ColourDepth { None, Basic, Palette256, TrueColour };

// The colours a terminal shows: none off a terminal, with NO_COLOR set or TERM=dumb; 24-bit when
// COLORTERM says truecolor or 24bit; 256 when TERM names 256 colours; else the basic eight.
// Each text may be null (unset).
ColourDepth colourDepth(bool terminal, const char* noColour, const char* term,
                        const char* colourTerm);

struct BarStyle {
    ColourDepth depth = ColourDepth::None;
    bool blocks = false;  // block characters (UTF-8), else ASCII
};

// "[", the filled part, the empty part, "]" for a level (outside 0 to 100: none filled), width
// cells wide. The fill is in the ink's colour (#RRGGBB; "none" or anything else: no colour) on a
// background that stands out from it, so a black or a yellow ink shows on any terminal.
std::string drawBar(int level, const std::string& colour, const BarStyle& style, int width = 40);
