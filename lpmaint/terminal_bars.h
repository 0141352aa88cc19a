// SPDX-License-Identifier: Apache-2.0
// Ink level bars and text for a terminal: as many colours as it says it shows, visible on dark
// and light backgrounds alike, each ink of a queue told apart from the others, block characters
// where the locale is UTF-8, no line wider than the terminal.
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class ColourDepth { None, Basic, Basic16, Palette256, TrueColour };

// The colours a terminal shows: none off a terminal, with NO_COLOR set or TERM=dumb; 24-bit when
// COLORTERM says truecolor or 24bit; 256 when TERM names 256 colours; 16 for the terminals that
// all draw the bright eight too (xterm and its kind, screen, tmux, the Linux console), else the
// basic eight. Each text may be null (unset).
ColourDepth colourDepth(bool terminal, const char* noColour, const char* term,
                        const char* colourTerm);

struct BarStyle {
    ColourDepth depth = ColourDepth::None;
    bool blocks = false;  // block characters (UTF-8), else ASCII
};

// "[", the filled part, the empty part, "]" for a level (outside 0 to 100: none filled), width
// cells wide. The fill is in the ink's colour (#RRGGBB; "none" or anything else: no colour) on a
// background that stands out from it, so a black or a yellow ink shows on any terminal; pattern
// picks one of four fill characters.
std::string drawBar(int level, const std::string& colour, const BarStyle& style, int width = 40,
                    int pattern = 0);

// The bars of one queue's inks, each a level and a colour: where two inks come out in the same
// colour at the terminal's depth (light cyan and cyan in 8 colours, two blacks anywhere), the
// later one is filled with another character, so that no two bars look alike.
std::vector<std::string> drawBars(const std::vector<std::pair<int, std::string>>& inks,
                                  const BarStyle& style, int width = 40);

// A word that must stand out ("low", "empty"): bold, and red when urgent, where colour is on.
std::string emphasised(const std::string& word, bool urgent, ColourDepth depth);

// The cells a text takes on a terminal: its UTF-8 characters, escape sequences left out.
std::size_t cells(const std::string& text);

// The text broken at spaces into lines no wider than width (a word wider than that stands
// alone); lines after the first start with indent. Ends with a line feed.
std::string wrapped(const std::string& text, std::size_t width, const std::string& indent);
