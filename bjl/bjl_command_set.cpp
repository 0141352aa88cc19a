// SPDX-License-Identifier: Apache-2.0
// BJL text commands: a binary start header, "@Name=Value" lines, "BJLEND".
#include "bjl_command_set.h"

#include <cstring>

#include "text.h"

namespace {

using namespace std::string_view_literals;

// clang-format off
// Each sequence goes out by its length: the header holds zero bytes.
//                                                ESC [   K   count   p1  p2  text          LF
constexpr std::string_view startHeader    = "\x1B[K" "\x02\x00" "\x00\x1F" "BJLSTART" "\n"sv;
constexpr std::string_view cleanAll       = "@Cleaning=1ALL\n";
constexpr std::string_view cleanBlack     = "@Cleaning=1K\n";
constexpr std::string_view testPrintAuto  = "@TestPrint=Auto\n";
constexpr std::string_view testPrintMan1  = "@TestPrint=Manual1\n";
constexpr std::string_view testPrintMan2  = "@TestPrint=Manual2\n";
constexpr std::string_view nozzleCheck    = "@TestPrint=NozzleCheck\n";
constexpr std::string_view endLine        = "BJLEND\n";
// clang-format on

static_assert(startHeader.size() == 16, "start header: ESC [ K, count, 2 parameters, text");

// The line for a Clean argument; empty when the argument names nothing this printer cleans.
std::string_view cleaningLine(const char* arguments) {
    // The byte right after the keyword separates, whatever it is; the terminator is not passed.
    if (*arguments != '\0') ++arguments;
    const char* argument = skipWhiteSpace(arguments);
    if (*argument == '\0' || std::strncmp(argument, "all", 3) == 0) return cleanAll;
    if (std::strncmp(argument, "black", 5) == 0) return cleanBlack;
    return {};
}

std::string_view alignmentPageLine(const char* arguments) {
    switch (readInteger(arguments).value) {  // no number reads as 0
    case 0: return testPrintAuto;
    case 1: return testPrintMan1;
    case 2: return testPrintMan2;
    default: return {};
    }
}

}  // namespace

void BjlCommandSet::beginJob() { write(startHeader); }

CommandResult BjlCommandSet::handleCommand(CommandKeyword keyword, const char* commandText) {
    const char* arguments = argumentText(keyword, commandText);
    std::string_view line;
    switch (keyword) {
    case CommandKeyword::Clean: line = cleaningLine(arguments); break;
    case CommandKeyword::PrintAlignmentPage: line = alignmentPageLine(arguments); break;
    case CommandKeyword::PrintSelfTestPage: line = nozzleCheck; break;
    case CommandKeyword::ReportLevels:  // no BJL equivalent: accepted, nothing written
    case CommandKeyword::SetAlignment: break;
    }
    if (!line.empty()) write(line);
    return CommandResult::Accepted;
}

void BjlCommandSet::endJob() { write(endLine); }
