// SPDX-License-Identifier: Apache-2.0
// Remote-mode packets: two letters, a 16-bit little-endian parameter count, the parameters.
#include "remote_mode_command_set.h"

#include <cstdarg>

#include "job_internals.h"
#include "text.h"

namespace {

// clang-format off
//                                            ESC  @
constexpr unsigned char printerReset[]     = {0x1B, 0x40};
//                                            ESC  (     R     count       00    R     E     M     O     T     E     1
constexpr unsigned char remoteModeEntry[]  = {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 0x52, 0x45, 0x4D, 0x4F, 0x54, 0x45, 0x31};
//                                            letters     count       parameters
constexpr unsigned char cleanPacket[]      = {0x43, 0x48, 0x02, 0x00, 0x00, 0x00};  // "CH"
constexpr unsigned char alignPageHead[]    = {0x44, 0x54, 0x03, 0x00, 0x00};        // "DT", then value lo, hi
constexpr unsigned char selfTestPacket[]   = {0x56, 0x49, 0x02, 0x00, 0x00, 0x00};  // "VI"
constexpr unsigned char nozzleCheck[]      = {0x4E, 0x43, 0x02, 0x00, 0x00, 0x00};  // "NC"
constexpr unsigned char inkQuery[]         = {0x49, 0x51, 0x01, 0x00, 0x01};        // "IQ"
constexpr unsigned char setAlignHead[]     = {0x44, 0x41, 0x04, 0x00};              // "DA", then 00 a 00 b
constexpr unsigned char saveSettings[]     = {0x53, 0x56, 0x00, 0x00};              // "SV"
//                                            ESC   count       00
constexpr unsigned char remoteModeExit[]   = {0x1B, 0x00, 0x00, 0x00};
//                                            CR    LF    FF
constexpr unsigned char pageEnd[]          = {0x0D, 0x0A, 0x0C};

static_assert(sizeof remoteModeEntry == 5 + 8, "entry: ESC, letters, count, 8 parameters");
static_assert(sizeof alignPageHead + 2 == 4 + 3, "DT: letters, count, 3 parameters");
static_assert(sizeof setAlignHead + 4 == 4 + 4, "DA: letters, count, 4 parameters");
static_assert(sizeof cleanPacket == 4 + 2 && sizeof selfTestPacket == 4 + 2 &&
                  sizeof nozzleCheck == 4 + 2 && sizeof inkQuery == 4 + 1 &&
                  sizeof saveSettings == 4 + 0,
              "fixed packets: letters, count, parameters");
// clang-format on

// The answer to the "IQ" packet: this head, then two hexadecimal digits per ink.
constexpr char levelsAnswerHead[] = {'I', 'Q', ':'};
// More inks than any printer has: an answer with more is not an ink level answer.
constexpr std::size_t maxInks = 16;

// A marker's name as the spooler's option syntax writes it, and its colour. A space is escaped
// with a backslash: the spooler splits a list at its commas after reading the option, and keeps
// a name with a space whole only so. A four-ink printer answers for the first four, a six-ink
// printer for all six.
struct Marker {
    const char* name;
    const char* colour;
};
// clang-format off
//                                 name                    colour
constexpr Marker inkMarkers[]  = {{"Black",                "#000000"},
                                  {"Cyan",                 "#00FFFF"},
                                  {"Magenta",              "#FF00FF"},
                                  {"Yellow",               "#FFFF00"},
                                  {"Light\\ Cyan",         "#80FFFF"},
                                  {"Light\\ Magenta",      "#FF80FF"}};
// clang-format on
// The spooler's level for a value that is no percent: unknown.
constexpr int unknownLevel = -2;
// A full ink: the high level of every ink.
constexpr int fullLevel = 100;
// The job option that sets the low level, as "lpadmin -p QUEUE -o ink-low-level=N" gives it.
constexpr char inkLowLevelOption[] = "ink-low-level";
// What a warning shows of a value that is not a level: its first bytes, printable ones only.
constexpr std::size_t shownValueLength = 32;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Where the answer's head begins in bytes, or nullptr.
const char* findAnswerHead(const char* bytes, std::size_t length) {
    for (std::size_t i = 0; i + sizeof levelsAnswerHead <= length; ++i) {
        if (std::memcmp(bytes + i, levelsAnswerHead, sizeof levelsAnswerHead) == 0)
            return bytes + i;
    }
    return nullptr;
}

// Appends to a report line, keeping count of the room left; false once it no longer fits.
class ReportLine {
public:
    ReportLine(char* line, std::size_t size) : line_(line), size_(size) {}
    [[gnu::format(printf, 2, 3)]] void add(const char* format, ...) {
        if (!fits()) return;
        std::va_list arguments;
        va_start(arguments, format);
        const int n = std::vsnprintf(line_ + used_, size_ - used_, format, arguments);
        va_end(arguments);
        used_ = n < 0 ? size_ : used_ + static_cast<std::size_t>(n);
    }
    bool fits() const { return used_ < size_; }

private:
    char* line_;
    std::size_t size_;
    std::size_t used_ = 0;
};

// Adds " NAME=" and the same number for each ink.
void addSameForEach(ReportLine& line, const char* name, std::size_t inks, int value) {
    line.add(" %s=", name);
    for (std::size_t i = 0; i < inks; ++i) line.add("%s%d", i == 0 ? "" : ",", value);
}

// One "ATTR: " line for the inks' levels: colours, high levels, levels, low levels, names and
// types, lined up by position; then the two supply alerts, each set or cleared. An unknown
// level (below 0) is neither low nor empty.
bool formatLevels(const int* levels, std::size_t inks, int lowLevel, char* report,
                  std::size_t reportSize) {
    const Marker* named = inks == 4 || inks == 6 ? inkMarkers : nullptr;
    ReportLine line(report, reportSize);
    line.add("ATTR: marker-colors=");
    for (std::size_t i = 0; i < inks; ++i) {
        line.add("%s%s", i == 0 ? "" : ",", named != nullptr ? named[i].colour : "none");
    }
    addSameForEach(line, "marker-high-levels", inks, fullLevel);
    line.add(" marker-levels=");
    for (std::size_t i = 0; i < inks; ++i) line.add("%s%d", i == 0 ? "" : ",", levels[i]);
    addSameForEach(line, "marker-low-levels", inks, lowLevel);
    line.add(" marker-names=");
    for (std::size_t i = 0; i < inks; ++i) {
        if (named != nullptr) {
            line.add("%s%s", i == 0 ? "" : ",", named[i].name);
        } else {
            line.add("%sInk\\ %zu", i == 0 ? "" : ",", i + 1);
        }
    }
    line.add(" marker-types=");
    for (std::size_t i = 0; i < inks; ++i) line.add("%sink", i == 0 ? "" : ",");
    line.add("\n");
    bool low = false, empty = false;
    for (std::size_t i = 0; i < inks; ++i) {
        low = low || (levels[i] >= 0 && levels[i] <= lowLevel);
        empty = empty || levels[i] == 0;
    }
    // One reason a line: the spooler takes the sign at the start of a line for all of it.
    line.add("STATE: %cmarker-supply-low-warning\n", low ? '+' : '-');
    line.add("STATE: %cmarker-supply-empty-warning\n", empty ? '+' : '-');
    return line.fits();
}

// The value of the option name in the spooler's options argument ("name=value name2=value2"),
// up to the next white space, or nullptr when it is not there.
const char* findOption(const char* options, const char* name, std::size_t& length) {
    const std::size_t nameLength = std::strlen(name);
    for (const char* p = skipWhiteSpace(options); *p != '\0';) {
        const char* end = p;
        while (*end != '\0' && !isWhiteSpace(*end)) ++end;
        if (std::strncmp(p, name, nameLength) == 0 && p[nameLength] == '=') {
            const char* value = p + nameLength + 1;
            length = static_cast<std::size_t>(end - value);
            return value;
        }
        p = skipWhiteSpace(end);
    }
    return nullptr;
}

// Bits shift to shift+7 of the value's 32-bit two's-complement form.
constexpr unsigned char valueByte(std::int32_t value, int shift) {
    return static_cast<unsigned char>((static_cast<std::uint32_t>(value) >> shift) & 0xFFu);
}

}  // namespace

AnswerScan LevelsAnswerReader::read(const char* bytes, std::size_t length, char* report,
                                    std::size_t reportSize) const {
    const char* head = findAnswerHead(bytes, length);
    if (head == nullptr) {
        // The last bytes may be the start of a head that is still on its way.
        constexpr std::size_t partialHead = sizeof levelsAnswerHead - 1;
        return {AnswerState::Incomplete, length > partialHead ? length - partialHead : 0};
    }
    const char* digits = head + sizeof levelsAnswerHead;
    const char* end = bytes + length;
    const char* p = digits;
    while (p < end && hexDigit(*p) >= 0) ++p;
    const std::size_t count = static_cast<std::size_t>(p - digits);
    const std::size_t answerEnd = static_cast<std::size_t>(p - bytes);
    if (count > 2 * maxInks) return {AnswerState::Unreadable, answerEnd};
    // A pair cut by the end of what has come so far may still grow.
    if (p == end) return {AnswerState::Incomplete, static_cast<std::size_t>(head - bytes)};
    if (count == 0 || count % 2 != 0) return {AnswerState::Unreadable, answerEnd};

    int levels[maxInks];
    const std::size_t inks = count / 2;
    for (std::size_t i = 0; i < inks; ++i) {
        const int percent = hexDigit(digits[2 * i]) * 16 + hexDigit(digits[2 * i + 1]);
        levels[i] = percent <= 100 ? percent : unknownLevel;
    }
    if (!formatLevels(levels, inks, lowLevel_, report, reportSize))
        return {AnswerState::Unreadable, answerEnd};
    return {AnswerState::Complete, answerEnd};
}

int readInkLowLevel(const char* options, std::FILE* diagnostics) {
    std::size_t length = 0;
    const char* value = findOption(options, inkLowLevelOption, length);
    if (value == nullptr) return defaultInkLowLevel;
    // Leading zeros are no part of the size: the value stops growing once it is past 100.
    int level = 0;
    std::size_t digits = 0;
    while (digits < length && value[digits] >= '0' && value[digits] <= '9') {
        if (level <= fullLevel) level = level * 10 + (value[digits] - '0');
        ++digits;
    }
    if (digits > 0 && digits == length && level <= fullLevel) return level;
    // The value comes from whoever sent the job: only its printable bytes reach the message.
    char shown[shownValueLength + 1];
    std::size_t i = 0;
    for (; i < length && i < shownValueLength; ++i)
        shown[i] = value[i] > ' ' && value[i] < 0x7F && value[i] != '"' ? value[i] : '?';
    shown[i] = '\0';
    writeMessage(
        diagnostics, "WARNING: %s=\"%s%s\" is not a whole number from 0 to 100 - using %d\n",
        inkLowLevelOption, shown, length > shownValueLength ? "..." : "", defaultInkLowLevel);
    return defaultInkLowLevel;
}

void RemoteModeCommandSet::beginJob() {
    write(printerReset, remoteModeEntry);
    pagePrinted_ = false;
}

CommandResult RemoteModeCommandSet::handleCommand(CommandKeyword keyword, const char* commandText) {
    const char* arguments = argumentText(keyword, commandText);
    switch (keyword) {
    case CommandKeyword::Clean: write(cleanPacket); break;
    case CommandKeyword::PrintAlignmentPage: {
        // A missing number reads as 0, so this command is never refused.
        const std::int32_t value = readInteger(arguments).value;
        const unsigned char valueBytes[] = {valueByte(value, 0), valueByte(value, 8)};
        write(alignPageHead, valueBytes);
        pagePrinted_ = true;
        break;
    }
    case CommandKeyword::PrintSelfTestPage:
        write(selfTestPacket, nozzleCheck);
        pagePrinted_ = true;
        break;
    case CommandKeyword::ReportLevels: write(inkQuery); return CommandResult::Query;
    case CommandKeyword::SetAlignment: {
        const IntegerReading first = readInteger(arguments);
        const IntegerReading second = readInteger(first.end);
        if (!first.found || !second.found) return CommandResult::Invalid;
        // The zero before each value is a constant byte, not the value's high byte.
        const unsigned char values[] = {0x00, valueByte(first.value, 0), 0x00,
                                        valueByte(second.value, 0)};
        write(setAlignHead, values, saveSettings);
        break;
    }
    }
    return CommandResult::Accepted;
}

void RemoteModeCommandSet::endJob() {
    if (pagePrinted_) {
        write(remoteModeExit, pageEnd, printerReset);
    } else {
        write(remoteModeExit, printerReset);
    }
}

void RemoteModeCommandSet::answerQuery(BackChannel& channel) {
    if (inkLowLevel_ < 0) inkLowLevel_ = readInkLowLevel(channel.options, channel.diagnostics);
    awaitAnswer(channel, LevelsAnswerReader(inkLowLevel_));
}
