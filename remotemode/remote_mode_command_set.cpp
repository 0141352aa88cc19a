// SPDX-License-Identifier: Apache-2.0
// Remote-mode packets: two letters, a 16-bit little-endian parameter count, the parameters.
#include "remote_mode_command_set.h"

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

// Bits shift to shift+7 of the value's 32-bit two's-complement form.
constexpr unsigned char valueByte(std::int32_t value, int shift) {
    return static_cast<unsigned char>((static_cast<std::uint32_t>(value) >> shift) & 0xFFu);
}

}  // namespace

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
    case CommandKeyword::ReportLevels: write(inkQuery); break;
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
