// SPDX-License-Identifier: Apache-2.0
// Parses a filter's output as a printer would and says what breaks the framing.
#include "stream_check.h"

#include <string>
#include <vector>

namespace {

using namespace std::string_view_literals;

// The stream must open with exactly these bytes. remoteExit is four bytes long, the same as a
// packet header (two letters and a two-byte count), so both are tested on the same four bytes.
constexpr std::string_view remotePrologue = "\x1B@\x1B(R\x08\x00\x00REMOTE1"sv;
constexpr std::string_view remoteExit = "\x1B\x00\x00\x00"sv;
// Expected right after the exit only when some accepted packet prints a page; then it must sit
// just before the final printerReset.
constexpr std::string_view pageEnd = "\r\n\f"sv;
constexpr std::string_view printerReset = "\x1B@"sv;

// One accepted packet kind: its two letters, the exact count its header must give, the bytes its
// parameters must start with, and whether it makes the page end mandatory.
struct PacketRule {
    std::string_view letters;
    std::size_t count;
    std::string_view constantPrefix;  // parameter bytes that never vary
    bool printsPage;
};

// Searched in order by ruleFor; a packet whose letters are not listed here is reported as unknown.
constexpr PacketRule packetRules[] = {
    {"CH", 2, "\x00\x00"sv, false}, {"DT", 3, "\x00"sv, true},  {"VI", 2, "\x00\x00"sv, true},
    {"NC", 2, "\x00\x00"sv, false}, {"IQ", 1, "\x01"sv, false}, {"DA", 4, "\x00"sv, false},
    {"SV", 0, ""sv, false},
};

const PacketRule* ruleFor(std::string_view letters) {
    for (const PacketRule& rule : packetRules) {
        if (rule.letters == letters) return &rule;
    }
    return nullptr;
}

// Prefixes every problem the checkers report, so a failure names where parsing stopped, e.g.
// "offset 15: unknown packet".
std::string at(std::size_t offset, const std::string& what) {
    return "offset " + std::to_string(offset) + ": " + what;
}

// A packet that must come right after another: VI before NC, DA before SV.
std::string_view requiredFollower(std::string_view letters) {
    if (letters == "VI") return "NC";
    if (letters == "DA") return "SV";
    // An empty view means any packet may come next.
    return {};
}

// Split because a hex escape takes every hex digit after it, so "\x1FB" would be one byte; the
// header is 16 bytes in all.
constexpr std::string_view bjlHeader = "\x1B[K\x02\x00\x00\x1F"
                                       "BJLSTART\n"sv;
constexpr std::string_view bjlEnd = "BJLEND\n"sv;
// Each entry keeps its line feed, because checkBjlStream compares whole lines with their
// terminator.
constexpr std::string_view bjlLines[] = {
    "@Cleaning=1ALL\n",     "@Cleaning=1K\n",       "@TestPrint=Auto\n",
    "@TestPrint=Manual1\n", "@TestPrint=Manual2\n", "@TestPrint=NozzleCheck\n",
};

}  // namespace

// Walks packet headers from the end of the prologue until the exit stands at the current offset. A
// packet is only consumed after its parameters are shown to fit, so offset never passes
// bytes.size() and every substr here stays in range.
std::string checkRemoteModeStream(std::string_view bytes) {
    if (bytes.substr(0, remotePrologue.size()) != remotePrologue) return at(0, "no prologue");
    std::size_t offset = remotePrologue.size();
    bool page = false;
    std::string_view expectedNext;
    while (bytes.substr(offset, remoteExit.size()) != remoteExit) {
        // Fewer than four remaining bytes that are not the exit can be neither the exit nor a
        // header, as in a stream that stops right after the prologue.
        if (bytes.size() - offset < 4) return at(offset, "truncated packet or missing exit");
        const std::string_view letters = bytes.substr(offset, 2);
        const PacketRule* rule = ruleFor(letters);
        if (rule == nullptr) return at(offset, "unknown packet");
        // Checked after the lookup, so an unknown packet in a pair's second place is reported as
        // unknown rather than as a broken pair.
        if (!expectedNext.empty() && letters != expectedNext) return at(offset, "broken pair");
        // Little-endian: header bytes 02 00 give 2, and 03 00 give 3, which fails CH's count of 2.
        const std::size_t count = static_cast<unsigned char>(bytes[offset + 2]) |
                                  static_cast<unsigned char>(bytes[offset + 3]) << 8;
        if (count != rule->count) return at(offset, "wrong parameter count");
        // The subtraction cannot wrap because at least four bytes remain here; "CH" 02 00 followed
        // by one byte gives 5 - 4 = 1 < 2.
        if (bytes.size() - offset - 4 < count) return at(offset, "parameters cut short");
        const std::string_view parameters = bytes.substr(offset + 4, count);
        // DA has four parameter bytes: its prefix fixes byte 0 and this test fixes byte 2, leaving
        // bytes 1 and 3 free.
        if (parameters.substr(0, rule->constantPrefix.size()) != rule->constantPrefix ||
            (letters == "DA" && parameters[2] != '\0')) {
            return at(offset, "wrong constant parameter");
        }
        // Once a DT or VI is accepted, the page end is required; with neither, it is refused,
        // because the reset must then follow the exit directly.
        page = page || rule->printsPage;
        expectedNext = requiredFollower(letters);
        offset += 4 + count;
    }
    // A VI or DA as the last packet before the exit leaves its follower still expected.
    if (!expectedNext.empty()) return at(offset, "broken pair");
    offset += remoteExit.size();
    if (page) {
        if (bytes.substr(offset, pageEnd.size()) != pageEnd) return at(offset, "no page end");
        offset += pageEnd.size();
    }
    // Comparing against the whole remainder rejects both a missing reset and any byte after it.
    if (bytes.substr(offset) != printerReset) return at(offset, "not a final reset alone");
    return {};
}

std::string checkBjlStream(std::string_view bytes) {
    if (bytes.substr(0, bjlHeader.size()) != bjlHeader) return at(0, "no start header");
    std::size_t offset = bjlHeader.size();
    // The whole remainder must equal bjlEnd. An end line followed by anything is taken as an
    // ordinary line and fails as unknown, as a repeated end line does.
    while (bytes.substr(offset) != bjlEnd) {
        const std::size_t lineEnd = bytes.find('\n', offset);
        if (lineEnd == std::string_view::npos) return at(offset, "no end line");
        // The line keeps its line feed, so text run into a known line without one, such as
        // "@TestPrint=AutoBJLEND\n", is a single unknown line.
        const std::string_view line = bytes.substr(offset, lineEnd + 1 - offset);
        bool known = false;
        for (std::string_view bjlLine : bjlLines) known = known || line == bjlLine;
        if (!known) return at(offset, "unknown line");
        offset = lineEnd + 1;
    }
    return {};
}

namespace {

// The comma-separated values of "name=..." at the start of field, or false.
bool listOf(std::string_view field, std::string_view name, std::vector<std::string_view>& values) {
    // The '=' test keeps a longer name with the same start, such as "marker-levelsX=", from
    // matching.
    if (field.substr(0, name.size()) != name || field.substr(name.size(), 1) != "=") return false;
    std::string_view rest = field.substr(name.size() + 1);
    values.clear();
    // Each comma ends one value and the text after the last comma is one more.
    // "marker-levels=50,-2" gives 50 and -2, and an empty list gives one empty value, so the
    // result is never empty.
    for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos;
         rest.remove_prefix(comma + 1)) {
        values.push_back(rest.substr(0, comma));
    }
    values.push_back(rest);
    return true;
}

bool allOf(std::string_view text, bool (*test)(char)) {
    // Empty text fails, so an empty level, low level or colour digit string is never accepted.
    if (text.empty()) return false;
    for (char c : text) {
        if (!test(c)) return false;
    }
    return true;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A marker name as the spooler's option syntax takes it: letters and digits, and spaces escaped
// with a backslash, between two words.
bool isMarkerName(std::string_view name) {
    if (name.empty() || !isLetter(name.front()) || name.back() == ' ') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A backslash followed by a space is taken as one pair; a backslash anywhere else is
        // neither letter nor digit and fails.
        if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == ' ') {
            ++i;
        } else if (!isLetter(name[i]) && !isDigit(name[i])) {
            return false;
        }
    }
    return true;
}

// The warning about a low level that is no percent: the value shown in at most 32 printable
// bytes, no quote among them, then "..." where it was cut.
bool isLowLevelWarning(std::string_view line) {
    constexpr std::string_view head = "WARNING: ink-low-level=\"";
    constexpr std::string_view tail = "\" is not a whole number from 0 to 100 - using 20";
    // The length test comes first so that the tail's substr below cannot start before the line.
    if (line.size() < head.size() + tail.size() || line.substr(0, head.size()) != head ||
        line.substr(line.size() - tail.size()) != tail)
        return false;
    std::string_view shown = line.substr(head.size(), line.size() - head.size() - tail.size());
    // Only a value longer than three bytes loses a trailing "...", so 32 shown bytes plus "..."
    // pass and 33 plus "..." fail.
    if (shown.size() > 3 && shown.substr(shown.size() - 3) == "...") shown.remove_suffix(3);
    // An empty value is allowed; the lambda rejects space, control bytes, bytes from DEL upward,
    // and the quote that would end the shown value.
    return shown.size() <= 32 &&
           (shown.empty() || allOf(shown, [](char c) { return c > ' ' && c < 0x7F && c != '"'; }));
}

std::string checkLevelsLine(std::string_view line) {
    constexpr std::string_view warnings[] = {
        "WARNING: The printer's answer could not be read",
        "WARNING: No answer from the printer within 15 seconds",
        "WARNING: No answer from the printer - the back channel ended",
    };
    constexpr std::string_view alerts[] = {
        "STATE: +marker-supply-low-warning",
        "STATE: -marker-supply-low-warning",
        "STATE: +marker-supply-empty-warning",
        "STATE: -marker-supply-empty-warning",
    };
    for (std::string_view known : warnings) {
        if (line == known) return "";
    }
    for (std::string_view known : alerts) {
        if (line == known) return "";
    }
    if (isLowLevelWarning(line)) return "";
    if (line.substr(0, 6) != "ATTR: ") return "neither a warning, an alert nor an ATTR: line";
    std::string_view fields[6];
    std::string_view rest = line.substr(6);
    for (std::string_view& field : fields) {
        // Fields end at a space that no backslash escapes.
        std::size_t space = 0;
        // A backslash skips the byte after it, so an escaped space stays inside a marker name.
        for (; space < rest.size() && rest[space] != ' '; ++space) {
            if (rest[space] == '\\') ++space;
        }
        // A backslash as the last byte moves space one past the end; clamping keeps the substr
        // below in range.
        if (space > rest.size()) space = rest.size();
        field = rest.substr(0, space);
        // Fewer than six fields leave the later ones empty, and listOf then rejects them as
        // "attributes out of order".
        rest = space == rest.size() ? std::string_view() : rest.substr(space + 1);
    }
    // Anything after the sixth field's ending space counts as a seventh attribute.
    if (!rest.empty()) return "more than six attributes";
    std::vector<std::string_view> colours, high, levels, low, names, types;
    if (!listOf(fields[0], "marker-colors", colours) ||
        !listOf(fields[1], "marker-high-levels", high) ||
        !listOf(fields[2], "marker-levels", levels) ||
        !listOf(fields[3], "marker-low-levels", low) || !listOf(fields[4], "marker-names", names) ||
        !listOf(fields[5], "marker-types", types)) {
        return "attributes out of order";
    }
    const std::size_t inks = colours.size();
    // listOf always yields at least one value, so passing this means one to sixteen inks.
    if (inks > 16 || high.size() != inks || levels.size() != inks || low.size() != inks ||
        names.size() != inks || types.size() != inks)
        return "lists that do not line up";
    for (std::size_t i = 0; i < inks; ++i) {
        // The hex digits must be upper case: "#00ffff" fails and "#00FFFF" passes.
        if (colours[i] != "none" && !(colours[i].size() == 7 && colours[i][0] == '#' &&
                                      allOf(colours[i].substr(1), isUpperHex)))
            return "a colour that is neither #RRGGBB nor none";
        // Only one to three digits reach stoi, so it never sees a sign or an overflowing number;
        // "101" fails and "007" passes as 7.
        if (levels[i] != "-2" && !(allOf(levels[i], isDigit) && levels[i].size() <= 3 &&
                                   std::stoi(std::string(levels[i])) <= 100))
            return "a level that is neither -2 nor a percent";
        if (high[i] != "100") return "a high level other than 100";
        // Every low level must equal the first as text, so "20" and "020" together fail.
        if (low[i] != low[0] || !(allOf(low[i], isDigit) && low[i].size() <= 3 &&
                                  std::stoi(std::string(low[i])) <= 100))
            return "low levels that are not one percent";
        if (!isMarkerName(names[i])) return "a name that is not letters, digits and escaped spaces";
        if (types[i] != "ink") return "a type other than ink";
    }
    return "";
}

}  // namespace

// Lines are numbered from 1 and checking stops at the first bad one. Empty text gives an empty
// result; text not ending in a line feed fails on its last line.
std::string checkLevelsMessages(std::string_view text) {
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return "line " + std::to_string(number) + ": no line feed";
        const std::string problem = checkLevelsLine(text.substr(0, end));
        if (!problem.empty()) return "line " + std::to_string(number) + ": " + problem;
        text.remove_prefix(end + 1);
    }
    return "";
}
