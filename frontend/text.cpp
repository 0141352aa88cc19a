// SPDX-License-Identifier: Apache-2.0
// Keyword matching and integer reading over raw command text.
#include "text.h"

#include <cstring>
#include <string>

namespace {

// argumentText() indexes the table by keyword, and every keyword is compared whole.
constexpr bool spellingsAreConsistent() {
    int index = 0;
    for (const KeywordSpelling& spelling : keywordSpellings) {
        if (static_cast<int>(spelling.keyword) != index++) return false;
        if (std::char_traits<char>::length(spelling.text) != spelling.length) return false;
    }
    return true;
}
static_assert(spellingsAreConsistent(), "keyword table out of order or miscounted");

}  // namespace

const KeywordSpelling* matchKeyword(const char* commandText) {
    for (const KeywordSpelling& spelling : keywordSpellings) {
        // The first byte rules out most keywords without a call; strncmp stops at the
        // terminator, so a shorter command text never matches.
        if (commandText[0] == spelling.text[0] &&
            std::strncmp(commandText, spelling.text, spelling.length) == 0) {
            return &spelling;
        }
    }
    return nullptr;
}

const char* argumentText(CommandKeyword keyword, const char* commandText) {
    return commandText + keywordSpellings[static_cast<int>(keyword)].length;
}

IntegerReading readInteger(const char* text) {
    const char* p = skipWhiteSpace(text);
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return {false, 0, text};

    // The magnitude saturates just past the int32 range, so no digit count can overflow it.
    constexpr std::uint32_t limit = 2147483648u;  // magnitude of INT32_MIN
    std::uint32_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
        magnitude = magnitude > (limit - digit) / 10 ? limit + 1 : magnitude * 10 + digit;
    }
    std::int32_t value;
    if (negative) {
        value = magnitude >= limit ? INT32_MIN : -static_cast<std::int32_t>(magnitude);
    } else {
        value = magnitude >= limit ? INT32_MAX : static_cast<std::int32_t>(magnitude);
    }
    return {true, value, p};
}
