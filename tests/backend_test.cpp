// SPDX-License-Identifier: Apache-2.0
// Each back end on its own: the bytes one command line writes, and the job framing around them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bjl_command_set.h"
#include "remote_mode_command_set.h"
#include "support.h"
#include "text.h"

namespace {

// The outcome of one handled line: the bytes that reached the file and what handleCommand
// returned.
struct Handled {
    std::string bytes;  // written by handleCommand alone, or by the whole job
    CommandResult result;
};

// Hands one matched line to a back end writing into a temporary file; with wholeJob, between
// beginJob and endJob.
template <typename CommandSet>
Handled handleLine(const std::string& line, bool wholeJob = false) {
    // The back end gets the keyword that matched and the whole line, and it finds its arguments
    // itself, so an unmatched line ends the case at once.
    const KeywordSpelling* match = matchKeyword(line.c_str());
    if (match == nullptr) {
        ADD_FAILURE() << "no keyword in " << line;
        return {"", CommandResult::Invalid};
    }
    // A fresh file and a fresh back end for each line, so pagePrinted_ always starts false and
    // readBack sees only this line's bytes.
    std::FILE* out = std::tmpfile();
    CommandSet commandSet(out);
    if (wholeJob) commandSet.beginJob();
    const CommandResult result = commandSet.handleCommand(match->keyword, line.c_str());
    if (wholeJob) commandSet.endJob();
    Handled handled{readBack(out), result};
    std::fclose(out);
    return handled;
}

// The hex strings repeat the command set's printerReset and remoteModeEntry, remoteModeExit and
// pageEnd arrays.
const char* const remotePrologue = "1B 40 1B 28 52 08 00 00 52 45 4D 4F 54 45 31";
const char* const remoteExit = "1B 00 00 00";
const char* const pageEnd = "0D 0A 0C";
const char* const printerReset = "1B 40";

struct RemoteCase {
    std::string line;
    const char* bytes;
    bool setsPage;
    CommandResult result;
};

// Worked values: 258 is 0x0102, written low byte first as "02 01"; -1 gives "FF FF"; 4294967298
// and -4294967298 give "FF FF" and "00 00", the low bytes of the largest and smallest 32-bit
// values rather than of the wrapped number. SetAlignment keeps only each low byte after a constant
// zero: 300 is 0x12C and gives "2C", and -2 gives "FE". "1-2" reads as 1 and -2, and a third
// number is ignored.
const RemoteCase remoteCases[] = {
    {"Clean", "43 48 02 00 00 00", false, CommandResult::Accepted},
    {"Clean black", "43 48 02 00 00 00", false, CommandResult::Accepted},
    {"PrintAlignmentPage", "44 54 03 00 00 00 00", true, CommandResult::Accepted},
    {"PrintAlignmentPage 258", "44 54 03 00 00 02 01", true, CommandResult::Accepted},
    {"PrintAlignmentPage -1", "44 54 03 00 00 FF FF", true, CommandResult::Accepted},
    {"PrintAlignmentPage2", "44 54 03 00 00 02 00", true, CommandResult::Accepted},
    {"PrintAlignmentPage abc", "44 54 03 00 00 00 00", true, CommandResult::Accepted},
    {"PrintAlignmentPage 4294967298", "44 54 03 00 00 FF FF", true, CommandResult::Accepted},
    {"PrintAlignmentPage -4294967298", "44 54 03 00 00 00 00", true, CommandResult::Accepted},
    {"PrintSelfTestPage now", "56 49 02 00 00 00 4E 43 02 00 00 00", true, CommandResult::Accepted},
    {"ReportLevels", "49 51 01 00 01", false, CommandResult::Query},
    {"SetAlignment 300 -2", "44 41 04 00 00 2C 00 FE 53 56 00 00", false, CommandResult::Accepted},
    {"SetAlignment 1-2", "44 41 04 00 00 01 00 FE 53 56 00 00", false, CommandResult::Accepted},
    {"SetAlignment 1 2 3", "44 41 04 00 00 01 00 02 53 56 00 00", false, CommandResult::Accepted},
    {"SetAlignment 4294967298 -4294967298", "44 41 04 00 00 FF 00 00 53 56 00 00", false,
     CommandResult::Accepted},
    {"SetAlignment", "", false, CommandResult::Invalid},
    {"SetAlignment 5", "", false, CommandResult::Invalid},
    {"SetAlignment x 5", "", false, CommandResult::Invalid},
    {"SetAlignmentX 1 2", "", false, CommandResult::Invalid},
};

// Each case is checked twice, once as handleCommand's bytes alone and once inside a whole job.
TEST(RemoteMode, EachCommandLine) {
    for (const RemoteCase& c : remoteCases) {
        SCOPED_TRACE(c.line);
        const Handled handled = handleLine<RemoteModeCommandSet>(c.line);
        EXPECT_EQ(hex(handled.bytes), c.bytes);
        EXPECT_EQ(handled.result, c.result);

        // Whether the line set pagePrinted shows in the epilogue of a whole job.
        const std::string bytes = handleLine<RemoteModeCommandSet>(c.line, true).bytes;
        // The job is the prologue, the command's bytes, a space only when there are any, the exit,
        // a page end only for a page command, then the reset.
        const std::string expected = std::string(remotePrologue) + (*c.bytes ? " " : "") + c.bytes +
                                     " " + remoteExit + (c.setsPage ? " " : "") +
                                     (c.setsPage ? pageEnd : "") + " " + printerReset;
        EXPECT_EQ(hex(bytes), expected);
    }
}

// What the levels reader takes out of what has come back so far: bytes that cannot begin an
// answer go all at once, a head cut by the end stays, a whole answer goes up to its end.
TEST(RemoteMode, LevelsReaderConsumesWhatNoAnswerCanBeginIn) {
    // consumed is how many bytes the reader says can be dropped from the front.
    struct Case {
        const char* bytes;
        AnswerState state;
        std::size_t consumed;
    };
    // Traces: 28 bytes without "IQ:" drop all but the last 2, which could begin a head; "noise
    // IQ:4632" keeps everything from the head at 6; "IQ:46322A14" ends at ';' (17), giving 70, 50,
    // 42 and 20 percent; three digits are an odd count, unreadable, ending at 12.
    const Case cases[] = {
        {"status noise, no head at all", AnswerState::Incomplete, 26},
        {"status noise, then IQ", AnswerState::Incomplete, 19},
        {"noise IQ:4632", AnswerState::Incomplete, 6},
        {"noise IQ:46322A14;more", AnswerState::Complete, 17},
        {"noise IQ:463;", AnswerState::Unreadable, 12},
    };
    const LevelsAnswerReader reader;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // Room for the whole ATTR and STATE lines; a report that does not fit makes read answer
        // Unreadable.
        char report[1280] = "";
        const AnswerScan scan = reader.read(c.bytes, std::strlen(c.bytes), report, sizeof report);
        EXPECT_EQ(scan.state, c.state);
        EXPECT_EQ(scan.consumed, c.consumed);
    }
}

// One command set for two jobs: beginJob must clear pagePrinted_, or the second job would also end
// with a page end.
TEST(RemoteMode, NewJobClearsPagePrinted) {
    std::FILE* out = std::tmpfile();
    RemoteModeCommandSet commandSet(out);
    commandSet.beginJob();
    commandSet.handleCommand(CommandKeyword::PrintSelfTestPage, "PrintSelfTestPage");
    commandSet.endJob();
    const std::string first = readBack(out);
    commandSet.beginJob();
    commandSet.endJob();
    // readBack returns everything written so far, so the second job is what follows the first
    // one's bytes.
    const std::string both = readBack(out);
    std::fclose(out);
    EXPECT_EQ(hex(both.substr(first.size())),
              std::string(remotePrologue) + " " + remoteExit + " " + printerReset);
}

struct BjlCase {
    std::string line;
    const char* written;
};

// Keywords and arguments are case-sensitive, and an argument this back end does not know writes
// nothing rather than being refused.
const BjlCase bjlCases[] = {
    {"Clean", "@Cleaning=1ALL\n"},
    {"Clean   ", "@Cleaning=1ALL\n"},
    {"Cleans", "@Cleaning=1ALL\n"},
    {"Clean all", "@Cleaning=1ALL\n"},
    {"Clean allblack", "@Cleaning=1ALL\n"},
    {"Cleanxall", "@Cleaning=1ALL\n"},
    {"Clean all #weekly", "@Cleaning=1ALL\n"},
    {"Clean\r", "@Cleaning=1ALL\n"},
    {"Clean\tblack", "@Cleaning=1K\n"},
    {"Clean  black", "@Cleaning=1K\n"},
    {"Clean blackout", "@Cleaning=1K\n"},
    {"Clean black\r", "@Cleaning=1K\n"},
    {"Cleaning", ""},
    {"Clean ALL", ""},
    {"Clean Black", ""},
    {"Clean xall", ""},
    {"Clean colour", ""},
    {"Clean #weekly", ""},
    {"Clean blac", ""},
    {"Clean al", ""},
    {"Clean \205black", ""},  // 0x85 is no white space
    {"PrintAlignmentPage", "@TestPrint=Auto\n"},
    {"PrintAlignmentPage 0", "@TestPrint=Auto\n"},
    {"PrintAlignmentPage abc", "@TestPrint=Auto\n"},
    {"PrintAlignmentPage 0x2", "@TestPrint=Auto\n"},
    {"PrintAlignmentPage 1", "@TestPrint=Manual1\n"},
    {"PrintAlignmentPage 1.5", "@TestPrint=Manual1\n"},
    {"PrintAlignmentPage 1\r", "@TestPrint=Manual1\n"},
    {"PrintAlignmentPage +1", "@TestPrint=Manual1\n"},
    {"PrintAlignmentPage 2", "@TestPrint=Manual2\n"},
    {"PrintAlignmentPage2", "@TestPrint=Manual2\n"},
    {"PrintAlignmentPage 02", "@TestPrint=Manual2\n"},
    {"PrintAlignmentPage 2 3", "@TestPrint=Manual2\n"},
    {"PrintAlignmentPage 3", ""},
    {"PrintAlignmentPage -1", ""},
    {"PrintAlignmentPage 4294967296", ""},   // would wrap to 0
    {"PrintAlignmentPage 4294967298", ""},   // would wrap to 2
    {"PrintAlignmentPage -4294967295", ""},  // would wrap to 1
    {"PrintSelfTestPage", "@TestPrint=NozzleCheck\n"},
    {"PrintSelfTestPage 5", "@TestPrint=NozzleCheck\n"},
    {"PrintSelfTestPages", "@TestPrint=NozzleCheck\n"},
    {"ReportLevels", ""},
    {"SetAlignment 1 2", ""},
    {"SetAlignment", ""},
};

TEST(Bjl, EachCommandLineIsAcceptedAndWritesAtMostOneLine) {
    for (const BjlCase& c : bjlCases) {
        SCOPED_TRACE(c.line);
        const Handled handled = handleLine<BjlCommandSet>(c.line);
        EXPECT_EQ(handled.bytes, c.written);
        EXPECT_EQ(handled.result, CommandResult::Accepted);
    }
}

// One beginJob and one endJob with no command between them: the job's fixed header and trailer
// bytes.
TEST(Bjl, JobFraming) {
    std::FILE* out = std::tmpfile();
    BjlCommandSet commandSet(out);
    commandSet.beginJob();
    commandSet.endJob();
    EXPECT_EQ(hex(readBack(out)),
              "1B 5B 4B 02 00 00 1F 42 4A 4C 53 54 41 52 54 0A 42 4A 4C 45 4E 44 0A");
    std::fclose(out);
}

// The line buffer is reused, so bytes past a short line's terminator belong to an older line.
TEST(Bjl, CleanNeverReadsPastTheCommandText) {
    // The stale word sits right after the terminator, where a reader that went past the end would
    // find "black".
    char buffer[] = "Clean  black";
    buffer[5] = '\0';  // "Clean", then the stale " black" of the line before
    std::FILE* out = std::tmpfile();
    BjlCommandSet commandSet(out);
    commandSet.handleCommand(CommandKeyword::Clean, buffer);
    EXPECT_EQ(readBack(out), "@Cleaning=1ALL\n");
    std::fclose(out);
}

}  // namespace
