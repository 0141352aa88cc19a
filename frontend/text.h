// SPDX-License-Identifier: Apache-2.0
// Byte-level helpers shared by the front end and the back ends: white space, keywords, integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command_filter.h"

// Exactly space, tab, line feed, vertical tab, form feed and carriage return; unlike isspace(),
// no locale and no byte of 0x80 or above changes the answer.
constexpr bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline const char* skipWhiteSpace(const char* text) {
    while (isWhiteSpace(*text)) ++text;
    return text;
}

struct KeywordSpelling {
    CommandKeyword keyword;
    const char* text;
    std::size_t length;  // bytes compared: the whole keyword
};

// Matching order: the first entry whose bytes begin the command text wins.
constexpr KeywordSpelling keywordSpellings[] = {
    {CommandKeyword::Clean, "Clean", 5},
    {CommandKeyword::PrintAlignmentPage, "PrintAlignmentPage", 18},
    {CommandKeyword::PrintSelfTestPage, "PrintSelfTestPage", 17},
    {CommandKeyword::ReportLevels, "ReportLevels", 12},
    {CommandKeyword::SetAlignment, "SetAlignment", 12},
};

// The keyword whose bytes begin commandText, or nullptr when none does.
const KeywordSpelling* matchKeyword(const char* commandText);

// The text after the keyword that commandText was matched with: its arguments.
const char* argumentText(CommandKeyword keyword, const char* commandText);

struct IntegerReading {
    bool found;          // false when no digit follows the optional sign
    std::int32_t value;  // 0 when not found; clamped to the int32 range, never wrapped
    const char* end;     // first byte after the digits, or the start when not found
};

// Reads a decimal integer: white space, an optional "+" or "-", one or more digits.
IntegerReading readInteger(const char* text);
