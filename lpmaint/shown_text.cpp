// SPDX-License-Identifier: Apache-2.0
// Escapes what a terminal would take for a command: C0, DEL, C1 and bytes that are not UTF-8.
#include "shown_text.h"

#include <cstdio>

namespace {

std::string escapedByte(unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    return text;
}

// The length of the well-formed UTF-8 sequence that starts at text[at], or 0 when none does.
std::size_t sequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

// Escapes text as shownText() says, backslashes too where escapeBackslash is set.
std::string shown(const std::string& text, bool escapeBackslash) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\\' && escapeBackslash) {
            out += "\\\\";
            ++at;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += escapedByte(byte);
            ++at;
        } else if (byte < 0x80) {
            out += text[at++];
        } else if (const std::size_t length = sequenceLength(text, at); length == 0) {
            out += escapedByte(byte);
            ++at;
        } else if (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            char code[7];  // a C1 control, U+0080 to U+009F
            std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(text[at + 1]));
            out += code;
            at += 2;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

}  // namespace

std::string shownText(const std::string& text) { return shown(text, true); }

std::string shownControls(const std::string& text) { return shown(text, false); }
