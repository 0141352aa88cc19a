// SPDX-License-Identifier: Apache-2.0
// Parses a filter's output as a printer would and says what breaks the framing.
#include "stream_check.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view remotePrologue = "\x1B@\x1B(R\x08\x00\x00REMOTE1"sv;
constexpr std::string_view remoteExit = "\x1B\x00\x00\x00"sv;
constexpr std::string_view pageEnd = "\r\n\f"sv;
constexpr std::string_view printerReset = "\x1B@"sv;

struct PacketRule {
    std::string_view letters;
    std::size_t count;
    std::string_view constantPrefix;  // parameter bytes that never vary
    bool printsPage;
};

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

std::string at(std::size_t offset, const std::string& what) {
    return "offset " + std::to_string(offset) + ": " + what;
}

// A packet that must come right after another: VI before NC, DA before SV.
std::string_view requiredFollower(std::string_view letters) {
    if (letters == "VI") return "NC";
    if (letters == "DA") return "SV";
    return {};
}

constexpr std::string_view bjlHeader = "\x1B[K\x02\x00\x00\x1F"
                                       "BJLSTART\n"sv;
constexpr std::string_view bjlEnd = "BJLEND\n"sv;
constexpr std::string_view bjlLines[] = {
    "@Cleaning=1ALL\n",     "@Cleaning=1K\n",       "@TestPrint=Auto\n",
    "@TestPrint=Manual1\n", "@TestPrint=Manual2\n", "@TestPrint=NozzleCheck\n",
};

}  // namespace

std::string checkRemoteModeStream(std::string_view bytes) {
    if (bytes.substr(0, remotePrologue.size()) != remotePrologue) return at(0, "no prologue");
    std::size_t offset = remotePrologue.size();
    bool page = false;
    std::string_view expectedNext;
    while (bytes.substr(offset, remoteExit.size()) != remoteExit) {
        if (bytes.size() - offset < 4) return at(offset, "truncated packet or missing exit");
        const std::string_view letters = bytes.substr(offset, 2);
        const PacketRule* rule = ruleFor(letters);
        if (rule == nullptr) return at(offset, "unknown packet");
        if (!expectedNext.empty() && letters != expectedNext) return at(offset, "broken pair");
        const std::size_t count = static_cast<unsigned char>(bytes[offset + 2]) |
                                  static_cast<unsigned char>(bytes[offset + 3]) << 8;
        if (count != rule->count) return at(offset, "wrong parameter count");
        if (bytes.size() - offset - 4 < count) return at(offset, "parameters cut short");
        const std::string_view parameters = bytes.substr(offset + 4, count);
        if (parameters.substr(0, rule->constantPrefix.size()) != rule->constantPrefix ||
            (letters == "DA" && parameters[2] != '\0')) {
            return at(offset, "wrong constant parameter");
        }
        page = page || rule->printsPage;
        expectedNext = requiredFollower(letters);
        offset += 4 + count;
    }
    if (!expectedNext.empty()) return at(offset, "broken pair");
    offset += remoteExit.size();
    if (page) {
        if (bytes.substr(offset, pageEnd.size()) != pageEnd) return at(offset, "no page end");
        offset += pageEnd.size();
    }
    if (bytes.substr(offset) != printerReset) return at(offset, "not a final reset alone");
    return {};
}

std::string checkBjlStream(std::string_view bytes) {
    if (bytes.substr(0, bjlHeader.size()) != bjlHeader) return at(0, "no start header");
    std::size_t offset = bjlHeader.size();
    while (bytes.substr(offset) != bjlEnd) {
        const std::size_t lineEnd = bytes.find('\n', offset);
        if (lineEnd == std::string_view::npos) return at(offset, "no end line");
        const std::string_view line = bytes.substr(offset, lineEnd + 1 - offset);
        bool known = false;
        for (std::string_view bjlLine : bjlLines) known = known || line == bjlLine;
        if (!known) return at(offset, "unknown line");
        offset = lineEnd + 1;
    }
    return {};
}
