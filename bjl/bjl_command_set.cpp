// BJL text commands: a binary start header, "@Name=Value" lines, "BJLEND".
#include "bjl_command_set.h"

#include <cstring>

#include "text.h"

namespace {

// clang-format off
// The header holds zero bytes, so it goes out by length; the lines are plain text.
//                                 ESC [   K   count   p1  p2  text          LF
constexpr char startHeader[]    = "\x1B[K" "\x02\x00" "\x00\x1F" "BJLSTART" "\n";
constexpr char cleanAll[]       = "@Cleaning=1ALL\n";
constexpr char cleanBlack[]     = "@Cleaning=1K\n";
constexpr char testPrintAuto[]  = "@TestPrint=Auto\n";
constexpr char testPrintMan1[]  = "@TestPrint=Manual1\n";
constexpr char testPrintMan2[]  = "@TestPrint=Manual2\n";
constexpr char nozzleCheck[]    = "@TestPrint=NozzleCheck\n";
constexpr char endLine[]        = "BJLEND\n";
// clang-format on

static_assert(sizeof startHeader - 1 == 16, "start header: ESC [ K, count, 2 parameters, text");

// The line for a Clean argument, or nullptr when the argument names nothing this printer cleans.
const char* cleaningLine(const char* arguments) {
    // The byte right after the keyword separates, whatever it is; the terminator is not passed.
    if (*arguments != '\0') ++arguments;
    const char* argument = skipWhiteSpace(arguments);
    if (*argument == '\0' || std::strncmp(argument, "all", 3) == 0) return cleanAll;
    if (std::strncmp(argument, "black", 5) == 0) return cleanBlack;
    return nullptr;
}

const char* alignmentPageLine(const char* arguments) {
    switch (readInteger(arguments).value) {  // no number reads as 0
    case 0: return testPrintAuto;
    case 1: return testPrintMan1;
    case 2: return testPrintMan2;
    default: return nullptr;
    }
}

}  // namespace

void BjlCommandSet::beginJob() { write(startHeader); }

CommandResult BjlCommandSet::handleCommand(CommandKeyword keyword, const char* commandText) {
    const char* arguments = argumentText(keyword, commandText);
    const char* line = nullptr;
    switch (keyword) {
    case CommandKeyword::Clean: line = cleaningLine(arguments); break;
    case CommandKeyword::PrintAlignmentPage: line = alignmentPageLine(arguments); break;
    case CommandKeyword::PrintSelfTestPage: line = nozzleCheck; break;
    case CommandKeyword::ReportLevels:  // no BJL equivalent: accepted, nothing written
    case CommandKeyword::SetAlignment: break;
    }
    if (line != nullptr) std::fputs(line, out_);
    return CommandResult::Accepted;
}

void BjlCommandSet::endJob() { write(endLine); }
